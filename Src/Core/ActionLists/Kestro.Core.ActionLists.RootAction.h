// The root action of an action list: the invisible parent of the list's
// top-level actions. The run engine never executes it as a step.
//
// It remembers the namespace in which the list's actions run (the list's
// parameters) through a weak reference, so it never keeps that namespace
// alive; once the namespace is gone it answers the namespace of its
// project. Setting a namespace tells every action of the tree that owns a
// local namespace (a group) to re-link that namespace's parent.
//
// Its ID is never stored: a loaded root action has a new ID.
#pragma once

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"

namespace Kestro::Core {

class TRootAction : public TQXAction, public virtual IRootAction {
  KS_REFLECT(TRootAction)

 public:
  TRootAction() = default;

  void SetVariableNameSpace(const TRef<IVariableNameSpace>& value) override;
  // The referenced namespace while it lives, else the project's namespace,
  // else null.
  TRef<IVariableNameSpace> GetVariableNameSpace() override;

 private:
  std::mutex FLock;  // guards FVariableNameSpace
  TRef<IWeakReference<IVariableNameSpace>> FVariableNameSpace;
};

// Calls `proc` for `action` and every action below it, depth first, each
// before its children.
void ForEachActionInTree(const TRef<IQXAction>& action, const std::function<void(const TRef<IQXAction>&)>& proc);

namespace ActionLists::RootAction {
// Registers TRootAction ("rootaction", old class name "TQXAction") with the
// serialization registry (at library load).
void RegisterTypes();
}  // namespace ActionLists::RootAction

}  // namespace Kestro::Core
