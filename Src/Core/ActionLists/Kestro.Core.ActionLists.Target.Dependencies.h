// Dependencies of an action list: the other action lists of the same project
// that run before it, each with the values passed to it. Resolving and
// running them belongs to the run engine; the entries are stored with the
// action list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"

namespace Kestro::Core {

class ITargetDependency : public virtual IInterface {
 public:
  KS_INTERFACE(ITargetDependency, "{F2B3E950-2094-463D-8FAC-E86D9CFAC0DD}")
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool Value) = 0;
  virtual bool GetResetDependencyChain() = 0;
  virtual void SetResetDependencyChain(bool Value) = 0;
  virtual std::string GetTargetID() = 0;
  virtual void SetTargetID(const std::string& targetID) = 0;
  // The value list itself.
  virtual TRef<ITargetParamValueList> GetParams() = 0;
  // Clears the value list, then holds the value objects of `params`.
  virtual void SetParams(const TRef<ITargetParamValueList>& params) = 0;
  // A new dependency with the same settings whose value list shares the
  // value objects.
  virtual TRef<ITargetDependency> Clone() = 0;
};

class ITargetDependencies : public virtual IInterface {
 public:
  KS_INTERFACE(ITargetDependencies, "{AA42A2B5-6C85-4928-A720-A85CC7C1CF53}")
  virtual int32_t GetCount() = 0;
  virtual std::vector<TRef<ITargetDependency>>& GetItems() = 0;
  virtual TRef<ITargetDependency> GetItem(int32_t index) = 0;
  virtual void SetItem(int32_t index, const TRef<ITargetDependency>& dependency) = 0;
  // Clears the list, then appends each entry of `otherList` once, in order
  // (the same objects).
  virtual void Assign(const TRef<ITargetDependencies>& otherList) = 0;
  // The first entry whose TargetID equals `key` ignoring letter case; -1.
  virtual int32_t IndexOf(const std::string& key) = 0;
  virtual void Clear() = 0;
  virtual void Delete(const TRef<ITargetDependency>& dependency) = 0;
  virtual void Add(const std::string& targetID, const TRef<ITargetParamValueList>& params,
                   bool resetDependencyChain, bool enabled) = 0;
  virtual TRef<ITargetDependencies> Clone() = 0;
};

class TTargetDependency : public TSerializableObject, public ITargetDependency {
  KS_REFLECT(TTargetDependency)

 public:
  // No TargetID, no values, enabled, no fresh call chain.
  TTargetDependency();
  // `params` (when given) is applied: the value objects are shared.
  TTargetDependency(const std::string& targetID, const TRef<ITargetParamValueList>& params,
                    bool resetDependencyChain, bool enabled);

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;

  bool GetEnabled() override { return FEnabled; }
  void SetEnabled(bool Value) override { FEnabled = Value; }
  bool GetResetDependencyChain() override { return FResetDependencyChain; }
  void SetResetDependencyChain(bool Value) override { FResetDependencyChain = Value; }
  std::string GetTargetID() override { return FTargetID; }
  void SetTargetID(const std::string& targetID) override { FTargetID = targetID; }
  TRef<ITargetParamValueList> GetParams() override { return FParams; }
  void SetParams(const TRef<ITargetParamValueList>& params) override;
  TRef<ITargetDependency> Clone() override;

 private:
  std::string FTargetID;
  TRef<ITargetParamValueList> FParams;
  bool FResetDependencyChain = false;
  bool FEnabled = true;
};

class TTargetDependencies : public TSerializableObject, public ITargetDependencies {
  KS_REFLECT(TTargetDependencies)

 public:
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;

  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }
  std::vector<TRef<ITargetDependency>>& GetItems() override { return FItems; }
  TRef<ITargetDependency> GetItem(int32_t index) override;
  void SetItem(int32_t index, const TRef<ITargetDependency>& dependency) override;
  void Assign(const TRef<ITargetDependencies>& otherList) override;
  int32_t IndexOf(const std::string& key) override;
  void Clear() override { FItems.clear(); }
  void Delete(const TRef<ITargetDependency>& dependency) override;
  void Add(const std::string& targetID, const TRef<ITargetParamValueList>& params, bool resetDependencyChain,
           bool enabled) override;
  TRef<ITargetDependencies> Clone() override;

 private:
  std::vector<TRef<ITargetDependency>> FItems;
};

class ITarget;

// Whether `list` (nil: none) has an enabled dependency: such a list runs, for
// its dependencies run first, even when it holds no action.
bool HasEnabledDependency(const TRef<ITarget>& list);

class ITargetCollection;

// What a host asks of the lists a run is to run. A list without actions and
// without dependencies (or no list at all) is empty: running it does
// nothing and announces nothing.
bool IsEmptyList(const TRef<ITarget>& list);

// Why lists that hold something have nothing to run (their actions are all
// comments or disabled, their dependencies all disabled), one line for
// each such list of `asked` ("the action list "X" has nothing to run: its
// actions are comments or disabled"), joined by "; "; empty when each has
// something to run (or is empty: a host refuses such a list before the run).
std::string NothingToRun(const std::vector<TRef<ITarget>>& asked);

// The lists of `asked` that have something to run (an action, or a list
// they depend on) of which nothing started once the run has ended: neither
// the list nor a list it depends on counted a start in its run instance,
// which a run's reset sets to 0. A run that did not do what it was asked,
// whatever the engine's result says. Each list once, its name in double
// quotes.
std::vector<std::string> ListsThatDidNotStart(const std::vector<TRef<ITarget>>& asked,
                                              const TRef<ITargetCollection>& lists);

namespace ActionLists::Dependencies {
// Registers the storable classes TTargetDependencies
// ("target.dependencies") and TTargetDependency ("target.dependency").
void RegisterTypes();
}  // namespace ActionLists::Dependencies

}  // namespace Kestro::Core
