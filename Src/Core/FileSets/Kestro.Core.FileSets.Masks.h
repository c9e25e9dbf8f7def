// The two file-name matchers of file sets.
//
// TIncludeMask is the mask of an include pattern, matched against each name
// a directory holds: "*" matches any run of characters, "?" exactly one
// character, every other character itself with A-Z case ignored. As users
// of file masks expect, "*.*" matches every name (with or without a dot), a
// mask ending in ".*" also matches the name without that extension
// ("readme.*" matches "readme"), and a mask ending in "." matches only names
// without a dot ("*." lists the names that have no extension). There are no
// short names, so a mask matches the one name an entry has.
//
// TExcludeMask is the mask of an exclude pattern: the whole name must match;
// "*" matches any run, "?" one character, "[...]" one character of the set
// (ranges such as "a-z"; "[!...]" one character outside it); every other
// character, the dot included, matches itself with A-Z case ignored, so
// "*.*" needs a dot in the name. A set that is not closed makes the mask
// invalid: the constructor raises EFileSetMaskError.
//
// Both work on UTF-8 names: "?" and a set take one whole character. Masks
// are compiled once; matching never backtracks more than once per star, so
// long masks cost time in proportion to their length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EFileSetMaskError, Exception);

// Masks and pattern texts longer than this are refused: no file name or
// relative path of a real file system comes near it.
inline constexpr size_t MaxFileSetPatternLength = 4096;

class TIncludeMask {
 public:
  explicit TIncludeMask(std::string_view mask);
  bool Matches(std::string_view name) const;
  const std::string& Text() const noexcept { return FText; }

 private:
  enum class TKind : uint8_t { All, Literal, Suffix, General };
  std::string FText;
  std::string FFolded;  // the mask A-Z upper-cased, trailing "." or ".*" handled below
  TKind FKind = TKind::General;
  bool FNoDot = false;        // the mask ended in "."
  bool FOptionalExt = false;  // the mask ended in ".*"
};

class TExcludeMask {
 public:
  explicit TExcludeMask(std::string_view mask);
  bool Matches(std::string_view name) const;
  const std::string& Text() const noexcept { return FText; }

 private:
  enum class TTokenKind : uint8_t { Char, AnyChar, Star, Set };
  struct TToken {
    TTokenKind Kind;
    bool Negate = false;
    uint32_t Char = 0;                                   // folded code point of a Char token
    std::vector<std::pair<uint32_t, uint32_t>> Ranges;  // folded ranges of a Set token
  };
  bool TokenMatches(const TToken& token, uint32_t ch) const;
  std::string FText;
  std::vector<TToken> FTokens;
};

// Whether `a` equals `b` with A-Z case ignored, and where `needle` occurs in
// `haystack` with A-Z case ignored (npos when it does not).
bool SameTextAZView(std::string_view a, std::string_view b) noexcept;
size_t FindTextAZ(std::string_view haystack, std::string_view needle) noexcept;

}  // namespace Kestro::Core
