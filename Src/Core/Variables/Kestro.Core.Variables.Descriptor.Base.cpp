/*
 * Builds member lookup and display text on the names and value that derived descriptors supply.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

bool TBaseDescriptor::HasMember(const std::string& value) {
  for (const std::string& name : GetMemberNames())
    if (SameTextAZ(name, value)) return true;
  return false;
}

std::string TBaseDescriptor::ToString() {
  // Read once, so the Empty test and the text concern the same value.
  Variant v = GetValue();
  if (v.IsEmpty()) return "Empty " + ClassName() + " descriptor";
  return DescriptorValueText(v);
}

std::string DescriptorValueText(const Variant& value) { return VarToStr(value); }

}  // namespace Kestro::Core
