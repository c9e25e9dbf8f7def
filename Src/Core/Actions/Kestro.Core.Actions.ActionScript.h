// The script events of actions: `TBuildScript` (one event or condition: a
// name, a text in a script language, breakpoint lines and a parameter list),
// with its parameter list `TScriptParams` and parameters `TScriptParam`.
// Stored under the serialize name "action.script"; the parameters are not
// stored: the action declares them again whenever it creates or reads an
// event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

namespace Kestro::Core {

// The language of a new script event.
inline constexpr const char* cDefaultScriptLanguage = "JavaScript";

class TScriptParam : public TInterfacedObject, public virtual IQXActionScriptParameter {
 public:
  void SetName(const std::string& value) override { FName = value; }
  std::string GetName() override { return FName; }
  void SetParamType(TScriptParamType value) override { FParamType = value; }
  TScriptParamType GetParamType() override { return FParamType; }
  Variant GetParamValue() override { return FParamValue; }
  void SetParamValue(const Variant& value) override { FParamValue = value; }
  const TTypeInfo* GetParamTypeInfo() override { return FParamTypeInfo; }
  void SetParamTypeInfo(const TTypeInfo* value) override { FParamTypeInfo = value; }
  std::string GetParamTypeName() override { return FParamTypeName; }
  void SetParamTypeName(const std::string& value) override { FParamTypeName = value; }

 private:
  std::string FName;
  TScriptParamType FParamType = TScriptParamType::ptConst;
  Variant FParamValue;
  const TTypeInfo* FParamTypeInfo = nullptr;
  std::string FParamTypeName;
};

class TScriptParams : public TInterfacedObject, public virtual IQXActionScriptParams {
 public:
  int32_t GetCount() override { return static_cast<int32_t>(FParams.size()); }
  TRef<IQXActionScriptParameter> GetParam(int32_t index) override;
  TRef<IQXActionScriptParameter> GetParamByName(const std::string& name) override;
  TScriptType GetScriptType() override { return FScriptType; }
  void SetScriptType(TScriptType value) override { FScriptType = value; }
  TRef<IQXActionScriptParameter> AddParam() override;
  TRef<IQXActionScriptParameter> AddParam(const std::string& name, TScriptParamType paramType) override;
  // An index out of range raises the list's index error.
  void Delete(int32_t index) override;
  void Clear() override { FParams.clear(); }

 private:
  std::vector<TRef<IQXActionScriptParameter>> FParams;
  TScriptType FScriptType = TScriptType::stProcedure;
};

class TBuildScript : public TSerializableObject, public virtual IQXActionScript {
  KS_REFLECT(TBuildScript)

 public:
  TBuildScript();

  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  std::string GetScript() override { return FScript; }
  // Stores the text without one final CRLF.
  void SetScript(const std::string& value) override;
  std::string GetScriptLanguage() override { return FScriptLanguage; }
  void SetScriptLanguage(const std::string& value) override { FScriptLanguage = value; }
  void AddBreakPoint(int32_t line) override;
  void RemoveBreakPoint(int32_t line) override;
  int32_t GetBreakPointCount() override { return static_cast<int32_t>(FBreakPoints.size()); }
  // An index out of range raises the list's index error.
  int32_t GetBreakPointLine(int32_t index) override;
  TRef<IQXActionScriptParams> GetParams() override { return FParams; }
  // The lines as decimal numbers joined by "," ("" without breakpoints).
  std::string GetBreakPointsStore() override;
  // Takes every comma-separated piece that is a decimal integer
  // (duplicates included); other pieces are dropped.
  void SetBreakPointsStore(const std::string& value) override;
  void ClearBreakPoints() override { FBreakPoints.clear(); }

 private:
  std::string FScript;
  std::string FScriptLanguage = cDefaultScriptLanguage;
  std::string FName;
  std::vector<int32_t> FBreakPoints;
  TRef<IQXActionScriptParams> FParams;
};

// A new empty script event (language "JavaScript").
TRef<IQXActionScript> CreateScriptObject();

// Empties every parameter of `script` that holds an object (the action, a
// status message). Whoever binds such parameters before a run calls this
// after it: the script is owned by its action, so a parameter left holding
// the action would keep both alive for ever.
void ReleaseScriptObjectParams(const TRef<IQXActionScript>& script);

// What a script is to the run that compiles it.
enum class TScriptCheckKind {
  Condition,  // an expression
  Event,      // an event script, framed as the procedure of its name and parameters
  Global      // a project's global script, compiled as it stands
};

// Checks a script without running any of it: empty when it compiles, or
// when its language's engine checks no syntax; else what is wrong, after
// `what` (`what` + ": unknown script language \"Pyhton\"", `what` + ": " +
// the engine's message + " (script line 2)", the line counted in the script
// as written, which `scriptLine` gets too: 0 when the engine names none).
// The engine's own failures are raised. Needs a registered script engine
// provider.
std::string ScriptSyntaxProblem(const std::string& what, const std::string& language, const std::string& script,
                                TScriptCheckKind kind, int32_t& scriptLine,
                                const std::string& procName = std::string(),
                                const TRef<IQXActionScriptParams>& params = nullptr);

// The line of the project file that line `scriptLine` of `script` (a
// script object of `project`: an action's event or a global script;
// counted in the script as written, from 1) was read from; 0 when the load
// gave the script's text no line (a project made in memory).
int32_t ScriptFileLine(const TRef<IQXProject>& project, const TRef<IInterface>& script, int32_t scriptLine);
// The same line for a message: "line 35 of Build.rvp5" (the project file's
// name without its folder); empty when there is no such line.
std::string ScriptFilePosition(const TRef<IQXProject>& project, const TRef<IInterface>& script, int32_t scriptLine);

namespace ActionScript {
// Registers "action.script" with the serialization registry (at load).
void RegisterTypes();
}  // namespace ActionScript

}  // namespace Kestro::Core
