/*
 * Shows the properties of a property set as text members, with names and values fetched from the
 * set at each call.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.PropertySet.h"

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"

namespace Kestro::Core {

TDescriptorNames TPropertySetDescriptor::GetMemberNames() {
  TDescriptorNames names;
  TRef<IStringsObject> list = FPropertySet->Get_GetMemberNames();
  // No list means no names, not an error.
  if (!list) return names;
  for (int32_t i = 0, n = list->Get_Count(); i < n; ++i) names.push_back(list->Get_Item(i));
  return names;
}

bool TPropertySetDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  descriptor = nullptr;
  // Asked first so that an unknown property is refused and not answered with some text.
  if (!FPropertySet->HasProperty(name)) return false;
  descriptor = MakeObject<TTextDescriptor>(FPropertySet->GetPropertyAsString(name, false), FKind);
  return true;
}

Variant TPropertySetDescriptor::GetValue() { return Variant(FPropertySet->ToString()); }

}  // namespace Kestro::Core
