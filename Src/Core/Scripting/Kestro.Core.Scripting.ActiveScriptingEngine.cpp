/*
 * Runs the scripts of an action, its conditions and the scripts of package-defined actions on one
 * scripting control per engine. An action script travels from its body through a generated
 * procedure header and footer, USEUNIT expansion and an optional appended common script into the
 * control, which then calls the procedure by name. Script errors come back through a callback that
 * stores text, line and character in the engine, so the code after each call has to look there.
 * Names a script does not declare are answered by the user-variable callbacks from by-reference
 * parameters, property sets, file sets and variables. An action has to be set before names beyond
 * the parameters resolve, and the error handler is installed before each run.
 */
#include "Core/Scripting/Kestro.Core.Scripting.ActiveScriptingEngine.h"

#include <algorithm>

#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Options/Kestro.Core.Options.General.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

constexpr const char* cCRLF = "\r\n";
// The identifier ranges of the names a script does not declare.
constexpr int32_t cParamBase = 10000;
// An identifier is a base plus an index, so the number alone tells where a name lives: variables
// lie below 10000, by-reference parameters start at 10000, property sets at 100000 and file sets
// at 200000. Property set 3 becomes 100003, and the callbacks subtract the base again to get 3
// back.
constexpr int32_t cPropSetBase = 100000;
constexpr int32_t cFileSetBase = 200000;

// The per-action names.
const char* const cVariablesNames[] = {"QXVariables", "RVVariables", "QXVars", "RVVars"};
constexpr const char* cTriggerFilesName = "QXTriggerFiles";
constexpr const char* cActionName = "WScript";

// Joins the parameter names for a procedure header and skips null entries. With the flag set, a
// by-reference name gets a trailing underscore: an input `a` and a by-reference `b` give "a, b_".
// The script's own use of `b` is then undeclared, so it reaches the user-variable callbacks, where
// a write can be caught and carried back to the parameter.
std::string ParamNames(const TRef<IQXActionScriptParams>& params, bool disguiseVarParams) {
  std::string result;
  const int32_t count = params ? params->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TRef<IQXActionScriptParameter> p = params->GetParam(i);
    if (!p) continue;
    if (!result.empty()) result += ", ";
    result += p->GetName();
    if (disguiseVarParams && p->GetParamType() == TScriptParamType::ptVar) result += "_";
  }
  return result;
}

// Counts with the same list class that joins the script texts, so the number agrees with the line
// positions recorded while appending. "a", a line break and "b" count as 2.
int32_t LineCount(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  return lines.Count();
}

// A condition's value as a truth: Null, Empty and failures count as false.
bool ConditionValue(const Variant& value) {
  // Tested before the conversion because the handler below answers true for a value that is no
  // string and fails to convert; an absent value must not end up there.
  if (value.IsEmptyOrNull()) return false;
  try {
    return value.ToBoolean();
  } catch (const std::exception&) {
    // A text that names no truth value: true when it holds anything, as a
    // script's own test of it would say.
    return value.IsString() ? !value.RawString().empty() : true;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Language classes
// ---------------------------------------------------------------------------

TRef<IQXActionScriptEngine> TQXActiveScriptEngineClass::Create() const {
  // The engine receives this class object by reference and takes its language from it, so the
  // class object has to outlive the engines it creates. The static instances below do.
  return MakeInterface<IQXActionScriptEngine, TQXActiveScriptEngine>(*this);
}

// The flag for disguised names is ignored here. VBScript passes arguments by reference by default,
// so the plain names are declared and the results are taken from the argument list after the call.
std::string TQXActiveVBScriptEngine::GetScriptHeader(const std::string& procName,
                                                     const TRef<IQXActionScriptParams>& params, bool) const {
  return "Sub " + procName + "(" + ParamNames(params, false) + ")";
}

std::string TQXActiveVBScriptEngine::GetActionDefScriptProcHeader(const std::string& procName,
                                                                  const std::string& methodPrefix,
                                                                  const TStringList& params) const {
  return "Sub " + methodPrefix + procName + "(" + GenerateParameterString(params, ", ") + ")";
}

std::string TQXActiveVBScriptEngine::GetActionDefScriptFunctionHeader(const std::string& procName,
                                                                      const std::string& methodPrefix,
                                                                      const TStringList& params) const {
  return "Function " + methodPrefix + procName + "(" + GenerateParameterString(params, ", ") + ")";
}

// A function-local static is built once, on first use, and lives until the process ends, so the
// references handed out here stay valid for the provider and for engines.
const TQXActiveVBScriptEngine& TQXActiveVBScriptEngine::Instance() {
  static const TQXActiveVBScriptEngine instance;
  return instance;
}

// Leaves the brace open; the footer added after the body has to close it. The header stays on one
// line, which the line arithmetic of `ScriptLine` relies on.
std::string TQXActiveJavaScriptEngine::GetScriptHeader(const std::string& procName,
                                                       const TRef<IQXActionScriptParams>& params,
                                                       bool disguiseVarParams) const {
  return "function " + procName + "(" + ParamNames(params, disguiseVarParams) + ") {";
}

// JavaScript has no separate procedure form, so a procedure gets the same header as a function.
std::string TQXActiveJavaScriptEngine::GetActionDefScriptProcHeader(const std::string& procName,
                                                                    const std::string& methodPrefix,
                                                                    const TStringList& params) const {
  return GetActionDefScriptFunctionHeader(procName, methodPrefix, params);
}

std::string TQXActiveJavaScriptEngine::GetActionDefScriptFunctionHeader(const std::string& procName,
                                                                        const std::string& methodPrefix,
                                                                        const TStringList& params) const {
  return "function " + methodPrefix + procName + "(" + GenerateParameterString(params, ", ") + ") {";
}

const TQXActiveJavaScriptEngine& TQXActiveJavaScriptEngine::Instance() {
  static const TQXActiveJavaScriptEngine instance;
  return instance;
}

const TQXActiveJScriptEngine& TQXActiveJScriptEngine::Instance() {
  static const TQXActiveJScriptEngine instance;
  return instance;
}

void RegScriptEngines() {
  // A program that registers the built-in actions without the scripting
  // layer's start-up (no provider) has no engines to register.
  if (!TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) return;
  // Fetched only after the registration test above, so a program without a provider leaves quietly
  // instead of asking for a service that was not registered.
  TRef<IQXScriptEngineProvider> provider = TCoreScripting::Provider();
  provider->RegisterScriptEngine(TQXActiveVBScriptEngine::Instance());
  provider->RegisterScriptEngine(TQXActiveJavaScriptEngine::Instance());
  provider->RegisterScriptEngine(TQXActiveJScriptEngine::Instance());
}

// ---------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------

TQXActiveScriptEngine::TQXActiveScriptEngine(const TQXScriptEngineClass& engineClass)
    : TQXScriptEngine(engineClass), FScripter(std::make_unique<TKestroActiveScriptingEngine>()) {
  // The language comes from the engine class as a starting value; the run and evaluation methods
  // set it again before they hand over any text.
  FScripter->SetLanguage(engineClass.EngineLanguage());
  // These callbacks capture `this` and are called while a script runs or the backend opens, so the
  // engine must stay at its address and detach them before it goes away.
  FScripter->SetOnGetUserVarID([this](const std::string& name, int32_t& id) { ScripterGetUserVarID(name, id); });
  FScripter->SetOnGetUserVar(
      [this](const std::string& name, int32_t id, Variant& value) { ScripterGetUserVar(name, id, value); });
  FScripter->SetOnSetUserVar(
      [this](const std::string& name, int32_t id, const Variant& value) { ScripterSetUserVar(name, id, value); });
  FScripter->SetOnGetBreakPoints([this](TBreakPoints& lines) { ScripterGetBreakPoints(lines); });
  FGlobalVars = ReadGlobalVarsOption();
  // The engine's own objects serve every action it is given.
  if (FVariablesDisp) FVariablesDispatch = DispatchOf(TRef<IInterface>(FVariablesDisp.Get()));
  if (FTriggerFilesDisp) FTriggerFilesDispatch = DispatchOf(TRef<IInterface>(FTriggerFilesDisp.Get()));
}

TQXActiveScriptEngine::~TQXActiveScriptEngine() {
  // The control can outlive parts of this object during destruction. Clearing the callbacks first
  // keeps a late call from reaching an engine that is already being taken apart.
  FScripter->SetOnError(nullptr);
  FScripter->SetOnGetUserVarID(nullptr);
  FScripter->SetOnGetUserVar(nullptr);
  FScripter->SetOnSetUserVar(nullptr);
  FScripter->SetOnGetBreakPoints(nullptr);
}

bool TQXActiveScriptEngine::ReadGlobalVarsOption() {
  // Without the options (a host that loads none) the option has its
  // default: on.
  try {
    TRef<IQXScriptOptions> options = ScriptOptions();
    // A missing options object and an option service that throws lead to the same answer, so
    // variables are visible as bare names unless the option is read and found off.
    return !options || options->GetAddVariablesToGlobalScope();
  } catch (const std::exception&) {
    return true;
  }
}

// Binds the engine to an action, or unbinds it when given null. The base class goes first, because
// `GetAction` has to answer the new action for everything that follows.
void TQXActiveScriptEngine::SetAction(const TRef<IQXAction>& action) {
  TQXScriptEngine::SetAction(action);
  if (action) {
    // One dispatch object is published under four names, so scripts may use whichever they like.
    // None is global: its members are reached through the name, not as bare identifiers.
    if (FVariablesDispatch)
      for (const char* name : cVariablesNames) FScripter->AddItem(name, FVariablesDispatch, false);
    if (FTriggerFilesDispatch) FScripter->AddItem(cTriggerFilesName, FTriggerFilesDispatch, false);
    if (IInterface* implementation = action->GetObjectImplmentation())
      FScripter->AddObjectToScript(TRef<IInterface>(implementation), cActionName);
    // Variable identifiers belong to one action's name space. Both maps and the counter are reset
    // together, since an old identifier kept in one of them could stand for a different variable
    // of the new action.
    FIndexToName.clear();
    FNameToIndex.clear();
    FNextIndex = 0;
    FVariableNameSpace = action->GetVariableNameSpace();
  } else {
    // Takes back each name that the other branch may have added. According to the control's rules,
    // a removed item remains visible to an open backend until that backend closes.
    for (const char* name : cVariablesNames) FScripter->RemoveItem(name);
    FScripter->RemoveItem(cTriggerFilesName);
    FScripter->RemoveItem(cActionName);
    FCurrentScript = nullptr;
    FVariableNameSpace = nullptr;
    FIndexToName.clear();
    FNameToIndex.clear();
  }
}

void TQXActiveScriptEngine::InstallErrorHandler() {
  // Replaces whatever handler the control had. The run, evaluation and syntax methods call this
  // before they use the control, since script errors are reported here and do not arrive as
  // exceptions.
  FScripter->SetOnError([this](const TExcepInfo& info, int32_t charNo, int32_t lineNo, bool& handled) {
    ScriptErrorHandler(info, charNo, lineNo, handled);
  });
}

// Records an error for the caller to read after the control returns. Source and description are
// joined by a line break, or the one that is not empty is used alone. A second report overwrites
// the first, so the fields describe the last error. Setting `handled` tells the control that its
// owner has dealt with it.
void TQXActiveScriptEngine::ScriptErrorHandler(const TExcepInfo& info, int32_t charNo, int32_t lineNo,
                                               bool& handled) {
  FErrorString = info.Source;
  if (!info.Description.empty()) FErrorString = FErrorString.empty() ? info.Description : FErrorString + cCRLF + info.Description;
  FErrorLine = lineNo;
  FErrorChar = charNo;
  handled = true;
}

// --- evaluation ---

bool TQXActiveScriptEngine::Evaluate(const std::string& scriptName) {
  // Unlike the execute methods, which count a missing script as a success, a condition needs a
  // value, so a missing action or script raises here.
  TRef<IQXAction> action = GetAction();
  if (!action) throw Exception("No Action set in TQXActiveScriptEngine.Evaluate");
  TRef<IQXActionScript> script = action->GetScriptByName(scriptName);
  if (!script)
    throw Exception("Script : " + scriptName + ": not found in action : " + action->InternalGetActionName());
  return EvaluateScript(scriptName, script->GetScript(), script->GetScriptLanguage());
}

bool TQXActiveScriptEngine::EvaluateScript(const std::string& scriptName, const std::string& text,
                                           const std::string& language) {
  FErrorString.clear();
  FErrorLine = 0;
  FErrorChar = 0;
  // The previous run may have left a procedure and a common script in the control. Emptying the
  // text first makes the condition evaluate without them; the named items and the user-variable
  // callbacks still serve it.
  FScripter->SetScriptText("");
  FScripter->SetLanguage(language);
  InstallErrorHandler();
  // A failed evaluation returns normally and leaves its error in `FErrorString`. The value is
  // therefore provisional until the test below has found no error text.
  const bool value = ConditionValue(FScripter->Evaluate(text));
  // The engine's error as it gives it (its kind, its text) and where: the
  // line of the condition as written (a condition may span lines) and the
  // character.
  if (!FErrorString.empty()) {
    TRef<IQXAction> action = GetAction();
    const std::string fileLine =
        FErrorLine > 0 && action ? FileLineNote(action->FindMadeScript(scriptName), FErrorLine) : std::string();
    throw Exception("Error In Expression:" + std::string(cCRLF) + FErrorString + cCRLF +
                    (FErrorLine > 0 ? "Line: " + std::to_string(FErrorLine) + fileLine + cCRLF : std::string()) +
                    "Character: " + std::to_string(FErrorChar + 1));
  }
  return value;
}

bool TQXActiveScriptEngine::CheckScriptSyntax(const std::string& scriptText, int32_t& errorLine, int32_t& errorChar,
                                              std::string& errorMessage, bool) {
  errorMessage.clear();
  InstallErrorHandler();
  // Set before the check so that a failure which never reaches the compiler leaves -1, not a line
  // that looks real.
  errorLine = -1;
  errorChar = 0;
  bool ok = false;
  try {
    FScripter->SetDisableDebugger(true);
    FScripter->SetLanguage(GetLanguage());
    // Compiles the text only: its global code never runs here.
    ok = FScripter->CheckSyntax(scriptText, errorLine, errorMessage, errorChar);
  } catch (const std::exception& e) {
    errorMessage = "Could not check syntax: " + ExceptionMessage(e);
    return false;
  }
  // Both conditions are needed for a pass: a message filled in by the check makes the result false
  // even when the call itself reported success.
  return ok && errorMessage.empty();
}

// --- action scripts ---

std::string TQXActiveScriptEngine::BuildScriptText(const TRef<IQXActionScript>& script) {
  // Wraps the body in a procedure named after the script, ready for the control to call by that
  // name. For JavaScript the header disguises by-reference names, which `ExecuteScript` then
  // registers by their plain names.
  const std::string language = script->GetScriptLanguage();
  std::string text;
  if (IsScriptLanguage(language, "VBScript")) {
    TRef<IQXScriptOptions> options;
    try {
      options = ScriptOptions();
    } catch (const std::exception&) {
      // No options service: the option is off.
    }
    if (options && options->GetOptionExplicit()) text = std::string("Option Explicit") + cCRLF;
  }
  // Remembers how many generated lines stand above the user's first line: the header alone gives
  // 1, and "Option Explicit" before it gives 2. `ScriptLine` subtracts this later, so a new
  // generated line above the body must be counted here too.
  FHeaderLines = text.empty() ? 1 : 2;
  TRef<IQXScriptEngineHelper> helper = TCoreScripting::Helper();
  text += helper->GetScriptHeader(language, script->GetName(), script->GetParams(), IsJavaScriptLanguage(language));
  text += cCRLF;
  text += script->GetScript();
  text += cCRLF;
  text += helper->GetScriptFooter(language);
  return text;
}

// Expands expressions on comment lines that mention USEUNIT, in any letter case, so the file names
// are final when the control reads those lines. It must therefore run before `SetScriptText`.
// Without an action there is nothing to expand with, and the text comes back as it is.
std::string TQXActiveScriptEngine::ProcessUseUnitLines(const std::string& text, const std::string& language) {
  const std::string token = IsScriptLanguage(language, "VBScript") ? "'" : "//";
  TRef<IQXAction> action = GetAction();
  if (!action) return text;
  TStringList lines;
  lines.SetText(text);
  bool changed = false;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string_view trimmed = TrimControlsAndSpaces(lines[i]);
    // The comment mark has to be the first thing after leading blanks. The word USEUNIT in
    // ordinary code or in a comment behind a statement does not count.
    if (trimmed.substr(0, token.size()) != token) continue;
    if (UpperCaseAZ(trimmed).find("USEUNIT") == std::string::npos) continue;
    lines.Put(i, action->ExpandExpression(lines[i], true));
    changed = true;
  }
  // An untouched text is returned as given rather than rebuilt from the list, which keeps its own
  // line breaks and ending.
  return changed ? lines.Text() : text;
}

// The two lists run in parallel, and an index in one is used in the other, so they are emptied
// together. The contents belong to a single run.
void TQXActiveScriptEngine::ClearParams() {
  FVarParamsList.clear();
  FVarParamsArray.clear();
}

int32_t TQXActiveScriptEngine::ScriptLine(int32_t line) const {
  // Lines of the script's own text count from its first line, as written:
  // the generated procedure header above it is not the user's.
  return line > FHeaderLines ? line - FHeaderLines : line;
}

// Gives the place in the project file as a suffix in brackets, or nothing when no position is
// found, so callers can append it without a test. It expects a line already converted by
// `ScriptLine`.
std::string TQXActiveScriptEngine::FileLineNote(const TRef<IQXActionScript>& script, int32_t scriptLine) {
  TRef<IQXAction> action = GetAction();
  TRef<IQXProject> project = action ? action->GetProject() : nullptr;
  const std::string where = ScriptFilePosition(project, TRef<IInterface>(script), scriptLine);
  return where.empty() ? std::string() : " (" + where + ")";
}

std::string TQXActiveScriptEngine::PositionText(int32_t globalStart, const TRef<IQXActionScript>& script) {
  if (FErrorLine == 0) return std::string();
  std::string text = globalStart == -1 || globalStart >= FErrorLine
                         ? "Line: " + std::to_string(ScriptLine(FErrorLine)) +
                               FileLineNote(script, ScriptLine(FErrorLine))
                         : "In Project Global Script, Line: " + std::to_string(FErrorLine - globalStart);
  if (FErrorChar != 0) text += std::string(cCRLF) + "Char : " + std::to_string(FErrorChar);
  return text;
}

void TQXActiveScriptEngine::SendFailureLogMessage(const std::string& name, const std::string& error,
                                                  const TRef<IQXActionScript>& script) {
  // An exception can arrive before the caller has cleared the current script, so it is dropped
  // here; otherwise a later open would ask for its breakpoints.
  FCurrentScript = nullptr;
  SendLogMessage("Error Executing script : " + name, TStatusTag::Error);
  SendLogMessage(error, TStatusTag::Error);
  // The character is logged inside this test, since a column means nothing without a line.
  if (FErrorLine != 0) {
    SendLogMessage("Line : " + std::to_string(ScriptLine(FErrorLine)) + FileLineNote(script, ScriptLine(FErrorLine)),
                   TStatusTag::Error);
    if (FErrorChar != 0) SendLogMessage("Char : " + std::to_string(FErrorChar), TStatusTag::Error);
  }
}

bool TQXActiveScriptEngine::ExecuteScript(const std::string& scriptName, Variant& scriptResult,
                                          const std::string& globalScript, std::string& errorMessage) {
  errorMessage.clear();
  TRef<IQXAction> action = GetAction();
  // No action and an unknown name both give a null script, which the overload below treats as
  // nothing to run and answers with true.
  TRef<IQXActionScript> script = action ? action->GetScriptByName(scriptName) : nullptr;
  return ExecuteScript(script, scriptResult, globalScript, errorMessage);
}

bool TQXActiveScriptEngine::ExecuteScript(const TRef<IQXActionScript>& script, Variant& scriptResult,
                                          const std::string& globalScript, std::string& errorMessage) {
  errorMessage.clear();
  FErrorString.clear();
  FErrorLine = 0;
  FErrorChar = 0;
  // Names left from an earlier run would win over property sets, file sets and variables in
  // `ScripterGetUserVarID`, so the lists start empty.
  ClearParams();
  bool result = true;
  if (!script) return result;
  TRef<IQXActionScriptParams> params = script->GetParams();
  const std::string body = script->GetScript();
  const std::string language = script->GetScriptLanguage();
  const int32_t count = params ? params->GetCount() : 0;
  // An empty script counts as a success and leaves `scriptResult` as the caller passed it.
  if (body.empty() || !params) {
    ClearParams();
    return result;
  }
  const bool byName = IsJavaScriptLanguage(language);
  if (count > 0) {
    // The parameterised path: arguments in parameter order; by-reference
    // parameters also by name (JavaScript) or as copies read back.
    std::vector<Variant> args;
    std::vector<int32_t> varParams;  // indexes of by-reference parameters
    for (int32_t i = 0; i < count; ++i) {
      TRef<IQXActionScriptParameter> p = params->GetParam(i);
      // A null parameter still takes a place as an empty value, so the arguments after it keep
      // their positions.
      args.push_back(p ? p->GetParamValue() : Variant());
      if (p && p->GetParamType() == TScriptParamType::ptVar) {
        varParams.push_back(i);
        if (byName) {
          // The position in this list, not the parameter's index, makes the identifier. If the
          // second and fourth parameters are by reference, they become 10000 and 10001.
          FVarParamsList.push_back(p->GetName());
          FVarParamsArray.push_back(p->GetParamValue());
        }
      }
    }
    // Declared outside the `try` because the handler needs it to place the error; -1 stands for no
    // project script.
    int32_t globalStart = -1;
    try {
      FScripter->SetLanguage(language);
      InstallErrorHandler();
      FScripter->SetDisableDebugger(GetDisableDebugger());
      // Has to precede the call below: the control may open the backend there, and opening asks
      // `ScripterGetBreakPoints` for the lines of the current script.
      FCurrentScript = script;
      std::string text = ProcessUseUnitLines(BuildScriptText(script), language);
      if (!globalScript.empty()) {
        TStringList lines;
        lines.SetText(text);
        lines.Add("");
        globalStart = lines.Count();
        lines.SetText(lines.Text() + ProcessUseUnitLines(globalScript, language));
        lines.Add("");
        text = lines.Text();
      }
      // The control ignores a text equal to the one it holds, so running the same script again
      // does not by itself make it reopen the backend.
      FScripter->SetScriptText(text);
      scriptResult = FScripter->DispatchMethod(script->GetName(), args);
      FCurrentScript = nullptr;
      // The control reports script errors through the handler and returns normally. Raising here
      // sends them through the same logging and clean-up as real exceptions.
      if (!FErrorString.empty()) throw Exception(FErrorString);
      result = !FScripter->GetRunFailed();
      // Parameters are written back only after a successful run, so a script that fails halfway
      // leaves the caller's by-reference values as they were.
      if (result) {
        for (int32_t i : varParams) {
          TRef<IQXActionScriptParameter> p = params->GetParam(i);
          if (byName) {
            const std::string name = p->GetName();
            // The scripts wrote to `FVarParamsArray` through `ScripterSetUserVar`. Names are
            // compared without regard to case, the same way the lookup found them.
            for (size_t k = 0; k < FVarParamsList.size(); ++k)
              if (SameTextAZ(FVarParamsList[k], name)) p->SetParamValue(FVarParamsArray[k]);
          } else {
            p->SetParamValue(args[static_cast<size_t>(i)]);
          }
        }
      }
    } catch (const std::exception& e) {
      FCurrentScript = nullptr;
      errorMessage = ExceptionMessage(e);
      SendLogMessage("Error Executing script : " + script->GetName(), TStatusTag::Error);
      SendLogMessage(errorMessage, TStatusTag::Error);
      const std::string position = PositionText(globalStart, script);
      if (!position.empty()) SendLogMessage(position, TStatusTag::Error);
      ClearParams();
      return false;
    }
    ClearParams();
    return result;
  }
  // The parameterless path. A failure of the script fails the run and is
  // reported with its text, as on the other path.
  try {
    FScripter->SetLanguage(language);
    InstallErrorHandler();
    FScripter->SetDisableDebugger(GetDisableDebugger());
    FCurrentScript = script;
    std::string text = ProcessUseUnitLines(BuildScriptText(script), language);
    if (!globalScript.empty()) text += cCRLF + globalScript;
    FScripter->SetScriptText(text);
    scriptResult = FScripter->CallNoParamsMethod(script->GetName());
    FCurrentScript = nullptr;
    result = !FScripter->GetRunFailed();
    if (!result) {
      // A run can fail without an error text, so a general message naming the script takes its
      // place and the caller does not get an empty reason.
      errorMessage = FErrorString.empty() ? "Error Executing script : " + script->GetName() : FErrorString;
      SendFailureLogMessage(script->GetName(), errorMessage, script);
    }
  } catch (const std::exception& e) {
    errorMessage = ExceptionMessage(e);
    SendFailureLogMessage(script->GetName(), errorMessage, script);
    result = false;
  }
  ClearParams();
  return result;
}

// --- scripts of package-defined actions ---

std::string TQXActiveScriptEngine::GetScriptText(const TRef<IQXUserScriptDef>& scriptDef,
                                                 const std::string& language) {
  TRef<IQXUserActionScriptParamsDef> params = scriptDef->GetParams();
  const int32_t count = params ? params->GetCount() : 0;
  const bool vb = IsScriptLanguage(language, "VBScript");
  std::string names;
  for (int32_t i = 0; i < count; ++i) {
    TRef<IQXUserActionScriptParamDef> p = params->GetParam(i);
    if (!p) continue;
    if (!names.empty()) names += ", ";
    names += p->GetName();
    // Plays the part of the flag in `ParamNames`: an in-out parameter `b` is declared as `b_`
    // outside VBScript, which leaves `b` free for the user-variable callbacks.
    if (!vb && p->GetParamType() == TQXEventParamType::ptInOut) names += "_";
  }
  const std::string code = scriptDef->GetScriptCode();
  if (vb) {
    const TQXScriptType type = scriptDef->GetScriptType();
    // VBScript needs to know which closing line to write, so other script types are refused. In
    // JavaScript both kinds are plain functions and the type is not looked at.
    if (type != TQXScriptType::stFunction && type != TQXScriptType::stProcedure) throw Exception("Wrong scripttype");
    const bool function = type == TQXScriptType::stFunction;
    return (function ? "Function " : "Sub ") + scriptDef->GetName() + "(" + names + ")" + cCRLF + code + cCRLF +
           (function ? "End Function" : "End Sub");
  }
  return "function " + scriptDef->GetName() + "(" + names + ") {" + cCRLF + code + cCRLF + "}";
}

std::string TQXActiveScriptEngine::PackagePositionText(int32_t actionCommonStart, int32_t actionCommonLines,
                                                       int32_t packageCommonStart,
                                                       int32_t packageCommonLines) const {
  const int32_t line = FErrorLine;
  if (line == 0) return std::string();
  std::string text;
  if (actionCommonStart >= 0 && line > actionCommonStart && line <= actionCommonStart + actionCommonLines)
    text = "In Action CommonScript, Line: " + std::to_string(line - actionCommonStart);
  else if (packageCommonStart >= 0 && line > packageCommonStart && line <= packageCommonStart + packageCommonLines)
    text = "In Package Common Script, Line: " + std::to_string(line - packageCommonStart);
  else
    text = "Line: " + std::to_string(ScriptLine(line));
  if (FErrorChar != 0) text += std::string(cCRLF) + "Char : " + std::to_string(FErrorChar);
  return text;
}

bool TQXActiveScriptEngine::ExecuteScript(const TRef<IQXUserScriptDef>& scriptDef, Variant& scriptResult, bool,
                                          const std::string& actionCommonScript,
                                          const std::string& globalCommonScript) {
  FErrorString.clear();
  FErrorLine = 0;
  FErrorChar = 0;
  ClearParams();
  if (!scriptDef) return true;
  TRef<IQXUserActionScriptParamsDef> params = scriptDef->GetParams();
  const int32_t count = params ? params->GetCount() : 0;
  const std::string code = scriptDef->GetScriptCode();
  if (code.empty()) return true;
  const std::string language = GetLanguage();
  // `GetScriptText` writes a single header line and no "Option Explicit", so the count is set here
  // in place of `BuildScriptText`.
  FHeaderLines = 1;
  const bool byName = IsJavaScriptLanguage(language);
  TRef<IQXAction> action = GetAction();
  if (count > 0) {
    std::vector<Variant> args;
    std::vector<int32_t> inOut;
    for (int32_t i = 0; i < count; ++i) {
      TRef<IQXUserActionScriptParamDef> p = params->GetParam(i);
      args.push_back(p ? p->GetValue() : Variant());
      if (p && p->GetParamType() == TQXEventParamType::ptInOut) {
        inOut.push_back(i);
        if (byName) {
          FVarParamsList.push_back(p->GetName());
          FVarParamsArray.push_back(p->GetValue());
        }
      }
    }
    InstallErrorHandler();
    // Kept outside the `try` so the handler can still place an error; texts that were not appended
    // by then keep their -1.
    int32_t actionStart = -1, actionLines = 0, packageStart = -1, packageLines = 0;
    try {
      FScripter->SetLanguage(language);
      FScripter->SetDisableDebugger(GetDisableDebugger());
      FCurrentScript = nullptr;
      TStringList lines;
      lines.SetText(ProcessUseUnitLines(GetScriptText(scriptDef, language), language));
      auto append = [&](const std::string& common, int32_t& start, int32_t& lineCount) {
        if (common.empty()) return;
        lines.Add("");
        start = lines.Count();
        const std::string processed = ProcessUseUnitLines(common, language);
        // Counted after expansion, because the expanded text is what the control sees and what its
        // error lines refer to.
        lineCount = LineCount(processed);
        lines.SetText(lines.Text() + processed);
        lines.Add("");
      };
      append(actionCommonScript, actionStart, actionLines);
      append(globalCommonScript, packageStart, packageLines);
      lines.Add("");
      FScripter->SetScriptText(lines.Text());
      scriptResult = FScripter->DispatchMethod(scriptDef->GetName(), args);
      if (!FErrorString.empty()) throw Exception(FErrorString);
      FCurrentScript = nullptr;
      const bool result = !FScripter->GetRunFailed();
      if (result) {
        for (int32_t i : inOut) {
          TRef<IQXUserActionScriptParamDef> p = params->GetParam(i);
          if (byName) {
            for (size_t k = 0; k < FVarParamsList.size(); ++k)
              if (SameTextAZ(FVarParamsList[k], p->GetName())) p->SetValue(FVarParamsArray[k]);
          } else {
            p->SetValue(args[static_cast<size_t>(i)]);
          }
        }
      }
      ClearParams();
      return result;
    } catch (const std::exception& e) {
      const std::string position = PackagePositionText(actionStart, actionLines, packageStart, packageLines);
      // With an action the failure goes to the log and the caller gets false. Without one it is
      // raised instead, carrying the script's name, the error and the position.
      if (action) {
        SendLogMessage("Error Executing script : " + scriptDef->GetName(), TStatusTag::Error);
        SendLogMessage(ExceptionMessage(e), TStatusTag::Error);
        if (!position.empty()) SendLogMessage(position, TStatusTag::Error);
        return false;
      }
      ClearParams();
      throw Exception("Error Executing script : " + scriptDef->GetName() + cCRLF + ExceptionMessage(e) + cCRLF +
                      position);
    }
  }
  // Without parameters: no common scripts; a failure of the script fails
  // the run with its text.
  InstallErrorHandler();
  try {
    FScripter->SetLanguage(language);
    FCurrentScript = nullptr;
    FScripter->SetScriptText(ProcessUseUnitLines(GetScriptText(scriptDef, language), language));
    scriptResult = FScripter->CallNoParamsMethod(scriptDef->GetName());
    FCurrentScript = nullptr;
    const bool result = !FScripter->GetRunFailed();
    // A failure with a text is raised into the handler below to be logged or passed on; a failure
    // without one is returned as a plain false.
    if (!result && !FErrorString.empty()) throw Exception(FErrorString);
    ClearParams();
    return result;
  } catch (const std::exception& e) {
    if (action) {
      SendFailureLogMessage(scriptDef->GetName(), ExceptionMessage(e));
      return false;
    }
    ClearParams();
    throw Exception("Error Executing script : " + scriptDef->GetName() + cCRLF + ExceptionMessage(e) + cCRLF +
                    "Line : " + std::to_string(ScriptLine(FErrorLine)) + cCRLF + "Char : " +
                    std::to_string(FErrorChar));
  }
}

// --- the rest of the contract ---

void TQXActiveScriptEngine::InterruptScript() {
  // Any thread: raises the control's flag; the script stops on its own
  // thread, and so does any script this engine starts before its release.
  FScripter->InterruptScript();
}

// An interrupt stays in force until the control is reset, so without this the next user of the
// engine would see its scripts stop at once.
void TQXActiveScriptEngine::EngineReleased() { FScripter->Reset(); }

// Read again at each allocation, so a changed option reaches an engine that is reused, and stays
// the same while that user runs scripts.
void TQXActiveScriptEngine::EngineAllocated() { FGlobalVars = ReadGlobalVarsOption(); }

void TQXActiveScriptEngine::AddItem(const std::string& name, const Variant& dispatch, bool global) {
  // A value that holds no interface is passed on as a null object under the same name.
  TRef<IInterface> object = dispatch.IsInterface() ? dispatch.ToInterface() : nullptr;
  FScripter->AddItem(name, object ? DispatchOf(object) : nullptr, global);
}

// --- the names a script does not declare ---

void TQXActiveScriptEngine::ScripterGetUserVarID(const std::string& name, int32_t& id) {
  // Answers -1 for an unknown name. The order of the tests is the precedence: a by-reference
  // parameter hides a property set of the same name, which hides a file set, which hides a
  // variable.
  id = -1;
  for (size_t i = 0; i < FVarParamsList.size(); ++i) {
    if (SameTextAZ(FVarParamsList[i], name)) {
      id = cParamBase + static_cast<int32_t>(i);
      return;
    }
  }
  TRef<IQXAction> action = GetAction();
  if (action) {
    const int32_t propSet = action->GetPropSetID(name);
    if (propSet >= 0) {
      id = cPropSetBase + propSet;
      return;
    }
    const int32_t fileSet = action->GetFileSetID(name);
    if (fileSet >= 0) {
      id = cFileSetBase + fileSet;
      return;
    }
  }
  // Variables need the option on, a name space from `SetAction` and no block on variables. Only
  // names already defined there get an identifier, so a misspelt name stays unknown.
  if (!FDisableVariables && FGlobalVars && FVariableNameSpace && FVariableNameSpace->IsVariableDefined(name)) {
    // The lower-cased name is the key, so `Total` and `total` share one identifier, and asking
    // again returns the same number until another action is set.
    const std::string key = LowerCaseAZ(name);
    auto it = FNameToIndex.find(key);
    if (it != FNameToIndex.end()) {
      id = it->second;
      return;
    }
    // Variables have identifiers below the parameters'.
    if (FNextIndex >= cParamBase) return;
    id = FNextIndex++;
    FNameToIndex.emplace(key, id);
    FIndexToName.emplace(id, key);
  }
}

void TQXActiveScriptEngine::ScripterGetUserVar(const std::string& name, int32_t id, Variant& value) {
  TRef<IQXAction> action = GetAction();
  // The bases are tested from the highest down, since an identifier of 200001 would also pass the
  // lower tests. An identifier that matches nothing leaves `value` unchanged.
  if (action && id >= cFileSetBase) {
    action->GetFileSetValue(name, id - cFileSetBase, value);
    return;
  }
  if (action && id >= cPropSetBase) {
    action->GetPropSetValue(name, id - cPropSetBase, value);
    return;
  }
  if (id >= cParamBase) {
    const auto index = static_cast<size_t>(id - cParamBase);
    // The upper bound matters when no action is set: property set and file set identifiers then
    // fall through to this branch and must not be used as parameter indexes.
    if (id < cPropSetBase && index < FVarParamsArray.size()) value = FVarParamsArray[index];
    return;
  }
  if (FGlobalVars && FVariableNameSpace) {
    auto it = FIndexToName.find(id);
    if (it != FIndexToName.end()) value = FVariableNameSpace->GetVariableValue(it->second);
  }
}

void TQXActiveScriptEngine::ScripterSetUserVar(const std::string&, int32_t id, const Variant& value) {
  // Parameters and variables only: a write to a property set or file set
  // changes nothing (and never lands outside the parameters).
  if (id >= cParamBase) {
    const auto index = static_cast<size_t>(id - cParamBase);
    // The write stays in the engine's copy; the parameter itself is updated by the execute method
    // after a successful run.
    if (id < cPropSetBase && index < FVarParamsArray.size()) FVarParamsArray[index] = value;
    return;
  }
  if (FGlobalVars && FVariableNameSpace) {
    auto it = FIndexToName.find(id);
    if (it != FIndexToName.end()) FVariableNameSpace->SetVariableValue(it->second, value);
  }
}

void TQXActiveScriptEngine::ScripterGetBreakPoints(TBreakPoints& lines) {
  // Conditions and package scripts run with no current script, so they leave the list as it came.
  if (!FCurrentScript) return;
  const int32_t count = FCurrentScript->GetBreakPointCount();
  // The list gets its full length, filled with zeros, even when the debugger is disabled and no
  // line is read. The lower limit of 0 keeps a negative count from turning into a huge size in the
  // cast.
  lines.assign(static_cast<size_t>(std::max(count, 0)), 0);
  if (GetDisableDebugger()) return;
  for (int32_t i = 0; i < count; ++i) lines[static_cast<size_t>(i)] = FCurrentScript->GetBreakPointLine(i);
}

}  // namespace Kestro::Core
