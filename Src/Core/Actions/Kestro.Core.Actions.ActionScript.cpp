/*
 * Holds a script with its parameters and breakpoints, and checks scripts for syntax errors.
 * TBuildScript is the serialized object; its breakpoints are saved as one comma-separated string.
 * The free functions work on the interfaces: ScriptSyntaxProblem compiles a script without running
 * it and gives a line within the script, which ScriptFileLine and ScriptFilePosition turn into a
 * place in the project file.
 */
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"

#include <algorithm>
#include <filesystem>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.EngineClass.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.ObjectLines.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"

namespace Kestro::Core {

namespace {
[[noreturn]] void ThrowIndexError(int32_t index) {
  throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}
}  // namespace

// ---------------------------------------------------------------------------
// TScriptParams
// ---------------------------------------------------------------------------

TRef<IQXActionScriptParameter> TScriptParams::GetParam(int32_t index) {
  // A bad index gives null here, whereas Delete throws for one.
  if (index < 0 || index >= GetCount()) return nullptr;
  return FParams[static_cast<size_t>(index)];
}

TRef<IQXActionScriptParameter> TScriptParams::GetParamByName(const std::string& name) {
  // The first parameter with the name wins; AddParam does not refuse duplicates.
  for (const auto& p : FParams)
    if (SameTextAZ(p->GetName(), name)) return p;
  return nullptr;
}

TRef<IQXActionScriptParameter> TScriptParams::AddParam() {
  TRef<IQXActionScriptParameter> p = MakeInterface<IQXActionScriptParameter, TScriptParam>();
  // The list and the caller share the same object, so settings made on the returned parameter show
  // up in the list.
  FParams.push_back(p);
  return p;
}

TRef<IQXActionScriptParameter> TScriptParams::AddParam(const std::string& name, TScriptParamType paramType) {
  TRef<IQXActionScriptParameter> p = AddParam();
  p->SetName(name);
  p->SetParamType(paramType);
  return p;
}

void TScriptParams::Delete(int32_t index) {
  // Checked first, because erasing at an iterator outside the vector is undefined behaviour.
  if (index < 0 || index >= GetCount()) ThrowIndexError(index);
  FParams.erase(FParams.begin() + index);
}

// ---------------------------------------------------------------------------
// TBuildScript
// ---------------------------------------------------------------------------

TBuildScript::TBuildScript() : FParams(MakeInterface<IQXActionScriptParams, TScriptParams>()) {}

// Drops one trailing line break and no more: "a\r\n\r\n" is kept as "a\r\n". A lone "\n" at the
// end stays.
void TBuildScript::SetScript(const std::string& value) {
  if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\r\n") == 0)
    FScript = value.substr(0, value.size() - 2);
  else
    FScript = value;
}

void TBuildScript::AddBreakPoint(int32_t line) {
  // Adding a line twice keeps one entry, so a single RemoveBreakPoint is enough to clear it.
  if (std::find(FBreakPoints.begin(), FBreakPoints.end(), line) == FBreakPoints.end()) FBreakPoints.push_back(line);
}

void TBuildScript::RemoveBreakPoint(int32_t line) {
  auto it = std::find(FBreakPoints.begin(), FBreakPoints.end(), line);
  if (it != FBreakPoints.end()) FBreakPoints.erase(it);
}

int32_t TBuildScript::GetBreakPointLine(int32_t index) {
  if (index < 0 || index >= GetBreakPointCount()) ThrowIndexError(index);
  return FBreakPoints[static_cast<size_t>(index)];
}

// Writes the lines in the order they were added, for example "12,5"; no breakpoints give an empty
// string.
std::string TBuildScript::GetBreakPointsStore() {
  std::string result;
  for (size_t i = 0; i < FBreakPoints.size(); ++i) {
    if (i > 0) result += ',';
    result += std::to_string(FBreakPoints[i]);
  }
  return result;
}

void TBuildScript::SetBreakPointsStore(const std::string& value) {
  // The stored text replaces the current breakpoints rather than adding to them.
  FBreakPoints.clear();
  size_t start = 0;
  // The bound includes the size itself, so text ending in a comma gets one last, empty piece.
  // "3,x,7," yields 3 and 7: "x" is not a number and the empty rest is ignored.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    bool last = comma == std::string::npos;
    std::string piece = value.substr(start, last ? std::string::npos : comma - start);
    // The rest after the last comma counts only when it is not empty.
    if (!(last && piece.empty())) {
      int32_t line = 0;
      if (TryStrToInt(piece, line)) FBreakPoints.push_back(line);
    }
    if (last) break;
    start = comma + 1;
  }
}

KS_BEGIN_CLASS(TBuildScript, TSerializableObject)
  c.Attribute(SerializeAs("action.script"));
  c.Interfaces<IQXActionScript>();
  c.Property("Name", &TBuildScript::GetName, &TBuildScript::SetName);
  c.Property("Script", TypeInfos::TScriptProperty(), &TBuildScript::GetScript, &TBuildScript::SetScript);
  c.Property("ScriptLanguage", &TBuildScript::GetScriptLanguage, &TBuildScript::SetScriptLanguage);
  // Goes through the string form, so the getter and setter must agree on the format.
  c.Property("BreakPointsStore", &TBuildScript::GetBreakPointsStore, &TBuildScript::SetBreakPointsStore);
KS_END_CLASS

void ReleaseScriptObjectParams(const TRef<IQXActionScript>& script) {
  if (!script) return;
  TRef<IQXActionScriptParams> params = script->GetParams();
  for (int32_t i = 0, n = params ? params->GetCount() : 0; i < n; ++i) {
    TRef<IQXActionScriptParameter> param = params->GetParam(i);
    // Only interface values are emptied, which drops the references they hold; plain values and
    // the parameters themselves stay.
    if (param && param->GetParamValue().IsInterface()) param->SetParamValue(Variant());
  }
}

TRef<IQXActionScript> CreateScriptObject() { return MakeInterface<IQXActionScript, TBuildScript>(); }

std::string ScriptSyntaxProblem(const std::string& what, const std::string& language, const std::string& script,
                                TScriptCheckKind kind, int32_t& scriptLine, const std::string& procName,
                                const TRef<IQXActionScriptParams>& params) {
  // Zero means that no line in the script is known, and it holds for each return that doesn't set
  // it.
  scriptLine = 0;
  TRef<IQXScriptEngineProvider> provider = TCoreScripting::Provider();
  const TQXScriptEngineClass* engineClass = provider->GetEngineClass(language);
  if (!engineClass) return what + ": unknown script language \"" + language + "\"";
  // The text is compiled as a run of the language compiles it; the lines
  // generated above the script are not the user's.
  std::string text = script;
  // Stays zero for a condition, whose reported lines are taken as they are; FrameForCheck supplies
  // the number for an event.
  int32_t linesAbove = 0;
  if (kind == TScriptCheckKind::Condition)
    text = engineClass->ConditionForCheck(script);
  else if (kind == TScriptCheckKind::Event)
    text = engineClass->FrameForCheck(engineClass->GetScriptHeader(procName, params, true), script,
                                      engineClass->GetScriptFooter(), linesAbove);
  TRef<IQXActionScriptEngine> engine = provider->GetScriptEngine(language, false);
  // Without an engine nothing can be checked, and the empty result reads as no problem found.
  if (!engine) return std::string();
  // Gives the engine back on each way out below, including an exception from the check.
  TScopeExit release([&] { provider->ReleaseScriptEngine(engine, true); });
  int32_t line = 0, character = 0;
  std::string message;
  if (engine->CheckScriptSyntax(text, line, character, message, false)) return std::string();
  if (line > linesAbove) scriptLine = line - linesAbove;
  return what + ": " + message + (scriptLine > 0 ? " (script line " + std::to_string(scriptLine) + ")" : "");
}

// Returns 0 when the position can't be told: no project or script, an interface that isn't
// supported, or a line below 1.
int32_t ScriptFileLine(const TRef<IQXProject>& project, const TRef<IInterface>& script, int32_t scriptLine) {
  TRef<IQXProjectObjectLines> lines = project ? project.As<IQXProjectObjectLines>() : nullptr;
  TRef<ISerializable> object = script ? script.As<ISerializable>() : nullptr;
  if (!lines || !object || scriptLine < 1) return 0;
  const int32_t first = lines->GetTextLine(object->GetObjectID());
  return first > 0 ? first + scriptLine - 1 : 0;
}

std::string ScriptFilePosition(const TRef<IQXProject>& project, const TRef<IInterface>& script, int32_t scriptLine) {
  const int32_t line = ScriptFileLine(project, script, scriptLine);
  // A positive line also proves that project is not null, which the next statement relies on.
  if (line <= 0) return std::string();
  return "line " + std::to_string(line) + " of " + std::filesystem::path(project->GetFileName()).filename().string();
}

namespace ActionScript {
void RegisterTypes() { TSerializationRegistry::RegisterClass(TBuildScript::StaticClassInfo()); }
}  // namespace ActionScript

}  // namespace Kestro::Core
