/*
 * Renders a double through a picture string built from "0", "#", ".", ",", an exponent mark and
 * literal text, with ";" separating sections for positive, negative and zero values. FormatFloat
 * picks the section, AnalysePicture scans it to count digit places, and ApplyPicture rounds the
 * value to those counts and scans the same section again, merging digits with literals. Both scans
 * must treat quotes, the point and the exponent mark alike, because the second one indexes digits
 * by the counts of the first. Non-finite values and an empty format are answered before any
 * picture is read.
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

#include "Core/Utils/RTL/Kestro.Core.RTL.Format.Internal.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"

namespace Kestro::Core {

using namespace FormatInternal;

namespace {

// The sections of a picture format, split at ";" outside quotes.
std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> sections;
  size_t start = 0;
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
  // The tail is pushed unconditionally, so even an empty format yields one section and sections[0]
  // exists. "0.00;;nil" gives "0.00", "" and "nil". The views point into the caller's format text
  // and live no longer than it does.
  sections.push_back(format.substr(start));
  return sections;
}

// Counts taken from one section. "#,##0.0#" gives IntPlaces 4, IntRequired 1, DecPlaces 2,
// DecRequired 1 and Thousands set.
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
      p.Scientific = true;
      break;  // the digits after the exponent belong to the exponent
    } else if (c == '.') {
      if (!p.HasPoint) p.HasPoint = true;
    } else if (c == ',') {
      if (!p.HasPoint) p.Thousands = true;
    } else if (c == '0' || c == '#') {
      if (p.HasPoint) {
        ++p.DecPlaces;
        if (c == '0') p.DecRequired = p.DecPlaces;
      } else {
        if (c == '0' && firstZero < 0) firstZero = p.IntPlaces;
        ++p.IntPlaces;
      }
    }
  }
  // Every place from the first "0" to the point is required, even if it is a "#": in "#0#" the
  // first zero is at index 1 of 3 places, so 2 digits are required.
  p.IntRequired = firstZero < 0 ? 0 : p.IntPlaces - firstZero;
  return p;
}

std::string ApplyPicture(std::string_view sec, const TPicture& p, double value, bool withSign,
                         const TFormatSettings& settings) {
  std::string intDigits, fracDigits;
  int exponent = 0;
  if (p.Scientific) {
    const int total = std::max(1, p.IntPlaces + p.DecPlaces);
    const TDecimal d = FloatToDecimal(value, total, 9999);
    const int lead = std::max(1, p.IntPlaces);
    // The exponent is what remains after `lead` digits have moved before the point. 1234.5 under
    // "0.00E+00" keeps the digits 123 with Exponent 4, so lead 1 leaves 3 and the result is
    // 1.23E+03.
    exponent = d.Digits.empty() ? 0 : d.Exponent - lead;
    intDigits = DigitsOrZeros(d.Digits, 0, lead);
    fracDigits = DigitsOrZeros(d.Digits, lead, p.DecPlaces);
    // Drop the integer's leading zeros beyond what the picture requires.
    while (static_cast<int>(intDigits.size()) > std::max(p.IntRequired, 0) && !intDigits.empty() &&
           intDigits[0] == '0')
      intDigits.erase(0, 1);
  } else {
    const TDecimal d = FloatToDecimal(value, 15, p.DecPlaces);
    intDigits = d.Exponent > 0 ? DigitsOrZeros(d.Digits, 0, d.Exponent) : "";
    // The start index is negative for values below 0.1, and DigitsOrZeros fills those positions
    // with zeros: 0.05 has the digit 5 and Exponent -1, so two places read as "05".
    fracDigits = DigitsOrZeros(d.Digits, d.Exponent, p.DecPlaces);
    if (static_cast<int>(intDigits.size()) < p.IntRequired)
      intDigits.insert(0, static_cast<size_t>(p.IntRequired) - intDigits.size(), '0');
  }
  while (static_cast<int>(fracDigits.size()) > p.DecRequired && fracDigits.back() == '0')
    fracDigits.pop_back();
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
      while (i + 1 < sec.size() && sec[i + 1] == '0') {
        ++expDigits;
        ++i;
      }
      out += ExponentText(exponent, expDigits, always);
    } else if (c == '.') {
      if (!afterPoint) {
        if (!intWritten) {
          out += intDigits;
          intWritten = true;
        }
        afterPoint = true;
        if (!fracDigits.empty()) out += settings.DecimalSeparator;
      }
    } else if (c == ',') {
      // Thousands separation is applied to the digits as a whole.
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        if (fracPos < static_cast<int>(fracDigits.size())) out += fracDigits[static_cast<size_t>(fracPos)];
        ++fracPos;
      } else if (p.Thousands) {
        if (!intWritten) out += intDigits;
        intWritten = true;
      } else {
        const int places = p.IntPlaces;
        if (intPlace == 0) {
          const int surplus = intLen - places;
          if (surplus > 0) out += intDigits.substr(0, static_cast<size_t>(surplus));
        }
        // Aligns the digits to the right-hand end of the places. 1234 under "0-00" has one surplus
        // digit, written first, and then index 1 at the first place, giving "12-34". With fewer
        // digits than places the index starts below zero and those places write nothing.
        const int idx = intLen - places + intPlace;
        if (idx >= 0) out += intDigits[static_cast<size_t>(idx)];
        ++intPlace;
        intWritten = true;
      }
    } else {
      out += c;
    }
  }
  // A section made of literal text alone has no place to trigger the digits, so they go in front
  // of the text but behind a minus sign: 5 under "abc" gives "5abc".
  if (!intWritten) out.insert(withSign ? 1 : 0, intDigits);
  return out;
}

}  // namespace

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return SpecialText(value);
  const auto sections = SplitSections(format);
  if (format.empty()) return FloatToStr(value, settings);
  auto sectionFor = [&](double v) -> std::pair<std::string_view, bool> {
    if (v < 0) {
      // A negative section supplies its own sign as literal text, so no minus is added. An empty
      // one falls back to the first section with a minus.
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
    // Uses the same precision and decimals as the fixed branch of ApplyPicture, so the test agrees
    // with the digits that would be shown. -0.001 under "0.00" rounds to nothing and prints "0.00"
    // without a minus.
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

}  // namespace Kestro::Core
