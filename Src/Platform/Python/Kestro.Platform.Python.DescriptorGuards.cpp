// The fence's guards on the host's descriptors (see
// Kestro.Platform.Python.FunctionGuards.h): calls that close, replace,
// copy, write through or change a descriptor the host holds, or open one
// that reaches a file it holds, and the descriptors a script opens by
// number, which are its own.
#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace Kestro::Platform::PythonHost {

namespace {

// Calls on a descriptor the host holds by number (close, replace).
PyObject* OnHostDescriptorArg(const TCall& call, Py_ssize_t index, const char* keyword) {
  long fd = -1;
  if (LongOf(call.Arg(index, keyword), fd) && IsHostDescriptor(fd)) return RefuseDescriptor(fd);
  return call.CallOriginal();
}

}  // namespace

PyObject* HandleFirstArgDescriptor(const TCall& call) { return OnHostDescriptorArg(call, 0, "fd"); }

// Closes a descriptor, or hands it to an object that closes it.
PyObject* HandleClosesDescriptor(const TCall& call) {
  PyObject* result = OnHostDescriptorArg(call, 0, "fd");
  long fd = -1;
  if (result && LongOf(call.Arg(0, "fd"), fd)) ForgetRawDescriptor(fd);
  return result;
}

namespace {

// Whether `fd` is one of the host's own descriptors beyond its standard
// streams (the held copies of its output, its run history, its lock, the
// watcher's socket): what a script writes through it, or where it moves
// its offset, would forge or overwrite what the host writes there.
bool IsHeldBeyondStreams(PyObject* arg) {
  long fd = -1;
  return LongOf(arg, fd) && IsOwnHostDescriptor(fd);
}

// Writes and seeks through descriptors given as the arguments `first` and
// `second` (-1: none).
PyObject* OnHeldDescriptorArgs(const TCall& call, Py_ssize_t first, const char* firstKeyword, Py_ssize_t second,
                               const char* secondKeyword) {
  long fd = -1;
  for (auto [index, keyword] : {std::pair{first, firstKeyword}, std::pair{second, secondKeyword}}) {
    PyObject* arg = index >= 0 ? call.Arg(index, keyword) : nullptr;
    if (arg && IsHeldBeyondStreams(arg) && LongOf(arg, fd)) return RefuseDescriptor(fd);
  }
  return call.CallOriginal();
}

}  // namespace

PyObject* HandleWriteOrSeek(const TCall& call) { return OnHeldDescriptorArgs(call, 0, "fd", -1, nullptr); }
// os.write(fd, data): what a script writes to descriptors 1 and 2 is its
// output and error, as what it writes to sys.stdout and sys.stderr is.
PyObject* HandleWrite(const TCall& call) {
  long fd = -1;
  if (call.Count == 2 && LongOf(call.Arg(0), fd)) {
    bool taken = false;
    PyObject* written = WriteOsStream(fd, call.Arg(1), taken);
    if (taken) return written;
  }
  return HandleWriteOrSeek(call);
}
// sendfile(out_fd, in_fd, ...), copy_file_range(src, dst, ...),
// splice(src, dst, ...): a write to one and a read that moves the offset
// of the other.
PyObject* HandleCopyBetween(const TCall& call) {
  const bool sendfile = std::strcmp(call.Spec->Name, "sendfile") == 0;
  return OnHeldDescriptorArgs(call, 0, sendfile ? "out_fd" : "src", 1, sendfile ? "in_fd" : "dst");
}

// A copy of one of the host's own descriptors beyond its standard streams
// would take every call the fence refuses on the original (a write, a
// seek, a truncate of a file object over it) past that refusal: copies
// of them are refused outright, whatever makes them (os.dup, os.dup2,
// fcntl's F_DUPFD, socket.dup and socket.fromfd, a program's standard
// streams or passed descriptors, a descriptor sent over a socket, an open
// of /proc/self/fd/N).
// True, with a Python error set, when `fd` is such a descriptor.
bool RefusedHeldCopy(long fd) {
  if (fd < 0 || !IsOwnHostDescriptor(fd)) return false;
  RefuseDescriptor(fd);
  return true;
}

bool RefusedHeldArg(const TCall& call, Py_ssize_t index, const char* keyword) {
  long fd = -1;
  return LongOf(call.Arg(index, keyword), fd) && RefusedHeldCopy(fd);
}

PyObject* HandleDup2(const TCall& call) {
  if (RefusedHeldArg(call, 0, "fd")) return nullptr;
  PyObject* result = OnHostDescriptorArg(call, 1, "fd2");
  NoteRawDescriptors(result);
  return result;
}

PyObject* HandleCloseRange(const TCall& call) {
  long low = 0, high = 0;
  if (LongOf(call.Arg(0), low) && LongOf(call.Arg(1), high)) {
    const long held = FirstHostDescriptorIn(low, high);
    if (held >= 0) return RefuseDescriptor(held);
  }
  PyObject* result = call.CallOriginal();
  if (result) ForgetRawDescriptors(low, high);
  return result;
}

// Calls that change the open file of a descriptor (its flags, its
// terminal): refused on a file the host holds.
PyObject* HandleHeldFile(const TCall& call) {
  PyObject* arg = call.Arg(0, "fd");
  if (!arg) return call.CallOriginal();
  const int fd = PyObject_AsFileDescriptor(arg);
  if (fd < 0) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  if (NamesHostFile(fd)) return Refuse(ShownName(call) + " on descriptor " + std::to_string(fd), cHeldFile);
  return call.CallOriginal();
}

// Calls that open a descriptor: the running scripts' descriptors are
// listed before it exists (most raise no audit event), and one the script
// gets by number is its own to close, or it is closed as the script ends.
PyObject* HandleOpensDescriptor(const TCall& call) {
  DescriptorsMayOpen();
  PyObject* result = call.CallOriginal();
  NoteRawDescriptors(result);
  return result;
}

// os.dup(fd), socket.dup(fd): not of a descriptor the host holds beyond
// its standard streams.
PyObject* HandleDup(const TCall& call) {
  if (RefusedHeldArg(call, 0, "fd")) return nullptr;
  return HandleOpensDescriptor(call);
}

// os.open(path, flags, mode, *, dir_fd): a path may name a descriptor of
// the host (/proc/self/fd/N, or a link to it), or a file it writes.
PyObject* HandleOpen(const TCall& call) {
  long flags = 0, dirFd = AT_FDCWD;
  PyObject* path = call.Arg(0, "path");
  PyObject* dirArg = call.Arg(3, "dir_fd");
  if (dirArg && dirArg != Py_None && !LongOf(dirArg, dirFd)) return call.CallOriginal();
  const bool writes = LongOf(call.Arg(1, "flags"), flags) && (flags & (O_WRONLY | O_RDWR | O_TRUNC | O_APPEND));
  if (writes && dirFd >= INT_MIN && dirFd <= INT_MAX && NamesOwnHostFile(path, static_cast<int>(dirFd)))
    return Refuse("os.open of " + Utf8Of(path), cHeldCopy);
  TPyRef result(HandleOpensDescriptor(call));
  long fd = -1;
  if (result && LongOf(result.Get(), fd) && fd <= INT_MAX && IsOwnHostPipe(static_cast<int>(fd))) {
    ::close(static_cast<int>(fd));
    ForgetRawDescriptor(fd);
    return Refuse("os.open of " + Utf8Of(path), cHeldCopy);
  }
  return result.Release();
}

// socket.sendmsg(buffers, ancdata, ...): SCM_RIGHTS data gives the receiver
// copies of the descriptors it names. The ancillary data is read once, here
// (an iterator), and handed on as a list.
PyObject* HandleSendmsg(const TCall& call) {
  PyObject* ancillary = call.Arg(1);
  if (!ancillary || call.KwNames || call.Dict) return call.CallOriginal();
  TPyRef items(PySequence_List(ancillary));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.Get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.Get(), i);
    long level = 0, type = 0;
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3 || !LongOf(PyTuple_GET_ITEM(item, 0), level) ||
        !LongOf(PyTuple_GET_ITEM(item, 1), type) || level != SOL_SOCKET || type != SCM_RIGHTS)
      continue;
    Py_buffer view;
    if (PyObject_GetBuffer(PyTuple_GET_ITEM(item, 2), &view, PyBUF_SIMPLE) < 0) {
      PyErr_Clear();
      continue;
    }
    bool held = false;
    for (Py_ssize_t at = 0; !held && at + static_cast<Py_ssize_t>(sizeof(int)) <= view.len; at += sizeof(int)) {
      int fd = -1;
      std::memcpy(&fd, static_cast<const char*>(view.buf) + at, sizeof fd);
      held = RefusedHeldCopy(fd);
    }
    PyBuffer_Release(&view);
    if (held) return nullptr;
  }
  TPyRef tuple(PyTuple_New(call.Count));
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < call.Count; ++i)
    PyTuple_SET_ITEM(tuple.Get(), i, Py_NewRef(i == 1 ? items.Get() : call.Vector[i]));
  return call.CallOriginalWith(tuple.Get(), nullptr);
}

}  // namespace Kestro::Platform::PythonHost
