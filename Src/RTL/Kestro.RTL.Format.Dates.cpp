/*
 * Formats date-time values as text and parses them back, both under a TFormatSettings. Formatting
 * decodes the value once into TStampParts, then FormatInto walks the tokens of the format and
 * appends each part, calling itself for tokens that stand for another format in the settings.
 * Parsing moves a TDateScanner over the text; TryScan turns a failed scan, leftover text or an
 * exception into false, and the StrTo functions turn that false into EConvertError. Parsing does
 * not follow a format pattern: it takes just the order of day, month and year from the short date
 * format, and the separators and markers from the settings.
 */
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

// `digits` is a minimum width filled with zeros: 7 in two digits gives 07, while 123 in two digits
// stays 123.
void AppendNumber(std::string& out, int value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", digits, value);
  out += buf;
}

// Whether the format (outside quotes) holds an AM/PM marker, which makes
// hours 12-hour.
bool UsesTwelveHour(std::string_view f) {
  // Holds the quote character that opened the current text, so the other kind of quote inside it
  // is plain text. Markers between quotes are skipped and leave the hours 24-hour.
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

// Month and DayOfWeek count from 1, and the name tables are indexed with them minus one. Midnight
// means that every time part, milliseconds included, is zero.
struct TStampParts {
  int Year, Month, Day, Hour, Min, Sec, MSec, DayOfWeek;
  bool Midnight;
};

// --- date format tokens ------------------------------------------------------

enum class TDateTokenKind {
  Year,        // y yy (two digits), yyy yyyy... (four digits)
  Month,       // m mm (number), mmm (short name), mmmm... (long name)
  Day,         // d dd (number), ddd dddd (day names), ddddd (short date), dddddd... (long date)
  Hour,        // h hh
  Minute,      // n nn, or m mm right after an hour
  Second,      // s ss
  MilliSecond, // z zzz
  Time,        // t (short time), tt... (long time)
  DateTime,    // c: short date, then the long time unless it is midnight
  AmPmText,    // am/pm: the marker as written, in its case
  AmPmLetter,  // a/p: the letter as written
  AmPmSetting, // ampm: the settings' markers
  DateSeparator,
  TimeSeparator,
  Literal      // any other character, or the text between quotes
};

// Text is a view into the format being split, so a token must not outlive that string. Count is
// the token's length in characters, but 0 for quoted text.
struct TDateToken {
  TDateTokenKind Kind = TDateTokenKind::Literal;
  int Count = 0;          // the length of a letter run
  std::string_view Text;  // the token's characters (the text between quotes)
};

// Splits a date format into tokens. Letters compare in any case; a run of one
// letter is one token; "m" right after an hour token means minutes (the
// letter before it decides, whatever stands between).
class TDateFormatTokenizer {
 public:
  explicit TDateFormatTokenizer(std::string_view format) : FFormat(format) {}

  bool Next(TDateToken& token) {
    if (FPos >= FFormat.size()) return false;
    const char c = FFormat[FPos];
    char letter = UpperAZ(c);
    // Any letter outside quotes updates FLastLetter, even one that is no token, while separators
    // and quoted text leave it alone. In "h:m" the m therefore means minutes, but in "hxm" it
    // means the month.
    if (letter >= 'A' && letter <= 'Z') {
      // N is then stored as the last letter, so the second run in "h:mm m" is the month again.
      if (letter == 'M' && FLastLetter == 'H') letter = 'N';
      FLastLetter = letter;
    }
    switch (letter) {
      case 'Y': return Run(token, TDateTokenKind::Year);
      case 'M': return Run(token, TDateTokenKind::Month);
      case 'D': return Run(token, TDateTokenKind::Day);
      case 'H': return Run(token, TDateTokenKind::Hour);
      case 'N': return Run(token, TDateTokenKind::Minute);
      case 'S': return Run(token, TDateTokenKind::Second);
      case 'Z': return Run(token, TDateTokenKind::MilliSecond);
      case 'T': return Run(token, TDateTokenKind::Time);
      case 'C': return Run(token, TDateTokenKind::DateTime);
      case 'A': return AmPm(token);
      case '/': return Single(token, TDateTokenKind::DateSeparator);
      case ':': return Single(token, TDateTokenKind::TimeSeparator);
      case '"':
      case '\'': return Quoted(token);
      default: return Single(token, TDateTokenKind::Literal);
    }
  }

 private:
  // A run of the letter at the current position (as written, in any case).
  bool Run(TDateToken& token, TDateTokenKind kind) {
    // The run is measured by the letter in the format, not by the one Next switched on: minutes
    // written as "mm" were turned into N there, but the text still holds M.
    const char upper = UpperAZ(FFormat[FPos]);
    size_t n = 0;
    while (FPos + n < FFormat.size() && UpperAZ(FFormat[FPos + n]) == upper) ++n;
    return Take(token, kind, n);
  }
  bool Single(TDateToken& token, TDateTokenKind kind) { return Take(token, kind, 1); }
  bool AmPm(TDateToken& token) {
    const std::string_view rest = FFormat.substr(FPos);
    if (StartsTextAZ("am/pm", rest)) return Take(token, TDateTokenKind::AmPmText, 5);
    if (StartsTextAZ("a/p", rest)) return Take(token, TDateTokenKind::AmPmLetter, 3);
    if (StartsTextAZ("ampm", rest)) return Take(token, TDateTokenKind::AmPmSetting, 4);
    // An A that starts no marker is copied as an ordinary character.
    return Single(token, TDateTokenKind::Literal);
  }
  // Text up to the matching quote (or to the end when it is missing).
  bool Quoted(TDateToken& token) {
    // For 'at' at position 0 the closing quote is found at 3, Text becomes the two characters
    // between, and scanning goes on at 4. There is no escape: a doubled quote closes one text and
    // opens the next. An empty text is still a token, since false from Next means the end of the
    // format.
    const size_t end = FFormat.find(FFormat[FPos], FPos + 1);
    const size_t stop = end == std::string_view::npos ? FFormat.size() : end;
    token = {TDateTokenKind::Literal, 0, FFormat.substr(FPos + 1, stop - FPos - 1)};
    FPos = end == std::string_view::npos ? FFormat.size() : end + 1;
    return true;
  }
  // Callers pass n of at least 1, so each call moves forward and the token loop ends.
  bool Take(TDateToken& token, TDateTokenKind kind, size_t n) {
    token = {kind, static_cast<int>(n), FFormat.substr(FPos, n)};
    FPos += n;
    return true;
  }

  std::string_view FFormat;
  size_t FPos = 0;
  char FLastLetter = ' ';
};

// --- one step per token kind --------------------------------------------------

void FormatInto(std::string& out, std::string_view f, const TStampParts& p, const TFormatSettings& s, int depth);

// Up to two letters give the last two digits, so 2005 becomes 05; longer runs give at least four.
void AppendYear(std::string& out, int n, const TStampParts& p) {
  if (n <= 2)
    AppendNumber(out, p.Year % 100, 2);
  else
    AppendNumber(out, p.Year, 4);
}

void AppendMonth(std::string& out, int n, const TStampParts& p, const TFormatSettings& s) {
  // The letter count doubles as the width: July is 7 for "m" and 07 for "mm".
  if (n <= 2)
    AppendNumber(out, p.Month, n);
  else if (n == 3)
    out += s.ShortMonthNames[static_cast<size_t>(p.Month - 1)];
  else
    out += s.LongMonthNames[static_cast<size_t>(p.Month - 1)];
}

// Runs of five or more letters stand for a whole date format from the settings, which is expanded
// one level deeper.
void AppendDay(std::string& out, int n, const TStampParts& p, const TFormatSettings& s, int depth) {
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
}

void AppendHour(std::string& out, int n, const TStampParts& p, bool twelveHour) {
  int h = p.Hour;
  // Hours 0 and 12 both leave remainder 0 and are shown as 12, while 15 becomes 3.
  if (twelveHour) {
    h %= 12;
    if (h == 0) h = 12;
  }
  // Runs longer than "hh" still give two digits.
  AppendNumber(out, h, n >= 2 ? 2 : 1);
}

void AppendDateTime(std::string& out, const TStampParts& p, const TFormatSettings& s, int depth) {
  FormatInto(out, s.ShortDateFormat, p, s, depth + 1);
  // At midnight the separating blank is left out along with the time.
  if (!p.Midnight) {
    out += ' ';
    FormatInto(out, s.LongTimeFormat, p, s, depth + 1);
  }
}

// "am/pm" and "a/p" write the marker as the format spells it.
void AppendAmPm(std::string& out, const TDateToken& t, const TStampParts& p, const TFormatSettings& s) {
  // Noon counts as PM and midnight as AM. The text is cut by position: in "AM/PM" the halves start
  // at 0 and 3, in "A/P" the letters stand at 0 and 2.
  const bool pm = p.Hour >= 12;
  if (t.Kind == TDateTokenKind::AmPmText)
    out += pm ? t.Text.substr(3, 2) : t.Text.substr(0, 2);
  else if (t.Kind == TDateTokenKind::AmPmLetter)
    out += pm ? t.Text[2] : t.Text[0];
  else
    out += pm ? s.TimePMString : s.TimeAMString;
}

// Formats with nested formats (ddddd, t, c) at most two levels deep.
void FormatInto(std::string& out, std::string_view f, const TStampParts& p, const TFormatSettings& s, int depth) {
  // Ends the recursion when a format in the settings refers to itself, such as a short date format
  // that contains "ddddd". The caller's format is depth 0, nested ones are 1 and 2, and anything
  // deeper adds no text.
  if (depth > 2) return;
  // Settled before the first token, because the marker usually comes after the hour it affects.
  // Each nested format is checked by itself, so a marker in the outer format does not change the
  // hours inside "t".
  const bool twelveHour = UsesTwelveHour(f);
  TDateFormatTokenizer tokens(f);
  TDateToken t;
  while (tokens.Next(t)) {
    switch (t.Kind) {
      case TDateTokenKind::Year: AppendYear(out, t.Count, p); break;
      case TDateTokenKind::Month: AppendMonth(out, t.Count, p, s); break;
      case TDateTokenKind::Day: AppendDay(out, t.Count, p, s, depth); break;
      case TDateTokenKind::Hour: AppendHour(out, t.Count, p, twelveHour); break;
      case TDateTokenKind::Minute: AppendNumber(out, p.Min, t.Count >= 2 ? 2 : 1); break;
      case TDateTokenKind::Second: AppendNumber(out, p.Sec, t.Count >= 2 ? 2 : 1); break;
      // One or two letters write the milliseconds without padding: 7 gives 7 for "z" and 007 for
      // "zzz".
      case TDateTokenKind::MilliSecond: AppendNumber(out, p.MSec, t.Count >= 3 ? 3 : 1); break;
      case TDateTokenKind::Time:
        FormatInto(out, t.Count == 1 ? s.ShortTimeFormat : s.LongTimeFormat, p, s, depth + 1);
        break;
      case TDateTokenKind::DateTime: AppendDateTime(out, p, s, depth); break;
      case TDateTokenKind::AmPmText:
      case TDateTokenKind::AmPmLetter:
      case TDateTokenKind::AmPmSetting: AppendAmPm(out, t, p, s); break;
      case TDateTokenKind::DateSeparator: out += s.DateSeparator; break;
      case TDateTokenKind::TimeSeparator: out += s.TimeSeparator; break;
      case TDateTokenKind::Literal: out += t.Text; break;
    }
  }
}

}  // namespace

// Decodes the value once, so the nested formats all describe the same moment. An empty format
// works like "C", the short date followed by the long time.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings) {
  TStampParts p{};
  DecodeDateFully(value, p.Year, p.Month, p.Day, p.DayOfWeek);
  DecodeTime(value, p.Hour, p.Min, p.Sec, p.MSec);
  // One millisecond past midnight is enough for "c" to write the time.
  p.Midnight = p.Hour == 0 && p.Min == 0 && p.Sec == 0 && p.MSec == 0;
  std::string out;
  FormatInto(out, format.empty() ? std::string_view("C") : format, p, settings, 0);
  return out;
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings());
}

// As "c" drops the time at midnight, a value without a time part comes out as a date alone.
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

// A cursor over the text being parsed. The small readers skip blanks before what they look for, so
// blanks may stand between numbers, separators and markers. It keeps a view and a reference, so
// the text and the settings must outlive it.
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
    while (FPos < FS.size() && IsSpaceOrTab(FS[FPos])) ++FPos;
  }
  // On a mismatch the character stays unread, though blanks before it remain skipped.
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
      // Keeps the value small enough that neither the next multiplication nor the cast to int can
      // overflow. `len` counts leading zeros too, which matters for two-digit years and for
      // fractions of a second.
      if (v > 100000000) return false;
      ++FPos;
      ++len;
    }
    value = static_cast<int>(v);
    return len > 0;
  }

  // The order of day, month and year in the short date format.
  static std::string DateOrder(std::string_view fmt) {
    // Keeps the first occurrence of each letter: "dd/mm/yyyy" gives DMY and "yyyy-mm-dd" gives
    // YMD. A format without all three falls back to MDY.
    std::string order;
    for (char c : fmt) {
      const char u = UpperAZ(c);
      if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
    }
    if (order.size() != 3) return "MDY";
    return order;
  }

  // Reads either a year-first date or two or three numbers in the order of the settings, then
  // leaves the century and the validity check to Encode.
  bool ScanDate(TDateTime& out) {
    const size_t start = FPos;
    int n[3] = {0, 0, 0};
    int len[3] = {0, 0, 0};
    int count = 0;
    if (!Number(n[0], len[0])) return false;
    count = 1;
    // A four-digit first number: year-month-day (ISO order).
    if (len[0] >= 3) {
      // A hyphen works here whatever the settings say, so "2024-03-05" is read in any locale. The
      // same separator must stand in both places.
      const char sep = (FPos < FS.size() && FS[FPos] == '-') ? '-' : FSettings.DateSeparator;
      if (!Char(sep) || !Number(n[1], len[1]) || !Char(sep) || !Number(n[2], len[2])) {
        FPos = start;
        return false;
      }
      // The year has at least three digits here, so Encode takes it as written.
      return Encode(n[0], n[1], n[2], len[0], out);
    }
    const char sep = FSettings.DateSeparator;
    while (count < 3) {
      const size_t before = FPos;
      if (!Char(sep)) break;
      if (!Number(n[count], len[count])) {
        // Gives back a separator that no number follows: in "3/5/" the last slash is left for the
        // trailing-separator step below.
        FPos = before;
        break;
      }
      ++count;
    }
    // One number is no date. Going back to the start lets a time scan read the same text, as for
    // "10:30" when the date separator is '/'.
    if (count < 2) {
      FPos = start;
      return false;
    }
    // A trailing date separator is allowed.
    Char(sep);
    const std::string order = DateOrder(FSettings.ShortDateFormat);
    int y = 0, m = 0, d = 0, ylen = 4;
    bool haveYear = false;
    if (count == 3) {
      // Number k belongs to letter k of the order: under DMY, "5/3/24" gives day 5, month 3 and
      // year 24 with a ylen of 2.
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
      // Without Y the order is MD or DM, so "3/5" is the 5th of March under MDY and the 3rd of May
      // under DMY.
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
      // The current year is already complete; a length of 4 keeps Encode from adding a century to
      // it.
      y = YearOf(Now());
      ylen = 4;
    }
    return Encode(y, m, d, ylen, out);
  }

  bool Encode(int y, int m, int d, int ylen, TDateTime& out) {
    // The number of digits decides, not the value: "05" is completed to a full year, while "0005"
    // is taken as year 5.
    if (ylen <= 2) {
      const int current = YearOf(Now());
      // First year of the hundred-year window. In 2025 with a window of 50 this is 1975: 80
      // becomes 1980, while 30 first becomes 1930, lies before 1975 and moves on to 2030. With a
      // window of 0 the current century is used, so 80 becomes 2080.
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
    // The failure exits below that have read an hour go back to this position.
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
        // A point is accepted beside the decimal separator of the settings.
        if (Char(FSettings.DecimalSeparator) || Char('.')) {
          if (!Number(z, len)) {
            FPos = start;
            return false;
          }
          // Scale to milliseconds from however many digits were given.
          while (len > 3) {
            // Surplus digits are cut off, not rounded: "1234567" gives 123.
            z /= 10;
            --len;
          }
          while (len < 3) {
            // Missing digits count as zeros: "5" means 500 ms, and "05", with a length of 2, means
            // 50 ms.
            z *= 10;
            ++len;
          }
        }
      }
    }
    int marker = ScanMarker();  // 0 none, 1 AM, 2 PM
    // A number alone is no time: "10" fails, while "10:00" and "10 PM" are accepted.
    if (!hasMinutes && marker == 0) {
      FPos = start;
      return false;
    }
    if (marker != 0) {
      // With a marker the hour must lie between 1 and 12, so "13 PM" and "0 AM" fail.
      if (h > 12 || h == 0) {
        FPos = start;
        return false;
      }
      // 12 AM becomes hour 0, 12 PM stays 12, and 3 PM becomes 15.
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
      // A marker left empty in the settings is skipped, as it would match any text.
      if (word.empty() || !StartsTextAZ(word, rest)) return false;
      const size_t after = word.size();
      // The marker must be a whole word.
      if (after < rest.size() && ((rest[after] >= 'A' && rest[after] <= 'Z') ||
                                  (rest[after] >= 'a' && rest[after] <= 'z')))
        return false;
      FPos += after;
      return true;
    };
    // The markers of the settings come first, then the English ones, so "10 PM" is read under
    // other settings too. The whole-word rule keeps the single letter A from matching the start of
    // "April".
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
  // This function is noexcept, so an exception that left it, such as a failed allocation, would
  // end the process.
  try {
    TDateScanner sc(s, settings);
    TDateTime v = 0;
    // Blanks may follow the value, but any other leftover text makes the whole scan fail.
    if (!scan(sc, v) || !sc.AtEnd()) return false;
    // Written on success alone; after a failed scan `out` keeps what the caller had in it.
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
    // The date is tried first. A date without a time leaves t at 0, and a time without a date
    // leaves d at 0.
    if (sc.ScanDate(d)) {
      // Whatever follows the date must be a time, otherwise the whole text is refused.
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
  // `v` goes in by reference, so the scan has filled it by the time it is read; a copy could be
  // made before the scan and still hold the initial 0.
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
