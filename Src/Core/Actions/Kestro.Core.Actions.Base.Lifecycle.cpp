// TQXAction: the run lifecycle (run state, start, execute with retries,
// end, stop, terminate and pause, validation before a run).
#include "Core/Actions/Kestro.Core.Actions.Base.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.EngineClass.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Actions/Kestro.Core.Actions.Base.Internal.h"

namespace Kestro::Core {

using namespace ActionBaseInternal;

namespace {

// Asks the user to report an error the engine did not expect.
constexpr const char* cReportErrorText =
    "Please report this error, with the run log, to the maintainers of the Kestro engine.";

}  // namespace

// ---------------------------------------------------------------------------
// Run state
// ---------------------------------------------------------------------------

TRef<IQXActionContext> TQXAction::GetActionContext() { return FContext; }

void TQXAction::SetActionStatus(TQXActionStatus value) {
  FActionStatus = value;
  if (FInjected) FInjected->SetActionStatus(value);
}

void TQXAction::SetRunCount(int32_t value) {
  FRunCount = value;
  if (FInjected) FInjected->SetRunCount(value);
}

void TQXAction::Inject(const TRef<IQXAction>& value) { FInjected = value; }

std::string TQXAction::GetStatusText() {
  switch (FActionStatus) {
    case TQXActionStatus::bsBreak:
      return "Paused";
    case TQXActionStatus::bsRunning:
      return "Running";
    case TQXActionStatus::bsSkipped:
    case TQXActionStatus::bsCompletedSkipped:
      return "Skipped";
    case TQXActionStatus::bsCompleted:
      return FRunCount < 2 ? std::string("Completed") : "Completed x " + std::to_string(FRunCount);
    case TQXActionStatus::bsError:
      return "Error";
    case TQXActionStatus::bsErrorIgnored:
      return "Error Ignored";
    default:
      return {};
  }
}

void TQXAction::ResetBuildStatus() {
  FRunCount = 0;
  FRetryCount = 0;
  FActionStatus = TQXActionStatus::bsReady;
  {
    std::lock_guard guard(FMessageStateLock);
    FErrorCount = 0;
    FErrors.reset();
  }
  FFiltered = false;
  FLastProgress = 254;
  if (FInjected) FInjected->ResetBuildStatus();
  if (auto reset = Self().As<IQXActionNeedsRuntimeReset>()) reset->Reset();
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->ResetBuildStatus();
}

namespace {
// Whether actions of `action`'s class take a runtime reset. The answer
// depends on the class alone, and a run resets every action of a list
// before it starts, so it is looked up per class rather than found by a
// cross-cast per action (which costs more than the rest of the walk). Each
// thread keeps its own small table (no lock), keyed by the class's type
// name copied, so that a class whose library was unloaded leaves nothing
// behind that could be read.
bool ClassNeedsRuntimeReset(TQXAction& action) {
  thread_local std::vector<std::pair<std::string, bool>> known;
  const char* name = typeid(action).name();
  for (const auto& [knownName, needs] : known)
    if (knownName == name) return needs;
  const bool needs = dynamic_cast<IQXActionNeedsRuntimeReset*>(&action) != nullptr;
  known.emplace_back(name, needs);
  return needs;
}
}  // namespace

void TQXAction::ResetChildrenAtRuntime(bool resetParentAction) {
  if (resetParentAction && ClassNeedsRuntimeReset(*this))
    if (auto reset = Self().As<IQXActionNeedsRuntimeReset>()) reset->Reset();
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->ResetChildrenAtRuntime(true);
}

bool TQXAction::GetIsInteractive() {
  Variant v = GetVariableValue("ISINTERACTIVE");
  try {
    return v.ToBoolean();
  } catch (const std::exception&) {
    // A value that is no Boolean counts as not interactive.
    return false;
  }
}

std::shared_ptr<TEvent> TQXAction::GetRunEvent() { return GuardedGet(FRunEventLock, FRunEvent); }

// ---------------------------------------------------------------------------
// The lifecycle
// ---------------------------------------------------------------------------

void TQXAction::StartAction(const TRef<IQXActionContext>& context) {
  Assert(static_cast<bool>(context), "StartAction needs a context");
  FContext = context;
  FStopSignalled.store(false);
  // A terminate counts for this run of the action from here on: one that
  // arrives before the execution begins ends it as soon as it begins.
  FTerminated.store(0);
  SetActionStatus(TQXActionStatus::bsReady);
  SetRunCount(FRunCount + 1);
  for (const auto& monitor : FOutputMonitors) monitor->Reset();
}

void TQXAction::EndAction(bool) {
  {
    std::lock_guard guard(FMessageStateLock);
    FLogCapture = nullptr;
  }
  FContext = nullptr;
}

void TQXAction::ReportUnhandled(const std::string& message) {
  // The report must not fail in turn: the "OnStatusMessage" script (which
  // may be what failed) does not see these messages.
  bool wasInHandler = FInStatusHandler.exchange(true);
  struct TRestore {
    std::atomic<bool>& F;
    bool Was;
    ~TRestore() { F.store(Was); }
  } restore{FInStatusHandler, wasInHandler};
  SendMessage("An Unhandled Exception occured in Action : " + GetDescription(), TStatusTag::Error);
  SendMessage(message, TStatusTag::Error);
  SendMessage(cReportErrorText, TStatusTag::Error);
  SetActionStatus(TQXActionStatus::bsError);
}

bool TQXAction::DoExecute() {
  bool result = false;
  if (FStopSignalled.load() || FTerminated.load() != 0) return false;
  {
    std::lock_guard guard(FRunEventLock);
    FRunEvent = std::make_shared<TEvent>(/*manualReset=*/false, /*initialState=*/false);
  }
  // Frees the run event under its lock whatever happens below.
  struct TRunEventScope {
    TQXAction& A;
    ~TRunEventScope() {
      std::lock_guard guard(A.FRunEventLock);
      A.FRunEvent.reset();
    }
  } runEventScope{*this};

  if (!FContext) throw EAssertionFailed("FContext is nil in DoExecute");
  FCurrentActionListID = FContext->GetCurrentActionListID();
  SetActionStatus(TQXActionStatus::bsRunning);
  {
    std::lock_guard guard(FMessageStateLock);
    FStatusTagStack.clear();
  }

  // The capture takes what the action's messages say also when they are
  // not shown: suppressing them keeps them out of the log, not out of the
  // variable the project asked for them in.
  if (!FLogToVariable.empty() && IsVariableDefined(FLogToVariable)) {
    std::lock_guard guard(FMessageStateLock);
    FLogCapture = CreateStringBuilder();
  }

  if (FExpandActionLogTitle) {
    try {
      ExpandExpression(GetActionLogTitle(), true);
    } catch (const std::exception& e) {
      SendMessage("Expanding log title failed : " + ExceptionText(e), TStatusTag::Warning);
    }
  }

  if (FLogActionProperties) LogActionProperties();

  try {
    // A Try's count is the engine's: it counts the runs of the whole block
    // and is raised before the Try runs again, so it must survive here (the
    // block would otherwise be retried without end).
    const bool tryBlock = GetActionType() == TQXActionType::atTryAction;
    if (!tryBlock) FRetryCount = 0;
    result = InternalExecute();
    if (!result && !tryBlock && FTerminated.load() == 0) {
      while (!result && !FStopSignalled.load() && FTerminated.load() == 0 && RetryAllowed()) {
        ++FRetryCount;
        // A stop or terminate during the pause ends it and the retrying.
        if (!RetryPause()) break;
        for (const auto& monitor : FOutputMonitors) monitor->Reset();
        result = InternalExecute();
      }
    }

    TRef<IQXStringBuilder> capture;
    {
      std::lock_guard guard(FMessageStateLock);
      capture = FLogCapture;
    }
    if (!FLogToVariable.empty() && capture) {
      {
        std::lock_guard guard(FMessageStateLock);
        FLogCapture = nullptr;
      }
      try {
        // What the action logged (a program's output among it) is data,
        // never read as an expression: "100% done" would fail the next
        // action that uses the variable.
        StoreVariable(FLogToVariable, Variant(capture->AsString()), true);
      } catch (const std::exception& e) {
        SendMessage("Log to Variable failed : " + ExceptionText(e), TStatusTag::Error);
        result = false;
      }
    }

    if (IsStopSignalled()) result = false;

    if (result) {
      if (FActionStatus != TQXActionStatus::bsSkipped && FActionStatus != TQXActionStatus::bsCompletedSkipped)
        SetActionStatus(TQXActionStatus::bsCompleted);
    } else {
      SetActionStatus(FIgnoreFailure ? TQXActionStatus::bsErrorIgnored : TQXActionStatus::bsError);
    }

    if (FActionStatus != TQXActionStatus::bsError && FPauseInterval > 0) {
      std::shared_ptr<TEvent> pause;
      {
        std::lock_guard guard(FRunEventLock);
        FPauseEvent = std::make_shared<TEvent>(/*manualReset=*/false, /*initialState=*/false);
        pause = FPauseEvent;
      }
      FPausingAfterRun.store(true);
      struct TPauseScope {
        TQXAction& A;
        ~TPauseScope() {
          {
            std::lock_guard guard(A.FRunEventLock);
            A.FPauseEvent.reset();
          }
          A.FPausingAfterRun.store(false);
          try {
            if (A.FContext) A.FContext->SendActionContinuingMessage(A.Self());
          } catch (...) {
            // The continuing message is best effort once the pause is over;
            // the run's own outcome must not be replaced by it.
          }
        }
      } pauseScope{*this};
      FContext->SendActionPausingMessage(Self());
      pause->WaitFor(FPauseInterval);
    }
    if (FActionStatus != TQXActionStatus::bsError && FPauseInterval > 0 && FTerminated.load() != 0) {
      SendMessage("Action Terminated.", TStatusTag::Error);
      SetActionStatus(TQXActionStatus::bsError);
      result = false;
    }
  } catch (const std::exception& e) {
    ReportUnhandled(ExceptionText(e));
  }
  return result;
}

bool TQXAction::RetryPause() {
  TEvent* wake;
  {
    std::lock_guard guard(FRunEventLock);
    if (!FRetryWake) FRetryWake = std::make_unique<TEvent>(/*manualReset=*/false, /*initialState=*/false);
    wake = FRetryWake.get();
  }
  wake->ResetEvent();
  // From the retry message until the next attempt the action waits on its
  // own, so it can be terminated there as it can be stopped.
  SetRetryPausing(true);
  TScopeExit leave([this] { SetRetryPausing(false); });
  SendMessage("Retrying action (" + std::to_string(FRetryCount) + " of " + std::to_string(FMaxRetryAttempts) + ")...",
              TStatusTag::Warning);
  if (FStopSignalled.load() || FTerminated.load() != 0) return false;
  wake->WaitFor(FRetryPauseInterval);
  return !FStopSignalled.load() && FTerminated.load() == 0;
}

void TQXAction::SetRetryPausing(bool value) {
  const bool before = GetCanTerminate();
  FRetryPausing.store(value);
  const bool after = GetCanTerminate();
  if (after != before && FCanTerminateChanged) FCanTerminateChanged(after);
}

bool TQXAction::InternalExecute() {
  if (std::shared_ptr<TEvent> runEvent = GetRunEvent()) runEvent->ResetEvent();
  SetErrors(std::string());
  bool result = false;
  try {
    try {
      BeforeActionExecute();
      result = Execute();
    } catch (...) {
      AfterExecute(false);
      throw;
    }
    AfterExecute(result);
  } catch (const EFailAction& e) {
    SendMessage(e.Message(), TStatusTag::Error);
    result = false;
  }
  for (const auto& monitor : FOutputMonitors) result = monitor->GetResult(result, Self());
  return result;
}

bool TQXAction::RetryAllowed() {
  if (static_cast<uint32_t>(FRetryCount) >= FMaxRetryAttempts) return false;
  TRef<IQXActionScript> onRetry = FindMadeScript("OnRetry");
  if (!onRetry || !HasText(onRetry->GetScript())) return true;
  TRef<IQXActionScriptParams> params = onRetry->GetParams();
  if (auto p = params->GetParamByName("Action"))
    p->SetParamValue(CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(static_cast<IQXAction*>(this)), false));
  if (auto p = params->GetParamByName("CurrentRetry")) p->SetParamValue(Variant(static_cast<int32_t>(FRetryCount + 1)));
  if (auto p = params->GetParamByName("AllowRetry")) p->SetParamValue(Variant(true));
  Variant scriptResult;
  bool ran = false;
  try {
    ran = ExecuteScript("OnRetry", scriptResult);
  } catch (const std::exception& e) {
    throw Exception("Could not execute OnRetry script : " + ExceptionText(e));
  }
  if (!ran) throw Exception("OnRetry script failed");
  TRef<IQXActionScriptParameter> allow = params->GetParamByName("AllowRetry");
  return allow && allow->GetParamValue().ToBoolean();
}

void TQXAction::LogActionProperties() {
  StartMessageGroup("Action Properties", TMessageGroupType::gtActionProperties, TStatusTag::Information);
  try {
    TStringList hidden;
    GetHiddenProperties(hidden);
    IInterface* self = static_cast<IQXAction*>(this);
    for (const TPropInfo* prop : GetPropertyList(self, true)) {
      bool isHidden = false;
      for (int i = 0; i < hidden.Count() && !isHidden; ++i) isHidden = SameTextAZ(hidden[i], prop->Name());
      if (isHidden || !prop->IsWritable() || !prop->IsStored(self)) continue;
      std::string value;
      // Enciphered properties and passwords hold secrets: their values never
      // reach the log.
      if (prop->HasAttribute<SerializeEncrypted>() || LowerCaseAZ(prop->Name()).find("password") != std::string::npos) {
        value = "*****";
      } else {
        value = GetPropAsString(self, prop);
        if (Utf16Length(value) > 50) value = Utf16Copy(value, 1, 50) + "...";
        std::replace(value.begin(), value.end(), '\r', ' ');
        std::replace(value.begin(), value.end(), '\n', ' ');
      }
      SendMessage(prop->Name() + " = " + value, TStatusTag::Information);
    }
  } catch (const std::exception& e) {
    SendMessage("Error logging action properties: " + ExceptionText(e), TStatusTag::Error);
  }
  EndMessageGroup(TStatusTag::Information);
}
// ---------------------------------------------------------------------------
// Stop, terminate, pause (any thread)
// ---------------------------------------------------------------------------

void TQXAction::StopSignalled() {
  FStopSignalled.store(true);
  SendMessage("Stop signalled.", TStatusTag::Error);
  {
    std::lock_guard guard(FRunEventLock);
    if (FPauseEvent) FPauseEvent->SetEvent();
    if (FRetryWake) FRetryWake->SetEvent();
  }
}

bool TQXAction::IsStopSignalled() { return FStopSignalled.load(); }

void TQXAction::TerminateAction() {
  // The marker first, then the wake-ups: an execution that clears its run
  // event before it waits (each attempt does) then still sees the marker.
  FTerminated.store(-1);
  {
    std::lock_guard guard(FRunEventLock);
    if (FPauseEvent) FPauseEvent->SetEvent();
    if (FRunEvent) FRunEvent->SetEvent();
    if (FRetryWake) FRetryWake->SetEvent();
  }
  SendMessage("Terminating...", TStatusTag::Error);
}

bool TQXAction::GetCanTerminate() {
  if (FCanTerminate.load() || FRetryPausing.load()) return true;
  std::lock_guard guard(FRunEventLock);
  return static_cast<bool>(FPauseEvent);
}

void TQXAction::SetCanTerminate(bool value) {
  if (FCanTerminate.exchange(value) == value) return;
  if (FCanTerminateChanged) FCanTerminateChanged(value);
}

void TQXAction::SkipPause() {
  std::lock_guard guard(FRunEventLock);
  if (FPauseEvent) FPauseEvent->SetEvent();
}

bool TQXAction::CanSkipPause() {
  std::lock_guard guard(FRunEventLock);
  return static_cast<bool>(FPauseEvent);
}
// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

namespace {

// The action's scripts, as far as they can be checked without running any
// of them (see ScriptSyntaxProblem), each error at the file's line of the
// failing line when the load gave one. Only the events the action raises
// and holds: an event nobody wrote is not made here (making it costs more
// than the action), and a script the action never raises is named by the
// project's check.
bool ValidateScripts(IQXAction& action, IQXActionValidationError& entry) {
  if (!TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) return true;
  bool valid = true;
  for (int32_t i = 0; i < action.GetScriptCount(); ++i) {
    TRef<IQXActionScript> script = action.GetMadeScript(i);
    if (!script || !action.GetScriptRaised(i) || TrimControlsAndSpaces(script->GetScript()).empty()) continue;
    const std::string name = script->GetName();
    int32_t scriptLine = 0;
    const std::string problem =
        ScriptSyntaxProblem(name + " script", script->GetScriptLanguage(), script->GetScript(),
                            SameTextAZ(name, "Condition") ? TScriptCheckKind::Condition : TScriptCheckKind::Event,
                            scriptLine, name, script->GetParams());
    if (problem.empty()) continue;
    entry.AddError("Script", problem, nullptr);
    entry.SetErrorLine(entry.GetErrors().Count() - 1,
                       ScriptFileLine(action.GetProject(), TRef<IInterface>(script), scriptLine));
    valid = false;
  }
  return valid;
}

}  // namespace

bool TQXAction::InternalValidate(const TRef<IInterface>& applicationInstance,
                                 const TRef<IQXActionValidateErrorList>& errorList, bool validateChildActions) {
  Assert(static_cast<bool>(errorList), "InternalValidate needs an error list");
  bool result = true;
  FValidationAppInstance = applicationInstance;
  struct TReset {
    TQXAction& A;
    ~TReset() {
      A.FValidating = false;
      A.FValidationAppInstance = nullptr;
    }
  } reset{*this};
  TRef<IQXActionValidationError> entry = errorList->AddActionValidationError(Self());
  FValidating = true;
  try {
    result = Validate(entry);
    if (!ValidateScripts(*this, *entry)) result = false;
  } catch (const std::exception& e) {
    entry->AddError(std::string(), ExceptionText(e), nullptr);
    result = false;
  }
  FValidating = false;
  if (result) errorList->Remove(entry);
  if (validateChildActions)
    for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions))
      if (child->GetEnabled() && !child->InternalValidate(applicationInstance, errorList, true)) result = false;
  return result;
}

}  // namespace Kestro::Core
