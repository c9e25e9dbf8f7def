// What keeps a script from taking down the program that runs it through
// the interpreter's process-wide state: the descriptors the program holds
// (its standard streams, its run history, its lock, the watcher's socket),
// which a script may not close or replace, and the recursion limit, which a
// script may not raise beyond what a thread's stack holds.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "RTL/Kestro.RTL.SignalStack.h"

namespace Kestro::Platform::PythonHost {

namespace {

// The descriptors open when the interpreter started: the host's, for code
// that runs outside any script's run (a thread a script started).
std::vector<TOpenDescriptor>* gStartDescriptors = nullptr;

bool SameFile(const TOpenDescriptor& known) {
  struct stat now {};
  return ::fstat(known.Fd, &now) == 0 && now.st_dev == known.Device && now.st_ino == known.Inode;
}

// Whether `fd` is one the host holds: a standard stream, or one that was
// open when the current run started and still names the same file (a
// number the host let go and the script opened again is the script's).
bool IsHostDescriptor(long fd) {
  if (fd >= 0 && fd <= 2) return true;
  const TRunContext* run = CurrentRun();
  const std::vector<TOpenDescriptor>* known = run ? &run->HostDescriptors : gStartDescriptors;
  if (!known) return false;
  auto it = std::lower_bound(known->begin(), known->end(), fd,
                             [](const TOpenDescriptor& d, long value) { return d.Fd < value; });
  return it != known->end() && it->Fd == fd && SameFile(*it);
}

// _kestro.host_descriptor(fd): whether a script must leave `fd` alone (false
// for what is no descriptor number: the call it guards then says why).
PyObject* ModuleHostDescriptor(PyObject*, PyObject* arg) {
  const long fd = PyLong_Check(arg) ? PyLong_AsLong(arg) : -1;
  if (PyErr_Occurred()) PyErr_Clear();
  return PyBool_FromLong(IsHostDescriptor(fd));
}

// _kestro.host_descriptor_in(low, high): the first descriptor from `low` up
// to `high` (not included) that a script must leave alone, or None.
PyObject* ModuleHostDescriptorIn(PyObject*, PyObject* args) {
  long low = 0, high = 0;
  if (!PyArg_ParseTuple(args, "ll:host_descriptor_in", &low, &high)) return nullptr;
  low = std::max(low, 0L);
  if (low <= 2 && high > low) return PyLong_FromLong(low);
  const TRunContext* run = CurrentRun();
  const std::vector<TOpenDescriptor>* known = run ? &run->HostDescriptors : gStartDescriptors;
  if (known)
    for (const TOpenDescriptor& d : *known)
      if (d.Fd >= low && d.Fd < high && SameFile(d)) return PyLong_FromLong(d.Fd);
  Py_RETURN_NONE;
}

// --- the recursion limit ------------------------------------------------------

// Each unit of the recursion limit may take this much of the C stack: the
// costliest recursion of CPython 3.11 through C found (a sort whose key
// sorts: the sort keeps its merge state on the stack) takes about 1.7 kB
// per unit, a constructor or eval() that recurses about 0.4 kB, repr() of
// nested lists 0.15 kB; plain Python calls take none (their frames live on
// the interpreter's own data stack, which the memory limit counts).
constexpr size_t cStackPerLevel = 2560;
// What the calls below a script (the engine's own) and the deepest C call
// made at the limit may take besides.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t cStackReserve = 1024 * 1024;
#else
constexpr size_t cStackReserve = 256 * 1024;
#endif
// The interpreter's own default; never lowered below it.
constexpr int cLowestCap = 1000;

int CapFor(size_t stackSize) {
  if (stackSize <= cStackReserve) return cLowestCap;
  const size_t levels = (stackSize - cStackReserve) / cStackPerLevel;
  return static_cast<int>(std::clamp<size_t>(levels, cLowestCap, INT_MAX));
}

// The stack of new threads (those a script starts among them).
size_t DefaultStackSize() {
  pthread_attr_t attr;
  size_t size = 0;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }
  return size;
}

// The calling thread's stack (read once per thread: for the main thread
// the system reads its memory map).
size_t OwnStackSize() {
  thread_local size_t size = [] {
    pthread_attr_t attr;
    void* low = nullptr;
    size_t bytes = 0;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      ::pthread_attr_getstack(&attr, &low, &bytes);
      ::pthread_attr_destroy(&attr);
    }
    return bytes;
  }();
  return size;
}

}  // namespace

std::vector<TOpenDescriptor> OpenDescriptors() {
  std::vector<TOpenDescriptor> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own || fd <= 2) continue;
    // Through the descriptor's link, not the descriptor itself: another
    // thread may close it meanwhile, and the link then simply fails.
    struct stat st {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::stat(link.c_str(), &st) != 0) continue;
    found.push_back({static_cast<int>(fd), st.st_dev, st.st_ino});
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const TOpenDescriptor& a, const TOpenDescriptor& b) { return a.Fd < b.Fd; });
  return found;
}

void KeepStartDescriptors() {
  if (!gStartDescriptors) gStartDescriptors = new std::vector<TOpenDescriptor>(OpenDescriptors());
}

const std::vector<TOpenDescriptor>& StartDescriptors() {
  static const std::vector<TOpenDescriptor> none;
  return gStartDescriptors ? *gStartDescriptors : none;
}

int RecursionCap() {
  const size_t own = OwnStackSize();
  const size_t others = DefaultStackSize();
  // A thread whose stack is unknown counts as one of the default's.
  return std::min(CapFor(own ? own : others), CapFor(others ? others : own));
}

void FitRecursionLimit() {
  const int cap = RecursionCap();
  if (Py_GetRecursionLimit() > cap) Py_SetRecursionLimit(cap);
}

namespace {

// _kestro.recursion_cap(): the highest recursion limit a script may set.
PyObject* ModuleRecursionCap(PyObject*, PyObject*) { return PyLong_FromLong(RecursionCap()); }

// _kestro.signal_stack(): gives the calling thread a stack of its own for
// signal handlers, so that a crash that overruns its stack is reported.
PyObject* ModuleSignalStack(PyObject*, PyObject*) {
  Core::EnsureSignalStack();
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef gGuardMethods[] = {
    {"host_descriptor", &ModuleHostDescriptor, METH_O, nullptr},
    {"host_descriptor_in", &ModuleHostDescriptorIn, METH_VARARGS, nullptr},
    {"recursion_cap", &ModuleRecursionCap, METH_NOARGS, nullptr},
    {"signal_stack", &ModuleSignalStack, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace Kestro::Platform::PythonHost
