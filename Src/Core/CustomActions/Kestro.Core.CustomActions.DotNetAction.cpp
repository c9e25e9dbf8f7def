/*
 * Runs package actions through a lazily created managed object. The execute, validate and
 * design-time hooks look up the definition afresh, obtain the object with GetActionObject, then
 * ask it for the interface that the definition's base type or the hook calls for. FInstanceLock
 * guards the cached object, while FObjectLock guards the interfaces held during a run. An unload
 * notice clears the cache, so the next hook builds a new object. Errors become log messages in a
 * run, context entries in validation and exceptions in design-time calls.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.DotNetAction.h"

#include "Core/CustomActions/Kestro.Core.CustomActions.Service.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXDotNetCustomAction, TQXComBasedAction)
  KS_ACTION_CLASS(TQXDotNetCustomAction);
  // Register passes this same method name to the scripting service, so the two strings have to be
  // changed together.
  c.Method("InvokeAssemblyMethod", &TQXDotNetCustomAction::InvokeAssemblyMethod, {"MethodName", "Parameter"});
KS_END_CLASS

namespace {

const char kDotNetNoAction[] = "Action does not implement the IQXCustomAction interface";
const char kDotNetNoExecuteAction[] = "Action does not implement the IQXCustomExecuteAction interface";
const char kDotNetNoIteratorAction[] = "Action does not implement the ICustomIteratorAction interface";

// Turns a missing interface into an exception carrying the given text, so callers inside a try
// block report it through their ordinary handlers and never go on with a null reference.
template <class I>
TRef<I> Face(const TRef<IInterface>& instance, const char* missing) {
  TRef<I> face = InterfaceOf<I>(instance);
  if (!face) throw Exception(missing);
  return face;
}

}  // namespace

TQXDotNetCustomAction::TQXDotNetCustomAction() = default;
TQXDotNetCustomAction::~TQXDotNetCustomAction() = default;

// The cache is given a plain pointer to this object, so this registration must be paired with the
// removal in BeforeDestruction.
void TQXDotNetCustomAction::AfterConstruction() {
  TQXComBasedAction::AfterConstruction();
  CoreAssemblyCache()->AddUnloadNotify(this);
}

// Unsubscribes first, so that the cache no longer holds this pointer during teardown. The instance
// is dropped only after the base class has finished, which leaves it reachable through Instance
// until then.
void TQXDotNetCustomAction::BeforeDestruction() {
  CoreAssemblyCache()->RemoveUnloadNotify(this);
  TQXComBasedAction::BeforeDestruction();
  std::lock_guard guard(FInstanceLock);
  FActionObject = Variant::Null();
}

// Gives null when the services are not registered or the type ID is empty. Nothing is cached here,
// so a caller sees the definition the services hold at that moment.
TRef<IQXUserActionDef> TQXDotNetCustomAction::Definition() {
  if (!TCoreIoC::IsRegistered<IQXCustomActionServices>()) return nullptr;
  const std::string id = GetActionTypeID();
  return id.empty() ? nullptr : TCoreIoC::Resolve<IQXCustomActionServices>()->GetActionDef(id);
}

TRef<IQXUserActionDef> TQXDotNetCustomAction::FindDefinition() {
  TRef<IQXUserActionDef> definition = Definition();
  if (!definition) SendMessage("Unable to find ActionDef for action type " + GetActionTypeID(), TStatusTag::Error);
  return definition;
}

// The lock is held across loading and creation, so two threads cannot each make an instance. It is
// not recursive: code running under it must not call Instance or this method again.
Variant TQXDotNetCustomAction::GetActionObject(const TRef<IQXUserActionDef>& definition) {
  std::lock_guard guard(FInstanceLock);
  if (!FActionObject.IsNull()) return FActionObject;
  const std::string assemblyName = definition->GetAssembly();
  try {
    TRef<IManagedAssembly> assembly = CoreAssemblyCache()->LoadAssembly(assemblyName);
    if (!assembly) {
      SendMessage("Failed to load Assembly " + assemblyName, TStatusTag::Error);
      return Variant::Null();
    }
    Variant made = assembly->CreateInstance(definition->GetProgID());
    // An empty result is not stored. FActionObject stays Null and the next call tries the creation
    // again.
    if (!made.IsEmptyOrNull()) FActionObject = made;
  } catch (const ECLRException& e) {
    // Only the message survives this conversion, so a load failure in a run is logged as one line,
    // without the source and stack trace lines of other managed errors.
    throw EAssemblyLoadException(e.Message());
  }
  return FActionObject;
}

// Never creates the object: it gives null before the first successful GetActionObject and again
// after an unload.
TRef<IInterface> TQXDotNetCustomAction::Instance() {
  std::lock_guard guard(FInstanceLock);
  return FActionObject.IsInterface() ? FActionObject.ToInterface() : nullptr;
}

Variant TQXDotNetCustomAction::InvokeAssemblyMethod(const Variant& methodName, const Variant& parameter) {
  TRef<IQXUserActionDef> definition = Definition();
  if (!definition) throw Exception("Could not find ActionDef for this action.");
  TRef<TManagedObject> object = ManagedObjectOf(GetActionObject(definition));
  if (!object) throw Exception("Unable to create an instance of " + definition->GetProgID());
  std::vector<Variant> args{parameter};
  return object->InvokeMember(methodName.ToString(), DISPATCH_METHOD, args);
}

// The clean-up call comes before the lock is taken because DoCustomCleanUp reads the object
// through Instance, which locks the same mutex. Clearing the object first would leave the hook
// nothing to call.
void TQXDotNetCustomAction::NotifyUnloadPending() {
  CallCleanUp();
  {
    std::lock_guard guard(FInstanceLock);
    FActionObject = Variant::Null();
  }
  ReleaseObjects();
}

// Rebinds before unloading, so an instance made after the unload is built from the newer
// definition's assembly and type name.
void TQXDotNetCustomAction::ReloadFromActionDef() {
  TQXComBasedAction::ReloadFromActionDef();
  CoreAssemblyCache()->UnloadAppDomain();
}

bool TQXDotNetCustomAction::DoCustomExecute(const TRef<ICustomActionExecuteContext>& context) {
  // Reset up front, so a decision that fails before answering does not keep the result of an
  // earlier run.
  FDecision = false;
  TRef<IQXUserActionDef> definition = FindDefinition();
  if (!definition) return false;
  try {
    if (GetActionObject(definition).IsNull()) return false;
    TRef<IInterface> instance = Instance();
    switch (definition->GetBaseType()) {
      case TQXUserActionBaseType::StandardAction:
      case TQXUserActionBaseType::DecisionAction: {
        TRef<ICustomAction> action = Face<ICustomAction>(instance, kDotNetNoAction);
        {
          std::lock_guard guard(FObjectLock);
          FStdAction = action;
          FCustomActionContext = context;
        }
        // Clears the shared references on every way out, including an exception from Execute, so
        // that other threads find them only while the call is running.
        TScopeExit release([&] {
          std::lock_guard guard(FObjectLock);
          FStdAction = nullptr;
          FCustomActionContext = nullptr;
        });
        SetCanTerminate(action->GetCanTerminate());
        bool answer = action->Execute(context);
        if (definition->GetBaseType() == TQXUserActionBaseType::StandardAction) return answer;
        // For a decision, an Execute answer of false sets FDecision to false yet the run returns
        // true; the same answer from a standard action fails the run.
        FDecision = answer;
        return true;
      }
      case TQXUserActionBaseType::ExecuteProgramAction:
        SetCanTerminate(true);
        return ExecuteProgram(TRef<IInterface>(Face<ICustomExecuteAction>(instance, kDotNetNoExecuteAction).Get()), context);
      case TQXUserActionBaseType::IteratorAction: {
        TRef<ICustomIteratorAction> iterator = Face<ICustomIteratorAction>(instance, kDotNetNoIteratorAction);
        {
          std::lock_guard guard(FObjectLock);
          FIteratorAction = iterator;
        }
        return DoIteratorCustomExecute(context);
      }
    }
    return false;
  } catch (const ECLRException& e) {
    SendMessage("Error executing Action : " + e.Message(), TStatusTag::Error);
    SendMessage("Source     : " + e.Source(), TStatusTag::Error);
    if (!e.StackTrace().empty()) SendMessage("StackTrace : " + e.StackTrace(), TStatusTag::Error);
  } catch (const std::exception& e) {
    SendMessage(std::string("Error executing Action : ") + e.what(), TStatusTag::Error);
  }
  // Reached only after a caught exception, since every path through the try block returns.
  std::lock_guard guard(FObjectLock);
  FIteratorAction = nullptr;
  return false;
}

bool TQXDotNetCustomAction::DoCustomValidate(const TRef<ICustomActionValidateContext>& context) {
  TRef<IQXUserActionDef> definition = Definition();
  if (!definition) {
    context->AddError("ActionDef", "Unable to get Actiondef for action");
    return false;
  }
  // Worked out before the try block because the last handler needs it to choose the caption of its
  // entry.
  const bool executeProgram = definition->GetBaseType() == TQXUserActionBaseType::ExecuteProgramAction;
  try {
    if (GetActionObject(definition).IsNull()) {
      context->AddError("Unable to create an instance of ", definition->GetProgID());
      return false;
    }
    TRef<IInterface> instance = Instance();
    switch (definition->GetBaseType()) {
      case TQXUserActionBaseType::ExecuteProgramAction: {
        TRef<ICustomExecuteAction> exec = InterfaceOf<ICustomExecuteAction>(instance);
        if (!exec) {
          context->AddError("Error", kDotNetNoExecuteAction);
          return false;
        }
        return exec->Validate(context);
      }
      case TQXUserActionBaseType::IteratorAction:
        return Face<ICustomIteratorAction>(instance, kDotNetNoIteratorAction)->Validate(context);
      case TQXUserActionBaseType::StandardAction:
      case TQXUserActionBaseType::DecisionAction:
        return Face<ICustomAction>(instance, kDotNetNoAction)->Validate(context);
    }
    return false;
  } catch (const ECLRException& e) {
    context->AddError("Error executing Action", e.Message());
    context->AddError("Source", e.Source());
    if (!e.StackTrace().empty()) context->AddError("StackTrace", e.StackTrace());
  } catch (const std::exception& e) {
    context->AddError(executeProgram ? "Error" : "Error executing Action", e.what());
  }
  return false;
}

// An object without the design-time interface is accepted silently, since that interface is
// optional. Other failures are raised again with the prefix, so the caller can tell which hook
// failed.
void TQXDotNetCustomAction::DesignTimeCall(const char* prefix, bool propertiesChanged,
                                           const TRef<ICustomActionDesignTimeContext>& context) {
  TRef<IQXUserActionDef> definition = Definition();
  if (!definition) {
    SendMessage("Unable to find ActionDef for action type " + GetActionTypeID(), TStatusTag::Error);
    return;
  }
  try {
    if (GetActionObject(definition).IsNull()) return;
    TRef<ICustomActionDesignTime> designTime = InterfaceOf<ICustomActionDesignTime>(Instance());
    if (!designTime) return;
    if (propertiesChanged)
      designTime->OnPropertiesChanged(context);
    else
      designTime->OnLoaded(context);
  } catch (const EAssemblyLoadException&) {
    // This handler must stay ahead of the general one, which would wrap the exception. A load
    // failure passes through unchanged from OnLoaded but is dropped for property changes.
    if (!propertiesChanged) throw;
  } catch (const ECLRException& e) {
    throw Exception(prefix + e.Message() + "\r\nSource : " + e.Source() + "\r\n" +
                    (e.StackTrace().empty() ? std::string() : "StackTrace : " + e.StackTrace()));
  } catch (const std::exception& e) {
    throw Exception(prefix + std::string(e.what()));
  }
}

void TQXDotNetCustomAction::DoCustomLoaded(const TRef<ICustomActionDesignTimeContext>& context) {
  if (!context) throw Exception("DoCustomLoaded called with nil context");
  DesignTimeCall("Error calling OnLoaded of action : ", false, context);
}

void TQXDotNetCustomAction::DoCustomPropertiesChanged(const TRef<ICustomActionDesignTimeContext>& context) {
  if (!context) throw Exception("DoCustomPropertiesChanged called with nil context");
  DesignTimeCall("Error calling OnPropertiesChanged of action : ", true, context);
}

// Uses Instance rather than GetActionObject, so cleaning up an action that was never used does not
// load its assembly.
void TQXDotNetCustomAction::DoCustomCleanUp(const TRef<ICustomActionDesignTimeContext>& context) {
  if (TRef<IInterface> instance = Instance())
    if (TRef<ICustomActionDesignTimeCleanup> cleanup = InterfaceOf<ICustomActionDesignTimeCleanup>(instance))
      cleanup->CleanUp(context);
}

namespace Actions::Custom::DotNetAction {

void Register() {
  SetCustomActionClass(TQXUserActionImplType::atDotNet, &TQXDotNetCustomAction::StaticClassInfo());
  CoreScriptingService()->RegisterMethod(TQXDotNetCustomAction::StaticClassInfo(), "InvokeAssemblyMethod", "");
}

}  // namespace Actions::Custom::DotNetAction

}  // namespace Kestro::Core
