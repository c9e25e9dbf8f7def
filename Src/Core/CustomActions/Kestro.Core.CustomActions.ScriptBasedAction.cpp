/*
 * Runs actions whose behaviour is written as scripts named after events such as "OnExecute". For
 * an event the code finds the script definition, puts values into its parameters, runs it on an
 * engine borrowed from the provider, and reads the answer from the result or from parameters the
 * script changed. `ExecuteAScript` is the one place where scripts run; the base type decides which
 * events come in which order. `FEngineLock` guards the engine that termination may stop,
 * `FCaptureLock` the live output scripts and `FOutputLock` the collected lines.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.ScriptBasedAction.h"

#include <filesystem>

#include "Core/CustomActions/Kestro.Core.CustomActions.EnvironmentBlock.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.ProcessSupport.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Process/Kestro.Core.Process.CommandLineBuilder.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXScriptBasedAction, TQXBaseUserAction)
  KS_ACTION_CLASS(TQXScriptBasedAction);
KS_END_CLASS

namespace {

// A missing script or parameter is passed over, so a package script need not declare the
// parameters it does not use.
void SetParam(const TRef<IQXUserScriptDef>& script, const std::string& name, const Variant& value) {
  if (!script) return;
  if (TRef<IQXUserActionScriptParamDef> param = script->GetParams()->FindParam(name)) param->SetValue(value);
}

// A parameter that is not declared gives an empty variant, which `VariantIsTrue` reads as false.
Variant ParamValue(const TRef<IQXUserScriptDef>& script, const std::string& name) {
  TRef<IQXUserActionScriptParamDef> param = script ? script->GetParams()->FindParam(name) : nullptr;
  return param ? param->GetValue() : Variant();
}

// An object of the engine's own model (a command-line builder) as scripts
// reach it.
Variant ScriptObject(const TRef<IInterface>& object) {
  // The registration is checked first; where the scripting service is absent, scripts get the
  // object's plain dispatch form.
  if (TCoreIoC::IsRegistered<ICoreScriptingService>()) return CoreScriptingService()->GetDispatchWrapper(object, false);
  return Variant::FromDispatch(object);
}

}  // namespace

TQXScriptBasedAction::TQXScriptBasedAction() = default;
TQXScriptBasedAction::~TQXScriptBasedAction() = default;

std::string TQXScriptBasedAction::ScriptLanguage() {
  TRef<IQXUserActionDef> definition = GetActionDef();
  return definition->GetScriptLanguage();
}

void TQXScriptBasedAction::ActionDefLoaded(const TRef<IQXUserActionDef>& definition) {
  TQXBaseUserAction::ActionDefLoaded(definition);
  // Both common scripts are kept here and handed to the engine with each script that runs.
  FActionCommonScript = definition->GetCommonScriptText();
  // Without registered custom-action services there is no package to ask, and the null leads to
  // the early return.
  TRef<IQXUserActionPackageDef> package =
      TCoreIoC::IsRegistered<IQXCustomActionServices>()
          ? TCoreCustomActions::Services()->GetActionPackage(definition->GetActionID())
          : nullptr;
  if (!package) return;
  // A package has common code per language, so the one that fits this action's scripts is taken.
  FGlobalCommonScript = package->GetCommonScript(definition->GetScriptLanguage());
  if (definition->GetBaseType() == TQXUserActionBaseType::IteratorAction) {
    AddIteratorScriptsInConstructor(*this);
    FInternalRunCount = 0;
  }
}

// --- running scripts ------------------------------------------------------------------------------

TRef<IQXUserScriptDef> TQXScriptBasedAction::GetActionScriptDef(const std::string& name, bool required) {
  TRef<IQXUserScriptDef> script = GetActionDef()->FindScript(name, true);
  if (!script && required) throw Exception(name + " Script not found!");
  return script;
}

bool TQXScriptBasedAction::ExecuteActionScript(const std::string& name, const TRef<IInterface>& context,
                                               bool required, Variant& result) {
  TRef<IQXUserScriptDef> script = GetActionScriptDef(name, required);
  if (!script) return false;
  return ExecuteAScript(script, ScriptLanguage(), true, result, context);
}

bool TQXScriptBasedAction::ExecuteAScript(const TRef<IQXUserScriptDef>& script, const std::string& language,
                                          bool keepEngine, Variant& result, const TRef<IInterface>& context) {
  // A blank script counts as not run. An existing but empty "OnExecute" therefore makes a standard
  // action fail, while an empty "OnLoaded" has no effect.
  if (!script || TrimControlsAndSpaces(script->GetScriptCode()).empty()) return false;
  SetParam(script, "Context", Variant::DispatchOrNull(context));
  // The parameter belongs to the definition and outlives this call, so without this step it would
  // go on holding the context.
  TScopeExit dropContext([&] { SetParam(script, "Context", Variant::Null()); });
  // With an action context, errors become status messages and a false answer. Without one they are
  // thrown, and callers such as `DoCustomValidate` report them in their own way.
  const bool running = static_cast<bool>(GetActionContext());
  TRef<IQXScriptEngineProvider> provider;
  TRef<IQXActionScriptEngine> engine;
  try {
    provider = TCoreScripting::Provider();
    engine = provider->GetScriptEngine(language, false);
    // Thrown into the handler just below, so a missing engine and a failing provider are reported
    // alike.
    if (!engine) throw Exception("No script engine was available for language : " + language);
  } catch (const std::exception& e) {
    if (!running) throw;
    SendMessage(std::string("Error loading Script Engine : ") + e.what(), TStatusTag::Error);
    return false;
  }
  TRef<IQXAction> self(static_cast<IQXAction*>(this));
  engine->SetAction(self);
  // Scripts of an enciphered package are never shown in a debugger.
  engine->SetDisableDebugger(!(FScriptDebuggerEnable && !GetEncryptedPackage()));
  // Makes the engine reachable for `TerminateAction`. Live output scripts pass false, so they
  // neither replace nor clear the engine published here.
  if (keepEngine) {
    std::lock_guard guard(FEngineLock);
    FCurrentScriptEngine = engine;
  }
  // Declared after `dropContext` and so run before it: the engine is given back first, then the
  // context parameter is cleared. Detaching the action keeps a returned engine from holding on to
  // it.
  TScopeExit giveBack([&] {
    engine->SetAction(nullptr);
    provider->ReleaseScriptEngine(engine, true);
    if (keepEngine) {
      std::lock_guard guard(FEngineLock);
      FCurrentScriptEngine = nullptr;
    }
  });
  bool ran = false;
  try {
    engine->SetDisableVariables(true);
    // A script that sets no result counts as having answered true.
    result = Variant(true);
    ran = engine->ExecuteScript(script, result, false, FActionCommonScript, FGlobalCommonScript);
    Sleep(5);
  } catch (const std::exception& e) {
    if (!running) throw;
    SendMessage(std::string("Error Executing Script : ") + e.what(), TStatusTag::Error);
    // The preset true may still be in `result` after a failure, so callers have to test the return
    // value as well as the result.
    ran = false;
  }
  return ran;
}

// Sets the parameters and runs the script in one step. Through `ran` the caller gets the
// definition back, where it can read parameters the script has changed; it is filled in before the
// run, even if the run then fails.
bool TQXScriptBasedAction::RunWith(const std::string& name, const TRef<IInterface>& context, bool required,
                                   const std::vector<std::pair<std::string, Variant>>& params, Variant& result,
                                   TRef<IQXUserScriptDef>* ran) {
  TRef<IQXUserScriptDef> script = GetActionScriptDef(name, required);
  if (!script) return false;
  for (const auto& [paramName, value] : params) SetParam(script, paramName, value);
  if (ran) *ran = script;
  return ExecuteAScript(script, ScriptLanguage(), true, result, context);
}

// --- execution --------------------------------------------------------------------------------------

bool TQXScriptBasedAction::DoCustomExecute(const TRef<ICustomActionExecuteContext>& context) {
  // Clears the decision of an earlier run, which a script ending in an exception would otherwise
  // leave standing.
  FDecision = false;
  TRef<IQXUserActionDef> definition = GetActionDef();
  Variant result;
  switch (definition->GetBaseType()) {
    case TQXUserActionBaseType::StandardAction: {
      const bool ran = ExecuteActionScript("OnExecute", context, true, result);
      return ran && VariantIsTrue(result);
    }
    case TQXUserActionBaseType::DecisionAction: {
      const bool ran = ExecuteActionScript("OnExecute", context, true, result);
      // The answer is stored as the decision and the action itself succeeds. A script that answers
      // false is a negative decision, not a failed action.
      FDecision = ran && VariantIsTrue(result);
      return true;
    }
    case TQXUserActionBaseType::ExecuteProgramAction:
      SetCanTerminate(true);
      return DoCustomExecuteProcess(context, definition);
    case TQXUserActionBaseType::IteratorAction:
      return DoIteratorCustomExecute(context);
  }
  return false;
}

bool TQXScriptBasedAction::DoCustomExecuteProcess(const TRef<ICustomActionExecuteContext>& context,
                                                  const TRef<IQXUserActionDef>& definition) {
  // Live capture is off at the start of each run, and this is the value "BeforeExecute" sees as
  // its default.
  FLiveCapture = false;
  {
    std::lock_guard guard(FOutputLock);
    FOutPut.Clear();
  }
  try {
    Variant result;
    // The preparing scripts run in a fixed order, and the first that fails ends the run before a
    // process is created.
    if (!ExecuteActionScript("GetExecutablePath", context, true, result)) {
      SendMessage("GetExecutablePath failed.", TStatusTag::Error);
      return false;
    }
    FExePath = VarToStr(result);
    if (FExePath.empty()) {
      SendMessage("No path to the executable has been provided.", TStatusTag::Error);
      return false;
    }
    if (!ExecuteActionScript("GetStartDir", context, true, result)) {
      SendMessage("GetStartDir script failed.", TStatusTag::Error);
      return false;
    }
    FStartDir = VarToStr(result);
    if (FStartDir.empty()) FStartDir = std::filesystem::path(FExePath).parent_path().string();

    TRef<TCustomEnvironmentBlock> environment = MakeObject<TCustomEnvironmentBlock>();
    // Only whether the script ran is tested here; its answer is not looked at. "GetCommandLine"
    // below must also answer true.
    if (!RunWith("GetEnvironmentBlock", context, true,
                 {{"EnvironmentBlock", Variant::FromDispatch(TRef<IInterface>(environment.Get()))}}, result)) {
      SendMessage("GetEnvironmentVars script failed.", TStatusTag::Error);
      return false;
    }
    TRef<ICommandLineBuilder> commandLine = NewCommandLineBuilder();
    // The same object goes to "GetCommandLine" and "BeforeExecute", so the second script can still
    // change the line. For that reason the process receives its command line only after both have
    // run.
    const Variant commandLineObject = ScriptObject(TRef<IInterface>(commandLine.Get()));
    if (!RunWith("GetCommandLine", context, true, {{"CommandLine", commandLineObject}}, result) ||
        !VariantIsTrue(result))
      return false;
    std::string expanded;
    if (!TryExpandExpression("Executable Path", FExePath, expanded, false)) return false;
    FExePath = expanded;
    std::error_code ec;
    // The error-code form does not throw, and a path that cannot be examined counts as not found.
    // A folder is refused too, and a bare program name is not searched for along the system path.
    if (!std::filesystem::is_regular_file(FExePath, ec)) {
      SendMessage("File not found at the provided executable path (" + FExePath + ")", TStatusTag::Error);
      return false;
    }

    TRef<IProcess> process = CreateProcess();
    TRef<IQXUserScriptDef> before;
    // The parameters carry the process's current settings in and the script's choices out;
    // `before` gives access to them after the run.
    if (!RunWith("BeforeExecute", context, true,
                 {{"CommandLine", commandLineObject},
                  {"RedirectStdOut", Variant(process->GetRedirectStdOut())},
                  {"RedirectStdErr", Variant(process->GetRedirectStdErr())},
                  {"LiveCapture", Variant(FLiveCapture)},
                  {"HideWindow", Variant(process->GetHideWindow())},
                  {"WaitForCompletion", Variant(process->GetWaitForCompletion())}},
                 result, &before) ||
        !VariantIsTrue(result))
      return false;
    // A parameter the script does not declare reads back as false, even where the process default
    // was true. Without a declared "WaitForCompletion", for example, the program is not waited
    // for.
    process->SetRedirectStdOut(VariantIsTrue(ParamValue(before, "RedirectStdOut")));
    process->SetRedirectStdErr(VariantIsTrue(ParamValue(before, "RedirectStdErr")));
    process->SetHideWindow(VariantIsTrue(ParamValue(before, "HideWindow")));
    process->SetWaitForCompletion(VariantIsTrue(ParamValue(before, "WaitForCompletion")));
    // Has to be settled before the process starts, since `HandleOutput` chooses its path by it.
    FLiveCapture = VariantIsTrue(ParamValue(before, "LiveCapture"));

    process->SetExecutable(FExePath);
    SetProcessCommandLine(process, commandLine);
    process->SetStartDir(FStartDir);
    SetProgramRunSettings(process, definition);
    // An untouched environment object adds nothing, which leaves the variables of the process as
    // they are.
    if (environment->PrivateGetIsAltered()) {
      TRef<IStringsObject> lines = environment->PrivateGetEnvironmentVars();
      for (int32_t i = 0; i < lines->Get_Count(); ++i) process->GetEnvironmentVariables().Add(lines->Get_Item(i));
    }
    if (process->GetWaitForCompletion()) {
      process->SetCallBack(TRef<IStdIOCallback>(static_cast<IStdIOCallback*>(this)));
      process->SetTerminateEvent(GetRunEvent());
    } else {
      // Overrides the choices of "BeforeExecute": without waiting there is no redirection and no
      // callback.
      process->SetRedirectStdOut(false);
      process->SetRedirectStdErr(false);
      process->SetCallBack(nullptr);
    }

    int32_t exitCode = 0;
    if (FLiveCapture) {
      {
        // Prepared before the process starts, because the first line can arrive at once. Both
        // output scripts are optional here, and a missing one stays null, which makes
        // `CaptureLine` skip its lines.
        std::lock_guard guard(FCaptureLock);
        FContext = context;
        FStdOutScriptDef = GetActionScriptDef("OnStdOut", false);
        FStdErrScriptDef = GetActionScriptDef("OnStdErr", false);
        FScriptLanguage = ScriptLanguage();
      }
      // Taking the lock waits for a delivery in progress. A line that comes later finds no script
      // and is dropped, and the context is no longer held.
      TScopeExit clear([&] {
        std::lock_guard guard(FCaptureLock);
        FContext = nullptr;
        FStdOutScriptDef = nullptr;
        FStdErrScriptDef = nullptr;
      });
      // `FCaptureLock` is free during the run; held here, it would stop the threads that deliver
      // output.
      exitCode = process->Execute();
    } else {
      TStringList output;
      exitCode = process->Execute(output);
      {
        std::lock_guard guard(FOutputLock);
        for (int i = 0; i < output.Count(); ++i) FOutPut.Add(output[i]);
      }
      std::string joined;
      {
        std::lock_guard guard(FOutputLock);
        // Joined with CR LF between lines and none at the end, so no output at all gives an empty
        // "Data".
        for (int i = 0; i < FOutPut.Count(); ++i) joined += (i ? "\r\n" : "") + FOutPut[i];
      }
      // Its answer does not affect the run, but the script must exist: if it is missing, the
      // exception ends the run even though the program has finished.
      RunWith("OnStdOut", context, true, {{"Data", Variant(joined)}}, result);
    }

    if (process->GetTimedOut()) {
      FTimedOut = true;
      SendMessage("Execution timed out.", TStatusTag::Error);
    }
    // Tested after the process has ended and before the exit code is judged, so a terminated run
    // calls neither "OnSuccess" nor "OnFailure".
    if (IsTerminateRequested()) {
      SendMessage("Terminated", TStatusTag::Error);
      return false;
    }
    // An interpreting script that fails counts as no success. The answer of the script chosen next
    // is what the action returns, so "OnFailure" can still turn exit code 1 into a successful run
    // by answering true.
    const bool success =
        RunWith("OnInterpretResult", context, true, {{"iRes", Variant(exitCode)}}, result) && VariantIsTrue(result);
    const bool ran = RunWith(success ? "OnSuccess" : "OnFailure", context, true, {{"iRes", Variant(exitCode)}}, result);
    return ran && VariantIsTrue(result);
  } catch (const std::exception& e) {
    SendMessage(std::string("Error executing program : ") + e.what(), TStatusTag::Error);
    return false;
  }
}

void TQXScriptBasedAction::CaptureLine(const TRef<IQXUserScriptDef>& script, const std::string& line) {
  // The caller holds FCaptureLock: one output script at a time.
  if (!script) return;
  SetParam(script, "Data", Variant(line));
  Variant result;
  // Passes false for `keepEngine`, as this runs during the process and must not touch the engine
  // published for termination. The script's answer is ignored.
  ExecuteAScript(script, FScriptLanguage, false, result, TRef<IInterface>(FContext.Get()));
}

void TQXScriptBasedAction::HandleOutput(const std::string& data, bool errorStream) {
  if (FLiveCapture) {
    // One lock for both streams, held for the whole delivery: the scripts run one at a time, and
    // the reference taken below stays valid.
    std::lock_guard guard(FCaptureLock);
    const TRef<IQXUserScriptDef>& script = errorStream ? FStdErrScriptDef : FStdOutScriptDef;
    ForEachOutputLine(data, [&](const std::string& line) { CaptureLine(script, line); });
    return;
  }
  std::lock_guard guard(FOutputLock);
  // Without live capture both streams go into the same list, in the order of delivery.
  ForEachOutputLine(data, [&](const std::string& line) { FOutPut.Add(line); });
}

void TQXScriptBasedAction::OnStdOutData(const TRef<IProcess>&, const std::string& data) { HandleOutput(data, false); }

void TQXScriptBasedAction::OnStdErrData(const TRef<IProcess>&, const std::string& data) { HandleOutput(data, true); }

// --- validation and design time -----------------------------------------------------------------

bool TQXScriptBasedAction::DoCustomValidate(const TRef<ICustomActionValidateContext>& context) {
  try {
    Variant result;
    // A script that answers false adds no error here; it can report its reasons through the
    // context it receives.
    return ExecuteActionScript("OnValidate", context, true, result) && VariantIsTrue(result);
  } catch (const std::exception& e) {
    context->AddError("Script", std::string("Script Execution Failed : ") + e.what());
    return false;
  }
}

void TQXScriptBasedAction::DoCustomLoaded(const TRef<ICustomActionDesignTimeContext>& context) {
  try {
    Variant result;
    // The script is optional and its answer is ignored; only an exception is passed on, with the
    // event's name in front.
    ExecuteActionScript("OnLoaded", context, false, result);
  } catch (const std::exception& e) {
    throw Exception(std::string("OnLoaded script execution failed : ") + e.what());
  }
}

void TQXScriptBasedAction::DoCustomPropertiesChanged(const TRef<ICustomActionDesignTimeContext>& context) {
  try {
    Variant result;
    ExecuteActionScript("OnPropertiesChanged", context, false, result);
  } catch (const std::exception& e) {
    throw Exception(std::string("OnPropertiesChanged script execution failed : ") + e.what());
  }
}

void TQXScriptBasedAction::RenameVariableReference(const TStringList&) {
  if (GetActionTypeID().empty()) return;
  try {
    // The script receives just the design-time context, not the list of names given to this
    // method. Errors are reported globally, so one failing script does not break off the caller's
    // renaming.
    WithDesignTimeContext([&](const TRef<ICustomActionDesignTimeContext>& context) {
      Variant result;
      ExecuteActionScript("OnRenameVariables", context, false, result);
    });
  } catch (const std::exception& e) {
    ReportGlobalError(std::string("Error occured in OnRenameVariables action event:\r\n") + e.what());
  }
}

// --- stopping and resetting ---------------------------------------------------------------------

void TQXScriptBasedAction::TerminateAction() {
  TQXBaseUserAction::TerminateAction();
  // The engine is stopped through a copy, outside the lock, because the run being stopped needs
  // the same lock to withdraw its engine.
  TRef<IQXActionScriptEngine> engine;
  {
    std::lock_guard guard(FEngineLock);
    engine = FCurrentScriptEngine;
  }
  if (engine) engine->TerminateScript();
}

void TQXScriptBasedAction::Reset() { ResetIterator(false); }

void TQXScriptBasedAction::ResetBuildStatus() {
  TQXBaseUserAction::ResetBuildStatus();
  // An action that has not been initialised has no loop state to reset.
  if (FInitialised) Reset();
}

// --- loops ---------------------------------------------------------------------------------------

bool TQXScriptBasedAction::BeforeFirstIteration(const TRef<ICustomActionExecuteContext>& context) {
  FIteratorList = CoIteratorItemsImpl::Create();
  Variant result;
  // The script fills the list in place. If it fails or answers false, the iteration count is not
  // set.
  if (!RunWith("OnInitialiseIterator", context, true, {{"IteratorList", Variant::DispatchOrNull(FIteratorList)}}, result) ||
      !VariantIsTrue(result))
    return false;
  SetIterationCount(static_cast<uint32_t>(FIteratorList->Get_Count()));
  SendMessage("Iterator initialised with " + std::to_string(FIteratorList->Get_Count()) + " items",
              TStatusTag::Information);
  return true;
}

bool TQXScriptBasedAction::IsVariableCompulsory(const TRef<ICustomActionExecuteContext>& context) {
  Variant result;
  // A failed script is thrown as an error, because returning false would look like a valid "not
  // compulsory".
  if (!ExecuteActionScript("IsVariableCompulsory", context, true, result))
    throw Exception("IsVariableCompulsory script failed.");
  return VariantIsTrue(result);
}

Variant TQXScriptBasedAction::GetCurrentValue(const TRef<ICustomActionExecuteContext>& context) {
  Variant value(false);
  TRef<IQXUserScriptDef> script = GetActionDef()->FindScript("OnGetCurrentValue", true);
  if (!script) throw Exception("OnGetCurrentValue Script not found!");
  // `ExecuteAScript` passes over an empty script in silence, so the check is made here to leave a
  // message. The loop then gets the value false.
  if (TrimControlsAndSpaces(script->GetScriptCode()).empty()) {
    SendMessage("Action OnGetCurrentValue Script is empty!", TStatusTag::Error);
    return value;
  }
  SetParam(script, "IteratorList", Variant::DispatchOrNull(FIteratorList));
  SetParam(script, "CurrentIteration", Variant(FCurrentIteration));
  Variant result;
  // A separate result is used because `ExecuteAScript` presets it to true. If the script fails,
  // the value stays false and that preset does not pass for an item.
  if (ExecuteAScript(script, ScriptLanguage(), true, result, context)) value = result;
  return value;
}

}  // namespace Kestro::Core
