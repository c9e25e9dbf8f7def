// The asynchronous action group runs each of its child actions at the same
// time, each on a runner thread of its own, optionally with a limit on how
// many run at once. It waits for all branches, then collects their results,
// errors and stop requests. While the user steps into actions, or with
// asynchronous running switched off, it starts no threads and lets the run
// engine run the children one after another.
//
// The group waits for its branches without a time-out: each branch's end
// wakes it, so it ends as its last branch ends; a stop or terminate wakes it
// at once. While stopped it gives the stop again every 100 ms,
// until every branch has ended.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"
#include "Core/Actions/Kestro.Core.Actions.Wait.h"

namespace Kestro::Core {

class TAsyncBranchSet;

class TQXParallelGroupAction : public TGroupAction,
                               public virtual IQXAsyncGroupAction,
                               public virtual IQXActionNeedsRuntimeReset {
  KS_REFLECT(TQXParallelGroupAction)

 public:
  TQXParallelGroupAction();
  ~TQXParallelGroupAction() override;
  static std::string GetActionName() { return "ASync Action Group"; }
  static std::string GetActionKeywords() { return "Parallel Thread Multiple"; }
  TQXActionType GetActionType() override { return TQXActionType::atAsyncAction; }
  std::string GetQuickHelpFilename() override { return "Async.html"; }
  int32_t GetHelpTopicID() override { return 5280; }
  std::string GetFormattedDescription() override;

  bool GetBuildStopped() override { return FRunStopped.load(); }
  void Reset() override { FRunStopped.store(false); }
  void ResetBuildStatus() override;
  void StopSignalled() override;
  void TerminateAction() override;
  std::string GetErrors() override;
  std::string GetErrorActionDescription() override;

  bool DisableAsync = false;
  uint32_t ThreadStartDelayMs = 0;
  bool LimitThreads = false;
  int32_t GetMaxThreads() const { return FMaxThreads; }
  // A limit below 2 stores 2.
  void SetMaxThreads(int32_t value) { FMaxThreads = value < 2 ? 2 : value; }
  // Older files: the start delay in seconds.
  int32_t GetThreadStartDelay() const { return static_cast<int32_t>(ThreadStartDelayMs / 1000); }
  void SetThreadStartDelay(int32_t seconds) { ThreadStartDelayMs = static_cast<uint32_t>(seconds) * 1000u; }
  // The clock the group's waits for its branches go through (tests replace
  // it; set before a run).
  void SetClock(std::shared_ptr<TWaitClock> clock) { FClock = std::move(clock); }

 protected:
  bool Execute() override;
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;

 private:
  bool CheckStructure();
  bool RunBranches();

  int32_t FMaxThreads = 0;
  bool FDisabledThisRun = false;
  bool FStepping = false;
  bool FRanAsync = false;
  std::atomic<bool> FRunStopped{false};
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FTerminated{false};
  std::string FErrors;
  std::string FErrorActionDescriptions;
  // Guards FBranches: stop and terminate arrive from the engine's other
  // threads while the group waits for its branches.
  std::mutex FBranchesLock;
  // Wakes the waiting loop: set by each branch's end, by a stop and by a
  // terminate.
  TEvent FWake{/*manualReset=*/false, /*initialState=*/false};
  std::shared_ptr<TWaitClock> FClock = TWaitClock::System();
  std::shared_ptr<TAsyncBranchSet> FBranches;
};

namespace Actions::ParallelGroup {
void RegisterAction();
}  // namespace Actions::ParallelGroup

}  // namespace Kestro::Core
