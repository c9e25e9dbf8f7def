// What the guards of the waits a stop ends share (see
// Kestro.Platform.Python.WaitGuards.cpp): the interpreter's objects they
// read or set and whether each is laid out as assumed, time-outs, the
// stoppable system wait, and the buffers of a read or write. Seen only by
// the units of those guards.
#pragma once

#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"

#include <fcntl.h>
#include <poll.h>
#include <pythread.h>
#include <semaphore.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace Kestro::Platform::PythonHost {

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

// Whether each layout above is the interpreter's (set by CheckWaitLayouts,
// Kestro.Platform.Python.WaitGuards.Layouts.cpp).
extern bool gLockLayout;
extern bool gRLockLayout;
extern bool gSemLockLayout;
extern bool gPollLayout;
extern PyTypeObject* gSocketType;  // (see KnownSocketType)
extern PyTypeObject* gFileIOType;  // (see KnownFileIOType)
extern bool gEpollLayout;
// _queue.Empty, once the layout of a SimpleQueue is known.
extern PyObject* gQueueEmpty;
// FileIO's own readable(), writable() and seekable(), which answer from
// the object (seekable() asks the system once): those of a subclass are
// never called.
extern PyCFunction gFileIOReadable;
extern PyCFunction gFileIOWritable;
extern PyCFunction gFileIOSeekable;

// --- time-outs ---------------------------------------------------------------------

// A time-out given in seconds (or, with `unitsPerSecond` 1000, in
// milliseconds) in whole microseconds, rounded up, -1 when negative; false
// when it is no int or float or beyond what a deadline holds (the original
// then says what it makes of it).
inline bool MicrosecondsOf(PyObject* value, int64_t& us, double unitsPerSecond = 1.0) {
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
inline bool MillisecondsOf(PyObject* seconds, int64_t& ms) {
  const double value = PyFloat_AsDouble(seconds);
  if (value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return false;
  ms = value < 0 ? -1 : static_cast<int64_t>(std::ceil(value * 1000.0));
  return true;
}

inline int64_t CeilDiv(int64_t value, int64_t by) { return value < 0 ? -1 : (value + by - 1) / by; }

inline struct timespec SpanOf(int64_t us) {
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
// call only.
const sigset_t* WaitMask();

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

// Waits as WaitUntilReady for room to send or write on `fd` (POLLOUT),
// for a send or write that is then tried again: 1 to try it again, 0 at
// the time-out, -1 with the stop (or the error) raised. A unix-domain
// socket's readiness never shows that its sending was shut down (by its
// own shutdown of sending, or its peer's of receiving), which a blocking
// send answers at once with EPIPE: a full one would wait for room without
// end. Its wait ends at least every few hundredths of a second for the
// send to be tried again, which then fails as the blocking send does, or
// finds no room yet and waits again. The blocking send that waited there
// fails without raising SIGPIPE, and answers the error the socket has
// pending (ECONNRESET once the peer closed with data unread) before it
// looks at its sending: see TRoom.
struct TRoom {
  // A unix-domain socket: a send tried again after the wait, having sent
  // nothing yet, raises no SIGPIPE (MSG_NOSIGNAL).
  bool Unix = false;
  // The error the socket had pending, taken (0: none): the send's answer
  // unless it has moved a part already (the part is the answer then, and
  // the next send fails).
  int Pending = 0;
};
int WaitForRoom(int fd, int64_t timeoutUs, TRoom& room);
// Whether `fd` is a unix-domain socket.
bool UnixSocket(int fd);

// Whether `fd` is in non-blocking mode, in which the original's call
// answers EAGAIN where it would wait.
inline bool NonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK);
}

// An int argument (or one of a subclass: a flag of socket.MsgFlag) as a C
// int, the range a socket call takes; false for anything else (which the
// guarded call then takes or refuses with its own error).
inline bool IntOf(PyObject* value, long& out, long low = INT_MIN, long high = INT_MAX) {
  if (!value || !PyLong_Check(value)) return false;
  int overflow = 0;
  out = PyLong_AsLongAndOverflow(value, &overflow);
  return !overflow && out >= low && out <= high;
}

inline bool SizeOf(PyObject* value, Py_ssize_t& out) {
  if (!value || !PyLong_Check(value)) return false;
  out = PyLong_AsSsize_t(value);
  if (out == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// Moves `iov` past `n` bytes.
inline void Advance(struct iovec*& iov, int& count, size_t n) {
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

// Whether FileIO's own `method` answers true for `self` (-1: it raised,
// the file is closed).
int FileIOSays(PyCFunction method, PyObject* self);

}  // namespace Kestro::Platform::PythonHost
