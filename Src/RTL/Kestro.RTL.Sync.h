// Synchronisation base of the engine: events, re-entrant locks, named
// threads, the identity of the host's main thread, the queue of work posted
// to the main thread, and a monotonic millisecond clock.
//
// The main-thread queue works like this: a worker calls `Synchronize(fn)`;
// when it is itself the main thread, `fn` runs at once; otherwise `fn` is
// queued and the worker waits until the host's main thread calls
// `CheckSynchronize`, which runs everything queued so far. A host (or a
// test) must pump `CheckSynchronize` regularly while workers may synchronise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Kestro::Core {

// Wait without limit.
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A waitable event. A manual-reset event stays signalled until reset and
// releases every waiter; an auto-reset event releases exactly one waiter per
// signal and resets itself when it does.
class TEvent {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until signalled or until `timeoutMs` milliseconds have passed
  // (INFINITE: no limit; 0: only tests the state).
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);
  // The current state, without waiting or consuming an auto-reset signal.
  bool IsSignaled() const;
  bool IsManualReset() const noexcept { return FManualReset; }
  // A descriptor that is readable exactly while the event is signalled, so
  // that a thread can wait for the event and other descriptors at once
  // (poll). Made on first use and owned by the event; -1 when the system
  // gives none. A poller still takes the signal with WaitFor(0).
  int GetPollDescriptor();

 private:
  void SetPollState(bool signaled);
  mutable std::mutex FMutex;  // guards FSignaled and FPollFd
  std::condition_variable FCond;
  const bool FManualReset;
  bool FSignaled;
  int FPollFd = -1;
};

// A re-entrant lock: the owning thread may enter it again; it is released
// when every Enter has been matched by a Leave. Meets the standard Lockable
// requirements, so std::lock_guard / std::unique_lock work with it.
class TRecursiveLock {
 public:
  TRecursiveLock() = default;
  TRecursiveLock(const TRecursiveLock&) = delete;
  TRecursiveLock& operator=(const TRecursiveLock&) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }

  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

 private:
  std::recursive_mutex FMutex;  // the lock itself
};

// Holds a TRecursiveLock for a scope.
using TLockGuard = std::lock_guard<TRecursiveLock>;

// A named thread. Either derive and override `Execute`, or pass a callable.
// The thread is created suspended; `Start` runs it. `Terminate` only sets a
// flag (and calls the `TerminatedSet` hook) that `Execute` is expected to
// poll; `WaitFor` waits for the thread to end.
//
// The destructor terminates the thread and waits for it. A derived class
// whose `Execute` uses the derived class's own members must stop the thread
// in its own destructor (call `TerminateAndWait`), because those members are
// gone by the time the base destructor runs.
class TThread {
 public:
  using TProc = std::function<void(TThread&)>;

  // Linux caps a kernel thread name at this many bytes.
  static constexpr size_t MaxKernelNameLength = 15;

  explicit TThread(std::string name = {});
  TThread(std::string name, TProc proc);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread; a second call raises EInvalidOperation.
  void Start();
  // Asks the thread to stop: sets `Terminated` and calls `TerminatedSet`.
  void Terminate();
  bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
  // Waits until the thread has ended (returns at once when it never started).
  // On the main thread it keeps running the main-thread queue meanwhile, so
  // a thread that synchronises can end. Raises EInvalidOperation when called
  // from the thread itself.
  void WaitFor();
  void TerminateAndWait();

  bool Started() const noexcept { return FStarted.load(std::memory_order_acquire); }
  // True once `Execute` has returned (or raised).
  bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
  // The full name, as given; the kernel sees at most 15 bytes of it.
  const std::string& Name() const noexcept { return FName; }
  std::thread::id ThreadID() const noexcept;
  // When set, the thread object deletes itself once its body has ended
  // (nobody may wait for it or touch it after it started then). Set it
  // before Start, or from the thread itself.
  void SetFreeOnTerminate(bool value) noexcept { FFreeOnTerminate.store(value, std::memory_order_release); }
  bool FreeOnTerminate() const noexcept { return FFreeOnTerminate.load(std::memory_order_acquire); }
  // The exception that ended `Execute`, if any.
  std::exception_ptr FatalException() const;

  // The TThread object running the calling thread (null for threads not
  // started through TThread, such as the main thread).
  static TThread* Current() noexcept;

 protected:
  // The thread body. The default runs the callable given at construction.
  virtual void Execute();
  // Called by `Terminate` on the terminating thread, after the flag is set:
  // a place to wake a thread that sleeps on an event.
  virtual void TerminatedSet() {}

 private:
  void Run();

  std::string FName;
  TProc FProc;
  std::thread FThread;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::mutex FJoinLock;         // guards FThread (start and join)
  mutable std::mutex FStateLock;  // guards FFatalException and FThreadID
  std::exception_ptr FFatalException;
  std::thread::id FThreadID;
};

// Gives the calling thread a kernel name (shortened to 15 bytes, never
// splitting a UTF-8 sequence).
void SetCurrentThreadName(const std::string& name);
// The kernel name shortened as SetCurrentThreadName would set it.
std::string KernelThreadName(const std::string& name);

// --- The host's main thread ---------------------------------------------

// True on the host's main thread: the thread a host declared with
// `SetMainThread`, or else the process's initial thread.
bool IsMainThread() noexcept;
// Declares the calling thread as the main thread.
void SetMainThread();
// Declares `id` as the main thread.
void SetMainThread(std::thread::id id);
// Forgets a declaration: the process's initial thread is the main thread again.
void ResetMainThread();

// Runs `fn` on the main thread and waits for it. Runs it at once when called
// on the main thread. An exception raised by `fn` is raised again in the
// caller.
void Synchronize(std::function<void()> fn);
// Runs `fn` on the main thread without waiting for it (at once when called on
// the main thread). An exception raised by a queued `fn` is swallowed.
void Queue(std::function<void()> fn);
// Runs the work queued for the main thread. Waits up to `timeoutMs` for work
// when none is queued. Returns true when something ran. Must be called on the
// main thread (raises EInvalidOperation otherwise).
bool CheckSynchronize(uint32_t timeoutMs = 0);
// Waits on the main thread, up to `timeoutMs`, until work is queued for it
// or `ready` (which may be empty) answers true; runs nothing. Gives whether
// one of the two came. `ready` is asked under the lock of the main-thread
// queue: it may take a lock of its own that is never held while work is
// queued for the main thread. Whoever makes it true calls
// WakeMainThreadWaiters afterwards. Must be called on the main thread
// (raises EInvalidOperation otherwise).
bool WaitForMainThreadWork(uint32_t timeoutMs, const std::function<bool()>& ready);
// Wakes the main thread where it waits for work (WaitForMainThreadWork,
// CheckSynchronize, TThread::WaitFor), so that it looks again.
void WakeMainThreadWaiters();
// Called (on the posting thread) whenever work is queued for the main
// thread, so that a host with its own event loop can wake it. Null clears it.
void SetWakeMainThread(std::function<void()> hook);

// --- Clock -----------------------------------------------------------------

// Milliseconds from a fixed point in the past, never going backwards.
uint64_t GetTickCount64() noexcept;
// The same, wrapped to 32 bits.
uint32_t GetTickCount() noexcept;

// The stop of the script that runs on the calling thread. A script host
// publishes its script's stop event here for as long as the script runs,
// so that what the script waits for inside the engine (a sleep, a program it
// runs) ends as soon as the script is stopped, wherever the wait happens.
// Null when no script runs on the thread.
TEvent* CurrentScriptStop() noexcept;

// Makes `stop` the calling thread's script stop for its lifetime (the one
// before comes back after it: a script may make the engine run another).
class TScriptStopScope {
 public:
  explicit TScriptStopScope(TEvent* stop) noexcept;
  ~TScriptStopScope();
  TScriptStopScope(const TScriptStopScope&) = delete;
  TScriptStopScope& operator=(const TScriptStopScope&) = delete;

 private:
  TEvent* FOuter;
};

// Waits `milliseconds`, or less when the calling thread's script is stopped
// meanwhile; true when the wait ended because of the stop.
bool SleepUnlessScriptStopped(uint32_t milliseconds);

}  // namespace Kestro::Core
