// The descriptor of a Boolean value; it has no members.
#pragma once

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

// Wraps a bool as a descriptor. Code holding a plain IDescriptor gets the bool back through
// TryGetValue, which asks the descriptor for this interface and then calls BoolValue.
class IBooleanDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IBooleanDescriptor, "{626B771E-01B6-4C61-B3F5-28999F7E291D}")
  virtual bool BoolValue() = 0;
};

class TBooleanDescriptor : public TBaseDescriptor, public virtual IBooleanDescriptor {
 public:
  explicit TBooleanDescriptor(bool value, TTextKind kind = TTextKind::Made)
      : TBaseDescriptor(kind), FValue(value) {}

  std::string GetObjectTypeName() override { return "boolean"; }
  TDescriptorNames GetMemberNames() override { return {}; }
  bool TryGetMember(const std::string&, TRef<IDescriptor>& descriptor) override {
    descriptor = nullptr;
    return false;
  }
  Variant GetValue() override { return Variant(FValue); }
  bool BoolValue() override { return FValue; }

  // A held false and a descriptor of another type both set value to false, so only the result
  // tells them apart.
  static bool TryGetValue(const TRef<IDescriptor>& descriptor, bool& value) {
    auto boolean = descriptor.As<IBooleanDescriptor>();
    value = boolean ? boolean->BoolValue() : false;
    return static_cast<bool>(boolean);
  }

 private:
  bool FValue;
};

}  // namespace Kestro::Core
