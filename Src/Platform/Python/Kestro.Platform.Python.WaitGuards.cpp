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
// - a read, write, receive or send is first made without waiting (a read
//   or write of a descriptor through RWF_NOWAIT; a receive or send as the
//   original with MSG_DONTWAIT added to its flags, so that the original
//   checks its arguments and raises its own errors): the stop's signal,
//   blocked outside the waits, is never open for a call that does not
//   wait. Only when that would wait, and the descriptor itself blocks (a
//   non-blocking one answers EAGAIN at once: a script asked for that), the
//   guard waits for readiness in a call that the stop's signal ends, and
//   tries again. A send or write that moved a part goes on with the rest,
//   as a blocking one does, and so does a receive with MSG_WAITALL; the
//   stop ends each with the stop, as an interrupt ends python3's call with
//   KeyboardInterrupt;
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
//
// This unit holds the stoppable wait; the guards are in the units named
// after what they guard (WaitGuards.Descriptors, .Sockets, .Polls, .Locks)
// and the layouts' checks in WaitGuards.Layouts, which share
// Kestro.Platform.Python.WaitGuards.h.
#include "Platform/Python/Kestro.Platform.Python.WaitGuards.h"

#include <signal.h>
#include <sys/socket.h>

#include <atomic>

namespace Kestro::Platform::PythonHost {

namespace {

// The mask WaitMask() answers, kept per thread until the thread's mask may
// change (a script that sets it, code past the fence, which may set any
// thread's).
std::atomic<bool> gMasksVary{false};
thread_local bool tMaskVaries = false;
thread_local bool tMaskKnown = false;
thread_local sigset_t tWaitMask;

// The longest a wait for room on a unix-domain socket goes on before the
// send is tried again (see WaitForRoom).
constexpr int64_t cUnixRoomRetryUs = 20000;

}  // namespace

const sigset_t* WaitMask() {
  if (!tMaskKnown || tMaskVaries || gMasksVary.load(std::memory_order_relaxed)) {
    ::pthread_sigmask(SIG_BLOCK, nullptr, &tWaitMask);
    sigdelset(&tWaitMask, StopSignal());
    tMaskKnown = true;
  }
  return &tWaitMask;
}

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

bool UnixSocket(int fd) {
  int domain = 0;
  socklen_t size = sizeof domain;
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
}

int WaitForRoom(int fd, int64_t timeoutUs, TRoom& room) {
  room = TRoom{};
  if (!UnixSocket(fd)) return WaitUntilReady(fd, POLLOUT, timeoutUs);
  room.Unix = true;
  const bool cut = timeoutUs < 0 || timeoutUs > cUnixRoomRetryUs;
  const int ready = WaitUntilReady(fd, POLLOUT, cut ? cUnixRoomRetryUs : timeoutUs);
  if (ready < 0) return -1;
  socklen_t size = sizeof room.Pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &room.Pending, &size) != 0) room.Pending = 0;
  return room.Pending != 0 || (ready == 0 && cut) ? 1 : ready;
}

void SignalMaskMayChange(bool everyThread) {
  tMaskVaries = true;
  if (everyThread) gMasksVary.store(true, std::memory_order_relaxed);
}

bool SignalMasksVary() noexcept { return gMasksVary.load(std::memory_order_relaxed); }

}  // namespace Kestro::Platform::PythonHost
