// The programs a script starts: each in a process group of its own, handed
// to the engine's watcher of programs as it starts, in the C functions that
// start it (see Kestro.Platform.Python.ProgramGuards.cpp), so that it and
// what it started end with the program that runs the script, however that
// ends;
// and, while the script waits for it, ended with everything it started by a
// stop of the script.
//
// A stop is an exception raised in the script's thread; the clean-up it
// lets run is bounded and may itself be stopped, so Python code that would
// clean up after it (kill the program, wait for it) cannot be relied upon
// to run to its end. (At the stop the programs get SIGINT, as from a
// terminal, see InterruptRunPrograms; many end by it.) The script's
// subprocess functions therefore tell the host which programs it waits for
// (see Kestro.Platform.Python.StartUpCode.cpp), and the host itself kills
// them once the stopped script has ended, while each is still an unreaped
// child of the process (its number and its group's then name no other).
//
// The process's children are not all the script's: the engine's programs
// (the actions that run a program) and the watcher are children of the same
// process, and a wait that reaps one of them takes its exit code from the
// engine. So every program a script starts is noted here, and the script's
// waits (see the guards of os.wait and its kin in
// Kestro.Platform.Python.ProgramGuards.cpp) look only at those: a wait for any
// child waits for one of them, and with none raises ChildProcessError as it
// would in a process without children.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Process/Kestro.Platform.Process.h"

namespace Kestro::Platform::PythonHost {

namespace {

// The waited program of that number in `run`, or null.
TRunContext::TWaitedProgram* FindProgram(TRunContext& run, long pid) {
  for (TRunContext::TWaitedProgram& program : run.WaitedPrograms)
    if (program.Pid == pid) return &program;
  return nullptr;
}

void Forget(TRunContext& run, long pid) {
  auto& programs = run.WaitedPrograms;
  auto it = std::find_if(programs.begin(), programs.end(),
                         [pid](const TRunContext::TWaitedProgram& p) { return p.Pid == pid; });
  if (it != programs.end()) programs.erase(it);
}

// Counts one more wait for the program.
void AddWait(TRunContext& run, long pid) {
  if (pid <= 0) return;
  if (TRunContext::TWaitedProgram* known = FindProgram(run, pid)) {
    ++known->Waits;
    return;
  }
  run.WaitedPrograms.push_back({pid, 1});
}

bool StopDue(const TRunContext& run) {
  return run.TerminateEvent && run.TerminateEvent->IsSignaled();
}

// A program a script started and no wait has reaped yet, with the run that
// started it: null when a thread without a run started it (a thread a
// script started: which script is not known), cEnded once that run is
// over. Guarded by the interpreter's lock.
struct TScriptProgram {
  long Pid;
  const TRunContext* Owner;
};

const TRunContext* const cEnded = reinterpret_cast<const TRunContext*>(&cEnded);

std::vector<TScriptProgram>& ScriptPrograms() {
  static auto* programs = new std::vector<TScriptProgram>();  // lives as long as the interpreter
  return *programs;
}

bool IsScriptProgram(long pid) {
  const std::vector<TScriptProgram>& programs = ScriptPrograms();
  return std::any_of(programs.begin(), programs.end(), [pid](const TScriptProgram& p) { return p.Pid == pid; });
}

// Whether a wait for any child, made by `run` (null: by a thread without a
// run), sees the program: a run sees those it started and those threads
// started; a thread sees all of them.
bool SeenBy(const TScriptProgram& program, const TRunContext* run) {
  return !run || program.Owner == run || !program.Owner;
}

// The process group of the program, or -1.
long GroupOf(long pid) { return ::getpgid(static_cast<pid_t>(pid)); }

// The programs the wait may end with, in the order they started.
std::vector<long> Candidates(const TProgramWait& wait) {
  std::vector<long> found;
  if (wait.Type == P_PID) {
    if (IsScriptProgram(wait.Id)) found.push_back(wait.Id);
    return found;
  }
  const TRunContext* run = CurrentRun();
  // Every program a script starts leads a process group of its own, never
  // the host's: a wait for the caller's group (0, or the host's group by its
  // number) is one for any of them, as it would be in a process whose
  // children stayed in its group.
  const bool anyGroup = wait.Type == P_ALL || wait.Id == 0 || wait.Id == ::getpgrp();
  for (const TScriptProgram& program : ScriptPrograms())
    if (SeenBy(program, run) && (anyGroup || GroupOf(program.Pid) == wait.Id)) found.push_back(program.Pid);
  return found;
}

// Whether the program has something the wait would report (waitid's
// answer, leaving it unreaped); a program that is no child of the process
// any more (reaped past the guards) is forgotten.
bool Ready(long pid, int options) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, options | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
  if (errno == ECHILD) {
    ProgramReaped(pid);
    return false;
  }
  // Options the system refuses: the wait itself says so.
  return true;
}

// Waits up to `cPollMs` for one of the programs to end, without the
// interpreter's lock (a pidfd becomes readable as its process ends; a
// change of another kind, a stop or a program started meanwhile is seen
// at the next look).
constexpr int cPollMs = 50;

void PollPrograms(const std::vector<long>& pids) {
  std::vector<pollfd> fds;
  fds.reserve(pids.size());
  for (long pid : pids) {
    const int fd = Platform::OpenProcessDescriptor(static_cast<pid_t>(pid));
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  PyThreadState* saved = PyEval_SaveThread();
  ::poll(fds.data(), fds.size(), cPollMs);
  PyEval_RestoreThread(saved);
  for (const pollfd& fd : fds) ::close(fd.fd);
}

// The waits a blocking wait counts for the run's programs it waits for
// (a stop of the run meanwhile ends them, as it ends any program the
// script waits for), taken back as the wait returns.
class TWaitMarks {
 public:
  explicit TWaitMarks(TRunContext* run) : FRun(run) {}
  ~TWaitMarks() {
    if (!FRun || StopDue(*FRun)) return;
    for (long pid : FMarked) {
      TRunContext::TWaitedProgram* program = FindProgram(*FRun, pid);
      if (program && (--program->Waits <= 0 || !IsScriptProgram(pid))) Forget(*FRun, pid);
    }
  }
  TWaitMarks(const TWaitMarks&) = delete;
  TWaitMarks& operator=(const TWaitMarks&) = delete;

  void Mark(const std::vector<long>& pids) {
    if (!FRun) return;
    for (long pid : pids)
      if (std::find(FMarked.begin(), FMarked.end(), pid) == FMarked.end()) {
        AddWait(*FRun, pid);
        FMarked.push_back(pid);
      }
  }

 private:
  TRunContext* FRun;
  std::vector<long> FMarked;
};

// _kestro.run_serial(): the serial of the calling thread's run, or None;
// asked for by what marks itself to be ended with the run.
PyObject* ModuleRunSerial(PyObject*, PyObject*) {
  if (TRunContext* run = CurrentRun()) {
    run->SerialGiven = true;
    return PyLong_FromUnsignedLongLong(run->Serial);
  }
  Py_RETURN_NONE;
}

// _kestro.programs_killed(): whether the host has killed every program it
// started (a terminate of the run): those scripts started, the workers of
// their pools and the helpers of multiprocessing among them.
PyObject* ModuleProgramsKilled(PyObject*, PyObject*) { return PyBool_FromLong(Platform::StartedProgramsKilled()); }

// _kestro.wait_next_program(flag): whether the next program started is
// waited for from its start.
PyObject* ModuleWaitNextProgram(PyObject*, PyObject* flag) {
  const int value = PyObject_IsTrue(flag);
  if (value < 0) return nullptr;
  if (TRunContext* run = CurrentRun()) run->NextProgramWaited = value != 0;
  Py_RETURN_NONE;
}

// _kestro.waiting_for(pid): the script waits for the program.
PyObject* ModuleWaitingFor(PyObject*, PyObject* arg) {
  const long pid = PyLong_AsLong(arg);
  if (pid == -1 && PyErr_Occurred()) return nullptr;
  if (TRunContext* run = CurrentRun()) AddWait(*run, pid);
  Py_RETURN_NONE;
}

// _kestro.waited(pid, ended): a wait for the program is over; once the
// program has ended (and been waited to its end) it is forgotten. A wait
// that ends while the run is stopped changes nothing: the program stays to
// be killed with its group as the script ends, also when the script's own
// clean-up (subprocess's kill and wait) has already reaped it, since what
// it started may still run in its group.
PyObject* ModuleWaited(PyObject*, PyObject* args) {
  long pid = 0;
  int ended = 0;
  if (!PyArg_ParseTuple(args, "lp:waited", &pid, &ended)) return nullptr;
  TRunContext* run = CurrentRun();
  if (!run || StopDue(*run)) Py_RETURN_NONE;
  TRunContext::TWaitedProgram* program = FindProgram(*run, pid);
  if (program && (ended || --program->Waits <= 0)) Forget(*run, pid);
  Py_RETURN_NONE;
}

// Kills the program with what it started and waits until it has ended (it
// stays for its Popen object to collect). A program already collected (the
// script's own clean-up killed and waited for it) may have left what it
// started in its process group: the group is killed. Its id cannot name
// anything else, as an id is not handed out again while a group of that id
// has members.
void Kill(const TRunContext::TWaitedProgram& program) {
  const pid_t pid = static_cast<pid_t>(program.Pid);
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (pid > 0) ::kill(-pid, SIGKILL);
    return;
  }
  Platform::KillProcessTree(pid);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

}  // namespace

PyMethodDef gProgramMethods[] = {
    {"wait_next_program", &ModuleWaitNextProgram, METH_O, nullptr},
    {"waiting_for", &ModuleWaitingFor, METH_O, nullptr},
    {"waited", &ModuleWaited, METH_VARARGS, nullptr},
    {"run_serial", &ModuleRunSerial, METH_NOARGS, nullptr},
    {"programs_killed", &ModuleProgramsKilled, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

void ProgramStarted(long pid) {
  if (pid <= 0) return;
  Platform::WatchStartedProgram(static_cast<pid_t>(pid));
  TRunContext* run = CurrentRun();
  // (A number noted before was reaped past the guards and is this
  // program's now.)
  ProgramReaped(pid);
  ScriptPrograms().push_back({pid, run});
  if (run && run->NextProgramWaited) {
    run->NextProgramWaited = false;
    AddWait(*run, pid);
  }
}

void InterruptRunPrograms(const TRunContext& run) {
  for (const TScriptProgram& program : ScriptPrograms()) {
    const pid_t pid = static_cast<pid_t>(program.Pid);
    // Each leads its group (unreaped, its number names no other).
    if (program.Owner == &run && ::getsid(pid) != pid) ::kill(-pid, SIGINT);
  }
}

void ProgramReaped(long pid) {
  std::erase_if(ScriptPrograms(), [pid](const TScriptProgram& p) { return p.Pid == pid; });
}

long AwaitProgram(const TProgramWait& wait) {
  TRunContext* run = CurrentRun();
  TWaitMarks marks(run);
  for (;;) {
    std::vector<long> candidates = Candidates(wait);
    if (candidates.empty()) {
      errno = ECHILD;
      PyErr_SetFromErrno(PyExc_OSError);
      return -1;
    }
    for (long pid : candidates)
      if (Ready(pid, wait.Options)) return pid;
    // Some may have been forgotten: look again before waiting.
    candidates = Candidates(wait);
    if (candidates.empty()) continue;
    // The wait itself answers that none has anything to report.
    if (wait.NoHang) return candidates.front();
    marks.Mark(candidates);
    PollPrograms(candidates);
    // The run's thread, while its code runs, as its other waits; after that
    // (a finalizer at its end) at the stop.
    if (!run) continue;
    if (StoppableThread() ? RaisedStop() : StopDue(*run) && (RaiseScriptStop(), true)) return -1;
  }
}

void EndWaitedPrograms(TRunContext& run) {
  run.NextProgramWaited = false;
  // What the run started and left unreaped is no longer any run's to wait
  // for by "any child" (a thread it left may still wait for it by number).
  for (TScriptProgram& program : ScriptPrograms())
    if (program.Owner == &run) program.Owner = cEnded;
  if (run.WaitedPrograms.empty()) return;
  std::vector<TRunContext::TWaitedProgram> programs;
  programs.swap(run.WaitedPrograms);
  const bool stopped = StopDue(run);
  PyThreadState* saved = PyEval_SaveThread();
  if (stopped)
    for (const TRunContext::TWaitedProgram& program : programs) Kill(program);
  PyEval_RestoreThread(saved);
}

// --- what scripts leave open of multiprocessing ----------------------------------

namespace {

PyObject* gEndFinalizers = nullptr;  // the start-up code's function; lives as long as the process
bool gProgramStartsRefused = false;  // guarded by the interpreter's lock
std::atomic<bool> gEndingScripts{false};  // set by the first to end what scripts left open

// Calls the function for the serial (None: every finalizer left); what it
// raises (a stop of the run, which ends a wait in a finalizer) ends it.
void RunEndFinalizers(PyObject* serial) {
  if (!gEndFinalizers) return;
  TPyRef done(PyObject_CallOneArg(gEndFinalizers, serial));
  PyErr_Clear();
}

}  // namespace

void KeepEndFinalizers(PyObject* function) {
  if (!gEndFinalizers) gEndFinalizers = Py_NewRef(function);
}

void EndRunFinalizers(TRunContext& run) {
  // Nothing marked with the run's serial: nothing of it to end (most
  // scripts never load multiprocessing).
  if (!run.SerialGiven) return;
  TPyRef serial(PyLong_FromUnsignedLongLong(run.Serial));
  if (!serial) {
    PyErr_Clear();
    return;
  }
  RunEndFinalizers(serial.Get());
}

bool ProgramStartsRefused() { return gProgramStartsRefused; }

PyObject* RefuseProgramStart() {
  PyErr_SetString(PyExc_PermissionError,
                  "starting a program is not available to scripts: the program that runs them is ending");
  return nullptr;
}

bool BeginEndingScripts() { return !gEndingScripts.exchange(true); }

void EndWhatScriptsLeftOpen() {
  gProgramStartsRefused = true;
  RunEndFinalizers(Py_None);
}

void EndScriptProgramsAtExit() {
  // Ended already (or being ended) by whoever held the scripts' threads
  // before the exit, who may keep the interpreter's lock to the end.
  if (!BeginEndingScripts()) return;
  // A finalizer waits for the threads and programs it ends (a pool joins
  // its threads and workers), which a program that ignores SIGTERM could
  // hold for ever: the exit waits for them a bounded time, and then goes
  // on to kill the programs, which start no new ones meanwhile.
  struct TEnding {
    std::mutex Lock;  // guards Done
    std::condition_variable Changed;
    bool Done = false;
  };
  auto ending = std::make_shared<TEnding>();
  {
    PyGILState_STATE gil = PyGILState_Ensure();
    gProgramStartsRefused = true;
    PyGILState_Release(gil);
  }
  try {
    std::thread([ending] {
      PyGILState_STATE gil = PyGILState_Ensure();
      EndWhatScriptsLeftOpen();
      PyGILState_Release(gil);
      std::lock_guard guard(ending->Lock);
      ending->Done = true;
      ending->Changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: the watcher still kills the programs, and none starts
  }
  std::unique_lock lock(ending->Lock);
  ending->Changed.wait_for(lock, cMostEndingWait, [&] { return ending->Done; });
}

}  // namespace Kestro::Platform::PythonHost
