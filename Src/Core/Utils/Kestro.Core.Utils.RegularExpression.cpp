#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

constexpr uint32_t OvectorPairs = 100;  // the whole match and up to 99 groups
constexpr size_t Unset = PCRE2_UNSET;

std::string Pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

// The text of a failed match: a limit the match reached is named with its
// value.
std::string MatchErrorText(int code) {
  const std::string prefix = "Error matching regular expression: ";
  switch (code) {
    case PCRE2_ERROR_MATCHLIMIT:
      return prefix + "the match exceeded the match limit of " + std::to_string(RegExMatchLimit) + " steps";
    case PCRE2_ERROR_DEPTHLIMIT:
      return prefix + "the match exceeded the depth limit of " + std::to_string(RegExDepthLimit) + " nested steps";
    case PCRE2_ERROR_HEAPLIMIT:
      return prefix + "the match exceeded the memory limit of " + std::to_string(RegExHeapLimitKiB) + " KiB";
    case PCRE2_ERROR_RECURSELOOP:
      return prefix + "a group calls itself again at the same position without end (" + Pcre2Message(code) + ")";
    default:
      return prefix + Pcre2Message(code);
  }
}

// Whether a pattern may call a group: a recursion or subroutine call,
// "(?R)", "(?1)", "(?+1)", "(?-1)", "(?&name)", "(?P>name)", "\g<...>" or
// "\g'...'". Read loosely (a backslash takes the character after it;
// character classes and quoted text are not told apart): a wrong "yes" only
// costs speed.
bool MayCallAGroup(std::string_view pattern) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < pattern.size(); ++i) {
    const std::string_view rest = pattern.substr(i);
    if (rest[0] == '\\') {
      if (rest.size() >= 3 && rest[1] == 'g' && (rest[2] == '<' || rest[2] == '\'')) return true;
      ++i;
      continue;
    }
    if (rest.size() < 3 || rest[0] != '(' || rest[1] != '?') continue;
    const char c = rest[2];
    if (c == 'R' || c == '&' || isDigit(c)) return true;
    if ((c == '+' || c == '-') && rest.size() >= 4 && isDigit(rest[3])) return true;
    if (c == 'P' && rest.size() >= 4 && rest[3] == '>') return true;
  }
  return false;
}

// A subject text with its UTF-8 to UTF-16 position conversion. Positions
// are converted from checkpoints taken every few hundred bytes, so walking
// the matches of a long subject never rescans it from the start; a subject
// without bytes at or above 0x80 needs no conversion at all.
class TSubject {
 public:
  explicit TSubject(std::string text) : FText(std::move(text)) { Rescan(); }
  // `extended`: whether the text holds a byte at or above 0x80.
  TSubject(std::string text, bool extended) : FText(std::move(text)), FExtended(extended) {}

  const std::string& Text() const { return FText; }
  std::string& MutableText() { return FText; }
  // Called after the text changed.
  void Rescan() {
    FExtended = std::any_of(FText.begin(), FText.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    FCheckpoints.clear();
  }

  // 0-based UTF-16 offset of 0-based byte offset `b`.
  size_t ByteToUnit(size_t b) const {
    if (!FExtended) return std::min(b, FText.size());
    const auto& cp = Checkpoint(b, true);
    std::string_view rest(FText.data() + cp.Byte, FText.size() - cp.Byte);
    return cp.Unit + Utf16OffsetOfByte(rest, b - cp.Byte);
  }
  // 0-based byte offset of 0-based UTF-16 offset `u` (past the end: size).
  // An offset between the two halves of a surrogate pair counts the whole
  // character as before it.
  size_t UnitToByte(size_t u) const {
    if (!FExtended) return std::min(u, FText.size());
    const auto& cp = Checkpoint(u, false);
    std::string_view rest(FText.data() + cp.Byte, FText.size() - cp.Byte);
    return cp.Byte + ByteOffsetAtOrAfterUtf16(rest, u - cp.Unit);
  }

 private:
  struct TPoint {
    size_t Byte;
    size_t Unit;
  };
  static constexpr size_t Step = 256;

  const TPoint& Checkpoint(size_t value, bool byByte) const {
    if (FCheckpoints.empty()) BuildCheckpoints();
    auto it = std::upper_bound(FCheckpoints.begin(), FCheckpoints.end(), value,
                               [byByte](size_t v, const TPoint& p) { return v < (byByte ? p.Byte : p.Unit); });
    return *(it - 1);
  }

  void BuildCheckpoints() const {
    std::string_view s(FText);
    size_t pos = 0, units = 0;
    FCheckpoints.push_back({0, 0});
    while (pos < s.size()) {
      size_t start = pos;
      size_t target = pos + Step;
      while (pos < s.size() && pos < target) DecodeUtf8(s, pos);
      units += Utf16Length(s.substr(start, pos - start));
      if (pos < s.size()) FCheckpoints.push_back({pos, units});
    }
  }

  std::string FText;
  bool FExtended = false;
  mutable std::vector<TPoint> FCheckpoints;
};

using TSubjectPtr = std::shared_ptr<TSubject>;

class TRegularExpression;

class TCapture : public TInterfacedObject, public virtual IGroup {
 public:
  // `offset` is a 0-based byte offset (PCRE2_UNSET for a group that took no
  // part in the match).
  TCapture(TSubjectPtr subject, size_t offset, size_t length, bool success)
      : FSubject(std::move(subject)), FOffset(offset), FByteLength(length), FSuccess(success) {}

  int Index() override {
    if (FOffset == Unset || !FSubject) return 0;
    if (FIndex < 0) FIndex = static_cast<int>(FSubject->ByteToUnit(FOffset)) + 1;
    return FIndex;
  }
  int Length() override {
    if (FOffset == Unset || !FSubject) return 0;
    if (FLength < 0) FLength = static_cast<int>(FSubject->ByteToUnit(FOffset + FByteLength)) + 1 - Index();
    return FLength;
  }
  std::string Value() override {
    if (FOffset == Unset || !FSubject) return std::string();
    return FSubject->Text().substr(FOffset, FByteLength);
  }
  bool Success() override { return FSuccess; }

 protected:
  TSubjectPtr FSubject;
  size_t FOffset;
  size_t FByteLength;
  bool FSuccess;
  int FIndex = -1;
  int FLength = -1;
};

template <class T>
class TListEnumerator : public TInterfacedObject, public IRegExEnumerator<T> {
 public:
  explicit TListEnumerator(std::vector<TRef<T>> items) : FItems(std::move(items)) {}
  bool MoveNext() override {
    if (FIndex < static_cast<int>(FItems.size())) ++FIndex;
    return FIndex < static_cast<int>(FItems.size());
  }
  TRef<T> Current() override {
    if (FIndex < 0 || FIndex >= static_cast<int>(FItems.size())) return nullptr;
    return FItems[static_cast<size_t>(FIndex)];
  }
  void Reset() override { FIndex = -1; }

 private:
  std::vector<TRef<T>> FItems;
  int FIndex = -1;
};

class TGroupCollection : public TInterfacedObject, public IGroupCollection {
 public:
  TGroupCollection(std::vector<TRef<IGroup>> list, TRef<TRegularExpression> regex)
      : FList(std::move(list)), FRegEx(std::move(regex)) {}

  int Count() override { return static_cast<int>(FList.size()); }
  TRef<IGroup> Item(const Variant& index) override;
  TRef<IRegExEnumerator<IGroup>> GetEnumerator() override {
    return MakeInterface<IRegExEnumerator<IGroup>, TListEnumerator<IGroup>>(FList);
  }

 private:
  std::vector<TRef<IGroup>> FList;
  TRef<TRegularExpression> FRegEx;
};

class TMatchCollection : public TInterfacedObject, public IMatchCollection {
 public:
  explicit TMatchCollection(std::vector<TRef<IMatch>> list) : FList(std::move(list)) {}

  int Count() override { return static_cast<int>(FList.size()); }
  TRef<IMatch> Item(int index) override {
    if (index < 0 || index >= Count()) return nullptr;
    return FList[static_cast<size_t>(index)];
  }
  TRef<IRegExEnumerator<IMatch>> GetEnumerator() override {
    return MakeInterface<IRegExEnumerator<IMatch>, TListEnumerator<IMatch>>(FList);
  }

 private:
  std::vector<TRef<IMatch>> FList;
};

// The byte offset and length of each group of a match: up to four in place,
// so that a match of most patterns needs no allocation of its own for them.
class TGroupOffsets {
 public:
  using TPair = std::pair<size_t, size_t>;
  void Assign(const std::vector<TPair>& all) {
    FCount = all.size();
    if (all.size() <= FInline.size()) {
      std::copy(all.begin(), all.end(), FInline.begin());
      FMore.clear();
    } else {
      FMore = all;
    }
  }
  size_t size() const noexcept { return FCount; }
  const TPair* begin() const noexcept { return FMore.empty() ? FInline.data() : FMore.data(); }
  const TPair* end() const noexcept { return begin() + FCount; }

 private:
  std::array<TPair, 4> FInline{};
  size_t FCount = 0;
  std::vector<TPair> FMore;
};

// One match. A match holds its engine (one count) while anybody holds the
// match. The engine keeps a few match objects of its own and hands them out
// again once their last holder let them go, so that walking the matches of
// a long subject allocates nothing per match: such a pooled match is "free"
// (its count shows `FreeMark`) from the moment its last holder released it
// until the engine hands it out again. A match made while every pooled one
// is held is an ordinary object, deleted at its last release.
class TMatch : public TCapture, public IMatch {
 public:
  static constexpr int32_t FreeMark = -1;

  TMatch(TRegularExpression* engine, bool pooled)
      : TCapture(nullptr, Unset, 0, false), FEngine(engine), FPooled(pooled) {
    if (pooled) FRefCount.store(FreeMark, std::memory_order_relaxed);
  }
  ~TMatch() override = default;

  // Fills a free pooled match or a new one for its hand-out, with one count
  // for the holder it is handed to; the engine runs this on the only thread
  // that can reach the object. `groups`: the byte offset and length of every
  // group (the whole match first); their objects are made on the first call
  // of Groups.
  void Assign(const TSubjectPtr& subject, size_t offset, size_t length, bool success,
              const std::vector<std::pair<size_t, size_t>>& groups);

  // Lets a free pooled match's subject go.
  void DropSubject() noexcept { FSubject.reset(); }

  // True while a pooled match waits to be handed out again.
  bool IsFree() const noexcept { return FRefCount.load(std::memory_order_acquire) == FreeMark; }

  int32_t Release() noexcept override;

  int Index() override { return TCapture::Index(); }
  int Length() override { return TCapture::Length(); }
  std::string Value() override { return TCapture::Value(); }
  bool Success() override { return TCapture::Success(); }
  TRef<IGroupCollection> Groups() override;
  TRef<IMatch> NextMatch() override;
  std::string Result(std::string_view replacement) override;

 private:
  TGroupOffsets FGroupOffsets;
  TRef<IGroupCollection> FGroups;
  TRegularExpression* const FEngine;  // counted while the match is held
  const bool FPooled;
};

// The engine: the compiled pattern and the current subject and match.
class TRegularExpression : public TInterfacedObject, public IRegularExpression {
 public:
  TRegularExpression(std::string_view pattern, RegExOptions options) : FPattern(pattern), FOptions(options) {
    if (options.Contains(RegExOption::IgnoreCase)) FCompileOptions |= PCRE2_CASELESS;
    if (options.Contains(RegExOption::MultiLine)) FCompileOptions |= PCRE2_MULTILINE;
    if (options.Contains(RegExOption::ExplicitCapture)) FCompileOptions |= PCRE2_NO_AUTO_CAPTURE;
    if (options.Contains(RegExOption::SingleLine)) FCompileOptions |= PCRE2_DOTALL;
    if (options.Contains(RegExOption::IgnorePatternSpace)) FCompileOptions |= PCRE2_EXTENDED;
    if (options.Contains(RegExOption::Compiled)) Compile();
  }
  ~TRegularExpression() override {
    // Nobody holds a pooled match now: a held match holds its engine.
    for (TMatch* m : FPool) delete m;
    if (FMatchData) pcre2_match_data_free(FMatchData);
    if (FMatchContext) pcre2_match_context_free(FMatchContext);
    if (FJitStack) pcre2_jit_stack_free(FJitStack);
    if (FCode) pcre2_code_free(FCode);
  }

  // --- IRegularExpression ---
  TRef<IMatch> Match(std::string_view input) override {
    SetSubject(input);
    MatchFrom(0);
    return MakeMatch();
  }
  TRef<IMatch> Match(std::string_view input, int startat) override {
    SetSubject(input);
    MatchFrom(StartOffset(startat));
    return MakeMatch();
  }
  TRef<IMatch> Match(std::string_view input, int beginning, int length) override {
    SetSubject(input);
    int64_t end = static_cast<int64_t>(beginning) + length;
    FStop = end <= 1 ? 0 : FSubject->UnitToByte(static_cast<size_t>(end - 1));
    MatchFrom(StartOffset(beginning));
    return MakeMatch();
  }
  bool IsMatch(std::string_view input) override {
    SetSubject(input);
    return MatchFrom(0);
  }
  bool IsMatch(std::string_view input, int startat) override {
    SetSubject(input);
    return MatchFrom(StartOffset(startat));
  }
  std::string Replace(std::string_view input, std::string_view replacement) override {
    return Replace(input, replacement, -1);
  }
  std::string Replace(std::string_view input, const MatchEvaluator& evaluator) override {
    return Replace(input, evaluator, -1);
  }
  std::string Replace(std::string_view input, std::string_view replacement, int count) override {
    // Invalid bytes of the template become U+FFFD, as in the subject, so a
    // result is always valid UTF-8.
    const std::string tmpl = IsValidUtf8(replacement) ? std::string(replacement) : SanitizeUtf8(replacement);
    return ReplaceMatches(input, count, [&] { return ComputeReplacement(tmpl); });
  }
  std::string Replace(std::string_view input, const MatchEvaluator& evaluator, int count) override {
    return ReplaceMatches(input, count, [&] {
      // The evaluator may use this expression itself; the replace goes on
      // from the match it was given.
      TState saved = FState;
      TSubjectPtr subject = FSubject;
      size_t stop = FStop;
      std::string text = evaluator ? evaluator(MakeMatch()) : std::string();
      FState = std::move(saved);
      FSubject = std::move(subject);
      FStop = stop;
      return text;
    });
  }
  TRef<IMatchCollection> Matches(std::string_view input) override { return Matches(input, 1); }
  TRef<IMatchCollection> Matches(std::string_view input, int startat) override {
    SetSubject(input);
    std::vector<TRef<IMatch>> list;
    if (MatchFrom(StartOffset(startat))) {
      do {
        list.push_back(MakeMatch());
      } while (MatchAgain());
    }
    return MakeInterface<IMatchCollection, TMatchCollection>(std::move(list));
  }
  std::vector<std::string> Split(std::string_view input) override { return Split(input, 100, 1); }
  std::vector<std::string> Split(std::string_view input, int count) override { return Split(input, count, 1); }
  std::vector<std::string> Split(std::string_view input, int count, int startat) override;

  // --- engine, for matches and group collections ---
  TRef<IMatch> EngineNextMatch() {
    if (!FState.Matched || !FSubject) {
      FState.Matched = false;
      return MakeMatch();
    }
    MatchAgain();
    return MakeMatch();
  }
  std::string EngineResult(std::string_view replacement) {
    if (!FState.Matched) return std::string();
    return ComputeReplacement(IsValidUtf8(replacement) ? std::string(replacement) : SanitizeUtf8(replacement));
  }
  // Counts the reference of a match being handed out; the match gives it
  // back through Release.
  void AddMatchReference() noexcept { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  int NamedGroup(const std::string& name) {
    Compile();
    int n = pcre2_substring_number_from_name(FCode, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    return n;  // negative when there is no such (unique) name
  }

 private:
  struct TState {
    bool Matched = false;
    // Byte offsets of the groups (PCRE2_UNSET when a group took no part).
    std::vector<std::pair<size_t, size_t>> Groups;
  };

  void Compile() {
    if (FCode) return;
    if (FPattern.empty()) throw ERegularExpressionError("A regular expression specified in RegEx is required");
    pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cctx, PCRE2_NEWLINE_ANY);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // "\C" (one code unit) would split a character in UTF-8 mode and give
    // invalid text and lengths: it is refused.
    FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FPattern.data()), FPattern.size(),
                          PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C | FCompileOptions, &errorCode, &errorOffset, cctx);
    pcre2_compile_context_free(cctx);
    if (!FCode)
      throw ERegularExpressionError("Error in regular expression at offset " + std::to_string(errorOffset) + ": " +
                                    Pcre2Message(errorCode));
    uint32_t captures = 0;
    pcre2_pattern_info(FCode, PCRE2_INFO_CAPTURECOUNT, &captures);
    FGroupCount = static_cast<int>(captures);
    FMatchData = pcre2_match_data_create(OvectorPairs, nullptr);
    FOvector = pcre2_get_ovector_pointer(FMatchData);
    FMatchContext = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(FMatchContext, RegExMatchLimit);
    pcre2_set_depth_limit(FMatchContext, RegExDepthLimit);
    pcre2_set_heap_limit(FMatchContext, RegExHeapLimitKiB);
    // The pattern is compiled to machine code where the library can (the
    // match limit holds there too); elsewhere, or when the compiled code's
    // stack does not suffice for a subject, the interpreter matches. A
    // pattern that calls a group always runs in the interpreter: the machine
    // code neither counts the returns from such calls against the match
    // limit nor sees a call nested at the same position, so a short pattern
    // could take seconds to fill its stack; the interpreter counts every
    // step and refuses such nesting at once.
    if (!MayCallAGroup(FPattern) && pcre2_jit_compile(FCode, PCRE2_JIT_COMPLETE) == 0) {
      FJitStack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
      if (FJitStack) {
        pcre2_jit_stack_assign(FMatchContext, nullptr, FJitStack);
        FJit = true;
      }
    }
  }

  void SetSubject(std::string_view input) {
    Compile();
    FSubject = NewSubject(input);
    FStop = FSubject->Text().size();
    FState = TState{};
    // Waiting pooled matches keep no earlier subject alive.
    for (TMatch* m : FPool)
      if (m && m->IsFree()) m->DropSubject();
  }

  // The subject's copy of `input`. The engine runs without its own UTF-8
  // check, so invalid bytes become U+FFFD first (one UTF-16 unit each, as
  // the rest of the engine counts). The text is checked once, from its
  // first byte at or above 0x80 (a text without one needs no check and no
  // position conversion), and copied piece by piece right after each
  // piece's check, while it is still in the cache.
  static TSubjectPtr NewSubject(std::string_view input) {
    constexpr size_t Piece = 32 * 1024;
    const size_t n = input.size();
    std::string text;
    text.reserve(n);
    bool extended = false;
    size_t pos = 0;
    while (pos < n) {
      // Each piece ends before a byte that starts a character, so that a
      // valid text is valid piece by piece and an invalid one is not.
      size_t end = std::min(n, pos + Piece);
      size_t back = end;
      while (back < n && back > pos && (static_cast<unsigned char>(input[back]) & 0xC0) == 0x80) --back;
      if (back > pos) end = back;
      std::string_view piece = input.substr(pos, end - pos);
      if (!extended) {
        const size_t first = FirstNonAscii(piece);
        if (first < piece.size()) {
          extended = true;
          piece.remove_prefix(first);
          text.append(input.data() + pos, first);
        }
      }
      if (extended && !IsValidUtf8(piece)) return std::make_shared<TSubject>(SanitizeUtf8(input), true);
      text.append(piece);
      pos = end;
    }
    return std::make_shared<TSubject>(std::move(text), extended);
  }

  static size_t FirstNonAscii(std::string_view s) noexcept {
    size_t pos = 0;
    for (; s.size() - pos >= 8; pos += 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
    return pos;
  }

  size_t StartOffset(int startat) const {
    return startat <= 1 ? 0 : FSubject->UnitToByte(static_cast<size_t>(startat - 1));
  }

  // Searches from byte offset `start`; records the match as the current one.
  bool MatchFrom(size_t start) {
    FState.Matched = false;
    FState.Groups.clear();
    const std::string& text = FSubject->Text();
    size_t stop = std::min(FStop, text.size());
    if (start > stop) return false;
    // The subject is valid UTF-8 (checked once when it was set), so the
    // compiled code is entered directly, without the library's checks.
    int rc = FJit ? pcre2_jit_match(FCode, reinterpret_cast<PCRE2_SPTR>(text.data()), stop, start, PCRE2_NOTEMPTY,
                                    FMatchData, FMatchContext)
                  : pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(text.data()), stop, start,
                                PCRE2_NOTEMPTY | PCRE2_NO_UTF_CHECK, FMatchData, FMatchContext);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(text.data()), stop, start,
                       PCRE2_NOTEMPTY | PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, FMatchData, FMatchContext);
    if (rc == PCRE2_ERROR_NOMATCH || rc == 0) return false;  // 0: the groups do not fit
    if (rc < 0) throw ERegularExpressionError(MatchErrorText(rc));
    const PCRE2_SIZE* ov = FOvector;
    FState.Groups.resize(static_cast<size_t>(FGroupCount) + 1);
    for (int i = 0; i <= FGroupCount; ++i) {
      size_t s = i < rc ? ov[2 * i] : Unset;
      size_t e = i < rc ? ov[2 * i + 1] : Unset;
      FState.Groups[static_cast<size_t>(i)] = (s == Unset || e == Unset) ? std::make_pair(Unset, size_t{0})
                                                                         : std::make_pair(s, e - s);
    }
    FState.Matched = true;
    return true;
  }

  bool MatchAgain() {
    if (!FState.Matched) return false;
    size_t next = FState.Groups[0].first + FState.Groups[0].second;
    return MatchFrom(next);
  }

  // The current match as a match object: a free pooled one where there is
  // one, else a new one.
  TRef<IMatch> MakeMatch() {
    TMatch* match = nullptr;
    for (TMatch*& slot : FPool) {
      if (!slot) slot = new TMatch(this, true);
      if (slot->IsFree()) {
        match = slot;
        break;
      }
    }
    std::unique_ptr<TMatch> made;
    if (!match) {
      made.reset(new TMatch(this, false));
      made->AfterConstruction();
      match = made.get();
    }
    if (!FState.Matched) {
      match->Assign(FSubject, Unset, 0, false, {});
    } else {
      const auto& m = FState.Groups[0];
      match->Assign(FSubject, m.first, m.second, true, FState.Groups);
    }
    made.release();
    return TRef<IMatch>::Adopt(match);
  }

  // Fails when a replacement's result of `size` bytes would pass the bound
  // for a subject of `inputSize` bytes.
  static void CheckResultSize(size_t size, size_t inputSize) {
    if (size > inputSize + RegExReplaceGrowthLimit)
      throw ERegularExpressionError("The result of the regular expression replace exceeds " +
                                    std::to_string(inputSize + RegExReplaceGrowthLimit) + " bytes");
  }

  // Replaces the current match in the subject by `text`; the next search
  // starts after the inserted text, which is never searched again.
  void ReplaceCurrent(const std::string& text, size_t inputSize) {
    auto [offset, length] = FState.Groups[0];
    CheckResultSize(FSubject->Text().size() - length + text.size(), inputSize);
    if (FSubject.use_count() > 1) FSubject = std::make_shared<TSubject>(FSubject->Text());
    FSubject->MutableText().replace(offset, length, text);
    FSubject->Rescan();
    FStop = FStop + text.size() - length;
    FState.Groups[0] = {offset, text.size()};
  }

  template <class F>
  std::string ReplaceMatches(std::string_view input, int count, F&& replacementOf) {
    SetSubject(input);
    if (count == -1) {
      // One pass: the subject stays as given; the result is built beside it.
      const TSubjectPtr subject = FSubject;
      const std::string& text = subject->Text();
      std::string out;
      size_t copied = 0;
      if (MatchFrom(0)) {
        do {
          auto [offset, length] = FState.Groups[0];
          std::string replacement = replacementOf();
          CheckResultSize(out.size() + (offset - copied) + replacement.size() + (text.size() - offset - length),
                          text.size());
          out.append(text, copied, offset - copied);
          out += replacement;
          copied = offset + length;
        } while (MatchAgain());
      }
      out.append(text, copied, std::string::npos);
      return out;
    }
    if (MatchFrom(0)) {
      const size_t inputSize = FSubject->Text().size();
      int done = 0;
      do {
        std::string text = replacementOf();
        ReplaceCurrent(text, inputSize);
        ++done;
      } while ((count <= 0 || done < count) && MatchAgain());
    }
    return FSubject->Text();
  }

  std::string GroupText(int n) const {
    if (n < 0 || n > FGroupCount || !FState.Matched) return std::string();
    auto [offset, length] = FState.Groups[static_cast<size_t>(n)];
    if (offset == Unset) return std::string();
    return FSubject->Text().substr(offset, length);
  }

  std::string ComputeReplacement(const std::string& tmpl);

  std::string FPattern;
  RegExOptions FOptions;
  uint32_t FCompileOptions = 0;
  pcre2_code* FCode = nullptr;
  pcre2_match_data* FMatchData = nullptr;
  const PCRE2_SIZE* FOvector = nullptr;
  pcre2_match_context* FMatchContext = nullptr;
  pcre2_jit_stack* FJitStack = nullptr;
  bool FJit = false;
  int FGroupCount = 0;
  TSubjectPtr FSubject;
  size_t FStop = 0;
  TState FState;
  // Match objects handed out again and again (made on first need; owned
  // here, never deleted while held).
  std::array<TMatch*, 4> FPool{};
};

TRef<IGroup> TGroupCollection::Item(const Variant& index) {
  switch (index.VarType()) {
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varByte:
    case varWord:
    case varLongWord: {
      int64_t n = index.RawInt();
      if (n < 0 || n >= Count()) return nullptr;
      return FList[static_cast<size_t>(n)];
    }
    case varOleStr:
    case varString:
    case varUString: {
      if (FList.empty() || !FRegEx) return nullptr;
      int n = FRegEx->NamedGroup(index.RawString());
      if (n < 0 || n >= Count()) return nullptr;
      return FList[static_cast<size_t>(n)];
    }
    default:
      return nullptr;
  }
}

void TMatch::Assign(const TSubjectPtr& subject, size_t offset, size_t length, bool success,
                    const std::vector<std::pair<size_t, size_t>>& groups) {
  FGroupOffsets.Assign(groups);  // the only step that may fail
  // Walking the matches of one subject shares it without counting it anew.
  if (FSubject != subject) FSubject = subject;
  FOffset = offset;
  FByteLength = length;
  FSuccess = success;
  FIndex = -1;
  FLength = -1;
  FEngine->AddMatchReference();
  FRefCount.store(1, std::memory_order_relaxed);
}

int32_t TMatch::Release() noexcept {
  // A count of 1 is the caller's own reference: no other thread holds one
  // that could change the count meanwhile, so the count needs no atomic
  // decrement then (the common case of a walk over the matches).
  if (FRefCount.load(std::memory_order_acquire) != 1) {
    const int32_t now = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now != 0) return now;
  }
  // The last holder is gone: nobody else can reach the match now.
  TRegularExpression* engine = FEngine;
  if (FPooled) {
    FGroups = nullptr;  // its collection holds the engine
    // From here the engine may hand the match out again (on its own thread),
    // and once the engine goes, it deletes the match: touch neither after.
    FRefCount.store(FreeMark, std::memory_order_release);
  } else {
    FRefCount.store(DestroyingFlag, std::memory_order_relaxed);
    BeforeDestruction();
    delete this;
  }
  engine->Release();
  return 0;
}

TRef<IGroupCollection> TMatch::Groups() {
  if (!FGroups) {
    std::vector<TRef<IGroup>> list;
    list.reserve(FGroupOffsets.size());
    for (const auto& g : FGroupOffsets)
      list.push_back(MakeInterface<IGroup, TCapture>(FSubject, g.first, g.second, true));
    FGroups = MakeInterface<IGroupCollection, TGroupCollection>(std::move(list), TRef<TRegularExpression>(FEngine));
  }
  return FGroups;
}

TRef<IMatch> TMatch::NextMatch() { return FEngine->EngineNextMatch(); }

std::string TMatch::Result(std::string_view replacement) { return FEngine->EngineResult(replacement); }

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit09(c); }

// Capitalises the first letter of each word and lowers the rest.
std::string InitialCaps(std::string_view s) {
  std::string lower = UnicodeLowerCase(s);
  std::string out;
  out.reserve(lower.size());
  bool up = true;
  size_t pos = 0;
  while (pos < lower.size()) {
    char32_t c = DecodeUtf8(lower, pos);
    if (c <= '&' || c == '(' || c == '*' || c == '+' || c == ',' || c == '-' || c == '.' || c == '?' || c == '<' ||
        c == '[' || c == '{' || c == 0xB7) {
      up = true;
    } else if (up && c != '\'') {
      c = UnicodeToUpper(c);
      up = false;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string ApplyCaseMode(char mode, const std::string& text) {
  switch (mode) {
    case 'U':
    case 'u':
      return UnicodeUpperCase(text);
    case 'L':
    case 'l':
      return UnicodeLowerCase(text);
    case 'F':
    case 'f': {
      std::string lower = UnicodeLowerCase(text);
      if (lower.empty()) return lower;
      size_t pos = 0;
      char32_t first = DecodeUtf8(lower, pos);
      std::string out;
      AppendUtf8(out, UnicodeToUpper(first));
      out.append(lower, pos, std::string::npos);
      return out;
    }
    case 'I':
    case 'i':
      return InitialCaps(text);
    default:
      return text;
  }
}

// --- replacement templates ------------------------------------------------------

enum class TReplacementTokenKind {
  Literal,      // text copied as it is
  Group,        // $n $nn ${n} ${name} \n \nn \g<name>, $& (0), $+ (the last group)
  CaseGroup,    // \U \L \F \I (any case) before a group reference
  BeforeMatch,  // $`
  AfterMatch,   // $'
  Subject       // $_
};

struct TReplacementToken {
  TReplacementTokenKind Kind = TReplacementTokenKind::Literal;
  std::string_view Text;  // a literal's text
  int Group = -1;
  char CaseMode = 0;
};

// Splits a replacement template into tokens. "$$", "\$" and "\\" stand for
// the character itself; a "$" or "\" that starts no reference is literal. A
// two-digit number refers to a group only when that group exists, else the
// first digit is the group. A template that ends in "$" or "\" raises
// "Index out of bounds (n)" with n the template's length in UTF-16 units + 1.
class TReplacementTokenizer {
 public:
  TReplacementTokenizer(const std::string& tmpl, int groupCount, const std::function<int(const std::string&)>& namedGroup)
      : FTmpl(tmpl), FGroupCount(groupCount), FNamedGroup(namedGroup) {}

  bool Next(TReplacementToken& t) {
    const size_t n = FTmpl.size();
    if (FPos >= n) return false;
    t = TReplacementToken{};
    const char c = FTmpl[FPos];
    if (c != '$' && c != '\\') {
      size_t end = FPos;
      while (end < n && FTmpl[end] != '$' && FTmpl[end] != '\\') ++end;
      return Literal(t, FPos, end - FPos, end);
    }
    const size_t j = FPos + 1;
    if (j >= n)
      throw ERegularExpressionError("Index out of bounds (" + std::to_string(Utf16Length(FTmpl) + 1) + ")");
    return c == '\\' ? Backslash(t, j) : Dollar(t, j);
  }

 private:
  bool Backslash(TReplacementToken& t, size_t j) {
    const char d = FTmpl[j];
    if (d == '$' || d == '\\') return Literal(t, j, 1, j + 1);
    if (d == 'U' || d == 'u' || d == 'L' || d == 'l' || d == 'F' || d == 'f' || d == 'I' || d == 'i')
      return CaseChange(t, d, j);
    return Reference(t, j, /*dollar=*/false);
  }

  bool Dollar(TReplacementToken& t, size_t j) {
    switch (FTmpl[j]) {
      case '$': return Literal(t, j, 1, j + 1);
      case '&': return Take(t, TReplacementTokenKind::Group, 0, j + 1);
      case '`': return Take(t, TReplacementTokenKind::BeforeMatch, -1, j + 1);
      case '\'': return Take(t, TReplacementTokenKind::AfterMatch, -1, j + 1);
      case '_': return Take(t, TReplacementTokenKind::Subject, -1, j + 1);
      case '+': return Take(t, TReplacementTokenKind::Group, FGroupCount, j + 1);
      default: return Reference(t, j, /*dollar=*/true);
    }
  }

  // A case change applies to the group reference that follows: digits right
  // away, or a "$" or "\" reference. Without one, "\U" stays as it is.
  bool CaseChange(TReplacementToken& t, char mode, size_t j) {
    const size_t n = FTmpl.size();
    size_t k = j + 1;
    int number = ReadReference(k, false, true);
    if (number < 0 && k < n && (FTmpl[k] == '$' || FTmpl[k] == '\\')) {
      size_t r = k + 1;
      number = ReadReference(r, FTmpl[k] == '$', false);
      if (number >= 0) k = r;
    }
    if (number < 0) return Literal(t, FPos, 2, j + 1);
    t.CaseMode = mode;
    return Take(t, TReplacementTokenKind::CaseGroup, number, k);
  }

  // A group reference after the "$" or "\" at FPos, or that character itself.
  bool Reference(TReplacementToken& t, size_t j, bool dollar) {
    const int number = ReadReference(j, dollar, false);
    if (number < 0) return Literal(t, FPos, 1, FPos + 1);
    return Take(t, TReplacementTokenKind::Group, number, j);
  }

  // Reads a group reference at `j` (digits, "{n}"/"{name}" after "$",
  // "g<name>" after "\"); returns the group number or -1 and advances `j`
  // past the reference when one was read.
  int ReadReference(size_t& j, bool dollar, bool numberOnly) const {
    const std::string& tmpl = FTmpl;
    const size_t n = tmpl.size();
    if (j < n && IsDigit09(tmpl[j])) {
      int number = tmpl[j] - '0';
      ++j;
      if (j < n && IsDigit09(tmpl[j])) {
        int two = number * 10 + (tmpl[j] - '0');
        if (two <= FGroupCount) {
          number = two;
          ++j;
        }
      }
      return number;
    }
    if (numberOnly) return -1;
    if (dollar && j < n && tmpl[j] == '{') {
      size_t k = j + 1;
      int number = -1;
      if (k < n && IsDigit09(tmpl[k])) {
        number = 0;
        while (k < n && IsDigit09(tmpl[k])) {
          number = std::min(number * 10 + (tmpl[k] - '0'), 1000000);
          ++k;
        }
      } else if (k < n && IsNameStart(tmpl[k])) {
        size_t start = k;
        while (k < n && IsNameChar(tmpl[k])) ++k;
        number = FNamedGroup(tmpl.substr(start, k - start));
      } else {
        return -1;
      }
      if (k >= n || tmpl[k] != '}' || number < 0) return -1;
      j = k + 1;
      return number;
    }
    if (!dollar && j + 2 < n && tmpl[j] == 'g' && tmpl[j + 1] == '<' && IsNameStart(tmpl[j + 2])) {
      size_t k = j + 2;
      size_t start = k;
      while (k < n && IsNameChar(tmpl[k])) ++k;
      if (k >= n || tmpl[k] != '>') return -1;
      int number = FNamedGroup(tmpl.substr(start, k - start));
      if (number < 0) return -1;
      j = k + 1;
      return number;
    }
    return -1;
  }

  bool Literal(TReplacementToken& t, size_t from, size_t count, size_t next) {
    t.Kind = TReplacementTokenKind::Literal;
    t.Text = std::string_view(FTmpl).substr(from, count);
    FPos = next;
    return true;
  }
  bool Take(TReplacementToken& t, TReplacementTokenKind kind, int group, size_t next) {
    t.Kind = kind;
    t.Group = group;
    FPos = next;
    return true;
  }

  const std::string& FTmpl;
  const int FGroupCount;
  const std::function<int(const std::string&)>& FNamedGroup;
  size_t FPos = 0;
};

std::string TRegularExpression::ComputeReplacement(const std::string& tmpl) {
  const std::string& subject = FSubject->Text();
  auto [matchOffset, matchLength] = FState.Groups[0];
  const std::function<int(const std::string&)> namedGroup = [this](const std::string& name) { return NamedGroup(name); };
  TReplacementTokenizer tokens(tmpl, FGroupCount, namedGroup);
  TReplacementToken t;
  std::string out;
  while (tokens.Next(t)) {
    switch (t.Kind) {
      case TReplacementTokenKind::Literal: out += t.Text; break;
      case TReplacementTokenKind::Group: out += GroupText(t.Group); break;
      case TReplacementTokenKind::CaseGroup: out += ApplyCaseMode(t.CaseMode, GroupText(t.Group)); break;
      case TReplacementTokenKind::BeforeMatch: out.append(subject, 0, matchOffset); break;
      case TReplacementTokenKind::AfterMatch: out.append(subject, matchOffset + matchLength, std::string::npos); break;
      case TReplacementTokenKind::Subject: out += subject; break;
    }
  }
  return out;
}

std::vector<std::string> TRegularExpression::Split(std::string_view input, int count, int startat) {
  SetSubject(input);
  std::vector<std::string> result;
  if (count == 1 || !MatchFrom(0)) {
    result.push_back(FSubject->Text());
    return result;
  }
  size_t startOffset = StartOffset(startat);
  bool passOver = startat > 1;
  int limit = passOver ? count - 1 : count;
  size_t offset = 0;
  int pieces = 1;
  do {
    const std::string& text = FSubject->Text();
    auto [matchOffset, matchLength] = FState.Groups[0];
    if (passOver) {
      if (matchOffset >= startOffset) {
        passOver = false;
        result.push_back(text.substr(0, matchOffset));
        if (FGroupCount > 0) result.push_back(GroupText(FGroupCount));
      }
    } else {
      result.push_back(text.substr(offset, matchOffset - offset));
      ++pieces;
      if (FGroupCount > 0) result.push_back(GroupText(FGroupCount));
    }
    offset = matchOffset + matchLength;
  } while (!(limit > 1 && pieces >= limit) && MatchAgain());
  result.push_back(FSubject->Text().substr(offset));
  return result;
}

}  // namespace

TRef<IRegularExpression> RegEx::NewRegularExpression(std::string_view pattern, RegExOptions options) {
  return MakeInterface<IRegularExpression, TRegularExpression>(pattern, options);
}

bool RegEx::IsMatch(std::string_view input, std::string_view pattern, RegExOptions options) {
  return NewRegularExpression(pattern, options)->IsMatch(input);
}

TRef<IMatch> RegEx::Match(std::string_view input, std::string_view pattern, RegExOptions options) {
  return NewRegularExpression(pattern, options)->Match(input);
}

TRef<IMatchCollection> RegEx::Matches(std::string_view input, std::string_view pattern, RegExOptions options) {
  return NewRegularExpression(pattern, options)->Matches(input);
}

std::string RegEx::Replace(std::string_view input, std::string_view pattern, std::string_view replacement,
                           RegExOptions options) {
  return NewRegularExpression(pattern, options)->Replace(input, replacement);
}

std::string RegEx::Replace(std::string_view input, std::string_view pattern, const MatchEvaluator& evaluator,
                           RegExOptions options) {
  return NewRegularExpression(pattern, options)->Replace(input, evaluator);
}

std::vector<std::string> RegEx::Split(std::string_view input, std::string_view pattern, RegExOptions options) {
  return NewRegularExpression(pattern, options)->Split(input, 100);
}

std::string RegEx::Escape(std::string_view str, bool useWildCards) {
  std::string r;
  r.reserve(str.size() * 2);
  for (char c : str) {
    switch (c) {
      case '\\':
      case '[':
      case ']':
      case '^':
      case '$':
      case '.':
      case '|':
      case '?':
      case '*':
      case '+':
      case '(':
      case ')':
      case '{':
      case '}':
        r += '\\';
        break;
      default:
        break;
    }
    r += c;
  }
  auto replaceAll = [&r](std::string_view from, std::string_view to) {
    std::string out;
    size_t p = 0;
    while (true) {
      size_t f = r.find(from, p);
      if (f == std::string::npos) break;
      out.append(r, p, f - p);
      out += to;
      p = f + from.size();
    }
    out.append(r, p, std::string::npos);
    r.swap(out);
  };
  replaceAll("\r\n", "\\r\\n");
  if (useWildCards) {
    replaceAll("\\*", "(.*)");
    replaceAll("\\?", "(.)");
  }
  return r;
}

}  // namespace Kestro::Core
