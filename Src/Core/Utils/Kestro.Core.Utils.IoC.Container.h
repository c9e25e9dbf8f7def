// The inside of the service container: the registration record, the
// process-wide registry and the class activator. Code registers and
// resolves through TCoreIoCRegister (Kestro.Core.Utils.IoC.Register.h) and
// TCoreIoC (Kestro.Core.Utils.IoC.h), never through this unit directly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

// A class reference: what the container needs to make an object of a class
// without arguments. `Create` is null when the class has no parameterless
// constructor.
struct TClassReference {
  const char* TypeName = "";
  TRef<IInterface> (*Create)() = nullptr;

  template <class T>
  static const TClassReference& Of();

 private:
  template <class T>
  static TRef<IInterface> CreateDefault() {
    return TRef<IInterface>(MakeObject<T>());
  }
};

template <class T>
const TClassReference& TClassReference::Of() {
  static const TClassReference ref = [] {
    TClassReference r;
    r.TypeName = typeid(T).name();
    if constexpr (std::is_default_constructible_v<T>) r.Create = &CreateDefault<T>;
    return r;
  }();
  return ref;
}

class TClassActivator {
 public:
  // The new object as its base interface, or null when the class offers no
  // parameterless constructor.
  static TRef<IInterface> CreateInstance(const TClassReference& cls);
};

// A factory without arguments, type-erased to the base interface.
using TActivatorFunc = std::function<TRef<IInterface>()>;

// One registered key. Everything but `Instance` is fixed once registered.
class TIoCRegistration {
 public:
  std::string InterfaceName;
  TGUID InterfaceID;
  const TClassReference* ImplClass = nullptr;
  TActivatorFunc ActivatorDelegate;
  bool IsSingleton = false;
  // The shared instance; read and written under the registry's lock only.
  TRef<IInterface> Instance;
  // The interface last asked of `Instance` and the cast's result, so that a
  // repeated resolution of the shared instance skips the cast; cleared
  // whenever `Instance` changes, and guarded like it.
  TInterfaceCaster InstanceCaster = nullptr;
  void* InstanceInterface = nullptr;
};

// The process-wide registry. Registrations, look-ups and the shared
// instances are guarded by a short lock that is never held while the code
// of a service runs; the creation of objects runs under a second,
// re-entrant lock, so that constructors run one at a time and may resolve
// other services.
class TIocContainer {
 public:
  // The key of a registration: the interface name, plus "_" and the
  // registration name when it is not empty, lower-cased (A-Z).
  static std::string MakeKey(std::string_view interfaceName, std::string_view name);

  // Raises EIoCException when the key is taken (the registry is unchanged).
  static void Register(std::shared_ptr<TIoCRegistration> registration, const std::string& name);

  // Resolves the registration of `interfaceName` (+ `name`). `cast` asks the
  // object for the wanted interface; its result goes to `iface`, counted by
  // the returned reference to the object.
  static TRef<IInterface> Resolve(const char* interfaceName, TInterfaceCaster cast, const std::string& name,
                                  void*& iface);

  // Drops the shared instance of the unnamed registration of
  // `interfaceName`; raises when there is none.
  static void ReleaseSingleton(const char* interfaceName);

  // Whether `interfaceName` (with `name`) has a registration.
  static bool IsRegistered(const char* interfaceName, const std::string& name);

  // Forgets every registration (and so every shared instance and delegate).
  static void ReleaseSingletons();
};

}  // namespace Kestro::Core
