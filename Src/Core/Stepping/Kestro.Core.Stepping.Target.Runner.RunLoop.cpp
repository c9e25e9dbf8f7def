// TTargetRunner: the run loop (run, run from, step into and over, the
// initial step mode, running a selection).
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.LockList.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

// Carries out the run and step commands. StartRun chooses the first action, brings the call stack
// in line with it, announces the list and lets DoRun step action by action until a failure, an
// interrupt, a breakpoint or the lack of a next action ends the loop; AfterRun then reports either
// the end or the pause. StepFrom does the same for a single step, except that from the stopped
// state it only announces the list and pauses before the first action. The state in FState decides
// which path a command takes, and FRunResult must be true for the loop to go on.
void TTargetRunner::DoRun() {
  // A depth of 100 still runs, 101 does not. With FRunResult false and no next action, the loop
  // below breaks on its first check and the state becomes stopped.
  if (FCallDepth > 100) {
    SendTargetStatusMessage("Error: Call stack limit has been reached!", TStatusTag::Error);
    FRunResult = false;
    SetNextAction(nullptr);
  }
  for (;;) {
    TRef<IQXAction> next = GetNextAction();
    if (!FRunResult || !next || !FState->GetIsRunning()) break;
    if (CheckInterrupt()) break;
    std::string lockID;
    if (FIsAsync) {
      // The ID is kept from before the step so that the same lock is released afterwards, even if
      // the step changes what the action would report. The lock is held for one action at a time.
      lockID = next->GetEffectiveLockID();
      LockObject(lockID);
    }
    try {
      if (FState->GetIsRunning()) FRunResult = StepAction(next);
    } catch (...) {
      // The exception passes on to the caller, so the lock has to be given back here or it would
      // outlive the step.
      if (FIsAsync) UnLockObject(lockID);
      throw;
    }
    if (FIsAsync) UnLockObject(lockID);
    // The first check may only see a signalled token; the second sees the
    // state it led to.
    if (CheckInterrupt() || CheckInterrupt()) break;
    TRef<IQXAction> after = GetNextAction();
    // Breakpoints are tested on the action to come, after a step and not before it. A run
    // continued from a breakpoint therefore steps that action at once and does not halt on it
    // again.
    if (CheckBreakCondition(after)) {
      SendBreakPoint(after);
      SetRunState(TTargetState::asPaused);
      break;
    }
  }
  // Only a run that is both successful and paused keeps its state; a failure during a pause, or
  // any other way out of the loop, ends as stopped.
  if (!(FRunResult && FState->GetIsPaused())) SetRunState(TTargetState::asStopped);
  FState->SetRunResult(FRunResult);
}

void TTargetRunner::AfterRun() {
  if (FState->GetIsFinished()) {
    // Goes first, so that the actions still on the call stack report their children done before
    // the list reports its end.
    UpdateCallStack(nullptr);
    SendListEnd();
  } else if (FState->GetIsPaused()) {
    SendRunPausing(GetNextAction());
  }
}

// A fresh run resets the status, picks a start and announces the list; a paused one continues with
// the action already pending, unless from names another.
void TTargetRunner::StartRun(const TRef<IQXAction>& from, bool resetActions, bool fromPaused) {
  // A stop left from before this command is not this run's.
  ClearPendingStop();
  if (!fromPaused) {
    ResetBuildStatus(resetActions);
    FState->SetBuildStopped(false);
    if (from) {
      SetNextAction(from);
    } else if (FTarget && FTarget->GetRootAction() && FTarget->GetRootAction()->GetHasChildActions()) {
      SetNextAction(FTarget->GetRootAction()->GetFirstExcutableChildAction());
    }
    TRef<IQXAction> next = GetNextAction();
    if (!next) {
      RunWithoutActions();
      return;
    }
    UpdateCallStack(next);
    // DoRun looks for breakpoints only after a step, so one on the very first action has to be
    // caught here. The list start is still sent, as the later continuation sends none.
    if (CheckBreakCondition(next)) {
      SetRunState(TTargetState::asPaused);
      SendListStart();
      SendBreakPoint(next);
      return;
    }
    SetRunState(TTargetState::asRunning);
    SendListStart();
    DoRun();
    AfterRun();
    return;
  }
  if (from) {
    SetNextAction(from);
    UpdateCallStack(from);
  }
  TRef<IQXAction> next = GetNextAction();
  // With nothing pending the command has no effect: the state stays paused and no message goes
  // out.
  if (!next) return;
  SendRunContinuing(next);
  SetRunState(TTargetState::asRunning);
  DoRun();
  AfterRun();
}

// A list that is not empty but has no action to start with still reports its start and end; an
// empty one reports nothing.
void TTargetRunner::RunWithoutActions() {
  if (!RunsWithoutStartAction()) return;
  SendListStart();
  SendListEnd();
}

bool TTargetRunner::RunsWithoutStartAction() { return !IsEmptyList(FTarget); }

void TTargetRunner::HandleCommandRun(IStepper&) {
  if (FState->GetIsStopped())
    StartRun(nullptr, /*resetActions=*/true, /*fromPaused=*/false);
  else if (FState->GetIsPaused())
    StartRun(nullptr, true, /*fromPaused=*/true);
  else
    throw EActionListRunnerException("TTargetRunner.Run Called when not stopped or paused!");
}

void TTargetRunner::HandleCommandRunFrom(IStepper&, const TRef<IQXAction>& action) {
  if (FState->GetIsStopped()) {
    FExitActionList = false;
    StartRun(action, /*resetActions=*/false, /*fromPaused=*/false);
  } else if (FState->GetIsPaused()) {
    StartRun(action, false, /*fromPaused=*/true);
  } else {
    throw EActionListRunnerException("TTargetRunner.RunFrom Called when not stopped");
  }
}

// Steps exactly one action. Success leads to paused unless the step itself finished or stopped the
// run; a failure leads to stopped.
void TTargetRunner::DoStep() {
  TRef<IQXAction> next = GetNextAction();
  if (!next) return;
  FRunResult = StepAction(next);
  if (FRunResult && !FState->GetIsFinished() && !FState->GetIsStopped())
    SetRunState(TTargetState::asPaused);
  else
    SetRunState(TTargetState::asStopped);
  FState->SetRunResult(FRunResult);
}

void TTargetRunner::StepFrom(const TRef<IQXAction>& from, bool resetActions, const char* wrongStateText) {
  if (FState->GetIsStopped()) {
    ResetBuildStatus(resetActions);
    if (from)
      SetNextAction(from);
    else if (FTarget && FTarget->GetRootAction())
      SetNextAction(FTarget->GetRootAction()->GetFirstExcutableChildAction());
    TRef<IQXAction> next = GetNextAction();
    if (!next) {
      RunWithoutActions();
      return;
    }
    UpdateCallStack(next);
    SendListStart();
    SendBreakPoint(next);
    // DoRun and RunSelection stop on a false FRunResult, so a run paused here must begin with true
    // or a following Run command would end before its first action.
    FRunResult = true;
    SetRunState(TTargetState::asPaused);
    return;
  }
  if (FState->GetIsPaused()) {
    TRef<IQXAction> next = GetNextAction();
    if (!next) return;
    ClearPendingStop();
    SendRunContinuing(next);
    SetRunState(TTargetState::asStepping);
    DoStep();
    AfterRun();
    return;
  }
  throw EActionListRunnerException(wrongStateText);
}

void TTargetRunner::HandleCommandStepInto(IStepper&) {
  StepFrom(nullptr, true, "TTargetRunner.Run Called when not stopped or paused!");
}
void TTargetRunner::HandleCommandStepOver(IStepper&) {
  StepFrom(nullptr, true, "TTargetRunner.Run Called when not stopped or paused!");
}
void TTargetRunner::HandleCommandStepIntoFrom(IStepper&, const TRef<IQXAction>& action) {
  StepFrom(action, false, "TTargetRunner.StepFrom Called when not stopped or paused!");
}
void TTargetRunner::HandleCommandStepOverFrom(IStepper&, const TRef<IQXAction>& action) {
  StepFrom(action, false, "TTargetRunner.StepFrom Called when not stopped or paused!");
}

void TTargetRunner::ProcessInitialStepMode(IStepper& stepper, TSteppingMode mode, const TRef<IQXAction>& firstAction) {
  TRef<IQXAction> start = firstAction;
  if (!start) {
    bool rootHasChildren = false;
    start = GetFirstExecutableAction(rootHasChildren);
    if (!rootHasChildren && !RunsWithoutStartAction()) return;
  }
  // A breakpoint on the first action takes precedence over the stepping mode: the run is set up
  // and paused here, and the base class does not get to start it.
  if (start && CheckBreakCondition(start)) {
    SetNextAction(start);
    UpdateCallStack(start);
    SendListStart();
    SendBreakPoint(start);
    SetRunState(TTargetState::asPaused);
    return;
  }
  TStepperTargetBase::ProcessInitialStepMode(stepper, mode, start);
}

// Runs the given actions in their order instead of following next actions. An action that fails,
// or a state that is no longer running, ends the selection, and the list end is sent after the
// break as well.
void TTargetRunner::RunSelection(const std::vector<TRef<IQXAction>>& actions) {
  if (!FState->GetIsStopped()) throw EActionListRunnerException("TTargetRunner.RunFrom Called when not stopped");
  bool breakPoints = FEnableBreakPoints;
  // Breakpoints are off for the selection. The guard below puts the old setting back on every way
  // out, including the early return for an empty selection and an exception from a step.
  FEnableBreakPoints = false;
  struct TRestore {
    TTargetRunner* R;
    bool B;
    ~TRestore() { R->FEnableBreakPoints = B; }
  } restore{this, breakPoints};
  ResetBuildStatus(true);
  if (actions.empty()) return;
  SetRunState(TTargetState::asRunning);
  SendListStart();
  for (const auto& a : actions) {
    SetNextAction(a);
    UpdateCallStack(a);
    // Actions that run another action list are passed over, though they have already become the
    // next action and entered the call stack.
    if (a->GetActionType() == TQXActionType::atRunActionListAction) continue;
    FRunResult = StepAction(a);
    if (!FRunResult || !FState->GetIsRunning()) break;
  }
  SetRunState(TTargetState::asStopped);
  UpdateCallStack(nullptr);
  SendListEnd();
}

}  // namespace Kestro::Core
