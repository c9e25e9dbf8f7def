// The fence's guards on the host's signals and their handling, its process
// group, the threads scripts start, the limits a stop needs (recursion,
// stack, switch interval) and the process state a script may change for a
// while (folder, umask, priority, affinity), which the end of the script
// puts back (see Kestro.Platform.Python.FunctionGuards.h).
#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"
#include "Platform/Python/Kestro.Platform.Python.ProcessState.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>

namespace Kestro::Platform::PythonHost {

PyObject* HandleSetpgid(const TCall& call) {
  long pid = -1;
  if (LongOf(call.Arg(0), pid) && (pid == 0 || IsHostThread(pid))) return RefuseCall(call);
  return call.CallOriginal();
}

PyObject* HandlePidfdOpen(const TCall& call) {
  long pid = -1;
  if (LongOf(call.Arg(0, "pid"), pid) && (IsHostThread(pid) || IsWatcher(pid))) return RefuseCall(call);
  return call.CallOriginal();
}

namespace {

constexpr unsigned cSignalProcessGroup = 1u << 2;

}  // namespace

PyObject* HandlePidfdSendSignal(const TCall& call) {
  long fd = -1, sig = 0, flags = 0;
  if (LongOf(call.Arg(0), fd) && LongOf(call.Arg(1), sig) && sig != 0 && fd >= 0 && fd <= INT_MAX) {
    LongOf(call.Arg(3), flags);
    const long pid = PidOfProcessDescriptor(static_cast<int>(fd));
    if (pid > 0 && (IsHostThread(pid) || IsWatcher(pid))) return RefuseCall(call);
    if (pid > 0 && (static_cast<unsigned long>(flags) & cSignalProcessGroup) && IsHostGroup(::getpgid(static_cast<pid_t>(pid))))
      return RefuseCall(call);
  }
  return call.CallOriginal();
}

// _thread._excepthook (threading.excepthook): an exception that ends a
// thread is shown through the traceback module (and so linecache), with
// each line's text, by the start-up code's _kestro.show_thread_exception;
// the original reads the lines from the file a frame names, and a script
// has none.
PyObject* HandleThreadExcepthook(const TCall& call) {
  TPyRef module(PyImport_ImportModule("_kestro"));
  TPyRef show(module ? PyObject_GetAttrString(module.Get(), "show_thread_exception") : nullptr);
  if (!show || call.Count != 1) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  return PyObject_CallOneArg(show.Get(), call.Arg(0));
}

namespace {

// Calls the original of a one-argument function with `value` (null: the
// error of making it).
PyObject* CallWithOnly(const TCall& call, TPyRef value) {
  if (!value) return nullptr;
  TCall other = call;
  PyObject* argument = value.Get();
  other.Vector = &argument;
  other.Count = 1;
  return other.CallOriginal();
}

}  // namespace

// sys.setrecursionlimit: at most what a thread's stack holds (a higher
// value sets that highest one).
PyObject* HandleSetRecursionLimit(const TCall& call) {
  long limit = 0;
  const int cap = RecursionCap();
  if (LongOf(call.Arg(0), limit) && limit > cap) return CallWithOnly(call, TPyRef(PyLong_FromLong(cap)));
  return call.CallOriginal();
}

namespace {

// The longest switch interval a script may set: the stop of a script needs
// the interpreter's lock, which a thread keeps for up to that long.
constexpr double cLongestSwitchInterval = 0.05;

}  // namespace

PyObject* HandleSetSwitchInterval(const TCall& call) {
  PyObject* arg = call.Arg(0);
  const double value = arg ? PyFloat_AsDouble(arg) : 0;
  if (value == -1 && PyErr_Occurred()) PyErr_Clear();
  if (value > cLongestSwitchInterval) return CallWithOnly(call, TPyRef(PyFloat_FromDouble(cLongestSwitchInterval)));
  return call.CallOriginal();
}

// _thread.stack_size(size): not below what the recursion cap needs.
PyObject* HandleStackSize(const TCall& call) {
  long size = 0;
  if (LongOf(call.Arg(0), size) && size > 0 && static_cast<size_t>(size) < StackForRecursionCap())
    return Refuse("_thread.stack_size below " + std::to_string(StackForRecursionCap()) + " bytes", cStack);
  return call.CallOriginal();
}

// Calls that change what the last running script's end puts back.
PyObject* HandleTouches(const TCall& call) {
  const std::string_view name = call.Spec->Name;
  Touched(name == "sched_setaffinity"           ? cTouchedAffinity
          : name == "set_int_max_str_digits"    ? cTouchedIntDigits
                                                : cTouchedPriority);
  return call.CallOriginal();
}

// Calls that change the script's folder or umask, which its end puts back
// on the engine's thread that ran it.
PyObject* HandleFolderOrUmask(const TCall& call) {
  FolderOrUmaskMayChange();
  return call.CallOriginal();
}

// _thread.start_new_thread(function, args[, kwargs]), under either name:
// the thread runs the function through the wrapper of the process check.
PyObject* HandleStartNewThread(const TCall& call) {
  PyObject* function = call.Arg(0);
  PyObject* arguments = call.Arg(1);
  PyObject* keywords = call.Arg(2);
  if (!function || !arguments || call.Count > 3) return call.CallOriginal();  // let it say what is wrong
  if (!PyCallable_Check(function)) {
    PyErr_SetString(PyExc_TypeError, "first arg must be callable");
    return nullptr;
  }
  if (!PyTuple_Check(arguments)) {
    PyErr_SetString(PyExc_TypeError, "2nd arg must be a tuple");
    return nullptr;
  }
  if (keywords && !PyDict_Check(keywords)) {
    PyErr_SetString(PyExc_TypeError, "optional 3rd arg must be a dictionary");
    return nullptr;
  }
  TPyRef wrapped(WrapThreadFunction(function, keywords));
  if (!wrapped) return nullptr;
  TPyRef tuple(PyTuple_Pack(2, wrapped.Get(), arguments));
  TPyRef started(tuple ? call.CallOriginalWith(tuple.Get(), nullptr) : nullptr);
  if (!started) ThreadNotStarted(wrapped.Get());
  return started.Release();
}

// _thread.interrupt_main(signum=SIGINT), as in a program whose main
// thread has Python's own handlers: SIGINT is a KeyboardInterrupt in the
// script's thread (see InterruptScript), another signal's default handling
// simulates nothing; the host gets no signal either way.
PyObject* HandleInterruptMain(const TCall& call) {
  long signum = SIGINT;
  if (call.Count > 1 || (call.Arg(0, "signum") && !LongOf(call.Arg(0, "signum"), signum)))
    return call.CallOriginal();  // let it say what is wrong
  if (signum < 1 || signum >= NSIG) {
    PyErr_SetString(PyExc_ValueError, "signal number out of range");
    return nullptr;
  }
  if (signum == SIGINT) InterruptScript();
  Py_RETURN_NONE;
}

// signal.getsignal(signum): what python3 answers, started as the host
// was. The signal module names no handler (None) of a signal the host
// handles itself when the module starts (kestro-run's SIGINT, SIGTERM and
// SIGHUP, the kernel's signals it turns into errors of the call, those of
// its crash report, the stop's). python3 has a handler of its own of
// SIGINT (default_int_handler, which raises KeyboardInterrupt, as
// _thread.interrupt_main does in a script), ignores SIGPIPE and SIGXFSZ
// (the call fails with its error instead, as in the host), and leaves
// every other signal at its default, what a program the script starts gets
// of them. A signal the host ignores reads SIG_IGN, as in python3 started
// with it ignored (the programs the script starts keep it ignored). A
// number the system keeps for itself (the C library's 32 and 33), which
// python3 names no handler either, stays None.
PyObject* HandleGetSignal(const TCall& call) {
  long signum = 0;
  TPyRef handler(call.CallOriginal());
  if (!handler || handler.Get() != Py_None || !LongOf(call.Arg(0), signum)) return handler.Release();
  struct sigaction current {};
  if (::sigaction(static_cast<int>(signum), nullptr, &current) != 0) return handler.Release();
  const char* name = signum == SIGINT                        ? "default_int_handler"
                     : signum == SIGPIPE || signum == SIGXFSZ ? "SIG_IGN"
                                                              : "SIG_DFL";
  return PyObject_GetAttrString(call.Self, name);
}

// signal.sigpending(): the stop's signal, sent to end a wait that was over
// when it came, stays pending on the script's thread until its next wait;
// it is the host's, never sent to the script: taken, and left out of the
// answer (a send that comes meanwhile, as the wait it was for ends).
PyObject* HandleSigpending(const TCall& call) {
  TakePendingStopSignal();
  TPyRef pending(call.CallOriginal());
  if (!pending || !PySet_Check(pending.Get())) return pending.Release();
  TPyRef number(PyLong_FromLong(StopSignal()));
  if (!number || PySet_Discard(pending.Get(), number.Get()) < 0) return nullptr;
  return pending.Release();
}

// signal.signal is refused (cSignalHandling) with an error that is also the
// ValueError CPython raises where the interpreter handles no signals, which
// code written for such interpreters expects (asyncio.run on a main thread
// whose SIGINT handler is Python's own).
PyObject* RefuseSignalHandler(const TCall& call) {
  static PyObject* refusal = nullptr;  // lives as long as the interpreter
  if (!refusal) {
    TPyRef bases(PyTuple_Pack(2, PyExc_PermissionError, PyExc_ValueError));
    refusal = bases ? PyErr_NewException("builtins.PermissionError", bases.Get(), nullptr) : nullptr;
    if (!refusal) return nullptr;
  }
  return Refuse(ShownName(call), call.Spec->Why, refusal);
}

// faulthandler.dump_traceback_later(..., exit=True) ends the process.
PyObject* HandleDumpLater(const TCall& call) {
  PyObject* exit = call.Arg(3, "exit");
  const int ends = exit ? PyObject_IsTrue(exit) : 0;
  if (ends < 0) return nullptr;
  if (ends) return Refuse("faulthandler.dump_traceback_later(exit=True)", cEnds);
  return call.CallOriginal();
}

namespace {

// A thread may block signals on itself for the length of a call (the
// check of the process puts its mask back as the script ends), within
// bounds: the signals of a crash stay unblocked (the system delivers them
// even when blocked, with their default action, which would end the host
// without its report), the stop's signal stays blocked (it is open only
// inside the waits a stop ends), and what the host keeps blocked on the
// thread (its mask when a script first changed it) stays blocked (an
// unblock leaves it blocked). Of the signals of a crash and the stop's,
// the script reads back what it set, as in a program of its own: blocking
// "all signals" reads back all of them.
constexpr int cCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
thread_local bool tHostMaskTaken = false;
thread_local sigset_t tHostMask;

// Whether the host fixes the state of `sig` on a script's thread.
bool FixedByHost(int sig) {
  for (int crash : cCrashSignals)
    if (sig == crash) return true;
  return sig == StopSignal();
}

}  // namespace

PyObject* HandlePthreadSigmask(const TCall& call) {
  long how = -1;
  PyObject* maskArg = call.Arg(1, "mask");
  if (!LongOf(call.Arg(0, "how"), how) || !maskArg || (how != SIG_BLOCK && how != SIG_UNBLOCK && how != SIG_SETMASK))
    return call.CallOriginal();
  // An iterator is read once, here.
  TPyRef signals(PySequence_Tuple(maskArg));
  if (!signals) return nullptr;
  sigset_t asked;
  sigemptyset(&asked);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(signals.Get()); ++i) {
    long sig = 0;
    if (!LongOf(PyTuple_GET_ITEM(signals.Get(), i), sig) || sig < 1 || sig >= NSIG) {
      // The original says what is wrong, and changes nothing.
      TPyRef tuple(Py_BuildValue("(lO)", how, signals.Get()));
      return tuple ? call.CallOriginalWith(tuple.Get(), nullptr) : nullptr;
    }
    sigaddset(&asked, static_cast<int>(sig));
  }
  // The script's end puts the thread's mask back as it found it.
  ThreadMaskMayChange();
  sigset_t next;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &next);
  if (!tHostMaskTaken) {
    tHostMask = next;
    tHostMaskTaken = true;
  }
  // The mask as the script has it (its own state of the fixed signals).
  sigset_t noFixedBlocked;
  sigemptyset(&noFixedBlocked);
  TScriptProcessCheck* check = TScriptProcessCheck::Current();
  sigset_t& fixedBlocked = check ? check->FixedSignalsBlocked() : noFixedBlocked;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!FixedByHost(sig)) continue;
    if (sigismember(&fixedBlocked, sig) == 1) sigaddset(&next, sig);
    else sigdelset(&next, sig);
  }
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&asked, sig) != 1) {
      if (how == SIG_SETMASK) sigdelset(&next, sig);
    } else if (how == SIG_UNBLOCK) {
      sigdelset(&next, sig);
    } else {
      sigaddset(&next, sig);
    }
  }
  sigset_t fixedAfter;
  sigemptyset(&fixedAfter);
  for (int sig = 1; sig < NSIG; ++sig)
    if (FixedByHost(sig) && sigismember(&next, sig) == 1) sigaddset(&fixedAfter, sig);
  for (int sig : cCrashSignals) sigdelset(&next, sig);
  KeepStopSignalAsHostHasIt(next);
  TPyRef set(PySet_New(nullptr));
  if (!set) return nullptr;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&next, sig) != 1 && sigismember(&tHostMask, sig) != 1) continue;
    TPyRef number(PyLong_FromLong(sig));
    if (!number || PySet_Add(set.Get(), number.Get()) < 0) return nullptr;
  }
  TPyRef tuple(Py_BuildValue("(iO)", SIG_SETMASK, set.Get()));
  TPyRef before(tuple ? call.CallOriginalWith(tuple.Get(), nullptr) : nullptr);
  if (!before || !PySet_Check(before.Get())) return before.Release();
  const sigset_t fixedBefore = fixedBlocked;
  fixedBlocked = fixedAfter;
  // The fixed signals as the script had them.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!FixedByHost(sig)) continue;
    TPyRef number(PyLong_FromLong(sig));
    if (!number ||
        (sigismember(&fixedBefore, sig) == 1 ? PySet_Add(before.Get(), number.Get())
                                             : PySet_Discard(before.Get(), number.Get())) < 0)
      return nullptr;
  }
  return before.Release();
}

}  // namespace Kestro::Platform::PythonHost
