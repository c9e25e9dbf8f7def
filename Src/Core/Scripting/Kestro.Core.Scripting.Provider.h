// Script engines and the provider that lends them.
//
// Every script runs in an engine chosen by the script's language name.
// `TQXScriptEngineClass` describes one kind of engine (the class-level part:
// language, whether instances may be pooled, the texts of generated
// procedures, and the factory); `TQXScriptEngine` is the base of the engine
// objects. The process-wide `TQXScriptEngineProvider` maps lower-cased
// language names to engine classes (the first registration of a language
// wins) and lends engines, keeping at most four idle engines in total, of
// any languages, for reuse:
//   GetScriptEngine: a registered language or "No script engine registered
//     for language : <name>"; an idle engine of the language when the caller
//     allows it and the class may be pooled, else a new one; then
//     EngineAllocated, outside the provider's lock.
//   ReleaseScriptEngine: out of the busy list; SetAction(null),
//     SetDisableDebugger(false), SetDisableVariables(false),
//     EngineReleased; pooled when asked, poolable and the pool has room.
//   FindEngineForAction: the first busy engine serving that very action.
// The provider's lock serialises lending, release and look-up; an engine is
// used by one thread at a time, except `IsRunning` and `InterruptScript`,
// which the run engine calls from another thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.EngineClass.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.TriggerFiles.h"

namespace Kestro::Core {

// Base of all engines: the action served, the debugger and variables
// switches, the lock flag and the per-engine variables object.
class TQXScriptEngine : public TInterfacedObject, public virtual IQXActionScriptEngine {
 public:
  explicit TQXScriptEngine(const TQXScriptEngineClass& engineClass);

  bool GetDisableDebugger() override { return FDisableDebugger.load(); }
  void SetDisableDebugger(bool value) override { FDisableDebugger.store(value); }
  bool GetDisableVariables() override { return FDisableVariables; }
  void SetDisableVariables(bool value) override { FDisableVariables = value; }
  void Lock() override;
  void UnLock() override;
  bool GetLocked() override { return FLocked.load(); }
  // Stores the action and tells the variables object.
  void SetAction(const TRef<IQXAction>& action) override;
  TRef<IQXAction> GetAction() override;
  bool GetCanCache() override { return FClass.CanBeCached(); }
  std::string GetLanguage() override { return FClass.EngineLanguage(); }
  const TQXScriptEngineClass& EngineClass() const noexcept { return FClass; }

 protected:
  // Sends the text as a message of the action when one is set.
  void SendLogMessage(const std::string& text, TStatusTag tag);

  const TQXScriptEngineClass& FClass;
  std::mutex FActionLock;  // guards FAction (read by the run engine's thread)
  TRef<IQXAction> FAction;
  TRef<IQXActionScript> FCurrentScript;
  std::atomic<bool> FDisableDebugger{false};
  std::string FErrorString;
  int32_t FErrorLine = 0;
  int32_t FErrorChar = 0;
  bool FDisableVariables = false;
  TRef<IVariablesScriptObject> FVariablesDisp;
  TRef<IQXTriggerFiles> FTriggerFilesDisp;
  std::atomic<bool> FLocked{false};
  std::mutex FLock;  // guards the writes of FLocked
  TStringList FLocalVars;
};

// Language names compare equal ignoring A-Z case, without trimming.
bool IsScriptLanguage(const std::string& a, const std::string& b);

class TQXScriptEngineProvider : public TInterfacedObject, public IQXScriptEngineProvider {
 public:
  ~TQXScriptEngineProvider() override;
  TRef<IQXActionScriptEngine> GetScriptEngine(const std::string& language, bool noCache) override;
  void ReleaseScriptEngine(const TRef<IQXActionScriptEngine>& engine, bool keepForReuse) override;
  TRef<IQXActionScriptEngine> FindEngineForAction(const TRef<IQXAction>& action) override;
  void RegisterScriptEngine(const TQXScriptEngineClass& engineClass) override;
  const TQXScriptEngineClass* GetEngineClass(const std::string& language) override;
  void GetLanguages(TStringList& list) override;

  // The idle pool's limit, across languages.
  static constexpr size_t MaxFreeEngines = 4;

 private:
  std::mutex FLock;  // guards FFreeEngines and FBusyEngines
  std::vector<TRef<IQXActionScriptEngine>> FFreeEngines;
  std::vector<TRef<IQXActionScriptEngine>> FBusyEngines;
  // Lower-cased language -> class, in registration order; written at
  // start-up only.
  std::vector<std::pair<std::string, const TQXScriptEngineClass*>> FScriptEngineClasses;
};

class TQXScriptEngineHelper : public TInterfacedObject, public IQXScriptEngineHelper {
 public:
  std::string GetScriptFooter(const std::string& language) override;
  std::string GetScriptHeader(const std::string& language, const std::string& procName,
                              const TRef<IQXActionScriptParams>& params, bool disguiseVarParams) override;
};

namespace ScriptingProvider {
// The provider and the helper, as shared registrations (InitCore).
void RegisterProviderTypes();
void RegisterHelperTypes();
}  // namespace ScriptingProvider

}  // namespace Kestro::Core
