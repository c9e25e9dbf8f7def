// Conversions of Booleans and characters to and from their text forms, as
// persistence, variables and scripts write them.
#pragma once

#include <string>
#include <string_view>

namespace Kestro::Core {

// "True" or "False" (BooleanText of the runtime base).
std::string BooleanToString(bool b);
std::string BooleanToText(bool b);
// True only when the text is "True" in any letter case.
bool StringToBoolean(std::string_view text);
// "+" for true, "-" for false.
std::string BooleanToPlusMinus(bool b);
// The character code (a UTF-16 code unit) as upper-case hexadecimal, at least
// two digits.
std::string CharToHex(char16_t c);
// The character whose code the two hexadecimal digits give. Any length other
// than 2 raises EConvertError "Bad format of HexStr : " + text; digits that
// are not hexadecimal raise the integer-conversion error.
char16_t HexToChar(std::string_view text);

}  // namespace Kestro::Core
