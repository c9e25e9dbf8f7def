// The descriptor of a property set (%Build.Version%): its members are the
// set's properties, each read as text.
#pragma once

#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

// The property-set descriptor's own, member-less interface (not the
// IPropertySetDescriptor of the descriptor model, which exposes the set).
namespace DescriptorPropertySet {
class IPropertySetDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IPropertySetDescriptor, "{7D7FDFB0-A5CA-41A7-9EB0-27537402AD91}")
};
}  // namespace DescriptorPropertySet

class TPropertySetDescriptor : public TBaseDescriptor, public virtual DescriptorPropertySet::IPropertySetDescriptor {
 public:
  // A property set's values are read from or written to files outside the
  // project (an INI file, the registry, the project information file, a
  // program's version information): each is a value from outside.
  explicit TPropertySetDescriptor(const TRef<IPropertySet>& propertySet)
      : TBaseDescriptor(TTextKind::Outside), FPropertySet(propertySet) {}

  std::string GetObjectTypeName() override { return "propertyset"; }
  // The set's member names, in its order.
  TDescriptorNames GetMemberNames() override;
  // A text descriptor with the property's value when the set has it.
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  // The set's text form.
  Variant GetValue() override;

 private:
  TRef<IPropertySet> FPropertySet;
};

}  // namespace Kestro::Core
