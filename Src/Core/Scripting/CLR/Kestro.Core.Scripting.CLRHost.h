// Hosting the managed runtime: the CLR options page, the CLR host and the
// assembly cache.
//
// The options page ".NET Framework Version" (category "Runvale", section
// "CLRHOST" of the machine-wide options): "HostedFrameworkVersion" (read
// default "v4.0"), "UseCustomAppDomain" (True: managed code runs in a domain
// of the engine's own, "Runvale5", instead of the default domain) and
// "UnloadOnBuildEnd" (False: unload that domain when a run ends).
//
// The CLR host starts the runtime (Mono, Kestro.Platform.CLR.h) once per
// process with a runtime version; Mono has one flavour, so the workstation
// and server types and the start-up flags change nothing. Without the
// runtime library `Start` answers False.
//
// The assembly cache makes the domain on first need (its application base
// the host program's folder, with the private path
// "ActionDefs/Assemblies/<the framework's custom action folder>"), loads each
// assembly once per domain (a name and the same name with ".dll" are one
// key; a full display name with a comma is its own key), and unloads the
// domain on request, telling every registered object first. An assembly
// that is not found, while some version folders of "ActionDefs/Assemblies"
// hold its file, raises the error with the list of those versions. A call
// that meets an unloaded domain makes the cache forget it, so the next use
// makes a new one.
//
// Threads: the domain is made and each assembly is stored once, also when
// several run threads need them at the same moment (the cache's lock).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.AssemblyCache.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

// --- options -----------------------------------------------------------------------------

class IQXCLROptions : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCLROptions, "{0F388084-CBC3-4C25-86C6-A514B356E9EC}")
  virtual std::string GetHostedFrameworkVersion() = 0;
  virtual void SetHostedFrameworkVersion(const std::string& value) = 0;
  // The page object itself.
  virtual TQXOptionsObject* GetImplementation() = 0;
  virtual bool GetUseCustomAppDomain() = 0;
  virtual void SetUseCustomAppDomain(bool value) = 0;
  virtual bool GetUnloadOnBuildEnd() = 0;
  virtual void SetUnloadOnBuildEnd(bool value) = 0;
};

class TQXCLROptions : public TQXOptionsObject, public IQXCLROptions {
  KS_REFLECT(TQXCLROptions)

 public:
  static std::string GetName() { return ".NET Framework Version"; }
  static std::string GetCategory() { return "Runvale"; }
  std::string GetOptionsName() override { return GetName(); }
  std::string GetOptionsCategory() override { return GetCategory(); }
  std::string GetOptionKey() override { return "CLRHOST"; }
  void LoadOptions(const TRef<IQXOptionsReader>& reader) override;
  void SaveOptions(const TRef<IQXOptionsWriter>& writer) override;

  std::string GetHostedFrameworkVersion() override { return GetOption(FHostedFrameworkVersion); }
  void SetHostedFrameworkVersion(const std::string& value) override { SetOption(FHostedFrameworkVersion, value); }
  TQXOptionsObject* GetImplementation() override { return this; }
  bool GetUseCustomAppDomain() override { return GetOption(FCustomAppDomain); }
  void SetUseCustomAppDomain(bool value) override { SetOption(FCustomAppDomain, value); }
  bool GetUnloadOnBuildEnd() override { return GetOption(FUnloadOnBuildEnd); }
  void SetUnloadOnBuildEnd(bool value) override { SetOption(FUnloadOnBuildEnd, value); }

 private:
  std::string FHostedFrameworkVersion = "4.0";
  bool FUnloadOnBuildEnd = false;
  bool FCustomAppDomain = true;
};

namespace CLROptions {
// Registers the page (image "DOTNETOPT") with the options service.
void Register();
// The page, or null when it is not registered.
TRef<IQXCLROptions> Page();
// Always "4.0".
std::string GetHostedVersion();
// "UseCustomAppDomain" (default True) read from section "CLRHOST" of the
// product's machine-wide options file, under the file's cross-process lock.
bool GetUseCustomAppDomain();
}  // namespace CLROptions

// --- the host --------------------------------------------------------------------------

enum class TCLRRuntimeType : uint8_t { rtWorkstation, rtServer };

// How a new domain is set up.
class IAppDomainSetup : public virtual IInterface {
 public:
  KS_INTERFACE(IAppDomainSetup, "{27FFF232-A7A8-40DD-8D4A-734AD59FCD41}")
  virtual std::string GetApplicationBase() = 0;
  virtual void SetApplicationBase(const std::string& value) = 0;
};

class IKSCLRHost : public virtual IInterface {
 public:
  KS_INTERFACE(IKSCLRHost, "{6BB3E9C6-2455-458C-8598-F633E141EA70}")
  virtual bool GetIsStarted() = 0;
  // True until the runtime has been stopped once.
  virtual bool GetCanStart() = 0;
  // False when already started, when the runtime cannot be loaded or does
  // not start.
  virtual bool Start(const std::string& version, TCLRRuntimeType runtimeType, uint32_t flags) = 0;
  virtual void Stop() = 0;
  // "CLR not loaded!" when not started.
  virtual TRef<TManagedDomain> GetDefaultDomain() = 0;
  virtual TRef<IAppDomainSetup> CreateDomainSetup() = 0;
  // The evidence of a new domain: none on this runtime (null).
  virtual TRef<IInterface> CreateEvidence() = 0;
  // The new domain, or null when the runtime does not make it.
  virtual TRef<TManagedDomain> CreateDomainEx(const std::string& friendlyName, const TRef<IAppDomainSetup>& setup,
                                              const TRef<IInterface>& evidence) = 0;
  virtual HRESULT UnloadDomain(const TRef<TManagedDomain>& domain) = 0;
};

class TKSCLRHost : public TInterfacedObject, public IKSCLRHost {
 public:
  bool GetIsStarted() override;
  bool GetCanStart() override;
  bool Start(const std::string& version, TCLRRuntimeType runtimeType, uint32_t flags) override;
  void Stop() override;
  TRef<TManagedDomain> GetDefaultDomain() override;
  TRef<IAppDomainSetup> CreateDomainSetup() override;
  TRef<IInterface> CreateEvidence() override { return nullptr; }
  TRef<TManagedDomain> CreateDomainEx(const std::string& friendlyName, const TRef<IAppDomainSetup>& setup,
                                      const TRef<IInterface>& evidence) override;
  HRESULT UnloadDomain(const TRef<TManagedDomain>& domain) override;
};

// The process-wide host.
TRef<IKSCLRHost> CLRHost();

// --- the assembly cache --------------------------------------------------------------------

class TQXAssemblyCache : public TInterfacedObject, public IAssemblyCache {
 public:
  // `useCustomAppDomain` as the options file says; `programFolder` the
  // host program's folder (the domain's application base).
  TQXAssemblyCache(bool useCustomAppDomain, std::string programFolder);
  // The setting read by `readUseCustomAppDomain` when a domain is first
  // needed: reading it takes the options file's lock, which a run that
  // never runs managed code must not wait for nor fail on.
  TQXAssemblyCache(std::function<bool()> readUseCustomAppDomain, std::string programFolder);
  ~TQXAssemblyCache() override;

  TRef<TManagedDomain> GetAppDomain() override;
  TRef<IManagedAssembly> LoadAssembly(const std::string& name) override;
  bool InitAppDomain() override;
  void UnloadAppDomain() override;
  void ClearAppDomain() override;
  bool GetUseCustomAppDomain() override;
  void BuildFinished() override;
  void AddUnloadNotify(IAppDomainUnloadNotify* notify) override;
  void RemoveUnloadNotify(IAppDomainUnloadNotify* notify) override;

  // Run before the first domain is made when the runtime is not started yet
  // (the engine's deferred managed start-up); its errors reach the caller.
  void SetStartUp(std::function<void()> startUp);

 private:
  std::string VersionsWithFile(const std::string& name);
  // The setting, read on the first call (FLock held).
  bool UseCustomAppDomain();

  std::recursive_mutex FLock;  // guards everything below
  TRef<TManagedDomain> FDomain;
  TStringList FAssemblies;
  std::vector<IAppDomainUnloadNotify*> FUnloadNotifyList;
  std::function<bool()> FReadUseCustomAppDomain;
  std::optional<bool> FUseCustomAppDomain;
  std::string FHostedVersion = "v4.0";
  std::string FProgramFolder;
  std::function<void()> FStartUp;
};

// The process-wide cache (also registered as the engine's `IAssemblyCache`
// by `RegisterAssemblyCache`).
TRef<TQXAssemblyCache> TheAssemblyCache();
void RegisterAssemblyCache();

}  // namespace Kestro::Core
