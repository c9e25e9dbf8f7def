/*
 * Runs conditions and checks scripts for the Python language by turning them into text for the
 * embedded interpreter. Evaluate looks up a condition's stored text and passes it to
 * EvaluateScript, which prefixes it with an assignment and leaves the run to EvaluateText. The
 * class object holds no state: it writes def lines for generated scripts and makes engines, and
 * its one static instance is what the script provider receives at registration.
 */
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonEngine.h"

#include "Core/Options/Kestro.Core.Options.General.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonHost.h"

namespace Kestro::Core {

bool TQXPythonScriptEngine::Evaluate(const std::string& scriptName) {
  return EvaluateScript(scriptName, ActionScriptText(scriptName), GetLanguage());
}

bool TQXPythonScriptEngine::EvaluateScript(const std::string& scriptName, const std::string& expression,
                                           const std::string&) {
  // "Result = " keeps the expression's lines: an error's line is the
  // condition's as written.
  TRef<IQXAction> action = GetAction();
  // The condition "a > 1" runs as "Result = a > 1". Without an action an empty reference goes
  // along instead of the made script, and the text is still evaluated.
  return EvaluateText("Result = " + expression,
                      action ? TRef<IInterface>(action->FindMadeScript(scriptName)) : TRef<IInterface>());
}

bool TQXPythonScriptEngine::CheckScriptSyntax(const std::string& scriptText, int32_t& errorLine, int32_t& errorChar,
                                              std::string& errorMessage, bool) {
  // False means a syntax error and nothing else: CheckSyntax throws when Python is not available.
  return PythonHost::CheckSyntax(scriptText, errorLine, errorChar, errorMessage);
}

TRef<IKSScriptEngine> TQXPythonScriptEngine::CreateScriptEngine() {
  TRef<IKSScriptEngine> engine = CreatePythonHostEngine();
  // Without a registered options service, or without the script options page, SetLibraryPath is
  // not called at all.
  if (TCoreIoC::IsRegistered<IOptionsService>()) {
    if (TRef<IQXScriptOptions> options = ScriptOptions()) engine->SetLibraryPath(options->GetPythonLibraryDir());
  }
  return engine;
}

std::string TQXPythonScriptEngineClass::GetScriptHeader(const std::string& procName,
                                                        const TRef<IQXActionScriptParams>& params, bool) const {
  std::string names;
  const int32_t count = params ? params->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i) names += ", ";
    names += params->GetParam(i)->GetName();
  }
  // Parameters a and b give "def Run(a, b): #NOTE ...", and null params give "def Run():". The
  // note stays on the def line, so it adds no line above the body.
  return "def " + procName + "(" + names + "):" +
         " #NOTE : Iron Python causes memory leaks, we recommend not using Python until further notice";
}

std::string TQXPythonScriptEngineClass::GetActionDefScriptProcHeader(const std::string& procName,
                                                                     const std::string& methodPrefix,
                                                                     const TStringList& params) const {
  return "def " + methodPrefix + procName + "(" + GenerateParameterString(params, ", ") + "):";
}

std::string TQXPythonScriptEngineClass::GetActionDefScriptFunctionHeader(const std::string& procName,
                                                                         const std::string& methodPrefix,
                                                                         const TStringList& params) const {
  // Python's def has no separate form for functions that return a value.
  return GetActionDefScriptProcHeader(procName, methodPrefix, params);
}

TRef<IQXActionScriptEngine> TQXPythonScriptEngineClass::Create() const {
  return MakeObject<TQXPythonScriptEngine>(*this);
}

const TQXPythonScriptEngineClass& TQXPythonScriptEngineClass::Instance() {
  // Built on the first call, so registration does not depend on the order in which static objects
  // are initialised.
  static const TQXPythonScriptEngineClass instance;
  return instance;
}

namespace PythonEngine {
void RegisterScriptEngine() { TCoreScripting::Provider()->RegisterScriptEngine(TQXPythonScriptEngineClass::Instance()); }
}  // namespace PythonEngine

}  // namespace Kestro::Core
