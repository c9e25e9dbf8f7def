/*
 * Lets native code use custom actions written in managed code through the native interfaces. Each
 * adapter holds a managed object and forwards its calls by member name, through the managed
 * interface of the same name. RegisterManagedActionAdapters pairs each native interface ID with
 * the managed interface name and a function that makes the adapter, and has to run before such an
 * adapter can be looked up.
 */
#include "Core/Actions/Custom/Kestro.Core.Actions.Custom.ManagedAdapters.h"

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"

namespace Kestro::Core {

namespace {

const std::string cContract = "QX80CustomActionInterfaces.";

// A missing context is passed on as a Null variant rather than as a dispatch value around a null
// pointer.
Variant Dispatch(const TRef<IInterface>& object) { return object ? Variant::FromDispatch(object) : Variant::Null(); }

// The managed object and the managed interface the calls go through.
class TManagedAdapter : public TInterfacedObject {
 public:
  // The interface name is completed here: "ICustomAction" becomes
  // "QX80CustomActionInterfaces.ICustomAction".
  TManagedAdapter(TRef<TManagedObject> object, std::string managedInterface)
      : FObject(std::move(object)), FInterface(cContract + std::move(managedInterface)) {}

 protected:
  Variant Call(const char* member, std::vector<Variant> args = {}) { return FObject->Call(member, std::move(args), FInterface); }
  Variant Read(const char* member) {
    std::vector<Variant> none;
    // A property needs the property-get flag, so it cannot go through Call; CanTerminate is read
    // this way.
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
    // The member names are plain strings matched at run time, so a misspelt one still compiles and
    // fails only when called.
    return Call("Validate", {Dispatch(context)}).ToBoolean();
  }
  bool Execute(const TRef<ICustomActionExecuteContext>& context) override {
    return Call("Execute", {Dispatch(context)}).ToBoolean();
  }
  bool GetCanTerminate() override { return Read("CanTerminate").ToBoolean(); }
  void Terminate(const TRef<ICustomActionExecuteContext>& context) override { Call("Terminate", {Dispatch(context)}); }
};

class TManagedDesignTime : public TManagedAdapter, public ICustomActionDesignTime {
 public:
  explicit TManagedDesignTime(TRef<TManagedObject> object)
      : TManagedAdapter(std::move(object), "ICustomActionDesignTime") {}
  void OnLoaded(const TRef<ICustomActionDesignTimeContext>& context) override { Call("OnLoaded", {Dispatch(context)}); }
  void OnPropertiesChanged(const TRef<ICustomActionDesignTimeContext>& context) override {
    Call("OnPropertiesChanged", {Dispatch(context)});
  }
};

class TManagedDesignTimeCleanup : public TManagedAdapter, public ICustomActionDesignTimeCleanup {
 public:
  explicit TManagedDesignTimeCleanup(TRef<TManagedObject> object)
      : TManagedAdapter(std::move(object), "ICustomActionDesignTimeCleanup") {}
  void CleanUp(const TRef<ICustomActionDesignTimeContext>& context) override { Call("CleanUp", {Dispatch(context)}); }
};

template <class I, class A>
void Register(const char* managedInterface) {
  // The adapter has two bases, so the cast to I* selects the part that implements the requested
  // interface before it is held as IInterface. The object made here stays alive until the returned
  // reference has been taken.
  RegisterManagedAdapter(I::IID, cContract + managedInterface,
                         [](const TRef<TManagedObject>& object) { return TRef<IInterface>(static_cast<I*>(MakeObject<A>(object).Get())); });
}

}  // namespace

void RegisterManagedActionAdapters() {
  Register<ICustomAction, TManagedCustomAction>("ICustomAction");
  Register<ICustomActionDesignTime, TManagedDesignTime>("ICustomActionDesignTime");
  Register<ICustomActionDesignTimeCleanup, TManagedDesignTimeCleanup>("ICustomActionDesignTimeCleanup");
}

}  // namespace Kestro::Core
