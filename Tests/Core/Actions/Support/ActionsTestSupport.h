// Test doubles for code that runs actions (the action framework's own tests,
// and the tests of the run engine, built-in actions and packages):
//
//   TRecordingActionContext  an IQXActionContext that records every call in
//                            order (thread-safe) and runs script events the
//                            way the run engine's target runner does;
//   TFakeScriptEngine(Provider)  a script engine whose scripts are C++
//                            functions chosen by script text;
//   TFakeScriptingService    wraps objects for scripts as plain interface
//                            variants;
//   TTestProject             a project that actions can belong to (root
//                            object): variables, algorithm, persisted values.
//
// Include it as "Core/Actions/Support/ActionsTestSupport.h"; it is header-only
// so any test program can use it. UseFakeScripting() registers the fake
// provider and scripting service in the service container once per process.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/FakeProjectBase.h"
#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"

namespace Kestro::Core::Testing {

// One call the context received.
struct TContextCall {
  std::string Op;  // the operation's name ("SendMessage", "SendProgress" ...)
  std::string ActionID;
  std::string Text;  // message, status text, title, group name, metric name, script name
  TStatusTag Tag = TStatusTag::Information;
  int32_t Number = 0;  // progress, metric value, group type
  std::string Extra;   // metric category and string value
  bool Flag = false;   // metric singleton, group-end result
};

class TRecordingActionContext : public TInterfacedObject, public virtual IQXActionContext {
 public:
  // --- what the test sets ---
  TRef<IQXProject> Project;
  std::string CurrentActionListID = "{ACTIONLIST}";
  bool EnableBreakPoints = true;
  bool IsAsync = false;
  // Called by Synchronize; when empty the method runs directly.
  std::function<void(const std::function<void()>&)> SyncHook;
  // Called on SendActionPausingMessage (the action is in its pause now).
  std::function<void()> OnPausing;
  // Called with the text of every message the context records.
  std::function<void(const std::string&)> OnMessage;

  // --- what the test reads ---
  std::vector<TContextCall> Calls() const {
    std::lock_guard guard(FLock);
    return FCalls;
  }
  // The texts of the SendMessage calls with `tag`, in order.
  std::vector<std::string> Messages(TStatusTag tag) const {
    std::vector<std::string> result;
    for (const auto& c : Calls())
      if (c.Op == "SendMessage" && c.Tag == tag) result.push_back(c.Text);
    return result;
  }
  // Every SendMessage text, in order.
  std::vector<std::string> AllMessages() const {
    std::vector<std::string> result;
    for (const auto& c : Calls())
      if (c.Op == "SendMessage") result.push_back(c.Text);
    return result;
  }
  size_t Count(const std::string& op) const {
    size_t n = 0;
    for (const auto& c : Calls()) n += c.Op == op;
    return n;
  }
  void ClearCalls() {
    std::lock_guard guard(FLock);
    FCalls.clear();
  }

  // --- IQXActionContext ---
  void SendProgress(const TRef<IQXAction>& action, const std::string& statusText, int32_t progress) override {
    if (!action) return;
    Record({"SendProgress", action->GetObjectID(), statusText, TStatusTag::Information,
            std::clamp(progress, 0, 100), {}, false});
  }
  void SendMessage(const TRef<IQXAction>& action, const std::string& text, TStatusTag statusTag) override {
    if (!action || action->GetSuppressStatusMessages()) return;
    Record({"SendMessage", action->GetObjectID(), text, statusTag, 0, {}, false});
    if (OnMessage) OnMessage(text);
  }
  void SendMetricInt(const TRef<IQXAction>& action, const std::string& category, const std::string& metric,
                     int32_t value, bool singleton) override {
    if (!action) return;
    Record({"SendMetricInt", action->GetObjectID(), metric, TStatusTag::Information, value, category, singleton});
  }
  void SendMetricString(const TRef<IQXAction>& action, const std::string& category, const std::string& metric,
                        const std::string& value, bool singleton) override {
    if (!action) return;
    Record({"SendMetricString", action->GetObjectID(), metric, TStatusTag::Information, 0, category + "|" + value,
            singleton});
  }
  void SendActionGroupEndMessage(const TRef<IQXAction>& action, bool result) override {
    Record({"SendActionGroupEndMessage", action ? action->GetObjectID() : "", {}, TStatusTag::Information, 0, {},
            result});
  }
  void SendActionPausingMessage(const TRef<IQXAction>& action) override {
    Record({"SendActionPausingMessage", action ? action->GetObjectID() : "", {}, TStatusTag::Information,
            static_cast<int32_t>(action ? action->GetPauseInterval() : 0), {}, false});
    if (OnPausing) OnPausing();
  }
  void SendActionContinuingMessage(const TRef<IQXAction>& action) override {
    Record({"SendActionContinuingMessage", action ? action->GetObjectID() : "", {}, TStatusTag::Information, 0, {},
            false});
  }
  void SendSetLogTitleMessage(const std::string& title) override {
    Record({"SendSetLogTitleMessage", {}, title, TStatusTag::Information, 0, {}, false});
  }
  void SendSetActionLogTitleMessage(const TRef<IQXAction>& action, const std::string& title) override {
    if (!action) return;
    Record({"SendSetActionLogTitleMessage", action->GetObjectID(), title, TStatusTag::Information, 0, {}, false});
  }
  void SendExportLogMessage() override { Record({"SendExportLogMessage", {}, {}, TStatusTag::Information, 0, {}, false}); }
  void SendStartMessageGroup(const TRef<IQXAction>& action, const std::string& groupName,
                             TMessageGroupType groupType, TStatusTag statusTag) override {
    {
      std::lock_guard guard(FLock);
      FGroupNames.push_back(groupName);
    }
    Record({"SendStartMessageGroup", action ? action->GetObjectID() : "", groupName, statusTag,
            static_cast<int32_t>(groupType), {}, false});
  }
  void SendEndMessageGroup(const TRef<IQXAction>& action, TStatusTag statusTag) override {
    std::string name;
    {
      std::lock_guard guard(FLock);
      if (!FGroupNames.empty()) {
        name = FGroupNames.back();
        FGroupNames.pop_back();
      }
    }
    Record({"SendEndMessageGroup", action ? action->GetObjectID() : "", name, statusTag, 0, {}, false});
  }
  TRef<IQXProject> GetProject() override { return Project; }
  TRef<IInterface> GetApplicationInstance() override { return nullptr; }
  TRef<IInterface> GetDependencyChain() override { return nullptr; }
  TRef<IInterface> GetStepper() override { return nullptr; }
  TRef<ITargetsRunning> GetRunningList() override { return nullptr; }
  bool GetEnableBreakPoints() override { return EnableBreakPoints; }

  // The target runner's steps: a blank script runs nothing; the engine is
  // borrowed from the provider and always handed back; failures become Error
  // messages to the action and a false result.
  bool ExecuteScript(const TRef<IQXAction>& action, const std::string& scriptName, Variant& result) override {
    Record({"ExecuteScript", action ? action->GetObjectID() : "", scriptName, TStatusTag::Information, 0, {}, false});
    TRef<IQXActionScript> script = action->GetScriptByName(scriptName);
    Assert(static_cast<bool>(script), "Invalid ScriptName in TTargetRunner.ExecuteScript");
    bool blank = true;
    for (unsigned char ch : script->GetScript()) blank = blank && ch <= ' ';
    if (blank) return true;
    TRef<IQXScriptEngineProvider> provider;
    TRef<IQXActionScriptEngine> engine;
    try {
      provider = TCoreScripting::Provider();
      engine = provider->GetScriptEngine(script->GetScriptLanguage(), false);
    } catch (const std::exception& e) {
      action->SendMessage(std::string("Error loading Script Engine : ") + e.what(), TStatusTag::Error);
      return false;
    }
    if (!engine) {
      action->SendMessage("No script engine was available for language : " + script->GetScriptLanguage(),
                          TStatusTag::Error);
      return false;
    }
    bool ok = false;
    std::string error;
    try {
      engine->SetAction(action);
      ok = engine->ExecuteScript(scriptName, result, std::string(), error);
    } catch (const std::exception& e) {
      error = std::string("Error Executing Script : ") + e.what();
      action->SendMessage(error, TStatusTag::Error);
      ok = false;
    }
    provider->ReleaseScriptEngine(engine, true);
    // As the run engine does: the failed script's own error text reaches
    // the action.
    if (!ok)
      if (auto receiver = action.As<IQXScriptErrorReceiver>()) receiver->ScriptFailed(scriptName, error);
    return ok;
  }
  void Synchronize(const std::function<void()>& method) override {
    Record({"Synchronize", {}, {}, TStatusTag::Information, 0, {}, false});
    if (SyncHook)
      SyncHook(method);
    else
      method();
  }
  std::string GetCurrentActionListID() override { return CurrentActionListID; }
  bool GetIsAsync() override { return IsAsync; }
  void LockObject(const std::string& name) override { Record({"LockObject", {}, name, TStatusTag::Information, 0, {}, false}); }
  void UnLockObject(const std::string& name) override {
    Record({"UnLockObject", {}, name, TStatusTag::Information, 0, {}, false});
  }
  TRef<IInterface> GetCurrentActionList() override { return nullptr; }
  bool GetBuildStoppedResult() override { return false; }
  bool GetBuildStopped() override { return false; }
  bool GetExceptionOccurred() override { return false; }
  int32_t GetCallDepth() override { return FCallDepth; }
  void SetCallDepth(int32_t value) override { FCallDepth = value; }

 private:
  void Record(TContextCall call) {
    std::lock_guard guard(FLock);
    FCalls.push_back(std::move(call));
  }
  mutable std::mutex FLock;  // guards FCalls and FGroupNames
  std::vector<TContextCall> FCalls;
  std::vector<std::string> FGroupNames;
  int32_t FCallDepth = 0;
};

// A script run by the fake engine: gets the script event (its parameters)
// and the result; returns the engine's Boolean answer. It may raise.
using TFakeScript = std::function<bool(const TRef<IQXActionScript>& script, Variant& result)>;
// A condition evaluated by the fake engine; it may raise.
using TFakeCondition = std::function<bool(const std::string& expression)>;

class TFakeScriptEngine : public TInterfacedObject, public virtual IQXActionScriptEngine {
 public:
  // Scripts by their text; an unknown text answers true.
  std::map<std::string, TFakeScript>* Scripts = nullptr;
  TFakeCondition* Condition = nullptr;
  std::string Language = "JavaScript";

  bool GetDisableDebugger() override { return FDisableDebugger; }
  void SetDisableDebugger(bool value) override { FDisableDebugger = value; }
  bool GetDisableVariables() override { return false; }
  void SetDisableVariables(bool) override {}
  void Lock() override {}
  void UnLock() override {}
  bool GetLocked() override { return false; }
  void SetAction(const TRef<IQXAction>& action) override { FAction = action; }
  TRef<IQXAction> GetAction() override { return FAction; }
  bool IsRunning() override { return false; }
  bool Evaluate(const std::string& scriptName) override {
    TRef<IQXActionScript> script = FAction ? FAction->GetScriptByName(scriptName) : nullptr;
    return !script || EvaluateScript(scriptName, script->GetScript(), script->GetScriptLanguage());
  }
  // A condition: the fake script of its text when there is one (handed the
  // action's script of that name), else the fake condition, else true.
  bool EvaluateScript(const std::string& scriptName, const std::string& expression, const std::string&) override {
    if (Scripts) {
      auto it = Scripts->find(expression);
      if (it != Scripts->end()) {
        Variant result;
        return it->second(FAction ? FAction->GetScriptByName(scriptName) : nullptr, result);
      }
    }
    return Condition && *Condition ? (*Condition)(expression) : true;
  }
  bool ExecuteScript(const std::string& scriptName, Variant& scriptResult, const std::string& globalScript,
                     std::string& errorMessage) override {
    return ExecuteScript(FAction->GetScriptByName(scriptName), scriptResult, globalScript, errorMessage);
  }
  bool ExecuteScript(const TRef<IQXActionScript>& script, Variant& scriptResult, const std::string&,
                     std::string& errorMessage) override {
    if (!Scripts) return true;
    auto it = Scripts->find(script->GetScript());
    if (it == Scripts->end()) return true;
    // A fake script that raises fails with the exception's text as the
    // script's own error text, as an engine reports a script error.
    try {
      return it->second(script, scriptResult);
    } catch (const Exception& e) {
      errorMessage = e.Message();
      return false;
    }
  }
  bool ExecuteScript(const TRef<IQXUserScriptDef>&, Variant&, bool, const std::string&, const std::string&) override {
    return false;
  }
  bool CheckScriptSyntax(const std::string&, int32_t&, int32_t&, std::string&, bool) override { return true; }
  bool GetCanCache() override { return true; }
  std::string GetLanguage() override { return Language; }
  void InterruptScript() override {}
  void EngineReleased() override {}
  void EngineAllocated() override {}
  void AddItem(const std::string&, const Variant&, bool) override {}

 private:
  bool FDisableDebugger = false;
  TRef<IQXAction> FAction;
};

// Lends fake engines for "JavaScript" (any letter case); other languages
// raise, as a provider does for an unregistered language.
class TFakeScriptEngineProvider : public TInterfacedObject, public virtual IQXScriptEngineProvider {
 public:
  std::map<std::string, TFakeScript> Scripts;
  TFakeCondition Condition;

  TRef<IQXActionScriptEngine> GetScriptEngine(const std::string& language, bool) override {
    std::lock_guard guard(FLock);
    if (LowerCaseAZ(language) != "javascript") throw Exception("No script engine registered for " + language);
    ++FLent;
    TRef<TFakeScriptEngine> engine = MakeObject<TFakeScriptEngine>();
    engine->Scripts = &Scripts;
    engine->Condition = &Condition;
    return TRef<IQXActionScriptEngine>(engine);
  }
  void ReleaseScriptEngine(const TRef<IQXActionScriptEngine>&, bool) override {
    std::lock_guard guard(FLock);
    ++FReleased;
  }
  TRef<IQXActionScriptEngine> FindEngineForAction(const TRef<IQXAction>&) override { return nullptr; }
  void RegisterScriptEngine(const TQXScriptEngineClass&) override {}
  const TQXScriptEngineClass* GetEngineClass(const std::string&) override { return nullptr; }
  void GetLanguages(TStringList& list) override { list.Add("JavaScript"); }
  int Lent() {
    std::lock_guard guard(FLock);
    return FLent;
  }
  int Released() {
    std::lock_guard guard(FLock);
    return FReleased;
  }
  void Reset() {
    std::lock_guard guard(FLock);
    Scripts.clear();
    Condition = nullptr;
    FLent = FReleased = 0;
  }

 private:
  std::mutex FLock;  // guards the counters
  int FLent = 0;
  int FReleased = 0;
};

// Wraps an object for scripts as a variant holding its interface.
class TFakeScriptingService : public TInterfacedObject, public virtual ICoreScriptingService {
 public:
  Variant GetDispatchWrapper(const TRef<IInterface>& instance, bool) override { return Variant(instance); }
  Variant GetDispatchWrapper2(const TRef<IInterface>& instance, bool) override { return Variant(instance); }
  Variant GetDispatchWrapper3(const TRef<IInterface>& instance, bool) override { return Variant(instance); }
  TRef<IInterface> ObjectFromVar(const Variant& instance) override { return instance.ToInterface(); }
  void RegisterConstant(const std::string&, const Variant&) override {}
  void RegisterEnum(const TTypeInfo&) override {}
  void RegisterSet(const TTypeInfo&) override {}
  void RegisterMethod(const TClassInfo&, const std::string&, const std::string&) override {}
  void RegisterScriptProc(const TClassInfo&, const std::string&, const std::string&) override {}
  void RegisterScriptFunction(const TClassInfo&, const std::string&, const std::string&) override {}
  void RegisterGlobalWrapper(const TClassInfo&) override {}
  void RegisterGlobalObject(const std::string&, const TRef<IInterface>&) override {}
};

// A project actions can belong to: SetRootObject(project->AsRoot()).
class TTestProject : public KestroTest::FakeProjectBase, public virtual ISerializable {
 public:
  TRef<IVariableNameSpace> Variables;
  TCryptoAlgorithm Algorithm = TCryptoAlgorithm::AES256;
  // Persisted action values: "actionID|name" to value.
  std::map<std::string, std::string> Persisted;

  TRef<ISerializable> AsRoot() { return TRef<ISerializable>(static_cast<ISerializable*>(this)); }

  std::string GetName() override { return "Test"; }
  std::string GetFileName() override { return "/tmp/Test.rvx5"; }
  TRef<IVariableNameSpace> GetVariables() override { return Variables; }
  TCryptoAlgorithm GetCryptoAlgorithm() override { return Algorithm; }
  TRef<IPropertySetService> GetPropertySetService() override { return nullptr; }
  TRef<IFileSetService> GetFileSetService() override { return nullptr; }
  TRef<IProjectObjectService> GetProjectObjectService() override { return nullptr; }
  TRef<IQXFileSetService> GetFileSetAPI() override { return nullptr; }
  void ProjectInfoActionPersistValue(const std::string& id, const std::string& name, const std::string& value) override {
    Persisted[id + "|" + name] = value;
  }
  std::string ProjectInfoActionRetrieveValue(const std::string& id, const std::string& name) override {
    auto it = Persisted.find(id + "|" + name);
    return it == Persisted.end() ? std::string() : it->second;
  }
  void ProjectInfoActionClearPersistValues(const std::string& id) override {
    for (auto it = Persisted.begin(); it != Persisted.end();)
      it = it->first.rfind(id + "|", 0) == 0 ? Persisted.erase(it) : std::next(it);
  }

  // ISerializable: the project is only ever a root.
  void GetChildren(const TSerializeChildProc&) override {}
  void AddChildObject(const TRef<ISerializable>&) override {}
  IInterface* GetImplementation() override { return static_cast<ISerializable*>(this); }
  TRef<ISerializable> GetRootObject() override { return nullptr; }
  void SetRootObject(const TRef<ISerializable>&) override {}
  std::string GetObjectID() override { return "{PROJECT}"; }
  void SetObjectID(const std::string&) override {}
  void SetObjectStates(TObjectStates) override {}
  TObjectStates GetObjectStates() override { return {}; }
  void Loaded() override {}
  void ResetID() override {}
  void RestoreID() override {}
  void ResetAllIDs() override {}
  std::string GetRenamedProperty(const std::string& name) override { return name; }
};

// The process's fake provider, registered (with the fake scripting service)
// in the service container on first use. Tests reset it before use.
inline TRef<TFakeScriptEngineProvider> UseFakeScripting() {
  static TRef<TFakeScriptEngineProvider> provider = [] {
    TRef<TFakeScriptEngineProvider> p = MakeObject<TFakeScriptEngineProvider>();
    TCoreIoCRegister::RegisterType<IQXScriptEngineProvider>(
        [p] { return TRef<IQXScriptEngineProvider>(p); }, true);
    if (!TCoreIoC::IsRegistered<ICoreScriptingService>())
      TCoreIoCRegister::RegisterType<ICoreScriptingService>(
          [] { return MakeInterface<ICoreScriptingService, TFakeScriptingService>(); }, true);
    return p;
  }();
  return provider;
}

}  // namespace Kestro::Core::Testing
