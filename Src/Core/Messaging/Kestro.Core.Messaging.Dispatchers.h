// Message dispatchers: a queue of posted messages and a delivery thread that
// hands them, in order, to one target. A threaded dispatcher delivers on its
// own thread; a UI dispatcher delivers on the host's main thread, a batch at
// a time through Synchronize.
//
// Every message taken off a queue, delivered or dropped, leaves the
// process-wide count of the back-pressure gate, so the gate always sees the
// number of messages really waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Classes.WeakReference.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Sync.h"

namespace Kestro::Core {

class TMessageDispatcherBase : public TInterfacedObject, public IMessageDispatcher, public IMessageDispatcherPost {
 public:
  void SetChannel(const TRef<IMessageChannel>& value) override;
  TRef<IMessageChannel> GetChannel() override;
  void SetTarget(TMessageTarget* value) override;
  TMessageTarget* GetTarget() override;
  bool GetEnabled() override;
  void SetEnabled(bool value) override;
  void PostMessage(const TRef<IMessage>& message) override = 0;

  // Moves up to `count` messages from the front of the queue, in order.
  std::vector<TRef<IMessage>> DequeueAtMost(size_t count);

 protected:
  TMessageDispatcherBase() = default;
  ~TMessageDispatcherBase() override;

  // Queues the message; false when the queue no longer takes messages.
  bool Enqueue(const TRef<IMessage>& message);
  // Drops every queued message; the queue takes no more messages afterwards.
  void CloseQueue();

  std::atomic<TMessageTarget*> FTarget{nullptr};  // not counted

 private:
  std::deque<TRef<IMessage>> FQueue;
  bool FQueueClosed = false;
  std::mutex FSetChannelLock;  // one SetChannel at a time
  std::mutex FChannelLock;     // guards FChannel
  TRef<IWeakReference<IMessageChannel>> FChannel;
  TRecursiveLock FLock;  // guards FQueue and FQueueClosed
  std::atomic<bool> FEnabled{true};
};

class TThreadedMessageDispatcher;
class TMessageDispatcherThread;

// Creates the delivery thread of a dispatcher (not started).
using TMessageDispatcherThreadClass = TMessageDispatcherThread* (*)(TThreadedMessageDispatcher* dispatcher);

class TThreadedMessageDispatcher : public TMessageDispatcherBase {
 public:
  // Messages a delivery thread takes off the queue at a time.
  static constexpr size_t BatchSize = 20;

  TThreadedMessageDispatcher() = default;
  ~TThreadedMessageDispatcher() override;

  // Starts the delivery thread.
  void AfterConstruction() override;
  // Waits for a delivery in progress on another thread before the target
  // changes: once it returns, nothing reaches the old target any more.
  void SetTarget(TMessageTarget* value) override;
  // Drops the message when disabled; else queues it and wakes the thread.
  void PostMessage(const TRef<IMessage>& message) override;
  virtual TMessageDispatcherThreadClass GetThreadClass();

 private:
  friend class TMessageDispatcherThread;
  friend class TMessageDispatcherUIThread;

  TMessageDispatcherThread* FThread = nullptr;
};

class TUIMessageDispatcher : public TThreadedMessageDispatcher {
 public:
  TMessageDispatcherThreadClass GetThreadClass() override;
};

// The delivery thread of a threaded dispatcher.
class TMessageDispatcherThread : public TThread {
 public:
  explicit TMessageDispatcherThread(TThreadedMessageDispatcher* dispatcher,
                                    std::string name = "MessageDispatcher");

  // Wakes the thread to deliver what is queued.
  void Signal() { FTrigger.SetEvent(); }
  // True once a failure other than an ordinary exception ended delivery.
  bool Errored() const noexcept { return FErrored.load(std::memory_order_acquire); }

  // For a dispatcher destroyed where it cannot wait for its thread (on the
  // thread itself, or on the main thread inside the thread's batch): the
  // thread forgets the dispatcher, stops, and frees itself when it ends.
  void Orphan();
  // True while the main thread runs a batch of this thread.
  bool InMainThreadBatch() const noexcept { return FInMainThreadBatch.load(std::memory_order_acquire); }
  // Held while one message is handed to the target (re-entrant, so that a
  // handler may change its own dispatcher's target).
  TRecursiveLock& DeliveryLock() noexcept { return FDeliveryLock; }

 protected:
  void Execute() override;
  // Delivers until the queue is empty or the thread is terminated; false
  // when delivery has ended for good.
  virtual bool DeliverQueued();

  std::atomic<TThreadedMessageDispatcher*> FDispatcher;
  TEvent FTrigger{/*manualReset*/ false, /*initialState*/ false};
  std::atomic<bool> FErrored{false};
  std::atomic<bool> FInMainThreadBatch{false};
  TRecursiveLock FDeliveryLock;  // held while one message is handed to the target

 private:
  // Ends delivery after a failure that is not an ordinary exception.
  void Fail(TThreadedMessageDispatcher* dispatcher);
};

// The delivery thread of a UI dispatcher: hands each batch to the main
// thread and waits until it has been delivered there, then takes the next
// batch at once (it sleeps only on its trigger, when the queue is empty).
class TMessageDispatcherUIThread : public TMessageDispatcherThread {
 public:
  explicit TMessageDispatcherUIThread(TThreadedMessageDispatcher* dispatcher);

 protected:
  bool DeliverQueued() override;

 private:
  // Runs on the main thread.
  void DeliverBatch(std::vector<TRef<IMessage>>& batch);
};

}  // namespace Kestro::Core
