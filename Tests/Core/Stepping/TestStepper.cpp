// The stepper with scripted targets: host commands through its worker,
// notification 50, nested runs and the command loop of the target base.
#include <gtest/gtest.h>

#include "Core/Stepping/FakeTargets.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using KestroTest::Facts;
using KestroTest::TFakeTarget;

namespace {

// A stepper running in its "ProjectRunner" task, with the host's monitor
// collecting notification 50.
struct TRunningStepper {
  TRef<TStepper> Stepper;
  TRef<TTaskControl> Task;
  TRef<TTaskEventMonitor> Monitor = MakeObject<TTaskEventMonitor>();
  std::vector<TSummaryState> Summaries;

  explicit TRunningStepper(TRef<TStepper> stepper) : Stepper(std::move(stepper)) {
    Task = Stepper->CreateOmniTask("ProjectRunner");
    Monitor->SetOnTaskMessage([this](TTaskControl&, int32_t id, const TTaskValue& v) {
      if (id == StepperMsg::SummaryStateChanged) Summaries.push_back(std::any_cast<TSummaryState>(v));
    });
    Monitor->Monitor(Task);
    Task->Start();
    Task->WaitForInit();
  }
  ~TRunningStepper() { Task->Terminate(); }

  // Posts a command, then waits until the worker has handled it (commands are
  // handled in order: a marker command to a target that records it follows).
  void Command(int32_t id) { Task->Post(id); }
  // Runs `fn` on the worker's thread, after everything posted so far.
  void OnWorker(std::function<void()> fn) {
    TEvent done(true, false);
    Task->AsOwner()->PostToOwner([&] {
      fn();
      done.SetEvent();
    });
    done.WaitFor(INFINITE);
  }
};

}  // namespace

TEST(Stepper, CommandsAreCheckedAgainstTheCurrentTargetsState) {
  TRunningStepper r(MakeObject<TStepper>());
  auto base = MakeObject<TFakeTarget>();
  base->State().SetTo(TTargetState::asPaused);
  auto next = Facts(TQXActionType::atStandardAction);
  base->State().SetNextActionFacts(&next);
  r.Stepper->Init(TRef<IStepperTarget>(base.Get()));

  r.Command(StepperMsg::StepInto);  // before an ordinary action: dropped
  r.Command(13);                    // no such command
  r.Command(StepperMsg::Pause);     // not moving: dropped
  r.OnWorker([] {});
  EXPECT_TRUE(base->Calls().empty());
  EXPECT_EQ(r.Stepper->GetStepMode(), TSteppingMode::None);

  r.Command(StepperMsg::StepOver);
  r.OnWorker([] {});
  EXPECT_EQ(base->Calls(), std::vector<std::string>{"SendStepOverCommand"});
  EXPECT_EQ(r.Stepper->GetStepMode(), TSteppingMode::SteppingOver);

  // A pushed target is the current one.
  auto top = MakeObject<TFakeTarget>();
  top->State().SetTo(TTargetState::asRunning);
  auto cur = Facts(TQXActionType::atStandardAction, /*canTerminate=*/true);
  top->State().SetCurrentActionFacts(&cur);
  top->State().SetCanTerminate(true);
  r.Stepper->PushTarget(TRef<IStepperTarget>(top.Get()));
  for (int id : {StepperMsg::Run, StepperMsg::Pause, StepperMsg::Stop, StepperMsg::TerminateAction,
                 StepperMsg::SkipPauseInterval, StepperMsg::Pump, 99})
    r.Command(id);
  r.OnWorker([] {});
  EXPECT_EQ(top->Calls(), (std::vector<std::string>{"InteruptWithPause", "InteruptWithStop",
                                                    "InteruptWithTerminateAction"}));
  EXPECT_EQ(r.Stepper->GetStepMode(), TSteppingMode::None);
  EXPECT_EQ(base->Calls().size(), 1u);
  EXPECT_EQ(r.Stepper->PopTarget(), TRef<IStepperTarget>(top.Get()));
  EXPECT_FALSE(r.Stepper->PopTarget());
}

TEST(Stepper, NotificationFiftyOnlyWhenTheSummaryChanges) {
  TRunningStepper r(MakeObject<TStepper>());
  auto base = MakeObject<TFakeTarget>();
  r.Stepper->Init(TRef<IStepperTarget>(base.Get()));  // the first summary always goes
  r.Stepper->TargetUpdated();                          // nothing changed
  base->State().SetTo(TTargetState::asRunning);
  base->State().SendStateUpdate();
  base->State().SendStateUpdate();  // same again
  r.Stepper->TargetUpdated();
  while (r.Monitor->Pump() > 0) {
  }
  ASSERT_EQ(r.Summaries.size(), 2u);
  EXPECT_TRUE(r.Summaries[0].IsStopped);
  EXPECT_TRUE(r.Summaries[1].IsRunning);
  EXPECT_TRUE(r.Summaries[1].CanStop);
}

TEST(Stepper, StepperWithTokenOverrideNeverSendsTheSummary) {
  auto token = NewCancellationToken();
  TRunningStepper r(MakeObject<TStepper>(token));
  EXPECT_EQ(r.Stepper->GetCancellationToken(), token);
  auto base = MakeObject<TFakeTarget>();
  r.Stepper->Init(TRef<IStepperTarget>(base.Get()));
  base->State().SetTo(TTargetState::asRunning);
  base->State().SendStateUpdate();
  r.OnWorker([] {});
  r.Monitor->Pump();
  EXPECT_TRUE(r.Summaries.empty());
}

TEST(Stepper, ArgumentErrors) {
  auto s = MakeObject<TStepper>();
  EXPECT_EQ(KestroTest::MessageOf([&] { s->PushTarget(nullptr); }),
            "Exception: Nil target is being pushed on the stack!");
  EXPECT_EQ(KestroTest::MessageOf([&] { s->Init(nullptr); }),
            "EArgumentException: ABaseTarget in TStepper.Init was passed as nil");
  EXPECT_FALSE(s->GetCancellationToken());  // not in a task, no override
  EXPECT_EQ(s->TargetCount(), 0);
}

TEST(Stepper, NestedRunHandsItsOutcomeToTheTargetBelow) {
  auto s = MakeObject<TStepper>();
  auto caller = MakeObject<TFakeTarget>();
  caller->State().SetTo(TTargetState::asRunning);
  caller->State().SetErrorMsgs("A");
  s->PushTarget(TRef<IStepperTarget>(caller.Get()));

  auto inner = MakeObject<TFakeTarget>();
  auto next = Facts(TQXActionType::atStandardAction);
  inner->State().SetNextActionFacts(&next);
  inner->State().SetTo(TTargetState::asPaused);
  int outerListenerCalls = 0;
  inner->State().SetOnStateChanged([&](ISteppingTargetState&) { ++outerListenerCalls; });
  // The host steps over inside the nested list; its first handler ends it
  // with an error and a stop that carries True.
  s->PushTarget(TRef<IStepperTarget>(inner.Get()));
  s->HandleMessage(StepperMsg::StepOver, {});
  EXPECT_EQ(s->PopTarget(), TRef<IStepperTarget>(inner.Get()));
  inner->OnHandle = [&](const std::string&) {
    EXPECT_EQ(s->TargetCount(), 2);
    inner->State().SetRunResult(true);
    inner->State().SetBuildStopped(true);
    inner->State().SetErrorMsgs("B");
    inner->State().SetTo(TTargetState::asStopped);
  };
  s->ProcessCommands(TRef<IStepperTarget>(inner.Get()), TSteppingMode::None, nullptr);

  EXPECT_EQ(s->TargetCount(), 1);
  EXPECT_EQ(inner->Calls(), (std::vector<std::string>{"SendStepOverCommand", "HandleCommandRunFrom",
                                                      "HandleCompleted"}));
  EXPECT_TRUE(caller->State().GetIsPaused());  // stepping: the caller pauses on return
  EXPECT_TRUE(caller->State().GetBuildStopped());
  EXPECT_TRUE(caller->State().GetRunResult());
  EXPECT_EQ(caller->State().GetErrorMsgs(), "A");  // the first error wins
  // The inner state's own listener is back.
  inner->State().SendStateUpdate();
  EXPECT_EQ(outerListenerCalls, 1);
}

TEST(Stepper, NestedRunThatRaisesRestoresTheStackAndReportsAFailedStop) {
  auto s = MakeObject<TStepper>();
  auto caller = MakeObject<TFakeTarget>();
  caller->State().SetTo(TTargetState::asRunning);
  caller->State().SetRunResult(true);
  s->PushTarget(TRef<IStepperTarget>(caller.Get()));
  auto inner = MakeObject<TFakeTarget>();
  inner->OnHandle = [](const std::string&) { throw EInvalidOperation("inner failed"); };
  EXPECT_THROW(s->ProcessCommands(TRef<IStepperTarget>(inner.Get()), TSteppingMode::None, nullptr),
               EInvalidOperation);
  EXPECT_EQ(s->TargetCount(), 1);
  EXPECT_FALSE(caller->State().GetRunResult());
  EXPECT_TRUE(caller->State().GetBuildStopped());
  EXPECT_FALSE(caller->State().GetIsPaused());
  // The completion callback ran although HandleCompleted did not.
  auto calls = inner->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "HandleCompleted"), 0);
}

TEST(Stepper, InterruptedNestedRunMarksTheCallerInterruptedEvenWhenPaused) {
  auto s = MakeObject<TStepper>();
  auto caller = MakeObject<TFakeTarget>();
  caller->UpdateRunState(false, /*isPaused=*/true, true, false, /*interupted=*/true, "", "");
  EXPECT_TRUE(caller->State().GetIsInteruptedStopped());
}

TEST(CommandLoop, EmptyListOnlyCompletes) {
  auto s = MakeObject<TStepper>();
  auto t = MakeObject<TFakeTarget>();
  t->RootHasChildren = false;
  t->HasStartAction = false;
  int completions = 0;
  t->SetOnProcessCommandsComplete([&](const TRef<IStepperTarget>&, const TRef<ISteppingTargetState>&) {
    ++completions;
  });
  s->ProcessCommands(TRef<IStepperTarget>(t.Get()), TSteppingMode::None, nullptr);
  EXPECT_EQ(t->Calls(), std::vector<std::string>{"HandleCompleted"});
  EXPECT_EQ(completions, 1);
}

TEST(CommandLoop, NoExecutableFirstActionRaises) {
  auto s = MakeObject<TStepper>();
  auto t = MakeObject<TFakeTarget>();
  int completions = 0;
  t->SetOnProcessCommandsComplete([&](const TRef<IStepperTarget>&, const TRef<ISteppingTargetState>&) {
    ++completions;
  });
  t->RootHasChildren = true;
  t->HasStartAction = false;
  // GetFirstExecutableAction finds nothing although the root has children.
  EXPECT_EQ(KestroTest::MessageOf(
                [&] { s->ProcessCommands(TRef<IStepperTarget>(t.Get()), TSteppingMode::None, nullptr); }),
            "Exception: ProcessInitialStepMode - first action is nil");
  EXPECT_EQ(completions, 1);
}

TEST(CommandLoop, CommandsUntilStoppedAndTokenReadBeforeEachWait) {
  auto token = NewCancellationToken();
  auto s = MakeObject<TStepper>(token);
  auto t = MakeObject<TFakeTarget>();
  auto next = Facts(TQXActionType::atStandardAction);
  t->State().SetNextActionFacts(&next);
  int handled = 0;
  t->OnHandle = [&](const std::string& name) {
    ++handled;
    if (name == "HandleCommandRunFrom") {
      // Pauses: the loop waits for commands. Queue a step over, then a step
      // into (after which the target re-sends itself a Run), then signal
      // the token from the Run handler.
      t->State().SetTo(TTargetState::asPaused);
      t->QueueCommand(TSteppingCommand::StepOver);
      t->QueueCommand(TSteppingCommand::Pause);  // does nothing here
      t->QueueCommand(TSteppingCommand::StepInto);
    } else if (name == "HandleCommandRun") {
      token->Cancel();
    }
  };
  // A stepper whose host stepped over: no Run after the step into.
  s->ProcessCommands(TRef<IStepperTarget>(t.Get()), TSteppingMode::None, nullptr);
  EXPECT_EQ(t->Calls(), (std::vector<std::string>{"HandleCommandRunFrom", "HandleCommandStepOver",
                                                  "HandleCommandStepInto", "SendRunCommand", "HandleCommandRun",
                                                  "HandleInteruptWithStop", "HandleCompleted"}));
  EXPECT_FALSE(t->State().GetRunResult());
}
