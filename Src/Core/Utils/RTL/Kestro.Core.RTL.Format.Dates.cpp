/*
 * Turns date-time values into text by walking a format string, and reads dates and times back from
 * text. For output, the value is decoded once into TDateParts, and FormatInto then interprets the
 * format, calling itself where a token stands for one of the formats in the settings. For input,
 * TryScan runs a TDateScanner over the text, demands that nothing but blanks is left over, and
 * turns failures and exceptions into false. The StrTo functions build on the TryStrTo ones and
 * raise EConvertError instead. Overloads without settings use FormatSettings().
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

// The digit count is a minimum width filled with zeros: 7 with 2 digits gives "07", while 12 with
// 1 digit stays "12".
void AppendNumber(std::string& out, int value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", digits, value);
  out += buf;
}

// Whether the format (outside quotes) holds an AM/PM marker, which makes
// hours 12-hour.
bool UsesTwelveHour(std::string_view f) {
  char quote = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    // Inside quotes only the same quote character ends the literal; the other kind is plain text
    // there.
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

// Month and DayOfWeek count from 1, so the name tables are indexed with one less.
struct TDateParts {
  int Year, Month, Day, Hour, Min, Sec, MSec, DayOfWeek;
  bool Midnight;
};

// Appends the text for one format string. Each pass of the loop handles one token and must move i
// forward, or the loop would not end.
void FormatInto(std::string& out, std::string_view f, const TDateParts& p,
                const TFormatSettings& s, int depth) {
  // Formats in the settings can refer to each other or to themselves, such as a short date format
  // holding "ddddd". The depth limit ends such a cycle, and the text beyond it is simply left out.
  if (depth > 2) return;
  // Decided for each format string by itself: a marker in a nested time format does not make the
  // hours of the outer format 12-hour.
  const bool twelve = UsesTwelveHour(f);
  char lastToken = ' ';
  size_t i = 0;
  // Counts the run of one letter from i on, in either case, so "Yy" counts as two.
  auto countRun = [&](char upper) {
    size_t n = 0;
    while (i + n < f.size() && UpperAZ(f[i + n]) == upper) ++n;
    return static_cast<int>(n);
  };
  while (i < f.size()) {
    const char c = f[i];
    char token = UpperAZ(c);
    if (token >= 'A' && token <= 'Z') {
      // An M whose last preceding letter token is H means minutes. Separators and quoted text
      // leave lastToken alone, so in "hh:mm" the M follows H, while in "yyyy-mm" it is the month.
      // A different letter in between, even one without a meaning, makes it the month again.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    switch (token) {
      case 'Y': {
        const int n = countRun('Y');
        i += static_cast<size_t>(n);
        // One or two letters give two digits, three or more give four: 2024 becomes "24" or
        // "2024".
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
        const int n = countRun('D');
        i += static_cast<size_t>(n);
        // The run length chooses the form: number, short name, long name, then at five the whole
        // short date format and from six on the long one.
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
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, n >= 2 ? 2 : 1);
        break;
      }
      case 'N': {
        // The token may have come from an M, so the run is counted for the letter that is really
        // there. Counting N would give 0 for "mm", and i would never move on.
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
        // One or two letters give the plain number, three or more pad it: 7 milliseconds show as
        // "7" or "007".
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
        // A value at exactly midnight shows its date alone, without a time.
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
          // The marker is cut from the format itself and so keeps its case: "am/pm" writes "pm",
          // "AM/PM" writes "PM". Only "ampm" takes its words from the settings.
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
          // An A that starts no marker is ordinary text.
          out += c;
          ++i;
        }
        break;
      }
      case '/':
        // The slash and the colon stand for the separators in the settings; to get the characters
        // themselves, a format has to quote them.
        out += s.DateSeparator;
        ++i;
        break;
      case ':':
        out += s.TimeSeparator;
        ++i;
        break;
      case '"':
      case '\'': {
        const size_t end = f.find(c, i + 1);
        // A quote that is never closed makes the rest of the format literal.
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
  p.Midnight = p.Hour == 0 && p.Min == 0 && p.Sec == 0 && p.MSec == 0;
  std::string out;
  // An empty format means the general layout, the same as "C".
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

// A cursor over the text. It keeps a view and a reference, so the text and the settings must
// outlive it. The reading methods skip blanks before what they look for.
class TDateScanner {
 public:
  TDateScanner(std::string_view s, const TFormatSettings& settings) : FS(s), FSettings(settings) {}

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
      // Stops long digit runs before the value can overflow the int it is returned in.
      if (v > 100000000) return false;
      ++FPos;
      // Leading zeros count too: "05" gives the value 5 and the length 2. The year and the
      // milliseconds depend on that length.
      ++len;
    }
    value = static_cast<int>(v);
    return len > 0;
  }

  // The order of day, month and year in the short date format.
  static std::string DateOrder(std::string_view fmt) {
    // Keeps the first appearance of each letter: "dd/mm/yyyy" gives "DMY". A format lacking one of
    // them falls back to "MDY", so the result has three different letters, which ScanDate relies
    // on when it indexes it.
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
      // Three digits are already enough for this branch. A hyphen is accepted here whatever the
      // settings say, but both separators must be the same.
      const char sep = (FPos < FS.size() && FS[FPos] == '-') ? '-' : FSettings.DateSeparator;
      if (!Char(sep) || !Number(n[1], len[1]) || !Char(sep) || !Number(n[2], len[2])) {
        FPos = start;
        return false;
      }
      return Encode(n[0], n[1], n[2], len[0], out);
    }
    const char sep = FSettings.DateSeparator;
    while (count < 3) {
      const size_t before = FPos;
      if (!Char(sep)) break;
      if (!Number(n[count], len[count])) {
        // A separator without a number after it is given back, so that the trailing-separator step
        // below can take it.
        FPos = before;
        break;
      }
      ++count;
    }
    if (count < 2) {
      // Going back to the start lets TryStrToDateTime try the same text as a time: in "12:30" only
      // the 12 is read here when the date separator is a slash.
      FPos = start;
      return false;
    }
    // A trailing date separator is allowed.
    Char(sep);
    const std::string order = DateOrder(FSettings.ShortDateFormat);
    int y = 0, m = 0, d = 0, ylen = 4;
    bool haveYear = false;
    if (count == 3) {
      // The numbers are dealt out in the order of the format: with "DMY", "5/3/24" gives day 5,
      // month 3 and year 24 with the length 2.
      for (int k = 0; k < 3; ++k) {
        if (order[static_cast<size_t>(k)] == 'Y') {
          y = n[k];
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
      // Dropping the year leaves two letters: "DMY" becomes "DM", so "5/3" is the fifth of March.
      for (char c : order)
        if (c != 'Y') md += c;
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
      // The current year is already complete, and the length 4 keeps Encode from adding a century
      // to it.
      ylen = 4;
    }
    return Encode(y, m, d, ylen, out);
  }

  bool Encode(int y, int m, int d, int ylen, TDateTime& out) {
    // The digits written decide, not the value: "24" is expanded, "0024" stays the year 24.
    if (ylen <= 2) {
      const int current = YearOf(Now());
      int century = current - FSettings.TwoDigitYearCenturyWindow;
      if (FSettings.TwoDigitYearCenturyWindow > 0) {
        // The window starts that many years before the current one. In 2024 with a window of 50 it
        // starts at 1974: 80 becomes 1980, while 30 first becomes 1930, lies before the start and
        // moves to 2030.
        y += (century / 100) * 100;
        if (y < century) y += 100;
      } else {
        // Without a window the year falls in the current century.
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
        // A separator must be followed by a number, so "10:" is no time.
        FPos = start;
        return false;
      }
      hasMinutes = true;
      if (Char(FSettings.TimeSeparator)) {
        if (!Number(s, len)) {
          FPos = start;
          return false;
        }
        if (Char(FSettings.DecimalSeparator) || Char('.')) {
          if (!Number(z, len)) {
            FPos = start;
            return false;
          }
          // Scale to milliseconds from however many digits were given.
          while (len > 3) {
            // Extra digits are cut, not rounded, and missing ones are filled up: "1234" gives 123,
            // "5" gives 500 and "05" gives 50.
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
    // A lone number is too vague to be a time: "7" is refused, while "7 PM" is accepted.
    if (!hasMinutes && marker == 0) {
      FPos = start;
      return false;
    }
    if (marker != 0) {
      // With a marker the hour must lie between 1 and 12, so "0 AM" and "13 PM" are refused. After
      // that 12 AM becomes 0, 12 PM stays 12 and 7 PM becomes 19.
      if (h > 12 || h == 0) {
        FPos = start;
        return false;
      }
      if (marker == 1 && h == 12) h = 0;
      if (marker == 2 && h < 12) h += 12;
    }
    // Nothing above limits minutes, seconds or an hour without a marker; that is left to this
    // call.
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
      // The words in the settings may be empty, and an empty word must not count as a marker.
      if (word.empty() || !StartsTextAZ(word, rest)) return false;
      const size_t after = word.size();
      // The marker must be a whole word.
      if (after < rest.size() && ((rest[after] >= 'A' && rest[after] <= 'Z') ||
                                  (rest[after] >= 'a' && rest[after] <= 'z')))
        return false;
      FPos += after;
      return true;
    };
    // The words from the settings are tried before the English ones, which are accepted under any
    // settings.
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
    TDateScanner sc(s, settings);
    TDateTime v = 0;
    // AtEnd skips trailing blanks first, so those are allowed, but other text left over makes the
    // whole input invalid.
    if (!scan(sc, v) || !sc.AtEnd()) return false;
    // The caller's variable is written only on success and otherwise keeps its old value.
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
    // The date comes first and the time may be missing after it. Without a date the text must be a
    // time, and the date part stays 0.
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

// The starting 0 is never returned for bad text, because a failed scan raises EConvertError. The
// two functions below work the same way.
TDateTime StrToDate(std::string_view s, const TFormatSettings& settings) {
  TDateTime v = 0;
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
