// TQXMultiExecAction: the base of actions that start external programs. It
// holds the settings of a start (time-out of the whole action, priority,
// processor affinity, run-as user, error-dialog watch), makes a configured
// process runner for each start (NewActionProcess) and judges how a run
// ended (CheckProcessCleanExit).
//
// The time-out is given in minutes for the whole action: a start gets what
// is left of TimeoutLength minutes since Execute began (at least 1 ms).
//
// The run-as password is stored enciphered with the project's algorithm
// (ImpersonateToken) and never logged.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"

namespace Kestro::Core {

class TQXMultiExecAction : public TQXAction, public virtual IQXTimeoutAction {
  KS_REFLECT(TQXMultiExecAction)
 public:
  // --- IQXTimeoutAction ---
  bool GetEnableTimeout() override { return FEnableTimeout; }
  void SetEnableTimeout(bool value) override { FEnableTimeout = value; }
  int32_t GetTimeoutLength() override { return static_cast<int32_t>(FTimeoutLength); }
  void SetTimeoutLength(int32_t value) override { FTimeoutLength = static_cast<uint32_t>(value); }
  bool GetCanTimeout() override { return true; }
  bool GetTimedOut() override { return FTimedOut; }

  // --- published settings ---
  uint32_t GetTimeoutMinutes() const { return FTimeoutLength; }
  void SetTimeoutMinutes(uint32_t value) { FTimeoutLength = value; }
  bool GetTerminateOnTimeout() const { return FTerminateOnTimeout; }
  void SetTerminateOnTimeout(bool value) { FTerminateOnTimeout = value; }
  TQXExecuteThreadPriority GetProcessPriority() const { return FProcessPriority; }
  void SetProcessPriority(TQXExecuteThreadPriority value) { FProcessPriority = value; }
  uint32_t GetProcessorAffinity() const { return FProcessorAffinity; }
  // While the action is being read the mask is kept as read; otherwise it
  // is limited to the processors of the system.
  void SetProcessorAffinity(uint32_t value);
  bool GetImpersonateUser() const { return FImpersonateUser; }
  void SetImpersonateUser(bool value) { FImpersonateUser = value; }
  std::string GetImpersonateUserName() const { return FImpersonateUserName; }
  void SetImpersonateUserName(const std::string& value) { FImpersonateUserName = value; }
  bool GetImpersonateUseNetCredOnly() const { return FImpersonateUseNetCredOnly; }
  void SetImpersonateUseNetCredOnly(bool value) { FImpersonateUseNetCredOnly = value; }
  bool GetExpandImpersonationToken() const { return FExpandImpersonationToken; }
  void SetExpandImpersonationToken(bool value) { FExpandImpersonationToken = value; }
  bool GetUseErrorDialogMonitor() const { return FUseErrorDialogMonitor; }
  void SetUseErrorDialogMonitor(bool value) { FUseErrorDialogMonitor = value; }

  bool CanImpersonateUser() override { return true; }
  void Loaded() override;

  // A new runner with this action's start settings. Raises with the texts
  // "Could not expand variables in the impersonation username: " / "...
  // password: " + the reason.
  TRef<IProcess> NewActionProcess();
  // The verdict on a finished run: false for a terminated or timed-out
  // program; `message` says why (and reports a dialog the watch found).
  bool CheckProcessCleanExit(const TRef<IProcess>& process, std::string& message);
  // The same, sending a message as an Error message.
  bool CheckProcessCleanExit(const TRef<IProcess>& process);

  // The time the current Execute began (milliseconds of the tick clock).
  uint64_t GetStartTime() const { return FStartTime; }
  // Tests set the start time to model time already spent.
  void SetStartTime(uint64_t value) { FStartTime = value; }

 protected:
  // Notes the start time; true.
  bool Execute() override;
  bool FTimedOut = false;

 private:
  bool FUseErrorDialogMonitor = false;
  TQXExecuteThreadPriority FProcessPriority = TQXExecuteThreadPriority::tpNormal;
  bool FTerminateOnTimeout = false;
  bool FEnableTimeout = false;
  uint32_t FTimeoutLength = 2;
  uint32_t FProcessorAffinity = 0;
  uint64_t FStartTime = 0;
  bool FLoading = true;
  bool FImpersonateUser = false;
  std::string FImpersonateUserName;
  bool FImpersonateUseNetCredOnly = false;
  bool FExpandImpersonationToken = false;
};

}  // namespace Kestro::Core
