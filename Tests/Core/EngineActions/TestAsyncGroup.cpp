// The asynchronous action group through the run engine: branches on threads
// of their own under a limit, failures collected, and a stop with waiting
// branches that ends the run instead of hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.DelayAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.IfThenAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.ParallelActionGroupAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.SaveProjectAction.h"
#include "Core/Utils/Kestro.Core.Utils.LockList.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Branch bodies that block until the test hands out a token, counting how
// many run at once.
struct TGate {
  std::mutex Lock;
  std::condition_variable Changed;
  int Running = 0, Peak = 0, Started = 0, Finished = 0, Tokens = 0;

  bool Enter() {
    std::unique_lock l(Lock);
    ++Started;
    Peak = std::max(Peak, ++Running);
    Changed.notify_all();
    Changed.wait(l, [&] { return Tokens > 0; });
    --Tokens;
    --Running;
    ++Finished;
    Changed.notify_all();
    return true;
  }
  void WaitStarted(int n) {
    std::unique_lock l(Lock);
    Changed.wait(l, [&] { return Started >= n; });
  }
  void ReleaseOneAndWait() {
    std::unique_lock l(Lock);
    const int done = Finished;
    ++Tokens;
    Changed.notify_all();
    Changed.wait(l, [&] { return Finished > done; });
  }
};

// A probe that works on a project object: the engine runs it under the
// object's named lock.
class TSharedObjectProbe : public TProbeAction {
 protected:
  std::string GetObjectLockID() override { return "Shared Stack"; }
};

// Adds `count` branches to the group, each held at the gate.
void AddGatedBranches(TTestProject& p, const auto& group, TGate& gate, int count) {
  for (int i = 0; i < count; ++i) {
    auto b = p.Add("branch " + std::to_string(i));
    b->SetParent(TRef<IQXAction>(group));
    b->Work = [&gate](TProbeAction&) { return gate.Enter(); };
  }
}

}  // namespace

TEST(AsyncGroup, LimitRunsAtMostThatManyBranchesAtOnce) {
  EnsureFlowEnvironment();
  TTestProject p;
  TGate gate;
  auto group = AddTo<TQXParallelGroupAction>(Root(p));
  group->LimitThreads = true;
  group->SetMaxThreads(2);
  AddGatedBranches(p, group, gate, 4);
  p.Add("after");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.Runner.ResetForRun();
  host.Runner.Run();
  gate.WaitStarted(2);
  for (int i = 0; i < 4; ++i) gate.ReleaseOneAndWait();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_TRUE(host.Runner.RunResult()) << lines;
  EXPECT_EQ(gate.Peak, 2);
  EXPECT_EQ(gate.Finished, 4);
  EXPECT_TRUE(Has(lines, "Running child actions asynchronously\n")) << lines;
  EXPECT_TRUE(Has(lines, "Thread Limit: 2")) << lines;
  // The branches ran on threads: the engine does not run them again.
  EXPECT_EQ(Occurrences(lines, "141E ActionStart"), 6u) << lines;  // the group, four branches, "after"
  EXPECT_TRUE(Has(lines, "Echo after")) << lines;
  // Every branch is back under the group.
  EXPECT_EQ(group->GetChildActionCount(), 4);
  EXPECT_EQ(group->GetDescription(), "ASync Action Group [Thread Limit: 2]");
}

TEST(AsyncGroup, OneFailingBranchFailsTheGroupAndTheOthersComplete) {
  EnsureFlowEnvironment();
  TTestProject p;
  std::atomic<int> completed{0};
  auto group = AddTo<TQXParallelGroupAction>(Root(p));
  for (int i = 0; i < 3; ++i) {
    auto b = p.Add("branch " + std::to_string(i), i == 1);
    b->SetParent(TRef<IQXAction>(group));
    if (i != 1) b->Work = [&completed](TProbeAction&) { return ++completed > 0; };
  }
  p.Add("after");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_FALSE(host.Runner.RunResult()) << lines;
  EXPECT_EQ(completed.load(), 2);
  EXPECT_EQ(group->GetErrors(), "branch 1");
  EXPECT_FALSE(Has(lines, "Echo after")) << lines;
}

TEST(AsyncGroup, WrongChildrenFailBeforeAnythingRuns) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto group = AddTo<TQXParallelGroupAction>(Root(p));
  auto elseA = AddTo<TQXElseAction>(TRef<IQXAction>(group));
  elseA->SetDescription("the else");
  p.Add("never")->SetParent(TRef<IQXAction>(group));
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_FALSE(host.Runner.RunResult());
  EXPECT_TRUE(Has(lines, "1423 Status Error Action : the else - cannot be an immediate child of an async group!"))
      << lines;
  EXPECT_FALSE(Has(lines, "Echo never")) << lines;
}

// Saving the project cannot happen on a branch thread, at any depth.
TEST(AsyncGroup, SaveProjectBelowTheGroupFailsItBeforeAnythingRuns) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto group = AddTo<TQXParallelGroupAction>(Root(p));
  auto inner = AddTo<TGroupAction>(TRef<IQXAction>(group));
  AddTo<TQXSaveProjectAction>(TRef<IQXAction>(inner))->SetDescription("the save");
  p.Add("never")->SetParent(TRef<IQXAction>(group));
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_FALSE(host.Runner.RunResult());
  EXPECT_TRUE(Has(lines, "1423 Status Error Action : the save - cannot run under async groups!\n"
                         "1423 Status Error Unsupported actions found under ASync action group.")) << lines;
  EXPECT_FALSE(Has(lines, "Echo never")) << lines;
}

TEST(AsyncGroup, DisabledRunsTheChildrenInSequence) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto group = AddTo<TQXParallelGroupAction>(Root(p));
  group->DisableAsync = true;
  std::string order;
  for (const char* name : {"a", "b", "c"}) {
    auto b = p.Add(name);
    b->SetParent(TRef<IQXAction>(group));
    b->Work = [&order, name](TProbeAction&) {
      order += name;
      return true;
    };
  }
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_TRUE(host.Runner.RunResult()) << lines;
  EXPECT_EQ(order, "abc");
  EXPECT_TRUE(Has(lines, "Async disabled - running child actions sequentially")) << lines;
}

// A clock under which a wait's time-out never comes: the wait ends only when
// its event is signalled (within a generous bound, past which it counts the
// wait as ended by its time-out).
class TNoTimeoutClock : public TWaitClock {
 public:
  uint64_t NowMs() override { return GetTickCount64(); }
  void Wait(TEvent& event, uint32_t) override {
    Waiting.SetEvent();
    if (event.WaitFor(20000) != TWaitResult::wrSignaled) ++TimedOut;
  }
  TEvent Waiting{/*manualReset=*/true, /*initialState=*/false};  // a wait has begun
  std::atomic<int> TimedOut{0};
};

// The group ends as its branches end: each branch's end wakes its wait, which
// no time-out ends (a group that looked for its branches' end in time slices
// would wait here until the bound). Branches that end one after another,
// under a limit and without.
TEST(AsyncGroup, EachBranchEndWakesTheGroup) {
  EnsureFlowEnvironment();
  for (const int limit : {0, 2}) {
    TTestProject p;
    TGate gate;
    auto clock = std::make_shared<TNoTimeoutClock>();
    auto group = AddTo<TQXParallelGroupAction>(Root(p));
    group->SetClock(clock);
    group->LimitThreads = limit > 0;
    if (limit > 0) group->SetMaxThreads(limit);
    AddGatedBranches(p, group, gate, 3);
    p.Add("after");
    TChannelRecorder rec(p.App->GetActionMessageChannel());
    TTestHost host(p);
    host.Runner.ResetForRun();
    host.Runner.Run();
    // The branches hold until the group waits for them.
    ASSERT_EQ(clock->Waiting.WaitFor(60000), TWaitResult::wrSignaled);
    for (int i = 0; i < 3; ++i) gate.ReleaseOneAndWait();
    host.PumpUntilCompleted();
    rec.WaitFor("1402");
    const std::string lines = Join(rec.Lines());
    EXPECT_TRUE(host.Runner.RunResult()) << lines;
    EXPECT_TRUE(Has(lines, "Echo after")) << lines;
    EXPECT_EQ(clock->TimedOut.load(), 0) << "limit " << limit;
  }
}

// A stop while two branches wait in long Delays and two more wait for a
// free slot: every thread ends, the run ends stopped, nothing hangs.
TEST(AsyncGroup, StopWithPendingBranchesEndsTheRun) {
  EnsureFlowEnvironment();
  for (int round = 0; round < 6; ++round) {
    TTestProject p;
    auto group = AddTo<TQXParallelGroupAction>(Root(p));
    group->LimitThreads = true;
    group->SetMaxThreads(2);
    for (int i = 0; i < 4; ++i) AddTo<TQXDelayAction>(TRef<IQXAction>(group))->Delay = 3600000;
    p.Add("after");
    TChannelRecorder rec(p.App->GetActionMessageChannel());
    TTestHost host(p);
    host.Runner.ResetForRun();
    host.Runner.Run();
    rec.WaitFor("1423 Status Information Delay 1 hour");
    if (round % 2 == 1) host.Runner.TerminateAction();
    host.Runner.Stop();
    host.PumpUntilCompleted();
    rec.WaitFor("1402");
    std::string lines = Join(rec.Lines());
    EXPECT_FALSE(host.Runner.RunResult()) << lines;
    EXPECT_FALSE(Has(lines, "Echo after")) << lines;
    EXPECT_EQ(group->GetChildActionCount(), 4);
  }
}

// Branches that use the same project object take turns: the first one in
// holds the object's lock until the other branch waits for it, and the other
// never runs meanwhile.
TEST(AsyncGroup, BranchesOnTheSameObjectShareItsNamedLock) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto* locks = dynamic_cast<TQXLockList*>(LockList().Get());
  ASSERT_TRUE(locks);
  std::atomic<int> inside{0}, entered{0};
  std::atomic<bool> overlap{false}, sawWaiter{false};
  auto group = AddTo<TQXParallelGroupAction>(Root(p));
  for (int i = 0; i < 2; ++i) {
    auto b = MakeObject<TSharedObjectProbe>();
    b->Text = "branch " + std::to_string(i);
    b->SetParent(TRef<IQXAction>(group));
    b->Work = [&](TProbeAction&) {
      if (inside.fetch_add(1) > 0) overlap = true;
      if (entered.fetch_add(1) == 0) {
        // Lowercase on purpose: lock names ignore letter case.
        while (!overlap && locks->Users("shared stack") < 2) std::this_thread::yield();
        sawWaiter = !overlap;
      }
      inside.fetch_sub(1);
      return true;
    };
  }
  bool result = false;
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  result = host.Runner.RunResult();
  EXPECT_TRUE(result) << Join(rec.Lines());
  EXPECT_FALSE(overlap);
  EXPECT_TRUE(sawWaiter);
  EXPECT_EQ(entered.load(), 2);
  EXPECT_EQ(locks->Users("Shared Stack"), 0);
}
