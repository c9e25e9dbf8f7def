/*
 * Holds where a run stands and works out from that which host commands are allowed at the moment.
 * The runner reports the action being executed and the one that follows as plain facts; the
 * command rules combine these with the run state each time they are asked, so no answer is stored.
 * A summary is a by-value picture of those answers, which can be compared with an earlier one to
 * see whether anything changed. Changing a state notifies nobody: the listener is called only
 * through SendStateUpdate.
 */
#include "Core/Stepping/Kestro.Core.Stepping.States.h"

#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

const char* TargetStateName(TTargetState state) noexcept {
  switch (state) {
    case TTargetState::asInteruptStopping: return "asInteruptStopping";
    case TTargetState::asInteruptStopped: return "asInteruptStopped";
    case TTargetState::asStopped: return "asStopped";
    case TTargetState::asStopping: return "asStopping";
    case TTargetState::asPausing: return "asPausing";
    case TTargetState::asPaused: return "asPaused";
    case TTargetState::asStepping: return "asStepping";
    case TTargetState::asRunning: return "asRunning";
  }
  // Reached only by a value outside the enumeration; callers get an empty text, never null. With
  // no default case above, a compiler can warn when a new state lacks a name.
  return "";
}

// --- TSteppingTargetState ---------------------------------------------------

bool TSteppingTargetState::GetIsFinished() {
  // Read once into a local, so both comparisons judge the same state even if another thread
  // changes it in between.
  TTargetState s = GetRunState();
  return s == TTargetState::asInteruptStopping || s == TTargetState::asInteruptStopped;
}

bool TSteppingTargetState::GetIsDebugging() {
  TTargetState s = GetRunState();
  return s == TTargetState::asPaused || s == TTargetState::asStepping || s == TTargetState::asRunning;
}

TOnSteppingStateChanged TSteppingTargetState::GetOnStateChanged() { return GuardedGet(FTextLock, FOnStateChanged); }

void TSteppingTargetState::SetOnStateChanged(TOnSteppingStateChanged value) {
  GuardedSet(FTextLock, FOnStateChanged, std::move(value));
}

std::string TSteppingTargetState::GetErrorActionDesc() { return GuardedGet(FTextLock, FErrorActionDesc); }

std::string TSteppingTargetState::GetErrorMsgs() { return GuardedGet(FTextLock, FErrorMsgs); }

void TSteppingTargetState::SetErrorActionDesc(const std::string& value) {
  GuardedSet(FTextLock, FErrorActionDesc, value);
}

void TSteppingTargetState::SetErrorMsgs(const std::string& value) { GuardedSet(FTextLock, FErrorMsgs, value); }

void TSteppingTargetState::ResetErrors() {
  std::lock_guard<std::mutex> lock(FTextLock);
  FErrorMsgs.clear();
  FErrorActionDesc.clear();
}

void TSteppingTargetState::SendStateUpdate() {
  // A nested call from inside the listener does nothing.
  if (FCallingDoOnStateChange.exchange(true)) return;
  // Clears the flag on every way out, also when the listener throws; otherwise all later updates
  // would be dropped.
  struct TClear {
    std::atomic<bool>& Flag;
    ~TClear() { Flag.store(false); }
  } clear{FCallingDoOnStateChange};
  // Works on a copy, so FTextLock is not held during the call. The listener can then read the
  // error texts or replace itself without locking the same mutex twice.
  TOnSteppingStateChanged listener = GetOnStateChanged();
  if (listener) listener(*this);
}

// Leaves the run result, the terminate flag, the error texts and the listener alone. With the stop
// result back at true, GetRunResult depends on the run result only.
void TSteppingTargetState::Reset() {
  SetTo(TTargetState::asStopped);
  FBuildStopped.store(false);
  FBuildStoppedResult.store(true);
}

// Unlike Reset, this keeps the run state and the stop result, and withdraws the permission to
// terminate.
void TSteppingTargetState::ResetBuildStatus() {
  FBuildStopped.store(false);
  FCanTerminate.store(false);
}

// Accepts any transition; whether a change makes sense is for the caller to decide.
void TSteppingTargetState::SetTo(TTargetState newState) {
  if (FRunState.load() == newState) return;
  TLockGuard guard(FStateLock);
  FRunState.store(newState);
}

void TSteppingTargetState::Assign(TSteppingTargetState& source) {
  SetTo(source.GetRunState());
  FBuildStopped.store(source.FBuildStopped.load());
  FBuildStoppedResult.store(source.FBuildStoppedResult.load());
  FCanTerminate.store(source.FCanTerminate.load());
}

// --- TTargetRunnerState -----------------------------------------------------

bool TTargetRunnerState::StoppedOrPaused() {
  TTargetState s = GetRunState();
  return s == TTargetState::asStopped || s == TTargetState::asPaused;
}

// A run that is pausing does not count as moving, so a second pause is refused while the first is
// being reached.
bool TTargetRunnerState::Moving() {
  TTargetState s = GetRunState();
  return s == TTargetState::asStepping || s == TTargetState::asRunning;
}

// Having no next action is enough: a new state is finished until SetNextActionFacts supplies one,
// and so is a run whose last action is still executing.
bool TTargetRunnerState::GetIsFinished() { return TSteppingTargetState::GetIsFinished() || !FHasNextAction.load(); }

// Needs no next action, unlike the two step commands.
bool TTargetRunnerState::CanRun() { return StoppedOrPaused(); }

bool TTargetRunnerState::CanStepOver() { return StoppedOrPaused() && FHasNextAction.load(); }

bool TTargetRunnerState::CanStepInto() {
  if (!StoppedOrPaused() || !FHasNextAction.load()) return false;
  TQXActionType t = FNextActionType.load();
  return t == TQXActionType::atAsyncAction || t == TQXActionType::atRunActionListAction ||
         t == TQXActionType::atIncludeProjectAction;
}

// The current action decides if there is one, and the next action only between actions. With a
// standard action executing and an asynchronous one next, a pause is allowed; once the current
// action is cleared, it is refused.
bool TTargetRunnerState::CanPause() {
  if (!Moving()) return false;
  if (FHasCurrentAction.load()) return FCurrentActionType.load() != TQXActionType::atAsyncAction;
  if (FHasNextAction.load()) return FNextActionType.load() != TQXActionType::atAsyncAction;
  return true;
}

bool TTargetRunnerState::CanStop() {
  TTargetState s = GetRunState();
  return s == TTargetState::asPaused || s == TTargetState::asStepping || s == TTargetState::asRunning;
}

bool TTargetRunnerState::CanTerminateAction() {
  // A running script ends on a terminate wherever it runs (a condition or a
  // Before script comes before the action's own window).
  if (FScriptRunning.load()) return true;
  // The run's own terminate flag must be set as well. With it set, an action that cannot terminate
  // is still accepted while its script engine runs; with it clear, both action flags count for
  // nothing.
  if (FHasCurrentAction.load())
    return FCanTerminate.load() && (FCurrentActionCanTerminate.load() || FCurrentActionEngineIsRunning.load());
  if (FHasNextAction.load())
    return FCanTerminate.load() && (FNextActionCanTerminate.load() || FNextActionEngineIsRunning.load());
  return false;
}

// The flag belongs to the current action, yet a next action is required too: after the last one
// there is nothing to skip to.
bool TTargetRunnerState::CanSkipPauseInterval() {
  return Moving() && FHasNextAction.load() && FCurrentActionCanSkipPause.load();
}

// The copy has no listener and empty error texts, so SendStateUpdate on it calls nobody.
TRef<ISteppingTargetState> TTargetRunnerState::Clone() {
  auto copy = MakeObject<TTargetRunnerState>();
  copy->Assign(*this);
  return TRef<ISteppingTargetState>(copy);
}

void TTargetRunnerState::Assign(TSteppingTargetState& source) {
  TSteppingTargetState::Assign(source);
  // A source of another kind supplies only the base fields; the action facts here then keep their
  // old values.
  auto* runner = dynamic_cast<TTargetRunnerState*>(&source);
  if (!runner) return;
  FHasNextAction.store(runner->FHasNextAction.load());
  FNextActionType.store(runner->FNextActionType.load());
  // The next action's can-terminate and engine-running flags are not copied:
  // a copy reports them False.
  FNextActionCanTerminate.store(false);
  FNextActionEngineIsRunning.store(false);
  FHasCurrentAction.store(runner->FHasCurrentAction.load());
  FCurrentActionType.store(runner->FCurrentActionType.load());
  FCurrentActionCanTerminate.store(runner->FCurrentActionCanTerminate.load());
  FCurrentActionEngineIsRunning.store(runner->FCurrentActionEngineIsRunning.load());
  FCurrentActionCanSkipPause.store(runner->FCurrentActionCanSkipPause.load());
  FScriptRunning.store(runner->FScriptRunning.load());
}

void TTargetRunnerState::SetCurrentActionFacts(const TStateActionFacts* facts) {
  if (!facts) {
    // Cleared first, so that the rules stop consulting the facts before these are reset.
    FHasCurrentAction.store(false);
    FCurrentActionType.store(TQXActionType::atStandardAction);
    FCurrentActionCanTerminate.store(false);
    FCurrentActionEngineIsRunning.store(false);
    FCurrentActionCanSkipPause.store(false);
    return;
  }
  FCurrentActionType.store(facts->ActionType);
  FCurrentActionCanTerminate.store(facts->CanTerminate);
  FCurrentActionEngineIsRunning.store(facts->EngineIsRunning);
  FCurrentActionCanSkipPause.store(facts->CanSkipPause);
  // Stored last: when there was no action before, a rule on another thread that sees true finds
  // the facts already in place.
  FHasCurrentAction.store(true);
}

// Follows the same store order as the current action's facts. CanSkipPause is not taken over, as
// the skip rule looks at the current action only.
void TTargetRunnerState::SetNextActionFacts(const TStateActionFacts* facts) {
  if (!facts) {
    FHasNextAction.store(false);
    FNextActionType.store(TQXActionType::atStandardAction);
    FNextActionCanTerminate.store(false);
    FNextActionEngineIsRunning.store(false);
    return;
  }
  FNextActionType.store(facts->ActionType);
  FNextActionCanTerminate.store(facts->CanTerminate);
  FNextActionEngineIsRunning.store(facts->EngineIsRunning);
  FHasNextAction.store(true);
}

// --- TSummaryState ----------------------------------------------------------

namespace {
TSummaryState SummaryOf(ISteppingTargetState& state) {
  TSummaryState s;
  s.CanTerminateAction = state.CanTerminateAction();
  s.CanSkipPauseInterval = state.CanSkipPauseInterval();
  s.CanPause = state.CanPause();
  s.CanRun = state.CanRun();
  s.CanStepOver = state.CanStepOver();
  s.CanStepInto = state.CanStepInto();
  s.CanStop = state.CanStop();
  // The state has no such flag, so true is a fixed value that callers may replace.
  s.CanProcessCommands = true;
  // While stepping or pausing, this flag and the two below are all false.
  s.IsStopped = state.GetIsStopped();
  s.IsRunning = state.GetIsRunning();
  s.IsWaiting = state.GetIsPaused();
  return s;
}
}  // namespace

void TSummaryState::Assign(ISteppingTargetState& state) { *this = SummaryOf(state); }

bool TSummaryState::IsDifferent(const TSummaryState& other) const { return !(*this == other); }

bool TSummaryState::IsDifferent(ISteppingTargetState& state) const {
  TSummaryState s = SummaryOf(state);
  // Takes over this summary's own value, because SummaryOf always gives true; a summary holding
  // false would otherwise differ from every state.
  s.CanProcessCommands = CanProcessCommands;
  return !(*this == s);
}

}  // namespace Kestro::Core
