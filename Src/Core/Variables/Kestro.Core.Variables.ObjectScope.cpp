/*
 * Works out which project object a name and category mean at a given point of a run. A look-up
 * climbs from a variable namespace through its parents to the nearest scope, then follows the
 * caller links from scope to scope, and turns to the service's registered objects when no scope
 * has a binding. The bindings and the caller link of a scope share one lock, which is let go
 * before each call returns, so a walk holds none of these locks between two scopes. Start has to
 * come before the Bind calls of a run, because it discards what is bound.
 */
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"

#include <algorithm>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Bounds the walks up the namespaces and the scopes of the lists that run
// one another: each step is a level of nesting, far fewer than this.
constexpr int cMaxScopeSteps = 10000;

}  // namespace

void TProjectObjectScopeState::Start(const TRef<IProjectObjectScope>& caller) {
  TRef<IWeakReference<IProjectObjectScope>> link;
  try {
    if (caller) link = MakeObject<TWeakReference<IProjectObjectScope>>(caller);
  } catch (const Exception&) {
    // A scope that cannot be weakly referenced is not followed: the list
    // then sees only the names it binds itself.
  }
  // Declared outside the locked block so that it outlives the lock: FLock is not re-entrant, and
  // an object destroyed under it that called back into this state would deadlock.
  std::vector<TBinding> dropped;
  {
    std::lock_guard<std::mutex> lock(FLock);
    dropped.swap(FBindings);
    FCaller = link;
  }
  // The objects are released outside the lock.
}

void TProjectObjectScopeState::Bind(const TRef<IProjectObject>& object) {
  if (!object) return;
  // The name and category are copied before the lock is taken, so the object's getters run outside
  // it and look-ups compare the copies.
  TBinding binding{object->Get_Name(), object->Get_Category(), object};
  TRef<IProjectObject> replaced;
  std::lock_guard<std::mutex> lock(FLock);
  // Replacing in place keeps at most one entry per name and category, which is why Bound can
  // return its first match.
  for (TBinding& b : FBindings)
    if (SameTextAZ(b.Name, binding.Name) && SameTextAZ(b.Category, binding.Category)) {
      replaced = std::move(b.Object);  // released after the lock, declared before it
      b = std::move(binding);
      return;
    }
  FBindings.push_back(std::move(binding));
}

TRef<IProjectObject> TProjectObjectScopeState::Bound(const std::string& name, const std::string& category) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const TBinding& b : FBindings)
    if (SameTextAZ(b.Name, name) && SameTextAZ(b.Category, category)) return b.Object;
  return nullptr;
}

TRef<IProjectObjectScope> TProjectObjectScopeState::Caller() const {
  TRef<IWeakReference<IProjectObjectScope>> link;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Copying the link keeps the weak reference itself alive if Start replaces FCaller before
    // Data() is called below, outside the lock.
    link = FCaller;
  }
  return link ? link->Data() : nullptr;
}

TRef<IProjectObjectScope> ProjectObjectScopeOf(const TRef<IVariableNameSpace>& ns) {
  int steps = 0;
  // Tests `ns` itself first; the step limit makes a parent chain that loops end with null.
  for (TRef<IVariableNameSpace> at = ns; at && steps < cMaxScopeSteps; at = at->GetParentNamespace(), ++steps)
    if (TRef<IProjectObjectScope> scope = at.As<IProjectObjectScope>()) return scope;
  return nullptr;
}

std::string ProjectObjectKindText(const std::string& category) {
  if (SameTextAZ(category, "FileSetObject")) return "file set";
  if (SameTextAZ(category, "ListObject")) return "stack/queue";
  if (SameTextAZ(category, "PropertySetObject")) return "property set";
  return category;
}

TRef<IProjectObject> BoundProjectObject(const TRef<IVariableNameSpace>& ns, const std::string& name,
                                        const std::string& category) {
  // Pointers are kept for identity only and never dereferenced. If A's caller is B and B's caller
  // is A, the walk asks A and B, then stops at A.
  std::vector<const IProjectObjectScope*> seen;
  for (TRef<IProjectObjectScope> scope = ProjectObjectScopeOf(ns); scope && seen.size() < cMaxScopeSteps;
       scope = scope->GetCallerScope()) {
    // A scope met again (a link left by an earlier run) ends the walk.
    if (std::find(seen.begin(), seen.end(), scope.Get()) != seen.end()) break;
    seen.push_back(scope.Get());
    if (TRef<IProjectObject> bound = scope->GetBoundObject(name, category)) return bound;
  }
  return nullptr;
}

std::string UnsettledNameError(const std::string& name, const std::string& category, int32_t count) {
  return "The " + ProjectObjectKindText(category) + " \"" + name + "\" is defined by " + std::to_string(count) +
         " actions of the project, and none of them has run before this action in its action list or in a list "
         "that runs it: which one is meant is not known";
}

TProjectObjectLookup FindProjectObject(const TRef<IProjectObjectService>& service, const TRef<IVariableNameSpace>& ns,
                                       const std::string& name, const std::string& category) {
  if (!service || name.empty()) return {};
  // A binding wins however many objects are registered under the name.
  if (TRef<IProjectObject> bound = BoundProjectObject(ns, name, category)) return {bound, {}};
  const int32_t count = service->CountRegisteredObjects(name, category);
  // With a count of 0 or 1 the service's answer is passed on with an empty error; from 2 on the
  // object is null and the error is filled.
  if (count <= 1) return {service->GetRegisteredObject(name, category), {}};
  return {nullptr, UnsettledNameError(name, category, count)};
}

void BindProjectObject(const TRef<IVariableNameSpace>& ns, const TRef<IProjectObject>& object) {
  if (TRef<IProjectObjectScope> scope = ProjectObjectScopeOf(ns)) scope->BindObject(object);
}

THeldProjectObject::THeldProjectObject(const TRef<IProjectObjectService>& service, const TRef<IVariableNameSpace>& ns,
                                       const std::string& name, const std::string& category)
    : FService(service) {
  TProjectObjectLookup found = FindProjectObject(service, ns, name, category);
  FError = std::move(found.Error);
  // Stays null when the look-up finds nothing, so the destructor releases only what was acquired
  // here.
  if (found.Object) FObject = service->AquireRegisteredObject(found.Object);
}

THeldProjectObject::~THeldProjectObject() {
  // A null service never yields an object, so FService is set whenever FObject is.
  if (FObject) FService->ReleaseObject(FObject);
}

}  // namespace Kestro::Core
