// Declared below the layer that implements it. Used by .NET-backed actions.
//
// Managed code as the engine reaches it: the assembly cache gives the
// assembly of a name (or nothing when it cannot be found); an assembly makes
// instances of its types by name (letter case ignored) and gives type
// objects; failures of managed code raise ECLRException with the managed
// error's message, source and stack trace (Kestro.Platform.CLR.h).
//
// The scripting layer registers the cache over the managed runtime when the
// engine's managed start-up has run; until then `CoreAssemblyCache` gives a
// cache that finds no assembly, so .NET-backed actions report that their
// assembly cannot be loaded.
#pragma once

#include <string>

#include "Core/Utils/Kestro.Core.IoC.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"

namespace Kestro::Core {

class IAssemblyCache : public virtual IInterface {
 public:
  KS_INTERFACE(IAssemblyCache, "{B3F07A61-2D84-4C1B-9E6F-8A5C3D20E417}")
  // The assembly of that name, loading it when needed; null when it cannot
  // be found.
  virtual TRef<IManagedAssembly> GetAssembly(const std::string& name) = 0;
};

// Told by the scripting layer that the managed objects an object holds are
// about to be unloaded, so that it releases them.
class IAppDomainUnloadNotify : public virtual IInterface {
 public:
  KS_INTERFACE(IAppDomainUnloadNotify, "{11BC9E60-02A8-432C-8CD1-8F5E9F2D90DA}")
  virtual void NotifyUnloadPending() = 0;
};

namespace AssemblyCacheDetail {
class TNoManagedRuntime : public TInterfacedObject, public IAssemblyCache {
 public:
  TRef<IManagedAssembly> GetAssembly(const std::string&) override { return nullptr; }
};
}  // namespace AssemblyCacheDetail

// The registered assembly cache, or the one of a platform without a managed
// runtime.
inline TRef<IAssemblyCache> CoreAssemblyCache() {
  if (TCoreIoC::IsRegistered<IAssemblyCache>()) return TCoreIoC::Resolve<IAssemblyCache>();
  static const TRef<IAssemblyCache> none = MakeInterface<IAssemblyCache, AssemblyCacheDetail::TNoManagedRuntime>();
  return none;
}

}  // namespace Kestro::Core
