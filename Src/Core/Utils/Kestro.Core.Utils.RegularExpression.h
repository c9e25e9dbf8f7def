// Regular expressions in the match/group/capture object model: a compiled
// expression (`IRegularExpression`), one match (`IMatch`) with its groups,
// all matches, replacement with a template or a callback, and splitting;
// `RegEx` offers one-call forms.
//
// Patterns use the Perl-compatible syntax (PCRE2, UTF-8 mode, any newline
// convention: CR, LF and CR LF each end a line). Every position and length
// that leaves these classes is a 1-based index or a count in UTF-16 code
// units. Empty matches are never reported.
//
// Replacement templates: "$n" or "\n" (one or two digits, two only when that
// group exists), "${n}" or "${name}", "\g<name>", "$&" (the match), "$`"
// (text before it), "$'" (text after it), "$_" (the whole subject), "$+"
// (the highest-numbered group), "$$", "\$" and "\\" (the character itself);
// "\U", "\L", "\F", "\I" (and lower-case forms) before a group reference
// put it in upper case, lower case, first letter capital, or initial capitals.
//
// Replace with count -1 (and the forms without a count) replaces every match
// in one pass over the original subject: "$`", "$'", "$_", look-behind and
// the evaluator's match positions all see the text as given. Any other count
// replaces a match, then searches again in the edited subject after the
// inserted text, until count replacements were made (0 or below -1: no
// limit).
//
// Matching runs with limits (`RegExMatchLimit`, `RegExDepthLimit`,
// `RegExHeapLimitKiB`): a pattern that backtracks without end fails with
// ERegularExpressionError naming the limit ("... exceeded the match limit
// of 10000000 steps") instead of hanging. The limits hold for the attempt
// at each start position of a search, which ends in a fraction of a second.
// A pattern that calls a group ("(?1)", "(?R)", "(?&name)" and the like)
// always runs in the interpreter, where every step counts and a call nested
// again at the same position fails at once (the machine code would fill its
// stack first, for many seconds). A search tries its start positions one
// after another, each within the limits; a stop or terminate is seen when
// the search returns, not inside it (a check inside would slow every match).
//
// An expression and everything made from it share one engine state (the
// current subject and match) and must not be used from two threads at once;
// their last references may be let go on any thread. The expression reuses
// the objects of matches that nobody holds any more, so that walking the
// matches of a long subject allocates nothing per match; a match that is
// still held never changes.
//
// Example:
//   auto re = RegEx::NewRegularExpression("(\\w+) (\\w+)");
//   re->Replace("John Smith", "$2 $1");   // "Smith John"
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(ERegularExpressionError, Exception);

// Limits of one match attempt (PCRE2's own default match limit; the heap
// limit bounds the memory a backtracking pattern may take).
inline constexpr uint32_t RegExMatchLimit = 10000000;
inline constexpr uint32_t RegExDepthLimit = 10000000;
inline constexpr uint32_t RegExHeapLimitKiB = 256 * 1024;
// Bound of a replacement's result beyond the subject's own length: a
// template such as "$_" copies the subject at every match, so a result may
// legitimately grow, but one that would pass this bound fails with
// ERegularExpressionError instead of taking the machine's memory.
inline constexpr size_t RegExReplaceGrowthLimit = size_t{64} * 1024 * 1024;

enum class RegExOption { None, IgnoreCase, MultiLine, ExplicitCapture, Compiled, SingleLine, IgnorePatternSpace };

// A set of `RegExOption` values.
class RegExOptions {
 public:
  RegExOptions() = default;
  RegExOptions(RegExOption option) { Include(option); }  // NOLINT(google-explicit-constructor)
  RegExOptions(std::initializer_list<RegExOption> options) {
    for (auto o : options) Include(o);
  }
  void Include(RegExOption option) { FBits |= 1u << static_cast<unsigned>(option); }
  bool Contains(RegExOption option) const { return (FBits & (1u << static_cast<unsigned>(option))) != 0; }
  bool IsEmpty() const { return FBits == 0; }
  friend bool operator==(const RegExOptions&, const RegExOptions&) = default;

 private:
  uint32_t FBits = 0;
};

// One captured stretch of the subject.
class ICapture : public virtual IInterface {
 public:
  KS_INTERFACE(ICapture, "{A231A374-C899-4E6D-B5F5-5B23AD19E15E}")
  // 1-based UTF-16 position (0 for a group that took no part in the match).
  virtual int Index() = 0;
  // UTF-16 length.
  virtual int Length() = 0;
  virtual std::string Value() = 0;
};

class IGroup : public virtual ICapture {
 public:
  KS_INTERFACE(IGroup, "{17CF271E-DCAD-4DB9-BDCB-081E2C99D9FC}")
  virtual bool Success() = 0;
};

// An enumerator that starts before the first item.
template <class T>
class IRegExEnumerator : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IEnumerator")
  virtual bool MoveNext() = 0;
  // The item at the position, or none.
  virtual TRef<T> Current() = 0;
  virtual void Reset() = 0;
};

class IGroupCollection : public virtual IInterface {
 public:
  KS_INTERFACE(IGroupCollection, "{5A6653EB-3DAB-4A3D-AA51-4550F51C8C4D}")
  virtual int Count() = 0;
  // An integer (8, 16 or 32 bits, signed or unsigned) selects by number, 0
  // being the whole match; a text selects by group name; anything else, a
  // number out of range or an unknown name gives none.
  virtual TRef<IGroup> Item(const Variant& index) = 0;
  virtual TRef<IRegExEnumerator<IGroup>> GetEnumerator() = 0;
};

class IMatch;
using MatchEvaluator = std::function<std::string(const TRef<IMatch>& match)>;

class IMatch : public virtual IGroup {
 public:
  KS_INTERFACE(IMatch, "{CD6DF6B3-469C-4C76-A2FE-6871B168B824}")
  // Groups 0 to the pattern's group count; empty for a failed match.
  virtual TRef<IGroupCollection> Groups() = 0;
  // The expression's next match after its current (last) match.
  virtual TRef<IMatch> NextMatch() = 0;
  // The template applied to the expression's current match.
  virtual std::string Result(std::string_view replacement) = 0;
};

class IMatchCollection : public virtual IInterface {
 public:
  KS_INTERFACE(IMatchCollection, "{8E5660CB-E98A-4E54-BD9E-E643A2EF9B78}")
  virtual int Count() = 0;
  // Out of range gives none.
  virtual TRef<IMatch> Item(int index) = 0;
  virtual TRef<IRegExEnumerator<IMatch>> GetEnumerator() = 0;
};

class IRegularExpression : public virtual IInterface {
 public:
  KS_INTERFACE(IRegularExpression, "{5CC9C32E-4F7E-408B-B415-8D72F1E93052}")
  virtual TRef<IMatch> Match(std::string_view input) = 0;
  // First match at or after 1-based UTF-16 position `startat`.
  virtual TRef<IMatch> Match(std::string_view input, int startat) = 0;
  // First match inside [beginning, beginning + length).
  virtual TRef<IMatch> Match(std::string_view input, int beginning, int length) = 0;
  virtual bool IsMatch(std::string_view input) = 0;
  virtual bool IsMatch(std::string_view input, int startat) = 0;
  virtual std::string Replace(std::string_view input, std::string_view replacement) = 0;
  virtual std::string Replace(std::string_view input, const MatchEvaluator& evaluator) = 0;
  // The first `count` matches; -1 (or any count below 1) means all.
  virtual std::string Replace(std::string_view input, std::string_view replacement, int count) = 0;
  virtual std::string Replace(std::string_view input, const MatchEvaluator& evaluator, int count) = 0;
  virtual TRef<IMatchCollection> Matches(std::string_view input) = 0;
  virtual TRef<IMatchCollection> Matches(std::string_view input, int startat) = 0;
  // Split(input, 100, 1).
  virtual std::vector<std::string> Split(std::string_view input) = 0;
  virtual std::vector<std::string> Split(std::string_view input, int count) = 0;
  // The texts between matches (each followed by the highest-numbered group's
  // text when the pattern has groups) and the rest after the last match;
  // count above 1 limits the pieces, matches before `startat` are passed over.
  virtual std::vector<std::string> Split(std::string_view input, int count, int startat) = 0;
};

// One-call forms; each creates an expression for the one call.
class RegEx {
 public:
  RegEx() = delete;

  // A new expression; with `Compiled` a bad pattern fails here, otherwise at
  // its first use.
  static TRef<IRegularExpression> NewRegularExpression(std::string_view pattern, RegExOptions options = {});
  static bool IsMatch(std::string_view input, std::string_view pattern, RegExOptions options = {});
  static TRef<IMatch> Match(std::string_view input, std::string_view pattern, RegExOptions options = {});
  static TRef<IMatchCollection> Matches(std::string_view input, std::string_view pattern,
                                        RegExOptions options = {});
  static std::string Replace(std::string_view input, std::string_view pattern, std::string_view replacement,
                             RegExOptions options = {});
  static std::string Replace(std::string_view input, std::string_view pattern, const MatchEvaluator& evaluator,
                             RegExOptions options = {});
  // Splits with the limit 100.
  static std::vector<std::string> Split(std::string_view input, std::string_view pattern,
                                        RegExOptions options = {});
  // `str` with every regular-expression special character escaped and CR LF
  // written as "\r\n"; with `useWildCards`, "*" becomes "(.*)" and "?"
  // becomes "(.)".
  static std::string Escape(std::string_view str, bool useWildCards = false);
};

}  // namespace Kestro::Core
