// TTargetRunner: pause, stop and terminate, asked from any thread, and the
// window in which an executing action may be terminated.
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Messaging/Kestro.Core.Messaging.Internal.h"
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
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.Internal.h"

namespace Kestro::Core {

using namespace TargetRunnerInternal;

void TTargetRunner::InteruptWithPause() {
  HandleCommandPause();
  StoreCommand(TSteppingCommand::Pause);
}

void TTargetRunner::InteruptWithSkipPauseInterval() {
  HandleCommandSkipPauseInterval();
  StoreCommand(TSteppingCommand::SkipPauseInterval);
}

void TTargetRunner::InteruptWithStop() {
  TRef<IQXAction> next;
  {
    std::lock_guard<std::mutex> lock(FActionLock);
    next = FNextAction;
  }
  if (FState->GetIsPaused()) {
    // Paused, the runner's thread waits for a command that only this thread
    // sends, so the next action is not being stepped meanwhile.
    if (next) {
      next->SetActionStatus(TQXActionStatus::bsReady);
      SendEndBreakPoint(next);
    }
  } else if (FState->GetIsRunning() || FState->GetIsStepping()) {
    // While a step runs, the next action is the one executing: it gets the
    // stop signal instead of a status written from this thread.
    SignalStopToExecutingAction();
  }
  InterruptScripts(true);
  StoreCommand(TSteppingCommand::Stop);
}

void TTargetRunner::InterruptScripts(bool stopRun) {
  std::lock_guard<std::mutex> lock(FScriptEngineLock);
  if (stopRun) FScriptsStopped = true;
  for (const TRef<IQXActionScriptEngine>& engine : FScriptEngines) {
    try {
      if (stopRun)
        engine->InterruptScript();
      else
        engine->TerminateScript();
    } catch (const std::exception&) {
      // An engine that cannot be interrupted is left to end by itself.
    }
  }
}

void TTargetRunner::InteruptWithTerminateAction() {
  // The script running now ends whether or not an action executes (a
  // condition or a Before script runs before the action's window opens).
  InterruptScripts(false);
  DoTerminateAction();
  StoreCommand(TSteppingCommand::TerminateAction);
}

void TTargetRunner::StopSignalled() {
  InterruptScripts(true);
  TRef<IQXAction> next;
  {
    std::lock_guard<std::mutex> lock(FActionLock);
    next = FNextAction;
  }
  if (FState->GetIsPaused()) {
    if (next) next->SetActionStatus(TQXActionStatus::bsReady);
    SetRunState(TTargetState::asInteruptStopped);
    SendEndBreakPoint(next);
  } else if (FState->GetIsStepping() || FState->GetIsRunning()) {
    SetRunState(TTargetState::asInteruptStopping);
    SignalStopToExecutingAction();
  }
}

void TTargetRunner::SignalStopToExecutingAction() {
  // An action that executes gets the signal now: the terminate window is
  // open exactly then, and holding its lock keeps it open (and the action's
  // run context in place) while the signal is given. Between actions the
  // stop is kept for the next action, which takes it when its window opens.
  // The runner's thread holds the lock only for a moment, so this wait is
  // short.
  std::lock_guard<std::mutex> lock(FSafeTerminateLock);
  if (!FTerminateWindowOpen) {
    FStopPending = true;
    return;
  }
  DeliverStopLocked();
}

void TTargetRunner::DeliverStopLocked() {
  if (FStopDelivered) return;
  // The lock held here is the one a terminate of the action needs.
  const TMessagingControl::TPassGate passGate;
  TRef<IQXAction> current;
  {
    std::lock_guard<std::mutex> actions(FActionLock);
    current = FCurrentAction;
  }
  if (!current) return;
  FStopDelivered = true;
  try {
    current->StopSignalled();
  } catch (const std::exception&) {
    // The stop goes on through the command and the run's token; an action
    // that fails to take the signal only ends later.
  }
}

void TTargetRunner::ClearPendingStop() {
  {
    std::lock_guard<std::mutex> lock(FScriptEngineLock);
    FScriptsStopped = false;
  }
  std::lock_guard<std::mutex> lock(FSafeTerminateLock);
  FStopPending = false;
}

void TTargetRunner::DoTerminateAction() {
  TRef<IQXAction> current;
  {
    std::lock_guard<std::mutex> lock(FActionLock);
    current = FCurrentAction;
  }
  if (!FState->GetCanTerminate() || !current) return;
  // One attempt, never a wait: the window is open only while an action
  // executes.
  std::unique_lock<std::mutex> lock(FSafeTerminateLock, std::try_to_lock);
  if (!lock.owns_lock() || !FTerminateWindowOpen) return;
  // The terminate of the other branches of a parallel group waits for
  // this one.
  const TMessagingControl::TPassGate passGate;
  auto interruptEngine = [&] {
    if (!TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) return;
    try {
      auto engine = TCoreScripting::Provider()->FindEngineForAction(current);
      if (engine && engine->IsRunning()) engine->TerminateScript();
    } catch (const std::exception&) {
      // An engine that cannot be interrupted is left to end by itself.
    }
  };
  // A script-based package action stops its own script when terminated;
  // any other action's running script is interrupted first.
  if (!current.As<IQXScriptBasedAction>()) interruptEngine();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The window is open only while the action executes, so it is running (or
  // just completed) here.
  if (current->GetCanTerminate()) current->TerminateAction();
  interruptEngine();
  SetRunState(TTargetState::asInteruptStopping);
}
void TTargetRunner::HandleInteruptWithStop(IStepper&) {
  SetNextAction(nullptr);
  FState->SetBuildStopped(true);
  FState->SetBuildStoppedResult(false);
  SetRunState(TTargetState::asInteruptStopped);
  FRunResult = false;
  FState->SendStateUpdate();
}

bool TTargetRunner::CheckInterrupt() {
  if (FStepper && InteruptHasOccurred(*FStepper)) return false;
  switch (FState->GetRunState()) {
    case TTargetState::asInteruptStopping:
      SetNextAction(nullptr);
      FState->SetBuildStopped(true);
      FState->SetBuildStoppedResult(false);
      SetRunState(TTargetState::asInteruptStopped);
      FRunResult = false;
      return true;
    case TTargetState::asStopping: SetNextAction(nullptr); return true;
    case TTargetState::asPausing: SetRunState(TTargetState::asPaused); return true;
    default: return false;
  }
}
void TTargetRunner::OpenTerminateWindow() {
  {
    std::lock_guard<std::mutex> lock(FSafeTerminateLock);
    FTerminateWindowOpen = true;
    FStopDelivered = false;
    FState->SetCanTerminate(true);
    // A stop that came between actions reaches this one before it executes.
    if (FStopPending) {
      FStopPending = false;
      DeliverStopLocked();
    }
  }
  FState->SendStateUpdate();
  if (TRef<IQXAction> next = GetNextAction()) {
    // While it executes, the action is the current one as well: both views
    // of it follow, since the current one decides whether a terminate is
    // accepted.
    next->SetCanTerminateChanged([this](bool) {
      if (TRef<IQXAction> n = GetNextAction()) {
        TStateActionFacts f = FactsOf(n);
        FState->SetNextActionFacts(&f);
      }
      if (TRef<IQXAction> c = GetCurrentAction()) {
        TStateActionFacts f = FactsOf(c);
        FState->SetCurrentActionFacts(&f);
      }
      FState->SendStateUpdate();
    });
  }
}

void TTargetRunner::CloseTerminateWindow() {
  if (TRef<IQXAction> next = GetNextAction()) next->SetCanTerminateChanged(nullptr);
  std::lock_guard<std::mutex> lock(FSafeTerminateLock);  // waits for a terminate in progress
  FTerminateWindowOpen = false;
  FState->SetCanTerminate(false);
}

}  // namespace Kestro::Core
