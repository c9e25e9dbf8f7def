/*
 * Tests the string helpers by tables of inputs and expected texts: replacing, splitting,
 * searching, cutting out, quoting, padding, tag replacement, type tests and date parsing; then
 * list helpers and TKestroStringList, which reads and writes files with a remembered encoding and
 * mark. Texts are UTF-8 bytes. S joins parts into one text, E and Smile are the samples for
 * characters of one and two UTF-16 units, and ExpectError compares exception messages. The file
 * tests use fixed names in the test build's folder and remove them at the end, so two runs at once
 * would share them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Format.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"

using namespace Kestro::Core;

namespace {

using Strings = std::vector<std::string>;

const char* const E = "\xC3\xA9";            // é, one UTF-16 unit
const char* const Smile = "\xF0\x9F\x98\x80";  // 😀, two UTF-16 units

// Joining parts also keeps a hex escape from taking a following letter, such as an a after \xA9,
// as a further digit.
std::string S(std::initializer_list<std::string_view> parts) {
  std::string r;
  for (auto p : parts) r += p;
  return r;
}

template <class F>
void ExpectError(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), text);
  }
}

TEST(StringUtils, SuperFastStringReplace) {
  const TReplaceFlags all = TReplaceFlag::rfReplaceAll;
  const TReplaceFlags allNoCase = {TReplaceFlag::rfReplaceAll, TReplaceFlag::rfIgnoreCase};
  // Matches are taken from the left and do not overlap: in aaa the first two letters become b and
  // one a is left. Case folding maps single characters, so ß matches no SS, and an empty search
  // text changes nothing.
  struct Case {
    std::string s, oldP, newP;
    TReplaceFlags flags;
    std::string expected;
  } cases[] = {
      {"ababab", "ab", "X", all, "XXX"},
      {"aaa", "aa", "b", all, "ba"},
      {"xAbx", "AB", "X", allNoCase, "xXx"},
      {"xAbxab", "aB", "-", TReplaceFlag::rfIgnoreCase, "x-xab"},  // first match only
      {"ababab", "ab", "X", {}, "Xabab"},
      {"a.b.c", ".", "::", all, "a::b::c"},
      {"a.b.c", "", "::", all, "a.b.c"},
      {"", "a", "b", all, ""},
      {"abc", "x", "y", all, "abc"},
      {"abcabc", "bc", "XY", all, "aXYaXY"},  // equal lengths
      {"abcabc", "abc", "", all, ""},
      {"ab", "b", "bb", all, "abb"},          // the replacement is not searched again
      {"1+1+1", "+", "-", allNoCase, "1-1-1"},  // no letters in the pattern
      // Locale folding: é matches É, the untouched text keeps its case.
      {S({"x", E, "X", "\xC3\x89"}), S({"\xC3\x89"}), "e", allNoCase, "xeXe"},
      {S({"Stra", "\xC3\x9F", "E"}), "STRASSE", "-", allNoCase, S({"Stra", "\xC3\x9F", "E"})},
      {S({Smile, "a", Smile}), Smile, "b", all, "bab"},
      {S({"K", E, "k", E}), S({"k", "\xC3\x89"}), "!", allNoCase, "!!"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SuperFastStringReplace(c.s, c.oldP, c.newP, c.flags), c.expected) << c.s << " / " << c.oldP;
  EXPECT_EQ(FastReplace("Hello HELLO", "hello", "bye"), "bye bye");
  // The fourth argument asks for exact case; by default case is ignored.
  EXPECT_EQ(FastReplace("Hello HELLO", "hello", "bye", true), "Hello HELLO");
  std::string t = S({"a", E, "a"});
  // The text is changed in place although é takes two bytes: it grows from 4 bytes to 6, and the
  // next call shrinks it to 3.
  FastReplaceChar(t, U'a', U'\u00e9');
  EXPECT_EQ(t, S({E, E, E}));
  FastReplaceChar(t, U'\u00e9', U'z');
  EXPECT_EQ(t, "zzz");
}

TEST(StringUtils, SplitStrLines) {
  // A CR LF at the end is followed by an empty last line, a lone CR or LF is not. Indexes run from
  // 1, or are 0 for an empty text. The expected count is the number of CR LF pairs plus one, again
  // 0 for an empty text, so it need not equal the number of lines: a\rb\nc\r\nd has four lines and
  // the count 2.
  struct Case {
    std::string text;
    Strings lines;
    std::vector<int> indexes;
    int count;
  } cases[] = {
      {"x\r\n", {"x", ""}, {1, 2}, 2},
      {"x\n", {"x"}, {1}, 1},
      {"x\r", {"x"}, {1}, 1},
      {"", {""}, {0}, 0},
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}, {1, 2, 3, 4}, 2},
      {"a\n\nb", {"a", "", "b"}, {1, 2, 3}, 1},
      {"\r\n", {"", ""}, {1, 2}, 2},
  };
  for (const auto& c : cases) {
    Strings got;
    SplitStr(c.text, [&](const std::string& line) { got.push_back(line); });
    EXPECT_EQ(got, c.lines) << c.text;

    std::vector<bool> last;
    // The number of parameters of the lambda picks the overload: line, line and last flag, or
    // line, index and count.
    SplitStr(c.text, [&](const std::string&, bool isLast) { last.push_back(isLast); });
    ASSERT_EQ(last.size(), c.lines.size());
    for (size_t i = 0; i < last.size(); ++i) EXPECT_EQ(last[i], i + 1 == last.size()) << c.text << i;

    std::vector<int> indexes;
    SplitStr(c.text, [&](const std::string&, int index, int count) {
      indexes.push_back(index);
      EXPECT_EQ(count, c.count) << c.text;
    });
    EXPECT_EQ(indexes, c.indexes) << c.text;
  }
}

TEST(StringUtils, BeforeAfterAndPositions) {
  // A separator at the very end is passed over in finding the last one, so a folder path splits
  // before its last name and the name keeps its separator.
  EXPECT_EQ(StrBeforeLastChar("C:\\dir\\sub\\", '\\'), "C:\\dir");
  EXPECT_EQ(StrAfterLastChar("C:\\dir\\sub\\", '\\'), "sub\\");
  EXPECT_EQ(StrBeforeLastChar("a\\b\\", '\\'), "a");
  EXPECT_EQ(StrAfterLastChar("a\\b\\", '\\'), "b\\");
  EXPECT_EQ(StrBeforeLastChar("\\", '\\'), "");
  EXPECT_EQ(StrAfterLastChar("abc", '\\'), "");
  EXPECT_EQ(StrAfterLastChar(S({"a", E, "/", Smile}), '/'), Smile);

  EXPECT_EQ(StrBeforeChar("abc;", ';', 1), "");
  EXPECT_EQ(StrBeforeChar("a;b;c", ';', 2), "a;b");
  EXPECT_EQ(StrBeforeChar("a;b", ';', 2), "");
  EXPECT_EQ(StrAfterChar("a;b;c", ';', 1), "b;c");
  EXPECT_EQ(StrAfterChar("abc;", ';', 1), "");
  EXPECT_EQ(StrAfterChar(S({E, "\xE2\x82\xAC", "x"}), U'\u20ac', 1), "x");

  // 4 is the number of UTF-8 bytes before the semicolon, while the searches in the next test count
  // UTF-16 units from 1.
  EXPECT_EQ(StrPosChar(S({Smile, ";x"}), ';', 1), 4);
  EXPECT_EQ(StrPosChar("a;b", ';', 2), -1);
  EXPECT_EQ(StrOccurencesChar("a;b;;", ';'), 3);
  EXPECT_EQ(StrOccurencesChar("", ';'), 0);
  EXPECT_EQ(StrCountSubStr("aaaa", "aa"), 2);
  EXPECT_EQ(StrCountSubStr("", "a"), 0);
  EXPECT_EQ(StrCountSubStr("abc", ""), 0);

  ExpectError([] { StrBeforeChar("a", ';', 0); }, "Occurance for StrBefore can not be less than 1");
  ExpectError([] { StrBeforeChar("a", 0, 1); }, "Before for StrBefore can not be blank");
  ExpectError([] { StrAfterChar("a", ';', 0); }, "Occurance for StrAfter can not be less than 1");
  ExpectError([] { StrAfterChar("a", 0, 1); }, "After for StrAfter can not be blank");
  ExpectError([] { StrPosChar("a", ';', 0); }, "Occurance for StrOccurancePos can not be less than 1");
  ExpectError([] { StrPosChar("a", 0, 1); }, "Char for StrOccurance can not be blank");
}

TEST(StringUtils, Searches) {
  const std::string text = S({E, "abcABC", Smile, "abc"});  // é=1, abc=2..4, ABC=5..7, 😀=8..9, abc=10..12
  EXPECT_EQ(FastPos(text, "abc", 0, 0, 1), 2);
  EXPECT_EQ(FastPos(text, "abc", 0, 0, 3), 10);
  EXPECT_EQ(FastPos(text, "abc", 0, 0, 0), 2);
  EXPECT_EQ(FastPos(text, "abc", 0, 0, 13), 0);
  EXPECT_EQ(FastPos(text, "", 0, 0, 1), 0);
  EXPECT_EQ(FastPosNoCase(text, "ABC", 0, 0, 3), 5);
  // The last argument is the lowest index a match may start at: the last abc starts at 10, so 11
  // leaves none.
  EXPECT_EQ(FastPosBack(text, "abc", 0, 0, 1), 10);
  EXPECT_EQ(FastPosBack(text, "abc", 0, 0, 11), 0);
  EXPECT_EQ(FastPosBack(text, "ABC", 0, 0, 1), 5);
  // The flags are exact case and, last, forward search. ABC without exact case, searched
  // backwards, is found at the last abc; with exact case at 5.
  EXPECT_EQ(SmartPos("ABC", text, false, 1, false), 10);
  EXPECT_EQ(SmartPos("ABC", text, true, 1, false), 5);
  EXPECT_EQ(SmartPos("abc", text, false, 3, true), 5);
  EXPECT_EQ(SmartPos(Smile, text), 8);
  // Only A to Z fold in searches: é does not find É.
  EXPECT_EQ(FastPosNoCase(text, "\xC3\x89", 0, 0, 1), 0);
  EXPECT_EQ(FastCharPos3(text, 'C', 'x', 'b', 1), 3);
  EXPECT_EQ(FastCharPos3(text, 'C', 'x', 'b', 4), 7);
  EXPECT_EQ(FastCharPos3(text, 'q', 'x', 'z', 1), 0);
  // A start on the second half of a pair lies after the character.
  const std::string smiles = S({Smile, "x", Smile});  // 😀=1..2, x=3, 😀=4..5
  EXPECT_EQ(FastPos(smiles, Smile, 0, 0, 2), 4);
  EXPECT_EQ(FastPosBack(smiles, Smile, 0, 0, 5), 0);
  EXPECT_EQ(FastCharPos3(smiles, U'\U0001F600', 'q', 'r', 2), 4);
  EXPECT_EQ(SmartPos(Smile, smiles, false, 2, true), 4);
}

TEST(StringUtils, Between) {
  EXPECT_EQ(StrBetweenChar("a(b)c(d)e", '(', 1, ')', 1), "b");
  EXPECT_EQ(StrBetweenChar("a(b)c(d)e", '(', 2, ')', 1), "d");
  // Closing characters are counted from behind the opening one, so the second ) is the one after
  // d.
  EXPECT_EQ(StrBetweenChar("a(b)c(d)e", '(', 1, ')', 2), "b)c(d");
  EXPECT_EQ(StrBetweenChar("ab)c", '(', 0, ')', 1), "ab");
  EXPECT_EQ(StrBetweenChar("(ab)c", '(', 0, ')', 1), "");
  EXPECT_EQ(StrBetweenChar("a(b", '(', 1, ')', 1), "");
  EXPECT_EQ(StrBetweenChar("a(b)", '(', 1, ')', 0), "");
  EXPECT_EQ(StrBetweenChar("", '(', 1, ')', 1), "");
  ExpectError([] { StrBetweenChar("x", '(', -1, ')', 1); },
              "BeforeOccurance for StrBetweenChar can not be less than 0");
  ExpectError([] { StrBetweenChar("x", 0, 1, ')', 1); }, "Before for StrBetweenChar can not be blank");
  ExpectError([] { StrBetweenChar("x", '(', 1, ')', -1); },
              "AfterOccurance for StrBetweenChar can not be less than 0");
  ExpectError([] { StrBetweenChar("x", '(', 1, 0, 1); }, "After for StrBetweenChar can not be blank");

  EXPECT_EQ(StrBetween("x<<a>>y<<b>>", "<<", ">>", 2, 1, false), "b");
  // Occurrences may overlap here, unlike in StrCountSubStr: the second aa starts at index 2 and
  // ends right before b.
  EXPECT_EQ(StrBetween("aaab", "aa", "b", 2, 1, true), "");    // second "aa" overlaps: start after index 3
  EXPECT_EQ(StrBetween("aaaXb", "aa", "b", 2, 1, true), "X");
  EXPECT_EQ(StrBetween("[a]", "[", "]", 1, 1, false), "a");  // one character each
  ExpectError([] { StrBetween("x", "", "]", 1, 1, false); }, "Before for StrBetween can not be blank");
  ExpectError([] { StrBetween("x", "[", "", 1, 1, false); }, "After for StrBetween can not be blank");
  ExpectError([] { StrBetween("x", "[", "]", -1, 1, false); }, "BeforeOccurance for StrBetween can not be less than 0");
  ExpectError([] { StrBetween("x", "[", "]", 1, -1, false); }, "AfterOccurance for StrBetween can not be less than 0");

  EXPECT_EQ(StrBetween("key BEGIN value END rest", "begin", "end", true), " value ");
  EXPECT_EQ(StrBetween("key BEGIN value END rest", "begin", "end", false), "");
  EXPECT_EQ(StrBetween("abab", "ab", "ab"), "");
  EXPECT_EQ(StrBetween(S({"<", E, Smile, ">"}), "<", ">"), S({E, Smile}));
  EXPECT_EQ(StrBetween("<x", "<", ">"), "");
}

TEST(StringUtils, EnsureQuotePad) {
  std::string s = "///";
  EnsureLastCharNot(s, '/');
  EXPECT_EQ(s, "");
  s = "///";
  // EnsureLastCharNot empties a text made up of the character, EnsureFirstCharNot leaves one of
  // them.
  EnsureFirstCharNot(s, '/');
  EXPECT_EQ(s, "/");
  s = "//a/";
  EnsureFirstCharNot(s, '/');
  EXPECT_EQ(s, "a/");
  s = "";
  EnsureLastChar(s, '/');
  EnsureFirstChar(s, '/');
  EXPECT_EQ(s, "");
  s = "a";
  EnsureLastChar(s, '/');
  EnsureLastChar(s, '/');
  EnsureFirstChar(s, '/');
  EXPECT_EQ(s, "/a/");

  EXPECT_EQ(StrEnsureLast("file.TXT", ".txt"), "file.TXT");
  EXPECT_EQ(StrEnsureLast("file", ".txt"), "file.txt");
  EXPECT_EQ(StrEnsureLast("file", ""), "file");
  // One copy of the ending is removed, not the whole run as EnsureLastCharNot does.
  EXPECT_EQ(StrEnsureLastIsnt("a\\\\", "\\"), "a\\");
  EXPECT_EQ(StrEnsureLastIsnt("file.TXT", ".txt"), "file");
  EXPECT_EQ(StrEnsureFirst("HTTP://x", "http://"), "HTTP://x");
  EXPECT_EQ(StrEnsureFirst("x", "http://"), "http://x");
  // Only A to Z fold.
  EXPECT_EQ(StrEnsureLast(S({"caf", E}), "\xC3\x89"), S({"caf", E, "\xC3\x89"}));

  EXPECT_EQ(StripQuotes("\"\""), "\"\"");
  EXPECT_EQ(StripQuotes("\"x\""), "x");
  EXPECT_EQ(StripQuotes("'x\""), "'x\"");
  EXPECT_EQ(StripQuotes("'a b'"), "a b");
  // Quotes of the other kind are stripped first. With true as the second argument quotes are added
  // just where the text has whitespace.
  EXPECT_EQ(QuoteString("\"a b\""), "'a b'");
  EXPECT_EQ(QuoteString("ab", true), "ab");
  EXPECT_EQ(QuoteString("a b", true), "'a b'");
  EXPECT_EQ(DoubleQuoteString("ab"), "\"ab\"");
  EXPECT_EQ(DoubleQuoteString("'a b'", true), "\"a b\"");

  // Widths count UTF-16 units: é needs two blanks for 3, and 😀 two zeros for 4. True pads on the
  // left.
  EXPECT_EQ(PadString(E, 3), S({E, "  "}));
  EXPECT_EQ(PadString(Smile, 4, true, '0'), S({"00", Smile}));
  EXPECT_EQ(PadString("abcd", 2), "abcd");
  EXPECT_EQ(SpaceString(3), "   ");
  EXPECT_EQ(SpaceString(-1), "");

  EXPECT_TRUE(DoesStringHaveWhitespace("a\tb"));
  EXPECT_FALSE(DoesStringHaveWhitespace(S({"a", "\xC2\xA0", "b"})));  // no-break space is not whitespace
  EXPECT_FALSE(DoesStringHaveWhitespace(""));
  EXPECT_TRUE(IsStringMultiline("a\nb"));
  // A line feed counts when text follows it, and a lone CR does not count.
  EXPECT_FALSE(IsStringMultiline("a\n"));
  EXPECT_FALSE(IsStringMultiline("a\rb"));
}

TEST(StringUtils, SplitLongString) {
  std::string s = "one two three";
  // The first nine characters are "one two t"; the cut goes behind the last separator among them
  // and the rest stays in s. Without a separator the text is cut at the length.
  EXPECT_EQ(SplitLongString(s, ' ', 9), "one two ");
  EXPECT_EQ(s, "three");
  s = "abcdef";
  EXPECT_EQ(SplitLongString(s, ' ', 4), "abcd");
  EXPECT_EQ(s, "ef");
  s = S({E, E, " ", E});
  EXPECT_EQ(SplitLongString(s, ' ', 3), S({E, E, " "}));
  EXPECT_EQ(s, E);
  // A cut that would split a non-BMP character leaves it whole for the rest.
  s = S({"ab", Smile, "cd"});
  EXPECT_EQ(SplitLongString(s, ' ', 3), "ab");
  EXPECT_EQ(s, S({Smile, "cd"}));
  // The largest length takes everything up to the last separator.
  s = "one two three";
  // Adding to this length would overflow an int. Though the text fits, it is still split at its
  // last separator.
  EXPECT_EQ(SplitLongString(s, ' ', std::numeric_limits<int>::max()), "one two ");
  EXPECT_EQ(s, "three");
}

TEST(StringUtils, FastTagReplace) {
  // The callback edits the tag's text in place, and the result replaces the tag with its
  // delimiters.
  auto toOne = [](std::string& t) {
    if (t == "x") t = "1";
  };
  auto empty = [](std::string& t) { t.clear(); };
  EXPECT_EQ(FastTagReplace("a[x]b", "[", "]", toOne), "a1b");
  EXPECT_EQ(FastTagReplace("a[x]b", "[", "]", empty), "ab");
  EXPECT_EQ(FastTagReplace("a[x", "[", "]", toOne), "a[x");
  EXPECT_EQ(FastTagReplace("[x][x]tail[x", "[", "]", toOne), "11tail[x");
  EXPECT_EQ(FastTagReplace("<%x%>", "<%", "%>", toOne), "1");
  // The tag runs from the first [ to the first ], so the callback gets "[x" and the second ] stays
  // as text.
  EXPECT_EQ(FastTagReplace("[[x]]", "[", "]", [](std::string& t) { t = "(" + t + ")"; }), "([x)]");
  EXPECT_EQ(FastTagReplace("", "[", "]", toOne), "");
  EXPECT_EQ(FastTagReplace("a[x]", "", "]", toOne), "a[x]");
  std::string big;
  for (int i = 0; i < 1000; ++i) big += "[x]";
  EXPECT_EQ(FastTagReplace(big, "[", "]", [](std::string& t) { t = "long text"; }).size(), 9000u);
  // A missing callback is refused even when the text has no tag that would call it.
  EXPECT_THROW(FastTagReplace("a", "[", "]", nullptr), EAssertionFailed);
}

TEST(StringUtils, TypeTests) {
  EXPECT_TRUE(StrIsInt("42"));
  EXPECT_TRUE(StrIsInt("-7"));
  EXPECT_FALSE(StrIsInt("4.2"));
  EXPECT_FALSE(StrIsInt(""));
  EXPECT_TRUE(StrIsFloat("4.25"));
  EXPECT_FALSE(StrIsFloat("abc"));
  EXPECT_TRUE(StrIsBool("true"));
  EXPECT_FALSE(StrIsBool("maybe"));
  EXPECT_TRUE(StrIsChr(E));
  EXPECT_FALSE(StrIsChr(Smile));
  EXPECT_FALSE(StrIsChr("ab"));
}

TEST(StringUtils, IsoDateAndTimeTexts) {
  // The expected time has the hour as written, with no shift by +01:00, and takes 123 milliseconds
  // from the first three of the four digits.
  TDateTime d = StrUTCDateToDateTime("2014-05-06T07:08:09.1234+01:00");
  EXPECT_DOUBLE_EQ(d, EncodeDateTime(2014, 5, 6, 7, 8, 9, 123));
  EXPECT_DOUBLE_EQ(StrUTCDateToDateTime("2014-05-06T07:08:09.5+00:00"), EncodeDateTime(2014, 5, 6, 7, 8, 9, 5));
  EXPECT_EQ(StrUTCDateToDateTime("2014-05-06T07:08:09.1234Z"), 0);
  EXPECT_EQ(StrUTCDateToDateTime("2014-05-06T07:08:09.1234-01:00"), 0);
  EXPECT_EQ(StrUTCTimeToTime("01:02:03.456"), 3723456);
  EXPECT_EQ(StrUTCTimeToTime("at 00:00:01.7 sharp"), 1007);
  EXPECT_EQ(StrUTCTimeToTime("1:02:03"), 0);
}

TEST(StringUtils, StringListHelpers) {
  TStringList list{"Alpha", "b=1"};
  EXPECT_TRUE(TQXStringsHelper::Contains(list, "ALPHA"));
  EXPECT_TRUE(TQXStringsHelper::ContainsName(list, "B"));
  EXPECT_FALSE(TQXStringsHelper::ContainsName(list, "alpha"));
  TQXStringsHelper::EnsureInList(list, "alpha");
  TQXStringsHelper::EnsureInList(list, "gamma");
  EXPECT_EQ(list.Count(), 3);

  // The braces need one common type, so the three functions must have the same signature.
  for (auto make : {&TQXStringListHelper::CreateSorted, &TKestroStringList::CreateSorted,
                    &TQXStringListFastCompare::CreateSorted}) {
    auto sorted = make();
    EXPECT_TRUE(sorted->Sorted());
    sorted->Add("b");
    sorted->Add("A");
    EXPECT_EQ(sorted->Strings(0), "A");
  }

  TQXStringListFastCompare fast;
  fast.SetSorted(true);
  // The code of _ lies between Z and a, so its place at the end shows that letters are compared as
  // capitals.
  fast.Add("_x");
  fast.Add("B");
  fast.Add("a");
  EXPECT_EQ(fast.ToStringArray(), (Strings{"a", "B", "_x"}));  // "_" sorts after the letters

  struct TCountedObj : TInterfacedObject {
    explicit TCountedObj(int& alive) : Alive(alive) { ++Alive; }
    ~TCountedObj() override { --Alive; }
    int& Alive;
  };
  int alive = 0;
  auto owned = std::make_unique<TStringList>();
  owned->AddObject("a", MakeObject<TCountedObj>(alive));
  owned->AddObject("b", MakeObject<TCountedObj>(alive));
  EXPECT_EQ(alive, 2);
  TQXStringsHelper::FreeObjectsAndNil(owned);
  EXPECT_EQ(alive, 0);
  EXPECT_FALSE(owned);
}

TEST(StringUtils, KestroStringListLines) {
  // Unlike with SplitStr, a lone CR at the end also gives an empty last line, as CR LF does; LF
  // gives none. LF followed by CR is two breaks.
  struct Case {
    std::string text;
    Strings lines;
  } cases[] = {
      {"a\r\n", {"a", ""}}, {"a\r", {"a", ""}}, {"a\n", {"a"}}, {"a\r\nb", {"a", "b"}}, {"", {}}, {"a\n\rb", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    TKestroStringList list;
    list.SetText(c.text);
    EXPECT_EQ(list.ToStringArray(), c.lines) << c.text;
  }
  TKestroStringList list;
  list.SetText("a\r\nb\r\n");
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");  // no line break after the (empty) last line
  // After a line break is set by hand, one at the end of the text adds no empty line, so Text
  // comes out without it.
  list.SetLineBreak("|");
  list.SetText("a|b|");
  EXPECT_EQ(list.ToStringArray(), (Strings{"a", "b"}));
  EXPECT_EQ(list.Text(), "a|b");
}

class KestroStringListFiles : public ::testing::Test {
 protected:
  // Appended in place: GCC 12, with the standard headers precompiled, takes
  // the move of a joined temporary string for a copy out of its bounds
  // (-Warray-bounds).
  std::string Path(const char* name) { return std::string(KESTRO_TEST_BINARY_DIR "/strings_").append(name); }
  void Write(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a test loads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(KestroStringListFiles, LoadRemembersEncodingAndMark) {
  // The first two samples are known by their marks. The others have none: C3 A9 is valid UTF-8,
  // while a lone E9 is not and falls back to ANSI.
  struct Case {
    std::string bytes;
    const TEncoding* encoding;
    bool bom;
    Strings lines;
  } cases[] = {
      {"\xEF\xBB\xBF" "a\r\n\xC3\xA9", TEncoding::UTF8(), true, {"a", E}},
      {"\xFF\xFE" "a\0\r\0\n\0\xE9\0" + std::string(), TEncoding::Unicode(), true, {"a", E}},
      {"a\r\n\xC3\xA9", TEncoding::UTF8(), false, {"a", E}},
      {"a\r\n\xE9", TEncoding::ANSI(), false, {"a", E}},
  };
  // The UTF-16 sample holds NULs: build it byte by byte.
  cases[1].bytes = std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0", 10);
  for (const auto& c : cases) {
    std::string path = Path("load.txt");
    Write(path, c.bytes);
    TKestroStringList list;
    list.LoadFromFile(path);
    EXPECT_EQ(list.ToStringArray(), c.lines);
    EXPECT_EQ(list.Encoding()->CodePage(), c.encoding->CodePage());
    EXPECT_EQ(list.HasBOM(), c.bom);
    // Saving with the remembered encoding gives back the same bytes.
    std::string out = Path("save.txt");
    // The bytes match because a mark is written just for a file that had one, and no break is
    // added after the last line.
    list.SaveToFile(out);
    EXPECT_EQ(Read(out), c.bytes);
    std::remove(path.c_str());
    std::remove(out.c_str());
  }
}

TEST_F(KestroStringListFiles, GivenEncodingSkipsOnlyItsOwnMark) {
  std::string path = Path("given.txt");
  Write(path, "\xEF\xBB\xBFx");
  TKestroStringList list;
  list.LoadFromFile(path, TEncoding::UTF8());
  EXPECT_EQ(list.ToStringArray(), Strings{"x"});
  EXPECT_TRUE(list.HasBOM());
  TMemoryStream stream;
  stream.WriteBytes("\xEF\xBB\xBFx");
  stream.SetPosition(0);
  // Loading resets HasBOM, which the UTF-8 file had set to true; the first save below depends on
  // it being false.
  list.LoadFromStream(stream, TEncoding::ANSI());
  EXPECT_FALSE(list.HasBOM());
  EXPECT_EQ(list.Count(), 1);
  EXPECT_NE(list.Strings(0), "x");  // the mark is read as text in that encoding

  list.SetText(S({"a\r\n", E}));
  // Saving with an encoding also makes it the list's own, so the later save without one writes
  // UTF-16 again.
  list.SaveToFile(path, TEncoding::Unicode());
  EXPECT_EQ(list.Encoding(), TEncoding::Unicode());
  EXPECT_EQ(Read(path), std::string("a\0\r\0\n\0\xE9\0", 8));  // loaded without a mark: none written
  list.SetWriteBOM(true);
  list.SaveToFile(path);
  EXPECT_EQ(Read(path), std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0", 10));
  std::remove(path.c_str());
}

}  // namespace
