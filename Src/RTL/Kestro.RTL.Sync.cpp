#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Sync.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <utility>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.SignalStack.h"

namespace Kestro::Core {

// --- TEvent ------------------------------------------------------------------

TEvent::TEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FSignaled(initialState) {}

TEvent::~TEvent() {
  if (FPollFd >= 0) ::close(FPollFd);
}

// The poll descriptor follows FSignaled: one count while signalled, none
// otherwise. Called under FMutex with the state before the change.
void TEvent::SetPollState(bool signaled) {
  if (FPollFd < 0 || signaled == FSignaled) return;
  uint64_t value = 1;
  if (signaled) {
    [[maybe_unused]] ssize_t n = ::write(FPollFd, &value, sizeof value);
  } else {
    [[maybe_unused]] ssize_t n = ::read(FPollFd, &value, sizeof value);
  }
}

int TEvent::GetPollDescriptor() {
  std::lock_guard<std::mutex> guard(FMutex);
  if (FPollFd < 0) {
    FPollFd = ::eventfd(FSignaled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return FPollFd;
}

void TEvent::SetEvent() {
  // Notify under the lock: a released waiter may destroy the event as soon
  // as it can take the lock.
  std::lock_guard<std::mutex> guard(FMutex);
  SetPollState(true);
  FSignaled = true;
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(FMutex);
  SetPollState(false);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  auto signaled = [this] { return FSignaled; };
  if (timeoutMs == INFINITE) {
    FCond.wait(lock, signaled);
  } else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled)) {
    return TWaitResult::wrTimeout;
  }
  if (!FManualReset) {
    SetPollState(false);
    FSignaled = false;
  }
  return TWaitResult::wrSignaled;
}

bool TEvent::IsSignaled() const { return GuardedGet(FMutex, FSignaled); }

// --- Thread names --------------------------------------------------------------

std::string KernelThreadName(const std::string& name) {
  if (name.size() <= TThread::MaxKernelNameLength) return name;
  size_t cut = TThread::MaxKernelNameLength;
  // Never leave half of a UTF-8 sequence behind.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

void SetCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), KernelThreadName(name).c_str());
}

// --- Main-thread queue (data) -----------------------------------------------------------

namespace {

struct TWaiter {
  std::exception_ptr Error;
  bool Done = false;
};

struct TSyncRequest {
  std::function<void()> Fn;
  // Null for queued (fire-and-forget) work.
  TWaiter* Waiter = nullptr;
};

struct TSyncQueue {
  std::mutex Lock;  // guards Items and WakeHook
  std::condition_variable Posted;  // work was queued
  std::condition_variable Done;    // a synchronous request finished
  std::deque<TSyncRequest> Items;
  std::function<void()> WakeHook;
};

TSyncQueue& SyncQueue() {
  static TSyncQueue* queue = new TSyncQueue;  // outlives every thread at exit
  return *queue;
}

void PostToMainThread(TSyncRequest request) {
  TSyncQueue& q = SyncQueue();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(q.Lock);
    q.Items.push_back(std::move(request));
    hook = q.WakeHook;
  }
  q.Posted.notify_all();
  if (hook) hook();
}


// Runs what is queued now; true when something ran.
bool RunQueuedWork(std::unique_lock<std::mutex>& lock, TSyncQueue& q) {
  std::deque<TSyncRequest> batch;
  batch.swap(q.Items);
  lock.unlock();
  bool any = !batch.empty();
  for (TSyncRequest& request : batch) {
    std::exception_ptr error;
    try {
      request.Fn();
    } catch (...) {
      error = std::current_exception();
    }
    if (request.Waiter) {
      {
        std::lock_guard<std::mutex> guard(q.Lock);
        // Moved, not copied: the waiting thread then holds the only
        // reference and frees the exception itself, after it has read it.
        request.Waiter->Error = std::move(error);
        request.Waiter->Done = true;
      }
      q.Done.notify_all();
    }
  }
  lock.lock();
  return any;
}

}  // namespace

// --- TThread -------------------------------------------------------------------

namespace {
thread_local TThread* CurrentThreadObject = nullptr;
}

TThread::TThread(std::string name) : FName(std::move(name)) {}

TThread::TThread(std::string name, TProc proc) : FName(std::move(name)), FProc(std::move(proc)) {}

TThread::~TThread() {
  if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own body: nothing can wait for it any more.
    FThread.detach();
    return;
  }
  FTerminated.store(true, std::memory_order_release);
  WaitFor();
}

void TThread::Start() {
  std::unique_lock<std::mutex> join(FJoinLock);
  if (FStarted.exchange(true, std::memory_order_acq_rel))
    throw EInvalidOperation("Cannot call Start on a running or terminated thread");
  // The new thread waits for FStateLock before it runs, so FThread is set
  // before the body can end (and, with FreeOnTerminate, free the object).
  // FStateLock is released last: nothing of the object is touched after it.
  std::unique_lock<std::mutex> state(FStateLock);
  FThread = std::thread([this] { Run(); });
  FThreadID = FThread.get_id();
  join.unlock();
  state.unlock();
}

void TThread::Run() {
  { std::lock_guard<std::mutex> guard(FStateLock); }
  EnsureSignalStack();
  CurrentThreadObject = this;
  if (!FName.empty()) SetCurrentThreadName(FName);
  try {
    Execute();
  } catch (...) {
    std::lock_guard<std::mutex> guard(FStateLock);
    FFatalException = std::current_exception();
  }
  CurrentThreadObject = nullptr;
  const bool freeSelf = FFreeOnTerminate.load(std::memory_order_acquire);
  FFinished.store(true, std::memory_order_release);
  WakeMainThreadWaiters();
  if (freeSelf) delete this;
}

void TThread::Execute() {
  if (FProc) FProc(*this);
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

void TThread::WaitFor() {
  if (Started() && ThreadID() == std::this_thread::get_id()) throw EInvalidOperation("Thread cannot wait for itself");
  std::lock_guard<std::mutex> join(FJoinLock);
  if (!FThread.joinable()) return;
  if (IsMainThread()) {
    // The thread may be waiting in Synchronize for the main thread: keep
    // running the main-thread queue until the thread has finished.
    TSyncQueue& q = SyncQueue();
    std::unique_lock<std::mutex> lock(q.Lock);
    for (;;) {
      RunQueuedWork(lock, q);
      if (Finished()) break;
      q.Posted.wait(lock, [&] { return !q.Items.empty() || Finished(); });
    }
  }
  FThread.join();
}

void TThread::TerminateAndWait() {
  Terminate();
  WaitFor();
}

std::thread::id TThread::ThreadID() const noexcept { return GuardedGet(FStateLock, FThreadID); }

std::exception_ptr TThread::FatalException() const { return GuardedGet(FStateLock, FFatalException); }

TThread* TThread::Current() noexcept { return CurrentThreadObject; }

// --- Main thread ---------------------------------------------------------------

namespace {

std::atomic<bool> MainThreadDeclared{false};
std::atomic<std::thread::id> DeclaredMainThread{};

bool IsInitialThread() noexcept {
  thread_local const bool initial = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
  return initial;
}

}  // namespace

bool IsMainThread() noexcept {
  if (MainThreadDeclared.load(std::memory_order_acquire))
    return DeclaredMainThread.load(std::memory_order_acquire) == std::this_thread::get_id();
  return IsInitialThread();
}

void SetMainThread() { SetMainThread(std::this_thread::get_id()); }

void SetMainThread(std::thread::id id) {
  DeclaredMainThread.store(id, std::memory_order_release);
  MainThreadDeclared.store(true, std::memory_order_release);
}

void ResetMainThread() { MainThreadDeclared.store(false, std::memory_order_release); }


void Synchronize(std::function<void()> fn) {
  if (!fn) return;
  if (IsMainThread()) {
    fn();
    return;
  }
  TWaiter waiter;
  PostToMainThread(TSyncRequest{std::move(fn), &waiter});
  TSyncQueue& q = SyncQueue();
  {
    std::unique_lock<std::mutex> lock(q.Lock);
    q.Done.wait(lock, [&] { return waiter.Done; });
  }
  if (waiter.Error) std::rethrow_exception(waiter.Error);
}

void Queue(std::function<void()> fn) {
  if (!fn) return;
  if (IsMainThread()) {
    fn();
    return;
  }
  PostToMainThread(TSyncRequest{std::move(fn), nullptr});
}

namespace {

// Under the queue's lock: waits up to `timeoutMs` until work is queued or
// `ready` (when given) answers true; gives whether one of them came.
bool WaitForWorkLocked(std::unique_lock<std::mutex>& lock, TSyncQueue& q, uint32_t timeoutMs,
                       const std::function<bool()>& ready) {
  auto any = [&] { return !q.Items.empty() || (ready && ready()); };
  if (timeoutMs == INFINITE) {
    q.Posted.wait(lock, any);
    return true;
  }
  return q.Posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), any);
}

void CheckOnMainThread(const char* call) {
  if (!IsMainThread())
    throw EInvalidOperation(std::string(call) + " called from a thread that is not the main thread");
}

}  // namespace

bool CheckSynchronize(uint32_t timeoutMs) {
  CheckOnMainThread("CheckSynchronize");
  TSyncQueue& q = SyncQueue();
  std::unique_lock<std::mutex> lock(q.Lock);
  if (timeoutMs > 0) WaitForWorkLocked(lock, q, timeoutMs, nullptr);
  return RunQueuedWork(lock, q);
}

bool WaitForMainThreadWork(uint32_t timeoutMs, const std::function<bool()>& ready) {
  CheckOnMainThread("WaitForMainThreadWork");
  TSyncQueue& q = SyncQueue();
  std::unique_lock<std::mutex> lock(q.Lock);
  return WaitForWorkLocked(lock, q, timeoutMs, ready);
}

void WakeMainThreadWaiters() {
  TSyncQueue& q = SyncQueue();
  { std::lock_guard<std::mutex> guard(q.Lock); }
  q.Posted.notify_all();
}

void SetWakeMainThread(std::function<void()> hook) {
  TSyncQueue& q = SyncQueue();
  std::lock_guard<std::mutex> guard(q.Lock);
  q.WakeHook = std::move(hook);
}

// --- Clock -----------------------------------------------------------------------

uint64_t GetTickCount64() noexcept {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint32_t GetTickCount() noexcept { return static_cast<uint32_t>(GetTickCount64()); }

namespace {
thread_local TEvent* tScriptStop = nullptr;
}  // namespace

TEvent* CurrentScriptStop() noexcept { return tScriptStop; }

TScriptStopScope::TScriptStopScope(TEvent* stop) noexcept : FOuter(tScriptStop) { tScriptStop = stop; }

TScriptStopScope::~TScriptStopScope() { tScriptStop = FOuter; }

bool SleepUnlessScriptStopped(uint32_t milliseconds) {
  if (TEvent* stop = tScriptStop) return stop->WaitFor(milliseconds) == TWaitResult::wrSignaled;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return false;
}

}  // namespace Kestro::Core
