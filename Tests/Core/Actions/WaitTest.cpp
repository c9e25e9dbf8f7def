// The wait base on a test clock (no real time passes) and the time-out
// monitor.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "Core/Actions/Kestro.Core.Actions.Wait.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace Kestro::Core::Testing {

// A clock that moves only when a wait runs out.
class TTestClock : public TWaitClock {
 public:
  uint64_t Now = 1000000;
  // Runs at the start of each wait, before the event is looked at, so a hook can signal a stop as
  // if it came in the middle of a poll.
  std::function<void()> OnWait;
  uint64_t NowMs() override { return Now; }
  void Wait(TEvent& event, uint32_t ms) override {
    if (OnWait) OnWait();
    // A zero wait only tests the event. When it is signaled the clock stays put, so an interrupted
    // poll takes no test time.
    if (event.WaitFor(0) == TWaitResult::wrSignaled) return;
    Now += ms;
  }
};

// A wait action whose condition is a function set by the test and which notes the time of each
// check. The condition is false by default, so a run ends only by time-out, stop or terminate
// unless the test replaces it.
class TTestWaitAction : public TBaseWaitAction {
  KS_REFLECT(TTestWaitAction)
 public:
  static std::string GetActionName() { return "Test Wait"; }
  std::function<bool()> Condition = [] { return false; };
  std::vector<uint64_t> CheckedAt;
  std::shared_ptr<TTestClock> Clock = std::make_shared<TTestClock>();
  void AfterConstruction() override {
    TBaseWaitAction::AfterConstruction();
    // The action and the test share one clock object, so moving Clock->Now in a test moves the
    // action's time too.
    SetClock(Clock);
    SetExpandActionLogTitle(false);
  }
  using TBaseWaitAction::GetNextActionSource;

 protected:
  bool CheckWaitCondition() override {
    // Whole seconds since the clock's initial value; the constant must match the start of
    // TTestClock::Now. At Now = 1002000 this records 2.
    CheckedAt.push_back((Clock->Now - 1000000) / 1000);
    return Condition();
  }
};
KS_BEGIN_CLASS(TTestWaitAction, TBaseWaitAction)
  KS_ACTION_CLASS(TTestWaitAction);
KS_END_CLASS

namespace {

class WaitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Scripts = UseFakeScripting();
    Scripts->Reset();
    Context = MakeObject<TRecordingActionContext>();
    Wait = MakeObject<TTestWaitAction>();
  }
  // Takes the action through start, execute and end in that order, passing the outcome to
  // EndAction. Tests call it several times on the same action.
  bool Run() {
    Wait->StartAction(TRef<IQXActionContext>(Context));
    bool ok = Wait->DoExecute();
    Wait->EndAction(ok);
    return ok;
  }
  TRef<TFakeScriptEngineProvider> Scripts;
  TRef<TRecordingActionContext> Context;
  TRef<TTestWaitAction> Wait;
};

TEST_F(WaitRun, AConditionTrueAtTheStartDoesNotWait) {
  Wait->Condition = [] { return true; };
  Wait->GetScriptByName("OnSucceeded")->SetScript("ok");
  Variant seconds;
  // The handler captures a local by reference, which works because the script runs inside Run(),
  // while the local is still alive.
  Scripts->Scripts["ok"] = [&](const TRef<IQXActionScript>& s, Variant&) {
    seconds = s->GetParams()->GetParamByName("Seconds")->GetParamValue();
    return true;
  };
  EXPECT_TRUE(Run());
  EXPECT_EQ(Context->Messages(TStatusTag::Information), std::vector<std::string>{"Continuing after 0 seconds"});
  EXPECT_EQ(seconds.ToInt64(), 0);
  EXPECT_TRUE(Wait->GetCanTerminate());
}

TEST_F(WaitRun, TheLastStepWaitsOnlyWhatRemainsOfTheTimeout) {
  Wait->SetEnableTimeout(true);
  Wait->SetTimeout(5);
  Wait->SetPollInterval(2);
  EXPECT_FALSE(Run());
  // Polls of 2 seconds give checks at 0, 2 and 4. Only 1 second of the 5 is left then, so the last
  // wait is cut short and the final check falls at 5, not 6.
  EXPECT_EQ(Wait->CheckedAt, (std::vector<uint64_t>{0, 2, 4, 5}));
  EXPECT_EQ(Context->Messages(TStatusTag::Information), std::vector<std::string>{"Timed out after 5 seconds."});
  EXPECT_EQ(Context->Messages(TStatusTag::Error), std::vector<std::string>{"(Failing.)"});
  std::vector<std::string> progress;
  for (const auto& c : Context->Calls())
    if (c.Op == "SendProgress") progress.push_back(c.Text + " " + std::to_string(c.Number));
  // The number is the elapsed share of the time-out: 2 of 5 seconds is 40, 4 of 5 is 80. The dots
  // cycle through three, one and two, and the closing call sets the number back to 0.
  EXPECT_EQ(progress, (std::vector<std::string>{"Waiting... 0", "Waiting. 40", "Waiting.. 80", "Waiting... 100",
                                                "Timed out 0"}));
  EXPECT_TRUE(Wait->GetTimedOut());
}

TEST_F(WaitRun, ATimeoutThatDoesNotFailSkipsTheChildren) {
  Wait->SetEnableTimeout(true);
  Wait->SetTimeout(3);
  Wait->SetFailTimeout(false);
  EXPECT_TRUE(Run());
  EXPECT_EQ(Context->Messages(TStatusTag::Information).back(), "(Skipping child actions.)");
  // Starts as naFirstChild so that the check below proves the action changed it.
  TQXNextAction next = TQXNextAction::naFirstChild;
  Wait->GetNextActionSource(TQXNextActionSourceState::nsBeforeChildren, next);
  EXPECT_EQ(next, TQXNextAction::naDelegateToParent);
  // A time-out of 0 is reached at the first check.
  Wait->SetTimeout(0);
  Wait->SetFailTimeout(true);
  EXPECT_FALSE(Run());
}

TEST_F(WaitRun, OnTimedOutDecidesTheOutcome) {
  Wait->SetEnableTimeout(true);
  Wait->SetTimeout(2);
  Wait->GetScriptByName("OnTimedOut")->SetScript("forgive");
  Scripts->Scripts["forgive"] = [](const TRef<IQXActionScript>& s, Variant&) {
    // The script overrides the outcome through its Fail parameter: false turns the time-out into a
    // success.
    s->GetParams()->GetParamByName("Fail")->SetParamValue(Variant(false));
    return true;
  };
  EXPECT_TRUE(Run());
  Scripts->Scripts["forgive"] = [](const TRef<IQXActionScript>& s, Variant&) {
    // Text instead of a boolean is not converted; the run fails with its own error message.
    s->GetParams()->GetParamByName("Fail")->SetParamValue(Variant(std::string("no")));
    return true;
  };
  Context->ClearCalls();
  EXPECT_FALSE(Run());
  EXPECT_EQ(Context->Messages(TStatusTag::Error), std::vector<std::string>{"Fail parameter must be set to a boolean value"});
}

TEST_F(WaitRun, AStopDuringAPollEndsTheWaitAtOnce) {
  Wait->SetPollInterval(60);
  // The stop comes from another thread, but join() finishes it before the clock tests the event,
  // so the result does not depend on timing. The lambda holds its own reference to the action.
  Wait->Clock->OnWait = [this] { std::thread([w = Wait] { w->StopSignalled(); }).join(); };
  EXPECT_FALSE(Run());
  // The second check follows the interrupted poll. Both read 0 because the 60 seconds were never
  // added to the clock.
  EXPECT_EQ(Wait->CheckedAt, (std::vector<uint64_t>{0, 0}));
  auto info = Context->Messages(TStatusTag::Information);
  EXPECT_EQ(info, std::vector<std::string>{"Stopped after 0 seconds"});

  Context->ClearCalls();
  Wait->Clock->OnWait = [this] { std::thread([w = Wait] { w->TerminateAction(); }).join(); };
  EXPECT_FALSE(Run());
  EXPECT_EQ(Context->Messages(TStatusTag::Information), std::vector<std::string>{"Terminated after 0 seconds"});
}

TEST_F(WaitRun, ElapsedTimeTexts) {
  Wait->Condition = [] { return true; };
  // Gives the action a start time. The condition holds at once, so the clock does not move and
  // start below equals that time.
  Run();
  struct {
    uint64_t Seconds;
    const char* Text;
  } cases[] = {{1, "1 second"},    {59, "59 seconds"}, {119, "119 seconds"}, {120, "2 minutes"},
               {7140, "119 minutes"}, {7200, "2 hours"}, {86399, "23 hours"}, {86400, "1 day"}, {259200, "3 days"}};
  uint64_t start = Wait->Clock->Now;
  for (const auto& c : cases) {
    Wait->Clock->Now = start + c.Seconds * 1000;
    EXPECT_EQ(Wait->ElapsedTime(), c.Text);
  }
}

class TCountingTarget : public TInterfacedObject, public virtual IQXTimeoutTarget {
 public:
  explicit TCountingTarget(int32_t minutes) : Minutes(minutes) {}
  int32_t Minutes;
  // Atomic because the monitor's thread may raise it while the test's thread reads it.
  std::atomic<int> Expired{0};
  TEvent Done{true, false};
  int32_t GetTimeout() override { return Minutes; }
  void TimeoutExpired() override {
    ++Expired;
    Done.SetEvent();
  }
};

TEST(TimeoutMonitor, CancelledMonitorsNeverCallTheirTarget) {
  // A time-out of 0 expires without delay, so WaitFor returns soon and the target has been called
  // exactly once.
  TRef<TCountingTarget> now = MakeObject<TCountingTarget>(0);
  {
    TTimeoutMonitorThread monitor{TRef<IQXTimeoutTarget>(now)};
    monitor.WaitFor();
  }
  EXPECT_EQ(now->Expired.load(), 1);

  TRef<TCountingTarget> later = MakeObject<TCountingTarget>(60);
  {
    TTimeoutMonitorThread monitor{TRef<IQXTimeoutTarget>(later)};
    // Has to come before WaitFor, which would otherwise last until the 60-minute time-out ran out.
    monitor.DoTerminate();
    monitor.WaitFor();
  }
  {
    // Destroying a waiting monitor cancels it instead of blocking an hour.
    TTimeoutMonitorThread monitor{TRef<IQXTimeoutTarget>(later)};
  }
  EXPECT_EQ(later->Expired.load(), 0);
  EXPECT_EQ(later->GetRefCount(), 1);  // the monitors let go of the target
}

}  // namespace
}  // namespace Kestro::Core::Testing
