#include "RTL/Kestro.RTL.Unicode.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kestro::Core {

namespace {

// The one UTF-8 decoder; `KeepSurrogates` reads the three-byte form of a
// surrogate as its value instead of as an invalid sequence.
template <bool KeepSurrogates>
inline char32_t DecodeUtf8As(std::string_view s, size_t& pos) noexcept {
  const size_t n = s.size();
  if (pos >= n) return 0;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++pos;
    return ReplacementChar;
  }
  if (pos + static_cast<size_t>(len) > n) {
    ++pos;
    return ReplacementChar;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + static_cast<size_t>(i)]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return ReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (!KeepSurrogates && cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return ReplacementChar;
  }
  pos += static_cast<size_t>(len);
  return cp;
}

// The one UTF-8 encoder, for a code point up to U+10FFFF.
inline void PutUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

char32_t DecodeUtf8(std::string_view s, size_t& pos) noexcept { return DecodeUtf8As<false>(s, pos); }

char32_t DecodeUtf8KeepingSurrogates(std::string_view s, size_t& pos) noexcept {
  return DecodeUtf8As<true>(s, pos);
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = ReplacementChar;
  PutUtf8(out, cp);
}

void AppendUtf8KeepingSurrogates(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF) cp = ReplacementChar;
  PutUtf8(out, cp);
}

std::string CodePointToUtf8(char32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}

namespace {

// Checks the characters from `pos` until `pos` reaches `stop` (or passes it
// by the rest of a character), or the text's end; false at an invalid one.
bool CheckUtf8Bytes(std::string_view s, size_t& pos, size_t stop) noexcept {
  while (pos < stop) {
    // Runs of ASCII, most text, are passed eight bytes at a time, and the
    // ASCII bytes before the first other one of a word all at once.
    if (s.size() - pos >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      const uint64_t high = word & 0x8080808080808080ull;
      if (high == 0) {
        pos += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) pos += static_cast<size_t>(std::countr_zero(high)) / 8;
    }
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      continue;
    }
    // Two-byte sequences (Latin letters with accents and the like) and
    // three-byte ones (the rest of the basic plane) are checked here; longer
    // ones by the decoder.
    if (b >= 0xC2 && b <= 0xDF) {
      if (pos + 1 < s.size() && (static_cast<unsigned char>(s[pos + 1]) & 0xC0) == 0x80) {
        pos += 2;
        continue;
      }
      return false;
    }
    if (b >= 0xE0 && b <= 0xEF) {
      if (pos + 2 >= s.size()) return false;
      const auto b1 = static_cast<unsigned char>(s[pos + 1]);
      // Neither an overlong form (E0 below A0) nor a surrogate (ED above 9F).
      const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = b == 0xED ? 0x9F : 0xBF;
      if (b1 < low || b1 > high || (static_cast<unsigned char>(s[pos + 2]) & 0xC0) != 0x80) return false;
      pos += 3;
      continue;
    }
    size_t before = pos;
    char32_t cp = DecodeUtf8(s, pos);
    if (cp == ReplacementChar && pos == before + 1) return false;
  }
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view s) noexcept {
  size_t pos = 0;
  // How far the byte-wise check runs before the fast one is tried again:
  // longer while the fast one keeps stopping at once (text of longer
  // sequences).
  [[maybe_unused]] size_t stretch = 16;
  while (pos < s.size()) {
    size_t stop = s.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time while the text holds only ASCII and two-byte
    // sequences (most Latin text). There a byte at or above 0x80 is either
    // a lead byte C2-DF, which the next byte must follow as a continuation
    // byte 80-BF, or such a continuation byte, which must follow a lead
    // byte: the continuation bytes are exactly the bytes after the lead
    // bytes (`carry`: the last byte of the previous block was a lead byte).
    // A block with any other byte at or above 0x80 (a longer sequence, or
    // an invalid byte) is checked byte by byte.
    const __m128i aboveLead = _mm_set1_epi8(static_cast<char>(0xC1));  // signed: C2-DF lies
    const __m128i belowLead = _mm_set1_epi8(static_cast<char>(0xE0));  // between these two
    const __m128i belowLeads = _mm_set1_epi8(static_cast<char>(0xC0));  // signed: 80-BF lies below
    unsigned carry = 0;
    const size_t from = pos;
    while (s.size() - pos >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
      if ((high | carry) == 0) {
        pos += 16;
        continue;
      }
      const auto lead = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(block, aboveLead), _mm_cmplt_epi8(block, belowLead))));
      const auto continuation = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, belowLeads)));
      if ((high & ~(lead | continuation)) != 0) break;
      if (continuation != (((lead << 1) | carry) & 0xFFFFu)) return false;
      carry = lead >> 15;
      pos += 16;
    }
    // The byte-wise check starts at the lead byte of a sequence that the
    // previous block left open, and runs at least to the end of the block
    // that stopped the fast check.
    stretch = pos == from ? std::min<size_t>(stretch * 2, 1024) : 16;
    pos -= carry;
    stop = std::min(s.size(), pos + stretch + carry);
#endif
    if (!CheckUtf8Bytes(s, pos, stop)) return false;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view s) {
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) AppendUtf8(out, DecodeUtf8(s, pos));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) ForEachUtf16Unit(DecodeUtf8(s, pos), [&out](char16_t unit) { out.push_back(unit); });
  return out;
}

namespace {

// The one UTF-16 to UTF-8 conversion: `count` units, the i-th given by
// `unit(i)`; an unpaired surrogate becomes U+FFFD.
template <class F>
void AppendUtf16Units(std::string& out, size_t count, F unit) {
  for (size_t i = 0; i < count; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      const char32_t low = i + 1 < count ? unit(i + 1) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = ReplacementChar;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = ReplacementChar;
    }
    PutUtf8(out, c);
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendUtf16Units(out, s.size(), [s](size_t i) { return static_cast<char32_t>(s[i]); });
  return out;
}

std::u32string Utf8ToUtf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) out.push_back(DecodeUtf8(s, pos));
  return out;
}

namespace {
// Windows-1252 bytes 0x80-0x9F; 0 marks the five undefined bytes, which map
// to the C1 control of the same value.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

std::string Windows1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      char16_t c = Cp1252High[b - 0x80];
      AppendUtf8(out, c ? c : b);
    } else {
      AppendUtf8(out, b);
    }
  }
  return out;
}

std::string Utf8ToWindows1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = DecodeUtf8(s, pos);
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i) {
      char16_t c = Cp1252High[i];
      if ((c != 0 && c == cp) || (c == 0 && cp == static_cast<char32_t>(0x80 + i))) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

std::string DecodeTextWithoutBom(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Windows1252ToUtf8(bytes);
}

std::string Utf16LEBytesToUtf8(std::string_view bytes) {
  // ASCII text, the common case, maps unit by unit.
  if (bytes.size() % 2 == 0) {
    std::string ascii(bytes.size() / 2, '\0');
    size_t i = 0;
    for (; i < bytes.size(); i += 2) {
      const auto lo = static_cast<unsigned char>(bytes[i]);
      if (lo >= 0x80 || bytes[i + 1] != 0) break;
      ascii[i / 2] = static_cast<char>(lo);
    }
    if (i == bytes.size()) return ascii;
  }
  // Otherwise unit by unit, with no copy of the units in between.
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  AppendUtf16Units(out, bytes.size() / 2, [&bytes](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  });
  if (bytes.size() % 2 != 0) PutUtf8(out, ReplacementChar);
  return out;
}

size_t Utf8ToUtf16LEBytes(std::string_view s, char* out) noexcept {
  size_t used = 0;
  auto unit = [out, &used](char16_t c) {
    out[used++] = static_cast<char>(c & 0xFF);
    out[used++] = static_cast<char>(c >> 8);
  };
  size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out[used++] = static_cast<char>(b);
      out[used++] = 0;
      ++pos;
      continue;
    }
    ForEachUtf16Unit(DecodeUtf8(s, pos), unit);
  }
  return used;
}

std::string Utf8ToUtf16LEBytes(std::string_view s) {
  // No character takes more bytes in UTF-16 than twice its UTF-8 bytes.
  std::string out(s.size() * 2, '\0');
  out.resize(Utf8ToUtf16LEBytes(s, out.data()));
  return out;
}

size_t Utf16Length(std::string_view s) noexcept {
  size_t units = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      ++units;
      continue;
    }
    char32_t cp = DecodeUtf8(s, pos);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

size_t Utf16OffsetOfByte(std::string_view s, size_t byteOffset) noexcept {
  return Utf16Length(s.substr(0, std::min(byteOffset, s.size())));
}

size_t ByteOffsetOfUtf16(std::string_view s, size_t unitOffset) noexcept {
  size_t units = 0;
  size_t pos = 0;
  while (pos < s.size() && units < unitOffset) {
    size_t before = pos;
    char32_t cp = DecodeUtf8(s, pos);
    size_t w = cp >= 0x10000 ? 2 : 1;
    if (units + w > unitOffset) return before;
    units += w;
  }
  return pos;
}

size_t ByteOffsetAtOrAfterUtf16(std::string_view s, size_t unitOffset) noexcept {
  size_t units = 0;
  size_t pos = 0;
  while (pos < s.size() && units < unitOffset) units += DecodeUtf8(s, pos) >= 0x10000 ? 2 : 1;
  return pos;
}

char16_t Utf16CharAt(std::string_view s, size_t index1) noexcept {
  if (index1 == 0) return 0;
  size_t units = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = DecodeUtf8(s, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      if (units + 1 == index1) return static_cast<char16_t>(0xD800 + (cp >> 10));
      if (units + 2 == index1) return static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      units += 2;
    } else {
      if (units + 1 == index1) return static_cast<char16_t>(cp);
      units += 1;
    }
  }
  return 0;
}

std::string Utf16Copy(std::string_view s, ptrdiff_t index1, ptrdiff_t count) {
  if (index1 < 1) index1 = 1;
  if (count <= 0) return {};
  const size_t start = static_cast<size_t>(index1 - 1);
  const size_t end = start + static_cast<size_t>(count);
  std::string out;
  size_t units = 0;
  size_t pos = 0;
  while (pos < s.size() && units < end) {
    size_t before = pos;
    char32_t cp = DecodeUtf8(s, pos);
    if (cp >= 0x10000) {
      bool first = units >= start && units < end;
      bool second = units + 1 >= start && units + 1 < end;
      if (first && second)
        out.append(s.substr(before, pos - before));
      else if (first || second)
        AppendUtf8(out, ReplacementChar);
      units += 2;
    } else {
      if (units >= start) out.append(s.substr(before, pos - before));
      units += 1;
    }
  }
  return out;
}

size_t Utf16Pos(std::string_view sub, std::string_view s, size_t offset) noexcept {
  if (sub.empty() || offset == 0) return 0;
  size_t startByte = ByteOffsetAtOrAfterUtf16(s, offset - 1);
  if (startByte >= s.size()) return 0;
  size_t found = s.find(sub, startByte);
  if (found == std::string_view::npos) return 0;
  return Utf16OffsetOfByte(s, found) + 1;
}

int CompareUtf16(std::string_view a, std::string_view b) noexcept {
  // UTF-8 byte order equals code point order; it differs from UTF-16 code
  // unit order only where a non-BMP character meets U+E000..U+FFFF.
  size_t pa = 0, pb = 0;
  while (pa < a.size() && pb < b.size()) {
    char32_t ca = DecodeUtf8(a, pa);
    char32_t cb = DecodeUtf8(b, pb);
    if (ca == cb) continue;
    auto lead = [](char32_t c) -> uint32_t {
      return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : static_cast<uint32_t>(c);
    };
    uint32_t ua = lead(ca), ub = lead(cb);
    if (ua != ub) return ua < ub ? -1 : 1;
    return ca < cb ? -1 : 1;
  }
  if (pa < a.size()) return 1;
  if (pb < b.size()) return -1;
  return 0;
}

std::string LowerCaseAZ(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAZ(c);
  return out;
}

std::string UpperCaseAZ(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAZ(c);
  return out;
}

bool SameTextAZ(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAZ(a[i]) != LowerAZ(b[i])) return false;
  return true;
}

int CompareTextAZ(std::string_view a, std::string_view b) noexcept {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char ca = UpperAZ(a[i]), cb = UpperAZ(b[i]);
    if (ca != cb) {
      if (static_cast<unsigned char>(ca) < 0x80 && static_cast<unsigned char>(cb) < 0x80)
        return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
      // Compare from the start of the character holding the first difference
      // (the bytes before it are the same in both), never from its middle.
      while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
      return CompareUtf16(UpperCaseAZ(a.substr(i)), UpperCaseAZ(b.substr(i)));
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool StartsTextAZ(std::string_view prefix, std::string_view s) noexcept {
  return s.size() >= prefix.size() && SameTextAZ(prefix, s.substr(0, prefix.size()));
}

bool EndsTextAZ(std::string_view suffix, std::string_view s) noexcept {
  return s.size() >= suffix.size() && SameTextAZ(suffix, s.substr(s.size() - suffix.size()));
}

char32_t UnicodeToLower(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

char32_t UnicodeToUpper(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return 'I';
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  return c;
}

std::string UnicodeLowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    // ASCII, by far the most common, maps byte to byte.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      out += LowerAZ(s[pos++]);
      continue;
    }
    AppendUtf8(out, UnicodeToLower(DecodeUtf8(s, pos)));
  }
  return out;
}

std::string UnicodeUpperCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    // ASCII, by far the most common, maps byte to byte.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      out += UpperAZ(s[pos++]);
      continue;
    }
    AppendUtf8(out, UnicodeToUpper(DecodeUtf8(s, pos)));
  }
  return out;
}

}  // namespace Kestro::Core
