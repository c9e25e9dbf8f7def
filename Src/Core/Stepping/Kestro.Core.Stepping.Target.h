// Stepper targets: anything the stepper can drive (an action-list runner, the
// nested and dependency runners that wrap it, the project task), and the
// command loop they all share.
//
// Threads: the Send and Interupt operations are called by the stepper's
// worker ("ProjectRunner") and only queue a command or raise a flag for the
// target's own thread. `ProcessCommands` and everything it calls run on the
// thread that runs the actions ("CentralProcessing" or a runner thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "Core/Stepping/Kestro.Core.Stepping.States.h"

namespace Kestro::Core {

class IStepper;

class IStepperTarget : public virtual IInterface {
 public:
  KS_INTERFACE(IStepperTarget, "{9AB4264B-1B18-4B06-8766-F9784169D041}")
  virtual TRef<ITargetParamValueList> GetParamValues() = 0;
  virtual void SetParamValues(const TRef<ITargetParamValueList>& params) = 0;
  virtual TRef<ISteppingTargetState> GetStepState() = 0;
  virtual bool GetRunResult() = 0;
  virtual TRef<ITarget> GetTarget() = 0;
  virtual TRef<IVariableNameSpace> GetVariableNamespace() = 0;
  virtual void SetVariableNamespace(const TRef<IVariableNameSpace>& value) = 0;
  virtual void SendRunCommand() = 0;
  virtual void SendStepOverCommand() = 0;
  virtual void SendStepIntoCommand() = 0;
  virtual void HandleInteruptWithStop(IStepper& stepper) = 0;
  virtual void InteruptWithPause() = 0;
  virtual void InteruptWithStop() = 0;
  virtual void InteruptWithTerminateAction() = 0;
  virtual void InteruptWithSkipPauseInterval() = 0;
  virtual TSteppingCommand WaitForCommand() = 0;
  virtual bool TrySetNextActionToFirstAction() = 0;
  // Runs the target's command loop to its end on the calling thread.
  virtual void ProcessCommands(IStepper& stepper, TSteppingMode initialStepMode,
                               const TRef<IQXAction>& firstAction) = 0;
  // Called by the stepper on the target below a nested run that returned.
  virtual void UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult,
                              bool interupted, const std::string& errorMsg, const std::string& errorActionDesc) = 0;
};

using TOnProcessCommandsComplete =
    std::function<void(const TRef<IStepperTarget>& target, const TRef<ISteppingTargetState>& state)>;

// The command loop every target shares. Subclasses say how a command is
// waited for and what each command does.
class TStepperTargetBase : public TInterfacedObject, public virtual IStepperTarget {
 public:
  // Initial step mode, then commands until the target stops or finishes, then
  // HandleCompleted; the completion callback runs in every case (also when a
  // step raised, which then skips HandleCompleted and travels on).
  void ProcessCommands(IStepper& stepper, TSteppingMode initialStepMode, const TRef<IQXAction>& firstAction) override;

  void SetOnProcessCommandsComplete(TOnProcessCommandsComplete value) { FOnProcessCommandsComplete = std::move(value); }

  TRef<ISteppingTargetState> StepState() { return GetStepState(); }
  bool RunResult() { return GetRunResult(); }

 protected:
  virtual void ProcessInitialStepMode(IStepper& stepper, TSteppingMode mode, const TRef<IQXAction>& firstAction);
  virtual void ProcessSingleCommand(IStepper& stepper, TSteppingCommand command);
  virtual void ProcessCommandsUntilStopped(IStepper& stepper);
  virtual void DoOnProcessCommandsComplete(const TRef<IStepperTarget>& target, const TRef<ISteppingTargetState>& state);
  // When the stepper's cancellation token is signalled: HandleInteruptWithStop
  // and True.
  virtual bool InteruptHasOccurred(IStepper& stepper);

  virtual void HandleCommandRunFrom(IStepper& stepper, const TRef<IQXAction>& action) = 0;
  virtual void HandleCommandRun(IStepper& stepper) = 0;
  virtual void HandleCommandStepOverFrom(IStepper& stepper, const TRef<IQXAction>& action) = 0;
  virtual void HandleCommandStepIntoFrom(IStepper& stepper, const TRef<IQXAction>& action) = 0;
  virtual void HandleCommandStepOver(IStepper& stepper) = 0;
  virtual void HandleCommandStepInto(IStepper& stepper) = 0;
  virtual void HandleCompleted() = 0;
  // Where a run with no given start action starts: the list root's first
  // executable child. `rootHasChildren` False means the list is empty and
  // nothing is run.
  virtual TRef<IQXAction> GetFirstExecutableAction(bool& rootHasChildren) = 0;
  // Whether the list runs though there is no action to start at: one that
  // holds something (actions that are all comments or disabled, dependencies
  // enabled or not) is started and ended like any list that ran, so hosts
  // and the run history see that it was asked for and ran nothing; a list
  // that depends on others runs them first. Such a run starts with the plain
  // run or step command (no action to start from).
  virtual bool RunsWithoutStartAction() { return false; }

 private:
  TOnProcessCommandsComplete FOnProcessCommandsComplete;
};

// The base of the target runner: the run state, the parameter values the
// list is called with, the namespace and the action list.
class TStepperTarget : public TStepperTargetBase {
 public:
  explicit TStepperTarget(const TRef<IVariableNameSpace>& variableNamespace);
  ~TStepperTarget() override;

  TRef<ITargetParamValueList> GetParamValues() override { return FParamValues; }
  // Clears the values, then holds those of `params`.
  void SetParamValues(const TRef<ITargetParamValueList>& params) override;
  TRef<IVariableNameSpace> GetVariableNamespace() override { return FVariableNamespace; }
  void SetVariableNamespace(const TRef<IVariableNameSpace>& value) override { FVariableNamespace = value; }
  TRef<ITarget> GetTarget() override { return FTarget; }
  TRef<ISteppingTargetState> GetStepState() override;
  bool GetRunResult() override { return FRunResult; }
  // Called on the target below a nested run that returned: a paused step
  // pauses here, an interrupt wins over a pause, the first error recorded
  // wins.
  void UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult, bool interupted,
                      const std::string& errorMsg, const std::string& errorActionDesc) override;

 protected:
  void HandleCompleted() override;
  TRef<IQXAction> GetFirstExecutableAction(bool& rootHasChildren) override;

  TRef<ITargetParamValueList> FParamValues;
  TRef<IVariableNameSpace> FVariableNamespace;
  bool FRunResult = true;
  TRef<ITargetRunnerStateSetter> FState;
  TRef<ITarget> FTarget;
};

}  // namespace Kestro::Core
