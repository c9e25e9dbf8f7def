// The programs a script starts: each in a process group of its own, handed
// to the engine's watcher of programs as it starts, in the C functions that
// start it (see Kestro.Platform.Python.Fence.cpp), so that it and what it
// started end with the program that runs the script, however that ends;
// and, while the script waits for it, ended with everything it started by a
// stop of the script.
//
// A stop is an exception raised in the script's thread, again and again
// until the script ends, so Python code that would clean up after it (kill
// the program, wait for it) cannot be relied upon to run. The script's
// subprocess functions therefore tell the host which programs it waits for
// (see the start-up code of the interpreter), and the host itself kills
// them once the stopped script has ended, while each is still an unreaped
// child of the process (its number and its group's then name no other).
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
// that ends while the run is stopped changes nothing.
PyObject* ModuleWaited(PyObject*, PyObject* args) {
  long pid = 0;
  int ended = 0;
  if (!PyArg_ParseTuple(args, "lp:waited", &pid, &ended)) return nullptr;
  TRunContext* run = CurrentRun();
  // A wait that the stop ended leaves the program to be killed.
  if (!run || (!ended && StopDue(*run))) Py_RETURN_NONE;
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
    {nullptr, nullptr, 0, nullptr}};

void ProgramStarted(long pid) {
  if (pid <= 0) return;
  Platform::WatchStartedProgram(static_cast<pid_t>(pid));
  TRunContext* run = CurrentRun();
  if (run && run->NextProgramWaited) {
    run->NextProgramWaited = false;
    AddWait(*run, pid);
  }
}

void EndWaitedPrograms(TRunContext& run) {
  run.NextProgramWaited = false;
  if (run.WaitedPrograms.empty()) return;
  std::vector<TRunContext::TWaitedProgram> programs;
  programs.swap(run.WaitedPrograms);
  const bool stopped = StopDue(run);
  PyThreadState* saved = PyEval_SaveThread();
  if (stopped)
    for (const TRunContext::TWaitedProgram& program : programs) Kill(program);
  PyEval_RestoreThread(saved);
}

}  // namespace Kestro::Platform::PythonHost
