// What the units of the Python host share; included only by them (it brings
// Python.h, which must come before every other header of a unit).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.ManagedHost.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Platform::PythonHost {

using namespace Kestro::Core;

// The file name of every script's code, which tells a script's frames from
// those of modules.
inline constexpr const char* cScriptFileName = "<script>";
// The file name of the host's own Python code (its start-up code), which
// tells its frames from a script's and from those of modules.
inline constexpr const char* cHostCodeFileName = "<kestro start-up>";

// The kinds of line a script writes.
enum class TLineKind : int { Output = 0, Error = 1, Warning = 2 };

// A descriptor and the file it names.
struct TOpenDescriptor {
  int Fd;
  dev_t Device;
  ino_t Inode;
};

struct TRunOutput;

// One run, as the thread that runs it finds it (`CurrentRun`).
struct TRunContext {
  IKSScriptCallback* Callback = nullptr;
  TEvent* TerminateEvent = nullptr;
  // Ends the clean-up the stop (TerminateEvent) lets run (see
  // Kestro.Platform.Python.Stop.cpp), or null.
  TEvent* CleanUpEndEvent = nullptr;
  // Where its lines go, shared with the threads its script starts (see
  // Kestro.Platform.Python.Streams.cpp); null for a run without output
  // (a syntax check).
  std::shared_ptr<TRunOutput> Output;
  // The run this one interrupted on the same thread (a script that made the
  // engine run another), or null.
  TRunContext* Outer = nullptr;
  // The next program the script starts is waited for from its start
  // (subprocess's run() and call() start a program and wait for it).
  bool NextProgramWaited = false;
  // The programs the script waits for, which a stop ends.
  struct TWaitedProgram {
    long Pid;
    int Waits;
  };
  std::vector<TWaitedProgram> WaitedPrograms;
  // The descriptors above 2 open when the run started, by number: the
  // host's, which the script may not close or replace. Listed on first need
  // (see HostDescriptorsOf), which comes before the script can open one.
  std::vector<TOpenDescriptor> HostDescriptors;
  bool DescriptorsListed = false;
  // The runs of the other scripts that run at the same time, while this
  // one is among them (see TScriptProcessCheck).
  TRunContext* PreviousRunning = nullptr;
  TRunContext* NextRunning = nullptr;
  // The descriptors the script opened by number (os.open, os.pipe ...) and
  // neither closed nor handed to a file object or socket, which would close
  // them: closed when the script ends, as a process's are when it exits.
  std::vector<TOpenDescriptor> RawDescriptors;
  // The threads the script started (directly or through them), once it
  // started one; see TScriptThreads.
  struct TScriptThreads* Threads = nullptr;
  // The thread that runs the script's code, while it runs (0 before and
  // after): where an interrupt of the script goes.
  unsigned long CodeThread = 0;
  // Its thread state then (null before and after).
  PyThreadState* CodeState = nullptr;
  // What threading knows that thread as while the code runs (owned), once
  // asked for (see ModuleScriptMainThread).
  PyObject* MainThread = nullptr;
  // A number no other run of the process has (set by TRunScope): what the
  // run registers to be ended with it is marked with it.
  uint64_t Serial = 0;
  // Whether anything was marked with the serial (it was asked for): only
  // then has the run's end something of it to end (see EndRunFinalizers).
  bool SerialGiven = false;
};

// The threads a script started and that may still run after it: counted
// so that the script's globals, which their functions use, stay whole until
// the last of them ends. Counted references (the run and each thread), with
// the interpreter's lock held.
struct TScriptThreads {
  int References = 1;
  int Alive = 0;
  // Set when the script ended while a thread still ran: its globals (owned),
  // emptied when the last thread ends.
  PyObject* Globals = nullptr;
  // The script's run while its code runs, else null.
  TRunContext* Run = nullptr;
};

// The innermost run of the calling thread, or null.
TRunContext* CurrentRun() noexcept;

// Makes `run` the calling thread's current run for its lifetime, and gives
// it its serial.
class TRunScope {
 public:
  explicit TRunScope(TRunContext& run);
  ~TRunScope();
  TRunScope(const TRunScope&) = delete;
  TRunScope& operator=(const TRunScope&) = delete;

 private:
  TRunContext& FRun;
};

// An owned reference to a Python object.
class TPyRef {
 public:
  TPyRef() noexcept = default;
  // Takes over a new reference (null allowed).
  explicit TPyRef(PyObject* owned) noexcept : FObj(owned) {}
  TPyRef(const TPyRef&) = delete;
  TPyRef& operator=(const TPyRef&) = delete;
  TPyRef(TPyRef&& other) noexcept : FObj(other.Release()) {}
  TPyRef& operator=(TPyRef&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~TPyRef() { Py_XDECREF(FObj); }
  PyObject* Get() const noexcept { return FObj; }
  explicit operator bool() const noexcept { return FObj != nullptr; }
  PyObject* Release() noexcept {
    PyObject* p = FObj;
    FObj = nullptr;
    return p;
  }
  void Reset(PyObject* owned = nullptr) noexcept {
    Py_XDECREF(FObj);
    FObj = owned;
  }

 private:
  PyObject* FObj = nullptr;
};

// Runs `body` with the interpreter's lock released (for calls into the
// engine); an exception it raises comes back as false with its message.
template <class F>
bool WithoutGil(F&& body, std::string& error) {
  PyThreadState* saved = PyEval_SaveThread();
  bool ok = true;
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    error = ExceptionMessage(e);
    ok = false;
  } catch (...) {
    error = "Unknown exception";
    ok = false;
  }
  PyEval_RestoreThread(saved);
  return ok;
}

// Text of engine strings as Python str (invalid UTF-8 as U+FFFD); a new
// reference, null with an error set.
PyObject* StrFromUtf8(const std::string& text);
// The UTF-8 text of a str, or of str(object); never fails (a failure of
// str() gives the type's name in angle brackets).
std::string Utf8Of(PyObject* object);

// A Variant as a Python value; a new reference, null with an error set.
PyObject* ToPython(const Variant& value);
// A Python value as a Variant (see the host's header); never fails.
Variant FromPython(PyObject* value);

// Sends one line of the run through its callback with the lock released;
// false with a Python error set when the engine refuses it. An error line
// with a `textLine` (the error that ended the run, at that line of the text)
// goes to the callback's IKSScriptErrorLineReceiver when it has one.
bool EmitLine(TRunContext& run, TLineKind kind, const std::string& line, int32_t textLine = 0);

// --- the interpreter (Kestro.Platform.Python.Interpreter.cpp) ---

// Starts the interpreter on first use (once for the process); raises
// Exception with the reason when it cannot start, then and at every later
// call.
void EnsureInterpreter();

// The interpreter's lock for the calling thread, for its lifetime.
class TGilState {
 public:
  TGilState() : FState(PyGILState_Ensure()) {}
  ~TGilState() { PyGILState_Release(FState); }
  TGilState(const TGilState&) = delete;
  TGilState& operator=(const TGilState&) = delete;

 private:
  PyGILState_STATE FState;
};

// The Python code the interpreter runs once as it starts
// (Kestro.Platform.Python.StartUp.py), as the build put it into the module
// (embed-start-up.cmake writes their definitions): its text, and its code
// compiled and marshalled (cStartUpCodeSize bytes; none when the build did
// not find the runtime's python3) for the runtime of that magic number.
extern const char cStartUpText[];
extern const long cStartUpMagic;
extern const unsigned char cStartUpCode[];
extern const size_t cStartUpCodeSize;
// Runs the start-up code in `globals` (Kestro.Platform.Python.StartUpCode.cpp):
// a new reference to its result, or null with the error set.
PyObject* RunStartUpCode(PyObject* globals);

// --- errors of a run (Kestro.Platform.Python.Errors.cpp) ---

// What the pending error means for the run: its error line (empty for an
// exit with success), and whether it is a stop.
struct TRunError {
  std::string Line;
  // The line of the text that Line names; 0 when it names none.
  int32_t TextLine = 0;
  bool Stopped = false;
};

// Takes the pending error (cleared) as the run's error.
TRunError TakeRunError();

// --- the standard streams of scripts (Kestro.Platform.Python.Streams.cpp) ---

// The functions of "_kestro" behind sys.stdout and sys.stderr.
extern PyMethodDef gStreamMethods[];
// The functions of "_kestro" that tell threading which thread is a
// script's main thread (Kestro.Platform.Python.ProcessState.cpp).
extern PyMethodDef gThreadMethods[];
// Gives the run its output for its lifetime (made with its callback set);
// at its end every line that reached the run's streams, partial last lines
// too, has gone to the callback, which is not called again. With the
// interpreter's lock held.
class TRunOutputScope {
 public:
  explicit TRunOutputScope(TRunContext& run);
  ~TRunOutputScope();
  TRunOutputScope(const TRunOutputScope&) = delete;
  TRunOutputScope& operator=(const TRunOutputScope&) = delete;

 private:
  TRunContext& FRun;
};
// Bytes the calling thread writes to its standard output (kind 0) or error
// (1): its run's lines, cut as a program's output is; a thread without a
// live run writes them to descriptor 1 or 2. False with a Python error set
// when the engine refuses a line.
bool WriteStream(int kind, std::string_view bytes);
// os.write(fd, data) from a thread that writes for a run, to descriptor 1
// or 2: the data goes to that run's output or error; the number of bytes
// written, or null with an error set. `taken` false (nothing done, no
// error) for any other write.
PyObject* WriteOsStream(long fd, PyObject* data, bool& taken);
// A warning of a thread without a run of its own: a warning line of the run
// whose script started it while that run lives, else a line on descriptor 2.
void WriteThreadWarning(std::string_view text);
// At the end of the script, before its error line: shows what reached its
// streams and the host's own descriptors 1 and 2 so far, partial last lines
// too (refusals are dropped: the run is over).
void FlushRun(TRunContext& run);
// What the calling thread's run's pipes hold now goes to the run (with the
// interpreter's lock held, which it lets go meanwhile). A wait that saw a
// program end calls it before it returns: what the program wrote to both
// streams is then the run's before anything the script does next.
void ReadRunPipes();
// Waits until no write of a thread to the host's descriptors 1 and 2 is
// under way, until `deadline` at the latest; whether none is.
bool HostWritesDone(std::chrono::steady_clock::time_point deadline);
// The run's output locked (nothing when it has none), for a line the host
// sends itself.
std::unique_lock<std::mutex> LockOutput(TRunContext& run);
// Whether `fd` is a descriptor of a run's pipes (or a copy of 1 or 2 kept
// for the next one); the lowest of them from `low` up to `high` (not
// included), or -1.
bool IsRunStreamDescriptor(long fd);
long FirstRunStreamDescriptorIn(long low, long high);
// Whether `fd` is a standard stream of a script: 0 to 2, or a descriptor
// of a run's pipes. The host holds them (no script closes or replaces
// them), and scripts write to them.
inline bool IsStandardStreamDescriptor(long fd) { return (fd >= 0 && fd <= 2) || IsRunStreamDescriptor(fd); }
// The script's text for the run's lifetime (null: forgotten, before the
// text goes), which the run's threads see too.
void SetScriptText(TRunContext& run, const std::string* text);
// The lines of the script the calling thread runs, or whose run started
// it while that run lives, as linecache keeps a file's (universal
// newlines, each with its line end): a new reference to a list, empty
// when there is none; null with an error set.
PyObject* CallingScriptLines();
// The function a thread that the calling thread starts runs: `function`
// with the calling thread's run as the one it writes to (a new reference;
// null with an error set).
PyObject* BindThreadOutput(PyObject* function);
// A program the calling thread starts gets its run's streams where it
// would get the host's: the standard output and error arguments at those
// indexes of `tuple` (a new tuple) that are -1 (inherited), 1 or 2 become
// the run's pipes. False with a Python error set.
bool GiveProgramRunStreams(PyObject* tuple, Py_ssize_t outIndex, Py_ssize_t errIndex);
// The same for os.posix_spawn's keywords: the run's pipes go on 1 and 2
// before the given file actions.
bool GiveSpawnRunStreams(PyObject* keywords);

// --- the stop of a script (Kestro.Platform.Python.Stop.cpp) ---

// Starts the thread that stops the runs whose terminate event is signalled
// (once, when the interpreter has started).
void StartStopWatcher();
// With the interpreter's lock held, on the run's thread, around the
// script's code: from WatchRun on, the run's signalled terminate event
// stops the script; after UnwatchRun it does not, and what the stop kept of
// the thread is let go (the trace it left on the thread is the caller's to
// take off). UnwatchRun tells whether the run was stopped while the
// script's code ran (the stop raised in it or not).
uint64_t WatchRun(TRunContext& run);
bool UnwatchRun(uint64_t id);
// Raises the stop in the calling thread (with the interpreter's lock held).
void RaiseScriptStop();
// PyThreadState_SetAsyncExc for that thread state, as it runs Python code
// (with the interpreter's lock held), also while its thread's number names
// a thread being started too; false when none was set.
bool SetAsyncException(PyThreadState* thread, PyObject* exception);
// The host's stop signal: sent only to a thread that waits (see
// TStoppableWait), and open only inside such a wait: blocked on every
// thread elsewhere.
int StopSignal();
// Puts in place the handler of the host's stop signal, which ends the
// wait it comes in (once, before the interpreter notes the process's
// signal handlers), and blocks the signal on the calling thread.
void InstallStopSignal();

// The waits of a script's code that a stop ends (see Stop.cpp), used by the
// guards of those waits, with the interpreter's lock held:
// Whether a stop can end the calling thread's waits: it runs a script's
// code (between WatchRun and UnwatchRun).
bool StoppableThread() noexcept;
// True, with the stop raised, when the calling thread's run is stopped and
// the thread is not handling the stop (an `except` or `finally` that the
// stop started, whose waits are its clean-up) or that clean-up is over (its
// time has run out, or the run was terminated); never in the host's own
// Python code, nor in a finalizer before the clean-up is over.
bool RaisedStop();
// Sets the stop's signal in `mask` as the host has it on a thread outside
// the waits a stop ends (blocked): for a mask a script sets.
void KeepStopSignalAsHostHasIt(sigset_t& mask) noexcept;
// Takes the stop's signal if it is pending on the calling thread: a send
// that came once the wait it was to end was over.
void TakePendingStopSignal();
// Around a blocking call of a thread that StoppableThread() names: the
// stop's signal, sent to it while it is stopped, makes the call fail with
// EINTR (a call that has done part of its work returns that part).
// `unblock`: the signal is unblocked for the lifetime (a call that takes a
// signal mask of its own does without).
class TStoppableWait {
 public:
  explicit TStoppableWait(bool unblock = true);
  ~TStoppableWait();
  TStoppableWait(const TStoppableWait&) = delete;
  TStoppableWait& operator=(const TStoppableWait&) = delete;
  bool Stopped() const;

 private:
  struct TWatchedThread* FThread;
  bool FUnblocked;
};
// Around the start of a program by the calling thread: the program
// inherits the stop's signal unblocked, as a program of its own would have
// it (none is sent meanwhile).
class TStopSignalOpen {
 public:
  TStopSignalOpen();
  ~TStopSignalOpen();
  TStopSignalOpen(const TStopSignalOpen&) = delete;
  TStopSignalOpen& operator=(const TStopSignalOpen&) = delete;

 private:
  sigset_t FBefore;
};
// The calling thread's signal mask may change (a script sets it), or, with
// `everyThread`, any thread's (code past the fence): the waits ask for it
// again each time.
void SignalMaskMayChange(bool everyThread);
// Whether any thread's signal mask may have been changed by code past the
// fence.
bool SignalMasksVary() noexcept;
// poll() with the interpreter's lock released (timeoutMs < 0: no end): the
// count of ready descriptors (0 at the time-out), or -1 with the stop or
// the error raised.
int StoppablePoll(struct pollfd* fds, nfds_t count, int64_t timeoutMs);
// The acquire of `lock` (timeoutUs < 0: no end) with the interpreter's
// lock released: PY_LOCK_INTR with the stop (or what a pending call
// raised) raised.
PyLockStatus StoppableAcquire(PyThread_type_lock lock, int64_t timeoutUs);

// --- the programs a script waits for (Kestro.Platform.Python.Programs.cpp) ---

// The functions of "_kestro" that mark a program's start and the waits for
// it (see the functions' documents there).
extern PyMethodDef gProgramMethods[];
// _kestro.guard_loaded (Kestro.Platform.Python.FunctionGuards.cpp).
extern PyMethodDef gGuardMethods[];
// A program the calling thread started (in a process group of its own,
// unless in a session of its own): hands it to the watcher of programs and,
// when the current run's next program is waited for from its start, counts
// that wait.
void ProgramStarted(long pid);
// At the stop of the run (with the interpreter's lock held): the programs
// its script started that still run, but not those in a session of their
// own, get SIGINT with everything in their process groups, as an interrupt
// from a terminal reaches the programs of its foreground group.
void InterruptRunPrograms(const TRunContext& run);
// At the end of a run, with the interpreter's lock held: when the run was
// stopped, kills the programs it was waiting for and waits until they have
// ended; in every case forgets them.
void EndWaitedPrograms(TRunContext& run);

// What a script leaves open of multiprocessing ends with it, as a
// program's exit ends it: `function` (of the start-up code, kept for the
// process's life) runs the finalizers with an exit priority that the run of
// the serial it is given registered, or every one for None.
void KeepEndFinalizers(PyObject* function);
// At the end of a script, on its thread with its run current and the
// interpreter's lock held: its finalizers run (a pool it left open is
// terminated, with its threads and workers).
void EndRunFinalizers(TRunContext& run);
// Once the program that runs scripts ends (its exit): every finalizer left
// runs and no program starts from then on, so that none is started after
// the watcher of programs has killed those it holds (a pool's threads would
// start its workers again). Called without the interpreter's lock.
void EndScriptProgramsAtExit();
// True for the first caller only, of this and EndScriptProgramsAtExit: the
// one that ends what scripts left open, once in the process.
bool BeginEndingScripts();
// With the interpreter's lock held: no program starts from now on, and
// every finalizer left runs.
void EndWhatScriptsLeftOpen();
// How long the end of the process waits for those finalizers.
inline constexpr std::chrono::seconds cMostEndingWait{5};
// Whether programs may no longer start (the program that runs scripts
// ends); the guards that start one refuse then. With the lock held.
bool ProgramStartsRefused();
// Raises the error of a program started once the program that runs scripts
// ends; returns null.
PyObject* RefuseProgramStart();

// A script's wait for a child, as waitid names it: P_PID and a program's
// id, P_PGID and a group (0: the caller's), or P_ALL; `Options` says what
// it reports (WEXITED, WSTOPPED, WCONTINUED, as waitid takes them).
struct TProgramWait {
  idtype_t Type;
  long Id;
  int Options;
  bool NoHang;
};
// A program the script started that the wait may report on now, with the
// interpreter's lock held: one with something to report, or, for a wait
// that does not hang, one still running (the wait then finds nothing).
// Otherwise it waits, and a stop of the run ends the wait (and, as the run
// ends, the programs it waited for). Only programs a script started count:
// a wait by a run sees the programs it started and those threads started,
// a thread's wait all of them. -1 with ChildProcessError set when there is
// none (a wait by number: the number is no program a script started), or
// with the stop set.
long AwaitProgram(const TProgramWait& wait);
// A wait reaped the program: no wait looks at it any more.
void ProgramReaped(long pid);

// --- the host's descriptors and the recursion limit (Kestro.Platform.Python.Holdings.cpp) ---

// The descriptors above 2 open now, by number.
std::vector<TOpenDescriptor> OpenDescriptors();
// The descriptors the host holds in `run`, listed now if they are not yet.
const std::vector<TOpenDescriptor>& HostDescriptorsOf(TRunContext& run);
// Something may open a descriptor: every running script whose descriptors
// are not listed yet gets them listed now, before the new one exists (a
// descriptor open when a script's first one opens is the host's). The
// fence calls this before each call that opens one.
void DescriptorsMayOpen();
// The descriptor or descriptors (an int, or a tuple of ints) that a call of
// the calling thread's run opened by number: noted when the script's own
// code made the call (a module's code keeps its descriptors where it
// chooses, in objects that may outlive the script).
void NoteRawDescriptors(PyObject* opened);
// A descriptor the run closed, or handed to an object that closes it.
void ForgetRawDescriptor(long fd);
// Those from `low` up to `high` (not included).
void ForgetRawDescriptors(long low, long high);
// Closes the run's raw descriptors that still name the file they named.
void CloseRawDescriptors(TRunContext& run);
// Keeps the descriptors open now as the host's for threads without a run,
// and the file /dev/null names now as the one scripts share with the host
// (once, when the interpreter starts).
void KeepStartDescriptors();
// Those descriptors (empty before).
const std::vector<TOpenDescriptor>& StartDescriptors();
// Whether `fd` is a descriptor the host holds, by number: a standard
// stream, or one open when the current run started (when the interpreter
// started, for a thread without a run) that still names the same file; a
// number the host let go and the script opened again is the script's.
bool IsHostDescriptor(long fd);
// Whether `fd` is, beyond the standard streams, one of the host's own
// descriptors: open when the interpreter started (before any script) and
// still naming the same file (its held copies of its output, its run
// history, its lock, the watcher's socket). A descriptor an earlier script
// opened and left to later ones (a helper process's pipe) is not.
bool IsOwnHostDescriptor(long fd);
// Whether the path (str, bytes or path-like; relative to `dirFd`, AT_FDCWD
// for the current folder) names the file of one of the host's own
// descriptors beyond its standard streams (its run history or transcript
// file by name, or any of them through /proc/self/fd/N or a link to it):
// checked before an open that writes.
bool NamesOwnHostFile(PyObject* path, int dirFd);
// Whether `fd`, just opened by path, is a pipe or socket of such a
// descriptor: only /proc/self/fd/N (or a link to it) names one, and the
// open copied it.
bool IsOwnHostPipe(int fd);
// The first descriptor from `low` up to `high` (not included) that the host
// holds, or -1.
long FirstHostDescriptorIn(long low, long high);
// Whether the file (device and inode) is one the host holds open: that of
// a standard stream or of a descriptor it held (any descriptor or open of
// that file counts: locks, flags and owners belong to the open file, which
// a duplicate shares), or the controlling terminal. /dev/null is nobody's.
bool IsHostFile(const struct stat& st);
bool NamesHostFile(long fd);
// Whether the path (as NamesOwnHostFile takes it, links followed) names
// such a file.
bool PathNamesHostFile(PyObject* path, int dirFd);
// The highest recursion limit the calling thread's stack and that of new
// threads hold.
int RecursionCap();
// The stack a thread needs for recursion up to RecursionCap().
size_t StackForRecursionCap();
// Lowers the interpreter's recursion limit to the cap of the calling
// thread (with the interpreter's lock held, at the start of a run).
void FitRecursionLimit();

// --- the fence around scripts (see Kestro.Platform.Python.Fence.h) ---

// The audit hook that refuses a script's calls that would end, signal or
// disarm the host: between the interpreter's pre-initialisation and its
// initialisation, once (Kestro.Platform.Python.AuditHook.cpp).
void InstallAuditHook();
// Keeps the runtime's folder of C extension modules, whose modules the
// hook lets load: once the interpreter is initialised (sys.path), before
// any script.
void KeepRuntimeExtensions();
// Guards the interpreter's own C functions that raise no audit event: once
// the interpreter is initialised, before any script; false with a Python
// error set (Kestro.Platform.Python.FunctionGuards.cpp).
bool InstallFunctionGuards();

// The module "_kestro" (for the interpreter's table of built-in modules).
PyObject* InitKestroModule();
// The exception that stops a script (derived from KeyboardInterrupt); valid
// once the module exists.
PyObject* StopExceptionType() noexcept;
// Waits `seconds` (not negative) or until the run (which has a terminate
// event) is stopped, with the interpreter's lock released: None, or null
// with the stop exception set. On the run's thread while its code runs, a
// wait of the script's (see RaisedStop).
PyObject* SleepInRun(TRunContext& run, double seconds);

// --- each script's folder and umask (Kestro.Platform.Python.FolderAndUmask.cpp) ---

// Notes the engine's folder (once, when the interpreter starts): where a
// thread goes back to when its own folder could not be noted.
void KeepEngineFolder();
// A script's code may change its folder or umask now (os.chdir, os.umask
// ...; a reach past the fence; a thread it starts, which shares them):
// on a script's thread, what its end puts back is noted first.
void FolderOrUmaskMayChange();
// Around one run, on its thread: the thread gets a folder and umask of its
// own for it (shared with the threads and programs the script starts), and
// those it had before back at `End` (the outermost run of the thread only: a
// script the engine runs for another script shares that one's).
class TScriptFolderScope {
 public:
  explicit TScriptFolderScope(const TRunContext& run);
  // A run left by an exception puts them back too, leaving the folder and
  // umask to any thread the script started.
  ~TScriptFolderScope();
  TScriptFolderScope(const TScriptFolderScope&) = delete;
  TScriptFolderScope& operator=(const TScriptFolderScope&) = delete;
  // Once the script has ended; `threadsRun`: threads it started still run.
  void End(bool threadsRun);
  // Notes the thread's folder and umask, which End puts back (once: the
  // first change is about to come).
  void NoteBeforeChange();

 private:
  bool FOutermost;
  bool FEnded = false;
  bool FNoted = false;
  // The thread's folder (a descriptor of it, or -1) and umask before the
  // run, once noted.
  int FFolder = -1;
  mode_t FUmask = 022;
};

// --- the memory limit (Kestro.Platform.Python.Memory.cpp) ---

// The setting that replaces the default limit, in megabytes.
inline constexpr const char* cMemoryLimitVariable = "KESTRO_PYTHON_MEMORY_LIMIT_MB";
// Twice the JavaScript heap: the same data takes about twice the room in
// Python objects, and the count includes the interpreter itself (about
// 5 MB after start-up) and every script that runs at the same time.
inline constexpr size_t cDefaultMemoryLimitMB = 512;
// The limit the setting asks for (the default when it is not set); raises
// Exception for a value that is not a whole number of megabytes in range.
size_t MemoryLimitMB();
// Wraps the interpreter's allocators so that it cannot hold more than
// `limitMB`: between its pre-initialisation and its initialisation, once.
void InstallMemoryLimit(size_t limitMB);
size_t InstalledMemoryLimitMB() noexcept;
// Whether the limit refused an allocation of this thread since the last
// call (clears the mark).
bool TakeMemoryRefused() noexcept;

}  // namespace Kestro::Platform::PythonHost
