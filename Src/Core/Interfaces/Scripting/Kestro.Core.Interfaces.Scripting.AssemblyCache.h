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

#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"

namespace Kestro::Core {

// Told that the application domain is about to be unloaded, so that the
// object releases the managed objects it holds (the unload notice).
class IAppDomainUnloadNotify : public virtual IInterface {
 public:
  KS_INTERFACE(IAppDomainUnloadNotify, "{11BC9E60-02A8-432C-8CD1-8F5E9F2D90DA}")
  virtual void NotifyUnloadPending() = 0;
};

// The engine's application domain and the assemblies loaded into it.
class IAssemblyCache : public virtual IInterface {
 public:
  KS_INTERFACE(IAssemblyCache, "{1BF0858E-31DA-4E5A-BF76-A4EE736C7F9B}")
  // The domain (made when needed); null when it cannot be made.
  virtual TRef<TManagedDomain> GetAppDomain() = 0;
  // The assembly of a name or file name, loaded once per domain; null when
  // there is no domain or the runtime answers none. Managed errors raise
  // ECLRException.
  virtual TRef<IManagedAssembly> LoadAssembly(const std::string& name) = 0;
  virtual bool InitAppDomain() = 0;
  // Tells every registered object, then unloads the domain (only a domain of
  // the engine's own; the default domain stays).
  virtual void UnloadAppDomain() = 0;
  // Forgets the domain and its assemblies without unloading it.
  virtual void ClearAppDomain() = 0;
  virtual bool GetUseCustomAppDomain() = 0;
  // At the end of a run: unloads the domain when the options say so.
  virtual void BuildFinished() = 0;
  // Objects told before an unload (held weakly: an object removes itself
  // before it goes).
  virtual void AddUnloadNotify(IAppDomainUnloadNotify* notify) = 0;
  virtual void RemoveUnloadNotify(IAppDomainUnloadNotify* notify) = 0;
};

namespace AssemblyCacheDetail {
class TNoManagedRuntime : public TInterfacedObject, public IAssemblyCache {
 public:
  TRef<TManagedDomain> GetAppDomain() override { return nullptr; }
  TRef<IManagedAssembly> LoadAssembly(const std::string&) override { return nullptr; }
  bool InitAppDomain() override { return false; }
  void UnloadAppDomain() override {}
  void ClearAppDomain() override {}
  bool GetUseCustomAppDomain() override { return false; }
  void BuildFinished() override {}
  void AddUnloadNotify(IAppDomainUnloadNotify*) override {}
  void RemoveUnloadNotify(IAppDomainUnloadNotify*) override {}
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
