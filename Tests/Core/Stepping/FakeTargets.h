// A scripted stepper target for tests of the stepper and the command loop:
// it records the calls it receives, queues commands like a real target and
// lets a test decide what each handler does to its state.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace KestroTest {

using namespace Kestro::Core;

// Notes every handler, send and interrupt call by name and keeps commands in a queue until
// WaitForCommand takes them. One lock guards both lists and one condition variable announces
// changes to either, so a test thread can feed commands or wait for a call while a command loop
// runs on another thread. The run, step-over and step-into handlers change no state themselves and
// leave that to the OnHandle callback. Completion, a stop interrupt and UpdateRunState write the
// state object directly.
class TFakeTarget : public TStepperTargetBase {
 public:
  TFakeTarget() { FState = MakeObject<TTargetRunnerState>(); }

  // --- what the test sets up
  std::function<void(const std::string& handler)> OnHandle;  // runs inside each Handle* call
  // Passed out by GetFirstExecutableAction together with a null action.
  bool RootHasChildren = true;
  // True: the loop starts as if the list had a first action (these fakes
  // hold no actions); False: the base class looks for one.
  bool HasStartAction = true;
  bool RunResultValue = true;

  // --- what the target saw
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(FLock);
    return FCalls;
  }
  // Waits until a call of that name was recorded.
  void WaitForCall(const std::string& name) {
    std::unique_lock<std::mutex> lock(FLock);
    // Searches the whole record, so a call made before the wait also counts, and an earlier call
    // of the same name satisfies it. There is no time limit.
    FChanged.wait(lock, [&] {
      for (auto& c : FCalls)
        if (c == name) return true;
      return false;
    });
  }
  TTargetRunnerState& State() { return *FState; }
  void QueueCommand(TSteppingCommand c) {
    {
      // Adds the command without recording a call, so commands queued by the test do not show up
      // in Calls().
      std::lock_guard<std::mutex> lock(FLock);
      FCommands.push_back(c);
    }
    FChanged.notify_all();
  }

  // --- IStepperTarget
  // Parameters and the action list are not part of what these fakes script.
  TRef<ITargetParamValueList> GetParamValues() override { throw EInvalidOperation("not scripted"); }
  void SetParamValues(const TRef<ITargetParamValueList>&) override {}
  TRef<ISteppingTargetState> GetStepState() override { return TRef<ISteppingTargetState>(FState.Get()); }
  // Both parts must be true: a stopped result of false wins even while RunResultValue is true.
  bool GetRunResult() override { return RunResultValue && FState->GetBuildStoppedResult(); }
  TRef<ITarget> GetTarget() override { throw EInvalidOperation("not scripted"); }
  TRef<IVariableNameSpace> GetVariableNamespace() override { return nullptr; }
  void SetVariableNamespace(const TRef<IVariableNameSpace>&) override {}
  void SendRunCommand() override { Record("SendRunCommand", TSteppingCommand::Run); }
  void SendStepOverCommand() override { Record("SendStepOverCommand", TSteppingCommand::StepOver); }
  void SendStepIntoCommand() override { Record("SendStepIntoCommand", TSteppingCommand::StepInto); }
  // Does not go through Handle, so OnHandle is not run for it.
  void HandleInteruptWithStop(IStepper&) override {
    Record("HandleInteruptWithStop");
    FState->SetBuildStopped(true);
    FState->SetBuildStoppedResult(false);
    FState->SetTo(TTargetState::asInteruptStopped);
  }
  // Only recorded: unlike InteruptWithStop it queues no command, so it does not release a loop
  // blocked in WaitForCommand.
  void InteruptWithPause() override { Record("InteruptWithPause"); }
  void InteruptWithStop() override { Record("InteruptWithStop", TSteppingCommand::Stop); }
  void InteruptWithTerminateAction() override { Record("InteruptWithTerminateAction"); }
  void InteruptWithSkipPauseInterval() override { Record("InteruptWithSkipPauseInterval"); }
  TSteppingCommand WaitForCommand() override {
    std::unique_lock<std::mutex> lock(FLock);
    // The condition variable also fires for recorded calls, so the queue is checked again after
    // each wake-up. Commands leave oldest first: after Run and then Stop are queued, the first
    // call returns Run.
    FChanged.wait(lock, [&] { return !FCommands.empty(); });
    TSteppingCommand c = FCommands.front();
    FCommands.pop_front();
    return c;
  }
  bool TrySetNextActionToFirstAction() override { return true; }
  void UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult, bool interupted,
                      const std::string& errorMsg, const std::string& errorActionDesc) override {
    if (isPaused) FState->SetTo(TTargetState::asPaused);
    // Comes after the pause check, so when both flags are set the interrupted state is the one set
    // last.
    if (interupted) FState->SetTo(TTargetState::asInteruptStopped);
    FState->SetRunResult(runResult);
    // An error text already held wins over the new one. Message and description are chosen
    // separately: holding "A" with no description, a call with "B" and "copy" leaves "A" and
    // "copy".
    std::string msg = FState->GetErrorMsgs().empty() ? errorMsg : FState->GetErrorMsgs();
    std::string desc = FState->GetErrorActionDesc().empty() ? errorActionDesc : FState->GetErrorActionDesc();
    FState->SetBuildStopped(buildStopped);
    FState->SetBuildStoppedResult(buildStoppedResult);
    FState->SetErrorMsgs(msg);
    FState->SetErrorActionDesc(desc);
    Record("UpdateRunState");
  }

 protected:
  void HandleCommandRunFrom(IStepper&, const TRef<IQXAction>&) override { Handle("HandleCommandRunFrom"); }
  void HandleCommandRun(IStepper&) override { Handle("HandleCommandRun"); }
  void HandleCommandStepOverFrom(IStepper&, const TRef<IQXAction>&) override { Handle("HandleCommandStepOverFrom"); }
  void HandleCommandStepIntoFrom(IStepper&, const TRef<IQXAction>&) override { Handle("HandleCommandStepIntoFrom"); }
  void HandleCommandStepOver(IStepper&) override { Handle("HandleCommandStepOver"); }
  void HandleCommandStepInto(IStepper&) override { Handle("HandleCommandStepInto"); }
  void HandleCompleted() override {
    // The state is set before the call is recorded, so a test woken by WaitForCall finds the state
    // already changed.
    FState->SetTo(TTargetState::asStopped);
    Record("HandleCompleted");
  }
  void ProcessInitialStepMode(IStepper& stepper, TSteppingMode mode, const TRef<IQXAction>& first) override {
    if (!HasStartAction) return TStepperTargetBase::ProcessInitialStepMode(stepper, mode, first);
    // A mode outside these three records nothing.
    if (mode == TSteppingMode::None) HandleCommandRunFrom(stepper, first);
    if (mode == TSteppingMode::SteppingInto) HandleCommandStepIntoFrom(stepper, first);
    if (mode == TSteppingMode::SteppingOver) HandleCommandStepOverFrom(stepper, first);
  }
  TRef<IQXAction> GetFirstExecutableAction(bool& rootHasChildren) override {
    rootHasChildren = RootHasChildren;
    return nullptr;
  }

 private:
  void Handle(const std::string& name) {
    // Recording releases the lock before the callback runs, so OnHandle may itself call Calls() or
    // QueueCommand. A waiter can wake before the callback has finished.
    Record(name);
    if (OnHandle) OnHandle(name);
  }
  void Record(const std::string& name) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FCalls.push_back(name);
    }
    FChanged.notify_all();
  }
  void Record(const std::string& name, TSteppingCommand c) {
    {
      // Name and command go in under one lock, so whoever sees the call knows its command has been
      // queued.
      std::lock_guard<std::mutex> lock(FLock);
      FCalls.push_back(name);
      FCommands.push_back(c);
    }
    FChanged.notify_all();
  }

  TRef<TTargetRunnerState> FState;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FCalls;
  std::deque<TSteppingCommand> FCommands;
};

inline TStateActionFacts Facts(TQXActionType type, bool canTerminate = false, bool engineRunning = false,
                               bool canSkipPause = false) {
  // Filled by position, so the arguments must follow the member order of TStateActionFacts.
  return TStateActionFacts{type, canTerminate, engineRunning, canSkipPause};
}

}  // namespace KestroTest
