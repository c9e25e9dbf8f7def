// What a script leaves behind in the process that runs it, beyond what the
// guards of Kestro.Platform.Python.Guards.cpp refuse: the check that runs
// around every script and puts the process back as the program that runs
// scripts had it.
//
// Noted once, when the interpreter starts (the program's own state, which
// stays the reference from then on): the descriptors it holds (0 to 2 and
// those open then, devices aside: their file, status flags, close-on-exec
// flag and whether they held a flock() lock),
// how each signal is handled, the resource limits, the umask, the user and
// group ids, the process group and session, and the interpreter's switch
// interval. Noted for each script as it starts, on its thread: the thread's
// signal mask and its profile and trace functions, which of those
// descriptors still hold their lock, and copies of
// descriptors 0 to 2 (kept while scripts run, so that a replaced or closed
// standard stream can be put back; closed when the last running script
// ends, so that they never keep a pipe of the program open).
//
// After each script everything is compared with the reference: what can be
// put back is put back without a word; what cannot (a descriptor of the
// program closed or replaced, a lock of the program let go (taken again
// when nobody else took it), a new session, ids or hard limits a process
// cannot take back)
// comes back as one message each, which fails the script, and becomes the
// reference from then on (it is reported once). A thread that a script
// started has the process checked as it ends in the same way (without the
// descriptors above 2: no script's start tells which of them the program
// still holds); what cannot be put back then fails the next script to end.
// A change that another script running at the same time makes, or that a
// thread makes while it still runs, is found at the end of the next script
// to end.
//
// Everything here runs with the interpreter's lock held, which guards it.
#pragma once

#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

namespace Kestro::Platform::PythonHost {

// Makes every thread that Python code starts (_thread.start_new_thread,
// which threading uses) run the check of the process as it ends: once,
// when the interpreter starts, before the tables that every script starts
// from are kept. False with a Python error set.
bool CheckScriptThreads();
// Notes the reference (once, when the interpreter starts, after its own
// start-up code ran).
void KeepProcessState();

// One script's part of the check: made before the script runs, on its
// thread, with the interpreter's lock held.
class TScriptProcessCheck {
 public:
  // Copies of descriptors 0 to 2 made here (for the first of the running
  // scripts) join the run's descriptors, which a script may not close.
  explicit TScriptProcessCheck(TRunContext& run);
  // Puts back what the script's thread had (its mask, profile and trace
  // functions) when `Finish` did not run (an exception ended the run).
  ~TScriptProcessCheck();
  TScriptProcessCheck(const TScriptProcessCheck&) = delete;
  TScriptProcessCheck& operator=(const TScriptProcessCheck&) = delete;

  // Right after the script's code ran, before anything else runs Python
  // code on this thread: the thread's profile and trace functions as they
  // were (a stopped run's trace goes with them).
  void RestoreThread();
  // Once the run is over (its globals and modules dropped): puts back what
  // can be put back and returns one message for each change that cannot
  // be. Of the descriptors above 2, only those the program still held when
  // the run started count (one it let go before is not the script's doing).
  std::vector<std::string> Finish();

 private:
  TRunContext& FRun;
  PyThreadState* FThread;
  Py_tracefunc FProfile;
  PyObject* FProfileObject;  // owned
  Py_tracefunc FTrace;
  PyObject* FTraceObject;  // owned
  sigset_t FMask;
  // The descriptors of the program that held a flock() lock as the script
  // started, with the kind of lock.
  std::vector<std::pair<int, int>> FLocked;
  bool FThreadRestored = false;
  bool FFinished = false;
};

}  // namespace Kestro::Platform::PythonHost
