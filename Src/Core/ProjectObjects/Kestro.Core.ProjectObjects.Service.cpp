/*
 * Gives scripts, actions and designer hosts access to a project's named objects. Calls by name or
 * by dispatch ID end in the same methods, which try the service's own object list first and, where
 * a root project exists, go on to that project's service. A separate design-time path reads the
 * project bound to the design service, copies the matching objects into a new list and hands that
 * out. The current design service is one process-wide reference behind a mutex, which a host must
 * set before others can read it.
 */
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"

#include <algorithm>

#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.List.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {
// An argument that must be a project object; null when it is not one.
TRef<IProjectObject> ObjectArg(const std::vector<Variant>& args) {
  if (args.empty() || !args[0].IsInterface()) return nullptr;
  return args[0].ToInterface().As<IProjectObject>();
}

std::mutex gDesignServiceLock;  // guards gDesignService
TRef<IProjectObjectDesignService> gDesignService;
}  // namespace

// --- object service --------------------------------------------------------

TQXProjectObjectServiceImpl::TQXProjectObjectServiceImpl(const TRef<IQXProjectObjectListPrvIntf>& AProjectObjectList,
                                                         const TRef<IQXProject>& ARootProject)
    : FProjObjList(AProjectObjectList), FRootProject(ARootProject) {}

// The root's service is asked for anew on each call. A null root gives null, and this is what ends
// the chain of fallbacks below.
TRef<IProjectObjectService> TQXProjectObjectServiceImpl::RootService() {
  return FRootProject ? FRootProject->GetProjectObjectService() : nullptr;
}

void TQXProjectObjectServiceImpl::RegisterObject(const TRef<IProjectObject>& object) { FProjObjList->AddObject(object); }

void TQXProjectObjectServiceImpl::UnRegisterObject(const TRef<IProjectObject>& object) {
  // A null object is dropped here, whereas RegisterObject passes whatever it gets straight to the
  // list.
  if (object) FProjObjList->RemoveObject(object);
}

TRef<IProjectObject> TQXProjectObjectServiceImpl::GetRegisteredObject(const std::string& name,
                                                                      const std::string& category) {
  // The own list goes first, so an object of a proxy hides one of the same name and category in
  // the root project.
  TRef<IProjectObject> result = FProjObjList->GetObjectByName(name, category);
  if (!result)
    if (TRef<IProjectObjectService> root = RootService()) result = root->GetRegisteredObject(name, category);
  return result;
}

bool TQXProjectObjectServiceImpl::IsDuplicateObject(const std::string& name, const std::string& category) {
  // Only the own list counts here, unlike in the look-ups: a name used just in the root project is
  // not reported as a duplicate.
  return FProjObjList->IsDuplicateObject(name, category);
}

TRef<IProjectObject> TQXProjectObjectServiceImpl::AquireProjectObject(const std::string& name,
                                                                      const std::string& category) {
  TRef<IProjectObject> result = FProjObjList->AquireObject(name, category);
  // A hold gained through this fallback is counted on the entry in the root's list, so threads
  // that come through different proxies wait for the same lock.
  if (!result)
    if (TRef<IProjectObjectService> root = RootService()) result = root->AquireProjectObject(name, category);
  return result;
}

void TQXProjectObjectServiceImpl::ReleaseObject(const TRef<IProjectObject>& object) {
  // The caller does not say which list granted the hold, so the release goes to the own list and
  // then to the root's service.
  FProjObjList->ReleaseObject(object);
  if (TRef<IProjectObjectService> root = RootService()) root->ReleaseObject(object);
}

int32_t TQXProjectObjectServiceImpl::CountRegisteredObjects(const std::string& name, const std::string& category) {
  const int32_t own = FProjObjList->CountObjects(name, category);
  // A proxy's own objects are those of the copies of the root's actions it
  // runs: the root's count is the project's.
  TRef<IProjectObjectService> root = RootService();
  // The larger count is taken, not the sum, because both sides can count the same action's object.
  // With 1 in the proxy and 2 in the root the result is 2, not 3; without a root the own count
  // stands.
  return std::max(own, root ? root->CountRegisteredObjects(name, category) : 0);
}

TRef<IProjectObject> TQXProjectObjectServiceImpl::AquireRegisteredObject(const TRef<IProjectObject>& object) {
  TRef<IProjectObject> result = FProjObjList->AquireThisObject(object);
  if (!result)
    if (TRef<IProjectObjectService> root = RootService()) result = root->AquireRegisteredObject(object);
  return result;
}

int32_t TQXProjectObjectServiceImpl::GetIDOfName(const std::string& name) {
  return FindDispatchID(ProjectObjectDispatch::ServiceMembers(), name);
}

// The return value tells whether the call was carried out, not whether an object was found: a
// look-up that finds nothing still returns true, with a null interface in `result`.
bool TQXProjectObjectServiceImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  auto asVariant = [](const TRef<IProjectObject>& o) { return Variant(TRef<IInterface>(o.Get())); };
  switch (dispID) {
    // These three take the object itself as first argument and leave `result` untouched. A missing
    // argument or one that is no project object gives false before anything is changed.
    case 201:
    case 202:
    case 206: {
      TRef<IProjectObject> object = ObjectArg(args);
      if (!object) return false;
      if (dispID == 201)
        RegisterObject(object);
      else if (dispID == 202)
        UnRegisterObject(object);
      else
        ReleaseObject(object);
      return true;
    }
    // These take name and category, in that order; further arguments are ignored.
    case 203:
    case 204:
    case 205: {
      if (args.size() < 2) return false;
      std::string name = args[0].ToString(), category = args[1].ToString();
      if (dispID == 203)
        result = asVariant(GetRegisteredObject(name, category));
      else if (dispID == 204)
        result = Variant(IsDuplicateObject(name, category));
      else
        result = asVariant(AquireProjectObject(name, category));
      return true;
    }
    default:
      return false;
  }
}

bool TQXProjectObjectServiceImpl::InvokePropertyPut(int32_t, const Variant&) { return false; }

TRef<IProjectObjectList> ProjectObjectsOfCategory(const TRef<IQXProject>& project, const std::string& category) {
  // The new list shares the objects but has entries and locks of its own, so a hold taken in it
  // does not keep out threads that acquire through the project's list.
  TRef<TQXProjectObjectList> result = MakeObject<TQXProjectObjectList>();
  TRef<IProjectObjectList> source = project ? project->GetProjectObjectList() : nullptr;
  if (source) {
    // The count is read once, while other threads may still change the source, so the result need
    // not match any single moment of it.
    int32_t count = source->Get_Count();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IProjectObject> object = source->ProjectObjects(i);
      if (object && SameTextAZ(object->Get_Category(), category)) result->AddObject(object);
    }
  }
  return result;
}

TRef<IProjectObject> RegisteredProjectObject(const TRef<IQXProject>& project, const std::string& name,
                                             const std::string& category) {
  if (!project) return nullptr;
  TRef<IProjectObjectService> service = project->GetProjectObjectService();
  return service ? service->GetRegisteredObject(name, category) : nullptr;
}

// --- design service --------------------------------------------------------

TQXProjectObjectDesignServiceImpl::TQXProjectObjectDesignServiceImpl(const TRef<IQXProject>& AProject)
    : FProject(AProject) {}

// The caller gets its own reference, so the project stays alive during the call even if SetProject
// replaces it meanwhile.
TRef<IQXProject> TQXProjectObjectDesignServiceImpl::Project() { return GuardedGet(FLock, FProject); }

void TQXProjectObjectDesignServiceImpl::SetProject(const TRef<IQXProject>& project) {
  GuardedSet(FLock, FProject, project);
}

TRef<IProjectObject> TQXProjectObjectDesignServiceImpl::GetRegisteredObject(const std::string& name,
                                                                            const std::string& category) {
  // Without a bound project this gives null, while GetObjectList raises.
  return RegisteredProjectObject(Project(), name, category);
}

TRef<IProjectObjectList> TQXProjectObjectDesignServiceImpl::GetObjectList(const std::string& category) {
  // The project is fetched once, so the test and the use below see the same one even if the host
  // rebinds it in between.
  TRef<IQXProject> project = Project();
  if (!project) throw Exception("FProject is nil in TQXProjectObjectDesignServiceImpl.GetObjectList");
  return ProjectObjectsOfCategory(project, category);
}

int32_t TQXProjectObjectDesignServiceImpl::GetIDOfName(const std::string& name) {
  return FindDispatchID(ProjectObjectDispatch::DesignServiceMembers(), name);
}

bool TQXProjectObjectDesignServiceImpl::InvokeMethodOrGet(int32_t dispID, Variant& result,
                                                          const std::vector<Variant>& args) {
  // The numbers are separate from those of the object service: 201 looks an object up here but
  // registers one there. An exception from GetObjectList passes through to the caller.
  switch (dispID) {
    case 200:
      if (args.empty()) return false;
      result = Variant(TRef<IInterface>(GetObjectList(args[0].ToString()).Get()));
      return true;
    case 201:
      if (args.size() < 2) return false;
      result = Variant(TRef<IInterface>(GetRegisteredObject(args[0].ToString(), args[1].ToString()).Get()));
      return true;
    default:
      return false;
  }
}

bool TQXProjectObjectDesignServiceImpl::InvokePropertyPut(int32_t, const Variant&) { return false; }

TRef<IProjectObjectDesignService> QXProjectObjectDesignServices() {
  std::lock_guard<std::mutex> g(gDesignServiceLock);
  return gDesignService;
}

void SetQXProjectObjectDesignServices(const TRef<IProjectObjectDesignService>& value) {
  // Declared outside the block so that it outlives the guard. Dropping the last reference can run
  // a destructor, and one that called QXProjectObjectDesignServices would block on this
  // non-recursive mutex.
  TRef<IProjectObjectDesignService> old;
  {
    std::lock_guard<std::mutex> g(gDesignServiceLock);
    old = gDesignService;
    gDesignService = value;
  }
  // `old` is released here, outside the lock.
}

}  // namespace Kestro::Core
