// Loads the Python host module on first use (see
// Kestro.Core.Scripting.PythonHost.h).
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonHost.h"

#include <dlfcn.h>

#include <atomic>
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

struct THostModule {
  TCreateFunc Create = nullptr;
  TStartedFunc Started = nullptr;
  TCheckSyntaxFunc CheckSyntax = nullptr;
  THoldThreadsFunc HoldThreads = nullptr;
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

// The module binds to the interpreter the process has: one a host program
// linked itself, else the system's shared library, loaded here with its
// names global so that the module and the interpreter's extension modules
// find them. Empty, or why it cannot be loaded.
std::string LoadInterpreter() {
  if (dlsym(RTLD_DEFAULT, "Py_InitializeFromConfig")) return {};
  if (dlopen(KESTRO_PYTHON_SONAME, RTLD_NOW | RTLD_GLOBAL)) return {};
  const char* reason = dlerror();
  return reason ? reason : KESTRO_PYTHON_SONAME;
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
    if (gModule.Create && gModule.Started && gModule.CheckSyntax && gModule.HoldThreads) {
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

void HoldScriptThreads(int waitMs) noexcept {
  if (IsInterpreterStarted()) gModule.HoldThreads(waitMs);
}
}  // namespace PythonHost

}  // namespace Kestro::Core
