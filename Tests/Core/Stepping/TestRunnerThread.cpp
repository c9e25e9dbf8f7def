// Runner threads and branch sets with scripted branch runners.
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

#include "Core/Stepping/FakeTargets.h"
#include "Core/Stepping/Kestro.Core.Stepping.RunnerThread.h"

using namespace Kestro::Core;
using KestroTest::Facts;
using KestroTest::TFakeTarget;

namespace {

// Branch runners that block in their run handler until the test opens the
// gate, counting how many are inside at once.
struct TBranches {
  std::atomic<int> Inside{0};
  std::atomic<int> Ran{0};
  // One SetEvent lets through the branches already waiting and those that start later, which the
  // limited sets rely on.
  TEvent Gate{true, false};
  std::counting_semaphore<64> Entered{0};  // one release per branch that entered
  std::vector<TRef<TFakeTarget>> Runners;
  // Guards the push in the factory. The tests read Runners without it, after the threads have
  // ended.
  std::mutex Lock;
  // Read by the branch without a lock, so set it before Start.
  bool FailSecond = false;

  // The returned factory and its handler keep this pointer, so the TBranches must outlive the
  // threads; the tests declare it ahead of them. The index counts from 0, so index 1 is the branch
  // that reports "branch 2 failed".
  TBranchRunnerFactory Factory(int index) {
    return [this, index](const TRef<IStepper>&) {
      auto t = MakeObject<TFakeTarget>();
      auto next = Facts(TQXActionType::atStandardAction);
      t->State().SetNextActionFacts(&next);
      // The handler holds a raw pointer because a counted reference stored inside the target's own
      // OnHandle would keep the target alive for ever.
      t->OnHandle = [this, index, raw = t.Get()](const std::string&) {
        raw->State().SetTo(TTargetState::asRunning);
        ++Inside;
        ++Ran;
        // Released after both counters are raised, so a test that has acquired n times can count
        // on n branches being included in Inside while the gate is shut.
        Entered.release();
        Gate.WaitFor(INFINITE);
        --Inside;
        // The failure is recorded before the state becomes asStopped, so it is in place once the
        // stop can be seen.
        if (FailSecond && index == 1) {
          raw->RunResultValue = false;
          raw->State().SetErrorMsgs("branch 2 failed");
        }
        raw->State().SetTo(TTargetState::asStopped);
      };
      std::lock_guard<std::mutex> lock(Lock);
      Runners.push_back(t);
      return TRef<IStepperTarget>(t.Get());
    };
  }
};

}  // namespace

TEST(RunnerThread, StopBeforeStartEndsWithoutRunning) {
  TBranches b;
  auto token = NewCancellationToken();
  TTargetRunnerThread thread("Branch", b.Factory(0), token);
  // The thread was never started, yet WaitForEnd must return. The factory is still called once,
  // but its runner receives no calls.
  thread.StopSignalled();
  thread.WaitForEnd();
  EXPECT_TRUE(thread.GetFinished());
  EXPECT_EQ(b.Ran.load(), 0);
  EXPECT_TRUE(thread.GetRunResult());  // the runner's values as it was made
  ASSERT_EQ(b.Runners.size(), 1u);
  EXPECT_TRUE(b.Runners[0]->Calls().empty());
}

TEST(RunnerThread, RunsWhenReleasedAndReportsTheOutcome) {
  TBranches b;
  b.Gate.SetEvent();
  auto token = NewCancellationToken();
  std::atomic<bool> callbackSawFinished{false};
  // The callback must find the thread already marked finished. The flag is declared before the
  // thread so that it outlives the callback.
  TTargetRunnerThread thread("Branch", b.Factory(1), token,
                             [&](TTargetRunnerThread& t) { callbackSawFinished = t.GetFinished(); });
  b.FailSecond = true;
  thread.Start();
  thread.WaitForEnd();
  EXPECT_EQ(b.Ran.load(), 1);
  EXPECT_TRUE(callbackSawFinished);
  EXPECT_FALSE(thread.GetRunResult());
  EXPECT_EQ(thread.GetErrors(), "branch 2 failed");
}

TEST(RunnerThread, RunTokenEndsTheBranchAtItsNextCommandCheck) {
  auto token = NewCancellationToken();
  TTargetRunnerThread thread(
      "Branch",
      [&](const TRef<IStepper>& stepper) {
        EXPECT_EQ(stepper->GetCancellationToken(), token);
        auto t = MakeObject<TFakeTarget>();
        auto next = Facts(TQXActionType::atStandardAction);
        t->State().SetNextActionFacts(&next);
        t->OnHandle = [&, raw = t.Get()](const std::string&) {
          // No command is ever sent, so WaitForEnd can return only if the cancelled token ends the
          // pause. The run then counts as failed and stopped.
          raw->State().SetTo(TTargetState::asPaused);  // would wait for a command
          token->Cancel();
        };
        return TRef<IStepperTarget>(t.Get());
      },
      token);
  thread.Start();
  thread.WaitForEnd();
  EXPECT_FALSE(thread.GetRunResult());
  EXPECT_TRUE(thread.GetBuildStopped());
}

TEST(RunnerThread, FailureInsideTheBranchBecomesItsError) {
  auto token = NewCancellationToken();
  TTargetRunnerThread thread(
      "Branch",
      [](const TRef<IStepper>&) {
        auto t = MakeObject<TFakeTarget>();
        // The exception must not escape the thread: its text becomes the branch's error, and the
        // thread still finishes.
        t->OnHandle = [](const std::string&) { throw EInvalidOperation("branch broke"); };
        return TRef<IStepperTarget>(t.Get());
      },
      token);
  thread.Start();
  thread.WaitForEnd();
  EXPECT_TRUE(thread.GetFinished());
  EXPECT_FALSE(thread.GetRunResult());
  EXPECT_EQ(thread.GetErrors(), "branch broke");
}

TEST(AsyncBranchSet, LimitStartsTheNextBranchWhenOneEnds) {
  struct TCase {
    int32_t Limit;
    // The peak is the smaller of the limit and the three branches, with 0 meaning no limit: 5
    // gives 3, and 0 gives 3.
    int32_t ExpectedPeak;
  } cases[] = {{2, 2}, {5, 3}, {0, 3}, {1, 1}};
  for (auto c : cases) {
    TBranches b;
    auto token = NewCancellationToken();
    TAsyncBranchSet set(c.Limit);
    for (int i = 0; i < 3; ++i) set.Add("Branch", b.Factory(i), token);
    set.Start();
    // Wait until as many branches as may run are inside, then let all go.
    for (int i = 0; i < c.ExpectedPeak; ++i) b.Entered.acquire();
    // The gate is still shut, so no branch that entered can have left, and the count holds steady
    // at the peak.
    EXPECT_EQ(b.Inside.load(), c.ExpectedPeak) << "limit " << c.Limit;
    b.Gate.SetEvent();
    set.WaitForAll();
    EXPECT_EQ(b.Ran.load(), 3) << "limit " << c.Limit;
    // Checks the whole run, including branches started after the gate opened: with limit 1 the
    // three run in turn and the peak stays 1.
    EXPECT_EQ(set.PeakRunning(), c.ExpectedPeak) << "limit " << c.Limit;
    for (size_t i = 0; i < set.Count(); ++i) EXPECT_TRUE(set.Branch(i).GetFinished());
  }
}

TEST(AsyncBranchSet, StopWithWaitingBranchesEndsEveryThread) {
  TBranches b;
  auto token = NewCancellationToken();
  TAsyncBranchSet set(1);
  for (int i = 0; i < 3; ++i) set.Add("Branch", b.Factory(i), token);
  set.Start();
  // Waits until the first branch is inside its handler; a Stop sent earlier could end it before it
  // ran, and Ran would be 0.
  b.Entered.acquire();
  set.Stop();  // branch 1 is asked to stop; 2 and 3 never start
  // The first branch is blocked on the gate, which Stop does not open, so this must come before
  // WaitForAll or the wait would hang.
  b.Gate.SetEvent();
  set.WaitForAll();
  EXPECT_EQ(b.Ran.load(), 1);
  // The factory is called for the waiting branches too, even though their runners never run.
  ASSERT_EQ(b.Runners.size(), 3u);
  int stopped = 0, untouched = 0;
  for (auto& r : b.Runners) {
    auto calls = r->Calls();
    if (calls.empty()) ++untouched;
    if (std::find(calls.begin(), calls.end(), "InteruptWithStop") != calls.end()) ++stopped;
  }
  EXPECT_EQ(stopped, 1);    // the running branch was asked to stop
  EXPECT_EQ(untouched, 2);  // the waiting ones never ran
  for (size_t i = 0; i < set.Count(); ++i) EXPECT_TRUE(set.Branch(i).GetFinished());
}

TEST(AsyncBranchSet, DestroyingAStartedSetStopsAndWaits) {
  TBranches b;
  auto token = NewCancellationToken();
  {
    // The inner scope destroys the set while b and token still exist, since its threads use both.
    // One branch is known to have entered, but the other may be stopped before it runs, hence the
    // check for at least 1.
    TAsyncBranchSet set(0);
    for (int i = 0; i < 2; ++i) set.Add("Branch", b.Factory(i), token);
    set.Start();
    b.Entered.acquire();
    b.Gate.SetEvent();
  }
  EXPECT_GE(b.Ran.load(), 1);
}

TEST(AsyncBranchSet, FailingBranchDoesNotStopTheOthers) {
  TBranches b;
  b.FailSecond = true;
  b.Gate.SetEvent();
  auto token = NewCancellationToken();
  TAsyncBranchSet set(0);
  for (int i = 0; i < 3; ++i) set.Add("Branch", b.Factory(i), token);
  set.Start();
  set.WaitForAll();
  EXPECT_EQ(b.Ran.load(), 3);
  EXPECT_TRUE(set.Branch(0).GetRunResult());
  EXPECT_FALSE(set.Branch(1).GetRunResult());
  EXPECT_TRUE(set.Branch(2).GetRunResult());
}
