// The guards of the waits of a script's code that happen deep inside one
// call of C code, after anything a guard could check at its start (see
// Kestro.Platform.Python.Stop.cpp): a read of a file object to its end
// (each of its reads may wait for the peer of a pipe or socket), a lock of
// a file that another holder keeps (flock, lockf, fcntl's waiting lock
// commands), and the calls of a TLS connection on a blocking socket, which
// wait inside the TLS library.
//
// Each makes the real system calls the interpreter makes, in the same
// order and with the same arguments, so that what it answers is the
// interpreter's own; only a call that may wait is made with the stop's
// signal open, which makes it fail with EINTR at a stop: the guard then
// raises the stop, where the interpreter would have made the call again
// (it runs signal handlers only on its main thread, which a script's
// thread is not). A call interrupted by another signal is made again, as
// the interpreter makes it.
#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Kestro::Platform::PythonHost {

namespace {

// The TLS library's connection object up to the socket it is layered on
// (a weak reference; none for a connection over memory buffers).
struct TTlsObject {
  PyObject_HEAD
  PyObject* Socket;
};

// The TLS library's wait errors, once looked up (on first use).
bool gTlsErrorsLookedUp = false;
PyObject* gWantRead = nullptr;   // ssl.SSLWantReadError
PyObject* gWantWrite = nullptr;  // ssl.SSLWantWriteError

// Whether the TLS library's wait errors are known (looked up once).
bool TlsErrorsKnown() {
  if (!gTlsErrorsLookedUp) {
    gTlsErrorsLookedUp = true;
    TPyRef ssl(PyImport_ImportModule("_ssl"));
    TPyRef wantRead(ssl ? PyObject_GetAttrString(ssl.Get(), "SSLWantReadError") : nullptr);
    TPyRef wantWrite(ssl ? PyObject_GetAttrString(ssl.Get(), "SSLWantWriteError") : nullptr);
    PyErr_Clear();
    if (wantRead && wantWrite) {
      gWantRead = wantRead.Release();  // kept for the process's life
      gWantWrite = wantWrite.Release();
    }
  }
  return gWantRead && gWantWrite;
}

// The blocking socket a TLS connection object is layered on, or null
// (none, not blocking, or a layout not known).
TSocketObject* BlockingSocketOf(PyObject* tls) {
  PyTypeObject* type = KnownSocketType();
  if (!type || !TlsErrorsKnown() || Py_TYPE(tls)->tp_basicsize < static_cast<Py_ssize_t>(sizeof(TTlsObject)))
    return nullptr;
  PyObject* reference = reinterpret_cast<TTlsObject*>(tls)->Socket;
  if (!reference || !PyWeakref_CheckRef(reference)) return nullptr;
  PyObject* socket = PyWeakref_GetObject(reference);  // borrowed
  if (!socket || !PyObject_TypeCheck(socket, type)) return nullptr;
  auto* object = reinterpret_cast<TSocketObject*>(socket);
  return object->Timeout < 0 && object->Fd >= 0 ? object : nullptr;
}

// The interpreter's growth of a buffer that reads a file to its end.
constexpr size_t cSmallChunk = 8192;
size_t NextBufferSize(size_t current) {
  size_t addend = current > 65536 ? current >> 3 : 256 + current;
  if (addend < cSmallChunk) addend = cSmallChunk;
  return addend + current;
}

// One read of `fd` that may wait for its peer, as the guarded single reads
// make it (first without waiting, then, where it would wait on a blocking
// descriptor, a stoppable wait and the read again); a descriptor that takes
// no read without waiting (a terminal) is read plainly with the stop's
// signal open. Its result, with its errno in `error` (EAGAIN: a
// non-blocking descriptor has nothing yet); -1 with `error` 0 and the stop
// raised.
long ReadOnce(int fd, char* at, size_t want, int& error) {
  struct iovec iov {at, want};
  Py_ssize_t done = 0;
  switch (TransferStoppably(fd, &iov, 1, false, done, error)) {
    case TTransfer::Done:
      return static_cast<long>(done);
    case TTransfer::WouldBlock:
      error = EAGAIN;
      return -1;
    case TTransfer::Failed:
      return -1;
    case TTransfer::Raised:
      error = 0;
      return -1;
    case TTransfer::Original:
      break;
  }
  return StoppableCall(true, error, [&] { return static_cast<long>(::read(fd, at, want)); });
}

// A file object's read to the end of `fd`, as the interpreter makes it:
// a buffer of the rest of a file on disk (one byte more, to meet its end
// without growing), grown as it fills; None when a non-blocking
// descriptor has nothing yet, and what was read when it has nothing more.
// A descriptor that is no file on disk may wait for its peer at each read,
// which is made as the guarded single reads make theirs.
PyObject* ReadToEnd(int fd) {
  off_t position = 0;
  struct stat status {};
  int statResult = 0;
  Py_BEGIN_ALLOW_THREADS
  position = ::lseek(fd, 0, SEEK_CUR);
  statResult = ::fstat(fd, &status);
  Py_END_ALLOW_THREADS
  const off_t end = statResult == 0 ? status.st_size : -1;
  const bool waits = statResult != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
  size_t size = end > 0 && end >= position && position >= 0 && end - position < PY_SSIZE_T_MAX
                    ? static_cast<size_t>(end - position + 1)
                    : cSmallChunk;
  PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (!result) return nullptr;
  Py_ssize_t read = 0;
  for (;;) {
    if (read >= static_cast<Py_ssize_t>(size)) {
      size = NextBufferSize(static_cast<size_t>(read));
      if (size > PY_SSIZE_T_MAX) {
        PyErr_SetString(PyExc_OverflowError,
                        "unbounded read returned more bytes than a Python bytes object can hold");
        Py_DECREF(result);
        return nullptr;
      }
      if (PyBytes_GET_SIZE(result) < static_cast<Py_ssize_t>(size) &&
          _PyBytes_Resize(&result, static_cast<Py_ssize_t>(size)) < 0)
        return nullptr;
    }
    char* at = PyBytes_AS_STRING(result) + read;
    const size_t want = size - static_cast<size_t>(read);
    int error = 0;
    const long n = waits ? ReadOnce(fd, at, want, error)
                         : StoppableCall(false, error, [&] { return static_cast<long>(::read(fd, at, want)); });
    if (n == 0) break;
    if (n < 0) {
      if (error == EAGAIN) {
        if (read > 0) break;
        Py_DECREF(result);
        Py_RETURN_NONE;
      }
      Py_DECREF(result);
      if (error != 0) {
        errno = error;
        PyErr_SetFromErrno(PyExc_OSError);
      }
      return nullptr;
    }
    read += n;
  }
  if (PyBytes_GET_SIZE(result) > read && _PyBytes_Resize(&result, read) < 0) return nullptr;
  return result;
}

// The file object of a call to read to the end, or null (another
// object, a layout not known).
TFileIOObject* FileOf(const TCall& call) {
  PyTypeObject* type = KnownFileIOType();
  if (!StoppableThread() || !type || !PyObject_TypeCheck(call.Self, type)) return nullptr;
  return reinterpret_cast<TFileIOObject*>(call.Self);
}

// Whether the pending error is an OSError whose errno is one of `errors`
// (the host's refusals carry none).
bool PendingErrnoIn(std::initializer_list<int> errors) {
  if (!PyErr_ExceptionMatches(PyExc_OSError)) return false;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyObject* number = value && PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(PyExc_OSError))
                         ? reinterpret_cast<PyOSErrorObject*>(value)->myerrno
                         : nullptr;
  const long error = number && PyLong_Check(number) ? PyLong_AsLong(number) : 0;
  PyErr_Restore(type, value, traceback);
  return error != 0 && std::find(errors.begin(), errors.end(), error) != errors.end();
}

// A lock call that waits for another holder: first the same call that does
// not wait (`tried`, made through the original, which checks and converts
// its arguments as it always does); when that finds the lock held, the
// waiting call `wait` (-1 with errno), whose result `done` makes.
template <class W, class D>
PyObject* LockAfterTry(PyObject* tried, std::initializer_list<int> held, W&& wait, D&& done) {
  if (tried || !PendingErrnoIn(held)) return tried;
  PyErr_Clear();
  int error = 0;
  if (StoppableCall(true, error, wait) < 0) {
    if (error == 0) return nullptr;
    errno = error;
    return PyErr_SetFromErrno(PyExc_OSError);
  }
  return done();
}

// The whole number argument at `index`, or false (with no error).
bool IntArg(const TCall& call, Py_ssize_t index, long long& value) {
  PyObject* arg = call.Arg(index);
  if (!arg) return false;
  value = PyLong_AsLongLong(arg);
  if (value == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// The descriptor of the first argument, or -1 (with no error).
int DescriptorArg(const TCall& call) {
  const int fd = PyObject_AsFileDescriptor(call.Arg(0));
  if (fd < 0) PyErr_Clear();
  return fd;
}

// The original called with the arguments of `call`, the one at `index`
// replaced by `value`.
PyObject* CallWithArg(const TCall& call, Py_ssize_t index, long long value) {
  TPyRef tuple(PyTuple_New(call.Count));
  TPyRef replaced(PyLong_FromLongLong(value));
  if (!tuple || !replaced) return nullptr;
  for (Py_ssize_t i = 0; i < call.Count; ++i)
    PyTuple_SET_ITEM(tuple.Get(), i, Py_NewRef(i == index ? replaced.Get() : call.Vector[i]));
  return call.CallOriginalWith(tuple.Get(), nullptr);
}

// A call of a TLS connection on a blocking socket: made as on a
// non-blocking one for the length of the call, whose waits the socket
// itself still makes (the descriptor stays blocking, so the TLS library
// waits in its reads and writes as it would); a wait the stop's signal
// interrupts comes back as a wish to read or write, on which the guard
// raises the stop, or else makes the call again, as the interpreter does
// on a blocking socket. The time-out the script set is back as the call
// returns (unless a thread set another meanwhile).
PyObject* TlsCall(const TCall& call) {
  TSocketObject* socket = StoppableThread() ? BlockingSocketOf(call.Self) : nullptr;
  if (!socket) return call.CallOriginal();
  TPyRef owner(Py_NewRef(reinterpret_cast<PyObject*>(socket)));
  const int64_t timeout = socket->Timeout;
  for (;;) {
    PyObject* result = nullptr;
    {
      TStoppableWait wait;
      socket->Timeout = 0;
      result = call.CallOriginal();
      if (socket->Timeout == 0) socket->Timeout = timeout;
    }
    if (result || !(PyErr_ExceptionMatches(gWantRead) || PyErr_ExceptionMatches(gWantWrite))) return result;
    PyErr_Clear();
    if (RaisedStop() || PyErr_CheckSignals() < 0) return nullptr;
  }
}

}  // namespace

// _io.FileIO.readall().
PyObject* HandleFileReadAll(const TCall& call) {
  TFileIOObject* file = FileOf(call);
  if (!file || file->Fd < 0) return call.CallOriginal();
  return ReadToEnd(file->Fd);
}

// _io.FileIO.read(size=-1): a size that is negative or None reads to the
// end, once the file is open for reading (the original refuses the rest).
PyObject* HandleFileReadSize(const TCall& call) {
  TFileIOObject* file = FileOf(call);
  PyObject* size = call.Arg(0);
  if (!file || file->Fd < 0 || !file->Readable || call.Count > 1 || call.KwNames || call.Dict) return call.CallOriginal();
  if (size && size != Py_None) {
    if (!PyLong_Check(size)) return call.CallOriginal();
    const Py_ssize_t n = PyLong_AsSsize_t(size);
    if (n == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return call.CallOriginal();
    }
    if (n >= 0) return call.CallOriginal();
  }
  return ReadToEnd(file->Fd);
}

// fcntl.flock(fd, operation): a lock that another holds is waited for.
PyObject* HandleFlock(const TCall& call) {
  long long operation = 0;
  if (!StoppableThread() || call.Count != 2 || call.KwNames || call.Dict || !IntArg(call, 1, operation) ||
      (operation & LOCK_NB) || !(operation & (LOCK_SH | LOCK_EX)) || operation > INT32_MAX || operation < 0)
    return call.CallOriginal();
  const int fd = DescriptorArg(call);
  if (fd < 0) return call.CallOriginal();
  return LockAfterTry(
      CallWithArg(call, 1, operation | LOCK_NB), {EWOULDBLOCK},
      [&] { return static_cast<long>(::flock(fd, static_cast<int>(operation))); }, [] { Py_RETURN_NONE; });
}

// fcntl.lockf(fd, cmd, len=0, start=0, whence=0): a record lock that
// another process holds is waited for.
PyObject* HandleLockf(const TCall& call) {
  long long command = 0, length = 0, start = 0, whence = 0;
  if (!StoppableThread() || call.Count < 2 || call.Count > 5 || call.KwNames || call.Dict ||
      !IntArg(call, 1, command) || (command & LOCK_NB) || !(command & (LOCK_SH | LOCK_EX)) ||
      (call.Count > 2 && !IntArg(call, 2, length)) || (call.Count > 3 && !IntArg(call, 3, start)) ||
      (call.Count > 4 && !IntArg(call, 4, whence)) || command > INT32_MAX || command < 0)
    return call.CallOriginal();
  const int fd = DescriptorArg(call);
  if (fd < 0) return call.CallOriginal();
  struct flock lock {};
  lock.l_type = static_cast<short>((command & LOCK_SH) ? F_RDLCK : F_WRLCK);
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  lock.l_whence = static_cast<short>(whence);
  return LockAfterTry(
      CallWithArg(call, 1, command | LOCK_NB), {EAGAIN, EACCES},
      [&] { return static_cast<long>(::fcntl(fd, F_SETLKW, &lock)); }, [] { Py_RETURN_NONE; });
}

// fcntl.fcntl(fd, cmd, arg) with a command that waits for a record lock
// (F_SETLKW, F_OFD_SETLKW) given as bytes: the command that does not wait
// first.
PyObject* HandleFcntlLock(const TCall& call) {
  long long command = 0;
  if (!StoppableThread() || call.Count != 3 || call.KwNames || call.Dict || !IntArg(call, 1, command) ||
      (command != F_SETLKW && command != F_OFD_SETLKW) || PyLong_Check(call.Arg(2)) || PyUnicode_Check(call.Arg(2)))
    return call.CallOriginal();
  const int fd = DescriptorArg(call);
  if (fd < 0) return call.CallOriginal();
  Py_buffer view;
  if (PyObject_GetBuffer(call.Arg(2), &view, PyBUF_SIMPLE) < 0) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  char buffer[1024];
  const Py_ssize_t length = view.len;
  if (length <= static_cast<Py_ssize_t>(sizeof buffer)) std::memcpy(buffer, view.buf, static_cast<size_t>(length));
  PyBuffer_Release(&view);
  if (length > static_cast<Py_ssize_t>(sizeof buffer)) return call.CallOriginal();
  const int waiting = static_cast<int>(command);
  return LockAfterTry(
      CallWithArg(call, 1, command == F_SETLKW ? F_SETLK : F_OFD_SETLK), {EAGAIN, EACCES},
      [&] { return static_cast<long>(::fcntl(fd, waiting, buffer)); },
      [&] { return PyBytes_FromStringAndSize(buffer, length); });
}

// os.lockf(fd, command, length): F_LOCK waits for a lock another holds.
PyObject* HandleOsLockf(const TCall& call) {
  long long command = 0, length = 0;
  if (!StoppableThread() || call.Count != 3 || call.KwNames || call.Dict || !IntArg(call, 1, command) ||
      command != F_LOCK || !IntArg(call, 2, length))
    return call.CallOriginal();
  const int fd = DescriptorArg(call);
  if (fd < 0) return call.CallOriginal();
  return LockAfterTry(
      CallWithArg(call, 1, F_TLOCK), {EAGAIN, EACCES},
      [&] { return static_cast<long>(::lockf(fd, F_LOCK, static_cast<off_t>(length))); }, [] { Py_RETURN_NONE; });
}

// _ssl._SSLSocket.do_handshake, read, write and shutdown.
PyObject* HandleTlsCall(const TCall& call) { return TlsCall(call); }

}  // namespace Kestro::Platform::PythonHost
