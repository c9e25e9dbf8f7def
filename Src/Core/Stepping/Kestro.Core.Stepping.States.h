// Run states: where a stepper target stands (running, stepping, paused,
// stopping, stopped), how its run ended, and which host commands it allows
// right now; and the summary of those flags that a host is sent.
//
// A state object changes without notifying anyone; its owner calls
// `SendStateUpdate` when the host should learn of a change. The thread that
// runs a target writes its state while the stepper's worker reads the
// command rules, so every flag is atomic and the two error texts sit under a
// small lock of their own.
//
// Used by the stepper, the stepper targets, the project task and runner.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Types.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

class IQXAction;

enum class TTargetState : uint8_t {
  asInteruptStopping = 0,  // an interrupt (stop) is being carried out
  asInteruptStopped = 1,   // the run was ended by an interrupt
  asStopped = 2,           // not running; the initial state
  asStopping = 3,          // ending normally
  asPausing = 4,           // a pause was asked for and is being reached
  asPaused = 5,            // paused between actions
  asStepping = 6,          // executing one step on the host's command
  asRunning = 7,           // running freely
};

enum class TSteppingMode : uint8_t { None = 0, SteppingInto = 1, SteppingOver = 2 };

// What a stepper target's WaitForCommand returns.
enum class TSteppingCommand : uint8_t {
  Run = 0,
  StepOver = 1,
  StepInto = 2,
  Pause = 3,
  Stop = 4,
  TerminateAction = 5,
  SkipPauseInterval = 6,
};

const char* TargetStateName(TTargetState state) noexcept;

class ISteppingTargetState;
using TOnSteppingStateChanged = std::function<void(ISteppingTargetState& state)>;

class ISteppingTargetState : public virtual IInterface {
 public:
  KS_INTERFACE(ISteppingTargetState, "{DEDD429D-C8A9-44E0-8171-C43DFE2A0094}")
  virtual bool GetIsPaused() = 0;
  virtual bool GetIsPausing() = 0;
  virtual bool GetIsRunning() = 0;
  virtual bool GetIsStepping() = 0;
  virtual bool GetIsStopped() = 0;
  virtual bool GetIsStopping() = 0;
  virtual bool GetIsInteruptedStopping() = 0;
  virtual bool GetIsInteruptedStopped() = 0;
  virtual bool GetIsFinished() = 0;
  virtual TOnSteppingStateChanged GetOnStateChanged() = 0;
  virtual void SetOnStateChanged(TOnSteppingStateChanged value) = 0;
  virtual bool GetIsDebugging() = 0;
  virtual bool GetBuildStopped() = 0;
  virtual bool GetBuildStoppedResult() = 0;
  virtual bool GetRunResult() = 0;
  virtual std::string GetErrorActionDesc() = 0;
  virtual std::string GetErrorMsgs() = 0;
  virtual bool CanRun() = 0;
  virtual bool CanStepOver() = 0;
  virtual bool CanStepInto() = 0;
  virtual bool CanPause() = 0;
  virtual bool CanStop() = 0;
  virtual bool CanTerminateAction() = 0;
  virtual bool CanSkipPauseInterval() = 0;
  virtual TRef<ISteppingTargetState> Clone() = 0;
  virtual void SendStateUpdate() = 0;
  virtual void ResetErrors() = 0;
  virtual TTargetState GetRunState() = 0;
};

class ISteppingTargetStateSetter : public virtual ISteppingTargetState {
 public:
  KS_INTERFACE(ISteppingTargetStateSetter, "{0071FCBE-068E-44DE-A680-4C597F3A38F8}")
  virtual void Reset() = 0;
  virtual void ResetBuildStatus() = 0;
  virtual void SetTo(TTargetState newState) = 0;
  virtual void SetRunResult(bool value) = 0;
  virtual void SetBuildStopped(bool value) = 0;
  virtual void SetBuildStoppedResult(bool value) = 0;
  virtual void SetCanTerminate(bool value) = 0;
  virtual void SetErrorActionDesc(const std::string& value) = 0;
  virtual void SetErrorMsgs(const std::string& value) = 0;
  virtual bool GetCanTerminate() = 0;
};

// What the run state needs to know of an action to apply the command rules.
struct TStateActionFacts {
  TQXActionType ActionType = TQXActionType::atStandardAction;
  bool CanTerminate = false;
  bool EngineIsRunning = false;  // a script engine runs for the action
  bool CanSkipPause = false;
};

class ITargetRunnerStateSetter : public virtual ISteppingTargetStateSetter {
 public:
  KS_INTERFACE(ITargetRunnerStateSetter, "{9158251A-B37E-4B2B-B171-8F4784743AF1}")
  virtual bool GetHasCurrentAction() = 0;
  virtual TQXActionType GetCurrentActionType() = 0;
  virtual bool GetCurrentActionCanTerminate() = 0;
  virtual bool GetCurrentActionEngineIsRunning() = 0;
  virtual bool GetCurrentActionCanSkipPause() = 0;
  virtual bool GetHasNextAction() = 0;
  virtual TQXActionType GetNextActionType() = 0;
  virtual void SetCurrentActionCanSkipPause(bool value) = 0;
  // The current and the next action, by the facts the rules need (null
  // clears). The runner gathers them from the action: its type,
  // can-terminate, can-skip-pause and whether a script engine runs for it.
  virtual void SetCurrentActionFacts(const TStateActionFacts* facts) = 0;
  virtual void SetNextActionFacts(const TStateActionFacts* facts) = 0;
  // A condition or event script of the run is running: a terminate is
  // accepted then, whatever the action's own window says.
  virtual void SetScriptRunning(bool value) = 0;
};

// The state that every stepper target holds. The seven command rules have no
// body here: the runner's state (TTargetRunnerState) defines them.
class TSteppingTargetState : public TInterfacedObject, public virtual ISteppingTargetStateSetter {
 public:
  TSteppingTargetState() = default;

  bool GetIsPaused() override { return GetRunState() == TTargetState::asPaused; }
  bool GetIsPausing() override { return GetRunState() == TTargetState::asPausing; }
  bool GetIsRunning() override { return GetRunState() == TTargetState::asRunning; }
  bool GetIsStepping() override { return GetRunState() == TTargetState::asStepping; }
  bool GetIsStopped() override { return GetRunState() == TTargetState::asStopped; }
  bool GetIsStopping() override { return GetRunState() == TTargetState::asStopping; }
  bool GetIsInteruptedStopping() override { return GetRunState() == TTargetState::asInteruptStopping; }
  bool GetIsInteruptedStopped() override { return GetRunState() == TTargetState::asInteruptStopped; }
  bool GetIsFinished() override;
  TOnSteppingStateChanged GetOnStateChanged() override;
  void SetOnStateChanged(TOnSteppingStateChanged value) override;
  bool GetIsDebugging() override;
  bool GetBuildStopped() override { return FBuildStopped.load(); }
  bool GetBuildStoppedResult() override { return FBuildStoppedResult.load(); }
  // The run's own result and the result a stop carries, together.
  bool GetRunResult() override { return FRunResult.load() && FBuildStoppedResult.load(); }
  std::string GetErrorActionDesc() override;
  std::string GetErrorMsgs() override;
  void SendStateUpdate() override;
  void ResetErrors() override;
  TTargetState GetRunState() override { return FRunState.load(); }

  void Reset() override;
  void ResetBuildStatus() override;
  void SetTo(TTargetState newState) override;
  void SetRunResult(bool value) override { FRunResult.store(value); }
  void SetBuildStopped(bool value) override { FBuildStopped.store(value); }
  void SetBuildStoppedResult(bool value) override { FBuildStoppedResult.store(value); }
  void SetCanTerminate(bool value) override { FCanTerminate.store(value); }
  void SetErrorActionDesc(const std::string& value) override;
  void SetErrorMsgs(const std::string& value) override;
  bool GetCanTerminate() override { return FCanTerminate.load(); }

  // Copies the run state, the stop flags and the terminate flag (not the run
  // result, the error texts or the listener).
  virtual void Assign(TSteppingTargetState& source);

 protected:
  std::atomic<bool> FCallingDoOnStateChange{false};
  std::atomic<TTargetState> FRunState{TTargetState::asStopped};
  TRecursiveLock FStateLock;  // guards writes of FRunState
  std::atomic<bool> FBuildStopped{false};
  // True from the start, as after Reset: a run in which no action executed
  // did not fail.
  std::atomic<bool> FBuildStoppedResult{true};
  std::atomic<bool> FRunResult{false};
  std::atomic<bool> FCanTerminate{false};
  std::mutex FTextLock;  // guards the two error texts and the listener
  std::string FErrorMsgs;
  std::string FErrorActionDesc;
  TOnSteppingStateChanged FOnStateChanged;
};

// The state of an action-list runner: adds what the runner last told it of
// the action being executed and the action that comes next, and the command
// rules that follow from them.
class TTargetRunnerState : public TSteppingTargetState, public virtual ITargetRunnerStateSetter {
 public:
  TTargetRunnerState() = default;

  bool GetIsFinished() override;
  bool CanRun() override;
  bool CanStepOver() override;
  bool CanStepInto() override;
  bool CanPause() override;
  bool CanStop() override;
  bool CanTerminateAction() override;
  bool CanSkipPauseInterval() override;
  TRef<ISteppingTargetState> Clone() override;
  void Assign(TSteppingTargetState& source) override;

  bool GetHasCurrentAction() override { return FHasCurrentAction.load(); }
  TQXActionType GetCurrentActionType() override { return FCurrentActionType.load(); }
  bool GetCurrentActionCanTerminate() override { return FCurrentActionCanTerminate.load(); }
  bool GetCurrentActionEngineIsRunning() override { return FCurrentActionEngineIsRunning.load(); }
  bool GetCurrentActionCanSkipPause() override { return FCurrentActionCanSkipPause.load(); }
  bool GetHasNextAction() override { return FHasNextAction.load(); }
  TQXActionType GetNextActionType() override { return FNextActionType.load(); }
  void SetCurrentActionCanSkipPause(bool value) override { FCurrentActionCanSkipPause.store(value); }
  void SetCurrentActionFacts(const TStateActionFacts* facts) override;
  void SetNextActionFacts(const TStateActionFacts* facts) override;
  void SetScriptRunning(bool value) override { FScriptRunning.store(value); }

 private:
  bool StoppedOrPaused();
  bool Moving();

  std::atomic<bool> FHasNextAction{false};
  std::atomic<TQXActionType> FNextActionType{TQXActionType::atStandardAction};
  std::atomic<bool> FNextActionCanTerminate{false};
  std::atomic<bool> FNextActionEngineIsRunning{false};
  std::atomic<bool> FHasCurrentAction{false};
  std::atomic<TQXActionType> FCurrentActionType{TQXActionType::atStandardAction};
  std::atomic<bool> FCurrentActionCanTerminate{false};
  std::atomic<bool> FCurrentActionEngineIsRunning{false};
  std::atomic<bool> FCurrentActionCanSkipPause{false};
  std::atomic<bool> FScriptRunning{false};
};

// The eleven flags a host is shown. Copied by value wherever it travels.
struct TSummaryState {
  bool CanTerminateAction = false;
  bool CanSkipPauseInterval = false;
  bool CanPause = false;
  bool CanRun = true;
  bool CanStepOver = false;
  bool CanStepInto = false;
  bool CanStop = false;
  bool CanProcessCommands = true;
  bool IsStopped = true;
  bool IsRunning = false;
  bool IsWaiting = false;

  void Assign(const TSummaryState& source) { *this = source; }
  // The flags of a state's rules; CanProcessCommands becomes True.
  void Assign(ISteppingTargetState& state);
  bool IsDifferent(const TSummaryState& other) const;
  // Whether any flag except CanProcessCommands differs from what Assign(state)
  // would set.
  bool IsDifferent(ISteppingTargetState& state) const;
  friend bool operator==(const TSummaryState&, const TSummaryState&) = default;
};

}  // namespace Kestro::Core
