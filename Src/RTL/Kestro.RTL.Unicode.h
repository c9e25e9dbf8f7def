// Text helpers of the runtime base. Engine strings are UTF-8 in std::string;
// wherever the engine counts characters (positions, lengths, indexes, widths)
// it counts UTF-16 code units, and every such number that leaves a function
// must come from this module. Conversions never throw: invalid UTF-8 becomes
// U+FFFD, a lone surrogate becomes U+FFFD.
//
// Case folding of names covers the letters A to Z only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

inline constexpr char32_t ReplacementChar = 0xFFFD;

// --- decoding and encoding -------------------------------------------------

// Decodes one code point at byte offset `pos` and advances `pos`. Invalid or
// truncated sequences yield U+FFFD and advance by one byte.
char32_t DecodeUtf8(std::string_view s, size_t& pos) noexcept;
// Appends the UTF-8 form of `cp` (surrogates and out-of-range values are
// written as U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);
// The same two for text that keeps a lone surrogate (U+D800 to U+DFFF) as
// the three-byte form of its value, as YAML keeps a lone "\uD800" escape:
// that form decodes to the surrogate, and a surrogate is written in it.
char32_t DecodeUtf8KeepingSurrogates(std::string_view s, size_t& pos) noexcept;
void AppendUtf8KeepingSurrogates(std::string& out, char32_t cp);
std::string CodePointToUtf8(char32_t cp);
// Hands the UTF-16 code units of `cp` to `unit` (called with a char16_t):
// the code point itself below U+10000, else its surrogate pair.
template <class F>
void ForEachUtf16Unit(char32_t cp, F&& unit) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
    unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    unit(static_cast<char16_t>(cp));
  }
}

bool IsValidUtf8(std::string_view s) noexcept;
// The text with every invalid sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view s);

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
std::u32string Utf8ToUtf32(std::string_view s);

// Windows-1252 to UTF-8 (every byte has a character; see DecodeTextWithoutBom).
std::string Windows1252ToUtf8(std::string_view s);
// UTF-8 to Windows-1252; characters the code page lacks become '?'.
std::string Utf8ToWindows1252(std::string_view s);
// Text read without a byte-order mark: kept when it is valid UTF-8, else
// read as Windows-1252.
std::string DecodeTextWithoutBom(std::string_view bytes);

// UTF-16LE bytes (no mark) to UTF-8 and back.
std::string Utf16LEBytesToUtf8(std::string_view bytes);
std::string Utf8ToUtf16LEBytes(std::string_view s);
// The same into `out`, which has room for 2 * s.size() bytes; returns the
// number of bytes written.
size_t Utf8ToUtf16LEBytes(std::string_view s, char* out) noexcept;

// --- UTF-16 counting ------------------------------------------------------

// Number of UTF-16 code units of the text.
size_t Utf16Length(std::string_view s) noexcept;
// The UTF-16 code unit offset (0-based) of byte offset `byteOffset`.
size_t Utf16OffsetOfByte(std::string_view s, size_t byteOffset) noexcept;
// The byte offset of UTF-16 offset `unitOffset` (0-based); past the end gives
// s.size(). An offset inside a surrogate pair gives the start of the pair.
size_t ByteOffsetOfUtf16(std::string_view s, size_t unitOffset) noexcept;
// The same, except that an offset inside a surrogate pair gives the end of
// the pair: where a search from that offset starts.
size_t ByteOffsetAtOrAfterUtf16(std::string_view s, size_t unitOffset) noexcept;
// The code unit at 1-based UTF-16 index (0 when out of range).
char16_t Utf16CharAt(std::string_view s, size_t index1) noexcept;

// `Copy(s, index, count)` with 1-based UTF-16 index and count, clamped:
// index below 1 counts from 1, a count past the end
// stops at the end. A bound that splits a surrogate pair leaves U+FFFD for
// the split half.
std::string Utf16Copy(std::string_view s, ptrdiff_t index1, ptrdiff_t count);
// 1-based UTF-16 position of `sub` in `s` at or after 1-based `offset`, 0 if
// absent.
size_t Utf16Pos(std::string_view sub, std::string_view s, size_t offset = 1) noexcept;
// Ordering by UTF-16 code units (negative, 0, positive).
int CompareUtf16(std::string_view a, std::string_view b) noexcept;

// --- A to Z case folding --------------------------------------------------

constexpr char LowerAZ(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char UpperAZ(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr bool IsDigit09(char c) { return c >= '0' && c <= '9'; }
std::string LowerCaseAZ(std::string_view s);
std::string UpperCaseAZ(std::string_view s);
bool SameTextAZ(std::string_view a, std::string_view b) noexcept;
// Compares with A-Z folded, then by UTF-16 code units.
int CompareTextAZ(std::string_view a, std::string_view b) noexcept;
bool StartsTextAZ(std::string_view prefix, std::string_view s) noexcept;
bool EndsTextAZ(std::string_view suffix, std::string_view s) noexcept;

// Full Unicode simple case mapping of one code point (the locale's case
// mapping, which a few routines use instead of A-Z folding).
char32_t UnicodeToLower(char32_t c) noexcept;
char32_t UnicodeToUpper(char32_t c) noexcept;
std::string UnicodeLowerCase(std::string_view s);
std::string UnicodeUpperCase(std::string_view s);

}  // namespace Kestro::Core
