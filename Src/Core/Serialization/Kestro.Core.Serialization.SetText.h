// Sets of enumeration values and their bracketed text form "[a,b]", as
// stored files write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"

namespace Kestro::Core {

class TSetUtils {
 public:
  // "[" + the names of the members, in ordinal order, joined by "," + "]";
  // "[]" for the empty set; empty when `setType` is not a set type.
  // Ordinals above 31 are never members.
  static std::string SetToStringQX(const TTypeInfo* setType, uint32_t value);
  // Reads "[a, b]", "a,b" and the like; the empty text is the empty set.
  // Names are matched without regard to letter case; an unknown name raises
  // EConvertError "Invalid Enum Value!". Ordinals above 31 are ignored.
  static uint32_t StringToSetQX(const TTypeInfo* setType, std::string_view text);
};

}  // namespace Kestro::Core
