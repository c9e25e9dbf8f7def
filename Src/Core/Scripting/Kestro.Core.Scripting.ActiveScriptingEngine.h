// The script engine of "JavaScript" (also registered as "JScript") and
// "VBScript": turns an action's event
// script, an execute condition or a script of a package-defined action into
// the text of one procedure, hands it with the action's objects to the
// script host's control (Kestro.Core.Scripting.ActiveScripting.h), calls the
// procedure by name, passes parameters in and back out, and turns errors
// into log messages and error texts with their positions.
//
// Per action (`SetAction`): the variables object as "QXVariables",
// "RVVariables", "QXVars" and "RVVars", the trigger files as
// "QXTriggerFiles" and the action itself as "WScript". Names a script does
// not declare resolve through the user-variable callbacks, in this order: a
// by-reference parameter handed over by name (identifier 10000 + i), a
// property set of the action (100000 + i), a file set (200000 + i), and,
// with the script option that adds variables to the global scope on and
// variables not disabled, an action variable (0 to 9999, handed out in the
// order scripts first ask; restarted by `SetAction`). Only parameters and
// variables can be assigned; an assignment to a property set or file set
// changes nothing.
//
// JavaScript cannot change its caller's arguments: a by-reference parameter
// P is declared "P_" in the procedure header and P itself is the parameter
// handed over by name, whose final value is copied back.
//
// "VBScript" stays registered (its text generators serve generated and
// default scripts), but this platform has no VBScript engine: a non-empty
// VBScript script fails with an error naming the language. An empty script
// of any language succeeds without opening anything.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Scripting/Kestro.Core.Scripting.ActiveScripting.h"
#include "Core/Scripting/Kestro.Core.Scripting.Provider.h"

namespace Kestro::Core {

class TQXActiveScriptEngine : public TQXScriptEngine {
 public:
  explicit TQXActiveScriptEngine(const TQXScriptEngineClass& engineClass);
  ~TQXActiveScriptEngine() override;

  void SetAction(const TRef<IQXAction>& action) override;
  bool IsRunning() override { return FScripter->IsRunning(); }
  bool Evaluate(const std::string& scriptName) override;
  bool EvaluateScript(const std::string& scriptName, const std::string& expression,
                      const std::string& language) override;
  bool ExecuteScript(const std::string& scriptName, Variant& scriptResult, const std::string& globalScript,
                     std::string& errorMessage) override;
  bool ExecuteScript(const TRef<IQXActionScript>& script, Variant& scriptResult, const std::string& globalScript,
                     std::string& errorMessage) override;
  bool ExecuteScript(const TRef<IQXUserScriptDef>& scriptDef, Variant& scriptResult, bool flag,
                     const std::string& actionCommonScript, const std::string& globalCommonScript) override;
  bool CheckScriptSyntax(const std::string& scriptText, int32_t& errorLine, int32_t& errorChar,
                         std::string& errorMessage, bool flag) override;
  void InterruptScript() override;
  void EngineReleased() override;
  void EngineAllocated() override;
  void AddItem(const std::string& name, const Variant& dispatch, bool global) override;

  // The text of a package-defined script in a language.
  static std::string GetScriptText(const TRef<IQXUserScriptDef>& scriptDef, const std::string& language);
  TKestroActiveScriptingEngine& Scripter() { return *FScripter; }

 private:
  std::string BuildScriptText(const TRef<IQXActionScript>& script);
  std::string ProcessUseUnitLines(const std::string& text, const std::string& language);
  // "Line: 3" (with the character): where the error is, in the script as
  // written or in the global script; for a line of `script`, the line of
  // the project file it was read from follows.
  std::string PositionText(int32_t globalStart, const TRef<IQXActionScript>& script);
  // " (line 35 of Build.rvp5)": the line of the project file that line
  // `scriptLine` of `script`, an event of the engine's action, was read
  // from; "" when the load gave the script no line.
  std::string FileLineNote(const TRef<IQXActionScript>& script, int32_t scriptLine);
  // An error line of the text run as a line of the script as written.
  int32_t ScriptLine(int32_t line) const;
  std::string PackagePositionText(int32_t actionCommonStart, int32_t actionCommonLines, int32_t packageCommonStart,
                                  int32_t packageCommonLines) const;
  // `script`: the action's event that failed; null for a package's script.
  void SendFailureLogMessage(const std::string& name, const std::string& error,
                             const TRef<IQXActionScript>& script = nullptr);
  void ScriptErrorHandler(const TExcepInfo& info, int32_t charNo, int32_t lineNo, bool& handled);
  void ScripterGetUserVarID(const std::string& name, int32_t& id);
  void ScripterGetUserVar(const std::string& name, int32_t id, Variant& value);
  void ScripterSetUserVar(const std::string& name, int32_t id, const Variant& value);
  void ScripterGetBreakPoints(TBreakPoints& lines);
  void InstallErrorHandler();
  void ClearParams();
  bool ReadGlobalVarsOption();

  std::unique_ptr<TKestroActiveScriptingEngine> FScripter;
  // The automation objects of the variables object and the trigger files.
  TRef<IDispatch> FVariablesDispatch;
  TRef<IDispatch> FTriggerFilesDispatch;
  std::vector<std::string> FVarParamsList;
  std::vector<Variant> FVarParamsArray;
  std::unordered_map<int32_t, std::string> FIndexToName;
  std::unordered_map<std::string, int32_t> FNameToIndex;
  int32_t FNextIndex = 0;
  TRef<IVariableNameSpace> FVariableNameSpace;
  bool FGlobalVars = false;
  // The lines generated above the script's own text in the last text built.
  int32_t FHeaderLines = 1;
};

// The two languages' classes.
class TQXActiveScriptEngineClass : public TQXScriptEngineClass {
 public:
  bool CanBeCached() const override { return true; }
  TRef<IQXActionScriptEngine> Create() const override;
};

class TQXActiveVBScriptEngine : public TQXActiveScriptEngineClass {
 public:
  std::string EngineLanguage() const override { return "VBScript"; }
  std::string GetScriptFooter() const override { return "End Sub"; }
  std::string GetScriptFunctionFooter() const override { return "End Function"; }
  std::string GetScriptHeader(const std::string& procName, const TRef<IQXActionScriptParams>& params,
                              bool disguiseVarParams) const override;
  std::string GetActionDefScriptProcHeader(const std::string& procName, const std::string& methodPrefix,
                                           const TStringList& params) const override;
  std::string GetActionDefScriptFunctionHeader(const std::string& procName, const std::string& methodPrefix,
                                               const TStringList& params) const override;
  std::string GetCommentToken() const override { return "'"; }
  static const TQXActiveVBScriptEngine& Instance();
};

class TQXActiveJavaScriptEngine : public TQXActiveScriptEngineClass {
 public:
  std::string EngineLanguage() const override { return "JavaScript"; }
  std::string GetScriptFooter() const override { return "};"; }
  std::string GetScriptFunctionFooter() const override { return "}"; }
  std::string GetScriptHeader(const std::string& procName, const TRef<IQXActionScriptParams>& params,
                              bool disguiseVarParams) const override;
  std::string GetActionDefScriptProcHeader(const std::string& procName, const std::string& methodPrefix,
                                           const TStringList& params) const override;
  std::string GetActionDefScriptFunctionHeader(const std::string& procName, const std::string& methodPrefix,
                                               const TStringList& params) const override;
  std::string GetCommentToken() const override { return "//"; }
  static const TQXActiveJavaScriptEngine& Instance();
};

// "JScript": the same engine under the language's other name.
class TQXActiveJScriptEngine : public TQXActiveJavaScriptEngine {
 public:
  std::string EngineLanguage() const override { return "JScript"; }
  static const TQXActiveJScriptEngine& Instance();
};

// Registers "VBScript", then "JavaScript", then "JScript" with the script
// engine provider (nothing while no provider is registered).
void RegScriptEngines();

}  // namespace Kestro::Core
