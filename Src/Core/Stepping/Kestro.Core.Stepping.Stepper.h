// The stepper: the command worker of a run.
//
// It keeps a base target (the project task) and a stack of stepper targets
// above it (the lists running, nested ones on top). Host commands arrive as
// task messages on its worker thread ("ProjectRunner"); each is checked
// against the current target's state (top of the stack, else the base target)
// and, when allowed, forwarded as a signal to that target. Commands carry no
// data; one that is not allowed, or that arrives without a target, is
// dropped. Whenever the summary of the current target's state changes, the
// host is sent notification 50 with a copy of it.
//
// Host commands: 1 pump (the worker's 100 ms timer), 10 run, 11 step into,
// 12 step over, 14 pause, 15 stop, 16 terminate the current action, 17 skip
// the current pause interval. There is no command 13. Notifications to the
// host: 20 command processing completed, 50 summary state changed (value: a
// TSummaryState), 99 the command worker failed (value: std::exception_ptr).
//
// Nested runs (Run Action List, Include Project, dependencies) enter the
// stepper again through ProcessCommands on the thread that runs the actions;
// the stack and the state listener are restored on every way out and the
// outcome handed to the target below.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "Core/Stepping/Kestro.Core.Stepping.States.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.h"
#include "Core/Stepping/Kestro.Core.Stepping.Tasks.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

class IQXApplicationInstance;

// Host command and notification IDs.
namespace StepperMsg {
inline constexpr int32_t Pump = 1;
inline constexpr int32_t Run = 10;
inline constexpr int32_t StepInto = 11;
inline constexpr int32_t StepOver = 12;
inline constexpr int32_t Pause = 14;
inline constexpr int32_t Stop = 15;
inline constexpr int32_t TerminateAction = 16;
inline constexpr int32_t SkipPauseInterval = 17;
inline constexpr int32_t CommandProcessingCompleted = 20;
inline constexpr int32_t SummaryStateChanged = 50;
inline constexpr int32_t CommandWorkerFailed = 99;
}  // namespace StepperMsg

using TOnOpenProject = std::function<TRef<IQXApplicationInstance>(
    const std::string& projectFile, const TRef<IQXApplicationInstance>& parentInstance, bool useLogFile,
    bool hookNamespace)>;
using TOnReleaseProject = std::function<bool(const std::string& projectFile, const std::string& parentProjectFile)>;
using TOnProjectReady = std::function<void(const TRef<IQXApplicationInstance>& appInstance)>;

class IStepper : public virtual IInterface {
 public:
  KS_INTERFACE(IStepper, "{7DC19847-1999-4C1C-8703-B42E795480B8}")
  // Raises "Nil target is being pushed on the stack!" for null.
  virtual void PushTarget(const TRef<IStepperTarget>& value) = 0;
  virtual void UpdateStackTarget(bool runResult, bool isPaused, bool isBuildStopped, bool buildStoppedResult,
                                 bool interupted, const std::string& errorMsg, const std::string& errorActionDesc) = 0;
  virtual void ProcessCommands(const TRef<IStepperTarget>& debugTarget, TSteppingMode stepMode,
                               const TRef<IQXAction>& firstAction) = 0;
  virtual TRef<IStepperTarget> PopTarget() = 0;
  virtual TRef<IStepperTarget> PeekTarget() = 0;
  virtual int32_t TargetCount() = 0;
  virtual void Init(const TRef<IStepperTarget>& baseTarget) = 0;
  virtual void TargetUpdated() = 0;
  virtual void Reset() = 0;
  virtual TRef<TCancellationToken> GetCancellationToken() = 0;
  virtual bool OpenProject(TRef<IQXApplicationInstance>& projectInstance, const std::string& projectFile,
                           const TRef<IQXApplicationInstance>& parentInstance, bool useLogFile,
                           bool hookNamespace) = 0;
  virtual bool ReleaseProject(const TRef<IQXApplicationInstance>& appInstance,
                              const TRef<IQXApplicationInstance>& parentInstance) = 0;
  virtual void ProjectReady(const TRef<IQXApplicationInstance>& appInstance) = 0;
  virtual TSteppingMode GetStepMode() = 0;
  virtual TOnOpenProject GetOnOpenProject() = 0;
  virtual void SetOnOpenProject(TOnOpenProject value) = 0;
  virtual TOnReleaseProject GetOnReleaseProject() = 0;
  virtual void SetOnReleaseProject(TOnReleaseProject value) = 0;
  virtual TOnProjectReady GetOnProjectReady() = 0;
  virtual void SetOnProjectReady(TOnProjectReady value) = 0;
  // Runs `method` on the host's main thread and waits for it.
  virtual void InternalSync(const std::function<void()>& method) = 0;
  // A task (not started) that runs this stepper as its worker under `name`,
  // with a timer that delivers command 1 every 100 ms.
  virtual TRef<TTaskControl> CreateOmniTask(const std::string& name) = 0;
};

class TStepper : public TInterfacedObject, public IStepper, public TTaskWorker {
 public:
  // A host's stepper: sends notification 50.
  TStepper();
  // A runner thread's stepper: reports `tokenOverride` as its cancellation
  // token and never sends notification 50.
  explicit TStepper(const TRef<TCancellationToken>& tokenOverride);
  ~TStepper() override;

  void PushTarget(const TRef<IStepperTarget>& value) override;
  void UpdateStackTarget(bool runResult, bool isPaused, bool isBuildStopped, bool buildStoppedResult, bool interupted,
                         const std::string& errorMsg, const std::string& errorActionDesc) override;
  void ProcessCommands(const TRef<IStepperTarget>& debugTarget, TSteppingMode stepMode,
                       const TRef<IQXAction>& firstAction) override;
  TRef<IStepperTarget> PopTarget() override;
  TRef<IStepperTarget> PeekTarget() override;
  int32_t TargetCount() override;
  void Init(const TRef<IStepperTarget>& baseTarget) override;
  void TargetUpdated() override;
  void Reset() override;
  TRef<TCancellationToken> GetCancellationToken() override;
  bool OpenProject(TRef<IQXApplicationInstance>& projectInstance, const std::string& projectFile,
                   const TRef<IQXApplicationInstance>& parentInstance, bool useLogFile, bool hookNamespace) override;
  bool ReleaseProject(const TRef<IQXApplicationInstance>& appInstance,
                      const TRef<IQXApplicationInstance>& parentInstance) override;
  void ProjectReady(const TRef<IQXApplicationInstance>& appInstance) override;
  TSteppingMode GetStepMode() override { return FStepMode.load(); }
  TOnOpenProject GetOnOpenProject() override;
  void SetOnOpenProject(TOnOpenProject value) override;
  TOnReleaseProject GetOnReleaseProject() override;
  void SetOnReleaseProject(TOnReleaseProject value) override;
  TOnProjectReady GetOnProjectReady() override;
  void SetOnProjectReady(TOnProjectReady value) override;
  void InternalSync(const std::function<void()>& method) override;
  TRef<TTaskControl> CreateOmniTask(const std::string& name) override;

  // The worker's message handler: commands 1, 10-17.
  void HandleMessage(int32_t id, const TTaskValue& value) override;
  // End hook: when the run is being shut down (the task's token is
  // signalled), the current target is told to stop, so a paused or waiting
  // run wakes and ends.
  void Cleanup() override;

  // The summary last taken from a target's state.
  TSummaryState SummaryState();

 private:
  TRef<IStepperTarget> CurrentTarget();
  void OnTargetStateChanged(ISteppingTargetState& state);
  void SendState();
  TOnSteppingStateChanged Listener();

  TRef<TCancellationToken> FCancelationTokenOverride;
  TRecursiveLock FTargetStackLock;  // guards FBaseTarget and FTargetStack
  TRef<IStepperTarget> FBaseTarget;
  std::vector<TRef<IStepperTarget>> FTargetStack;
  std::atomic<TSteppingMode> FStepMode{TSteppingMode::None};
  std::mutex FSummaryLock;  // guards FSummaryState
  TSummaryState FSummaryState;
  std::mutex FHookLock;  // guards the three hooks
  TOnOpenProject FOnOpenProject;
  TOnReleaseProject FOnReleaseProject;
  TOnProjectReady FOnProjectReady;
  const bool FSendState;
};

}  // namespace Kestro::Core
