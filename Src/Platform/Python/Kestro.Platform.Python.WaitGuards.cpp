// The guards of the waits of a script's code that a stop ends (see
// Kestro.Platform.Python.Stop.cpp): a lock's acquire (what threading's
// Event, Condition, Semaphore, Barrier, Thread.join, queue.Queue and
// concurrent.futures wait in), a SimpleQueue's get, a multiprocessing
// lock's, select, poll, epoll, and a read, write, accept, connect, receive
// or send on a descriptor or through a file object.
//
// A guarded call answers what the original answers (its value, its
// exception, its errno, its time-out) and waits only where and as long as
// the original would; the stop is all it adds. The interpreter's own
// calls retry a call that a signal interrupted unless a handler raised,
// which only its main thread runs, so a guard never waits inside them:
// - a read or write of a descriptor is the plain system call, made by the
//   guard, where the stop's signal is open on the thread (it is, unless
//   code past the fence may have changed a mask): the signal ends it;
// - a receive or send (or, where the signal may be blocked, a read or
//   write) is first made without waiting (the original with MSG_DONTWAIT
//   added to its flags, so that the original checks its arguments and
//   raises its own errors; a read or write of a descriptor through
//   RWF_NOWAIT). Only when that would wait, and the descriptor itself
//   blocks (a non-blocking one answers EAGAIN at once: a script asked for
//   that), the guard waits for readiness in a call that the stop's signal
//   ends, and tries again. A send or write that moved a
//   part goes on with the rest, as a blocking one does, and so does a
//   receive with MSG_WAITALL; the stop ends each with the stop, as an
//   interrupt ends python3's call with KeyboardInterrupt;
// - select, poll and epoll are made by the guard itself, in the system
//   call that takes the mask to wait with (pselect, ppoll, epoll_pwait),
//   on the descriptors and with the time-out the original would use;
// - a lock's acquire waits on the lock itself and then sets the lock
//   object's fields (its owner, its count) to what an acquire means for
//   them.
// The layouts of the objects read or set are checked when the guards are
// put in place, and an object whose layout differs is left to the
// original. Guards apply only to the thread that runs a script's code;
// everything else gets what the original gives (a free lock, an item at
// hand, are taken before the thread is asked about).
#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"

#include <fcntl.h>
#include <poll.h>
#include <pythread.h>
#include <semaphore.h>
#include <structmember.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace Kestro::Platform::PythonHost {

namespace {

// The objects of the interpreter's locks and polls, as it lays them out
// (its sockets and files: Kestro.Platform.Python.FunctionGuards.h).
struct TLockObject {
  PyObject_HEAD
  PyThread_type_lock Lock;
  PyObject* WeakReferences;
  char Locked;
};
struct TRLockObject {
  PyObject_HEAD
  PyThread_type_lock Lock;
  unsigned long Owner;
  unsigned long Count;
  PyObject* WeakReferences;
};
struct TSimpleQueueObject {
  PyObject_HEAD
  PyThread_type_lock Lock;  // held while the queue is empty
  int Locked;
  PyObject* Items;
  Py_ssize_t Next;
  PyObject* WeakReferences;
};
struct TPollObject {
  PyObject_HEAD
  PyObject* Registered;  // a dict: descriptor -> events
  int UpToDate;
  int Count;
  struct pollfd* Descriptors;
  int Polling;
};
struct TSemLockObject {
  PyObject_HEAD
  sem_t* Handle;
  unsigned long LastThread;
  int Count;
  int MaxValue;
  int Kind;
  char* Name;
};
struct TEpollObject {
  PyObject_HEAD
  int Fd;  // -1 once closed
};

// Whether each layout above is the interpreter's (see CheckWaitLayouts).
bool gLockLayout = false;
bool gRLockLayout = false;
bool gSemLockLayout = false;
bool gPollLayout = false;
PyTypeObject* gSocketType = nullptr;  // (see KnownSocketType)
PyTypeObject* gFileIOType = nullptr;  // (see KnownFileIOType)
bool gEpollLayout = false;
// _queue.Empty, once the layout of a SimpleQueue is known.
PyObject* gQueueEmpty = nullptr;
// FileIO's own readable(), writable() and seekable(), which answer from
// the object (seekable() asks the system once): those of a subclass are
// never called.
PyCFunction gFileIOReadable = nullptr;
PyCFunction gFileIOWritable = nullptr;
PyCFunction gFileIOSeekable = nullptr;
// Whether the system's pipes take a read that does not wait (RWF_NOWAIT):
// then a descriptor that refuses one is no pipe or socket, which waits.
bool gPipesNoWait = false;

// --- time-outs ---------------------------------------------------------------------

// A time-out given in seconds (or, with `unitsPerSecond` 1000, in
// milliseconds) in whole microseconds, rounded up, -1 when negative; false
// when it is no int or float or beyond what a deadline holds (the original
// then says what it makes of it).
bool MicrosecondsOf(PyObject* value, int64_t& us, double unitsPerSecond = 1.0) {
  if (!PyFloat_CheckExact(value) && !PyLong_CheckExact(value)) return false;
  const double number = PyFloat_AsDouble(value);
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  const double seconds = number / unitsPerSecond;
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e9) return false;
  us = seconds < 0 ? -1 : static_cast<int64_t>(std::ceil(seconds * 1e6));
  return true;
}

// The same in milliseconds (a multiprocessing lock's time-out, which takes
// any number).
bool MillisecondsOf(PyObject* seconds, int64_t& ms) {
  const double value = PyFloat_AsDouble(seconds);
  if (value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return false;
  ms = value < 0 ? -1 : static_cast<int64_t>(std::ceil(value * 1000.0));
  return true;
}

int64_t CeilDiv(int64_t value, int64_t by) { return value < 0 ? -1 : (value + by - 1) / by; }

struct timespec SpanOf(int64_t us) {
  struct timespec span {};
  span.tv_sec = static_cast<time_t>(us / 1000000);
  span.tv_nsec = static_cast<long>(us % 1000000) * 1000L;
  return span;
}

// A deadline `timeoutUs` from now (negative: none) and the time left of it.
// No clock is read for a deadline of none or of now.
class TDeadline {
 public:
  explicit TDeadline(int64_t timeoutUs)
      : FNone(timeoutUs < 0),
        FNow(timeoutUs == 0),
        FEnd(timeoutUs > 0 ? std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs)
                           : std::chrono::steady_clock::time_point()) {}
  int64_t LeftUs() const {
    using namespace std::chrono;
    if (FNone) return -1;
    return FNow ? 0 : std::max<int64_t>(0, duration_cast<microseconds>(FEnd - steady_clock::now()).count());
  }

 private:
  bool FNone;
  bool FNow;
  std::chrono::steady_clock::time_point FEnd;
};

// --- the stoppable wait --------------------------------------------------------------

// The calling thread's signal mask without the stop's signal, which a wait
// gives the system call that waits: the stop's signal is open for that
// call only. Kept per thread until the thread's mask may change (a script
// that sets it, code past the fence, which may set any thread's).
std::atomic<bool> gMasksVary{false};
thread_local bool tMaskVaries = false;
thread_local bool tMaskKnown = false;
thread_local sigset_t tWaitMask;

const sigset_t* WaitMask() {
  if (!tMaskKnown || tMaskVaries || gMasksVary.load(std::memory_order_relaxed)) {
    ::pthread_sigmask(SIG_BLOCK, nullptr, &tWaitMask);
    sigdelset(&tWaitMask, StopSignal());
    tMaskKnown = true;
  }
  return &tWaitMask;
}

// Makes `wait(mask, leftUs)`, a system call that waits with `mask` as the
// thread's signal mask (ppoll, pselect, epoll_pwait), with the
// interpreter's lock released: the stop's signal ends it, and the stop is
// raised; after another signal the interpreter's handlers run and the call
// is made again for the time left, as the interpreter's own calls are. Its
// result (>= 0), or -1 with the stop or the error raised. A call with no
// time to wait answers, stopped or not: it is the plain call (no mask, no
// clock, nothing for the stop to end), as an event loop's poll for what
// is ready makes it again and again.
template <class F>
int StoppableSystemWait(int64_t timeoutUs, F&& wait) {
  const TDeadline deadline(timeoutUs);
  const sigset_t* mask = timeoutUs == 0 ? nullptr : WaitMask();
  for (bool first = true;; first = false) {
    if ((!first || timeoutUs != 0) && RaisedStop()) return -1;
    const int64_t left = first ? timeoutUs : deadline.LeftUs();
    int result = 0, error = 0;
    if (timeoutUs == 0) {
      Py_BEGIN_ALLOW_THREADS
      result = wait(nullptr, 0);
      error = errno;
      Py_END_ALLOW_THREADS
    } else {
      TStoppableWait waiting(false);
      Py_BEGIN_ALLOW_THREADS
      result = wait(mask, left);
      error = errno;
      Py_END_ALLOW_THREADS
    }
    if (result >= 0) return result;
    if (error != EINTR) {
      errno = error;
      PyErr_SetFromErrno(PyExc_OSError);
      return -1;
    }
    if (PyErr_CheckSignals() < 0) return -1;
  }
}

// Whether `fd` is in non-blocking mode, in which the original's call
// answers EAGAIN where it would wait.
bool NonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK);
}

// An int argument (or one of a subclass: a flag of socket.MsgFlag) as a C
// int, the range a socket call takes; false for anything else (which the
// guarded call then takes or refuses with its own error).
bool IntOf(PyObject* value, long& out, long low = INT_MIN, long high = INT_MAX) {
  if (!value || !PyLong_Check(value)) return false;
  int overflow = 0;
  out = PyLong_AsLongAndOverflow(value, &overflow);
  return !overflow && out >= low && out <= high;
}

bool SizeOf(PyObject* value, Py_ssize_t& out) {
  if (!value || !PyLong_Check(value)) return false;
  out = PyLong_AsSsize_t(value);
  if (out == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

}  // namespace

int StoppablePoll(struct pollfd* fds, nfds_t count, int64_t timeoutMs) {
  return StoppableSystemWait(timeoutMs < 0 ? -1 : timeoutMs * 1000, [&](const sigset_t* mask, int64_t left) {
    const struct timespec span = SpanOf(left);
    return ::ppoll(fds, count, left < 0 ? nullptr : &span, mask);
  });
}

int WaitUntilReady(int fd, short events, int64_t timeoutUs) {
  struct pollfd one {fd, events, 0};
  return StoppableSystemWait(timeoutUs, [&](const sigset_t* mask, int64_t left) {
    const struct timespec span = SpanOf(left);
    return ::ppoll(&one, 1, left < 0 ? nullptr : &span, mask);
  });
}

void SignalMaskMayChange(bool everyThread) {
  tMaskVaries = true;
  if (everyThread) gMasksVary.store(true, std::memory_order_relaxed);
}

bool SignalMasksVary() noexcept { return gMasksVary.load(std::memory_order_relaxed); }

namespace {

// Moves `iov` past `n` bytes.
void Advance(struct iovec*& iov, int& count, size_t n) {
  while (count > 0 && n >= iov->iov_len) {
    n -= iov->iov_len;
    ++iov;
    --count;
  }
  if (count > 0 && n > 0) {
    iov->iov_base = static_cast<char*>(iov->iov_base) + n;
    iov->iov_len -= n;
  }
}

ssize_t PlainTransfer(int fd, const struct iovec* iov, int count, bool write, int flags, int& error) {
  ssize_t n = 0;
  Py_BEGIN_ALLOW_THREADS
  n = write ? ::pwritev2(fd, iov, count, -1, flags) : ::preadv2(fd, iov, count, -1, flags);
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

bool IsFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

}  // namespace

TTransfer TransferStoppably(int fd, struct iovec* iov, int count, bool write, Py_ssize_t& done, int& error) {
  done = 0;
  error = 0;
  if (StopSignalKeptOpen()) {
    // The interpreter's own call, which the stop's signal ends.
    const long n = StoppableCall(true, error, [&] {
      if (count != 1) return static_cast<long>(write ? ::writev(fd, iov, count) : ::readv(fd, iov, count));
      return static_cast<long>(write ? ::write(fd, iov->iov_base, iov->iov_len)
                                     : ::read(fd, iov->iov_base, iov->iov_len));
    });
    if (n >= 0) {
      done = n;
      return TTransfer::Done;
    }
    if (error == 0) return TTransfer::Raised;
    return error == EAGAIN || error == EWOULDBLOCK ? TTransfer::WouldBlock : TTransfer::Failed;
  }
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  const short events = write ? POLLOUT : POLLIN;
  bool blocks = false;  // once the descriptor is known to block and to be no file
  for (;;) {
    const ssize_t n = PlainTransfer(fd, iov, count, write, RWF_NOWAIT, error);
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
      continue;  // a blocking write goes on until all is written
    }
    if (error == EINTR) {
      if (PyErr_CheckSignals() < 0) return TTransfer::Raised;
      continue;
    }
    if (error == EOPNOTSUPP && done == 0) {
      // A descriptor that takes no call without waiting: a file that never
      // waits, a terminal (left to the original, which may fail at once
      // where a wait would not end), or, on a system whose pipes take none,
      // a pipe or a socket, which is waited for before the original's
      // call when it blocks and is open for the call.
      struct stat status {};
      if (gPipesNoWait || total == 0 || ::fstat(fd, &status) != 0 ||
          !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        return TTransfer::Original;
      const int flags = ::fcntl(fd, F_GETFL);
      const int access = flags & O_ACCMODE;
      if (flags < 0 || (flags & O_NONBLOCK) || access == (write ? O_RDONLY : O_WRONLY)) return TTransfer::Original;
      return WaitUntilReady(fd, events, -1) < 0 ? TTransfer::Raised : TTransfer::Original;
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
    if (WaitUntilReady(fd, events, -1) < 0) return TTransfer::Raised;
  }
}

namespace {

// A Python error for a transfer that failed or would have waited.
PyObject* TransferError(TTransfer result, int error) {
  if (result == TTransfer::Raised) return nullptr;
  errno = result == TTransfer::WouldBlock ? EAGAIN : error;
  return PyErr_SetFromErrno(PyExc_OSError);
}

// The buffers of a sequence (a list or a tuple) for readv or writev; false
// (nothing held) for anything else.
class TBuffers {
 public:
  ~TBuffers() {
    for (Py_buffer& view : FViews) PyBuffer_Release(&view);
  }
  bool Take(PyObject* sequence, bool writable) {
    if (!PyList_CheckExact(sequence) && !PyTuple_CheckExact(sequence)) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
    if (count > 1024) return false;
    FViews.reserve(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      Py_buffer view;
      if (PyObject_GetBuffer(PySequence_Fast_GET_ITEM(sequence, i), &view, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) <
          0) {
        PyErr_Clear();
        return false;
      }
      FViews.push_back(view);
      Iov.push_back({view.buf, static_cast<size_t>(view.len)});
    }
    return true;
  }
  std::vector<struct iovec> Iov;

 private:
  std::vector<Py_buffer> FViews;
};

// One buffer for a read or write.
class TBuffer {
 public:
  ~TBuffer() {
    if (FHeld) PyBuffer_Release(&FView);
  }
  bool Take(PyObject* object, bool writable) {
    FHeld = object && PyObject_GetBuffer(object, &FView, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) == 0;
    if (!FHeld) PyErr_Clear();
    return FHeld;
  }
  struct iovec Iov() const { return {FView.buf, static_cast<size_t>(FView.len)}; }
  Py_ssize_t Length() const { return FView.len; }

 private:
  Py_buffer FView{};
  bool FHeld = false;
};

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

// --- sockets ---------------------------------------------------------------------------

namespace {

// What a socket method's call looks like: where its flags are, and what it
// answers (for the rest of a send, or of a receive with MSG_WAITALL).
enum class TAnswer { Bytes, Count, FirstBytes, FirstCount, Other };
struct TSocketMethod {
  Py_ssize_t FlagsAt;   // the flags' position
  const char* Keyword;  // their keyword, or null
  bool Send;
  TAnswer Answer;
  Py_ssize_t SizeAt;  // the position of the size asked for (-1: the buffer's)
  // How many of the first arguments are iterables (of buffers, of
  // ancillary data) that the method reads once, and how many arguments it
  // takes at most (with those iterables).
  Py_ssize_t Iterables = 0;
  Py_ssize_t MostArgs = 0;
};
constexpr TSocketMethod cRecv{1, nullptr, false, TAnswer::Bytes, 0};
constexpr TSocketMethod cRecvInto{2, "flags", false, TAnswer::Count, 1};
constexpr TSocketMethod cRecvFrom{1, nullptr, false, TAnswer::FirstBytes, 0};
constexpr TSocketMethod cRecvFromInto{2, "flags", false, TAnswer::FirstCount, 1};
constexpr TSocketMethod cRecvMsg{2, nullptr, false, TAnswer::FirstBytes, 0};
constexpr TSocketMethod cRecvMsgInto{2, nullptr, false, TAnswer::Other, -1, 1, 3};
constexpr TSocketMethod cSend{1, nullptr, true, TAnswer::Count, -1};
constexpr TSocketMethod cSendTo{1, nullptr, true, TAnswer::Count, -1};
constexpr TSocketMethod cSendMsg{2, nullptr, true, TAnswer::Count, -1, 2, 4};

TSocketObject* SocketOf(const TCall& call) {
  return gSocketType && StoppableThread() ? reinterpret_cast<TSocketObject*>(call.Self) : nullptr;
}

int64_t SocketTimeoutUs(const TSocketObject* socket) { return CeilDiv(socket->Timeout, 1000); }

// A call on a socket with a time-out: a wait for readiness that the stop
// ends and the socket's time-out bounds, then the call.
PyObject* TimedSocketCall(const TCall& call, const TSocketObject* socket, short events) {
  if (socket->Fd < 0) return call.CallOriginal();
  const int ready = WaitUntilReady(socket->Fd, events, SocketTimeoutUs(socket));
  if (ready < 0) return nullptr;
  if (ready == 0) {
    PyErr_SetString(PyExc_TimeoutError, "timed out");
    return nullptr;
  }
  return call.CallOriginal();
}

// The wait of a blocking socket's call for readiness (`events`): no longer
// than the time-out the system gives the socket's blocking calls
// (SO_RCVTIMEO, SO_SNDTIMEO), after which the call fails with EAGAIN, as
// the original's does. 1 ready, -1 with the error or the stop raised.
int SocketWait(int fd, short events) {
  struct timeval limit {};
  socklen_t size = sizeof limit;
  int64_t timeoutUs = -1;
  if (::getsockopt(fd, SOL_SOCKET, events == POLLOUT ? SO_SNDTIMEO : SO_RCVTIMEO, &limit, &size) == 0 &&
      (limit.tv_sec > 0 || limit.tv_usec > 0))
    timeoutUs = static_cast<int64_t>(limit.tv_sec) * 1000000 + limit.tv_usec;
  const int ready = WaitUntilReady(fd, events, timeoutUs);
  if (ready == 0) {
    errno = EAGAIN;
    PyErr_SetFromErrno(PyExc_OSError);
    return -1;
  }
  return ready;
}

// The call's arguments with MSG_DONTWAIT added to its flags, as a tuple and
// a dict (null: none), and the caller's flags; false when the original is
// to answer the call as it is (flags that are no plain int, arguments the
// method does not take).
bool ArgsNotWaiting(const TCall& call, const TSocketMethod& method, bool sendTo, long& flags, TPyRef& tuple,
                    TPyRef& dict) {
  const bool keywords = call.KwNames || (call.Dict && PyDict_GET_SIZE(call.Dict) > 0);
  if (keywords && !method.Keyword) return false;
  PyObject* given = nullptr;
  if (sendTo) {
    if (call.Count != 2 && call.Count != 3) return false;
    given = call.Count == 3 ? call.Vector[1] : nullptr;
  } else {
    given = call.Arg(method.FlagsAt, method.Keyword);
  }
  flags = 0;
  if (given && !IntOf(given, flags)) return false;
  if (flags & MSG_DONTWAIT) return true;
  TPyRef added(PyLong_FromLong(flags | MSG_DONTWAIT));
  // A dict of the keywords only where there are keywords: most calls have
  // none.
  TPyRef positional, named;
  if (!added || (keywords && !call.ToTupleAndDict(positional, named))) {
    PyErr_Clear();
    return false;
  }
  const Py_ssize_t count = call.Count;
  const Py_ssize_t at = method.FlagsAt;
  if (sendTo && count == 2) {
    tuple.Reset(PyTuple_Pack(3, call.Vector[0], added.Get(), call.Vector[1]));
  } else if (count > at) {
    tuple.Reset(PyTuple_New(count));
    for (Py_ssize_t i = 0; tuple && i < count; ++i)
      PyTuple_SET_ITEM(tuple.Get(), i, Py_NewRef(i == at ? added.Get() : call.Vector[i]));
  } else if (method.Keyword && (keywords || count < at)) {
    if (!positional) {
      positional.Reset(PyTuple_New(count));
      for (Py_ssize_t i = 0; positional && i < count; ++i)
        PyTuple_SET_ITEM(positional.Get(), i, Py_NewRef(call.Vector[i]));
    }
    if (!named) named.Reset(PyDict_New());
    if (!positional || !named || PyDict_SetItemString(named.Get(), method.Keyword, added.Get()) < 0) {
      PyErr_Clear();
      return false;
    }
    tuple = std::move(positional);
  } else {
    // Positional only: those before the flags that were left out take
    // their defaults (0 for a size, nothing for a send's ancillary data).
    // The first (the size, the buffers, the data) has none: a call without
    // it is the original's to refuse.
    if (count == 0) return false;
    tuple.Reset(PyTuple_New(at + 1));
    if (!tuple) {
      PyErr_Clear();
      return false;
    }
    for (Py_ssize_t i = 0; i < at; ++i)
      PyTuple_SET_ITEM(tuple.Get(), i,
                       i < count ? Py_NewRef(call.Vector[i]) : (method.Send ? PyTuple_New(0) : PyLong_FromLong(0)));
    PyTuple_SET_ITEM(tuple.Get(), at, added.Release());
  }
  if (!tuple) {
    PyErr_Clear();
    return false;
  }
  if (named && PyDict_GET_SIZE(named.Get()) > 0) dict = std::move(named);
  return true;
}

// The iterables among the arguments `tuple` (made by ArgsNotWaiting) as
// lists, read here once in the original's order, so that each try of the
// call (and the rest of a send) sees all their items: a generator is read
// to its end by the first. One that is no iterable stays, for the original
// to refuse in its own order, and so do all of a call with more arguments
// than the method takes (which reads none of them). False with the error
// its items raised.
bool IterablesRead(const TSocketMethod& method, PyObject* tuple) {
  if (PyTuple_GET_SIZE(tuple) > method.MostArgs) return true;
  for (Py_ssize_t i = 0; i < method.Iterables && i < PyTuple_GET_SIZE(tuple); ++i) {
    PyObject* given = PyTuple_GET_ITEM(tuple, i);
    if (PyList_CheckExact(given) || PyTuple_CheckExact(given)) continue;
    TPyRef iterator(PyObject_GetIter(given));
    if (!iterator) {
      PyErr_Clear();
      continue;
    }
    PyObject* items = PySequence_List(iterator.Get());
    if (!items) return false;
    PyTuple_SET_ITEM(tuple, i, items);
    Py_DECREF(given);
  }
  return true;
}

// The rest of a blocking send on a stream socket that sent a part: sent
// as the system's blocking send does, until all is sent or the socket
// fails (the part sent is the answer); the count sent, or -1 with the stop
// raised.
Py_ssize_t SendRest(int fd, struct iovec* iov, int count, int flags) {
  Py_ssize_t sent = 0;
  while (count > 0) {
    struct msghdr message {};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = 0;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS
    n = ::sendmsg(fd, &message, flags | MSG_DONTWAIT);
    error = errno;
    Py_END_ALLOW_THREADS
    if (n > 0) {
      sent += n;
      Advance(iov, count, static_cast<size_t>(n));
    } else if (n == 0 || (error != EINTR && error != EAGAIN && error != EWOULDBLOCK)) {
      break;
    } else if ((error != EINTR && WaitUntilReady(fd, POLLOUT, -1) < 0) || PyErr_CheckSignals() < 0) {
      return -1;
    }
  }
  return sent;
}

// The rest of a blocking receive with MSG_WAITALL on a stream socket that
// received a part: received until all has come, the peer ends or the
// socket fails; the count received, or -1 with the stop raised.
Py_ssize_t ReceiveRest(int fd, char* at, Py_ssize_t length, int flags) {
  Py_ssize_t got = 0;
  while (got < length) {
    ssize_t n = 0;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS
    n = ::recv(fd, at + got, static_cast<size_t>(length - got), flags | MSG_DONTWAIT);
    error = errno;
    Py_END_ALLOW_THREADS
    if (n > 0) {
      got += n;
    } else if (n == 0 || (error != EINTR && error != EAGAIN && error != EWOULDBLOCK)) {
      break;
    } else if ((error != EINTR && WaitUntilReady(fd, POLLIN, -1) < 0) || PyErr_CheckSignals() < 0) {
      return -1;
    }
  }
  return got;
}

// The answer of a blocking send, or receive with MSG_WAITALL, made without
// waiting on a stream socket (with the arguments `args`): what a blocking
// call moves (all of it) once the rest is moved too.
PyObject* Completed(const TCall& call, PyObject* args, const TSocketMethod& method, const TSocketObject* socket,
                    long flags, TPyRef result) {
  if (socket->Type != SOCK_STREAM || (!method.Send && !(flags & MSG_WAITALL)) || method.Answer == TAnswer::Other)
    return result.Release();
  const bool first = method.Answer == TAnswer::FirstBytes || method.Answer == TAnswer::FirstCount;
  if (first && (!PyTuple_Check(result.Get()) || PyTuple_GET_SIZE(result.Get()) < 1)) return result.Release();
  PyObject* answer = first ? PyTuple_GET_ITEM(result.Get(), 0) : result.Get();
  if (method.Send) {
    Py_ssize_t sent = 0;
    if (!SizeOf(answer, sent)) return result.Release();
    // The data: a buffer, or (sendmsg) a sequence of them.
    TBuffer one;
    TBuffers many;
    std::vector<struct iovec> single;
    std::vector<struct iovec>* iov = &single;
    PyObject* data = PyTuple_GET_ITEM(args, 0);  // its iterable read (see IterablesRead)
    if (method.FlagsAt == 2) {
      TPyRef items(PySequence_Fast(data, ""));
      if (!items || !many.Take(items.Get(), false)) {
        PyErr_Clear();
        return result.Release();
      }
      iov = &many.Iov;
    } else {
      if (!one.Take(data, false)) return result.Release();
      single.push_back(one.Iov());
    }
    size_t total = 0;
    for (const struct iovec& part : *iov) total += part.iov_len;
    if (static_cast<size_t>(sent) >= total || NonBlocking(socket->Fd)) return result.Release();
    struct iovec* rest = iov->data();
    int count = static_cast<int>(iov->size());
    Advance(rest, count, static_cast<size_t>(sent));
    const Py_ssize_t more = SendRest(socket->Fd, rest, count, static_cast<int>(flags));
    return more < 0 ? nullptr : PyLong_FromSsize_t(sent + more);
  }
  // A receive: the size asked for, and where the rest goes.
  const bool bytes = method.Answer == TAnswer::Bytes || method.Answer == TAnswer::FirstBytes;
  Py_ssize_t asked = 0, got = 0;
  if (bytes) {
    if (!PyBytes_Check(answer) || !SizeOf(call.Arg(method.SizeAt), asked)) return result.Release();
    got = PyBytes_GET_SIZE(answer);
  } else if (!SizeOf(answer, got)) {
    return result.Release();
  }
  TBuffer into;
  if (!bytes) {
    if (!into.Take(call.Arg(0, "buffer"), true)) return result.Release();
    PyObject* size = call.Arg(method.SizeAt, "nbytes");
    if (size && !SizeOf(size, asked)) return result.Release();
    if (asked == 0) asked = into.Length();
  }
  if (got == 0 || got >= asked || NonBlocking(socket->Fd)) return result.Release();
  const int rest = static_cast<int>(flags) & ~MSG_WAITALL;
  TPyRef now;
  if (bytes) {
    PyObject* whole = PyBytes_FromStringAndSize(nullptr, asked);
    if (!whole) return nullptr;
    std::memcpy(PyBytes_AS_STRING(whole), PyBytes_AS_STRING(answer), static_cast<size_t>(got));
    const Py_ssize_t more = ReceiveRest(socket->Fd, PyBytes_AS_STRING(whole) + got, asked - got, rest);
    if (more < 0) {
      Py_DECREF(whole);
      return nullptr;
    }
    if (_PyBytes_Resize(&whole, got + more) < 0) return nullptr;
    now.Reset(whole);
  } else {
    const Py_ssize_t more = ReceiveRest(socket->Fd, static_cast<char*>(into.Iov().iov_base) + got, asked - got, rest);
    if (more < 0) return nullptr;
    now.Reset(PyLong_FromSsize_t(got + more));
  }
  if (!now || !first) return now.Release();
  // The other items of the answer (the address, ancillary data) stay.
  TPyRef tuple(PyTuple_New(PyTuple_GET_SIZE(result.Get())));
  if (!tuple) return nullptr;
  PyTuple_SET_ITEM(tuple.Get(), 0, now.Release());
  for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(result.Get()); ++i)
    PyTuple_SET_ITEM(tuple.Get(), i, Py_NewRef(PyTuple_GET_ITEM(result.Get(), i)));
  return tuple.Release();
}

// A receive or send on a socket. On a blocking one, the original is made
// with MSG_DONTWAIT; where it would wait (and the descriptor blocks), a
// stoppable wait for readiness comes before the next try.
PyObject* SocketCall(const TCall& call, const TSocketMethod& method, bool sendTo = false) {
  TSocketObject* socket = SocketOf(call);
  if (!socket || socket->Timeout == 0) return call.CallOriginal();
  const short events = method.Send ? POLLOUT : POLLIN;
  if (socket->Timeout > 0) return TimedSocketCall(call, socket, events);
  long flags = 0;
  TPyRef tuple, dict;
  // A receive that waits for all and peeks (no readiness shows the rest
  // come) or fills buffers is the original's, which the stop does not end.
  if (!ArgsNotWaiting(call, method, sendTo, flags, tuple, dict) || (flags & MSG_DONTWAIT) ||
      (!method.Send && (flags & MSG_WAITALL) && ((flags & MSG_PEEK) || method.Answer == TAnswer::Other)))
    return call.CallOriginal();
  if (!IterablesRead(method, tuple.Get())) return nullptr;
  for (;;) {
    TPyRef result(call.CallOriginalWith(tuple.Get(), dict.Get()));
    if (result) return Completed(call, tuple.Get(), method, socket, flags, std::move(result));
    if (!PyErr_ExceptionMatches(PyExc_BlockingIOError) || socket->Fd < 0 || NonBlocking(socket->Fd)) return nullptr;
    PyErr_Clear();
    if (SocketWait(socket->Fd, events) < 0) return nullptr;
  }
}

}  // namespace

PyObject* HandleSocketRecv(const TCall& call) { return SocketCall(call, cRecv); }
PyObject* HandleSocketRecvInto(const TCall& call) { return SocketCall(call, cRecvInto); }
PyObject* HandleSocketRecvFrom(const TCall& call) { return SocketCall(call, cRecvFrom); }
PyObject* HandleSocketRecvFromInto(const TCall& call) { return SocketCall(call, cRecvFromInto); }
PyObject* HandleSocketRecvMsg(const TCall& call) { return SocketCall(call, cRecvMsg); }
PyObject* HandleSocketRecvMsgInto(const TCall& call) { return SocketCall(call, cRecvMsgInto); }
PyObject* HandleSocketSend(const TCall& call) { return SocketCall(call, cSend); }
PyObject* HandleSocketSendTo(const TCall& call) { return SocketCall(call, cSendTo, true); }
PyObject* HandleSocketSendMsg(const TCall& call) { return SocketCall(call, cSendMsg); }

// socket._accept(): no flag makes an accept return at once, so readiness
// is asked first, without waiting; only a blocking descriptor that has
// nothing to accept waits for it.
PyObject* HandleSocketAccept(const TCall& call) {
  TSocketObject* socket = SocketOf(call);
  if (!socket || socket->Timeout == 0 || socket->Fd < 0) return call.CallOriginal();
  if (socket->Timeout > 0) return TimedSocketCall(call, socket, POLLIN);
  struct pollfd one {socket->Fd, POLLIN, 0};
  if (::poll(&one, 1, 0) == 0 && !NonBlocking(socket->Fd) && SocketWait(socket->Fd, POLLIN) < 0) return nullptr;
  return call.CallOriginal();
}

// socket.sendall(data, flags=0): a loop of the system's send, never a
// method a subclass may replace, each send without waiting and a stoppable
// wait where it would.
PyObject* HandleSocketSendAll(const TCall& call) {
  TSocketObject* socket = SocketOf(call);
  long flags = 0;
  if (!socket || socket->Timeout == 0 || call.Count < 1 || call.Count > 2 || call.KwNames ||
      (call.Dict && PyDict_GET_SIZE(call.Dict) > 0) || (call.Count == 2 && !IntOf(call.Vector[1], flags)))
    return call.CallOriginal();
  TBuffer data;
  if (!data.Take(call.Vector[0], false)) return call.CallOriginal();
  const int fd = socket->Fd;
  const bool timed = socket->Timeout > 0;
  const TDeadline deadline(timed ? SocketTimeoutUs(socket) : -1);
  const auto* at = static_cast<const char*>(data.Iov().iov_base);
  Py_ssize_t left = data.Length();
  bool blocks = false;
  do {
    if (timed) {
      const int64_t leftUs = deadline.LeftUs();
      const int ready = leftUs > 0 ? WaitUntilReady(fd, POLLOUT, leftUs) : 0;
      if (ready < 0) return nullptr;
      if (ready == 0) {
        PyErr_SetString(PyExc_TimeoutError, "timed out");
        return nullptr;
      }
    }
    ssize_t n = 0;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS
    n = ::send(fd, at, static_cast<size_t>(left), static_cast<int>(flags) | MSG_DONTWAIT);
    error = errno;
    Py_END_ALLOW_THREADS
    if (n >= 0) {
      at += n;
      left -= n;
    } else if (error == EAGAIN || error == EWOULDBLOCK) {
      // With a time-out: readiness that did not hold, asked again.
      if (!timed) {
        if ((flags & MSG_DONTWAIT) || (!blocks && NonBlocking(fd))) {
          errno = error;
          return PyErr_SetFromErrno(PyExc_OSError);
        }
        blocks = true;
        if (SocketWait(fd, POLLOUT) < 0) return nullptr;
      }
    } else if (error != EINTR) {
      errno = error;
      return PyErr_SetFromErrno(PyExc_OSError);
    }
    if (PyErr_CheckSignals() < 0) return nullptr;
  } while (left > 0);
  Py_RETURN_NONE;
}

// socket.connect(address), connect_ex(address) on a blocking socket: the
// connection starts without blocking, and the wait for it is stoppable.
PyObject* HandleSocketConnect(const TCall& call) {
  TSocketObject* socket = SocketOf(call);
  if (!socket || socket->Timeout >= 0 || socket->Fd < 0) return call.CallOriginal();
  const int fd = socket->Fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return call.CallOriginal();
  TPyRef result(call.CallOriginal());
  ::fcntl(fd, F_SETFL, flags);
  const bool ex = std::string_view(call.Spec->Name) == "socket.connect_ex";
  long started = 0;
  if (ex) {
    if (result && !IntOf(result.Get(), started)) return result.Release();
  } else if (!result && PyErr_ExceptionMatches(PyExc_OSError)) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    TPyRef number(value ? PyObject_GetAttrString(value, "errno") : nullptr);
    if (!number || !IntOf(number.Get(), started)) started = 0;
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }
  if (started != EINPROGRESS) {
    // A connection that could not start at once (a local socket whose
    // queue is full) is left to the original, blocking.
    if (started != EAGAIN) return result.Release();
    PyErr_Clear();
    return call.CallOriginal();
  }
  PyErr_Clear();
  if (WaitUntilReady(fd, POLLOUT, -1) < 0) return nullptr;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
  if (ex) return PyLong_FromLong(error);
  if (error == 0) Py_RETURN_NONE;
  errno = error;
  return PyErr_SetFromErrno(PyExc_OSError);
}

// --- select, poll, epoll ----------------------------------------------------------------

// select.select(rlist, wlist, xlist, timeout=None): each list read once and
// each object asked for its descriptor once, in the original's order and
// with its errors; the wait is the system's select itself (what it counts
// ready, nothing else), and the answer lists the objects found ready.
PyObject* HandleSelect(const TCall& call) {
  if (!StoppableThread() || call.Count < 3 || call.Count > 4 || call.KwNames ||
      (call.Dict && PyDict_GET_SIZE(call.Dict) > 0))
    return call.CallOriginal();
  int64_t timeoutUs = -1;
  PyObject* timeout = call.Arg(3);
  if (timeout && timeout != Py_None && (!MicrosecondsOf(timeout, timeoutUs) || timeoutUs < 0))
    return call.CallOriginal();  // let it say what is wrong
  TPyRef lists[3];
  std::vector<int> fds[3];
  // The objects asked, held: a fileno() may change its list.
  std::vector<TPyRef> objects[3];
  fd_set sets[3];
  int top = -1;
  for (int list = 0; list < 3; ++list) {
    lists[list].Reset(PySequence_Fast(call.Vector[list], "arguments 1-3 must be sequences"));
    if (!lists[list]) return nullptr;
  }
  for (int list = 0; list < 3; ++list) {
    FD_ZERO(&sets[list]);
    PyObject* items = lists[list].Get();
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items); ++i) {
      if (i >= FD_SETSIZE) {
        PyErr_SetString(PyExc_ValueError, "too many file descriptors in select()");
        return nullptr;
      }
      objects[list].emplace_back(Py_NewRef(PySequence_Fast_GET_ITEM(items, i)));
      const int fd = PyObject_AsFileDescriptor(objects[list].back().Get());
      if (fd < 0) return nullptr;
      if (fd >= FD_SETSIZE) {
        PyErr_SetString(PyExc_ValueError, "filedescriptor out of range in select()");
        return nullptr;
      }
      fds[list].push_back(fd);
      FD_SET(fd, &sets[list]);
      top = std::max(top, fd);
    }
  }
  fd_set ready[3];
  const int count = StoppableSystemWait(timeoutUs, [&](const sigset_t* mask, int64_t left) {
    for (int list = 0; list < 3; ++list) ready[list] = sets[list];
    const struct timespec span = SpanOf(left);
    return ::pselect(top + 1, &ready[0], &ready[1], &ready[2], left < 0 ? nullptr : &span, mask);
  });
  if (count < 0) return nullptr;
  TPyRef answer(PyTuple_New(3));
  for (int list = 0; answer && list < 3; ++list) {
    TPyRef found(PyList_New(0));
    if (!found) return nullptr;
    for (size_t i = 0; count > 0 && i < fds[list].size(); ++i)
      if (FD_ISSET(fds[list][i], &ready[list]) && PyList_Append(found.Get(), objects[list][i].Get()) < 0)
        return nullptr;
    PyTuple_SET_ITEM(answer.Get(), list, found.Release());
  }
  return answer.Release();
}

// The poll object's poll(timeout=None), the time-out in milliseconds
// (negative: none): the system's poll on the registered descriptors, which
// the object notes as polling meanwhile, so that a second poll of it from
// another thread is refused.
PyObject* HandlePollPoll(const TCall& call) {
  if (!gPollLayout || !StoppableThread() || call.Count > 1 || call.KwNames) return call.CallOriginal();
  PyObject* timeout = call.Arg(0);
  int64_t timeoutUs = -1;
  if (timeout && timeout != Py_None &&
      (!MicrosecondsOf(timeout, timeoutUs, 1000.0) || CeilDiv(timeoutUs, 1000) > INT_MAX))
    return call.CallOriginal();
  auto* poll = reinterpret_cast<TPollObject*>(call.Self);
  PyObject* registered = poll->Registered;
  if (poll->Polling || !registered || !PyDict_Check(registered)) return call.CallOriginal();
  std::vector<struct pollfd> fds;
  fds.reserve(static_cast<size_t>(PyDict_GET_SIZE(registered)));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(registered, &pos, &key, &value)) {
    long fd = 0, events = 0;
    if (!IntOf(key, fd) || !IntOf(value, events, 0, USHRT_MAX)) return call.CallOriginal();
    fds.push_back({static_cast<int>(fd), static_cast<short>(events), 0});
  }
  // Whole milliseconds: poll's time-out is counted in them.
  if (timeoutUs > 0) timeoutUs = CeilDiv(timeoutUs, 1000) * 1000;
  poll->Polling = 1;
  const int count = StoppableSystemWait(timeoutUs, [&](const sigset_t* mask, int64_t left) {
    const struct timespec span = SpanOf(left);
    return ::ppoll(fds.data(), fds.size(), left < 0 ? nullptr : &span, mask);
  });
  poll->Polling = 0;
  if (count < 0) return nullptr;
  TPyRef answer(PyList_New(count));
  Py_ssize_t at = 0;
  for (size_t i = 0; answer && i < fds.size() && at < count; ++i) {
    if (!fds[i].revents) continue;
    PyObject* item = Py_BuildValue("(ii)", fds[i].fd, fds[i].revents & 0xffff);
    if (!item) return nullptr;
    PyList_SET_ITEM(answer.Get(), at++, item);
  }
  return answer.Release();
}

// select.epoll.poll(timeout=None, maxevents=-1): the system's epoll_pwait on
// the object's descriptor.
PyObject* HandleEpollPoll(const TCall& call) {
  if (!gEpollLayout || !StoppableThread() || call.Count > 2 || call.Dict) return call.CallOriginal();
  for (Py_ssize_t i = 0; call.KwNames && i < PyTuple_GET_SIZE(call.KwNames); ++i) {
    PyObject* name = PyTuple_GET_ITEM(call.KwNames, i);
    if (PyUnicode_CompareWithASCIIString(name, "timeout") != 0 &&
        PyUnicode_CompareWithASCIIString(name, "maxevents") != 0)
      return call.CallOriginal();
  }
  PyObject* timeout = call.Arg(0, "timeout");
  PyObject* maxEvents = call.Arg(1, "maxevents");
  int64_t timeoutUs = -1;
  long most = -1;
  if ((timeout && timeout != Py_None && (!MicrosecondsOf(timeout, timeoutUs) || CeilDiv(timeoutUs, 1000) > INT_MAX)) ||
      (maxEvents && !IntOf(maxEvents, most)))
    return call.CallOriginal();
  if (most == -1) most = FD_SETSIZE - 1;
  const int fd = reinterpret_cast<TEpollObject*>(call.Self)->Fd;
  if (most < 1 || fd < 0) return call.CallOriginal();  // its errors
  struct epoll_event* events = PyMem_New(struct epoll_event, static_cast<size_t>(most));
  if (!events) return PyErr_NoMemory();
  const int count = StoppableSystemWait(timeoutUs, [&](const sigset_t* mask, int64_t left) {
    return ::epoll_pwait(fd, events, static_cast<int>(most), static_cast<int>(CeilDiv(left, 1000)), mask);
  });
  TPyRef answer(count >= 0 ? PyList_New(count) : nullptr);
  for (int i = 0; answer && i < count; ++i) {
    PyObject* item = Py_BuildValue("(iI)", events[i].data.fd, events[i].events);
    if (!item) answer.Reset();
    else PyList_SET_ITEM(answer.Get(), i, item);
  }
  PyMem_Free(events);
  return answer.Release();
}

// --- locks and queues -------------------------------------------------------------------

namespace {

// The time-out of a blocking acquire(blocking=True, timeout=-1) in
// microseconds (-1: none); false for a call that does not block or that
// the original refuses, which the original then makes.
bool AcquireTimeout(const TCall& call, int64_t& timeoutUs) {
  if (call.Count > 2) return false;
  PyObject* blocking = call.Arg(0, "blocking");
  PyObject* timeout = call.Arg(1, "timeout");
  if (blocking) {
    const int block = PyObject_IsTrue(blocking);
    if (block <= 0) {
      PyErr_Clear();
      return false;
    }
  }
  timeoutUs = -1;
  if (!timeout) return true;
  const double seconds = PyFloat_AsDouble(timeout);
  if (seconds == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  if (seconds == -1.0) return true;
  if (!(seconds > 0) || seconds * 1e6 >= static_cast<double>(PY_TIMEOUT_MAX)) return false;
  timeoutUs = static_cast<int64_t>(std::ceil(seconds * 1e6));
  return true;
}

// How long a lock's acquire first waits plainly, before its
// wait opens the stop's signal (which takes two system calls): a lock
// that another thread hands over at once (a queue's turn, a pool's
// result) costs what it costs in python3, and a stop still ends the wait
// within about that while.
constexpr int64_t cQuickWaitUs = 5000;

// The acquire of `lock` (timeoutUs < 0: no end), as StoppableAcquire.
PyLockStatus AcquireStoppably(PyThread_type_lock lock, int64_t timeoutUs) {
  PyLockStatus status = PyThread_acquire_lock_timed(lock, 0, 0);
  if (status == PY_LOCK_ACQUIRED || timeoutUs == 0) return status;
  if (RaisedStop()) return PY_LOCK_INTR;
  const TDeadline deadline(timeoutUs);
  const int64_t quick = timeoutUs < 0 ? cQuickWaitUs : std::min(timeoutUs, cQuickWaitUs);
  Py_BEGIN_ALLOW_THREADS
  status = PyThread_acquire_lock_timed(lock, quick, 0);
  Py_END_ALLOW_THREADS
  if (status == PY_LOCK_ACQUIRED) return status;
  const int64_t left = deadline.LeftUs();
  if (left == 0) return PY_LOCK_FAILURE;
  return StoppableAcquire(lock, left);
}

PyObject* LockAcquired(PyLockStatus status) {
  if (status == PY_LOCK_INTR) return nullptr;
  return PyBool_FromLong(status == PY_LOCK_ACQUIRED);
}

}  // namespace

// _thread.lock.acquire and its aliases.
PyObject* HandleLockAcquire(const TCall& call) {
  int64_t timeoutUs = -1;
  if (!gLockLayout || !AcquireTimeout(call, timeoutUs)) return call.CallOriginal();
  auto* lock = reinterpret_cast<TLockObject*>(call.Self);
  // A free lock is taken at once, as the original's first try takes it.
  if (PyThread_acquire_lock_timed(lock->Lock, 0, 0) == PY_LOCK_ACQUIRED) {
    lock->Locked = 1;
    Py_RETURN_TRUE;
  }
  if (!StoppableThread()) return call.CallOriginal();
  const PyLockStatus status = AcquireStoppably(lock->Lock, timeoutUs);
  if (status == PY_LOCK_ACQUIRED) lock->Locked = 1;
  return LockAcquired(status);
}

// _thread.RLock.acquire and __enter__: an acquire by its owner only counts.
PyObject* HandleRLockAcquire(const TCall& call) {
  int64_t timeoutUs = -1;
  if (!gRLockLayout || !AcquireTimeout(call, timeoutUs)) return call.CallOriginal();
  auto* lock = reinterpret_cast<TRLockObject*>(call.Self);
  const unsigned long self = PyThread_get_thread_ident();
  if (lock->Count > 0 && lock->Owner == self) return call.CallOriginal();
  // A free lock is taken at once, as the original's first try takes it.
  PyLockStatus status = PyThread_acquire_lock_timed(lock->Lock, 0, 0);
  if (status != PY_LOCK_ACQUIRED) {
    if (!StoppableThread()) return call.CallOriginal();
    status = AcquireStoppably(lock->Lock, timeoutUs);
  }
  if (status == PY_LOCK_ACQUIRED) {
    lock->Owner = self;
    lock->Count = 1;
  }
  return LockAcquired(status);
}

// _multiprocessing.SemLock.acquire(block=True, timeout=None) and __enter__:
// its acquire tries without blocking (and counts an acquire by the owner
// of a recursive lock); the wait is on the semaphore, ended by the stop. A
// negative time-out is none left: the try answers.
PyObject* HandleSemLockAcquire(const TCall& call) {
  if (!gSemLockLayout || !StoppableThread() || call.Count > 2) return call.CallOriginal();
  PyObject* block = call.Arg(0, "block");
  PyObject* timeout = call.Arg(1, "timeout");
  int64_t timeoutMs = -1;
  if ((block && PyObject_IsTrue(block) != 1) || (timeout && timeout != Py_None && !MillisecondsOf(timeout, timeoutMs))) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  if (timeout && timeout != Py_None && timeoutMs < 0) timeoutMs = 0;
  TPyRef tried(PyObject_CallMethod(call.Self, "acquire", "O", Py_False));
  if (!tried || tried.Get() == Py_True) return tried.Release();
  if (timeoutMs == 0) return tried.Release();
  auto* lock = reinterpret_cast<TSemLockObject*>(call.Self);
  struct timespec deadline {};
  if (timeoutMs >= 0) {
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  for (;;) {
    if (RaisedStop()) return nullptr;
    int done = 0, error = 0;
    {
      TStoppableWait wait;
      if (wait.Stopped()) continue;
      Py_BEGIN_ALLOW_THREADS
      done = timeoutMs < 0 ? ::sem_wait(lock->Handle) : ::sem_timedwait(lock->Handle, &deadline);
      error = errno;
      Py_END_ALLOW_THREADS
    }
    if (done == 0) break;
    if (error == ETIMEDOUT) Py_RETURN_FALSE;
    if (error != EINTR) {
      errno = error;
      return PyErr_SetFromErrno(PyExc_OSError);
    }
    if (PyErr_CheckSignals() < 0) return nullptr;
  }
  ++lock->Count;
  lock->LastThread = PyThread_get_thread_ident();
  Py_RETURN_TRUE;
}

// _queue.SimpleQueue.get(block=True, timeout=None): a get that finds the
// queue empty leaves its lock taken, which the next put releases; the
// wait is for that lock, after which the get is made again.
PyObject* HandleSimpleQueueGet(const TCall& call) {
  if (!gQueueEmpty || call.Count > 2) return call.CallOriginal();
  // An item at hand: the original takes it without waiting (having checked
  // its arguments first, as always).
  auto* queue = reinterpret_cast<TSimpleQueueObject*>(call.Self);
  if (queue->Next < PyList_GET_SIZE(queue->Items) || !StoppableThread()) return call.CallOriginal();
  PyObject* block = call.Arg(0, "block");
  PyObject* timeout = call.Arg(1, "timeout");
  int64_t timeoutMs = -1;
  if ((block && PyObject_IsTrue(block) != 1) ||
      (timeout && timeout != Py_None && (!MillisecondsOf(timeout, timeoutMs) || timeoutMs < 0))) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  TPyRef noBlock(PyTuple_Pack(1, Py_False));
  if (!noBlock) return nullptr;
  const TDeadline deadline(timeoutMs < 0 ? -1 : timeoutMs * 1000);
  for (;;) {
    TPyRef item(call.CallOriginalWith(noBlock.Get(), nullptr));
    if (item || !PyErr_ExceptionMatches(gQueueEmpty)) return item.Release();
    const int64_t left = deadline.LeftUs();
    if (left == 0) return nullptr;
    PyErr_Clear();
    const PyLockStatus status = AcquireStoppably(queue->Lock, left);
    if (status == PY_LOCK_INTR) return nullptr;
    if (status == PY_LOCK_FAILURE) return call.CallOriginalWith(noBlock.Get(), nullptr);
    queue->Locked = 1;
  }
}

// --- the layouts ---------------------------------------------------------------------------

namespace {

void CheckLockLayouts() {
  TPyRef thread(PyImport_ImportModule("_thread"));
  if (!thread) {
    PyErr_Clear();
    return;
  }
  TPyRef lock(PyObject_CallMethod(thread.Get(), "allocate_lock", nullptr));
  TPyRef held(lock ? PyObject_CallMethod(lock.Get(), "acquire", nullptr) : nullptr);
  if (held && Py_TYPE(lock.Get())->tp_basicsize == sizeof(TLockObject)) {
    auto* object = reinterpret_cast<TLockObject*>(lock.Get());
    gLockLayout = object->Locked == 1 && PyThread_acquire_lock(object->Lock, 0) == 0;
  }
  TPyRef released(held ? PyObject_CallMethod(lock.Get(), "release", nullptr) : nullptr);
  TPyRef rlock(PyObject_CallMethod(thread.Get(), "RLock", nullptr));
  TPyRef rheld(rlock ? PyObject_CallMethod(rlock.Get(), "acquire", nullptr) : nullptr);
  if (rheld && Py_TYPE(rlock.Get())->tp_basicsize == sizeof(TRLockObject)) {
    auto* object = reinterpret_cast<TRLockObject*>(rlock.Get());
    gRLockLayout = object->Count == 1 && object->Owner == PyThread_get_thread_ident() &&
                   PyThread_acquire_lock(object->Lock, 0) == 0;
  }
  TPyRef rreleased(rheld ? PyObject_CallMethod(rlock.Get(), "release", nullptr) : nullptr);
  PyErr_Clear();
  // An empty SimpleQueue holds its lock once a get found it empty.
  TPyRef queueModule(PyImport_ImportModule("_queue"));
  TPyRef queue(queueModule ? PyObject_CallMethod(queueModule.Get(), "SimpleQueue", nullptr) : nullptr);
  TPyRef empty(queueModule ? PyObject_GetAttrString(queueModule.Get(), "Empty") : nullptr);
  TPyRef got(queue ? PyObject_CallMethod(queue.Get(), "get", "O", Py_False) : nullptr);
  if (queue && empty && !got && PyErr_ExceptionMatches(empty.Get()) &&
      Py_TYPE(queue.Get())->tp_basicsize == sizeof(TSimpleQueueObject)) {
    auto* object = reinterpret_cast<TSimpleQueueObject*>(queue.Get());
    if (object->Locked == 1 && PyList_Check(object->Items) && PyThread_acquire_lock(object->Lock, 0) == 0)
      gQueueEmpty = empty.Release();  // kept for the process's life
  }
  PyErr_Clear();
  // A SemLock's fields are named by its members: those at the offsets
  // assumed around the two the guard sets.
  TPyRef processing(PyImport_ImportModule("_multiprocessing"));
  TPyRef semLock(processing ? PyObject_GetAttrString(processing.Get(), "SemLock") : nullptr);
  PyErr_Clear();
  if (semLock && PyType_Check(semLock.Get())) {
    auto* type = reinterpret_cast<PyTypeObject*>(semLock.Get());
    int found = 0;
    for (PyMemberDef* member = type->tp_members; member && member->name; ++member) {
      const std::string_view name = member->name;
      if ((name == "handle" && member->offset == offsetof(TSemLockObject, Handle)) ||
          (name == "maxvalue" && member->offset == offsetof(TSemLockObject, MaxValue)) ||
          (name == "kind" && member->offset == offsetof(TSemLockObject, Kind)))
        ++found;
    }
    gSemLockLayout = found == 3 && type->tp_basicsize == sizeof(TSemLockObject);
  }
}

// Whether `object`'s method `name` answers the int `expected`.
bool Answers(PyObject* object, const char* name, long expected) {
  TPyRef answer(PyObject_CallMethod(object, name, nullptr));
  long value = 0;
  const bool same = answer && IntOf(answer.Get(), value) && value == expected;
  PyErr_Clear();
  return same;
}

void CheckPollLayouts() {
  // A poll object registers in its dict.
  TPyRef select(PyImport_ImportModule("select"));
  TPyRef poll(select ? PyObject_CallMethod(select.Get(), "poll", nullptr) : nullptr);
  TPyRef registered(poll ? PyObject_CallMethod(poll.Get(), "register", "ii", 0, POLLPRI) : nullptr);
  if (registered && Py_TYPE(poll.Get())->tp_basicsize == sizeof(TPollObject)) {
    PyObject* dict = reinterpret_cast<TPollObject*>(poll.Get())->Registered;
    TPyRef zero(PyLong_FromLong(0));
    PyObject* events = zero && dict && PyDict_Check(dict) && PyDict_GET_SIZE(dict) == 1
                           ? PyDict_GetItemWithError(dict, zero.Get())
                           : nullptr;
    gPollLayout = events && PyLong_Check(events) && PyLong_AsLong(events) == POLLPRI &&
                  reinterpret_cast<TPollObject*>(poll.Get())->Polling == 0;
  }
  PyErr_Clear();
  // An epoll object holds its descriptor first.
  TPyRef epoll(select ? PyObject_CallMethod(select.Get(), "epoll", nullptr) : nullptr);
  if (epoll && Py_TYPE(epoll.Get())->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(TEpollObject))) {
    const int fd = reinterpret_cast<TEpollObject*>(epoll.Get())->Fd;
    gEpollLayout = Answers(epoll.Get(), "fileno", fd);
    TPyRef closed(PyObject_CallMethod(epoll.Get(), "close", nullptr));
    gEpollLayout = gEpollLayout && closed && reinterpret_cast<TEpollObject*>(epoll.Get())->Fd < 0;
  }
  PyErr_Clear();
}

void CheckSocketLayout() {
  TPyRef module(PyImport_ImportModule("_socket"));
  TPyRef socket(module ? PyObject_CallMethod(module.Get(), "socket", "ii", AF_INET, SOCK_STREAM) : nullptr);
  if (socket && Py_TYPE(socket.Get())->tp_basicsize == sizeof(TSocketObject)) {
    auto* object = reinterpret_cast<TSocketObject*>(socket.Get());
    bool same = Answers(socket.Get(), "fileno", object->Fd) && object->Family == AF_INET &&
                object->Type == SOCK_STREAM && object->Timeout < 0;
    TPyRef timed(PyObject_CallMethod(socket.Get(), "settimeout", "d", 1.5));
    same = same && timed && object->Timeout == 1500000000;
    TPyRef nonBlocking(PyObject_CallMethod(socket.Get(), "setblocking", "O", Py_False));
    same = same && nonBlocking && object->Timeout == 0;
    TPyRef blocking(PyObject_CallMethod(socket.Get(), "settimeout", "O", Py_None));
    if (same && blocking && object->Timeout < 0)
      gSocketType = reinterpret_cast<PyTypeObject*>(Py_NewRef(Py_TYPE(socket.Get())));  // kept for the process's life
  }
  TPyRef closed(socket ? PyObject_CallMethod(socket.Get(), "close", nullptr) : nullptr);
  PyErr_Clear();
}

PyCFunction NoArgsMethod(PyTypeObject* type, const char* name) {
  PyObject* method = PyDict_GetItemString(type->tp_dict, name);  // borrowed
  if (!method || !Py_IS_TYPE(method, &PyMethodDescr_Type)) return nullptr;
  PyMethodDef* def = reinterpret_cast<PyMethodDescrObject*>(method)->d_method;
  return (def->ml_flags & cCallingConventions) == METH_NOARGS ? def->ml_meth : nullptr;
}

// A FileIO object holds its descriptor first, then its mode's bits, as
// each end of a pipe shows them; and whether pipes take a read that does
// not wait.
void CheckFileLayout() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  char byte = 0;
  struct iovec iov {&byte, 1};
  gPipesNoWait = ::preadv2(ends[0], &iov, 1, -1, RWF_NOWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  TPyRef module(PyImport_ImportModule("_io"));
  TPyRef type(module ? PyObject_GetAttrString(module.Get(), "FileIO") : nullptr);
  if (type && PyType_Check(type.Get()) &&
      reinterpret_cast<PyTypeObject*>(type.Get())->tp_basicsize >= static_cast<Py_ssize_t>(sizeof(TFileIOObject))) {
    auto* fileType = reinterpret_cast<PyTypeObject*>(type.Get());
    gFileIOReadable = NoArgsMethod(fileType, "readable");
    gFileIOWritable = NoArgsMethod(fileType, "writable");
    gFileIOSeekable = NoArgsMethod(fileType, "seekable");
    bool known = gFileIOReadable && gFileIOWritable && gFileIOSeekable;
    for (int end = 0; end < 2 && known; ++end) {
      const bool read = end == 0;
      TPyRef file(PyObject_CallFunction(type.Get(), "isO", ends[end], read ? "r" : "w", Py_False));
      const auto* object = reinterpret_cast<const TFileIOObject*>(file.Get());
      known = file && object->Fd == ends[end] && object->Readable == read && object->Writable == !read &&
              Answers(file.Get(), "fileno", ends[end]) && FileIOSays(gFileIOReadable, file.Get()) == read &&
              FileIOSays(gFileIOWritable, file.Get()) == !read && FileIOSays(gFileIOSeekable, file.Get()) == 0;
      TPyRef closed(file ? PyObject_CallMethod(file.Get(), "close", nullptr) : nullptr);
    }
    if (known) gFileIOType = reinterpret_cast<PyTypeObject*>(type.Release());  // kept for the process's life
  }
  PyErr_Clear();
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace

// Whether the layouts of the interpreter's objects are those the guards
// assume: each made and used through its own methods shows it in the
// fields the guards read or set.
void CheckWaitLayouts() {
  CheckLockLayouts();
  CheckPollLayouts();
  CheckSocketLayout();
  CheckFileLayout();
}

PyTypeObject* KnownSocketType() { return gSocketType; }
PyTypeObject* KnownFileIOType() { return gFileIOType; }

}  // namespace Kestro::Platform::PythonHost
