// Declared below the layer that implements it. Used by the options layer;
// implemented above it by the scripting layer.
//
// The scripting service: the one place where the rest of the engine makes
// objects, functions and constants visible to scripts. The scripting layer
// registers its implementation in the service container under
// `ICoreScriptingService` when the library loads; `CoreScriptingService`
// resolves it on every call (raising the container's resolution error while
// none is registered).
//
// Also the script engines as the action framework sees them: an engine
// (`IQXActionScriptEngine`) runs the script events and conditions of one
// action at a time, and the provider (`IQXScriptEngineProvider`, shared,
// resolved through `TCoreScripting::Provider`) lends engines by language.
// The scripting layer implements and registers both; actions, breakpoints
// and the run engine's script steps use them through these declarations.
#pragma once

#include <string>

#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"

namespace Kestro::Core {

// Base class of global script objects: the public methods of a registered
// descendant become global script functions. The dispatch bridge of the
// scripting layer gives it its behaviour; descendants declare their methods
// with the reflection model.
class TGlobalWrapper : public TInterfacedObject {
 public:
  TGlobalWrapper() = default;
};

class ICoreScriptingService : public virtual IInterface {
 public:
  KS_INTERFACE(ICoreScriptingService, "{2516674B-8205-41BC-8C7D-A557EE3A43FF}")
  // An automation wrapper over `instance` (an object that is an automation
  // object itself comes back unchanged); with `ownsObject` false the wrapper
  // does not keep the object alive beyond its own references.
  virtual Variant GetDispatchWrapper(const TRef<IInterface>& instance, bool ownsObject) = 0;
  virtual Variant GetDispatchWrapper2(const TRef<IInterface>& instance, bool ownsObject) = 0;
  virtual Variant GetDispatchWrapper3(const TRef<IInterface>& instance, bool ownsObject) = 0;
  // The object behind a wrapper made by the bridge, or null.
  virtual TRef<IInterface> ObjectFromVar(const Variant& instance) = 0;
  virtual void RegisterConstant(const std::string& name, const Variant& value) = 0;
  virtual void RegisterEnum(const TTypeInfo& enumType) = 0;
  virtual void RegisterSet(const TTypeInfo& elementType) = 0;
  virtual void RegisterMethod(const TClassInfo& cls, const std::string& methodName, const std::string& methodAlias) = 0;
  virtual void RegisterScriptProc(const TClassInfo& cls, const std::string& methodName,
                                  const std::string& methodAlias) = 0;
  virtual void RegisterScriptFunction(const TClassInfo& cls, const std::string& methodName,
                                      const std::string& methodAlias) = 0;
  // `cls` describes a class derived from TGlobalWrapper.
  virtual void RegisterGlobalWrapper(const TClassInfo& cls) = 0;
  virtual void RegisterGlobalObject(const std::string& name, const TRef<IInterface>& value) = 0;
};

inline TRef<ICoreScriptingService> CoreScriptingService() { return TCoreIoC::Resolve<ICoreScriptingService>(); }

class IQXAction;
class IQXActionScript;
class IQXUserScriptDef;
class IQXActionScriptParams;
class TQXScriptEngineClass;

// The script object over the variables of the action an engine serves: each
// engine has one of its own (a new instance from the service container, when
// one is registered), told about the engine's action on every SetAction.
class IVariablesScriptObject : public virtual IInterface {
 public:
  KS_INTERFACE(IVariablesScriptObject, "{E27248FB-F81C-4D82-9945-5802D937B3DA}")
  virtual void SetAction(const TRef<IQXAction>& action) = 0;
};

// Implemented by actions. Whoever runs one of an action's event scripts (the
// run engine, through the action context) tells the action the script's own
// error text when the script fails, so that the action's messages can quote
// it: the text the engine gave back, or the failure that kept the script
// from running.
class IQXScriptErrorReceiver : public virtual IInterface {
 public:
  KS_INTERFACE(IQXScriptErrorReceiver, "{462D47CB-5593-425F-A576-BFBC46BB5651}")
  virtual void ScriptFailed(const std::string& scriptName, const std::string& errorText) = 0;
};

// One script engine instance; it serves the scripts and variables of the
// action set with SetAction.
class IQXActionScriptEngine : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionScriptEngine, "{3BD00957-9471-4806-AFBB-B8F2B16CE4D2}")
  virtual bool GetDisableDebugger() = 0;
  // True forbids the engine to start a script debugger.
  virtual void SetDisableDebugger(bool value) = 0;
  virtual bool GetDisableVariables() = 0;
  virtual void SetDisableVariables(bool value) = 0;
  virtual void Lock() = 0;
  virtual void UnLock() = 0;
  virtual bool GetLocked() = 0;
  virtual void SetAction(const TRef<IQXAction>& action) = 0;
  virtual TRef<IQXAction> GetAction() = 0;
  virtual bool IsRunning() = 0;
  // Evaluates the current action's script of that name as an expression:
  // looks the script up, then does what EvaluateScript does with its text
  // and language.
  virtual bool Evaluate(const std::string& scriptName) = 0;
  // Evaluates an expression text in a language; the name names it in error
  // reports. A caller that holds a condition hands it over this way, once.
  virtual bool EvaluateScript(const std::string& scriptName, const std::string& expression,
                              const std::string& language) = 0;
  // Runs the current action's event script of that name with the global
  // script text in front of it; false with the error text on failure. The
  // event's in/out parameters are written back into its parameter list.
  // Looks the script up, then does what the next overload does with it.
  virtual bool ExecuteScript(const std::string& scriptName, Variant& scriptResult, const std::string& globalScript,
                             std::string& errorMessage) = 0;
  // The same for an event script that the caller holds (one of the current
  // action's): its text, language, parameters and breakpoints come from the
  // script handed over, and nothing is looked up by name.
  virtual bool ExecuteScript(const TRef<IQXActionScript>& script, Variant& scriptResult,
                             const std::string& globalScript, std::string& errorMessage) = 0;
  // Runs a script of a package-defined action with its two common scripts.
  virtual bool ExecuteScript(const TRef<IQXUserScriptDef>& scriptDef, Variant& scriptResult, bool flag,
                             const std::string& actionCommonScript, const std::string& globalCommonScript) = 0;
  virtual bool CheckScriptSyntax(const std::string& scriptText, int32_t& errorLine, int32_t& errorChar,
                                 std::string& errorMessage, bool flag) = 0;
  virtual bool GetCanCache() = 0;
  virtual std::string GetLanguage() = 0;
  // Stops the running script (from any thread); a language whose stopped
  // script cleans up after its stop lets that clean-up run.
  virtual void InterruptScript() = 0;
  // Stops it as the action is terminated: what a stop let run (the script's
  // clean-up) ends too.
  virtual void TerminateScript() { InterruptScript(); }
  virtual void EngineReleased() = 0;
  virtual void EngineAllocated() = 0;
  // Makes an automation object visible to scripts under `name`.
  virtual void AddItem(const std::string& name, const Variant& dispatch, bool global) = 0;
};

// Lends script engines by language name (letter case ignored).
class IQXScriptEngineProvider : public virtual IInterface {
 public:
  KS_INTERFACE(IQXScriptEngineProvider, "{41E74453-119E-43C1-94DB-4660CC5008C8}")
  // Raises when no engine is registered for the language.
  virtual TRef<IQXActionScriptEngine> GetScriptEngine(const std::string& language, bool noCache) = 0;
  virtual void ReleaseScriptEngine(const TRef<IQXActionScriptEngine>& engine, bool keepForReuse) = 0;
  // The first busy engine serving `action`, or null.
  virtual TRef<IQXActionScriptEngine> FindEngineForAction(const TRef<IQXAction>& action) = 0;
  // Registers an engine class under its lower-cased language name; the first
  // registration of a language wins.
  virtual void RegisterScriptEngine(const TQXScriptEngineClass& engineClass) = 0;
  // The class registered for the language (letter case ignored), or null.
  virtual const TQXScriptEngineClass* GetEngineClass(const std::string& language) = 0;
  // Appends the registered languages (display form), in registration order.
  virtual void GetLanguages(TStringList& list) = 0;
};

// The language-dependent texts of generated scripts, asked by language name;
// empty texts for a language without a registered engine.
class IQXScriptEngineHelper : public virtual IInterface {
 public:
  KS_INTERFACE(IQXScriptEngineHelper, "{6C2286E8-C424-476B-A7DF-FC21CCA84DD7}")
  virtual std::string GetScriptFooter(const std::string& language) = 0;
  virtual std::string GetScriptHeader(const std::string& language, const std::string& procName,
                                      const TRef<IQXActionScriptParams>& params, bool disguiseVarParams) = 0;
};

struct TCoreScripting {
  // The shared script engine provider (the container's resolution error
  // while none is registered).
  static TRef<IQXScriptEngineProvider> Provider() { return TCoreIoC::Resolve<IQXScriptEngineProvider>(); }
  static TRef<IQXScriptEngineHelper> Helper() { return TCoreIoC::Resolve<IQXScriptEngineHelper>(); }
};

}  // namespace Kestro::Core
