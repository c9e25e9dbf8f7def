/*
 * Tests TStringList and THashedStringList: sorting and duplicates, comparison rules, name and
 * value pairs, delimited and line text, object references and index errors. Small cases are
 * written out with their expected values. The longer tests at the end use one way of doing a thing
 * as the measure for another: adding items one by one for loading in bulk, and the plain list for
 * the hashed one. TCounted keeps the number of living objects in an int of the test, which shows
 * leaks and early releases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.StringList.h"

using namespace Kestro::Core;

namespace {

using Strings = std::vector<std::string>;

struct TCounted : TInterfacedObject {
  // The counter is held by reference, so it has to be declared before the lists that keep such
  // objects.
  explicit TCounted(int& alive) : Alive(alive) { ++Alive; }
  ~TCounted() override { --Alive; }
  int& Alive;
};

template <class F>
void ExpectListError(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), text);
  }
}

TEST(StringList, SortedListsApplyTheDuplicatesRule) {
  TStringList list;
  list.SetSorted(true);
  // Add returns the place the sort order gave the item: a goes in before b and gets 0, C goes
  // behind both and gets 2.
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.Add("a"), 0);
  EXPECT_EQ(list.Add("C"), 2);
  EXPECT_EQ(list.Add("B"), 1);  // dupIgnore (the default) and case-insensitive: the existing index
  EXPECT_EQ(list.ToStringArray(), (Strings{"a", "b", "C"}));

  list.SetDuplicates(TDuplicates::dupAccept);
  list.Add("B");
  EXPECT_EQ(list.Count(), 4);
  int index = -1;
  EXPECT_TRUE(list.Find("b", index));
  EXPECT_EQ(index, 1);  // the first of equal items
  EXPECT_FALSE(list.Find("bb", index));
  EXPECT_EQ(index, 3);  // where it would go

  list.SetDuplicates(TDuplicates::dupError);
  ExpectListError([&] { list.Add("a"); }, "String list does not allow duplicates");
  // In a sorted list the comparison decides where a text stands, so calls that name a place
  // themselves are refused.
  ExpectListError([&] { list.Insert(0, "z"); }, "Operation not allowed on sorted list");
  ExpectListError([&] { list.Put(0, "z"); }, "Operation not allowed on sorted list");
  ExpectListError([&] { list.Move(0, 1); }, "Operation not allowed on sorted list");
  EXPECT_EQ(list.Count(), 4);  // a refused move loses nothing

  // Unsorted lists keep every item in order of addition.
  TStringList plain;
  plain.SetDuplicates(TDuplicates::dupError);
  plain.Add("x");
  plain.Add("x");
  EXPECT_EQ(plain.Count(), 2);
  plain.Add("A");
  // Sorting later does not apply the duplicates rule to items already there: both x stay, although
  // dupError is set.
  plain.SetSorted(true);
  EXPECT_EQ(plain.ToStringArray(), (Strings{"A", "x", "x"}));
}

TEST(StringList, ComparisonFollowsCaseSettings) {
  TStringList list{"\xC3\x89t\xC3\xA9", "b", "a"};  // Été
  EXPECT_EQ(list.IndexOf("\xC3\xA9T\xC3\x89"), 0);  // full case mapping by default
  list.SetUseLocale(false);
  EXPECT_EQ(list.IndexOf("\xC3\xA9T\xC3\x89"), -1);  // A to Z only
  EXPECT_EQ(list.IndexOf("A"), 2);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("A"), -1);

  // With case sensitivity letters still sort by alphabet first, small before capital; plain code
  // order would give A, B, a, b.
  TStringList cs{"b", "B", "a", "A"};
  cs.SetCaseSensitive(true);
  cs.Sort();
  EXPECT_EQ(cs.ToStringArray(), (Strings{"a", "A", "b", "B"}));
  // Ties are ordered by UTF-16 units: a non-BMP character sorts before U+FF5E.
  TStringList u{"\xEF\xBD\x9E", "\xF0\x9F\x98\x80"};
  // The first unit of 😀 is D83D, below FF5E, though its code point and its UTF-8 bytes are the
  // greater ones.
  u.Sort();
  EXPECT_EQ(u[0], "\xF0\x9F\x98\x80");
}

TEST(StringList, NameValuePairs) {
  TStringList list{"Name=Value", "empty=", "noseparator", "a=b=c"};
  EXPECT_EQ(list.Values("NAME"), "Value");
  EXPECT_EQ(list.Values("a"), "b=c");
  EXPECT_EQ(list.Values("noseparator"), "");
  EXPECT_EQ(list.IndexOfName("noseparator"), -1);
  // Values gives an empty text both for an empty value and for a missing name; IndexOfName tells
  // the two apart.
  EXPECT_EQ(list.IndexOfName("EMPTY"), 1);
  EXPECT_EQ(list.Names(0), "Name");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.ValueFromIndex(2), "");
  EXPECT_EQ(list.ValueFromIndex(3), "b=c");
  // An index of -1 is no error here, so the result of a failed IndexOfName can be passed on.
  EXPECT_EQ(list.ValueFromIndex(-1), "");

  list.SetValue("name", "New");
  EXPECT_EQ(list[0], "name=New");
  list.SetValue("added", "1");
  EXPECT_EQ(list[4], "added=1");
  // Setting an empty value deletes the item, so an item such as "empty=" cannot be made this way.
  list.SetValue("added", "");
  EXPECT_EQ(list.IndexOfName("added"), -1);
  list.SetValueFromIndex(3, "z");
  EXPECT_EQ(list[3], "a=z");

  list.SetNameValueSeparator(':');
  list.Add("k:v");
  EXPECT_EQ(list.Values("K"), "v");
}

TEST(StringList, DelimitedAndCommaText) {
  // Unless the list is strict, blanks separate items as the delimiter does and those around an
  // item are dropped. Inside quotes a doubled quote stands for one, and a missing closing quote is
  // accepted. A delimiter at the end adds an empty item, while an empty text gives no items.
  struct Case {
    std::string text;
    bool strict;
    Strings items;
  } reads[] = {
      {"a,b,c", false, {"a", "b", "c"}},
      {"a b,c", false, {"a", "b", "c"}},
      {"a b,c", true, {"a b", "c"}},
      {"\"a b\",\"x\"\"y\"", false, {"a b", "x\"y"}},
      {"  a ,  b  ", false, {"a", "b"}},
      {"a,", false, {"a", ""}},
      {"a,,b", false, {"a", "", "b"}},
      {"\"unterminated", false, {"unterminated"}},
      {"", false, {}},
      {"\xC3\xA9 \xF0\x9F\x98\x80", false, {"\xC3\xA9", "\xF0\x9F\x98\x80"}},
  };
  for (const auto& c : reads) {
    TStringList list;
    list.SetStrictDelimiter(c.strict);
    list.SetDelimitedText(c.text);
    EXPECT_EQ(list.ToStringArray(), c.items) << c.text;
  }

  TStringList list{"a", "b c", "x\"y", "", "d,e"};
  EXPECT_EQ(list.CommaText(), "a,\"b c\",\"x\"\"y\",,\"d,e\"");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(back.ToStringArray(), list.ToStringArray());
  // A lone empty item is quoted, since an empty text would read back as a list without items.
  EXPECT_EQ(TStringList{""}.CommaText(), "\"\"");

  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  list.SetStrictDelimiter(true);
  EXPECT_EQ(list.DelimitedText(), "a;b c;x\"y;;d,e");
  // The quote character itself forces quotes around the item and is doubled within.
  list.Add("it's");
  EXPECT_EQ(list.DelimitedText(), "a;b c;x\"y;;d,e;'it''s'");
  list.Delete(5);
  EXPECT_EQ(list.CommaText(), "a,\"b c\",\"x\"\"y\",,\"d,e\"");  // whatever the list's settings
}

TEST(StringList, TextAndLineBreaks) {
  TStringList list;
  list.SetText("a\r\nb\nc\rd\r\n");
  EXPECT_EQ(list.ToStringArray(), (Strings{"a", "b", "c", "d"}));
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
  list.SetTrailingLineBreak(false);
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd");
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");

  // Once the line break is set to LF alone, the CR before it becomes part of the item; with the
  // default, CR, LF and CR LF all end a line.
  list.SetLineBreak("\n");
  list.SetText("a\r\nb\n");
  EXPECT_EQ(list.ToStringArray(), (Strings{"a\r", "b"}));
  list.SetText(std::string("x\0y\nz", 5));  // NUL characters stay inside an item
  EXPECT_EQ(list[0].size(), 3u);
}

TEST(StringList, ObjectsAreHeldAndReleased) {
  int alive = 0;
  {
    TStringList list;
    // The list is the sole holder of this object, so deleting item 0 frees it; the object b has
    // three holders.
    list.AddObject("a", MakeObject<TCounted>(alive));
    auto b = MakeObject<TCounted>(alive);
    list.AddObject("b", b);
    list.AddObject("b2", b);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(list.IndexOfObject(b), 1);
    list.Delete(0);
    EXPECT_EQ(alive, 1);
    list.Exchange(0, 1);
    EXPECT_EQ(list[1], "b");
    EXPECT_EQ(list.Objects(1).Get(), list.Objects(0).Get());

    TStringList copy(list);  // copies share the objects
    list.Clear();
    b = nullptr;
    EXPECT_EQ(alive, 1);
    // Item 1 of the copy still refers to the object, so emptying item 0 frees nothing.
    copy.PutObject(0, nullptr);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(StringList, EditingAndIndexErrors) {
  TStringList list{"a", "b", "c"};
  list.Move(0, 2);
  EXPECT_EQ(list.ToStringArray(), (Strings{"b", "c", "a"}));
  list.Insert(3, "d");
  list.Insert(0, "z");
  EXPECT_EQ(list.ToStringArray(), (Strings{"z", "b", "c", "a", "d"}));
  // The comparison gets the list and two indexes, not texts; comparing j with i turns the order
  // round.
  list.CustomSort([](const TStringList& l, int i, int j) { return l[j].compare(l[i]); });  // descending
  EXPECT_EQ(list.ToStringArray(), (Strings{"z", "d", "c", "b", "a"}));
  ExpectListError([&] { list.Strings(5); }, "List index out of bounds (5)");
  ExpectListError([&] { list.Delete(-1); }, "List index out of bounds (-1)");
  ExpectListError([&] { list.Insert(7, "x"); }, "List index out of bounds (7)");
  ExpectListError([&] { list.Exchange(0, 9); }, "List index out of bounds (9)");

  TStringList other{"q"};
  other.SetSorted(true);
  other.SetDelimiter(';');
  // Assign takes over settings as well as items; the next calls rely on the list now being sorted
  // with duplicates ignored.
  list.Assign(other);
  EXPECT_TRUE(list.Sorted());
  EXPECT_EQ(list.Delimiter(), ';');
  EXPECT_EQ(list.ToStringArray(), Strings{"q"});
  list.AddStrings(list);
  EXPECT_EQ(list.Count(), 1);  // sorted, duplicates ignored
  EXPECT_TRUE(list.Equals(other));
  Strings seen;
  for (const auto& s : list) seen.push_back(s);
  EXPECT_EQ(seen, Strings{"q"});
}

TEST(StringList, HashedListFindsLikeThePlainOne) {
  THashedStringList hashed;
  TStringList plain;
  for (auto* l : std::initializer_list<TStringList*>{&hashed, &plain}) {
    // i % 150 makes the names Key0 to Key49 occur twice: Key7 is at 7 and at 157, and a look-up
    // must give 7.
    for (int i = 0; i < 200; ++i) l->Add("Key" + std::to_string(i % 150) + "=v" + std::to_string(i));
    l->Add("\xC3\x89l\xC3\xA8ve");
  }
  for (const char* probe : {"KEY7=V7", "key149=v149", "key7", "\xC3\xA9L\xC3\x88VE", "missing"})
    EXPECT_EQ(hashed.IndexOf(probe), plain.IndexOf(probe)) << probe;
  for (const char* name : {"key7", "KEY120", "key149", "none"})
    EXPECT_EQ(hashed.IndexOfName(name), plain.IndexOfName(name)) << name;
  EXPECT_EQ(hashed.IndexOfName("key7"), 7);
  // Changes are seen at once.
  hashed.Delete(0);
  EXPECT_EQ(hashed.IndexOfName("key7"), 6);
  // The new item stands before the one found so far, so a hash entry kept from earlier would give
  // a wrong index.
  hashed.Insert(0, "key7=first");
  EXPECT_EQ(hashed.IndexOfName("KEY7"), 0);
  hashed.SetCaseSensitive(true);
  EXPECT_EQ(hashed.IndexOfName("KEY7"), -1);
}

// Filling a sorted list from text or another list must give exactly the
// list, objects and error of adding the items one by one.
TEST(StringList, SortedBulkLoadingMatchesAddingOneByOne) {
  // The inputs hold what the settings below treat differently or what is hard to order: case
  // pairs, accented letters, repeats, empty texts and characters outside the BMP.
  const std::vector<Strings> inputs = {
      {},
      {"only"},
      {"b", "a", "B", "A", "a", "c"},
      {"\xC3\xA9", "\xC3\x89", "e", "E", "\xF0\x9F\x98\x80", "z", "\xC3\xA9"},
      {"x", "x", "x"},
      {"Zeta", "alpha", "ALPHA", "beta", "\xF0\x9F\x98\x80" "a", "\xF0\x9F\x98\x80" "A", "\xEF\xBD\x9E", "m"},
      {"k=1", "K=1", "k=2", "", "", "M"},
  };
  const std::vector<Strings> starts = {{}, {"a", "\xC3\x89", "m"}};
  using Snapshot = std::vector<std::pair<std::string, const IInterface*>>;
  // Objects are compared by address, so a snapshot shows which of several equal items was kept.
  // The source list holds the objects while snapshots are compared, so an address stays valid.
  auto snapshot = [](const TStringList& l) {
    Snapshot r;
    for (int i = 0; i < l.Count(); ++i) r.emplace_back(l[i], l.Objects(i).Get());
    return r;
  };
  // Runs `f` on `l` and returns the list afterwards with the error text.
  auto run = [&](TStringList& l, const std::function<void()>& f) {
    std::string error = "none";
    try {
      f();
    } catch (const EStringListError& e) {
      error = e.Message();
    }
    // State and error are compared together: after a refused duplicate, the items loaded up to
    // then must be the same too.
    return std::make_pair(snapshot(l), error);
  };
  int alive = 0;
  for (bool caseSensitive : {false, true})
    for (bool useLocale : {true, false})
      for (TDuplicates dup : {TDuplicates::dupIgnore, TDuplicates::dupAccept, TDuplicates::dupError})
        for (const Strings& start : starts)
          for (const Strings& input : inputs) {
            // The start items differ under all the settings, so no duplicate error is thrown in
            // here, outside of run.
            auto make = [&](const Strings& items) {
              TStringList l;
              l.SetCaseSensitive(caseSensitive);
              l.SetUseLocale(useLocale);
              l.SetDuplicates(dup);
              l.SetSorted(true);
              for (const auto& s : items) l.Add(s);
              return l;
            };
            TStringList source;
            std::string text;
            for (const auto& s : input) {
              source.AddObject(s, MakeObject<TCounted>(alive));
              text += s + "\r\n";
            }
            const std::string where = "case " + std::to_string(caseSensitive) + " locale " +
                                      std::to_string(useLocale) + " dup " + std::to_string(int(dup)) +
                                      " start " + std::to_string(start.size()) + " input " + text;

            TStringList one = make(start);
            auto expected = run(one, [&] {
              for (int i = 0; i < source.Count(); ++i) one.AddObject(source[i], source.Objects(i));
            });
            TStringList withObjects = make(start);
            EXPECT_EQ(run(withObjects, [&] { withObjects.AddStrings(source); }), expected) << where;

            TStringList oneText = make(start);
            auto expectedText = run(oneText, [&] {
              for (const auto& s : input) oneText.Add(s);
            });
            TStringList fromVector = make(start);
            EXPECT_EQ(run(fromVector, [&] { fromVector.AddStrings(input); }), expectedText) << where;

            if (!start.empty()) continue;  // the text forms replace the items
            TStringList fromText = make(start);
            EXPECT_EQ(run(fromText, [&] { fromText.SetText(text); }), expectedText) << where;
            // One item a line, as delimited text.
            TStringList viaComma = make(start);
            // With these settings no character in the inputs separates, quotes or is trimmed; the
            // line feed stands just between items.
            viaComma.SetStrictDelimiter(true);
            viaComma.SetDelimiter('\n');
            viaComma.SetQuoteChar('\x01');
            std::string lines;
            // No line feed follows the last item, since that would add an empty one.
            for (size_t i = 0; i < input.size(); ++i) lines += (i ? "\n" : "") + input[i];
            EXPECT_EQ(run(viaComma, [&] { viaComma.SetDelimitedText(lines); }), expectedText) << where;
          }
  EXPECT_EQ(alive, 0);
}

// The hashes are kept across appends and dropped on other changes: after
// every step of a script of edits, each look-up must agree with the plain
// list (first match, separator and case rules).
TEST(StringList, HashedListStaysRightAcrossEdits) {
  THashedStringList hashed;
  TStringList plain;
  // A step runs once on each list and must depend on nothing but the list it gets. None turns
  // sorting on, since Insert, Put and Move would then be refused. The order matters: when Put
  // writes b=changed at index 1, b=3 stands further back, so after that step the name b must be
  // found at 1.
  const std::vector<std::function<void(TStringList&)>> steps = {
      [](TStringList& l) { l.Add("a=1"); },
      [](TStringList& l) { l.Add("A=2"); },  // same name and text, later: not found first
      [](TStringList& l) { l.Add("caf\xC3\xA9:x=\xF0\x9F\x98\x80"); },
      [](TStringList& l) { l.Add("CAF\xC3\x89:y"); },
      [](TStringList& l) { l.Add("a=1"); },
      [](TStringList& l) { l.Insert(0, "A=1"); },
      [](TStringList& l) { l.Add("b=3"); },
      [](TStringList& l) { l.Delete(0); },
      [](TStringList& l) { l.Add("A=1"); },
      [](TStringList& l) { l.Move(l.Count() - 1, 0); },
      [](TStringList& l) { l.Exchange(0, 1); },
      [](TStringList& l) { l.Put(1, "b=changed"); },
      [](TStringList& l) { l.SetNameValueSeparator(':'); },
      [](TStringList& l) { l.Add("new:z"); },
      [](TStringList& l) { l.SetNameValueSeparator('='); },
      [](TStringList& l) { l.SetCaseSensitive(true); },
      [](TStringList& l) { l.Add("a=2"); },
      [](TStringList& l) { l.Add("CAF\xC3\xA9=9"); },
      [](TStringList& l) { l.SetCaseSensitive(false); },
      [](TStringList& l) { l.SetUseLocale(false); },
      [](TStringList& l) { l.Add("CAF\xC3\x89=9"); },
      [](TStringList& l) { l.SetUseLocale(true); },
      [](TStringList& l) { l.Sort(); },
      [](TStringList& l) { l.AddStrings(Strings{"b=4", "z=\xF0\x9F\x98\x80", "B=5"}); },
      [](TStringList& l) { l.SetValue("b", ""); },
      [](TStringList& l) { l.SetValue("q", "1"); },
      [](TStringList& l) { l.SetText("x=1\r\nX=2\r\na=3"); },
      [](TStringList& l) { l.Add("a=4"); },
      [](TStringList& l) { l.Clear(); },
      [](TStringList& l) { l.Add("a=5"); },
  };
  const char* probes[] = {"a=1", "A=1", "a=2", "A=2", "b=3", "b=changed", "a", "A", "b", "B", "q", "x", "X", "z",
                          "new", "new:z", "caf\xC3\xA9", "CAF\xC3\x89", "caf\xC3\xA9:x", "CAF\xC3\x89:Y",
                          "CAF\xC3\xA9=9", "CAF\xC3\x89=9", "caf\xC3\xA9=9", "z=\xF0\x9F\x98\x80", ""};
  for (size_t step = 0; step < steps.size(); ++step) {
    steps[step](hashed);
    steps[step](plain);
    ASSERT_TRUE(hashed.Equals(plain)) << "step " << step;
    // Looking up after each step also builds hashes, which the next step then has to keep or drop.
    for (const char* probe : probes) {
      EXPECT_EQ(hashed.IndexOf(probe), plain.IndexOf(probe)) << "step " << step << ", text " << probe;
      EXPECT_EQ(hashed.IndexOfName(probe), plain.IndexOfName(probe)) << "step " << step << ", name " << probe;
    }
  }
}

}  // namespace
