/*
 * Answers member lookups on a namespace by wrapping the variable found in a new descriptor, which
 * takes over this one's recursion guard and password masking.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.VariableNameSpace.h"

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Variable.h"

namespace Kestro::Core {

TDescriptorNames TVariableNamespaceDescriptor::GetMemberNames() {
  TDescriptorNames names;
  if (!FVariableNamespace) return names;
  for (const TRef<IVariable>& v : FVariableNamespace->Variables()) names.push_back(v->GetName());
  return names;
}

bool TVariableNamespaceDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  // Cleared first, so that a failed lookup leaves null and not the caller's earlier descriptor.
  descriptor = nullptr;
  if (!FVariableNamespace) return false;
  TRef<IVariable> variable = FVariableNamespace->GetVariable(name);
  if (!variable) return false;
  descriptor = MakeObject<TVariableDescriptor>(variable, FAntiRecursion, FMaskPasswords, FVariableNamespace);
  return true;
}

Variant TVariableNamespaceDescriptor::GetValue() { throw Exception("Namespace does not have a value."); }

bool TVariableNamespaceDescriptor::TryGetValue(const TRef<IDescriptor>& descriptor,
                                               TRef<IVariableNameSpace>& value) {
  auto ns = descriptor.As<IVariableNameSpaceDescriptor>();
  value = ns ? ns->VariableNamespace() : nullptr;
  // True tells that the descriptor is a namespace's; `value` is still null when that descriptor
  // holds no namespace.
  return static_cast<bool>(ns);
}

}  // namespace Kestro::Core
