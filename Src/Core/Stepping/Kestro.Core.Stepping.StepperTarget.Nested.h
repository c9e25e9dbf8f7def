// A stepper target that forwards every call to a nested target chosen by its
// descendant (the dependency runner and the project task): they look to the
// stepper like the target runner they wrap. Host interrupts reach the nested
// target only when its state allows them. Without a nested target the run
// result is True, WaitForCommand gives Run, the state is a stopped fallback
// state and commands are ignored.
#pragma once

#include "Core/Stepping/Kestro.Core.Stepping.Target.h"

namespace Kestro::Core {

class TDebugTargetNested : public TStepperTargetBase {
 public:
  TRef<ITargetParamValueList> GetParamValues() override;
  void SetParamValues(const TRef<ITargetParamValueList>& params) override;
  TRef<ISteppingTargetState> GetStepState() override;
  bool GetRunResult() override;
  TRef<ITarget> GetTarget() override;
  TRef<IVariableNameSpace> GetVariableNamespace() override;
  void SetVariableNamespace(const TRef<IVariableNameSpace>& value) override;
  void SendRunCommand() override;
  void SendStepOverCommand() override;
  void SendStepIntoCommand() override;
  void HandleInteruptWithStop(IStepper& stepper) override;
  void InteruptWithPause() override;
  void InteruptWithStop() override;
  void InteruptWithTerminateAction() override;
  void InteruptWithSkipPauseInterval() override;
  TSteppingCommand WaitForCommand() override;
  void UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult, bool interupted,
                      const std::string& errorMsg, const std::string& errorActionDesc) override;

 protected:
  // The target to forward to; null when there is none.
  virtual TRef<IStepperTarget> NestedDebugTarget() = 0;
  void HandleCompleted() override;

 private:
  TRef<ISteppingTargetState> FallBackState();

  std::mutex FFallBackLock;  // guards FFallBackState (made on first need)
  TRef<ISteppingTargetState> FFallBackState;
};

}  // namespace Kestro::Core
