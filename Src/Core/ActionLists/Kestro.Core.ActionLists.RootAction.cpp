/*
 * Stores the namespace for an action tree as a weak reference under a mutex, then walks the tree
 * with the lock released so that namespace owners can update their parent. Readers get the
 * project's variables once the reference is dead.
 */
#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace Kestro::Core {

void ForEachActionInTree(const TRef<IQXAction>& action, const std::function<void(const TRef<IQXAction>&)>& proc) {
  if (!action) return;
  proc(action);
  // The count is taken after `proc` has run, so `proc` may change the children of the action it is
  // given, but not those of an ancestor whose loop is still going.
  int32_t count = action->GetChildActionCount();
  for (int32_t i = 0; i < count; ++i) ForEachActionInTree(action->GetChildAction(i), proc);
}

void TRootAction::SetVariableNameSpace(const TRef<IVariableNameSpace>& value) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FVariableNameSpace = value ? MakeObject<TWeakReference<IVariableNameSpace>>(value) : nullptr;
  }
  // Null only drops the reference: no owner below is told.
  if (!value) return;
  ForEachActionInTree(TRef<IQXAction>(static_cast<IQXAction*>(this)), [](const TRef<IQXAction>& action) {
    if (TRef<IOwnsVariableNamespace> owner = action.As<IOwnsVariableNamespace>()) owner->UpdateNamespaceParent();
  });
}

TRef<IVariableNameSpace> TRootAction::GetVariableNameSpace() {
  TRef<IWeakReference<IVariableNameSpace>> weak;
  {
    // Only the pointer is copied under the lock; the strong reference from Data() then keeps the
    // namespace alive for the caller.
    std::lock_guard<std::mutex> g(FLock);
    weak = FVariableNameSpace;
  }
  if (weak)
    if (TRef<IVariableNameSpace> ns = weak->Data()) return ns;
  TRef<IQXProject> project = GetProject();
  return project ? project->GetVariables() : nullptr;
}

KS_BEGIN_CLASS(TRootAction, TQXAction)
  c.Attribute(SerializeAs("rootaction"));
  c.Attribute(SerializeClassAlias("TQXAction"));
  c.Interfaces<IRootAction>();
  c.Property("ID", &TRootAction::GetObjectID, &TRootAction::SetObjectID).Stored(false);
KS_END_CLASS

namespace ActionLists::RootAction {

void RegisterTypes() { TSerializationRegistry::RegisterClass(TRootAction::StaticClassInfo()); }

}  // namespace ActionLists::RootAction

}  // namespace Kestro::Core
