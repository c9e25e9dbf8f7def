/*
 * Holds the definitions of an action's scripts and events, reads and writes them as XML, and
 * syntax-checks their code inside the frame the language needs. A check runs from a definition's
 * Validate, which builds header and footer through ScriptFrames, joins them to the code in
 * FramedForCheck and hands the result to CheckScript, which borrows an engine from the provider.
 * The outcome is cached in the definition, and new code or a load from XML clears it. ScriptFrames
 * and FramedForCheck take the language's engine class from the same registered provider, and fall
 * back to plain values when there is none. StandardScripts supplies fixed tables: one set names
 * the events of a base type, the other gives the parameters that belong to each event name.
 */
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Scripts.h"

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Format.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Utils.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.EngineClass.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

using namespace PackageFormat;

namespace {

const std::string kCRLF = "\r\n";

// The ordinal of a script type as stored; text that is no number raises the
// conversion error, a number outside the type raises as well.
TQXScriptType ScriptTypeFromText(const std::string& text) {
  int32_t value = StrToInt(text);
  // The bound treats stStandalone as the highest ordinal, so a script type declared after it would
  // be refused here until the bound is moved.
  if (value < 0 || value > static_cast<int32_t>(TQXScriptType::stStandalone))
    throw EConvertError("'" + text + "' is not a valid script type");
  return static_cast<TQXScriptType>(value);
}

// The text a syntax check of a script framed by `header` and `footer`
// compiles, as the language runs it (in its frame unless the language runs
// the script as it stands).
std::string FramedForCheck(const std::string& language, const std::string& header, const std::string& script,
                           const std::string& footer) {
  // Registration is tested before Provider() is called, so a program without a script provider
  // takes the plain frame below.
  const TQXScriptEngineClass* engineClass =
      TCoreIoC::IsRegistered<IQXScriptEngineProvider>() ? TCoreScripting::Provider()->GetEngineClass(language)
                                                         : nullptr;
  // Without an engine class, ScriptFrames gives an empty header and footer too, so an empty script
  // becomes two line breaks, four characters. That text is not empty, and CheckScript therefore
  // goes on to look for an engine.
  if (!engineClass) return header + kCRLF + script + kCRLF + footer;
  int32_t linesAbove = 0;
  return engineClass->FrameForCheck(header, script, footer, linesAbove);
}

}  // namespace

// --- parameters ---------------------------------------------------------------------

TRef<IQXUserActionScriptParamDef> TQXUserActionScriptParamDef::Clone() {
  // The constructor takes only name and type, so the value has to be carried over separately.
  auto copy = MakeObject<TQXUserActionScriptParamDef>(FName, FParamType);
  copy->FValue = FValue;
  return copy;
}

// The value is not written. Reading back is done by the owning event's LoadFromXML, as the
// parameter's own load does nothing.
void TQXUserActionScriptParamDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  TXmlNode element = AddChild(document, parent, "parameter");
  SetEscapedAttribute(element, "name", FName);
  // The enum value indexes the name table directly, so the table must keep the order of the
  // enumerators.
  element.SetAttribute("type", QXEventParamTypeToString[static_cast<size_t>(FParamType)]);
}

TRef<IQXUserActionScriptParamsDef> TQXUserActionScriptParamsDef::Clone() {
  auto copy = MakeObject<TQXUserActionScriptParamsDef>();
  // Each parameter is cloned as well, so renaming or retyping one in the copy leaves the source
  // list alone.
  for (const auto& p : FParams) copy->FParams.push_back(p->Clone());
  return copy;
}

TRef<IQXUserActionScriptParamDef> TQXUserActionScriptParamsDef::GetParam(int32_t index) {
  return ItemOrNull(FParams, index);
}

TRef<IQXUserActionScriptParamDef> TQXUserActionScriptParamsDef::FindParam(const std::string& name) {
  return FindByName(FParams, name, NameOf);
}

TRef<IQXUserActionScriptParamDef> TQXUserActionScriptParamsDef::AddParam(const std::string& name,
                                                                         TQXEventParamType paramType) {
  // A known name is no error here, unlike in an event's InsertParam. Adding "Context" as ptIn and
  // again as ptInOut leaves one entry, in its old place and with its old value, now ptInOut.
  if (TRef<IQXUserActionScriptParamDef> existing = FindParam(name)) {
    existing->SetParamType(paramType);
    return existing;
  }
  TRef<IQXUserActionScriptParamDef> param = MakeObject<TQXUserActionScriptParamDef>(name, paramType);
  FParams.push_back(param);
  return param;
}

void TQXUserActionScriptParamsDef::RemoveParam(const TRef<IQXUserActionScriptParamDef>& param) {
  RemoveRef(FParams, param);
}

// Removal goes by reference, so the name is first turned into its object; for an unknown name
// RemoveRef receives the null that FindParam gives.
void TQXUserActionScriptParamsDef::RemoveParamByName(const std::string& name) { RemoveParam(FindParam(name)); }

// --- scripts ------------------------------------------------------------------------

TQXUserScriptDef::TQXUserScriptDef() : FParams(TCoreIoC::Resolve<IQXUserActionScriptParamsDef>()) {}

// Delegates to the default constructor so that the parameter list is resolved from the container
// and FParams is set before any method uses it.
TQXUserScriptDef::TQXUserScriptDef(const std::string& name) : TQXUserScriptDef() { FName = name; }

TQXUserScriptDef::TQXUserScriptDef(IQXUserScriptDef& source)
    : FScript(source.GetScriptCode()),
      FName(source.GetName()),
      FParams(source.GetParams()->Clone()),
      FScriptType(source.GetScriptType()) {
  // The cached check is not part of the interface, so it can be taken only from a source of this
  // same class. A copy of another implementation starts unchecked and is checked at its next
  // Validate.
  if (auto* own = dynamic_cast<TQXUserScriptDef*>(&source)) FScriptIsValid = own->FScriptIsValid;
}

TRef<IQXUserScriptDef> TQXUserScriptDef::Clone() {
  // The cast selects the constructor that takes the interface and clones the parameters. Without
  // it, overload resolution would prefer the class's implicit copy constructor, which at best
  // would share one parameter list between both scripts.
  return MakeObject<TQXUserScriptDef>(static_cast<IQXUserScriptDef&>(*this));
}

void TQXUserScriptDef::SetScriptCode(const std::string& value) {
  // Setting the same text again keeps the cached check, so an editor that writes back unchanged
  // code causes no new check.
  if (value == FScript) return;
  FScript = value;
  FScriptIsValid = false;
}

void TQXUserScriptDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  TXmlNode element = AppendOrRoot(document, parent, "script");
  element.SetAttribute("name", FName);
  // The type is stored as its ordinal, which makes the order of the enumerators part of the file
  // format.
  element.SetAttribute("scripttype", std::to_string(static_cast<int>(FScriptType)));
  // Empty code leaves no element behind; LoadFromXML reads a missing "scriptcode" as empty, so the
  // round trip holds. The parameters are not written either.
  if (!FScript.empty()) AddTextElement(document, element, "scriptcode", FScript);
}

void TQXUserScriptDef::LoadFromXML(const TXmlNode& element) {
  if (!element) return;
  if (auto name = RawAttribute(element, "name")) FName = *name;
  // A bad type raises at this point, when the name has already been replaced but the code and the
  // cached check are still the old ones.
  if (auto type = RawAttribute(element, "scripttype")) FScriptType = ScriptTypeFromText(*type);
  // Missing attributes keep their present values, but a missing code element clears the code.
  FScript = TextElement(element, "scriptcode").value_or(std::string());
  FScriptIsValid = false;
}

void TQXUserScriptDef::Validate(TStringList& messages, const std::string& language) {
  if (FScriptIsValid) return;
  const std::string text = FramedForCheck(language, GetHeader(language, ""), FScript, GetFooter(language));
  // CheckScript also returns true when no engine can be had, so that message appears once and is
  // not repeated until the code changes or XML is read.
  FScriptIsValid = CheckScript(FName, text, language, messages);
}

std::string TQXUserScriptDef::GetHeader(const std::string& language, const std::string& methodPrefix) {
  // A standalone script runs without a surrounding routine, so header and footer are both empty;
  // the two methods must agree on this.
  if (FScriptType == TQXScriptType::stStandalone) return {};
  TStringList names;
  // Only the names reach the header; whether a parameter is in or in-out is not passed on.
  for (int32_t i = 0; i < FParams->GetCount(); ++i) names.Add(FParams->GetParam(i)->GetName());
  return ScriptFrames::Header(language, FScriptType == TQXScriptType::stFunction, FName, methodPrefix, names);
}

std::string TQXUserScriptDef::GetFooter(const std::string& language) {
  if (FScriptType == TQXScriptType::stStandalone) return {};
  return ScriptFrames::Footer(language, FScriptType == TQXScriptType::stFunction);
}

// --- events -------------------------------------------------------------------------

TRef<IQXUserActionScriptParamDef> TQXUserActionEventDef::GetParam(int32_t index) {
  return ItemOrNull(FParameters, index);
}

TRef<IQXUserActionScriptParamDef> TQXUserActionEventDef::FindParam(const std::string& name) {
  return FindByName(FParameters, name, NameOf);
}

TRef<IQXUserActionScriptParamDef> TQXUserActionEventDef::AddParam(const std::string& name,
                                                                  TQXEventParamType paramType) {
  // Adding is inserting with no parameter to stand before, so the duplicate check of InsertParam
  // applies here as well.
  return InsertParam(nullptr, name, paramType);
}

TRef<IQXUserActionScriptParamDef> TQXUserActionEventDef::InsertParam(const TRef<IQXUserActionScriptParamDef>& before,
                                                                     const std::string& name,
                                                                     TQXEventParamType paramType) {
  // Tested before anything is created, so a duplicate name raises with the list unchanged.
  if (FindParam(name)) RaiseAlreadyExists("Parameter", name);
  TRef<IQXUserActionScriptParamDef> param = TCoreIoC::Resolve<IQXUserActionScriptParamDef>();
  param->SetName(name);
  param->SetParamType(paramType);
  PackageFormat::InsertBefore(FParameters, before, param);
  return param;
}

void TQXUserActionEventDef::MoveParam(const TRef<IQXUserActionScriptParamDef>& param, int32_t newIndex) {
  int32_t i = IndexOfParam(param);
  // Both positions are checked before the list is touched, so a failed move changes nothing.
  if (i < 0) RaiseListRange();
  if (newIndex < 0 || static_cast<size_t>(newIndex) >= FParameters.size()) RaiseListRange();
  // Holds a reference across the erase, which would otherwise drop the list's own and could
  // destroy the object; `param` may even refer to the very element being erased.
  TRef<IQXUserActionScriptParamDef> keep = FParameters[static_cast<size_t>(i)];
  FParameters.erase(FParameters.begin() + i);
  // newIndex is the position after the move. With A, B, C, moving A to 2 first leaves B, C and
  // then inserts at the end, giving B, C, A. The range check used the full size, so the largest
  // index allowed equals the end of the shortened list.
  FParameters.insert(FParameters.begin() + newIndex, keep);
}

void TQXUserActionEventDef::DeleteParam(int32_t index) { DeleteIfInRange(FParameters, index); }

void TQXUserActionEventDef::RemoveParam(const TRef<IQXUserActionScriptParamDef>& param) {
  RemoveRef(FParameters, param);
}

int32_t TQXUserActionEventDef::IndexOfParam(const TRef<IQXUserActionScriptParamDef>& param) {
  return IndexOfRef(FParameters, param);
}

void TQXUserActionEventDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  TXmlNode element = AppendOrRoot(document, parent, "event");
  SetEscapedAttribute(element, "name", FName);
  if (!FEventDescription.empty()) AddTextElement(document, element, "description", FEventDescription);
  for (const auto& p : FParameters) p->SaveToXML(document, element);
}

std::string TQXUserActionEventDef::GetXML() {
  // With no parent to append to, the event element becomes the root of the document that XmlOf
  // supplies.
  return XmlOf([this](TXmlDocument& d) { SaveToXML(d, TXmlNode()); });
}

void TQXUserActionEventDef::LoadFromXML(const TXmlNode& element) {
  if (!element) return;
  if (auto name = EscapedAttribute(element, "name")) FName = *name;
  if (auto description = TextElement(element, "description")) FEventDescription = *description;
  // Parameters are added to those the event already holds. A name that is already present raises
  // from InsertParam, with the parameters read before it left in the list.
  for (const TXmlNode& p : Select(element, "parameter")) {
    auto name = EscapedAttribute(p, "name");
    auto type = RawAttribute(p, "type");
    // A parameter element lacking its name or type is skipped without a message.
    if (!name || !type) continue;
    AddParam(*name, QXUserEventStringToType(*type));
  }
}

void TQXUserActionEventDef::Validate(TStringList& messages) {
  // At most one message results. Only the space character is looked for, so "On Click" is reported
  // while a tab would not be.
  if (FName.empty())
    messages.Add("Event name is blank");
  else if (FName.find(' ') != std::string::npos)
    messages.Add("Event names cannot contain spaces");
}

// --- control events -------------------------------------------------------------------

void TQXUserActionControlEventDef::SetScriptCode(const std::string& value) {
  // As with scripts, unchanged code keeps its cached check.
  if (value == FScript) return;
  FScript = value;
  FScriptIsValid = false;
}

std::string TQXUserActionControlEventDef::GetHeader(const std::string& language, const std::string& methodPrefix) {
  // A control event is framed as a procedure in every language, and its parameters are plain names
  // without a type.
  return ScriptFrames::Header(language, /*isFunction=*/false, FName, methodPrefix, FParameters);
}

std::string TQXUserActionControlEventDef::GetFooter(const std::string& language) {
  return ScriptFrames::Footer(language, /*isFunction=*/false);
}

void TQXUserActionControlEventDef::SaveToXML(TXmlDocument& document, const TXmlNode& parent) {
  TXmlNode element = AppendOrRoot(document, parent, "controlevent");
  element.SetAttribute("name", FName);
  element.SetAttribute("controlname", FControlName);
  // The names are stored as one comma text in a single attribute, which LoadFromXML splits again
  // through SetCommaText.
  element.SetAttribute("parameters", FParameters.CommaText());
  if (!FScript.empty()) AddTextElement(document, element, "scriptcode", FScript);
}

void TQXUserActionControlEventDef::LoadFromXML(const TXmlNode& element) {
  if (!element) return;
  if (auto name = RawAttribute(element, "name")) FName = *name;
  if (auto control = RawAttribute(element, "controlname")) FControlName = *control;
  if (auto params = RawAttribute(element, "parameters")) FParameters.SetCommaText(*params);
  // A missing code element clears the code, whereas missing attributes leave their fields as they
  // are.
  FScript = TextElement(element, "scriptcode").value_or(std::string());
  FScriptIsValid = false;
}

void TQXUserActionControlEventDef::Validate(TStringList& messages, const std::string& scriptLanguage) {
  if (FScriptIsValid) return;
  // PowerShell code is accepted without asking an engine, and the result is cached like a passed
  // check.
  if (SameTextAZ(scriptLanguage, "PowerShell")) {
    FScriptIsValid = true;
    return;
  }
  const std::string text =
      FramedForCheck(scriptLanguage, GetHeader(scriptLanguage, FControlName), FScript, GetFooter(scriptLanguage));
  FScriptIsValid = CheckScript(FControlName + FName, text, scriptLanguage, messages);
}

// --- the syntax check -----------------------------------------------------------------

bool CheckScript(const std::string& name, const std::string& scriptText, const std::string& language,
                 TStringList& messages) {
  if (scriptText.empty()) return true;
  // Declared outside the try block because the release below needs both after it has ended.
  TRef<IQXScriptEngineProvider> provider;
  TRef<IQXActionScriptEngine> engine;
  try {
    provider = TCoreScripting::Provider();
    engine = provider->GetScriptEngine(language, /*noCache=*/false);
  } catch (const std::exception& e) {
    // No engine for the language (or no provider at all): the check cannot
    // be made, which is reported and does not fail the script.
    messages.Add(ExceptionMessage(e));
  }
  // This covers an exception caught above and also a provider that returns no engine without
  // raising; in the second case no message is added.
  if (!engine) return true;
  // The guard returns the engine on every way out, including an exception from the check. It is
  // set up only once an engine exists, and keeping it for reuse matches the request above, which
  // allowed a cached one.
  TScopeExit release([&] { provider->ReleaseScriptEngine(engine, /*keepForReuse=*/true); });
  engine->SetDisableDebugger(true);
  int32_t line = 0, character = 0;
  std::string message;
  bool valid = engine->CheckScriptSyntax(scriptText, line, character, message, false);
  if (!valid)
    messages.Add(name + " script error at line " + std::to_string(line) + ", char " + std::to_string(character) + ": " +
                 message);
  return valid;
}

// --- standard scripts -------------------------------------------------------------------

namespace StandardScripts {

namespace {
// Short forms that keep the event tables below readable; the unnamed namespace confines them to
// this source.
constexpr TQXScriptType F = TQXScriptType::stFunction;
constexpr TQXScriptType P = TQXScriptType::stProcedure;
}  // namespace

const std::vector<TStandardScript>& EventsOf(TQXUserActionBaseType baseType) {
  // The tables are built on the first call and live until the program ends, so callers may keep
  // the returned reference. An event added to one also needs a row in AddStandardParams, or its
  // script gets no parameters.
  static const std::vector<TStandardScript> standard = {
      {"OnExecute", F}, {"OnValidate", F}, {"OnLoaded", P}, {"OnPropertiesChanged", P}, {"OnRenameVariables", P}};
  static const std::vector<TStandardScript> executeProgram = {
      {"OnValidate", F},          {"GetExecutablePath", F}, {"GetStartDir", F},       {"GetEnvironmentBlock", F},
      {"GetCommandLine", F},      {"BeforeExecute", F},     {"OnInterpretResult", F}, {"OnSuccess", F},
      {"OnFailure", F},           {"OnStdOut", P},          {"OnStdErr", P},          {"OnLoaded", P},
      {"OnPropertiesChanged", P}, {"OnRenameVariables", P}};
  static const std::vector<TStandardScript> iterator = {
      {"OnValidate", F}, {"OnInitialiseIterator", F}, {"OnGetCurrentValue", F}, {"IsVariableCompulsory", F},
      {"OnLoaded", P},   {"OnPropertiesChanged", P},  {"OnRenameVariables", P}};
  switch (baseType) {
    case TQXUserActionBaseType::ExecuteProgramAction:
      return executeProgram;
    case TQXUserActionBaseType::IteratorAction:
      return iterator;
    default:
      return standard;  // the decision action has the same events
  }
}

// Returns string literals, which the caller must not free. A base type without a case of its own
// is named "StandardAction".
const char* BaseTypeName(TQXUserActionBaseType baseType) {
  switch (baseType) {
    case TQXUserActionBaseType::ExecuteProgramAction:
      return "ExecuteProgramAction";
    case TQXUserActionBaseType::IteratorAction:
      return "IteratorAction";
    case TQXUserActionBaseType::DecisionAction:
      return "DecisionAction";
    default:
      return "StandardAction";
  }
}

void AddStandardParams(IQXUserScriptDef& script, TQXUserActionBaseType baseType) {
  // One row joins all event names that share a parameter list; the order in Params is the order in
  // which the parameters are added.
  struct TRow {
    std::vector<const char*> Names;
    std::vector<const char*> Params;  // "*" before a name marks an in-out parameter
  };
  static const std::vector<TRow> standard = {
      {{"OnExecute", "OnValidate", "OnLoaded", "OnPropertiesChanged"}, {"Context"}},
      {{"OnRenameVariables"}, {"Properties", "List"}}};
  static const std::vector<TRow> executeProgram = {
      {{"OnValidate", "GetExecutablePath", "GetStartDir", "OnLoaded", "OnPropertiesChanged"}, {"Context"}},
      {{"GetCommandLine"}, {"Context", "CommandLine"}},
      {{"GetEnvironmentBlock"}, {"Context", "EnvironmentBlock"}},
      {{"BeforeExecute"},
       {"Context", "CommandLine", "*RedirectStdOut", "*RedirectStdErr", "*LiveCapture", "*HideWindow",
        "*WaitForCompletion"}},
      {{"OnInterpretResult", "OnSuccess", "OnFailure"}, {"Context", "iRes"}},
      {{"OnStdOut", "OnStdErr"}, {"Context", "Data"}},
      {{"OnRenameVariables"}, {"Properties", "List"}}};
  static const std::vector<TRow> iterator = {
      {{"OnInitialiseIterator"}, {"Context", "IteratorList"}},
      {{"OnGetCurrentValue"}, {"Context", "IteratorList", "CurrentIteration"}},
      {{"OnValidate", "IsVariableCompulsory", "OnLoaded", "OnPropertiesChanged"}, {"Context"}},
      {{"OnRenameVariables"}, {"Properties", "List"}}};
  // The base type picks the table before the name is looked up, so "BeforeExecute" finds its row
  // under ExecuteProgramAction but nothing under IteratorAction. Decision actions use the standard
  // table, as they do in EventsOf.
  const std::vector<TRow>& rows = baseType == TQXUserActionBaseType::ExecuteProgramAction ? executeProgram
                                  : baseType == TQXUserActionBaseType::IteratorAction     ? iterator
                                                                                          : standard;
  const std::string name = script.GetName();
  for (const TRow& row : rows)
    for (const char* n : row.Names)
      if (SameTextAZ(n, name)) {
        TRef<IQXUserActionScriptParamsDef> params = script.GetParams();
        for (const char* p : row.Params) {
          // The marker is tested and then skipped by p + 1: "*HideWindow" is added as "HideWindow"
          // with ptInOut, while "Context" is added unchanged with ptIn.
          const bool inOut = p[0] == '*';
          params->AddParam(inOut ? p + 1 : p, inOut ? TQXEventParamType::ptInOut : TQXEventParamType::ptIn);
        }
        // Leaves both loops at once; a name stands in only one row of a table, so nothing further
        // could match.
        return;
      }
}

std::string CommonScriptText(const std::string& language) {
  std::string text = ScriptFrames::CommentToken(language) +
                     "Any script in here is available to the other script events for this action";
  // The addition joins the same line, since the comment token at the start covers only that line.
  // For PowerShell the whole text ends in "for this action, however not the UI events!".
  if (SameTextAZ(language, "PowerShell")) text += ", however not the UI events!";
  return text;
}

}  // namespace StandardScripts

// --- frames of the engine classes ---------------------------------------------------------

namespace ScriptFrames {

namespace {

// The engine class of the language, or null when no provider is registered
// or it knows no engine for the language.
const TQXScriptEngineClass* EngineClassOf(const std::string& language) {
  if (!TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) return nullptr;
  // The pointer is only borrowed from the provider; callers use it at once and do not free it.
  return TCoreScripting::Provider()->GetEngineClass(language);
}

}  // namespace

std::string CommentToken(const std::string& language) {
  const TQXScriptEngineClass* engineClass = EngineClassOf(language);
  return engineClass ? engineClass->GetCommentToken() : std::string("#");
}

std::string Header(const std::string& language, bool isFunction, const std::string& name, const std::string& prefix,
                   const TStringList& params) {
  const TQXScriptEngineClass* engineClass = EngineClassOf(language);
  // An empty header goes with the empty footer below, so a script in a language without an engine
  // class gets no frame from either side.
  if (!engineClass) return {};
  return isFunction ? engineClass->GetActionDefScriptFunctionHeader(name, prefix, params)
                    : engineClass->GetActionDefScriptProcHeader(name, prefix, params);
}

// Pass the same isFunction as for the header, because functions and procedures are closed by
// different engine class methods.
std::string Footer(const std::string& language, bool isFunction) {
  const TQXScriptEngineClass* engineClass = EngineClassOf(language);
  if (!engineClass) return {};
  return isFunction ? engineClass->GetScriptFunctionFooter() : engineClass->GetScriptFooter();
}

}  // namespace ScriptFrames

}  // namespace Kestro::Core
