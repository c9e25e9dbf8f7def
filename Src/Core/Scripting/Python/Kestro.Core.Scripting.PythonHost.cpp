// Loads the Python host module on first use (see
// Kestro.Core.Scripting.PythonHost.h).
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonHost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace Kestro::Core {

namespace {

// The module's entry points (Kestro.Platform.ScriptHost.PythonModule.h).
using PythonHost::cCheckSyntaxEntryPoint;
using PythonHost::cModuleFileName;
using PythonHost::TCheckSyntaxFunc;
using PythonHost::TCreateFunc;
using PythonHost::THoldThreadsFunc;
using PythonHost::TStartedFunc;
using PythonHost::TWhyProcessEndsFunc;

struct THostModule {
  TCreateFunc Create = nullptr;
  TStartedFunc Started = nullptr;
  TCheckSyntaxFunc CheckSyntax = nullptr;
  THoldThreadsFunc HoldThreads = nullptr;
  TWhyProcessEndsFunc WhyProcessEnds = nullptr;
  std::string Error;
};

std::once_flag gLoadOnce;
THostModule gModule;
std::atomic<bool> gLoaded{false};

// The folders to load the module from, in order: the folder of the file
// that holds this code (the library, or a program linked with the engine),
// then, only for a program of the build tree (a test or a benchmark), the
// build tree's library folder.
std::vector<std::filesystem::path> ModuleFolders() {
  std::vector<std::filesystem::path> folders;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&CreatePythonHostEngine), &info) == 0 || !info.dli_fname) return folders;
  std::error_code ec;
  std::filesystem::path holder = std::filesystem::weakly_canonical(info.dli_fname, ec);
  if (ec) holder = info.dli_fname;
  folders.push_back(holder.parent_path());
  const std::filesystem::path buildFolder(KESTRO_MODULE_BUILD_DIR);
  const std::string buildRoot = buildFolder.parent_path().string() + "/";
  if (holder.string().rfind(buildRoot, 0) == 0 && buildFolder != folders.front()) folders.push_back(buildFolder);
  return folders;
}

// The interpreter the host was built for (cmake/Python.cmake): its
// version ("3.11") and the build options that change the layout of its
// objects or the names it exports, which the host module and the stop's
// reading of byte code and thread states take as the headers said.
constexpr const char* cBuiltVersion = KESTRO_PYTHON_VERSION;
constexpr bool cBuiltDebug = KESTRO_PYTHON_DEBUG;
constexpr bool cBuiltTraceRefs = KESTRO_PYTHON_TRACE_REFS;

std::string BuildText(bool debug, bool traceRefs) {
  return std::string("abiflags '") + (debug ? "d" : "") + "'" + (traceRefs ? ", trace refs" : "");
}

// The file that defines `symbol`, found through `handle`.
std::string FileOf(void* handle, const char* symbol) {
  Dl_info info{};
  void* address = dlsym(handle, symbol);
  return address && dladdr(address, &info) && info.dli_fname ? info.dli_fname : std::string(KESTRO_PYTHON_LIBRARY);
}

// Empty when the interpreter that `handle` reaches is a build of the
// version the host was built for, else why not: what the host was built
// for and what the library is, with `file` set to the library's file. Its
// version is its Py_Version (3.11 on), else the text of Py_GetVersion (a
// function that only formats constants, safe before the interpreter
// starts); its build is told by names only such builds export:
// _Py_RefTotal (a debug build's count of references) and
// _Py_PrintReferences (trace refs, which adds two pointers to every
// object).
std::string InterpreterMismatch(void* handle, std::string& file) {
  const auto* hexVersion = static_cast<const unsigned long*>(dlsym(handle, "Py_Version"));
  const auto getVersion = reinterpret_cast<const char* (*)()>(dlsym(handle, "Py_GetVersion"));
  // "3.12.1" of "3.12.1 (main, Dec 7 2023) [GCC 12.2.0]".
  std::string version;
  if (const char* text = getVersion ? getVersion() : nullptr) version.assign(text, std::strcspn(text, " "));
  std::string majorMinor = version.substr(0, version.find('.', version.find('.') + 1));
  if (hexVersion) {
    majorMinor = std::to_string(*hexVersion >> 24) + "." + std::to_string((*hexVersion >> 16) & 0xff);
    if (version.empty()) version = majorMinor + "." + std::to_string((*hexVersion >> 8) & 0xff);
  }
  file = FileOf(handle, hexVersion ? "Py_Version" : getVersion ? "Py_GetVersion" : "Py_InitializeFromConfig");
  // Texts are appended piece by piece here: gcc 12 at -O2 takes a
  // literal's copy into a temporary string for an overrun (-Warray-bounds).
  std::string built = "this program was built for Python ";
  built.append(cBuiltVersion).append(" (").append(BuildText(cBuiltDebug, cBuiltTraceRefs)).append(")");
  if (version.empty()) return built + ", but " + file + " tells no Python version";
  const bool debug = dlsym(handle, "_Py_RefTotal") != nullptr;
  const bool traceRefs = dlsym(handle, "_Py_PrintReferences") != nullptr;
  if (majorMinor == cBuiltVersion && debug == cBuiltDebug && traceRefs == cBuiltTraceRefs) return {};
  return built + ", but " + file + " is Python " + version + " (" + BuildText(debug, traceRefs) + ")";
}

// Whether `file` (a library of the process) is one that LD_PRELOAD names:
// by a path to the same file, or by a bare name that the loader looked
// up (the file's own name).
bool Preloaded(const std::string& file) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || file.empty()) return false;
  struct stat loaded {};
  const bool loadedKnown = ::stat(file.c_str(), &loaded) == 0;
  const std::string own = std::filesystem::path(file).filename().string();
  // Its entries are separated by spaces or colons.
  const std::string list = preload;
  for (size_t at = 0; at < list.size();) {
    const size_t end = std::min(list.find_first_of(" :", at), list.size());
    const std::string entry = list.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    if (entry.find('/') == std::string::npos) {
      if (entry == own) return true;
      continue;
    }
    struct stat named {};
    if (entry == file || (loadedKnown && ::stat(entry.c_str(), &named) == 0 && named.st_dev == loaded.st_dev &&
                          named.st_ino == loaded.st_ino))
      return true;
  }
  return false;
}

// Where the library the host was built with is gone, what that means.
std::string GoneText() {
  std::string text = "this program was built with ";
  return text.append(KESTRO_PYTHON_LIBRARY).append(", which is gone: install that Python ").append(cBuiltVersion).append(" again");
}

// What the user does about a library of another version or build, by how
// it came: the process has it already (through LD_PRELOAD, or linked by
// the program or a library it links); the full path the host was built
// with holds it (the Python there was replaced); or that path is gone and
// the loader found another library by its soname (on LD_LIBRARY_PATH or
// in its cache).
enum class TFoundBy { Process, FullPath, Soname };

// `gone`: the library the host was built with is gone.
std::string MismatchAdvice(TFoundBy foundBy, const std::string& file, bool gone) {
  std::string advice;
  switch (foundBy) {
    case TFoundBy::Process:
      if (Preloaded(file)) {
        advice = ", which LD_PRELOAD brings into the process: remove it from LD_PRELOAD";
      } else {
        advice = ", which the program has already (it links it, or a library it links does): build the program for "
                 "that Python, or run it without that library";
      }
      return gone ? advice.append("; ").append(GoneText()) : advice;
    case TFoundBy::FullPath:
      return advice.append(": install the Python ").append(cBuiltVersion).append(" it was built with, or build it against this one");
    case TFoundBy::Soname:
      break;
  }
  return advice.append(", found by its name: ").append(GoneText()).append(", or build it against this one");
}

// The module binds to the interpreter the process has: one a host program
// linked itself (or LD_PRELOAD brought), else the shared library the host
// was built with, by its full path (the soname only where that file is
// gone), loaded here with its names global so that the module and the
// interpreter's extension modules find them. Either must be the version
// and build the host was built for. Empty, or why it cannot be loaded.
std::string LoadInterpreter() {
  std::error_code error;
  const bool there = std::filesystem::exists(KESTRO_PYTHON_LIBRARY, error);
  std::string file;
  if (dlsym(RTLD_DEFAULT, "Py_InitializeFromConfig")) {
    const std::string mismatch = InterpreterMismatch(RTLD_DEFAULT, file);
    return mismatch.empty() ? mismatch : mismatch + MismatchAdvice(TFoundBy::Process, file, !there);
  }
  const char* name = there ? KESTRO_PYTHON_LIBRARY : KESTRO_PYTHON_SONAME;
  // Local until it is found to fit: a library that does not lends the
  // process none of its names.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    std::string text = reason ? reason : name;
    if (!there) text.append(" (").append(GoneText()).append(")");
    return text;
  }
  std::string mismatch = InterpreterMismatch(handle, file);
  if (!mismatch.empty()) mismatch += MismatchAdvice(there ? TFoundBy::FullPath : TFoundBy::Soname, file, !there);
  if (mismatch.empty() && !dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) {
    const char* reason = dlerror();
    mismatch = reason ? reason : name;
  }
  if (!mismatch.empty()) dlclose(handle);
  return mismatch;
}

void LoadModule() {
  std::string reasons = LoadInterpreter();
  for (const std::filesystem::path& folder : reasons.empty() ? ModuleFolders() : std::vector<std::filesystem::path>{}) {
    const std::string file = (folder / cModuleFileName).string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      const char* reason = dlerror();
      reasons = reason ? reason : file;
      continue;
    }
    gModule.Create = reinterpret_cast<TCreateFunc>(dlsym(handle, PythonHost::cCreateEntryPoint));
    gModule.Started = reinterpret_cast<TStartedFunc>(dlsym(handle, PythonHost::cStartedEntryPoint));
    gModule.CheckSyntax = reinterpret_cast<TCheckSyntaxFunc>(dlsym(handle, PythonHost::cCheckSyntaxEntryPoint));
    gModule.HoldThreads = reinterpret_cast<THoldThreadsFunc>(dlsym(handle, PythonHost::cHoldThreadsEntryPoint));
    gModule.WhyProcessEnds = reinterpret_cast<TWhyProcessEndsFunc>(dlsym(handle, PythonHost::cWhyProcessEndsEntryPoint));
    if (gModule.Create && gModule.Started && gModule.CheckSyntax && gModule.HoldThreads && gModule.WhyProcessEnds) {
      gLoaded.store(true);
      return;
    }
    reasons = file + " is not the Python host module";
  }
  // Appended in place: GCC 12, with the standard headers precompiled, takes
  // the move of a joined temporary string for a copy out of its bounds
  // (-Warray-bounds).
  gModule.Error = "Python is not available: ";
  gModule.Error += reasons.empty() ? std::string(cModuleFileName).append(" not found") : reasons;
}

}  // namespace

TRef<IKSScriptEngine> CreatePythonHostEngine() {
  std::call_once(gLoadOnce, LoadModule);
  if (!gModule.Create) throw Exception(gModule.Error);
  TRef<IKSScriptEngine> engine;
  std::string error;
  if (!gModule.Create(engine, error)) throw Exception(error);
  return engine;
}

namespace PythonHost {
bool CheckSyntax(const std::string& text, int32_t& line, int32_t& column, std::string& message) {
  std::call_once(gLoadOnce, LoadModule);
  if (!gModule.CheckSyntax) throw Exception(gModule.Error);
  const int answer = gModule.CheckSyntax(text, line, column, message);
  if (answer < 0) throw Exception(message);
  return answer == 1;
}

bool IsInterpreterStarted() noexcept { return gLoaded.load() && gModule.Started(); }

std::string WhyProcessEnds() {
  std::string why;
  if (IsInterpreterStarted() && gModule.WhyProcessEnds(why)) return why;
  return {};
}

void HoldScriptThreads(int waitMs) noexcept {
  if (IsInterpreterStarted()) gModule.HoldThreads(waitMs);
}
}  // namespace PythonHost

}  // namespace Kestro::Core
