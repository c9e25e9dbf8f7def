// Events, re-entrant locks, named threads and the main-thread queue.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Sync.h"

using namespace Kestro::Core;

namespace {

// Pumps the main-thread queue until `done` holds (bounded so that a fault
// fails the test instead of hanging it).
template <class Pred>
bool PumpUntil(Pred done) {
  // The limit is in milliseconds, so a condition that never comes true gives up after about 30
  // seconds.
  const uint64_t limit = GetTickCount64() + 30000;
  while (!done()) {
    if (GetTickCount64() > limit) return false;
    // The short wait brings the loop back to test `done` and the limit even when nothing is
    // queued. CheckSynchronize throws off the main thread, so this helper may only be called
    // there.
    CheckSynchronize(10);
  }
  return true;
}

std::string KernelNameOfCurrentThread() {
  char buffer[64] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

}  // namespace

TEST(TEvent, ManualResetStaysSignalledUntilReset) {
  TEvent event(/*manualReset*/ true, /*initialState*/ false);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  // The wait before this one left the signal standing; had it been consumed, this wait would never
  // return.
  EXPECT_EQ(event.WaitFor(INFINITE), TWaitResult::wrSignaled);
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(5), TWaitResult::wrTimeout);
  EXPECT_TRUE(TEvent(true, true).IsSignaled());
}

TEST(TEvent, AutoResetIsConsumedByOneWait) {
  TEvent event(/*manualReset*/ false, /*initialState*/ true);
  // The initial state counts as one signal, and this wait uses it up.
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
  event.SetEvent();
  event.SetEvent();  // signals do not add up
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(TEvent, ManualResetReleasesEveryWaiter) {
  TEvent event(true, false);
  // Holds the signal back until all four threads are running. One may still be short of its wait
  // when the event is set, which does no harm because a manual-reset event stays signalled.
  std::latch waiting(4);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      waiting.count_down();
      if (event.WaitFor(INFINITE) == TWaitResult::wrSignaled) ++released;
    });
  waiting.wait();
  event.SetEvent();
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), 4);
}

TEST(TEvent, AutoResetReleasesOneWaiterPerSignal) {
  TEvent event(false, false);
  // Manual reset, so it does not matter that both waiters set it.
  TEvent oneReleased(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      event.WaitFor(INFINITE);
      ++released;
      oneReleased.SetEvent();
    });
  event.SetEvent();
  oneReleased.WaitFor(INFINITE);
  // The released waiter consumed the signal: the other one still waits.
  EXPECT_FALSE(event.IsSignaled());
  // The second waiter needs a signal of its own; without this one the joins below would never end.
  event.SetEvent();
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(TRecursiveLock, OwnerReentersOthersWaitUntilFullyLeft) {
  TRecursiveLock lock;
  lock.Enter();
  EXPECT_TRUE(lock.TryEnter());  // re-entry by the owner
  // Starts as true so that the false below can only come from the failed TryEnter.
  bool otherGot = true;
  // The attempt has to come from another thread, since the owner would simply re-enter. Joining at
  // once makes the plain bool readable here.
  std::thread([&] { otherGot = lock.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  lock.Leave();
  std::thread([&] { otherGot = lock.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);  // still held once
  lock.Leave();
  std::thread([&] {
    otherGot = lock.TryEnter();
    // The lock belongs to the thread that entered it, so it must be left before that thread ends.
    if (otherGot) lock.Leave();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(TThread, KernelNameIsCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string name, kernel;
  };
  // Linux keeps 16 bytes for a thread name including the closing NUL. "CentralProcessing" has 17
  // characters and so loses its last two.
  const Case cases[] = {
      {"ProjectRunner", "ProjectRunner"},
      {"CentralProcessing", "CentralProcessi"},
      {"123456789012345", "123456789012345"},
      // "é" is two bytes: the 8th would straddle byte 15.
      {"éééééééé", "ééééééé"},
      // "😀" is four bytes: 3 fit in 12 bytes, the 4th would end at 16.
      {"😀😀😀😀", "😀😀😀"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KernelThreadName(c.name), c.kernel) << c.name;
}

TEST(TThread, RunsCallableUnderItsNameAndKeepsTheFullName) {
  std::string kernelName;
  TThread* seen = nullptr;
  TThread thread("CentralProcessing", [&](TThread& self) {
    kernelName = KernelNameOfCurrentThread();
    seen = TThread::Current();
    EXPECT_FALSE(IsMainThread());
    EXPECT_EQ(self.Name(), "CentralProcessing");
  });
  // Construction alone does not start the thread; the body runs only after Start.
  EXPECT_FALSE(thread.Started());
  thread.Start();
  // Once this returns the body is over, so the plain variables it wrote can be read without a
  // lock.
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(kernelName, "CentralProcessi");
  EXPECT_EQ(thread.Name(), "CentralProcessing");
  EXPECT_EQ(seen, &thread);
  // The test's own thread was not started through TThread, so it has no current object.
  EXPECT_EQ(TThread::Current(), nullptr);
  // A thread object runs once; starting it again after it has finished is refused.
  EXPECT_THROW(thread.Start(), EInvalidOperation);
}

namespace {
// Sleeps on an event that only TerminatedSet signals.
class TSleeper : public TThread {
 public:
  TSleeper() : TThread("Sleeper") {}
  // Has to happen in this destructor: by the time the base destructor runs, the events that
  // Execute uses and the TerminatedSet override are already gone.
  ~TSleeper() override { TerminateAndWait(); }
  TEvent Running{true, false};
  bool SawTerminated = false;

 protected:
  void Execute() override {
    Running.SetEvent();
    FWake.WaitFor(INFINITE);
    // True here shows that Terminate sets the flag before it calls the hook that ends the wait.
    SawTerminated = Terminated();
  }
  void TerminatedSet() override { FWake.SetEvent(); }

 private:
  // Keeps a signal until a wait takes it, so a Terminate that arrives before Execute reaches its
  // wait is not lost.
  TEvent FWake{false, false};
};
}  // namespace

TEST(TThread, TerminateSetsTheFlagAndCallsTheHook) {
  TSleeper sleeper;
  sleeper.Start();
  // Makes sure the body is under way, so that Terminate acts on a running thread.
  sleeper.Running.WaitFor(INFINITE);
  EXPECT_FALSE(sleeper.Terminated());
  sleeper.Terminate();
  EXPECT_TRUE(sleeper.Terminated());
  sleeper.WaitFor();
  EXPECT_TRUE(sleeper.Finished());
  EXPECT_TRUE(sleeper.SawTerminated);
}

TEST(TThread, KeepsTheExceptionThatEndedItsBody) {
  // An exception leaving a bare std::thread would end the process; here it is stored for whoever
  // asks after the wait.
  TThread thread("Failing", [](TThread&) { throw EConvertError("bad number"); });
  thread.Start();
  thread.WaitFor();
  ASSERT_TRUE(thread.FatalException());
  try {
    // Rethrowing keeps the original type, so the handler can catch EConvertError and read its
    // message.
    std::rethrow_exception(thread.FatalException());
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "bad number");
  }
}

TEST(TThread, WaitingForItselfIsRefused) {
  bool refused = false;
  TThread thread("Self", [&](TThread& self) {
    try {
      // A thread waiting for its own end would wait forever. The refusal is caught inside the
      // body, so the thread still ends normally.
      self.WaitFor();
    } catch (const EInvalidOperation&) {
      refused = true;
    }
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(refused);
}

namespace {
class TSelfFreeing : public TThread {
 public:
  explicit TSelfFreeing(TEvent& destroyed) : TThread("SelfFreeing"), FDestroyed(destroyed) {}
  ~TSelfFreeing() override { FDestroyed.SetEvent(); }

 protected:
  void Execute() override {}

 private:
  // Refers to the test's event rather than owning one, because the signal must outlast the object
  // that sends it.
  TEvent& FDestroyed;
};
}  // namespace

TEST(TThread, FreeOnTerminateDeletesTheObjectWhenTheBodyEnds) {
  TEvent destroyed(true, false);
  auto* thread = new TSelfFreeing(destroyed);
  // Set before Start, since the empty body may end at once. After Start the object can vanish at
  // any moment, so the pointer is not used again.
  thread->SetFreeOnTerminate(true);
  thread->Start();
  // This wait also keeps the event alive until the destructor has signalled it.
  EXPECT_EQ(destroyed.WaitFor(INFINITE), TWaitResult::wrSignaled);
}

TEST(MainThread, InitialThreadUnlessTheHostDeclaresAnother) {
  EXPECT_TRUE(IsMainThread());
  bool workerIsMain = true;
  std::thread([&] { workerIsMain = IsMainThread(); }).join();
  EXPECT_FALSE(workerIsMain);

  std::thread host([&] {
    // The declaration stays in force after the host thread has ended, so the initial thread is not
    // the main one until the reset below.
    SetMainThread();
    workerIsMain = IsMainThread();
  });
  host.join();
  EXPECT_TRUE(workerIsMain);
  EXPECT_FALSE(IsMainThread());
  // Later tests pump the queue from this thread and depend on it being the main thread again.
  ResetMainThread();
  EXPECT_TRUE(IsMainThread());
}

TEST(MainThreadQueue, SynchronizeRunsOnTheMainThreadAndWaits) {
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returned{false};
  int value = 0;
  std::thread worker([&] {
    // The worker blocks here until the test thread pumps the queue, which is why the work may
    // refer to locals and `value` needs no atomic.
    Synchronize([&] {
      ranOnMain = IsMainThread();
      value = 42;
    });
    // Synchronize returned only after the main thread ran it.
    EXPECT_EQ(value, 42);
    returned = true;
  });
  // Pumping has to come before the join: joining first would leave the main thread waiting for a
  // worker that waits for it.
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(MainThreadQueue, SynchronizeRaisesTheFailureInTheCaller) {
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      // Thrown on the main thread while pumping, yet caught in the worker that asked for the work.
      Synchronize([] { throw EArgumentException("no such target"); });
    } catch (const EArgumentException& e) {
      caught = e.Message();
    }
    // Set whether or not the exception arrived, so a missing one shows as an empty message rather
    // than a timeout.
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(caught, "no such target");
}

TEST(MainThreadQueue, OnTheMainThreadWorkRunsAtOnce) {
  int runs = 0;
  Synchronize([&] { ++runs; });
  // Queue does not postpone work on the main thread either, so the pump below finds nothing left
  // to run.
  Queue([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST(MainThreadQueue, QueueDoesNotWaitAndRunsInOrderWhenPumped) {
  std::vector<int> order;
  std::atomic<int> woken{0};
  // Called from the worker, hence the atomic. Four Queue calls give four wake-ups, even though
  // nothing is pumped yet.
  SetWakeMainThread([&] { ++woken; });
  std::thread worker([&] {
    // The number is captured by value because the work runs long after the loop has ended; by
    // reference, it would read a dead variable.
    for (int i = 1; i <= 3; ++i) Queue([&order, i] { order.push_back(i); });
    // Nobody waits for queued work, so its exception has no caller to go to and must not come out
    // of CheckSynchronize below.
    Queue([] { throw Exception("swallowed"); });
  });
  worker.join();  // returned without anybody pumping
  // The hook refers to a local of this test and must not outlive it.
  SetWakeMainThread(nullptr);
  EXPECT_EQ(woken.load(), 4);
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST(MainThreadQueue, CheckSynchronizeOnlyOnTheMainThread) {
  bool refused = false;
  std::thread([&] {
    // Caught inside the thread, because an exception leaving it would end the process.
    try {
      CheckSynchronize(0);
    } catch (const EInvalidOperation&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
}

TEST(MainThreadQueue, WaitForOnTheMainThreadLetsTheThreadSynchronize) {
  // Without pumping during WaitFor this would never end.
  int value = 0;
  TThread thread("Syncing", [&](TThread&) {
    // Each call needs the main thread, which is inside WaitFor by then, so WaitFor itself has to
    // run the queue three times over.
    for (int i = 0; i < 3; ++i) Synchronize([&] { ++value; });
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(value, 3);
}

TEST(Clock, TickCountNeverGoesBackAndAdvances) {
  const uint64_t first = GetTickCount64();
  // Five milliseconds is longer than one tick, so the second reading must be strictly greater, not
  // merely equal.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint64_t second = GetTickCount64();
  EXPECT_GT(second, first);
}
