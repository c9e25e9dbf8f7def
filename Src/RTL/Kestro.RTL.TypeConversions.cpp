/*
 * Turns Booleans and characters into text and back, leaving the actual formatting, parsing and
 * comparison to other runtime units.
 */
#include "RTL/Kestro.RTL.TypeConversions.h"

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

std::string BooleanToString(bool b) { return BooleanText(b); }

std::string BooleanToText(bool b) { return BooleanToString(b); }

bool StringToBoolean(std::string_view text) { return SameTextAZ(text, BooleanText(true)); }

std::string BooleanToPlusMinus(bool b) { return b ? "+" : "-"; }

std::string CharToHex(char16_t c) { return IntToHex(static_cast<uint64_t>(c), 2); }

char16_t HexToChar(std::string_view text) {
  // The length counts UTF-16 units, so codes above 0xFF, which CharToHex writes with more than two
  // digits, cannot be read back here.
  if (Utf16Length(text) != 2) throw EConvertError("Bad format of HexStr : " + std::string(text));
  return static_cast<char16_t>(StrToInt("$" + std::string(text)));
}

}  // namespace Kestro::Core
