// The task layer: workers, function tasks, tokens, owner endpoints and the
// host-side event monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Stepping/Kestro.Core.Stepping.Tasks.h"
#include "Core/Stepping/RunSupport.h"

using namespace Kestro::Core;

namespace {

// Records the messages it receives; signals `Done` after `expected` of them.
class TRecordingWorker : public TInterfacedObject, public TTaskWorker {
 public:
  explicit TRecordingWorker(size_t expected = 0) : FExpected(expected) {}
  bool Initialize() override {
    InitThread = std::this_thread::get_id();
    return InitResult;
  }
  void Cleanup() override { CleanedUp = true; }
  void HandleMessage(int32_t id, const TTaskValue& value) override {
    EXPECT_EQ(std::this_thread::get_id(), InitThread);
    if (id == 7) throw std::runtime_error("handler failed");
    if (id == 8) {
      // The end of the task is asked for while this message runs.
      Task()->Terminate();
      Busy.SetEvent();
    }
    std::lock_guard<std::mutex> lock(FLock);
    Ids.push_back(id);
    if (value.has_value()) Values.push_back(std::any_cast<int>(value));
    if (FExpected && Ids.size() == FExpected) Done.SetEvent();
  }
  std::vector<int32_t> TakeIds() {
    std::lock_guard<std::mutex> lock(FLock);
    return Ids;
  }

  bool InitResult = true;
  std::atomic<bool> CleanedUp{false};
  std::thread::id InitThread;
  TEvent Done{true, false};
  TEvent Busy{true, false};
  std::vector<int> Values;

 private:
  size_t FExpected;
  std::mutex FLock;
  std::vector<int32_t> Ids;
};

TRef<TTaskControl> WorkerTask(const TRef<TRecordingWorker>& w, const char* name = "Worker") {
  return MakeObject<TTaskControl>(name, w.Get(), TRef<IInterface>(w.Get()));
}

}  // namespace

TEST(TaskLayer, MessagesArriveInOrderOnTheWorkersThread) {
  auto w = MakeObject<TRecordingWorker>(500);
  auto task = WorkerTask(w);
  task->Start();
  ASSERT_TRUE(task->WaitForInit());
  // Three posting threads; each thread's own messages keep their order.
  std::vector<std::thread> posters;
  for (int t = 0; t < 2; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) task->Post(1000 * (t + 1) + i);
    });
  for (int i = 0; i < 100; ++i) task->Post(10, i);
  for (auto& p : posters) p.join();
  w->Done.WaitFor(INFINITE);
  task->Terminate();
  EXPECT_TRUE(w->CleanedUp);
  EXPECT_NE(w->InitThread, std::this_thread::get_id());
  auto ids = w->TakeIds();
  ASSERT_EQ(ids.size(), 500u);
  int last1 = 999, last2 = 1999;
  for (int32_t id : ids) {
    if (id >= 2000) {
      EXPECT_EQ(id, last2 + 1);
      last2 = id;
    } else if (id >= 1000) {
      EXPECT_EQ(id, last1 + 1);
      last1 = id;
    }
  }
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(w->Values, expected);
}

TEST(TaskLayer, TimerPostsItsMessageRepeatedly) {
  auto w = MakeObject<TRecordingWorker>(3);
  auto task = WorkerTask(w);
  task->SetTimer(1, 1);
  task->Start();
  w->Done.WaitFor(INFINITE);
  task->Terminate();
  auto ids = w->TakeIds();
  ASSERT_GE(ids.size(), 3u);
  for (int32_t id : ids) EXPECT_EQ(id, 1);
}

TEST(TaskLayer, StartHookFailureEndsTheTaskAndReportsFalse) {
  auto w = MakeObject<TRecordingWorker>();
  w->InitResult = false;
  auto task = WorkerTask(w);
  task->Start();
  EXPECT_FALSE(task->WaitForInit());
  task->WaitFor();
  EXPECT_TRUE(task->Ended());
  EXPECT_FALSE(w->CleanedUp);
}

TEST(TaskLayer, ExceptionOfAWorkerReachesTheOwnerThroughTheMonitor) {
  auto monitor = MakeObject<TTaskEventMonitor>();
  std::string seen;
  int ended = 0;
  monitor->SetOnTaskTerminated([&](TTaskControl& t, std::exception_ptr error) {
    ++ended;
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      seen = t.Name() + ": " + e.what();
    }
  });
  auto w = MakeObject<TRecordingWorker>();
  auto task = WorkerTask(w, "Failing");
  monitor->Monitor(task);
  task->Start();
  task->Post(7);
  task->WaitFor();
  EXPECT_TRUE(w->CleanedUp);  // the end hook still runs
  EXPECT_EQ(ended, 0);         // nothing is delivered until the host pumps
  while (monitor->Pump() == 0) {
  }
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(seen, "Failing: handler failed");
}

TEST(TaskLayer, EndpointMessagesReachTheHostInOrderAndAHandlerFailureLeavesTheRestQueued) {
  auto monitor = MakeObject<TTaskEventMonitor>();
  std::vector<int> got;
  monitor->SetOnTaskMessage([&](TTaskControl&, int32_t id, const TTaskValue& v) {
    if (id == 99) throw std::runtime_error("raised on the host");
    got.push_back(std::any_cast<int>(v));
  });
  auto task = MakeObject<TTaskControl>("Sender", [](TTaskControl& t) {
    t.Comm().Send(1, 1);
    t.Comm().Send(99);
    t.Comm().Send(1, 2);
  });
  monitor->Monitor(task);
  task->Start();
  task->WaitFor();
  EXPECT_THROW(monitor->Pump(), std::runtime_error);
  EXPECT_EQ(got, std::vector<int>{1});
  monitor->Pump();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

// The host pumps on the main thread: what another thread queues for the
// main thread (as a UI dispatcher queues its batches) ends the wait as a
// task's message does, with no limit or with one far longer than the test
// may take, and is delivered by that pump.
TEST(TaskLayer, WaitAndPumpOnTheMainThreadReturnsForWhatIsQueuedForIt) {
  for (const uint32_t timeout : {INFINITE, 600000u}) {
    for (const bool mainThreadWork : {true, false}) {
      SCOPED_TRACE(std::string(mainThreadWork ? "main-thread work" : "a task's message") +
                   (timeout == INFINITE ? ", INFINITE" : ", 600000 ms"));
      auto monitor = MakeObject<TTaskEventMonitor>();
      std::atomic<bool> delivered{false};
      monitor->SetOnTaskMessage([&](TTaskControl&, int32_t, const TTaskValue&) { delivered = true; });
      auto task = MakeObject<TTaskControl>("Sender", [&](TTaskControl& t) {
        if (mainThreadWork)
          Synchronize([&] { delivered = true; });
        else
          t.Comm().Send(1);
      });
      monitor->Monitor(task);
      KestroTest::TMainThreadDeadline deadline("a wait on the main thread for what another thread queued");
      task->Start();
      EXPECT_GT(monitor->WaitAndPump(timeout), 0u);
      EXPECT_TRUE(delivered.load());
      task->WaitFor();
      monitor->Pump();  // the task's end
    }
  }
}

TEST(TaskLayer, FunctionTaskGetsItsParametersAndSharedToken) {
  auto token = NewCancellationToken();
  int seen = 0;
  bool signalled = false;
  auto task = MakeObject<TTaskControl>("Body", [&](TTaskControl& t) {
    seen = std::any_cast<int>(t.Param("Answer"));
    signalled = t.CancellationToken()->WaitFor(INFINITE) == TWaitResult::wrSignaled;
  });
  task->SetParameter("Answer", 42);
  task->SetCancellationToken(token);
  EXPECT_FALSE(task->Param("Missing").has_value());
  task->Start();
  token->Cancel();
  task->WaitFor();
  EXPECT_EQ(seen, 42);
  EXPECT_TRUE(signalled);
  token->Reset();
  EXPECT_FALSE(token->IsCancelled());
  EXPECT_THROW(task->Start(), EInvalidOperation);
}

TEST(TaskLayer, ChildTaskEndHandlerRunsOnTheWorkerAndTheWorkerWaitsForIt) {
  // A worker starts a child from one of its messages; ending the worker
  // waits for the child and runs the child's end handler on the worker.
  struct TParent : TInterfacedObject, TTaskWorker {
    TEvent ChildRunning{true, false};
    TEvent ReleaseChild{true, false};
    std::thread::id WorkerThread, HandlerThread;
    std::exception_ptr ChildError;
    TRef<TTaskControl> Child;
    bool Initialize() override {
      WorkerThread = std::this_thread::get_id();
      return true;
    }
    void HandleMessage(int32_t, const TTaskValue&) override {
      Child = MakeObject<TTaskControl>("Child", [this](TTaskControl&) {
        ChildRunning.SetEvent();
        ReleaseChild.WaitFor(INFINITE);
        throw std::runtime_error("child failed");
      });
      Child->SetOwner(Task()->AsOwner(), [this](TTaskControl&, std::exception_ptr e) {
        HandlerThread = std::this_thread::get_id();
        ChildError = e;
        Child = nullptr;
      });
      Child->Start();
    }
  };
  auto parent = MakeObject<TParent>();
  auto task = MakeObject<TTaskControl>("Parent", parent.Get(), TRef<IInterface>(parent.Get()));
  task->Start();
  task->Post(5);
  parent->ChildRunning.WaitFor(INFINITE);
  std::thread releaser([&] { parent->ReleaseChild.SetEvent(); });
  task->Terminate();  // ends only after the child ended and its handler ran
  releaser.join();
  EXPECT_EQ(parent->HandlerThread, parent->WorkerThread);
  EXPECT_TRUE(parent->ChildError);
  EXPECT_FALSE(parent->Child);
}

TEST(TaskLayer, ATaskWhoseOwnerIsAWorkerIsItsChildWhereverItStarts) {
  // Another task starts a task whose owner is a worker; the worker's end
  // hook releases it. Ending the worker waits for it and runs its end
  // handler on the worker first, as for a child the worker started itself.
  // (A worker that did not take it would end as soon as its hook returned,
  // mostly before the released task has ended: the rounds make that sure.)
  struct TOwner : TInterfacedObject, TTaskWorker {
    TEvent ChildGoes{true, false};
    std::thread::id WorkerThread;
    bool Initialize() override {
      WorkerThread = std::this_thread::get_id();
      return true;
    }
    void Cleanup() override { ChildGoes.SetEvent(); }
  };
  for (int round = 0; round < 20; ++round) {
    auto owner = MakeObject<TOwner>();
    auto worker = MakeObject<TTaskControl>("Owner", owner.Get(), TRef<IInterface>(owner.Get()));
    worker->Start();
    ASSERT_TRUE(worker->WaitForInit());
    std::thread::id handlerThread;
    bool handled = false;
    TRef<TTaskControl> child;
    auto starter = MakeObject<TTaskControl>("Starter", [&](TTaskControl&) {
      child = MakeObject<TTaskControl>("Child", [&](TTaskControl&) { owner->ChildGoes.WaitFor(INFINITE); });
      child->SetOwner(worker->AsOwner(), [&](TTaskControl&, std::exception_ptr) {
        handlerThread = std::this_thread::get_id();
        handled = true;
      });
      child->Start();
    });
    starter->Start();
    starter->WaitFor();
    worker->Terminate();
    const bool handledFirst = handled;
    const std::thread::id handledOn = handlerThread;
    child->WaitFor();
    ASSERT_TRUE(handledFirst) << "round " << round;
    ASSERT_EQ(handledOn, owner->WorkerThread) << "round " << round;
  }
}

TEST(TaskLayer, TerminateWhileAHandlerIsBusyEndsAfterItAndDropsTheRest) {
  auto w = MakeObject<TRecordingWorker>();
  auto task = WorkerTask(w);
  task->Start();
  task->Post(8);
  task->Post(9);
  w->Busy.WaitFor(INFINITE);
  task->WaitFor();
  EXPECT_EQ(w->TakeIds(), std::vector<int32_t>{8});
  task->Post(10);  // ignored after the end
  EXPECT_TRUE(task->Ended());
}

TEST(TaskLayer, DroppingTheLastReferenceEndsARunningWorker) {
  auto w = MakeObject<TRecordingWorker>();
  {
    auto task = WorkerTask(w);
    task->Start();
    ASSERT_TRUE(task->WaitForInit());
  }
  EXPECT_TRUE(w->CleanedUp);
}

TEST(TaskLayer, ShortChildrenEndingAsTheirOwnerEndsAndIsReleasedEachRunTheirEndHandlerOnce) {
  // A worker starts short children from its message and asks for its own end
  // at once; the host then drops the worker and its monitor (which holds the
  // worker's end event, the last reference). Every child's end handler runs
  // once, on the worker, before the worker is gone; under ThreadSanitizer
  // this also shows that no child still uses the worker as it is freed. The
  // first children's handlers carry a large result: handing their end over
  // (which copies the handler) takes a while, and the worker must count them
  // as running meanwhile, even once it started the last child, whose handler
  // carries nothing.
  struct TSpawner : TInterfacedObject, TTaskWorker {
    std::atomic<int> Started{0};
    std::atomic<int> Handled{0};
    std::atomic<bool> OnWorkerThread{true};
    std::thread::id WorkerThread;
    bool Initialize() override {
      WorkerThread = std::this_thread::get_id();
      return true;
    }
    void StartChild(std::string result) {
      auto child = MakeObject<TTaskControl>("Short", [](TTaskControl&) {});
      child->SetOwner(Task()->AsOwner(), [this, result = std::move(result)](TTaskControl&, std::exception_ptr) {
        if (std::this_thread::get_id() != WorkerThread) OnWorkerThread = false;
        ++Handled;
      });
      child->Start();
      ++Started;
    }
    void HandleMessage(int32_t, const TTaskValue&) override {
      for (int i = 0; i < 4; ++i) StartChild(std::string(size_t{1} << 18, 'r'));
      StartChild({});
      Task()->Terminate();
    }
  };
  for (int round = 0; round < 40; ++round) {
    auto spawner = MakeObject<TSpawner>();
    {
      auto monitor = MakeObject<TTaskEventMonitor>();
      auto task = MakeObject<TTaskControl>("Owner", spawner.Get(), TRef<IInterface>(spawner.Get()));
      monitor->Monitor(task);
      task->Start();
      task->Post(1);
      task->WaitFor();
    }
    ASSERT_EQ(spawner->Handled.load(), spawner->Started.load()) << "round " << round;
    ASSERT_TRUE(spawner->OnWorkerThread.load()) << "round " << round;
  }
}
