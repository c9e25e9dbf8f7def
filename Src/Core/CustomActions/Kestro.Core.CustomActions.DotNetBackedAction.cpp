/*
 * Passes an action's execution, validation, design-time events, clean-up and mail on to a managed
 * object that is created on first use and then shared through FActionObject. Such a call opens a
 * context with WithContext, asks the object for the contract interface it needs and calls that
 * inside the body. AfterConstruction has to run first, because it connects the mailbox opener and
 * fills the property store; BeforeDestruction cuts the mail side off before it cleans up. Object,
 * mail, call and output state have separate locks, and Execute, Validate and mail delivery copy
 * what they need and call out with none of them held.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.DotNetBackedAction.h"

#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Context.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.Diagnostics.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXDotNetBackedAction, TQXAction)
KS_END_CLASS

namespace {

const char kNoCustomAction[] = "Action does not implement the IQXCustomAction interface";

}  // namespace

// --- mailbox opener ---------------------------------------------------------------------------

void TQXActionMailboxOpener::OnMailReceived(const TRef<ICustomActionMessage>& message) {
  // The callback is copied under the lock and called outside it, so a handler may call SetCallback
  // itself without blocking on this non-recursive mutex.
  TOnMailReceived callback;
  {
    std::lock_guard guard(FLock);
    callback = FOnMailReceived;
  }
  if (callback) callback(message);
}

// An empty function switches delivery off, because OnMailReceived tests its copy before calling
// it.
void TQXActionMailboxOpener::SetCallback(TOnMailReceived callback) {
  GuardedSet(FLock, FOnMailReceived, std::move(callback));
}

int32_t TQXActionMailboxOpener::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> table = {{"OnMailReceived", 200}};
  return FindDispatchID(table, name, TNameMatch::Exact);
}

bool TQXActionMailboxOpener::InvokeMethodOrGet(int32_t dispID, Variant&, const std::vector<Variant>& args) {
  // This number has to match the one in the GetIDOfName table; any other is left to the caller as
  // unhandled.
  if (dispID != 200) return false;
  CheckArgCount(args, "OnMailReceived", 1);
  // An argument that yields no ICustomActionMessage delivers nothing, yet the call still counts as
  // handled.
  if (auto message = args[0].ToInterface().As<ICustomActionMessage>()) OnMailReceived(message);
  return true;
}

// --- construction and destruction --------------------------------------------------------

TQXDotNetBackedAction::TQXDotNetBackedAction() {
  FMailboxOpener = MakeObject<TQXActionMailboxOpener>();
  FMailbox = CoCustomActionMailbox::Create();
  // A mailbox without the private interface gets no opener; construction goes on without one.
  if (auto mailboxPrivate = FMailbox.As<IActionMailboxPrivate>()) mailboxPrivate->SetOpener(FMailboxOpener);
  FPropertyStore = CoPropertyStoreImpl::Create();
}

TQXDotNetBackedAction::~TQXDotNetBackedAction() = default;

void TQXDotNetBackedAction::AfterConstruction() {
  TQXAction::AfterConstruction();
  // The lambda holds a plain pointer, not a reference, so it does not keep the action alive.
  // BeforeDestruction therefore has to remove it before the object goes.
  FMailboxOpener->SetCallback([this](const TRef<ICustomActionMessage>& message) { MailReceived(message); });
  SetCanTerminate(true);
  // GetPropertyDefinitions is virtual. Called from the constructor it would give this class's
  // empty list instead of the descendant's, so the store is filled here.
  DefinePropertyStore();
}

// Delivery stops first, then the subscription ends, then the managed object cleans up, and the
// base class comes last. The two managed calls have a try block each, so a failure in one does not
// skip the other.
void TQXDotNetBackedAction::BeforeDestruction() {
  // Mail arriving from now on reaches no handler.
  FMailboxOpener->SetCallback(nullptr);
  TRef<ICustomActionMailbox> managedMailbox;
  {
    std::lock_guard guard(FMailLock);
    // Taken out under the lock but used after it, so a handler that needs FMailLock is not held up
    // while Unsubscribe runs.
    managedMailbox = std::move(FManagedMailbox);
  }
  try {
    if (managedMailbox) managedMailbox->Unsubscribe(FMailbox);
  } catch (const std::exception& e) {
    // A destructor cannot report to the run: the diagnostics log says why.
    TDiagnostics::_Log()->Warn("Unsubscribing a .NET-backed action from mail failed: " + std::string(e.what()));
  }
  try {
    // The action is going: the managed clean-up gets no information object.
    CleanUp(/*withInfo=*/false);
  } catch (const std::exception& e) {
    TDiagnostics::_Log()->Warn("The clean-up of a .NET-backed action failed: " + std::string(e.what()));
  }
  TQXAction::BeforeDestruction();
}

void TQXDotNetBackedAction::DefinePropertyStore() {
  auto builder = FPropertyStore.As<IPropertyStoreBuilder>();
  if (!builder) return;
  // Clearing first lets the definitions be applied again without adding a property twice.
  builder->Clear();
  for (const TPropertyDefinitionEntry& entry : GetPropertyDefinitions()) {
    const PropertyDefinition& def = entry.Definition;
    // The default is passed as text whatever the property type: a definition with the default "5"
    // hands over the string "5", not the number.
    TRef<IProperty> property =
        builder->AddProperty(entry.Name, static_cast<int32_t>(def.FPropertyType), Variant(def.FDefaultValue));
    property->Set_Description(def.FDescription);
    property->Set_Category(def.FCategory);
    property->Set_Alias(def.FAlias);
    property->Set_FileFilter(def.FFileFilter);
    property->Set_StringSubType(static_cast<int32_t>(def.FStringPropertySubType));
    property->Set_Hidden(def.FIsHidden);
    property->Set_DesignTimeReadOnly(def.FIsDesignTimeReadOnly);
  }
}

const std::vector<TPropertyDefinitionEntry>& TQXDotNetBackedAction::GetPropertyDefinitions() {
  // Static, because the method returns a reference that has to outlive the call.
  static const std::vector<TPropertyDefinitionEntry> none;
  return none;
}

Variant TQXDotNetBackedAction::GetStoreValue(const std::string& name) {
  TRef<IProperty> property = FPropertyStore->Get_ItemByName(name);
  if (!property) throw EArgumentException("The property store has no property \"" + name + "\"");
  // The TPropertyImpl class can hand out its Variant as it is; another IProperty implementation is
  // read as text.
  auto* impl = dynamic_cast<TPropertyImpl*>(property.Get());
  return impl ? impl->Value() : Variant(property->Get_AsString());
}

void TQXDotNetBackedAction::SetStoreValue(const std::string& name, const Variant& value) {
  FPropertyStore->SetValue(name, value);
}

// --- the managed object ----------------------------------------------------------------------

Variant TQXDotNetBackedAction::GetActionObjectValue() {
  {
    // Once the object exists, later calls end here. A Null left by a failed attempt does not count
    // as an object, so the next call tries again.
    std::lock_guard guard(FObjectLock);
    if (!FActionObject.IsEmptyOrNull()) return FActionObject;
  }
  // Loading and creating run without FObjectLock, so managed code that calls back into this method
  // does not deadlock. The price is that two threads may both create an object, which the second
  // check below settles.
  const std::string assemblyName = GetBackingAssemblyName();
  const std::string typeName = GetBackingTypeName();
  Variant created;
  TRef<IInterface> type;
  try {
    TRef<IManagedAssembly> assembly = CoreAssemblyCache()->LoadAssembly(assemblyName);
    if (!assembly) {
      // A missing assembly is reported here and gives Null, while a managed exception leaves as
      // EBackingAssemblyLoadException, a type that Updated treats apart from other errors.
      SendMessage("Failed to load Assembly " + assemblyName, TStatusTag::Error);
      return Variant::Null();
    }
    created = assembly->CreateInstance(typeName);
    if (!created.IsEmpty()) type = assembly->GetType(typeName);
  } catch (const ECLRException& e) {
    throw EBackingAssemblyLoadException(e.Message());
  }
  std::lock_guard guard(FObjectLock);
  // A call on another thread may have created it meanwhile: the first wins.
  if (FActionObject.IsEmptyOrNull()) {
    // Empty is turned into Null because Execute tests for Null alone.
    FActionObject = created.IsEmpty() ? Variant::Null() : created;
    FBackingType = type;
  }
  return FActionObject;
}

// The interface view of GetActionObjectValue: it may create the object, and gives null where that
// call gives Null.
TRef<IInterface> TQXDotNetBackedAction::GetActionObject() {
  Variant object = GetActionObjectValue();
  return object.IsInterface() ? object.ToInterface() : nullptr;
}

namespace {
// Gives null for a Variant that holds no interface, so callers can pass the result of
// GetActionObjectValue straight in and test just the reference.
template <class I>
TRef<I> ManagedInterface(const Variant& object) {
  return object.IsInterface() ? InterfaceOf<I>(object.ToInterface()) : nullptr;
}
}  // namespace

// The information object takes a reference to the action through SelfRef, which is why the
// clean-up during destruction passes withInfo as false. Execute and Validate ignore the return
// value and start from a false result instead, so a body that is not run counts as failure.
template <class C, class F>
bool TQXDotNetBackedAction::WithContext(TRef<C> context, bool withInfo, F&& body) {
  TRef<IActionInfo> info;
  if (withInfo) info = MakeInterface<IActionInfo, TQXActionInfo>(SelfRef(), FPropertyStore);
  return WithCustomActionContext(context, info, FPropertyStore, *this, std::forward<F>(body));
}

// --- execution ---------------------------------------------------------------------------------

bool TQXDotNetBackedAction::Execute() {
  // Turns true only when the managed Execute says so; a Null object, a body that did not run and a
  // caught exception all leave it false.
  bool result = false;
  try {
    WithContext(CoCustomActionExecuteContext::Create(), true, [&](const TRef<ICustomActionExecuteContext>& context) {
      // The inner try turns errors of the managed call into messages while the context is still
      // open; the outer one is left with errors from preparing or releasing the context.
      try {
        Variant object = GetActionObjectValue();
        // For an assembly that was not found, GetActionObjectValue has already sent the error
        // message.
        if (object.IsNull()) return;
        auto custom = ManagedInterface<ICustomAction>(object);
        if (!custom) throw Exception(kNoCustomAction);
        {
          // From here on TerminateAction, on another thread, can find the running action and its
          // context.
          std::lock_guard guard(FCallLock);
          FCurrentAction = custom;
          FCurrentExecuteContext = context;
        }
        // Runs on each way out of the body, exceptions included, so TerminateAction cannot pick up
        // an action whose Execute has ended.
        TScopeExit release([&] {
          std::lock_guard guard(FCallLock);
          FCurrentAction = nullptr;
          FCurrentExecuteContext = nullptr;
        });
        // Replaces the default of true from AfterConstruction with the managed action's own answer
        // before the long call starts, since TerminateAction checks it.
        SetCanTerminate(custom->GetCanTerminate());
        result = custom->Execute(context);
      } catch (const ECLRException& e) {
        SendMessage("Error executing Action : " + e.Message(), TStatusTag::Error);
        SendMessage("Source     : " + e.Source(), TStatusTag::Error);
        if (!e.StackTrace().empty()) SendMessage("StackTrace : " + e.StackTrace(), TStatusTag::Error);
        result = false;
      } catch (const std::exception& e) {
        // A load failure also ends up here: GetActionObjectValue rethrows it as
        // EBackingAssemblyLoadException, which carries just the message, without source or stack
        // trace.
        SendMessage("Error executing Action : " + ExceptionMessage(e), TStatusTag::Error);
        result = false;
      }
    });
  } catch (const std::exception& e) {
    SendMessage("Error executing action : " + ExceptionMessage(e), TStatusTag::Error);
    result = false;
  }
  return result;
}

// When termination is allowed, a running managed action is told through Terminate with the context
// it was started with; with none running, FTerminateEvent is set instead. When it is not allowed,
// the base class call is all that happens.
void TQXDotNetBackedAction::TerminateAction() {
  TQXAction::TerminateAction();
  TRef<ICustomAction> custom;
  TRef<ICustomActionExecuteContext> context;
  {
    std::lock_guard guard(FCallLock);
    custom = FCurrentAction;
    context = FCurrentExecuteContext;
  }
  // The references taken above keep both alive while the managed action is
  // told, even when Execute lets go of them at the same time.
  if (custom && GetCanTerminate())
    custom->Terminate(context);
  else if (GetCanTerminate())
    FTerminateEvent.SetEvent();
}

// --- validation ---------------------------------------------------------------------------------

bool TQXDotNetBackedAction::Validate(const TRef<IQXActionValidationError>& error) {
  {
    // Managed code reports through AddValidationErrorMessage and AddOptionsValidationError, which
    // have no error parameter for the target and find it here.
    std::lock_guard guard(FCallLock);
    FValidationEntry = error;
  }
  // Cleared on every way out, so a callback that comes after the validation does not write to a
  // finished entry.
  TScopeExit clear([&] {
    std::lock_guard guard(FCallLock);
    FValidationEntry = nullptr;
  });
  bool result = false;
  try {
    WithContext(CoCustomActionValidateContext::Create(), true, [&](const TRef<ICustomActionValidateContext>& context) {
      Variant object = GetActionObjectValue();
      if (object.IsEmptyOrNull()) {
        // Unlike Execute, which returns quietly on Null, a missing object is added as a validation
        // error.
        context->AddError("Unable to create an instance of ", "");
        result = false;
        return;
      }
      auto custom = ManagedInterface<ICustomAction>(object);
      if (!custom) throw Exception(kNoCustomAction);
      result = custom->Validate(context);
    });
  } catch (const std::exception& e) {
    // The exception becomes a validation entry and does not leave this method; when error is null,
    // the false result is the sole sign of it.
    if (error) error->AddError("Error Validating action :", ReplaceLineBreaks(ExceptionMessage(e)), nullptr);
    result = false;
  }
  return result;
}

void TQXDotNetBackedAction::AddValidationErrorMessage(const std::string& name, const std::string& message) {
  TRef<IQXActionValidationError> entry;
  {
    std::lock_guard guard(FCallLock);
    entry = FValidationEntry;
  }
  // Outside a validation the entry is null and the message is dropped.
  if (entry) entry->AddError(name, message, nullptr);
}

void TQXDotNetBackedAction::AddOptionsValidationError(const std::string& message,
                                                      const TRef<IInterface>& optionsObject) {
  TRef<IQXActionValidationError> entry;
  {
    std::lock_guard guard(FCallLock);
    entry = FValidationEntry;
  }
  auto page = optionsObject.As<IQXOptionsObject>();
  if (!entry || !page) return;
  std::string name = page->GetOptionsName();
  // The search ignores the case of the letters A to Z: "Compiler OPTIONS" stays as it is, while
  // "Logging" becomes "Logging Options".
  if (LowerCaseAZ(name).find("options") == std::string::npos) name = std::string(TrimControlsAndSpaces(name)) + " Options";
  entry->AddError(name, message, optionsObject);
}

// --- design time ----------------------------------------------------------------------------------

void TQXDotNetBackedAction::Loaded() {
  TQXAction::Loaded();
  // The inner try gives the error its full text, the outer one logs it. The base class call stands
  // before both, so its exceptions do reach the caller.
  try {
    try {
      WithContext(CoCustomActionDesignTimeContext::Create(), true,
                  [&](const TRef<ICustomActionDesignTimeContext>& context) {
                    // Loading an action thus already creates its managed object. One without the
                    // design-time interface is skipped without an error.
                    auto designTime = ManagedInterface<ICustomActionDesignTime>(GetActionObjectValue());
                    if (designTime) designTime->OnLoaded(context);
                  });
    } catch (const ECLRException& e) {
      std::string text = "Error calling OnLoaded of action : " + e.Message() + "\r\nSource : " + e.Source() + "\r\n";
      if (!e.StackTrace().empty()) text += "StackTrace : " + e.StackTrace();
      throw Exception(text);
    } catch (const std::exception& e) {
      throw Exception("Error calling OnLoaded of action : " + ExceptionMessage(e));
    }
  } catch (const std::exception& e) {
    // Loading goes on; with no user to show a box to, the diagnostics log
    // carries the error.
    TDiagnostics::_Log()->Error("Error occured in OnLoaded action event:\r\n" + ExceptionMessage(e));
  }
}

void TQXDotNetBackedAction::Updated() {
  // Works like Loaded, except that errors go on to the caller; a load failure is the one kind held
  // back.
  TQXAction::Updated();
  try {
    try {
      WithContext(CoCustomActionDesignTimeContext::Create(), true,
                  [&](const TRef<ICustomActionDesignTimeContext>& context) {
                    auto designTime = ManagedInterface<ICustomActionDesignTime>(GetActionObjectValue());
                    if (designTime) designTime->OnPropertiesChanged(context);
                  });
    } catch (const EBackingAssemblyLoadException&) {
      // Passed on unchanged, because the general handler below would wrap it in a plain Exception
      // and the outer try could no longer tell a load failure from other errors.
      throw;
    } catch (const ECLRException& e) {
      std::string text =
          "Error calling OnPropertiesChanged of action : " + e.Message() + "\r\nSource : " + e.Source() + "\r\n";
      if (!e.StackTrace().empty()) text += "StackTrace : " + e.StackTrace();
      throw Exception(text);
    } catch (const std::exception& e) {
      throw Exception("Error calling OnPropertiesChanged of action : " + ExceptionMessage(e));
    }
  } catch (const EBackingAssemblyLoadException&) {
    // A managed assembly that cannot be loaded is reported when the action
    // runs; editing goes on.
  } catch (const std::exception& e) {
    throw Exception("Error calling OnPropertiesChanged : " + ExceptionMessage(e));
  }
}

void TQXDotNetBackedAction::CleanUp(bool withInfo) {
  Variant object;
  {
    std::lock_guard guard(FObjectLock);
    // Read directly instead of through GetActionObjectValue, so that no object is created merely
    // to be cleaned up.
    object = FActionObject;
  }
  auto cleanup = ManagedInterface<ICustomActionDesignTimeCleanup>(object);
  if (!cleanup) return;
  WithContext(CoCustomActionDesignTimeContext::Create(), withInfo,
              [&](const TRef<ICustomActionDesignTimeContext>& context) { cleanup->CleanUp(context); });
}

void TQXDotNetBackedAction::NotifyUnloadPending() {
  // Clean-up needs the object, so it comes before the references are dropped. The next
  // GetActionObjectValue call then creates a new object.
  CleanUp(/*withInfo=*/true);
  {
    std::lock_guard guard(FObjectLock);
    FActionObject = Variant::Null();
    FBackingType = nullptr;
  }
  std::lock_guard guard(FMailLock);
  FManagedMailbox = nullptr;
}

void TQXDotNetBackedAction::RenameVariableReference(const TStringList&) { throw Exception("Not implemented"); }

// --- time-outs and process output ---------------------------------------------------------------

bool TQXDotNetBackedAction::GetProcessTimeoutOptions(uint32_t& milliseconds, bool& terminateOnTimeout) {
  // Both output parameters keep their old values when this returns false. A length of zero counts
  // as no time-out.
  if (!GetCanTimeout() || !FEnableTimeout || FTimeoutLength == 0) return false;
  // The default length of 2 gives 2 * 60000 = 120000 milliseconds.
  milliseconds = FTimeoutLength * 60000u;
  terminateOnTimeout = FTerminateOnTimeout;
  return true;
}

void TQXDotNetBackedAction::SetTimeoutOptions(const TRef<IProcess>& process) {
  uint32_t milliseconds = 0;
  bool terminateOnTimeout = false;
  // Without a time-out the process keeps the settings it came with.
  if (!process || !GetProcessTimeoutOptions(milliseconds, terminateOnTimeout)) return;
  process->SetTimeout(milliseconds);
  process->SetTerminateOnTimeout(terminateOnTimeout);
}

void TQXDotNetBackedAction::OnStdOutData(const TRef<IProcess>&, const std::string& line) {
  // Both streams go into one list under one lock, so lines keep their order of arrival but not the
  // stream they came from.
  std::lock_guard guard(FOutputLock);
  FOutputLines.Add(line);
}

void TQXDotNetBackedAction::OnStdErrData(const TRef<IProcess>&, const std::string& line) {
  std::lock_guard guard(FOutputLock);
  FOutputLines.Add(line);
}

// Returns a copy, so the caller can read it while more lines arrive.
TStringList TQXDotNetBackedAction::OutputLines() { return GuardedGet(FOutputLock, FOutputLines); }

// --- mail -------------------------------------------------------------------------------------------

void TQXDotNetBackedAction::SendToAll(const TRef<ICustomActionMessage>& message) {
  // Errors become messages, so a sender gets no exception from managed code. An object without the
  // mailbox interface is passed over silently.
  try {
    auto mailbox = ManagedInterface<ICustomActionMailbox>(GetActionObjectValue());
    if (!mailbox) return;
    WithContext(CoCustomActionMailboxContext::Create(), true,
                [&](const TRef<ICustomActionMailboxContext>& context) { mailbox->SendToAll(message, context); });
  } catch (const std::exception& e) {
    SendMessage("Error executing activity for action : " + ExceptionMessage(e), TStatusTag::Error);
  }
}

TOnMailReceivedWithAction TQXDotNetBackedAction::GetOnReceivedActionMail() {
  return GuardedGet(FMailLock, FOnReceivedMail);
}

void TQXDotNetBackedAction::SetOnReceivedActionMail(const TOnMailReceivedWithAction& handler) {
  {
    // Stored before subscribing, so mail that arrives during Subscribe already finds its handler.
    std::lock_guard guard(FMailLock);
    FOnReceivedMail = handler;
  }
  try {
    auto mailbox = ManagedInterface<ICustomActionMailbox>(GetActionObjectValue());
    if (!mailbox) return;
    WithContext(CoCustomActionMailboxContext::Create(), true, [&](const TRef<ICustomActionMailboxContext>&) {
      mailbox->Subscribe(FMailbox);
    });
    std::lock_guard guard(FMailLock);
    // Remembered once Subscribe has succeeded, so BeforeDestruction has nothing to undo after a
    // failed one.
    FManagedMailbox = mailbox;
  } catch (const std::exception& e) {
    SendMessage("Error executing activity for action : " + ExceptionMessage(e), TStatusTag::Error);
  }
}

void TQXDotNetBackedAction::MailReceived(const TRef<ICustomActionMessage>& message) {
  // The empty handler is tested before TryAddRefIfAlive, so returning early leaves no added
  // reference behind.
  TOnMailReceivedWithAction handler = GetOnReceivedActionMail();
  // Mail may arrive while the action is being destroyed: it is only handed
  // on while the action is alive.
  if (!handler || !TryAddRefIfAlive()) return;
  // Adopt takes over the reference just added, and self gives it back when the handler has
  // returned or thrown.
  TRef<IQXAction> self = TRef<IQXAction>::Adopt(static_cast<IQXAction*>(this));
  handler(message, self);
}

// --- description ------------------------------------------------------------------------------------

bool TQXDotNetBackedAction::IsPropertySet(const std::string& name) {
  // Chooses the branch of a conditional section in GetFormattedDescription. Empty text, zero,
  // false, an unknown name and a type number not listed below all count as not set.
  TRef<IProperty> property = FPropertyStore->Get_ItemByName(name);
  if (!property) return false;
  switch (property->Get_PropertyType()) {
    case 0:
    case 1:
      return !property->Get_AsString().empty();
    case 2:
      return property->Get_AsInteger() != 0;
    case 3:
      return property->Get_AsBoolean();
    case 4:
    case 5:
      return property->Get_AsFloat() != 0;
    default:
      return false;
  }
}

std::string TQXDotNetBackedAction::GetFormattedDescription() {
  const std::string actionName = ActionClassName(TClassInfo::Of(static_cast<IQXAction*>(this)));
  if (FDescriptionTemplate.empty() || FDescriptionTemplate == "{Action Name}") return actionName;
  std::string text = FDescriptionTemplate;
  // Conditional sections "{?name:then:else?}".
  for (size_t start = text.find("{?"); start != std::string::npos; start = text.find("{?", start)) {
    size_t end = text.find("?}", start + 2);
    // A section without its closing mark ends the pass and stays in the text for the steps below.
    if (end == std::string::npos) break;
    // With an integer property Count of 3, "{?Count:n={Count}:none?}" splits into the name
    // "Count", the then-text "n={Count}" and the else-text "none". The section becomes
    // "n={Count}", which the last pass turns into "n=3"; with Count at 0 it becomes "none".
    std::string inner = text.substr(start + 2, end - start - 2);
    std::string replacement;
    size_t colon = inner.find(':');
    if (colon == std::string::npos) {
      replacement = inner;
    } else {
      std::string name = inner.substr(0, colon);
      std::string rest = inner.substr(colon + 1);
      size_t second = rest.find(':');
      std::string thenText = second == std::string::npos ? rest : rest.substr(0, second);
      // Everything after the second colon belongs to the else-text, further colons included:
      // "a:b:c:d" gives "b" or "c:d".
      std::string elseText = second == std::string::npos ? std::string() : rest.substr(second + 1);
      replacement = IsPropertySet(name) ? thenText : elseText;
    }
    text.replace(start, end + 2 - start, replacement);
    start += replacement.size();
  }
  // Has to come before the property pass, which would take "Action Name" for a property and,
  // finding none, replace it with nothing.
  text = SuperFastStringReplace(text, "{Action Name}", actionName, TReplaceFlag::rfReplaceAll);
  // Property values "{name}".
  for (size_t start = text.find('{'); start != std::string::npos; start = text.find('{', start)) {
    size_t end = text.find('}', start + 1);
    if (end == std::string::npos) break;
    TRef<IProperty> property = FPropertyStore->Get_ItemByName(text.substr(start + 1, end - start - 1));
    // A name the store does not know leaves an empty text in its place.
    std::string value = property ? property->Get_AsString() : std::string();
    text.replace(start, end + 1 - start, value);
    // Goes on behind the inserted value, so braces inside a value are not expanded, and a property
    // whose value is its own placeholder cannot loop forever.
    start += value.size();
  }
  return ReplaceLineBreaks(text);
}

}  // namespace Kestro::Core
