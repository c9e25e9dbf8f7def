// The Python host: the interpreter's start-up (from the runtime the host
// was built with), with the module's entry points that ask whether it
// started and hold its threads at the program's end. The engine object
// that runs scripts on it is Kestro.Platform.Python.HostEngine.cpp's, the
// stop of a script Kestro.Platform.Python.Stop.cpp's.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"
#include "Platform/Python/Kestro.Platform.Python.ProcessState.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Process/Kestro.Platform.Process.h"
#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.PythonModule.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

namespace PythonHost {

std::atomic<bool> gStarted{false};

namespace {
std::once_flag gStartOnce;
std::string gStartError;

// The text of the pending Python error (cleared).
std::string PendingErrorText() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  TPyRef t(type), v(value), tb(traceback);
  if (!v) return t ? Utf8Of(t.Get()) : std::string("unknown error");
  return std::string(Py_TYPE(v.Get())->tp_name) + ": " + Utf8Of(v.Get());
}

// --- the runtime -----------------------------------------------------------------

// The interpreter's home is the runtime the host was built with (the
// libpython it links), never what the environment of a run points to: a
// `python3` first on PATH (pyenv, a virtual environment, conda) would
// otherwise lend it its standard library and extension modules, built for
// another interpreter, and its name as sys.executable, which
// multiprocessing starts.

// "python3.11": the folder of the standard library under <prefix>/lib, and
// the name of the runtime's program.
constexpr const char* cRuntimeName = "python" Py_STRINGIFY(PY_MAJOR_VERSION) "." Py_STRINGIFY(PY_MINOR_VERSION);

bool HasStandardLibrary(const std::filesystem::path& prefix) {
  std::error_code error;
  return std::filesystem::is_regular_file(prefix / "lib" / cRuntimeName / "os.py", error);
}

// The runtime's prefix: where the build found it, or, when it has no
// standard library there (the runtime was moved), the nearest folder above
// the loaded libpython that has one; empty when none has.
std::filesystem::path RuntimePrefix() {
  if (HasStandardLibrary(KESTRO_PYTHON_PREFIX)) return KESTRO_PYTHON_PREFIX;
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &info) || !info.dli_fname) return {};
  std::error_code error;
  std::filesystem::path folder = std::filesystem::canonical(info.dli_fname, error).parent_path();
  for (; !error && !folder.empty(); folder = folder.parent_path()) {
    if (HasStandardLibrary(folder)) return folder;
    if (folder == folder.parent_path()) break;
  }
  return {};
}

// The runtime's program: <prefix>/bin/python3.11, also where it is not
// there, never its python3, which may be another version (a prefix such
// as /usr/local holds several): multiprocessing starts it with the
// preparation data of this one, and where it is missing refuses with a
// message of its own (the start-up code's check of the spawned program).
std::filesystem::path RuntimeProgram(const std::filesystem::path& prefix) { return prefix / "bin" / cRuntimeName; }

// Sets a text of the configuration; clears it and throws on failure.
void SetConfigText(PyConfig& config, wchar_t** field, const std::string& value) {
  const PyStatus status = PyConfig_SetBytesString(&config, field, value.c_str());
  if (!PyStatus_Exception(status)) return;
  PyConfig_Clear(&config);
  throw Exception(std::string("Python cannot start: ") + (status.err_msg ? status.err_msg : "unknown error"));
}

void StartInterpreter() {
  KeepEngineFolder();
  // Under every script's sys.stdin, one for the process: opened before the
  // descriptors the host holds are noted, so that it counts among them.
  const int emptyInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Scripts start programs: the watcher of programs starts before the
  // first script (where programs end with the host), so that its socket
  // counts among the host's own descriptors, which no script may touch.
  Platform::BeforeProgramStart();
  KeepStartDescriptors();
  size_t memoryLimitMB = 0;
  try {
    memoryLimitMB = MemoryLimitMB();
  } catch (const std::exception& e) {
    throw Exception("Python cannot start: " + ExceptionMessage(e));
  }
  if (PyImport_AppendInittab("_kestro", &InitKestroModule) < 0)
    throw Exception("Python cannot start: its module table is full");
  // Isolated from the environment and the user's site folder, UTF-8
  // throughout, no signal handlers (the host program owns its signals), no
  // byte-code files written into script folders.
  PyPreConfig preConfig;
  PyPreConfig_InitIsolatedConfig(&preConfig);
  preConfig.utf8_mode = 1;
  // The C library's malloc for raw blocks, the object allocator for objects
  // and buffers: the memory limit counts what the object allocator takes.
  preConfig.allocator = PYMEM_ALLOCATOR_PYMALLOC;
  PyStatus status = Py_PreInitialize(&preConfig);
  if (PyStatus_Exception(status))
    throw Exception(std::string("Python cannot start: ") + (status.err_msg ? status.err_msg : "unknown error"));
  // Every block the interpreter allocates from here on is counted: this is
  // where CPython lets its allocators be replaced.
  InstallMemoryLimit(memoryLimitMB);
  // Before the first Python code: no script can remove it.
  InstallAuditHook();
  const std::filesystem::path prefix = RuntimePrefix();
  if (prefix.empty())
    throw Exception(std::string("Python cannot start: the standard library of its runtime (") + cRuntimeName +
                    ") is not found under " + KESTRO_PYTHON_PREFIX + " nor above the library it loaded");
  // The interpreter's signal module, when it is first imported, puts a
  // handler of its own on SIGINT wherever SIGINT is at its default, even
  // with install_signal_handlers off: the host's disposition is taken here
  // and put back once the module is in (below), so that Ctrl-C still ends
  // a host that leaves SIGINT at its default, and a script never gets it
  // as a KeyboardInterrupt.
  struct sigaction hostInterrupt {};
  const bool interruptTaken = ::sigaction(SIGINT, nullptr, &hostInterrupt) == 0;
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  SetConfigText(config, &config.home, prefix.string());
  SetConfigText(config, &config.executable, RuntimeProgram(prefix).string());
  config.install_signal_handlers = 0;
  config.write_bytecode = 0;
  config.parse_argv = 0;
  status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status))
    throw Exception(std::string("Python cannot start: ") + (status.err_msg ? status.err_msg : "unknown error"));
  KeepRuntimeExtensions();
  TPyRef globals(InstallFunctionGuards() ? PyDict_New() : nullptr);
  TPyRef inputFd(globals ? PyLong_FromLong(emptyInput) : nullptr);
  if (globals && (!inputFd || PyDict_SetItemString(globals.Get(), "__builtins__", PyEval_GetBuiltins()) < 0 ||
                  PyDict_SetItemString(globals.Get(), "_stdin_fd", inputFd.Get()) < 0))
    globals.Reset();
  TPyRef done(globals ? RunStartUpCode(globals.Get()) : nullptr);
  std::string error;
  if (!done) error = PendingErrorText();
  if (error.empty()) {
    PyObject* endFinalizers = PyDict_GetItemString(globals.Get(), "_end_finalizers");  // borrowed
    if (endFinalizers) KeepEndFinalizers(endFinalizers);
  }
  if (error.empty() && !KeepSharedState()) error = PendingErrorText();
  // The signal module is imported now if the start-up code did not (a
  // script's import then finds it and changes nothing), then SIGINT goes
  // back to what the host had.
  if (error.empty() && !TPyRef(PyImport_ImportModule("signal"))) error = PendingErrorText();
  if (interruptTaken) ::sigaction(SIGINT, &hostInterrupt, nullptr);
  // Its handler is the host's own, not a script's change.
  InstallStopSignal();
  KeepProcessState();
  // From here on every run takes the lock on its own thread.
  PyEval_SaveThread();
  if (!error.empty()) throw Exception("Python cannot start: " + error);
  StartStopWatcher();
  gStarted.store(true);
  // Before the watcher of programs ends at the exit (registered earlier,
  // so it runs later).
  std::atexit(&EndScriptProgramsAtExit);
}

// Where the interpreter's library is not the one the host was built with
// (a program that has its own, of the same version and build), the start
// gave it that one's home: a failure names both, as the likely cause (its
// extension modules, or the modules built into it, differ).
std::string OtherLibraryNote() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &info) || !info.dli_fname) return {};
  std::error_code error;
  const std::filesystem::path loaded = std::filesystem::weakly_canonical(info.dli_fname, error);
  if (error || loaded == std::filesystem::weakly_canonical(KESTRO_PYTHON_LIBRARY, error)) return {};
  return std::string(" (the interpreter is ") + info.dli_fname + ", not the " + KESTRO_PYTHON_LIBRARY +
         " this program was built with, whose runtime it was given)";
}

}  // namespace

void EnsureInterpreter() {
  std::call_once(gStartOnce, [] {
    try {
      StartInterpreter();
    } catch (const std::exception& e) {
      // An interpreter that failed to start cannot be started again.
      gStartError = ExceptionMessage(e) + OtherLibraryNote();
    }
  });
  if (!gStartError.empty()) throw Exception(gStartError);
}

}  // namespace PythonHost

}  // namespace Kestro::Platform

using namespace Kestro::Core;
namespace PythonModule = Kestro::Platform::PythonHost;

extern "C" bool KestroPythonHostStarted() noexcept { return PythonModule::gStarted.load(); }

extern "C" bool KestroPythonHostWhyProcessEnds(std::string& why) noexcept {
  try {
    return PythonModule::WhyProcessEnds(why);
  } catch (const std::exception&) {
    why = "a script left the process unable to go on";  // no memory for the reason
    return true;
  }
}

// See Kestro.Platform.ScriptHost.PythonModule.h. A thread of its own takes
// the interpreter's lock, ends what scripts left open (as the exit would,
// for a bounded time) and keeps the lock (a script that holds it may hold
// it beyond the wait); the caller waits for that, then for the writes under
// way, each until the deadline at the latest.
extern "C" void KestroPythonHostHoldThreads(int waitMs) noexcept {
  if (!PythonModule::gStarted.load()) return;
  static std::atomic<bool> held{false};
  static std::once_flag holding;
  bool ending = false;
  try {
    std::call_once(holding, [&ending] {
      // What scripts left open (a pool and its threads) ends first, as it
      // would at the exit, which then finds it done: the exit cannot take
      // the interpreter's lock that this thread keeps.
      ending = PythonModule::BeginEndingScripts();
      std::thread([ending] {
        // Signals are the host's business.
        sigset_t all;
        sigfillset(&all);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, sig);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        PyGILState_Ensure();
        if (ending) PythonModule::EndWhatScriptsLeftOpen();
        held.store(true);
        for (;;) ::pause();
      }).detach();
    });
  } catch (const std::exception&) {
    return;  // no thread to be had: the threads go on
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs) +
                        (ending ? PythonModule::cMostEndingWait : std::chrono::seconds(0));
  while (!held.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PythonModule::HostWritesDone(deadline);
}
