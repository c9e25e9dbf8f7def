// The descriptor of a floating-point value, with Round, Floor and Ceil.
#pragma once

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

class INumericDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(INumericDescriptor, "{B7468D91-641B-44D5-AE70-BE2B20CBB723}")
  virtual double NumericValue() = 0;
};

class TNumericDescriptor : public TBaseDescriptor, public virtual INumericDescriptor {
 public:
  // `kind`: what the value came from (a member of a text from outside is
  // from outside too).
  explicit TNumericDescriptor(double value, TTextKind kind = TTextKind::Made)
      : TBaseDescriptor(kind), FValue(value) {}

  std::string GetObjectTypeName() override { return "float"; }
  // Round, Floor, Ceil.
  TDescriptorNames GetMemberNames() override;
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  Variant GetValue() override { return Variant(FValue); }
  double NumericValue() override { return FValue; }

  static bool TryGetValue(const TRef<IDescriptor>& descriptor, double& value);

 private:
  double FValue;
};

namespace NumericFunctions {
// Half to even, as a 64-bit integer; EInvalidOp outside that range.
int64_t Round(double x);
// As 32-bit integers; EInvalidOp outside that range (or not a number).
int32_t Floor(double x);
int32_t Ceil(double x);
}  // namespace NumericFunctions

}  // namespace Kestro::Core
