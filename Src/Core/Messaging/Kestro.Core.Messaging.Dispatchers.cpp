#include "Core/Messaging/Kestro.Core.Messaging.Dispatchers.h"

#include <exception>

namespace Kestro::Core {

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

bool TMessageDispatcherBase::Enqueue(const TRef<IMessage>& message) {
  TLockGuard guard(FLock);
  if (FQueueClosed) return false;
  FQueue.push_back(message);
  TMessagingControl::IncrementGlobalQueueDepth();
  return true;
}

std::vector<TRef<IMessage>> TMessageDispatcherBase::DequeueAtMost(size_t count) {
  std::vector<TRef<IMessage>> result;
  result.reserve(count);
  TLockGuard guard(FLock);
  while (result.size() < count && !FQueue.empty()) {
    result.push_back(std::move(FQueue.front()));
    FQueue.pop_front();
    TMessagingControl::DecrementGlobalQueueDepth();
  }
  return result;
}

void TMessageDispatcherBase::CloseQueue() {
  std::deque<TRef<IMessage>> dropped;  // released after the lock
  TLockGuard guard(FLock);
  FQueueClosed = true;
  dropped.swap(FQueue);
  for (size_t i = 0; i < dropped.size(); ++i) TMessagingControl::DecrementGlobalQueueDepth();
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
  if (!Enqueue(message)) return;
  FThread->Signal();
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
    FTrigger.WaitFor(INFINITE);
    if (Terminated() || !DeliverQueued()) break;
  }
  FDispatcher.store(nullptr, std::memory_order_release);
}

bool TMessageDispatcherThread::DeliverQueued() {
  while (!Terminated()) {
    TThreadedMessageDispatcher* dispatcher = FDispatcher.load(std::memory_order_acquire);
    if (!dispatcher) break;
    std::vector<TRef<IMessage>> batch = dispatcher->DequeueAtMost(TThreadedMessageDispatcher::BatchSize);
    if (batch.empty()) break;
    for (TRef<IMessage>& message : batch) {
      // A handler may have destroyed the dispatcher: check before using it.
      if (Terminated()) break;
      try {
        TLockGuard delivering(FDeliveryLock);
        TMessageTarget* target = dispatcher->TMessageDispatcherBase::GetTarget();
        if (!target) break;  // no target: the rest of the batch is dropped
        target->Dispatch(*message->MessagePtr());
      } catch (const std::exception& e) {
        if (!Terminated()) {
          try {
            if (TRef<IMessageChannel> channel = dispatcher->TMessageDispatcherBase::GetChannel()) channel->HandleError(ExceptionMessage(e));
          } catch (...) {
            Fail(dispatcher);
            return false;
          }
        }
      } catch (...) {
        Fail(dispatcher);
        return false;
      }
      message = nullptr;
    }
  }
  return true;
}

// --- TMessageDispatcherUIThread --------------------------------------------------

TMessageDispatcherUIThread::TMessageDispatcherUIThread(TThreadedMessageDispatcher* dispatcher)
    : TMessageDispatcherThread(dispatcher, "UIMessageDispatcher") {}

bool TMessageDispatcherUIThread::DeliverQueued() {
  while (!Terminated()) {
    TThreadedMessageDispatcher* dispatcher = FDispatcher.load(std::memory_order_acquire);
    if (!dispatcher || !dispatcher->TMessageDispatcherBase::GetEnabled()) break;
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
      target->Dispatch(*message->MessagePtr());
    } catch (...) {
      // A UI handler's failure stays with the UI.
    }
    message = nullptr;
  }
  FInMainThreadBatch.store(false, std::memory_order_release);
}

}  // namespace Kestro::Core
