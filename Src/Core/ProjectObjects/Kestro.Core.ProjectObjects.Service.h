// The services over a project's named objects.
//
// `TQXProjectObjectServiceImpl` is the service through which scripts,
// actions and package-defined actions register, find, acquire and release
// objects. A project's own service has no root project; the service of a
// project proxy has the real project as root and falls back to it: look-ups
// and acquires that find nothing in the proxy's own list ask the root's
// service, and a release is passed to both lists (the entry is found in
// whichever holds the object). Registration and removal are of the object
// itself: a second object under a name stays behind the first, and
// removing one never removes another of its name.
//
// `TQXProjectObjectDesignServiceImpl` gives a designer host a read view of
// one project's objects by category; the host publishes its current one
// with `SetQXProjectObjectDesignServices` (the file-set, property-set, list
// and XML-object design services read it).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class TQXProjectObjectServiceImpl : public TInterfacedObject,
                                    public IProjectObjectService,
                                    public IQXDispatchMembers {
 public:
  TQXProjectObjectServiceImpl(const TRef<IQXProjectObjectListPrvIntf>& AProjectObjectList,
                              const TRef<IQXProject>& ARootProject);

  void RegisterObject(const TRef<IProjectObject>& object) override;
  void UnRegisterObject(const TRef<IProjectObject>& object) override;
  TRef<IProjectObject> GetRegisteredObject(const std::string& name, const std::string& category) override;
  bool IsDuplicateObject(const std::string& name, const std::string& category) override;
  TRef<IProjectObject> AquireProjectObject(const std::string& name, const std::string& category) override;
  void ReleaseObject(const TRef<IProjectObject>& object) override;
  int32_t CountRegisteredObjects(const std::string& name, const std::string& category) override;
  TRef<IProjectObject> AquireRegisteredObject(const TRef<IProjectObject>& object) override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override;

 private:
  TRef<IProjectObjectService> RootService();

  TRef<IQXProjectObjectListPrvIntf> FProjObjList;
  TRef<IQXProject> FRootProject;
};

class TQXProjectObjectDesignServiceImpl : public TInterfacedObject,
                                          public IProjectObjectDesignService,
                                          public IQXProjectObjectServiceImpl,
                                          public IQXDispatchMembers {
 public:
  explicit TQXProjectObjectDesignServiceImpl(const TRef<IQXProject>& AProject = nullptr);

  TRef<IProjectObject> GetRegisteredObject(const std::string& name, const std::string& category) override;
  // Raises "FProject is nil in TQXProjectObjectDesignServiceImpl.GetObjectList"
  // when no project is bound.
  TRef<IProjectObjectList> GetObjectList(const std::string& category) override;
  void SetProject(const TRef<IQXProject>& project) override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t dispID, const Variant& value) override;

 private:
  TRef<IQXProject> Project();

  std::mutex FLock;  // guards FProject (a host rebinds it on its thread)
  TRef<IQXProject> FProject;
};

// A new list (a snapshot) of the project's named objects whose category is
// `category` ignoring letter case, in the order of the project's list; empty
// without a project.
TRef<IProjectObjectList> ProjectObjectsOfCategory(const TRef<IQXProject>& project, const std::string& category);

// The object of that name and category that the project's object service
// finds; null without a project or a service.
TRef<IProjectObject> RegisteredProjectObject(const TRef<IQXProject>& project, const std::string& name,
                                             const std::string& category);

// The designer's current design service; null until a host sets it.
TRef<IProjectObjectDesignService> QXProjectObjectDesignServices();
void SetQXProjectObjectDesignServices(const TRef<IProjectObjectDesignService>& value);

}  // namespace Kestro::Core
