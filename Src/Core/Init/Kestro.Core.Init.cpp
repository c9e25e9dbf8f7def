#include "Core/Init/Kestro.Core.Init.h"

#include <atomic>
#include <mutex>
#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.OutputMonitor.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"
#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Service.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.Service.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Package.h"
#include "Core/FileSets/Kestro.Core.FileSets.Filters.h"
#include "Core/FileSets/Kestro.Core.FileSets.List.h"
#include "Core/FileSets/Kestro.Core.FileSets.Patterns.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"
#include "Core/Utils/Kestro.Core.Utils.AntiRecursionStack.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Logging/Kestro.Core.Logging.Archive.h"
#include "Core/Logging/Kestro.Core.Logging.History.h"
#include "Core/Logging/Kestro.Core.Logging.Receiver.h"
#include "Core/Logging/Kestro.Core.Logging.Transformer.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Process/Kestro.Core.Process.Impl.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.XMLObject.Interfaces.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Registry.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Scripting/Kestro.Core.Scripting.ClassInfo.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonEngine.h"
#include "Core/Scripting/Kestro.Core.Scripting.Provider.h"
#include "Core/Scripting/Kestro.Core.Scripting.Service.h"
#include "Core/Scripting/Kestro.Core.Scripting.TriggerFiles.h"
#include "Core/Scripting/Kestro.Core.Scripting.VariablesCollection.h"
#include "Core/Scripting/Kestro.Core.Scripting.VentrixContext.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceExpander.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"

namespace Kestro::Core::Init {

namespace {

// The archive's unit also makes the receivers its instances write through
// and the renderers of log exports (the run-history collections have a step
// of their own).
void RegisterLogArchive() {
  TQXLogArchive::RegisterTypes();
  TQXLogReceiver::RegisterTypes();
  TQXLogTransformer::RegisterTypes();
}

// The script provider, and with it the "Python" language: Python runs on
// the embedded interpreter and needs no managed runtime, so every host has
// it from InitCore on (registering it again later changes nothing). The
// interpreter itself starts with the first Python script.
void RegisterScriptProviderAndPython() {
  ScriptingProvider::RegisterProviderTypes();
  PythonEngine::RegisterScriptEngine();
}

// The registration of the built-in actions also registers the global script
// functions, the command-line builder's methods and constants among them.
void RegisterCoreActionsAndScriptFunctions() { Actions::Register::RegisterCoreActions(); }

// The steps of InitCore. A subsystem that joins the build puts its routine
// in its slot.
TInitStep gInitCoreSteps[] = {
    {"Kestro.Core.Process.Impl.RegisterTypes", &TQXProcess::RegisterTypes},
    {"Kestro.Core.Actions.Service.RegisterTypes", &Actions::Service::RegisterTypes},
    {"Kestro.Core.Variable.RegisterTypes", &Variable::RegisterTypes},
    {"Kestro.Core.Variables.TargetParamValues.RegisterTypes", &Variables::TargetParamValues::RegisterTypes},
    {"Kestro.Core.Variables.Namespace.RegisterTypes", &Variables::Namespace::RegisterTypes},
    {"Kestro.Core.Scripting.Provider.RegisterTypes", &RegisterScriptProviderAndPython},
    {"Kestro.Core.Scripting.Helper.RegisterTypes", &ScriptingProvider::RegisterHelperTypes},
    {"Kestro.Core.AntiRecursionStack.RegisterTypes", &AntiRecursionStack::RegisterTypes},
    {"Kestro.Core.FileSets.Filters.RegisterTypes", &FileSets::Filters::RegisterTypes},
    {"Kestro.Core.PropertySets.Registry.RegisterTypes", &PropertySets::RegisterTypes},
    {"Kestro.Core.PropertySets.Design.RegisterTypes", nullptr},
    {"Kestro.Core.Stepping.Target.RegisterTypes", &ActionLists::Target::RegisterTypes},
    {"Kestro.Core.Project.RegisterTypes", &Project::RegisterTypes},
    {"Kestro.Core.Actions.Custom.Types.RegisterTypes", &Actions::Custom::Types::RegisterTypes},
    {"Kestro.Core.Actions.OutputMonitor.RegisterTypes", &Actions::OutputMonitor::RegisterTypes},
    {"Kestro.Core.Validation.ErrorList.RegisterTypes", &Validation::ErrorList::RegisterTypes},
    {"Kestro.Core.XMLObject.Interfaces.RegisterXMLObjectTypes", &XMLObject::RegisterXMLObjectTypes},
    {"Kestro.Core.FileSets.Filters.RegisterFilterTypes", &FileSets::Filters::RegisterFilterTypes},
    {"Kestro.Core.FileSets.Filters.RegisterScriptFunctions", &FileSets::Filters::RegisterScriptFunctions},
    {"Kestro.Core.FileSets.Patterns.RegisterScriptFunctions", &FileSets::Patterns::RegisterScriptFunctions},
    {"Kestro.Core.Options.Interfaces.InitOptionsService", &InitOptionsService},
    {"Kestro.Core.Actions.Custom.Service.InitCustomActionServices", &Actions::Custom::Service::InitCustomActionServices},
    {"Kestro.Core.Actions.Register.RegisterCoreActions", &RegisterCoreActionsAndScriptFunctions},
    {"Kestro.Core.PropertySets.Registry.RegisterPropertySetTypes", &PropertySets::RegisterPropertySetTypes},
    {"Kestro.Core.VentrixContext.Register", &VentrixContextUnit::Register},
};

TInitStep gShutDownCoreSteps[] = {
    {"TDispatchWrapperData.Cleanup", &ScriptingService::Cleanup},
    {"Kestro.Core.Options.Interfaces.ShutDownOptionsService", &ShutDownOptionsService},
};

// What the units register when the library loads, in unit order.
const TInitStep gLoadTimeSteps[] = {
    {"class-information cache", &ClassInfoCacheUnit::RegisterTypes},
    {"scripting service", &ScriptingService::RegisterTypes},
    // The scripting layer's trigger-file list, installed with
    // TRootDescriptorFactory::SetTriggerFilesAccessor (until then TriggerFiles
    // gives an empty list).
    {"trigger-file list", &TriggerFilesUnit::RegisterTypes},
    {"script variables object", &VariablesCollection::RegisterTypes},
    {"file-set services", &FileSets::List::RegisterTypes},
    {"custom action services", &Actions::Custom::Service::RegisterTypes},
    {"context server of custom actions", &ContextServer::RegisterTypes},
    {"action base class and script events for storage", &Actions::Base::RegisterTypes},
    {"root action of action lists for storage", &ActionLists::RootAction::RegisterTypes},
    {"action-list dependencies for storage", &ActionLists::Dependencies::RegisterTypes},
    {"expression expander of the variable namespaces", &ExpressionExpander::RegisterTypes},
    {"global variable namespace manager", &Variables::GlobalNamespaceManager::RegisterTypes},
    {"expansion against the global namespaces", &Variables::GlobalNamespaceExpander::RegisterTypes},
    {"options service", &Options::RegisterTypes},
    {"package loader", &Packages::LoaderService::RegisterTypes},
    {"property-set list", nullptr},
    {"log archive", &RegisterLogArchive},
    {"run-history collection", &TQXBuildHistoryCollection::RegisterTypes},
    {"XML object registries", &XMLObject::RegisterTypes},
    {"broadcast window messages", nullptr},
    {"designer property editors", nullptr},
};

// The units' shut-down code, in the reverse of unit order.
const TInitStep gUnloadSteps[] = {
    {"options", &Options::Finalize},
};

std::atomic<bool> gInitCoreDone{false};
// Set by ShutDownCore: the engine does not start again in this process.
std::atomic<bool> gCoreShutDown{false};
std::once_flag gLoadOnce;
// The first load-time failure. Load-time steps run from the library's
// constructor, possibly before this file's globals are made: the text lives
// in a function's static, made on first use.
std::string& LoadError() {
  static std::string text;
  return text;
}

void RunSteps(std::span<TInitStep> steps) {
  for (const TInitStep& step : steps)
    if (step.Routine) step.Routine();
}

}  // namespace

std::span<TInitStep> InitCoreSteps() { return gInitCoreSteps; }
std::span<TInitStep> ShutDownCoreSteps() { return gShutDownCoreSteps; }
std::span<const TInitStep> LoadTimeSteps() { return gLoadTimeSteps; }
std::span<const TInitStep> UnloadSteps() { return gUnloadSteps; }

bool IsCoreInitialised() noexcept { return gInitCoreDone.load(); }

bool IsCoreShutDown() noexcept { return gCoreShutDown.load(); }

void RunLoadTimeRegistrations() {
  std::call_once(gLoadOnce, [] {
    for (const TInitStep& step : gLoadTimeSteps) {
      if (!step.Routine) continue;
      try {
        step.Routine();
      } catch (const std::exception& e) {
        // Nothing can report a failure while the library loads; the host
        // hears of it from InitCore.
        if (LoadError().empty()) LoadError() = std::string("Start-up of the ") + step.Name + " failed: " + e.what();
      }
    }
  });
}

namespace {

// Load-time registrations when the library (or a program linking it) is
// loaded, and the shut-down code when it is unloaded: one ordered list in
// place of per-file start-up code, whose order across files C++ leaves open.
__attribute__((constructor)) void LibraryLoaded() { RunLoadTimeRegistrations(); }

__attribute__((destructor)) void LibraryUnloaded() {
  for (const TInitStep& step : gUnloadSteps) {
    if (!step.Routine) continue;
    try {
      step.Routine();
    } catch (...) {
      // The library is being unloaded: an exception cannot leave this
      // function, and the remaining steps still run.
    }
  }
}

}  // namespace

}  // namespace Kestro::Core::Init

using namespace Kestro::Core;

extern "C" void InitCore() {
  // What ShutDownCore and IocContainerCleanUp dropped is not made again: a
  // start after them would answer as started and fail at the first look-up.
  if (Init::IsCoreShutDown())
    throw Exception("The engine cannot start again: ShutDownCore has ended it, and it starts once per process");
  if (Init::IsCoreInitialised()) return;
  Init::RunLoadTimeRegistrations();
  if (!Init::LoadError().empty()) throw Exception(Init::LoadError());
  Init::RunSteps(Init::gInitCoreSteps);
  Init::gInitCoreDone.store(true);
}

extern "C" void ShutDownCore() {
  if (!Init::IsCoreInitialised()) return;
  Init::gCoreShutDown.store(true);
  Init::RunSteps(Init::gShutDownCoreSteps);
}

extern "C" void IocContainerCleanUp() { TCoreIoC::ReleaseSingletons(); }
