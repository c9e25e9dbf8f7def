/*
 * Converts numbers, currency amounts, Booleans, dates and times to text and back, guided by a
 * TFormatSettings that holds separators, names and patterns. A double is first turned into decimal
 * digits with an exponent, rounded on those digits, and then laid out in general, exponent, fixed
 * or picture form. Parsing rests on Try functions that report failure as false, and the throwing
 * and default-value forms are thin layers over them. Overloads without a settings argument read
 * the one shared instance from FormatSettings(), so a change to it shows in later calls.
 */
#include "Core/Utils/RTL/Kestro.Core.RTL.Format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"

namespace Kestro::Core {

// Starts from the member defaults of TFormatSettings and replaces the date and time parts.
// DateSeparator is set together with the patterns because the patterns contain a literal "-",
// while ScanDate takes its separator from the setting and just the field order from
// ShortDateFormat.
TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings s;
  s.DateSeparator = '-';
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongDateFormat = "yyyy-mm-dd";
  s.ShortTimeFormat = "hh:nn";
  s.LongTimeFormat = "hh:nn:ss";
  return s;
}

// The instance is created on the first call and shared by the whole process. It is handed out by
// mutable reference, so code that changes it must keep that apart from threads that are formatting
// or parsing.
TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs but not line breaks, so a number followed by a newline still fails to
// parse. The result is a view into the same text.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// --- decimal digits of a double ----------------------------------------------

// A finite value as significant decimal digits: value = 0.D1D2... * 10^Exponent.
// Digits holds no trailing zeros; zero has no digits.
struct TDecimal {
  // Set for negative zero too, and kept when rounding removes all digits. Callers therefore check
  // that Digits is not empty before they write a minus.
  bool Negative = false;
  // Where the decimal point falls, counted from the front of Digits: 123.45 is "12345" with
  // Exponent 3, and 0.05 is "5" with Exponent -1.
  int Exponent = 0;
  std::string Digits;
};

// The value's digits, correctly rounded to 18 significant digits (the
// precision the original's extended type carried).
TDecimal ToDecimal(double value) {
  TDecimal d;
  d.Negative = std::signbit(value);
  const double a = std::fabs(value);
  if (a == 0) return d;
  char buf[64];
  // One digit before the point and 17 after it make the 18 significant digits. The loop below
  // collects digits alone, so it does not matter which point character the C locale prints.
  std::snprintf(buf, sizeof buf, "%.17e", a);
  // "D.DDDDDDDDDDDDDDDDDe+XX"
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  // printf puts the point after the first digit and TDecimal puts it before, hence the extra 1:
  // 123.45 prints with e+02 and gets Exponent 3.
  d.Exponent = std::atoi(p + 1) + 1;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  d.Digits = digits;
  return d;
}

// Keeps `count` significant digits, rounding half away from zero.
void RoundSignificant(TDecimal& d, int count) {
  if (static_cast<int>(d.Digits.size()) <= count) return;
  if (count < 0) {
    d.Digits.clear();
    return;
  }
  // The first dropped digit alone decides, which is enough for rounding half away from zero on a
  // decimal string.
  const bool up = d.Digits[static_cast<size_t>(count)] >= '5';
  d.Digits.resize(static_cast<size_t>(count));
  if (up) {
    int i = count - 1;
    // Carries through trailing nines. If all kept digits are nines, a leading 1 is inserted and
    // the exponent grows: "9996" kept to 3 digits becomes "000", then "1000", is cut back to "100"
    // and is finally trimmed to "1", with Exponent one higher.
    while (i >= 0 && d.Digits[static_cast<size_t>(i)] == '9') {
      d.Digits[static_cast<size_t>(i)] = '0';
      --i;
    }
    if (i < 0) {
      d.Digits.insert(d.Digits.begin(), '1');
      d.Exponent += 1;
      // At least one digit must survive, since with a count of 0 the inserted "1" is the whole
      // result.
      d.Digits.resize(std::max(count, 1));
    } else {
      d.Digits[static_cast<size_t>(i)] += 1;
    }
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
}

// The original's FloatToDecimal: at most `precision` significant digits and at
// most `decimals` digits after the decimal point.
TDecimal FloatToDecimal(double value, int precision, int decimals) {
  TDecimal d = ToDecimal(value);
  RoundSignificant(d, 18);
  if (d.Digits.empty()) return d;
  // Exponent is the number of integer digits, so Exponent + decimals is the number of digits up to
  // the last wanted decimal. 1234.567 with 2 decimals keeps min(15, 4 + 2) = 6 digits, giving
  // 1234.57. Callers pass 9999 as decimals when precision alone should limit the result.
  int keep = std::min(precision, d.Exponent + decimals);
  if (keep < 0) {
    // The first digit lies at least one place beyond the rounding digit, so the value is zero
    // here: 0.004 at one decimal has Exponent -2 and keep -1.
    d.Digits.clear();
  } else if (keep == 0) {
    // Only the rounding of the first digit can leave anything.
    if (d.Digits[0] >= '5') {
      // The value rounds up to one unit in the last wanted place: 0.06 at one decimal has Exponent
      // -1, and becomes the digit 1 with Exponent 0, which is 0.1.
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
  // NaN has to be tested first, because it compares false with everything and would come out as
  // "INF". TryStrToFloat accepts all three words back.
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// Indexes outside the string read as '0' on both sides. That restores trailing zeros removed from
// Digits and supplies the zeros between the point and the first digit: "5" from -1 for 3 places
// gives "050".
std::string DigitsOrZeros(const std::string& digits, int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i)
    out += (i >= 0 && i < static_cast<int>(digits.size())) ? digits[static_cast<size_t>(i)] : '0';
  return out;
}

// minDigits is a lower bound and cuts nothing: 5 with three digits and a forced sign gives "+005",
// while 120 with two digits stays "120".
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
  if (d.Digits.empty()) return "0";
  std::string out = d.Negative ? "-" : "";
  const int n = static_cast<int>(d.Digits.size());
  // Chooses exponent notation when the integer part needs more digits than the precision, or when
  // more than three zeros would follow the point. 0.0001 has Exponent -3 and stays fixed, 0.00001
  // becomes "1E-5", and 1234567 at precision 6 becomes "1.23457E6".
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
  // Pads with zeros when there are fewer digits than integer places: "12" with Exponent 4 is
  // written as 1200.
  out += DigitsOrZeros(d.Digits, 0, d.Exponent);
  if (n > d.Exponent) {
    out += decimalSep;
    out += d.Digits.substr(static_cast<size_t>(d.Exponent));
  }
  return out;
}

// Integer digits (at least "0") of a fixed-point decimal, and its `decimals`
// fraction digits.
void FixedParts(const TDecimal& d, int decimals, std::string& intPart, std::string& fracPart) {
  // The decimal must already be rounded to `decimals` places, because surplus digits are cut off
  // here without rounding.
  intPart = d.Exponent > 0 ? DigitsOrZeros(d.Digits, 0, d.Exponent) : "0";
  fracPart = DigitsOrZeros(d.Digits, d.Exponent, decimals);
}

// A separator goes before a digit when the number of digits from there to the end is a multiple of
// three: in "1234567" that is at 6 and 3 left, giving "1,234,567". The input must carry no sign,
// since it would be counted as a digit. A '\0' separator turns grouping off.
std::string GroupThousands(const std::string& intPart, char sep) {
  std::string out;
  const size_t n = intPart.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0 && sep != '\0') out += sep;
    out += intPart[i];
  }
  return out;
}

// Takes the amount without its sign and lets the pattern number place sign, symbol and spaces.
// With "$" and 1.10, negative pattern 8 gives "-1.10 $". Numbers outside the listed cases use the
// default layout, which is also pattern 0.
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

}  // namespace

// --- floating point ----------------------------------------------------------

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings) {
  // Infinities and NaN must leave here, because ToDecimal expects printed digits and an exponent,
  // which they do not have.
  if (!std::isfinite(value)) return SpecialText(value);
  // The lower bound of 1 guarantees a first digit for the exponent layout, and 18 is as many
  // digits as ToDecimal delivers.
  precision = std::clamp(precision, 1, 18);
  const char sep = settings.DecimalSeparator;
  switch (format) {
    case TFloatFormat::ffGeneral: {
      const TDecimal d = FloatToDecimal(value, precision, 9999);
      return GeneralText(d, precision, std::clamp(digits, 0, 4), sep);
    }
    case TFloatFormat::ffExponent: {
      const TDecimal d = FloatToDecimal(value, precision, 9999);
      std::string out = d.Negative && !d.Digits.empty() ? "-" : "";
      // Unlike the general layout, this one keeps trailing zeros up to the precision: 12.5 with
      // precision 4 and two exponent digits gives "1.250E+01".
      const std::string all = DigitsOrZeros(d.Digits, 0, precision);
      out += all[0];
      if (precision > 1) {
        out += sep;
        out += all.substr(1);
      }
      out += 'E';
      out += ExponentText(d.Digits.empty() ? 0 : d.Exponent - 1, std::clamp(digits, 0, 4), true);
      return out;
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
      digits = std::clamp(digits, 0, 18);
      // Rounds with the full 18 digits; the precision argument matters in this branch just for the
      // fallback below.
      const TDecimal d = FloatToDecimal(value, 18, digits);
      // An integer part longer than 18 digits cannot be written out from the digits held.
      // Precision is at most 18, so GeneralText then uses exponent notation: 1e18 has Exponent 19
      // and prints as "1E18", without grouping or currency symbol.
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
      // The sign is judged after rounding, so -0.001 with two decimals prints "0.00" and not
      // "-0.00".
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
  // Fifteen significant digits hide binary noise, so 0.1 + 0.2 prints as 0.3. The price is that
  // two neighbouring doubles can share one text.
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, settings);
}

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

// The argument counts ten-thousandths: 12345 gives "1.2345" and -5000 gives "-0.5". Working on
// integers avoids any rounding through a double.
std::string CurrToStr(int64_t scaled, const TFormatSettings& settings) {
  // Exact: integer part and up to four decimals without trailing zeros.
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude has no
  // signed counterpart.
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out = negative ? "-" : "";
  out += std::to_string(a / 10000);
  uint64_t frac = a % 10000;
  if (frac != 0) {
    char buf[8];
    // Four digits with leading zeros keep the place value before the trailing zeros are trimmed:
    // 10500 leaves 500, printed as "0500" and cut to "05", so the result is "1.05".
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

namespace {

// The sections of a picture format, split at ";" outside quotes.
std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  // Holds the quote character that is open, so the other kind of quote counts as text inside it.
  // An unclosed quote runs to the end and hides any later ";".
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  // Runs for an empty format as well, which is why FormatFloat may use sections[0] without
  // checking the size.
  sections.push_back(format.substr(start));
  return sections;
}

// The digit layout of one section, filled by AnalysePicture and read by ApplyPicture. The Required
// counts say how many zeros are kept for padding; the Places counts say how many positions the
// text offers.
struct TPicture {
  int IntPlaces = 0;    // "0" and "#" before the decimal point
  int IntRequired = 0;  // from the first "0" on
  int DecPlaces = 0;    // "0" and "#" after the decimal point
  int DecRequired = 0;  // up to the last "0"
  bool Thousands = false;
  bool Scientific = false;
  bool HasPoint = false;
};

TPicture AnalysePicture(std::string_view sec) {
  TPicture p;
  char quote = 0;
  int firstZero = -1;
  for (size_t i = 0; i < sec.size(); ++i) {
    const char c = sec[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if ((c == 'E' || c == 'e') && i + 1 < sec.size() && (sec[i + 1] == '+' || sec[i + 1] == '-')) {
      // An "E" counts as an exponent mark when a sign follows it directly; otherwise it falls
      // through as literal text, here and in ApplyPicture.
      p.Scientific = true;
      break;  // the digits after the exponent belong to the exponent
    } else if (c == '.') {
      if (!p.HasPoint) p.HasPoint = true;
    } else if (c == ',') {
      // A comma anywhere before the point turns grouping on, wherever it stands among the digits.
      // After the point it has no effect, and ApplyPicture leaves it out of the output.
      if (!p.HasPoint) p.Thousands = true;
    } else if (c == '0' || c == '#') {
      if (p.HasPoint) {
        ++p.DecPlaces;
        // Overwritten at each later "0", so it ends as the position of the last one: "0.0#0#"
        // gives 4 decimal places, 3 of them required.
        if (c == '0') p.DecRequired = p.DecPlaces;
      } else {
        if (c == '0' && firstZero < 0) firstZero = p.IntPlaces;
        ++p.IntPlaces;
      }
    }
  }
  p.IntRequired = firstZero < 0 ? 0 : p.IntPlaces - firstZero;
  return p;
}

// Works in two stages: the value becomes an integer and a fraction string, padded and trimmed to
// the counts in p, and then the section is walked once to place them among the literals. The
// digits carry no sign, so a minus appears only when withSign asks for it.
std::string ApplyPicture(std::string_view sec, const TPicture& p, double value, bool withSign,
                         const TFormatSettings& settings) {
  std::string intDigits, fracDigits;
  int exponent = 0;
  if (p.Scientific) {
    // At least one significant digit is kept, even for a section with an exponent but no digit
    // places.
    const int total = std::max(1, p.IntPlaces + p.DecPlaces);
    const TDecimal d = FloatToDecimal(value, total, 9999);
    const int lead = std::max(1, p.IntPlaces);
    // With two integer places, 1234 under "00.0E+00" keeps the digits 123, puts 12 before the
    // point and leaves 4 - 2 = 2, so it prints "12.3E+02". Zero has no digits and gets exponent 0.
    exponent = d.Digits.empty() ? 0 : d.Exponent - lead;
    intDigits = DigitsOrZeros(d.Digits, 0, lead);
    fracDigits = DigitsOrZeros(d.Digits, lead, p.DecPlaces);
    // Drop the integer's leading zeros beyond what the picture requires.
    while (static_cast<int>(intDigits.size()) > std::max(p.IntRequired, 0) && !intDigits.empty() &&
           intDigits[0] == '0')
      intDigits.erase(0, 1);
  } else {
    const TDecimal d = FloatToDecimal(value, 15, p.DecPlaces);
    // Values below 1 start with no integer digit at all, so 0.5 prints ".5" under "#.##". A "0"
    // place brings the zero back through the padding below.
    intDigits = d.Exponent > 0 ? DigitsOrZeros(d.Digits, 0, d.Exponent) : "";
    fracDigits = DigitsOrZeros(d.Digits, d.Exponent, p.DecPlaces);
    if (static_cast<int>(intDigits.size()) < p.IntRequired)
      intDigits.insert(0, static_cast<size_t>(p.IntRequired) - intDigits.size(), '0');
  }
  // Removes only zeros that fall on optional places: 1.5 under "0.00#" starts with the fraction
  // "500" and stops at "50".
  while (static_cast<int>(fracDigits.size()) > p.DecRequired && fracDigits.back() == '0')
    fracDigits.pop_back();
  // Grouping follows the zero padding, so padded zeros are grouped too: 7 under "0,000" becomes
  // "0007" and then "0,007".
  if (p.Thousands) intDigits = GroupThousands(intDigits, settings.ThousandSeparator);

  std::string out = withSign ? "-" : "";
  // Integer digits are written at the first integer place: any surplus at
  // once, then one per remaining place (right-aligned), so that literal text
  // between places stays in position.
  const int intLen = static_cast<int>(intDigits.size());
  int intPlace = 0;  // integer places passed
  bool intWritten = false;
  int fracPos = 0;
  bool afterPoint = false;
  char quote = 0;
  for (size_t i = 0; i < sec.size(); ++i) {
    const char c = sec[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if ((c == 'E' || c == 'e') && p.Scientific && i + 1 < sec.size() &&
               (sec[i + 1] == '+' || sec[i + 1] == '-')) {
      if (!intWritten) {
        out += intDigits;
        intWritten = true;
      }
      out += c;
      const bool always = sec[i + 1] == '+';
      ++i;
      int expDigits = 0;
      // The zeros after the sign set the minimum exponent width and are consumed here, so that the
      // main loop does not take them for digit places.
      while (i + 1 < sec.size() && sec[i + 1] == '0') {
        ++expDigits;
        ++i;
      }
      out += ExponentText(exponent, expDigits, always);
    } else if (c == '.') {
      if (!afterPoint) {
        // With no integer place before the point, the integer part still has to appear: 12.5 under
        // ".00" gives "12.50".
        if (!intWritten) {
          out += intDigits;
          intWritten = true;
        }
        afterPoint = true;
        // The separator is left out once all fraction digits have been trimmed, so 2 under "0.##"
        // gives "2" and not "2.".
        if (!fracDigits.empty()) out += settings.DecimalSeparator;
      }
    } else if (c == ',') {
      // Thousands separation is applied to the digits as a whole.
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        if (fracPos < static_cast<int>(fracDigits.size())) out += fracDigits[static_cast<size_t>(fracPos)];
        ++fracPos;
      } else if (p.Thousands) {
        // Grouped digits contain separators and no longer match the places one to one, so the
        // whole integer goes out at the first place and later places write nothing.
        if (!intWritten) out += intDigits;
        intWritten = true;
      } else {
        const int places = p.IntPlaces;
        if (intPlace == 0) {
          const int surplus = intLen - places;
          if (surplus > 0) out += intDigits.substr(0, static_cast<size_t>(surplus));
        }
        // Each place takes the digit with the same distance from the right-hand end. 5551234 under
        // "000-0000" has 7 digits for 7 places, so the index starts at 0 and the dash lands after
        // the third digit: "555-1234".
        const int idx = intLen - places + intPlace;
        if (idx >= 0) out += intDigits[static_cast<size_t>(idx)];
        ++intPlace;
        intWritten = true;
      }
    } else {
      out += c;
    }
  }
  // Covers sections without any integer place, point or exponent. Position 1 keeps the digits
  // behind the minus that already stands in `out`.
  if (!intWritten) out.insert(withSign ? 1 : 0, intDigits);
  return out;
}

}  // namespace

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return SpecialText(value);
  const auto sections = SplitSections(format);
  if (format.empty()) return FloatToStr(value, settings);
  // Returns the section and whether a minus must be added. An empty second or third section counts
  // as not given, so "0.0;;nil" sends negative numbers to the first section with a minus.
  auto sectionFor = [&](double v) -> std::pair<std::string_view, bool> {
    if (v < 0) {
      if (sections.size() > 1 && !sections[1].empty()) return {sections[1], false};
      return {sections[0], true};
    }
    if (v == 0 && sections.size() > 2 && !sections[2].empty()) return {sections[2], false};
    return {sections[0], false};
  };
  auto [sec, sign] = sectionFor(value);
  TPicture pic = AnalysePicture(sec);
  // A value that rounds to zero under its section's picture uses the zero
  // section.
  if (value != 0 && !pic.Scientific) {
    // The section was chosen by the exact value, but the reader sees the rounded one. 0.004 under
    // "0.00;;nil" has no digits left at two decimals, so the section changes to "nil", and its own
    // picture must be analysed before use. Scientific sections keep significant digits and so
    // cannot round a nonzero value to zero.
    const TDecimal d = FloatToDecimal(value, 15, pic.DecPlaces);
    if (d.Digits.empty()) {
      if (sections.size() > 2 && !sections[2].empty()) {
        sec = sections[2];
        pic = AnalysePicture(sec);
      }
      sign = false;
    }
  }
  return ApplyPicture(sec, pic, value, sign, settings);
}

std::string FormatFloat(std::string_view format, double value) {
  return FormatFloat(format, value, FormatSettings());
}

int64_t BankersRound(double value) {
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(value);  // the default mode rounds half to even
  // Written as a negated range test so that NaN, which fails both comparisons, throws as well. The
  // upper limit is exclusive because the largest int64_t has no exact double; the next one up is
  // already out of range.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw EInvalidOp("Invalid floating point operation");
  return static_cast<int64_t>(r);
}

bool TryStrToFloat(std::string_view s, double& out, const TFormatSettings& settings) noexcept {
  // `out` is assigned just before each successful return, so a failed call leaves the caller's
  // value unchanged.
  std::string_view t = TrimBlanks(s);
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
  if (t[i] == '+' || t[i] == '-') norm += t[i++];
  // Tracks digits on either side of the separator together: "5." and ".5" pass when "." is the
  // separator, while a lone "." or sign fails.
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    norm += t[i++];
    digits = true;
  }
  // Only the configured decimal separator is recognised, and grouping is not: with "." as
  // separator, "1,234.5" stops at the comma and fails the end check below.
  if (i < t.size() && t[i] == settings.DecimalSeparator) {
    norm += '.';
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      norm += t[i++];
      digits = true;
    }
  }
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
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused, where strtod would
    // read the 1 and stop.
    if (!expDigits) return false;
  }
  if (i != t.size()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(norm.c_str(), &end);
  // Overflow is a failure, but ERANGE is also reported for results too close to zero. Those are
  // accepted as the tiny value or zero that strtod returns.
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
  // The default stands in for malformed text and for overflow alike; callers that must tell them
  // from a real value need the Try form.
  return TryStrToFloat(s, v) ? v : def;
}

// --- integers ------------------------------------------------------------------

std::string IntToStr(int64_t value) { return std::to_string(value); }
std::string UIntToStr(uint64_t value) { return std::to_string(value); }

// digits is a minimum width capped at 32, and longer numbers are not cut: 255 with 4 digits gives
// "00FF".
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
  // Narrowing to 32 bits before widening stops sign extension, so -1 gives "FFFFFFFF" here and
  // sixteen F's in the int64_t overload.
  return IntToHex(static_cast<uint64_t>(static_cast<uint32_t>(value)), digits);
}

namespace {

// The original's Val for integers: leading blanks, sign, "$" / "0x" / "x"
// hexadecimal prefixes, digits, nothing after. Decimal numbers must fit the
// signed range (given by `maxPositive`, the negative side one more); hex
// numbers the unsigned range of `bits`.
bool ParseInteger(std::string_view s, int bits, bool isUnsigned, uint64_t& magnitude,
                  bool& negative) {
  // Delivers the sign and the magnitude apart, so that the caller can negate in unsigned
  // arithmetic. Blanks are skipped in front but not behind, and tabs are not skipped at all.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  negative = false;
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
  // Empty text, a sign alone and a bare prefix such as "$" all end here.
  if (i >= s.size()) return false;
  // Shifting a 64-bit value by 64 is undefined, so the full width needs its own case.
  const uint64_t unsignedMax = bits == 64 ? ~0ULL : ((1ULL << bits) - 1);
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    const int d = (ch >= '0' && ch <= '9') ? ch - '0'
                  : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                  : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
    if (d < 0 || (!hex && d > 9)) return false;
    const uint64_t base = hex ? 16 : 10;
    // Checks before multiplying, so v cannot wrap. For 32 bits, "4294967296" reaches v = 429496729
    // with d = 6; the limit is (4294967295 - 6) / 10 = 429496728, so it is refused, whereas a
    // final 5 passes.
    if (v > (unsignedMax - static_cast<uint64_t>(d)) / base) return false;
    v = v * base + static_cast<uint64_t>(d);
  }
  if (!hex && !isUnsigned) {
    const uint64_t posMax = unsignedMax >> 1;
    // For 32 bits this admits 2147483647 and -2147483648. Hexadecimal skips the test and may fill
    // all bits, so "$FFFFFFFF" reaches TryStrToInt as -1.
    if (v > posMax + (negative ? 1 : 0)) return false;
  }
  // "-0" passes as zero, and negative hexadecimal passes as a bit pattern: "-$1" becomes the
  // largest value once TryStrToUInt64 negates it.
  if (isUnsigned && negative && v != 0 && !hex) return false;
  magnitude = v;
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view s, int32_t& out) noexcept {
  uint64_t m;
  bool neg;
  if (!ParseInteger(s, 32, false, m, neg)) return false;
  const auto u = static_cast<uint32_t>(m);
  // Negation happens on the unsigned value, since the magnitude 2147483648 does not fit int32_t
  // before it is negated.
  out = static_cast<int32_t>(neg ? 0u - u : u);
  return true;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError(Quoted(s) + " is not a valid integer value");
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) noexcept {
  int32_t v;
  // Both malformed and out-of-range text give the default.
  return TryStrToInt(s, v) ? v : def;
}

bool TryStrToInt64(std::string_view s, int64_t& out) noexcept {
  uint64_t m;
  bool neg;
  if (!ParseInteger(s, 64, false, m, neg)) return false;
  // The same unsigned negation as in TryStrToInt, here at full width, so the smallest int64_t can
  // be read.
  out = static_cast<int64_t>(neg ? 0 - m : m);
  return true;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError(Quoted(s) + " is not a valid integer value");
  return v;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) noexcept {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

bool TryStrToUInt64(std::string_view s, uint64_t& out) noexcept {
  uint64_t m;
  bool neg;
  if (!ParseInteger(s, 64, true, m, neg)) return false;
  out = neg ? 0 - m : m;
  return true;
}

uint64_t StrToUInt64(std::string_view s) {
  uint64_t v;
  if (!TryStrToUInt64(s, v)) throw EConvertError(Quoted(s) + " is not a valid integer value");
  return v;
}

// --- Booleans ------------------------------------------------------------------

std::string BoolToStr(bool value, bool useBoolStrs) {
  // The numeric form of true is "-1". TryStrToBool reads any nonzero number as true, so both
  // styles can be read back.
  if (useBoolStrs) return value ? "True" : "False";
  return value ? "-1" : "0";
}

bool TryStrToBool(std::string_view s, bool& out) noexcept {
  if (SameTextAZ(s, "True")) {
    out = true;
    return true;
  }
  if (SameTextAZ(s, "False")) {
    out = false;
    return true;
  }
  double d;
  // Numbers are read with the shared settings, so a text such as "0.5" depends on their decimal
  // separator.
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

// --- Format --------------------------------------------------------------------

namespace {

// Expands one format string against a list of arguments. Run copies literal text and hands each
// "%" to Specifier, which reads index, alignment, width and precision, and passes the argument to
// Convert. FArgIndex carries on from one specifier to the next and is not reset, so an object
// serves for one Run. It keeps views and a reference, so format, arguments and settings must
// outlive it.
class TFormatter {
 public:
  TFormatter(std::string_view fmt, std::span<const TFormatArg> args, const TFormatSettings& s)
      : FFmt(fmt), FArgs(args), FSettings(s) {}

  std::string Run() {
    std::string out;
    size_t i = 0;
    while (i < FFmt.size()) {
      const char c = FFmt[i];
      if (c != '%') {
        out += c;
        ++i;
        continue;
      }
      ++i;
      // A single "%" at the very end is an error, not literal text; a literal percent sign is
      // written "%%".
      if (i >= FFmt.size()) Invalid();
      if (FFmt[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      out += Specifier(i);
    }
    return out;
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(FFmt) + "' invalid or incompatible with argument");
  }
  [[noreturn]] void Missing() const {
    throw EConvertError("No argument for format '" + std::string(FFmt) + "'");
  }

  const TFormatArg& NextArg() {
    // This one check covers running out of arguments as well as an explicit index beyond the list,
    // as in "%5:d" with two arguments.
    if (FArgIndex >= FArgs.size()) Missing();
    return FArgs[FArgIndex++];
  }

  // A number or "*" (an integer argument); -1 when neither is there.
  int ReadNumber(size_t& i) {
    if (i < FFmt.size() && FFmt[i] == '*') {
      ++i;
      const TFormatArg& a = NextArg();
      if (a.Kind() != TFormatArg::TKind::Integer) Invalid();
      // A negative argument is passed on as it is: Specifier treats it as no width, but refuses it
      // as an index or a precision.
      return static_cast<int>(a.AsInt());
    }
    if (i >= FFmt.size() || FFmt[i] < '0' || FFmt[i] > '9') return -1;
    int64_t v = 0;
    while (i < FFmt.size() && FFmt[i] >= '0' && FFmt[i] <= '9') {
      v = v * 10 + (FFmt[i] - '0');
      // Checked at each digit, which keeps the sum far from overflow and bounds the padding a
      // literal width can ask for.
      if (v > 1000000) Invalid();
      ++i;
    }
    return static_cast<int>(v);
  }

  std::string Specifier(size_t& i) {
    // The first number can be an argument index or a width, and the ":" after it decides. "%1:-8s"
    // reads 1 as the index, then "-" for left alignment and 8 as the width.
    int n = ReadNumber(i);
    if (i < FFmt.size() && FFmt[i] == ':') {
      ++i;
      if (n < 0) Invalid();
      // Moves the running position and does not just look aside, so in "%1:s %s" the second
      // specifier takes argument 2.
      FArgIndex = static_cast<size_t>(n);
      n = -1;
    }
    bool left = false;
    // A "-" must come before the width, so it is looked for only when no width has been read yet.
    if (n < 0) {
      if (i < FFmt.size() && FFmt[i] == '-') {
        left = true;
        ++i;
      }
      n = ReadNumber(i);
    }
    const int width = n;
    int prec = -1;
    if (i < FFmt.size() && FFmt[i] == '.') {
      ++i;
      prec = ReadNumber(i);
      if (prec < 0) Invalid();
    }
    if (i >= FFmt.size()) Invalid();
    const char type = UpperAZ(FFmt[i]);
    ++i;
    // Fetched last, because "*" for width and precision takes its arguments first: "%*.*f"
    // consumes width, precision and value in that order.
    const TFormatArg& arg = NextArg();
    std::string text = Convert(type, arg, prec);
    if (width > 0) {
      // Measured by Utf16Length and not by size(), so that characters of several bytes do not
      // shorten the padding. Text longer than the width stays whole.
      const size_t len = Utf16Length(text);
      if (len < static_cast<size_t>(width)) {
        const std::string pad(static_cast<size_t>(width) - len, ' ');
        text = left ? text + pad : pad + text;
      }
    }
    return text;
  }

  // Expects digits without a sign, so the caller can put the minus in front of the zeros: -7 under
  // "%.3d" gives "-007".
  static std::string PadDigits(std::string digits, int prec) {
    if (prec > 0 && static_cast<int>(digits.size()) < prec)
      digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
    return digits;
  }

  std::string Convert(char type, const TFormatArg& arg, int prec) {
    using K = TFormatArg::TKind;
    // There is no conversion between kinds: "%f" with an integer argument and "%d" with a
    // floating-point one both throw.
    const K kind = arg.Kind();
    const bool isInt = kind == K::Integer || kind == K::Int64 || kind == K::UInt64;
    switch (type) {
      case 'D': {
        if (!isInt) Invalid();
        // AsInt gives a signed number, so an unsigned argument is cast back before printing;
        // otherwise large values would show as negative.
        if (kind == K::UInt64) return PadDigits(std::to_string(static_cast<uint64_t>(arg.AsInt())), prec);
        const int64_t v = arg.AsInt();
        const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        return (v < 0 ? "-" : "") + PadDigits(std::to_string(mag), prec);
      }
      case 'U': {
        if (!isInt) Invalid();
        // A 32-bit argument is narrowed first, so -1 prints as 4294967295 and not as a 64-bit
        // number. The hexadecimal case below does the same and gives "FFFFFFFF".
        const uint64_t v = kind == K::Integer
                               ? static_cast<uint64_t>(static_cast<uint32_t>(arg.AsInt()))
                               : static_cast<uint64_t>(arg.AsInt());
        return PadDigits(std::to_string(v), prec);
      }
      case 'X': {
        if (!isInt) Invalid();
        const uint64_t v = kind == K::Integer
                               ? static_cast<uint64_t>(static_cast<uint32_t>(arg.AsInt()))
                               : static_cast<uint64_t>(arg.AsInt());
        return PadDigits(IntToHex(v, 0), prec);
      }
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M': {
        if (kind != K::Extended) Invalid();
        const double v = arg.AsFloat();
        // Precision means significant digits for E and G, with 15 as default, but decimals for F,
        // N and M. 12345.678 gives "1.23E+004" under "%.3e" and "12345.678" under "%.3f".
        switch (type) {
          case 'E':
            return FloatToStrF(v, TFloatFormat::ffExponent, prec < 0 ? 15 : prec, 3, FSettings);
          case 'F':
            return FloatToStrF(v, TFloatFormat::ffFixed, 18, prec < 0 ? 2 : prec, FSettings);
          case 'G':
            return FloatToStrF(v, TFloatFormat::ffGeneral, prec < 0 ? 15 : prec, 0, FSettings);
          case 'N':
            return FloatToStrF(v, TFloatFormat::ffNumber, 18, prec < 0 ? 2 : prec, FSettings);
          default:
            return FloatToStrF(v, TFloatFormat::ffCurrency, 18,
                               prec < 0 ? FSettings.CurrencyDecimals : prec, FSettings);
        }
      }
      case 'P': {
        if (kind != K::Pointer) Invalid();
        // Two hexadecimal digits for each byte of a pointer give a constant width, 16 on a 64-bit
        // platform.
        return IntToHex(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg.AsPointer())),
                        static_cast<int>(sizeof(void*) * 2));
      }
      case 'S': {
        std::string text;
        if (kind == K::String)
          text = std::string(arg.AsText());
        else if (kind == K::Char)
          text = CodePointToUtf8(static_cast<char32_t>(arg.AsInt()));
        else
          Invalid();
        // For text the precision is a maximum length: "abcdef" under "%.3s" gives "abc". Zero is a
        // valid limit and gives an empty text, which is why a missing precision is -1.
        if (prec >= 0 && Utf16Length(text) > static_cast<size_t>(prec)) text = Utf16Copy(text, 1, prec);
        return text;
      }
      default:
        Invalid();
    }
  }

  std::string_view FFmt;
  std::span<const TFormatArg> FArgs;
  const TFormatSettings& FSettings;
  // Index of the next argument to take; NextArg advances it and an explicit index in Specifier
  // sets it.
  size_t FArgIndex = 0;
};

}  // namespace

std::string Format(std::string_view fmt, std::span<const TFormatArg> args,
                   const TFormatSettings& settings) {
  return TFormatter(fmt, args, settings).Run();
}

std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args,
                   const TFormatSettings& settings) {
  // The span refers to the array behind the initializer list, which lives until the caller's full
  // expression ends, so no copy is needed.
  return Format(fmt, std::span<const TFormatArg>(args.begin(), args.size()), settings);
}

std::string Format(std::string_view fmt, std::span<const TFormatArg> args) {
  return Format(fmt, args, FormatSettings());
}

std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args) {
  return Format(fmt, std::span<const TFormatArg>(args.begin(), args.size()), FormatSettings());
}

// --- FormatDateTime ------------------------------------------------------------

namespace {

// digits is a minimum width filled with zeros: 7 with 2 gives "07", and 12 with 1 gives "12".
void AppendNumber(std::string& out, int value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", digits, value);
  out += buf;
}

// Whether the format (outside quotes) holds an AM/PM marker, which makes
// hours 12-hour.
bool UsesTwelveHour(std::string_view f) {
  // Scans ahead because the marker usually comes after the hours it affects, as in "h:nn am/pm".
  // Quoted text is skipped, so a quoted marker does not switch the clock.
  char quote = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c == 'a' || c == 'A') {
      const std::string_view rest = f.substr(i);
      if (StartsTextAZ("am/pm", rest) || StartsTextAZ("a/p", rest) || StartsTextAZ("ampm", rest))
        return true;
    }
  }
  return false;
}

// The decoded moment that all nested patterns share. Month and DayOfWeek count from 1, so
// FormatInto subtracts 1 to index the name tables.
struct TDateParts {
  int Year, Month, Day, Hour, Min, Sec, MSec, DayOfWeek;
  bool Midnight;
};

void FormatInto(std::string& out, std::string_view f, const TDateParts& p,
                const TFormatSettings& s, int depth) {
  // Stops patterns that refer to themselves, such as a ShortDateFormat containing "ddddd". The
  // caller's format is depth 0, so two nested levels are expanded and deeper ones add nothing.
  if (depth > 2) return;
  // Decided for each pattern on its own: a marker inside LongTimeFormat, reached through "tt",
  // leaves an "h" in the outer format on the 24-hour clock.
  const bool twelve = UsesTwelveHour(f);
  char lastToken = ' ';
  size_t i = 0;
  // Counts repeats of the letter from i onwards, ignoring case. Every case below moves i past the
  // run, which keeps the loop advancing.
  auto countRun = [&](char upper) {
    size_t n = 0;
    while (i + n < f.size() && UpperAZ(f[i + n]) == upper) ++n;
    return static_cast<int>(n);
  };
  while (i < f.size()) {
    const char c = f[i];
    char token = UpperAZ(c);
    if (token >= 'A' && token <= 'Z') {
      // An "m" run whose preceding letter token is an hour means minutes. Separators do not change
      // lastToken, so "hh:mm" works; the token is then recorded as N, so a later "mm" is a month
      // again.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    switch (token) {
      case 'Y': {
        const int n = countRun('Y');
        i += static_cast<size_t>(n);
        if (n <= 2)
          AppendNumber(out, p.Year % 100, 2);
        else
          AppendNumber(out, p.Year, 4);
        break;
      }
      case 'M': {
        const int n = countRun('M');
        i += static_cast<size_t>(n);
        if (n <= 2)
          AppendNumber(out, p.Month, n);
        else if (n == 3)
          out += s.ShortMonthNames[static_cast<size_t>(p.Month - 1)];
        else
          out += s.LongMonthNames[static_cast<size_t>(p.Month - 1)];
        break;
      }
      case 'D': {
        // One or two letters give the day number, three the short name, four the long name, five
        // the whole short date pattern and six or more the long one.
        const int n = countRun('D');
        i += static_cast<size_t>(n);
        if (n <= 2)
          AppendNumber(out, p.Day, n);
        else if (n == 3)
          out += s.ShortDayNames[static_cast<size_t>(p.DayOfWeek - 1)];
        else if (n == 4)
          out += s.LongDayNames[static_cast<size_t>(p.DayOfWeek - 1)];
        else if (n == 5)
          FormatInto(out, s.ShortDateFormat, p, s, depth + 1);
        else
          FormatInto(out, s.LongDateFormat, p, s, depth + 1);
        break;
      }
      case 'H': {
        const int n = countRun('H');
        i += static_cast<size_t>(n);
        int h = p.Hour;
        if (twelve) {
          // Maps 0 to 12, 12 to 12 and 13 to 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, n >= 2 ? 2 : 1);
        break;
      }
      case 'N': {
        // Counts the letter actually written, because the token N may stand for a run of "m".
        const int n = countRun(UpperAZ(c));
        i += static_cast<size_t>(n);
        AppendNumber(out, p.Min, n >= 2 ? 2 : 1);
        break;
      }
      case 'S': {
        const int n = countRun('S');
        i += static_cast<size_t>(n);
        AppendNumber(out, p.Sec, n >= 2 ? 2 : 1);
        break;
      }
      case 'Z': {
        const int n = countRun('Z');
        i += static_cast<size_t>(n);
        // One or two letters print the milliseconds unpadded, three or more pad them: 7 gives "7"
        // or "007".
        AppendNumber(out, p.MSec, n >= 3 ? 3 : 1);
        break;
      }
      case 'T': {
        const int n = countRun('T');
        i += static_cast<size_t>(n);
        FormatInto(out, n == 1 ? s.ShortTimeFormat : s.LongTimeFormat, p, s, depth + 1);
        break;
      }
      case 'C': {
        const int n = countRun('C');
        i += static_cast<size_t>(n);
        FormatInto(out, s.ShortDateFormat, p, s, depth + 1);
        // A time of exactly midnight is left out, so "c" then prints the date alone.
        if (!p.Midnight) {
          out += ' ';
          FormatInto(out, s.LongTimeFormat, p, s, depth + 1);
        }
        break;
      }
      case 'A': {
        const std::string_view rest = f.substr(i);
        const bool pm = p.Hour >= 12;
        if (StartsTextAZ("am/pm", rest)) {
          // The marker is copied from the format itself, which keeps its letter case: "AM/PM"
          // gives "PM" and "am/pm" gives "pm". The "ampm" form below takes its text from the
          // settings.
          const std::string_view marker = pm ? rest.substr(3, 2) : rest.substr(0, 2);
          out += marker;
          i += 5;
        } else if (StartsTextAZ("a/p", rest)) {
          out += pm ? rest[2] : rest[0];
          i += 3;
        } else if (StartsTextAZ("ampm", rest)) {
          out += pm ? s.TimePMString : s.TimeAMString;
          i += 4;
        } else {
          // An "a" that starts no marker is ordinary text.
          out += c;
          ++i;
        }
        break;
      }
      case '/':
        out += s.DateSeparator;
        ++i;
        break;
      case ':':
        out += s.TimeSeparator;
        ++i;
        break;
      case '"':
      case '\'': {
        // Searches for the same quote character that opened the text, so the other kind can appear
        // inside. Without a closing quote the rest of the format is literal.
        const size_t end = f.find(c, i + 1);
        if (end == std::string_view::npos) {
          out += f.substr(i + 1);
          i = f.size();
        } else {
          out += f.substr(i + 1, end - i - 1);
          i = end + 1;
        }
        break;
      }
      default:
        out += c;
        ++i;
        break;
    }
  }
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings) {
  TDateParts p{};
  DecodeDateFully(value, p.Year, p.Month, p.Day, p.DayOfWeek);
  DecodeTime(value, p.Hour, p.Min, p.Sec, p.MSec);
  // Judged on the decoded parts, so the test has the same millisecond resolution as the printed
  // time.
  p.Midnight = p.Hour == 0 && p.Min == 0 && p.Sec == 0 && p.MSec == 0;
  std::string out;
  // An empty format behaves like "c": the short date, then the long time unless it is midnight.
  FormatInto(out, format.empty() ? std::string_view("C") : format, p, settings, 0);
  return out;
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings());
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}
std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings()); }
std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}
std::string DateToStr(TDateTime value) { return DateToStr(value, FormatSettings()); }
std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}
std::string TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings()); }

// --- parsing dates and times ---------------------------------------------------

namespace {

// A cursor over the text to parse. The scan methods move FPos forward past what they accept and
// skip blanks in front of each item. When text does not have the expected shape they put FPos
// back, so that another scan can try the same characters. The scanner views the caller's text and
// settings and must not outlive them.
class TDateScanner {
 public:
  TDateScanner(std::string_view s, const TFormatSettings& settings) : FS(s), FSettings(settings) {}

  // Trailing blanks count as the end, and they are consumed by the test.
  bool AtEnd() {
    SkipBlanks();
    return FPos >= FS.size();
  }
  size_t Pos() const { return FPos; }
  void SetPos(size_t p) { FPos = p; }

  void SkipBlanks() {
    while (FPos < FS.size() && IsBlank(FS[FPos])) ++FPos;
  }
  bool Char(char c) {
    // The skipped blanks stay consumed even if the character does not match, so blanks are allowed
    // around separators.
    SkipBlanks();
    if (FPos < FS.size() && FS[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  // Reads digits; gives their value and count.
  bool Number(int& value, int& len) {
    SkipBlanks();
    len = 0;
    int64_t v = 0;
    while (FPos < FS.size() && FS[FPos] >= '0' && FS[FPos] <= '9') {
      v = v * 10 + (FS[FPos] - '0');
      // Bounds the value so that it fits int, and leaves the outputs unfinished; callers must not
      // use them after a false result.
      if (v > 100000000) return false;
      ++FPos;
      ++len;
    }
    value = static_cast<int>(v);
    return len > 0;
  }

  // The order of day, month and year in the short date format.
  static std::string DateOrder(std::string_view fmt) {
    // Records the first appearance of each letter: "dd.mm.yyyy" gives "DMY" and "yyyy-mm-dd" gives
    // "YMD". A pattern lacking one of the three falls back to month, day, year.
    std::string order;
    for (char c : fmt) {
      const char u = UpperAZ(c);
      if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
    }
    if (order.size() != 3) return "MDY";
    return order;
  }

  bool ScanDate(TDateTime& out) {
    const size_t start = FPos;
    int n[3] = {0, 0, 0};
    int len[3] = {0, 0, 0};
    int count = 0;
    if (!Number(n[0], len[0])) return false;
    count = 1;
    // A four-digit first number: year-month-day (ISO order).
    if (len[0] >= 3) {
      // Accepts "-" here whatever the settings say, so an ISO date can be read under a "/"
      // separator. The same character must then stand at both places.
      const char sep = (FPos < FS.size() && FS[FPos] == '-') ? '-' : FSettings.DateSeparator;
      if (!Char(sep) || !Number(n[1], len[1]) || !Char(sep) || !Number(n[2], len[2])) {
        FPos = start;
        return false;
      }
      return Encode(n[0], n[1], n[2], len[0], out);
    }
    const char sep = FSettings.DateSeparator;
    while (count < 3) {
      // Remembered so that a separator without a number after it is given back. The optional
      // Char(sep) after the loop then takes it as a trailing separator, as in "5/6/".
      const size_t before = FPos;
      if (!Char(sep)) break;
      if (!Number(n[count], len[count])) {
        FPos = before;
        break;
      }
      ++count;
    }
    if (count < 2) {
      // One number alone is no date. Going back lets TryStrToDateTime read "12:30" as a time from
      // its first digit.
      FPos = start;
      return false;
    }
    // A trailing date separator is allowed.
    Char(sep);
    const std::string order = DateOrder(FSettings.ShortDateFormat);
    int y = 0, m = 0, d = 0, ylen = 4;
    bool haveYear = false;
    if (count == 3) {
      for (int k = 0; k < 3; ++k) {
        if (order[static_cast<size_t>(k)] == 'Y') {
          y = n[k];
          // The typed length, not the value, decides whether a century is added: "24" is expanded,
          // "0024" stays year 24.
          ylen = len[k];
          haveYear = true;
        } else if (order[static_cast<size_t>(k)] == 'M') {
          m = n[k];
        } else {
          d = n[k];
        }
      }
    } else {
      // Two numbers: month and day in the format's order, this year.
      std::string md;
      for (char c : order)
        if (c != 'Y') md += c;
      // For "5/6" the order "MDY" gives month 5 and day 6, while "DMY" gives day 5 and month 6.
      if (md[0] == 'M') {
        m = n[0];
        d = n[1];
      } else {
        d = n[0];
        m = n[1];
      }
    }
    if (!haveYear) {
      y = YearOf(Now());
      ylen = 4;
    }
    return Encode(y, m, d, ylen, out);
  }

  bool Encode(int y, int m, int d, int ylen, TDateTime& out) {
    if (ylen <= 2) {
      const int current = YearOf(Now());
      // Start of the 100-year span that two-digit years fall into. With current year 2020 and a
      // window of 50 it is 1970: 70 becomes 1970, while 69 first becomes 1969, lies before the
      // start and moves to 2069. Without a window, the current century is used.
      int century = current - FSettings.TwoDigitYearCenturyWindow;
      if (FSettings.TwoDigitYearCenturyWindow > 0) {
        y += (century / 100) * 100;
        if (y < century) y += 100;
      } else {
        y += (current / 100) * 100;
      }
    }
    return TryEncodeDate(y, m, d, out);
  }

  // hour[:min[:sec[.msec]]] [marker] or hour marker.
  bool ScanTime(TDateTime& out) {
    const size_t start = FPos;
    int h = 0, m = 0, s = 0, z = 0, len = 0;
    if (!Number(h, len)) return false;
    bool hasMinutes = false;
    if (Char(FSettings.TimeSeparator)) {
      if (!Number(m, len)) {
        FPos = start;
        return false;
      }
      hasMinutes = true;
      if (Char(FSettings.TimeSeparator)) {
        if (!Number(s, len)) {
          FPos = start;
          return false;
        }
        // A plain "." is accepted before the milliseconds even if the settings use another decimal
        // separator.
        if (Char(FSettings.DecimalSeparator) || Char('.')) {
          if (!Number(z, len)) {
            FPos = start;
            return false;
          }
          // Scale to milliseconds from however many digits were given.
          while (len > 3) {
            // Surplus digits are cut without rounding, so "1234" becomes 123, and the loop below
            // fills short ones, so "5" becomes 500. The digit count matters because the number
            // alone cannot tell "05" from "5".
            z /= 10;
            --len;
          }
          while (len < 3) {
            z *= 10;
            ++len;
          }
        }
      }
    }
    int marker = ScanMarker();  // 0 none, 1 AM, 2 PM
    // A bare number is too ambiguous to be a time: "5" fails, while "5 pm" and "5:00" pass.
    if (!hasMinutes && marker == 0) {
      FPos = start;
      return false;
    }
    if (marker != 0) {
      // With a marker the hour must lie between 1 and 12. Then 12 AM becomes 0, 12 PM stays 12 and
      // 3 PM becomes 15.
      if (h > 12 || h == 0) {
        FPos = start;
        return false;
      }
      if (marker == 1 && h == 12) h = 0;
      if (marker == 2 && h < 12) h += 12;
    }
    if (!TryEncodeTime(h, m, s, z, out)) {
      FPos = start;
      return false;
    }
    return true;
  }

  int ScanMarker() {
    SkipBlanks();
    const std::string_view rest = FS.substr(FPos);
    auto take = [&](std::string_view word) {
      // An empty marker in the settings has to be refused, because an empty word would match any
      // text.
      if (word.empty() || !StartsTextAZ(word, rest)) return false;
      const size_t after = word.size();
      // The marker must be a whole word.
      if (after < rest.size() && ((rest[after] >= 'A' && rest[after] <= 'Z') ||
                                  (rest[after] >= 'a' && rest[after] <= 'z')))
        return false;
      FPos += after;
      return true;
    };
    // The words from the settings come first, and the English ones are accepted beside them. The
    // whole-word test keeps "A" from matching the start of a longer word.
    if (take(FSettings.TimeAMString) || take("AM") || take("A")) return 1;
    if (take(FSettings.TimePMString) || take("PM") || take("P")) return 2;
    return 0;
  }

 private:
  std::string_view FS;
  const TFormatSettings& FSettings;
  size_t FPos = 0;
};

}  // namespace

namespace {

// Runs one scan over the whole text; any failure (or text left over) is a
// false result.
template <class TScan>
bool TryScan(std::string_view s, TDateTime& out, const TFormatSettings& settings,
             TScan scan) noexcept {
  try {
    // The result is collected in a local and copied out at the end, so `out` is unchanged on
    // failure. Exceptions from the scan become false, which the noexcept of this function needs.
    TDateScanner sc(s, settings);
    TDateTime v = 0;
    // The scan has to run before AtEnd, which then refuses leftover text such as "1/2/2020 x".
    if (!scan(sc, v) || !sc.AtEnd()) return false;
    out = v;
    return true;
  } catch (...) {
    return false;
  }
}

// `value` is read after `ok` was computed (arguments have no evaluation order).
TDateTime ScannedOrThrow(bool ok, const TDateTime& value, std::string_view s, const char* what) {
  if (!ok) throw EConvertError(Quoted(s) + " is not a valid " + what);
  return value;
}

}  // namespace

bool TryStrToDate(std::string_view s, TDateTime& out, const TFormatSettings& settings) noexcept {
  return TryScan(s, out, settings, [](TDateScanner& sc, TDateTime& v) { return sc.ScanDate(v); });
}

bool TryStrToTime(std::string_view s, TDateTime& out, const TFormatSettings& settings) noexcept {
  return TryScan(s, out, settings, [](TDateScanner& sc, TDateTime& v) { return sc.ScanTime(v); });
}

bool TryStrToDateTime(std::string_view s, TDateTime& out,
                      const TFormatSettings& settings) noexcept {
  return TryScan(s, out, settings, [](TDateScanner& sc, TDateTime& v) {
    TDateTime d = 0, t = 0;
    // Tries a date first, then an optional time. Text without the shape of a date is read as a
    // time alone, with the date part left at 0.
    if (sc.ScanDate(d)) {
      if (!sc.AtEnd() && !sc.ScanTime(t)) return false;
    } else if (!sc.ScanTime(t)) {
      return false;
    }
    v = ComposeDateTime(d, t);
    return true;
  });
}

bool TryStrToDate(std::string_view s, TDateTime& out) noexcept {
  return TryStrToDate(s, out, FormatSettings());
}
bool TryStrToTime(std::string_view s, TDateTime& out) noexcept {
  return TryStrToTime(s, out, FormatSettings());
}
bool TryStrToDateTime(std::string_view s, TDateTime& out) noexcept {
  return TryStrToDateTime(s, out, FormatSettings());
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& settings) {
  TDateTime v = 0;
  // `v` is passed by reference while another argument fills it, so ScannedOrThrow sees the parsed
  // value whichever argument is evaluated first.
  return ScannedOrThrow(TryStrToDate(s, v, settings), v, s, "date");
}
TDateTime StrToTime(std::string_view s, const TFormatSettings& settings) {
  TDateTime v = 0;
  return ScannedOrThrow(TryStrToTime(s, v, settings), v, s, "time");
}
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& settings) {
  TDateTime v = 0;
  return ScannedOrThrow(TryStrToDateTime(s, v, settings), v, s, "date and time");
}

TDateTime StrToDate(std::string_view s) { return StrToDate(s, FormatSettings()); }
TDateTime StrToTime(std::string_view s) { return StrToTime(s, FormatSettings()); }
TDateTime StrToDateTime(std::string_view s) { return StrToDateTime(s, FormatSettings()); }

}  // namespace Kestro::Core
