// The fence's guards on the programs a script starts and its waits (see
// Kestro.Platform.Python.FunctionGuards.h): each program starts in a process
// group of its own and goes to the watcher of programs; a script's waits for
// children look only at the programs scripts started; and a stop ends a
// wait.
#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <climits>
#include <string>
#include <string_view>

namespace Kestro::Platform::PythonHost {

// time.sleep(seconds): a stop of the run the calling thread runs ends the
// wait. What the original refuses (a negative length, NaN, one beyond its
// range, no number) it is given to say so.
PyObject* HandleSleep(const TCall& call) {
  TRunContext* run = CurrentRun();
  PyObject* arg = call.Arg(0);
  if (!run || !run->TerminateEvent || call.Count != 1 || !arg) return call.CallOriginal();
  double seconds = 0;
  if (PyFloat_Check(arg)) {
    seconds = PyFloat_AS_DOUBLE(arg);
  } else {
    TPyRef index(PyNumber_Index(arg));
    seconds = index ? PyLong_AsDouble(index.Get()) : -1;
    PyErr_Clear();
  }
  // The original counts in nanoseconds, in 64 bits.
  constexpr double cLongest = 9223372036854775807.0 / 1e9;
  if (!(seconds >= 0 && seconds < cLongest)) return call.CallOriginal();
  return SleepInRun(*run, seconds);
}

// os.system(command): the shell runs through subprocess, as any program a
// script starts (a shell forked directly would be one the watcher does not
// know); the answer is the shell's wait status, as os.system's contract says.
PyObject* HandleSystem(const TCall& call) {
  TPyRef tuple, dict;
  if (!call.ToTupleAndDict(tuple, dict)) return nullptr;
  static const char* cKeywords[] = {"command", nullptr};
  PyObject* encoded = nullptr;
  if (!PyArg_ParseTupleAndKeywords(tuple.Get(), dict.Get(), "O&:system", const_cast<char**>(cKeywords),
                                   &PyUnicode_FSConverter, &encoded))
    return nullptr;
  TPyRef command(encoded);
  TPyRef subprocess(PyImport_ImportModule("subprocess"));
  TPyRef code(subprocess ? PyObject_CallMethod(subprocess.Get(), "call", "([ssO])", "/bin/sh", "-c", command.Get())
                         : nullptr);
  long value = 0;
  if (!code) return nullptr;
  if (!LongOf(code.Get(), value)) {
    PyErr_SetString(PyExc_TypeError, "subprocess.call did not answer an exit code");
    return nullptr;
  }
  return PyLong_FromLong(value < 0 ? -value : value << 8);
}

// --- waits for children ---
//
// The process's children are not all the script's (see
// Kestro.Platform.Python.Programs.cpp): each wait looks at the programs
// scripts started only, one at a time and without hanging, through the
// original wait of that program (so the answer has its usual form), and
// between looks waits as AwaitProgram does, which a stop ends.

namespace {

// waitid's id type of a pidfd (the C library's headers lack the name).
constexpr long cWaitForPidFd = 3;

// What waitpid's options make waitid report.
int ReportedBy(long options) {
  int reported = WEXITED;
  if (options & WUNTRACED) reported |= WSTOPPED;
  if (options & WCONTINUED) reported |= WCONTINUED;
  return reported | static_cast<int>(options & (__WALL | __WCLONE | __WNOTHREAD));
}

// A wait reported on the program (`reaped`: its end, which reaped it).
// What it wrote to the run's streams is the run's before the script goes
// on: a wait that does not hang may be the one that finds it ended, so
// the drain follows the report, whichever wait made it.
void ReportedProgram(long pid, bool reaped) {
  if (reaped) ProgramReaped(pid);
  ReadRunPipes();
}

// The wait that waitpid(pid, options) makes.
TProgramWait WaitOfPid(long pid, long options) {
  TProgramWait wait{P_ALL, 0, ReportedBy(options), (options & WNOHANG) != 0};
  if (pid > 0) {
    wait.Type = P_PID;
    wait.Id = pid;
  } else if (pid == 0 || pid < -1) {
    wait.Type = P_PGID;
    wait.Id = -pid;
  }
  return wait;
}

// waitpid and wait4 (wait and wait3 through them): (pid, status, ...), the
// pid 0 when nothing was reported.
PyObject* WaitByPid(const TCall& call, std::string_view original, const TProgramWait& wait, long options) {
  for (;;) {
    const long pid = AwaitProgram(wait);
    if (pid < 0) return nullptr;
    TPyRef tuple(Py_BuildValue("(ll)", pid, options | WNOHANG));
    TPyRef result(tuple ? CallPosixOriginal(call, original, tuple.Get()) : nullptr);
    long found = 0, status = 0;
    if (!result || !PyTuple_Check(result.Get()) || PyTuple_GET_SIZE(result.Get()) < 2 ||
        !LongOf(PyTuple_GET_ITEM(result.Get(), 0), found) || !LongOf(PyTuple_GET_ITEM(result.Get(), 1), status))
      return result.Release();
    if (found == 0 && !wait.NoHang) continue;
    if (found > 0) ReportedProgram(found, WIFEXITED(status) || WIFSIGNALED(status));
    return result.Release();
  }
}

}  // namespace

PyObject* HandleWait(const TCall& call) { return WaitByPid(call, "waitpid", WaitOfPid(-1, 0), 0); }

// waitpid(pid, options), wait4(pid, options).
PyObject* HandleWaitPid(const TCall& call) {
  long pid = 0, options = 0;
  if (!LongOf(call.Arg(0, "pid"), pid) || !LongOf(call.Arg(1, "options"), options)) return call.CallOriginal();
  return WaitByPid(call, call.Spec->Name, WaitOfPid(pid, options), options);
}

PyObject* HandleWait3(const TCall& call) {
  long options = 0;
  if (!LongOf(call.Arg(0, "options"), options)) return call.CallOriginal();
  return WaitByPid(call, "wait4", WaitOfPid(-1, options), options);
}

// waitid(idtype, id, options): a waitid_result, or None when nothing was
// reported.
PyObject* HandleWaitid(const TCall& call) {
  long type = 0, id = 0, options = 0;
  if (!LongOf(call.Arg(0), type) || !LongOf(call.Arg(1), id) || !LongOf(call.Arg(2), options))
    return call.CallOriginal();
  TProgramWait wait{P_ALL, 0, static_cast<int>(options & ~(WNOHANG | WNOWAIT)), (options & WNOHANG) != 0};
  if (type == P_PID || type == P_PGID) {
    wait.Type = static_cast<idtype_t>(type);
    wait.Id = id;
  } else if (type == cWaitForPidFd) {
    wait.Type = P_PID;
    wait.Id = id >= 0 && id <= INT_MAX ? PidOfProcessDescriptor(static_cast<int>(id)) : -1;
    // No process's descriptor: the original says what is wrong.
    if (wait.Id <= 0) return call.CallOriginal();
  } else if (type != P_ALL) {
    return call.CallOriginal();
  }
  for (;;) {
    const long pid = AwaitProgram(wait);
    if (pid < 0) return nullptr;
    TPyRef tuple(Py_BuildValue("(ill)", static_cast<int>(P_PID), pid, options | WNOHANG));
    TPyRef result(tuple ? CallPosixOriginal(call, "waitid", tuple.Get()) : nullptr);
    if (!result) return nullptr;
    if (result.Get() == Py_None) {
      if (wait.NoHang) return result.Release();
      continue;
    }
    TPyRef code(PyObject_GetAttrString(result.Get(), "si_code"));
    long value = 0;
    if (!code) PyErr_Clear();
    ReportedProgram(pid, !(options & WNOWAIT) && LongOf(code.Get(), value) &&
                             (value == CLD_EXITED || value == CLD_KILLED || value == CLD_DUMPED));
    return result.Release();
  }
}

// The programs a script starts run in a process group of their own (or a
// session of their own, when asked for) and go to the watcher as they
// start, below subprocess and multiprocessing.

namespace {

// _posixsubprocess.fork_exec(args, executable_list, close_fds, pass_fds
// [3], cwd, env, p2cread [6], p2cwrite, c2pread, c2pwrite [9], errread
// [10], errwrite [11], ..., call_setsid [15], pgid_to_set [16], ...).
constexpr Py_ssize_t cForkExecPassed = 3;
// The tags of os.posix_spawn's file actions (os.POSIX_SPAWN_OPEN ...).
constexpr long cSpawnOpen = 0;
constexpr long cSpawnDup2 = 2;
constexpr Py_ssize_t cForkExecInput = 6;
constexpr Py_ssize_t cForkExecOutput = 9;
constexpr Py_ssize_t cForkExecError = 11;
constexpr Py_ssize_t cForkExecSetsid = 15;
constexpr Py_ssize_t cForkExecGroup = 16;

}  // namespace

PyObject* HandleForkExec(const TCall& call) {
  if (ProgramStartsRefused()) return RefuseProgramStart();
  TStopSignalOpen open;
  if (call.Count <= cForkExecGroup || call.Dict) return call.CallOriginal();
  // The program would get a copy of a descriptor the host holds.
  for (Py_ssize_t index : {cForkExecInput, cForkExecOutput, cForkExecError})
    if (RefusedHeldArg(call, index, nullptr)) return nullptr;
  if (PyObject* passed = call.Arg(cForkExecPassed); passed && PyTuple_Check(passed)) {
    long fd = -1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(passed); ++i)
      if (LongOf(PyTuple_GET_ITEM(passed, i), fd) && RefusedHeldCopy(fd)) return nullptr;
  }
  const int setsid = PyObject_IsTrue(call.Arg(cForkExecSetsid));
  if (setsid < 0) return nullptr;
  // A copy (the caller's tuple may be shared: a slice of all of it would
  // be the same tuple).
  TPyRef tuple(PyTuple_New(call.Count));
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < call.Count; ++i) {
    PyObject* item = i == cForkExecGroup && !setsid ? PyLong_FromLong(0) : Py_NewRef(call.Vector[i]);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(tuple.Get(), i, item);
  }
  // Its standard streams are its script's (Kestro.Platform.Python.Streams.cpp).
  if (!GiveProgramRunStreams(tuple.Get(), cForkExecOutput, cForkExecError)) return nullptr;
  TPyRef pid(call.CallOriginalWith(tuple.Get(), nullptr));
  long value = 0;
  if (LongOf(pid.Get(), value)) ProgramStarted(value);
  return pid.Release();
}

// os.posix_spawn(path, argv, env, *, ..., setpgroup, ..., setsid, ...).
PyObject* HandlePosixSpawn(const TCall& call) {
  if (ProgramStartsRefused()) return RefuseProgramStart();
  TStopSignalOpen open;
  TPyRef tuple, dict;
  if (!call.ToTupleAndDict(tuple, dict)) return nullptr;
  // Its file actions, read once here (an iterator) and handed on as a
  // list: none may give the program a copy of a descriptor the host holds,
  // by number or through /proc/self/fd.
  if (PyObject* actions = PyDict_GetItemString(dict.Get(), "file_actions"); actions && actions != Py_None) {
    TPyRef list(PySequence_List(actions));
    if (!list || PyDict_SetItemString(dict.Get(), "file_actions", list.Get()) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.Get()); ++i) {
      PyObject* action = PyList_GET_ITEM(list.Get(), i);
      long tag = -1, fd = -1;
      if (!PyTuple_Check(action) || PyTuple_GET_SIZE(action) < 3 || !LongOf(PyTuple_GET_ITEM(action, 0), tag))
        continue;
      if (tag == cSpawnDup2 && LongOf(PyTuple_GET_ITEM(action, 1), fd) && RefusedHeldCopy(fd)) return nullptr;
      if (tag == cSpawnOpen && NamesOwnHostFile(PyTuple_GET_ITEM(action, 2), AT_FDCWD))
        return Refuse("os.posix_spawn opening " + Utf8Of(PyTuple_GET_ITEM(action, 2)), cHeldCopy);
    }
  }
  PyObject* setsid = PyDict_GetItemString(dict.Get(), "setsid");
  const int ownSession = setsid ? PyObject_IsTrue(setsid) : 0;
  if (ownSession < 0) return nullptr;
  // A group that is no number is the script's error, which the call raises
  // (TypeError) as python3's does: it is handed on as given, never replaced.
  PyObject* group = PyDict_GetItemString(dict.Get(), "setpgroup");
  const bool groupIsNumber = !group || group == Py_None || PyIndex_Check(group);
  if (!ownSession && groupIsNumber) {
    TPyRef zero(PyLong_FromLong(0));
    if (!zero || PyDict_SetItemString(dict.Get(), "setpgroup", zero.Get()) < 0) return nullptr;
  }
  // Its standard streams are its script's (Kestro.Platform.Python.Streams.cpp).
  if (!GiveSpawnRunStreams(dict.Get())) return nullptr;
  TPyRef pid(call.CallOriginalWith(tuple.Get(), dict.Get()));
  long value = 0;
  if (LongOf(pid.Get(), value)) ProgramStarted(value);
  return pid.Release();
}

}  // namespace Kestro::Platform::PythonHost
