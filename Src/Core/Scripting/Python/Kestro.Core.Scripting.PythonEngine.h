// The "Python" script language: Python 3 scripts run by an embedded CPython
// interpreter (the host of Kestro.Core.Scripting.PythonHost.h), through the
// managed script engine contract.
//
// A script sees its parameters and the action's variables object
// ("RVVariables", "QXVariables") as global variables and the registered
// script constants as globals too; by-reference parameters and "Result" are
// read back from the script's globals when it ends. What it prints becomes
// Information messages of the action; what it writes to sys.stderr, and an
// exception that ends it, become Error messages and fail the script.
// Conditions and expressions are evaluated as "Result = <text>".
//
// Generated texts: the comment token "#", no footers, event headers
// "def <name>(<parameters>): #NOTE : ..." (the note as the designer has
// always written it) and package-definition headers "def <prefix><name>(<parameters>):".
//
// A syntax check compiles the text as a run does and runs none of it (the
// interpreter starts if it has not); an event script is checked as it stands
// (a run does not frame it) and a condition as "Result = <text>".
//
// Engines of this language are never pooled.
#pragma once

#include <string>

#include "Core/Scripting/Kestro.Core.Scripting.ManagedEngine.h"

namespace Kestro::Core {

class TQXPythonScriptEngine : public TQXManagedScriptEngine {
 public:
  using TQXManagedScriptEngine::TQXManagedScriptEngine;
  bool Evaluate(const std::string& scriptName) override;
  // The expression as "Result = <expression>"; the name and the language
  // are not used.
  bool EvaluateScript(const std::string& scriptName, const std::string& expression,
                      const std::string& language) override;
  // False with the line, column and message of the text's syntax error.
  bool CheckScriptSyntax(const std::string& scriptText, int32_t& errorLine, int32_t& errorChar,
                         std::string& errorMessage, bool flag) override;

 protected:
  // The embedded interpreter's host engine, told the Python library folder
  // of the script options when that page is there.
  TRef<IKSScriptEngine> CreateScriptEngine() override;
};

// The class-level operations of the "Python" language.
class TQXPythonScriptEngineClass : public TQXScriptEngineClass {
 public:
  std::string EngineLanguage() const override { return "Python"; }
  bool CanBeCached() const override { return false; }
  std::string GetScriptFooter() const override { return {}; }
  std::string GetScriptFunctionFooter() const override { return {}; }
  std::string GetScriptHeader(const std::string& procName, const TRef<IQXActionScriptParams>& params,
                              bool disguiseVarParams) const override;
  std::string GetActionDefScriptProcHeader(const std::string& procName, const std::string& methodPrefix,
                                           const TStringList& params) const override;
  std::string GetActionDefScriptFunctionHeader(const std::string& procName, const std::string& methodPrefix,
                                               const TStringList& params) const override;
  std::string GetCommentToken() const override { return "#"; }
  std::string FrameForCheck(const std::string&, const std::string& script, const std::string&,
                            int32_t& linesAbove) const override {
    linesAbove = 0;
    return script;
  }
  std::string ConditionForCheck(const std::string& condition) const override { return "Result = " + condition; }
  TRef<IQXActionScriptEngine> Create() const override;

  static const TQXPythonScriptEngineClass& Instance();
};

namespace PythonEngine {
// Registers the "Python" language with the script engine provider (the
// start-up of the managed engines calls it). The interpreter itself starts
// only when the first Python script runs.
void RegisterScriptEngine();
}  // namespace PythonEngine

}  // namespace Kestro::Core
