/*
 * Loads plug-in shared objects into the engine and shuts them down again. LoadPackages goes
 * through the enabled packages of the options files or an explicit list, and LoadPackage takes one
 * file; both use LoadPluginPackage, which checks the file, maps it, compares interface versions
 * and calls the initialize and register entries in that order. Handles sit on the list entries,
 * which tell what is loaded, and in a locked process-wide map, which gives the path needed to take
 * back a plug-in's registrations. UnloadPluginPackage undoes those registrations before it calls
 * the finalize entry.
 */
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.Service.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.NativeFactories.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.PackageList.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageABI.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// The path of every module this process loaded, for unloading.
struct TLoadedModules {
  std::mutex Lock;  // guards Paths
  // Holds the path as the caller gave it, not the resolved one, because registrations are
  // attributed to that spelling and UnregisterPluginTypes compares with it.
  std::map<TModuleHandle, std::string> Paths;
};

TLoadedModules& LoadedModules() {
  static TLoadedModules modules;
  return modules;
}

// Holds a module handle as a list object.
class TModuleHandleObject : public TInterfacedObject {
 public:
  // Only carries the number: letting go of this object does not unload the module.
  explicit TModuleHandleObject(TModuleHandle handle) : Handle(handle) {}
  TModuleHandle Handle;
};

std::string EntryName(const std::string& entry) {
  size_t eq = entry.find('=');
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

// Splits at the first "=", as EntryName does: "/p/a.so=x=y" has the name "/p/a.so" and the value
// "x=y". An entry without "=" is all name.
std::string EntryValue(const std::string& entry) {
  size_t eq = entry.find('=');
  return eq == std::string::npos ? std::string() : entry.substr(eq + 1);
}

// Clears any earlier error text, so that a dlerror call after a failed lookup tells of that
// lookup. Callers must test the result for null before they call through it.
void* Symbol(void* module, const char* name) {
  dlerror();
  return dlsym(module, name);
}

void ReportError(const TPackageLoadErrorCallback& callback, TPackageErrorReason reason, const std::string& name,
                 const std::string& text) {
  if (callback) callback(reason, name, text);
}

}  // namespace

// --- TPackageList ------------------------------------------------------------

int TPackageList::PackageIndex(const std::string& packageName) const {
  // Both sides are cut at "=", so "/p/a.so" and "/p/a.so=Tool" find the same entry.
  std::string name = EntryName(packageName);
  for (int i = 0; i < Count(); ++i)
    if (SameTextAZ(EntryName(Strings(i)), name)) return i;
  return -1;
}

bool TPackageList::PackageInList(const std::string& packageName, bool checkLoaded) const {
  int i = PackageIndex(packageName);
  if (i < 0) return false;
  // An entry can be in the list with no handle, for instance after a failed load; checkLoaded
  // tells the two apart.
  return !checkLoaded || GetHModules(i) != 0;
}

void TPackageList::RemovePackage(const std::string& packageName) {
  int i = PackageIndex(packageName);
  if (i >= 0) Delete(i);
}

// The separator is ";". For "/a.so;/b.so" the first is found at 5, "/a.so" is added and start
// becomes 6; the rest, "/b.so", is added after the loop. A trailing ";" adds nothing, but an empty
// piece between two separators is added as "".
void TPackageList::LoadFromCommaDelimitedList(const std::string& exclusive) {
  size_t start = 0;
  for (size_t semi = exclusive.find(';'); semi != std::string::npos; semi = exclusive.find(';', start)) {
    Add(exclusive.substr(start, semi - start));
    start = semi + 1;
  }
  if (start < exclusive.size()) Add(exclusive.substr(start));
}

TModuleHandle TPackageList::GetHModules(int index) const {
  const TStringListObject& obj = Objects(index);
  // No object, or one of another type, gives null here and so counts as not loaded.
  auto* holder = dynamic_cast<TModuleHandleObject*>(obj.Get());
  return holder ? holder->Handle : 0;
}

// Zero removes the holder object, which GetHModules then reads as not loaded.
void TPackageList::SetHModules(int index, TModuleHandle value) {
  PutObject(index, value ? TStringListObject(MakeObject<TModuleHandleObject>(value)) : TStringListObject());
}

// --- TPackageLoadContext -------------------------------------------------------

void TPackageLoadContext::AddSystemVariable(const std::string& name, const std::string& value,
                                            const std::string& comment) {
  // The plug-in's text (a tool's path, say) is data from outside the
  // project, never read as an expression.
  TCoreGlobalVariableNamespaceManager::Service()->GetSystemVariableNamespace()->AddSystemVariable(
      name, "System", TVariableType::btVariant, value, comment);
}

bool TPackageLoadContext::IsSystemVariableDefined(const std::string& name) {
  return TCoreGlobalVariableNamespaceManager::Service()->GetSystemVariableNamespace()->IsVariableDefined(name);
}

// --- loading one plug-in -------------------------------------------------------

namespace {

// Removes the action types and native factories attributed to a plug-in.
void UnregisterPluginTypes(const std::string& path) {
  // Done before the test below, so the factories go even when the action registry no longer
  // exists.
  TNativeObjectFactories::UnregisterPackage(path);
  // At shut-down the action registry may be gone already: nothing is left
  // to unregister then.
  if (!TCoreIoC::IsRegistered<ICoreActionService>()) return;
  // Types are picked by the path the registry stored when they were registered, compared exactly,
  // so `path` must be the string that was set as the current package name.
  if (TRef<ICoreActionServiceEx> ex = ActionService().As<ICoreActionServiceEx>()) {
    std::vector<TRef<IBuildActionCategory>> categories;
    ex->GetCategories(categories);
    TRef<ICoreCustomActionRegister> reg = CustomActionRegister();
    for (const auto& category : categories)
      for (const auto& type : category->GetActions())
        if (type->GetPackage() == path)
          reg->UnregisterCustomAction(type->GetName(), type->GetCategory(), type->GetCustomActionID());
  }
}

// Reads `count` records of type T at `offset` of the file; false when the
// file is shorter or the sizes overflow.
template <class T>
bool ReadRecords(int fd, uint64_t offset, uint64_t count, std::vector<T>& out) {
  constexpr uint64_t cMaxBytes = 64u << 20;  // far above any real table
  // Dividing the limit instead of multiplying the count keeps a huge count from the file from
  // overflowing. For a 24-byte record at most 67108864 / 24 = 2796202 are accepted.
  if (count > cMaxBytes / sizeof(T)) return false;
  out.resize(static_cast<size_t>(count));
  const size_t bytes = out.size() * sizeof(T);
  // A short read counts as failure, so `out` is used only when completely filled. pread leaves the
  // file position alone, so tables can be read in any order.
  return bytes == 0 || ::pread(fd, out.data(), bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

// Checks, from the file alone and before any of its code can run, that it
// is a shared object for this machine whose dynamic symbol table defines
// the function `name`; empty when it is, else why not. (Its constructors run
// as soon as it is loaded, so a file that is no plug-in of this engine is
// never loaded at all.)
std::string CheckPluginExport(int fd, const std::string& name) {
  ElfW(Ehdr) header{};
  if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return "it is not an ELF file";
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr unsigned char cData = ELFDATA2LSB;
#else
  constexpr unsigned char cData = ELFDATA2MSB;
#endif
  constexpr unsigned char cClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if defined(__x86_64__)
  constexpr int cMachine = EM_X86_64;
#elif defined(__aarch64__)
  constexpr int cMachine = EM_AARCH64;
#elif defined(__i386__)
  constexpr int cMachine = EM_386;
#else
  constexpr int cMachine = -1;  // not checked here; the loader refuses a foreign machine itself
#endif
  // The section entry size has to match because the table is read straight into an array of
  // ElfW(Shdr); another size would shift each entry after the first.
  if (header.e_ident[EI_CLASS] != cClass || header.e_ident[EI_DATA] != cData || header.e_type != ET_DYN ||
      (cMachine >= 0 && header.e_machine != cMachine) || header.e_shentsize != sizeof(ElfW(Shdr)))
    return "it is not a shared object for this machine";
  std::vector<ElfW(Shdr)> sections;
  if (!ReadRecords(fd, header.e_shoff, header.e_shnum, sections)) return "its section table cannot be read";
  for (const ElfW(Shdr)& section : sections) {
    // Only the dynamic symbol table counts, as that is where dlsym finds names.
    if (section.sh_type != SHT_DYNSYM || section.sh_entsize != sizeof(ElfW(Sym))) continue;
    // sh_link is the index of the string table that holds the symbol names. It comes from the
    // file, so it is checked before it is used as an index.
    if (section.sh_link >= sections.size()) return "its dynamic symbol table is damaged";
    const ElfW(Shdr)& strings = sections[section.sh_link];
    std::vector<char> names;
    std::vector<ElfW(Sym)> symbols;
    // The symbol count is the section size divided by the record size: 240 bytes of 24-byte
    // symbols are 10.
    if (!ReadRecords(fd, strings.sh_offset, strings.sh_size, names) ||
        !ReadRecords(fd, section.sh_offset, section.sh_size / sizeof(ElfW(Sym)), symbols))
      return "its dynamic symbol table cannot be read";
    for (const ElfW(Sym)& symbol : symbols) {
      // An undefined symbol is one the file imports, so it does not prove that the function is
      // there. The name offset must lie inside the string table before a pointer is made from it.
      if (symbol.st_name >= names.size() || symbol.st_shndx == SHN_UNDEF) continue;
      const char* text = names.data() + symbol.st_name;
      const size_t room = names.size() - symbol.st_name;
      // If no terminator is found within the rest of the table, the comparison would read past the
      // buffer, so such a symbol is skipped first.
      if (strnlen(text, room) == room || name != text) continue;
      // Binding is the upper four bits of st_info and type the lower four: 0x12 gives 1
      // (STB_GLOBAL) and 2 (STT_FUNC), which is accepted. A local symbol is passed over, since
      // dlsym would not find it.
      const unsigned bind = ELF64_ST_BIND(symbol.st_info);
      if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && (bind == STB_GLOBAL || bind == STB_WEAK)) return {};
    }
  }
  return "it does not export " + name + " (it was not built for this engine)";
}

// Refuses, before it is loaded, a plug-in file that someone other than this
// user or the administrator may have written, or that is no plug-in of this
// engine at all.
// `path` names the file itself (links resolved).
void CheckPluginFile(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW makes it fail if the last
  // part of the path is a link. Both checks below use this one descriptor, so they look at the
  // same file.
  TOwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw EPackageError("Can't load package " + path + ": " + std::strerror(errno));
  struct stat st {};
  std::string why = ::fstat(fd.Get(), &st) != 0 ? std::string(std::strerror(errno)) : UntrustedFileReason(st);
  if (!why.empty())
    throw EPackageError("Can't load package " + path + ": " + why +
                        ". A plug-in runs as part of the engine: only its owner (or root) may write it.");
  why = CheckPluginExport(fd.Get(), cPackageAbiVersionExport);
  if (!why.empty()) throw EPackageError("Invalid package file " + path + ": " + why);
}

}  // namespace

// Failures fall into two stages. Up to the end of the initialize call nothing has been recorded,
// so closing the module is enough; once registering has begun, the registrations and the path
// entry have to be taken back as well.
TModuleHandle LoadPluginPackage(const std::string& path, const TRef<IPackageLoadContext>& context) {
  if (path.empty() || !std::filesystem::path(path).is_absolute())
    throw EPackageError("Can't load package " + path + ": a plug-in is loaded only from an absolute path");
  // The checks and the load name the file itself, never a link to it.
  std::error_code ec;
  // If "/p/a.so" links to "/p/a-1.so", the latter is checked and opened, while messages and
  // registrations keep "/p/a.so".
  const std::string file = std::filesystem::canonical(path, ec).string();
  if (ec) throw EPackageError("Can't load package " + path + ": " + ec.message());
  CheckPluginFile(file);
  // Constructors of the library run inside dlopen and may change this thread's floating-point
  // settings, such as rounding; they are put back whether or not the load succeeds.
  std::fenv_t fenv;
  std::fegetenv(&fenv);
  // RTLD_NOW makes a missing function fail here instead of at its first call, and RTLD_LOCAL keeps
  // the plug-in's symbols from resolving those of libraries loaded later. RTLD_NODELETE leaves the
  // code mapped after dlclose, so pointers into it that are still held stay valid.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  std::fesetenv(&fenv);
  if (!module) {
    const char* why = dlerror();
    throw EPackageError("Can't load package " + path + ": " + (why ? why : "unknown error"));
  }
  try {
    auto abi = reinterpret_cast<TPackageAbiVersionProc>(Symbol(module, cPackageAbiVersionExport));
    if (!abi)
      throw EPackageError("Invalid package file " + path + ": it does not export " + cPackageAbiVersionExport +
                          " (it was not built for this engine)");
    int version = abi();
    // Asked before any other entry is called, and only an exact match passes: a plug-in built for
    // an older version is refused just like one for a newer.
    if (version != cPackageAbiVersion)
      throw EPackageError(Format("Invalid package file %s: it was built for engine interface version %d, this "
                                 "engine has version %d",
                                 {path, version, cPackageAbiVersion}));
    auto initialize = reinterpret_cast<TPackageEntryProc>(Symbol(module, cPackageInitializeExport));
    if (!initialize)
      throw EPackageError("Invalid package file " + path + ": it does not export " + cPackageInitializeExport);
    try {
      initialize();
    } catch (const std::exception& e) {
      throw EPackageError("Package " + path + " failed to start: " + e.what());
    }
  } catch (...) {
    dlclose(module);
    throw;
  }
  auto handle = reinterpret_cast<TModuleHandle>(module);
  {
    TLoadedModules& m = LoadedModules();
    // Held only for the map update, so no plug-in code runs under this lock.
    std::lock_guard guard(m.Lock);
    m.Paths[handle] = path;
  }
  // Must come before the register call: TNativeObjectFactories::Register reads this name, and
  // UnregisterPluginTypes later finds the plug-in's entries by it.
  ActionServiceInternal()->SetCurrentPackageName(path);
  auto registerProc = reinterpret_cast<TPackageRegisterProc>(Symbol(module, cPackageRegisterExport));
  if (!registerProc) return 0;
  try {
    registerProc(context.Get());
  } catch (const std::exception& e) {
    // Nothing of a half-registered plug-in stays in the registries.
    UnregisterPluginTypes(path);
    {
      TLoadedModules& m = LoadedModules();
      std::lock_guard guard(m.Lock);
      m.Paths.erase(handle);
    }
    dlclose(module);
    throw EPackageError("Package " + path + " failed to register: " + e.what());
  }
  return handle;
}

void UnloadPluginPackage(TModuleHandle module) {
  // 0 means no module, and 1 is what LoadPackage returns for a package that is already loaded;
  // neither is a handle dlopen gave.
  if (module == 0 || module == 1) return;
  std::string path;
  {
    TLoadedModules& m = LoadedModules();
    std::lock_guard guard(m.Lock);
    auto it = m.Paths.find(module);
    // The entry is taken out under the lock, so a second call with the same handle ends here and
    // does not run finalize again.
    if (it == m.Paths.end()) return;
    path = it->second;
    m.Paths.erase(it);
  }
  // What the plug-in registered goes first, so nothing new is made of its
  // classes once it has shut down. Unloading never raises (it runs from
  // destructors).
  try {
    UnregisterPluginTypes(path);
  } catch (const std::exception&) {
    // The registry is shutting down; the code stays mapped in any case.
  }
  void* handle = reinterpret_cast<void*>(module);
  // The finalize entry is optional. It runs while the module is still open, before the reference
  // is given back.
  if (auto finalize = reinterpret_cast<TPackageEntryProc>(Symbol(handle, cPackageFinalizeExport))) {
    try {
      finalize();
    } catch (const std::exception&) {
      // A failing shut-down of one plug-in does not stop the others'.
    }
  }
  dlclose(handle);
}

// --- TCorePackageLoaderService -------------------------------------------------

TCorePackageLoaderService::~TCorePackageLoaderService() { UnloadAll(); }

bool TCorePackageLoaderService::LoadPackages(bool isIDE, bool verbose, const std::string& exclusive,
                                             const TPackageLoadFeedbackProc& progress) {
  TRef<IPackageLoadContext> context = MakeObject<TPackageLoadContext>(isIDE);
  if (!exclusive.empty()) {
    // An explicit list replaces the options files for this call, so their disabled records are not
    // consulted.
    FKnownPackages.LoadFromCommaDelimitedList(exclusive);
  } else {
    TRef<IQXPackagesList> list = GetPackagesList();
    list->Load();
    for (int i = 0; i < list->GetCount(); ++i)
      if (list->IsEnabled(i)) FKnownPackages.Add(list->GetPackageFile(i) + "=" + list->GetDescription(i));
  }
  // Bare names tried in this call. With "/a/x.so" and "/b/x.so" both listed, only the first is
  // loaded.
  TStringList loadedNow;
  for (int i = 0; i < FKnownPackages.Count(); ++i) {
    std::string entry = FKnownPackages[i];
    std::string path = EntryName(entry);
    // The list also carries action-definition packages; they are passed over here and keep no
    // handle.
    if (!SameTextAZ(PackageFileExt(path), cPluginExtension)) continue;
    std::string value = EntryValue(entry);
    // Entries of an explicit list may have no description; the entry itself is shown then.
    std::string description = value.empty() ? entry : value;
    FKnownPackageDescriptions.Add(description);
    if (FKnownPackages.GetHModules(i) == 0 && loadedNow.IndexOf(PackageFileName(path)) < 0) {
      if (progress) progress(verbose ? Format("Loading  : %s", {path}) : Format("Loading  : %s...", {description}));
      try {
        loadedNow.Add(PackageFileName(path));
        TModuleHandle handle = LoadPluginPackage(path, context);
        FKnownPackages.SetHModules(i, handle);
      } catch (const std::exception& e) {
        // One failing plug-in is reported and the loop goes on with the next.
        ReportError(FErrorCallback, TPackageErrorReason::erLoadingError, path, e.what());
      }
    } else {
      ReportError(FErrorCallback, TPackageErrorReason::erAlreadyLoaded,
                  path + " (" + (value.empty() ? std::string(" - No Description - ") : value) + ")", std::string());
    }
  }
  // An empty text tells the progress callback that loading is over.
  if (progress) progress(std::string());
  // LoadPluginPackage leaves its path set as the current name; without this reset, later
  // registrations would be attributed to the last plug-in.
  ActionServiceInternal()->SetCurrentPackageName(std::string());
  return true;
}

// Unlike LoadPackages, this lets a load error reach the caller, and the entry added beforehand
// then stays in the list without a handle.
TModuleHandle TCorePackageLoaderService::LoadPackage(const std::string& fileName,
                                                     const TRef<IPackageLoadContext>& context) {
  int known = FKnownPackages.PackageIndex(fileName);
  // 1 only says "already loaded"; it is not a handle and must not be passed to dlsym or dlclose.
  if (known >= 0 && FKnownPackages.GetHModules(known) != 0) return 1;
  int index = FKnownPackages.Add(EntryName(fileName) + "=" + PackageFileName(EntryName(fileName)));
  TModuleHandle handle = LoadPluginPackage(EntryName(fileName), context);
  if (handle) FKnownPackages.SetHModules(index, handle);
  return handle;
}

bool TCorePackageLoaderService::IsPackageLoaded(const std::string& packageName) {
  return FKnownPackages.PackageInList(packageName, true) ||
         FDynamicallyLoadedPackages.PackageInList(packageName, true);
}

void TCorePackageLoaderService::UnloadPackages(TPackageList* list) {
  if (!list) return;
  for (int i = 0; i < list->Count(); ++i) {
    TModuleHandle handle = list->GetHModules(i);
    if (handle == 0) continue;
    // Cleared before the unload, so a repeated pass, such as UnloadAll from the destructor after
    // an explicit call, skips this entry. The entry itself stays in the list.
    list->SetHModules(i, 0);
    UnloadPluginPackage(handle);
  }
}

void TCorePackageLoaderService::UnloadAll() {
  UnloadPackages(&FKnownPackages);
  UnloadPackages(&FDynamicallyLoadedPackages);
}

TRef<ICorePackageLoaderService> CorePackageLoaderService() { return TCoreIoC::Resolve<ICorePackageLoaderService>(); }

namespace Packages::LoaderService {
// Has to run before CorePackageLoaderService is called, which resolves the service through this
// registration.
void RegisterTypes() {
  TCoreIoCRegister::RegisterType<ICorePackageLoaderService, TCorePackageLoaderService>(true);
}
}  // namespace Packages::LoaderService

}  // namespace Kestro::Core
