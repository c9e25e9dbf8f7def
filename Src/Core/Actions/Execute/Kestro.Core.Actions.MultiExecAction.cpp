/*
 * Holds the settings shared by actions that start processes (time-out, priority, processors,
 * run-as user, dialog monitor) and applies them to a new runner. Execute starts no process; it
 * only notes the start time, so a descendant calls it first, then gets its runner from
 * NewActionProcess and, after the run, passes it to CheckProcessCleanExit. FStartTime links the
 * first two steps, as the time-out is counted from it. FTimedOut is cleared by Execute and set by
 * the check.
 */
#include "Core/Actions/Execute/Kestro.Core.Actions.MultiExecAction.h"

#include <algorithm>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.System.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXMultiExecAction, TQXAction)
  using A = TQXMultiExecAction;
  c.Interfaces<IQXTimeoutAction>();
  c.Property("EnableTimeout", &A::GetEnableTimeout, &A::SetEnableTimeout).Default(false);
  c.Property("TimeoutLength", &A::GetTimeoutMinutes, &A::SetTimeoutMinutes).Default(2u);
  c.Property("TerminateOnTimeout", &A::GetTerminateOnTimeout, &A::SetTerminateOnTimeout).Default(false);
  c.Property("ProcessPriority", &A::GetProcessPriority, &A::SetProcessPriority)
      .Default(TQXExecuteThreadPriority::tpNormal);
  c.Property("ProcessorAffinity", &A::GetProcessorAffinity, &A::SetProcessorAffinity).Default(0u);
  c.Property("ImpersonateUser", &A::GetImpersonateUser, &A::SetImpersonateUser).Default(false);
  // The run-as password: stored enciphered, never shown.
  c.Property("ImpersonateToken", &A::GetImpersonateUserPassword, &A::SetImpersonateUserPassword)
      .Attribute(SerializeEncrypted()).Attribute(TExpandedTextAttribute("ExpandImpersonationToken"));
  c.Property("ImpersonateUserName", &A::GetImpersonateUserName, &A::SetImpersonateUserName)
      .Attribute(TExpandedTextAttribute());
  c.Property("ImpersonateUseNetCredOnly", &A::GetImpersonateUseNetCredOnly, &A::SetImpersonateUseNetCredOnly)
      .Default(false);
  // When this is off, NewActionProcess passes the password on as typed, so characters in it that
  // look like a variable stay as they are.
  c.Property("ExpandImpersonationToken", &A::GetExpandImpersonationToken, &A::SetExpandImpersonationToken)
      .Default(false);
  c.Property("UseErrorDialogMonitor", &A::GetUseErrorDialogMonitor, &A::SetUseErrorDialogMonitor).Default(false);
  c.PropertyAliases({"[Timeout]", "EnableTimeout=Enable Timeout", "TimeoutLength=Timeout Length", "[Process]",
                     "ProcessPriority=Priority", "ProcessorAffinity=Processor Affinity",
                     "UseErrorDialogMonitor=Monitor For Error Dialogs"});
  c.PropertyHelp({"EnableTimeout=Enables a timeout on the executable.",
                  "TimeoutLength=Timeout length in minutes. The process will be terminated if it has run for this many "
                  "minutes without exiting.",
                  "TerminateOnTimeout=If true, the executable will be terminated and the action will fail if it times "
                  "out. If false, Carrowmark will leave the action to complete on its own.",
                  "ProcessorAffinity=This is a bit mask of the processors on which the process will be allowed to run.",
                  "ProcessPriority=This specifies the priority at which the child process will run.",
                  "ImpersonateUser=Enable this option to have the action run as a different user.",
                  "UseErrorDialogMonitor=Enable this option to automatically watch for an error dialog which has "
                  "stalled the target process. The dialog will be closed, and if this is not possible the process will "
                  "be terminated. This option will not work with all applications."});
KS_END_CLASS

void TQXMultiExecAction::SetProcessorAffinity(uint32_t value) {
  // While loading, the stored mask is kept whole, so a project opened on a machine with fewer
  // processors doesn't lose bits. Later values are cut to the processors present: with a system
  // mask of 15, setting 18 keeps 2.
  FProcessorAffinity = FLoading ? value : value & TSystemUtils::GetSystemProcessorAffinity();
}

void TQXMultiExecAction::Loaded() {
  TQXAction::Loaded();
  // From here on SetProcessorAffinity cuts its values, so this must come after the stored
  // properties are read.
  FLoading = false;
}

bool TQXMultiExecAction::Execute() {
  FStartTime = GetTickCount64();
  FTimedOut = false;
  return true;
}

// Gives a new runner for each call, with program and arguments left for the caller to set. Throws
// if the run-as name or password can't be expanded.
TRef<IProcess> TQXMultiExecAction::NewActionProcess() {
  TRef<IProcess> process = CreateProcess();
  process->SetImpersonateUser(FImpersonateUser);
  process->SetImpersonateUserNetCredsOnly(FImpersonateUseNetCredOnly);
  if (FImpersonateUser) {
    try {
      process->SetImpersonateUserName(ExpandExpression(FImpersonateUserName, true));
    } catch (const std::exception& e) {
      // Thrown again with a text that tells which of the two settings failed.
      throw Exception("Could not expand variables in the impersonation username: " + std::string(e.what()));
    }
    if (FExpandImpersonationToken) {
      try {
        process->SetImpersonateUserPassword(ExpandExpression(GetImpersonateUserPassword(), true));
      } catch (const std::exception& e) {
        throw Exception("Could not expand variables in the impersonation password: " + std::string(e.what()));
      }
    } else {
      process->SetImpersonateUserPassword(GetImpersonateUserPassword());
    }
  }
  process->SetUseDialogMonitor(FUseErrorDialogMonitor);
  process->SetProcessorAffinity(FProcessorAffinity);
  process->SetThreadPriority(FProcessPriority);
  // A length of 0 means no time-out even when the option is on.
  if (FEnableTimeout && FTimeoutLength != 0) {
    // In 64 bits: minutes times 60000 leaves 32 bits from 71583 minutes on.
    const int64_t budget = static_cast<int64_t>(FTimeoutLength) * 60000 -
                           static_cast<int64_t>(GetTickCount64() - FStartTime);
    // With 2 minutes set and 5000 ms already used, the runner gets 120000 - 5000 = 115000 ms. If
    // preparation has used up the whole time, the budget is zero or negative and becomes 1, so the
    // program times out almost at once instead of getting a wrapped, huge value. The upper bound
    // keeps the cast to 32 bits from overflowing.
    process->SetTimeout(static_cast<uint32_t>(std::clamp<int64_t>(budget, 1, UINT32_MAX - 1)));
    process->SetTerminateOnTimeout(FTerminateOnTimeout);
  }
  return process;
}

// Returns whether the process ended by itself; the exit code is otherwise left to the caller. The
// message is emptied first and may be filled even when the result is true, so callers must test
// the two separately.
bool TQXMultiExecAction::CheckProcessCleanExit(const TRef<IProcess>& process, std::string& message) {
  message.clear();
  // Tested before the time-out, so a process that has this code is reported as terminated even if
  // it also timed out, and FTimedOut is not set here.
  if (process->GetLastReturn() == cProcessTerminated) {
    message = "Process was terminated.";
    return false;
  }
  if (FEnableTimeout && process->GetTimedOut()) {
    FTimedOut = true;
    // Names the minutes that were set, not the shorter budget the runner may have been given.
    message = "Execution timed out after " + std::to_string(FTimeoutLength) + " minutes.";
    return false;
  }
  bool result = true;
  if (FUseErrorDialogMonitor) {
    TRef<IQXDialogMonitor> monitor = process->GetErrorDialogMonitor();
    if (monitor && monitor->GetDialogState() != TQXDialogState::dsNoDialog) {
      // A dialog that could be closed leaves the result true, with the message as a notice; any
      // other state besides dsNoDialog means failure.
      if (monitor->GetDialogState() == TQXDialogState::dsDialogClosed) {
        message = "Process displayed a modal dialog, which was then closed.";
      } else {
        message = "Process displayed a modal dialog, and was terminated.";
        result = false;
      }
      std::string text = monitor->GetDialogText();
      if (!text.empty())
        message += "\r\nThe following text was read from the dialog (may be incomplete):\r\n" + text;
    }
  }
  return result;
}

// For callers that don't need the text: it is sent at once, as an error even when the result is
// true.
bool TQXMultiExecAction::CheckProcessCleanExit(const TRef<IProcess>& process) {
  std::string message;
  bool result = CheckProcessCleanExit(process, message);
  if (!message.empty()) SendMessage(message, TStatusTag::Error);
  return result;
}

}  // namespace Kestro::Core
