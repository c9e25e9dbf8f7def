/*
 * Classifies variants for naming and conversion; only the dispatch test actually tries a
 * conversion, the others read the value's state or type code.
 */
#include "Core/Utils/Kestro.Core.Utils.VariantTypes.h"

namespace Kestro::Core {

int32_t VarToInt(const Variant& v) { return v.IsNull() ? 0 : v.ToInteger(); }

bool TVariantUtils::VarIsEmptyOrNull(const Variant& v) noexcept { return v.IsEmptyOrNull(); }

std::string TVariantUtils::VarTypeName(uint16_t typeCode) {
  // Bits above the low twelve are dropped, so 0x2008 is named like 8, "String".
  switch (typeCode & 0xFFF) {
    case 0: case 1: case 2: case 3: case 15: case 16: return "Integer";
    case 4: return "Single";
    case 5: case 14: return "Double";
    case 6: return "Currency";
    case 7: return "Date";
    case 8: case 256: case 258: return "String";
    case 9: return "Object";
    case 10: return "Error";
    case 11: return "Boolean";
    case 12: case 13: return "Variant";
    case 17: return "Byte";
    case 18: return "Word";
    case 19: return "Cardinal";
    case 20: return "Int64";
    default: return "OleVariant";
  }
}

bool TVariantUtils::VarCanConvertToString(const Variant& v) {
  // The type must match exactly: an array of dispatch objects skips the trial conversion and is
  // refused by the array test below.
  if (v.VarType() == varDispatch) {
    try {
      (void)v.ToString();
      return true;
    } catch (const Exception&) {
      return false;
    }
  }
  return v.VarType() != varUnknown && (v.VarType() & varArray) == 0;
}

}  // namespace Kestro::Core
