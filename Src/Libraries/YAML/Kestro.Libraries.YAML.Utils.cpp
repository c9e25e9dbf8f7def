#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.StreamWriter.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

namespace {

// Entries not set here stay 0, so a code unit above ASCII belongs to no class. Underscore and
// hyphen carry only the identifier flag and are neither letters nor digits.
constexpr std::array<uint16_t, 65536> BuildCharClassTable() {
  std::array<uint16_t, 65536> t{};
  t[u' '] = t[u'\t'] = ccWhitespace;
  t[u'\n'] = t[u'\r'] = ccLineBreak;
  t[u'_'] = t[u'-'] = ccIdentifier;
  for (char16_t c = u'0'; c <= u'9'; ++c) {
    t[c] = ccDigit | ccHexDigit | ccLetterOrDigit | ccIdentifier;
    // The limits nest: '1' is both octal and binary, '5' is octal only and '9' is neither.
    if (c <= u'7') t[c] |= ccOctalDigit;
    if (c <= u'1') t[c] |= ccBinaryDigit;
  }
  for (char16_t c = u'A'; c <= u'Z'; ++c) {
    // Adding 32 turns an ASCII capital into its small letter, 'A' (65) into 'a' (97), so both
    // cases get the same flags. The hex test below looks at the capital and thus holds for both.
    for (char16_t x : {c, static_cast<char16_t>(c + 32)}) {
      t[x] = ccLetter | ccLetterOrDigit | ccIdentifier;
      if (c <= u'F') t[x] |= ccHexDigit;
    }
  }
  return t;
}

constexpr std::array<uint16_t, 65536> CharClassStorage = BuildCharClassTable();

const char HexUpper[] = "0123456789ABCDEF";

void AppendU(std::string& out, uint32_t unit) {
  out += "\\u";
  out += HexUpper[(unit >> 12) & 15];
  out += HexUpper[(unit >> 8) & 15];
  out += HexUpper[(unit >> 4) & 15];
  out += HexUpper[unit & 15];
}

}  // namespace

// There is an entry for all 65,536 values of a char16_t, which is why lookups need no bounds
// check.
const uint16_t* const CharClassTable = CharClassStorage.data();

bool TYAMLCharUtils::IsAlpha(char32_t c) {
  // The tests run upwards and rely on the earlier ones having returned. From 0x80 to 0xBF only
  // three characters are letters; from 0xC0 on the logic turns round, and what is not excluded
  // counts as a letter.
  if (c < 0x80) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  // Outside Latin-1, the punctuation, symbol and space blocks are not letters.
  if ((c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xD800 && c <= 0xDFFF) ||
      (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF20) ||
      (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFFFD || c == 0xFEFF)
    return false;
  return true;
}

bool TYAMLCharUtils::IsAlphaNumeric(char32_t c) { return IsDigit(c) || c == U'_' || IsAlpha(c); }

const std::string& TYAMLCharUtils::SpaceStr(int count) {
  static const std::array<std::string, 33> prebuilt = [] {
    std::array<std::string, 33> a;
    for (int i = 0; i <= 32; ++i) a[static_cast<size_t>(i)] = std::string(static_cast<size_t>(i), ' ');
    return a;
  }();
  if (count < 1) return prebuilt[0];
  if (count <= 32) return prebuilt[static_cast<size_t>(count)];
  // Counts above 32 share this one string per thread, and the next such call overwrites it. A
  // caller that needs the spaces for longer must copy them.
  thread_local std::string built;
  built.assign(static_cast<size_t>(count), ' ');
  return built;
}

std::string TYAMLCharUtils::StringOfChar(char c, int count) {
  return count > 0 ? std::string(static_cast<size_t>(count), c) : std::string();
}

namespace {
// The value of four hex digits at `p`, or -1.
int32_t Hex4(const char* p, const char* end) {
  // Fewer than four bytes left is a failure, not a shorter number. Results lie in 0 to 0xFFFF, so
  // -1 cannot be mistaken for a value.
  if (end - p < 4) return -1;
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = p[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = (v << 4) | d;
  }
  return v;
}
}  // namespace

size_t AppendUnicodeEscape(const char* p, const char* end, std::string& out) {
  int32_t v = Hex4(p, end);
  if (v < 0) return 0;
  if (v >= 0xD800 && v <= 0xDBFF && end - p >= 10 && p[4] == '\\' && p[5] == 'u') {
    int32_t lo = Hex4(p + 6, end);
    if (lo >= 0xDC00 && lo <= 0xDFFF) {
      AppendUtf8KeepingSurrogates(out, static_cast<char32_t>(0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00)));
      return 10;
    }
  }
  AppendUtf8KeepingSurrogates(out, static_cast<char32_t>(v));
  return 4;
}

int32_t YAMLUtf16Length(std::string_view s) noexcept {
  size_t i = 0;
  // ASCII runs eight bytes at a time.
  while (i + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A set top bit means a non-ASCII byte somewhere in the word. `i` stays at the start of the
    // word, and the byte loop counts everything from there to the end.
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  auto n = static_cast<int32_t>(i);
  for (; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    // Continuation bytes (10xxxxxx) add nothing, so a character is counted at its lead byte. A
    // four-byte character needs a surrogate pair and adds 2; shorter ones add 1.
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

// Appends to `out` and keeps what it already holds, so a writer can escape straight into its
// output buffer.
void TYAMLCharUtils::EscapeStringForJSON(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size() + 2);
  size_t i = 0;
  while (i < text.size()) {
    // Copy the run of characters that need no escape in one piece.
    size_t start = i;
    while (i < text.size()) {
      auto b = static_cast<unsigned char>(text[i]);
      // Encoded surrogates start with 0xED and four-byte characters with 0xF0 or more, so lower
      // lead bytes never need a look. Harmless characters from 0xED up also stop the run, but are
      // decoded and copied unchanged below.
      if (b < 0x20 || b == '"' || b == '\\' || b >= 0xED) break;
      ++i;
    }
    out.append(text.data() + start, i - start);
    if (i >= text.size()) break;
    auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '\b': out += "\\b"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      default: break;
    }
    if (b < 0x20) {
      AppendU(out, b);
      ++i;
      continue;
    }
    size_t p = i;
    char32_t cp = DecodeUtf8KeepingSurrogates(text, p);
    if (cp >= 0x10000) {
      ForEachUtf16Unit(cp, [&out](char16_t unit) { AppendU(out, unit); });
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      AppendU(out, cp);
    } else {
      out.append(text.data() + i, p - i);
    }
    i = p;
  }
}

std::string TYAMLCharUtils::EscapeStringForJSON(std::string_view text) {
  std::string out;
  EscapeStringForJSON(text, out);
  return out;
}

void TYAMLCharUtils::EscapeStringForJSONToWriter(std::string_view text, TYAMLStreamWriter& writer) {
  std::string out;
  EscapeStringForJSON(text, out);
  writer.Write(out);
}

// --- ISO 8601 ----------------------------------------------------------------

namespace {

// The casts to unsigned keep UTF-8 bytes of 0x80 and above from comparing as negative and being
// trimmed as blanks.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The digits of `s` as a number; -1 when empty or not all digits.
int NumberOf(std::string_view s) {
  // Nine digits reach at most 999,999,999, which fits an int, so the sum below cannot overflow.
  if (s.empty() || s.size() > 9) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// `from1` counts from 1 and must be at least 1. A start past the end gives an empty view, which
// NumberOf reports as -1, where substr alone could throw.
std::string_view Part(std::string_view s, size_t from1, size_t count) {
  if (from1 - 1 >= s.size()) return {};
  return s.substr(from1 - 1, count);
}

// Minutes east of UTC of the local zone at the UTC moment `utc`, measured on
// the continuous time line (a date-time before 1899-12-30 counts its time of
// day forward from a negative day) and rounded to the nearest minute.
int LocalOffsetForUTC(TDateTime utc) {
  // Half a minute is added before dividing. Division truncates towards zero, so negative values
  // are mirrored: 3,599,999 ms gives 60 and -3,599,999 ms gives -60.
  const int64_t ms = DateTimeToMilliseconds(UniversalToLocal(utc)) - DateTimeToMilliseconds(utc);
  return static_cast<int>(ms >= 0 ? (ms + 30000) / 60000 : -((30000 - ms) / 60000));
}
// Minutes east of UTC of the local zone at the local moment `local`.
int LocalOffsetForLocal(TDateTime local) { return LocalUtcOffsetMinutes(local); }

// Empty text gives 0, the value WriteISO8601 writes as empty text. Text of blanks only is trimmed
// to nothing and then fails the date length check.
TDateTime ReadISO8601(std::string_view input, bool wantUTC) {
  if (input.empty()) return 0;
  std::string_view s = TrimView(input);
  // Zone designator, scanned from the end.
  bool hasZone = false;
  int offset = 0;
  for (size_t i = s.size(); i-- > 0;) {
    char c = s[i];
    // The hyphens of "2024-03-05" sit at indexes 4 and 7, so a hyphen counts as a zone sign only
    // from index 10 on.
    if (c == '+' || c == 'Z' || (c == '-' && i + 1 > 10)) {
      std::string_view zone = s.substr(i);
      s = s.substr(0, i);
      hasZone = true;
      if (zone != "Z") {
        int sign = zone[0] == '-' ? -1 : 1;
        std::string_view rest = zone.substr(1);
        int hours = 0, minutes = 0;
        size_t colon = rest.find(':');
        if (colon != std::string_view::npos) {
          hours = std::max(0, NumberOf(rest.substr(0, colon)));
          minutes = std::max(0, NumberOf(rest.substr(colon + 1, 2)));
        } else {
          hours = std::max(0, NumberOf(rest.substr(0, 2)));
          if (rest.size() >= 4) minutes = std::max(0, NumberOf(rest.substr(2, 2)));
        }
        // The sign covers hours and minutes together: "+05:30" gives 330 and "-0330" gives -210.
        // Parts that are not numbers count as 0.
        offset = sign * (hours * 60 + minutes);
      }
      break;
    }
  }
  std::string_view datePart = s, timePart;
  size_t sep = s.find_first_of("Tt");
  if (sep == std::string_view::npos) sep = s.find(' ');
  if (sep != std::string_view::npos) {
    datePart = s.substr(0, sep);
    timePart = s.substr(sep + 1);
  }
  int year, month, day;
  // A bad month or day falls back to 1, so "2024-03" reads as 1 March. A bad year becomes 0, which
  // the range check rejects.
  auto orDefault = [](int v, int def) { return v < 0 ? def : v; };
  if (datePart.find('-') == std::string_view::npos) {
    if (datePart.size() != 8)
      throw Exception("Invalid ISO 8601 date format: " + std::string(input));
    year = orDefault(NumberOf(datePart.substr(0, 4)), 0);
    month = orDefault(NumberOf(datePart.substr(4, 2)), 1);
    day = orDefault(NumberOf(datePart.substr(6, 2)), 1);
  } else {
    year = orDefault(NumberOf(Part(datePart, 1, 4)), 0);
    month = orDefault(NumberOf(Part(datePart, 6, 2)), 1);
    day = orDefault(NumberOf(Part(datePart, 9, 2)), 1);
  }
  int hour = 0, minute = 0, second = 0, msec = 0;
  if (!timePart.empty()) {
    size_t frac = timePart.find_first_of(".,");
    if (frac != std::string_view::npos) {
      std::string_view digits = timePart.substr(frac + 1, 3);
      size_t n = 0;
      while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
      digits = digits.substr(0, n);
      if (!digits.empty()) {
        msec = NumberOf(digits);
        // The fraction is scaled to milliseconds: ".5" becomes 500. Digits after the third are cut
        // off, not rounded.
        for (size_t k = digits.size(); k < 3; ++k) msec *= 10;
      }
      // The fraction must go before the fields are read by position; otherwise "10:15.50" would
      // yield 50 seconds.
      timePart = timePart.substr(0, frac);
    }
    auto num = [&](size_t from1, size_t count) { return std::max(0, NumberOf(Part(timePart, from1, count))); };
    if (timePart.find(':') != std::string_view::npos) {
      hour = num(1, 2);
      if (timePart.size() > 4) minute = num(4, 2);
      if (timePart.size() > 7) second = num(7, 2);
    } else {
      hour = num(1, 2);
      if (timePart.size() > 3) minute = num(3, 2);
      if (timePart.size() > 5) second = num(5, 2);
    }
  }
  // NumberOf failures have already become defaults, so this mainly catches values that are too
  // large, such as hour 24 or second 60. The day is tested only against 31; whether the month has
  // that day is left to EncodeDate.
  if (year <= 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59 || msec > 999)
    throw Exception("Invalid date/time values in ISO 8601 string: " + std::string(input));
  TDateTime value;
  try {
    value = EncodeDate(year, month, day);
  } catch (const std::exception& e) {
    throw Exception("Error creating datetime from ISO 8601 string \"" + std::string(input) +
                    "\": " + ExceptionMessage(e));
  }
  if (hour || minute || second || msec) value = ComposeDateTime(value, EncodeTime(hour, minute, second, msec));
  // Zone shifts move along the time line, so they hold before 1899-12-30 too.
  if (hasZone) {
    // The written offset is subtracted to reach UTC: 10:00+02:00 is 08:00. The local offset is
    // then looked up for that moment, not for the written clock time.
    const TDateTime utc = IncMinute(value, -offset);
    return wantUTC ? utc : IncMinute(utc, LocalOffsetForUTC(utc));
  }
  if (!wantUTC) return value;
  // Text without a zone is taken as local time, so only a UTC result needs a shift.
  return IncMinute(value, -LocalOffsetForLocal(value));
}

std::string WriteISO8601(TDateTime value, bool utc) {
  if (value == 0) return {};
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char buf[64];
  if (ms != 0)
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", y, mo, d, h, mi, s, ms);
  else
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", y, mo, d, h, mi, s);
  std::string out = buf;
  // The flag only adds the "Z" and converts nothing; the value must already be in UTC.
  if (utc) return out + "Z";
  int offset = LocalOffsetForLocal(value);
  // A zero offset writes no zone at all, and ReadISO8601 takes such text as local time. For -210
  // the absolute value is split into 3 and 30, giving "-03:30".
  if (offset != 0) {
    int a = offset < 0 ? -offset : offset;
    std::snprintf(buf, sizeof buf, "%s%.02d:%.02d", offset < 0 ? "-" : "+", a / 60, a % 60);
    out += buf;
  }
  return out;
}

}  // namespace

TDateTime TYAMLDateUtils::ISO8601StrToLocalDateTime(std::string_view text) { return ReadISO8601(text, false); }
TDateTime TYAMLDateUtils::ISO8601StrToUTCDateTime(std::string_view text) { return ReadISO8601(text, true); }
std::string TYAMLDateUtils::LocalDateToISO8601Str(TDateTime value) { return WriteISO8601(value, false); }
std::string TYAMLDateUtils::UTCDateToISO8601Str(TDateTime value) { return WriteISO8601(value, true); }

}  // namespace Kestro::YAML
