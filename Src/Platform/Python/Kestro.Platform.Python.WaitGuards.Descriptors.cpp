// The guards of a script's reads and writes of descriptors, of the os
// module's and of FileIO objects (see Kestro.Platform.Python.WaitGuards.cpp).
#include "Platform/Python/Kestro.Platform.Python.WaitGuards.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string_view>

namespace Kestro::Platform::PythonHost {

namespace {

// A read or write at the descriptor's own position (offset -1, in the two
// halves the call takes it in). The system call itself: the C library's
// wrapper adds a cancellation point and a fallback for systems without the
// call, which would cost each guarded read (one per os.read) about as much
// as the read itself; no thread of a script is ever cancelled, and the
// fallback stays where the system answers that it has no such call.
ssize_t PositionalTransfer(int fd, const struct iovec* iov, int count, bool write, int flags) {
  const ssize_t n = ::syscall(write ? SYS_pwritev2 : SYS_preadv2, fd, iov, count, -1L, -1L, flags);
  if (n >= 0 || errno != ENOSYS) return n;
  return write ? ::pwritev2(fd, iov, count, -1, flags) : ::preadv2(fd, iov, count, -1, flags);
}

ssize_t PlainTransfer(int fd, const struct iovec* iov, int count, bool write, int flags, int& error) {
  ssize_t n = 0;
  Py_BEGIN_ALLOW_THREADS
  n = PositionalTransfer(fd, iov, count, write, flags);
  error = errno;
  Py_END_ALLOW_THREADS
  return n;
}

// The rest of a read or write of a file (which never waits for a peer) by
// the plain call, once.
Py_ssize_t FileRest(int fd, struct iovec* iov, int count, bool write) {
  int error = 0;
  ssize_t n;
  do n = PlainTransfer(fd, iov, count, write, 0, error);
  while (n < 0 && error == EINTR && PyErr_CheckSignals() == 0);
  PyErr_Clear();  // the part moved is the answer; a handler's error comes at the next step
  return n > 0 ? n : 0;
}

// A write of a unix-domain socket without waiting that raises no SIGPIPE
// (what a write of a socket is: a send without flags).
ssize_t QuietSend(int fd, struct iovec* iov, int count, int& error) {
  struct msghdr message {};
  message.msg_iov = iov;
  message.msg_iovlen = static_cast<size_t>(count);
  ssize_t n = 0;
  Py_BEGIN_ALLOW_THREADS
  n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  error = errno;
  Py_END_ALLOW_THREADS
  return n;
}

bool IsFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

}  // namespace

TTransfer TransferStoppably(int fd, struct iovec* iov, int count, bool write, Py_ssize_t& done, int& error) {
  done = 0;
  error = 0;
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  bool blocks = false;  // once the descriptor is known to block and to be no file
  // Once a write of a unix-domain socket has moved a part or waited: the
  // blocking write fails then without raising SIGPIPE (see WaitForRoom).
  bool quiet = false;
  for (;;) {
    const ssize_t n = quiet ? QuietSend(fd, iov, count, error) : PlainTransfer(fd, iov, count, write, RWF_NOWAIT, error);
    if (n >= 0) {
      done += n;
      if (static_cast<size_t>(done) == total || n == 0) return TTransfer::Done;
      Advance(iov, count, static_cast<size_t>(n));
      // A read answers with what has come; only a file's read that did not
      // find all in memory comes short of what a plain read gives.
      if (!write) {
        if (IsFile(fd)) done += FileRest(fd, iov, count, false);
        return TTransfer::Done;
      }
      quiet = quiet || UnixSocket(fd);
      continue;  // a blocking write goes on until all is written
    }
    if (error == EINTR) {
      if (PyErr_CheckSignals() < 0) return TTransfer::Raised;
      continue;
    }
    if (error == EOPNOTSUPP && done == 0) {
      // A descriptor that takes no call without waiting: a file, which
      // never waits for a peer, is the original's; another (a terminal, or
      // a pipe or socket where the system's pipes take none) gets the
      // plain call with the stop's signal open for it, which the signal
      // ends (a write returns the part it moved). No wait for readiness
      // comes first: a terminal's read may fail at once where such a wait
      // would not end.
      struct stat status {};
      if (total == 0 || ::fstat(fd, &status) != 0 || S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))
        return TTransfer::Original;
      const long moved = StoppableCall(true, error, [&] {
        return static_cast<long>(write ? ::writev(fd, iov, count) : ::readv(fd, iov, count));
      });
      if (moved >= 0) {
        done = moved;
        return TTransfer::Done;
      }
      if (error == 0) return TTransfer::Raised;
      return error == EAGAIN || error == EWOULDBLOCK ? TTransfer::WouldBlock : TTransfer::Failed;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) return done > 0 ? TTransfer::Done : TTransfer::Failed;
    if (!blocks) {
      if (NonBlocking(fd)) return done > 0 ? TTransfer::Done : TTransfer::WouldBlock;
      if (IsFile(fd)) {
        // A file's data or room that is not at hand yet: the plain call
        // waits for the disk: a file never waits for a peer.
        if (done == 0) return TTransfer::Original;
        done += FileRest(fd, iov, count, write);
        return TTransfer::Done;
      }
      blocks = true;
    }
    TRoom room;
    if ((write ? WaitForRoom(fd, -1, room) : WaitUntilReady(fd, POLLIN, -1)) < 0) return TTransfer::Raised;
    if (room.Pending != 0) {
      error = room.Pending;
      return done > 0 ? TTransfer::Done : TTransfer::Failed;
    }
    quiet = quiet || room.Unix;
  }
}

namespace {

// A Python error for a transfer that failed or would have waited.
PyObject* TransferError(TTransfer result, int error) {
  if (result == TTransfer::Raised) return nullptr;
  errno = result == TTransfer::WouldBlock ? EAGAIN : error;
  return PyErr_SetFromErrno(PyExc_OSError);
}

// A read of `length` bytes into a new bytes object.
PyObject* ReadBytes(int fd, Py_ssize_t length, TTransfer& result, int& error) {
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, length);
  if (!bytes) {
    result = TTransfer::Raised;
    return nullptr;
  }
  struct iovec iov {PyBytes_AS_STRING(bytes), static_cast<size_t>(length)};
  Py_ssize_t done = 0;
  result = TransferStoppably(fd, &iov, 1, false, done, error);
  if (result != TTransfer::Done) {
    Py_DECREF(bytes);
    return nullptr;
  }
  if (done != length && _PyBytes_Resize(&bytes, done) < 0) result = TTransfer::Raised;
  return bytes;
}

}  // namespace

// Whether FileIO's own `method` answers true for `self` (-1: it raised,
// the file is closed).
int FileIOSays(PyCFunction method, PyObject* self) {
  PyObject* answer = method(self, nullptr);
  if (!answer) {
    PyErr_Clear();
    return -1;
  }
  const int yes = answer == Py_True;
  Py_DECREF(answer);
  return yes;
}

namespace {

// The descriptor of a FileIO object open for the call whose read or write
// may wait for its peer (a pipe, a socket: no file that seeks); -1 for one
// the original serves.
int FileIOWaiting(PyObject* self, bool write) {
  if (!gFileIOType || !StoppableThread()) return -1;
  if (FileIOSays(write ? gFileIOWritable : gFileIOReadable, self) != 1) return -1;
  if (FileIOSays(gFileIOSeekable, self) != 0) return -1;
  return reinterpret_cast<TFileIOObject*>(self)->Fd;
}

}  // namespace

// --- reads and writes of descriptors -------------------------------------------------

// os.read(fd, length).
PyObject* HandleRead(const TCall& call) {
  long fd = -1;
  Py_ssize_t length = 0;
  if (!StoppableThread() || call.Count != 2 || call.KwNames || !IntOf(call.Vector[0], fd) ||
      !SizeOf(call.Vector[1], length) || length < 0)
    return call.CallOriginal();
  TTransfer result{};
  int error = 0;
  PyObject* bytes = ReadBytes(static_cast<int>(fd), length, result, error);
  if (result == TTransfer::Original) return call.CallOriginal();
  return result == TTransfer::Done ? bytes : TransferError(result, error);
}

// os.readv(fd, buffers), os.writev(fd, buffers).
PyObject* HandleVectorTransfer(const TCall& call) {
  const bool write = std::string_view(call.Spec->Name) == "writev";
  long fd = -1;
  TBuffers buffers;
  if (!StoppableThread() || call.Count != 2 || call.KwNames || !IntOf(call.Vector[0], fd) ||
      !buffers.Take(call.Vector[1], !write))
    return call.CallOriginal();
  Py_ssize_t done = 0;
  int error = 0;
  const TTransfer result = TransferStoppably(static_cast<int>(fd), buffers.Iov.data(),
                                             static_cast<int>(buffers.Iov.size()), write, done, error);
  if (result == TTransfer::Original) return call.CallOriginal();
  return result == TTransfer::Done ? PyLong_FromSsize_t(done) : TransferError(result, error);
}

// os.write(fd, data).
PyObject* HandleWriteWait(const TCall& call) {
  long fd = -1;
  TBuffer data;
  if (!StoppableThread() || call.Count != 2 || call.KwNames || !IntOf(call.Vector[0], fd) ||
      !data.Take(call.Vector[1], false))
    return call.CallOriginal();
  struct iovec iov = data.Iov();
  Py_ssize_t done = 0;
  int error = 0;
  const TTransfer result = TransferStoppably(static_cast<int>(fd), &iov, 1, true, done, error);
  if (result == TTransfer::Original) return call.CallOriginal();
  return result == TTransfer::Done ? PyLong_FromSsize_t(done) : TransferError(result, error);
}

// A FileIO object's read(size=-1): a read of a size; all of it (readall)
// waits for the first data, then is the original's.
PyObject* HandleFileRead(const TCall& call) {
  PyObject* size = call.Arg(0);
  Py_ssize_t length = -1;
  if (call.Count > 1 || call.KwNames || (size && size != Py_None && !SizeOf(size, length))) return call.CallOriginal();
  // A read of all that comes here is refused by the original (a file
  // closed or not open for reading): the others are read by the guard of
  // a read to the end (HandleFileReadSize), which comes first.
  if (length < 0) return call.CallOriginal();
  const int fd = FileIOWaiting(call.Self, false);
  if (fd < 0) return call.CallOriginal();
  TTransfer result{};
  int error = 0;
  PyObject* bytes = ReadBytes(fd, length, result, error);
  if (result == TTransfer::Original) return call.CallOriginal();
  if (result == TTransfer::WouldBlock) Py_RETURN_NONE;
  return result == TTransfer::Done ? bytes : TransferError(result, error);
}

// A FileIO object's readinto(buffer) and write(data).
PyObject* HandleFileTransfer(const TCall& call) {
  const bool write = std::string_view(call.Spec->Name) == "FileIO.write";
  TBuffer buffer;
  const int fd = call.Count == 1 && !call.KwNames ? FileIOWaiting(call.Self, write) : -1;
  if (fd < 0 || !buffer.Take(call.Vector[0], !write)) return call.CallOriginal();
  struct iovec iov = buffer.Iov();
  Py_ssize_t done = 0;
  int error = 0;
  const TTransfer result = TransferStoppably(fd, &iov, 1, write, done, error);
  if (result == TTransfer::Original) return call.CallOriginal();
  if (result == TTransfer::WouldBlock) Py_RETURN_NONE;
  return result == TTransfer::Done ? PyLong_FromSsize_t(done) : TransferError(result, error);
}
}  // namespace Kestro::Platform::PythonHost
