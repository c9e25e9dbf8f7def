/*
 * Matches file names against two kinds of wildcard mask, each compiled once in its constructor and
 * then applied to many names. Include masks are folded to upper case and sorted into a cheap or a
 * general comparison; exclude masks become a token list that also supports sets. Both matchers
 * walk the name once and, on a mismatch, return to the last star and let it take one more
 * character. Case folding covers A-Z alone, and decoding steps over malformed UTF-8 one byte at a
 * time.
 */
#include "Core/FileSets/Kestro.Core.FileSets.Masks.h"

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

inline uint32_t FoldAZ32(uint32_t c) noexcept { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The code point at `pos` (a byte that starts no valid sequence counts as
// one character of its own value); `pos` moves past it.
uint32_t NextChar(std::string_view s, size_t& pos) noexcept {
  const auto b = static_cast<unsigned char>(s[pos]);
  // The high bits of the lead byte give the length. For C3 A9, C3 >> 5 is 6, so two bytes are
  // read: 3 from the lead, then (3 << 6) | 29 gives E9, all in hex.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, which keeps the loop below
  // inside the view.
  if (pos + len > s.size()) len = 1;
  uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
  for (size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is consumed here, so the byte that broke the sequence is read again as
      // the start of the next character.
      len = 1;
      cp = b;
      break;
    }
    cp = (cp << 6) | (c & 0x3Fu);
  }
  pos += len;
  return cp;
}

// Byte length of the character starting at `pos`.
size_t CharLength(std::string_view s, size_t pos) noexcept {
  size_t p = pos;
  NextChar(s, p);
  return p - pos;
}

// Wildcard match of an A-Z upper-cased mask ("*", "?" and literal bytes)
// against a name, A-Z case ignored; one backtrack point (the last star).
bool WildMatch(std::string_view mask, std::string_view name) noexcept {
  size_t m = 0, n = 0;
  size_t starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      // The star first takes nothing; starM and starN remember where to resume if that fails. A
      // later star replaces this point, since it can absorb whatever an earlier one could.
      starM = ++m;
      starN = n;
    } else if (m < mask.size() && mask[m] == '?') {
      ++m;
      n += CharLength(name, n);
    } else if (m < mask.size() && mask[m] == UpperAZ(name[n])) {
      ++m;
      ++n;
    } else if (starM != std::string_view::npos) {
      // "A*B" against "aXbb": the star grows to take "X", B meets the first "b", but a "b" is left
      // over, so the star grows to "Xb" and B meets the last one. Growing by whole characters
      // keeps "?" from starting inside a sequence.
      m = starM;
      starN += CharLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

void CheckLength(std::string_view mask) {
  // The limit counts bytes and is inclusive: 4096 pass, 4097 raise.
  if (mask.size() > MaxFileSetPatternLength)
    throw EFileSetMaskError("The file mask is too long (" + std::to_string(mask.size()) + " characters; at most " +
                            std::to_string(MaxFileSetPatternLength) + ")");
  if (mask.find('\0') != std::string_view::npos) throw EFileSetMaskError("The file mask holds a NUL character");
}

}  // namespace

bool SameTextAZView(std::string_view a, std::string_view b) noexcept {
  // Comparing byte lengths first is enough because A-Z folding never changes a length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAZ(a[i]) != UpperAZ(b[i])) return false;
  return true;
}

size_t FindTextAZ(std::string_view haystack, std::string_view needle) noexcept {
  // An empty needle is found at 0, even in an empty haystack.
  if (needle.empty()) return 0;
  if (needle.size() > haystack.size()) return std::string_view::npos;
  const char first = UpperAZ(needle[0]);
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (UpperAZ(haystack[i]) == first && SameTextAZView(haystack.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// --- include mask -------------------------------------------------------------

TIncludeMask::TIncludeMask(std::string_view mask) : FText(mask) {
  CheckLength(mask);
  std::string folded;
  folded.reserve(mask.size());
  for (char c : mask) folded += UpperAZ(c);
  if (folded == "*" || folded == "*.*") {
    FKind = TKind::All;
    return;
  }
  if (folded.size() >= 2 && folded.compare(folded.size() - 2, 2, ".*") == 0) {
    // The ".*" stays in FFolded, so Matches can try the whole mask first and the stem without it
    // second.
    FOptionalExt = true;
  } else if (!folded.empty() && folded.back() == '.') {
    while (!folded.empty() && folded.back() == '.') folded.pop_back();
    // All trailing dots are gone by now: "*." leaves "*", which becomes a Suffix with an empty
    // tail and so accepts any name without a dot.
    FNoDot = true;
  }
  FFolded = std::move(folded);
  const bool wild = FFolded.find_first_of("*?") != std::string::npos;
  // A single leading star, as in "*.TXT", needs only a comparison of the name's end. Masks ending
  // in ".*" contain a star and are kept out of Suffix, so they become General.
  if (!wild)
    FKind = TKind::Literal;
  else if (!FOptionalExt && FFolded[0] == '*' && FFolded.find_first_of("*?", 1) == std::string::npos)
    FKind = TKind::Suffix;
  else
    FKind = TKind::General;
}

bool TIncludeMask::Matches(std::string_view name) const {
  switch (FKind) {
    case TKind::All:
      return true;
    case TKind::Literal:
      if (FNoDot && name.find('.') != std::string_view::npos) return false;
      if (SameTextAZView(FFolded, name)) return true;
      break;
    case TKind::Suffix: {
      if (FNoDot && name.find('.') != std::string_view::npos) return false;
      const std::string_view tail = std::string_view(FFolded).substr(1);
      return name.size() >= tail.size() && SameTextAZView(name.substr(name.size() - tail.size()), tail);
    }
    case TKind::General:
      if (FNoDot && name.find('.') != std::string_view::npos) return false;
      if (WildMatch(FFolded, name)) return true;
      break;
  }
  // "name.*" also matches "name".
  if (FOptionalExt) {
    const std::string_view stem = std::string_view(FFolded).substr(0, FFolded.size() - 2);
    // For "readme.*" and the name "readme", the full mask fails for want of a dot, then the stem
    // "README" matches.
    return name.find('.') == std::string_view::npos && WildMatch(stem, name);
  }
  return false;
}

// --- exclude mask -------------------------------------------------------------

TExcludeMask::TExcludeMask(std::string_view mask) : FText(mask) {
  CheckLength(mask);
  size_t pos = 0;
  while (pos < mask.size()) {
    const size_t start = pos;
    const uint32_t ch = NextChar(mask, pos);
    TToken token{};
    token.Kind = TTokenKind::Char;
    if (ch == '*') {
      // A run of stars means the same as one, so it is stored as one token.
      if (!FTokens.empty() && FTokens.back().Kind == TTokenKind::Star) continue;
      token.Kind = TTokenKind::Star;
    } else if (ch == '?') {
      token.Kind = TTokenKind::AnyChar;
    } else if (ch == '[') {
      token.Kind = TTokenKind::Set;
      if (pos < mask.size() && mask[pos] == '!') {
        token.Negate = true;
        ++pos;
      }
      bool closed = false;
      while (pos < mask.size()) {
        uint32_t lo = NextChar(mask, pos);
        // The first "]" closes the set even directly after the opening, so "[]" matches no
        // character and "[!]" matches any one.
        if (lo == ']') {
          closed = true;
          break;
        }
        uint32_t hi = lo;
        // A "-" right before "]" is an ordinary member: "[a-]" holds "a" and "-".
        if (pos + 1 < mask.size() && mask[pos] == '-' && mask[pos + 1] != ']') {
          ++pos;
          hi = NextChar(mask, pos);
        }
        // Ends are folded before they are ordered, so "[z-a]" is stored as 65 to 90, the same as
        // "[a-z]". TokenMatches folds the name's character likewise.
        lo = FoldAZ32(lo);
        hi = FoldAZ32(hi);
        if (hi < lo) std::swap(lo, hi);
        token.Ranges.emplace_back(lo, hi);
      }
      // The reported position is that of the opening bracket, in bytes from 1: "ab[c" gives 3.
      if (!closed)
        throw EFileSetMaskError("'" + std::string(mask) + "' is an invalid mask at (" + std::to_string(start + 1) +
                                ")");
    } else {
      token.Char = FoldAZ32(ch);
    }
    FTokens.push_back(std::move(token));
  }
}

bool TExcludeMask::TokenMatches(const TToken& token, uint32_t ch) const {
  switch (token.Kind) {
    case TTokenKind::AnyChar:
      return true;
    case TTokenKind::Char:
      return token.Char == FoldAZ32(ch);
    case TTokenKind::Set: {
      const uint32_t f = FoldAZ32(ch);
      bool in = false;
      for (const auto& r : token.Ranges)
        if (f >= r.first && f <= r.second) {
          in = true;
          break;
        }
      // For "[!a-c]" and "b", 66 lies within 65 to 67, so in and Negate are both true and the
      // token does not match.
      return in != token.Negate;
    }
    case TTokenKind::Star:
      // Matches consumes stars itself before it tests a token.
      break;
  }
  return false;
}

bool TExcludeMask::Matches(std::string_view name) const {
  size_t t = 0, n = 0;
  size_t starT = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (t < FTokens.size() && FTokens[t].Kind == TTokenKind::Star) {
      starT = ++t;
      starN = n;
      continue;
    }
    size_t next = n;
    const uint32_t ch = NextChar(name, next);
    if (t < FTokens.size() && TokenMatches(FTokens[t], ch)) {
      ++t;
      n = next;
    } else if (starT != std::string_view::npos) {
      t = starT;
      starN += CharLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (t < FTokens.size() && FTokens[t].Kind == TTokenKind::Star) ++t;
  // With the name used up, only stars may remain. "*.*" against "readme" ends with the dot token
  // still waiting, so the result is false.
  return t == FTokens.size();
}

}  // namespace Kestro::Core
