/*
 * Rounds a float to whole numbers through function descriptors. The lookup only picks the
 * function; the rounding, with its range errors, happens when the function's value is read, and
 * the number is then fetched from the source through TryGetValue.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Numeric.h"

#include <cmath>

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Func.h"

namespace Kestro::Core {

namespace NumericFunctions {

namespace {
int32_t ToInt32(double whole) {
  // Written as a negated test so that NaN, for which these comparisons are false, throws as well.
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) throw EInvalidOp("Invalid floating point operation");
  return static_cast<int32_t>(whole);
}
}  // namespace

int64_t Round(double x) { return BankersRound(x); }
// The range is tested after rounding: 2147483647.5 passes Floor as 2147483647, but Ceil makes it
// 2147483648 and throws.
int32_t Floor(double x) { return ToInt32(std::floor(x)); }
int32_t Ceil(double x) { return ToInt32(std::ceil(x)); }

}  // namespace NumericFunctions

TDescriptorNames TNumericDescriptor::GetMemberNames() { return {"Round", "Floor", "Ceil"}; }

bool TNumericDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  using P = const TDescriptorParameters&;
  using S = const TRef<IDescriptor>&;
  descriptor = nullptr;
  TRef<IDescriptor> self(static_cast<INumericDescriptor*>(this));
  auto value = [](S s) {
    double x = 0;
    TryGetValue(s, x);
    return x;
  };
  TDescriptorMemberFunc f;
  if (SameTextAZ(name, "Round"))
    f = [value](S s, P) { return Variant(NumericFunctions::Round(value(s))); };
  else if (SameTextAZ(name, "Floor"))
    f = [value](S s, P) { return Variant(NumericFunctions::Floor(value(s))); };
  else if (SameTextAZ(name, "Ceil"))
    f = [value](S s, P) { return Variant(NumericFunctions::Ceil(value(s))); };
  else
    return false;
  // f is set by now, since an unknown name has already returned.
  descriptor = MakeObject<TFunctionDescriptor>(self, std::move(f), "integer");
  return true;
}

bool TNumericDescriptor::TryGetValue(const TRef<IDescriptor>& descriptor, double& value) {
  auto numeric = descriptor.As<INumericDescriptor>();
  value = numeric ? numeric->NumericValue() : 0.0;
  return static_cast<bool>(numeric);
}

}  // namespace Kestro::Core
