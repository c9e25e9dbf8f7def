// The two namespaces at the outer end of every namespace chain:
// `Application` (scope vtSystem) with the product's built-in variables, and
// `Environment` (scope vtEnvironment) with the process environment as it was
// when the manager was built. One process-wide manager builds both once;
// each application instance works on thread-safe clones of them.
#pragma once

#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

class IGlobalVariableNameSpaceManager : public virtual IInterface {
 public:
  KS_INTERFACE(IGlobalVariableNameSpaceManager, "{D04B0114-EA3B-4A78-89BC-1CF9028747B7}")
  // The manager's own namespaces (not copies): writers use clones.
  virtual TRef<IVariableNameSpace> GetSystemVariableNamespace() = 0;
  virtual TRef<IVariableNameSpace> GetEnvironmentVariableNamespace() = 0;
  // Under the namespace's lock: clears it, rebuilds the Environment
  // namespace from the captured start values (which also puts them back
  // into the process environment) and adds a clone of each of its variables.
  virtual void ReloadEnvironmentVariables(const TRef<IVariableNameSpace>& variableNameSpace) = 0;
  // Under the namespace's lock: clears it and adds a clone of every
  // variable of the Application namespace.
  virtual void ReloadSystemVariables(const TRef<IVariableNameSpace>& variableNameSpace) = 0;
  // The manager's own lock, for several operations as one step.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class TGlobalVariablesNamespaceManager : public TInterfacedObject, public IGlobalVariableNameSpaceManager {
 public:
  // Captures the process environment and builds both namespaces.
  TGlobalVariablesNamespaceManager();
  // The same over the given "NAME=value" entries, as the process
  // environment lists them.
  explicit TGlobalVariablesNamespaceManager(std::vector<std::string> environmentEntries);

  TRef<IVariableNameSpace> GetSystemVariableNamespace() override;
  TRef<IVariableNameSpace> GetEnvironmentVariableNamespace() override;
  void ReloadEnvironmentVariables(const TRef<IVariableNameSpace>& variableNameSpace) override;
  void ReloadSystemVariables(const TRef<IVariableNameSpace>& variableNameSpace) override;
  void Lock() override;
  void Unlock() override;

  // The "NAME=value" entries captured at construction.
  const std::vector<std::string>& EnvironmentStartValues() const noexcept { return FEnvironmentStartValues; }

 private:
  void CaptureEnvironment(std::vector<std::string> entries);
  void BuildEnvironmentNamespace();
  void BuildSystemVariables();

  TRef<IVariableNameSpace> FSystemVariables;
  TRef<IVariableNameSpace> FEnvironmentVariables;
  std::vector<std::string> FEnvironmentStartValues;
  TRecursiveLock FLock;  // guards the three fields above
};

class TCoreGlobalVariableNamespaceManager {
 public:
  // The shared manager from the service container (built on first use).
  static TRef<IGlobalVariableNameSpaceManager> Service();
};

// True for the built-in variables a project may not redefine: RUNTYPE,
// RUNVALEDIR, PROJECTDIR, RVPROJECT, PROJECTFILE, PROJECTFILENAME,
// IGNOREDERRORS, ERRORCOUNT, PROJECTEXT, RVRUNERRORS, RVIGNOREDRUNERRORS
// (A-Z case ignored).
bool IsProtectedVariable(const std::string& name);
// True for the names of the namespaces of a chain: Environment,
// Application, Project, Local (A-Z case ignored).
bool IsReservedWord(const std::string& name);

namespace Variables::GlobalNamespaceManager {
// Registers the manager as the shared implementation of
// IGlobalVariableNameSpaceManager: the unit's part of what the library
// registers when it loads. Raises the container's duplicate-registration
// error when called twice.
void RegisterTypes();
}  // namespace Variables::GlobalNamespaceManager

}  // namespace Kestro::Core
