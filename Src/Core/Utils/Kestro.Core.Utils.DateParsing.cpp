/*
 * Parses date text strictly against a format and prints dates as ISO 8601 text. Parsing first cuts
 * the format into tokens, then walks them in order with one position in S that each token moves
 * past what it read. The first token that does not fit ends the parse. Whether the fields make a
 * real date is settled after the last token, and the caller's Value is written only on success.
 */
#include "Core/Utils/Kestro.Core.Utils.DateParsing.h"

#include <cstdlib>

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

bool IsFormatLetter(char c) {
  return c == 'M' || c == 'd' || c == 'h' || c == 'n' || c == 's' || c == 'y';
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A year read with one or two digits, moved into the pivot window.
int ApplyPivot(int year, int pivotYear, int currentYear) {
  // In 2024 a pivot of 50 becomes 2074, so 2080 moves back to 1980 while 2074 stays. A pivot of
  // 100 or more is taken as a full year.
  if (pivotYear >= 0 && pivotYear < 100) pivotYear += currentYear;
  if (pivotYear < year) year -= 100;
  return year;
}

}  // namespace

std::vector<std::string> TDateTimeUtils::TokenizeFormat(std::string_view format) {
  std::vector<std::string> tokens;
  if (format.empty()) return tokens;
  std::string current(1, format[0]);
  for (size_t i = 1; i < format.size(); ++i) {
    const char c = format[i];
    const bool currentIsLetter = IsFormatLetter(current[0]);
    // A letter run grows only with the same letter, while literals gather until a format letter
    // comes: "dd. MM" gives "dd", ". " and "MM". Testing the first character is enough, as a token
    // never mixes the two kinds.
    if (currentIsLetter && c == current[0]) {
      current += c;
    } else if (currentIsLetter || IsFormatLetter(c)) {
      tokens.push_back(current);
      current.assign(1, c);
    } else {
      current += c;
    }
  }
  tokens.push_back(current);
  return tokens;
}

bool TDateTimeUtils::ReadDigitString(std::string_view S, int& pos, int& value, int max, int min,
                                     int maxLen, int minLen) {
  int bestLen = 0;
  int bestValue = 0;
  // Tries ever longer runs and keeps the last that fits. With max 12, "45" yields 4 and leaves the
  // 5 for the next token.
  for (int len = minLen; len <= maxLen; ++len) {
    const std::string sub = Utf16Copy(S, pos, len);
    if (static_cast<int>(Utf16Length(sub)) < len || !AllDigits(sub)) break;
    const long v = std::strtol(sub.c_str(), nullptr, 10);
    if (v > max) break;
    // A value below min does not end the search, since one more digit may raise it: with min 1,
    // "05" fails as 0 but succeeds as 5.
    if (v >= min) {
      bestLen = len;
      bestValue = static_cast<int>(v);
    }
  }
  // On failure pos and value stay as they were.
  if (bestLen == 0) return false;
  pos += bestLen;
  value = bestValue;
  return true;
}

bool TDateTimeUtils::TryStrToDateExact(std::string_view S, std::string_view DateFormat,
                                       TDateTime& Value, int PivotYear) {
  try {
    if (S.empty() || DateFormat.empty()) return false;
    constexpr int kUnset = -1;
    int year = kUnset, month = kUnset, day = kUnset, hour = kUnset, minute = kUnset,
        second = kUnset;
    const int currentYear = YearOf(Now());
    int pos = 1;
    for (const std::string& token : TokenizeFormat(DateFormat)) {
      int v = 0;
      bool ok = true;
      if (token == "hh" || token == "h") {
        ok = ReadDigitString(S, pos, v, 23, 0, 2, token.size() == 2 ? 2 : 1);
        hour = v;
      } else if (token == "nn" || token == "n") {
        ok = ReadDigitString(S, pos, v, 59, 0, 2, token.size() == 2 ? 2 : 1);
        minute = v;
      } else if (token == "ss" || token == "s") {
        ok = ReadDigitString(S, pos, v, 59, 0, 2, token.size() == 2 ? 2 : 1);
        second = v;
      } else if (token == "MM" || token == "M") {
        ok = ReadDigitString(S, pos, v, 12, 1, 2, token.size() == 2 ? 2 : 1);
        month = v;
      } else if (token == "dd" || token == "d") {
        // A month already read narrows the limit, which also decides whether a second digit is
        // taken. Without a year, the leap year 2000 stands in so that 29 February is not refused
        // too early.
        int maxDay = 31;
        if (month != kUnset) maxDay = DaysInAMonth(year != kUnset ? year : 2000, month);
        ok = ReadDigitString(S, pos, v, maxDay, 1, 2, token.size() == 2 ? 2 : 1);
        day = v;
      } else if (token == "yyyy" || token == "yyyyy") {
        ok = ReadDigitString(S, pos, v, 9999, 0, 4, 4);
        year = v;
      } else if (token == "yy") {
        ok = ReadDigitString(S, pos, v, 99, 0, 2, 2);
        // The base is the current century: in 2024, "31" is first read as 2031. A single digit
        // below uses the current decade instead, so "7" becomes 2027.
        year = ApplyPivot((currentYear / 100) * 100 + v, PivotYear, currentYear);
      } else if (token == "y") {
        ok = ReadDigitString(S, pos, v, 9, 0, 1, 1);
        year = ApplyPivot((currentYear / 10) * 10 + v, PivotYear, currentYear);
      } else if (token == "MMMM" || token == "MMM" || token == "dddd" || token == "ddd" ||
                 token == "yyy") {
        return false;
      } else {
        const auto len = static_cast<ptrdiff_t>(Utf16Length(token));
        ok = Utf16Copy(S, pos, len) == token;
        pos += static_cast<int>(len);
      }
      if (!ok) return false;
    }
    // pos is 1-based, so it stands one past the length when all of S is used; trailing text fails
    // here.
    if (pos != static_cast<int>(Utf16Length(S)) + 1) return false;
    if (year == kUnset || month == kUnset || day == kUnset) return false;
    // Needed when the day came before the month: "31.04.2024" passes the limit of 31 while
    // reading, but April has 30 days.
    if (day > DaysInAMonth(year, month)) return false;
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result)) return false;
    if (hour != kUnset) {
      TDateTime time;
      const int m = minute != kUnset ? minute : 0;
      // Seconds count only together with minutes, and both only together with an hour.
      const int s = (minute != kUnset && second != kUnset) ? second : 0;
      if (!TryEncodeTime(hour, m, s, 0, time)) return false;
      result = ComposeDateTime(result, time);
    }
    Value = result;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TDateTime TDateTimeUtils::UtcNow() { return NowUTC(); }

TDateTime TDateTimeUtils::UtcToday() { return DateOf(NowUTC()); }

std::string TDateTimeUtils::DateToISO8601(TDateTime ADate, bool AInputIsUTC) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(ADate, y, mo, d, h, mi, s, ms);
  std::string result =
      Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", {y, mo, d, h, mi, s, ms});
  if (!AInputIsUTC) {
    // The sign is turned round here, so a negative m means ahead of UTC: an offset of 60 gives m =
    // -60 and the ending "+01:00", put in place of the "Z".
    const int m = -LocalUtcOffsetMinutes(ADate);
    if (m != 0) {
      result.pop_back();
      result = Format("%s%s%.02d:%.02d",
                      {result, m < 0 ? "+" : "-", std::abs(m) / 60, std::abs(m) % 60});
    }
  }
  return result;
}

}  // namespace Kestro::Core
