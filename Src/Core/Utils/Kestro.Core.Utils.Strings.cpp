#include "Core/Utils/Kestro.Core.Utils.Strings.h"

#include <algorithm>
#include <vector>

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"
#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"

namespace Kestro::Core {

namespace {

constexpr size_t npos = std::string_view::npos;

// 1-based UTF-16 position of byte offset `b`.
int PosOfByte(std::string_view s, size_t b) { return static_cast<int>(Utf16OffsetOfByte(s, b)) + 1; }
// Byte offset where a search from 1-based UTF-16 position `p` starts
// (positions below 1 count as 1; inside a surrogate pair, after the pair).
size_t ByteOfPos(std::string_view s, int p) {
  return p <= 1 ? 0 : ByteOffsetAtOrAfterUtf16(s, static_cast<size_t>(p - 1));
}

// Byte offset of the start of the last character of `s` (s not empty).
size_t LastCharStart(std::string_view s) {
  size_t i = s.size() - 1;
  // Step back over continuation bytes of one valid sequence at most.
  size_t k = i;
  while (k > 0 && i - k < 3 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  size_t pos = k;
  DecodeUtf8(s, pos);
  return pos == s.size() ? k : i;
}

void SplitLines(std::string_view text, const std::function<void(const std::string& line, bool isLast)>& emit) {
  if (text.empty()) {
    emit(std::string(), true);
    return;
  }
  const bool extraLine = text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
  size_t p = 0;
  while (p < text.size()) {
    size_t start = p;
    while (p < text.size() && text[p] != '\r' && text[p] != '\n') ++p;
    std::string line(text.substr(start, p - start));
    if (p < text.size() && text[p] == '\r') ++p;
    if (p < text.size() && text[p] == '\n') ++p;
    emit(line, p >= text.size() && !extraLine);
  }
  if (extraLine) emit(std::string(), true);
}

// Upper-cases with the full Unicode mapping where that keeps each
// character's byte length, so that offsets found in the folded text apply
// to the original.
std::string FoldUpperSameLength(std::string_view s) {
  std::string out(s);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out[pos] = UpperAZ(s[pos]);
      ++pos;
      continue;
    }
    char32_t c = DecodeUtf8(s, pos);
    char32_t u = UnicodeToUpper(c);
    if (u == c) continue;
    std::string enc = CodePointToUtf8(u);
    if (enc.size() == pos - start) out.replace(start, enc.size(), enc);
  }
  return out;
}

// Finds the `occurrence`-th `ch`; byte offset or npos.
size_t FindCharOccurrence(std::string_view s, const std::string& ch, unsigned occurrence) {
  size_t p = 0;
  for (unsigned n = 0; n < occurrence; ++n) {
    p = s.find(ch, n == 0 ? 0 : p + ch.size());
    if (p == npos) return npos;
  }
  return p;
}

// Finds the `occurrence`-th `sub` at or after byte `from`, occurrences
// allowed to overlap; byte offset or npos.
size_t FindOverlapping(std::string_view s, std::string_view sub, int occurrence, size_t from) {
  if (occurrence <= 0 || sub.empty()) return npos;
  size_t p = from;
  for (int n = 0; n < occurrence; ++n) {
    p = s.find(sub, n == 0 ? p : p + 1);
    if (p == npos) return npos;
  }
  return p;
}

[[noreturn]] void Raise(const char* message) { throw Exception(message); }

std::string Enc(char32_t ch) { return CodePointToUtf8(ch); }

}  // namespace

// --- lines -----------------------------------------------------------------

void SplitStr(std::string_view text, const std::function<void(const std::string& line)>& callback) {
  SplitLines(text, [&](const std::string& line, bool) { callback(line); });
}

void SplitStr(std::string_view text, const std::function<void(const std::string& line, bool isLast)>& callback) {
  SplitLines(text, callback);
}

void SplitStr(std::string_view text,
              const std::function<void(const std::string& line, int index, int count)>& callback) {
  if (text.empty()) {
    callback(std::string(), 0, 0);
    return;
  }
  int count = StrCountSubStr(text, "\r\n") + 1;
  int index = 0;
  SplitLines(text, [&](const std::string& line, bool) { callback(line, ++index, count); });
}

// --- counting and searching -----------------------------------------------

int StrCountSubStr(std::string_view s, std::string_view sub) {
  if (s.empty() || sub.empty()) return 0;
  int n = 0;
  for (size_t p = s.find(sub); p != npos; p = s.find(sub, p + sub.size())) ++n;
  return n;
}

int StrOccurencesChar(std::string_view s, char32_t ch) { return StrCountSubStr(s, Enc(ch)); }

int StrPosChar(std::string_view s, char32_t ch, unsigned occurrence) {
  if (occurrence < 1) Raise("Occurance for StrOccurancePos can not be less than 1");
  if (ch == 0) Raise("Char for StrOccurance can not be blank");
  std::string c = Enc(ch);
  size_t p = FindCharOccurrence(s, c, occurrence);
  return p == npos ? -1 : PosOfByte(s, p + c.size());
}

int FastPos(std::string_view source, std::string_view find, int, int, int startPos) {
  if (find.empty() || source.empty()) return 0;
  size_t from = ByteOfPos(source, startPos);
  if (from >= source.size()) return 0;
  size_t p = source.find(find, from);
  return p == npos ? 0 : PosOfByte(source, p);
}

int FastPosNoCase(std::string_view source, std::string_view find, int sourceLen, int findLen, int startPos) {
  return FastPos(UpperCaseAZ(source), UpperCaseAZ(find), sourceLen, findLen, startPos);
}

int FastPosBack(std::string_view source, std::string_view find, int, int, int startPos) {
  if (find.empty() || find.size() > source.size()) return 0;
  size_t from = ByteOfPos(source, startPos);
  size_t p = source.rfind(find);
  return (p == npos || p < from) ? 0 : PosOfByte(source, p);
}

int SmartPos(std::string_view searchStr, std::string_view sourceStr, bool caseSensitive, int startPos,
             bool forward) {
  if (forward) {
    return caseSensitive ? FastPos(sourceStr, searchStr, 0, 0, startPos)
                         : FastPosNoCase(sourceStr, searchStr, 0, 0, startPos);
  }
  if (caseSensitive) return FastPosBack(sourceStr, searchStr, 0, 0, startPos);
  return FastPosBack(UpperCaseAZ(sourceStr), UpperCaseAZ(searchStr), 0, 0, startPos);
}

int FastCharPos3(std::string_view s, char32_t c1, char32_t c2, char32_t c3, int startPos) {
  size_t from = ByteOfPos(s, startPos);
  size_t best = npos;
  for (char32_t c : {c1, c2, c3}) {
    size_t p = s.find(Enc(c), from);
    if (p < best) best = p;
  }
  return best == npos ? 0 : PosOfByte(s, best);
}

// --- before, after and between ------------------------------------------------

std::string StrBeforeChar(std::string_view s, char32_t ch, unsigned occurrence) {
  if (occurrence < 1) Raise("Occurance for StrBefore can not be less than 1");
  if (ch == 0) Raise("Before for StrBefore can not be blank");
  std::string c = Enc(ch);
  size_t p = FindCharOccurrence(s, c, occurrence);
  if (p == npos || p + c.size() >= s.size()) return std::string();
  return std::string(s.substr(0, p));
}

std::string StrAfterChar(std::string_view s, char32_t ch, unsigned occurrence) {
  if (occurrence < 1) Raise("Occurance for StrAfter can not be less than 1");
  if (ch == 0) Raise("After for StrAfter can not be blank");
  std::string c = Enc(ch);
  size_t p = FindCharOccurrence(s, c, occurrence);
  if (p == npos || p + c.size() >= s.size()) return std::string();
  return std::string(s.substr(p + c.size()));
}

namespace {
// Byte offset of the last `ch` that is not the final character, or npos.
size_t LastCharNotFinal(std::string_view s, char32_t ch) {
  if (s.empty()) return npos;
  std::string c = Enc(ch);
  size_t last = LastCharStart(s);
  if (last == 0) return npos;
  return s.rfind(c, last - 1);
}
}  // namespace

std::string StrBeforeLastChar(std::string_view s, char32_t ch) {
  size_t p = LastCharNotFinal(s, ch);
  return p == npos ? std::string() : std::string(s.substr(0, p));
}

std::string StrAfterLastChar(std::string_view s, char32_t ch) {
  size_t p = LastCharNotFinal(s, ch);
  return p == npos ? std::string() : std::string(s.substr(p + Enc(ch).size()));
}

namespace {
// The shared rule of the two occurrence-counting between routines, with the
// searches for one character or one text.
std::string BetweenOccurrences(std::string_view s, std::string_view before, int beforeOccurrence,
                               std::string_view after, int afterOccurrence, bool overlapping) {
  if (s.empty()) return std::string();
  size_t start;
  if (beforeOccurrence == 0) {
    if (s.substr(0, before.size()) == before) return std::string();
    start = 0;
  } else {
    size_t p = overlapping ? FindOverlapping(s, before, beforeOccurrence, 0)
                           : FindCharOccurrence(s, std::string(before), static_cast<unsigned>(beforeOccurrence));
    if (p == npos) return std::string();
    start = p + before.size();
  }
  size_t end = overlapping ? FindOverlapping(s, after, afterOccurrence, start)
                           : (afterOccurrence <= 0 ? npos
                                                   : FindCharOccurrence(s.substr(start), std::string(after),
                                                                        static_cast<unsigned>(afterOccurrence)));
  if (end == npos) return std::string();
  if (!overlapping) end += start;
  return std::string(s.substr(start, end - start));
}
}  // namespace

std::string StrBetweenChar(std::string_view s, char32_t before, int beforeOccurrence, char32_t after,
                           int afterOccurrence) {
  if (beforeOccurrence < 0) Raise("BeforeOccurance for StrBetweenChar can not be less than 0");
  if (before == 0) Raise("Before for StrBetweenChar can not be blank");
  if (afterOccurrence < 0) Raise("AfterOccurance for StrBetweenChar can not be less than 0");
  if (after == 0) Raise("After for StrBetweenChar can not be blank");
  return BetweenOccurrences(s, Enc(before), beforeOccurrence, Enc(after), afterOccurrence, false);
}

std::string StrBetween(std::string_view s, std::string_view before, std::string_view after, int beforeOccurrence,
                       int afterOccurrence, bool) {
  if (beforeOccurrence < 0) Raise("BeforeOccurance for StrBetween can not be less than 0");
  if (before.empty()) Raise("Before for StrBetween can not be blank");
  if (afterOccurrence < 0) Raise("AfterOccurance for StrBetween can not be less than 0");
  if (after.empty()) Raise("After for StrBetween can not be blank");
  bool single = Utf16Length(before) == 1 && Utf16Length(after) == 1;
  return BetweenOccurrences(s, before, beforeOccurrence, after, afterOccurrence, !single);
}

std::string StrBetween(std::string_view s, std::string_view before, std::string_view after, bool ignoreCase) {
  if (before.empty() || after.empty()) return std::string();
  std::string ls, lb, la;
  std::string_view vs = s, vb = before, va = after;
  if (ignoreCase) {
    ls = LowerCaseAZ(s);
    lb = LowerCaseAZ(before);
    la = LowerCaseAZ(after);
    vs = ls;
    vb = lb;
    va = la;
  }
  size_t p = vs.find(vb);
  if (p == npos) return std::string();
  size_t start = p + vb.size();
  size_t e = vs.find(va, start);
  if (e == npos) return std::string();
  return std::string(s.substr(start, e - start));
}

// --- ensuring, quoting, padding ------------------------------------------------

std::string StrEnsureLast(std::string_view s, std::string_view suffix) {
  if (suffix.empty() || EndsTextAZ(suffix, s)) return std::string(s);
  return std::string(s) + std::string(suffix);
}

std::string StrEnsureLastIsnt(std::string_view s, std::string_view suffix) {
  if (!suffix.empty() && EndsTextAZ(suffix, s)) return std::string(s.substr(0, s.size() - suffix.size()));
  return std::string(s);
}

std::string StrEnsureFirst(std::string_view s, std::string_view prefix) {
  if (prefix.empty() || StartsTextAZ(prefix, s)) return std::string(s);
  return std::string(prefix) + std::string(s);
}

void EnsureLastChar(std::string& s, char32_t ch) {
  if (s.empty()) return;
  std::string c = Enc(ch);
  if (!s.ends_with(c)) s += c;
}

void EnsureFirstChar(std::string& s, char32_t ch) {
  if (s.empty()) return;
  std::string c = Enc(ch);
  if (!s.starts_with(c)) s.insert(0, c);
}

void EnsureLastCharNot(std::string& s, char32_t ch) {
  std::string c = Enc(ch);
  while (!s.empty() && s.ends_with(c)) s.resize(s.size() - c.size());
}

void EnsureFirstCharNot(std::string& s, char32_t ch) {
  std::string c = Enc(ch);
  size_t p = 0;
  while (s.size() - p > c.size() && s.compare(p, c.size(), c) == 0) p += c.size();
  s.erase(0, p);
}

std::string SpaceString(int n) { return n <= 0 ? std::string() : std::string(static_cast<size_t>(n), ' '); }

bool DoesStringHaveWhitespace(std::string_view s) { return s.find_first_of("\t\n\r ") != npos; }

bool IsStringMultiline(std::string_view s) {
  size_t p = s.find('\n');
  return p != npos && p + 1 < s.size();
}

std::string StripQuotes(std::string_view s) {
  if (s.size() >= 3 && s.front() == s.back() && (s.front() == '"' || s.front() == '\''))
    return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

namespace {
std::string WrapStripped(std::string_view s, bool onlyIfBlank, char quote) {
  std::string t = StripQuotes(s);
  if (onlyIfBlank && t.find(' ') == npos) return t;
  return quote + t + quote;
}
}  // namespace

std::string QuoteString(std::string_view s, bool onlyIfBlank) { return WrapStripped(s, onlyIfBlank, '\''); }

std::string DoubleQuoteString(std::string_view s, bool onlyIfBlank) { return WrapStripped(s, onlyIfBlank, '"'); }

std::string PadString(std::string_view s, int width, bool atFront, char32_t padChar) {
  int len = static_cast<int>(Utf16Length(s));
  std::string pad = Enc(padChar);
  int unitsPerPad = static_cast<int>(Utf16Length(pad));
  std::string fill;
  for (int n = len; n < width; n += unitsPerPad) fill += pad;
  return atFront ? fill + std::string(s) : std::string(s) + fill;
}

std::string SplitLongString(std::string& s, char32_t ch, int maxLen) {
  if (maxLen <= 0) return std::string();
  // Bytes of the first maxLen units; a bound inside a surrogate pair falls
  // back to before the pair.
  size_t limit = ByteOffsetOfUtf16(s, static_cast<size_t>(maxLen));
  std::string c = Enc(ch);
  std::string_view head(s.data(), limit);
  size_t p = head.rfind(c);
  std::string result;
  if (p != npos) {
    result = s.substr(0, p + c.size());
    s.erase(0, p + c.size());
  } else {
    result = s.substr(0, limit);
    s.erase(0, limit);
  }
  return result;
}

// --- replacing -------------------------------------------------------------------

std::string SuperFastStringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                                   TReplaceFlags flags) {
  if (s.empty()) return std::string();
  if (oldPattern.empty()) return std::string(s);
  std::string foldedText, foldedPattern;
  std::string_view text = s, pattern = oldPattern;
  if (flags.Contains(TReplaceFlag::rfIgnoreCase)) {
    foldedPattern = FoldUpperSameLength(oldPattern);
    pattern = foldedPattern;
    // A pattern without letters needs no folded copy of the text.
    if (foldedPattern != UnicodeLowerCase(oldPattern)) {
      foldedText = FoldUpperSameLength(s);
      text = foldedText;
    }
  }
  const bool all = flags.Contains(TReplaceFlag::rfReplaceAll);
  std::vector<size_t> found;
  found.reserve(32);
  for (size_t p = text.find(pattern); p != npos; p = text.find(pattern, p + pattern.size())) {
    found.push_back(p);
    if (!all) break;
  }
  if (found.empty()) return std::string(s);
  std::string result;
  if (newPattern.size() == oldPattern.size()) {
    result.assign(s);
    for (size_t p : found) result.replace(p, newPattern.size(), newPattern);
    return result;
  }
  result.reserve(s.size() + found.size() * newPattern.size() - std::min(s.size(), found.size() * oldPattern.size()));
  size_t from = 0;
  for (size_t p : found) {
    result.append(s, from, p - from);
    result.append(newPattern);
    from = p + oldPattern.size();
  }
  result.append(s, from, npos);
  return result;
}

std::string FastReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                        bool caseSensitive) {
  TReplaceFlags flags(TReplaceFlag::rfReplaceAll);
  if (!caseSensitive) flags.Include(TReplaceFlag::rfIgnoreCase);
  return SuperFastStringReplace(s, oldPattern, newPattern, flags);
}

void FastReplaceChar(std::string& s, char32_t oldCh, char32_t newCh) {
  if (oldCh < 0x80 && newCh < 0x80) {
    std::replace(s.begin(), s.end(), static_cast<char>(oldCh), static_cast<char>(newCh));
    return;
  }
  s = SuperFastStringReplace(s, Enc(oldCh), Enc(newCh), TReplaceFlag::rfReplaceAll);
}

std::string FastTagReplace(std::string_view s, std::string_view startTag, std::string_view endTag,
                           const TFastTagReplaceProc& callback) {
  Assert(static_cast<bool>(callback), "FastTagReplace needs a callback");
  if (s.empty() || startTag.empty() || endTag.empty()) return std::string(s);
  std::string result;
  result.reserve(s.size());
  size_t pos = 0;
  while (true) {
    size_t st = s.find(startTag, pos);
    if (st == npos) break;
    size_t inner = st + startTag.size();
    if (s.size() - inner < endTag.size()) break;
    size_t et = s.find(endTag, inner);
    if (et == npos) break;
    result.append(s, pos, st - pos);
    std::string tagText(s.substr(inner, et - inner));
    callback(tagText);
    result += tagText;
    pos = et + endTag.size();
  }
  result.append(s, pos, npos);
  return result;
}

// --- type tests and ISO texts -------------------------------------------------------

bool StrIsBool(std::string_view s) {
  bool b;
  return TryStrToBool(s, b);
}

bool StrIsFloat(std::string_view s) {
  double d;
  return TryStrToFloat(s, d);
}

bool StrIsInt(std::string_view s) {
  int32_t i;
  return TryStrToInt(s, i);
}

bool StrIsChr(std::string_view s) { return Utf16Length(s) == 1; }

namespace {
// The first three digits of a fraction read as a number ("5" gives 5).
int FractionMs(const std::string& digits, int fallback) {
  int v;
  return TryStrToInt(digits.substr(0, 3), v) ? v : fallback;
}
}  // namespace

TDateTime StrUTCDateToDateTime(std::string_view s) {
  auto m = RegEx::Match(s, "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d+)\\+\\d+:\\d+");
  if (!m->Success()) return 0;
  auto g = m->Groups();
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(Now(), year, month, day, hour, minute, second, ms);
  auto read = [&](int n, int& v) {
    int x;
    if (TryStrToInt(g->Item(n)->Value(), x)) v = x;
  };
  read(1, year);
  read(2, month);
  read(3, day);
  read(4, hour);
  read(5, minute);
  read(6, second);
  ms = FractionMs(g->Item(7)->Value(), ms);
  return EncodeDateTime(year, month, day, hour, minute, second, ms);
}

int64_t StrUTCTimeToTime(std::string_view s) {
  auto m = RegEx::Match(s, "(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d+)");
  if (!m->Success()) return 0;
  auto g = m->Groups();
  auto read = [&](int n) {
    int64_t x;
    return TryStrToInt64(g->Item(n)->Value(), x) ? x : 0;
  };
  return FractionMs(g->Item(4)->Value(), 0) + 1000 * read(3) + 60000 * read(2) + 3600000 * read(1);
}

// --- string-list helpers ----------------------------------------------------------------

bool TQXStringsHelper::Contains(const TStringList& strings, std::string_view s) { return strings.IndexOf(s) >= 0; }

bool TQXStringsHelper::ContainsName(const TStringList& strings, std::string_view name) {
  return strings.IndexOfName(name) >= 0;
}

void TQXStringsHelper::EnsureInList(TStringList& strings, std::string_view s) {
  if (strings.IndexOf(s) == -1) strings.Add(std::string(s));
}

void TQXStringsHelper::FreeObjectsAndNil(std::unique_ptr<TStringList>& strings) {
  if (!strings) return;
  for (int i = strings->Count() - 1; i >= 0; --i) strings->PutObject(i, nullptr);
  strings->Clear();
  strings.reset();
}

namespace {
std::unique_ptr<TStringList> NewSortedList() {
  auto list = std::make_unique<TStringList>();
  list->SetSorted(true);
  return list;
}
}  // namespace

std::unique_ptr<TStringList> TQXStringListHelper::CreateSorted() { return NewSortedList(); }

int TQXStringListFastCompare::CompareStrings(std::string_view a, std::string_view b) const {
  return CompareTextAZ(a, b);
}

std::unique_ptr<TStringList> TQXStringListFastCompare::CreateSorted() { return NewSortedList(); }

std::unique_ptr<TStringList> TKestroStringList::CreateSorted() { return NewSortedList(); }

std::string TKestroStringList::GetTextStr() const {
  std::string r;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) r += LineBreak();
    r += Strings(i);
  }
  return r;
}

void TKestroStringList::SetTextStr(std::string_view value) {
  if (LineBreak() != "\r\n") {
    TStringList::SetTextStr(value);
    return;
  }
  // The base reading drops a final line end; one that begins with CR keeps
  // its empty last line.
  TStringList::SetTextStr(value);
  if (!value.empty() && (value.back() == '\r' || value.ends_with("\r\n"))) Add(std::string());
}

void TKestroStringList::LoadFromStream(TStream& stream, const TEncoding* encoding) {
  std::string bytes = stream.ReadToEnd();
  const TEncoding* enc = encoding;
  size_t bom = TEncoding::GetBufferEncoding(bytes, enc, TEncoding::Default());
  std::string_view body = std::string_view(bytes).substr(bom);
  // Text without a mark that is valid UTF-8 (and not plain ASCII) is UTF-8.
  if (!encoding && bom == 0 && IsValidUtf8(body) &&
      std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    enc = TEncoding::UTF8();
  SetTextStr(enc->GetString(body));
  FEncoding = enc;
  FHasBOM = bom > 0;
  FWriteBOM = FHasBOM;
}

void TKestroStringList::LoadFromFile(const std::string& fileName, const TEncoding* encoding) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream, encoding);
}

void TKestroStringList::SaveToStream(TStream& stream) const {
  const TEncoding* enc = FEncoding ? FEncoding : TEncoding::Default();
  if (FWriteBOM) stream.WriteBytes(enc->GetPreamble());
  stream.WriteBytes(enc->GetBytes(GetTextStr()));
}

void TKestroStringList::SaveToFile(const std::string& fileName) const {
  TFileWriter::SaveToFile(fileName, GetTextStr(), FEncoding ? FEncoding : TEncoding::Default(), FWriteBOM);
}

void TKestroStringList::SaveToFile(const std::string& fileName, const TEncoding* encoding) {
  FEncoding = encoding;
  SaveToFile(fileName);
}

}  // namespace Kestro::Core
