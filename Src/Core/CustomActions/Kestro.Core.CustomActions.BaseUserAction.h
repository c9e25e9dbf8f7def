// The base of every action whose type comes from an action-definition
// package (the script-based and the native-object runtime classes derive
// from it), and the information object such an action hands to its
// implementation.
//
// Binding: `SetActionTypeID` resolves the ID through the services' alias
// table, finds the definition and builds the action from it: the property
// store (one property per property definition, in order, with its default
// and its designer facts), one script event per event definition (with the
// parameters "Action", "ActionProperties" and the event's own), the name,
// the description template, help, copyright, author and serialize name. An
// ID without a definition leaves the action invalid with an empty type ID;
// setting the same ID again changes nothing. After a package reload
// `ReloadFromActionDef` rebinds the action to the newer definition, keeping
// the values of properties that still exist and the texts of script events
// that still exist (the standard events included).
//
// Hooks: `Execute`, `Validate`, `Loaded`, `Updated` and the clean-up each
// create a context object of the custom-action contract, fill it with a new
// `TQXUserActionInfo`, the property store and the project's services, run
// the runtime class's hook (`DoCustomExecute` ...) and empty the context
// again, also when the hook raised. Their failures are reported with the
// texts the runtime classes rely on ("Error executing action : ", "Action
// Definition Missing for this Action!", ...). An action with no host to show
// a message box reports a failing load or clean-up hook through the
// process's error report.
//
// Description: the definition's template with conditional tags
// ("{?Flag:text if set:text if not?}"), "{Action Name}" and "{Property}"
// replaced; an encrypted or missing property gives empty text; CR LF becomes
// one blank.
//
// Loops and decisions: the iterator counters, the loop walk of iterator
// definitions and the skipped children of a decision that answered false
// live here; `DoIteratorCustomExecute` runs a loop pass through the three
// hooks a runtime class supplies (`BeforeFirstIteration`, `GetCurrentValue`,
// `IsVariableCompulsory`), so script-based and native loops share it.
//
// `TQXUserActionInfo` is the action information object of the contract for
// these actions: the operations of `TQXActionInfo`, and late binding by
// name (A-Z case ignored): "enabled" 999, "ignorefailure" 998,
// "description" 997, and any property of the store under its index (read
// and write its value); other names are unknown.
//
// Threads: an action's hooks run on the thread that runs it; the
// terminate call comes from another thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "Core/CustomActions/Kestro.Core.CustomActions.ActionInfo.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.BaseIterator.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"

namespace Kestro::Core {

// The property-store type code of each package property type.
inline constexpr int32_t UserPropTypeToConst[6] = {0, 1, 2, 3, 4, 5};

class TQXUserActionInfo : public TQXActionInfo, public IDispatchMemberInfo {
 public:
  TQXUserActionInfo(const TRef<IQXAction>& action, const TRef<IPropertyStore>& propertyStore);

  int32_t GetIDOfName(const std::string& name) override;
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* excepInfo) override;
  // The object has no type information.
  HRESULT GetTypeInfoCount(uint32_t&) override { return E_NOTIMPL; }
  // Every member (the three settings, the store's properties) is a value.
  TDispatchMemberKind GetMemberKind(TDispID dispID) override {
    return dispID >= 0 ? TDispatchMemberKind::dmkProperty : TDispatchMemberKind::dmkUnknown;
  }
  std::string ClassName() const override { return "TQXUserActionInfo"; }

 private:
  TRef<IPropertyStore> Store();
  TRef<IPropertyStore> FStore;
};

class TQXBaseUserAction : public TQXAction,
                          public virtual IQXBaseUserAction,
                          public virtual ISerializeAs,
                          public virtual IQXCustomActionEvents,
                          public virtual IQXIteratorAction,
                          public virtual IDecisionAction,
                          public virtual IQXTimeoutAction,
                          public virtual IQXCustomUserAction,
                          public virtual IHasPropertyStore,
                          public virtual ICustomPropertyObject,
                          public virtual IQXActionValidation {
  KS_REFLECT(TQXBaseUserAction)

 public:
  TQXBaseUserAction();
  ~TQXBaseUserAction() override;
  void BeforeDestruction() override;

  // --- binding ---
  void SetActionTypeID(const std::string& value) override;
  void InitActionTypeID(const std::string& value) { SetActionTypeID(value); }
  // The definition, or raise "ActionDef not found for type <ID>".
  TRef<IQXUserActionDef> GetActionDef();
  bool GetIsValid() const { return FIsValid; }
  std::string GetGivenActionTypeID() override { return FGivenActionTypeID; }
  void ReloadFromActionDef() override;

  // --- identity and designer lists ---
  std::string GetSerializeAs() override { return FSerializeAs; }
  std::string InternalGetActionName() override;
  TQXActionType GetActionType() override;
  std::string GetActionPackage() override;
  std::string GetQuickHelpFilename() override { return FQuickHelpFilename; }
  int32_t GetHelpTopicID() override { return FHelpTopicID; }
  bool CanImpersonateUser() override { return FCanImpersonateUser; }
  void GetHiddenProperties(TStringList& props) override;
  void GetReadOnlyProperties(TStringList& props) override;
  void GetNonSearchProperties(TStringList& props) override;
  std::string GetCustomActionCopyright() const { return FCustomActionCopyright; }
  std::string GetCustomActionAuthor() const { return FCustomActionAuthor; }
  std::string GetInternalCustomActionName() { return InternalGetActionName(); }
  void SetInternalCustomActionName(const std::string& value) { FInternalCustomActionName = value; }
  bool GetEncryptedPackage() const { return FEncryptedPackage; }
  virtual TQXUserActionBaseType GetBaseActionType();

  // --- script events ---
  TRef<IQXActionScript> GetScript(int32_t index) override { return TQXAction::GetScript(index); }
  TRef<IQXActionScript> GetScriptByName(const std::string& name) override {
    return TQXAction::GetScriptByName(name);
  }
  int32_t GetScriptCount() override { return TQXAction::GetScriptCount(); }
  int32_t GetBaseEventCount() override { return FBaseEventCount; }

  // --- property store ---
  TRef<IInterface> GetPropertyStore() override { return TRef<IInterface>(FPropertyStore.Get()); }
  const TRef<IPropertyStore>& PropertyStore() const { return FPropertyStore; }
  void SetPropertyStore(const TRef<IPropertyStore>& store) { FPropertyStore = store; }
  void UpdateProperty(const std::string& name, const std::string& value) override;
  bool HasProperty(const std::string& name) override;
  void WriteProperties(const TRef<ICustomPropertyWriter>& writer) override;

  // --- time-outs ---
  bool GetCanTimeout() override { return FCanTimeout; }
  bool GetEnableTimeout() override { return FEnableTimeout && GetCanTimeout(); }
  void SetEnableTimeout(bool value) override { FEnableTimeout = value && GetCanTimeout(); }
  int32_t GetTimeoutLength() override { return FTimeoutLength; }
  void SetTimeoutLength(int32_t value) override { FTimeoutLength = value; }
  bool GetTerminateOnTimeout() const { return FTerminateOnTimeout; }
  void SetTerminateOnTimeout(bool value) { FTerminateOnTimeout = value; }
  bool GetTimedOut() override { return FTimedOut; }
  // Gives `process` the action's time-out (minutes x 60000 ms and the
  // terminate flag) when the action can time out and has one set.
  void SetTimeoutOptions(const TRef<IProcess>& process);
  // Gives `process` the action's run-as settings.
  void SetImpersonation(const TRef<IProcess>& process);
  bool GetImpersonateUser() const { return FImpersonateUser; }
  void SetImpersonateUser(bool value) { FImpersonateUser = value; }
  std::string GetImpersonateUserName() const { return FImpersonateUserName; }
  void SetImpersonateUserName(const std::string& value) { FImpersonateUserName = value; }
  bool GetImpersonateUseNetCredOnly() const { return FImpersonateUseNetCredOnly; }
  void SetImpersonateUseNetCredOnly(bool value) { FImpersonateUseNetCredOnly = value; }

  // --- decisions and loops ---
  bool TestResult() override { return FDecision; }
  void ExitLoop() override { FExitLoop = true; }
  bool IsLoopAction() override { return IsIteratorAction(); }
  virtual bool IsIteratorAction();
  int32_t GetCurrentIteration() const { return FCurrentIteration; }
  uint32_t GetIterationCount() const { return FIterationCount; }
  void SetIterationCount(uint32_t value);
  bool NoMoreIterations();
  std::string GetStatusText() override;
  TRef<IQXAction> GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) override;
  using TQXAction::GetNextAction;

  // --- validation callbacks (while a validation runs) ---
  void AddValidationErrorMessage(const std::string& name, const std::string& message) override;
  void AddOptionsValidationError(const std::string& message, const TRef<IInterface>& optionsObject) override;

  // --- design-time hooks ---
  void Loaded() override;
  void Updated() override;
  void CallLoaded();
  void CallCleanUp();

 protected:
  bool Execute() override;
  bool Validate(const TRef<IQXActionValidationError>& error) override;
  std::string GetFormattedDescription() override;
  void InitialiseScriptParams(const TRef<IQXActionScript>& script) override;
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;

  // Copies the definition's facts into the action.
  virtual void ActionDefLoaded(const TRef<IQXUserActionDef>& definition);
  virtual bool DoCustomExecute(const TRef<ICustomActionExecuteContext>& context) = 0;
  virtual bool DoCustomValidate(const TRef<ICustomActionValidateContext>& context) = 0;
  virtual void DoCustomLoaded(const TRef<ICustomActionDesignTimeContext>& context) = 0;
  virtual void DoCustomPropertiesChanged(const TRef<ICustomActionDesignTimeContext>& context) = 0;
  virtual void DoCustomCleanUp(const TRef<ICustomActionDesignTimeContext>&) {}

  // Runs `body` with a new design-time context framed as the hooks are
  // (filled before, emptied after); false when the context cannot be built.
  bool WithDesignTimeContext(const std::function<void(const TRef<ICustomActionDesignTimeContext>&)>& body);

  // --- the loop of iterator definitions (one pass per Execute) ---
  bool DoIteratorCustomExecute(const TRef<ICustomActionExecuteContext>& context);
  // Fills the item list; false refuses the loop.
  virtual bool BeforeFirstIteration(const TRef<ICustomActionExecuteContext>& context) = 0;
  virtual void AfterEachIteration() {}
  virtual void AfterLastIteration() {}
  virtual Variant GetCurrentValue(const TRef<ICustomActionExecuteContext>& context) = 0;
  virtual bool IsVariableCompulsory(const TRef<ICustomActionExecuteContext>& context) = 0;
  // The per-run loop state back to its start (before a new run).
  void ResetIterator(bool full);

  // Script events of the definition (those of the iterator kind added at
  // binding by the runtime classes).
  bool IsDefinitionEvent(const std::string& name);

  // Run state the runtime classes set.
  std::string FError;
  bool FInitialised = false;
  int32_t FInternalRunCount = 0;
  int32_t FCurrentIteration = 0;
  uint32_t FIterationCount = 0;
  bool FIterationCountSet = false;
  bool FFinished = false;
  TRef<IStringsObject> FIteratorList;
  bool FTimedOut = false;
  bool FExitLoop = false;
  bool FDecision = false;

 private:
  template <class C>
  bool WithContext(TRef<C> context, bool withInfo, const std::function<void(const TRef<C>&)>& body);
  void BindTo(const std::string& id);
  void InitialiseIterator(const TRef<ICustomActionExecuteContext>& context);
  void DoIteratorTail(const TRef<ICustomActionExecuteContext>& context);
  void AssignCurrentValue(const TRef<ICustomActionExecuteContext>& context);
  TRef<IQXAction> SelfRef() { return TRef<IQXAction>(static_cast<IQXAction*>(this)); }
  bool IsPropertyTrue(const std::string& name);
  std::string PropertyText(const std::string& name);

  std::string FSerializeAs;
  std::string FGivenActionTypeID;
  TRef<IPropertyStore> FPropertyStore;
  std::string FActionName;
  std::string FQuickHelpFilename;
  int32_t FHelpTopicID = -1;
  bool FIsValid = false;
  TDateTime FLastLoadedFromActionDef = 0;
  int32_t FBaseEventCount = 0;
  TRef<IQXActionValidationError> FValidationError;
  std::string FCustomActionCopyright;
  std::string FCustomActionAuthor;
  bool FCanTimeout = false;
  bool FEnableTimeout = false;
  int32_t FTimeoutLength = 2;
  bool FEncryptedPackage = false;
  bool FTerminateOnTimeout = true;
  std::string FDescriptionFormat;
  std::string FInternalCustomActionName;
  bool FCanImpersonateUser = false;
  bool FImpersonateUser = false;
  std::string FImpersonateUserName;
  bool FImpersonateUseNetCredOnly = false;
  // Properties the definition marks encrypted (stored enciphered).
  std::set<std::string> FEncryptedProperties;
  std::set<std::string> FDefinitionEvents;
  std::string FPackageName;
  bool FPackageNameKnown = false;
};

namespace Actions::Custom::BaseUserAction {
// Registers the base class with the serialization registry.
void RegisterTypes();
}  // namespace Actions::Custom::BaseUserAction

}  // namespace Kestro::Core
