// The runtime class of package-defined actions whose implementation is a
// managed class: the definition names an assembly and, in its ProgID field,
// the full name of a type in it. The action loads the assembly through the
// engine's assembly cache, makes one instance of the type per action object
// and keeps it (until the cache unloads its domain, or the definition is
// reloaded), and drives it by the definition's base type through the
// managed custom-action contract: `ICustomAction` for standard actions and
// decisions (whose execute answer is the decision and whose run succeeds),
// `ICustomExecuteAction` for execute-program actions (the engine runs the
// program) and `ICustomIteratorAction` for loops. Design-time events reach
// the object's `ICustomActionDesignTime`; scripts call any public method of
// it with `InvokeAssemblyMethod` (registered by the managed start-up).
//
// Failures: a managed error of a run is logged as "Error executing Action :
// " + its text, "Source     : " + its source and "StackTrace : " + its stack
// trace (Error messages) and fails the action; of a validation it goes to
// the validation context. An assembly that does not load sends "Failed to
// load Assembly <name>"; a type the assembly lacks leaves the instance null
// (the run fails without a message, validation reports "Unable to create an
// instance of " with the type name). The domain stays usable after any of
// them.
//
// Threads: the action runs on one thread; the terminate call, output lines
// of a program and the unload notice come from others and meet the held
// objects under the base class's lock.
#pragma once

#include <mutex>
#include <string>

#include "Core/CustomActions/Kestro.Core.CustomActions.ObjectAction.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.AssemblyCache.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EAssemblyLoadException, Exception);

class TQXDotNetCustomAction : public TQXComBasedAction, public virtual IAppDomainUnloadNotify {
  KS_REFLECT(TQXDotNetCustomAction)

 public:
  static std::string GetActionName() { return ".NET Package Action"; }

  TQXDotNetCustomAction();
  ~TQXDotNetCustomAction() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // The managed instance (made on first use); Null when none can be made.
  Variant GetActionObject(const TRef<IQXUserActionDef>& definition);
  // Calls a public instance method of the managed object with one argument.
  Variant InvokeAssemblyMethod(const Variant& methodName, const Variant& parameter);

  void NotifyUnloadPending() override;
  void ReloadFromActionDef() override;

 protected:
  bool DoCustomExecute(const TRef<ICustomActionExecuteContext>& context) override;
  bool DoCustomValidate(const TRef<ICustomActionValidateContext>& context) override;
  void DoCustomLoaded(const TRef<ICustomActionDesignTimeContext>& context) override;
  void DoCustomPropertiesChanged(const TRef<ICustomActionDesignTimeContext>& context) override;
  void DoCustomCleanUp(const TRef<ICustomActionDesignTimeContext>& context) override;

 private:
  // The definition of the action's type, or null.
  TRef<IQXUserActionDef> Definition();
  // The definition, or null after sending "Unable to find ActionDef for
  // action type <ID>".
  TRef<IQXUserActionDef> FindDefinition();
  TRef<IInterface> Instance();
  void DesignTimeCall(const char* prefix, bool propertiesChanged, const TRef<ICustomActionDesignTimeContext>& context);

  std::mutex FInstanceLock;  // guards FActionObject and FActionType
  Variant FActionObject = Variant::Null();
  TRef<IInterface> FActionType;
};

namespace Actions::Custom::DotNetAction {
// Puts the class into the .NET slot of the runtime classes and registers
// its script method "InvokeAssemblyMethod".
void Register();
}  // namespace Actions::Custom::DotNetAction

}  // namespace Kestro::Core
