#include "Core/Stepping/Kestro.Core.Stepping.ProjectTask.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "Core/Messaging/Kestro.Core.Messaging.Channel.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Project/Kestro.Core.Project.Proxy.h"
#include "Core/Stepping/Kestro.Core.Stepping.ExceptionFrames.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.Windows.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

TProjectTask::TProjectTask(const TRef<IStepper>& stepper, const TRef<TOwnerEndpoint>& threadReplyChannel,
                           const TRef<TCancellationToken>& cancellationToken)
    : FThreadReplyChannel(threadReplyChannel), FCancellationToken(cancellationToken), FStepper(stepper) {}

TProjectTask::~TProjectTask() = default;

TRef<IStepperTarget> TProjectTask::NestedDebugTarget() { return FTargetRunnerTarget; }

void TProjectTask::SetProject(const TRef<IQXApplicationInstance>& appInstance, const TRef<IQXProject>& project) {
  FProject = nullptr;
  FApplication = nullptr;
  FRunFromAction = nullptr;
  FRunFromActionList = nullptr;
  FTargetRunner = nullptr;
  FTargetRunnerTarget = nullptr;
  FListsRun = nullptr;
  if (!appInstance || !project) return;
  FApplication = appInstance;
  FProject = project;
  FListsRun = MakeObject<TTargetDependencyChain>();
  auto runner = MakeObject<TTargetDependencyRunner>(appInstance, FStepper, nullptr, project->GetVariables(),
                                                    TRef<ITargetDependencyChain>(FListsRun.Get()), nullptr);
  FTargetRunner = TRef<ITargetDependencyRunner>(runner.Get());
  FTargetRunnerTarget = TRef<IStepperTarget>(runner.Get());
  FTargetRunner->SetSyncMethod([this](const std::function<void()>& m) { InternalSync(m); });
  FTargetRunner->SetProject(project);
  AtStartListsFirstAction();
  FTargetRunner->SetScriptDebuggerEnable(FEnableScriptDebugger);
  FTargetRunner->SetEnableBreakPoints(FEnableBreakPoints);
}

void TProjectTask::AtStartListsFirstAction() {
  FTargetRunner->SetTarget(FProject->GetActionLists()->GetStartActionList());
  FTargetRunner->TrySetNextActionToFirstAction();
}

void TProjectTask::SetEnableBreakPoints(bool value) {
  FEnableBreakPoints = value;
  if (FTargetRunner) FTargetRunner->SetEnableBreakPoints(value);
}

void TProjectTask::SetEnableScriptDebugger(bool value) {
  FEnableScriptDebugger = value;
  if (FTargetRunner) FTargetRunner->SetScriptDebuggerEnable(value);
}

void TProjectTask::InternalSync(const std::function<void()>& method) { FStepper->InternalSync(method); }

void TProjectTask::Reset() {
  FSetupDone = false;
  if (FTargetRunner) {
    FTargetRunner->Reset();
    // The runner's reset forgets its next action, and the stepper takes a
    // step only when the state says there is an action to step to: the run
    // is put back where a new project starts, so a step asked for after the
    // reset starts the run there, as the state then says it may.
    if (FProject) AtStartListsFirstAction();
  }
  if (FListsRun) FListsRun->Clear();
  if (FProject) FProject->ResetBuildStatus();
  if (FApplication) {
    if (TRef<IVariableNameSpace> ns = FApplication->GetVariableNameSpace()) {
      for (const char* name : {"IGNOREDERRORS", "ERRORCOUNT", "RVIGNOREDRUNERRORS", "RVRUNERRORS"})
        ns->SetVariableValue(name, Variant(static_cast<int32_t>(0)));
    }
  }
}

TRef<ITargetParamValueList> TProjectTask::GetParamValues() {
  return FTargetRunnerTarget ? FTargetRunnerTarget->GetParamValues() : nullptr;
}

void TProjectTask::SetParamValues(const TRef<ITargetParamValueList>& params) {
  if (!FTargetRunnerTarget) return;
  TRef<ITargetParamValueList> own = FTargetRunnerTarget->GetParamValues();
  if (own) {
    own->Clear();
    if (params) own->Apply(params);
  }
}

bool TProjectTask::TrySetNextActionToFirstAction() {
  if (FTargetRunner) FTargetRunner->TrySetNextActionToFirstAction();
  return true;
}

TRef<IQXAction> TProjectTask::FirstExecutableOf(const TRef<ITarget>& target) {
  TRef<IQXAction> root = target ? target->GetRootAction() : nullptr;
  return root ? root->GetFirstExcutableChildAction() : nullptr;
}

TRef<IQXAction> TProjectTask::GetFirstExecutableAction(bool& rootHasChildren) {
  TRef<IQXAction> first = FirstExecutableOf(FRunFromActionList);
  rootHasChildren = static_cast<bool>(first);
  return first;
}

bool TProjectTask::RunsWithoutStartAction() {
  if (FTargetsToRun.empty()) return !IsEmptyList(FRunFromActionList);
  return !std::all_of(FTargetsToRun.begin(), FTargetsToRun.end(), IsEmptyList);
}

// --- set-up -----------------------------------------------------------------------

bool TProjectTask::StateIs(bool stopped, bool paused) {
  TRef<ISteppingTargetState> s = GetStepState();
  return (stopped && s->GetIsStopped()) || (paused && s->GetIsPaused());
}

void TProjectTask::SetupForRun() {
  if (FTargetRunner && StateIs(true, true)) {
    FRunFromActionList = FProject->GetActionLists()->GetStartActionList();
    FRunFromAction = FirstExecutableOf(FRunFromActionList);
    FTargetsToRun.clear();
    FStartMode = TProjectStartMode::smRun;
    FIsAutoBuild = false;
  }
  FSetupDone = true;
}

void TProjectTask::SetupForRunTargets(const std::vector<TRef<ITarget>>& targetsToRun) {
  if (FTargetRunner && StateIs(true, true)) {
    // A run of chosen lists starts in the first of them, at the first action
    // any of them runs. The project's start list plays no part: whether the
    // run starts at all is decided by its start action, and a project need
    // not have a start list with actions (nor one at all) to have lists that
    // run by name.
    FTargetsToRun = targetsToRun;
    FRunFromActionList =
        targetsToRun.empty() ? FProject->GetActionLists()->GetStartActionList() : targetsToRun.front();
    FRunFromAction = FirstExecutableOf(FRunFromActionList);
    for (size_t i = 1; !FRunFromAction && i < targetsToRun.size(); ++i)
      FRunFromAction = FirstExecutableOf(targetsToRun[i]);
    FStartMode = TProjectStartMode::smRun;
    FIsAutoBuild = false;
  }
  FSetupDone = true;
}

void TProjectTask::SetupForStepInto() {
  if (FTargetRunner && StateIs(true, true)) {
    FRunFromActionList = FProject->GetActionLists()->GetStartActionList();
    FRunFromAction = FirstExecutableOf(FRunFromActionList);
    FStartMode = TProjectStartMode::smRun;
    FIsAutoBuild = false;
  }
  FSetupDone = true;
}

void TProjectTask::SetupForStepOver() { SetupForStepInto(); }

void TProjectTask::SetupForRunActionList(const TRef<ITarget>& actionList) {
  if (FTargetRunner && StateIs(true, false)) {
    FRunFromActionList = actionList;
    FRunFromAction = FirstExecutableOf(actionList);
    FTargetsToRun.clear();
    FStartMode = TProjectStartMode::smRunSelectedAction;
    FIsAutoBuild = false;
  }
  FSetupDone = true;
}

void TProjectTask::SetupForRunFrom(const TRef<ITarget>& actionList, const TRef<IQXAction>& action) {
  if (FTargetRunner && StateIs(true, false)) {
    FRunFromActionList = actionList;
    FRunFromAction = action;
    FTargetsToRun.clear();
    FStartMode = TProjectStartMode::smStartFromAction;
    FIsAutoBuild = false;
  }
  FSetupDone = true;
}

void TProjectTask::SetupForRunRestart(const TRef<ITarget>& actionList, const TRef<IQXAction>& action) {
  if (FTargetRunner && StateIs(true, false)) {
    FRunFromActionList = actionList;
    FRunFromAction = action;
    FTargetsToRun.clear();
    FStartMode = TProjectStartMode::smRunSelectedAction;
    FIsAutoBuild = false;
  }
  FSetupDone = true;
}

namespace {
// The copy takes over the run-time data of the action it was made from, and
// so do its children, child by child, when they were copied too.
void InjectTree(const TRef<IQXAction>& copy, const TRef<IQXAction>& source, bool children) {
  copy->Inject(source);
  if (!children) return;
  const int32_t n = std::min(copy->GetChildActionCount(), source->GetChildActionCount());
  for (int32_t i = 0; i < n; ++i) InjectTree(copy->GetChildAction(i), source->GetChildAction(i), true);
}
}  // namespace

void TProjectTask::SetupForRunSelected(const TRef<ITarget>& actionList,
                                       const std::vector<TRef<IQXAction>>& selectedActions, bool includeChildren) {
  FTargetsToRun.clear();
  if (!FProject || !FApplication) {
    FSetupDone = true;
    return;
  }
  // A selection set up before and not run is dropped first.
  if (FOriginalProject) EndSelectionRun();
  const TRef<IQXApplicationInstance> app = FApplication;
  const TRef<IQXProject> real = FProject;
  auto proxy = TProjectProxy::CreateProxy(real);
  const TRef<IQXProject> proxyProject(proxy.Get());
  SetProject(app, proxyProject);
  FOriginalProject = real;
  // The new dependency runner's state is the one the host hears about.
  FStepper->Init(TRef<IStepperTarget>(this));
  if (StateIs(true, false)) {
    FRunFromAction = nullptr;
    FSelectedActions = selectedActions;
    FIncludeChildren = includeChildren;
    FRunFromActionList = actionList;
    FIsAutoBuild = false;
  }
  if (!FRunFromActionList) throw Exception("Action List is nil in TDebuggerWorker.RunSelection");
  app->SetEntryActionListID(FRunFromActionList->GetID());

  TRef<ITarget> list = TCoreIoC::Resolve<ITarget>();
  list->SetRootObject(TRef<ISerializable>(proxy.Get()));
  if (TRef<ITargetParametersCollection> params = list->GetParameters())
    params->SetParentNamespace(proxyProject->GetVariables());
  list->SetID(FRunFromActionList->GetID());
  list->SetTargetID(FRunFromActionList->GetTargetID());
  list->SetParentInstanceID(FRunFromActionList->GetParentInstanceID());
  list->SetListName(includeChildren ? "Select Actions and Children" : "Select Actions");
  TRef<IQXAction> root = list->GetRootAction();
  auto take = [&](const TRef<IQXAction>& source) {
    // The copies keep the IDs of the actions they stand for.
    TRef<IQXAction> copy = source->CloneAction(includeChildren, TRef<ISerializable>(proxy.Get()), false);
    InjectTree(copy, source, includeChildren);
    copy->SetParent(root);
  };
  for (const auto& selected : selectedActions) {
    if (!selected) continue;
    take(selected);
    if (selected->GetActionType() == TQXActionType::atTryAction) {
      auto frame = MakeObject<TQXExceptionFrame>();
      frame->SetTryAction(selected);
      for (const TRef<IQXAction>& part : {frame->GetCatchAction(), frame->GetFinallyAction(), frame->GetEndAction()})
        if (part) take(part);
    }
  }
  proxyProject->GetActionLists()->PushTarget(list);
  FSelectionList = list;
  TRef<IQXAction> first = FirstExecutableOf(list);
  if (!first) return;  // nothing to run: the set-up stays not done
  FRunFromAction = first;
  FRunFromActionList = list;
  FStartMode = includeChildren ? TProjectStartMode::smRunSelectedActionAndChildren
                               : TProjectStartMode::smRunSelectedAction;
  FSetupDone = true;
}

void TProjectTask::EndSelectionRun() {
  if (!FOriginalProject) return;
  if (FSelectionList && FProject) FProject->GetActionLists()->PopTarget(FSelectionList);
  const TRef<IQXApplicationInstance> app = FApplication;
  const TRef<IQXProject> real = FOriginalProject;
  FOriginalProject = nullptr;
  FSelectionList = nullptr;
  SetProject(app, real);
  FStepper->Init(TRef<IStepperTarget>(this));
  FRunFromAction = nullptr;
  FRunFromActionList = nullptr;
}

// --- the command worker -------------------------------------------------------------

void TProjectTask::SendRunCommand() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(FControllerLock);
    running = static_cast<bool>(FTaskController);
  }
  if (running)
    TDebugTargetNested::SendRunCommand();
  else
    StartCommandProcessing(TSteppingMode::None, FRunFromAction);
}

void TProjectTask::SendStepIntoCommand() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(FControllerLock);
    running = static_cast<bool>(FTaskController);
  }
  if (running)
    TDebugTargetNested::SendStepIntoCommand();
  else
    StartCommandProcessing(TSteppingMode::SteppingInto, nullptr);
}

void TProjectTask::SendStepOverCommand() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(FControllerLock);
    running = static_cast<bool>(FTaskController);
  }
  if (running)
    TDebugTargetNested::SendStepOverCommand();
  else
    StartCommandProcessing(TSteppingMode::SteppingOver, nullptr);
}

void TProjectTask::StartCommandProcessing(TSteppingMode mode, const TRef<IQXAction>& startAction) {
  TRef<IStepperTarget> self(this);
  TRef<TProjectTask> owner(this);
  TRef<IStepper> stepper = FStepper;
  auto task = MakeObject<TTaskControl>("CentralProcessing", [](TTaskControl& t) {
    auto stepperParam = std::any_cast<TRef<IStepper>>(t.Param("Stepper"));
    auto target = std::any_cast<TRef<IStepperTarget>>(t.Param("StepperTarget"));
    auto steppingMode = static_cast<TSteppingMode>(std::any_cast<int>(t.Param("SteppingMode")));
    auto start = std::any_cast<TRef<IQXAction>>(t.Param("StartAction"));
    stepperParam->ProcessCommands(target, steppingMode, start);
  });
  task->SetParameter("Stepper", stepper);
  task->SetParameter("StepperTarget", self);
  task->SetParameter("SteppingMode", static_cast<int>(mode));
  task->SetParameter("StartAction", startAction);
  task->SetCancellationToken(FCancellationToken);
  // The end handler runs on the worker that started the task (the stepper's
  // "ProjectRunner"); without one it runs on the task's own thread.
  TTaskControl* worker = TTaskControl::Current();
  task->SetOwner(worker ? worker->AsOwner() : nullptr,
                 [owner](TTaskControl& t, std::exception_ptr error) { owner->CommandProcessingCompleted(t, error); });
  {
    std::lock_guard<std::mutex> lock(FControllerLock);
    FTaskController = task;
  }
  task->Start();
}

void TProjectTask::CommandProcessingCompleted(TTaskControl&, std::exception_ptr error) {
  if (FOriginalProject) {
    // A selection run: its end is announced here when the list stopped, the
    // selected actions take back their stored dynamic properties, and the
    // real project comes back.
    if (FTargetRunner && GetStepState()->GetIsStopped()) {
      SendEndMessage(GetRunResult(), GetStepState()->GetBuildStopped(), std::string(), 0, GetStepState());
      FTargetRunner->SetTarget(nullptr);
      for (const auto& a : FSelectedActions)
        if (a) a->LoadDynamicProperties();
    }
    EndSelectionRun();
    FSelectedActions.clear();
  }
  // Every record the run posted (its end among them) and every change of
  // its variables has reached each target subscribed to the instance's
  // channels (the run history's writer, the host's own) before the host
  // hears that the run completed: a host may then read the history and
  // let its dispatchers go. Waited for here, on the stepper's worker, so
  // that the host's thread goes on pumping meanwhile (its main-thread
  // queue, which delivers a UI dispatcher's messages, among it).
  if (FApplication) {
    WaitUntilDelivered(FApplication->GetActionMessageChannel());
    WaitUntilDelivered(FApplication->GetVariableMessageChannel());
  }
  if (error && FThreadReplyChannel) FThreadReplyChannel->Send(StepperMsg::CommandWorkerFailed, TTaskValue(error));
  if (FThreadReplyChannel) FThreadReplyChannel->Send(StepperMsg::CommandProcessingCompleted);
  std::lock_guard<std::mutex> lock(FControllerLock);
  FTaskController = nullptr;
}

// --- command handlers ----------------------------------------------------------------

void TProjectTask::RunList(IStepper& stepper, const TRef<ITarget>& target, bool first,
                           const TRef<IQXAction>& startAction) {
  if (!FTargetRunner || !FProject) return;
  TRef<ISteppingTargetState> state = GetStepState();
  if (state->GetIsStopped()) {
    Assert(static_cast<bool>(target), "FRunFromActionList in nil in TDebuggerWorker.DoRun");
    FTargetRunner->Reset();
    FTargetRunner->SetTarget(target);
    if (first && FApplication) FApplication->SetEntryActionListID(target->GetID());
    // A list without an action to start at still runs when it holds
    // something (comments, disabled actions, dependencies): it is announced
    // and runs its enabled dependencies, if any. An empty list runs nothing.
    if (!startAction && IsEmptyList(target)) return;
    FTargetRunner->SetNextAction(startAction);
    if (startAction && FTargetRunner->CheckBreakCondition(startAction)) {
      if (first) SendStartMessage(false, TWindowsUtils::WindowsUserID(), FIsAutoBuild);
      stepper.ProcessCommands(FTargetRunnerTarget, TSteppingMode::SteppingInto, startAction);
      return;
    }
    if (first) SendStartMessage(false, TWindowsUtils::WindowsUserID(), FIsAutoBuild);
    stepper.ProcessCommands(FTargetRunnerTarget, TSteppingMode::None, startAction);
    return;
  }
  if (!state->GetIsPaused())
    throw EActionListRunnerException("Invalid ActionListRunner state when TDebuggerWorker.DoRun Called. ");
  stepper.ProcessCommands(FTargetRunnerTarget, TSteppingMode::None, nullptr);
}

void TProjectTask::HandleCommandRun(IStepper& stepper) {
  if (!FTargetsToRun.empty()) {
    // The first list that holds something (actions, runnable or not, or
    // dependencies) announces the run's start: an empty list starts nothing.
    bool first = true;
    for (const auto& list : FTargetsToRun) {
      // A list this run has run already, chosen before or as a dependency
      // of a list chosen before, is not run again: as a build tool builds
      // each target at most once per invocation.
      if (FListsRun && FListsRun->HasRun(list->GetTargetID())) continue;
      const TRef<IQXAction> start = FirstExecutableOf(list);
      RunList(stepper, list, first, start);
      if (!IsEmptyList(list)) first = false;
      // A list that failed or was stopped ends the run.
      if (!GetRunResult() || GetStepState()->GetBuildStopped()) break;
      // Run: a later list that depends on it, or names it, does not run it
      // again.
      if (FListsRun) FListsRun->MarkAsRun(list->GetTargetID());
    }
    return;
  }
  RunList(stepper, FRunFromActionList, true, FRunFromAction);
}

void TProjectTask::HandleCommandRunFrom(IStepper& stepper, const TRef<IQXAction>&) { HandleCommandRun(stepper); }

void TProjectTask::HandleStep(IStepper& stepper, TSteppingMode mode) {
  if (!FTargetRunner) return;
  TRef<ISteppingTargetState> state = GetStepState();
  if (state->GetIsStopped()) {
    FTargetRunner->Reset();
    FTargetRunner->SetTarget(FRunFromActionList);
    if (FApplication && FRunFromActionList) FApplication->SetEntryActionListID(FRunFromActionList->GetID());
    if (!FRunFromAction && IsEmptyList(FRunFromActionList)) return;
    FTargetRunner->SetNextAction(FRunFromAction);
    SendStartMessage(false, TWindowsUtils::WindowsUserID(), FIsAutoBuild);
    stepper.ProcessCommands(FTargetRunnerTarget, TSteppingMode::SteppingInto, FRunFromAction);
  } else if (state->GetIsPaused()) {
    stepper.ProcessCommands(FTargetRunnerTarget, mode, FTargetRunner->GetNextAction());
  } else {
    throw EActionListRunnerException("Invalid ActionListRunner state when TDebuggerWorker.DoRun Called. ");
  }
}

void TProjectTask::HandleCommandStepInto(IStepper& stepper) { HandleStep(stepper, TSteppingMode::SteppingInto); }
void TProjectTask::HandleCommandStepIntoFrom(IStepper& stepper, const TRef<IQXAction>&) {
  HandleStep(stepper, TSteppingMode::SteppingInto);
}
void TProjectTask::HandleCommandStepOver(IStepper& stepper) { HandleStep(stepper, TSteppingMode::SteppingOver); }
void TProjectTask::HandleCommandStepOverFrom(IStepper& stepper, const TRef<IQXAction>&) {
  HandleStep(stepper, TSteppingMode::SteppingOver);
}

// --- announcements ---------------------------------------------------------------------

void TProjectTask::SendStartMessage(bool isRestart, const std::string& startedBy, bool isAutoBuild) {
  TRef<IMessageChannel> channel = FApplication ? FApplication->GetActionMessageChannel() : nullptr;
  const std::string file = FProject ? FProject->GetFileName() : std::string();
  if (channel) {
    // Filled by field name: the restart and automatic-start flags are easy
    // to swap in a positional call.
    TCoreBuildStartMessage m("", "", "", false, false);
    m.ProjectFile = file;
    m.ServerProjectID.clear();
    m.StartedBy = startedBy;
    m.IsAutoStart = isAutoBuild;
    m.IsRestart = isRestart;
    // The run's rows are in the history before its first action runs: a
    // crash at any later moment leaves a run that reads as unfinished
    // instead of no run at all.
    TRef<IQXLogReceiver> receiver = FApplication->GetLogReceiver();
    const int64_t handled = receiver ? receiver->GetRunStartsHandled() : 0;
    channel->GetQueue().PostMessage(std::move(m));
    if (receiver && channel->GetEnabled()) receiver->WaitForRunStartsHandled(handled + 1);
  }
  if (FTargetRunner)
    FTargetRunner->SendSetLogTitleMessage(
        file.empty() ? std::string("Unsaved Project") : std::filesystem::path(file).filename().string());
  ProjectRunnerMessageService()->SendProjectMessage(TProjectStartedMessage(FProject, FStartMode, false));
  FBuildEndMessageSent = false;
  FBuildStartMessageSent = true;
}

void TProjectTask::SendEndMessage(bool runResult, bool isStopped, const std::string& errorActionID,
                                  int32_t errorActionInstance, const TRef<ISteppingTargetState>& state) {
  if (FBuildEndMessageSent) return;
  if (!state->GetIsStopped() && !state->GetIsFinished()) return;
  if (TRef<IMessageChannel> channel = FApplication ? FApplication->GetActionMessageChannel() : nullptr) {
    TCoreBuildEndMessage m("", 0, false, false);
    // The error action names the action that failed the run: a run that
    // succeeded (an error handled by a Catch, or ignored) names none, so the
    // run history records no failure for it.
    if (!runResult) {
      m.ErrorActionID = errorActionID;
      m.ErrorActionInstance = errorActionInstance;
    }
    m.BuildResult = runResult;
    m.BuildStopped = isStopped;
    channel->GetQueue().PostMessage(std::move(m));
  }
  ProjectRunnerMessageService()->SendProjectMessage(TProjectCompletedMessage(FProject, runResult, false));
  FBuildEndMessageSent = true;
  FBuildStartMessageSent = false;
}

void TProjectTask::DoOnProcessCommandsComplete(const TRef<IStepperTarget>& target,
                                               const TRef<ISteppingTargetState>& state) {
  TRef<ISteppingTargetState> s = GetStepState();
  if (FTargetRunner && (s->GetIsFinished() || s->GetIsStopped())) {
    // A run in which nothing was runnable (an empty start list, comments
    // only) is still a whole run: announced before it ends, so hosts and the
    // run history see its start as well.
    if (!FBuildStartMessageSent) SendStartMessage(false, TWindowsUtils::WindowsUserID(), FIsAutoBuild);
    SendEndMessage(s->GetRunResult(), s->GetBuildStopped(), FTargetRunner->GetErrorActionID(),
                   FTargetRunner->GetErrorActionInstance(), s);
    FTargetRunner->SetTarget(nullptr);
  }
  TDebugTargetNested::DoOnProcessCommandsComplete(target, state);
}

}  // namespace Kestro::Core
