/*
 * Answers member lookups on a date-time value. The parts and the zone conversions are worked out
 * during the lookup and handed back as finished descriptors, while Format becomes a function that
 * runs when its value is read. Parts and conversions carry FKind over from this descriptor.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.DateTime.h"

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Func.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Numeric.h"

namespace Kestro::Core {

TDescriptorNames TDateTimeDescriptor::GetMemberNames() {
  // TryGetMember spells these names out again, so a new member must be added in both places.
  return {"Day", "Month", "Year", "Hour", "Minute", "Second", "ToUTC", "ToLocal", "Format"};
}

bool TDateTimeDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  descriptor = nullptr;
  static const char* const parts[] = {"Day", "Month", "Year", "Hour", "Minute", "Second"};
  for (int i = 0; i < 6; ++i) {
    if (!SameTextAZ(name, parts[i])) continue;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDateTime(FValue, year, month, day, hour, minute, second, msec);
    // The order must match parts, since one index serves both: Hour is i = 3 and picks values[3].
    const int values[] = {day, month, year, hour, minute, second};
    descriptor = MakeObject<TNumericDescriptor>(static_cast<double>(values[i]), FKind);
    return true;
  }
  if (SameTextAZ(name, "ToUTC")) {
    // The value has no zone mark, so it is taken as local time even if ToUTC produced it.
    descriptor = MakeObject<TDateTimeDescriptor>(LocalToUniversal(FValue), FKind);
    return true;
  }
  if (SameTextAZ(name, "ToLocal")) {
    descriptor = MakeObject<TDateTimeDescriptor>(UniversalToLocal(FValue), FKind);
    return true;
  }
  if (SameTextAZ(name, "Format")) {
    TRef<IDescriptor> self(static_cast<IDateTimeDescriptor*>(this));
    descriptor = MakeObject<TFunctionDescriptor>(
        self,
        [](const TRef<IDescriptor>& source, const TDescriptorParameters& params) {
          TDateTime d = 0;
          TryGetValue(source, d);
          // The first argument is the format text; later ones are ignored.
          if (params.empty()) return Variant(DateTimeToStr(d));
          return Variant(FormatDateTime(params[0], d));
        },
        "string");
    return true;
  }
  return false;
}

bool TDateTimeDescriptor::TryGetValue(const TRef<IDescriptor>& descriptor, TDateTime& value) {
  auto dateTime = descriptor.As<IDateTimeDescriptor>();
  value = dateTime ? dateTime->DateTimeValue() : MinDateTime;
  return static_cast<bool>(dateTime);
}

}  // namespace Kestro::Core
