// The task layer of the run engine: workers with an in-order message queue
// and a periodic timer, tasks that run one function, cancellation tokens, the
// endpoint through which a task talks to its owner, and the host-side event
// monitor that hands those messages to the host's thread when it pumps.
//
// Contract:
// - A task (`TTaskControl`) runs on a thread of its own. It runs either a
//   worker object (`TTaskWorker`: start hook, message handler per ID, end
//   hook, all on the task's thread) or one function with named parameters.
// - Messages posted to a task (`Post`) are delivered to its worker one at a
//   time, in the order they were posted. A timer (`SetTimer`) posts a given
//   message ID at a fixed interval while the worker runs.
// - Every task has a cancellation token; an owner may give several tasks the
//   same token (`SetCancellationToken`). Nothing reads it for the task: code
//   running in the task checks it where it may stop.
// - A task has an owner (`ITaskOwner`): a worker's task or the host's event
//   monitor. When the task ends, its end handler runs on the owner's thread
//   with the exception that ended it (null when it ended normally). The task
//   sends messages with one value to its owner through `Comm()`.
// - A task started by code that runs on a worker's thread is that worker's
//   child, and so is a task whose owner is a worker's task: the worker does
//   not end before each child has ended and handed its end to its owner, and
//   it runs the end handlers posted to it (also those of its children's
//   ends) before it ends itself. So each end handler runs once, and a worker
//   outlives every post of a child to it.
// - A task whose owner has already ended when it starts (or is a function
//   task, which runs no queue) runs as a task without an owner. Work posted
//   straight to a task that has ended runs on the posting thread.
// - The event monitor queues what tasks send to the host and their end
//   events; `Pump` delivers them on the calling thread, in order. On the
//   host's main thread `Pump` also runs the work queued with `Synchronize`.
//   A host that never pumps receives nothing.
//
// Lock order: a task's queue lock is never held while a handler runs or
// while another task's lock is taken; the monitor's lock likewise.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.h"

namespace Kestro::Core {

// The one value a task message carries (empty for none).
using TTaskValue = std::any;

// A run's cancellation token: cancelled by whoever wants the run to stop
// (Cancel), read by the code that can stop (IsCancelled, WaitFor), reset for
// the next run (Reset). The library's one token class serves.
using TCancellationToken = HttpClient::ICancellationTokenManage;
// A new token, not cancelled.
TRef<TCancellationToken> NewCancellationToken();

class TTaskControl;

// Whoever started a task: runs the task's end handler on its own thread and
// receives what the task sends through its endpoint.
class ITaskOwner {
 public:
  // Queues `work` to run on the owner's thread.
  virtual void PostToOwner(std::function<void()> work) = 0;
  // Queues a message that `task` sent to its owner.
  virtual void PostFromTask(const TRef<TTaskControl>& task, int32_t id, TTaskValue value) = 0;
  // Takes `task`, which is starting, as one whose end and messages will come
  // here; false when this owner takes nothing more (the task then runs
  // without an owner).
  virtual bool Adopt(const TRef<TTaskControl>& task) = 0;
  virtual ~ITaskOwner() = default;
};

// The worker side of the line to a task's owner.
class TOwnerEndpoint : public TInterfacedObject {
 public:
  explicit TOwnerEndpoint(TTaskControl* task) : FTask(task) {}
  // Sends a message with one value to the task's owner; dropped when the
  // task has no owner or is gone.
  void Send(int32_t id, TTaskValue value = {});
  // The task is going: later sends are dropped.
  void Detach();

 private:
  std::mutex FLock;  // guards FTask
  TTaskControl* FTask;
};

// A worker object: what a message-loop task runs. All three hooks run on the
// task's thread.
class TTaskWorker {
 public:
  virtual ~TTaskWorker() = default;
  // Start hook; false ends the task at once (without the end hook).
  virtual bool Initialize() { return true; }
  // End hook.
  virtual void Cleanup() {}
  // One message; messages arrive in the order they were posted.
  virtual void HandleMessage(int32_t /*id*/, const TTaskValue& /*value*/) {}

  // The task this worker runs in, while it runs in one (else null).
  TTaskControl* Task() const noexcept { return FTask.load(std::memory_order_acquire); }

 private:
  friend class TTaskControl;
  std::atomic<TTaskControl*> FTask{nullptr};
};

using TTaskParams = std::map<std::string, TTaskValue>;
using TTaskFunction = std::function<void(TTaskControl& task)>;
using TTaskTerminatedHandler = std::function<void(TTaskControl& task, std::exception_ptr error)>;

class TTaskControl : public TInterfacedObject {
 public:
  // A task that runs `worker` (kept alive by `keepAlive` while the task
  // exists).
  TTaskControl(std::string name, TTaskWorker* worker, TRef<IInterface> keepAlive);
  // A task that runs one function.
  TTaskControl(std::string name, TTaskFunction body);
  ~TTaskControl() override;

  const std::string& Name() const noexcept { return FName; }

  // Set-up, before Start.
  void SetTimer(uint32_t intervalMs, int32_t messageID);
  void SetParameter(const std::string& name, TTaskValue value);
  void SetCancellationToken(const TRef<TCancellationToken>& token);
  // The owner and the handler that runs on the owner's thread when the task
  // ends. Without an owner the handler runs on the task's own thread.
  void SetOwner(ITaskOwner* owner, TTaskTerminatedHandler onTerminated);

  // A named parameter (empty when not set).
  TTaskValue Param(const std::string& name) const;
  TRef<TCancellationToken> CancellationToken() const { return FToken; }
  TOwnerEndpoint& Comm() noexcept { return *FEndpoint; }
  ITaskOwner* Owner() const noexcept { return FOwner; }

  // Starts the thread; a second call raises EInvalidOperation. Started from a
  // worker's thread, the task becomes that worker's child.
  void Start();
  // Waits until the worker's start hook has run (at once for a function
  // task); returns what the hook returned.
  bool WaitForInit();
  // Queues a message for the worker; thread-safe. Ignored once the task has
  // ended.
  void Post(int32_t id, TTaskValue value = {});
  // Asks the message loop to end after the message it is handling and waits
  // until the thread has ended. On the host's main thread the main-thread
  // queue keeps running meanwhile. Called on the task's own thread it only
  // asks.
  void Terminate();
  // Waits until the thread has ended (see Terminate).
  void WaitFor();
  bool Running() const noexcept { return FStarted.load() && !FEnded.load(); }
  bool Ended() const noexcept { return FEnded.load(); }
  // The exception that ended the task, if any.
  std::exception_ptr FatalException() const;

  // The task whose thread is the calling thread (null elsewhere).
  static TTaskControl* Current() noexcept;

 private:
  struct TItem {
    int32_t ID = 0;
    TTaskValue Value;
    std::function<void()> Work;  // set: run this instead of delivering a message
  };

  void Execute();
  void RunMessageLoop();
  std::exception_ptr EndChildren();
  bool AddChild(const TRef<TTaskControl>& child);
  void PostWork(std::function<void()> work);
  void Notify(std::exception_ptr error);

  const std::string FName;
  TTaskWorker* const FWorker;
  TRef<IInterface> FKeepAlive;
  TTaskFunction FBody;
  TTaskParams FParams;
  uint32_t FTimerInterval = 0;
  int32_t FTimerMessage = 0;
  TRef<TCancellationToken> FToken;
  TRef<TOwnerEndpoint> FEndpoint;
  ITaskOwner* FOwner = nullptr;
  TTaskTerminatedHandler FOnTerminated;

  std::thread FThread;
  std::mutex FJoinLock;  // guards FThread while starting and joining
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FEnded{false};
  // Set once the end handler has been handed to the owner (or has run).
  std::atomic<bool> FEndHandedOver{false};
  TEvent FInitDone{true, false};
  TEvent FEndedEvent{true, false};
  std::atomic<bool> FInitResult{false};

  mutable std::mutex FLock;  // guards the queue, the stop and closed flags, the children and FFatal
  std::condition_variable FWake;
  std::deque<TItem> FQueue;
  bool FStopRequested = false;
  // Set when the task has run the last of its queued work with no child
  // left: it takes no more work nor children.
  bool FClosed = false;
  std::vector<TRef<TTaskControl>> FChildren;
  std::exception_ptr FFatal;

  // Lets a worker's task own the tasks started on its thread.
  class TOwnerAdapter;
  std::unique_ptr<ITaskOwner> FAsOwner;

 public:
  // This task as the owner of tasks started on its thread.
  ITaskOwner* AsOwner() noexcept { return FAsOwner.get(); }
};

// The host side: queues what tasks send to the host and their end events,
// and delivers them when the host pumps.
class TTaskEventMonitor : public TInterfacedObject, public ITaskOwner {
 public:
  using TMessageHandler = std::function<void(TTaskControl& task, int32_t id, const TTaskValue& value)>;

  TTaskEventMonitor() = default;
  ~TTaskEventMonitor() override;

  void SetOnTaskMessage(TMessageHandler handler);
  void SetOnTaskTerminated(TTaskTerminatedHandler handler);

  // Makes the monitor the task's owner: the task's messages and its end event
  // (after its own end handler, if any) are queued here.
  void Monitor(const TRef<TTaskControl>& task, TTaskTerminatedHandler onTerminated = {});

  // Delivers everything queued so far on the calling thread, in order; on the
  // main thread it also runs the main-thread queue. A handler's exception
  // leaves Pump (what was queued after it stays queued). Returns the number
  // of items delivered.
  size_t Pump();
  // Waits up to `timeoutMs` for something to deliver, then pumps. On the
  // main thread the work queued for it counts as something to deliver: the
  // wait ends as soon as either comes.
  size_t WaitAndPump(uint32_t timeoutMs);
  size_t Pending() const;

  void PostToOwner(std::function<void()> work) override;
  void PostFromTask(const TRef<TTaskControl>& task, int32_t id, TTaskValue value) override;
  // The host keeps the monitor while its tasks run: it takes every task.
  bool Adopt(const TRef<TTaskControl>&) override { return true; }

 private:
  mutable std::mutex FLock;  // guards FQueue, FMainThreadWaits and the handlers
  std::condition_variable FWake;
  std::deque<std::function<void()>> FQueue;
  // Set while the main thread waits in WaitAndPump, where FWake does not
  // reach it.
  bool FMainThreadWaits = false;
  TMessageHandler FOnMessage;
  TTaskTerminatedHandler FOnTerminated;
};

}  // namespace Kestro::Core
