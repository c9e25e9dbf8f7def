/*
 * Turns virtual calls on the engine's action interfaces into calls by name on a managed object. A
 * shared base keeps the object and the full managed interface name, and passes that name with each
 * call. The adapters wrap engine objects, numbers and texts as variants and convert the answer to
 * a Boolean or a text, leaving exceptions to the caller. `RegisterManagedActionAdapters` gives the
 * managed runtime one factory per interface, and also one binder through which late-bound calls
 * reach an action information object.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.ManagedAdapters.h"

#include <mutex>

#include "Core/CustomActions/Kestro.Core.CustomActions.ActionInfo.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"

namespace Kestro::Core {

namespace {

// The final dot belongs to the prefix: appending "ICustomAction" gives
// "QX80CustomActionInterfaces.ICustomAction". The adapters and `Register` both build their names
// from it, so the two stay equal.
const std::string cContract = "QX80CustomActionInterfaces.";

// The managed object and the managed interface the calls go through.
class TManagedAdapter : public TInterfacedObject {
 public:
  // Takes the bare interface name, since the prefix is added here.
  TManagedAdapter(TRef<TManagedObject> object, std::string managedInterface)
      : FObject(std::move(object)), FInterface(cContract + std::move(managedInterface)) {}

 protected:
  // For members whose arguments only go in: the list is moved away, so nothing written to it comes
  // back. `Invoke` passes the caller's own vector instead, so values the member writes to
  // by-reference parameters can be read from the same slots afterwards.
  Variant Call(const char* member, std::vector<Variant> args = {}) { return FObject->Call(member, std::move(args), FInterface); }
  Variant Invoke(const char* member, std::vector<Variant>& args) {
    return FObject->InvokeMember(member, DISPATCH_METHOD, args, FInterface);
  }
  // A text answer; null (a managed null string) is the empty text.
  static std::string Text(const Variant& value) { return value.IsEmptyOrNull() ? std::string() : value.ToString(); }
  // Managed properties such as `CanTerminate` need the property-get flag; `Invoke` asks for a
  // method.
  Variant Read(const char* member) {
    std::vector<Variant> none;
    return FObject->InvokeMember(member, DISPATCH_PROPERTYGET, none, FInterface);
  }

 private:
  TRef<TManagedObject> FObject;
  std::string FInterface;
};

class TManagedCustomAction : public TManagedAdapter, public ICustomAction {
 public:
  explicit TManagedCustomAction(TRef<TManagedObject> object) : TManagedAdapter(std::move(object), "ICustomAction") {}
  bool Validate(const TRef<ICustomActionValidateContext>& context) override {
    return Call("Validate", {Variant::DispatchOrNull(context)}).ToBoolean();
  }
  bool Execute(const TRef<ICustomActionExecuteContext>& context) override {
    return Call("Execute", {Variant::DispatchOrNull(context)}).ToBoolean();
  }
  bool GetCanTerminate() override { return Read("CanTerminate").ToBoolean(); }
  // Can arrive while `Execute` is still running, because termination comes from another thread.
  // The adapter adds no lock, so the managed class has to cope with both calls at once.
  void Terminate(const TRef<ICustomActionExecuteContext>& context) override { Call("Terminate", {Variant::DispatchOrNull(context)}); }
};

class TManagedDesignTime : public TManagedAdapter, public ICustomActionDesignTime {
 public:
  explicit TManagedDesignTime(TRef<TManagedObject> object)
      : TManagedAdapter(std::move(object), "ICustomActionDesignTime") {}
  void OnLoaded(const TRef<ICustomActionDesignTimeContext>& context) override { Call("OnLoaded", {Variant::DispatchOrNull(context)}); }
  void OnPropertiesChanged(const TRef<ICustomActionDesignTimeContext>& context) override {
    Call("OnPropertiesChanged", {Variant::DispatchOrNull(context)});
  }
};

// Bound to an interface name of its own, so a managed class can offer clean-up without the other
// design-time calls, or those without clean-up.
class TManagedDesignTimeCleanup : public TManagedAdapter, public ICustomActionDesignTimeCleanup {
 public:
  explicit TManagedDesignTimeCleanup(TRef<TManagedObject> object)
      : TManagedAdapter(std::move(object), "ICustomActionDesignTimeCleanup") {}
  void CleanUp(const TRef<ICustomActionDesignTimeContext>& context) override { Call("CleanUp", {Variant::DispatchOrNull(context)}); }
};

// `TQXComBasedAction::ExecuteProgram` shows the order of calls to expect: path, start directory,
// command line, process options, then output, `InterpretResult`, and one of `OnSuccess` or
// `OnFailure`.
class TManagedExecuteAction : public TManagedAdapter, public ICustomExecuteAction {
 public:
  explicit TManagedExecuteAction(TRef<TManagedObject> object)
      : TManagedAdapter(std::move(object), "ICustomExecuteAction") {}
  std::string GetExecutablePath(const TRef<ICustomActionExecuteContext>& context) override {
    return Text(Call("GetExecutablePath", {Variant::DispatchOrNull(context)}));
  }
  bool BuildCommandLine(const TRef<ICustomActionExecuteContext>& context,
                        const TRef<ICommandLineBuilder>& commandLine) override {
    return Call("BuildCommandLine", {Variant::DispatchOrNull(context), Variant::DispatchOrNull(commandLine)}).ToBoolean();
  }
  bool GetProcessOptions(const TRef<ICustomActionExecuteContext>& context, const TRef<ICommandLineBuilder>& commandLine,
                         bool& captureStdOut, bool& captureStdErr, bool& liveCapture, bool& hideWindow,
                         bool& waitForCompletion) override {
    // Slots 0 and 1 are the two objects, slots 2 to 6 the five flags in parameter order. The flags
    // go in with the caller's values, so a member that leaves one alone keeps that default:
    // `captureStdErr` passed as false stays false in slot 3 until the managed code sets it.
    std::vector<Variant> args = {Variant::DispatchOrNull(context), Variant::DispatchOrNull(commandLine), Variant(captureStdOut),
                                 Variant(captureStdErr),  Variant(liveCapture), Variant(hideWindow),
                                 Variant(waitForCompletion)};
    bool result = Invoke("GetProcessOptions", args).ToBoolean();
    // The flags are copied back whatever the member answered. If `Invoke` throws, none of these
    // assignments has run and the caller's flags are unchanged.
    captureStdOut = args[2].ToBoolean();
    captureStdErr = args[3].ToBoolean();
    liveCapture = args[4].ToBoolean();
    hideWindow = args[5].ToBoolean();
    waitForCompletion = args[6].ToBoolean();
    return result;
  }
  bool Validate(const TRef<ICustomActionValidateContext>& context) override {
    return Call("Validate", {Variant::DispatchOrNull(context)}).ToBoolean();
  }
  bool InterpretResult(const TRef<ICustomActionExecuteContext>& context, int32_t exitCode) override {
    return Call("InterpretResult", {Variant::DispatchOrNull(context), Variant(exitCode)}).ToBoolean();
  }
  bool OnSuccess(const TRef<ICustomActionExecuteContext>& context, int32_t exitCode) override {
    return Call("OnSuccess", {Variant::DispatchOrNull(context), Variant(exitCode)}).ToBoolean();
  }
  bool OnFailure(const TRef<ICustomActionExecuteContext>& context, int32_t exitCode) override {
    return Call("OnFailure", {Variant::DispatchOrNull(context), Variant(exitCode)}).ToBoolean();
  }
  // Gets one line per call with live capture, or the whole joined output in a single call without
  // it.
  void OnStdOut(const TRef<ICustomActionExecuteContext>& context, const std::string& text) override {
    Call("OnStdOut", {Variant::DispatchOrNull(context), Variant(text)});
  }
  void OnStdErr(const TRef<ICustomActionExecuteContext>& context, const std::string& text) override {
    Call("OnStdErr", {Variant::DispatchOrNull(context), Variant(text)});
  }
  // A managed null becomes the empty text, which `ExecuteProgram` replaces with the folder of the
  // executable.
  std::string GetStartDirectory(const TRef<ICustomActionExecuteContext>& context) override {
    return Text(Call("GetStartDirectory", {Variant::DispatchOrNull(context)}));
  }
};

class TManagedIteratorAction : public TManagedAdapter, public ICustomIteratorAction {
 public:
  explicit TManagedIteratorAction(TRef<TManagedObject> object)
      : TManagedAdapter(std::move(object), "ICustomIteratorAction") {}
  bool Validate(const TRef<ICustomActionValidateContext>& context) override {
    return Call("Validate", {Variant::DispatchOrNull(context)}).ToBoolean();
  }
  // The managed code fills `items` in place; the answer tells only whether that worked.
  // `TQXComBasedAction` passes the same list to `GetCurrentValue` later.
  bool InitialiseIterator(const TRef<ICustomActionExecuteContext>& context, const TRef<IStringsObject>& items) override {
    return Call("InitialiseIterator", {Variant::DispatchOrNull(context), Variant::DispatchOrNull(items)}).ToBoolean();
  }
  std::string GetCurrentValue(const TRef<ICustomActionExecuteContext>& context, const TRef<IStringsObject>& items,
                              int32_t iteration) override {
    return Text(Call("GetCurrentValue", {Variant::DispatchOrNull(context), Variant::DispatchOrNull(items), Variant(iteration)}));
  }
  bool IsVariableCompulsory(const TRef<ICustomActionExecuteContext>& context) override {
    return Call("IsVariableCompulsory", {Variant::DispatchOrNull(context)}).ToBoolean();
  }
};

template <class I, class A>
void Register(const char* managedInterface) {
  // The adapter inherits both the shared object base and `I`, so the cast to `I*` fixes the base
  // through which it becomes an `IInterface`. The new object lives until the end of this full
  // expression, long enough for the returned reference to take hold of it.
  RegisterManagedAdapter(I::IID, cContract + managedInterface,
                         [](const TRef<TManagedObject>& object) { return TRef<IInterface>(static_cast<I*>(MakeObject<A>(object).Get())); });
}

}  // namespace

void RegisterManagedActionAdapters() {
  // Guards the binder alone, which repeated calls would otherwise register again. The adapter
  // registrations below run on each call with the same keys.
  static std::once_flag binder;
  std::call_once(binder, [] {
    // The action information object's operations, also where a
    // descendant's late binding answers other names.
    RegisterEngineBinder([](IInterface* target, const std::string& name, std::vector<Variant>& args, Variant& result) {
      // A target of another class gives null here, and the binder answers false with arguments and
      // result untouched.
      auto* info = dynamic_cast<TQXActionInfo*>(target);
      return info && info->InvokeOperation(name, result, args);
    });
  });
  // Each text must equal the name in the adapter's constructor. Nothing ties the two together at
  // compile time, and a mismatch would register one interface and call through another.
  Register<ICustomAction, TManagedCustomAction>("ICustomAction");
  Register<ICustomActionDesignTime, TManagedDesignTime>("ICustomActionDesignTime");
  Register<ICustomActionDesignTimeCleanup, TManagedDesignTimeCleanup>("ICustomActionDesignTimeCleanup");
  Register<ICustomExecuteAction, TManagedExecuteAction>("ICustomExecuteAction");
  Register<ICustomIteratorAction, TManagedIteratorAction>("ICustomIteratorAction");
}

}  // namespace Kestro::Core
