// Definitions of the scripts of package-defined actions: script parameters
// and their lists, scripts (a named piece of code with a script type, framed
// by the language's engine class and checked for syntax), the script events
// an action type declares, and the control events of property pages; with
// their elements "parameter", "script", "event" and "controlevent".
//
// Also the standard scripts of an action definition by base type, with the
// parameters each standard script gets, and `CheckScript`, the syntax check
// through the script engine provider.
//
// Script and control-event definitions cache their last successful syntax
// check: it is repeated only after the code changed or XML was read; a
// failed check is repeated (and reported again) on every validation.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"

namespace Kestro::Core {

class TQXUserActionScriptParamDef : public TInterfacedObject, public IQXUserActionScriptParamDef {
 public:
  TQXUserActionScriptParamDef() = default;
  TQXUserActionScriptParamDef(std::string name, TQXEventParamType paramType)
      : FName(std::move(name)), FParamType(paramType) {}

  TRef<IQXUserActionScriptParamDef> Clone() override;
  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  Variant GetValue() override { return FValue; }
  void SetValue(const Variant& value) override { FValue = value; }
  TQXEventParamType GetParamType() override { return FParamType; }
  void SetParamType(TQXEventParamType value) override { FParamType = value; }
  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  void LoadFromXML(const TXmlNode&) override {}

 private:
  std::string FName;
  TQXEventParamType FParamType = TQXEventParamType::ptIn;
  Variant FValue;
};

class TQXUserActionScriptParamsDef : public TInterfacedObject, public IQXUserActionScriptParamsDef {
 public:
  TRef<IQXUserActionScriptParamsDef> Clone() override;
  int32_t GetCount() override { return static_cast<int32_t>(FParams.size()); }
  TRef<IQXUserActionScriptParamDef> GetParam(int32_t index) override;
  TRef<IQXUserActionScriptParamDef> FindParam(const std::string& name) override;
  TRef<IQXUserActionScriptParamDef> AddParam(const std::string& name, TQXEventParamType paramType) override;
  void RemoveParam(const TRef<IQXUserActionScriptParamDef>& param) override;
  void RemoveParamByName(const std::string& name) override;

 private:
  std::vector<TRef<IQXUserActionScriptParamDef>> FParams;
};

class TQXUserScriptDef : public TInterfacedObject, public IQXUserScriptDef {
 public:
  TQXUserScriptDef();
  explicit TQXUserScriptDef(const std::string& name);
  // A copy: name, code, copies of the parameters, type and the cached check.
  explicit TQXUserScriptDef(IQXUserScriptDef& source);

  TRef<IQXUserScriptDef> Clone() override;
  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  std::string GetScriptCode() override { return FScript; }
  void SetScriptCode(const std::string& value) override;
  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  void LoadFromXML(const TXmlNode& element) override;
  void Validate(TStringList& messages, const std::string& language) override;
  TRef<IQXUserActionScriptParamsDef> GetParams() override { return FParams; }
  TQXScriptType GetScriptType() override { return FScriptType; }
  void SetScriptType(TQXScriptType value) override { FScriptType = value; }
  std::string GetHeader(const std::string& language, const std::string& methodPrefix) override;
  std::string GetFooter(const std::string& language) override;

  bool ScriptIsValid() const { return FScriptIsValid; }

 private:
  std::string FScript;
  std::string FName;
  TRef<IQXUserActionScriptParamsDef> FParams;
  TQXScriptType FScriptType = TQXScriptType::stFunction;
  bool FScriptIsValid = false;
};

class TQXUserActionEventDef : public TInterfacedObject, public IQXUserActionEventDef {
 public:
  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  std::string GetDescription() override { return FEventDescription; }
  void SetDescription(const std::string& value) override { FEventDescription = value; }
  int32_t GetParamCount() override { return static_cast<int32_t>(FParameters.size()); }
  TRef<IQXUserActionScriptParamDef> GetParam(int32_t index) override;
  TRef<IQXUserActionScriptParamDef> FindParam(const std::string& name) override;
  TRef<IQXUserActionScriptParamDef> AddParam(const std::string& name, TQXEventParamType paramType) override;
  TRef<IQXUserActionScriptParamDef> InsertParam(const TRef<IQXUserActionScriptParamDef>& before,
                                                const std::string& name, TQXEventParamType paramType) override;
  void MoveParam(const TRef<IQXUserActionScriptParamDef>& param, int32_t newIndex) override;
  void DeleteParam(int32_t index) override;
  void RemoveParam(const TRef<IQXUserActionScriptParamDef>& param) override;
  int32_t IndexOfParam(const TRef<IQXUserActionScriptParamDef>& param) override;
  void ClearParams() override { FParameters.clear(); }
  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  std::string GetXML() override;
  void LoadFromXML(const TXmlNode& element) override;
  void Validate(TStringList& messages) override;

 private:
  std::vector<TRef<IQXUserActionScriptParamDef>> FParameters;
  std::string FName;
  std::string FEventDescription;
};

class TQXUserActionControlEventDef : public TInterfacedObject, public IQXUserActionControlEventDef {
 public:
  std::string GetControlName() override { return FControlName; }
  std::string GetName() override { return FName; }
  void SetControlName(const std::string& value) override { FControlName = value; }
  void SetName(const std::string& value) override { FName = value; }
  TStringList& GetParameters() override { return FParameters; }
  std::string GetScriptCode() override { return FScript; }
  void SetScriptCode(const std::string& value) override;
  std::string GetHeader(const std::string& language, const std::string& methodPrefix) override;
  std::string GetFooter(const std::string& language) override;
  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  void LoadFromXML(const TXmlNode& element) override;
  void Validate(TStringList& messages, const std::string& scriptLanguage) override;

 private:
  std::string FName;
  std::string FControlName;
  TStringList FParameters;
  std::string FScript;
  bool FScriptIsValid = false;
};

// Checks `scriptText` with an engine of `language` borrowed from the script
// engine provider. An empty text, or no engine to be had (the provider's
// error is appended to `messages`), counts as valid; a syntax error appends
// "<name> script error at line <l>, char <c>: <message>".
bool CheckScript(const std::string& name, const std::string& scriptText, const std::string& language,
                 TStringList& messages);

namespace StandardScripts {

struct TStandardScript {
  const char* Name;
  TQXScriptType ScriptType;
};

// The standard script events of a script-kind action of the base type, in
// order.
const std::vector<TStandardScript>& EventsOf(TQXUserActionBaseType baseType);
// The base type's value name ("StandardAction" ...), as the default action
// scripts name it.
const char* BaseTypeName(TQXUserActionBaseType baseType);
// Gives `script` the standard parameters of its name (A-Z case ignored)
// under the base type; other names get none.
void AddStandardParams(IQXUserScriptDef& script, TQXUserActionBaseType baseType);
// The comment that opens every action's "CommonScript".
std::string CommonScriptText(const std::string& language);

}  // namespace StandardScripts

// The texts that the engine class of a language writes around scripts of
// package-defined actions, asked of the provider's engine class of the
// language (none when no provider or no class serves the language).
namespace ScriptFrames {
// The line-comment token of the language's engine class; "#" without one.
std::string CommentToken(const std::string& language);
// A procedure or function header (`isFunction`) named `prefix` + `name`
// with the parameter names; "" without an engine class.
std::string Header(const std::string& language, bool isFunction, const std::string& name, const std::string& prefix,
                   const TStringList& params);
std::string Footer(const std::string& language, bool isFunction);
}  // namespace ScriptFrames

}  // namespace Kestro::Core
