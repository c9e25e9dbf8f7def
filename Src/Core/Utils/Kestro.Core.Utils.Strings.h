// The text routines every part of the engine calls: lines, searches,
// before/after/between markers, quoting, padding, type tests, tag
// replacement and the one string-replace routine of the library, plus a few
// string-list helpers and `TKestroStringList`, a string list that remembers
// the encoding and byte-order mark of the file it was read from.
//
// Texts are UTF-8; positions are 1-based UTF-16 indexes and lengths count
// UTF-16 code units ("not found" is 0 or -1 as each routine says). Searches,
// prefix and suffix tests fold only A to Z; only `SuperFastStringReplace`
// (and `FastReplace`) folds case with the full Unicode mapping. Line ends
// are CR, LF and CR LF unless a routine says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

// --- lines -----------------------------------------------------------------

// Calls back once per line. An empty text gives one empty line; a text
// ending in CR LF gives one more empty line after its last line; a text
// ending in a lone CR or LF does not.
void SplitStr(std::string_view text, const std::function<void(const std::string& line)>& callback);
// As above; `isLast` is true for the final call.
void SplitStr(std::string_view text, const std::function<void(const std::string& line, bool isLast)>& callback);
// As above with the 1-based line number and the number of CR LF pairs in the
// text plus 1; an empty text gives one call with index 0 and count 0.
void SplitStr(std::string_view text,
              const std::function<void(const std::string& line, int index, int count)>& callback);

// --- counting and searching -----------------------------------------------

// Non-overlapping, case-sensitive occurrences of `sub` (0 for an empty sub).
int StrCountSubStr(std::string_view s, std::string_view sub);
int StrOccurencesChar(std::string_view s, char32_t ch);
// 1-based position of the character after the `occurrence`-th `ch`; -1 when
// there are fewer. Raises for occurrence 0 or a NUL character.
int StrPosChar(std::string_view s, char32_t ch, unsigned occurrence);

// Position of `find` in `source` at or after `startPos`, case-sensitive; 0
// if none. The two length arguments are accepted and ignored.
int FastPos(std::string_view source, std::string_view find, int sourceLen, int findLen, int startPos);
// As FastPos with A to Z folded.
int FastPosNoCase(std::string_view source, std::string_view find, int sourceLen, int findLen, int startPos);
// The largest position p >= max(startPos, 1) at which `find` stands whole.
int FastPosBack(std::string_view source, std::string_view find, int sourceLen, int findLen, int startPos);
int SmartPos(std::string_view searchStr, std::string_view sourceStr, bool caseSensitive = true, int startPos = 1,
             bool forward = true);
// The smallest position >= startPos holding any of the three characters.
int FastCharPos3(std::string_view s, char32_t c1, char32_t c2, char32_t c3, int startPos);

// --- before, after and between ------------------------------------------------

// Text before / after the `occurrence`-th `ch`; an occurrence that is the
// last character does not count. Raise for occurrence 0 or a NUL character.
std::string StrBeforeChar(std::string_view s, char32_t ch, unsigned occurrence = 1);
std::string StrAfterChar(std::string_view s, char32_t ch, unsigned occurrence = 1);
// Text before / after the last `ch` that is not the final character.
std::string StrBeforeLastChar(std::string_view s, char32_t ch);
std::string StrAfterLastChar(std::string_view s, char32_t ch);
std::string StrBetweenChar(std::string_view s, char32_t before, int beforeOccurrence, char32_t after,
                           int afterOccurrence);
// `ignored` is accepted for compatibility and changes nothing.
std::string StrBetween(std::string_view s, std::string_view before, std::string_view after, int beforeOccurrence,
                       int afterOccurrence, bool ignored);
// Text between the first `before` and the first `after` that follows it.
std::string StrBetween(std::string_view s, std::string_view before, std::string_view after, bool ignoreCase = false);

// --- ensuring, quoting, padding ------------------------------------------------

std::string StrEnsureLast(std::string_view s, std::string_view suffix);
std::string StrEnsureLastIsnt(std::string_view s, std::string_view suffix);
std::string StrEnsureFirst(std::string_view s, std::string_view prefix);
void EnsureLastChar(std::string& s, char32_t ch);
void EnsureFirstChar(std::string& s, char32_t ch);
// Removes the whole trailing run of `ch`.
void EnsureLastCharNot(std::string& s, char32_t ch);
// Removes the leading run of `ch`, keeping the last character of a text made
// only of `ch`.
void EnsureFirstCharNot(std::string& s, char32_t ch);

std::string SpaceString(int n);
bool DoesStringHaveWhitespace(std::string_view s);
bool IsStringMultiline(std::string_view s);
std::string StripQuotes(std::string_view s);
std::string QuoteString(std::string_view s, bool onlyIfBlank = false);
std::string DoubleQuoteString(std::string_view s, bool onlyIfBlank = false);
std::string PadString(std::string_view s, int width, bool atFront = false, char32_t padChar = ' ');
// Cuts the head off `s`: within the first `maxLen` characters, everything up
// to and including the last `ch` (or those characters when there is none);
// `s` keeps the rest. A cut never splits a character outside the basic plane.
std::string SplitLongString(std::string& s, char32_t ch, int maxLen);

// --- replacing -------------------------------------------------------------------

enum class TReplaceFlag { rfReplaceAll, rfIgnoreCase };
class TReplaceFlags {
 public:
  TReplaceFlags() = default;
  TReplaceFlags(TReplaceFlag f) { Include(f); }  // NOLINT(google-explicit-constructor)
  TReplaceFlags(std::initializer_list<TReplaceFlag> flags) {
    for (auto f : flags) Include(f);
  }
  void Include(TReplaceFlag f) { FBits |= 1u << static_cast<unsigned>(f); }
  bool Contains(TReplaceFlag f) const { return (FBits & (1u << static_cast<unsigned>(f))) != 0; }

 private:
  unsigned FBits = 0;
};

// The string replace of the library: non-overlapping matches left to right,
// the first only unless rfReplaceAll; rfIgnoreCase folds with the full
// Unicode case mapping; an empty `oldPattern` never matches.
std::string SuperFastStringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                                   TReplaceFlags flags);
// Replace-all, ignoring case unless `caseSensitive`.
std::string FastReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                        bool caseSensitive = false);
void FastReplaceChar(std::string& s, char32_t oldCh, char32_t newCh);

// Receives the text between two tags and may change it.
using TFastTagReplaceProc = std::function<void(std::string& tagText)>;
// Replaces every startTag...endTag (tags included) by the callback's text.
std::string FastTagReplace(std::string_view s, std::string_view startTag, std::string_view endTag,
                           const TFastTagReplaceProc& callback);

// --- type tests and ISO texts -------------------------------------------------------

bool StrIsBool(std::string_view s);
bool StrIsFloat(std::string_view s);
bool StrIsInt(std::string_view s);
bool StrIsChr(std::string_view s);

// Reads "yyyy-mm-ddThh:nn:ss.f+hh:mm" as written (the offset is required but
// not applied); 0 when the text does not match.
TDateTime StrUTCDateToDateTime(std::string_view s);
// Milliseconds since midnight from "hh:nn:ss.f"; 0 when it does not match.
int64_t StrUTCTimeToTime(std::string_view s);

// --- string-list helpers ----------------------------------------------------------------

struct TQXStringsHelper {
  static bool Contains(const TStringList& strings, std::string_view s);
  static bool ContainsName(const TStringList& strings, std::string_view name);
  static void EnsureInList(TStringList& strings, std::string_view s);
  // Releases every item's object from the last item to the first, clears and
  // frees the list.
  static void FreeObjectsAndNil(std::unique_ptr<TStringList>& strings);
};

struct TQXStringListHelper {
  // A new plain sorted string list.
  static std::unique_ptr<TStringList> CreateSorted();
};

// A string list that sorts and finds with the ordinal comparison that folds
// only A to Z, whatever the locale.
class TQXStringListFastCompare : public TStringList {
 public:
  using TStringList::TStringList;
  int CompareStrings(std::string_view a, std::string_view b) const override;
  // A new plain sorted string list (not of this class).
  static std::unique_ptr<TStringList> CreateSorted();
};

// A string list that remembers the encoding and byte-order mark of the text
// it was loaded from, and whose text form keeps a final line end: with the
// line break CR LF, a text whose last line end begins with CR (CR or CR LF)
// reads one trailing empty line, and the text is written with no line break
// after the last line, so loading and saving give back the same text.
class TKestroStringList : public TStringList {
 public:
  using TStringList::TStringList;

  // A new plain sorted string list.
  static std::unique_ptr<TStringList> CreateSorted();

  // Encoding loaded with or last saved with (null at first).
  const TEncoding* Encoding() const { return FEncoding; }
  // The loaded bytes began with the encoding's byte-order mark.
  bool HasBOM() const { return FHasBOM; }
  // Whether saving writes the encoding's byte-order mark (on at first; set
  // by loading to whether the loaded text had one).
  bool WriteBOM() const { return FWriteBOM; }
  void SetWriteBOM(bool value) { FWriteBOM = value; }

  // Reads the bytes from the stream's position to its end. Without an
  // encoding it is taken from a byte-order mark (UTF-8, UTF-16 LE or BE);
  // without a mark, text that is valid UTF-8 is read as UTF-8, other text as
  // the ANSI code page. With an encoding, its own mark is skipped if present.
  void LoadFromStream(TStream& stream, const TEncoding* encoding = nullptr);
  void LoadFromFile(const std::string& fileName, const TEncoding* encoding = nullptr);
  // Saves with the remembered encoding (the ANSI code page when none).
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;
  // Remembers `encoding`, then saves with it.
  void SaveToFile(const std::string& fileName, const TEncoding* encoding);

 protected:
  std::string GetTextStr() const override;
  void SetTextStr(std::string_view value) override;

 private:
  const TEncoding* FEncoding = nullptr;
  bool FHasBOM = false;
  bool FWriteBOM = true;
};

}  // namespace Kestro::Core
