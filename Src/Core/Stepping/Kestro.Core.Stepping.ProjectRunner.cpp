#include "Core/Stepping/Kestro.Core.Stepping.ProjectRunner.h"

#include "Core/Stepping/Kestro.Core.Stepping.Application.h"

namespace Kestro::Core {

TProjectRunner::TProjectRunner() {
  FMonitor = MakeObject<TTaskEventMonitor>();
  FMonitor->SetOnTaskMessage([this](TTaskControl& t, int32_t id, const TTaskValue& v) { OnTaskMessage(t, id, v); });
  FMonitor->SetOnTaskTerminated([](TTaskControl&, std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
}

TProjectRunner::~TProjectRunner() {
  try {
    Shutdown();
  } catch (...) {
    // A destructor must not raise; the task has ended either way.
  }
  if (FStepper) FStepper->Reset();
  FProjectRunnerTask = nullptr;
}

void TProjectRunner::CheckStepper() {
  if (!FStepper)
    throw EProjectRunnerException(
        "Init needs to be called before interacting with the Project Runner. The stepper has not been initialise.");
}

void TProjectRunner::Init(const TRef<IStepper>& debugStepper) {
  if (FStepper) throw EProjectRunnerException("Init can only be called once for the project runner.");
  if (!debugStepper || !dynamic_cast<TTaskWorker*>(debugStepper.Get()))
    throw EProjectRunnerException("The debug stepper passed to TProjectRunner is not an omni thread worker.");
  FStepper = debugStepper;
  FStepper->SetOnOpenProject([this](const std::string& file, const TRef<IQXApplicationInstance>& parent,
                                    bool useLog, bool hook) { return DebuggerOnOpenProject(file, parent, useLog, hook); });
  FStepper->SetOnReleaseProject(
      [this](const std::string& file, const std::string& parent) { return DebuggerOnReleaseProject(file, parent); });
  FStepper->SetOnProjectReady([this](const TRef<IQXApplicationInstance>& app) { DebuggerOnProjectReady(app); });
  TRef<TTaskControl> controller = FStepper->CreateOmniTask("ProjectRunner");
  if (!controller)
    throw EProjectRunnerException("The ProjectRunner could not create a controller for the stepper.");
  {
    std::lock_guard<std::mutex> guard(FControllerLock);
    FDebugController = controller;
  }
  FMonitor->Monitor(FDebugController);
  FState.SetHasController(true);
  FDebugController->Start();
  FDebugController->WaitForInit();
}

TRef<TProjectTask> TProjectRunner::CreateProjectRunnerTask(const TRef<IStepper>& stepper,
                                                           const TRef<TOwnerEndpoint>& threadReplyChannel,
                                                           const TRef<TCancellationToken>& cancellationToken) {
  return MakeObject<TProjectTask>(stepper, threadReplyChannel, cancellationToken);
}

void TProjectRunner::SetProject(const TRef<IQXApplicationInstance>& appInstance, const TRef<IQXProject>& project) {
  CheckStepper();
  FState.SetHasProject(false);
  FStepper->Reset();
  FProjectRunnerTask = nullptr;
  if (!appInstance || !project || !FDebugController) return;
  FProjectRunnerTask = CreateProjectRunnerTask(FStepper, TRef<TOwnerEndpoint>(&FDebugController->Comm()),
                                               FDebugController->CancellationToken());
  FProjectRunnerTask->SetProject(appInstance, project);
  FStepper->Init(TRef<IStepperTarget>(FProjectRunnerTask.Get()));
  FState.SetHasProject(true);
}

std::vector<std::string> TProjectRunner::SetTargetsToRun(const TRef<IQXApplicationInstance>& appInstance,
                                                         const std::vector<std::string>& targetIDs) {
  CheckStepper();
  FTargetsToRun.clear();
  std::vector<std::string> missing;
  TRef<IQXProject> project = appInstance ? appInstance->GetProject() : nullptr;
  for (const auto& id : targetIDs) {
    TRef<ITarget> list = project ? project->GetActionLists()->GetListByTargetID(id) : nullptr;
    if (list)
      FTargetsToRun.push_back(list);
    else
      missing.push_back(id);
  }
  return missing;
}

void TProjectRunner::ResetForRun() {
  CheckStepper();
  if (!FProjectRunnerTask) return;
  FProjectRunnerTask->Reset();
  // The reset changed the state the steps are checked against: the stepper
  // learns it (and tells the host, as of any change), and the host's copy
  // says it at once, so a step the state allows is one the stepper takes.
  FStepper->TargetUpdated();
  TSummaryState summary;
  summary.Assign(*FProjectRunnerTask->GetStepState());
  FState.SetProjectState(summary);
}

void TProjectRunner::Send(int32_t command) {
  if (!FState.CanProcessCommands() || !FDebugController) return;
  FDebugController->Post(command);
}

void TProjectRunner::BeginRun(bool allowed) {
  if (!allowed) return;
  std::lock_guard<std::mutex> guard(FControllerLock);
  FRunUnderWay = true;
}

void TProjectRunner::EndRun() {
  std::lock_guard<std::mutex> guard(FControllerLock);
  FRunUnderWay = false;
  // A stop of the run that ended must not stop the next.
  if (FDebugController) FDebugController->CancellationToken()->Reset();
}

void TProjectRunner::Run() {
  CheckStepper();
  if (!FState.CanProcessCommands() || !FProjectRunnerTask) return;
  if (!FProjectRunnerTask->SetupDone()) {
    if (FTargetsToRun.empty())
      FProjectRunnerTask->SetupForRun();
    else
      FProjectRunnerTask->SetupForRunTargets(FTargetsToRun);
  }
  BeginRun(FState.CanRun());
  FDebugController->Post(StepperMsg::Run);
}

void TProjectRunner::Stop() {
  CheckStepper();
  // Under the lock that ends a run (EndRun): a stop either comes while the
  // run is under way, and its cancelled token is reset when the run ends,
  // or it finds no run and leaves nothing behind for the next. The host's
  // thread may shut the controller down meanwhile: then there is none.
  std::lock_guard<std::mutex> guard(FControllerLock);
  if (!FDebugController || !FRunUnderWay || !FState.CanProcessCommands()) return;
  // The token first: a runner reads it before each wait for a command, so
  // the stop command that wakes it must find the token already cancelled,
  // or the runner may take the command, still see the run going on, and
  // wait again for a command that never comes.
  FDebugController->CancellationToken()->Cancel();
  FDebugController->Post(StepperMsg::Stop);
}

void TProjectRunner::TerminateAction() {
  CheckStepper();
  Send(StepperMsg::TerminateAction);
}

void TProjectRunner::SkipPauseInterval() {
  CheckStepper();
  Send(StepperMsg::SkipPauseInterval);
}

void TProjectRunner::Pause() {
  CheckStepper();
  Send(StepperMsg::Pause);
}

void TProjectRunner::StepInto() {
  CheckStepper();
  if (FProjectRunnerTask && !FProjectRunnerTask->SetupDone()) FProjectRunnerTask->SetupForStepInto();
  BeginRun(FState.CanStepInto());
  Send(StepperMsg::StepInto);
}

void TProjectRunner::StepOver() {
  CheckStepper();
  if (FProjectRunnerTask && !FProjectRunnerTask->SetupDone()) FProjectRunnerTask->SetupForStepOver();
  BeginRun(FState.CanStepOver());
  Send(StepperMsg::StepOver);
}

size_t TProjectRunner::Pump() { return FMonitor->Pump(); }

size_t TProjectRunner::WaitAndPump(uint32_t timeoutMs) { return FMonitor->WaitAndPump(timeoutMs); }

void TProjectRunner::Shutdown() {
  if (!FDebugController) return;
  TRef<TTaskControl> controller = FDebugController;
  controller->CancellationToken()->Cancel();
  // The worker's end hook stops the current target, and the worker waits for
  // "CentralProcessing" before it ends.
  controller->Terminate();
  {
    std::lock_guard<std::mutex> guard(FControllerLock);
    FDebugController = nullptr;
    FRunUnderWay = false;
  }
  FState.SetHasController(false);
}

void TProjectRunner::ProjectTargetUpdated() {
  CheckStepper();
  FStepper->TargetUpdated();
}

bool TProjectRunner::RunResult() { return FProjectRunnerTask ? FProjectRunnerTask->GetRunResult() : false; }

bool TProjectRunner::RunStopped() {
  return FProjectRunnerTask && FProjectRunnerTask->GetStepState()->GetBuildStopped();
}

void TProjectRunner::HandleCommandProcessingCompleted() {
  // Before the host hears of it: a stop asked from now on (in OnCompleted
  // too) finds no run.
  EndRun();
  if (FOnCompleted) FOnCompleted(*this);
}

void TProjectRunner::OnTaskMessage(TTaskControl&, int32_t id, const TTaskValue& value) {
  switch (id) {
    case StepperMsg::CommandProcessingCompleted: HandleCommandProcessingCompleted(); break;
    case StepperMsg::SummaryStateChanged: FState.SetProjectState(std::any_cast<TSummaryState>(value)); break;
    case StepperMsg::CommandWorkerFailed: std::rethrow_exception(std::any_cast<std::exception_ptr>(value));
    default: break;
  }
}

TRef<IQXApplicationInstance> TProjectRunner::DebuggerOnOpenProject(const std::string&,
                                                                   const TRef<IQXApplicationInstance>&, bool, bool) {
  return nullptr;
}

bool TProjectRunner::DebuggerOnReleaseProject(const std::string&, const std::string&) { return false; }

void TProjectRunner::DebuggerOnProjectReady(const TRef<IQXApplicationInstance>&) {}

}  // namespace Kestro::Core
