/*
 * Turns a double into decimal digits and builds number texts from them. A value goes through
 * ToDecimal and FloatToDecimal, where all rounding happens; the text builders after that only
 * place, pad and group characters. Nothing is kept between calls, so the TDecimal handed along is
 * the only link between the steps. NaN and infinities have to be diverted to SpecialText before
 * this path starts. A result of zero is recognised by empty Digits, since Exponent may keep a
 * leftover value.
 */
#include "RTL/Kestro.RTL.Format.Internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core::FormatInternal {

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// --- decimal digits of a double ----------------------------------------------

TDecimal ToDecimal(double value) {
  TDecimal d;
  d.Negative = std::signbit(value);
  const double a = std::fabs(value);
  // For -0.0 this returns with Negative set, so text builders must test Digits before writing a
  // sign.
  if (a == 0) return d;
  char buf[64];
  // One digit before the point and 17 after it make 18 significant digits.
  std::snprintf(buf, sizeof buf, "%.17e", a);
  // "D.DDDDDDDDDDDDDDDDDe+XX"
  std::string digits;
  const char* p = buf;
  // Copying digit characters only skips the decimal point, whichever character the C locale uses
  // for it.
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  // printf writes one digit before the point and TDecimal none, hence the + 1: 250 prints as
  // 2.5e+02 with more zeros and becomes Digits "25", Exponent 3.
  d.Exponent = std::atoi(p + 1) + 1;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  d.Digits = digits;
  return d;
}

void RoundSignificant(TDecimal& d, int count) {
  if (static_cast<int>(d.Digits.size()) <= count) return;
  if (count < 0) {
    d.Digits.clear();
    return;
  }
  // The first dropped digit decides alone, because 5 or more there already means at least half a
  // unit.
  const bool up = d.Digits[static_cast<size_t>(count)] >= '5';
  d.Digits.resize(static_cast<size_t>(count));
  if (up) {
    int i = count - 1;
    while (i >= 0 && d.Digits[static_cast<size_t>(i)] == '9') {
      d.Digits[static_cast<size_t>(i)] = '0';
      --i;
    }
    // The carry ran off the front: "996" cut to two digits goes "99", "00", "100", so Exponent
    // grows by one and the length is cut back to two. With Exponent 1 that is 9.96 becoming 10.
    if (i < 0) {
      d.Digits.insert(d.Digits.begin(), '1');
      d.Exponent += 1;
      d.Digits.resize(std::max(count, 1));
    } else {
      d.Digits[static_cast<size_t>(i)] += 1;
    }
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
}

TDecimal FloatToDecimal(double value, int precision, int decimals) {
  TDecimal d = ToDecimal(value);
  RoundSignificant(d, 18);
  if (d.Digits.empty()) return d;
  // The stricter limit wins. 1234.567 has Exponent 4, so two decimals allow 4 + 2 = 6 digits,
  // giving 1234.57.
  int keep = std::min(precision, d.Exponent + decimals);
  if (keep < 0) {
    d.Digits.clear();
  } else if (keep == 0) {
    // Only the rounding of the first digit can leave anything.
    if (d.Digits[0] >= '5') {
      // 0.006 at two decimals has Exponent -2 and keep 0; its 6 rounds up to "1" with Exponent -1,
      // which is 0.01.
      d.Digits = "1";
      d.Exponent += 1;
    } else {
      d.Digits.clear();
    }
  } else {
    RoundSignificant(d, keep);
  }
  return d;
}

std::string SpecialText(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

std::string DigitsOrZeros(const std::string& digits, int from, int count) {
  std::string out;
  // Indexes before the first digit also give '0'. FixedParts relies on this: 0.05 has Digits "5"
  // and Exponent -1, so three decimals read indexes -1, 0, 1 and yield "050".
  for (int i = from; i < from + count; ++i)
    out += (i >= 0 && i < static_cast<int>(digits.size())) ? digits[static_cast<size_t>(i)] : '0';
  return out;
}

std::string ExponentText(int exponent, int minDigits, bool alwaysSign) {
  std::string out;
  if (exponent < 0)
    out += '-';
  else if (alwaysSign)
    out += '+';
  std::string num = std::to_string(std::abs(exponent));
  if (static_cast<int>(num.size()) < minDigits)
    num.insert(0, static_cast<size_t>(minDigits) - num.size(), '0');
  return out + num;
}

std::string GeneralText(const TDecimal& d, int precision, int expDigits, char decimalSep) {
  // Leaving before the sign is added keeps a negative zero from showing as "-0".
  if (d.Digits.empty()) return "0";
  std::string out = d.Negative ? "-" : "";
  const int n = static_cast<int>(d.Digits.size());
  // 0.0001 has Exponent -3 and stays fixed, while 0.00001 has -4 and becomes 1E-5.
  if (d.Exponent > precision || d.Exponent < -3) {
    out += d.Digits[0];
    if (n > 1) {
      out += decimalSep;
      out += d.Digits.substr(1);
    }
    out += 'E';
    out += ExponentText(d.Exponent - 1, std::min(expDigits, 4), false);
    return out;
  }
  if (d.Exponent <= 0) {
    out += '0';
    out += decimalSep;
    out.append(static_cast<size_t>(-d.Exponent), '0');
    out += d.Digits;
    return out;
  }
  out += DigitsOrZeros(d.Digits, 0, d.Exponent);
  if (n > d.Exponent) {
    out += decimalSep;
    out += d.Digits.substr(static_cast<size_t>(d.Exponent));
  }
  return out;
}

// Digits past `decimals` are cut off, not rounded, so the caller rounds with FloatToDecimal first.
void FixedParts(const TDecimal& d, int decimals, std::string& intPart, std::string& fracPart) {
  intPart = d.Exponent > 0 ? DigitsOrZeros(d.Digits, 0, d.Exponent) : "0";
  fracPart = DigitsOrZeros(d.Digits, d.Exponent, decimals);
}

std::string GroupThousands(const std::string& intPart, char sep) {
  std::string out;
  const size_t n = intPart.size();
  for (size_t i = 0; i < n; ++i) {
    // Counts from the right: in "1234567" separators fall where 6 and 3 digits remain. A sign
    // would be counted as a digit, so it must be added afterwards.
    if (i > 0 && (n - i) % 3 == 0 && sep != '\0') out += sep;
    out += intPart[i];
  }
  return out;
}

// `amount` comes without a sign, as the negative layouts supply the minus or parentheses
// themselves. Setting values outside the listed cases get the same layout as 0.
std::string CurrencyText(const std::string& amount, bool negative, const TFormatSettings& s) {
  const std::string& c = s.CurrencyString;
  if (!negative) {
    switch (s.CurrencyFormat) {
      case 1: return amount + c;
      case 2: return c + " " + amount;
      case 3: return amount + " " + c;
      default: return c + amount;
    }
  }
  switch (s.NegCurrFormat) {
    case 1: return "-" + c + amount;
    case 2: return c + "-" + amount;
    case 3: return c + amount + "-";
    case 4: return "(" + amount + c + ")";
    case 5: return "-" + amount + c;
    case 6: return amount + "-" + c;
    case 7: return amount + c + "-";
    case 8: return "-" + amount + " " + c;
    case 9: return "-" + c + " " + amount;
    case 10: return amount + " " + c + "-";
    case 11: return c + " " + amount + "-";
    case 12: return c + " -" + amount;
    case 13: return amount + "- " + c;
    case 14: return "(" + c + " " + amount + ")";
    case 15: return "(" + amount + " " + c + ")";
    default: return "(" + c + amount + ")";
  }
}

}  // namespace Kestro::Core::FormatInternal
