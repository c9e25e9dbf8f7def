/*
 * Runs the command loop that stepper targets share and keeps the run state the loop tests.
 * ProcessCommands makes the first step, then repeats wait and dispatch until the run result turns
 * false, the state is stopped or finished, or the stepper's token is cancelled. The command
 * handlers are left to subclasses, so the loop learns of their effect only through GetRunResult
 * and GetStepState. TStepperTarget supplies that state from FState, into which UpdateRunState also
 * merges the outcome of a nested run.
 */
#include "Core/Stepping/Kestro.Core.Stepping.Target.h"

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"

namespace Kestro::Core {

void TStepperTargetBase::ProcessCommands(IStepper& stepper, TSteppingMode initialStepMode,
                                         const TRef<IQXAction>& firstAction) {
  try {
    ProcessInitialStepMode(stepper, initialStepMode, firstAction);
    ProcessCommandsUntilStopped(stepper);
    HandleCompleted();
  } catch (...) {
    // The callback is called here and after the try block, not inside it, so an exception thrown
    // by the callback on the normal path cannot make it run twice.
    DoOnProcessCommandsComplete(TRef<IStepperTarget>(this), GetStepState());
    throw;
  }
  DoOnProcessCommandsComplete(TRef<IStepperTarget>(this), GetStepState());
}

void TStepperTargetBase::ProcessInitialStepMode(IStepper& stepper, TSteppingMode mode,
                                                const TRef<IQXAction>& firstAction) {
  TRef<IQXAction> start = firstAction;
  if (!start) {
    bool rootHasChildren = false;
    start = GetFirstExecutableAction(rootHasChildren);
    // If the root has children but none can start, a subclass that returns true here gets the
    // plain command without an action. With false, rootHasChildren is still true, so control
    // passes the next check and reaches the throw.
    if (!start && RunsWithoutStartAction()) {
      switch (mode) {
        case TSteppingMode::None: HandleCommandRun(stepper); break;
        case TSteppingMode::SteppingInto: HandleCommandStepInto(stepper); break;
        case TSteppingMode::SteppingOver: HandleCommandStepOver(stepper); break;
      }
      return;
    }
    if (!rootHasChildren) return;
  }
  if (!start) throw Exception("ProcessInitialStepMode - first action is nil");
  switch (mode) {
    case TSteppingMode::None: HandleCommandRunFrom(stepper, start); break;
    case TSteppingMode::SteppingInto: HandleCommandStepIntoFrom(stepper, start); break;
    case TSteppingMode::SteppingOver: HandleCommandStepOverFrom(stepper, start); break;
  }
}

// A stepper without a token counts as not cancelled. The stop is handled here, on the loop's own
// thread, before the caller leaves the loop.
bool TStepperTargetBase::InteruptHasOccurred(IStepper& stepper) {
  TRef<TCancellationToken> token = stepper.GetCancellationToken();
  if (token && token->IsCancelled()) {
    HandleInteruptWithStop(stepper);
    return true;
  }
  return false;
}

void TStepperTargetBase::ProcessCommandsUntilStopped(IStepper& stepper) {
  for (;;) {
    TRef<ISteppingTargetState> state = GetStepState();
    // Tested before the wait, so a run that ended during the initial step or the last command does
    // not block for another command.
    if (!GetRunResult() || state->GetIsStopped() || state->GetIsFinished()) break;
    // The token is read once before each wait, not during it.
    if (InteruptHasOccurred(stepper)) break;
    // Sent before blocking, so the state is reported while the target waits.
    state->SendStateUpdate();
    TSteppingCommand command = WaitForCommand();
    ProcessSingleCommand(stepper, command);
  }
}

void TStepperTargetBase::ProcessSingleCommand(IStepper& stepper, TSteppingCommand command) {
  switch (command) {
    case TSteppingCommand::Run: HandleCommandRun(stepper); break;
    case TSteppingCommand::StepOver: HandleCommandStepOver(stepper); break;
    case TSteppingCommand::StepInto:
      HandleCommandStepInto(stepper);
      // A step into is only accepted before an action that runs a nested
      // list: when that returns, this target goes on running unless the
      // host's last accepted command was a step over.
      if (stepper.GetStepMode() != TSteppingMode::SteppingOver) SendRunCommand();
      break;
    default:
      // Pause, stop, terminate and skip reach the target through the
      // Interupt operations.
      break;
  }
}

void TStepperTargetBase::DoOnProcessCommandsComplete(const TRef<IStepperTarget>& target,
                                                     const TRef<ISteppingTargetState>& state) {
  if (FOnProcessCommandsComplete) FOnProcessCommandsComplete(target, state);
}

// --- TStepperTarget ----------------------------------------------------------

TStepperTarget::TStepperTarget(const TRef<IVariableNameSpace>& variableNamespace)
    : FParamValues(MakeInterface<ITargetParamValueList, TTargetParamValueList>()),
      FVariableNamespace(variableNamespace),
      FState(MakeInterface<ITargetRunnerStateSetter, TTargetRunnerState>()) {}

TStepperTarget::~TStepperTarget() = default;

// The list object itself stays and only its contents change, so a reference obtained from
// GetParamValues sees the new values. Null leaves the list empty.
void TStepperTarget::SetParamValues(const TRef<ITargetParamValueList>& params) {
  FParamValues->Clear();
  if (params) FParamValues->Apply(params);
}

TRef<ISteppingTargetState> TStepperTarget::GetStepState() { return TRef<ISteppingTargetState>(FState.Get()); }

void TStepperTarget::UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult,
                                    bool interupted, const std::string& errorMsg,
                                    const std::string& errorActionDesc) {
  // The interrupt is set second so that it replaces a pause when both flags are true. With neither
  // flag the run state is left as it was.
  if (isPaused) FState->SetTo(TTargetState::asPaused);
  if (interupted) FState->SetTo(TTargetState::asInteruptStopped);
  FState->SetRunResult(runResult);
  std::string msg = FState->GetErrorMsgs();
  // Message and description are chosen separately: with "A" stored and "B" passed in, "A" stays,
  // yet an empty stored description still takes the one passed in.
  if (msg.empty()) msg = errorMsg;
  std::string desc = FState->GetErrorActionDesc();
  if (desc.empty()) desc = errorActionDesc;
  FState->SetBuildStopped(buildStopped);
  FState->SetBuildStoppedResult(buildStoppedResult);
  FState->SetErrorMsgs(msg);
  FState->SetErrorActionDesc(desc);
}

// Also reached when the loop ended through a false run result or a cancellation.
void TStepperTarget::HandleCompleted() { FState->SetTo(TTargetState::asStopped); }

TRef<IQXAction> TStepperTarget::GetFirstExecutableAction(bool& rootHasChildren) {
  TRef<IQXAction> root = FTarget ? FTarget->GetRootAction() : nullptr;
  // A missing target or root gives false, the same as a root without children. True with a null
  // result means that children exist but none can be executed.
  rootHasChildren = root && root->GetHasChildActions();
  return rootHasChildren ? root->GetFirstExcutableChildAction() : nullptr;
}

}  // namespace Kestro::Core
