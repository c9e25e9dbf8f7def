// Registration with the service container.
//
//   TCoreIoCRegister::RegisterType<IFoo, TFoo>(/*isSingleton*/ true);
//   TCoreIoCRegister::RegisterType<IBar>([] { return MakeInterface<IBar, TBar>(42); }, false, "special");
//
// The key is the interface's name (plus "_" and the registration name when
// one is given), compared without regard to A-Z case; registering a taken
// key raises EIoCException. Registrations are made at start-up, before other
// threads use the container.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Container.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EIoCException, Exception);
KS_DECLARE_EXCEPTION(EIoCRegistrationException, EIoCException);
KS_DECLARE_EXCEPTION(EIoCResolutionException, EIoCException);

// A factory without arguments that makes a T.
template <class T>
using TActivatorDelegate = std::function<TRef<T>()>;

class TCoreIoCRegister {
 public:
  // Registers class TImplementation (made through its parameterless
  // constructor) for interface TInterface; one shared instance serves every
  // resolution when `isSingleton`, else each resolution makes a new object.
  template <class TInterface, class TImplementation>
  static void RegisterType(bool isSingleton, const std::string& name = std::string()) {
    auto reg = NewRegistration<TInterface>(isSingleton);
    reg->ImplClass = &TClassReference::Of<TImplementation>();
    TIocContainer::Register(std::move(reg), name);
  }

  // Registers a factory for interface TInterface.
  template <class TInterface>
  static void RegisterType(TActivatorDelegate<TInterface> delegate, bool isSingleton,
                           const std::string& name = std::string()) {
    auto reg = NewRegistration<TInterface>(isSingleton);
    if (delegate)
      reg->ActivatorDelegate = [d = std::move(delegate)]() -> TRef<IInterface> { return TRef<IInterface>(d()); };
    TIocContainer::Register(std::move(reg), name);
  }

 private:
  template <class TInterface>
  static std::shared_ptr<TIoCRegistration> NewRegistration(bool isSingleton) {
    auto reg = std::make_shared<TIoCRegistration>();
    reg->InterfaceName = TInterface::InterfaceName;
    reg->InterfaceID = TInterface::IID;
    reg->IsSingleton = isSingleton;
    return reg;
  }
};

}  // namespace Kestro::Core
