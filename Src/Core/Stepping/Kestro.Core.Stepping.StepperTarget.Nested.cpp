/*
 * Forwards stepper calls to whatever NestedDebugTarget returns. The forwarding methods ask for it
 * once and keep it in a local reference, so the null check and the call concern the same object
 * even if the choice changes meanwhile. Interrupts also consult the nested target's state first,
 * while run and step commands and UpdateRunState go straight through.
 */
#include "Core/Stepping/Kestro.Core.Stepping.StepperTarget.Nested.h"

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"

namespace Kestro::Core {

// Made once under the lock, so callers on different threads get the same object and a listener set
// on it is still there at the next call.
TRef<ISteppingTargetState> TDebugTargetNested::FallBackState() {
  std::lock_guard<std::mutex> lock(FFallBackLock);
  if (!FFallBackState) FFallBackState = TRef<ISteppingTargetState>(MakeObject<TTargetRunnerState>());
  return FFallBackState;
}

TRef<ITargetParamValueList> TDebugTargetNested::GetParamValues() {
  auto n = NestedDebugTarget();
  return n ? n->GetParamValues() : nullptr;
}

void TDebugTargetNested::SetParamValues(const TRef<ITargetParamValueList>& params) {
  if (auto n = NestedDebugTarget()) n->SetParamValues(params);
}

TRef<ISteppingTargetState> TDebugTargetNested::GetStepState() {
  auto n = NestedDebugTarget();
  return n ? n->GetStepState() : FallBackState();
}

bool TDebugTargetNested::GetRunResult() {
  auto n = NestedDebugTarget();
  // Having nothing to run counts as success, not as a failure.
  return n ? n->GetRunResult() : true;
}

TRef<ITarget> TDebugTargetNested::GetTarget() {
  auto n = NestedDebugTarget();
  return n ? n->GetTarget() : nullptr;
}

TRef<IVariableNameSpace> TDebugTargetNested::GetVariableNamespace() {
  auto n = NestedDebugTarget();
  return n ? n->GetVariableNamespace() : nullptr;
}

void TDebugTargetNested::SetVariableNamespace(const TRef<IVariableNameSpace>& value) {
  if (auto n = NestedDebugTarget()) n->SetVariableNamespace(value);
}

void TDebugTargetNested::SendRunCommand() {
  if (auto n = NestedDebugTarget()) n->SendRunCommand();
}

void TDebugTargetNested::SendStepOverCommand() {
  if (auto n = NestedDebugTarget()) n->SendStepOverCommand();
}

void TDebugTargetNested::SendStepIntoCommand() {
  if (auto n = NestedDebugTarget()) n->SendStepIntoCommand();
}

void TDebugTargetNested::HandleInteruptWithStop(IStepper& stepper) {
  auto n = NestedDebugTarget();
  if (n && n->GetStepState()->CanPause()) n->HandleInteruptWithStop(stepper);
}

void TDebugTargetNested::InteruptWithPause() {
  auto n = NestedDebugTarget();
  if (n && n->GetStepState()->CanPause()) n->InteruptWithPause();
}

void TDebugTargetNested::InteruptWithStop() {
  auto n = NestedDebugTarget();
  if (n && n->GetStepState()->CanStop()) n->InteruptWithStop();
}

void TDebugTargetNested::InteruptWithTerminateAction() {
  auto n = NestedDebugTarget();
  if (n && n->GetStepState()->CanTerminateAction()) {
    n->InteruptWithTerminateAction();
    // Unlike the other interrupts, this one also reports that command processing is complete. The
    // state is fetched again after the interrupt, not reused from the check.
    DoOnProcessCommandsComplete(n, n->GetStepState());
  }
}

void TDebugTargetNested::InteruptWithSkipPauseInterval() {
  auto n = NestedDebugTarget();
  if (n && n->GetStepState()->CanSkipPauseInterval()) n->InteruptWithSkipPauseInterval();
}

TSteppingCommand TDebugTargetNested::WaitForCommand() {
  auto n = NestedDebugTarget();
  // Without a nested target the answer comes at once, so a caller waiting for a command is not
  // blocked.
  return n ? n->WaitForCommand() : TSteppingCommand::Run;
}

void TDebugTargetNested::UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult,
                                        bool interupted, const std::string& errorMsg,
                                        const std::string& errorActionDesc) {
  if (auto n = NestedDebugTarget())
    n->UpdateRunState(runResult, isPaused, buildStopped, buildStoppedResult, interupted, errorMsg, errorActionDesc);
}

void TDebugTargetNested::HandleCompleted() {
  // Goes through GetStepState, so it marks the nested target's own state as stopped, or the
  // fallback state when there is none. A state without the setter interface is left unchanged.
  if (auto setter = GetStepState().As<ISteppingTargetStateSetter>()) setter->SetTo(TTargetState::asStopped);
}

}  // namespace Kestro::Core
