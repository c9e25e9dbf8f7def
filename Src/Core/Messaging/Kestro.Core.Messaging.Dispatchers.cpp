#include "Core/Messaging/Kestro.Core.Messaging.Dispatchers.h"

#include <chrono>
#include <exception>
#include <thread>

namespace Kestro::Core {

namespace {
// Tells the core that the thread waits in a loop (it then spends less power
// and leaves more to a sibling hardware thread).
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

// --- TQueueLock ------------------------------------------------------------------

void TQueueLock::lock() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (FMutex.try_lock()) return;
    CpuRelax();
  }
  FMutex.lock();
}

// --- TDeliveryMark ----------------------------------------------------------------

TDeliveryMark::TDeliveryMark(std::shared_ptr<TPending> pending) : FPending(std::move(pending)) {
  std::lock_guard<std::mutex> guard(FPending->Lock);
  ++FPending->Count;
}

TDeliveryMark::~TDeliveryMark() { Pass(); }

void TDeliveryMark::Pass() {
  if (FPassed.exchange(true)) return;
  {
    std::lock_guard<std::mutex> guard(FPending->Lock);
    --FPending->Count;
  }
  FPending->Passed.notify_all();
}

void PassDeliveryMark(IMessage& message) {
  if (auto* mark = dynamic_cast<TDeliveryMark*>(&message)) mark->Pass();
}

void TDeliveryWait::QueueAt(IMessageDispatcherPost& dispatcher) {
  // Straight at the dispatcher, past its channel's enabled switch and the
  // back-pressure gate: the mark stands behind what is queued already. The
  // only reference is the dispatcher's, so that one that drops the mark
  // lets it pass.
  dispatcher.PostMessage(TRef<IMessage>(MakeObject<TDeliveryMark>(FPending)));
}

void TDeliveryWait::Wait() {
  std::unique_lock<std::mutex> lock(FPending->Lock);
  FPending->Passed.wait(lock, [&] { return FPending->Count == 0; });
}

// --- TMessageDispatcherBase ----------------------------------------------------

TMessageDispatcherBase::~TMessageDispatcherBase() {
  FEnabled.store(false, std::memory_order_release);
  SetChannel(nullptr);
  CloseQueue();
}

void TMessageDispatcherBase::SetChannel(const TRef<IMessageChannel>& value) {
  std::lock_guard<std::mutex> setGuard(FSetChannelLock);
  bool hasChannel = false;
  TRef<IMessageChannel> current;
  {
    std::lock_guard<std::mutex> guard(FChannelLock);
    hasChannel = static_cast<bool>(FChannel);
    if (FChannel) current = FChannel->Data();
  }
  if (!hasChannel && !value) return;
  if (SameObject(current, value)) return;
  TRef<IMessageDispatcher> self(this);
  if (current) current->UnSubscribe(self);
  TRef<IWeakReference<IMessageChannel>> weak;
  if (value) weak = MakeObject<TWeakReference<IMessageChannel>>(value);
  {
    std::lock_guard<std::mutex> guard(FChannelLock);
    FChannel.Reset(weak.Get());
  }
  if (value) value->Subscribe(self);
}

TRef<IMessageChannel> TMessageDispatcherBase::GetChannel() {
  TRef<IWeakReference<IMessageChannel>> weak;
  {
    std::lock_guard<std::mutex> guard(FChannelLock);
    weak = FChannel;
  }
  return weak ? weak->Data() : nullptr;
}

void TMessageDispatcherBase::SetTarget(TMessageTarget* value) { FTarget.store(value, std::memory_order_release); }

TMessageTarget* TMessageDispatcherBase::GetTarget() { return FTarget.load(std::memory_order_acquire); }

bool TMessageDispatcherBase::GetEnabled() { return FEnabled.load(std::memory_order_acquire); }

void TMessageDispatcherBase::SetEnabled(bool value) { FEnabled.store(value, std::memory_order_release); }

bool TMessageDispatcherBase::Enqueue(const TRef<IMessage>& message, bool& wake) {
  // The handed-back records are released here, after the lock, into a
  // buffer this thread keeps: the record buffers then pass between the
  // poster and the delivery thread without being allocated again. A release
  // that posts again on this thread finds the kept buffer empty and uses a
  // fresh one.
  thread_local std::vector<TRef<IMessage>> spare;
  std::vector<TRef<IMessage>> released;
  released.swap(spare);
  {
    std::lock_guard<TQueueLock> guard(FLock);
    wake = false;
    if (FQueueClosed) {
      released.swap(spare);
      return false;
    }
    FQueue.push_back(message);
    FHasQueued.store(true, std::memory_order_relaxed);
    TMessagingControl::IncrementGlobalQueueDepth();
    if (!FDelivered.empty()) FDelivered.swap(released);
    wake = FWaiting || (FDozing && FQueue.size() - FHead >= NudgeAt);
    if (wake) FWaiting = FDozing = false;
  }
  released.clear();
  spare.swap(released);
  return true;
}

void TMessageDispatcherBase::HandBack(std::vector<TRef<IMessage>>& delivered) {
  if (delivered.empty()) return;
  if (FDelivered.empty()) {
    FDelivered.swap(delivered);
  } else if (FDelivered.size() < MaxHandedBack) {
    FDelivered.insert(FDelivered.end(), std::make_move_iterator(delivered.begin()),
                      std::make_move_iterator(delivered.end()));
    delivered.clear();
  }
}

std::vector<TRef<IMessage>> TMessageDispatcherBase::DequeueAtMost(size_t count) {
  std::vector<TRef<IMessage>> result;
  result.reserve(count);
  std::lock_guard<TQueueLock> guard(FLock);
  while (result.size() < count && FHead < FQueue.size()) {
    result.push_back(std::move(FQueue[FHead++]));
    TMessagingControl::DecrementGlobalQueueDepth();
  }
  if (FHead == FQueue.size()) {
    FQueue.clear();
    FHead = 0;
    FHasQueued.store(false, std::memory_order_relaxed);
  } else if (FHead >= 1024 && FHead * 2 >= FQueue.size()) {
    // A queue that never runs empty drops its delivered front now and then.
    FQueue.erase(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(FHead));
    FHead = 0;
  }
  return result;
}

bool TMessageDispatcherBase::TakeQueued(std::vector<TRef<IMessage>>& batch, std::vector<TRef<IMessage>>& delivered) {
  std::lock_guard<TQueueLock> guard(FLock);
  HandBack(delivered);
  FHasQueued.store(false, std::memory_order_relaxed);
  if (FHead == 0) {
    FQueue.swap(batch);  // the queue goes on in the batch's old buffer
  } else {
    batch.assign(std::make_move_iterator(FQueue.begin() + static_cast<std::ptrdiff_t>(FHead)),
                 std::make_move_iterator(FQueue.end()));
    FQueue.clear();
    FHead = 0;
  }
  return !batch.empty();
}

void TMessageDispatcherBase::HandBackDelivered(std::vector<TRef<IMessage>>& delivered) {
  std::lock_guard<TQueueLock> guard(FLock);
  HandBack(delivered);
}

bool TMessageDispatcherBase::PrepareToWait(std::vector<TRef<IMessage>>& delivered, bool& uncollected,
                                           bool queueHeld) {
  std::lock_guard<TQueueLock> guard(FLock);
  HandBack(delivered);
  uncollected = !FDelivered.empty();
  if (!queueHeld && FHead < FQueue.size()) return false;
  FWaiting = true;
  return true;
}

bool TMessageDispatcherBase::BeginDoze() {
  std::lock_guard<TQueueLock> guard(FLock);
  if (FHead < FQueue.size()) return false;
  FDozing = true;
  return true;
}

void TMessageDispatcherBase::EndDoze() {
  std::lock_guard<TQueueLock> guard(FLock);
  FDozing = false;
}

void TMessageDispatcherBase::ReclaimDelivered(std::vector<TRef<IMessage>>& released) {
  std::lock_guard<TQueueLock> guard(FLock);
  FDelivered.swap(released);
}

void TMessageDispatcherBase::CloseQueue() {
  // Released after the lock (declared before the guard).
  std::vector<TRef<IMessage>> dropped;
  std::vector<TRef<IMessage>> delivered;
  std::lock_guard<TQueueLock> guard(FLock);
  FQueueClosed = true;
  FHasQueued.store(false, std::memory_order_relaxed);
  for (size_t i = FHead; i < FQueue.size(); ++i) TMessagingControl::DecrementGlobalQueueDepth();
  dropped.swap(FQueue);
  FHead = 0;
  delivered.swap(FDelivered);
}

// --- TThreadedMessageDispatcher ------------------------------------------------

namespace {
TMessageDispatcherThread* NewDispatcherThread(TThreadedMessageDispatcher* dispatcher) {
  return new TMessageDispatcherThread(dispatcher);
}
TMessageDispatcherThread* NewDispatcherUIThread(TThreadedMessageDispatcher* dispatcher) {
  return new TMessageDispatcherUIThread(dispatcher);
}
}  // namespace

void TThreadedMessageDispatcher::AfterConstruction() {
  // Before the inherited step, which drops the construction guard.
  FThread = GetThreadClass()(this);
  FThread->Start();
  TMessageDispatcherBase::AfterConstruction();
}

TThreadedMessageDispatcher::~TThreadedMessageDispatcher() {
  SetEnabled(false);
  SetTarget(nullptr);
  SetChannel(nullptr);
  TMessageDispatcherThread* thread = FThread;
  FThread = nullptr;
  if (!thread) return;
  if (TThread::Current() == thread || (IsMainThread() && thread->InMainThreadBatch())) {
    // Destroyed from inside a delivery: the thread cannot be waited for
    // here, as it is this very call's caller.
    thread->Orphan();
    return;
  }
  thread->Terminate();
  thread->Signal();
  thread->WaitFor();
  delete thread;
}

void TThreadedMessageDispatcher::SetTarget(TMessageTarget* value) {
  // A delivery reads the target under the delivery lock: store first (no
  // delivery that starts from now on sees the old target), then wait for the
  // one that may have read it.
  TMessageDispatcherBase::SetTarget(value);
  if (TMessageDispatcherThread* thread = FThread) TLockGuard waitForDelivery(thread->DeliveryLock());
}

void TThreadedMessageDispatcher::PostMessage(const TRef<IMessage>& message) {
  if (!GetEnabled()) return;
  bool wake = false;
  if (Enqueue(message, wake) && wake) FThread->Signal();
}

TMessageDispatcherThreadClass TThreadedMessageDispatcher::GetThreadClass() { return &NewDispatcherThread; }

TMessageDispatcherThreadClass TUIMessageDispatcher::GetThreadClass() { return &NewDispatcherUIThread; }

// --- TMessageDispatcherThread ----------------------------------------------------

// The delivery threads call the dispatcher's own accessors by their class,
// never virtually: the dispatcher's destructors may be running on another
// thread meanwhile (they wait for this thread only after the most derived
// part is gone), and a virtual call would read the object's changing type.

TMessageDispatcherThread::TMessageDispatcherThread(TThreadedMessageDispatcher* dispatcher, std::string name)
    : TThread(std::move(name)), FDispatcher(dispatcher) {}

void TMessageDispatcherThread::Orphan() {
  FDispatcher.store(nullptr, std::memory_order_release);
  SetFreeOnTerminate(true);
  Terminate();
  Signal();
}

void TMessageDispatcherThread::Fail(TThreadedMessageDispatcher* dispatcher) {
  FErrored.store(true, std::memory_order_release);
  // Nobody will deliver what waits or arrives now: drop it, so that it does
  // not hold the back-pressure gate closed. (A terminated thread's
  // dispatcher is going away and drops its queue itself.)
  if (!Terminated()) dispatcher->CloseQueue();
}

void TMessageDispatcherThread::Execute() {
  TMessagingControl::SetDeliveryThread(true);
  while (!Terminated()) {
    TThreadedMessageDispatcher* dispatcher = FDispatcher.load(std::memory_order_acquire);
    if (!dispatcher) break;
    WaitForWork(dispatcher);
    if (Terminated() || !DeliverQueued()) break;
  }
  FDispatcher.store(nullptr, std::memory_order_release);
  FDone.clear();
}

void TMessageDispatcherThread::Signal() {
  FTrigger.SetEvent();
  {
    std::lock_guard<std::mutex> guard(FDozeLock);
    FWoken = true;
  }
  FDozeEnd.notify_one();
}

bool TMessageDispatcherThread::LingerForWork(TThreadedMessageDispatcher* dispatcher) {
  for (int poll = 0; poll < LingerPolls; ++poll) {
    if (dispatcher->TMessageDispatcherBase::HasQueued() || Terminated()) return true;
    CpuRelax();
  }
  for (int doze = 0; doze < LingerDozes; ++doze) {
    {
      std::lock_guard<std::mutex> guard(FDozeLock);
      FWoken = false;  // a wake from before the doze is not for it
    }
    if (!dispatcher->TMessageDispatcherBase::BeginDoze()) return true;
    {
      std::unique_lock<std::mutex> lock(FDozeLock);
      FDozeEnd.wait_for(lock, DozeLength, [this] { return FWoken; });
      FWoken = false;
    }
    dispatcher->TMessageDispatcherBase::EndDoze();
    if (dispatcher->TMessageDispatcherBase::HasQueued() || Terminated()) return true;
  }
  return false;
}

void TMessageDispatcherThread::TellTargetIdle(TThreadedMessageDispatcher* dispatcher) {
  if (Terminated()) return;
  try {
    TLockGuard delivering(FDeliveryLock);
    if (TMessageTarget* target = dispatcher->TMessageDispatcherBase::GetTarget()) target->DeliveryIdle();
  } catch (const std::exception& e) {
    try {
      if (TRef<IMessageChannel> channel = dispatcher->TMessageDispatcherBase::GetChannel())
        channel->HandleError(ExceptionMessage(e));
    } catch (...) {
      // An error handler that fails has nobody to report to.
    }
  }
}

void TMessageDispatcherThread::WaitForWork(TThreadedMessageDispatcher* dispatcher) {
  const bool held = FQueueHeld;
  FQueueHeld = false;
  if (!held && FLingers) {
    if (LingerForWork(dispatcher)) return;
    TellTargetIdle(dispatcher);
  }
  bool uncollected = false;
  const bool idle = dispatcher->TMessageDispatcherBase::PrepareToWait(FDone, uncollected, held);
  FDone.clear();  // what the dispatcher did not take
  if (!idle) return;
  // Records handed back wait for the next poster to release them; when none
  // comes soon, this thread releases them itself rather than keep them. (A
  // dispatcher being destroyed waits for this thread before its queue goes,
  // and its destructor signals first: the dispatcher is whole here.)
  if (uncollected) {
    if (FTrigger.WaitFor(ReleaseDeliveredAfterMs) == TWaitResult::wrSignaled) return;
    dispatcher->TMessageDispatcherBase::ReclaimDelivered(FDone);
    FDone.clear();
  }
  FTrigger.WaitFor(INFINITE);
}

void TMessageDispatcherThread::DropBatchFrom(size_t from) {
  for (size_t i = from; i < FBatch.size(); ++i) TMessagingControl::DecrementGlobalQueueDepth();
  FBatch.clear();
}

bool TMessageDispatcherThread::DeliverQueued() {
  while (!Terminated()) {
    TThreadedMessageDispatcher* dispatcher = FDispatcher.load(std::memory_order_acquire);
    if (!dispatcher) break;
    const bool taken = dispatcher->TMessageDispatcherBase::TakeQueued(FBatch, FDone);
    FDone.clear();  // what the dispatcher did not take
    if (!taken) break;
    for (size_t i = 0; i < FBatch.size(); ++i) {
      // A handler may have destroyed the dispatcher: check before using it.
      if (Terminated()) {
        DropBatchFrom(i);
        return true;
      }
      // Counted off as it is handed over: a handler that blocks leaves only
      // the messages behind it counted.
      TMessagingControl::DecrementGlobalQueueDepth();
      try {
        TLockGuard delivering(FDeliveryLock);
        TMessageTarget* target = dispatcher->TMessageDispatcherBase::GetTarget();
        if (!target) {  // no target: the rest of the batch is dropped
          DropBatchFrom(i + 1);
          break;
        }
        if (const TKSMessageHeader* record = FBatch[i]->MessagePtr())
          target->Dispatch(*record);
        else
          PassDeliveryMark(*FBatch[i]);
      } catch (const std::exception& e) {
        if (!Terminated()) {
          try {
            if (TRef<IMessageChannel> channel = dispatcher->TMessageDispatcherBase::GetChannel()) channel->HandleError(ExceptionMessage(e));
          } catch (...) {
            DropBatchFrom(i + 1);
            Fail(dispatcher);
            return false;
          }
        }
      } catch (...) {
        DropBatchFrom(i + 1);
        Fail(dispatcher);
        return false;
      }
      FDone.push_back(std::move(FBatch[i]));
      // (Not once terminated: a handler may have destroyed the dispatcher.)
      if (FDone.size() >= HandBackEvery && !Terminated()) {
        dispatcher->TMessageDispatcherBase::HandBackDelivered(FDone);
        FDone.clear();  // what the dispatcher did not take
      }
    }
    FBatch.clear();
  }
  return true;
}

// --- TMessageDispatcherUIThread --------------------------------------------------

TMessageDispatcherUIThread::TMessageDispatcherUIThread(TThreadedMessageDispatcher* dispatcher)
    : TMessageDispatcherThread(dispatcher, "UIMessageDispatcher") {
  FLingers = false;
}

bool TMessageDispatcherUIThread::DeliverQueued() {
  while (!Terminated()) {
    TThreadedMessageDispatcher* dispatcher = FDispatcher.load(std::memory_order_acquire);
    if (!dispatcher) break;
    if (!dispatcher->TMessageDispatcherBase::GetEnabled()) {
      FQueueHeld = true;  // what waits stays queued until the next post
      break;
    }
    std::vector<TRef<IMessage>> batch = dispatcher->DequeueAtMost(TThreadedMessageDispatcher::BatchSize);
    if (batch.empty()) break;
    if (!dispatcher->TMessageDispatcherBase::GetEnabled() || !dispatcher->TMessageDispatcherBase::GetTarget()) continue;  // the batch is dropped
    Synchronize([this, &batch] { DeliverBatch(batch); });
    if (Terminated()) break;  // the dispatcher may be gone
  }
  return true;
}

void TMessageDispatcherUIThread::DeliverBatch(std::vector<TRef<IMessage>>& batch) {
  FInMainThreadBatch.store(true, std::memory_order_release);
  for (TRef<IMessage>& message : batch) {
    if (Terminated()) break;
    TThreadedMessageDispatcher* dispatcher = FDispatcher.load(std::memory_order_acquire);
    if (!dispatcher || !dispatcher->TMessageDispatcherBase::GetEnabled()) break;
    TLockGuard delivering(FDeliveryLock);
    TMessageTarget* target = dispatcher->TMessageDispatcherBase::GetTarget();
    if (!target) break;
    try {
      if (const TKSMessageHeader* record = message->MessagePtr())
        target->Dispatch(*record);
      else
        PassDeliveryMark(*message);
    } catch (...) {
      // A UI handler's failure stays with the UI.
    }
    message = nullptr;
  }
  FInMainThreadBatch.store(false, std::memory_order_release);
}

}  // namespace Kestro::Core
