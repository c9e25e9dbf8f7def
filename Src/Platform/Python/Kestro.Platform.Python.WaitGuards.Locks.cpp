// The guards of the acquires of locks (threading's, multiprocessing's) and
// of a SimpleQueue's get (see Kestro.Platform.Python.WaitGuards.cpp).
#include "Platform/Python/Kestro.Platform.Python.WaitGuards.h"


namespace Kestro::Platform::PythonHost {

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
  // A free lock is taken at once, without a wait or a stoppable thread.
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
  // A free lock is taken at once, without a wait or a stoppable thread.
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
}  // namespace Kestro::Platform::PythonHost
