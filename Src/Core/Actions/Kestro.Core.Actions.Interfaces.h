// The action interfaces: `IQXAction` (what every action is), the run context
// `IQXActionContext` (the only way an action reaches the engine), the
// interfaces of script events, breakpoints, validation results and output
// monitors, and the small role interfaces that particular kinds of actions
// implement so that the run engine and hosts can recognise them.
//
// Used by the action framework and every layer above it: the project model
// stores actions, the run engine drives them through IQXAction and
// implements IQXActionContext, built-in actions and packages implement the
// role interfaces.
//
// Texts are UTF-8; operations are called on the thread that runs the action
// unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Types.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

class IQXAction;
class IQXActionContext;
class IQXActionScript;
class IQXActionScriptParams;
class IActionBreakPoint;
class IQXActionOutputMonitor;
class IQXActionValidationError;
class IQXActionValidateErrorList;

// ---------------------------------------------------------------------------
// Output monitors (implemented by the built-in actions)
// ---------------------------------------------------------------------------

enum class TMonitorMatchMode : uint8_t { mmString = 0, mmWildcard = 1, mmRegex = 2 };
enum class TMonitorBehaviour : uint8_t {
  mbFailIfFound = 0,
  mbFailIfNotFound = 1,
  mbSucceedIfFound = 2,
  mbSucceedIfNotFound = 3,
  mbSuppress = 4,
  mbSuppressNonMatching = 5,
  mbTerminateIfFound = 6,
  mbFirstMatchToVariable = 7,
  mbLastMatchToVariable = 8,
  mbAllMatchesToVariable = 9,
  mbMatchCountToVariable = 10,
};
KS_ENUM_INFO(TMonitorMatchMode, "mmString", "mmWildcard", "mmRegex")
KS_ENUM_INFO(TMonitorBehaviour, "mbFailIfFound", "mbFailIfNotFound", "mbSucceedIfFound", "mbSucceedIfNotFound",
             "mbSuppress", "mbSuppressNonMatching", "mbTerminateIfFound", "mbFirstMatchToVariable",
             "mbLastMatchToVariable", "mbAllMatchesToVariable", "mbMatchCountToVariable")

class IQXActionOutputMonitor : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionOutputMonitor, "{A4A757E7-ED2A-4271-847F-9A9C8993AFFC}")
  // The action result after the monitor's verdict.
  virtual bool GetResult(bool actionResult, const TRef<IInterface>& action) = 0;
  // Sees one message of the action: may change its text and tag and ask to
  // suppress it.
  virtual void MonitorOutput(const TRef<IInterface>& action, const TMonitorExpandExpressionProc& expand,
                             std::string& text, uint32_t& statusTag, bool& suppress) = 0;
  virtual void Reset() = 0;
  virtual TMonitorBehaviour GetBehaviour() = 0;
  virtual TMonitorMatchMode GetMatchMode() = 0;
  virtual void SetBehaviour(TMonitorBehaviour value) = 0;
  virtual void SetMatchMode(TMonitorMatchMode value) = 0;
  virtual std::string GetMatchString() = 0;
  virtual void SetMatchString(const std::string& value) = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual void SetCaseSensitive(bool value) = 0;
  virtual std::string GetVariableName() = 0;
  virtual void SetVariableName(const std::string& value) = 0;
  virtual bool GetWholeWords() = 0;
  virtual void SetWholeWords(bool value) = 0;
};

using TQXActionOutputMonitorList = std::vector<TRef<IQXActionOutputMonitor>>;

// ---------------------------------------------------------------------------
// Script events
// ---------------------------------------------------------------------------

class IQXActionScriptParameter : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionScriptParameter, "{D02A17A1-5B9C-44CB-8B4F-4DE6F3F08C28}")
  virtual void SetName(const std::string& value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetParamType(TScriptParamType value) = 0;
  virtual TScriptParamType GetParamType() = 0;
  virtual Variant GetParamValue() = 0;
  virtual void SetParamValue(const Variant& value) = 0;
  // How an engine presents the value (a Boolean, or a class whose published
  // members scripts see); null when unset.
  virtual const TTypeInfo* GetParamTypeInfo() = 0;
  virtual void SetParamTypeInfo(const TTypeInfo* value) = 0;
  // Serves engines where no type information exists.
  virtual std::string GetParamTypeName() = 0;
  virtual void SetParamTypeName(const std::string& value) = 0;
};

class IQXActionScriptParams : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionScriptParams, "{28067A99-18CA-4F35-AB36-40146A99F824}")
  virtual int32_t GetCount() = 0;
  // Null for an index out of range.
  virtual TRef<IQXActionScriptParameter> GetParam(int32_t index) = 0;
  // The first parameter of that name (letter case ignored), or null.
  virtual TRef<IQXActionScriptParameter> GetParamByName(const std::string& name) = 0;
  virtual TScriptType GetScriptType() = 0;
  virtual void SetScriptType(TScriptType value) = 0;
  virtual TRef<IQXActionScriptParameter> AddParam() = 0;
  virtual TRef<IQXActionScriptParameter> AddParam(const std::string& name, TScriptParamType paramType) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual void Clear() = 0;
};

class IQXActionScript : public virtual ISerializable {
 public:
  KS_INTERFACE(IQXActionScript, "{52A934FA-FC77-4081-B4EF-2F5158E367BF}")
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual std::string GetScript() = 0;
  virtual void SetScript(const std::string& value) = 0;
  virtual std::string GetScriptLanguage() = 0;
  virtual void SetScriptLanguage(const std::string& value) = 0;
  virtual void AddBreakPoint(int32_t line) = 0;
  virtual void RemoveBreakPoint(int32_t line) = 0;
  virtual int32_t GetBreakPointCount() = 0;
  virtual int32_t GetBreakPointLine(int32_t index) = 0;
  virtual TRef<IQXActionScriptParams> GetParams() = 0;
  virtual std::string GetBreakPointsStore() = 0;
  virtual void SetBreakPointsStore(const std::string& value) = 0;
  virtual void ClearBreakPoints() = 0;
};

// ---------------------------------------------------------------------------
// Breakpoints
// ---------------------------------------------------------------------------

class IActionBreakPoint : public virtual IInterface {
 public:
  KS_INTERFACE(IActionBreakPoint, "{7A94A914-EE9B-4552-9D87-3072A0CCD4DA}")
  virtual std::string GetActionID() = 0;
  virtual void SetActionID(const std::string& value) = 0;
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual std::string GetCondition() = 0;
  virtual void SetCondition(const std::string& value) = 0;
  virtual std::string GetConditionLang() = 0;
  virtual void SetConditionLang(const std::string& value) = 0;
  virtual int32_t GetPassCount() = 0;
  virtual void SetPassCount(int32_t value) = 0;
  // The hit count becomes 0.
  virtual void Reset() = 0;
  virtual TRef<IActionBreakPoint> Clone() = 0;
  // True when the run should stop before `action`.
  virtual bool Evaluate(const TRef<IQXAction>& action) = 0;
};

class IActionBreakPointList : public virtual IInterface {
 public:
  KS_INTERFACE(IActionBreakPointList, "{33659889-1C37-44C4-8B5B-7B9B2D824B35}")
  virtual int32_t GetCount() = 0;
  virtual TRef<IActionBreakPoint> AddNewBreakPoint() = 0;
  virtual int32_t Add(const TRef<IActionBreakPoint>& breakPoint) = 0;
  virtual void AddList(const TRef<IActionBreakPointList>& list) = 0;
  virtual void Insert(const TRef<IActionBreakPoint>& breakPoint, int32_t index) = 0;
  virtual void Remove(const TRef<IActionBreakPoint>& breakPoint) = 0;
  virtual TRef<IActionBreakPoint> GetByAction(const TRef<IQXAction>& action) = 0;
  virtual TRef<IActionBreakPoint> GetByIndex(int32_t index) = 0;
  virtual int32_t IndexOf(const TRef<IActionBreakPoint>& breakPoint) = 0;
  virtual void Clear() = 0;
};

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

class IQXActionValidationError : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionValidationError, "{76B0B3F9-F4F5-4DB8-912A-0DFF9DA88226}")
  virtual std::string GetActionID() = 0;
  virtual std::string GetActionListID() = 0;
  virtual std::string GetActionDesc() = 0;
  virtual std::string GetActionListName() = 0;
  // The entry's error lines (name=message), owned by the entry.
  virtual TStringList& GetErrors() = 0;
  virtual void AddError(const std::string& name, const std::string& message,
                        const TRef<IInterface>& optionsObject) = 0;
  virtual std::string GetErrorOptionsName(int32_t index) = 0;
  // The line of the project file an error names when it is not the
  // action's own line (a script's line, for one); 0 for the action's.
  virtual void SetErrorLine(int32_t index, int32_t line) = 0;
  virtual int32_t GetErrorLine(int32_t index) = 0;
  virtual void ClearErrors() = 0;
  virtual int32_t GetImageIndex() = 0;
};

class IQXActionValidateErrorList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionValidateErrorList, "{C48923ED-3E89-45B7-B7D9-581E6C71F6B2}")
  virtual int32_t GetErrorCount() = 0;
  virtual void Clear() = 0;
  virtual void SetActionList(const std::string& actionListID, const std::string& actionListName) = 0;
  virtual TRef<IQXActionValidationError> AddActionValidationError(const TRef<IQXAction>& action) = 0;
  virtual void Remove(const TRef<IQXActionValidationError>& error) = 0;
  virtual TRef<IQXActionValidationError> GetValidationErrors(int32_t index) = 0;
};

// ---------------------------------------------------------------------------
// The run context
// ---------------------------------------------------------------------------

// The action lists running under one runner: counts by action-list ID
// (exact comparison, letter case counts), guarded by the table's own lock.
class ITargetsRunning : public virtual IInterface {
 public:
  KS_INTERFACE(ITargetsRunning, "{1F710572-848B-4187-953A-2CF926D21318}")
  // One more run of that list; true when it was already running.
  virtual bool IncTargetCallCount(const std::string& actionListID) = 0;
  // One run fewer; the entry goes at 0; an unknown ID changes nothing.
  virtual void DecTargetCallCount(const std::string& actionListID) = 0;
};

// The run context of an action: the run engine's target runner implements
// it, hands it to each action in StartAction and takes it back in
// EndAction. Every operation runs on the thread that runs the action.
//
// The records it posts carry the action's object ID and run count, the
// action list's object ID (current ID), its TargetID and run instance.
// What an action reaches of the run's application instance, which belongs
// to the run engine above this layer: the loaded project's modified flag.
// The application instance implements it.
class IQXProjectModifiedFlag : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProjectModifiedFlag, "{D8F69BD7-8383-4BB3-9E60-188A7250B7D7}")
  virtual bool GetModified() = 0;
  virtual void SetModified(bool value) = 0;
};

class IQXActionContext : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionContext, "{47E21D1F-09B8-4AC4-A4D8-77D861866C2C}")
  // Nothing for a null action; progress is clamped to 0..100.
  virtual void SendProgress(const TRef<IQXAction>& action, const std::string& statusText, int32_t progress) = 0;
  // Nothing for a null action or one whose status messages are suppressed.
  virtual void SendMessage(const TRef<IQXAction>& action, const std::string& text, TStatusTag statusTag) = 0;
  virtual void SendMetricInt(const TRef<IQXAction>& action, const std::string& category, const std::string& metric,
                             int32_t value, bool singleton) = 0;
  virtual void SendMetricString(const TRef<IQXAction>& action, const std::string& category,
                                const std::string& metric, const std::string& value, bool singleton) = 0;
  virtual void SendActionGroupEndMessage(const TRef<IQXAction>& action, bool result) = 0;
  // The action starts its pause after its run (it can skip it now).
  virtual void SendActionPausingMessage(const TRef<IQXAction>& action) = 0;
  virtual void SendActionContinuingMessage(const TRef<IQXAction>& action) = 0;
  // The title of the whole run in the log.
  virtual void SendSetLogTitleMessage(const std::string& title) = 0;
  virtual void SendSetActionLogTitleMessage(const TRef<IQXAction>& action, const std::string& title) = 0;
  virtual void SendExportLogMessage() = 0;
  virtual void SendStartMessageGroup(const TRef<IQXAction>& action, const std::string& groupName,
                                     TMessageGroupType groupType, TStatusTag statusTag) = 0;
  // Closes the most recent group (an empty group name when none is open).
  virtual void SendEndMessageGroup(const TRef<IQXAction>& action, TStatusTag statusTag) = 0;
  virtual TRef<IQXProject> GetProject() = 0;
  // The run's application instance (query IQXApplicationInstance from it,
  // or IQXProjectModifiedFlag below the run engine).
  virtual TRef<IInterface> GetApplicationInstance() = 0;
  // The chain of action lists being run (query ITargetDependencyChain).
  virtual TRef<IInterface> GetDependencyChain() = 0;
  // The stepper that drives the runner (query IStepper).
  virtual TRef<IInterface> GetStepper() = 0;
  virtual TRef<ITargetsRunning> GetRunningList() = 0;
  // False on the threads of asynchronous branches.
  virtual bool GetEnableBreakPoints() = 0;
  // Runs the named script event of the action (a blank script gives true
  // and runs nothing); failures go to the action as Error messages and give
  // false.
  virtual bool ExecuteScript(const TRef<IQXAction>& action, const std::string& scriptName, Variant& result) = 0;
  // Runs `method` through the host's main-thread marshalling.
  virtual void Synchronize(const std::function<void()>& method) = 0;
  virtual std::string GetCurrentActionListID() = 0;
  virtual bool GetIsAsync() = 0;
  // The named lock of the process-wide lock list; blocks until free.
  virtual void LockObject(const std::string& name) = 0;
  virtual void UnLockObject(const std::string& name) = 0;
  // The action list the runner runs (query ITarget).
  virtual TRef<IInterface> GetCurrentActionList() = 0;
  virtual bool GetBuildStoppedResult() = 0;
  virtual bool GetBuildStopped() = 0;
  virtual bool GetExceptionOccurred() = 0;
  virtual int32_t GetCallDepth() = 0;
  virtual void SetCallDepth(int32_t value) = 0;
};

// ---------------------------------------------------------------------------
// The action
// ---------------------------------------------------------------------------

class IQXAction : public virtual ISerializable {
 public:
  KS_INTERFACE(IQXAction, "{810113E1-7E8C-48B0-AAEC-26B8AC8D7B13}")
  virtual std::string GetActionTypeID() = 0;
  virtual void SetActionTypeID(const std::string& value) = 0;
  virtual TQXActionType GetActionType() = 0;
  // Null outside a run.
  virtual TRef<IQXActionContext> GetActionContext() = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& value) = 0;
  // The script event "Condition".
  virtual TRef<IQXActionScript> GetCondition() = 0;
  virtual bool GetIgnoreFailure() = 0;
  virtual void SetIgnoreFailure(bool value) = 0;
  virtual TRef<IQXAction> GetParent() = 0;
  virtual void SetParent(const TRef<IQXAction>& value) = 0;
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual bool GetFiltered() = 0;
  virtual void SetFiltered(bool value) = 0;
  virtual TRef<IActionBreakPoint> GetBreakPoint() = 0;
  virtual void CreateBreakPoint() = 0;
  virtual void AssignBreakPoint(const TRef<IActionBreakPoint>& breakPoint) = 0;
  virtual void CloneBreakPoint(const TRef<IActionBreakPoint>& breakPointToClone) = 0;
  virtual void ClearBreakPoint() = 0;
  virtual bool GetLocked() = 0;
  virtual void SetLocked(bool value) = 0;
  virtual TQXActionStatus GetActionStatus() = 0;
  virtual void SetActionStatus(TQXActionStatus value) = 0;
  virtual std::string GetActionLogTitle() = 0;
  virtual void SetActionLogTitle(const std::string& value) = 0;
  virtual TRef<IQXActionScript> GetScript(int32_t index) = 0;
  virtual TRef<IQXActionScript> GetScriptByName(const std::string& name) = 0;
  // The event of that name only when its object exists, else null. An
  // action makes an event's object when it is first asked for (or read from
  // a file); until then the event is empty, so a caller that only runs
  // events with text asks here and makes nothing.
  virtual TRef<IQXActionScript> FindMadeScript(const std::string& name) = 0;
  virtual int32_t GetScriptCount() = 0;
  // The event at that index only when its object exists, else null (see
  // FindMadeScript); its name, made or not. Neither makes an object.
  virtual TRef<IQXActionScript> GetMadeScript(int32_t index) = 0;
  virtual std::string GetScriptName(int32_t index) = 0;
  // Whether the action raises the event at that index: false for a script
  // read from a file under a name the action never raises (it is kept and
  // written back, and never runs).
  virtual bool GetScriptRaised(int32_t index) = 0;
  // The scripts read from a file that the action did not take: any script
  // of an action that runs none (a Comment), or one whose name differs from
  // an event's only in letter case. They never run and are not written
  // back; they are kept so that a check of the project can name them.
  virtual std::vector<TRef<IQXActionScript>> GetDroppedScripts() = 0;
  // The action's own list; callers add and remove monitors in it.
  virtual TQXActionOutputMonitorList& GetOutputMonitors() = 0;
  virtual bool GetNodeCollapsed() = 0;
  virtual void SetNodeCollapsed(bool value) = 0;
  virtual bool GetCanHaveScripts() = 0;
  virtual bool GetCanIgnoreFailure() = 0;
  virtual bool GetIsErrorFatal() = 0;
  virtual bool GetIsPausingAfterRun() = 0;
  // May be called from another thread while the action runs.
  virtual bool CanSkipPause() = 0;
  virtual void SkipPause() = 0;
  virtual uint32_t GetPauseInterval() = 0;
  virtual void SetPauseInterval(uint32_t value) = 0;
  virtual uint32_t GetRetryPauseInterval() = 0;
  virtual void SetRtryPauseInterval(uint32_t value) = 0;
  virtual void GetNonSearchProperties(TStringList& props) = 0;
  virtual void GetHiddenProperties(TStringList& props) = 0;
  virtual void GetPropertyHelp(TStringList& desc) = 0;
  virtual void GetPropertyAlias(TStringList& alias) = 0;
  virtual void GetReadOnlyProperties(TStringList& props) = 0;
  virtual std::string GetDefaultPropertyName() = 0;
  virtual int32_t GetRunCount() = 0;
  virtual void SetRunCount(int32_t value) = 0;
  virtual std::string GetInstanceID() = 0;
  virtual std::string GetParentInstanceID() = 0;
  // The object behind the interface.
  virtual IInterface* GetObjectImplmentation() = 0;
  virtual bool GetIsRootAction() = 0;
  virtual bool GetIsRunable() = 0;
  virtual std::string GetStatusText() = 0;
  virtual int32_t GetImageIndex() = 0;
  virtual void SetimageIndex(int32_t value) = 0;
  virtual void ResetBuildStatus() = 0;
  virtual void Clear() = 0;
  virtual void BeforeDeletion() = 0;
  virtual void Updated() = 0;
  // Called from another thread while the action runs.
  virtual void StopSignalled() = 0;
  virtual void RemoveChildren() = 0;
  virtual void StartAction(const TRef<IQXActionContext>& context) = 0;
  virtual void EndAction(bool actionResult) = 0;
  virtual void LoadDynamicProperties() = 0;
  virtual bool DoExecute() = 0;
  virtual bool SaveDynamicProperties() = 0;
  virtual std::string GetParentActionID() = 0;
  virtual void InternalSetParent(const TRef<IQXAction>& parent) = 0;
  virtual std::string InternalGetActionName() = 0;
  virtual void Inject(const TRef<IQXAction>& value) = 0;
  virtual bool ShowInCodeComplete(const TPropInfo* propInfo) = 0;
  virtual TRef<IQXAction> GetActionByOriginalID(const std::string& originalID) = 0;
  virtual TRef<IQXAction> GetNextSibling() = 0;
  virtual TRef<IQXAction> GetPrevSibling() = 0;
  virtual TRef<IQXAction> GetChildAction(int32_t index) = 0;
  virtual int32_t GetChildActionCount() = 0;
  virtual bool GetHasChildActions() = 0;
  virtual void AddChildAction(const TRef<IQXAction>& action) = 0;
  virtual void RemoveChildAction(const TRef<IQXAction>& action) = 0;
  virtual void MoveChildBefore(const TRef<IQXAction>& childAction, const TRef<IQXAction>& action) = 0;
  virtual void MoveChildAfter(const TRef<IQXAction>& childAction, const TRef<IQXAction>& action) = 0;
  virtual bool IsChildAction(const TRef<IQXAction>& action) = 0;
  virtual bool IsUnder(const TRef<IQXAction>& action) = 0;
  virtual void ParentChanged() = 0;
  virtual TRef<IQXAction> GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) = 0;
  virtual TRef<IQXAction> GetNextAction(const TRef<IQXAction>& action) = 0;
  virtual int32_t GetChildActionIndexOf(const TRef<IQXAction>& action) = 0;
  virtual TRef<IQXAction> GetFirstExcutableChildAction() = 0;
  virtual uint32_t GetMaxRetryAttempts() = 0;
  virtual int32_t GetRetryCount() = 0;
  virtual void SetMaxRetryAttempts(uint32_t value) = 0;
  virtual void SetRetryCount(int32_t value) = 0;
  virtual bool GetExpandActionLogTitle() = 0;
  virtual void SetExpandActionLogTitle(bool value) = 0;
  virtual void SendMessage(const std::string& value, TStatusTag statusTag) = 0;
  virtual void SendProgress(const std::string& statusText, int32_t progress) = 0;
  virtual void SendMetricInt(const std::string& metricCategory, const std::string& metric, int32_t intValue,
                             bool singleton) = 0;
  virtual void SendMetricString(const std::string& metricCategory, const std::string& metric,
                                const std::string& value, bool singleton) = 0;
  virtual void SetLogTitle(const std::string& value) = 0;
  virtual void SetDefaultScriptLang(const std::string& value) = 0;
  virtual void StartMessageGroup(const std::string& groupName, TMessageGroupType groupType,
                                 TStatusTag statusTag) = 0;
  virtual void EndMessageGroup(TStatusTag statusTag) = 0;
  virtual void EndMessageGroup() = 0;
  virtual bool ActionHasScript() = 0;
  virtual bool ActionHasCondition() = 0;
  virtual bool ActionHasVariables() = 0;
  virtual bool GetCanTerminate() = 0;
  virtual void SetCanTerminate(bool value) = 0;
  virtual TCanTerminateChangedCallback GetCanTerminateChanged() = 0;
  virtual void SetCanTerminateChanged(const TCanTerminateChangedCallback& value) = 0;
  // Called from another thread while the action runs.
  virtual void TerminateAction() = 0;
  virtual bool InternalValidate(const TRef<IInterface>& applicationInstance,
                                const TRef<IQXActionValidateErrorList>& errorList, bool validateChildActions) = 0;
  virtual TRef<IQXAction> CloneAction(bool includeChildren, const TRef<ISerializable>& newRoot, bool newIDs) = 0;
  virtual std::string GetQuickHelpFilename() = 0;
  virtual bool GetSuppressStatusMessages() = 0;
  virtual void SetSuppressStatusMessages(bool value) = 0;
  virtual int32_t GetHelpTopicID() = 0;
  // (Loaded comes from ISerializable.)
  // The IQXProject holding the action, or null.
  virtual TRef<IQXProject> GetProject() = 0;
  virtual TRef<IProjectObjectService> GetProjectObjectService() = 0;
  virtual TRef<IPropertySetService> GetPropertySetService() = 0;
  virtual TRef<IFileSetService> GetFileSetService() = 0;
  virtual int32_t GetPropSetID(const std::string& name) = 0;
  virtual void GetPropSetValue(const std::string& varName, int32_t varID, Variant& varValue) = 0;
  virtual int32_t GetFileSetID(const std::string& name) = 0;
  virtual void GetFileSetValue(const std::string& varName, int32_t varID, Variant& varValue) = 0;
  virtual bool CanRunUnderAsync() = 0;
  virtual std::string GetEffectiveLockID() = 0;
  virtual std::string GetOriginalActionID() = 0;
  virtual std::string GetActionComment() = 0;
  virtual void SetActionComment(const std::string& value) = 0;
  virtual uint32_t GetActionTextColor() = 0;
  virtual void SetActionTextColor(uint32_t value) = 0;
  virtual bool GetLogActionProperties() = 0;
  virtual void SetLogActionProperties(bool value) = 0;
  virtual bool GetHideActionFromLog() = 0;
  virtual void SetHideActionFromLog(bool value) = 0;
  virtual bool GetTimedOut() = 0;
  virtual std::string GetErrors() = 0;
  virtual std::string GetErrorActionDescription() = 0;
  virtual bool GetHasChildErrors() = 0;
  virtual void SuspendMonitoring() = 0;
  virtual void ResumeMonitoring() = 0;
  virtual bool GetCanTimeout() = 0;
  virtual bool CanMoveTo(const TRef<IQXAction>& newParent) = 0;
  virtual bool IsUnderAsync() = 0;
  virtual bool IsActionOrKidsBannedUnderAsync() = 0;
  virtual void ResetLocalVariables() = 0;
  virtual void ResetLocalVariblesForDesignTime() = 0;
  virtual void GetVariablesList(TStringList& list, bool editableVarsOnly, TVariableScopes updatableScopes,
                                bool includeTypeInfo, TVariableTypes typeFilter) = 0;
  virtual void GetDateTimeVariables(TStringList& list, bool editableVarsOnly) = 0;
  virtual TRef<IVariableNameSpace> GetVariableNameSpace() = 0;
  virtual Variant GetVariableValue(const std::string& variableName) = 0;
  virtual std::string GetVariableAsString(const std::string& variableName) = 0;
  virtual std::string GetVariableDefaultValue(const std::string& variableName) = 0;
  virtual bool IsVariableDefined(const std::string& name) = 0;
  virtual void SetVariable(const std::string& variableName, const Variant& value) = 0;
  // A new list; the caller owns it.
  virtual TStringList GetDefinedVariables() = 0;
  virtual std::string SafeExpandExpression(const std::string& value, bool raiseExceptions) = 0;
  virtual std::string ExpandExpression(const std::string& value, bool raiseExceptions) = 0;
  virtual std::string ExpandExpressionDefaults(const std::string& value, bool raiseExceptions) = 0;
  virtual bool TryExpandExpression(const std::string& propName, const std::string& value, std::string& newValue,
                                   bool failIfBlank) = 0;
  virtual void ResetChildrenAtRuntime(bool resetParentAction) = 0;
  virtual TVariableName GetLogToVariable() = 0;
  virtual void SetLogToVariable(const TVariableName& value) = 0;
  virtual bool GetStopSignalled() = 0;
  virtual bool IsHiddenFromLog() = 0;
};

// The root action of an action list carries the list's namespace, which
// every action below it inherits.
class IRootAction : public virtual IQXAction {
 public:
  KS_INTERFACE(IRootAction, "{E09CAE25-BF8E-4A1F-836A-735EB4259CD5}")
  virtual void SetVariableNameSpace(const TRef<IVariableNameSpace>& value) = 0;
};

// The four operations the scripting service needs of an action.
class IQXActionInternal : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionInternal, "{AD359A05-9D38-44FB-917D-7E131DA369AF}")
  virtual bool TryExpandExpression(const std::string& propName, const std::string& value, std::string& newValue,
                                   bool failIfBlank) = 0;
  virtual void SendMessage(const std::string& value, TStatusTag statusTag) = 0;
  virtual bool IsStopSignalled() = 0;
  virtual Variant GetVariableValue(const std::string& variableName) = 0;
};

// IStringExpand (texts expanded through an object's variables) is declared
// with the options layer, which expands option texts through it.

class IQXVariableResolve : public virtual IInterface {
 public:
  KS_INTERFACE(IQXVariableResolve, "{791AC74A-E0A7-479A-B36C-443D8BE00449}")
  virtual bool ResolveVariable(const std::string& name, std::string& value) = 0;
};

// ---------------------------------------------------------------------------
// Role interfaces
// ---------------------------------------------------------------------------

class IQXActionValidation : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionValidation, "{1BA08D4E-2C34-4DA2-914C-1C7828858CF9}")
  virtual void AddValidationErrorMessage(const std::string& name, const std::string& message) = 0;
  virtual void AddOptionsValidationError(const std::string& message, const TRef<IInterface>& optionsObject) = 0;
};

class IQXCustomActionEvents : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCustomActionEvents, "{6BDA5A42-4BB7-4CA0-A298-C2386F3385C3}")
  virtual TRef<IQXActionScript> GetScript(int32_t index) = 0;
  virtual TRef<IQXActionScript> GetScriptByName(const std::string& name) = 0;
  virtual int32_t GetScriptCount() = 0;
  virtual int32_t GetBaseEventCount() = 0;
};

// Clears per-run state before a run.
class IQXActionNeedsRuntimeReset : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionNeedsRuntimeReset, "{E35655FE-2129-487A-B5D4-86F5EDE2EF08}")
  virtual void Reset() = 0;
};

class IActionRenameVariableReferences : public virtual IInterface {
 public:
  KS_INTERFACE(IActionRenameVariableReferences, "{1359A31F-88A9-4EA7-B054-D04952F2BEAF}")
  // Lines of the form old=new.
  virtual void RenameVariableReference(const TStringList& renames) = 0;
};

class IQXCustomUnusedVariableSearch : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCustomUnusedVariableSearch, "{F5DE2AFD-B778-487B-8AF8-9CAA6C9BE212}")
  // True when the action refers to the variable.
  virtual bool IsVariableUsed(const std::string& variableName) = 0;
};

class IActionSearchInternals : public virtual IInterface {
 public:
  KS_INTERFACE(IActionSearchInternals, "{084529C6-0D7F-4902-9005-CEEAFEC121A2}")
  virtual void DoInternalSearch(const TSearchTestStringFunc& test, const TSearchRegisterResultProc& registerResult) = 0;
  virtual void DoInternalReplace(const std::string& propertyName, const std::string& searchText,
                                 const std::string& replaceText, bool matchCase) = 0;
};

class IQXDotNetBackedAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXDotNetBackedAction, "{1DB17504-412C-408E-AA39-E3B3481A9058}")
  virtual std::string GetBackingAssemblyName() = 0;
  virtual std::string GetBackingTypeName() = 0;
  virtual TRef<IInterface> GetActionObject() = 0;
};

class IQXWaitAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXWaitAction, "{39D2B507-E416-4528-8422-6CD1DB33225A}")
  virtual bool GetEnableTimeout() = 0;
  virtual bool GetFailTimeout() = 0;
  virtual uint32_t GetPollFreq() = 0;
  virtual uint32_t GetTimeout() = 0;
  virtual void SetEnableTimeout(bool value) = 0;
  virtual void SetFailTimeout(bool value) = 0;
  virtual void SetPollFreq(uint32_t value) = 0;
  virtual void SetTimeout(uint32_t value) = 0;
};

class IQXTimeoutAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXTimeoutAction, "{E783E26F-B42C-4922-B823-82CC82455171}")
  virtual bool GetEnableTimeout() = 0;
  virtual void SetEnableTimeout(bool value) = 0;
  virtual int32_t GetTimeoutLength() = 0;
  virtual void SetTimeoutLength(int32_t value) = 0;
  virtual bool GetCanTimeout() = 0;
};

class IDecisionAction : public virtual IInterface {
 public:
  KS_INTERFACE(IDecisionAction, "{FAE715FB-A236-4AEF-97EF-3FFBCABF9834}")
  virtual bool TestResult() = 0;
};

class IQXIteratorAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXIteratorAction, "{91C375E3-1062-4D00-AEB1-7AE5F786D696}")
  // The loop ends after the current pass.
  virtual void ExitLoop() = 0;
  // Whether Exit Loop may leave the action.
  virtual bool IsLoopAction() = 0;
};

class IQXExitLoopAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXExitLoopAction, "{A6315A95-2D82-4454-AEC5-588177B5B634}")
  virtual TRef<IQXAction> GetLoopAction() = 0;
};

class IQXTryAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXTryAction, "{5283B0D1-458E-4152-A661-69C2C724C1DD}")
  virtual bool GetException() = 0;
  virtual void SetException(bool value) = 0;
};

class IQXCatchAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCatchAction, "{536F0F71-8128-4ACA-BA7C-1C44E9BBDB91}")
  virtual void SetException(bool value) = 0;
  virtual bool GetException() = 0;
  virtual void SetErrors(const std::string& errors, const std::string& errorAction) = 0;
};

class IQXFinallyAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFinallyAction, "{67CC0ED5-C2F7-43D6-95A7-82FAC7795990}")
};

class IQXEndAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXEndAction, "{877AF29E-C708-47C2-A29A-BF929C185117}")
  virtual void SetRunResult(bool value) = 0;
  virtual bool GetRunResult() = 0;
  virtual void SetException(bool value) = 0;
  virtual bool GetException() = 0;
  virtual void SetStopBuild(bool value) = 0;
  virtual bool GetStopBuild() = 0;
  virtual void StoreErrors(const std::string& errors, const std::string& errorAction) = 0;
};

class IQXSwitchAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXSwitchAction, "{70E6BD10-D6E8-4301-AF53-33A14DB497EF}")
  // Whether the value (a regular expression when useRegex) matches the
  // switch value; a match marks the switch as having found its case.
  virtual bool TestValue(const std::string& value, bool useRegex) = 0;
  // A case has matched during the current execution.
  virtual bool CaseFound() = 0;
};

class IQXAsyncGroupAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXAsyncGroupAction, "{A24B8DB0-B568-4687-A0CB-57EF3A443640}")
  virtual bool GetBuildStopped() = 0;
};

class IQXIncludeProjectAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXIncludeProjectAction, "{AF017749-58D4-41F2-B6C7-DD17F2D7CBB2}")
  virtual std::string GetProjectFileName() = 0;
};

class IQXCustomUserAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCustomUserAction, "{76670633-4919-41EA-BE5E-27B2C6BEAEA4}")
  virtual void ReloadFromActionDef() = 0;
};

class IQXRunActionListAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXRunActionListAction, "{5AAC5567-875C-4682-ABA9-CA97292DE78D}")
  virtual void SetErrorsInfo(const std::string& errors, const std::string& errorAction) = 0;
  virtual std::string GetActionListID() = 0;
};

class IHasPropertyStore : public virtual IInterface {
 public:
  KS_INTERFACE(IHasPropertyStore, "{B8309ADD-1788-4C3A-BC2D-B4C3EFFB65B6}")
  // The action's property store (an IPropertyStore of the custom-action
  // contract).
  virtual TRef<IInterface> GetPropertyStore() = 0;
};

}  // namespace Kestro::Core
