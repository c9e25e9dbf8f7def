// The guards of the waits of a script's code that a stop ends (see
// Kestro.Platform.Python.Stop.cpp): a lock's acquire (what threading's
// Event, Condition, Semaphore, Barrier, Thread.join, queue.Queue and
// concurrent.futures wait in), a SimpleQueue's get, a multiprocessing
// lock's, select, poll, epoll, and a read, write, accept, connect, receive
// or send on a descriptor or through a file object.
//
// The interpreter's own calls retry a call that a signal interrupted unless
// a handler raised, which only its main thread runs: a guard waits instead
// in a call that the stop's signal ends and raises the stop there. A wait
// on descriptors is a poll for the readiness the call waits for, after
// which the original call (on the same descriptors, with a time-out of 0)
// does not block. A lock's acquire waits on the lock itself and then sets
// the lock object's fields (its owner, its count) to what an acquire means
// for them; that layout is checked when the guards are put in place, and a lock whose layout differs
// is left to the original. Guards apply only to the thread that runs a
// script's code; everything else goes to the original unchanged.
#include "Platform/Python/Kestro.Platform.Python.FunctionGuards.h"

#include <fcntl.h>
#include <poll.h>
#include <pythread.h>
#include <semaphore.h>
#include <structmember.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <vector>

namespace Kestro::Platform::PythonHost {

namespace {

// The objects of the interpreter's locks, as it lays them out.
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

// Whether each layout above is the interpreter's (see CheckWaitLayouts).
bool gLockLayout = false;
bool gRLockLayout = false;
bool gSemLockLayout = false;
bool gPollLayout = false;
// _queue.Empty, once the layout of a SimpleQueue is known.
PyObject* gQueueEmpty = nullptr;

// A time-out (a number of seconds, or of milliseconds with `perSecond`
// 1) as whole milliseconds rounded up, -1 when negative; false when it is
// no number or not finite.
bool MillisecondsOf(PyObject* seconds, int64_t& ms, double perSecond = 1000.0) {
  const double value = PyFloat_AsDouble(seconds);
  if (value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  // Beyond 30 years (which no deadline of the clock holds), the original's.
  if (!std::isfinite(value) || std::fabs(value) > 1e9 * 1000.0 / perSecond) return false;
  ms = value < 0 ? -1 : static_cast<int64_t>(std::ceil(value * perSecond));
  return true;
}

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

PyObject* LockAcquired(PyLockStatus status) {
  if (status == PY_LOCK_INTR) return nullptr;
  return PyBool_FromLong(status == PY_LOCK_ACQUIRED);
}

// The descriptor of `object` (a number or an object with fileno()); -1
// without an error when it has none.
int DescriptorOf(PyObject* object) {
  const int fd = PyObject_AsFileDescriptor(object);
  if (fd < 0) PyErr_Clear();
  return fd;
}

// Waits until `fd` is ready for `events` or `timeoutMs` has passed: 1, 0
// at the time-out, -1 with the stop or an error raised.
int WaitReady(int fd, short events, int64_t timeoutMs) {
  struct pollfd one {fd, events, 0};
  return StoppablePoll(&one, 1, timeoutMs);
}

// The errno of the pending OSError, or 0.
long PendingErrno() {
  if (!PyErr_ExceptionMatches(PyExc_OSError)) return 0;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  TPyRef number(value ? PyObject_GetAttrString(value, "errno") : nullptr);
  const long error = number && PyLong_Check(number.Get()) ? PyLong_AsLong(number.Get()) : 0;
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  return error;
}

// A socket's time-out in milliseconds: -1 for a blocking socket, 0 for a
// non-blocking one; false when it cannot be read.
bool SocketTimeout(PyObject* socket, int64_t& ms) {
  TPyRef timeout(PyObject_GetAttrString(socket, "timeout"));
  if (!timeout) {
    PyErr_Clear();
    return false;
  }
  if (timeout.Get() == Py_None) {
    ms = -1;
    return true;
  }
  return MillisecondsOf(timeout.Get(), ms) && ms >= 0;
}

// Before a call on a socket that waits for `events`: true when the call may
// go on (it will not block, or the socket's time-out is for the original
// to keep); false with the stop, an error or the time-out raised.
bool SocketReady(const TCall& call, short events) {
  int64_t timeoutMs = 0;
  if (!SocketTimeout(call.Self, timeoutMs) || timeoutMs == 0) return true;
  const int fd = DescriptorOf(call.Self);
  if (fd < 0) return true;
  const int ready = WaitReady(fd, events, timeoutMs);
  if (ready < 0) return false;
  if (ready == 0) {
    PyErr_SetString(PyExc_TimeoutError, "timed out");
    return false;
  }
  return true;
}

// The descriptor of `object` when a read or write on it waits for its
// peer (a pipe or a socket in blocking mode), else -1. A file on disk never
// waits; a device such as a terminal may fail at once where a poll would
// wait (a read from the background), and is left to the original.
int WaitingDescriptor(PyObject* object) {
  const int fd = StoppableThread() && object ? DescriptorOf(object) : -1;
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && !(flags & O_NONBLOCK) ? fd : -1;
}

// A read on `fd` (or -1: none that waits).
PyObject* ReadOn(const TCall& call, int fd) {
  if (fd >= 0 && WaitReady(fd, POLLIN, -1) < 0) return nullptr;
  return call.CallOriginal();
}

// A write on `fd` (or -1): one that has written a part when the stop comes
// returns that part (and the next one raises).
PyObject* WriteOn(const TCall& call, int fd) {
  if (fd < 0) return call.CallOriginal();
  if (WaitReady(fd, POLLOUT, -1) < 0) return nullptr;
  TStoppableWait wait;
  return call.CallOriginal();
}

}  // namespace

// _thread.lock.acquire and its aliases.
PyObject* HandleLockAcquire(const TCall& call) {
  int64_t timeoutUs = -1;
  if (!gLockLayout || !StoppableThread() || !AcquireTimeout(call, timeoutUs)) return call.CallOriginal();
  auto* lock = reinterpret_cast<TLockObject*>(call.Self);
  const PyLockStatus status = StoppableAcquire(lock->Lock, timeoutUs);
  if (status == PY_LOCK_ACQUIRED) lock->Locked = 1;
  return LockAcquired(status);
}

// _thread.RLock.acquire and __enter__: an acquire by its owner only counts.
PyObject* HandleRLockAcquire(const TCall& call) {
  int64_t timeoutUs = -1;
  if (!gRLockLayout || !StoppableThread() || !AcquireTimeout(call, timeoutUs)) return call.CallOriginal();
  auto* lock = reinterpret_cast<TRLockObject*>(call.Self);
  const unsigned long self = PyThread_get_thread_ident();
  if (lock->Count > 0 && lock->Owner == self) return call.CallOriginal();
  const PyLockStatus status = StoppableAcquire(lock->Lock, timeoutUs);
  if (status == PY_LOCK_ACQUIRED) {
    lock->Owner = self;
    lock->Count = 1;
  }
  return LockAcquired(status);
}

// _multiprocessing.SemLock.acquire(block=True, timeout=None) and __enter__:
// its acquire tries without blocking (and counts an acquire by the owner
// of a recursive lock); the wait is on the semaphore, ended by the stop.
PyObject* HandleSemLockAcquire(const TCall& call) {
  if (!gSemLockLayout || !StoppableThread() || call.Count > 2) return call.CallOriginal();
  PyObject* block = call.Arg(0, "block");
  PyObject* timeout = call.Arg(1, "timeout");
  int64_t timeoutMs = -1;
  if ((block && PyObject_IsTrue(block) != 1) || (timeout && timeout != Py_None && !MillisecondsOf(timeout, timeoutMs))) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  TPyRef tried(PyObject_CallMethod(call.Self, "acquire", "O", Py_False));
  if (!tried || tried.Get() == Py_True) return tried.Release();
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
  if (!gQueueEmpty || !StoppableThread() || call.Count > 2) return call.CallOriginal();
  PyObject* block = call.Arg(0, "block");
  PyObject* timeout = call.Arg(1, "timeout");
  int64_t timeoutMs = -1;
  if ((block && PyObject_IsTrue(block) != 1) ||
      (timeout && timeout != Py_None && (!MillisecondsOf(timeout, timeoutMs) || timeoutMs < 0))) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  TPyRef noBlock(Py_BuildValue("(O)", Py_False));
  if (!noBlock) return nullptr;
  using namespace std::chrono;
  const auto end = steady_clock::now() + milliseconds(std::max<int64_t>(timeoutMs, 0));
  auto* queue = reinterpret_cast<TSimpleQueueObject*>(call.Self);
  for (;;) {
    TPyRef item(call.CallOriginalWith(noBlock.Get(), nullptr));
    if (item || !PyErr_ExceptionMatches(gQueueEmpty)) return item.Release();
    const int64_t left =
        timeoutMs < 0 ? -1 : std::max<int64_t>(0, duration_cast<microseconds>(end - steady_clock::now()).count());
    if (left == 0) return nullptr;
    PyErr_Clear();
    const PyLockStatus status = StoppableAcquire(queue->Lock, left);
    if (status == PY_LOCK_INTR) return nullptr;
    if (status == PY_LOCK_FAILURE) return call.CallOriginalWith(noBlock.Get(), nullptr);
    queue->Locked = 1;
  }
}

// select.select(rlist, wlist, xlist, timeout=None).
PyObject* HandleSelect(const TCall& call) {
  if (!StoppableThread() || call.Count < 3 || call.Count > 4 || call.KwNames || call.Dict) return call.CallOriginal();
  int64_t timeoutMs = -1;
  PyObject* timeout = call.Arg(3);
  if (timeout && timeout != Py_None && (!MillisecondsOf(timeout, timeoutMs) || timeoutMs < 0))
    return call.CallOriginal();  // let it say what is wrong
  std::vector<struct pollfd> fds;
  const short events[3] = {POLLIN, POLLOUT, POLLPRI};
  for (int list = 0; list < 3; ++list) {
    // Another iterable would be used up here; a descriptor select cannot
    // take is the original's to refuse.
    PyObject* items = call.Vector[list];
    if (!PyList_Check(items) && !PyTuple_Check(items)) return call.CallOriginal();
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items); ++i) {
      const int fd = DescriptorOf(PySequence_Fast_GET_ITEM(items, i));
      if (fd < 0 || fd >= FD_SETSIZE) return call.CallOriginal();
      fds.push_back({fd, events[list], 0});
    }
  }
  if (StoppablePoll(fds.data(), fds.size(), timeoutMs) < 0) return nullptr;
  TPyRef now(Py_BuildValue("(OOOi)", call.Vector[0], call.Vector[1], call.Vector[2], 0));
  return now ? call.CallOriginalWith(now.Get(), nullptr) : nullptr;
}

// The poll object's poll(timeout=None), the time-out in milliseconds.
PyObject* HandlePollPoll(const TCall& call) {
  if (!gPollLayout || !StoppableThread() || call.Count > 1) return call.CallOriginal();
  PyObject* timeout = call.Arg(0);
  int64_t timeoutMs = -1;
  if (timeout && timeout != Py_None && !MillisecondsOf(timeout, timeoutMs, 1.0)) return call.CallOriginal();
  const auto* poll = reinterpret_cast<TPollObject*>(call.Self);
  PyObject* registered = poll->Registered;
  if (poll->Polling || !registered || !PyDict_Check(registered)) return call.CallOriginal();
  std::vector<struct pollfd> fds;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(registered, &pos, &key, &value)) {
    const long fd = PyLong_AsLong(key), events = PyLong_AsLong(value);
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return call.CallOriginal();
    }
    fds.push_back({static_cast<int>(fd), static_cast<short>(events), 0});
  }
  if (StoppablePoll(fds.data(), fds.size(), timeoutMs) < 0) return nullptr;
  TPyRef now(Py_BuildValue("(i)", 0));
  return now ? call.CallOriginalWith(now.Get(), nullptr) : nullptr;
}

// select.epoll.poll(timeout=None, maxevents=-1): the epoll's own descriptor
// is readable while it has events to give.
PyObject* HandleEpollPoll(const TCall& call) {
  if (!StoppableThread() || call.Count > 2) return call.CallOriginal();
  PyObject* timeout = call.Arg(0, "timeout");
  PyObject* maxEvents = call.Arg(1, "maxevents");
  int64_t timeoutMs = -1;
  if (timeout && timeout != Py_None && !MillisecondsOf(timeout, timeoutMs)) return call.CallOriginal();
  const int fd = DescriptorOf(call.Self);
  if (fd < 0) return call.CallOriginal();
  if (WaitReady(fd, POLLIN, timeoutMs) < 0) return nullptr;
  TPyRef now(maxEvents ? Py_BuildValue("(iO)", 0, maxEvents) : Py_BuildValue("(i)", 0));
  return now ? call.CallOriginalWith(now.Get(), nullptr) : nullptr;
}

// os.read(fd, n), os.readv(fd, buffers).
PyObject* HandleRead(const TCall& call) { return ReadOn(call, WaitingDescriptor(call.Arg(0))); }

// os.write(fd, data), os.writev(fd, buffers).
PyObject* HandleWriteWait(const TCall& call) { return WriteOn(call, WaitingDescriptor(call.Arg(0))); }

// A file object's read, readinto, readall (a program's output through a
// pipe).
PyObject* HandleFileRead(const TCall& call) { return ReadOn(call, WaitingDescriptor(call.Self)); }

// A file object's write.
PyObject* HandleFileWrite(const TCall& call) { return WriteOn(call, WaitingDescriptor(call.Self)); }

// socket._accept, recv, recv_into, recvfrom, recvfrom_into, recvmsg.
PyObject* HandleSocketReceive(const TCall& call) {
  if (StoppableThread() && !SocketReady(call, POLLIN)) return nullptr;
  return call.CallOriginal();
}

// socket.send, sendto: as a write.
PyObject* HandleSocketSend(const TCall& call) {
  if (!StoppableThread()) return call.CallOriginal();
  if (!SocketReady(call, POLLOUT)) return nullptr;
  TStoppableWait wait;
  return call.CallOriginal();
}

// socket.sendall(data, flags=0) on a blocking socket: sends, each through
// socket.send, until all is sent.
PyObject* HandleSocketSendAll(const TCall& call) {
  int64_t timeoutMs = 0;
  PyObject* data = call.Arg(0);
  if (!StoppableThread() || !data || call.Count > 2 || call.KwNames || call.Dict ||
      !SocketTimeout(call.Self, timeoutMs) || timeoutMs != -1)
    return call.CallOriginal();
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) {
    PyErr_Clear();
    return call.CallOriginal();
  }
  PyObject* flags = call.Count > 1 ? call.Vector[1] : nullptr;
  Py_ssize_t sent = 0;
  bool ok = true;
  while (ok && sent < view.len) {
    TPyRef part(PyMemoryView_FromMemory(static_cast<char*>(view.buf) + sent, view.len - sent, PyBUF_READ));
    TPyRef count(part ? PyObject_CallMethod(call.Self, "send", flags ? "OO" : "O", part.Get(), flags) : nullptr);
    const Py_ssize_t n = count ? PyLong_AsSsize_t(count.Get()) : -1;
    ok = n >= 0 && !PyErr_Occurred();
    if (ok) sent += n;
  }
  PyBuffer_Release(&view);
  if (!ok) return nullptr;
  Py_RETURN_NONE;
}

// socket.connect(address), connect_ex(address) on a blocking socket: the
// connection starts without blocking, and the wait for it is a poll.
PyObject* HandleSocketConnect(const TCall& call) {
  int64_t timeoutMs = 0;
  if (!StoppableThread() || !SocketTimeout(call.Self, timeoutMs) || timeoutMs != -1) return call.CallOriginal();
  const int fd = DescriptorOf(call.Self);
  const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || (flags & O_NONBLOCK) || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return call.CallOriginal();
  TPyRef result(call.CallOriginal());
  ::fcntl(fd, F_SETFL, flags);
  const bool ex = std::string_view(call.Spec->Name) == "socket.connect_ex";
  const long started = ex ? (result ? PyLong_AsLong(result.Get()) : 0) : PendingErrno();
  if (started != EINPROGRESS) {
    // A connection that could not start at once (a local socket whose
    // queue is full) is left to the original, blocking.
    if (started != EAGAIN) return result.Release();
    PyErr_Clear();
    return call.CallOriginal();
  }
  PyErr_Clear();
  if (WaitReady(fd, POLLOUT, -1) < 0) return nullptr;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
  if (ex) return PyLong_FromLong(error);
  if (error == 0) Py_RETURN_NONE;
  errno = error;
  return PyErr_SetFromErrno(PyExc_OSError);
}

// Whether the layouts of the interpreter's locks are those the guards
// assume: a lock, an RLock and a SemLock, each acquired through its own
// method, show it in the fields the guards set.
void CheckWaitLayouts() {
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
  // A poll object registers in its dict.
  TPyRef select(PyImport_ImportModule("select"));
  TPyRef poll(select ? PyObject_CallMethod(select.Get(), "poll", nullptr) : nullptr);
  TPyRef registered(poll ? PyObject_CallMethod(poll.Get(), "register", "ii", 0, POLLPRI) : nullptr);
  if (registered && Py_TYPE(poll.Get())->tp_basicsize == sizeof(TPollObject)) {
    PyObject* dict = reinterpret_cast<TPollObject*>(poll.Get())->Registered;
    TPyRef zero(PyLong_FromLong(0));
    PyObject* events =
        zero && dict && PyDict_Check(dict) && PyDict_GET_SIZE(dict) == 1 ? PyDict_GetItemWithError(dict, zero.Get()) : nullptr;
    gPollLayout = events && PyLong_Check(events) && PyLong_AsLong(events) == POLLPRI;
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

}  // namespace Kestro::Platform::PythonHost
