// The action list (`TTarget`) and the project's collection of action lists
// (`TTargetCollection`).
//
// Stored form of a list: "target" (also read as "actionlist"; old class name
// "TQXActionList") with TargetID and Name (an older file's UniqueID is read
// as the TargetID), and as children the parameters (only when there is
// one), the root action, the dependencies (only when there is one). A plain
// action read as the root of an old file gives its children to a new root
// action when the list is loaded.
//
// The collection is stored as "targets" (also "actionlists"; old class name
// "TQXActionListCollection") with the lists as children. A list read whose
// name is "Default" (any letter case) replaces an earlier "Default" and
// becomes the first, main list. While a runtime copy of a list is pushed
// into its entry, look-ups return the copy and the collection writes the
// list it replaced.
//
// Threads: a collection is changed by the thread that loads or edits the
// project and read by the run engine; it has no lock. Cloning a list holds
// the source list's own lock while its actions, parameters and dependencies
// are copied.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Dependencies.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Parameters.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

namespace Kestro::Core {

class TTarget : public TSerializableObject, public virtual ITarget {
  KS_REFLECT(TTarget)

 public:
  TTarget();
  // A throw-away list made at run time to host a copy of some actions:
  // parameters named "PseudoTargetParameters" under `variableNamespace`,
  // root action run count 1.
  static TRef<TTarget> CreatePseudoTarget(const std::string& targetID,
                                          const TRef<IVariableNameSpace>& variableNamespace);

  // ISerializable
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;
  void Loaded() override;
  // The root object reaches every action of the tree too.
  void SetRootObject(const TRef<ISerializable>& root) override;

  // ITarget
  std::string GetID() override { return GetObjectID(); }
  void SetID(const std::string& value) override { SetObjectID(value); }
  std::string GetTargetID() override;
  void SetTargetID(const std::string& value) override;
  std::string GetListName() override;
  void SetListName(const std::string& value) override;
  TRef<IQXAction> GetRootAction() override;
  bool GetIsMain() override { return FIsMain; }
  void SetIsMain(bool value) override { FIsMain = value; }
  bool ValidateActionList(const TRef<IInterface>& AAplicationInstance,
                          const TRef<IQXActionValidateErrorList>& AErrorList) override;
  int32_t GetRunInstance() override { return FRunInstance; }
  void SetRunInstance(int32_t value) override { FRunInstance = value; }
  void IncRunInstance() override { ++FRunInstance; }
  void Reset() override;
  bool GetIsPseudoActionList() override { return FIsPseudo; }
  bool GetIsIncluded() override { return FIsIncluded; }
  void SetIsIncluded(bool value) override { FIsIncluded = value; }
  TRef<ITarget> Clone(const TRef<ISerializable>& newRoot, const TRef<IVariableNameSpace>& variableNS) override;
  TRef<ITargetDependencies> GetDependencies() override { return FDependencies; }
  TTargetState GetStatus() override { return FStatus; }
  void SetStatus(TTargetState value) override { FStatus = value; }
  int32_t GetActionCount() override;
  std::string GetParentID() override { return FParentID; }
  void SetParentID(const std::string& value) override { FParentID = value; }
  std::string GetParentInstanceID() override { return FParentInstanceID; }
  void SetParentInstanceID(const std::string& value) override { FParentInstanceID = value; }
  void ReloadAllCustomActionsFromPackageDefs() override;
  TRef<ITargetParametersCollection> GetParameters() override { return FParameters; }
  bool HasActions() override;
  TRef<IQXAction> FindActionByID(const std::string& AActionID) override;
  TRef<IQXAction> FindActionByOriginalID(const std::string& AActionID) override;
  void GenerateNewID() override;
  void ResetLocalVariablesForDesignTime() override;
  TRef<IQXAction> FindActionByDescription(const std::string& ADescription) override;
  void Clear() override;
  void SetProject(const TRef<IQXProject>& value) override;

  // Replaces the entries of the dependency list by those of `value`.
  void SetDependencies(const TRef<ITargetDependencies>& value);
  bool GetIsFailure() const { return FIsFailure; }
  void SetIsFailure(bool value) { FIsFailure = value; }
  // The older stored name of the TargetID; read only.
  std::string GetUniqueID() { return GetTargetID(); }
  void SetUniqueID(const std::string& value) { SetTargetID(value); }

 private:
  TRef<IRootAction> Root();
  TRef<IQXAction> FindAction(const std::function<bool(const TRef<IQXAction>&)>& match);
  void SetRootOfTree(const TRef<ISerializable>& root);

  std::string FTargetID;
  TRef<IInterface> FProxy;  // the new root of a runtime copy, kept alive with it
  TRef<IRootAction> FRootAction;
  TRef<IQXAction> FOldRoot;
  std::string FName;
  bool FIsMain = false;
  bool FIsFailure = false;
  TTargetState FStatus = cTargetStateStopped;
  std::string FParentID;
  std::string FParentInstanceID;
  TRef<ITargetParametersCollection> FParameters;
  int32_t FRunInstance = 0;
  bool FIsPseudo = false;
  bool FIsIncluded = false;
  TRef<ITargetDependencies> FDependencies;
};

class TTargetCollection : public TSerializableObject, public virtual ITargetCollection {
  KS_REFLECT(TTargetCollection)

 public:
  TTargetCollection() = default;
  ~TTargetCollection() override;

  void GetChildren(const TSerializeChildProc& proc) override;
  // Raises "Attempting to add <class> to ActionListCollection" for a child
  // that is not an action list.
  void AddChildObject(const TRef<ISerializable>& child) override;

  void PushTarget(const TRef<ITarget>& target) override;
  void PopTarget(const TRef<ITarget>& target) override;
  int32_t GetCount() override { return static_cast<int32_t>(FList.size()); }
  TRef<ITarget> AddNewActionList(const std::string& AName) override;
  void Insert(const TRef<ITarget>& value, int32_t index) override;
  void RemoveActionList(const TRef<ITarget>& value) override;
  TRef<ITarget> GetListByIndex(int32_t index) override;
  TRef<ITarget> GetListByName(const std::string& name) override;
  TRef<ITarget> GetListByTargetID(const std::string& id) override;
  TRef<ITarget> GetStartActionList() override { return GetListByName("Default"); }
  void Swap(int32_t index1, int32_t index2) override;
  void Reset() override;
  void SetProject(const TRef<IQXProject>& value) override;
  void FixUpIds() override;
  void Add(const TRef<ITarget>& value) override;

 private:
  // The project while it lives, else null.
  TRef<IQXProject> Project();
  int32_t IndexOfKey(const std::string& key) const;

  // Keyed by TargetID, in display order.
  std::vector<std::pair<std::string, TRef<ITarget>>> FList;
  // The lists that pushed copies replaced, by TargetID (exact).
  std::map<std::string, TRef<ITarget>> FPushedTargets;
  TRef<IWeakReference<IQXProject>> FProject;
};

namespace ActionLists::Target {
// Registers TTarget, TTargetCollection, TTargetParameter and
// TTargetParametersCollection for storage, the old enumeration name
// "TQXActionListParamType" as "TTargetParamType", and ITargetCollection and
// ITarget (a new object per resolve) with the service container.
void RegisterTypes();
}  // namespace ActionLists::Target

}  // namespace Kestro::Core
