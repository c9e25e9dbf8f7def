// What the fence around scripts (Kestro.Platform.Python.Fence.h) asks
// about the program that runs them: the descriptors it holds (its standard
// streams, its run history, its lock, the watcher's socket), which a script
// may not close or replace, and the files they name, whose locks, flags,
// owners and modes a script may not change; and the recursion limit, which
// a script may not raise beyond what a thread's stack holds.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>


namespace Kestro::Platform::PythonHost {

namespace {

// The descriptors open when the interpreter started: the host's, for code
// that runs outside any script's run (a thread a script started).
std::vector<TOpenDescriptor>* gStartDescriptors = nullptr;

// Whether a held descriptor still names the file noted for it; `now` gets
// what it names.
bool SameFile(const TOpenDescriptor& known, struct stat& now) {
  return ::fstat(known.Fd, &now) == 0 && now.st_dev == known.Device && now.st_ino == known.Inode;
}

bool SameFile(const TOpenDescriptor& known) {
  struct stat now {};
  return SameFile(known, now);
}

// The descriptors the host holds for the calling thread: those of its run,
// or those open when the interpreter started.
const std::vector<TOpenDescriptor>* HeldDescriptors() {
  TRunContext* run = CurrentRun();
  return run ? &HostDescriptorsOf(*run) : gStartDescriptors;
}

// The file the name /dev/null gave when the interpreter started (see
// KeepStartDescriptors); null until then.
std::optional<TOpenDescriptor> gNullFile;

// Whether a file is /dev/null: the host opens it by that name only as an
// empty input and a sink for what it discards, and keeps nothing of a run's
// in it, so a script shares it as any process does. That is the null device
// itself, or whatever file the name gave when the interpreter started (where
// something running as root wrote a regular file over /dev/null, every
// program there, the host among them, reads and writes that file); a file
// put in its place later is not.
bool IsNullFile(const struct stat& st) {
  if (S_ISCHR(st.st_mode) && st.st_rdev == ::makedev(1, 3)) return true;
  return gNullFile && st.st_dev == gNullFile->Device && st.st_ino == gNullFile->Inode;
}

}  // namespace

bool IsHostDescriptor(long fd) {
  if (IsStandardStreamDescriptor(fd)) return true;
  const std::vector<TOpenDescriptor>* known = HeldDescriptors();
  if (!known) return false;
  auto it = std::lower_bound(known->begin(), known->end(), fd,
                             [](const TOpenDescriptor& d, long value) { return d.Fd < value; });
  return it != known->end() && it->Fd == fd && SameFile(*it);
}

bool IsOwnHostDescriptor(long fd) {
  if (IsStandardStreamDescriptor(fd) || !gStartDescriptors) return false;
  auto it = std::lower_bound(gStartDescriptors->begin(), gStartDescriptors->end(), fd,
                             [](const TOpenDescriptor& d, long value) { return d.Fd < value; });
  if (it == gStartDescriptors->end() || it->Fd != fd) return false;
  // Reading, writing or seeking through one on /dev/null (sys.stdin's)
  // disturbs nothing of the host's; closing it still counts (see
  // IsHostDescriptor).
  struct stat now {};
  return SameFile(*it, now) && !IsNullFile(now);
}

long FirstHostDescriptorIn(long low, long high) {
  low = std::max(low, 0L);
  if (low <= 2 && high > low) return low;
  if (const long stream = FirstRunStreamDescriptorIn(low, high); stream >= 0) return stream;
  if (const std::vector<TOpenDescriptor>* known = HeldDescriptors())
    for (const TOpenDescriptor& d : *known)
      if (d.Fd >= low && d.Fd < high && SameFile(d)) return d.Fd;
  return -1;
}

bool IsHostFile(const struct stat& st) {
  if (IsNullFile(st)) return false;
  // The controlling terminal, whatever node names it.
  if (S_ISCHR(st.st_mode) && st.st_rdev == ::makedev(5, 0)) return true;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat own {};
    if (::fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) return true;
  }
  if (const std::vector<TOpenDescriptor>* known = HeldDescriptors())
    for (const TOpenDescriptor& d : *known)
      if (d.Device == st.st_dev && d.Inode == st.st_ino) return true;
  return false;
}

namespace {

// The file of one of the host's own descriptors beyond its standard
// streams, and not that of a standard stream (the pipes the host puts on 1
// and 2, whose other ends it holds, are every script's to write to, as
// /dev/stdout): a regular file, a pipe or a socket. A device (/dev/null,
// a terminal) keeps no offset or contents an open of it could disturb.
bool IsOwnHostFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return false;
  for (const TOpenDescriptor& d : StartDescriptors()) {
    if (d.Device != st.st_dev || d.Inode != st.st_ino || !IsOwnHostDescriptor(d.Fd)) continue;
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat stream {};
      if (::fstat(fd, &stream) == 0 && stream.st_dev == st.st_dev && stream.st_ino == st.st_ino) return false;
    }
    return true;
  }
  return false;
}


// The file a path (str, bytes or path-like, relative to `dirFd`) names,
// links followed; false (no error left) when it names none.
bool StatOfPath(PyObject* path, int dirFd, struct stat& st) {
  PyObject* encoded = nullptr;
  if (!path || PyLong_Check(path) || !PyUnicode_FSConverter(path, &encoded)) {
    PyErr_Clear();
    return false;
  }
  TPyRef bytes(encoded);
  const int fd = ::openat(dirFd, PyBytes_AS_STRING(encoded), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ::fstat(fd, &st) == 0;
  ::close(fd);
  return read;
}

}  // namespace

bool NamesOwnHostFile(PyObject* path, int dirFd) {
  struct stat st {};
  return StatOfPath(path, dirFd, st) && IsOwnHostFile(st);
}

bool PathNamesHostFile(PyObject* path, int dirFd) {
  struct stat st {};
  return StatOfPath(path, dirFd, st) && IsHostFile(st);
}

bool IsOwnHostPipe(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) && IsOwnHostFile(st);
}

bool NamesHostFile(long fd) {
  struct stat st {};
  return fd >= 0 && fd <= INT_MAX && ::fstat(static_cast<int>(fd), &st) == 0 && IsHostFile(st);
}

namespace {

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

size_t StackFor(int levels) { return cStackReserve + static_cast<size_t>(levels) * cStackPerLevel; }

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

const std::vector<TOpenDescriptor>& HostDescriptorsOf(TRunContext& run) {
  if (!run.DescriptorsListed) {
    // Copies the host made for the run before (see the process check) stay
    // among them: they are open now too.
    run.HostDescriptors = OpenDescriptors();
    run.DescriptorsListed = true;
  }
  return run.HostDescriptors;
}

namespace {

// Whether the innermost Python frame of the calling thread runs a script's
// own code.
bool CalledFromScript() {
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed
  if (!frame) return false;
  TPyRef code(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  PyObject* file = reinterpret_cast<PyCodeObject*>(code.Get())->co_filename;
  return file && PyUnicode_Check(file) && PyUnicode_CompareWithASCIIString(file, cScriptFileName) == 0;
}

}  // namespace

void NoteRawDescriptors(PyObject* opened) {
  TRunContext* run = CurrentRun();
  if (!run || !opened || !CalledFromScript()) return;
  auto note = [run](PyObject* item) {
    const long fd = PyLong_Check(item) ? PyLong_AsLong(item) : -1;
    if (fd < 0 || fd > INT_MAX) {
      PyErr_Clear();
      return;
    }
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0) return;
    ForgetRawDescriptor(fd);
    run->RawDescriptors.push_back({static_cast<int>(fd), st.st_dev, st.st_ino});
  };
  if (PyTuple_Check(opened)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(opened); ++i) note(PyTuple_GET_ITEM(opened, i));
  } else {
    note(opened);
  }
}

void ForgetRawDescriptors(long low, long high) {
  if (TRunContext* run = CurrentRun())
    std::erase_if(run->RawDescriptors, [=](const TOpenDescriptor& d) { return d.Fd >= low && d.Fd < high; });
}

void ForgetRawDescriptor(long fd) { ForgetRawDescriptors(fd, fd + 1); }

void CloseRawDescriptors(TRunContext& run) {
  for (const TOpenDescriptor& d : run.RawDescriptors)
    if (SameFile(d)) ::close(d.Fd);
  run.RawDescriptors.clear();
}

void KeepStartDescriptors() {
  if (gStartDescriptors) return;
  if (struct stat st {}; ::stat("/dev/null", &st) == 0) gNullFile = TOpenDescriptor{-1, st.st_dev, st.st_ino};
  gStartDescriptors = new std::vector<TOpenDescriptor>(OpenDescriptors());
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

size_t StackForRecursionCap() { return StackFor(RecursionCap()); }

void FitRecursionLimit() {
  const int cap = RecursionCap();
  if (Py_GetRecursionLimit() > cap) Py_SetRecursionLimit(cap);
}

}  // namespace Kestro::Platform::PythonHost
