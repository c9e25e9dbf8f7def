// The descriptor of a variable namespace named in a reference
// (%Project.MyVar%): its members are its own variables; it has no value.
#pragma once

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

class TVariableNamespaceDescriptor : public TBaseDescriptor, public virtual IVariableNameSpaceDescriptor {
 public:
  TVariableNamespaceDescriptor(const TRef<IVariableNameSpace>& nameSpace,
                               const TRef<IVariableAntiRecursion>& antiRecursion, bool maskPasswords)
      : FVariableNamespace(nameSpace), FAntiRecursion(antiRecursion), FMaskPasswords(maskPasswords) {}

  std::string GetObjectTypeName() override { return "namespace"; }
  // The names of the namespace's own variables, sorted by name.
  TDescriptorNames GetMemberNames() override;
  // A new variable descriptor over the namespace's own variable.
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  // Raises "Namespace does not have a value.".
  Variant GetValue() override;
  TRef<IVariableNameSpace> VariableNamespace() override { return FVariableNamespace; }

  static bool TryGetValue(const TRef<IDescriptor>& descriptor, TRef<IVariableNameSpace>& value);

 private:
  TRef<IVariableNameSpace> FVariableNamespace;
  TRef<IVariableAntiRecursion> FAntiRecursion;
  bool FMaskPasswords;
};

}  // namespace Kestro::Core
