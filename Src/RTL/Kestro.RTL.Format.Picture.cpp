#include "RTL/Kestro.RTL.Format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "RTL/Kestro.RTL.Format.Internal.h"
#include "RTL/Kestro.RTL.Unicode.h"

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
  sections.push_back(format.substr(start));
  return sections;
}

struct TPicture {
  int IntPlaces = 0;    // "0" and "#" before the decimal point
  int IntRequired = 0;  // from the first "0" on
  int DecPlaces = 0;    // "0" and "#" after the decimal point
  int DecRequired = 0;  // up to the last "0"
  bool Thousands = false;
  bool Scientific = false;
  bool HasPoint = false;
};

// --- picture tokens ------------------------------------------------------------

enum class TPictureTokenKind {
  DigitPlace,    // "0" (a digit is always shown) or "#" (shown when needed)
  DecimalPoint,  // "."
  Thousands,     // ","
  Exponent,      // "E+" "E-" "e+" "e-" and the "0"s after it
  Literal        // any other character, or the text between quotes
};

struct TPictureToken {
  TPictureTokenKind Kind = TPictureTokenKind::Literal;
  char Char = 0;             // the character that made the token
  std::string_view Text;     // a literal's text
  bool ExponentSign = false; // "E+": the exponent always carries a sign
  int ExponentDigits = 0;    // the "0"s after the exponent's sign
};

// Splits one section of a picture format into tokens. Quotes (" or ') hold
// literal text up to the matching quote or the end of the section.
class TPictureTokenizer {
 public:
  explicit TPictureTokenizer(std::string_view section) : FSection(section) {}

  bool Next(TPictureToken& token) {
    if (FPos >= FSection.size()) return false;
    const char c = FSection[FPos];
    token = TPictureToken{};
    token.Char = c;
    if (c == '"' || c == '\'') {
      const size_t end = FSection.find(c, FPos + 1);
      const size_t stop = end == std::string_view::npos ? FSection.size() : end;
      token.Text = FSection.substr(FPos + 1, stop - FPos - 1);
      FPos = end == std::string_view::npos ? FSection.size() : end + 1;
      return true;
    }
    if ((c == 'E' || c == 'e') && FPos + 1 < FSection.size() && (FSection[FPos + 1] == '+' || FSection[FPos + 1] == '-')) {
      token.Kind = TPictureTokenKind::Exponent;
      token.ExponentSign = FSection[FPos + 1] == '+';
      FPos += 2;
      while (FPos < FSection.size() && FSection[FPos] == '0') {
        ++token.ExponentDigits;
        ++FPos;
      }
      return true;
    }
    if (c == '0' || c == '#')
      token.Kind = TPictureTokenKind::DigitPlace;
    else if (c == '.')
      token.Kind = TPictureTokenKind::DecimalPoint;
    else if (c == ',')
      token.Kind = TPictureTokenKind::Thousands;
    else
      token.Text = FSection.substr(FPos, 1);
    ++FPos;
    return true;
  }

 private:
  std::string_view FSection;
  size_t FPos = 0;
};

TPicture AnalysePicture(std::string_view sec) {
  TPicture p;
  int firstZero = -1;
  TPictureTokenizer tokens(sec);
  TPictureToken t;
  while (tokens.Next(t)) {
    switch (t.Kind) {
      case TPictureTokenKind::Exponent:
        // The digit places after the exponent belong to the exponent.
        p.Scientific = true;
        p.IntRequired = firstZero < 0 ? 0 : p.IntPlaces - firstZero;
        return p;
      case TPictureTokenKind::DecimalPoint:
        p.HasPoint = true;
        break;
      case TPictureTokenKind::Thousands:
        if (!p.HasPoint) p.Thousands = true;
        break;
      case TPictureTokenKind::DigitPlace:
        if (p.HasPoint) {
          ++p.DecPlaces;
          if (t.Char == '0') p.DecRequired = p.DecPlaces;
        } else {
          if (t.Char == '0' && firstZero < 0) firstZero = p.IntPlaces;
          ++p.IntPlaces;
        }
        break;
      case TPictureTokenKind::Literal:
        break;
    }
  }
  p.IntRequired = firstZero < 0 ? 0 : p.IntPlaces - firstZero;
  return p;
}

// The digits a picture shows of a value: the integer digits (grouped when
// the picture separates thousands), the fraction digits and the exponent.
struct TPictureDigits {
  std::string Int;
  std::string Frac;
  int Exponent = 0;
};

TPictureDigits PictureDigits(const TPicture& p, double value, const TFormatSettings& settings) {
  TPictureDigits r;
  if (p.Scientific) {
    const int total = std::max(1, p.IntPlaces + p.DecPlaces);
    const TDecimal d = FloatToDecimal(value, total, 9999);
    const int lead = std::max(1, p.IntPlaces);
    r.Exponent = d.Digits.empty() ? 0 : d.Exponent - lead;
    r.Int = DigitsOrZeros(d.Digits, 0, lead);
    r.Frac = DigitsOrZeros(d.Digits, lead, p.DecPlaces);
    // Drop the integer's leading zeros beyond what the picture requires.
    while (static_cast<int>(r.Int.size()) > std::max(p.IntRequired, 0) && !r.Int.empty() && r.Int[0] == '0')
      r.Int.erase(0, 1);
  } else {
    const TDecimal d = FloatToDecimal(value, 15, p.DecPlaces);
    r.Int = d.Exponent > 0 ? DigitsOrZeros(d.Digits, 0, d.Exponent) : "";
    r.Frac = DigitsOrZeros(d.Digits, d.Exponent, p.DecPlaces);
    if (static_cast<int>(r.Int.size()) < p.IntRequired)
      r.Int.insert(0, static_cast<size_t>(p.IntRequired) - r.Int.size(), '0');
  }
  while (static_cast<int>(r.Frac.size()) > p.DecRequired && r.Frac.back() == '0') r.Frac.pop_back();
  if (p.Thousands) r.Int = GroupThousands(r.Int, settings.ThousandSeparator);
  return r;
}

// Writes a section token by token. Integer digits are written at the first
// integer place: any surplus at once, then one per remaining place
// (right-aligned), so that literal text between places stays in position.
class TPictureWriter {
 public:
  TPictureWriter(const TPicture& p, TPictureDigits digits, bool withSign, const TFormatSettings& settings)
      : FPicture(p), FDigits(std::move(digits)), FWithSign(withSign), FSettings(settings), FOut(withSign ? "-" : "") {}

  void Write(const TPictureToken& t) {
    // Digit places after the exponent have no digits left to show: the
    // number ends with its exponent.
    if (FAfterExponent && t.Kind != TPictureTokenKind::Literal && t.Kind != TPictureTokenKind::Exponent) return;
    switch (t.Kind) {
      case TPictureTokenKind::Exponent: Exponent(t); break;
      case TPictureTokenKind::DecimalPoint: DecimalPoint(); break;
      case TPictureTokenKind::Thousands: break;  // applied to the digits as a whole
      case TPictureTokenKind::DigitPlace: DigitPlace(); break;
      case TPictureTokenKind::Literal: FOut += t.Text; break;
    }
  }

  std::string Finish() {
    if (!FIntWritten) FOut.insert(FWithSign ? 1 : 0, FDigits.Int);
    return std::move(FOut);
  }

 private:
  void WriteIntOnce() {
    if (!FIntWritten) FOut += FDigits.Int;
    FIntWritten = true;
  }
  void Exponent(const TPictureToken& t) {
    WriteIntOnce();
    FOut += t.Char;
    FOut += ExponentText(FDigits.Exponent, t.ExponentDigits, t.ExponentSign);
    FAfterExponent = true;
  }
  void DecimalPoint() {
    if (FAfterPoint) return;
    WriteIntOnce();
    FAfterPoint = true;
    if (!FDigits.Frac.empty()) FOut += FSettings.DecimalSeparator;
  }
  void DigitPlace() {
    if (FAfterPoint) {
      if (FFracPos < static_cast<int>(FDigits.Frac.size())) FOut += FDigits.Frac[static_cast<size_t>(FFracPos)];
      ++FFracPos;
      return;
    }
    if (FPicture.Thousands) {
      WriteIntOnce();
      return;
    }
    const int intLen = static_cast<int>(FDigits.Int.size());
    const int places = FPicture.IntPlaces;
    if (FIntPlace == 0) {
      const int surplus = intLen - places;
      if (surplus > 0) FOut += FDigits.Int.substr(0, static_cast<size_t>(surplus));
    }
    const int idx = intLen - places + FIntPlace;
    if (idx >= 0 && idx < intLen) FOut += FDigits.Int[static_cast<size_t>(idx)];
    ++FIntPlace;
    FIntWritten = true;
  }

  const TPicture& FPicture;
  TPictureDigits FDigits;
  const bool FWithSign;
  const TFormatSettings& FSettings;
  std::string FOut;
  int FIntPlace = 0;  // integer places passed
  bool FIntWritten = false;
  int FFracPos = 0;
  bool FAfterPoint = false;
  bool FAfterExponent = false;
};

std::string ApplyPicture(std::string_view sec, const TPicture& p, double value, bool withSign,
                         const TFormatSettings& settings) {
  TPictureWriter writer(p, PictureDigits(p, value, settings), withSign, settings);
  TPictureTokenizer tokens(sec);
  TPictureToken t;
  while (tokens.Next(t)) writer.Write(t);
  return writer.Finish();
}

}  // namespace

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return SpecialText(value);
  const auto sections = SplitSections(format);
  if (format.empty()) return FloatToStr(value, settings);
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
