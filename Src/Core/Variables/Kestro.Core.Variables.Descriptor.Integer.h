// The descriptor of a 64-bit integer value; it has no members.
#pragma once

#include <cstdint>

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

// Wraps a 64-bit integer as a descriptor. The number goes out as a Variant through GetValue, or as
// an int64_t through TryGetValue, which asks a plain IDescriptor for this interface and calls
// IntegerValue.
class IIntegerDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IIntegerDescriptor, "{E7952045-E327-4285-A286-66796BC9B897}")
  virtual int64_t IntegerValue() = 0;
};

class TIntegerDescriptor : public TBaseDescriptor, public virtual IIntegerDescriptor {
 public:
  explicit TIntegerDescriptor(int64_t value, TTextKind kind = TTextKind::Made)
      : TBaseDescriptor(kind), FValue(value) {}

  std::string GetObjectTypeName() override { return "integer"; }
  TDescriptorNames GetMemberNames() override { return {}; }
  bool TryGetMember(const std::string&, TRef<IDescriptor>& descriptor) override {
    descriptor = nullptr;
    return false;
  }
  Variant GetValue() override { return Variant(FValue); }
  int64_t IntegerValue() override { return FValue; }

  // No conversion is tried: a TNumericDescriptor holding 3.0 lacks this interface and gives 0 and
  // false. A held 0 gives 0 and true.
  static bool TryGetValue(const TRef<IDescriptor>& descriptor, int64_t& value) {
    auto integer = descriptor.As<IIntegerDescriptor>();
    value = integer ? integer->IntegerValue() : 0;
    return static_cast<bool>(integer);
  }

 private:
  int64_t FValue;
};

}  // namespace Kestro::Core
