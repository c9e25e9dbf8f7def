// TTargetRunner: its state (the lists running, construction, the current
// and next action, resets) and the commands it takes.
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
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
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.Internal.h"

namespace Kestro::Core {

using namespace TargetRunnerInternal;

// --- TTargetsRunning ---------------------------------------------------------

bool TTargetsRunning::IncTargetCallCount(const std::string& actionListID) {
  std::lock_guard<std::mutex> lock(FLock);
  // True means the list was already counted as running. The first call for an ID stores 1 and
  // returns false; a second call before any decrement makes it 2 and returns true.
  auto [it, added] = FTargetCallCount.try_emplace(actionListID, 1);
  if (added) return false;
  ++it->second;
  return true;
}

// The entry is removed when its count reaches zero, so the next increment reports a first run
// again: 2 becomes 1 and stays, 1 becomes 0 and goes. An unknown ID is ignored.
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
  // This list belongs to the runner alone until the other constructor puts a given one in its
  // place.
  FRunningList = MakeInterface<ITargetsRunning, TTargetsRunning>();
}

// The delegated constructor runs first, so the state and a private running list exist before the
// arguments are applied. If runningList is null the private list stays, and call counts are not
// shared with other runners.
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

// The channels and the log receiver are read once and kept. A null application clears them all, so
// none of a former application's remain in use.
void TTargetRunner::SetApplication(const TRef<IQXApplicationInstance>& appInstance) {
  FApplicationInstance = appInstance;
  FMessageChannel = appInstance ? appInstance->GetActionMessageChannel() : nullptr;
  FVariableMessageChannel = appInstance ? appInstance->GetVariableMessageChannel() : nullptr;
  FLogReceiver = appInstance ? appInstance->GetLogReceiver() : nullptr;
}

TRef<IQXAction> TTargetRunner::GetCurrentAction() { return GuardedGet(FActionLock, FCurrentAction); }

TRef<IQXApplicationInstance> TTargetRunner::SafeApplicationInstance() { return FApplicationInstance; }

// Drops the next action and the list along with the old project. SetTarget has to follow before
// TrySetNextActionToFirstAction can find anything.
void TTargetRunner::SetProject(const TRef<IQXProject>& project) {
  SetNextAction(nullptr);
  ForgetMessageNames();
  FTarget = nullptr;
  FProject = project;
}

// A fatal error belongs to the list that raised it, so the mark is cleared for the new one. A null
// value is accepted and starts no object scope.
void TTargetRunner::SetTarget(const TRef<ITarget>& value) {
  ForgetMessageNames();
  FTarget = value;
  FFatalActionError = false;
  // A run of the list starts with no object names bound in its scope; the
  // names it does not bind are those of the list that runs it (the one the
  // runner's variables belong to), if any.
  if (TRef<IProjectObjectScope> scope = value ? ProjectObjectScopeOf(value->GetParameters()) : nullptr) {
    TRef<IProjectObjectScope> caller = ProjectObjectScopeOf(GetVariableNamespace());
    // When the list's own scope is also the one of the runner's variables, no caller is passed,
    // since the scope would otherwise be its own caller.
    scope->StartObjectScope(SameObject(caller, scope) ? nullptr : caller);
  }
}

// SetProject and SetTarget both call this before they change FTarget, so FNamedTarget does not
// outlast the list it was set for.
void TTargetRunner::ForgetMessageNames() {
  std::lock_guard<std::mutex> lock(FMessageNamesLock);
  FNamedTarget = nullptr;
}

TRef<IQXAction> TTargetRunner::GetNextAction() { return GuardedGet(FActionLock, FNextAction); }
// The lock guards only the pointer. The facts for the state are gathered after it is released, so
// code of the action does not run while other threads wait for FActionLock.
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

// Follows the same order as SetNextAction: pointer under the lock, facts outside it. A null action
// clears the facts shown for the current one.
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

// Returns false without a list, without a root action, or when the root has no executable child.
// In the last case the next action has been set to null.
bool TTargetRunner::TrySetNextActionToFirstAction() {
  if (!FTarget) return false;
  TRef<IQXAction> root = FTarget->GetRootAction();
  if (!root) return false;
  SetNextAction(root->GetFirstExcutableChildAction());
  return static_cast<bool>(GetNextAction());
}

void TTargetRunner::Reset() {
  // A stop left over from an earlier run would otherwise be delivered to the first action of the
  // next one.
  ClearPendingStop();
  SetNextAction(nullptr);
  FRunResult = true;
  FState->SetRunResult(true);
  FLoopAction = FLoopNextAction = nullptr;
  // Written to the state directly, because SetRunState refuses to leave asInteruptStopped and the
  // runner could then not be used again.
  FState->SetTo(TTargetState::asStopped);
  FState->SetBuildStopped(false);
  FFatalActionError = FExceptionOccurred = FExitActionList = false;
  FExceptionBlockStack->Clear();
}

// Clears outcomes without the full Reset: the next action, a pending stop and the loop fields are
// not touched here. The actions themselves are reset only on request and if a list is set.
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
  // The command is stored before the event is set, so the thread that wakes reads the new one.
  // There is a single slot: a later command replaces one not yet read.
  FStepperCommand.store(command);
  FCommandEvent.SetEvent();
}

TSteppingCommand TTargetRunner::WaitForCommand() {
  // Waits without a time limit, so another thread must store a command to let the runner go on.
  FCommandEvent.WaitFor(INFINITE);
  return FStepperCommand.load();
}

// An interrupted stop cannot be undone by a later request. From asInteruptStopping only
// asInteruptStopped is accepted, and from there nothing, so a pause asked for during a stop has no
// effect.
void TTargetRunner::SetRunState(TTargetState state) {
  TTargetState current = FState->GetRunState();
  if (current == TTargetState::asInteruptStopped) return;
  if (current == TTargetState::asInteruptStopping && state != TTargetState::asInteruptStopped) return;
  FState->SetTo(state);
}

// Only asks for the pause; CheckInterrupt later turns asPausing into asPaused. A repeated request
// changes nothing.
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
  // Called on a copy of the reference after the lock is released, so the action may take its time
  // without blocking users of FActionLock. Between actions there is nothing to skip.
  if (current) current->SkipPause();
}

}  // namespace Kestro::Core
