/*
 * Runs an action that polls a condition until it holds and, separately, a one-shot timer on a
 * thread of its own. Execute prepares the descendant, checks the condition once, then alternates a
 * sleep in WaitStep with a new check until success, time-out, stop or terminate, and finally runs
 * the matching script. The stop and terminate calls record their request before they signal the
 * shared event, while WaitStep publishes the event before it reads the flags, so a request is not
 * lost between the two. The timer shares no state with the action.
 */
#include "Core/Actions/Kestro.Core.Actions.Wait.h"

#include <chrono>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace Kestro::Core {

namespace {

class TSystemWaitClock : public TWaitClock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void Wait(TEvent& event, uint32_t ms) override { event.WaitFor(ms); }
};

}  // namespace

std::shared_ptr<TWaitClock> TWaitClock::System() {
  static std::shared_ptr<TWaitClock> clock = std::make_shared<TSystemWaitClock>();
  return clock;
}

// ---------------------------------------------------------------------------
// TBaseWaitAction
// ---------------------------------------------------------------------------

KS_BEGIN_CLASS(TBaseWaitAction, TQXAction)
  c.Interfaces<IQXWaitAction>();
  using W = TBaseWaitAction;
  // The defaults repeat the field initialisers in the class, so change both together.
  c.Property("PollInterval", &W::GetPollInterval, &W::SetPollInterval).Default(2u);
  c.Property("EnableTimeout", &W::GetEnableTimeout, &W::SetEnableTimeout).Default(false);
  c.Property("Timeout", &W::GetTimeout, &W::SetTimeout).Default(90u);
  c.Property("FailIfTimedOut", &W::GetFailTimeout, &W::SetFailTimeout).Default(true);
KS_END_CLASS

void TBaseWaitAction::AfterConstruction() {
  TQXAction::AfterConstruction();
  InitialiseScriptParams(AddScript("OnSucceeded"));
  InitialiseScriptParams(AddScript("OnTimedOut"));
  SetCanTerminate(true);
}

void TBaseWaitAction::InitialiseScriptParams(const TRef<IQXActionScript>& script) {
  TQXAction::InitialiseScriptParams(script);
  const std::string name = script->GetName();
  if (name != "OnSucceeded" && name != "OnTimedOut") return;
  TRef<IQXActionScriptParams> params = script->GetParams();
  params->AddParam("Action", TScriptParamType::ptConst);
  params->AddParam("Seconds", TScriptParamType::ptConst);
  // Fail is the one parameter added here that the script may change; Execute reads it back after
  // the run.
  if (name == "OnTimedOut") params->AddParam("Fail", TScriptParamType::ptVar);
}

void TBaseWaitAction::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  TQXAction::GetNextActionSource(state, next);
  // FTimedOut outlives Execute until the next run resets it, so the choice made here reflects the
  // latest wait.
  if (FEnableTimeout && FTimedOut) next = TQXNextAction::naDelegateToParent;
}

void TBaseWaitAction::StopSignalled() {
  TQXAction::StopSignalled();
  FStopped.store(true);
  std::lock_guard guard(FWakeLock);
  if (FWake) FWake->SetEvent();
}

void TBaseWaitAction::TerminateAction() {
  TQXAction::TerminateAction();
  std::lock_guard guard(FWakeLock);
  if (FWake) FWake->SetEvent();
}

uint32_t TBaseWaitAction::ElapsedSeconds() {
  uint64_t now = FClock->NowMs();
  // Whole seconds, cut down: 2999 ms give 2. A clock reading before the start gives 0 instead of
  // wrapping round.
  return static_cast<uint32_t>(now >= FStartMs ? (now - FStartMs) / 1000 : 0);
}

std::string TBaseWaitAction::ElapsedTime() {
  uint32_t n = ElapsedSeconds();
  const char* unit = " second";
  // Units change at 120, not 60, so 119 stays "119 seconds" and 120 becomes "2 minutes"; 86400
  // passes through 1440 minutes and 24 hours to "1 day".
  if (n >= 120) {
    n /= 60;
    unit = " minute";
    if (n >= 120) {
      n /= 60;
      unit = " hour";
      if (n > 23) {
        n /= 24;
        unit = " day";
      }
    }
  }
  return std::to_string(n) + unit + (n == 1 ? "" : "s");
}

void TBaseWaitAction::WaitStep(uint32_t ms) {
  // Each step gets a fresh event, so an earlier signal cannot cut it short. The local reference
  // keeps the event alive for the whole wait.
  std::shared_ptr<TEvent> wake = std::make_shared<TEvent>(/*manualReset=*/false, /*initialState=*/false);
  {
    std::lock_guard guard(FWakeLock);
    FWake = wake;
  }
  // A request that came before the event existed is seen through the flags.
  if (!FStopped.load() && !IsTerminateRequested()) FClock->Wait(*wake, ms);
  std::lock_guard guard(FWakeLock);
  FWake.reset();
}

bool TBaseWaitAction::RunWaitScript(const std::string& name, uint32_t seconds, const Variant* fail) {
  // The caller has to make sure that the script exists, as no null test is made here.
  TRef<IQXActionScript> script = GetScriptByName(name);
  TRef<IQXActionScriptParams> params = script->GetParams();
  if (auto p = params->GetParamByName("Action"))
    p->SetParamValue(CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(static_cast<IQXAction*>(this)), false));
  if (auto p = params->GetParamByName("Seconds")) p->SetParamValue(Variant(seconds));
  if (fail)
    if (auto p = params->GetParamByName("Fail")) p->SetParamValue(*fail);
  Variant result;
  return ExecuteScript(name, result);
}

bool TBaseWaitAction::Execute() {
  bool result = false;
  // Cleared before the preparation, so that a stop arriving during it still ends the wait.
  FStopped.store(false);
  FTimedOut = false;
  try {
    InitialiseWaitFunction();
  } catch (const EWaitException& e) {
    if (!e.Message().empty()) SendMessage(e.Message(), TStatusTag::Error);
    return false;
  } catch (const std::exception& e) {
    SendMessage("An error occured while preparing to wait : ", TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
  // Set up only after a successful preparation, so a failed one is not finalized. Its destructor
  // runs on the way out of Execute, after the handlers below.
  struct TFinalize {
    TBaseWaitAction& A;
    ~TFinalize() {
      try {
        A.FinalizeWaitFunction();
      } catch (...) {
        // The wait's own outcome stands; a failing clean-up cannot replace it.
      }
    }
  } finalize{*this};
  try {
    FStartMs = FClock->NowMs();
    SendProgress("Waiting...", 0);
    result = CheckWaitCondition();
    bool timeoutReached = false;
    uint32_t d = 0;
    std::string dots;
    // A poll interval of 0 would turn the wait into a busy loop: poll at
    // least once a second.
    uint32_t poll = FPollInterval == 0 ? 1 : FPollInterval;
    while (!IsTerminateRequested() && !FStopped.load() && !timeoutReached && !result) {
      uint32_t waitSeconds = poll;
      // Signed, because the elapsed time can pass the time-out. With a poll of 60 and a time-out
      // of 90 the second step lasts 30 seconds.
      int64_t remaining = static_cast<int64_t>(FTimeout) - static_cast<int64_t>(ElapsedSeconds());
      if (remaining > 0 && remaining < static_cast<int64_t>(poll)) waitSeconds = static_cast<uint32_t>(remaining);
      WaitStep(waitSeconds * 1000);
      d = ElapsedSeconds();
      int32_t percent = 0;
      if (FEnableTimeout) {
        timeoutReached = d >= FTimeout;
        // A time-out of 0 is reached at once.
        percent = FTimeout == 0 ? 100 : static_cast<int32_t>(static_cast<uint64_t>(d) * 100 / FTimeout);
      }
      dots = dots.size() >= 3 ? std::string() : dots + ".";
      SendProgress("Waiting" + dots, percent);
      // Checked once more even when time is up: a condition that holds by then wins over the
      // time-out.
      result = CheckWaitCondition();
    }
    if (timeoutReached && !result) {
      SendMessage("Timed out after " + std::to_string(d) + " seconds.", TStatusTag::Information);
      SendProgress("Timed out", 0);
      result = !FFailIfTimedOut;
      FTimedOut = true;
      TRef<IQXActionScript> onTimedOut = GetScriptByName("OnTimedOut");
      if (onTimedOut && !onTimedOut->GetScript().empty()) {
        // Starts out equal to the FailIfTimedOut setting. A script that sets it to false turns the
        // time-out into a success that skips the children.
        Variant fail(!result);
        if (!RunWaitScript("OnTimedOut", d, &fail)) {
          SendMessage("A script error occured executing OnTimedOut", TStatusTag::Error);
          result = false;
        } else {
          Variant back = onTimedOut->GetParams()->GetParamByName("Fail")->GetParamValue();
          if (back.VarType() != varBoolean) throw EWaitException("Fail parameter must be set to a boolean value");
          result = !back.ToBoolean();
        }
      }
      if (result)
        SendMessage("(Skipping child actions.)", TStatusTag::Information);
      else
        SendMessage("(Failing.)", TStatusTag::Error);
    }
    if (IsTerminateRequested()) {
      SendMessage("Terminated after " + ElapsedTime(), TStatusTag::Information);
      SendProgress("Terminated", 0);
    }
    if (FStopped.load()) {
      SendMessage("Stopped after " + ElapsedTime(), TStatusTag::Information);
      SendProgress("Stopped", 0);
    }
    // A time-out that was forgiven also has a true result, but must not run OnSucceeded.
    if (result && !FTimedOut) {
      SendMessage("Continuing after " + ElapsedTime(), TStatusTag::Information);
      TRef<IQXActionScript> onSucceeded = GetScriptByName("OnSucceeded");
      if (onSucceeded && !onSucceeded->GetScript().empty() && !RunWaitScript("OnSucceeded", ElapsedSeconds(), nullptr)) {
        SendMessage("A script error occured executing OnSucceeded", TStatusTag::Error);
        result = false;
      }
    }
  } catch (const EWaitException& e) {
    if (!e.Message().empty()) SendMessage(e.Message(), TStatusTag::Error);
  } catch (const Exception& e) {
    SendMessage("An error occured while waiting : ", TStatusTag::Error);
    SendMessage(e.Message(), TStatusTag::Error);
    SendProgress("Error", 0);
  }
  return result;
}

// ---------------------------------------------------------------------------
// TTimeoutMonitorThread
// ---------------------------------------------------------------------------

TTimeoutMonitorThread::TTimeoutMonitorThread(const TRef<IQXTimeoutTarget>& target) : FTarget(target) {
  FThread = std::thread([this] { Run(); });
}

TTimeoutMonitorThread::~TTimeoutMonitorThread() {
  // Destroying a waiting monitor cancels it at once.
  DoTerminate();
  // The join has to finish before the members that Run uses are destroyed, so a monitor must not
  // be destroyed from inside TimeoutExpired.
  WaitFor();
}

void TTimeoutMonitorThread::DoTerminate() {
  FTerminated.store(true);
  FTimeoutSemaphore.SetEvent();
}

void TTimeoutMonitorThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TTimeoutMonitorThread::Run() {
  SetCurrentThreadName("TimeoutMonitor");
  if (!FTerminated.load()) {
    int64_t minutes = FTarget->GetTimeout();
    uint64_t ms = minutes > 0 ? static_cast<uint64_t>(minutes) * 60000 : 0;
    // 71583 minutes make 4294980000 ms, more than 32 bits hold. The cut stays below INFINITE,
    // which would wait without end.
    uint32_t waitMs = ms >= INFINITE ? INFINITE - 1 : static_cast<uint32_t>(ms);
    TWaitResult r = FTimeoutSemaphore.WaitFor(waitMs);
    // Terminate sets the flag without waking the wait, so it is tested again after the time has
    // run out.
    if (r == TWaitResult::wrTimeout && !FTerminated.load()) {
      try {
        FTarget->TimeoutExpired();
      } catch (...) {
        // Nothing on this thread can report it; the target handles its own
        // failures.
      }
    }
  }
  // Lets go of the target now rather than when the monitor is destroyed.
  FTarget = nullptr;
}

}  // namespace Kestro::Core
