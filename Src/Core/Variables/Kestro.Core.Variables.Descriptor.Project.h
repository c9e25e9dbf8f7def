// The descriptor of the project (%RV.Name%, %RV.Path%).
#pragma once

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

class TProjectDescriptor : public TBaseDescriptor, public virtual IProjectDescriptor {
 public:
  // The project's file name is where the project was put, not what its
  // file says: a value from outside.
  explicit TProjectDescriptor(const TRef<IQXProject>& project)
      : TBaseDescriptor(TTextKind::Outside), FProject(project) {}

  std::string GetObjectTypeName() override { return "project"; }
  // Name, Path.
  TDescriptorNames GetMemberNames() override { return {"Name", "Path"}; }
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  // The project's name.
  Variant GetValue() override;
  TRef<IQXProject> GetProject() override { return FProject; }

  // The directory part of a project name: up to and including its last
  // backslash or colon; "" when it has none.
  static std::string PathOf(const std::string& projectName);

 private:
  TRef<IQXProject> FProject;
};

}  // namespace Kestro::Core
