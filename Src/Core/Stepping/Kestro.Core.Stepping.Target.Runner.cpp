#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Core/ActionLists/Kestro.Core.Stepping.Target.Interfaces.h"
#include "Core/Actions/Custom/Interfaces/Kestro.Core.Actions.Custom.Interfaces.h"
#include "Core/Actions/Kestro.Core.ActionScript.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.ScopeExit.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Scripting/Interfaces/Kestro.Core.Scripting.Interfaces.h"
#include "Core/Stepping/Kestro.Core.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Classes.LockList.h"
#include "Core/Utils/Kestro.Core.IoC.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Format.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"
#include "Core/Variables/Interfaces/Kestro.Core.Variables.Interfaces.h"

namespace Kestro::Core {

// --- TTargetsRunning ---------------------------------------------------------

bool TTargetsRunning::IncTargetCallCount(const std::string& actionListID) {
  std::lock_guard<std::mutex> lock(FLock);
  auto [it, added] = FTargetCallCount.try_emplace(actionListID, 1);
  if (added) return false;
  ++it->second;
  return true;
}

void TTargetsRunning::DecTargetCallCount(const std::string& actionListID) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FTargetCallCount.find(actionListID);
  if (it == FTargetCallCount.end()) return;
  if (--it->second <= 0) FTargetCallCount.erase(it);
}

// --- construction -------------------------------------------------------------

TTargetRunner::TTargetRunner(const TRef<IVariableNameSpace>& variableNamespace) : TStepperTarget(variableNamespace) {
  // The state's result follows the runner's own, which starts True: a run in
  // which no action executed did not fail.
  FState->SetRunResult(true);
  FExceptionBlockStack = MakeInterface<IQXActionExceptionBlockStack, TQXActionExceptionBlockStack>();
  FRunningList = MakeInterface<ITargetsRunning, TTargetsRunning>();
}

TTargetRunner::TTargetRunner(const TRef<IQXApplicationInstance>& appInstance,
                             const TRef<IVariableNameSpace>& variableNamespace,
                             const TRef<ITargetDependencyChain>& dependencyChain,
                             const TRef<ITargetsRunning>& runningList, const TRef<IStepper>& stepper)
    : TTargetRunner(variableNamespace) {
  Assert(static_cast<bool>(dependencyChain), "ADependencyChain should never be nil.");
  FDependencyChain = dependencyChain;
  if (runningList) FRunningList = runningList;
  SetApplication(appInstance);
  FStepper = stepper;
}

TTargetRunner::~TTargetRunner() {
  // A thread still waiting for a command wakes up.
  FCommandEvent.SetEvent();
}

void TTargetRunner::SetApplication(const TRef<IQXApplicationInstance>& appInstance) {
  FApplicationInstance = appInstance;
  FMessageChannel = appInstance ? appInstance->GetActionMessageChannel() : nullptr;
  FVariableMessageChannel = appInstance ? appInstance->GetVariableMessageChannel() : nullptr;
}

TRef<IQXApplicationInstance> TTargetRunner::SafeApplicationInstance() { return FApplicationInstance; }

void TTargetRunner::SetProject(const TRef<IQXProject>& project) {
  SetNextAction(nullptr);
  FTarget = nullptr;
  FProject = project;
}

void TTargetRunner::SetTarget(const TRef<ITarget>& value) {
  FTarget = value;
  FFatalActionError = false;
}

TRef<IQXAction> TTargetRunner::GetNextAction() {
  std::lock_guard<std::mutex> lock(FActionLock);
  return FNextAction;
}

namespace {
// How messages name an action's class: a package-defined action by its
// action type ID, any other by the class name of its object.
std::string ClassNameOf(const TRef<IQXAction>& a) {
  if (a.As<IQXBaseUserAction>()) return a->GetActionTypeID();
  auto* impl = dynamic_cast<TInterfacedObject*>(a->GetObjectImplmentation());
  return impl ? impl->ClassName() : std::string();
}

TStateActionFacts FactsOf(const TRef<IQXAction>& action) {
  TStateActionFacts f;
  f.ActionType = action->GetActionType();
  f.CanTerminate = action->GetCanTerminate();
  f.CanSkipPause = action->CanSkipPause();
  if (TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) {
    try {
      auto engine = TCoreScripting::Provider()->FindEngineForAction(action);
      f.EngineIsRunning = engine && engine->IsRunning();
    } catch (const std::exception&) {
      // Without a usable provider no script engine runs for the action.
    }
  }
  return f;
}
}  // namespace

void TTargetRunner::SetNextAction(const TRef<IQXAction>& value) {
  {
    std::lock_guard<std::mutex> lock(FActionLock);
    FNextAction = value;
  }
  if (value) {
    TStateActionFacts f = FactsOf(value);
    FState->SetNextActionFacts(&f);
  } else {
    FState->SetNextActionFacts(nullptr);
  }
}

void TTargetRunner::SetCurrentAction(const TRef<IQXAction>& action) {
  {
    std::lock_guard<std::mutex> lock(FActionLock);
    FCurrentAction = action;
  }
  if (action) {
    TStateActionFacts f = FactsOf(action);
    FState->SetCurrentActionFacts(&f);
  } else {
    FState->SetCurrentActionFacts(nullptr);
  }
}

bool TTargetRunner::TrySetNextActionToFirstAction() {
  if (!FTarget) return false;
  TRef<IQXAction> root = FTarget->GetRootAction();
  if (!root) return false;
  SetNextAction(root->GetFirstExcutableChildAction());
  return static_cast<bool>(GetNextAction());
}

void TTargetRunner::Reset() {
  ClearPendingStop();
  SetNextAction(nullptr);
  FRunResult = true;
  FState->SetRunResult(true);
  FLoopAction = FLoopNextAction = nullptr;
  FState->SetTo(TTargetState::asStopped);
  FState->SetBuildStopped(false);
  FFatalActionError = FExceptionOccurred = FExitActionList = false;
  FExceptionBlockStack->Clear();
}

void TTargetRunner::ResetBuildStatus(bool resetActions) {
  if (resetActions && FTarget) {
    if (auto root = FTarget->GetRootAction()) root->ResetBuildStatus();
  }
  FState->ResetBuildStatus();
  FExceptionOccurred = FFatalActionError = false;
  FRunResult = true;
  FExitActionList = false;
  FExceptionBlockStack->Clear();
}

// --- commands --------------------------------------------------------------------

void TTargetRunner::StoreCommand(TSteppingCommand command) {
  FStepperCommand.store(command);
  FCommandEvent.SetEvent();
}

TSteppingCommand TTargetRunner::WaitForCommand() {
  FCommandEvent.WaitFor(INFINITE);
  return FStepperCommand.load();
}

void TTargetRunner::SetRunState(TTargetState state) {
  TTargetState current = FState->GetRunState();
  if (current == TTargetState::asInteruptStopped) return;
  if (current == TTargetState::asInteruptStopping && state != TTargetState::asInteruptStopped) return;
  FState->SetTo(state);
}

void TTargetRunner::HandleCommandPause() {
  if (FState->GetIsPaused() || FState->GetIsPausing()) return;
  SetRunState(TTargetState::asPausing);
}

void TTargetRunner::HandleCommandSkipPauseInterval() {
  TRef<IQXAction> current;
  {
    std::lock_guard<std::mutex> lock(FActionLock);
    current = FCurrentAction;
  }
  if (current) current->SkipPause();
}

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
  StoreCommand(TSteppingCommand::Stop);
}

void TTargetRunner::InteruptWithTerminateAction() {
  DoTerminateAction();
  StoreCommand(TSteppingCommand::TerminateAction);
}

void TTargetRunner::StopSignalled() {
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
  auto interruptEngine = [&] {
    if (!TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) return;
    try {
      auto engine = TCoreScripting::Provider()->FindEngineForAction(current);
      if (engine && engine->IsRunning()) engine->InterruptScript();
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

bool TTargetRunner::CheckBreakCondition(const TRef<IQXAction>& action) {
  if (!FEnableBreakPoints || !action) return false;
  TRef<IActionBreakPoint> bp = action->GetBreakPoint();
  if (!bp || !bp->GetEnabled()) return false;
  return bp->Evaluate(action);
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

void TTargetRunner::DoRun() {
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
      lockID = next->GetEffectiveLockID();
      LockObject(lockID);
    }
    try {
      if (FState->GetIsRunning()) FRunResult = StepAction(next);
    } catch (...) {
      if (FIsAsync) UnLockObject(lockID);
      throw;
    }
    if (FIsAsync) UnLockObject(lockID);
    // The first check may only see a signalled token; the second sees the
    // state it led to.
    if (CheckInterrupt() || CheckInterrupt()) break;
    TRef<IQXAction> after = GetNextAction();
    if (CheckBreakCondition(after)) {
      SendBreakPoint(after);
      SetRunState(TTargetState::asPaused);
      break;
    }
  }
  if (!(FRunResult && FState->GetIsPaused())) SetRunState(TTargetState::asStopped);
  FState->SetRunResult(FRunResult);
}

void TTargetRunner::AfterRun() {
  if (FState->GetIsFinished()) {
    UpdateCallStack(nullptr);
    SendListEnd();
  } else if (FState->GetIsPaused()) {
    SendRunPausing(GetNextAction());
  }
}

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
    if (!next) return;
    UpdateCallStack(next);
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
  if (!next) return;
  SendRunContinuing(next);
  SetRunState(TTargetState::asRunning);
  DoRun();
  AfterRun();
}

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
    if (!next) return;
    UpdateCallStack(next);
    SendListStart();
    SendBreakPoint(next);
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
    if (!rootHasChildren) return;
  }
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

void TTargetRunner::RunSelection(const std::vector<TRef<IQXAction>>& actions) {
  if (!FState->GetIsStopped()) throw EActionListRunnerException("TTargetRunner.RunFrom Called when not stopped");
  bool breakPoints = FEnableBreakPoints;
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
    if (a->GetActionType() == TQXActionType::atRunActionListAction) continue;
    FRunResult = StepAction(a);
    if (!FRunResult || !FState->GetIsRunning()) break;
  }
  SetRunState(TTargetState::asStopped);
  UpdateCallStack(nullptr);
  SendListEnd();
}

// --- stepping one action ---------------------------------------------------------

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
    next->SetCanTerminateChanged([this](bool) {
      if (TRef<IQXAction> n = GetNextAction()) {
        TStateActionFacts f = FactsOf(n);
        FState->SetNextActionFacts(&f);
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

void TTargetRunner::UpdateExceptionStack(const TRef<IQXAction>& a) {
  switch (a->GetActionType()) {
    case TQXActionType::atTryAction:
      if (a->GetRetryCount() == 0) FExceptionBlockStack->PushTry(a);
      FExceptionOccurred = false;
      break;
    case TQXActionType::atCatchAction:
      if (auto top = FExceptionBlockStack->Peek()) {
        top->StartBlock(a);
        FRunResult = true;
        FExceptionOccurred = false;
      } else {
        FFatalActionError = true;
      }
      break;
    case TQXActionType::atFinallyAction:
      if (auto top = FExceptionBlockStack->Peek()) {
        FState->SetBuildStopped(false);
        FState->SetBuildStoppedResult(true);
        top->StartBlock(a);
      } else {
        FFatalActionError = true;
      }
      break;
    case TQXActionType::atEndAction:
      if (FExceptionBlockStack->Depth() > 0) {
        if (auto end = a.As<IQXEndAction>()) {
          if (end->GetException()) FExceptionOccurred = true;
          if (end->GetStopBuild()) FState->SetBuildStopped(true);
          if (!end->GetRunResult()) FRunResult = false;
        }
      } else {
        FFatalActionError = true;
      }
      break;
    default: break;
  }
}

void TTargetRunner::IncrementErrorCount(const TRef<IQXAction>& a) {
  for (const char* name : {"ERRORCOUNT", "RVRUNERRORS"}) {
    Variant v = a->GetVariableValue(name);
    if (v.IsEmptyOrNull()) continue;
    int32_t n = 0;
    if (!TryStrToInt(VarToStr(v), n)) n = 0;
    a->SetVariable(name, Variant(static_cast<int32_t>(n + 1)));
  }
}

void TTargetRunner::IncrementIgnoredErrors(const TRef<IQXAction>& a) {
  for (const char* name : {"IGNOREDERRORS", "RVIGNOREDRUNERRORS"}) {
    Variant v = a->GetVariableValue(name);
    if (v.IsNull()) continue;
    int32_t n = 0;
    if (!TryStrToInt(VarToStr(v), n)) n = 0;
    a->SetVariable(name, Variant(static_cast<int32_t>(n + 1)));
  }
}

bool TTargetRunner::StepAction(const TRef<IQXAction>& A) {
  bool skip = false, beforeFailed = false, executed = false, result = false, handled = false, goOn = false;
  SetCurrentAction(A);
  FState->SendStateUpdate();
  const bool wasStopped = FState->GetBuildStopped();
  bool windowOpen = false;

  auto finalPart = [&] {
    DoEndAction(A, executed || A->GetIgnoreFailure());
    UpdateCallStack(GetNextAction());
    if (!GetNextAction() && FState->GetIsPaused()) SetRunState(TTargetState::asStopped);
    SetCurrentAction(nullptr);
  };
  auto closeWindow = [&] {
    if (!windowOpen) return;
    windowOpen = false;
    CloseTerminateWindow();
    FState->SendStateUpdate();
    SetNextAction(nullptr);
    handled = false;
  };

  try {
    if (!FExitActionList) FExitActionList = A->GetActionType() == TQXActionType::atExitActionListAction;
    UpdateExceptionStack(A);
    std::string localError;
    bool localsFailed = false;
    try {
      A->ResetLocalVariables();
    } catch (const std::exception& e) {
      localsFailed = true;
      localError = ExceptionMessage(e);
    }
    // A script-based package action takes the run's script-debugger switch.
    if (auto scripted = A.As<IQXScriptBasedAction>()) scripted->SetScriptDebuggerEnable(FScriptDebuggerEnable);
    DoStartAction(A);
    if (localsFailed) {
      SetNextAction(nullptr);
      FRunResult = false;
      A->SetActionStatus(TQXActionStatus::bsError);
      A->SendMessage("Error in Action Local variables : " + localError, TStatusTag::Error);
      finalPart();
      return result;
    }
    if (!CheckCondition(A, skip)) {
      finalPart();
      return result;
    }
    OpenTerminateWindow();
    windowOpen = true;
    try {
      const bool isComment = A->GetActionType() == TQXActionType::atCommentAction;
      if (!skip && !isComment) {
        if (!DoBeforeScript(A, skip)) {
          beforeFailed = true;
          result = false;
        }
      }
      if (FExitActionList && skip) FExitActionList = false;
      if (skip || FState->GetIsStopped() || isComment) {
        result = true;
        goOn = true;
        if (A->GetActionStatus() != TQXActionStatus::bsCompleted && FState->GetIsDebugging())
          A->SetActionStatus(TQXActionStatus::bsSkipped);
      } else {
        if (!beforeFailed) result = A->DoExecute();
        executed = result;
        FState->SetCurrentActionCanSkipPause(false);
        if (FState->GetBuildStopped()) {
          result = FState->GetBuildStoppedResult();
        } else {
          if (A->GetActionType() == TQXActionType::atAsyncAction) {
            auto group = A.As<IQXAsyncGroupAction>();
            FState->SetBuildStopped(group && group->GetBuildStopped());
          } else {
            FState->SetBuildStopped(A->GetActionType() == TQXActionType::atStopAction);
          }
          FState->SetBuildStoppedResult(result || A->GetIgnoreFailure());
        }
        goOn = result || A->GetIgnoreFailure();
        if (FState->GetIsInteruptedStopped()) {
          closeWindow();
          finalPart();
          return result;
        }
        if (!DoAfterScript(A, executed, goOn)) {
          goOn = A->GetIgnoreFailure();
          result = false;
          executed = false;
        }
        if (!executed) {
          if (goOn) IncrementIgnoredErrors(A);
          IncrementErrorCount(A);
        }
        if (goOn) A->SaveDynamicProperties();
        result = goOn;
        if (!result) {
          A->SetActionStatus(TQXActionStatus::bsError);
          FErrorActionID = A->GetObjectID();
          FErrorActionInstance = A->GetRunCount();
        } else if (executed) {
          if (A->GetActionStatus() == TQXActionStatus::bsError) A->SetActionStatus(TQXActionStatus::bsCompleted);
        } else {
          A->SetActionStatus(TQXActionStatus::bsErrorIgnored);
        }
      }
    } catch (...) {
      closeWindow();
      throw;
    }
    closeWindow();

    // The control-flow step of the action's type.
    switch (static_cast<uint8_t>(A->GetActionType()) & 0x7F) {
      case static_cast<uint8_t>(TQXActionType::atEndAction): StepAction_End(A, handled, result); break;
      case static_cast<uint8_t>(TQXActionType::atStopAction): StepAction_StopBuild(A, handled, result); break;
      case static_cast<uint8_t>(TQXActionType::atExitActionListAction):
        StepAction_ExitTarget(A, handled, result);
        break;
      case static_cast<uint8_t>(TQXActionType::atRunActionListAction):
        StepAction_RunTarget(A, handled, result, wasStopped);
        break;
      case static_cast<uint8_t>(TQXActionType::atExitLoop): StepAction_ExitLoop(A, handled, result); break;
      case static_cast<uint8_t>(TQXActionType::atIncludeProjectAction):
        StepAction_IncludeProject(A, handled, result, wasStopped);
        break;
      default: break;
    }

    if (!handled) {
      const bool frames = FExceptionBlockStack->Depth() > 0;
      if (skip && A->GetActionStatus() == TQXActionStatus::bsCompleted) {
        A->SetActionStatus(TQXActionStatus::bsSkipped);
        SetNextAction(A->GetNextAction(TRef<IQXActionContext>(this), A));
        A->SetActionStatus(TQXActionStatus::bsCompleted);
      } else if (A->GetIsErrorFatal() && A->GetActionStatus() == TQXActionStatus::bsError) {
        SetNextAction(nullptr);
        FRunResult = false;
        result = false;
        FFatalActionError = true;
      } else if (result && (skip || goOn || A->GetIgnoreFailure())) {
        if (!goOn) {
          SetNextAction(frames ? HandleAction_StopBuild(A, FRunResult) : nullptr);
        } else {
          SetNextAction(A->GetNextAction(TRef<IQXActionContext>(this), A));
          if (!GetNextAction()) {
            if (!frames) {
              result = FRunResult && !FExceptionOccurred;
            } else if (FState->GetBuildStopped()) {
              SetNextAction(HandleAction_StopBuild(A, FRunResult));
              if (GetNextAction()) result = true;
            } else {
              SetNextAction(HandleAction_RaiseException(A));
              if (GetNextAction())
                result = true;
              else
                result = FRunResult && FExceptionOccurred;
            }
          }
        }
      } else {
        SetNextAction(HandleAction_RaiseException(A));
        if (GetNextAction()) result = true;
      }
    }
    if (!executed && !A->GetIgnoreFailure()) {
      FState->SetErrorMsgs(A->GetErrors());
      std::string desc = A->GetErrorActionDescription();
      try {
        desc = A->ExpandExpression(desc, false);
      } catch (const std::exception&) {
        // The description stays as written.
      }
      FState->SetErrorActionDesc(desc);
    }
  } catch (...) {
    finalPart();
    throw;
  }
  finalPart();
  return result;
}

void TTargetRunner::StepAction_End(const TRef<IQXAction>& A, bool& handled, bool& result) {
  const bool frames = FExceptionBlockStack->Depth() > 0;
  if (result && !FState->GetBuildStopped() && !FExceptionOccurred) {
    if (!FExitActionList && !FExitingLoop) {
      if (auto frame = FExceptionBlockStack->Pop()) {
        FExceptionOccurred = frame->ExceptionOccurred();
        FState->SetBuildStopped(frame->GetStopOccurred());
      }
    } else if (FExitingLoop && !FExitActionList) {
      SetNextAction(UnwindTryBlock(A));
      handled = true;
    } else {
      if (frames) {
        SetNextAction(HandleAction_ExitActionList(A));
        result = GetNextAction() ? true : FRunResult;
      } else {
        result = FRunResult;
      }
      handled = true;
    }
  } else if (FState->GetBuildStopped()) {
    if (frames) {
      SetNextAction(HandleAction_StopBuild(A, FRunResult));
      auto end = A.As<IQXEndAction>();
      FState->SetBuildStopped(end && end->GetStopBuild());
      FState->SetBuildStoppedResult(end ? end->GetRunResult() : FRunResult);
      A->SetActionStatus(TQXActionStatus::bsCompleted);
      result = FExceptionBlockStack->Depth() > 0 ? true : FState->GetBuildStoppedResult();
    } else {
      result = FRunResult;
    }
    handled = true;
  } else if (FExceptionOccurred) {
    FRunResult = false;
    if (frames) {
      SetNextAction(HandleAction_RaiseException(A));
      result = GetNextAction() ? true : (FRunResult && FExceptionOccurred);
    } else {
      result = false;
    }
    handled = true;
  }
}

void TTargetRunner::StepAction_StopBuild(const TRef<IQXAction>& A, bool& handled, bool& result) {
  if (A->GetActionStatus() == TQXActionStatus::bsSkipped) return;
  FRunResult = result;
  SetNextAction(HandleAction_StopBuild(A, result));
  // A Finally or End of an open try block still runs; otherwise the result
  // stays the stop's own.
  if (GetNextAction()) result = true;
  handled = true;
}

void TTargetRunner::StepAction_ExitTarget(const TRef<IQXAction>& A, bool& handled, bool&) {
  if (A->GetActionStatus() != TQXActionStatus::bsSkipped) SetNextAction(HandleAction_ExitActionList(A));
  handled = true;
}

void TTargetRunner::StepAction_ExitLoop(const TRef<IQXAction>&, bool& handled, bool& result) {
  if (!result || FExceptionOccurred || FState->GetBuildStopped()) return;
  FExitingLoop = true;
  SetNextAction(HandleExitLoop());
  handled = true;
}

void TTargetRunner::StepAction_RunTarget(const TRef<IQXAction>& A, bool& handled, bool& result, bool wasStopped) {
  if (wasStopped == FState->GetBuildStopped()) return;
  SetNextAction(HandleAction_StopBuild(A, FState->GetBuildStoppedResult()));
  if (GetNextAction()) result = true;
  handled = true;
}

void TTargetRunner::StepAction_IncludeProject(const TRef<IQXAction>& A, bool& handled, bool& result,
                                              bool wasStopped) {
  if (wasStopped == FState->GetBuildStopped()) return;
  if (FState->GetBuildStopped() && A->GetIgnoreFailure()) {
    FState->SetBuildStopped(false);
    result = true;
    return;
  }
  SetNextAction(HandleAction_StopBuild(A, FState->GetBuildStoppedResult()));
  handled = true;
  result = true;
}

void TTargetRunner::UpdateCallStack(const TRef<IQXAction>& next) {
  if (!next) {
    while (!FCallStack.empty()) {
      TRef<IQXAction> top = std::move(FCallStack.back());
      FCallStack.pop_back();
      SendChildrenDone(top, top->GetActionStatus() != TQXActionStatus::bsError);
    }
    return;
  }
  const bool wasTop = !FCallStack.empty() && SameObject(FCallStack.back(), next);
  while (!FCallStack.empty() && !FCallStack.back()->IsChildAction(next)) {
    if (SameObject(FCallStack.back(), next) && wasTop) break;
    TRef<IQXAction> top = std::move(FCallStack.back());
    FCallStack.pop_back();
    SendChildrenDone(top, top->GetActionStatus() != TQXActionStatus::bsError);
  }
  if (!wasTop) FCallStack.push_back(next);
}

void TTargetRunner::DoStartAction(const TRef<IQXAction>& A) {
  A->StartAction(TRef<IQXActionContext>(this));
  TRef<IQXAction> parent = A->GetParent();
  std::string parentID = A->GetParentActionID();
  if (parentID.empty() && FTarget && FTarget->GetIsPseudoActionList() && parent) parentID = parent->GetObjectID();
  TCoreActionStartMessage m("", 0, 0, "", "", "", "", "", TQXActionStatus::bsReady, false, "", 0, "", "", 0, false,
                            false);
  m.ActionID = A->GetObjectID();
  m.ActionInstance = A->GetRunCount();
  m.ActionImageIndex = A->GetImageIndex();
  m.ActionClassName = ClassNameOf(A);
  m.ActionName = A->InternalGetActionName();
  m.ActionDescription = A->GetDescription();
  m.ActionLogTitle = LogTitleOf(A, /*safe=*/true);
  m.OriginalActionID = A->GetOriginalActionID();
  m.ActionStatus = A->GetActionStatus();
  m.ActionHidden = A->GetHideActionFromLog();
  m.ParentActionID = parentID;
  m.ParentActionInstance = parent ? parent->GetRunCount() : 0;
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.TargetInstance = ListInstance();
  m.IsAsync = FIsAsync;
  m.IgnoreErrors = A->GetIgnoreFailure();
  Post(std::move(m));
}

void TTargetRunner::DoEndAction(const TRef<IQXAction>& A, bool ok) {
  A->EndAction(ok);
  Assert(static_cast<bool>(FTarget), "ActionList is nil in SendEndActionMessage");
  TRef<IQXAction> parent = A->GetParent();
  TCoreActionEndMessage m("", 0, "", "", TQXActionStatus::bsReady, false, TCoreEndActionMessageSubType::msNone, "", 0,
                          "", "", 0, false);
  m.ActionID = A->GetObjectID();
  m.ActionInstance = A->GetRunCount();
  m.ActionResult = ok;
  m.ActionStatus = A->GetActionStatus();
  m.ActionHidden = A->GetHideActionFromLog();
  m.OriginalActionID = A->GetOriginalActionID();
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.ActionListInstance = ListInstance();
  m.ActionLogTitle = LogTitleOf(A, /*safe=*/false);
  m.ParentActionID = A->GetParentActionID();
  m.ParentActionInstance = parent ? parent->GetRunCount() : 0;
  m.MessageSubType = (A->GetActionType() == TQXActionType::atCatchAction &&
                      A->GetActionStatus() == TQXActionStatus::bsCompleted)
                         ? TCoreEndActionMessageSubType::msExceptionHandled
                         : TCoreEndActionMessageSubType::msNone;
  Post(std::move(m));
}

void TTargetRunner::SendChildrenDone(const TRef<IQXAction>& A, bool ok) {
  if (!FTarget || !A) return;
  TRef<IQXAction> parent = A->GetParent();
  TCoreActionChildrenDoneMessage m("", 0, false, TQXActionStatus::bsReady, "", "", "", 0, "", "", 0,
                                   TCoreEndActionMessageSubType::msNone, TStatusTag::Information, false);
  m.ActionID = A->GetObjectID();
  m.ActionInstance = A->GetRunCount();
  m.ActionResult = ok;
  m.ActionStatus = A->GetActionStatus();
  m.OriginalActionID = A->GetOriginalActionID();
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.ActionListInstance = ListInstance();
  m.MessageText = LogTitleOf(A, /*safe=*/false);
  m.ParentActionID = A->GetParentActionID();
  m.ParentActionInstance = parent ? parent->GetRunCount() : 0;
  m.MessageSubType = TCoreEndActionMessageSubType::msNone;
  m.HasChildErrors = A->GetHasChildErrors();
  Post(std::move(m));
}

std::string TTargetRunner::LogTitleOf(const TRef<IQXAction>& A, bool safe) {
  std::string title = A->GetActionLogTitle();
  if (!A->GetExpandActionLogTitle() || title.empty()) return title;
  try {
    return safe ? A->SafeExpandExpression(title, true) : A->ExpandExpression(title, true);
  } catch (const std::exception&) {
    // A title that does not expand is logged as written.
    return title;
  }
}

// --- unwinding --------------------------------------------------------------------

void TTargetRunner::ResetRootChildren() {
  if (FTarget) {
    if (auto root = FTarget->GetRootAction()) root->ResetChildrenAtRuntime(false);
  }
}

TRef<IQXAction> TTargetRunner::HandleAction_RaiseException(const TRef<IQXAction>& A) {
  FExceptionOccurred = true;
  TRef<IQXAction> current = FCurrentAction ? FCurrentAction : A;
  std::string desc = current->GetErrorActionDescription();
  std::string errors = current->GetErrors();
  TRef<IQXAction> next;
  if (FExceptionBlockStack->Depth() > 0) {
    if (A->GetActionType() == TQXActionType::atEndAction) FExceptionBlockStack->Pop();
    if (auto top = FExceptionBlockStack->Peek()) {
      TRef<IQXAction> tryAction = top->GetTryAction();
      if (tryAction) {
        tryAction->ResetChildrenAtRuntime(false);
        if (static_cast<uint32_t>(tryAction->GetRetryCount()) < tryAction->GetMaxRetryAttempts()) {
          tryAction->SetRetryCount(tryAction->GetRetryCount() + 1);
          return tryAction;
        }
      }
    }
    while (!next && FExceptionBlockStack->Depth() > 0) {
      auto top = FExceptionBlockStack->Peek();
      next = top->HandleException(desc, errors);
      FExceptionOccurred = top->ExceptionOccurred();
      if (!next) FExceptionBlockStack->Pop();
    }
  }
  if (!next) ResetRootChildren();
  return next;
}

TRef<IQXAction> TTargetRunner::HandleAction_StopBuild(const TRef<IQXAction>& A, bool runResult) {
  ResetRootChildren();
  TRef<IQXAction> next;
  if (FExceptionBlockStack->Depth() > 0) {
    if (A->GetActionType() == TQXActionType::atEndAction) FExceptionBlockStack->Pop();
    while (!next && FExceptionBlockStack->Depth() > 0) {
      auto top = FExceptionBlockStack->Peek();
      next = top->HandleStopBuild(runResult);
      FState->SetBuildStopped(top->GetStopOccurred());
      if (!next) FExceptionBlockStack->Pop();
    }
  }
  return next;
}

TRef<IQXAction> TTargetRunner::HandleAction_ExitActionList(const TRef<IQXAction>& A) {
  ResetRootChildren();
  TRef<IQXAction> next;
  if (FExceptionBlockStack->Depth() > 0) {
    if (A->GetActionType() == TQXActionType::atEndAction) FExceptionBlockStack->Pop();
    while (!next && FExceptionBlockStack->Depth() > 0) {
      next = FExceptionBlockStack->Peek()->HandleAction_ExitActionList();
      if (!next) FExceptionBlockStack->Pop();
    }
  }
  return next;
}

namespace {
bool LiesInside(const TRef<IQXAction>& s, const TRef<IQXAction>& x) { return x && s && x->IsChildAction(s); }
}  // namespace

TRef<IQXAction> TTargetRunner::HandleExitLoop() {
  auto exitLoop = FCurrentAction ? FCurrentAction.As<IQXExitLoopAction>() : nullptr;
  if (!exitLoop) throw Exception("HandleExitLoopFromTryBlock called on non Exit Loop Action");
  FLoopAction = exitLoop->GetLoopAction();
  Assert(static_cast<bool>(FLoopAction), "Loop action must not be nil");
  FLoopNextAction = FCurrentAction->GetNextAction(TRef<IQXActionContext>(this), FCurrentAction);
  // A copy: unwinding clears FLoopNextAction once no try block is left.
  const TRef<IQXAction> after = FLoopNextAction;
  TRef<IQXAction> result = UnwindTryBlock(after);
  FLoopAction->ResetChildrenAtRuntime(true);
  return result;
}

TRef<IQXAction> TTargetRunner::UnwindTryBlock(const TRef<IQXAction>& S) {
  auto top = FExceptionBlockStack->Peek();
  if (S && top && LiesInside(top->GetTryAction(), FLoopAction)) {
    TRef<IQXAction> next;
    auto finallyElseEnd = [&] { return top->GetFinallyAction() ? top->GetFinallyAction() : top->GetEndAction(); };
    if (LiesInside(S, top->GetTryAction()))
      next = top->GetCatchAction() ? top->GetCatchAction() : finallyElseEnd();
    else if (LiesInside(S, top->GetCatchAction()))
      next = finallyElseEnd();
    else if (LiesInside(S, top->GetFinallyAction()))
      next = top->GetEndAction();
    if (!next) next = S;
    FExceptionOccurred = top->ExceptionOccurred();
    FExceptionBlockStack->Pop();
    return next;
  }
  FLoopNextAction = nullptr;
  FExitingLoop = false;
  return S;
}

// --- conditions and event scripts -----------------------------------------------------

namespace {
bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// A provider that raises for a language it does not know counts as having
// no engine for it.
bool ProviderKnowsLanguage(const std::string& language) {
  if (!TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) return false;
  TStringList languages;
  TCoreScripting::Provider()->GetLanguages(languages);
  for (int32_t i = 0; i < languages.Count(); ++i)
    if (SameTextAZ(languages[i], language)) return true;
  return false;
}
}  // namespace

TRef<IQXActionScriptEngine> TTargetRunner::GetScriptEngine(const TRef<IQXAction>& action,
                                                           const std::string& language) {
  if (!ProviderKnowsLanguage(language)) return nullptr;
  TRef<IQXActionScriptEngine> engine = TCoreScripting::Provider()->GetScriptEngine(language, false);
  if (engine) {
    engine->SetAction(action);
    engine->SetDisableDebugger(!FScriptDebuggerEnable);
  }
  return engine;
}

void TTargetRunner::ReleaseScriptEngine(const TRef<IQXActionScriptEngine>& engine) {
  if (!engine) return;
  engine->SetAction(nullptr);
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, true);
}

bool TTargetRunner::CheckCondition(const TRef<IQXAction>& A, bool& skip) {
  TRef<IQXActionScript> condition = A->GetCondition();
  if (!condition || IsBlank(condition->GetScript())) return true;
  const std::string language = condition->GetScriptLanguage();
  const bool quiet = A->GetSuppressStatusMessages();
  TRef<IQXActionScriptEngine> engine;
  bool result = true;
  try {
    if (!quiet) {
      A->StartMessageGroup("Execute Condition (" + language + ")", TMessageGroupType::gtExecuteCondition,
                           TStatusTag::Information);
      A->SendMessage("Condition : " + condition->GetName(), TStatusTag::Information);
    }
    engine = GetScriptEngine(A, language);
    if (!engine) throw Exception("No script engine was available for language : " + language);
    engine->SetDisableDebugger(true);
    skip = !engine->Evaluate(condition->GetName());
    if (!quiet) {
      if (skip)
        A->SendMessage("Action Skipped because Condition evaluated to False", TStatusTag::Information);
      else
        A->SendMessage("Condition evaluated to True", TStatusTag::Success);
      A->EndMessageGroup(TStatusTag::Information);
    }
  } catch (const std::exception& e) {
    result = false;
    skip = true;
    A->SendMessage("Error In Execute Condition (" + language + ") " + A->GetDescription() + " : " +
                       ExceptionMessage(e),
                   TStatusTag::Error);
    A->SetActionStatus(TQXActionStatus::bsError);
    FRunResult = false;
    SetNextAction(nullptr);
  }
  try {
    ReleaseScriptEngine(engine);
  } catch (const std::exception&) {
    // The engine goes back to the provider's care either way.
  }
  // A condition that fails leaves the action failed (bsError): the end
  // message reports what happened.
  if (!result) SetNextAction(nullptr);
  return result;
}

bool TTargetRunner::DoBeforeScript(const TRef<IQXAction>& A, bool& skip) {
  TRef<IQXActionScript> script = A->GetScriptByName("BeforeAction");
  if (!script || IsBlank(script->GetScript())) return true;
  auto params = script->GetParams();
  if (params) {
    if (auto p = params->GetParamByName("SkipAction")) p->SetParamValue(Variant(skip));
    if (auto p = params->GetParamByName("Action")) {
      if (TCoreIoC::IsRegistered<ICoreScriptingService>())
        p->SetParamValue(CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(A.Get()), false));
    }
  }
  std::string error;
  Variant value;
  if (ExecuteScriptWithError(A, "BeforeAction", error, value)) {
    if (params) {
      if (auto p = params->GetParamByName("SkipAction")) skip = p->GetParamValue().ToBoolean();
    }
    return true;
  }
  A->SetActionStatus(TQXActionStatus::bsError);
  FState->SetErrorMsgs(error);
  A->SendMessage("Error in BeforeScript : " + script->GetScriptLanguage() + ", This Action did not execute.",
                 TStatusTag::Error);
  return false;
}

bool TTargetRunner::DoAfterScript(const TRef<IQXAction>& A, bool& executed, bool& goOn) {
  TRef<IQXActionScript> script = A->GetScriptByName("AfterAction");
  if (!script || IsBlank(script->GetScript())) return true;
  auto params = script->GetParams();
  if (params) {
    if (auto p = params->GetParamByName("Action")) {
      if (TCoreIoC::IsRegistered<ICoreScriptingService>())
        p->SetParamValue(CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(A.Get()), false));
    }
    if (auto p = params->GetParamByName("ActionResult")) p->SetParamValue(Variant(executed));
    if (auto p = params->GetParamByName("Continue")) p->SetParamValue(Variant(goOn));
  }
  std::string error;
  Variant value;
  if (ExecuteScriptWithError(A, "AfterAction", error, value)) {
    if (params) {
      auto actionResult = params->GetParamByName("ActionResult");
      if (actionResult && !actionResult->GetParamValue().ToBoolean()) A->SetActionStatus(TQXActionStatus::bsError);
      if (auto p = params->GetParamByName("Continue")) goOn = p->GetParamValue().ToBoolean();
      if (actionResult) executed = actionResult->GetParamValue().ToBoolean();
    }
    return true;
  }
  const std::string dashes = "------------------------------------------------------";
  A->SendMessage(dashes, TStatusTag::Information);
  A->SendMessage("Error in AfterScript : " + script->GetScriptLanguage(), TStatusTag::Error);
  if (executed) {
    A->SendMessage("This Action did execute successfully however an error occurred in the AfterAction script.",
                   TStatusTag::Information);
    executed = false;
  } else {
    A->SendMessage("This Action did execute but failed, and an error occurred in the AfterAction Script.",
                   TStatusTag::Information);
  }
  A->SendMessage(dashes, TStatusTag::Information);
  A->SetActionStatus(TQXActionStatus::bsError);
  FState->SetErrorMsgs(error);
  return false;
}

bool TTargetRunner::ExecuteScriptWithError(const TRef<IQXAction>& A, const std::string& scriptName,
                                           std::string& errorText, Variant& result) {
  TRef<IQXActionScript> script = A->GetScriptByName(scriptName);
  Assert(static_cast<bool>(script), "Invalid ScriptName in TTargetRunner.ExecuteScript");
  TScopeExit releaseObjects([&] { ReleaseScriptObjectParams(script); });
  if (IsBlank(script->GetScript())) return true;
  const std::string language = script->GetScriptLanguage();
  bool ok = false;
  std::string missingEngine;
  // A failed script's own error text goes to the action as well, which may
  // quote it in its messages.
  TScopeExit reportFailure([&] {
    if (ok) return;
    if (auto receiver = A.As<IQXScriptErrorReceiver>())
      receiver->ScriptFailed(scriptName, errorText.empty() ? missingEngine : errorText);
  });
  TRef<IQXActionScriptEngine> engine;
  try {
    engine = GetScriptEngine(A, language);
  } catch (const std::exception& e) {
    errorText = "Error loading Script Engine : " + ExceptionMessage(e);
    A->SendMessage(errorText, TStatusTag::Error);
    return false;
  }
  if (!engine) {
    missingEngine = "No script engine was available for language : " + language;
    A->SendMessage(missingEngine, TStatusTag::Error);
    return false;
  }
  try {
    TRef<IQXProject> project = A->GetProject();
    Assert(static_cast<bool>(project), "The action has no project");
    auto global = project->GetProjectGlobalScript(language);
    ok = engine->ExecuteScript(scriptName, result, global ? global->GetScript() : std::string(), errorText);
    if (!ok && !errorText.empty()) FState->SetErrorMsgs(errorText);
  } catch (const std::exception& e) {
    errorText = "Error Executing Script : " + ExceptionMessage(e);
    A->SendMessage(errorText, TStatusTag::Error);
    ok = false;
  }
  try {
    ReleaseScriptEngine(engine);
  } catch (const std::exception&) {
    // See CheckCondition.
  }
  return ok;
}

bool TTargetRunner::ExecuteScript(const TRef<IQXAction>& action, const std::string& scriptName, Variant& result) {
  std::string error;
  return ExecuteScriptWithError(action, scriptName, error, result);
}

// --- action context ---------------------------------------------------------------------

template <class T>
void TTargetRunner::Post(T&& record) {
  if (FMessageChannel) FMessageChannel->GetQueue().PostMessage(std::forward<T>(record));
}

std::string TTargetRunner::ListID() { return FTarget ? FTarget->GetID() : std::string(); }
std::string TTargetRunner::ListTargetID() { return FTarget ? FTarget->GetTargetID() : std::string(); }
int32_t TTargetRunner::ListInstance() { return FTarget ? FTarget->GetRunInstance() : 0; }

namespace {
// The parent instance ID is a GUID in braces (38 characters) followed by the
// parent's run count.
void SplitParentInstance(const std::string& parentInstanceID, std::string& id, int32_t& instance) {
  id = parentInstanceID.substr(0, std::min<size_t>(38, parentInstanceID.size()));
  instance = parentInstanceID.size() > 38 ? StrToIntDef(parentInstanceID.substr(38), 0) : 0;
}
}  // namespace

void TTargetRunner::SendListStart() {
  if (!FTarget || FTarget->GetIsPseudoActionList()) return;
  if (!FIsAsync) FTarget->IncRunInstance();
  TCoreActionListStartMessage m("", "", 0, "", "", 0, false);
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.IsAsync = FIsAsync;
  SplitParentInstance(FTarget->GetParentInstanceID(), m.ParentActionID, m.ParentActionInstance);
  m.ActionListName = FTarget->GetListName();
  m.ActionListInstance = ListInstance();
  Post(std::move(m));
}

void TTargetRunner::SendListEnd() {
  if (!FTarget || FTarget->GetIsPseudoActionList()) return;
  TCoreActionListEndMessage m("", "", 0, "", false, false);
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.ActionListResult = FState->GetBuildStopped() ? FState->GetBuildStoppedResult() : FRunResult;
  m.IsAsync = FIsAsync;
  m.ActionListName = FTarget->GetListName();
  m.ActionListInstance = ListInstance();
  Post(std::move(m));
}

void TTargetRunner::SendTargetStatusMessage(const std::string& text, TStatusTag tag) {
  TCoreTargetStatusMessage m("", "", "", 0, "", false, TStatusTag::Information, "");
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.MessageText = text;
  m.Status = tag;
  m.IsAsync = FIsAsync;
  m.TargetName = FTarget ? FTarget->GetListName() : std::string();
  if (FTarget) SplitParentInstance(FTarget->GetParentInstanceID(), m.ParentTargetID, m.ParentTargetInstance);
  Post(std::move(m));
}

void TTargetRunner::SendBreakPoint(const TRef<IQXAction>& action) {
  if (!action) return;
  action->SetActionStatus(TQXActionStatus::bsBreak);
  TCoreActionBreakPointMessage m("", "");
  m.OriginalActionID = action->GetOriginalActionID();
  m.TargetID = ListTargetID();
  Post(std::move(m));
}

void TTargetRunner::SendEndBreakPoint(const TRef<IQXAction>& action) {
  if (!action) return;
  TCoreActionEndBreakPointMessage m("", "");
  m.OriginalActionID = action->GetOriginalActionID();
  m.TargetID = ListTargetID();
  Post(std::move(m));
}

void TTargetRunner::SendRunPausing(const TRef<IQXAction>& action) {
  Post(TCoreBuildPauseMessage(0));
  SendBreakPoint(action);
}

void TTargetRunner::SendRunContinuing(const TRef<IQXAction>& action) {
  Post(TCoreBuildContinueMessage(0));
  SendEndBreakPoint(action);
}


void TTargetRunner::SendMessage(const TRef<IQXAction>& action, const std::string& text, TStatusTag tag) {
  if (!action || action->GetSuppressStatusMessages()) return;
  TCoreActionStatusMessage m("", 0, "", "", "", 0, TStatusTag::Information, "", false, false);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.ActionClassName = ClassNameOf(action);
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.ActionListInstance = ListInstance();
  m.Status = tag;
  m.MessageText = text;
  m.ActionHidden = action->GetHideActionFromLog();
  m.ActionIgnoreErrors = action->GetIgnoreFailure();
  Post(std::move(m));
}

void TTargetRunner::SendProgress(const TRef<IQXAction>& action, const std::string& statusText, int32_t progress) {
  if (!action) return;
  TCoreActionProgressMessage m("", "", "", "", 0, TStatusTag::Information);
  m.ActionID = action->GetObjectID();
  m.OriginalActionID = action->GetOriginalActionID();
  m.TargetID = ListTargetID();
  m.MessageText = statusText;
  m.Progress = std::clamp(progress, 0, 100);
  m.Status = TStatusTag::Information;
  Post(std::move(m));
}

void TTargetRunner::SendMetricInt(const TRef<IQXAction>& action, const std::string& category,
                                  const std::string& metric, int32_t value, bool singleton) {
  if (!action) return;
  TCoreMetricsDataMessage m(action->GetObjectID(), action->GetRunCount(), category, metric, TCoreMetricType::mtInt,
                            singleton, "", value, 0);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.Category = category;
  m.Name = metric;
  m.MetricType = TCoreMetricType::mtInt;
  m.Singleton = singleton;
  m.StringValue.clear();
  m.IntValue = value;
  m.FloatValue = 0;
  Post(std::move(m));
}

void TTargetRunner::SendMetricString(const TRef<IQXAction>& action, const std::string& category,
                                     const std::string& metric, const std::string& value, bool singleton) {
  if (!action) return;
  TCoreMetricsDataMessage m(action->GetObjectID(), action->GetRunCount(), category, metric,
                            TCoreMetricType::mtString, singleton, value, 0, 0);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.Category = category;
  m.Name = metric;
  m.MetricType = TCoreMetricType::mtString;
  m.Singleton = singleton;
  m.StringValue = value;
  m.IntValue = 0;
  m.FloatValue = 0;
  Post(std::move(m));
}

void TTargetRunner::SendActionGroupEndMessage(const TRef<IQXAction>& action, bool result) {
  if (!action) return;
  TRef<IQXAction> parent = action->GetParent();
  TCoreActionEndGroupMessage m("", 0, "", TQXActionStatus::bsReady, false, "", 0, "", 0);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.ActionResult = result;
  m.ActionStatus = action->GetActionStatus();
  m.OriginalActionID = action->GetOriginalActionID();
  m.TargetCurrentID = ListID();
  m.ActionListInstance = ListInstance();
  m.ParentActionID = action->GetParentActionID();
  m.ParentActionInstance = parent ? parent->GetRunCount() : 0;
  Post(std::move(m));
}

void TTargetRunner::SendActionPausingMessage(const TRef<IQXAction>& action) {
  if (!action) return;
  FState->SetCurrentActionCanSkipPause(action->CanSkipPause());
  FState->SendStateUpdate();
  Post(TCoreActionPausingMessage(action->GetPauseInterval()));
}

void TTargetRunner::SendActionContinuingMessage(const TRef<IQXAction>&) { Post(TCoreActionContinuingMessage(0)); }

void TTargetRunner::SendSetLogTitleMessage(const std::string& title) { Post(TCoreBuildSetLogTitleMessage(title)); }

void TTargetRunner::SendSetActionLogTitleMessage(const TRef<IQXAction>& action, const std::string& title) {
  if (!action) return;
  TCoreActionSetLogTitleMessage m("", 0, "", 0, "");
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.TargetCurrentID = ListID();
  m.ActionListInstance = ListInstance();
  m.LogTitle = title;
  Post(std::move(m));
}

void TTargetRunner::SendExportLogMessage() {
  TRef<IQXAction> next = GetNextAction();
  Post(TCoreBuildExportLogMessage(next ? next->GetObjectID() : std::string()));
}

void TTargetRunner::SendStartMessageGroup(const TRef<IQXAction>& action, const std::string& groupName,
                                          TMessageGroupType groupType, TStatusTag statusTag) {
  FGroupMsgStack.push_back(groupName);
  if (!action) return;
  TCoreActionStartMessageGroupMessage m("", 0, "", 0, TMessageGroupType::gtMessages, "", TStatusTag::Information,
                                        false);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.ActionHidden = action->GetHideActionFromLog();
  m.TargetCurrentID = ListID();
  m.ActionListInstance = ListInstance();
  m.MessageGroupType = groupType;
  m.MessageGroupName = groupName;
  m.Status = statusTag;
  Post(std::move(m));
}

void TTargetRunner::SendEndMessageGroup(const TRef<IQXAction>& action, TStatusTag statusTag) {
  std::string name;
  if (!FGroupMsgStack.empty()) {
    name = FGroupMsgStack.back();
    FGroupMsgStack.pop_back();
  }
  if (!action) return;
  TCoreActionEndMessageGroupMessage m("", "", 0, "", 0, TStatusTag::Information, false);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.ActionHidden = action->GetHideActionFromLog();
  m.TargetCurrentID = ListID();
  m.ActionListInstance = ListInstance();
  m.Status = statusTag;
  m.GroupName = name;
  Post(std::move(m));
}

TRef<IInterface> TTargetRunner::GetApplicationInstance() { return TRef<IInterface>(FApplicationInstance.Get()); }
TRef<IInterface> TTargetRunner::GetDependencyChain() { return TRef<IInterface>(FDependencyChain.Get()); }
TRef<IInterface> TTargetRunner::GetStepper() { return TRef<IInterface>(FStepper.Get()); }
TRef<IInterface> TTargetRunner::GetCurrentActionList() { return TRef<IInterface>(FTarget.Get()); }
std::string TTargetRunner::GetCurrentActionListID() { return ListID(); }

void TTargetRunner::Synchronize(const std::function<void()>& method) {
  if (FSynchronize) FSynchronize(method);
}

void TTargetRunner::LockObject(const std::string& name) { LockList()->Lock(name); }
void TTargetRunner::UnLockObject(const std::string& name) { LockList()->Unlock(name); }

}  // namespace Kestro::Core
