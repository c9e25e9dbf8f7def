/*
 * Keeps the registry of script engine classes by language and lends out engines made from them,
 * together with the part of an engine that concerns its current action. A borrower gets an engine
 * from the provider, gives it an action, runs scripts and hands it back; the engine moves from the
 * busy list to the free list or is dropped. One provider lock covers both lists, while each engine
 * guards its action with a lock of its own. The helper at the end answers header and footer
 * requests from the registered class, without borrowing an engine.
 */
#include "Core/Scripting/Kestro.Core.Scripting.Provider.h"

#include <algorithm>

#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// ---------------------------------------------------------------------------
// TQXScriptEngine
// ---------------------------------------------------------------------------

TQXScriptEngine::TQXScriptEngine(const TQXScriptEngineClass& engineClass) : FClass(engineClass) {
  // Each engine gets a variables object of its own, when one is registered.
  if (TCoreIoC::IsRegistered<IVariablesScriptObject>()) FVariablesDisp = TCoreIoC::Resolve<IVariablesScriptObject>();
  FTriggerFilesDisp = TriggerFiles();
}

// The mutex is held just for the store, so a second call returns at once instead of waiting for
// `UnLock`; what remains afterwards is the flag.
void TQXScriptEngine::Lock() {
  std::lock_guard guard(FLock);
  FLocked.store(true);
}

void TQXScriptEngine::UnLock() {
  std::lock_guard guard(FLock);
  FLocked.store(false);
}

void TQXScriptEngine::SetAction(const TRef<IQXAction>& action) {
  {
    std::lock_guard guard(FActionLock);
    FAction = action;
  }
  // Done after the inner block has released `FActionLock`, so the variables object is not called
  // with that lock held.
  if (FVariablesDisp) FVariablesDisp->SetAction(action);
}

TRef<IQXAction> TQXScriptEngine::GetAction() { return GuardedGet(FActionLock, FAction); }

void TQXScriptEngine::SendLogMessage(const std::string& text, TStatusTag tag) {
  // The local reference keeps the action alive during the send even if `SetAction` replaces it
  // meanwhile. Without an action the text is dropped.
  if (TRef<IQXAction> action = GetAction()) action->SendMessage(text, tag);
}

bool IsScriptLanguage(const std::string& a, const std::string& b) { return SameTextAZ(a, b); }

// ---------------------------------------------------------------------------
// TQXScriptEngineProvider
// ---------------------------------------------------------------------------

TQXScriptEngineProvider::~TQXScriptEngineProvider() {
  // The engines are swapped into locals declared outside the locked block, so these references are
  // let go only after `FLock` is released; an engine's destructor does not run under it on their
  // account.
  std::vector<TRef<IQXActionScriptEngine>> free, busy;
  {
    std::lock_guard guard(FLock);
    free.swap(FFreeEngines);
    busy.swap(FBusyEngines);
  }
}

const TQXScriptEngineClass* TQXScriptEngineProvider::GetEngineClass(const std::string& language) {
  const std::string key = LowerCaseAZ(language);
  for (const auto& [name, cls] : FScriptEngineClasses)
    if (name == key) return cls;
  return nullptr;
}

// The first registration of a language wins: after "Abc", a class for "ABC" has the same key "abc"
// and is ignored. The address is stored, so the class object must outlive its use here.
void TQXScriptEngineProvider::RegisterScriptEngine(const TQXScriptEngineClass& engineClass) {
  const std::string key = LowerCaseAZ(engineClass.EngineLanguage());
  for (const auto& entry : FScriptEngineClasses)
    if (entry.first == key) return;
  FScriptEngineClasses.emplace_back(key, &engineClass);
}

void TQXScriptEngineProvider::GetLanguages(TStringList& list) {
  for (const auto& entry : FScriptEngineClasses) list.Add(entry.second->EngineLanguage());
}

TRef<IQXActionScriptEngine> TQXScriptEngineProvider::GetScriptEngine(const std::string& language, bool noCache) {
  TRef<IQXActionScriptEngine> engine;
  {
    std::lock_guard guard(FLock);
    const TQXScriptEngineClass* cls = GetEngineClass(language);
    if (!cls) throw Exception("No script engine registered for language : " + language);
    if (!noCache && cls->CanBeCached()) {
      auto it = std::find_if(FFreeEngines.begin(), FFreeEngines.end(), [&](const TRef<IQXActionScriptEngine>& e) {
        return IsScriptLanguage(e->GetLanguage(), language);
      });
      if (it != FFreeEngines.end()) {
        engine = *it;
        FFreeEngines.erase(it);
      }
    }
    // Reached when caching is refused by the caller or the class, or when no free engine speaks
    // the language.
    if (!engine) engine = cls->Create();
    if (engine) FBusyEngines.push_back(engine);
  }
  if (!engine) throw Exception("No script engine available for language : " + language);
  // Called outside the lock, with the engine already in the busy list.
  engine->EngineAllocated();
  return engine;
}

void TQXScriptEngineProvider::ReleaseScriptEngine(const TRef<IQXActionScriptEngine>& engine, bool keepForReuse) {
  if (!engine) return;
  std::lock_guard guard(FLock);
  auto it = std::find_if(FBusyEngines.begin(), FBusyEngines.end(),
                         [&](const TRef<IQXActionScriptEngine>& e) { return e.Get() == engine.Get(); });
  if (it != FBusyEngines.end()) FBusyEngines.erase(it);
  // The engine is stripped of its action and switches before it can enter the free list, all under
  // the lock, so the next borrower cannot receive it half reset.
  engine->SetAction(nullptr);
  engine->SetDisableDebugger(false);
  engine->SetDisableVariables(false);
  engine->EngineReleased();
  // The limit counts free engines of all languages together.
  if (keepForReuse && engine->GetCanCache() && FFreeEngines.size() < MaxFreeEngines) FFreeEngines.push_back(engine);
}

TRef<IQXActionScriptEngine> TQXScriptEngineProvider::FindEngineForAction(const TRef<IQXAction>& action) {
  std::lock_guard guard(FLock);
  for (const auto& engine : FBusyEngines) {
    TRef<IQXAction> served = engine->GetAction();
    // Compares identity, not content. A null action matches nothing, since engines without an
    // action are passed over.
    if (served && served.Get() == action.Get()) return engine;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// TQXScriptEngineHelper
// ---------------------------------------------------------------------------

std::string TQXScriptEngineHelper::GetScriptFooter(const std::string& language) {
  // An unregistered language yields an empty text rather than the exception `GetScriptEngine`
  // raises.
  const TQXScriptEngineClass* cls = TCoreScripting::Provider()->GetEngineClass(language);
  return cls ? cls->GetScriptFooter() : std::string();
}

std::string TQXScriptEngineHelper::GetScriptHeader(const std::string& language, const std::string& procName,
                                                   const TRef<IQXActionScriptParams>& params,
                                                   bool disguiseVarParams) {
  const TQXScriptEngineClass* cls = TCoreScripting::Provider()->GetEngineClass(language);
  return cls ? cls->GetScriptHeader(procName, params, disguiseVarParams) : std::string();
}

namespace ScriptingProvider {
void RegisterProviderTypes() {
  TCoreIoCRegister::RegisterType<IQXScriptEngineProvider, TQXScriptEngineProvider>(true);
}
void RegisterHelperTypes() { TCoreIoCRegister::RegisterType<IQXScriptEngineHelper, TQXScriptEngineHelper>(true); }
}  // namespace ScriptingProvider

}  // namespace Kestro::Core
