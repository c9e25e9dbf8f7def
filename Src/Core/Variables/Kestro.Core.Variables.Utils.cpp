/*
 * Turns a default text into a typed value and supplies the starting value where that text is
 * empty. The result of CreateDefaultValue can be handed on to TypedDefaultValue when the
 * variable's type is known.
 */
#include "Core/Variables/Kestro.Core.Variables.Utils.h"

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {
// The parse failures. A text that reads exactly as one of these is taken as
// a failed parse, as the typing always did.
constexpr int32_t NoInteger = -989898999;
constexpr double NoFloat = -0.989898999;
}  // namespace

Variant TypedDefaultValue(TVariableType type, const Variant& value) {
  if (!value.IsEmpty() && !(value.IsString() && value.ToString().empty())) return value;
  switch (type) {
    case TVariableType::btInteger: return Variant(int64_t{0});
    case TVariableType::btDouble: return Variant(0.0);
    case TVariableType::btBoolean: return Variant(false);
    case TVariableType::btDateTime: return Variant::FromDate(0);
    default: return value;
  }
}

Variant CreateDefaultValue(const Variant& value) {
  Variant result = value;
  const std::string original = VarToStr(value);
  const std::string text = LowerCaseAZ(original);
  // Only the first characters count, so a word such as "xenon" returns here as well, unchanged.
  if (text.starts_with("0x") || text.starts_with("x") || text.starts_with("$")) return result;

  int32_t intCandidate = NoInteger;
  // A text with a "." skips the integer attempt. "3000000000" does not fit 32 bits, so it fails
  // here and the float attempt below makes it a double.
  if (text.find('.') == std::string::npos && !TryStrToInt(original, intCandidate)) intCandidate = NoInteger;
  double floatCandidate = NoFloat;
  if (!TryStrToFloat(original, floatCandidate)) floatCandidate = NoFloat;

  if (intCandidate != NoInteger)
    result = Variant(intCandidate);
  else if (floatCandidate != NoFloat)
    result = Variant(floatCandidate);
  else if (SameTextAZ(original, BooleanText(true)))
    result = Variant(true);
  else if (SameTextAZ(original, BooleanText(false)))
    result = Variant(false);

  // Callers can rely on getting a value that is neither Empty nor Null.
  if (result.IsEmptyOrNull()) result = Variant(std::string());
  return result;
}

}  // namespace Kestro::Core
