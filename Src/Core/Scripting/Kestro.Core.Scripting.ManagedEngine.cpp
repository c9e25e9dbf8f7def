#include "Core/Scripting/Kestro.Core.Scripting.ManagedEngine.h"

#include <mutex>

#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

bool VarToBoolean(const Variant& value) {
  if (value.VarType() == varBoolean) return value.ToBoolean();
  return !value.IsEmptyOrNull();
}

// ---------------------------------------------------------------------------
// TKSScriptParamCollection
// ---------------------------------------------------------------------------

namespace {

class TKSScriptParam : public TInterfacedObject, public virtual IKSScriptParam {
 public:
  TKSScriptParam(std::string name, Variant value) : FName(std::move(name)), FValue(std::move(value)) {}
  std::string GetName() override { return FName; }
  Variant GetValue() override { return FValue; }
  void SetValue(const Variant& value) override { FValue = value; }

 private:
  const std::string FName;
  Variant FValue;
};

// Forwards the host's reports to the engine. The host holds this object,
// never the engine; the engine detaches it when the run ends, after which
// reports go nowhere.
class TScriptCallBackWrapper : public TInterfacedErrorObject,
                               public virtual IKSScriptCallback,
                               public virtual IKSScriptErrorLineReceiver,
                               public virtual IKSScriptProgramErrorReceiver {
 public:
  explicit TScriptCallBackWrapper(TQXManagedScriptEngine* owner) : FOwner(owner) {}

  void Detach() { GuardedSet(FLock, FOwner, nullptr); }

  HRESULT WriteProgress(const std::string& activity, const std::string& currentOperation, int32_t percentComplete,
                        int32_t secondsRemaining, int32_t sourceId, const std::string& statusDescription) override {
    return Forward([&](TQXManagedScriptEngine& e) {
      e.WriteProgress(activity, currentOperation, percentComplete, secondsRemaining, sourceId, statusDescription);
    });
  }
  HRESULT WriteDebugLine(const std::string& text) override {
    return Forward([&](TQXManagedScriptEngine& e) { e.WriteDebugLine(text); });
  }
  HRESULT WriteErrorLine(const std::string& text) override {
    return Forward([&](TQXManagedScriptEngine& e) { e.WriteErrorLine(text); });
  }
  HRESULT WriteScriptErrorLine(const std::string& text, int32_t line) override {
    return Forward([&](TQXManagedScriptEngine& e) { e.WriteScriptErrorLine(text, line); });
  }
  HRESULT WriteProgramErrorLine(const std::string& text) override {
    return Forward([&](TQXManagedScriptEngine& e) { e.WriteProgramErrorLine(text); });
  }
  HRESULT WriteLine(const std::string& text) override {
    return Forward([&](TQXManagedScriptEngine& e) { e.WriteLine(text); });
  }
  HRESULT WriteVerboseLine(const std::string& text) override {
    return Forward([&](TQXManagedScriptEngine& e) { e.WriteVerboseLine(text); });
  }
  HRESULT WriteWarningLine(const std::string& text) override {
    return Forward([&](TQXManagedScriptEngine& e) { e.WriteWarningLine(text); });
  }

 private:
  template <class F>
  HRESULT Forward(F&& call) {
    return SafeCall([&] {
      // Held across the call so that Detach waits for a report in progress:
      // the engine outlives every report that reached it.
      std::lock_guard guard(FLock);
      if (FOwner) call(*FOwner);
    });
  }

  std::mutex FLock;  // guards FOwner
  TQXManagedScriptEngine* FOwner;
};

}  // namespace

TRef<IKSScriptParam> TKSScriptParamCollection::Add(const std::string& name, const Variant& value) {
  TRef<IKSScriptParam> param = MakeObject<TKSScriptParam>(name, value);
  FItems.push_back(param);
  return param;
}

TRef<IKSScriptParam> TKSScriptParamCollection::GetItem(int32_t index) {
  if (index < 0 || index >= GetCount()) throw EArgumentOutOfRangeException("List index out of bounds (" +
                                                                           std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

Variant TKSScriptParamCollection::GetValue(const std::string& name) {
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if ((*it)->GetName() == name) return (*it)->GetValue();
  return Variant();
}

bool TKSScriptParamCollection::SetValue(const std::string& name, const Variant& value) {
  bool found = false;
  for (const auto& item : FItems) {
    if (item->GetName() != name) continue;
    item->SetValue(value);
    found = true;
  }
  return found;
}

// ---------------------------------------------------------------------------
// TQXVariablesPSDispatch
// ---------------------------------------------------------------------------

TQXVariablesPSDispatch::TQXVariablesPSDispatch(const TRef<IQXAction>& action) {
  if (action) FVariableNameSpace = action->GetVariableNameSpace();
}

IVariableNameSpace& TQXVariablesPSDispatch::NameSpace() {
  if (!FVariableNameSpace) throw Exception("The script has no action whose variables it could use");
  return *FVariableNameSpace;
}

HRESULT TQXVariablesPSDispatch::SetVariable(const std::string& name, const Variant& value) {
  return SafeCall([&] { NameSpace().SetVariableValue(name, value); });
}

HRESULT TQXVariablesPSDispatch::SetVariableAsWritten(const std::string& name, const std::string& text) {
  return SafeCall([&] {
    if (!NameSpace().IsVariableDefined(name)) throw Exception("Variable " + name + " is not defined");
    NameSpace().SetVariableText(name, text);
  });
}

HRESULT TQXVariablesPSDispatch::GetVariable(const std::string& name, Variant& value) {
  return SafeCall([&] { value = NameSpace().GetVariableValue(name); });
}

HRESULT TQXVariablesPSDispatch::GetVariableList(std::string& text) {
  return SafeCall([&] {
    std::string list;
    for (const TRef<IVariable>& variable : NameSpace().AllVariables(TVariableScopes())) {
      list += variable->GetName();
      list += "\r\n";
    }
    text = std::move(list);
  });
}

// ---------------------------------------------------------------------------
// TQXManagedScriptEngine
// ---------------------------------------------------------------------------

namespace {

// The lines of `text` as the interpreter counts them: CR LF, a lone CR and a
// lone LF each end one.
int32_t InterpreterLineCount(const std::string& text) {
  int32_t lines = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  }
  return lines;
}

// The project's global script of `language` when its text is `text` (the
// one a run put above an event script); none otherwise.
TRef<IInterface> ProjectGlobalScript(const TRef<IQXAction>& action, const std::string& language,
                                     const std::string& text) {
  TRef<IQXProject> project = action ? action->GetProject() : nullptr;
  TRef<IQXProjectGlobalScript> global = project ? project->GetProjectGlobalScript(language) : nullptr;
  return global && global->GetScript() == text ? TRef<IInterface>(global) : nullptr;
}

}  // namespace

TQXManagedScriptEngine::TQXManagedScriptEngine(const TQXScriptEngineClass& engineClass)
    : TQXScriptEngine(engineClass) {}

TQXManagedScriptEngine::~TQXManagedScriptEngine() = default;

void TQXManagedScriptEngine::AfterConstruction() {
  TQXScriptEngine::AfterConstruction();
  FEngine = HostEngine();
}

TRef<IKSScriptEngine> TQXManagedScriptEngine::HostEngine() {
  if (FEngine) return FEngine;
  TRef<IKSScriptEngine> engine = CreateScriptEngine();
  TRef<IKSScriptConstantList> constants = engine->GetConstantList();
  for (const auto& [name, value] : TDispatchWrapperRegistry::Constants()) constants->Add(name, value);
  return engine;
}

TRef<IKSScriptParamCollection> TQXManagedScriptEngine::CreateParamsCollection() {
  return MakeObject<TKSScriptParamCollection>();
}

void TQXManagedScriptEngine::SetAction(const TRef<IQXAction>& action) {
  FInterruptPending.store(false);
  FTerminatePending.store(false);
  TQXScriptEngine::SetAction(action);
  FVariableNameSpace = action ? action->GetVariableNameSpace() : nullptr;
}

void TQXManagedScriptEngine::EngineReleased() { FVariableNameSpace = nullptr; }

// An interrupt that comes before the script has started (the engine is
// handed out, the interpreter still starting) is kept and delivered when it
// starts: dropping it would leave the script of a terminated action running.
// The flag is set before the running state is read, and read after the
// running state is set, so no interrupt falls between the two.
void TQXManagedScriptEngine::InterruptScript() {
  FInterruptPending.store(true);
  if (FIsRunning.load()) FTerminateEvent.SetEvent();
}

// The clean-up's end is signalled first: a host that sees the stop sees
// its end with it.
void TQXManagedScriptEngine::TerminateScript() {
  FTerminatePending.store(true);
  FInterruptPending.store(true);
  if (FIsRunning.load()) {
    FCleanUpEndEvent.SetEvent();
    FTerminateEvent.SetEvent();
  }
}

bool TQXManagedScriptEngine::CheckScriptSyntax(const std::string&, int32_t&, int32_t&, std::string&, bool) {
  return true;
}

void TQXManagedScriptEngine::AddItem(const std::string&, const Variant&, bool) {
  throw Exception("AddITem not implemented on this script engine");
}

void TQXManagedScriptEngine::WriteProgress(const std::string&, const std::string&, int32_t percentComplete, int32_t,
                                           int32_t, const std::string& statusDescription) {
  if (TRef<IQXAction> action = GetAction()) action->SendProgress(statusDescription, percentComplete);
}

void TQXManagedScriptEngine::WriteDebugLine(const std::string& text) { SendLogMessage(text, TStatusTag::Debug); }

void TQXManagedScriptEngine::WriteErrorLine(const std::string& text) {
  FErrorOccured.store(true);
  SendLogMessage(text, TStatusTag::Error);
}

void TQXManagedScriptEngine::WriteScriptErrorLine(const std::string& text, int32_t line) {
  const std::string where = TextLinePosition(line);
  if (where.empty()) return WriteErrorLine(text);
  // The host's text ends with the line it names: the file's line joins it.
  const std::string named = " (line " + std::to_string(line) + ")";
  if (text.size() >= named.size() && text.compare(text.size() - named.size(), named.size(), named) == 0)
    return WriteErrorLine(text.substr(0, text.size() - 1) + ", " + where + ")");
  WriteErrorLine(text + " (" + where + ")");
}

std::string TQXManagedScriptEngine::TextLinePosition(int32_t line) {
  TRef<IQXAction> action = GetAction();
  if (!action || line < 1) return std::string();
  const bool inScript = line >= FOriginFirstLine;
  return ScriptFilePosition(action->GetProject(), inScript ? FOriginScript : FOriginAbove,
                            inScript ? line - FOriginFirstLine + 1 : line);
}

void TQXManagedScriptEngine::WriteLine(const std::string& text) { SendLogMessage(text, TStatusTag::Information); }

void TQXManagedScriptEngine::WriteProgramErrorLine(const std::string& text) { SendLogMessage(text, TStatusTag::Error); }

void TQXManagedScriptEngine::WriteVerboseLine(const std::string& text) {
  SendLogMessage(text, TStatusTag::Information);
}

void TQXManagedScriptEngine::WriteWarningLine(const std::string& text) { SendLogMessage(text, TStatusTag::Warning); }

bool TQXManagedScriptEngine::InternalExecute(const std::string& text, const TRef<IKSScriptParamCollection>& params) {
  FTerminateEvent.ResetEvent();
  FCleanUpEndEvent.ResetEvent();
  FIsRunning.store(true);
  if (FTerminatePending.exchange(false)) FCleanUpEndEvent.SetEvent();
  if (FInterruptPending.exchange(false)) FTerminateEvent.SetEvent();
  FErrorOccured.store(false);
  TRef<TScriptCallBackWrapper> callback = MakeObject<TScriptCallBackWrapper>(this);
  TScopeExit done([&] {
    // An interrupt meant for this script ends with it.
    FInterruptPending.store(false);
    FTerminatePending.store(false);
    FIsRunning.store(false);
    FEngine = nullptr;
    callback->Detach();
    FOriginAbove = nullptr;
    FOriginScript = nullptr;
    FOriginFirstLine = 1;
  });
  FHostError.clear();
  if (text.empty()) return true;
  bool success = false;
  try {
    TRef<IKSScriptEngine> host = HostEngine();
    if (TRef<IKSScriptCleanUpEnd> cleanUp = host.As<IKSScriptCleanUpEnd>())
      cleanUp->SetCleanUpEndEvent(&FCleanUpEndEvent);
    success = host->Execute(text, params, TRef<IKSScriptCallback>(callback.Get()), FTerminateEvent);
  } catch (const std::exception& e) {
    // The host could not run the script (its interpreter cannot start):
    // the reason is the run's error line, as a script's own error is, so
    // that every caller (an event script, a condition, a script action)
    // shows it where it shows that.
    FHostError = ExceptionMessage(e);
    WriteErrorLine(FHostError);
    return false;
  }
  return success && !FErrorOccured.load();
}

void TQXManagedScriptEngine::AddVariablesObject(IKSScriptParamCollection& params) {
  TRef<IKSScriptVariablesAccess> variables = MakeObject<TQXVariablesPSDispatch>(GetAction());
  const Variant value = Variant::FromUnknown(variables);
  params.Add("RVVariables", value);
  params.Add("QXVariables", value);
}

bool TQXManagedScriptEngine::ExecuteScript(const std::string& scriptName, Variant& scriptResult,
                                           const std::string& globalScript, std::string& errorMessage) {
  errorMessage.clear();
  TRef<IQXAction> action = GetAction();
  if (!action) throw Exception("Script " + scriptName + " cannot run: the engine serves no action");
  TRef<IQXActionScript> script = action->GetScriptByName(scriptName);
  if (!script) throw Exception("The action has no script named " + scriptName);
  return ExecuteScript(script, scriptResult, globalScript, errorMessage);
}

bool TQXManagedScriptEngine::ExecuteScript(const TRef<IQXActionScript>& script, Variant& scriptResult,
                                           const std::string& globalScript, std::string& errorMessage) {
  errorMessage.clear();
  FErrorOccured.store(false);
  TRef<IKSScriptParamCollection> collection = CreateParamsCollection();
  TRef<IQXActionScriptParams> params = script->GetParams();
  const int32_t count = params ? params->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TRef<IQXActionScriptParameter> param = params->GetParam(i);
    collection->Add(param->GetName(), param->GetParamValue());
  }
  AddVariablesObject(*collection);
  std::string text;
  if (!TrimControlsAndSpaces(globalScript).empty()) {
    text = globalScript + "\r\n";
    FOriginFirstLine = InterpreterLineCount(globalScript) + 1;
    FOriginAbove = ProjectGlobalScript(GetAction(), GetLanguage(), globalScript);
  }
  text += script->GetScript();
  FOriginScript = TRef<IInterface>(script);

  bool result = false;
  try {
    result = InternalExecute(text, collection);
    if (!result) errorMessage = FHostError;
  } catch (const std::exception& e) {
    errorMessage = ExceptionMessage(e);
    result = false;
  }
  if (result) {
    for (int32_t i = 0; i < count; ++i) {
      TRef<IQXActionScriptParameter> param = params->GetParam(i);
      if (param->GetParamType() == TScriptParamType::ptVar)
        param->SetParamValue(collection->GetValue(param->GetName()));
    }
  }
  if (params) {
    if (TRef<IQXActionScriptParameter> resultParam = params->GetParamByName("Result"))
      scriptResult = Variant(VarToBoolean(resultParam->GetParamValue()));
  }
  return result;
}

std::string TQXManagedScriptEngine::ActionScriptText(const std::string& scriptName) {
  TRef<IQXAction> action = GetAction();
  if (!action) throw Exception("Script " + scriptName + " cannot be evaluated: the engine serves no action");
  TRef<IQXActionScript> script = action->GetScriptByName(scriptName);
  if (!script) throw Exception("The action has no script named " + scriptName);
  return script->GetScript();
}

bool TQXManagedScriptEngine::EvaluateText(const std::string& text, const TRef<IInterface>& origin) {
  // The run of an event script with the parameters "Result" (by reference)
  // and "Action", both Empty, and no global script; the parameters go
  // straight into the host's collection.
  FErrorOccured.store(false);
  TRef<IKSScriptParamCollection> collection = CreateParamsCollection();
  collection->Add("Result", Variant());
  collection->Add("Action", Variant());
  AddVariablesObject(*collection);
  // As an event script's text, without one line break at its end.
  const bool lineBreakAtEnd = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
  std::string error;
  bool ok = false;
  FOriginScript = origin;
  try {
    ok = InternalExecute(lineBreakAtEnd ? text.substr(0, text.size() - 2) : text, collection);
  } catch (const std::exception& e) {
    error = ExceptionMessage(e);
  }
  if (!ok) throw Exception("Failed to evaluate script.\r\n" + error);
  return VarToBoolean(collection->GetValue("Result"));
}

bool TQXManagedScriptEngine::ExecuteScript(const TRef<IQXUserScriptDef>& scriptDef, Variant& scriptResult, bool flag,
                                           const std::string& actionCommonScript,
                                           const std::string& globalCommonScript) {
  FErrorOccured.store(false);
  bool result = false;
  try {
    TRef<IKSScriptParamCollection> collection = CreateParamsCollection();
    AddVariablesObject(*collection);
    TRef<IQXUserActionScriptParamsDef> params = scriptDef->GetParams();
    const int32_t count = params ? params->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
      TRef<IQXUserActionScriptParamDef> param = params->GetParam(i);
      collection->Add(param->GetName(), param->GetValue());
    }
    collection->Add("Result", Variant(true));
    // The package's common script ends with a line break before the code
    // starts: a last line without one (a trailing comment) would swallow
    // the code's first line. Each part keeps its own lines, so an error
    // line counts the text as joined here.
    std::string text = actionCommonScript + "\r\n" + globalCommonScript;
    if (!globalCommonScript.empty() && globalCommonScript.back() != '\n' && globalCommonScript.back() != '\r')
      text += "\r\n";
    text += scriptDef->GetScriptCode();
    result = InternalExecute(text, collection);
    if (result) {
      for (int32_t i = 0; i < count; ++i) {
        TRef<IQXUserActionScriptParamDef> param = params->GetParam(i);
        if (param->GetParamType() == TQXEventParamType::ptInOut)
          param->SetValue(collection->GetValue(param->GetName()));
      }
    }
    scriptResult = collection->GetValue("Result");
  } catch (const std::exception&) {
    // The caller decides: with the flag the error is its to report; without
    // it the script counts as failed and its error lines are already logged.
    if (flag) throw;
  }
  return result;
}

}  // namespace Kestro::Core
