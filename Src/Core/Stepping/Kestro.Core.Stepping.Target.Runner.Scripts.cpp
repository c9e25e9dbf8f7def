// TTargetRunner: an action's condition and event scripts.
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.Internal.h"
#include "Core/Utils/Kestro.Core.Utils.LockList.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "RTL/Kestro.RTL.Blanks.h"

namespace Kestro::Core {

// --- conditions and event scripts -----------------------------------------------------

namespace {

// A provider that raises for a language it does not know counts as having
// no engine for it.
bool ProviderKnowsLanguage(const std::string& language) {
  // With no provider registered no language is known, so GetScriptEngine gives null before it asks
  // the provider for an engine.
  if (!TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) return false;
  TStringList languages;
  TCoreScripting::Provider()->GetLanguages(languages);
  for (int32_t i = 0; i < languages.Count(); ++i)
    if (SameTextAZ(languages[i], language)) return true;
  return false;
}
}  // namespace

// Borrows an engine, binds it to the action and enters it in FScriptEngines. Whoever gets one must
// hand it back through ReleaseScriptEngine, which undoes these steps. Null means the language has
// no engine; the callers turn that into an error of their own.
TRef<IQXActionScriptEngine> TTargetRunner::GetScriptEngine(const TRef<IQXAction>& action,
                                                           const std::string& language) {
  if (!ProviderKnowsLanguage(language)) return nullptr;
  TRef<IQXActionScriptEngine> engine = TCoreScripting::Provider()->GetScriptEngine(language, false);
  if (engine) {
    engine->SetAction(action);
    engine->SetDisableDebugger(!FScriptDebuggerEnable);
    {
      std::lock_guard<std::mutex> lock(FScriptEngineLock);
      FScriptEngines.push_back(engine);
      // Checked under the same lock as the entry in the list, so an engine borrowed after the
      // scripts were stopped is interrupted before it is given any script.
      if (FScriptsStopped) engine->InterruptScript();
    }
    FState->SetScriptRunning(true);
    FState->SendStateUpdate();
  }
  return engine;
}

// Accepts null, so callers can release without knowing whether they got an engine. The engine
// leaves the list before it loses its action and goes back to the provider, so the list holds only
// engines in use.
void TTargetRunner::ReleaseScriptEngine(const TRef<IQXActionScriptEngine>& engine) {
  if (!engine) return;
  {
    std::lock_guard<std::mutex> lock(FScriptEngineLock);
    auto it = std::find_if(FScriptEngines.begin(), FScriptEngines.end(),
                           [&](const TRef<IQXActionScriptEngine>& e) { return e.Get() == engine.Get(); });
    if (it != FScriptEngines.end()) FScriptEngines.erase(it);
    // Scripts can overlap: with two engines in the list, the first release leaves one and the flag
    // stays set; only the second clears it.
    if (FScriptEngines.empty()) FState->SetScriptRunning(false);
  }
  // The hosts learn that no script runs with the step's next state update
  // (the terminate window's, or the end of the action's step), which comes
  // at once: a state update of its own here would cost a wake-up of the host
  // per script, and tell it of a moment in which it can do nothing.
  engine->SetAction(nullptr);
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, true);
}

// The return value tells whether the condition could be evaluated, skip whether the action is to
// be left out. A missing or blank condition returns true and leaves skip as it was; one that
// evaluates to False returns true with skip set; an error returns false with skip set.
bool TTargetRunner::CheckCondition(const TRef<IQXAction>& A, bool& skip) {
  TRef<IQXActionScript> condition = A->FindMadeScript("Condition");
  if (!condition) return true;
  const std::string text = condition->GetScript();
  if (HasOnlySpacesTabsAndLineBreaks(text)) return true;
  const std::string language = condition->GetScriptLanguage();
  // Quiet holds back the message group and the informational messages. The error message in the
  // handler below is sent regardless.
  const bool quiet = A->GetSuppressStatusMessages();
  TRef<IQXActionScriptEngine> engine;
  bool result = true;
  try {
    if (!quiet) {
      A->StartMessageGroup("Execute Condition (" + language + ")", TMessageGroupType::gtExecuteCondition,
                           TStatusTag::Information);
      A->SendMessage("Condition : " + condition->GetName(), TStatusTag::Information);
    }
    engine = GetScriptEngine(A, language);
    // Thrown so that a missing engine ends in the handler below, just like a condition that raises
    // an error.
    if (!engine) throw Exception("No script engine was available for language : " + language);
    // Overrides what GetScriptEngine has just set from FScriptDebuggerEnable: conditions run
    // without the debugger even when it is enabled for other scripts.
    engine->SetDisableDebugger(true);
    // The engine is handed the condition itself: it need not look it up.
    skip = !engine->EvaluateScript(condition->GetName(), text, language);
    if (!quiet) {
      if (skip)
        A->SendMessage("Action Skipped because Condition evaluated to False", TStatusTag::Information);
      else
        A->SendMessage("Condition evaluated to True", TStatusTag::Success);
      A->EndMessageGroup(TStatusTag::Information);
    }
  } catch (const std::exception& e) {
    result = false;
    skip = true;
    A->SendMessage("Error In Execute Condition (" + language + ") " + A->GetDescription() + " : " +
                       ExceptionMessage(e),
                   TStatusTag::Error);
    A->SetActionStatus(TQXActionStatus::bsError);
    // An unevaluated condition ends the whole run, not just this action: with FRunResult false and
    // no next action, DoRun leaves its loop.
    FRunResult = false;
    SetNextAction(nullptr);
  }
  // Has its own try block so that a failing release cannot turn an evaluated condition into a
  // failed one. The engine is null here if none could be borrowed.
  try {
    ReleaseScriptEngine(engine);
  } catch (const std::exception&) {
    // The engine goes back to the provider's care either way.
  }
  // A condition that fails leaves the action failed (bsError): the end
  // message reports what happened.
  if (!result) SetNextAction(nullptr);
  return result;
}

// Passes skip in and out through the script's SkipAction parameter, so a script that does not
// touch it keeps the caller's value. False means the script failed; the action is then marked as
// failed and skip is left unchanged.
bool TTargetRunner::DoBeforeScript(const TRef<IQXAction>& A, bool& skip) {
  TRef<IQXActionScript> script = A->FindMadeScript("BeforeAction");
  if (!script || HasOnlySpacesTabsAndLineBreaks(script->GetScript())) return true;
  auto params = script->GetParams();
  if (params) {
    if (auto p = params->GetParamByName("SkipAction")) p->SetParamValue(Variant(skip));
    // The script sees the action through a dispatch wrapper, which needs the scripting service;
    // without that service the parameter is left unset.
    if (auto p = params->GetParamByName("Action")) {
      if (TCoreIoC::IsRegistered<ICoreScriptingService>())
        p->SetParamValue(CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(A.Get()), false));
    }
  }
  std::string error;
  Variant value;
  if (ExecuteScriptWithError(A, script, error, value)) {
    if (params) {
      if (auto p = params->GetParamByName("SkipAction")) skip = p->GetParamValue().ToBoolean();
    }
    return true;
  }
  A->SetActionStatus(TQXActionStatus::bsError);
  FState->SetErrorMsgs(error);
  A->SendMessage("Error in BeforeScript : " + script->GetScriptLanguage() + ", This Action did not execute.",
                 TStatusTag::Error);
  return false;
}

// Lets the script change the outcome: executed and goOn go in as ActionResult and Continue and are
// read back after a successful script. If an action succeeded and its script sets ActionResult to
// False, the action becomes bsError and executed false, yet the method returns true because the
// script itself worked.
bool TTargetRunner::DoAfterScript(const TRef<IQXAction>& A, bool& executed, bool& goOn) {
  TRef<IQXActionScript> script = A->FindMadeScript("AfterAction");
  if (!script || HasOnlySpacesTabsAndLineBreaks(script->GetScript())) return true;
  auto params = script->GetParams();
  if (params) {
    if (auto p = params->GetParamByName("Action")) {
      if (TCoreIoC::IsRegistered<ICoreScriptingService>())
        p->SetParamValue(CoreScriptingService()->GetDispatchWrapper(TRef<IInterface>(A.Get()), false));
    }
    if (auto p = params->GetParamByName("ActionResult")) p->SetParamValue(Variant(executed));
    if (auto p = params->GetParamByName("Continue")) p->SetParamValue(Variant(goOn));
  }
  std::string error;
  Variant value;
  if (ExecuteScriptWithError(A, script, error, value)) {
    if (params) {
      auto actionResult = params->GetParamByName("ActionResult");
      // Works in one direction only: a False result marks the action as failed, but a True result
      // does not take back an error status it already has.
      if (actionResult && !actionResult->GetParamValue().ToBoolean()) A->SetActionStatus(TQXActionStatus::bsError);
      if (auto p = params->GetParamByName("Continue")) goOn = p->GetParamValue().ToBoolean();
      if (actionResult) executed = actionResult->GetParamValue().ToBoolean();
    }
    return true;
  }
  const std::string dashes = "------------------------------------------------------";
  A->SendMessage(dashes, TStatusTag::Information);
  A->SendMessage("Error in AfterScript : " + script->GetScriptLanguage(), TStatusTag::Error);
  // The two messages tell a failed script after a good action from one after a failed action.
  // Either way executed is false afterwards, while goOn keeps the caller's value.
  if (executed) {
    A->SendMessage("This Action did execute successfully however an error occurred in the AfterAction script.",
                   TStatusTag::Information);
    executed = false;
  } else {
    A->SendMessage("This Action did execute but failed, and an error occurred in the AfterAction Script.",
                   TStatusTag::Information);
  }
  A->SendMessage(dashes, TStatusTag::Information);
  A->SetActionStatus(TQXActionStatus::bsError);
  FState->SetErrorMsgs(error);
  return false;
}

void TTargetRunner::ShowScriptRunning(const TRef<IQXAction>& A, bool running) {
  // The state describes the current action, so a script that belongs to another action must not
  // change it.
  if (GetCurrentAction().Get() != A.Get()) return;
  TStateActionFacts f = TargetRunnerInternal::FactsOf(A);
  // FactsOf asks the provider whether an engine is running, which would not fit here: this is
  // called just before the script starts and again after it ends. The caller's value therefore
  // replaces that answer.
  f.EngineIsRunning = running;
  FState->SetCurrentActionFacts(&f);
  FState->SendStateUpdate();
}

// Does the work for the before, after and named scripts: borrows an engine, runs the script with
// the project's global script for that language, and releases the engine again. Errors go to the
// action as messages and come back as false with errorText, not as exceptions from the script.
bool TTargetRunner::ExecuteScriptWithError(const TRef<IQXAction>& A, const TRef<IQXActionScript>& script,
                                           std::string& errorText, Variant& result) {
  // Declared first and so run last: the object parameters are released on every way out, after the
  // failure has been reported to the action.
  TScopeExit releaseObjects([&] { ReleaseScriptObjectParams(script); });
  // A blank script counts as success. It returns before the failure report is set up and needs no
  // engine.
  if (HasOnlySpacesTabsAndLineBreaks(script->GetScript())) return true;
  const std::string language = script->GetScriptLanguage();
  bool ok = false;
  std::string missingEngine;
  // A failed script's own error text goes to the action as well, which may
  // quote it in its messages.
  TScopeExit reportFailure([&] {
    if (ok) return;
    // Only actions that implement the receiver interface get the text. A missing engine is kept in
    // its own variable, so errorText stays empty in that case and this falls back to
    // missingEngine.
    if (auto receiver = A.As<IQXScriptErrorReceiver>())
      receiver->ScriptFailed(script->GetName(), errorText.empty() ? missingEngine : errorText);
  });
  TRef<IQXActionScriptEngine> engine;
  try {
    engine = GetScriptEngine(A, language);
  } catch (const std::exception& e) {
    errorText = "Error loading Script Engine : " + ExceptionMessage(e);
    A->SendMessage(errorText, TStatusTag::Error);
    return false;
  }
  if (!engine) {
    missingEngine = "No script engine was available for language : " + language;
    A->SendMessage(missingEngine, TStatusTag::Error);
    return false;
  }
  try {
    TRef<IQXProject> project = A->GetProject();
    Assert(static_cast<bool>(project), "The action has no project");
    auto global = project->GetProjectGlobalScript(language);
    // While the script runs, a terminate of the action is accepted: it
    // interrupts the script (a script in an endless loop ends no other way).
    ShowScriptRunning(A, true);
    // Ends with the try block, so the hosts are told that the script is over even when it throws,
    // and before the engine is released.
    TScopeExit notRunning([&] { ShowScriptRunning(A, false); });
    // The engine is handed the script itself: it need not look it up.
    ok = engine->ExecuteScript(script, result, global ? global->GetScript() : std::string(), errorText);
    if (!ok && !errorText.empty()) FState->SetErrorMsgs(errorText);
  } catch (const std::exception& e) {
    errorText = "Error Executing Script : " + ExceptionMessage(e);
    A->SendMessage(errorText, TStatusTag::Error);
    ok = false;
  }
  try {
    ReleaseScriptEngine(engine);
  } catch (const std::exception&) {
    // See CheckCondition.
  }
  return ok;
}

// The script must exist under this name, as the assertion demands. The caller gets only success or
// failure and the result; the error text is dropped here.
bool TTargetRunner::ExecuteScript(const TRef<IQXAction>& action, const std::string& scriptName, Variant& result) {
  TRef<IQXActionScript> script = action->GetScriptByName(scriptName);
  Assert(static_cast<bool>(script), "Invalid ScriptName in TTargetRunner.ExecuteScript");
  std::string error;
  return ExecuteScriptWithError(action, script, error, result);
}

}  // namespace Kestro::Core
