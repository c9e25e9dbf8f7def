// The runtime class of package-defined actions whose work is written as
// scripts of the definition (kinds "Script" and "PowerShell"). Each script
// is found by its fixed name and run on an engine of the definition's
// script language, lent by the script engine provider for that one script:
//
// - standard and decision actions run "OnExecute" (a decision keeps its
//   answer: false skips the children);
// - execute-program actions run "GetExecutablePath", "GetStartDir",
//   "GetEnvironmentBlock", "GetCommandLine" and "BeforeExecute", start the
//   program through the process runner, hand its output to "OnStdOut" (and,
//   with live capture, each line to "OnStdOut" or "OnStdErr") and let
//   "OnInterpretResult", then "OnSuccess" or "OnFailure", decide the result;
// - iterator actions fill their item list in "OnInitialiseIterator" and
//   take each value from "OnGetCurrentValue";
// - "OnValidate" validates; "OnLoaded", "OnPropertiesChanged" and
//   "OnRenameVariables" run at design time when present.
// A script's result is preset to true; a blank script runs nothing and
// counts as not run. A "Context" parameter receives the hook's context for
// the run and Null after it. Scripts of an enciphered package never start
// the debugger.
//
// Threads: with live capture the output lines arrive on the process
// runner's reader threads; the action runs their scripts one at a time (in
// arrival order per stream), never two at once.
#pragma once

#include <mutex>
#include <string>

#include "Core/CustomActions/Kestro.Core.CustomActions.BaseUserAction.h"

namespace Kestro::Core {

class TQXScriptBasedAction : public TQXBaseUserAction,
                             public virtual IQXScriptBasedAction,
                             public virtual IActionRenameVariableReferences,
                             public virtual IQXActionNeedsRuntimeReset,
                             public virtual IStdIOCallback {
  KS_REFLECT(TQXScriptBasedAction)

 public:
  static std::string GetActionName() { return "Script-Based Package Action"; }

  TQXScriptBasedAction();
  ~TQXScriptBasedAction() override;

  void SetScriptDebuggerEnable(bool value) override { FScriptDebuggerEnable = value; }
  bool GetScriptDebuggerEnable() const { return FScriptDebuggerEnable; }

  void RenameVariableReference(const TStringList& renames) override;
  void Reset() override;
  void ResetBuildStatus() override;
  void TerminateAction() override;

  bool RequiresSync() override { return false; }
  void OnStdOutData(const TRef<IProcess>& process, const std::string& data) override;
  void OnStdErrData(const TRef<IProcess>& process, const std::string& data) override;

  // A copy of the definition's script of that name (so values set for one
  // run stay in that copy); null for a missing optional script; a missing
  // required one raises "<name> Script not found!".
  TRef<IQXUserScriptDef> GetActionScriptDef(const std::string& name, bool required);
  // Runs one script; false when it is missing, blank or failed. `context`
  // goes into its "Context" parameter.
  bool ExecuteActionScript(const std::string& name, const TRef<IInterface>& context, bool required,
                           Variant& result);
  bool ExecuteAScript(const TRef<IQXUserScriptDef>& script, const std::string& language, bool keepEngine,
                      Variant& result, const TRef<IInterface>& context);

 protected:
  void ActionDefLoaded(const TRef<IQXUserActionDef>& definition) override;
  bool DoCustomExecute(const TRef<ICustomActionExecuteContext>& context) override;
  bool DoCustomValidate(const TRef<ICustomActionValidateContext>& context) override;
  void DoCustomLoaded(const TRef<ICustomActionDesignTimeContext>& context) override;
  void DoCustomPropertiesChanged(const TRef<ICustomActionDesignTimeContext>& context) override;

  bool BeforeFirstIteration(const TRef<ICustomActionExecuteContext>& context) override;
  Variant GetCurrentValue(const TRef<ICustomActionExecuteContext>& context) override;
  bool IsVariableCompulsory(const TRef<ICustomActionExecuteContext>& context) override;

 private:
  bool DoCustomExecuteProcess(const TRef<ICustomActionExecuteContext>& context,
                              const TRef<IQXUserActionDef>& definition);
  // Runs a script with named parameters set first; false when it did not
  // run or failed.
  bool RunWith(const std::string& name, const TRef<IInterface>& context, bool required,
               const std::vector<std::pair<std::string, Variant>>& params, Variant& result,
               TRef<IQXUserScriptDef>* ran = nullptr);
  void CaptureLine(const TRef<IQXUserScriptDef>& script, const std::string& line);
  // One delivery of output: to the stream's script with live capture, else
  // into FOutPut.
  void HandleOutput(const std::string& data, bool errorStream);
  std::string ScriptLanguage();

  bool FLiveCapture = false;
  std::string FExePath;
  std::string FStartDir;
  std::mutex FOutputLock;  // guards FOutPut
  TStringList FOutPut;
  // Live capture: the context and the two output scripts of the run.
  std::mutex FCaptureLock;  // one output script at a time
  TRef<ICustomActionExecuteContext> FContext;
  TRef<IQXUserScriptDef> FStdOutScriptDef;
  TRef<IQXUserScriptDef> FStdErrScriptDef;
  std::string FScriptLanguage;
  std::string FActionCommonScript;
  std::string FGlobalCommonScript;
  std::mutex FEngineLock;  // guards FCurrentScriptEngine
  TRef<IQXActionScriptEngine> FCurrentScriptEngine;
  bool FScriptDebuggerEnable = false;
};

}  // namespace Kestro::Core
