// What both mechanisms of the fence share (see the header): the refusals,
// and what names the host.
#include "Platform/Python/Kestro.Platform.Python.Fence.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "Platform/Process/Kestro.Platform.Process.Watcher.h"

namespace Kestro::Platform::PythonHost {

namespace {

// The host's process id, taken before the hook is added.
pid_t gHostPid = -1;
// The calling process's id, kept by a handler of fork() in the child
// (asking the system on every guarded call would cost each call a system
// call). A child that the system clones without fork() runs no Python.
std::atomic<pid_t> gOwnPid{-1};

void NoteOwnPid() { gOwnPid.store(::getpid(), std::memory_order_relaxed); }

}  // namespace

void KeepHostProcessId() {
  gHostPid = ::getpid();
  NoteOwnPid();
  ::pthread_atfork(nullptr, nullptr, &NoteOwnPid);
}

bool InHost() { return gOwnPid.load(std::memory_order_relaxed) == gHostPid; }

// --- reasons -------------------------------------------------------------------

PyObject* Refuse(const std::string& what, const char* why, PyObject* type) {
  PyErr_Format(type ? type : PyExc_PermissionError, "%s is not available to scripts: %s", what.c_str(), why);
  return nullptr;
}

int RefuseEvent(const std::string& what, const char* why) {
  Refuse(what, why);
  return -1;
}

int RefuseImport(PyObject* name, const char* why) {
  TPyRef message(PyUnicode_FromFormat("module %U is not available to scripts: %s", name, why));
  if (message) PyErr_SetImportError(message.Get(), name, nullptr);
  return -1;
}

PyObject* RefuseDescriptor(long fd) {
  PyErr_Format(PyExc_PermissionError, "descriptor %ld is not available to scripts: the program that runs them holds it",
               fd);
  return nullptr;
}

// --- what names the host ---------------------------------------------------------

bool IsHostThread(long pid) {
  if (pid <= 0) return false;
  if (pid == gHostPid) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld", pid);
  return ::access(path, F_OK) == 0;
}

bool IsWatcher(long pid) {
  const pid_t watcher = Platform::ProgramWatcherPid();
  return watcher > 0 && pid == watcher;
}

bool IsHostGroup(long group) { return group == 0 || group == ::getpgrp() || IsWatcher(group); }

bool KillReachesHost(long pid) {
  if (pid == 0 || pid == -1) return true;
  if (pid < 0) return IsHostGroup(-pid);
  return IsHostThread(pid) || IsWatcher(pid);
}

bool HostNeedsLimit(long resource) {
  switch (resource) {
    case RLIMIT_CPU: case RLIMIT_FSIZE: case RLIMIT_DATA: case RLIMIT_STACK: case RLIMIT_AS: case RLIMIT_NOFILE:
    case RLIMIT_NPROC: case RLIMIT_SIGPENDING: case RLIMIT_RTTIME: case RLIMIT_MEMLOCK:
      return true;
    default:
      return false;
  }
}

std::string LimitName(long resource) {
  static constexpr const char* cNames[] = {"RLIMIT_CPU",      "RLIMIT_FSIZE",  "RLIMIT_DATA",   "RLIMIT_STACK",
                                           "RLIMIT_CORE",     "RLIMIT_RSS",    "RLIMIT_NPROC",  "RLIMIT_NOFILE",
                                           "RLIMIT_MEMLOCK",  "RLIMIT_AS",     "RLIMIT_LOCKS",  "RLIMIT_SIGPENDING",
                                           "RLIMIT_MSGQUEUE", "RLIMIT_NICE",   "RLIMIT_RTPRIO", "RLIMIT_RTTIME"};
  static_assert(std::size(cNames) == RLIM_NLIMITS);
  if (resource >= 0 && resource < RLIM_NLIMITS) return cNames[resource];
  return "resource limit " + std::to_string(resource);
}

bool LongOf(PyObject* value, long& out) {
  if (!value || !PyLong_Check(value)) return false;
  out = PyLong_AsLong(value);
  if (out == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

long PidOfProcessDescriptor(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  if (FILE* info = std::fopen(path, "re")) {
    char line[256];
    long pid = -1;
    while (std::fgets(line, sizeof line, info))
      if (std::strncmp(line, "Pid:", 4) == 0) pid = std::strtol(line + 4, nullptr, 10);
    std::fclose(info);
    if (pid != -1) return pid;
  }
  const int stat = ::openat(fd, "stat", O_RDONLY | O_CLOEXEC);
  if (stat < 0) return -1;
  char text[32] = {};
  const ssize_t n = ::read(stat, text, sizeof text - 1);
  ::close(stat);
  return n > 0 ? std::strtol(text, nullptr, 10) : -1;
}

bool InMultiprocessing() {
  TPyRef frame(Py_XNewRef(reinterpret_cast<PyObject*>(PyEval_GetFrame())));
  while (frame) {
    auto* current = reinterpret_cast<PyFrameObject*>(frame.Get());
    TPyRef globals(PyFrame_GetGlobals(current));
    PyObject* name = globals ? PyDict_GetItemString(globals.Get(), "__name__") : nullptr;  // borrowed
    const char* text = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (!text) PyErr_Clear();
    if (text && std::string_view(text).starts_with("multiprocessing.")) return true;
    frame.Reset(reinterpret_cast<PyObject*>(PyFrame_GetBack(current)));
  }
  return false;
}

}  // namespace Kestro::Platform::PythonHost
