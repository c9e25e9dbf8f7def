// Resolution from the service container.
//
//   TRef<IFoo> foo = TCoreIoC::Resolve<IFoo>();
//
// Resolution works on any thread. A shared registration yields the same
// object every time (made at most once, by the first resolution); any other
// makes a new object per call. Objects are made one at a time under the
// container's re-entrant creation lock, so a constructor may resolve other
// services. Failures raise EIoCResolutionException; an exception from a
// constructor passes through unchanged and leaves no shared instance.
#pragma once

#include <string>

#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

class TCoreIoC {
 public:
  // An implementation of T; never null.
  template <class T>
  static TRef<T> Resolve(const std::string& name = std::string()) {
    void* iface = nullptr;
    TRef<IInterface> obj = TIocContainer::Resolve(T::InterfaceName, &CastToInterface<T>, name, iface);
    // `iface` is the same object (never null here): its counted reference
    // passes from `obj` to the result without another count.
    obj.Detach();
    return TRef<T>::Adopt(static_cast<T*>(iface));
  }

  // Whether an implementation of T is registered (under `name`).
  template <class T>
  static bool IsRegistered(const std::string& name = std::string()) {
    return TIocContainer::IsRegistered(T::InterfaceName, name);
  }

  // Drops the shared instance of T's unnamed registration, so that the next
  // resolution makes a new one (the old one lives on while others hold it).
  template <class T>
  static void ReleaseSingleton() {
    TIocContainer::ReleaseSingleton(T::InterfaceName);
  }

  // Empties the container: every registration and shared instance is
  // dropped; a later resolution fails until types are registered again.
  static void ReleaseSingletons();
};

}  // namespace Kestro::Core
