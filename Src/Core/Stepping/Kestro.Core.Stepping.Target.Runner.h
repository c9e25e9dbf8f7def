// The target runner: runs one action list action by action on the thread
// that runs the actions, as a stepper target the stepper drives, and is the
// action context through which every action reaches the engine.
//
// Stepping one action (StepAction): start message, execute condition, Before
// script, the action's own execution, After script, error counters and
// status, the control-flow step of the action's type (End of a try block,
// Stop Run, Exit Action List, Run Action List, Exit Loop, Include Project),
// the choice of the next action, and last the action's end message.
//
// Stop and terminate: a stop reaches the running action (`StopSignalled`)
// and the command loop; a terminate reaches only an action that executes:
// the runner opens a terminate window while an action's Before script,
// execution and After script run, and a terminate request makes one
// non-blocking attempt to enter it, so it never waits and never hits the
// runner between actions. No lock is held across actions.
//
// Threads: StepAction, the run loop and every IQXActionContext operation run
// on the runner's thread; the Send and Interupt operations come from the
// stepper's worker; the run state is read from both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Stepping/Kestro.Core.Stepping.ExceptionFrames.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

class IQXApplicationInstance;
class IQXActionScriptEngine;
class ITargetDependencyChain;

KS_DECLARE_EXCEPTION(EActionListRunnerException, Exception);

// The action lists running under one run: counts by list ID, compared
// exactly, under the table's own lock.
class TTargetsRunning : public TInterfacedObject, public ITargetsRunning {
 public:
  bool IncTargetCallCount(const std::string& actionListID) override;
  void DecTargetCallCount(const std::string& actionListID) override;

 private:
  std::mutex FLock;  // guards FTargetCallCount
  std::map<std::string, int32_t> FTargetCallCount;
};

using TSyncMethod = std::function<void(const std::function<void()>& method)>;

class ITargetRunner : public virtual IInterface {
 public:
  KS_INTERFACE(ITargetRunner, "{B1D7A0E4-6A43-4B8C-9D6E-1F2A3B4C5D6E}")
  virtual TRef<IStepperTarget> GetDebugTarget() = 0;
  virtual int32_t GetCallDepth() = 0;
  virtual void SetCallDepth(int32_t value) = 0;
  virtual bool GetEnableBreakPoints() = 0;
  virtual void SetEnableBreakPoints(bool value) = 0;
  virtual std::string GetErrorActionDescription() = 0;
  virtual std::string GetErrorActionID() = 0;
  virtual int32_t GetErrorActionInstance() = 0;
  virtual std::string GetErrors() = 0;
  virtual bool GetIsAsync() = 0;
  virtual void SetIsAsync(bool value) = 0;
  virtual TRef<IQXAction> GetNextAction() = 0;
  virtual void SetNextAction(const TRef<IQXAction>& value) = 0;
  virtual bool GetScriptDebuggerEnable() = 0;
  virtual void SetScriptDebuggerEnable(bool value) = 0;
  virtual TSyncMethod GetSyncMethod() = 0;
  virtual void SetSyncMethod(TSyncMethod value) = 0;
  virtual TRef<ITarget> GetTarget() = 0;
  virtual void SetTarget(const TRef<ITarget>& value) = 0;
  virtual TRef<IQXActionContext> GetActionContext() = 0;
  virtual bool CheckBreakCondition(const TRef<IQXAction>& action) = 0;
  virtual TRef<IQXApplicationInstance> SafeApplicationInstance() = 0;
  virtual TRef<ITargetsRunning> GetRunningList() = 0;
  virtual void Reset() = 0;
  virtual void SendMessage(const TRef<IQXAction>& action, const std::string& text, TStatusTag tag) = 0;
  virtual void SetDebugger(const TRef<IStepper>& stepper) = 0;
  virtual void SetApplication(const TRef<IQXApplicationInstance>& appInstance) = 0;
  virtual void SetProject(const TRef<IQXProject>& project) = 0;
  virtual bool TrySetNextActionToFirstAction() = 0;
  virtual void SendSetLogTitleMessage(const std::string& title) = 0;
  // A list-level status line (the dependency runner's messages when it has
  // no parent action to speak for it).
  virtual void SendTargetStatusMessage(const std::string& text, TStatusTag tag) = 0;
};

class TTargetRunner : public TStepperTarget, public ITargetRunner, public IQXActionContext {
 public:
  explicit TTargetRunner(const TRef<IVariableNameSpace>& variableNamespace);
  // A nil chain fails "ADependencyChain should never be nil."; a given running
  // table is shared (nested runners share their parent's).
  TTargetRunner(const TRef<IQXApplicationInstance>& appInstance, const TRef<IVariableNameSpace>& variableNamespace,
                const TRef<ITargetDependencyChain>& dependencyChain, const TRef<ITargetsRunning>& runningList,
                const TRef<IStepper>& stepper);
  ~TTargetRunner() override;

  // --- IStepperTarget (the rest comes from TStepperTarget)
  TRef<ITarget> GetTarget() override { return FTarget; }
  bool GetRunResult() override { return FRunResult; }
  void SendRunCommand() override { StoreCommand(TSteppingCommand::Run); }
  void SendStepOverCommand() override { StoreCommand(TSteppingCommand::StepOver); }
  void SendStepIntoCommand() override { StoreCommand(TSteppingCommand::StepInto); }
  void HandleInteruptWithStop(IStepper& stepper) override;
  void InteruptWithPause() override;
  void InteruptWithStop() override;
  void InteruptWithTerminateAction() override;
  void InteruptWithSkipPauseInterval() override;
  TSteppingCommand WaitForCommand() override;
  bool TrySetNextActionToFirstAction() override;

  // --- ITargetRunner
  TRef<IStepperTarget> GetDebugTarget() override { return TRef<IStepperTarget>(this); }
  int32_t GetCallDepth() override { return FCallDepth; }
  void SetCallDepth(int32_t value) override { FCallDepth = value; }
  bool GetEnableBreakPoints() override { return FEnableBreakPoints; }
  void SetEnableBreakPoints(bool value) override { FEnableBreakPoints = value; }
  std::string GetErrorActionDescription() override { return FState->GetErrorActionDesc(); }
  std::string GetErrorActionID() override { return FErrorActionID; }
  int32_t GetErrorActionInstance() override { return FErrorActionInstance; }
  std::string GetErrors() override { return FState->GetErrorMsgs(); }
  bool GetIsAsync() override { return FIsAsync; }
  void SetIsAsync(bool value) override { FIsAsync = value; }
  TRef<IQXAction> GetNextAction() override;
  void SetNextAction(const TRef<IQXAction>& value) override;
  bool GetScriptDebuggerEnable() override { return FScriptDebuggerEnable; }
  void SetScriptDebuggerEnable(bool value) override { FScriptDebuggerEnable = value; }
  TSyncMethod GetSyncMethod() override { return FSynchronize; }
  void SetSyncMethod(TSyncMethod value) override { FSynchronize = std::move(value); }
  void SetTarget(const TRef<ITarget>& value) override;
  TRef<IQXActionContext> GetActionContext() override { return TRef<IQXActionContext>(this); }
  bool CheckBreakCondition(const TRef<IQXAction>& action) override;
  TRef<IQXApplicationInstance> SafeApplicationInstance() override;
  TRef<ITargetsRunning> GetRunningList() override { return FRunningList; }
  void Reset() override;
  void SendMessage(const TRef<IQXAction>& action, const std::string& text, TStatusTag tag) override;
  void SetDebugger(const TRef<IStepper>& stepper) override { FStepper = stepper; }
  void SetApplication(const TRef<IQXApplicationInstance>& appInstance) override;
  void SetProject(const TRef<IQXProject>& project) override;
  void SendSetLogTitleMessage(const std::string& title) override;
  void SendTargetStatusMessage(const std::string& text, TStatusTag tag) override;

  // --- IQXActionContext
  void SendProgress(const TRef<IQXAction>& action, const std::string& statusText, int32_t progress) override;
  void SendMetricInt(const TRef<IQXAction>& action, const std::string& category, const std::string& metric,
                     int32_t value, bool singleton) override;
  void SendMetricString(const TRef<IQXAction>& action, const std::string& category, const std::string& metric,
                        const std::string& value, bool singleton) override;
  void SendActionGroupEndMessage(const TRef<IQXAction>& action, bool result) override;
  void SendActionPausingMessage(const TRef<IQXAction>& action) override;
  void SendActionContinuingMessage(const TRef<IQXAction>& action) override;
  void SendSetActionLogTitleMessage(const TRef<IQXAction>& action, const std::string& title) override;
  void SendExportLogMessage() override;
  void SendStartMessageGroup(const TRef<IQXAction>& action, const std::string& groupName,
                             TMessageGroupType groupType, TStatusTag statusTag) override;
  void SendEndMessageGroup(const TRef<IQXAction>& action, TStatusTag statusTag) override;
  TRef<IQXProject> GetProject() override { return FProject; }
  TRef<IInterface> GetApplicationInstance() override;
  TRef<IInterface> GetDependencyChain() override;
  TRef<IInterface> GetStepper() override;
  bool ExecuteScript(const TRef<IQXAction>& action, const std::string& scriptName, Variant& result) override;
  void Synchronize(const std::function<void()>& method) override;
  std::string GetCurrentActionListID() override;
  void LockObject(const std::string& name) override;
  void UnLockObject(const std::string& name) override;
  TRef<IInterface> GetCurrentActionList() override;
  bool GetBuildStoppedResult() override { return FState->GetBuildStoppedResult(); }
  bool GetBuildStopped() override { return FState->GetBuildStopped(); }
  bool GetExceptionOccurred() override { return FExceptionOccurred; }

  // --- more of the runner
  // Stops the run from another thread without a command.
  void StopSignalled();
  // Runs only the given actions, in order.
  void RunSelection(const std::vector<TRef<IQXAction>>& actions);
  void ResetBuildStatus(bool resetActions);
  TRef<IQXAction> GetCurrentAction();
  TRef<IQXLogReceiver> GetLogReciever() { return FLogReceiver; }
  bool GetFatalActionError() const { return FFatalActionError; }
  TRef<IQXActionExceptionBlockStack> GetExceptionBlockStack() { return FExceptionBlockStack; }
  // A runner can be given another frame stack (nil is refused: every step
  // reads it).
  void SetExceptionBlockStack(const TRef<IQXActionExceptionBlockStack>& value);
  bool GetExitActionList() const { return FExitActionList; }
  void SetExitActionList(bool value) { FExitActionList = value; }
  void SetExceptionOccurred(bool value) { FExceptionOccurred = value; }
  // Reported for hosts that ask; the runner itself never sets it.
  bool GetRunCompleted() const { return FRunCompleted; }
  // From the top of the frame stack, the Finally of the first try block
  // that has one; the frames above it (blocks without a Finally) are
  // popped. Nil, with every frame popped, when no block has a Finally.
  TRef<IQXAction> SkipToAnyFinally();
  // Steps one action; the result is the action's outcome for the list.
  bool StepAction(const TRef<IQXAction>& action);

  TRef<IQXActionScriptEngine> GetScriptEngine(const TRef<IQXAction>& action, const std::string& language);
  void ReleaseScriptEngine(const TRef<IQXActionScriptEngine>& engine);
  // Interrupts the scripts of the engines this runner has lent out; with
  // `stopRun` (a stop) also every script the run starts until the run starts
  // again; without it (a terminate) ends their clean-up too.
  void InterruptScripts(bool stopRun);

 protected:
  void ProcessInitialStepMode(IStepper& stepper, TSteppingMode mode, const TRef<IQXAction>& firstAction) override;
  void HandleCommandRunFrom(IStepper& stepper, const TRef<IQXAction>& action) override;
  void HandleCommandRun(IStepper& stepper) override;
  void HandleCommandStepOverFrom(IStepper& stepper, const TRef<IQXAction>& action) override;
  void HandleCommandStepIntoFrom(IStepper& stepper, const TRef<IQXAction>& action) override;
  void HandleCommandStepOver(IStepper& stepper) override;
  void HandleCommandStepInto(IStepper& stepper) override;
  // The list holds something, runnable or not (the dependency runner ran its
  // dependencies before it).
  bool RunsWithoutStartAction() override;

 private:
  // Commands and states.
  void StoreCommand(TSteppingCommand command);
  void SetRunState(TTargetState state);
  void HandleCommandPause();
  void HandleCommandSkipPauseInterval();
  void StartRun(const TRef<IQXAction>& from, bool resetActions, bool fromPaused);
  void StepFrom(const TRef<IQXAction>& from, bool resetActions, const char* wrongStateText);
  // A run that found no action to start at: a list that holds none but
  // depends on others has run once they have, and says so as any list does
  // (its start and end, nothing between); an empty list says nothing.
  void RunWithoutActions();
  void DoRun();
  void DoStep();
  bool CheckInterrupt();
  void AfterRun();
  void DoTerminateAction();
  void SignalStopToExecutingAction();
  void DeliverStopLocked();
  void ClearPendingStop();

  // Stepping one action.
  void SetCurrentAction(const TRef<IQXAction>& action);
  void UpdateExceptionStack(const TRef<IQXAction>& action);
  void UpdateCallStack(const TRef<IQXAction>& next);
  void DoStartAction(const TRef<IQXAction>& action);
  void DoEndAction(const TRef<IQXAction>& action, bool ok);
  void IncrementErrorCount(const TRef<IQXAction>& action);
  void IncrementIgnoredErrors(const TRef<IQXAction>& action);
  void OpenTerminateWindow();
  void CloseTerminateWindow();
  void StepAction_End(const TRef<IQXAction>& action, bool& handled, bool& result);
  void StepAction_StopBuild(const TRef<IQXAction>& action, bool& handled, bool& result);
  void StepAction_ExitTarget(const TRef<IQXAction>& action, bool& handled, bool& result);
  void StepAction_RunTarget(const TRef<IQXAction>& action, bool& handled, bool& result, bool wasStopped);
  void StepAction_ExitLoop(const TRef<IQXAction>& action, bool& handled, bool& result, bool executed);
  void StepAction_IncludeProject(const TRef<IQXAction>& action, bool& handled, bool& result, bool wasStopped);

  // Unwinding try blocks.
  TRef<IQXAction> HandleAction_RaiseException(const TRef<IQXAction>& action);
  TRef<IQXAction> HandleAction_StopBuild(const TRef<IQXAction>& action, bool runResult);
  TRef<IQXAction> HandleAction_ExitActionList(const TRef<IQXAction>& action);
  TRef<IQXAction> HandleExitLoop();
  // Leaving a loop (Exit Loop) from `from`, the action just stepped: the
  // Finally or End of the innermost try block inside the loop that is still
  // to run, else the action after the loop.
  TRef<IQXAction> UnwindTryBlock(const TRef<IQXAction>& from);
  void ResetRootChildren();

  // Conditions and event scripts.
  bool CheckCondition(const TRef<IQXAction>& action, bool& skip);
  bool DoBeforeScript(const TRef<IQXAction>& action, bool& skip);
  bool DoAfterScript(const TRef<IQXAction>& action, bool& executed, bool& goOn);
  // Tells the state (and the hosts) whether a script of the current action
  // `A` runs, which decides whether a terminate is accepted.
  void ShowScriptRunning(const TRef<IQXAction>& A, bool running);
  // Runs one of the action's event scripts, found by the caller.
  bool ExecuteScriptWithError(const TRef<IQXAction>& action, const TRef<IQXActionScript>& script,
                              std::string& errorText, Variant& result);

  // Messages.
  // Posts the record on the list's channel (a temporary or moved record is
  // moved into the posted copy).
  template <class T>
  void Post(T&& record);
  std::string ListID() { return ListIDOf(false); }
  std::string ListTargetID() { return ListIDOf(true); }
  // The list's ID, or its target ID.
  std::string ListIDOf(bool targetID);
  int32_t ListInstance();
  void ForgetMessageNames();
  void SendListStart();
  void SendListEnd();
  void SendBreakPoint(const TRef<IQXAction>& action);
  void SendEndBreakPoint(const TRef<IQXAction>& action);
  void SendRunPausing(const TRef<IQXAction>& action);
  void SendRunContinuing(const TRef<IQXAction>& action);
  void SendChildrenDone(const TRef<IQXAction>& action, bool ok);
  std::string LogTitleOf(const TRef<IQXAction>& action, bool safe);

  // The IDs of the list FNamedTarget as the messages give them: made once,
  // not for every message (messages may come from other threads than the
  // runner's).
  std::mutex FMessageNamesLock;
  ITarget* FNamedTarget = nullptr;
  std::string FListID, FListTargetID;

  TRef<IStepper> FStepper;
  TEvent FCommandEvent{/*manualReset=*/false, /*initialState=*/false};
  std::atomic<TSteppingCommand> FStepperCommand{TSteppingCommand::Run};
  bool FExceptionOccurred = false;
  bool FRunCompleted = false;
  bool FExitActionList = false;
  bool FFatalActionError = false;
  bool FExitingLoop = false;
  int32_t FCallDepth = 0;
  bool FEnableBreakPoints = true;
  bool FScriptDebuggerEnable = false;
  bool FIsAsync = false;
  std::vector<TRef<IQXAction>> FCallStack;  // back() is the top
  std::mutex FActionLock;  // guards FNextAction and FCurrentAction (read by the stepper's worker)
  TRef<IQXAction> FNextAction;
  TRef<IQXAction> FCurrentAction;
  TRef<IQXAction> FLoopAction, FLoopNextAction;
  TRef<IMessageChannel> FMessageChannel, FVariableMessageChannel;
  TRef<IQXLogReceiver> FLogReceiver;
  TSyncMethod FSynchronize;
  TRef<IQXProject> FProject;
  TRef<IQXApplicationInstance> FApplicationInstance;
  TRef<IQXActionExceptionBlockStack> FExceptionBlockStack;
  // The terminate window: open while an action's scripts and execution run.
  // A terminate request holds the lock while it terminates, so closing the
  // window waits for it; nothing holds it across actions.
  std::mutex FSafeTerminateLock;
  bool FTerminateWindowOpen = false;  // guarded by FSafeTerminateLock
  // A stop that came while no action executed: the next action to execute
  // takes it as soon as its window opens (so an action that starts just
  // after a stop does not run to its end). Cleared when a run starts or
  // resumes. Guarded by FSafeTerminateLock, as is FStopDelivered (the action
  // in the open window already has the stop: it is given once).
  bool FStopPending = false;
  bool FStopDelivered = false;
  // The engines lent out for the conditions and event scripts running now,
  // and whether a stop came: a stop or a terminate interrupts their scripts
  // wherever they are (a condition or a Before script too), and after a
  // stop every script the run starts is interrupted at once. Cleared when a
  // run starts or resumes.
  std::mutex FScriptEngineLock;
  std::vector<TRef<IQXActionScriptEngine>> FScriptEngines;  // guarded by FScriptEngineLock
  bool FScriptsStopped = false;                             // guarded by FScriptEngineLock
  std::vector<std::string> FGroupMsgStack;
  std::string FErrorActionID;
  int32_t FErrorActionInstance = 0;
  TRef<ITargetDependencyChain> FDependencyChain;
  TRef<ITargetsRunning> FRunningList;
};

}  // namespace Kestro::Core
