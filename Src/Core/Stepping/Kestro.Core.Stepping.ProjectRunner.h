// The project runner: what a host holds to run a loaded project.
//
// It owns the stepper's task "ProjectRunner", makes the project task for an
// application instance, sends the host's commands and receives
// notifications 20, 50 and 99 on the host's thread when the host pumps its
// event monitor (`Pump`; a host that never pumps receives nothing). It keeps
// a host-side copy of the summary state and calls `OnCompleted` when a run
// has finished and every record it posted on the instance's action and
// variable channels has been handed to each dispatcher's target (the run
// history's writer among them): a host may detach its dispatchers and read
// the history then.
//
// Host sequence: Create, Init(stepper), SetProject(instance, project),
// optionally SetTargetsToRun or a set-up call on the project task, Run,
// pump until OnCompleted, Run again or SetProject, Shutdown.
//
// Threads: every call comes from the host's thread (the one that pumps),
// except Stop and the queries of State(), which any thread may make once
// Init has returned (a signal handler's thread, a watchdog): the state
// they read is written under a lock as the pumping thread receives it.
// A host that takes its records on the main thread (UI dispatchers) pumps
// on the main thread: WaitAndPump there also delivers their batches, and
// returns as soon as one waits.
//
// A run is under way from a Run, StepInto or StepOver that the host's
// state allows (CanRun, CanStepInto, CanStepOver) until its completion
// reaches the pumping thread, just before OnCompleted is called. Stop
// stops the run under way; asked while none is (before the first run,
// after a completion, in OnCompleted, after ResetForRun or SetProject, and
// until the next Run or step), it does nothing and leaves nothing for the
// next run.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Stepping/Kestro.Core.Stepping.ProjectTask.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Stepping/Kestro.Core.Stepping.Tasks.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EProjectRunnerException, Exception);

// The host-side state: every query is False unless a project and a
// controller are present, else the summary flag of that name. Any thread
// may query it while the host's thread updates it.
class TProjectRunnerState {
 public:
  bool CanRun() const { return Flag(&TSummaryState::CanRun); }
  bool CanPause() const { return Flag(&TSummaryState::CanPause); }
  bool CanStop() const { return Flag(&TSummaryState::CanStop); }
  bool CanStepInto() const { return Flag(&TSummaryState::CanStepInto); }
  bool CanStepOver() const { return Flag(&TSummaryState::CanStepOver); }
  bool CanTerminateAction() const { return Flag(&TSummaryState::CanTerminateAction); }
  bool CanSkipPauseInterval() const { return Flag(&TSummaryState::CanSkipPauseInterval); }
  bool CanProcessCommands() const { return Flag(&TSummaryState::CanProcessCommands); }
  bool IsRunning() const { return Flag(&TSummaryState::IsRunning); }
  bool IsStopped() const { return Flag(&TSummaryState::IsStopped); }
  bool IsWaiting() const { return Flag(&TSummaryState::IsWaiting); }
  void SetProjectState(const TSummaryState& state) {
    std::lock_guard<std::mutex> guard(FLock);
    FProjectState = state;
  }
  bool HasProject() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FHasProject;
  }
  bool HasController() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FHasController;
  }

 private:
  friend class TProjectRunner;
  bool Flag(bool TSummaryState::*flag) const {
    std::lock_guard<std::mutex> guard(FLock);
    return FHasProject && FHasController && FProjectState.*flag;
  }
  void SetHasProject(bool value) {
    std::lock_guard<std::mutex> guard(FLock);
    FHasProject = value;
  }
  void SetHasController(bool value) {
    std::lock_guard<std::mutex> guard(FLock);
    FHasController = value;
  }
  mutable std::mutex FLock;  // guards the three fields below
  bool FHasProject = false;
  bool FHasController = false;
  TSummaryState FProjectState;
};

class TProjectRunner {
 public:
  using TOnCompleted = std::function<void(TProjectRunner& runner)>;

  TProjectRunner();
  virtual ~TProjectRunner();
  TProjectRunner(const TProjectRunner&) = delete;
  TProjectRunner& operator=(const TProjectRunner&) = delete;

  // Once; the stepper must be a TStepper. Starts the "ProjectRunner" task.
  void Init(const TRef<IStepper>& debugStepper);
  virtual void SetProject(const TRef<IQXApplicationInstance>& appInstance, const TRef<IQXProject>& project);
  // The lists with these TargetIDs, in order; IDs that name no list are
  // skipped (never run) and returned. Each list runs at most once per run:
  // one the run has already run (named before, or as a dependency of a list
  // named before) is passed over.
  std::vector<std::string> SetTargetsToRun(const TRef<IQXApplicationInstance>& appInstance,
                                           const std::vector<std::string>& targetIDs);
  // Resets the project task before a run: the set-up is made afresh, the
  // run counters start at 0, and the run stands at the start list's first
  // action, which State() says at once (a step it allows is then taken).
  void ResetForRun();
  void Run();
  // Stops the run under way (see above): the run's token is signalled, then
  // command 15 is sent, and every command loop of the run ends at its next
  // check. Any thread may call it (see above); the run's end still comes
  // to the pumping thread.
  void Stop();
  void TerminateAction();
  void SkipPauseInterval();
  // The commands of an interactive host.
  void Pause();
  void StepInto();
  void StepOver();
  // Delivers what the tasks sent to the host, on the calling thread.
  size_t Pump();
  // Waits up to `timeoutMs` for something to deliver, then pumps. On the
  // main thread the work queued for it (a UI dispatcher's batch) ends the
  // wait as well.
  size_t WaitAndPump(uint32_t timeoutMs);
  void Shutdown();
  void ProjectTargetUpdated();

  bool RunResult();
  // Whether the run was stopped on purpose (a stop, or an action that ends
  // the run): such a run need not have run every list it was asked to.
  bool RunStopped();
  const TProjectRunnerState& State() const { return FState; }
  TRef<TProjectTask> ProjectTask() const { return FProjectRunnerTask; }
  void SetOnCompleted(TOnCompleted value) { FOnCompleted = std::move(value); }

 protected:
  virtual void HandleCommandProcessingCompleted();
  virtual TRef<IQXApplicationInstance> DebuggerOnOpenProject(const std::string& projectFile,
                                                             const TRef<IQXApplicationInstance>& parentInstance,
                                                             bool useLogFile, bool hookNamespace);
  virtual bool DebuggerOnReleaseProject(const std::string& projectFile, const std::string& parentProjectFile);
  virtual void DebuggerOnProjectReady(const TRef<IQXApplicationInstance>& appInstance);
  virtual TRef<TProjectTask> CreateProjectRunnerTask(const TRef<IStepper>& stepper,
                                                     const TRef<TOwnerEndpoint>& threadReplyChannel,
                                                     const TRef<TCancellationToken>& cancellationToken);

 private:
  void CheckStepper();
  // A run is under way from here when `allowed` (see above).
  void BeginRun(bool allowed);
  // The run under way has ended: a stop asked for it is dropped.
  void EndRun();
  void Send(int32_t command);
  void OnTaskMessage(TTaskControl& task, int32_t id, const TTaskValue& value);

  TRef<IStepper> FStepper;
  TProjectRunnerState FState;
  // Written on the host's thread (Init, Shutdown) under FControllerLock,
  // which Stop takes to read it from another thread.
  TRef<TTaskControl> FDebugController;
  // Whether a run is under way (see above); under FControllerLock, which
  // Stop holds while it stops the run, so that a stop and a run's end come
  // one after the other.
  bool FRunUnderWay = false;
  std::mutex FControllerLock;
  TRef<TProjectTask> FProjectRunnerTask;
  std::vector<TRef<ITarget>> FTargetsToRun;
  TOnCompleted FOnCompleted;
  TRef<TTaskEventMonitor> FMonitor;
};

}  // namespace Kestro::Core
