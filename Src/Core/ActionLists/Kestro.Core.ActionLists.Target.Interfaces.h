// Action lists as every layer above the action framework sees them.
//
// An action list (a "target" in the code's names; users see "Action List")
// is a named tree of actions under an invisible root action, with typed
// parameters (a variable namespace of scope vtParameters) and dependencies
// on other action lists of the same project. A project owns one collection
// of action lists; the list named "Default" is the start list of a run.
// Callers refer to lists by TargetID (a GUID text); names are looked up
// ignoring letter case (A-Z).
//
// Implemented in this folder (Kestro.Core.ActionLists.Target,
// Kestro.Core.ActionLists.Target.Parameters, Kestro.Core.ActionLists.RootAction,
// Kestro.Core.ActionLists.Target.Dependencies); the project model holds them,
// the run engine runs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Dependencies.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Parameters.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

class IQXProject;
class IQXActionValidateErrorList;

// The run state of an action list; the run engine defines its values
// (asStopped, 2, is the state of a list that is not running).
enum class TTargetState : uint8_t;
inline constexpr TTargetState cTargetStateStopped = static_cast<TTargetState>(2);

class ITarget : public virtual ISerializable {
 public:
  KS_INTERFACE(ITarget, "{F6A20433-B2D7-4C0B-B1E1-6ED1DCAA0676}")
  // The serializable object ID.
  virtual std::string GetID() = 0;
  virtual void SetID(const std::string& value) = 0;
  virtual std::string GetTargetID() = 0;
  virtual void SetTargetID(const std::string& value) = 0;
  virtual std::string GetListName() = 0;
  virtual void SetListName(const std::string& value) = 0;
  virtual TRef<IQXAction> GetRootAction() = 0;
  virtual bool GetIsMain() = 0;
  virtual void SetIsMain(bool value) = 0;
  virtual bool ValidateActionList(const TRef<IInterface>& AAplicationInstance,
                                  const TRef<IQXActionValidateErrorList>& AErrorList) = 0;
  virtual int32_t GetRunInstance() = 0;
  virtual void SetRunInstance(int32_t value) = 0;
  virtual void IncRunInstance() = 0;
  // Resets the build status of the tree; the run instance goes back to 0
  // unless the list belongs to an included project.
  virtual void Reset() = 0;
  virtual bool GetIsPseudoActionList() = 0;
  virtual bool GetIsIncluded() = 0;
  virtual void SetIsIncluded(bool value) = 0;
  // A runtime copy: new action IDs (same original IDs) on `newRoot` (the
  // source's root object when null), parameters cloned under `variableNS`.
  virtual TRef<ITarget> Clone(const TRef<ISerializable>& newRoot, const TRef<IVariableNameSpace>& variableNS) = 0;
  virtual TRef<ITargetDependencies> GetDependencies() = 0;
  virtual TTargetState GetStatus() = 0;
  virtual void SetStatus(TTargetState value) = 0;
  // Actions below the root, at every level.
  virtual int32_t GetActionCount() = 0;
  virtual std::string GetParentID() = 0;
  virtual void SetParentID(const std::string& value) = 0;
  virtual std::string GetParentInstanceID() = 0;
  virtual void SetParentInstanceID(const std::string& value) = 0;
  virtual void ReloadAllCustomActionsFromPackageDefs() = 0;
  virtual TRef<ITargetParametersCollection> GetParameters() = 0;
  // The root has a child and an executable first child.
  virtual bool HasActions() = 0;
  virtual TRef<IQXAction> FindActionByID(const std::string& AActionID) = 0;
  virtual TRef<IQXAction> FindActionByOriginalID(const std::string& AActionID) = 0;
  virtual void GenerateNewID() = 0;
  virtual void ResetLocalVariablesForDesignTime() = 0;
  virtual TRef<IQXAction> FindActionByDescription(const std::string& ADescription) = 0;
  // Removes every action below the root.
  virtual void Clear() = 0;
  virtual void SetProject(const TRef<IQXProject>& value) = 0;
};

class ITargetCollection : public virtual ISerializable {
 public:
  KS_INTERFACE(ITargetCollection, "{7715BB4A-CA0D-4229-84A1-409846166171}")
  // Puts `target` in the entry of its TargetID; the replaced list is kept
  // aside (and is what the collection writes) until PopTarget.
  virtual void PushTarget(const TRef<ITarget>& target) = 0;
  virtual void PopTarget(const TRef<ITarget>& target) = 0;
  virtual int32_t GetCount() = 0;
  // Raises "Action List : [<name>] already exists" for a name in use.
  virtual TRef<ITarget> AddNewActionList(const std::string& AName) = 0;
  virtual void Insert(const TRef<ITarget>& value, int32_t index) = 0;
  virtual void RemoveActionList(const TRef<ITarget>& value) = 0;
  virtual TRef<ITarget> GetListByIndex(int32_t index) = 0;
  virtual TRef<ITarget> GetListByName(const std::string& name) = 0;
  virtual TRef<ITarget> GetListByTargetID(const std::string& id) = 0;
  // The list named "Default".
  virtual TRef<ITarget> GetStartActionList() = 0;
  virtual void Swap(int32_t index1, int32_t index2) = 0;
  // One list named "Default", marked main.
  virtual void Reset() = 0;
  virtual void SetProject(const TRef<IQXProject>& value) = 0;
  // Re-keys every entry by its list's current TargetID.
  virtual void FixUpIds() = 0;
  virtual void Add(const TRef<ITarget>& value) = 0;
};

}  // namespace Kestro::Core
