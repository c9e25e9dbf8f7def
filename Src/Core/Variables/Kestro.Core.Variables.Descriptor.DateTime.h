// The descriptor of a date-time value: its parts (Day ... Second, as
// floats), conversions between local and universal time, and Format.
#pragma once

#include "RTL/Kestro.RTL.DateTime.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

class IDateTimeDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IDateTimeDescriptor, "{7DD3EB27-80F1-4CFC-9EF1-B0D88E2C36C9}")
  virtual TDateTime DateTimeValue() = 0;
};

class TDateTimeDescriptor : public TBaseDescriptor, public virtual IDateTimeDescriptor {
 public:
  explicit TDateTimeDescriptor(TDateTime value, TTextKind kind = TTextKind::Made)
      : TBaseDescriptor(kind), FValue(value) {}

  std::string GetObjectTypeName() override { return "datetime"; }
  // Day, Month, Year, Hour, Minute, Second, ToUTC, ToLocal, Format.
  TDescriptorNames GetMemberNames() override;
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  Variant GetValue() override { return Variant::FromDate(FValue); }
  TDateTime DateTimeValue() override { return FValue; }

  // MinDateTime and false for a descriptor that is not a date-time.
  static bool TryGetValue(const TRef<IDescriptor>& descriptor, TDateTime& value);

 private:
  TDateTime FValue;
};

}  // namespace Kestro::Core
