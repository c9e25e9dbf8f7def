/*
 * Converts doubles, scaled currency amounts, integers and Booleans to text and reads most of them
 * back. Floating-point output is centred on FloatToStrF, which rounds to decimal digits before
 * laying them out. Input goes through a validating parser, TryStrToFloat or ParseInteger, and
 * Boolean input falls back on the float parser. The wrappers around a parser share its rules and
 * differ only in how they report failure: the Try forms return false, the plain forms throw
 * EConvertError, and the Def forms return the given default. Float overloads without a settings
 * argument pass on FormatSettings().
 */
#include "RTL/Kestro.RTL.Format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "RTL/Kestro.RTL.Format.Internal.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

using namespace FormatInternal;

// --- floating point ----------------------------------------------------------

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings) {
  // Has to come first, because the digit extraction expects printf output with an exponent, which
  // NaN and infinities don't have.
  if (!std::isfinite(value)) return SpecialText(value);
  precision = std::clamp(precision, 1, 18);
  const char sep = settings.DecimalSeparator;
  switch (format) {
    case TFloatFormat::ffGeneral: {
      // With 9999 decimals allowed, even the smallest double's exponent leaves `precision` as the
      // only effective limit.
      const TDecimal d = FloatToDecimal(value, precision, 9999);
      return GeneralText(d, precision, std::clamp(digits, 0, 4), sep);
    }
    case TFloatFormat::ffExponent: {
      const TDecimal d = FloatToDecimal(value, precision, 9999);
      std::string out = d.Negative && !d.Digits.empty() ? "-" : "";
      // Pads to the full precision, unlike the general format: 1234.5 with precision 3 and digits
      // 2 gives 1.23E+03, and 2 gives 2.00E+00.
      const std::string all = DigitsOrZeros(d.Digits, 0, precision);
      out += all[0];
      if (precision > 1) {
        out += sep;
        out += all.substr(1);
      }
      out += 'E';
      // Zero has no meaningful Exponent, so it is written with exponent 0.
      out += ExponentText(d.Digits.empty() ? 0 : d.Exponent - 1, std::clamp(digits, 0, 4), true);
      return out;
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
      digits = std::clamp(digits, 0, 18);
      // Here `digits` controls the rounding; `precision` counts only in the fallback below.
      const TDecimal d = FloatToDecimal(value, 18, digits);
      // An integer part longer than 18 places would need digits that were never extracted. Such
      // values turn scientific, without grouping or currency string: 1e17 stays fixed, 1e18 has
      // Exponent 19 and becomes 1E18.
      if (d.Exponent > 18 && !d.Digits.empty())
        return GeneralText(FloatToDecimal(value, precision, 9999), precision, 0, sep);
      std::string intPart, fracPart;
      FixedParts(d, digits, intPart, fracPart);
      if (format != TFloatFormat::ffFixed)
        intPart = GroupThousands(intPart, settings.ThousandSeparator);
      std::string amount = intPart;
      if (digits > 0) {
        amount += sep;
        amount += fracPart;
      }
      // Tested after rounding, so -0.001 with two decimals shows as 0.00 without a minus.
      const bool negative = d.Negative && !d.Digits.empty();
      if (format == TFloatFormat::ffCurrency) return CurrencyText(amount, negative, settings);
      return negative ? "-" + amount : amount;
    }
  }
  return {};
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, FormatSettings());
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
  // Fifteen significant digits hide binary noise, so 0.1 reads "0.1". Neighbouring doubles can
  // therefore share one text, and reading it back may not restore the exact value.
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, settings);
}

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

std::string CurrToStr(int64_t scaled, const TFormatSettings& settings) {
  // Exact: integer part and up to four decimals without trailing zeros.
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose positive counterpart
  // doesn't fit the signed type.
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out = negative ? "-" : "";
  out += std::to_string(a / 10000);
  uint64_t frac = a % 10000;
  if (frac != 0) {
    char buf[8];
    // The leading zeros carry the place value: 10500 leaves 500, which becomes "0500" and then
    // "05", giving 1.05.
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f = buf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += settings.DecimalSeparator;
    out += f;
  }
  return out;
}

std::string CurrToStr(int64_t scaled) { return CurrToStr(scaled, FormatSettings()); }

// --- FormatFloat ---------------------------------------------------------------

int64_t BankersRound(double value) {
  const double r = std::nearbyint(value);  // the default mode rounds half to even
  // Written as a negated range test so that NaN, which fails both comparisons, throws too. The
  // upper bound is exclusive because 2^63 itself doesn't fit, and casting an out-of-range double
  // is undefined.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw EInvalidOp("Invalid floating point operation");
  return static_cast<int64_t>(r);
}

// Leaves `out` untouched when it returns false.
bool TryStrToFloat(std::string_view s, double& out, const TFormatSettings& settings) noexcept {
  std::string_view t = TrimSpacesAndTabs(s);
  if (t.empty()) return false;
  std::string upper = UpperCaseAZ(t);
  if (upper == "NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (upper == "INF" || upper == "+INF") {
    out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (upper == "-INF") {
    out = -std::numeric_limits<double>::infinity();
    return true;
  }
  // Validate the shape ourselves and hand strtod a "." text.
  std::string norm;
  size_t i = 0;
  // Only one sign is taken, and `t` is known to be non-empty here.
  if (t[i] == '+' || t[i] == '-') norm += t[i++];
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    norm += t[i++];
    digits = true;
  }
  if (i < t.size() && t[i] == settings.DecimalSeparator) {
    norm += '.';
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      norm += t[i++];
      digits = true;
    }
  }
  // A digit on either side of the separator is enough: ".5" and "5." pass, while "." or a lone
  // sign fails.
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    norm += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) norm += t[i++];
    bool expDigits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      norm += t[i++];
      expDigits = true;
    }
    if (!expDigits) return false;
  }
  // Anything left over rejects the text, including thousand separators and the hexadecimal forms
  // strtod itself would accept.
  if (i != t.size()) return false;
  // strtod sets errno on a range error but doesn't clear it on success, so an old ERANGE would be
  // misread.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(norm.c_str(), &end);
  // Only overflow is refused. Underflow may also report ERANGE, but its tiny or zero result is
  // accepted, so "1e-400" reads as 0.
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

bool TryStrToFloat(std::string_view s, double& out) noexcept {
  return TryStrToFloat(s, out, FormatSettings());
}

double StrToFloat(std::string_view s, const TFormatSettings& settings) {
  double v;
  if (!TryStrToFloat(s, v, settings))
    throw EConvertError(Quoted(s) + " is not a valid floating point value");
  return v;
}

double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings()); }

double StrToFloatDef(std::string_view s, double def) noexcept {
  double v;
  return TryStrToFloat(s, v) ? v : def;
}

// --- integers ------------------------------------------------------------------

std::string IntToStr(int64_t value) { return std::to_string(value); }
std::string UIntToStr(uint64_t value) { return std::to_string(value); }

// `digits` is a minimum, capped at 32, and never shortens the number: 255 gives "00FF" for 4 and
// "FF" for 1.
std::string IntToHex(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  std::string s = buf;
  digits = std::min(digits, 32);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}
std::string IntToHex(int64_t value, int digits) {
  return IntToHex(static_cast<uint64_t>(value), digits);
}
std::string IntToHex(int32_t value, int digits) {
  // Going through uint32_t first prevents sign extension, so -1 gives eight F digits rather than
  // sixteen.
  return IntToHex(static_cast<uint64_t>(static_cast<uint32_t>(value)), digits);
}

namespace {

// Integer text: leading blanks, sign, "$" / "0x" / "x"
// hexadecimal prefixes, digits, nothing after. Decimal numbers must fit the
// signed range (given by `maxPositive`, the negative side one more); hex
// numbers the unsigned range of `bits`.
bool ParseInteger(std::string_view s, int bits, bool isUnsigned, uint64_t& magnitude,
                  bool& negative) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  negative = false;
  // The sign precedes any prefix, so "-$10" is read as minus 16.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  }
  // Rejects empty text as well as a sign or prefix with no digits after it.
  if (i >= s.size()) return false;
  // Shifting a 64-bit value by 64 is undefined, so that width is handled separately.
  const uint64_t unsignedMax = bits == 64 ? ~0ULL : ((1ULL << bits) - 1);
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    const int d = (ch >= '0' && ch <= '9') ? ch - '0'
                  : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                  : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
    if (d < 0 || (!hex && d > 9)) return false;
    const uint64_t base = hex ? 16 : 10;
    // Checks before multiplying, so `v` can't wrap. For 32 bits, 429496729 may be followed by 5,
    // as 4294967290 / 10 is 429496729, but not by 6.
    if (v > (unsignedMax - static_cast<uint64_t>(d)) / base) return false;
    v = v * base + static_cast<uint64_t>(d);
  }
  // Hex digits are taken as a bit pattern and skip this limit: for int32_t "$FFFFFFFF" is -1,
  // while decimal "2147483648" fails and "-2147483648" passes.
  if (!hex && !isUnsigned) {
    const uint64_t posMax = unsignedMax >> 1;
    if (v > posMax + (negative ? 1 : 0)) return false;
  }
  // For unsigned types "-0" is accepted and "-1" is not; a negative hex text passes and wraps
  // around.
  if (isUnsigned && negative && v != 0 && !hex) return false;
  magnitude = v;
  return true;
}

// The integer readers of every width: T's size and signedness give the range.
// A negative text is negated in 64 bits and cut to T, which is the
// two's-complement negation in T.
template <class T>
bool TryStrToInteger(std::string_view s, T& out) noexcept {
  uint64_t m;
  bool neg;
  if (!ParseInteger(s, static_cast<int>(sizeof(T) * 8), std::is_unsigned_v<T>, m, neg)) return false;
  // For "-5" as int32_t, 0 - 5 wraps to a 64-bit pattern whose low 32 bits are FFFFFFFB, which is
  // -5. `out` is written only on success.
  out = static_cast<T>(neg ? 0 - m : m);
  return true;
}

template <class T>
T StrToInteger(std::string_view s) {
  T v;
  if (!TryStrToInteger(s, v)) throw EConvertError(Quoted(s) + " is not a valid integer value");
  return v;
}

template <class T>
T StrToIntegerDef(std::string_view s, T def) noexcept {
  T v;
  return TryStrToInteger(s, v) ? v : def;
}

}  // namespace

bool TryStrToInt(std::string_view s, int32_t& out) noexcept { return TryStrToInteger(s, out); }
int32_t StrToInt(std::string_view s) { return StrToInteger<int32_t>(s); }
int32_t StrToIntDef(std::string_view s, int32_t def) noexcept { return StrToIntegerDef(s, def); }
bool TryStrToInt64(std::string_view s, int64_t& out) noexcept { return TryStrToInteger(s, out); }
int64_t StrToInt64(std::string_view s) { return StrToInteger<int64_t>(s); }
int64_t StrToInt64Def(std::string_view s, int64_t def) noexcept { return StrToIntegerDef(s, def); }
bool TryStrToUInt64(std::string_view s, uint64_t& out) noexcept { return TryStrToInteger(s, out); }
uint64_t StrToUInt64(std::string_view s) { return StrToInteger<uint64_t>(s); }

// --- Booleans ------------------------------------------------------------------

std::string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return BooleanText(value);
  // Both texts read back correctly, as TryStrToBool takes any nonzero number as true.
  return value ? "-1" : "0";
}

bool TryStrToBool(std::string_view s, bool& out) noexcept {
  if (SameTextAZ(s, BooleanText(true))) {
    out = true;
    return true;
  }
  if (SameTextAZ(s, BooleanText(false))) {
    out = false;
    return true;
  }
  // Numbers are tried after the two words, with the default settings. NaN compares unequal to 0,
  // so "NAN" counts as true.
  double d;
  if (TryStrToFloat(s, d)) {
    out = d != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view s) {
  bool b;
  if (!TryStrToBool(s, b)) throw EConvertError(Quoted(s) + " is not a valid boolean value");
  return b;
}

bool StrToBoolDef(std::string_view s, bool def) noexcept {
  bool b;
  return TryStrToBool(s, b) ? b : def;
}

}  // namespace Kestro::Core
