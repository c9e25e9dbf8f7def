// The project task: the whole project as the stepper's base target.
//
// It owns a dependency runner over the list a run starts with, and the chain
// of the lists a run has run: a run of several lists runs a list that an
// earlier one of them ran (as a list asked for or as a dependency) no
// second time as a later one's dependency, as a build tool builds a target
// once per invocation; each run starts with none run. It decides from
// the host's set-up call where the run starts (the start list, chosen lists,
// one list, one action), starts the command-processing worker
// "CentralProcessing" on the first run or step command, and marks the
// beginning and end of the run: a run-start record and a log title on the
// action channel and project-run message 1281 at the start, a run-end record
// and 1282 at the end. When "CentralProcessing" ends it tells the host:
// notification 99 with the exception that ended it, if any, then 20.
#pragma once

#include <string>
#include <vector>

#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Stepping/Kestro.Core.Stepping.RunMessages.h"
#include "Core/Stepping/Kestro.Core.Stepping.StepperTarget.Nested.h"
#include "Core/Stepping/Kestro.Core.Stepping.Tasks.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

class TProjectTask : public TDebugTargetNested {
 public:
  TProjectTask(const TRef<IStepper>& stepper, const TRef<TOwnerEndpoint>& threadReplyChannel,
               const TRef<TCancellationToken>& cancellationToken);
  ~TProjectTask() override;

  // Both given: a new dependency runner over the project's start list.
  void SetProject(const TRef<IQXApplicationInstance>& appInstance, const TRef<IQXProject>& project);
  // Clears the set-up, resets the runner to the start list's first action
  // (as SetProject leaves it), the lists run and the project's run status,
  // and sets the run counters (IGNOREDERRORS, ERRORCOUNT, RVIGNOREDRUNERRORS,
  // RVRUNERRORS) to 0.
  void Reset();

  void SetupForRun();
  void SetupForRunTargets(const std::vector<TRef<ITarget>>& targetsToRun);
  void SetupForStepInto();
  void SetupForStepOver();
  void SetupForRunFrom(const TRef<ITarget>& actionList, const TRef<IQXAction>& action);
  void SetupForRunActionList(const TRef<ITarget>& actionList);
  void SetupForRunRestart(const TRef<ITarget>& actionList, const TRef<IQXAction>& action);
  // Runs copies of the selected actions (with their children when asked) in
  // a list of their own over a project proxy, so the project itself is not
  // changed; a selected Try action brings its Catch, Finally and End along.
  // The project is put back when the command worker ends.
  void SetupForRunSelected(const TRef<ITarget>& actionList, const std::vector<TRef<IQXAction>>& selectedActions,
                           bool includeChildren);
  bool SetupDone() const { return FSetupDone; }
  void SetupCompleted() { FSetupDone = true; }

  bool GetIsAutoBuild() const { return FIsAutoBuild; }
  void SetIsAutoBuild(bool value) { FIsAutoBuild = value; }
  bool GetEnableBreakPoints() const { return FEnableBreakPoints; }
  void SetEnableBreakPoints(bool value);
  bool GetEnableScriptDebugger() const { return FEnableScriptDebugger; }
  void SetEnableScriptDebugger(bool value);

  TRef<ITargetDependencyRunner> DependencyRunner() const { return FTargetRunner; }
  // Runs `method` on the host's main thread (through the stepper).
  void InternalSync(const std::function<void()>& method);

  // --- IStepperTarget
  TRef<ITargetParamValueList> GetParamValues() override;
  void SetParamValues(const TRef<ITargetParamValueList>& params) override;
  void SendRunCommand() override;
  void SendStepOverCommand() override;
  void SendStepIntoCommand() override;
  bool TrySetNextActionToFirstAction() override;

 protected:
  TRef<IStepperTarget> NestedDebugTarget() override;
  void DoOnProcessCommandsComplete(const TRef<IStepperTarget>& target, const TRef<ISteppingTargetState>& state) override;
  void HandleCommandRun(IStepper& stepper) override;
  void HandleCommandRunFrom(IStepper& stepper, const TRef<IQXAction>& action) override;
  void HandleCommandStepInto(IStepper& stepper) override;
  void HandleCommandStepIntoFrom(IStepper& stepper, const TRef<IQXAction>& action) override;
  void HandleCommandStepOver(IStepper& stepper) override;
  void HandleCommandStepOverFrom(IStepper& stepper, const TRef<IQXAction>& action) override;
  // A list without an executable action has no action to start at: it runs
  // nothing, and is announced when it holds something (see below).
  TRef<IQXAction> GetFirstExecutableAction(bool& rootHasChildren) override;
  // A list of the run holds something, runnable or not.
  bool RunsWithoutStartAction() override;

 private:
  // The runner's list is the start list and its next action the first one
  // it runs (a project and a runner present).
  void AtStartListsFirstAction();
  void StartCommandProcessing(TSteppingMode mode, const TRef<IQXAction>& startAction);
  void CommandProcessingCompleted(TTaskControl& task, std::exception_ptr error);
  void RunList(IStepper& stepper, const TRef<ITarget>& target, bool first, const TRef<IQXAction>& startAction);
  void HandleStep(IStepper& stepper, TSteppingMode mode);
  void SendStartMessage(bool isRestart, const std::string& startedBy, bool isAutoBuild);
  void SendEndMessage(bool runResult, bool isStopped, const std::string& errorActionID, int32_t errorActionInstance,
                      const TRef<ISteppingTargetState>& state);
  TRef<IQXAction> FirstExecutableOf(const TRef<ITarget>& target);
  // Acts only when the dependency runner's state is one of those asked.
  bool StateIs(bool stopped, bool paused);
  // After a selection run: the selection list goes and the real project
  // comes back.
  void EndSelectionRun();

  bool FSetupDone = false;
  bool FBuildEndMessageSent = false;
  bool FBuildStartMessageSent = false;  // the current run's start was announced
  bool FEnableBreakPoints = false;
  bool FEnableScriptDebugger = false;
  std::mutex FControllerLock;  // guards FTaskController (set by the stepper's worker, read by the host)
  TRef<TTaskControl> FTaskController;
  TRef<TOwnerEndpoint> FThreadReplyChannel;
  TRef<TCancellationToken> FCancellationToken;
  TRef<IQXApplicationInstance> FApplication;
  TRef<ITargetDependencyRunner> FTargetRunner;
  TRef<IStepperTarget> FTargetRunnerTarget;
  TRef<TTargetDependencyChain> FListsRun;  // the runner's chain: the lists this run has run
  TRef<IQXAction> FRunFromAction;
  TRef<ITarget> FRunFromActionList;
  std::vector<TRef<ITarget>> FTargetsToRun;
  TRef<IQXProject> FProject;
  // A selection run: the real project while FProject is a proxy over it, the
  // selection list on the proxy, and the selected actions.
  TRef<IQXProject> FOriginalProject;
  TRef<ITarget> FSelectionList;
  std::vector<TRef<IQXAction>> FSelectedActions;
  bool FIncludeChildren = false;
  TProjectStartMode FStartMode = TProjectStartMode::smRun;
  bool FIsAutoBuild = false;
  TRef<IStepper> FStepper;
};

}  // namespace Kestro::Core
