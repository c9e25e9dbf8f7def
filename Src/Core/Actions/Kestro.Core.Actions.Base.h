// TQXAction: the base class of every action (built-in, plug-in,
// package-defined). It holds the action's published properties and run
// state, stores itself through the reflection model (so KSXML, the project
// formats, property logging and scripts see one table), runs the execute
// lifecycle (StartAction, DoExecute with retries, the pause after the run,
// EndAction), sends messages through its run context, expands texts through
// its variables, and carries its script events, breakpoint and child
// actions.
//
// Construction is two-phase: every action is made through MakeObject (or
// its class's factory, which uses it), which runs AfterConstruction after
// the most-derived constructor; there the virtual steps that need the
// most-derived class run (the script events, the image index).
//
// A descendant declares itself with the reflection macros, names itself
// with KS_ACTION_CLASS in its class description, and overrides Execute:
//
//   class TMyAction : public TQXAction {
//     KS_REFLECT(TMyAction)
//    public:
//     static std::string GetActionName() { return "My Action"; }
//    protected:
//     bool Execute() override;
//   };
//   KS_BEGIN_CLASS(TMyAction, TQXAction)
//     KS_ACTION_CLASS(TMyAction);
//     c.Attribute(SerializeAs("action.my"));
//   KS_END_CLASS
//
// Threads: the lifecycle and messages run on the thread that runs the action
// list; StopSignalled, TerminateAction and SkipPause may come from the thread
// that handles the host's commands while DoExecute runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Actions/Kestro.Core.Actions.Types.h"
#include "Core/Utils/Kestro.Core.Utils.StringBuilder.h"
#include "RTL/Kestro.RTL.BoundedLines.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

namespace Kestro::Core {

// The walk over the action tree (GetNextActionSource).
enum class TQXNextActionSourceState : uint8_t { nsBeforeChildren = 0, nsAfterChildren = 1 };
enum class TQXNextAction : uint8_t {
  naNone = 0,
  naFirstChild = 1,
  naSelf = 2,
  naDelegateToParent = 3,
  naParentNextSibling = 4,
};
KS_ENUM_INFO(TQXNextActionSourceState, "nsBeforeChildren", "nsAfterChildren")
KS_ENUM_INFO(TQXNextAction, "naNone", "naFirstChild", "naSelf", "naDelegateToParent", "naParentNextSibling")

// What an action class says of itself without an instance: its display name,
// its search keywords, and whether it is a comment action. Every action
// class puts one on its class description (KS_ACTION_CLASS); a class without
// one takes its nearest ancestor's.
class TActionClassAttribute : public TCustomAttribute {
 public:
  using TTextFunc = std::string (*)();
  using TFlagFunc = bool (*)();
  TActionClassAttribute(TTextFunc name, TTextFunc keywords, TFlagFunc isComment)
      : FName(name), FKeywords(keywords), FIsComment(isComment) {}
  std::string ActionName() const { return FName(); }
  std::string ActionKeywords() const { return FKeywords(); }
  bool IsComment() const { return FIsComment(); }

 private:
  TTextFunc FName;
  TTextFunc FKeywords;
  TFlagFunc FIsComment;
};

// On a text property of an action: the action expands the variable
// references in the text (`%Name%`, `$(Name)`) before it uses it, so the
// text spells a literal "%" as "%%" and a literal "$(" as "$$(". When
// `switchProperty` is given, that Boolean property of the action turns the
// expansion on and off. The references (docs/Actions.md) say it beside
// every such property.
class TExpandedTextAttribute : public TCustomAttribute {
 public:
  explicit TExpandedTextAttribute(std::string switchProperty = {}) : FSwitch(std::move(switchProperty)) {}
  const std::string& SwitchProperty() const noexcept { return FSwitch; }

 private:
  std::string FSwitch;
};

// On a property of an action that names a variable the action stores a
// value into. What it stores is data, as every value stored into a variable
// is; the mark lets a reader of the registry find every action class that
// writes a variable. With `dataSwitch`, the value is data when that Boolean
// property of the action is true; when it is false, the action gives the
// variable the project's own text as written, read where the variable is
// used.
class TVariableToWriteAttribute : public TCustomAttribute {
 public:
  explicit TVariableToWriteAttribute(std::string dataSwitch = {}) : FSwitch(std::move(dataSwitch)) {}
  const std::string& DataSwitch() const noexcept { return FSwitch; }

 private:
  std::string FSwitch;
};

// Inside KS_BEGIN_CLASS of an action class: records the class's static
// GetActionName, GetActionKeywords and IsComment (inherited ones where the
// class declares none).
#define KS_ACTION_CLASS(Class)                                                                \
  c.Attribute(::Kestro::Core::TActionClassAttribute(&Class::GetActionName, &Class::GetActionKeywords, \
                                                    &Class::IsComment))

// The class-level facts of an action class (the nearest declared ones);
// "CarrowmarkAction", "" and false for a class that declares none.
std::string ActionClassName(TQXActionClass cls);
std::string ActionClassKeywords(TQXActionClass cls);
bool ActionClassIsComment(TQXActionClass cls);

// Whether the host is a console process: a console host gets no progress
// messages and runs synchronised methods directly. False until set.
void SetIsConsoleProcess(bool value);
bool IsConsoleProcess();

// The object of a line of a variable listing with type information: the
// variable's type.
class TVariableTypeTag : public TInterfacedObject {
 public:
  explicit TVariableTypeTag(TVariableType type) : Type(type) {}
  const TVariableType Type;
};
// The type a listing line carries; btVariant for a line without one.
TVariableType VariableTypeOfLine(const TStringList& list, int index);

// The message object handed to the "OnStatusMessage" script event.
class TActionStatusMessageScriptImpl : public TInterfacedObject {
  KS_REFLECT(TActionStatusMessageScriptImpl)

 public:
  TActionStatusMessageScriptImpl(const std::string& text, TStatusTag tag, const std::string& title);
  TActionStatusMessageScriptImpl() = default;
  const TStringList& GetLines() const { return FLines; }
  // The lines joined with CRLF (no CRLF after the last).
  std::string GetMessageText() const;
  void SetMessageText(const std::string& value);
  std::string GetMessageTitle() const { return FMessageTitle; }
  void SetMessageTitle(const std::string& value) { FMessageTitle = value; }
  TStatusTag GetStatusTag() const { return FStatusTag; }
  void SetStatusTag(TStatusTag value) { FStatusTag = value; }
  // Whether `text` is what GetMessageText gives back after SetMessageText
  // of it (its lines joined with CRLF, none after the last).
  static bool IsLineForm(std::string_view text);
  // `text` as GetMessageText gives it back after SetMessageText.
  static std::string InLineForm(std::string text);

 private:
  TStringList FLines;
  std::string FMessageTitle;
  TStatusTag FStatusTag = TStatusTag::Information;
};

// A line of an action class's declared property aliases that stands for a
// category headed by the action's own name (InternalGetActionName).
inline constexpr const char* kActionNameCategory = "[]";

class TQXAction : public TSerializableObject,
                  public virtual IQXAction,
                  public virtual IQXActionInternal,
                  public virtual IStringExpand,
                  public virtual IQXVariableResolve,
                  public virtual IQXScriptErrorReceiver {
  KS_REFLECT(TQXAction)

 public:
  TQXAction();
  ~TQXAction() override;

  // The second construction step: script events, image index.
  void AfterConstruction() override;
  // An assertion failure (reported, not raised) when the action is running.
  void BeforeDestruction() override;

  // --- class-level facts (descendants hide them with their own) ---
  static std::string GetActionName() { return "CarrowmarkAction"; }
  static std::string GetActionKeywords() { return {}; }
  static bool IsComment() { return false; }

  // --- ISerializable ---
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;
  void Loaded() override;
  std::string GetObjectID() override { return TSerializableObject::GetObjectID(); }
  void SetObjectID(const std::string& id) override;
  void ResetID() override;
  void ResetAllIDs() override;
  void RestoreID() override;

  // --- identity, descriptions ---
  std::string GetActionTypeID() override;
  void SetActionTypeID(const std::string& value) override;
  TQXActionType GetActionType() override { return TQXActionType::atStandardAction; }
  std::string GetDescription() override;
  void SetDescription(const std::string& value) override;
  std::string GetActionLogTitle() override;
  void SetActionLogTitle(const std::string& value) override;
  std::string GetOriginalActionID() override;
  void SetOriginalActionID(const std::string& value);
  std::string GetInstanceID() override;
  std::string GetEffectiveLockID() override;
  IInterface* GetObjectImplmentation() override { return static_cast<IQXAction*>(this); }
  std::string InternalGetActionName() override;
  virtual std::string GetActionPackage();
  std::string GetErrorActionDescription() override;
  std::string GetQuickHelpFilename() override { return {}; }
  int32_t GetHelpTopicID() override { return -1; }
  virtual std::string GetCopyRight();

  // --- published settings ---
  bool GetIgnoreFailure() override;
  void SetIgnoreFailure(bool value) override { FIgnoreFailure = value; }
  bool GetEnabled() override { return FEnabled; }
  void SetEnabled(bool value) override { FEnabled = value; }
  bool GetFiltered() override { return FFiltered; }
  void SetFiltered(bool value) override { FFiltered = value; }
  bool GetLocked() override { return FLocked; }
  void SetLocked(bool value) override { FLocked = value; }
  bool GetNodeCollapsed() override { return FNodeCollapsed; }
  void SetNodeCollapsed(bool value) override { FNodeCollapsed = value; }
  uint32_t GetPauseInterval() override { return FPauseInterval; }
  // Capped at five hours (18000000 ms).
  void SetPauseInterval(uint32_t value) override;
  uint32_t GetRetryPauseInterval() override { return FRetryPauseInterval; }
  void SetRtryPauseInterval(uint32_t value) override { FRetryPauseInterval = value; }
  uint32_t GetMaxRetryAttempts() override { return FMaxRetryAttempts; }
  void SetMaxRetryAttempts(uint32_t value) override { FMaxRetryAttempts = value; }
  bool GetExpandActionLogTitle() override { return FExpandActionLogTitle; }
  void SetExpandActionLogTitle(bool value) override { FExpandActionLogTitle = value; }
  bool GetSuppressStatusMessages() override { return FSuppressStatusMessages; }
  void SetSuppressStatusMessages(bool value) override { FSuppressStatusMessages = value; }
  std::string GetActionComment() override { return FActionComment; }
  void SetActionComment(const std::string& value) override { FActionComment = value; }
  uint32_t GetActionTextColor() override { return FActionTextColor; }
  void SetActionTextColor(uint32_t value) override { FActionTextColor = value; }
  bool GetLogActionProperties() override { return FLogActionProperties; }
  void SetLogActionProperties(bool value) override { FLogActionProperties = value; }
  bool GetHideActionFromLog() override { return FHideActionFromLog; }
  void SetHideActionFromLog(bool value) override { FHideActionFromLog = value; }
  TVariableName GetLogToVariable() override { return FLogToVariable; }
  void SetLogToVariable(const TVariableName& value) override { FLogToVariable = value; }
  int32_t GetImageIndex() override { return FImageIndex; }
  void SetimageIndex(int32_t value) override { FImageIndex = value; }
  std::string GetImpersonateUserPassword() const { return FImpersonateUserPassword; }
  void SetImpersonateUserPassword(const std::string& value) { FImpersonateUserPassword = value; }
  bool GetIsErrorFatal() override { return false; }
  bool GetCanIgnoreFailure() override;
  bool GetIsRunable() override;
  virtual bool CanImpersonateUser() { return false; }

  // --- designer lists ---
  void GetNonSearchProperties(TStringList& props) override;
  void GetHiddenProperties(TStringList& props) override;
  // Read from the aliases and help that the action's classes declare with
  // their metadata (c.PropertyAliases, c.PropertyHelp), the base's first.
  void GetPropertyHelp(TStringList& desc) final;
  void GetPropertyAlias(TStringList& alias) final;
  void GetReadOnlyProperties(TStringList& props) override;
  std::string GetDefaultPropertyName() override { return "Description"; }
  bool ShowInCodeComplete(const TPropInfo* propInfo) override;
  virtual bool ShowInCodeCompleteEx(const std::string& typeName, const std::string& propertyName);
  void BeforeDeletion() override;
  void Updated() override {}

  // --- copying ---
  TRef<IQXAction> CloneAction(bool includeChildren, const TRef<ISerializable>& newRoot, bool newIDs) override;

  // --- dynamic properties ---
  // Raises "Cannot register dynamic property <name>. Property does not
  // exist." for a name that is not a published property of the class.
  void RegisterDynamicProperty(const std::string& name);
  void UnRegisterDynamicProperty(const std::string& name);
  void ClearDynamicProperties();
  bool SaveDynamicProperties() override;
  void LoadDynamicProperties() override;

  // --- run state and lifecycle ---
  TRef<IQXActionContext> GetActionContext() override;
  std::string CurrentActionListID() const { return FCurrentActionListID; }
  TQXActionStatus GetActionStatus() override { return FActionStatus; }
  void SetActionStatus(TQXActionStatus value) override;
  bool GetIsRunning() { return FActionStatus == TQXActionStatus::bsRunning; }
  std::string GetStatusText() override;
  int32_t GetRunCount() override { return FRunCount; }
  void SetRunCount(int32_t value) override;
  int32_t GetRetryCount() override { return FRetryCount; }
  void SetRetryCount(int32_t value) override { FRetryCount = value; }
  void Inject(const TRef<IQXAction>& value) override;
  void ResetBuildStatus() override;
  void ResetChildrenAtRuntime(bool resetParentAction) override;
  void StartAction(const TRef<IQXActionContext>& context) override;
  void EndAction(bool actionResult) override;
  bool DoExecute() override;
  int32_t GetErrorCount();
  std::string GetErrors() override;
  void SetErrors(const std::string& value);
  bool GetTimedOut() override { return false; }
  bool GetCanTimeout() override { return false; }
  virtual TRef<IInterface> GetEnvironmentBlock() { return nullptr; }
  bool GetIsInteractive();

  // --- messages ---
  void SendMessage(const std::string& value, TStatusTag statusTag) override;
  void SendLogMessage(const std::string& value, TStatusTag statusTag) { SendMessage(value, statusTag); }
  void Echo(const std::string& value) { SendMessage(value, TStatusTag::Information); }
  void SendMessageFromScript(const TScriptMethodArgs& args);
  void SendProgress(const std::string& statusText, int32_t progress) override;
  void SendMetricInt(const std::string& metricCategory, const std::string& metric, int32_t intValue,
                     bool singleton) override;
  void SendMetricString(const std::string& metricCategory, const std::string& metric, const std::string& value,
                        bool singleton) override;
  void SetLogTitle(const std::string& value) override;
  void StartMessageGroup(const std::string& groupName, TMessageGroupType groupType, TStatusTag statusTag) override;
  void EndMessageGroup(TStatusTag statusTag) override;
  void EndMessageGroup() override;
  bool IsInMessageGroup();
  void SuspendMonitoring() override;
  void ResumeMonitoring() override;
  TQXActionOutputMonitorList& GetOutputMonitors() override { return FOutputMonitors; }
  // Runs `method` on the host's main thread (directly in a console process);
  // nothing outside a run.
  void Synchronize(const std::function<void()>& method);
  // During a run, marks the run's application instance (its project)
  // modified; nothing outside a run.
  void SetProjectModified();
  // A new process object from the process runner; an action that starts a
  // program hands it its run event (`GetRunEvent`) as the terminate event.
  // Raises EIoCResolutionException when no process runner is registered.
  TRef<IProcess> CreateProcess();
  // A sleep of the calling thread; a stop or terminate cuts it short only
  // when a script runs on the thread (a script's own sleep must not hold
  // up its stop).
  void Sleep(uint32_t milliseconds);

  // --- stop, terminate, pause (any thread) ---
  void StopSignalled() override;
  bool IsStopSignalled() override;
  bool GetStopSignalled() override { return FStopSignalled.load(); }
  void TerminateAction() override;
  bool GetCanTerminate() override;
  void SetCanTerminate(bool value) override;
  TCanTerminateChangedCallback GetCanTerminateChanged() override { return FCanTerminateChanged; }
  void SetCanTerminateChanged(const TCanTerminateChangedCallback& value) override { FCanTerminateChanged = value; }
  void SkipPause() override;
  bool CanSkipPause() override;
  bool GetIsPausingAfterRun() override { return FPausingAfterRun.load(); }

  // --- scripts ---
  TRef<IQXActionScript> GetCondition() override;
  TRef<IQXActionScript> GetScript(int32_t index) override;
  TRef<IQXActionScript> GetScriptByName(const std::string& name) override;
  TRef<IQXActionScript> FindMadeScript(const std::string& name) override;
  int32_t GetScriptCount() override;
  TRef<IQXActionScript> GetMadeScript(int32_t index) override;
  std::string GetScriptName(int32_t index) override;
  bool GetScriptRaised(int32_t index) override;
  std::vector<TRef<IQXActionScript>> GetDroppedScripts() override;
  int32_t GetIndexOfScript(const std::string& name);
  bool GetCanHaveScripts() override { return true; }
  void SetDefaultScriptLang(const std::string& value) override;
  bool ActionHasScript() override;
  bool ActionHasCondition() override;
  TRef<IQXActionScript> AddScript(const std::string& name);
  TRef<IQXActionScript> AddConditionScript();
  TRef<IQXActionScript> AddBeforeActionScript();
  TRef<IQXActionScript> AddAfterActionScript();
  TRef<IQXActionScript> AddOnStatusMessageScript();
  TRef<IQXActionScript> AddOnRetryScript();
  void ClearScripts();
  // Runs the named script event through the context; false without one.
  bool ExecuteScript(const std::string& name, Variant& result);
  // The error text of the last event script run through ExecuteScript that
  // failed (empty when it succeeded or the failure gave no text).
  std::string GetLastScriptError() const { return FLastScriptError; }
  void ScriptFailed(const std::string& scriptName, const std::string& errorText) override;

  // --- breakpoints ---
  TRef<IActionBreakPoint> GetBreakPoint() override { return FBreakPoint; }
  void CreateBreakPoint() override;
  void AssignBreakPoint(const TRef<IActionBreakPoint>& breakPoint) override { FBreakPoint = breakPoint; }
  void CloneBreakPoint(const TRef<IActionBreakPoint>& breakPointToClone) override;
  void ClearBreakPoint() override { FBreakPoint = nullptr; }

  // --- the action tree ---
  TRef<IQXAction> GetParent() override;
  void SetParent(const TRef<IQXAction>& value) override;
  void InternalSetParent(const TRef<IQXAction>& parent) override;
  std::string GetParentActionID() override;
  std::string GetParentInstanceID() override;
  bool GetIsRootAction() override;
  TRef<IQXAction> GetActionByOriginalID(const std::string& originalID) override;
  TRef<IQXAction> GetNextSibling() override;
  TRef<IQXAction> GetPrevSibling() override;
  TRef<IQXAction> GetChildAction(int32_t index) override;
  int32_t GetChildActionCount() override;
  bool GetHasChildActions() override;
  void AddChildAction(const TRef<IQXAction>& action) override;
  void RemoveChildAction(const TRef<IQXAction>& action) override;
  void MoveChildBefore(const TRef<IQXAction>& childAction, const TRef<IQXAction>& action) override;
  void MoveChildAfter(const TRef<IQXAction>& childAction, const TRef<IQXAction>& action) override;
  bool IsChildAction(const TRef<IQXAction>& action) override;
  bool IsUnder(const TRef<IQXAction>& action) override;
  // The action's parent is this action.
  bool IsChild(const TRef<IQXAction>& action);
  // Both have the same parent (two actions without one count as siblings).
  bool IsSibling(const TRef<IQXAction>& action);
  void ParentChanged() override;
  TRef<IQXAction> GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) override;
  TRef<IQXAction> GetNextAction(const TRef<IQXAction>& action) override;
  int32_t GetChildActionIndexOf(const TRef<IQXAction>& action) override;
  TRef<IQXAction> GetFirstExcutableChildAction() override;
  TRef<IQXAction> GetNextExcutableChildAction(const TRef<IQXAction>& action);
  void Clear() override;
  void RemoveChildren() override;
  bool GetHasChildErrors() override;
  bool CanRunUnderAsync() override { return true; }
  bool CanMoveTo(const TRef<IQXAction>& newParent) override;
  bool IsUnderAsync() override;
  bool IsActionOrKidsBannedUnderAsync() override;
  bool IsHiddenFromLog() override;

  // --- validation ---
  // True while Validate runs.
  bool IsValidating() const { return FValidating; }
  // The application instance handed to InternalValidate, during it only.
  TRef<IInterface> GetAppInstance() const { return FValidationAppInstance; }
  bool InternalValidate(const TRef<IInterface>& applicationInstance,
                        const TRef<IQXActionValidateErrorList>& errorList, bool validateChildActions) override;

  // --- expansion and variables ---
  std::string ExpandExpression(const std::string& value, bool raiseExceptions) override;
  std::string SafeExpandExpression(const std::string& value, bool raiseExceptions) override;
  // ExpandExpression (raising), in pieces: the project's text and each
  // variable value put in (TExpressionExpander::ExpandExpressionPieces).
  std::vector<TExpandedPiece> ExpandExpressionPieces(const std::string& value);
  std::string ExpandExpressionDefaults(const std::string& value, bool raiseExceptions) override;
  std::string ExpandExpressionFunc(bool useDefaults, const TRef<IVariableNameSpace>& nameSpace,
                                   const TRef<IVariableAntiRecursion>& antiRecursion, const std::string& value,
                                   bool raiseExceptions);
  Variant ExpandExpressionFromScript(const TScriptMethodArgs& args);
  bool TryExpandExpression(const std::string& propName, const std::string& value, std::string& newValue,
                           bool failIfBlank) override;
  std::string ExpandString(const std::string& s, bool raiseExceptions) override;
  std::string ExpandStringWithDefaultValues(const std::string& s, bool raiseExceptions) override;
  TRef<IVariableNameSpace> GetVariableNameSpace() override;
  bool IsVariableDefined(const std::string& name) override;
  Variant GetVariableValue(const std::string& variableName) override;
  std::string GetVariableAsString(const std::string& variableName) override;
  std::string GetVariableDefaultValue(const std::string& variableName) override;
  void SetVariableDefaultValue(const std::string& variableName, const std::string& value);
  void SetVariable(const std::string& variableName, const Variant& value) override;
  // ExpandExpression (raising) with the kind of what it read to
  // (TExpressionExpander::ExpandExpressionKinded): the project's text where
  // nothing was read.
  TKindedText ExpandKinded(const std::string& value, bool raiseExceptions = true);
  // TryExpandExpression with the kind (ExpandKinded): false, with the
  // error sent, when the text cannot be expanded (or is blank and
  // `failIfBlank`).
  bool TryExpandKinded(const std::string& propName, const std::string& value, TKindedText& newValue,
                       bool failIfBlank);
  // A text an action made from an expansion and stores in a variable:
  // ExpandKinded, with `kind` the kind of value to store it as (a text
  // read once is a value the project made at least), so that the variable
  // keeps saying what went in (StoreVariable).
  std::string ExpandTextToStore(const std::string& value, TTextKind& kind);
  // The same with `fromOutside`: whether a value from outside the project
  // went into it.
  std::string ExpandTextToStore(const std::string& value, bool& fromOutside);
  // Whether the variable's value came from outside the project (handed
  // over as written, the environment, a password).
  bool IsVariableFromOutside(const std::string& variableName);
  // Raises, naming the variable, where it is a macro: a macro's value is its
  // default, read at each use, and a value set into it is never stored. An
  // action that sets a variable asks first, so that it fails instead of
  // saying it set a value the run never sees.
  void RefuseSetOfMacro(const std::string& variableName);
  // The kind of the variable's value (VariableValueKind); Made for none.
  TTextKind GetVariableKind(const std::string& variableName);
  // As SetVariable (the value is data, as every value stored is), a value
  // of `kind` (IVariableNameSpace::StoreVariableValue): one from outside
  // the project is never command-line syntax where a program's parameters
  // put it, a password is one argument.
  void StoreVariable(const std::string& variableName, const Variant& value, TTextKind kind);
  // With `fromOutside`: Outside, else Made.
  void StoreVariable(const std::string& variableName, const Variant& value, bool fromOutside);
  TVariableType GetVariableType(const std::string& variableName);
  bool ResolveVariable(const std::string& name, std::string& value) override;
  void GetVariablesList(TStringList& list, bool editableVarsOnly, TVariableScopes updatableScopes,
                        bool includeTypeInfo, TVariableTypes typeFilter) override;
  void GetDateTimeVariables(TStringList& list, bool editableVarsOnly) override;
  void GetVariablesNameDefaultValuePairs(TStringList& list) override;
  TStringList GetDefinedVariables() override { return {}; }
  bool ActionHasVariables() override { return false; }
  void ResetLocalVariables() override {}
  virtual void ResetLocalVariablesEx(bool /*runtime*/) {}
  void ResetLocalVariblesForDesignTime() override;

  // --- project and its objects ---
  TRef<IQXProject> GetProject() override;
  std::string GetProjectFileName();
  TRef<IProjectObjectService> GetProjectObjectService() override;
  TRef<IPropertySetService> GetPropertySetService() override;
  TRef<IFileSetService> GetFileSetService() override;
  int32_t GetPropSetID(const std::string& name) override;
  void GetPropSetValue(const std::string& varName, int32_t varID, Variant& varValue) override;
  int32_t GetFileSetID(const std::string& name) override;
  void GetFileSetValue(const std::string& varName, int32_t varID, Variant& varValue) override;

  // --- encryption with the project's algorithm ---
  std::string EncryptString(const std::string& value);
  std::string DecryptString(const std::string& value);
  std::string EncryptStringWithKey(const std::string& value, const std::string& key);
  std::string DecryptStringWithKey(const std::string& value, const std::string& key);

 protected:
  // The action's own work; false in the base.
  virtual bool Execute() { return false; }
  virtual void BeforeActionExecute() {}
  virtual void AfterExecute(bool /*result*/) {}
  virtual std::string GetFormattedDescription();
  virtual std::string GetObjectLockID() { return {}; }
  // Adds the standard script events (the second construction step calls it).
  virtual void AddActionScripts();
  // Declares a script event by name without making it: the event takes its
  // place in the list at once, and its object (an empty event of the
  // default language) is made when first asked for. `standardParams`: its
  // standard parameters are declared then too (once per such declaration,
  // as AddBeforeActionScript and its kind do). `name` must live as long as
  // the program (a literal).
  void DeclareScript(const char* name, bool standardParams);
  // Declares the parameters of a script event that is not a standard one
  // when it is read from a file.
  virtual void InitialiseScriptParams(const TRef<IQXActionScript>& /*script*/) {}
  virtual void HandleParentChanged() {}
  virtual void GetNextActionSource(TQXNextActionSourceState /*state*/, TQXNextAction& /*next*/) {}
  virtual bool Validate(const TRef<IQXActionValidationError>& /*error*/) { return true; }
  // A first pass over a text before the expression language sees it.
  virtual std::string ActionExpandExpression(const std::string& value) { return value; }
  // Variables an action keeps itself; false when it has none of that name.
  virtual bool GetLocalVariableValue(const std::string& /*name*/, Variant& /*value*/) { return false; }
  virtual bool GetLocalVariableValueAsString(const std::string& /*name*/, std::string& /*value*/) { return false; }

  // The run event exists only while DoExecute runs (null otherwise); a
  // waiting descendant waits on it so that TerminateAction ends the wait.
  std::shared_ptr<TEvent> GetRunEvent();
  // TerminateAction was called during the current run.
  bool IsTerminateRequested() const { return FTerminated.load() != 0; }
  // The injected runtime-state object (Inject), or null.
  TRef<IQXAction> GetInjected() const { return FInjected; }
  // Adds a script event read from a file (the reading rules of script
  // events).
  void AddChildScript(const TRef<IQXActionScript>& script);

 private:
  // Accessors of the class description.
  bool IsDescriptionStoredForWriters();
  bool IsLogTitleStoredForWriters();
  std::string GetActionDescriptionProp();
  void SetActionDescriptionProp(const std::string&) {}
  uint32_t GetRetryCountProp();
  bool InternalExecute();
  bool RetryAllowed();
  TRef<IQXAction> ActOnNext(TQXNextAction next);
  void LogActionProperties();
  void HandleStatusMessage(std::string text, TStatusTag tag);
  void CheckStatusStack(TStatusTag tag);
  void DeclareStandardParams(const TRef<IQXActionScript>& script, bool readFromFile);
  bool PersistValue(const std::string& description, const std::string& name, std::string& error,
                    const std::string& value);
  void DeletePersistance();
  void ReportUnhandled(const std::string& message);
  // Sends the retry message and waits the retry pause; true when it ran
  // out (no stop or terminate).
  bool RetryPause();
  // Marks the pause before a retry (the action can be terminated then) and
  // tells the engine when that changes whether it can be terminated.
  void SetRetryPausing(bool value);
  TRef<IQXAction> Self() { return TRef<IQXAction>(static_cast<IQXAction*>(this)); }

  // Published and stored state.
  // The ID the action had before its ID was last reset (the key of its
  // persisted values). While FOriginalIsObjectID holds, it is the object ID
  // itself and not kept twice; a change of the object ID keeps the old one.
  std::string FOriginalActionID;
  bool FOriginalIsObjectID = true;
  void OriginalFollowsObjectID();
  std::string FActionTypeID;
  bool FEnabled = true;
  bool FFiltered = false;
  bool FLocked = false;
  uint32_t FPauseInterval = 0;
  bool FIgnoreFailure = false;
  int32_t FImageIndex = -1;
  std::string FActionLogTitle;
  bool FNodeCollapsed = false;
  std::string FActionComment;
  bool FSuppressStatusMessages = false;
  TVariableName FLogToVariable;
  uint32_t FMaxRetryAttempts = 0;
  uint32_t FRetryPauseInterval = 1000;
  uint32_t FActionTextColor = 0;
  std::string FDescription;
  std::string FImpersonateUserPassword;
  bool FLogActionProperties = false;
  bool FHideActionFromLog = false;
  bool FExpandActionLogTitle = true;

  // Tree, scripts, breakpoint.
  std::vector<TRef<IQXAction>> FChildActions;
  // Where the last child look-up found its child: a run walks the children
  // in order, so the next look-up usually finds its child there or just
  // after it. Only a hint (checked before use); atomic because look-ups may
  // come from several threads.
  mutable std::atomic<int32_t> FChildIndexHint{0};
  // Where each child stands, by object identity; kept only while the list
  // is long, so that adding or finding a child among many never scans the
  // siblings. Changed only where the list itself changes:
  // ReindexChildren(first) brings it up to date from the child at `first` on.
  std::unique_ptr<std::unordered_map<const void*, int32_t>> FChildIndex;
  void ReindexChildren(size_t first);
  // Set on the action's own thread by whoever runs its event scripts.
  std::string FLastScriptError;
  int32_t RememberChildIndex(size_t index) const;
  TRef<IWeakReference<IQXAction>> FParent;
  // The one weak reference to this action that its children share as their
  // parent link (made with the first child).
  TRef<IWeakReference<IQXAction>> FWeakSelf;
  // A weak reference to `action`: the one it shares when it is an action of
  // this kind, else a new one.
  static TRef<IWeakReference<IQXAction>> WeakReferenceTo(const TRef<IQXAction>& action);
  // The script events in their order. A declared event nobody has asked
  // for is only its name: most actions never carry a script, and an
  // event's object with its parameters costs more than the rest of the
  // action. Guarded by the object's monitor (events are made on demand,
  // from whichever thread asks).
  struct TScriptSlot {
    const char* Name = nullptr;           // the declared name while Script is null
    TRef<IQXActionScript> Script;         // null until made
    uint8_t StandardParamDeclarations = 0;  // standard parameter sets to declare when made
    bool Raised = true;  // false for a script read under a name the action never declared
  };
  std::vector<TScriptSlot> FScripts;
  // The scripts read from a file that the action did not take (see
  // GetDroppedScripts); null while there are none, which is the rule.
  // Guarded by the object's monitor.
  std::unique_ptr<std::vector<TRef<IQXActionScript>>> FDroppedScripts;
  // The slot's event, made now if it was only declared (monitor held).
  TRef<IQXActionScript> MakeScriptAt(size_t index);
  // The slot of that event name (letter case ignored), or -1 (monitor held).
  int32_t FindScriptSlot(const std::string& name);
  TRef<IActionBreakPoint> FBreakPoint;
  TQXActionOutputMonitorList FOutputMonitors;
  std::unique_ptr<TStringList> FDynamicProperties;
  std::string FPackageName;
  bool FPackageNameKnown = false;

  // Run state (running thread).
  TRef<IQXActionContext> FContext;
  // Also written by the stepper's thread when a stop meets a paused run.
  std::atomic<TQXActionStatus> FActionStatus{TQXActionStatus::bsReady};
  int32_t FRunCount = 0;
  int32_t FRetryCount = 0;
  std::string FCurrentActionListID;
  std::atomic<bool> FInStatusHandler{false};
  TRef<IInterface> FValidationAppInstance;
  bool FValidating = false;
  // Guards the error count and text, the status-tag stack and the log
  // capture: messages also come from the thread that stops or terminates
  // the action. Never held while calling out of the action.
  std::mutex FMessageStateLock;
  TRef<IQXStringBuilder> FLogCapture;
  int32_t FErrorCount = 0;
  // The action's error lines, within a bound: a program or a script may
  // write any number of them, and the action holds them for its life.
  // Made with the first line: most actions never have one, and the bounded
  // text is several times the size of an empty string.
  std::unique_ptr<TBoundedLines> FErrors;
  int32_t FMonitoringSuspended = 0;
  TRef<IQXAction> FInjected;
  std::vector<TStatusTag> FStatusTagStack;
  uint8_t FLastProgress = 254;
  TCanTerminateChangedCallback FCanTerminateChanged;

  // Crossed by the command thread.
  std::atomic<bool> FStopSignalled{false};
  std::atomic<bool> FCanTerminate{false};
  std::atomic<int32_t> FTerminated{0};
  std::atomic<bool> FPausingAfterRun{false};
  std::atomic<bool> FRetryPausing{false};
  // Guards the creation, freeing and signalling of the run event and the
  // pause event, so neither is signalled after it is freed.
  std::mutex FRunEventLock;
  std::shared_ptr<TEvent> FRunEvent;
  std::shared_ptr<TEvent> FPauseEvent;
  // Ends the pause between retries early on stop or terminate (auto reset;
  // made with the first retry, under FRunEventLock, then lives as long as
  // the action).
  std::unique_ptr<TEvent> FRetryWake;
};

namespace Actions::Base {
// Registers TQXAction and the script-event class with the serialization
// registry (at library load).
void RegisterTypes();
}  // namespace Actions::Base

}  // namespace Kestro::Core
