// The base class of every descriptor: the text of a value, member listing
// and the A-Z-folded member test.
#pragma once

#include <string>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/VariableSense/Kestro.Core.VariableSense.Interfaces.h"

namespace Kestro::Core {

class TBaseDescriptor : public TWeakReferencedObject, public virtual IDescriptor {
 public:
  std::string GetObjectTypeName() override = 0;
  TDescriptorNames GetMemberNames() override = 0;
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override = 0;
  Variant GetValue() override = 0;
  std::string GetDescription() override { return std::string(); }
  std::string GetReturnTypeName() override { return GetObjectTypeName(); }
  // Whether `GetMemberNames` holds the name, A to Z folded.
  bool HasMember(const std::string& value) override;
  // The value's text; "Empty <class name> descriptor" for an Empty value.
  std::string ToString() override;
  TTextKind GetTextKind() override { return FKind; }

 protected:
  // `kind`: what the value's text is. The project's own text is the kind a
  // descriptor has that does not say: a member that made a value and did
  // not hand it its source's kind shows as command-line syntax, which the
  // tests of every member catch.
  explicit TBaseDescriptor(TTextKind kind = TTextKind::Project) : FKind(kind) {}
  TTextKind FKind;
};

// The text form of a descriptor value.
std::string DescriptorValueText(const Variant& value);

}  // namespace Kestro::Core
