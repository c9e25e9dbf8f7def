// Shared character utilities of the YAML library: the 65,536-entry class
// table the lexer consults for every character, JSON string escaping for the
// writers, cached indentation strings and ISO 8601 date-time conversion for
// timestamp values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RTL/Kestro.RTL.DateTime.h"

namespace Kestro::YAML {

// The deepest tree a writer walks (a loaded document nests at most 256
// deep): a deeper tree, or a collection that contains itself, ends the walk
// with an error instead of exhausting the stack.
inline constexpr int MaxWriteDepth = 1000;

class TYAMLStreamWriter;

// Flag words per UTF-16 code unit; only ASCII carries flags.
enum : uint16_t {
  ccWhitespace = 1 << 0,
  ccDigit = 1 << 1,
  ccHexDigit = 1 << 2,
  ccLetter = 1 << 3,
  ccLetterOrDigit = 1 << 4,
  ccLineBreak = 1 << 5,
  ccIdentifier = 1 << 6,
  ccOctalDigit = 1 << 7,
  ccBinaryDigit = 1 << 8,
};
extern const uint16_t* const CharClassTable;

class TCharClassHelper {
 public:
  static bool Has(char16_t c, uint16_t flag) { return (CharClassTable[c] & flag) != 0; }
  static bool IsWhitespace(char16_t c) { return Has(c, ccWhitespace); }
  static bool IsDigit(char16_t c) { return Has(c, ccDigit); }
  static bool IsHexDigit(char16_t c) { return Has(c, ccHexDigit); }
  static bool IsAlphaNumeric(char16_t c) { return Has(c, ccLetterOrDigit); }
  static bool IsIdentifierChar(char16_t c) { return Has(c, ccIdentifier); }
  static bool IsOctalDigit(char16_t c) { return Has(c, ccOctalDigit); }
  static bool IsBinaryDigit(char16_t c) { return Has(c, ccBinaryDigit); }
  static bool IsLineBreak(char16_t c) { return Has(c, ccLineBreak); }
  static bool IsAlpha(char16_t c) { return Has(c, ccLetter); }
  static bool IsDigitOrUnderscore(char16_t c) { return Has(c, ccDigit) || c == u'_'; }
};

class TYAMLCharUtils {
 public:
  static bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
  static bool IsDigitOrUnderScore(char32_t c) { return IsDigit(c) || c == U'_'; }
  static bool IsHexidecimal(char32_t c) {
    return IsDigit(c) || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f');
  }
  // Any Unicode letter.
  static bool IsAlpha(char32_t c);
  // Any Unicode letter or digit, or "_".
  static bool IsAlphaNumeric(char32_t c);
  // `count` spaces; counts up to 32 share prebuilt strings.
  static const std::string& SpaceStr(int count);
  static std::string StringOfChar(char c, int count);
  // The text escaped for a JSON string body (no quotes), per UTF-16 code
  // unit: controls as \b \t \n \f \r or \u00XX, quote and backslash escaped,
  // every surrogate (paired or lone) as \uXXXX; everything else unchanged.
  // Lone surrogates arrive encoded as three-byte sequences (ED A0..BF xx).
  static std::string EscapeStringForJSON(std::string_view text);
  static void EscapeStringForJSON(std::string_view text, std::string& builder);
  static void EscapeStringForJSONToWriter(std::string_view text, TYAMLStreamWriter& writer);
};

class TYAMLDateUtils {
 public:
  static Kestro::Core::TDateTime ISO8601StrToLocalDateTime(std::string_view text);
  static Kestro::Core::TDateTime ISO8601StrToUTCDateTime(std::string_view text);
  static std::string LocalDateToISO8601Str(Kestro::Core::TDateTime value);
  static std::string UTCDateToISO8601Str(Kestro::Core::TDateTime value);
};

// Number of UTF-16 code units of the text.
int32_t YAMLUtf16Length(std::string_view s) noexcept;

// The first byte at or after `p` (before `end`) that is not a blank JSON
// skips between tokens (space, tab, CR, LF); `end` when there is none.
// Inline: the JSON readers call it between almost every two tokens.
inline const char* SkipJSONBlanks(const char* p, const char* end) noexcept {
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  // Most runs are one blank or none (compact text); indentation is longer.
  if (p < end && !blank(*p)) return p;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                tab = _mm_set1_epi8('\t');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, lf)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, tab)));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(hit)) & 0xFFFFu;
    if (other) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < end && blank(*p)) ++p;
  return p;
}

// The first byte at or after `p` (before `end`) that ends a run of plain
// JSON string text: a quote, a backslash or a control character; `end`
// when there is none.
inline const char* JSONStringRunEnd(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl));
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

// Reads the four hex digits of a \u escape at `p` and appends the
// character; a high surrogate followed by the \u escape of a low surrogate
// is joined with it into one character, any other surrogate is appended as
// it stands. Returns the bytes read (4 or 10), or 0 when the four digits are
// not all hex.
size_t AppendUnicodeEscape(const char* p, const char* end, std::string& out);

}  // namespace Kestro::YAML
