/*
 * Runs targets on a stack above a base target, passes host commands down to the current one and
 * reports state changes up to the host. Init sets the base target; ProcessCommands then pushes a
 * target, runs it on the calling thread and puts stack and listener back afterwards. A state
 * change goes from Listener to OnTargetStateChanged, which stores the new summary and calls
 * SendState; a host command enters through HandleMessage. The stack, the summary and the project
 * hooks have a lock each, and targets and hooks are called after those locks are released.
 */
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"

#include <algorithm>
#include <iterator>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

TStepper::TStepper() : FSendState(true) {}

TStepper::TStepper(const TRef<TCancellationToken>& tokenOverride)
    : FCancelationTokenOverride(tokenOverride), FSendState(false) {}

TStepper::~TStepper() {
  // The states may outlive the stepper: take its listener off them.
  if (FBaseTarget) {
    if (auto state = FBaseTarget->GetStepState()) state->SetOnStateChanged(nullptr);
  }
}

TOnSteppingStateChanged TStepper::Listener() {
  // The lambda holds a bare pointer and no reference, so it must come off a state before the
  // stepper goes. The destructor and Reset see to the base target, and ProcessCommands puts back
  // the listener it found.
  return [this](ISteppingTargetState& state) { OnTargetStateChanged(state); };
}

void TStepper::PushTarget(const TRef<IStepperTarget>& value) {
  if (!value) throw Exception("Nil target is being pushed on the stack!");
  TLockGuard guard(FTargetStackLock);
  FTargetStack.push_back(value);
}

TRef<IStepperTarget> TStepper::PopTarget() {
  TLockGuard guard(FTargetStackLock);
  if (FTargetStack.empty()) return nullptr;
  TRef<IStepperTarget> top = std::move(FTargetStack.back());
  FTargetStack.pop_back();
  return top;
}

// Gives null on an empty stack, where CurrentTarget would fall back to the base target.
TRef<IStepperTarget> TStepper::PeekTarget() {
  TLockGuard guard(FTargetStackLock);
  return FTargetStack.empty() ? nullptr : FTargetStack.back();
}

int32_t TStepper::TargetCount() {
  TLockGuard guard(FTargetStackLock);
  return static_cast<int32_t>(FTargetStack.size());
}

// With A and then B pushed this gives B; once both are popped it gives the base target, which is
// null before Init and after Reset.
TRef<IStepperTarget> TStepper::CurrentTarget() {
  TLockGuard guard(FTargetStackLock);
  return FTargetStack.empty() ? FBaseTarget : FTargetStack.back();
}

void TStepper::UpdateStackTarget(bool runResult, bool isPaused, bool isBuildStopped, bool buildStoppedResult,
                                 bool interupted, const std::string& errorMsg, const std::string& errorActionDesc) {
  TRef<IStepperTarget> top;
  {
    TLockGuard guard(FTargetStackLock);
    // When the outermost run ends nothing is left on the stack, so its outcome is not passed on
    // from here; the base target is not told.
    if (FTargetStack.empty()) return;
    top = FTargetStack.back();
  }
  // The target is called outside the stack lock: its handler may post
  // messages, which can wait for back-pressure.
  top->UpdateRunState(runResult, isPaused, isBuildStopped, buildStoppedResult, interupted, errorMsg,
                      errorActionDesc);
}

// Runs debugTarget to its end, then hands its outcome to the target beneath. With A on the stack
// and B passed in, the stack is A, B during the run; afterwards B is popped and A gets
// UpdateRunState with B's results.
void TStepper::ProcessCommands(const TRef<IStepperTarget>& debugTarget, TSteppingMode stepMode,
                               const TRef<IQXAction>& firstAction) {
  // Both lambdas below capture these by reference: collect fills them, and restore hands on
  // whatever they hold when it is called.
  bool runResult = false, paused = false, buildStopped = true, stopResult = false, interrupted = false;
  std::string errorMsg, errorAction;

  // A null target throws here, before the stack or a listener has changed, so there is nothing to
  // restore.
  PushTarget(debugTarget);
  TRef<ISteppingTargetState> state = debugTarget->GetStepState();
  TOnSteppingStateChanged remembered = state->GetOnStateChanged();
  state->ResetErrors();
  state->SetOnStateChanged(Listener());

  // The pop must come first, or UpdateStackTarget would report the outcome to the target that has
  // just finished instead of the one below it.
  auto restore = [&] {
    PopTarget();
    UpdateStackTarget(runResult, paused, buildStopped, stopResult, interrupted, errorMsg, errorAction);
    state->SetOnStateChanged(remembered);
  };
  auto collect = [&] {
    // Follows the last host command HandleMessage accepted, not the stepMode argument: true after
    // a step over, false after a run.
    paused = FStepMode.load() != TSteppingMode::None;
    buildStopped = state->GetBuildStopped();
    stopResult = state->GetBuildStoppedResult();
    runResult = state->GetRunResult();
    errorMsg = state->GetErrorMsgs();
    errorAction = state->GetErrorActionDesc();
    interrupted = state->GetIsInteruptedStopped() || state->GetIsInteruptedStopping();
  };

  try {
    debugTarget->ProcessCommands(*this, stepMode, firstAction);
    collect();
  } catch (const Exception& e) {
    // An action list called with bad parameters: the caller goes on with a
    // failed run that is not a stop. The class is known by name, since the
    // parameter layer sits above this one.
    if (std::string_view(e.ClassName()) == "ETargetParameterException") {
      collect();
      // Set after collect, which would otherwise overwrite both values from the state.
      buildStopped = false;
      stopResult = true;
    } else {
      // Any other failure is handed down as a stopped run with a false result and no error text;
      // the details travel with the exception, which is thrown again.
      runResult = false;
      paused = false;
      buildStopped = true;
      stopResult = false;
      interrupted = false;
      errorMsg.clear();
      errorAction.clear();
    }
    restore();
    throw;
  } catch (...) {
    runResult = false;
    paused = false;
    buildStopped = true;
    stopResult = false;
    interrupted = false;
    errorMsg.clear();
    errorAction.clear();
    restore();
    throw;
  }
  restore();
}

void TStepper::Init(const TRef<IStepperTarget>& baseTarget) {
  if (!baseTarget) throw EArgumentException("ABaseTarget in TStepper.Init was passed as nil");
  {
    TLockGuard guard(FTargetStackLock);
    FBaseTarget = baseTarget;
  }
  TRef<ISteppingTargetState> state = baseTarget->GetStepState();
  // Attached before the first summary is copied, so a change that falls between the two steps is
  // not lost.
  state->SetOnStateChanged(Listener());
  // The initial summary goes to the host whatever it was before.
  {
    std::lock_guard<std::mutex> lock(FSummaryLock);
    FSummaryState.Assign(*state);
  }
  SendState();
}

// Puts the base target's state through the same comparison as a listener call, so an unchanged
// summary sends nothing. Nested targets on the stack are not looked at.
void TStepper::TargetUpdated() {
  TRef<IStepperTarget> base;
  {
    TLockGuard guard(FTargetStackLock);
    base = FBaseTarget;
  }
  if (base) OnTargetStateChanged(*base->GetStepState());
}

void TStepper::Reset() {
  TRef<IStepperTarget> base;
  std::vector<TRef<IStepperTarget>> stack;
  {
    TLockGuard guard(FTargetStackLock);
    // Stack and base target move into locals, so their references are dropped after the lock is
    // released and no target is destroyed while it is held. The step mode, summary and hooks stay
    // as they are.
    stack.swap(FTargetStack);
    base = std::move(FBaseTarget);
    FBaseTarget = nullptr;
  }
  if (base) {
    if (auto state = base->GetStepState()) state->SetOnStateChanged(nullptr);
  }
}

// The override wins over the token of the worker's own task; with neither, the result is null.
TRef<TCancellationToken> TStepper::GetCancellationToken() {
  if (FCancelationTokenOverride) return FCancelationTokenOverride;
  TTaskControl* task = Task();
  return task ? task->CancellationToken() : nullptr;
}

void TStepper::OnTargetStateChanged(ISteppingTargetState& state) {
  {
    // Comparing and storing under one lock keeps two threads from both announcing the same change.
    std::lock_guard<std::mutex> lock(FSummaryLock);
    if (!FSummaryState.IsDifferent(state)) return;
    FSummaryState.Assign(state);
  }
  // Must stay outside the block above: SendState reads the summary under FSummaryLock, a plain
  // mutex that the same thread cannot take twice.
  SendState();
}

TSummaryState TStepper::SummaryState() { return GuardedGet(FSummaryLock, FSummaryState); }

void TStepper::SendState() {
  if (!FSendState) return;
  TTaskControl* task = Task();
  if (!task) return;
  try {
    // The summary is read afresh, so after two quick changes both messages may carry the later
    // state.
    task->Comm().Send(StepperMsg::SummaryStateChanged, TTaskValue(SummaryState()));
  } catch (const std::exception&) {
    // The host only misses one state change: the next change sends the whole
    // summary again.
  }
}

namespace {

// A command the host sends the stepper: the state of the current target must
// allow it; it sets the stepping mode and is handed to the target.
struct TStepperCommand {
  int32_t Id;
  bool (ISteppingTargetState::*Allowed)();
  TSteppingMode Mode;
  void (IStepperTarget::*Send)();
};

// For step over, HandleMessage finds its row by ID, asks CanStepOver, stores SteppingOver and
// calls SendStepOverCommand. The rows other than the two steps set the mode back to None.
const TStepperCommand kStepperCommands[] = {
    {StepperMsg::Run, &ISteppingTargetState::CanRun, TSteppingMode::None, &IStepperTarget::SendRunCommand},
    {StepperMsg::StepInto, &ISteppingTargetState::CanStepInto, TSteppingMode::SteppingInto,
     &IStepperTarget::SendStepIntoCommand},
    {StepperMsg::StepOver, &ISteppingTargetState::CanStepOver, TSteppingMode::SteppingOver,
     &IStepperTarget::SendStepOverCommand},
    {StepperMsg::Pause, &ISteppingTargetState::CanPause, TSteppingMode::None, &IStepperTarget::InteruptWithPause},
    {StepperMsg::Stop, &ISteppingTargetState::CanStop, TSteppingMode::None, &IStepperTarget::InteruptWithStop},
    {StepperMsg::TerminateAction, &ISteppingTargetState::CanTerminateAction, TSteppingMode::None,
     &IStepperTarget::InteruptWithTerminateAction},
    {StepperMsg::SkipPauseInterval, &ISteppingTargetState::CanSkipPauseInterval, TSteppingMode::None,
     &IStepperTarget::InteruptWithSkipPauseInterval},
};

}  // namespace

void TStepper::HandleMessage(int32_t id, const TTaskValue& /*value*/) {
  const TStepperCommand* command = std::find_if(std::begin(kStepperCommands), std::end(kStepperCommands),
                                                [id](const TStepperCommand& c) { return c.Id == id; });
  // IDs without a row, the timer's Pump among them, end here.
  if (command == std::end(kStepperCommands)) return;
  TRef<IStepperTarget> target = CurrentTarget();
  if (!target) return;
  TRef<ISteppingTargetState> state = target->GetStepState();
  if (!(state.Get()->*command->Allowed)()) return;
  // Stored before the command is sent, because the thread running the target may wake at once and
  // read the mode.
  FStepMode.store(command->Mode);
  (target.Get()->*command->Send)();
}

void TStepper::Cleanup() {
  TTaskControl* task = Task();
  // A worker that ends without cancellation leaves the target alone.
  if (!task || !task->CancellationToken()->IsCancelled()) return;
  TRef<IStepperTarget> target = CurrentTarget();
  if (target && target->GetStepState()->CanStop()) target->InteruptWithStop();
}

TRef<TTaskControl> TStepper::CreateOmniTask(const std::string& name) {
  // The worker goes in as a bare pointer, with a counted reference to the stepper beside it.
  auto task = MakeObject<TTaskControl>(name, static_cast<TTaskWorker*>(this), TRef<IInterface>(this));
  task->SetTimer(100, StepperMsg::Pump);
  return task;
}

void TStepper::InternalSync(const std::function<void()>& method) { Synchronize(method); }

// The hook getters return copies, so a hook runs without FHookLock held and may be replaced
// meanwhile.
TOnOpenProject TStepper::GetOnOpenProject() { return GuardedGet(FHookLock, FOnOpenProject); }
void TStepper::SetOnOpenProject(TOnOpenProject value) { GuardedSet(FHookLock, FOnOpenProject, std::move(value)); }
TOnReleaseProject TStepper::GetOnReleaseProject() { return GuardedGet(FHookLock, FOnReleaseProject); }
void TStepper::SetOnReleaseProject(TOnReleaseProject value) {
  GuardedSet(FHookLock, FOnReleaseProject, std::move(value));
}
TOnProjectReady TStepper::GetOnProjectReady() { return GuardedGet(FHookLock, FOnProjectReady); }
void TStepper::SetOnProjectReady(TOnProjectReady value) { GuardedSet(FHookLock, FOnProjectReady, std::move(value)); }

bool TStepper::OpenProject(TRef<IQXApplicationInstance>& projectInstance, const std::string& projectFile,
                           const TRef<IQXApplicationInstance>& parentInstance, bool useLogFile, bool hookNamespace) {
  TOnOpenProject hook = GetOnOpenProject();
  // Without a hook projectInstance keeps its old value; when the hook fails to open the project it
  // becomes null.
  if (!hook) return false;
  TRef<IQXApplicationInstance> opened;
  InternalSync([&] { opened = hook(projectFile, parentInstance, useLogFile, hookNamespace); });
  projectInstance = opened;
  return static_cast<bool>(opened);
}

bool TStepper::ReleaseProject(const TRef<IQXApplicationInstance>& appInstance,
                              const TRef<IQXApplicationInstance>& parentInstance) {
  TOnReleaseProject hook = GetOnReleaseProject();
  if (!hook) return false;
  // The hook gets file names, not instances; a missing instance gives an empty name.
  std::string file = appInstance ? appInstance->GetProjectFileName() : std::string();
  std::string parentFile = parentInstance ? parentInstance->GetProjectFileName() : std::string();
  bool result = false;
  InternalSync([&] { result = hook(file, parentFile); });
  return result;
}

void TStepper::ProjectReady(const TRef<IQXApplicationInstance>& appInstance) {
  TOnProjectReady hook = GetOnProjectReady();
  if (!hook) return;
  InternalSync([&] { hook(appInstance); });
}

}  // namespace Kestro::Core
