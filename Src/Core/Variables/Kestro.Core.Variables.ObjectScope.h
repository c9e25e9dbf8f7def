// What the name of a project object (a file set, a stack or queue, a
// property set) means to an action while action lists run. Used by the
// expression language (an object named in a text), the actions that work on
// a named object, the define actions and the runner; the scopes are the
// parameters of action lists (the action-lists layer implements the
// interface).
//
// A project may define one name more than once: two action lists that each
// define the file set "Out" they work on, or one list that defines "Out"
// over one folder and later over another. Nothing is renamed when a project
// is loaded: each define action owns its object and the project registers
// them all under their names. What a name means follows the run:
//  - a define action that runs binds the name to its own object in the
//    scope of the action list it runs in, from that point on: the actions
//    after it in that list, and in the lists the list runs from then on
//    (Run Action List, the dependencies of such a list, the branches of a
//    parallel group), find that object, until another define of the name
//    binds it again (a define in a loop binds it each time round);
//  - each run of a list starts with nothing bound in its scope; a name not
//    bound there is looked up in the scope of the list that runs it, and so
//    on up; what a list binds is not seen by the list that ran it, nor by a
//    list run after it;
//  - a name that no scope binds means the one object the project registers
//    under it; where the project registers more than one, it means none: an
//    action that uses it fails, saying that the define it needs has not run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"

namespace Kestro::Core {

// The names one run of an action list has bound.
class IProjectObjectScope : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectObjectScope, "{5C0E3B52-7A14-4E0B-9C61-2B8F0D4E7A93}")
  // A run of the list starts: what an earlier run bound is dropped, and a
  // name not bound here is looked up in `caller` (null: in no other scope).
  virtual void StartObjectScope(const TRef<IProjectObjectScope>& caller) = 0;
  // Binds the object's name, in its category, to the object.
  virtual void BindObject(const TRef<IProjectObject>& object) = 0;
  // The object bound in this scope itself; null when none.
  virtual TRef<IProjectObject> GetBoundObject(const std::string& name, const std::string& category) = 0;
  // The scope of the list that runs this one; null when none (or gone).
  virtual TRef<IProjectObjectScope> GetCallerScope() = 0;
};

// The state behind IProjectObjectScope for the class that implements it.
// Thread-safe: the branches of a parallel group look names up in their
// caller's scope while it may bind.
class TProjectObjectScopeState {
 public:
  void Start(const TRef<IProjectObjectScope>& caller);
  void Bind(const TRef<IProjectObject>& object);
  TRef<IProjectObject> Bound(const std::string& name, const std::string& category) const;
  TRef<IProjectObjectScope> Caller() const;

 private:
  struct TBinding {
    std::string Name, Category;
    TRef<IProjectObject> Object;
  };
  mutable std::mutex FLock;  // guards FBindings and FCaller
  std::vector<TBinding> FBindings;  // few per list: searched in order
  // Weak: a list's scope never keeps the list that ran it alive.
  TRef<IWeakReference<IProjectObjectScope>> FCaller;
};

// The scope of the action list whose variables `ns` reaches first on its
// way up (the list's parameters); null when none does.
TRef<IProjectObjectScope> ProjectObjectScopeOf(const TRef<IVariableNameSpace>& ns);

// How a text names an object's category ("file set", "stack/queue",
// "property set"); the category itself when it is none of these.
std::string ProjectObjectKindText(const std::string& category);

// The object bound to the name in the scope of `ns` or in a scope of a list
// that runs its list; null when none binds it.
TRef<IProjectObject> BoundProjectObject(const TRef<IVariableNameSpace>& ns, const std::string& name,
                                        const std::string& category);

// Why a name that `count` objects share means none to an action (no define
// of it has bound it where the action runs).
std::string UnsettledNameError(const std::string& name, const std::string& category, int32_t count);

// What a name means to an action whose variables are `ns`, among the
// objects `service` registers. Object is null when it means none; Error then
// says why where the name means several (empty for a name nothing
// registers, which each caller reports in its own words).
struct TProjectObjectLookup {
  TRef<IProjectObject> Object;
  std::string Error;
};
TProjectObjectLookup FindProjectObject(const TRef<IProjectObjectService>& service, const TRef<IVariableNameSpace>& ns,
                                       const std::string& name, const std::string& category);

// Binds the object in the scope of `ns` (see ProjectObjectScopeOf); nothing
// without one.
void BindProjectObject(const TRef<IVariableNameSpace>& ns, const TRef<IProjectObject>& object);

// FindProjectObject's object, held for its user (AquireRegisteredObject)
// from construction to destruction.
class THeldProjectObject {
 public:
  THeldProjectObject(const TRef<IProjectObjectService>& service, const TRef<IVariableNameSpace>& ns,
                     const std::string& name, const std::string& category);
  ~THeldProjectObject();
  THeldProjectObject(const THeldProjectObject&) = delete;
  THeldProjectObject& operator=(const THeldProjectObject&) = delete;

  // Null when the name means none.
  const TRef<IProjectObject>& Object() const { return FObject; }
  // Why it means none where it means several.
  const std::string& Error() const { return FError; }

 private:
  TRef<IProjectObjectService> FService;
  TRef<IProjectObject> FObject;
  std::string FError;
};

}  // namespace Kestro::Core
