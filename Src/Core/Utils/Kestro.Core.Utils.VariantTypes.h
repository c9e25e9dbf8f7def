// Variant type names and tests used by variables and persistence.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

// 0 for a Null variant, else the variant converted to a 32-bit integer
// (conversion errors propagate).
int32_t VarToInt(const Variant& v);

class TVariantUtils {
 public:
  static bool VarIsEmptyOrNull(const Variant& v) noexcept;
  // The engine's display name of a type code (by code and 0xFFF): "Integer",
  // "Single", "Double", "Currency", "Date", "String", "Object", "Error",
  // "Boolean", "Variant", "Byte", "Word", "Cardinal", "Int64"; "OleVariant"
  // for everything else.
  static std::string VarTypeName(uint16_t typeCode);
  // A dispatch object: whether converting it to text succeeds. Otherwise true
  // unless the value is an unknown interface or an array.
  static bool VarCanConvertToString(const Variant& v);
};

}  // namespace Kestro::Core
