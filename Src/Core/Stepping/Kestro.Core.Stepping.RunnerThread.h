// Runner threads: one action list run on a thread of its own, with its own
// stepper (which reports the run's cancellation token and never sends
// notification 50) and its own runner, so that the branches of an
// asynchronous group run side by side; and the set of branches of one group
// with its limit on how many run at once.
//
// A runner thread is created ready: it prepares its runner at once and then
// waits until its owner releases it (`Start`) or tells it to stop
// (`StopSignalled`, after which it ends without running anything). When it
// has ended, its outcome is read from its properties.
//
// The branch set starts at most `maxRunning` branches at once (0: all) and
// starts the next waiting branch whenever one ends. A stop reaches every
// branch, started or waiting; waiting branches end without running. The set
// waits for its threads outside its lock, so a branch's end callback (which
// takes the lock) can never be blocked by the waiting owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.h"

namespace Kestro::Core {

class TTargetRunnerThread;

// Makes the branch's runner on the branch's thread: a stepper target ready at
// its list's first action, driven by `stepper`.
using TBranchRunnerFactory = std::function<TRef<IStepperTarget>(const TRef<IStepper>& stepper)>;
using TRunnerTerminateEvent = std::function<void(TTargetRunnerThread& thread)>;

class TTargetRunnerThread : public TThread {
 public:
  // Starts the thread at once; it prepares its runner through `makeRunner`
  // and waits to be released. `token` is the run's cancellation token.
  TTargetRunnerThread(std::string name, TBranchRunnerFactory makeRunner, const TRef<TCancellationToken>& token,
                      TRunnerTerminateEvent onTerminate = {});
  ~TTargetRunnerThread() override;

  // Releases the thread: it runs its list.
  void Start();
  // A stop was asked for: a thread not yet released ends without running; a
  // running list is asked to stop.
  void StopSignalled();
  // Asks the running list to terminate its current action, when its state
  // allows it.
  void TerminateAction();
  // Waits until the thread has ended.
  void WaitForEnd() { TThread::WaitFor(); }

  bool GetRunResult() const { return FRunResult.load(); }
  bool GetBuildStopped() const { return FBuildStopped.load(); }
  bool GetBuildStoppedResult() const { return FBuildStoppedResult.load(); }
  bool GetFinished() const { return FFinished.load(); }
  std::string GetErrors() const;
  std::string GetErrorActionDescription() const;

 protected:
  void Execute() override;

 private:
  TRef<IStepperTarget> Runner();
  void CopyOutcome(const TRef<IStepperTarget>& runner);

  TBranchRunnerFactory FMakeRunner;
  TRunnerTerminateEvent FOnTerminate;
  TEvent FEvent{/*manualReset=*/true, /*initialState=*/false};
  TRef<IStepper> FDebugStepper;
  mutable std::mutex FLock;  // guards FTargetRunner and the two texts
  TRef<IStepperTarget> FTargetRunner;
  std::string FErrors;
  std::string FErrorActionDescription;
  std::atomic<bool> FStopSignalled{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FRunResult{true};
  std::atomic<bool> FBuildStopped{false};
  std::atomic<bool> FBuildStoppedResult{true};
};

class IQXApplicationInstance;
class ITargetDependencyChain;

// The runner of one asynchronous branch: a target runner for the run's
// application instance, the branch's namespace and the caller's dependency
// chain, driven by the branch's own stepper, marked asynchronous, with
// breakpoints off, ready at the first executable action of `target`.
TBranchRunnerFactory BranchRunnerFactory(const TRef<IQXProject>& project, const TRef<ITarget>& target,
                                         const TRef<IQXApplicationInstance>& appInstance,
                                         const TRef<IVariableNameSpace>& variableNamespace,
                                         const TRef<ITargetDependencyChain>& dependencyChain);

class TAsyncBranchSet {
 public:
  // `maxRunning` 0 (or at least the number of branches): every branch starts
  // at once. `onBranchEnded`, when given, is called on a branch's thread as
  // the branch ends (after it counts as finished), outside the set's lock.
  explicit TAsyncBranchSet(int32_t maxRunning = 0, std::function<void()> onBranchEnded = {});
  // Stops what still runs and waits for every thread.
  ~TAsyncBranchSet();
  TAsyncBranchSet(const TAsyncBranchSet&) = delete;
  TAsyncBranchSet& operator=(const TAsyncBranchSet&) = delete;

  // Adds a branch (before Start); its runner thread starts waiting at once.
  TTargetRunnerThread& Add(std::string name, TBranchRunnerFactory makeRunner, const TRef<TCancellationToken>& token);
  // Starts the first branches up to the limit, pausing `startDelayMs` after
  // each (a stop cuts the pause short and ends the starting).
  void Start(uint32_t startDelayMs = 0);
  // Waits until every branch has ended. After a stop, the branches still
  // waiting end without running.
  void WaitForAll();
  // Every branch not finished is told to stop; waiting ones will not start.
  void Stop();
  // Every running branch is asked to terminate its current action.
  void TerminateActions();

  bool Stopped() const;
  size_t Count() const { return FBranches.size(); }
  TTargetRunnerThread& Branch(size_t index) { return *FBranches[index]->Thread; }
  // The most branches that ran at the same time.
  int32_t PeakRunning() const;

 private:
  struct TBranch {
    std::unique_ptr<TTargetRunnerThread> Thread;
    bool Started = false;
  };
  void OnBranchEnded(TTargetRunnerThread& thread);
  void StartBranch(TBranch& branch);  // under FLock

  const int32_t FMaxRunning;
  const std::function<void()> FOnBranchEnded;
  mutable std::mutex FLock;  // guards the counts, the flags and the Started marks
  std::vector<std::unique_ptr<TBranch>> FBranches;
  size_t FNextToStart = 0;
  int32_t FRunning = 0;
  int32_t FPeakRunning = 0;
  bool FStopped = false;
  TEvent FChanged{/*manualReset=*/false, /*initialState=*/false};
};

}  // namespace Kestro::Core
