#include "Core/Stepping/Kestro.Core.Stepping.Tasks.h"

#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.SignalStack.h"

#include <chrono>
#include <utility>

namespace Kestro::Core {

namespace {
thread_local TTaskControl* CurrentTask = nullptr;
}  // namespace

TRef<TCancellationToken> NewCancellationToken() {
  return HttpClient::TCancellationTokenSourceFactory::Create()->Token().As<TCancellationToken>();
}

// --- TOwnerEndpoint ---------------------------------------------------------

void TOwnerEndpoint::Send(int32_t id, TTaskValue value) {
  std::lock_guard<std::mutex> lock(FLock);
  ITaskOwner* owner = FTask ? FTask->Owner() : nullptr;
  if (owner) owner->PostFromTask(TRef<TTaskControl>(FTask), id, std::move(value));
}

void TOwnerEndpoint::Detach() { GuardedSet(FLock, FTask, nullptr); }

// --- TTaskControl -----------------------------------------------------------

// A worker's task as the owner of the tasks started on its thread: their end
// handlers and messages run on the worker's thread, between its messages.
class TTaskControl::TOwnerAdapter : public ITaskOwner {
 public:
  explicit TOwnerAdapter(TTaskControl* task) : FTask(task) {}
  void PostToOwner(std::function<void()> work) override { FTask->PostWork(std::move(work)); }
  void PostFromTask(const TRef<TTaskControl>& /*task*/, int32_t id, TTaskValue value) override {
    // A child's message reaches the worker as one of its own messages.
    FTask->Post(id, std::move(value));
  }
  // Only a worker runs the work posted to it; the task it takes is its child,
  // which it waits for before it ends.
  bool Adopt(const TRef<TTaskControl>& task) override { return FTask->FWorker && FTask->AddChild(task); }

 private:
  TTaskControl* FTask;
};

TTaskControl::TTaskControl(std::string name, TTaskWorker* worker, TRef<IInterface> keepAlive)
    : FName(std::move(name)), FWorker(worker), FKeepAlive(std::move(keepAlive)) {
  if (!FWorker) throw EArgumentException("A worker task needs a worker");
  FToken = NewCancellationToken();
  FEndpoint = MakeObject<TOwnerEndpoint>(this);
  FAsOwner = std::make_unique<TOwnerAdapter>(this);
}

TTaskControl::TTaskControl(std::string name, TTaskFunction body)
    : FName(std::move(name)), FWorker(nullptr), FBody(std::move(body)) {
  FToken = NewCancellationToken();
  FEndpoint = MakeObject<TOwnerEndpoint>(this);
  FAsOwner = std::make_unique<TOwnerAdapter>(this);
}

TTaskControl::~TTaskControl() {
  FEndpoint->Detach();
  std::lock_guard<std::mutex> guard(FJoinLock);
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id()) {
    // The last reference went on the task's own thread, after its body: the
    // thread only returns from here on.
    FThread.detach();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopRequested = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TTaskControl::SetTimer(uint32_t intervalMs, int32_t messageID) {
  FTimerInterval = intervalMs;
  FTimerMessage = messageID;
}

void TTaskControl::SetParameter(const std::string& name, TTaskValue value) { FParams[name] = std::move(value); }

void TTaskControl::SetCancellationToken(const TRef<TCancellationToken>& token) {
  if (token) FToken = token;
}

void TTaskControl::SetOwner(ITaskOwner* owner, TTaskTerminatedHandler onTerminated) {
  FOwner = owner;
  FOnTerminated = std::move(onTerminated);
}

TTaskValue TTaskControl::Param(const std::string& name) const {
  auto it = FParams.find(name);
  return it == FParams.end() ? TTaskValue{} : it->second;
}

TTaskControl* TTaskControl::Current() noexcept { return CurrentTask; }

void TTaskControl::Start() {
  std::lock_guard<std::mutex> guard(FJoinLock);
  if (FStarted.exchange(true)) throw EInvalidOperation("Task " + FName + " was already started");
  // Registered before the thread starts: an owner or parent that has taken
  // the task waits for its end.
  const TRef<TTaskControl> me(this);
  if (FOwner && !FOwner->Adopt(me)) FOwner = nullptr;
  TTaskControl* parent = CurrentTask;
  if (parent && parent->FWorker && parent->AsOwner() != FOwner) parent->AddChild(me);
  // A function task's thread holds the task alive until its last step: its
  // owner may drop the last reference as soon as the end handler has run. A
  // worker lives while its owner holds it (dropping the last reference ends
  // it).
  TRef<TTaskControl> self(FWorker ? nullptr : this);
  try {
    FThread = std::thread([this, self]() mutable {
      EnsureSignalStack();
      Execute();
      self = nullptr;
    });
  } catch (...) {
    // No thread: the task never runs, and whoever took it must not wait.
    FEnded.store(true);
    FEndHandedOver.store(true);
    FEndedEvent.SetEvent();
    throw;
  }
}

bool TTaskControl::AddChild(const TRef<TTaskControl>& child) {
  // Children that have handed their end over are forgotten, so a long-lived
  // worker holds only the ones still running. One that has ended but is
  // still posting its end handler here counts as running: forgotten, it
  // could post after this task has run its last work. The forgotten are
  // released after the lock (releasing one takes its own lock).
  std::vector<TRef<TTaskControl>> done;
  std::lock_guard<std::mutex> lock(FLock);
  if (FClosed) return false;
  for (auto& c : FChildren)
    if (c->FEndHandedOver.load()) done.push_back(std::move(c));
  std::erase_if(FChildren, [](const TRef<TTaskControl>& c) { return !c; });
  FChildren.push_back(child);
  return true;
}

bool TTaskControl::WaitForInit() {
  FInitDone.WaitFor(INFINITE);
  return FInitResult.load();
}

void TTaskControl::Post(int32_t id, TTaskValue value) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FEnded.load()) return;
    FQueue.push_back(TItem{id, std::move(value), {}});
  }
  FWake.notify_one();
}

void TTaskControl::PostWork(std::function<void()> work) {
  {
    std::unique_lock<std::mutex> lock(FLock);
    if (FClosed || !FWorker) {
      // This task runs nothing more (it has ended: its children are never
      // here, it waited for them) or never did (a function task). The work
      // runs on the posting thread, as the end handler of a task without an
      // owner runs on its own.
      lock.unlock();
      try {
        work();
      } catch (...) {
        // The owner that would have handled the failure has ended.
      }
      return;
    }
    FQueue.push_back(TItem{0, {}, std::move(work)});
  }
  FWake.notify_one();
}

void TTaskControl::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopRequested = true;
  }
  FWake.notify_all();
  if (CurrentTask == this) return;
  WaitFor();
}

void TTaskControl::WaitFor() {
  if (!FStarted.load() || CurrentTask == this) return;
  if (IsMainThread()) {
    // Keep the main-thread queue moving: the task may be waiting for it.
    while (FEndedEvent.WaitFor(0) != TWaitResult::wrSignaled) CheckSynchronize(5);
  } else {
    FEndedEvent.WaitFor(INFINITE);
  }
  std::lock_guard<std::mutex> guard(FJoinLock);
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

std::exception_ptr TTaskControl::FatalException() const { return GuardedGet(FLock, FFatal); }

void TTaskControl::RunMessageLoop() {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(FTimerInterval);
  auto nextTick = Clock::now() + interval;
  for (;;) {
    TItem item;
    bool tick = false;
    {
      std::unique_lock<std::mutex> lock(FLock);
      auto ready = [this] { return FStopRequested || !FQueue.empty(); };
      if (FTimerInterval > 0) {
        if (!FWake.wait_until(lock, nextTick, ready)) tick = true;
      } else {
        FWake.wait(lock, ready);
      }
      if (FStopRequested) return;
      if (!tick) {
        item = std::move(FQueue.front());
        FQueue.pop_front();
      }
    }
    if (tick) {
      nextTick += interval;
      // A late tick is not made up for: one message per wake-up.
      if (nextTick < Clock::now()) nextTick = Clock::now() + interval;
      FWorker->HandleMessage(FTimerMessage, TTaskValue{});
    } else if (item.Work) {
      item.Work();
    } else {
      FWorker->HandleMessage(item.ID, item.Value);
    }
  }
}

std::exception_ptr TTaskControl::EndChildren() {
  // Runs the work queued here (the end handlers of children; plain messages
  // are dropped, the worker has ended) and waits for each child until it has
  // handed its end over, until neither is left; a handler may start another
  // child. Then the task is closed, in the same step as the last look, so
  // nothing posted here is left unrun. Every handler runs: the first
  // failure is returned.
  std::exception_ptr error;
  for (;;) {
    std::vector<TRef<TTaskControl>> children;
    std::deque<TItem> work;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FChildren.empty() && FQueue.empty()) {
        FClosed = true;
        break;
      }
      children.swap(FChildren);
      work.swap(FQueue);
    }
    for (auto& item : work) {
      if (!item.Work) continue;
      try {
        item.Work();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    for (auto& c : children) c->WaitFor();
  }
  return error;
}

void TTaskControl::Execute() {
  CurrentTask = this;
  SetCurrentThreadName(FName);
  std::exception_ptr error;
  if (FWorker) {
    FWorker->FTask.store(this, std::memory_order_release);
    bool initialised = false;
    try {
      initialised = FWorker->Initialize();
    } catch (...) {
      error = std::current_exception();
    }
    FInitResult.store(initialised);
    FInitDone.SetEvent();
    if (initialised) {
      try {
        RunMessageLoop();
      } catch (...) {
        error = std::current_exception();
      }
      try {
        FWorker->Cleanup();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    std::exception_ptr childError = EndChildren();
    if (!error) error = childError;
    FWorker->FTask.store(nullptr, std::memory_order_release);
  } else {
    FInitResult.store(true);
    FInitDone.SetEvent();
    try {
      FBody(*this);
    } catch (...) {
      error = std::current_exception();
    }
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FFatal = error;
    FEnded.store(true);
  }
  Notify(error);
  FEndHandedOver.store(true);
  CurrentTask = nullptr;
  FEndedEvent.SetEvent();
}

void TTaskControl::Notify(std::exception_ptr error) {
  if (!FOnTerminated) return;
  if (FOwner) {
    // The handler holds a reference, so the task lives until its owner has
    // handled its end.
    TRef<TTaskControl> self(this);
    auto handler = FOnTerminated;
    FOwner->PostToOwner([self, handler, error] { handler(*self, error); });
  } else {
    try {
      FOnTerminated(*this, error);
    } catch (...) {
      // Nobody owns this task: there is no one to hand a failure of its end
      // handler to.
    }
  }
}

// --- TTaskEventMonitor ------------------------------------------------------

TTaskEventMonitor::~TTaskEventMonitor() = default;

void TTaskEventMonitor::SetOnTaskMessage(TMessageHandler handler) { GuardedSet(FLock, FOnMessage, std::move(handler)); }

void TTaskEventMonitor::SetOnTaskTerminated(TTaskTerminatedHandler handler) {
  GuardedSet(FLock, FOnTerminated, std::move(handler));
}

void TTaskEventMonitor::Monitor(const TRef<TTaskControl>& task, TTaskTerminatedHandler onTerminated) {
  task->SetOwner(this, [this, onTerminated](TTaskControl& t, std::exception_ptr error) {
    if (onTerminated) onTerminated(t, error);
    TTaskTerminatedHandler handler;
    {
      std::lock_guard<std::mutex> lock(FLock);
      handler = FOnTerminated;
    }
    if (handler) handler(t, error);
  });
}

void TTaskEventMonitor::PostToOwner(std::function<void()> work) {
  bool wasEmpty, mainThreadWaits;
  {
    std::lock_guard<std::mutex> lock(FLock);
    wasEmpty = FQueue.empty();
    mainThreadWaits = FMainThreadWaits;
    FQueue.push_back(std::move(work));
  }
  // Only the first item wakes the owner: one that waits finds the queue
  // empty before it sleeps (under the lock), and a pump takes the items
  // queued behind the first as well, so a post to a queue that holds items
  // already needs no wake (each would cost the poster a system call while
  // the woken owner is still on its way).
  if (!wasEmpty) return;
  FWake.notify_all();
  // An owner that waits on the main thread sleeps where work queued for
  // the main thread wakes it (see WaitAndPump). One that began to wait
  // after the item was queued found it there.
  if (mainThreadWaits) WakeMainThreadWaiters();
}

void TTaskEventMonitor::PostFromTask(const TRef<TTaskControl>& task, int32_t id, TTaskValue value) {
  PostToOwner([this, task, id, value = std::move(value)] {
    TMessageHandler handler;
    {
      std::lock_guard<std::mutex> lock(FLock);
      handler = FOnMessage;
    }
    if (handler) handler(*task, id, value);
  });
}

size_t TTaskEventMonitor::Pending() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FQueue.size();
}

size_t TTaskEventMonitor::Pump() {
  size_t delivered = 0;
  if (IsMainThread() && CheckSynchronize(0)) ++delivered;
  // Take what is queued now; items queued by a handler wait for the next Pump.
  size_t count;
  {
    std::lock_guard<std::mutex> lock(FLock);
    count = FQueue.size();
  }
  for (size_t i = 0; i < count; ++i) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FQueue.empty()) break;
      work = std::move(FQueue.front());
      FQueue.pop_front();
    }
    ++delivered;
    work();
  }
  return delivered;
}

size_t TTaskEventMonitor::WaitAndPump(uint32_t timeoutMs) {
  if (IsMainThread()) {
    // Pump runs the main-thread queue here too, and what waits there (a UI
    // dispatcher's batch, which a run's completion may be waiting for) is
    // as much to deliver as what the tasks sent: either ends the wait.
    {
      GuardedSet(FLock, FMainThreadWaits, true);
      TScopeExit waited([this] { GuardedSet(FLock, FMainThreadWaits, false); });
      WaitForMainThreadWork(timeoutMs, [this] {
        std::lock_guard<std::mutex> lock(FLock);
        return !FQueue.empty();
      });
    }
    return Pump();
  }
  {
    std::unique_lock<std::mutex> lock(FLock);
    if (FQueue.empty()) {
      if (timeoutMs == INFINITE)
        FWake.wait(lock, [this] { return !FQueue.empty(); });
      else
        FWake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !FQueue.empty(); });
    }
  }
  return Pump();
}

}  // namespace Kestro::Core
