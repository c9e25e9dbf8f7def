// What a script leaves behind in the process that runs it, beyond what the
// guards of the fence (Kestro.Platform.Python.Fence.h) refuse: the check that runs
// around every script and puts the process back as the program that runs
// scripts had it.
//
// Noted once, when the interpreter starts (the program's own state, which
// stays the reference from then on): the descriptors it holds (0 to 2 and
// those open then, devices aside: their file, status flags, close-on-exec
// flag and whether they held a flock() lock), how each signal is handled,
// the resource limits, the user and group ids, the process group and
// session, and the interpreter's switch interval. (A script's folder and
// umask are its own: see Kestro.Platform.Python.FolderAndUmask.cpp.)
//
// Scripts that run at the same time share the process: what one changes in
// it (a limit, the nice value ...) holds for all of them, and for the threads
// they start, until the last of them ends; then it is put back. A thread's
// own state (its signal mask, its profile and trace functions) is put back
// as its script ends. A thread a script started that ends while no script
// runs has the process put back as it ends.
//
// The check reads only what a script could have changed: what the fence saw
// it reach (a call of setrlimit, os.nice, pthread_sigmask ...; see
// `Touched`), and all of it once a script reached past the fence (a ctypes
// call, a C extension loaded: `ReachedPastFence`). At that moment it also
// keeps what it needs to put things back: copies of descriptors 0 to 2
// (closed when the last running script ends, so that they never keep a
// pipe of the program open), which of the program's descriptors hold their
// flock() lock, and the calling script's signal mask. What cannot be put
// back (a descriptor of the program closed or replaced, a lock of the
// program let go (taken again when nobody else took it), a new session, ids
// or hard limits a process cannot take back) comes back as one message
// each, which fails the script that ends, and becomes the reference from
// then on (it is reported once); found at the end of a thread, it fails
// the next script to end.
//
// Everything here runs with the interpreter's lock held, which guards it.
#pragma once

#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

namespace Kestro::Platform::PythonHost {

// What the fence saw a script change, put back when the last running
// script ends.
enum TTouched : unsigned {
  cTouchedLimits = 1u << 1,
  cTouchedPriority = 1u << 2,
  cTouchedAffinity = 1u << 3,
  cTouchedIntDigits = 1u << 4,
  // Anything: a script reached past the fence.
  cTouchedEverything = 1u << 31,
};
void Touched(unsigned what);
// A script reached past the fence (ctypes, a C extension): everything is
// checked from now until the last running script ends.
void ReachedPastFence();
// The calling thread may change its signal mask: its script's end puts it
// back.
void ThreadMaskMayChange();

// Notes the reference (once, when the interpreter starts, after its own
// start-up code ran).
void KeepProcessState();

// A thread that Python code starts (through any instance of _thread):
// `function` wrapped so that the thread gets a stack for signal handlers,
// counts among the threads of the script that started it and, as it ends,
// has the process checked; the thread counts as alive from here. A new
// reference; null with an error set.
PyObject* WrapThreadFunction(PyObject* function, PyObject* keywords);
// The thread of `wrapped` (made by WrapThreadFunction) could not start.
void ThreadNotStarted(PyObject* wrapped);
// At the end of a script's run: when threads it started still run, they
// keep its globals (emptied as the last of them ends) and true comes back.
bool KeepGlobalsForThreads(TRunContext& run, PyObject* globals);
// The threads that scripts started and that still run.
int ScriptThreadsAlive();
// True, with the reason, once what a script changed in the process leaves
// it unable to go on (a limit it needs lowered for good); any thread.
bool WhyProcessEnds(std::string& why);
// _thread.interrupt_main() as a program's main thread takes it: a
// KeyboardInterrupt in the thread that runs the code of the calling
// thread's script (the script it runs, or the one whose thread started it),
// while that code runs and is not stopped; nothing otherwise.
void InterruptScript();

// Keeps the interpreter's shared tables as they are (once, as it starts);
// false with a Python error set (Kestro.Platform.Python.SharedState.cpp).
bool KeepSharedState();
// Puts them back: called when no script runs and no thread a script
// started is alive.
void RestoreSharedState();

// One script's part of the check: made before the script runs, on its
// thread, with the interpreter's lock held.
class TScriptProcessCheck {
 public:
  explicit TScriptProcessCheck(TRunContext& run);
  // Puts back what the script's thread had when `Finish` did not run (an
  // exception ended the run).
  ~TScriptProcessCheck();
  TScriptProcessCheck(const TScriptProcessCheck&) = delete;
  TScriptProcessCheck& operator=(const TScriptProcessCheck&) = delete;

  // Right after the script's code ran, before anything else runs Python
  // code on this thread: the thread's profile and trace functions as they
  // were (a stopped run's trace goes with them), and interrupts of the
  // script end.
  void RestoreThread();
  // Whether this is the only script that runs now.
  bool IsLast() const;
  // Once the run is over (its globals dropped): puts back what can be put
  // back and returns one message for each change that cannot be. Of the
  // descriptors above 2, only those the program still held when the run
  // started count (one it let go before is not the script's doing).
  std::vector<std::string> Finish();

  // The check of the calling thread's innermost run, or null.
  static TScriptProcessCheck* Current() noexcept;
  void SaveMask();
  // Of the signals whose state the host fixes on the thread (see
  // HandlePthreadSigmask), those the script has blocked: what it reads
  // back of them.
  sigset_t& FixedSignalsBlocked() noexcept { return FFixedBlocked; }

 private:
  void Leave();

  TRunContext& FRun;
  TScriptProcessCheck* FOuter;
  PyThreadState* FThread;
  Py_tracefunc FProfile;
  PyObject* FProfileObject;  // owned
  Py_tracefunc FTrace;
  PyObject* FTraceObject;  // owned
  // Whether a script reached past the fence since this one started.
  unsigned long FPastFence;
  sigset_t FMask;
  bool FMaskSaved = false;
  sigset_t FFixedBlocked{};  // none: python3's threads start with none of them blocked
  bool FThreadRestored = false;
  bool FLeft = false;
};

}  // namespace Kestro::Platform::PythonHost
