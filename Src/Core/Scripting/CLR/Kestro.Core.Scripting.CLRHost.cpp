/*
 * Provides the managed domain and the assemblies loaded in it, on top of one process-wide managed
 * runtime. LoadAssembly and GetAppDomain both go through InitAppDomain, which keeps a live domain
 * or runs the start-up callback, looks up the framework and asks the host object for a domain. The
 * assembly list belongs to the current domain, so every path that drops the domain empties the
 * list too. One recursive lock guards this state, because the start-up callback may call back into
 * the cache on the same thread. SetStartUp must come before the first use of managed code.
 */
#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHost.h"

#include <filesystem>

#include "Core/Scripting/CLR/Kestro.Core.Scripting.DotNetFrameWork.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.IniFiles.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace fs = std::filesystem;

// --- options -----------------------------------------------------------------------------

KS_BEGIN_CLASS(TQXCLROptions, TQXOptionsObject)
  c.Interfaces<IQXCLROptions>();
  c.Property("HostedFrameworkVersion", &TQXCLROptions::GetHostedFrameworkVersion,
             &TQXCLROptions::SetHostedFrameworkVersion);
  c.Property("UseCustomAppDomain", &TQXCLROptions::GetUseCustomAppDomain, &TQXCLROptions::SetUseCustomAppDomain);
  c.Property("UnloadOnBuildEnd", &TQXCLROptions::GetUnloadOnBuildEnd, &TQXCLROptions::SetUnloadOnBuildEnd);
KS_END_CLASS

void TQXCLROptions::LoadOptions(const TRef<IQXOptionsReader>& reader) {
  // Held over the base load and all three reads, so that no other holder of FPageLock meets a
  // half-loaded page.
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  TQXOptionsObject::LoadOptions(reader);
  FHostedFrameworkVersion = reader->ReadString("HostedFrameworkVersion", "v4.0");
  FCustomAppDomain = reader->ReadBool("UseCustomAppDomain", true);
  FUnloadOnBuildEnd = reader->ReadBool("UnloadOnBuildEnd", false);
}

// The entry names must stay the same as in LoadOptions; an entry saved under another name would
// come back as its default.
void TQXCLROptions::SaveOptions(const TRef<IQXOptionsWriter>& writer) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  writer->WriteString("HostedFrameworkVersion", FHostedFrameworkVersion);
  writer->WriteBool("UseCustomAppDomain", FCustomAppDomain);
  writer->WriteBool("UnloadOnBuildEnd", FUnloadOnBuildEnd);
  TQXOptionsObject::SaveOptions(writer);
}

namespace CLROptions {

// The options service must exist by now, since the result is used without a test.
void Register() { OptionsService()->RegisterOptions(TQXOptionsObjectClass::Of<TQXCLROptions>(), "DOTNETOPT"); }

// Also null before there is an options service, so callers test the result.
TRef<IQXCLROptions> Page() {
  TRef<IOptionsService> service = OptionsService();
  if (!service) return nullptr;
  return service->GetOptions(TQXCLROptions::GetCategory(), TQXCLROptions::GetName()).As<IQXCLROptions>();
}

// Independent of the page's HostedFrameworkVersion: changing that option does not change this
// answer.
std::string GetHostedVersion() { return "4.0"; }

// Reads the file directly, so it works without a registered options page.
bool GetUseCustomAppDomain() {
  std::string file = GetProductIniFileName();
  TFileMutex mutex;
  // Taken before the ini object is made. The mutex is declared first and so is destroyed last,
  // after the ini object is gone.
  mutex.Acquire(file);
  TIniFile ini(file);
  return ini.ReadBool("CLRHOST", "UseCustomAppDomain", true);
}

}  // namespace CLROptions

// --- the host --------------------------------------------------------------------------

namespace {

class TAppDomainSetup : public TInterfacedObject, public IAppDomainSetup {
 public:
  std::string GetApplicationBase() override { return FApplicationBase; }
  void SetApplicationBase(const std::string& value) override { FApplicationBase = value; }

 private:
  std::string FApplicationBase;
};

}  // namespace

bool TKSCLRHost::GetIsStarted() { return TManagedRuntime::Instance().IsStarted(); }

bool TKSCLRHost::GetCanStart() { return TManagedRuntime::Instance().CanStart(); }

bool TKSCLRHost::Start(const std::string& version, TCLRRuntimeType, uint32_t) {
  return TManagedRuntime::Instance().Start(version);
}

void TKSCLRHost::Stop() { TManagedRuntime::Instance().Stop(); }

TRef<TManagedDomain> TKSCLRHost::GetDefaultDomain() {
  if (!GetIsStarted()) throw Exception("CLR not loaded!");
  return TManagedRuntime::Instance().DefaultDomain();
}

TRef<IAppDomainSetup> TKSCLRHost::CreateDomainSetup() {
  // The setup object itself needs no runtime; the test makes a caller fail here with a clear text,
  // before CreateDomainEx, which has no such test.
  if (!GetIsStarted()) throw Exception("CLR not loaded!");
  return MakeInterface<IAppDomainSetup, TAppDomainSetup>();
}

// A null setup means an empty application base, and the evidence is ignored. Only an ECLRException
// becomes null; other exceptions reach the caller.
TRef<TManagedDomain> TKSCLRHost::CreateDomainEx(const std::string& friendlyName, const TRef<IAppDomainSetup>& setup,
                                                const TRef<IInterface>&) {
  try {
    return TManagedRuntime::Instance().CreateDomain(friendlyName, setup ? setup->GetApplicationBase() : std::string());
  } catch (const ECLRException&) {
    return nullptr;
  }
}

// Whatever Unload throws passes through; it is not turned into an HRESULT.
HRESULT TKSCLRHost::UnloadDomain(const TRef<TManagedDomain>& domain) {
  if (!domain) return E_INVALIDARG;
  domain->Unload();
  return S_OK;
}

TRef<IKSCLRHost> CLRHost() {
  static const TRef<IKSCLRHost> host = MakeInterface<IKSCLRHost, TKSCLRHost>();
  return host;
}

// --- the assembly cache --------------------------------------------------------------------

TQXAssemblyCache::TQXAssemblyCache(bool useCustomAppDomain, std::string programFolder)
    : TQXAssemblyCache([useCustomAppDomain] { return useCustomAppDomain; }, std::move(programFolder)) {}

// Stores the reader without calling it. The bool constructor wraps its value in such a reader, so
// both kinds of cache take the same path later.
TQXAssemblyCache::TQXAssemblyCache(std::function<bool()> readUseCustomAppDomain, std::string programFolder)
    : FReadUseCustomAppDomain(std::move(readUseCustomAppDomain)), FProgramFolder(std::move(programFolder)) {
  FAssemblies.SetCaseSensitive(false);
}

// The first answer is kept for the life of the cache, so a later change of the option has no
// effect on it. If the reader throws, nothing is stored and the next call reads again.
bool TQXAssemblyCache::UseCustomAppDomain() {
  if (!FUseCustomAppDomain) FUseCustomAppDomain = FReadUseCustomAppDomain();
  return *FUseCustomAppDomain;
}

bool TQXAssemblyCache::GetUseCustomAppDomain() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return UseCustomAppDomain();
}

// Calls neither Unload nor NotifyUnloadPending; the listed objects are not owned here and may
// already be gone.
TQXAssemblyCache::~TQXAssemblyCache() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FAssemblies.Clear();
  FUnloadNotifyList.clear();
}

void TQXAssemblyCache::SetStartUp(std::function<void()> startUp) { GuardedSet(FLock, FStartUp, std::move(startUp)); }

// InitAppDomain leaves FDomain null whenever it answers false, so its result needs no test here.
TRef<TManagedDomain> TQXAssemblyCache::GetAppDomain() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  InitAppDomain();
  return FDomain;
}

bool TQXAssemblyCache::InitAppDomain() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // A domain that was unloaded elsewhere counts as none, and its assemblies are dropped with it
  // below.
  if (FDomain && !FDomain->IsUnloaded()) return true;
  FDomain = nullptr;
  FAssemblies.Clear();
  if (!CLRHost()->GetIsStarted() && FStartUp) {
    // The registered callback starts the runtime and calls GetAppDomain, which enters this method
    // again on the same thread. The inner call finds the runtime started, skips the callback and
    // makes the domain; without the return below, a second one would be made.
    FStartUp();  // may make the domain itself
    if (FDomain) return true;
  }
  TRef<IQXDotNetFrameWork> frameWork;
  DotNetFrameWorkInfoService()->GetFrameWorkByVersion(FHostedVersion, frameWork);
  if (!frameWork) throw Exception(".NET Framework " + FHostedVersion + " not found.");
  // A relative path: it resolves against the domain's application base, which only the custom
  // branch below sets to FProgramFolder.
  std::string privatePath = "ActionDefs/Assemblies/" + frameWork->GetCustomActionDirectory();
  TRef<TManagedDomain> domain;
  if (UseCustomAppDomain()) {
    TRef<IAppDomainSetup> setup = CLRHost()->CreateDomainSetup();
    setup->SetApplicationBase(FProgramFolder);
    domain = CLRHost()->CreateDomainEx("Runvale5", setup, nullptr);
  } else {
    domain = CLRHost()->GetDefaultDomain();
  }
  if (!domain) return false;
  // Done before FDomain is set: if this throws, the next call starts afresh instead of using a
  // domain without the private path.
  domain->AppendPrivatePath(privatePath);
  FDomain = domain;
  return true;
}

TRef<IManagedAssembly> TQXAssemblyCache::LoadAssembly(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!InitAppDomain()) return nullptr;
  // Only an assembly file's extension goes: dotted names
  // ("Company.Product") are common and keep every part.
  std::string key = name;
  if (name.find(',') == std::string::npos && (EndsTextAZ(".dll", name) || EndsTextAZ(".exe", name)))
    key = name.substr(0, name.size() - 4);
  // A path keeps its folders in the key: "/x/Tools.dll" is looked up as "/x/Tools", apart from a
  // plain "Tools".
  int index = FAssemblies.IndexOf(key);
  if (index >= 0) return FAssemblies.Objects(index).As<IManagedAssembly>();
  // A file path loads from its file; a name resolves through the domain's
  // application base and private path.
  std::string load = name.find('/') != std::string::npos && name.find(',') == std::string::npos ? name : key;
  try {
    TRef<IManagedAssembly> assembly = FDomain->Load(load);
    // Nothing is stored for a null result, so the next call tries the load again.
    if (!assembly) return nullptr;
    FAssemblies.AddObject(key, assembly);
    return assembly;
  } catch (const ECLRException& e) {
    // The load is not repeated here: the caller gets the error, and only its next call makes a new
    // domain.
    if (e.ErrorCode() == COR_E_APPDOMAINUNLOADED) {
      ClearAppDomain();
      throw;
    }
    if (e.ExceptionType() == "System.IO.FileNotFoundException") {
      std::string versions = VersionsWithFile(name);
      if (!versions.empty())
        throw e.Clone("Assembly " + key + " is only available under CLR version(s) " + versions +
                      ". To change your CLR version, go to Tools->Options->Dot Net Tools->CLR Hosting.");
    }
    // Reached for other runtime errors, and for a missing file that no version folder holds.
    throw e.Clone();
  }
}

std::string TQXAssemblyCache::VersionsWithFile(const std::string& name) {
  std::string file = fs::path(name).filename().replace_extension(".dll").string();
  fs::path folder = fs::path(FProgramFolder) / "ActionDefs" / "Assemblies";
  std::vector<std::string> found;
  // With an error code instead of exceptions, a missing folder just gives an empty result, and the
  // caller still reports the load error.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (entry == "1.0") continue;
    if (fs::exists(it->path() / file, ec)) found.push_back(entry);
  }
  // Directory order is unspecified; sorting keeps the message stable, so folders "4.0" and "2.0"
  // give "2.0, 4.0".
  std::sort(found.begin(), found.end());
  std::string result;
  for (const std::string& v : found) result += (result.empty() ? "" : ", ") + v;
  return result;
}

void TQXAssemblyCache::UnloadAppDomain() {
  std::unique_lock<std::recursive_mutex> lock(FLock);
  // The default domain is never unloaded here.
  if (!FDomain || !UseCustomAppDomain()) return;
  // A copy, because a target may add or remove entries during its notification; the recursive lock
  // lets it in on this thread.
  std::vector<IAppDomainUnloadNotify*> targets = FUnloadNotifyList;
  for (IAppDomainUnloadNotify* target : targets) target->NotifyUnloadPending();
  FAssemblies.Clear();
  TRef<TManagedDomain> domain = FDomain;
  // Forgotten before the unload, so the cache does not keep a half-unloaded domain if the call
  // throws; the local reference keeps the object alive.
  FDomain = nullptr;
  CLRHost()->UnloadDomain(domain);
}

// Forgets the domain without unloading it or telling the registered objects.
void TQXAssemblyCache::ClearAppDomain() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FAssemblies.Clear();
  FDomain = nullptr;
}

void TQXAssemblyCache::BuildFinished() {
  // A run that made no domain has nothing to unload, and reads no options.
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!FDomain || !UseCustomAppDomain()) return;
  }
  // Read with FLock released, so other threads are not held up by the options service. The domain
  // may change meanwhile, which is why UnloadAppDomain tests it again.
  TRef<IQXCLROptions> options = CLROptions::Page();
  if (options && options->GetUnloadOnBuildEnd()) UnloadAppDomain();
}

// The pointer is not owned: the object must remove itself before it is destroyed. Added twice, it
// is told twice and needs two removals.
void TQXAssemblyCache::AddUnloadNotify(IAppDomainUnloadNotify* notify) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FUnloadNotifyList.push_back(notify);
}

void TQXAssemblyCache::RemoveUnloadNotify(IAppDomainUnloadNotify* notify) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  auto it = std::find(FUnloadNotifyList.begin(), FUnloadNotifyList.end(), notify);
  if (it != FUnloadNotifyList.end()) FUnloadNotifyList.erase(it);
}

// Passes the reading function, not its result, so making the cache does not touch the options
// file.
TRef<TQXAssemblyCache> TheAssemblyCache() {
  static const TRef<TQXAssemblyCache> cache =
      MakeObject<TQXAssemblyCache>(std::function<bool()>(CLROptions::GetUseCustomAppDomain), TPathUtils::GetAppPath());
  return cache;
}

// The factory hands out the same object as TheAssemblyCache, so a start-up callback set there also
// serves users of the interface. A repeated call does nothing.
void RegisterAssemblyCache() {
  if (TCoreIoC::IsRegistered<IAssemblyCache>()) return;
  TCoreIoCRegister::RegisterType<IAssemblyCache>([] { return TRef<IAssemblyCache>(TheAssemblyCache().Get()); }, true);
}

}  // namespace Kestro::Core
