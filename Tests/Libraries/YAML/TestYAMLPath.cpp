// Path queries: every operator form, filters and the error texts.
#include <gtest/gtest.h>

#include "Libraries/YAML/TestYAMLSupport.h"

using namespace Kestro::YAML;
using namespace Kestro::Core;
using YAMLTest::ErrorOf;

namespace {

// The path tests of this file run queries against this one document, most of them through Q, which
// joins the matches into a string for comparison. The items differ so that each filter separates
// them: the prices are 5, 15 and 8, the tags lists hold 2, 0 and 1 entries, "hidden" is missing
// from the third item and "x" stands in that one alone. Results come in document order, so moving
// or adding an item or a "name" key changes expected strings in several tests.
const char* const Store = R"(
list: [0, 1, 2, 3, 4]
a:
  b: deep
limit: 10
items:
  - name: abc
    price: 5
    age: 30
    tags: [x, y]
    hidden: false
  - name: xyz
    price: 15
    age: 31
    tags: []
    hidden: true
  - name: cab
    price: 8
    x: -5
    tags: [z]
nested:
  name: outer
  child:
    name: inner
)";

// The document is parsed on the first call and shared by the later ones, so a query must leave it
// unchanged. No match gives "", and so would a single empty scalar; the cases using "" are paths
// that match nothing.
std::string Q(const std::string& path) {
  static auto doc = TYAML::LoadFromString(Store);
  auto result = doc->Query(path);
  std::string out;
  for (int i = 0; i < result->GetCount(); ++i) {
    if (i) out += ",";
    auto v = result->GetItem(i);
    out += v->IsScalar() ? v->AsString() : v->ToString();
  }
  return out;
}

}  // namespace

// An index list keeps its order and repeats, so [0,2,0] gives three results. A slice end that does
// not lie past the start leaves the range open: [3:1] gives 3,4 and [0:-1] gives all five. Blanks
// are dropped before "$" and inside brackets but count in a member name, so "$.list [1]" finds
// nothing.
TEST(YAMLPath, OperatorForms) {
  struct Case {
    const char* path;
    const char* result;
  } cases[] = {
      {"$.a.b", "deep"}, {"$['a']['b']", "deep"}, {"$[\"a\"].b", "deep"}, {"$.nope", ""},
      {"$.list[1]", "1"}, {"$.list[0,2,0]", "0,2,0"}, {"$.list[1:]", "1,2,3,4"}, {"$.list[:2]", "0,1"},
      {"$.list[::2]", "0,2,4"}, {"$.list[-2:]", "3,4"}, {"$.list[3:1]", "3,4"}, {"$.list[0:-1]", "0,1,2,3,4"},
      {"$.list[9]", ""}, {"$.list[*]", "0,1,2,3,4"}, {"$.a.*", "deep"}, {"$.a['*']", "deep"},
      {"$..name", "abc,xyz,cab,outer,inner"}, {"$.nested..name", "outer,inner"}, {"$..[0]", ""}, {"$..*", ""}, {"$.items[*].name", "abc,xyz,cab"},
      {" $.list[ 1 ]", "1"}, {"$.list [1]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Q(c.path), c.result) << c.path;
  auto doc = TYAML::LoadFromString("a b: 1\n'[0]': 2\n");
  EXPECT_EQ(doc->Query("$.a b")->GetString(0), "1");
  // After a dot the bracket is read as part of a member name, so this finds the key '[0]' and not
  // an index.
  EXPECT_EQ(doc->Query("$.[0]")->GetString(0), "2");
  EXPECT_EQ(doc->Query("$")->GetItem(0)->GetValueType(), TYAMLValueType::vtMapping);
}

// A missing member and a false one both count as not set: !@.hidden takes abc (false) and cab (no
// such key). "==" matches the number 30 with the quoted text '30', "in" and "nin" split one quoted
// string at its commas, and "$" inside a filter reads from the document root, here the limit of
// 10. On a mapping the filter runs over the values, with "@" as the value itself.
TEST(YAMLPath, Filters) {
  struct Case {
    const char* path;
    const char* result;
  } cases[] = {
      {"$.items[?(@.price < 10)].name", "abc,cab"},
      {"$.items[?(@.price >= 15)].name", "xyz"},
      {"$.items[?(@.price)].name", "abc,xyz,cab"},
      {"$.items[?(!@.hidden)].name", "abc,cab"},
      {"$.items[?(@.tags size 2)].name", "abc"},
      {"$.items[?(@.tags empty)].name", "xyz"},
      {"$.items[?(@.tags empty false)].name", "abc,cab"},
      {"$.items[?(@.name contains 'ab')].name", "abc,cab"},
      {"$.items[?(@.age == '30')].name", "abc"},
      {"$.items[?(@.x == -5)].name", "cab"},
      {"$.items[?(@.price < $.limit)].name", "abc,cab"},
      {"$.items[?(@.price > 4 && @.price < 10 || @.name == 'xyz')].name", "abc,xyz,cab"},
      {"$.items[?((@.price > 6) && !(@.name == 'xyz'))].name", "cab"},
      {"$.items[?(@.name != abc)].name", "xyz,cab"},
      {"$.items[?(@.hidden == true)].name", "xyz"},
      {"$.items[?(@.name =~ '^c.b$')].name", "cab"},
      {"$.items[?(@.name in 'abc, xyz')].name", "abc,xyz"},
      {"$.items[?(@.name nin 'abc, xyz')].name", "cab"},
      {"$.a[?(@ == 'deep')]", "deep"},
  };
  for (const auto& c : cases) EXPECT_EQ(Q(c.path), c.result) << c.path;
}

TEST(YAMLPath, QuerySingle) {
  auto doc = TYAML::LoadFromString(Store);
  TRef<IYAMLValue> v;
  // Three names match; the first in document order is returned.
  EXPECT_TRUE(doc->QuerySingle("$.items[*].name", v));
  EXPECT_EQ(v->AsString(), "abc");
  EXPECT_FALSE(doc->QuerySingle("$.nope", v));
  // A failed query still hands back a value, a YAML null. The check comes before v is
  // dereferenced, and IsNull then proves that "abc" from the earlier query was replaced.
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->IsNull());
  // An empty path is no error and matches nothing, whereas a path of one blank throws, as
  // ErrorTexts expects.
  EXPECT_FALSE(doc->QuerySingle("", v));
  EXPECT_EQ(doc->Query("")->GetCount(), 0);
}

// A negative number is refused as an index, though OperatorForms accepts it as a slice start. A
// blank after the last bracket is an error too.
TEST(YAMLPath, ErrorTexts) {
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {" ", "A YAML path must start with a root ($) operator."},
      {"a", "A YAML path must start with a root ($) operator."},
      {"$$", "Multiple root operators ($) in YAML path."},
      {"$a", "Operator in YAML path must start with dot (.) or bracket ([)."},
      {"$['a'] ", "Operator in YAML path must start with dot (.) or bracket ([)."},
      {"$.", "Child operator in YAML path is missing a member name."},
      {"$..", "Child operator in YAML path is missing a member name."},
      {"$['a", "Missing end quote in YAML path."},
      {"$['a\"]", "Quote mismatch in YAML path."},
      {"$['']", "Child operator in YAML path is missing a member name."},
      {"$['a'", "Missing close bracket (]) in YAML path."},
      {"$.list[-1]", "Negative array index in YAML path not allowed."},
      {"$.list[1,-2]", "Negative array index in YAML path not allowed."},
      {"$.list[1,x]", "Invalid index in YAML path."},
      {"$.list[1:2:3:4]", "Too many slice arguments in YAML path."},
      {"$.list[1:x]", "Invalid slice end value in YAML path."},
      {"$.list[1:2:x]", "Invalid slice step value in YAML path."},
      {"$.list[x]", "Invalid text between brackets in YAML path."},
      {"$.list[1 x]", "Invalid text between brackets in YAML path."},
      {"$.list[?@.a]", "Invalid filter expression in YAML path."},
      {"$.list[?(@.a ~~ 1)]", "Invalid filter operator in YAML path."},
      {"$.list[?(@.a == 1]", "Missing closing parenthesis in filter expression."},
      {"$.list[?(@.a == )]", "Invalid operand in filter expression."},
      {"$.list[?(@.a == #)]", "Invalid operand in filter expression."},
      {"$.list[?(@.a == tru)]", "Invalid operand in filter expression."},
  };
  auto doc = TYAML::LoadFromString(Store);
  for (const auto& c : cases) {
    std::string error;
    try {
      doc->Query(c.path);
      // Stands in for a message when nothing is thrown, so a path that is wrongly accepted shows
      // up as a mismatch. An exception of another type is not caught here and fails the test.
      error = "no exception";
    } catch (const EYAMLPathError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.path;
  }
}

// "=~" searches a text of any length within bounds: a long value is
// searched whole, a pattern that backtracks without end fails the query
// naming itself, and one that does not compile matches nothing.
TEST(YAMLPath, RegexMatchIsBounded) {
  const std::string tail = std::string(200000, 'a') + "b";
  auto doc = TYAML::LoadFromString("items:\n  - name: " + tail + "\n  - name: short\n");
  // The 'b' is the last of 200,001 characters, so a count of 1 needs the search to reach the very
  // end.
  EXPECT_EQ(doc->Query("$.items[?(@.name =~ 'aab$')]")->GetCount(), 1);
  EXPECT_EQ(doc->Query("$.items[?(@.name =~ '^(a|b)*$')]")->GetCount(), 1);
  EXPECT_EQ(doc->Query("$.items[?(@.name =~ '(')]")->GetCount(), 0);
  // The value ends in 'b', so the pattern can fail only after trying the ways to split 200,000
  // letters among the nested groups, a number that doubles with each letter.
  const std::string error = ErrorOf([&] { doc->Query("$.items[?(@.name =~ '^(a+)+$')]"); });
  EXPECT_TRUE(YAMLTest::StartsWith(error, "The regular expression '^(a+)+$' could not be searched: ")) << error;
}
