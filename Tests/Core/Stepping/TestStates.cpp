// Run states: the command rules as a table, the summary, and the listener.
#include <gtest/gtest.h>

#include "Core/Stepping/FakeTargets.h"
#include "Core/Stepping/Kestro.Core.Stepping.States.h"

using namespace Kestro::Core;
using KestroTest::Facts;

namespace {

using AT = TQXActionType;
using TS = TTargetState;

struct TRuleCase {
  TS State;
  bool HasNext;
  AT NextType;
  bool HasCurrent;
  AT CurrentType;
  // expected: Run, StepOver, StepInto, Pause, Stop
  bool Run, StepOver, StepInto, Pause, Stop;
};

}  // namespace

TEST(RunStates, CommandRulesFollowStateAndActions) {
  const TRuleCase cases[] = {
      // stopped, no next action: only run
      {TS::asStopped, false, AT::atStandardAction, false, AT::atStandardAction, true, false, false, false, false},
      // paused before an ordinary action: step over, not step into
      {TS::asPaused, true, AT::atStandardAction, false, AT::atStandardAction, true, true, false, false, true},
      // paused before a list-running action: both steps
      {TS::asPaused, true, AT::atRunActionListAction, false, AT::atStandardAction, true, true, true, false, true},
      {TS::asStopped, true, AT::atIncludeProjectAction, false, AT::atStandardAction, true, true, true, false, false},
      {TS::asPaused, true, AT::atAsyncAction, false, AT::atStandardAction, true, true, true, false, true},
      // running an ordinary action: pause and stop
      {TS::asRunning, true, AT::atStandardAction, true, AT::atStandardAction, false, false, false, true, true},
      // running an asynchronous group: no pause
      {TS::asRunning, true, AT::atStandardAction, true, AT::atAsyncAction, false, false, false, false, true},
      // stepping towards an asynchronous group (no current action): no pause
      {TS::asStepping, true, AT::atAsyncAction, false, AT::atStandardAction, false, false, false, false, true},
      // running with neither action known: pause allowed
      {TS::asRunning, false, AT::atStandardAction, false, AT::atStandardAction, false, false, false, true, true},
      {TS::asPausing, true, AT::atStandardAction, true, AT::atStandardAction, false, false, false, false, false},
      {TS::asInteruptStopped, true, AT::atStandardAction, false, AT::atStandardAction, false, false, false, false,
       false},
      {TS::asStopping, true, AT::atStandardAction, false, AT::atStandardAction, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto st = MakeObject<TTargetRunnerState>();
    st->SetTo(c.State);
    auto next = Facts(c.NextType);
    auto cur = Facts(c.CurrentType);
    st->SetNextActionFacts(c.HasNext ? &next : nullptr);
    st->SetCurrentActionFacts(c.HasCurrent ? &cur : nullptr);
    SCOPED_TRACE(std::string(TargetStateName(c.State)) + " next " + std::to_string(int(c.NextType)) + " current " +
                 std::to_string(int(c.CurrentType)));
    EXPECT_EQ(st->CanRun(), c.Run);
    EXPECT_EQ(st->CanStepOver(), c.StepOver);
    EXPECT_EQ(st->CanStepInto(), c.StepInto);
    EXPECT_EQ(st->CanPause(), c.Pause);
    EXPECT_EQ(st->CanStop(), c.Stop);
  }
}

TEST(RunStates, TerminateAndSkipPauseRules) {
  auto st = MakeObject<TTargetRunnerState>();
  st->SetTo(TS::asRunning);
  EXPECT_FALSE(st->CanTerminateAction());  // no action at all
  auto next = Facts(AT::atStandardAction, /*canTerminate=*/true);
  st->SetNextActionFacts(&next);
  EXPECT_FALSE(st->CanTerminateAction());  // terminating not allowed at all
  st->SetCanTerminate(true);
  EXPECT_TRUE(st->CanTerminateAction());  // the next action decides without a current one
  auto cur = Facts(AT::atStandardAction, /*canTerminate=*/false, /*engineRunning=*/false, /*canSkipPause=*/true);
  st->SetCurrentActionFacts(&cur);
  EXPECT_FALSE(st->CanTerminateAction());  // the current action decides
  cur.EngineIsRunning = true;
  st->SetCurrentActionFacts(&cur);
  EXPECT_TRUE(st->CanTerminateAction());  // its script engine can be interrupted
  EXPECT_TRUE(st->CanSkipPauseInterval());
  st->SetCurrentActionCanSkipPause(false);
  EXPECT_FALSE(st->CanSkipPauseInterval());
  st->SetCurrentActionCanSkipPause(true);
  st->SetTo(TS::asPaused);
  EXPECT_FALSE(st->CanSkipPauseInterval());
}

TEST(RunStates, FreshStateResultsAndReset) {
  auto st = MakeObject<TTargetRunnerState>();
  EXPECT_TRUE(st->GetIsStopped());
  EXPECT_TRUE(st->CanRun());
  EXPECT_FALSE(st->CanStepOver());
  EXPECT_TRUE(st->GetIsFinished());  // no next action
  EXPECT_TRUE(st->GetBuildStoppedResult());
  st->SetRunResult(true);
  EXPECT_TRUE(st->GetRunResult());
  st->SetBuildStoppedResult(false);  // a stop that carries False fails the run
  EXPECT_FALSE(st->GetRunResult());
  st->SetTo(TS::asInteruptStopped);
  st->SetBuildStopped(true);
  st->SetErrorMsgs("boom");
  st->SetCanTerminate(true);
  st->Reset();
  EXPECT_TRUE(st->GetIsStopped());
  EXPECT_FALSE(st->GetBuildStopped());
  EXPECT_TRUE(st->GetRunResult());
  EXPECT_EQ(st->GetErrorMsgs(), "boom");  // Reset keeps the texts and the terminate flag
  EXPECT_TRUE(st->GetCanTerminate());
  st->ResetBuildStatus();
  EXPECT_FALSE(st->GetCanTerminate());
  st->ResetErrors();
  EXPECT_EQ(st->GetErrorMsgs(), "");
}

TEST(RunStates, CloneCopiesStateButNotTheNextActionsTerminateFacts) {
  auto st = MakeObject<TTargetRunnerState>();
  st->SetTo(TS::asPaused);
  st->SetCanTerminate(true);
  auto next = Facts(AT::atRunActionListAction, /*canTerminate=*/true);
  st->SetNextActionFacts(&next);
  st->SetRunResult(true);
  st->SetErrorMsgs("kept out");
  auto copy = st->Clone();
  EXPECT_TRUE(copy->GetIsPaused());
  EXPECT_TRUE(copy->CanStepInto());
  EXPECT_TRUE(st->CanTerminateAction());
  EXPECT_FALSE(copy->CanTerminateAction());
  EXPECT_FALSE(copy->GetRunResult());  // the run result is not copied
  EXPECT_EQ(copy->GetErrorMsgs(), "");
}

TEST(RunStates, ListenerIsNotReenteredAndSummaryIgnoresCanProcessCommands) {
  auto st = MakeObject<TTargetRunnerState>();
  int calls = 0;
  st->SetOnStateChanged([&](ISteppingTargetState& s) {
    ++calls;
    s.SendStateUpdate();  // nested: nothing
  });
  st->SendStateUpdate();
  EXPECT_EQ(calls, 1);
  st->SendStateUpdate();
  EXPECT_EQ(calls, 2);

  TSummaryState fresh;
  EXPECT_FALSE(fresh.IsDifferent(*st));  // a fresh summary matches a fresh state
  TSummaryState s;
  s.CanProcessCommands = false;
  EXPECT_FALSE(s.IsDifferent(*st));
  EXPECT_TRUE(s.IsDifferent(fresh));
  st->SetTo(TS::asRunning);
  EXPECT_TRUE(s.IsDifferent(*st));
  s.Assign(*st);
  EXPECT_TRUE(s.IsRunning);
  EXPECT_TRUE(s.CanProcessCommands);
  EXPECT_FALSE(s.IsStopped);
  EXPECT_TRUE(s.CanStop);
  st->SetTo(TS::asPaused);
  s.Assign(*st);
  EXPECT_TRUE(s.IsWaiting);
}
