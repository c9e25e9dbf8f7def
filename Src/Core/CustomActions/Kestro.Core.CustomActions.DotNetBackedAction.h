// The base of actions whose logic lives in a managed (.NET) class. The
// engine-side action keeps its properties in a property store of the
// custom-action contract; for validation, execution, loading, property
// changes, clean-up and mail it creates the managed object once (through the
// assembly cache), hands it a context object filled with an action
// information object, the property store and the project's services, and
// calls it through the contract's interfaces.
//
// A descendant names the backing assembly and type and lists its properties
// with their `PropertyDefinition` records (`GetPropertyDefinitions`, in the
// order the class lists them); its published properties read and write the
// store (`GetStoreValue`, `SetStoreValue`), so the action loads, saves,
// clones and validates like any other.
//
// This platform has no managed runtime: unless a backend registers an
// assembly cache, executing sends "Failed to load Assembly <name>" as an
// Error message and fails, and validating reports "Unable to create an
// instance of ".
//
// Threads: the action is loaded, validated and run on one thread;
// `TerminateAction` comes from another and meets the managed action and its
// execute context under a lock, so it never uses them while `Execute` lets
// go of them. Mail may arrive on any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core/CustomActions/Kestro.Core.CustomActions.ActionInfo.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.AssemblyCache.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EBackingAssemblyLoadException, Exception);

// How one property of a descendant appears in the property store.
struct PropertyDefinition {
  TQXUserActionPropertyType FPropertyType = TQXUserActionPropertyType::ptString;
  std::string FDefaultValue;
  std::string FDescription;
  std::string FCategory;
  std::string FAlias;
  std::string FFileFilter;
  TQXStringPropertySubtype FStringPropertySubType = TQXStringPropertySubtype::stDefault;
  bool FIsHidden = false;
  bool FIsDesignTimeReadOnly = false;
};

struct TPropertyDefinitionEntry {
  std::string Name;
  PropertyDefinition Definition;
};

using TOnMailReceived = std::function<void(const TRef<ICustomActionMessage>& message)>;
using TOnMailReceivedWithAction =
    std::function<void(const TRef<ICustomActionMessage>& message, const TRef<IQXAction>& action)>;

class IQXActionMailbox : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionMailbox, "{8E89977B-EE09-4792-A9AD-F8DD60E09574}")
  virtual void SendToAll(const TRef<ICustomActionMessage>& message) = 0;
  virtual TOnMailReceivedWithAction GetOnReceivedActionMail() = 0;
  virtual void SetOnReceivedActionMail(const TOnMailReceivedWithAction& handler) = 0;
};

// Receives the mail of one action's mailbox and hands it to a callback.
// Late-bound: "OnMailReceived" (200) with the message.
class TQXActionMailboxOpener : public TQXInterfacedDispatchWrapper, public IActionMailboxOpener {
 public:
  void OnMailReceived(const TRef<ICustomActionMessage>& message) override;
  void SetCallback(TOnMailReceived callback);

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  std::string ClassName() const override { return "TQXActionMailboxOpener"; }

 private:
  std::mutex FLock;  // guards FOnMailReceived
  TOnMailReceived FOnMailReceived;
};

class TQXDotNetBackedAction : public TQXAction,
                              public virtual IQXActionMailbox,
                              public virtual IQXActionValidation,
                              public virtual IQXDotNetBackedAction,
                              public virtual IActionRenameVariableReferences,
                              public virtual IAppDomainUnloadNotify,
                              public virtual IQXActionNeedsRuntimeReset,
                              public virtual IQXTimeoutAction,
                              public virtual IStdIOCallback,
                              public virtual IHasPropertyStore {
  KS_REFLECT(TQXDotNetBackedAction)

 public:
  TQXDotNetBackedAction();
  ~TQXDotNetBackedAction() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // IQXDotNetBackedAction (the two names are the descendant's).
  TRef<IInterface> GetActionObject() override;
  // The managed object: Null when it cannot be created.
  Variant GetActionObjectValue();

  TRef<IInterface> GetPropertyStore() override { return TRef<IInterface>(FPropertyStore.Get()); }
  const TRef<IPropertyStore>& PropertyStore() const { return FPropertyStore; }
  int32_t GetHelpTopicID() override { return FHelpTopicID; }
  std::string GetQuickHelpFilename() override { return FQuickHelpFilename; }
  bool CanImpersonateUser() override { return FCanImpersonate; }
  bool RequiresSync() override { return false; }
  void Reset() override {}
  void RenameVariableReference(const TStringList& renames) override;

  // Time-outs.
  bool GetCanTimeout() override { return FCanTimeout; }
  bool GetEnableTimeout() override { return FEnableTimeout && GetCanTimeout(); }
  void SetEnableTimeout(bool value) override { FEnableTimeout = value; }
  int32_t GetTimeoutLength() override { return static_cast<int32_t>(FTimeoutLength); }
  void SetTimeoutLength(int32_t value) override { FTimeoutLength = static_cast<uint32_t>(value); }
  // What a process started for this action gets: false when it gets no
  // time-out; else the time-out in milliseconds (minutes x 60000) and the
  // terminate-on-time-out flag.
  bool GetProcessTimeoutOptions(uint32_t& milliseconds, bool& terminateOnTimeout);
  // Gives `process` the action's time-out, when it has one.
  void SetTimeoutOptions(const TRef<IProcess>& process);

  // Output of a process started for this action (kept; it is not forwarded).
  void OnStdOutData(const TRef<IProcess>& process, const std::string& line) override;
  void OnStdErrData(const TRef<IProcess>& process, const std::string& line) override;
  TStringList OutputLines();

  // Validation callbacks (while a validation runs).
  void AddValidationErrorMessage(const std::string& name, const std::string& message) override;
  void AddOptionsValidationError(const std::string& message, const TRef<IInterface>& optionsObject) override;

  void Loaded() override;
  void Updated() override;
  void TerminateAction() override;
  void NotifyUnloadPending() override;

  // Mail.
  void SendToAll(const TRef<ICustomActionMessage>& message) override;
  TOnMailReceivedWithAction GetOnReceivedActionMail() override;
  void SetOnReceivedActionMail(const TOnMailReceivedWithAction& handler) override;

  // Signalled by TerminateAction when the managed action cannot be told.
  TEvent& TerminateEvent() { return FTerminateEvent; }

 protected:
  bool Execute() override;
  bool Validate(const TRef<IQXActionValidationError>& error) override;
  std::string GetFormattedDescription() override;

  // The descendant's properties as the managed code sees them.
  virtual const std::vector<TPropertyDefinitionEntry>& GetPropertyDefinitions();
  Variant GetStoreValue(const std::string& name);
  void SetStoreValue(const std::string& name, const Variant& value);

  int32_t FHelpTopicID = -1;
  std::string FQuickHelpFilename;
  std::string FDescriptionTemplate;
  bool FCanImpersonate = false;
  bool FCanTimeout = false;
  bool FEnableTimeout = false;
  uint32_t FTimeoutLength = 2;
  bool FTerminateOnTimeout = true;

 private:
  void DefinePropertyStore();
  // Runs `body` with a new context of the class when it has the builder
  // interface (filled before, released after); false when it has not.
  template <class C, class F>
  bool WithContext(TRef<C> context, bool withInfo, F&& body);
  void CleanUp(bool withInfo);
  void MailReceived(const TRef<ICustomActionMessage>& message);
  bool IsPropertySet(const std::string& name);
  TRef<IQXAction> SelfRef() { return TRef<IQXAction>(static_cast<IQXAction*>(this)); }

  std::mutex FObjectLock;  // guards FActionObject and FBackingType
  Variant FActionObject = Variant::Null();
  TRef<IInterface> FBackingType;
  TRef<IPropertyStore> FPropertyStore;
  TRef<ICustomActionMailbox> FMailbox;
  TRef<TQXActionMailboxOpener> FMailboxOpener;
  std::mutex FMailLock;  // guards FOnReceivedMail and FManagedMailbox
  TOnMailReceivedWithAction FOnReceivedMail;
  TRef<ICustomActionMailbox> FManagedMailbox;
  TEvent FTerminateEvent{false, false};
  std::mutex FOutputLock;  // guards FOutputLines
  TStringList FOutputLines;
  std::mutex FCallLock;  // guards FCurrentAction, FCurrentExecuteContext and FValidationEntry
  TRef<ICustomAction> FCurrentAction;
  TRef<ICustomActionExecuteContext> FCurrentExecuteContext;
  TRef<IQXActionValidationError> FValidationEntry;
};

}  // namespace Kestro::Core
