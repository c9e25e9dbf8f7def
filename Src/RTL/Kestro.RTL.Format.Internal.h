// Pieces shared by the number, picture and date formats of
// Kestro.RTL.Format.h: the decimal digits of a double
// and the texts built from them. Only the Format units include this header.
#pragma once

#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core::FormatInternal {

// `s` in single quotes, for error messages.
std::string Quoted(std::string_view s);

// A finite value as significant decimal digits: value = 0.D1D2... * 10^Exponent.
// Digits holds no trailing zeros; zero has no digits.
struct TDecimal {
  bool Negative = false;
  int Exponent = 0;
  std::string Digits;
};

// The value's digits, correctly rounded to 18 significant digits.
TDecimal ToDecimal(double value);
// Keeps `count` significant digits, rounding half away from zero.
void RoundSignificant(TDecimal& d, int count);
// At most `precision` significant digits and at most `decimals` digits after
// the decimal point.
TDecimal FloatToDecimal(double value, int precision, int decimals);
// "NAN", "INF" or "-INF".
std::string SpecialText(double value);
// `count` digits of `digits` from index `from`, padded with zeros.
std::string DigitsOrZeros(const std::string& digits, int from, int count);
// The exponent with at least `minDigits` digits; "+" when `alwaysSign`.
std::string ExponentText(int exponent, int minDigits, bool alwaysSign);
// The general text of a decimal: scientific when the decimal exponent exceeds
// `precision` or lies below -3 (values under 0.0001), fixed otherwise.
std::string GeneralText(const TDecimal& d, int precision, int expDigits, char decimalSep);
// Integer digits (at least "0") of a fixed-point decimal, and its `decimals`
// fraction digits.
void FixedParts(const TDecimal& d, int decimals, std::string& intPart, std::string& fracPart);
// `intPart` with `sep` between groups of three digits.
std::string GroupThousands(const std::string& intPart, char sep);
// A currency amount placed with the currency string as the settings say.
std::string CurrencyText(const std::string& amount, bool negative, const TFormatSettings& s);

}  // namespace Kestro::Core::FormatInternal
