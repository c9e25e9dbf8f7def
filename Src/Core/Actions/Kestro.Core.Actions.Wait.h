// TBaseWaitAction: the base of actions that wait until a condition holds.
// The descendant checks the condition (CheckWaitCondition); the base polls
// it every PollInterval seconds, reports progress, ends the wait at once on
// stop or terminate, applies an optional time-out with its "OnTimedOut"
// script event, and skips the child actions after a time-out that does not
// fail the action.
//
// TTimeoutMonitorThread calls a target back once a number of minutes has
// passed unless it is cancelled first; destroying a monitor cancels it.
//
// Time comes from a clock (TWaitClock) that tests replace, so no test waits
// for real time-outs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

// A wait failure reported without decoration.
KS_DECLARE_EXCEPTION(EWaitException, Exception);

// Where waits take their time from.
class TWaitClock {
 public:
  virtual ~TWaitClock() = default;
  // Milliseconds on a steady clock.
  virtual uint64_t NowMs() = 0;
  // Waits until `event` is signalled or `ms` milliseconds have passed.
  virtual void Wait(TEvent& event, uint32_t ms) = 0;
  // The steady clock of the process.
  static std::shared_ptr<TWaitClock> System();
};

class TBaseWaitAction : public TQXAction, public virtual IQXWaitAction {
  KS_REFLECT(TBaseWaitAction)

 public:
  void AfterConstruction() override;

  // --- published settings ---
  uint32_t GetPollInterval() const { return FPollInterval; }
  void SetPollInterval(uint32_t value) { FPollInterval = value; }
  bool GetEnableTimeout() override { return FEnableTimeout; }
  void SetEnableTimeout(bool value) override { FEnableTimeout = value; }
  uint32_t GetTimeout() override { return FTimeout; }
  void SetTimeout(uint32_t value) override { FTimeout = value; }
  bool GetFailTimeout() override { return FFailIfTimedOut; }
  void SetFailTimeout(bool value) override { FFailIfTimedOut = value; }
  uint32_t GetPollFreq() override { return FPollInterval; }
  void SetPollFreq(uint32_t value) override { FPollInterval = value; }

  bool GetTimedOut() override { return FTimedOut; }
  void StopSignalled() override;
  void TerminateAction() override;
  // Whole seconds, minutes, hours or days since the wait started.
  std::string ElapsedTime();

  void SetClock(std::shared_ptr<TWaitClock> clock) { FClock = std::move(clock); }

 protected:
  bool Execute() override;
  void InitialiseScriptParams(const TRef<IQXActionScript>& script) override;
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;
  bool Validate(const TRef<IQXActionValidationError>&) override { return true; }

  virtual void FinalizeWaitFunction() {}
  // True when the awaited condition holds.
  virtual bool CheckWaitCondition() = 0;
  virtual void InitialiseWaitFunction() {}

 private:
  uint32_t ElapsedSeconds();
  void WaitStep(uint32_t ms);
  // Runs "OnTimedOut" or "OnSucceeded" with Action and Seconds (and Fail).
  bool RunWaitScript(const std::string& name, uint32_t seconds, const Variant* fail);

  uint32_t FPollInterval = 2;
  bool FEnableTimeout = false;
  uint32_t FTimeout = 90;
  bool FFailIfTimedOut = true;
  uint64_t FStartMs = 0;
  std::atomic<bool> FStopped{false};
  bool FTimedOut = false;
  std::shared_ptr<TWaitClock> FClock = TWaitClock::System();
  std::mutex FWakeLock;  // guards FWake (created and freed per wait step)
  std::shared_ptr<TEvent> FWake;
};

class IQXTimeoutTarget : public virtual IInterface {
 public:
  KS_INTERFACE(IQXTimeoutTarget, "{77F1EF1A-340F-4462-9D41-C9F881A43D8B}")
  // Minutes to wait.
  virtual int32_t GetTimeout() = 0;
  virtual void TimeoutExpired() = 0;
};

class TTimeoutMonitorThread {
 public:
  // Starts waiting at once.
  explicit TTimeoutMonitorThread(const TRef<IQXTimeoutTarget>& target);
  TTimeoutMonitorThread(const TTimeoutMonitorThread&) = delete;
  TTimeoutMonitorThread& operator=(const TTimeoutMonitorThread&) = delete;
  // Cancels a pending wait and waits for the thread to end.
  ~TTimeoutMonitorThread();
  // Cancels: a pending wait ends at once and the target is not called.
  void DoTerminate();
  // Marks the thread terminated: the target is not called, but a pending
  // wait runs on to its end.
  void Terminate() { FTerminated.store(true); }
  // Waits for the thread to end.
  void WaitFor();
  bool Terminated() const { return FTerminated.load(); }

 private:
  void Run();
  TRef<IQXTimeoutTarget> FTarget;
  std::atomic<bool> FTerminated{false};
  TEvent FTimeoutSemaphore{false, false};
  std::thread FThread;
};

}  // namespace Kestro::Core
