#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"
#include "RTL/Kestro.RTL.Unicode.h"

using namespace Kestro::Core;

namespace {

using Strings = std::vector<std::string>;

// "w12" and the like.
std::string Numbered(const char* prefix, int n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

TEST(RegularExpression, OptionsChangeMatching) {
  EXPECT_FALSE(RegEx::IsMatch("abc", "B"));
  EXPECT_TRUE(RegEx::IsMatch("abc", "B", RegExOption::IgnoreCase));
  EXPECT_FALSE(RegEx::IsMatch("a\nb", "a.b"));
  EXPECT_TRUE(RegEx::IsMatch("a\nb", "a.b", RegExOption::SingleLine));
  EXPECT_TRUE(RegEx::IsMatch("a b", "a b"));
  EXPECT_FALSE(RegEx::IsMatch("a b", "a b", RegExOption::IgnorePatternSpace));
  EXPECT_TRUE(RegEx::IsMatch("ab", "a b", RegExOption::IgnorePatternSpace));
  // Without MultiLine "^" matches only at the start.
  EXPECT_EQ(RegEx::Matches("x\ny", "^\\w")->Count(), 1);
  // Every newline convention counts as one line end.
  for (const char* text : {"a\rb\nc\r\nd", "a\nb\nc\nd", "a\r\nb\r\nc\r\nd"}) {
    auto all = RegEx::Matches(text, "^\\w$", RegExOption::MultiLine);
    ASSERT_EQ(all->Count(), 4) << text;
    EXPECT_EQ(all->Item(3)->Value(), "d");
  }
  // ExplicitCapture: plain parentheses do not capture, named groups do.
  auto m = RegEx::Match("ab", "(a)(?<x>b)", RegExOption::ExplicitCapture);
  EXPECT_EQ(m->Groups()->Count(), 2);
  EXPECT_EQ(m->Groups()->Item(1)->Value(), "b");
}

TEST(RegularExpression, PositionsCountUtf16Units) {
  struct Case {
    const char* input;
    const char* pattern;
    int index, length;
    const char* value;
  } cases[] = {
      {"a\xC3\xB1" "b", "b", 3, 1, "b"},                       // a, n-tilde, b: byte offset 4
      {"a\xF0\x9F\x98\x80" "b", "b", 4, 1, "b"},               // non-BMP counts two units
      {"x\xF0\x9F\x98\x80y", "\xF0\x9F\x98\x80", 2, 2, "\xF0\x9F\x98\x80"},
      {"\xC3\xA9t\xC3\xA9", "t\xC3\xA9", 2, 2, "t\xC3\xA9"},  // match ending at the end
      {"abc", "c", 3, 1, "c"},
  };
  for (const auto& c : cases) {
    auto m = RegEx::Match(c.input, c.pattern);
    ASSERT_TRUE(m->Success()) << c.pattern;
    EXPECT_EQ(m->Index(), c.index) << c.input;
    EXPECT_EQ(m->Length(), c.length) << c.input;
    EXPECT_EQ(m->Value(), c.value);
  }
  // A long subject: positions far from the start stay exact.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\xC3\xA9\xF0\x9F\x98\x80-";
  text += "END";
  auto m = RegEx::Match(text, "END");
  EXPECT_EQ(m->Index(), 4001);
  auto all = RegEx::Matches(text, "-");
  ASSERT_EQ(all->Count(), 1000);
  EXPECT_EQ(all->Item(999)->Index(), 4000);
  EXPECT_EQ(all->Item(500)->Index(), 2004);
}

TEST(RegularExpression, StartAndStretch) {
  auto re = RegEx::NewRegularExpression("b");
  // "é b é b": b at UTF-16 positions 3 and 7.
  const char* text = "\xC3\xA9 b \xC3\xA9 b";
  EXPECT_EQ(re->Match(text, 4)->Index(), 7);
  EXPECT_EQ(re->Match(text, 3)->Index(), 3);
  EXPECT_TRUE(re->IsMatch(text, 7));
  EXPECT_FALSE(re->IsMatch(text, 8));
  EXPECT_FALSE(re->Match(text, 4, 3)->Success());  // [4, 7) stops before the second b
  EXPECT_EQ(re->Match(text, 4, 4)->Index(), 7);
  // The stretch also ends "$".
  EXPECT_TRUE(RegEx::NewRegularExpression("c$")->Match("abcd", 1, 3)->Success());
}

// A position on the second half of a non-BMP character lies after that
// character: a search from there never reports a match that begins before it.
TEST(RegularExpression, StartInsideASurrogatePairMovesPastIt) {
  const std::string text = "\xF0\x9F\x98\x80" "b" "\xF0\x9F\x98\x80";  // 😀 b 😀: units 1-2, 3, 4-5
  auto any = RegEx::NewRegularExpression(".");
  TRef<IMatch> m = any->Match(text, 2);
  ASSERT_TRUE(m->Success());
  EXPECT_EQ(m->Index(), 3);
  EXPECT_EQ(m->Value(), "b");
  EXPECT_FALSE(any->Match(text, 5)->Success());
  EXPECT_EQ(any->Matches(text, 2)->Count(), 2);
  EXPECT_FALSE(RegEx::NewRegularExpression("\xF0\x9F\x98\x80")->IsMatch("\xF0\x9F\x98\x80", 2));
  // A stretch that ends inside the pair takes the whole character.
  EXPECT_EQ(any->Match(text, 1, 1)->Value(), "\xF0\x9F\x98\x80");
}

TEST(RegularExpression, EmptyMatchesAreNeverReported) {
  EXPECT_FALSE(RegEx::IsMatch("bbb", "a*"));
  auto all = RegEx::Matches("abab", "a*");
  ASSERT_EQ(all->Count(), 2);
  EXPECT_EQ(all->Item(0)->Value(), "a");
  EXPECT_EQ(all->Item(1)->Index(), 3);
  EXPECT_FALSE(RegEx::IsMatch("abc", "^"));
}

TEST(RegularExpression, GroupsAndItems) {
  auto m = RegEx::Match("key=\xF0\x9F\x98\x80v", "(?<name>\\w+)=(.+)");
  auto g = m->Groups();
  ASSERT_EQ(g->Count(), 3);
  EXPECT_EQ(g->Item(0)->Value(), m->Value());
  EXPECT_EQ(g->Item("name")->Value(), "key");
  EXPECT_EQ(g->Item(2)->Index(), 5);
  EXPECT_EQ(g->Item(2)->Length(), 3);
  EXPECT_EQ(g->Item(static_cast<uint8_t>(1))->Value(), "key");
  EXPECT_EQ(g->Item(static_cast<int16_t>(2))->Value(), "\xF0\x9F\x98\x80v");
  EXPECT_FALSE(g->Item(3));
  EXPECT_FALSE(g->Item(-1));
  EXPECT_FALSE(g->Item("nosuch"));
  EXPECT_FALSE(g->Item(1.0));
  EXPECT_FALSE(g->Item(static_cast<int64_t>(1)));

  auto failed = RegEx::Match("abc", "(x)");
  EXPECT_FALSE(failed->Success());
  EXPECT_EQ(failed->Groups()->Count(), 0);

  // A group that takes no part: empty text, position 0.
  auto opt = RegEx::Match("ac", "a(b)?c");
  EXPECT_EQ(opt->Groups()->Item(1)->Value(), "");
  EXPECT_EQ(opt->Groups()->Item(1)->Index(), 0);

  // Enumerators start before the first item.
  auto e = g->GetEnumerator();
  EXPECT_FALSE(e->Current());
  std::vector<std::string> seen;
  while (e->MoveNext()) seen.push_back(e->Current()->Value());
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_FALSE(e->MoveNext());
  e->Reset();
  ASSERT_TRUE(e->MoveNext());
  EXPECT_EQ(e->Current()->Value(), m->Value());
}

TEST(RegularExpression, NextMatchAndResultFollowTheEngine) {
  auto re = RegEx::NewRegularExpression("(\\d)");
  auto m = re->Match("a1b2c3");
  EXPECT_EQ(m->Value(), "1");
  EXPECT_EQ(m->Result("<$1>"), "<1>");
  auto n = m->NextMatch();
  EXPECT_EQ(n->Value(), "2");
  EXPECT_EQ(n->Index(), 4);
  EXPECT_EQ(m->Result("[$&]"), "[2]");  // the engine's current match
  EXPECT_EQ(n->NextMatch()->Value(), "3");
  EXPECT_FALSE(n->NextMatch()->Success());
  // Captures keep their own subject after the expression moved on.
  auto first = re->Match("\xF0\x9F\x98\x80" "9");
  re->Match("no digits here 5");
  EXPECT_EQ(first->Index(), 3);
  EXPECT_EQ(first->Value(), "9");
}

TEST(RegularExpression, ReplaceCounts) {
  auto re = RegEx::NewRegularExpression("\\d");
  EXPECT_EQ(re->Replace("a1b2", "#", 1), "a#b2");
  EXPECT_EQ(re->Replace("a1b2", "#", -1), "a#b#");
  EXPECT_EQ(re->Replace("a1b2", "#", 0), "a#b#");
  EXPECT_EQ(re->Replace("a1b2", "#", -5), "a#b#");
  EXPECT_EQ(re->Replace("a1b2c3", "#", 2), "a#b#c3");
  EXPECT_EQ(re->Replace("abc", "#"), "abc");
  EXPECT_EQ(re->Replace("\xC3\xA9" "1\xF0\x9F\x98\x80" "2", "<$&>"), "\xC3\xA9<1>\xF0\x9F\x98\x80<2>");
  // Replace-all reads the subject as given; any other count replaces, then
  // searches again in the edited subject, which sees the replaced text
  // behind it.
  EXPECT_EQ(RegEx::Replace("aaa", "(?<=b)a|^a", "b"), "baa");
  EXPECT_EQ(RegEx::NewRegularExpression("(?<=b)a|^a")->Replace("aaa", "b", 0), "bbb");
  EXPECT_EQ(RegEx::NewRegularExpression("(?<=b)a|^a")->Replace("aaa", "b", 2), "bba");
  EXPECT_EQ(RegEx::Replace("abc", "b", "$`$'"), "aacc");
}

TEST(RegularExpression, ReplaceAllIsOnePassOverTheOriginalSubject) {
  struct Case {
    const char* input;
    const char* pattern;
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"ab", ".", "[$_]", "[ab][ab]"},
      {"abc", ".", "$`|", "|a|ab|"},
      {"abc", ".", "$'|", "bc|c||"},
      {"a b", "\\b", "", "a b"},          // \b is an assertion: nothing to replace
      {"xx yy", "\\b\\w", "<$&>", "<x>x <y>y"},
      {"aaa", "^a", "b", "baa"},
      {"abab", "(?<=a)b", "a", "aaaa"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RegEx::Replace(c.input, c.pattern, c.tmpl), c.expected) << c.pattern << " " << c.tmpl;
  // Replacements of equal length leave the rest of the subject as it was.
  EXPECT_EQ(RegEx::Replace("a-a-a", "a(?=-)", "b"), "b-b-a");

  // "$_" at every match of 24 characters: 24 copies of 24 characters.
  const std::string subject(24, 'x');
  EXPECT_EQ(RegEx::Replace(subject, ".", "$_").size(), 24u * 24u);
}

TEST(RegularExpression, AResultPastTheGrowthLimitFails) {
  // Each of 10,000 matches copies the 10,000-character subject: 100 MB.
  const std::string subject(10000, 'x');
  try {
    RegEx::Replace(subject, ".", "$_");
    ADD_FAILURE() << "no error";
  } catch (const ERegularExpressionError& e) {
    EXPECT_NE(e.Message().find("exceeds"), std::string::npos) << e.Message();
  }
  // The same with a count: the replace-and-search-again loop is bounded too.
  EXPECT_THROW(RegEx::NewRegularExpression(".")->Replace(subject, "$_", 0), ERegularExpressionError);
}

TEST(RegularExpression, SingleCodeUnitEscapeIsRefused) {
  // \C would split a character in two in UTF-8 mode.
  EXPECT_THROW(RegEx::IsMatch("\xC3\xA9", "\\C"), ERegularExpressionError);
  EXPECT_THROW(RegEx::NewRegularExpression("a\\Cb", RegExOption::Compiled), ERegularExpressionError);
}

TEST(RegularExpression, InvalidBytesOfATemplateBecomeReplacementCharacters) {
  EXPECT_EQ(RegEx::Replace("ab", "b", "\xFF$&"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(RegEx::Match("ab", "b")->Result("\xC3"), "\xEF\xBF\xBD");
}

TEST(RegularExpression, MatchesWhoseGroupsDoNotFitAreNotReported) {
  std::string subject(100, 'a'), pattern;
  for (int i = 0; i < 99; ++i) pattern += "(a)";
  EXPECT_TRUE(RegEx::IsMatch(subject, pattern));
  EXPECT_EQ(RegEx::Match(subject, pattern)->Groups()->Count(), 100);
  EXPECT_FALSE(RegEx::IsMatch(subject, pattern + "(a)"));
}

TEST(RegularExpression, ReplacementTemplates) {
  struct Case {
    const char* input;
    const char* pattern;
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"John Smith", "(\\w+) (\\w+)", "$2 $1", "Smith John"},
      {"John Smith", "(\\w+) (\\w+)", "\\2 \\1", "Smith John"},
      {"abc", "b", "[$&]", "a[b]c"},
      {"abc", "b", "[$`|$']", "a[a|c]c"},
      {"abc", "b", "[$_]", "a[abc]c"},
      {"abc", "(a)(b)", "$+", "bc"},
      {"abc", "b", "$$\\$\\\\", "a$$\\c"},
      {"abc", "(?<mid>b)", "${mid}${1}\\g<mid>", "abbbc"},
      {"abc", "(b)", "$12", "ab2c"},            // group 12 does not exist: group 1 then "2"
      {"abc", "(b)", "$9", "ac"},               // a missing group gives nothing
      {"abc", "(b)", "${nosuch}", "a${nosuch}c"},
      {"abc", "b", "\\n\\t", "a\\n\\tc"},       // other escapes stay as written
      {"hello world", "(\\w+) (\\w+)", "\\U1-\\L$2", "HELLO-world"},
      {"hELLO", "(\\w+)", "\\F1", "Hello"},
      {"the big-dog", "(.+)", "\\I1", "The Big-Dog"},
      {"\xC3\xA9t\xC3\xA9", "(.+)", "\\u$1", "\xC3\x89T\xC3\x89"},
      {"abc", "(b)", "\\Ux", "a\\Uxc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RegEx::Replace(c.input, c.pattern, c.tmpl), c.expected) << c.tmpl;

  // Twelve groups: "$12" is group 12.
  std::string pattern;
  for (char ch = 'a'; ch <= 'l'; ++ch) pattern += std::string("(") + ch + ")";
  EXPECT_EQ(RegEx::Replace("abcdefghijkl", pattern, "$12$1"), "la");

  for (const char* bad : {"x$", "x\\"}) {
    try {
      RegEx::Replace("abc", "b", bad);
      ADD_FAILURE() << bad;
    } catch (const ERegularExpressionError& e) {
      EXPECT_EQ(e.Message(), "Index out of bounds (3)");
    }
  }
}

TEST(RegularExpression, ReplaceWithEvaluator) {
  int calls = 0;
  auto upper = [&](const TRef<IMatch>& m) {
    ++calls;
    EXPECT_TRUE(m->Success());
    return "<" + m->Value() + ":" + std::to_string(m->Index()) + ">";
  };
  // Each match is reported at its place in the subject as given.
  EXPECT_EQ(RegEx::Replace("a\xF0\x9F\x98\x80" "bb", "b", upper), "a\xF0\x9F\x98\x80<b:4><b:5>");
  EXPECT_EQ(calls, 2);
  auto re = RegEx::NewRegularExpression("\\d+");
  EXPECT_EQ(re->Replace("1 22 333", [](const TRef<IMatch>& m) { return std::to_string(m->Length()); }, 2), "1 2 333");
  // An evaluator that uses the same expression does not derail the replace.
  EXPECT_EQ(re->Replace("1 2", [&](const TRef<IMatch>& m) {
    re->IsMatch("99");
    return "x" + m->Value();
  }), "x1 x2");
  // An evaluator's exception passes through.
  EXPECT_THROW(re->Replace("1", [](const TRef<IMatch>&) -> std::string { throw EConvertError("stop"); }),
               EConvertError);
}

TEST(RegularExpression, Split) {
  struct Case {
    const char* input;
    const char* pattern;
    int count, startat;
    Strings expected;
  } cases[] = {
      {"a,b,c", ",", 100, 1, {"a", "b", "c"}},
      {"a,b,c", "(,)", 100, 1, {"a", ",", "b", ",", "c"}},
      {"a,b,c", ",", 2, 1, {"a", "b,c"}},
      {"a,b,c", ",", 1, 1, {"a,b,c"}},
      {"a,b,c", ",", 0, 1, {"a", "b", "c"}},
      {"abc", ",", 100, 1, {"abc"}},
      {"a,b,", ",", 100, 1, {"a", "b", ""}},
      {"a1b2c", "(\\d)|(x)", 100, 1, {"a", "", "b", "", "c"}},  // the highest group only
      {"a,b,c,d", ",", 100, 3, {"a,b", "c", "d"}},
      {"a,b,c,d,e", ",", 3, 3, {"a,b", "c", "d,e"}},
      {"\xC3\xA9,\xF0\x9F\x98\x80,c", ",", 100, 1, {"\xC3\xA9", "\xF0\x9F\x98\x80", "c"}},
  };
  for (const auto& c : cases) {
    auto re = RegEx::NewRegularExpression(c.pattern);
    EXPECT_EQ(re->Split(c.input, c.count, c.startat), c.expected) << c.input << " " << c.count << " " << c.startat;
  }
  std::string many;
  for (int i = 0; i < 150; ++i) many += "x,";
  auto parts = RegEx::Split(many, ",");
  ASSERT_EQ(parts.size(), 100u);
  EXPECT_EQ(parts.back().size(), 2u * 51);
}

TEST(RegularExpression, Escape) {
  EXPECT_EQ(RegEx::Escape("a.b*"), "a\\.b\\*");
  EXPECT_EQ(RegEx::Escape("a.b*", true), "a\\.b(.*)");
  EXPECT_EQ(RegEx::Escape("a?", true), "a(.)");
  EXPECT_EQ(RegEx::Escape("\\[]^$.|?*+(){}"), "\\\\\\[\\]\\^\\$\\.\\|\\?\\*\\+\\(\\)\\{\\}");
  EXPECT_EQ(RegEx::Escape("a\r\nb\n"), "a\\r\\nb\n");
  // Escaped text matches itself literally.
  std::string odd = "1+1=(2)? [yes] $5.00 \\o/";
  EXPECT_EQ(RegEx::Match(odd, RegEx::Escape(odd))->Length(), static_cast<int>(odd.size()));
}

TEST(RegularExpression, Errors) {
  auto expectError = [](auto&& f, const std::string& prefix) {
    try {
      f();
      ADD_FAILURE() << "no error, expected " << prefix;
    } catch (const ERegularExpressionError& e) {
      EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix) << e.Message();
      EXPECT_STREQ(e.ClassName(), "ERegularExpressionError");
    }
  };
  expectError([] { RegEx::NewRegularExpression("(", RegExOption::Compiled); },
              "Error in regular expression at offset 1: ");
  auto lazy = RegEx::NewRegularExpression("ab(");
  expectError([&] { lazy->IsMatch("x"); }, "Error in regular expression at offset 3: ");
  expectError([] { RegEx::IsMatch("x", ""); }, "A regular expression specified in RegEx is required");
  // The offset counts bytes of the UTF-8 pattern.
  expectError([] { RegEx::IsMatch("x", "\xC3\xA9)"); }, "Error in regular expression at offset 2: ");
}

TEST(RegularExpression, CatastrophicPatternFailsInsteadOfHanging) {
  std::string subject(40, 'a');
  subject += '!';
  try {
    RegEx::IsMatch(subject, "^(a+)+$");
    ADD_FAILURE() << "expected the match limit error";
  } catch (const ERegularExpressionError& e) {
    EXPECT_NE(e.Message().find("limit"), std::string::npos) << e.Message();
  }
  // The error names the limit with its value.
  try {
    RegEx::IsMatch(subject, "^(a+)+$");
  } catch (const ERegularExpressionError& e) {
    EXPECT_EQ(e.Message(), "Error matching regular expression: the match exceeded the match limit of " +
                               std::to_string(RegExMatchLimit) + " steps");
  }
  // The same expression still works on ordinary input afterwards.
  auto re = RegEx::NewRegularExpression("^(a+)+$");
  EXPECT_THROW(re->IsMatch(subject), ERegularExpressionError);
  EXPECT_TRUE(re->IsMatch("aaa"));
}

// Short patterns whose group calls itself at the same position again and
// again: every kind of call fails at once with an error that names the
// cause (in the compiled machine code such a call took many seconds to fill
// its stack first).
TEST(RegularExpression, GroupCallNestedAtOnePositionFailsAtOnce) {
  struct Case {
    const char* pattern;
    const char* subject;
  };
  const Case cases[] = {{"(||||||(?1)||||(?1)x)", "ab"},
                        {"(?i)(|||<w|||||||||||(?1)||||||||(?1)\\X)", "abcd"},
                        {"(?<n>|(?&n)x)", "ab"},
                        {"(?P<n>|(?P>n)x)", "ab"},
                        {"(|\\g<1>x)", "ab"},
                        {"(|(?-1)x)", "ab"},
                        {"(?+1)(|(?R)x)", "ab"}};
  const std::string cause = "Error matching regular expression: a group calls itself again at the same position";
  for (const Case& c : cases) {
    auto re = RegEx::NewRegularExpression(c.pattern);
    const std::function<void()> calls[] = {[&] { re->Match(c.subject); },
                                           [&] { re->Matches(c.subject); },
                                           [&] { re->IsMatch(c.subject); },
                                           [&] { re->Replace(c.subject, "-"); },
                                           [&] { re->Split(c.subject); },
                                           [&] { RegEx::IsMatch(c.subject, c.pattern); }};
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << c.pattern << ": no error";
      } catch (const ERegularExpressionError& e) {
        EXPECT_EQ(e.Message().substr(0, cause.size()), cause) << c.pattern;
      }
    }
  }
}

// Patterns that call groups run in the interpreter and match as they should.
TEST(RegularExpression, GroupCallsMatch) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* match;
  };
  const Case cases[] = {{"\\((?:[^()]|(?R))*\\)", "x(a(b)c)y", "(a(b)c)"},
                        {"(?<p>\\((?:[^()]|(?&p))*\\))", "((é))", "((é))"},
                        {"(a|b\\g<1>c)", "bbacc", "bbacc"},
                        {"(\\d)(?1)(?-1)", "x123", "123"},
                        {"[(?1)]+", "?1)", "?1)"},
                        {"\\(?1\\)", "(1)", "(1)"}};
  for (const Case& c : cases) {
    auto m = RegEx::Match(c.subject, c.pattern);
    ASSERT_TRUE(m->Success()) << c.pattern;
    EXPECT_EQ(m->Value(), c.match) << c.pattern;
  }
}

// A pattern that calls groups counts every step against the match limit,
// the returns from its calls included: one that backtracks through its
// calls fails with the error naming the limit (the machine code, which does
// not count those returns, would search on to "no match" here, and for
// seconds on longer subjects).
TEST(RegularExpression, GroupCallsCountEveryStepAgainstTheMatchLimit) {
  const std::string pattern = "^(?:(?1)|(?1)(?1)|(a))+$";
  // Appended in place: GCC 12 at -O2, with the standard headers
  // precompiled, takes the move of a joined temporary string for a copy out
  // of its bounds (-Warray-bounds).
  const std::string subject = std::string(17, 'a').append("b");
  const std::string limit =
      "Error matching regular expression: the match exceeded the match limit of " + std::to_string(RegExMatchLimit) +
      " steps";
  auto re = RegEx::NewRegularExpression(pattern);
  const std::function<void()> calls[] = {[&] { re->IsMatch(subject); }, [&] { re->Replace(subject, "-"); }};
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const ERegularExpressionError& e) {
      EXPECT_EQ(e.Message(), limit);
    }
  }
  // Well within the limit, the same pattern matches.
  EXPECT_TRUE(re->IsMatch(std::string(17, 'a')));
}

TEST(RegularExpression, InvalidUtf8SubjectIsReadAsReplacementCharacters) {
  auto m = RegEx::Match("a\xFF" "b", "b");
  ASSERT_TRUE(m->Success());
  EXPECT_EQ(m->Index(), 3);
}

TEST(RegularExpression, InvalidBytesAfterValidTextAreReadAsReplacementCharacters) {
  struct Case {
    const char* input;
    int index;
  };
  // The bad byte after plain ASCII, after a valid two-byte and four-byte
  // character, and past the first eight bytes.
  for (const Case& c : {Case{"abcdefghij\xFF" "z", 12}, Case{"\xC3\xA9\xFF" "z", 3},
                        Case{"\xF0\x9F\x98\x80" "abcdefgh\xC3" "z", 12}, Case{"\xC3\xA9" "abcdefghi\x80\x80" "z", 13}}) {
    auto m = RegEx::Match(c.input, "z");
    ASSERT_TRUE(m->Success()) << c.input;
    EXPECT_EQ(m->Index(), c.index) << c.input;
    EXPECT_TRUE(IsValidUtf8(RegEx::Replace(c.input, "z", "!"))) << c.input;
  }
  EXPECT_EQ(RegEx::Replace("x\xC3\xA9y\xFFz", "y.z", "<$&>"), "x\xC3\xA9<y\xEF\xBF\xBDz>");
}

TEST(RegularExpression, AMatchOutlivesItsExpressionAndSubject) {
  TRef<IMatch> m;
  TRef<IGroupCollection> groups;
  {
    std::string subject = "k1=v1; k2=v2";
    auto re = RegEx::NewRegularExpression("(\\w+)=(\\w+)");
    m = re->Match(subject);
    groups = re->Match(subject, 3)->Groups();
    subject.assign(subject.size(), '#');
  }
  EXPECT_EQ(m->Value(), "k1=v1");
  EXPECT_EQ(m->Groups()->Item(2)->Value(), "v1");
  EXPECT_EQ(groups->Item("nosuch"), nullptr);
  EXPECT_EQ(groups->Item(1)->Value(), "k2");
  // The engine's current match is the second one now.
  EXPECT_EQ(m->Result("$2"), "v2");
  auto next = m->NextMatch();
  EXPECT_FALSE(next->Success());
  m = nullptr;
  EXPECT_FALSE(next->NextMatch()->Success());
  EXPECT_EQ(groups->Item(2)->Index(), 11);
}

// The expression hands its match objects out again once nobody holds them:
// a match still held, through any of its interfaces, never changes, however
// the walk goes on and whatever else is let go meanwhile.
TEST(RegularExpression, HeldMatchesNeverChangeWhileTheWalkGoesOn) {
  std::string subject;
  for (int i = 0; i < 40; ++i) subject += Numbered("w", i) + (i % 3 ? " " : " \xC3\xA9 ");
  auto re = RegEx::NewRegularExpression("w(\\d+)");
  struct Held {
    int number;
    TRef<IMatch> match;
    TRef<ICapture> capture;  // the same object through another interface
    TRef<IGroupCollection> groups;
    int index;
  };
  std::vector<Held> held;
  int number = 0;
  for (auto m = re->Match(subject); m->Success(); m = m->NextMatch(), ++number) {
    ASSERT_EQ(m->Groups()->Item(1)->Value(), std::to_string(number));
    switch (number % 4) {
      case 0: held.push_back({number, m, nullptr, nullptr, m->Index()}); break;
      case 1: held.push_back({number, nullptr, m.As<ICapture>(), nullptr, m->Index()}); break;
      case 2: held.push_back({number, nullptr, nullptr, m->Groups(), m->Index()}); break;
      default: break;  // let go at once
    }
    // Let some go again out of order.
    if (number % 5 == 4 && held.size() > 2) held.erase(held.begin() + 1);
  }
  ASSERT_EQ(number, 40);
  for (const Held& h : held) {
    const std::string text = Numbered("w", h.number);
    if (h.match) {
      EXPECT_EQ(h.match->Value(), text);
      EXPECT_EQ(h.match->Index(), h.index);
      EXPECT_EQ(h.match->Groups()->Item(1)->Value(), std::to_string(h.number));
    } else if (h.capture) {
      EXPECT_EQ(h.capture->Value(), text);
      EXPECT_EQ(h.capture->Index(), h.index);
    } else {
      EXPECT_EQ(h.groups->Item(0)->Value(), text);
      EXPECT_EQ(h.groups->Item(0)->Index(), h.index);
    }
  }
  // Matches the evaluator keeps, and all matches of a collection.
  std::vector<TRef<IMatch>> kept;
  re->Replace(subject, [&](const TRef<IMatch>& m) {
    kept.push_back(m);
    return std::string();
  });
  auto all = re->Matches(subject);
  ASSERT_EQ(kept.size(), 40u);
  ASSERT_EQ(all->Count(), 40);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(kept[static_cast<size_t>(i)]->Value(), Numbered("w", i));
    EXPECT_EQ(all->Item(i)->Value(), Numbered("w", i));
    EXPECT_FALSE(SameObject(kept[static_cast<size_t>(i)], all->Item(i)));
  }
}

// One thread walks the matches and hands each to another thread, which
// reads it and lets it go there while the walk goes on.
TEST(RegularExpression, MatchesLetGoOnAnotherThreadWhileTheWalkGoesOn) {
  std::string subject;
  for (int i = 0; i < 2000; ++i) subject += Numbered("n", i) + ",";
  auto re = RegEx::NewRegularExpression("n(\\d+)");
  std::mutex lock;
  std::condition_variable changed;
  std::deque<TRef<IMatch>> queue;
  bool done = false;
  int read = 0, wrong = 0;
  std::thread reader([&] {
    for (;;) {
      TRef<IMatch> m;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return !queue.empty() || done; });
        if (queue.empty()) return;
        m = std::move(queue.front());
        queue.pop_front();
      }
      if (m->Value() != Numbered("n", read)) ++wrong;
      ++read;
    }  // the last reference goes here, on this thread
  });
  int walked = 0;
  for (auto m = re->Match(subject); m->Success(); m = m->NextMatch(), ++walked) {
    if (m->Groups()->Item(1)->Value() != std::to_string(walked)) ++wrong;
    std::lock_guard<std::mutex> hold(lock);
    queue.push_back(m);
    changed.notify_one();
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    changed.notify_one();
  }
  reader.join();
  EXPECT_EQ(walked, 2000);
  EXPECT_EQ(read, 2000);
  EXPECT_EQ(wrong, 0);
  // Neither side's count went astray: the expression goes with its last
  // reference (the sanitizer builds check that nothing is left).
}


}  // namespace
