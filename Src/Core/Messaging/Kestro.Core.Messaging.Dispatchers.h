// Message dispatchers: a queue of posted messages and a delivery thread that
// hands them, in order, to one target. A threaded dispatcher delivers on its
// own thread; a UI dispatcher delivers on the host's main thread, a batch at
// a time through Synchronize.
//
// Every message leaves the process-wide count of the back-pressure gate
// once it is delivered or dropped (a threaded dispatcher counts it off just
// before handing it to the target; a UI dispatcher when it takes it off the
// queue), so the gate always sees the number of messages really waiting.
//
// A threaded delivery thread takes the whole queue under one lock; when it
// finds the queue empty it polls for new messages a short while, then
// sleeps, and a poster signals it only when it finds it asleep (so a steady
// stream of posts costs no wake-ups). It hands the records it
// delivered back to the dispatcher, and the next poster releases them: a
// record is then freed on the thread that made it, which the allocator does
// without taking a lock that the other thread holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

// The lock of a dispatcher's queue. Both the posters and the delivery
// thread hold it only for a few pointer moves, so a thread that finds it
// taken retries for a moment before it sleeps: a sleeper would turn the
// holder's unlock into a system call to wake it, once per message.
class TQueueLock {
 public:
  void lock();
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

 private:
  std::mutex FMutex;
};

class TMessageDispatcherBase : public TInterfacedObject, public IMessageDispatcher, public IMessageDispatcherPost {
 public:
  void SetChannel(const TRef<IMessageChannel>& value) override;
  TRef<IMessageChannel> GetChannel() override;
  void SetTarget(TMessageTarget* value) override;
  TMessageTarget* GetTarget() override;
  bool GetEnabled() override;
  void SetEnabled(bool value) override;
  void PostMessage(const TRef<IMessage>& message) override = 0;

  // Moves up to `count` messages from the front of the queue, in order; each
  // leaves the gate's count.
  std::vector<TRef<IMessage>> DequeueAtMost(size_t count);

  // For the delivery thread. Each call first hands the records in
  // `delivered` back for the next poster to release; what the dispatcher
  // does not take (it holds enough already) stays in `delivered` for the
  // caller to release.
  //
  // Moves every queued message into `batch` (empty on entry), in order;
  // they stay counted until delivered or dropped. False when none waits.
  bool TakeQueued(std::vector<TRef<IMessage>>& batch, std::vector<TRef<IMessage>>& delivered);
  // False when messages wait (unless `queueHeld`: the thread leaves them
  // queued); otherwise marks the thread as waiting, so that the next poster
  // wakes it, and returns true. `uncollected` tells whether handed-back
  // records wait for a poster.
  bool PrepareToWait(std::vector<TRef<IMessage>>& delivered, bool& uncollected, bool queueHeld);
  // Hands `delivered` back, as the two calls above do first.
  void HandBackDelivered(std::vector<TRef<IMessage>>& delivered);
  // Takes back the handed-back records nobody collected, for the delivery
  // thread to release when no post came for a while.
  void ReclaimDelivered(std::vector<TRef<IMessage>>& released);
  // A hint, read without the lock: true when messages were queued since the
  // delivery thread last took the queue. The thread only polls it before it
  // sleeps; the queue itself is read under the lock.
  bool HasQueued() const noexcept { return FHasQueued.load(std::memory_order_relaxed); }
  // For a delivery thread that dozes between batches: false when messages
  // wait; otherwise marks the thread as dozing, so that the poster that
  // queues the NudgeAt-th message wakes it (earlier posts do not: the
  // thread comes back for them by itself), and returns true.
  bool BeginDoze();
  // Ends the doze BeginDoze began (a poster that woke the thread ended it
  // already).
  void EndDoze();

 protected:
  TMessageDispatcherBase() = default;
  ~TMessageDispatcherBase() override;

  // Queues the message; false when the queue no longer takes messages.
  // `wake` tells whether the delivery thread waits for it and must be
  // signalled.
  bool Enqueue(const TRef<IMessage>& message, bool& wake);
  // Drops every queued message; the queue takes no more messages afterwards.
  void CloseQueue();

  std::atomic<TMessageTarget*> FTarget{nullptr};  // not counted

 private:
  // Delivered records handed back beyond this many are released by the
  // delivery thread itself (nobody posts to collect them).
  static constexpr size_t MaxHandedBack = 1024;
  // Messages queued before a poster wakes a dozing delivery thread: few
  // enough that the process-wide back-pressure gate (which closes at 100
  // queued messages over all dispatchers) is not reached while threads doze.
  static constexpr size_t NudgeAt = 16;

  // Under FLock: moves what it can of `delivered` into FDelivered.
  void HandBack(std::vector<TRef<IMessage>>& delivered);

  // Messages FQueue[FHead..] wait, in posting order.
  std::vector<TRef<IMessage>> FQueue;
  size_t FHead = 0;
  bool FQueueClosed = false;
  // Set by the delivery thread when it found the queue empty and is about to
  // wait; cleared by the poster that wakes it. Both under FLock, so a post
  // either comes before the thread's look at the queue (it sees the message)
  // or after it (the poster sees the flag): no wake is lost. The wake is an
  // auto-reset event, which stays set when it comes before the wait.
  bool FWaiting = false;
  // Set while the delivery thread dozes (BeginDoze); cleared by the poster
  // that wakes it, under FLock.
  bool FDozing = false;
  std::atomic<bool> FHasQueued{false};  // written under FLock; see HasQueued
  // Delivered records for the next poster to release.
  std::vector<TRef<IMessage>> FDelivered;
  std::mutex FSetChannelLock;  // one SetChannel at a time
  std::mutex FChannelLock;     // guards FChannel
  TRef<IWeakReference<IMessageChannel>> FChannel;
  TQueueLock FLock;  // guards FQueue, FHead, FQueueClosed, FWaiting, FDozing and FDelivered
  std::atomic<bool> FEnabled{true};
};

// A mark queued behind the messages waiting at a dispatcher: its delivery
// thread passes it on reaching it (once every message before it has been
// handed to the target), and hands it to no target. A mark that is dropped
// instead (a dispatcher disabled, without a target, closed or gone) passes
// as it is released. Its record (MessagePtr) is null: that is how delivery
// tells it from a message.
class TDeliveryMark : public TInterfacedObject, public IMessage {
 public:
  // The marks one wait has queued and that have not passed yet.
  struct TPending {
    std::mutex Lock;  // guards Count
    std::condition_variable Passed;
    size_t Count = 0;
  };

  explicit TDeliveryMark(std::shared_ptr<TPending> pending);
  ~TDeliveryMark() override;
  const TKSMessageHeader* MessagePtr() override { return nullptr; }
  // The first call counts the mark off; later ones do nothing.
  void Pass();

 private:
  std::shared_ptr<TPending> FPending;
  std::atomic<bool> FPassed{false};
};

// Passes `message` when it is a delivery mark (a record that is null).
void PassDeliveryMark(IMessage& message);

// One wait for delivery: a mark queued at each dispatcher (QueueAt), then
// Wait until every one has passed.
class TDeliveryWait {
 public:
  void QueueAt(IMessageDispatcherPost& dispatcher);
  void Wait();

 private:
  std::shared_ptr<TDeliveryMark::TPending> FPending = std::make_shared<TDeliveryMark::TPending>();
};

class TThreadedMessageDispatcher;
class TMessageDispatcherThread;

// Creates the delivery thread of a dispatcher (not started).
using TMessageDispatcherThreadClass = TMessageDispatcherThread* (*)(TThreadedMessageDispatcher* dispatcher);

class TThreadedMessageDispatcher : public TMessageDispatcherBase {
 public:
  // Messages a UI delivery thread hands to the main thread at a time.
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

  // Wakes the thread to deliver what is queued, from its sleep or its doze.
  void Signal();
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
  // Records delivered are handed back at least this often within a batch.
  static constexpr size_t HandBackEvery = 64;
  // Handed-back records that no poster collected within this time are
  // released by the delivery thread.
  static constexpr uint32_t ReleaseDeliveredAfterMs = 2;
  // Between batches a delivery thread first polls for new messages a few
  // rounds, then dozes this many times this long (a poster wakes it early
  // only once NudgeAt messages wait) before it tells its target it is idle
  // and sleeps until the next post.
  static constexpr int LingerPolls = 64;
  static constexpr int LingerDozes = 4;
  static constexpr std::chrono::microseconds DozeLength{100};

  // Delivers until the queue is empty or the thread is terminated; false
  // when delivery has ended for good.
  virtual bool DeliverQueued();
  // Waits until a poster or Terminate signals the thread; returns at once
  // when messages wait.
  void WaitForWork(TThreadedMessageDispatcher* dispatcher);
  // Waits a short while for new messages before the thread sleeps: a
  // poster that posts again soon then finds the thread dozing and needs not
  // wake it for every message (a wake costs the poster a system call and the
  // thread a context switch), and the dozing thread takes no processor time
  // from the poster (a thread that spun would). True when messages came.
  bool LingerForWork(TThreadedMessageDispatcher* dispatcher);
  // Tells the target that delivery is idle (TMessageTarget::DeliveryIdle).
  void TellTargetIdle(TThreadedMessageDispatcher* dispatcher);

  std::atomic<TThreadedMessageDispatcher*> FDispatcher;
  TEvent FTrigger{/*manualReset*/ false, /*initialState*/ false};
  // The doze: woken early by Signal.
  std::mutex FDozeLock;
  std::condition_variable FDozeEnd;
  bool FWoken = false;  // under FDozeLock
  std::atomic<bool> FErrored{false};
  std::atomic<bool> FInMainThreadBatch{false};
  // Whether the thread polls for new messages a while before it sleeps and
  // tells its target when it goes idle (a UI delivery thread waits for the
  // main thread anyway, and its target is called on the main thread only).
  bool FLingers = true;
  // Set by DeliverQueued when it leaves messages queued on purpose (a
  // disabled UI dispatcher): the thread then sleeps until the next signal
  // even though the queue is not empty.
  bool FQueueHeld = false;
  TRecursiveLock FDeliveryLock;  // held while one message is handed to the target
  // Used by the delivery thread only: the messages taken off the queue, and
  // those delivered since they were last handed back.
  std::vector<TRef<IMessage>> FBatch;
  std::vector<TRef<IMessage>> FDone;

 private:
  // Ends delivery after a failure that is not an ordinary exception.
  void Fail(TThreadedMessageDispatcher* dispatcher);
  // Counts off and drops the messages of FBatch from `from` on.
  void DropBatchFrom(size_t from);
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
