// The lexer and the parser: tokens, scalar typing, structure, directives,
// JSON mode, the error texts, and bad input.
#include <gtest/gtest.h>

#include "Libraries/YAML/Kestro.Libraries.YAML.Lexer.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.TagInfo.h"
#include "Libraries/YAML/TestYAMLSupport.h"

using namespace Kestro::YAML;
using namespace Kestro::Core;
using YAMLTest::ErrorOf;
using YAMLTest::JSONOptions;
using YAMLTest::StartsWith;

namespace {

// Runs the lexer alone and lists its tokens as names with their values in brackets, so a token
// case does not depend on the parser. The tests further down go through Root, for the node tree or
// an error text, or through Json, which shows structure and scalar types in one string. A token
// with an empty value prints as its bare name, and the end token stops the loop without being
// listed.
std::string Tokens(const std::string& text, bool json = false) {
  auto options = TYAML::CreateParserOptions();
  options->SetJSONMode(json);
  TYAMLLexer lexer(text, options);
  std::string out;
  for (;;) {
    TYAMLToken t = lexer.NextToken();
    if (t.TokenKind == TYAMLTokenKind::EOF_) break;
    if (!out.empty()) out += ' ';
    out += TokenKindName(t.TokenKind);
    if (!t.Value.empty()) out += "(" + t.Value + ")";
  }
  return out;
}

// Without options the load runs with the defaults. The root is returned after the document
// reference is gone, so the tests rely on nodes staying usable without it.
TRef<IYAMLValue> Root(const std::string& text, TRef<IYAMLParserOptions> options = nullptr) {
  return TYAML::LoadFromString(text, options)->GetRoot();
}

// Pretty printing is switched off on the document itself, which gives one line to compare. The
// output also shows the typing: 12 is a number and "12" a string.
std::string Json(const std::string& text, TRef<IYAMLParserOptions> options = nullptr) {
  auto doc = TYAML::LoadFromString(text, options);
  doc->GetOptions()->SetPrettyPrint(false);
  return TYAML::WriteToJSONString(doc);
}

}  // namespace

// A colon splits "a:b" even without a blank, while 12:30:45 stays one value. Underscores leave a
// number already here, but 0x1F keeps its text. A timestamp may hold one blank before its time;
// the " -5" after it starts a new value. "---" gives a document start even in the middle of a
// line.
TEST(YAMLLexer, TokenSequences) {
  struct Case {
    const char* in;
    const char* tokens;
  } cases[] = {
      {"key: value", "Value(key) Colon Value(value)"},
      {"a:b", "Value(a) Colon Value(b)"},
      {"t: 12:30:45", "Value(t) Colon Value(12:30:45)"},
      {"a#b", "Value(a) Comment(b)"},
      {"a: 1\n   \n", "Value(a) Colon Value(1) NewLine Indent NewLine"},
      {"1_000 0x1F +5 -.inf .NaN .5", "Value(1000) Value(0x1F) Value(+5) Value(-.inf) Value(.NaN) Value(.5)"},
      {"[12east, -abc, 1.2.3, 12 east]", "LBracket Value(12east) Comma Value(-abc) Comma Value(1.2.3) Comma Value(12) Value(east) RBracket"},
      {"!local a\n!!str b\n!e!foo c\n!<tag:yaml.org,2002:str> d",
       "Tag(!local) Value(a) NewLine Tag(!!str) Value(b) NewLine Tag(!e!foo) Value(c) NewLine "
       "Tag(!<tag:yaml.org,2002:str>) Value(d)"},
      {"k: --- y\n--z", "Value(k) Colon DocStart Value(y) NewLine Value(--z)"},
      {"&a1 *a1 ? x", "Anchor(a1) Alias(a1) SetItem Value(x)"},
      {"\"\\u00e9\\x41\\U0001F600\" 'it''s'", "QuotedString(\xC3\xA9" "A\xF0\x9F\x98\x80) QuotedString(it's)"},
      {"2001-12-14 21:59:43.10 -5", "Value(2001-12-14 21:59:43.10) Value(-5)"},
      {"[a, {b: c}]", "LBracket Value(a) Comma LBrace Value(b) Colon Value(c) RBrace RBracket"},
      {"%YAML 1.2\n--- ...", "Directive(%YAML 1.2) NewLine DocStart DocEnd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.in), c.tokens) << c.in;
}

// Line breaks in block scalars come out as CR LF whatever the input used. The first text line sets
// the indentation, so "b", two columns deeper than "a", keeps two blanks. Without a sign one final
// break stays, "-" drops it, and "+" also keeps the blank line. Folding joins "a" and "b" with a
// blank, turns the empty line into a break, and leaves the breaks around a deeper line.
TEST(YAMLLexer, BlockScalars) {
  struct Case {
    const char* in;
    const char* value;
  } cases[] = {
      {"k: |\n  a\n    b\n\nx: 1\n", "a\r\n  b\r\n"},
      {"k: |-\n  a\n    b\n\nx: 1\n", "a\r\n  b"},
      {"k: |+\n  a\n    b\n\nx: 1\n", "a\r\n  b\r\n\r\n"},
      {"k: >\n  a\n  b\n\n  c\n", "a b\r\nc\r\n"},
      {"k: >\n  a\n    more\n  b\n", "a\r\n  more\r\nb\r\n"},
      {"k: |4\n    a\n     b\n", "a\r\n b\r\n"},
      // Empty bodies and header comments end the scalar instead of taking
      // the rest of the document.
      {"k: |\nx: 1\n", ""},
      {"k: | # note\n  text\nx: 1\n", "text\r\n"},
      {"k: >- # note\nx: 1\n", ""},
  };
  for (const auto& c : cases) {
    auto root = Root(c.in);
    EXPECT_EQ(root->AsMapping()->GetObjectString("k"), c.value) << c.in;
  }
  // Proves that the key after an empty body is still read as a key.
  EXPECT_EQ(Root("k: |\nx: 1\n")->AsMapping()->GetObjectInt("x"), 1);
  EXPECT_TRUE(StartsWith(ErrorOf([] { Root("k: >2\n  a\n   b\n"); }), "bad indentation of a mapping entry at "));
  // At the root the text may start in the first column, as there is no parent key it has to be
  // deeper than.
  EXPECT_EQ(Root("--- |\nroot text\n")->AsString(), "root text\r\n");
}

// The column is where the lexer stood when it gave up, not where the token began: k: "abc has
// seven characters and is reported at column 8. The json flag picks strict mode for texts such as
// [007] or ['a'], which are refused under the JSON rules.
TEST(YAMLLexer, ErrorTexts) {
  struct Case {
    const char* in;
    bool json;
    const char* error;
  } cases[] = {
      {"a:\n\tb: 1", false, "Tabs are not allowed for indentation in YAML at line 2, column 1"},
      {"k: \"\\q\"", false, "Invalid escape sequence: \\q at line 1, column 6"},
      {"k: \"abc", false, "Unterminated quoted string at line 1, column 8"},
      {"k: 'abc", false, "Unterminated quoted string at line 1, column 8"},
      {"k: \"\\x4\"", false, "Invalid hex escape sequence: \\x requires 2 hex digits at line 1, column 8"},
      {"k: \"\\u12\"", false, "Invalid Unicode escape sequence: \\u requires 4 hex digits at line 1, column 9"},
      {"k: \"\\U0001F6\"", false, "Invalid Unicode escape sequence: \\U requires 8 hex digits at line 1, column 13"},
      {"k: & x", false, "Invalid anchor name at line 1, column 5"},
      {"k: * x", false, "Invalid alias name at line 1, column 5"},
      {"k: ! x", false, "Invalid tag name at line 1, column 5"},
      {"[007]", true, "Numbers with leading zeros are not valid in JSON at line 1, column 3"},
      {"['a']", true, "Single-quoted strings are not valid in JSON at line 1, column 2"},
      {"[.5]", true, "Decimal numbers must have a leading digit before the dot in JSON at line 1, column 2"},
      {"[1e]", true, "Invalid number format in JSON: exponent must have at least one digit after e/E at line 1, column 4"},
      {"[\"a\nb\"]", true, "Literal line breaks are not allowed in JSON strings. Use \\n for newlines. at line 1, column 4"},
      {"[\"\\a\"]", true, "Invalid escape sequence in JSON: \\a is not supported at line 1, column 4"},
      {"[\"a\\\n b\"]", true, "Line continuation (backslash followed by newline) is not valid in JSON at line 1, column 5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { Root(c.in, c.json ? JSONOptions() : nullptr); }), c.error) << c.in;
  std::string deep;
  for (int i = 0; i < 101; ++i) deep += std::string(static_cast<size_t>(i), ' ') + "k" + std::to_string(i) + ":\n";
  EXPECT_TRUE(StartsWith(ErrorOf([&] { Root(deep); }), "Maximum nesting depth exceeded at line 101"));
}

// The typing function is called on bare text, without the lexer. Case matters word by word: "Null"
// is null but "NULL" a string, and "YES" is boolean but "No" a string. A float needs digits on
// both sides of its dot, so "1." and ".5" stay strings. An empty text is null.
TEST(YAMLTyping, UntaggedScalars) {
  using VT = TYAMLValueType;
  struct Case {
    const char* text;
    VT yaml;
  } cases[] = {
      {"~", VT::vtNull}, {"null", VT::vtNull}, {"Null", VT::vtNull}, {"NULL", VT::vtString},
      {"True", VT::vtBoolean}, {"yes", VT::vtBoolean}, {"YES", VT::vtBoolean}, {"On", VT::vtBoolean},
      {"off", VT::vtBoolean}, {"OfF", VT::vtBoolean}, {"No", VT::vtString}, {"Y", VT::vtString},
      {"0x1F", VT::vtInteger}, {"0o17", VT::vtInteger}, {"1e5", VT::vtFloat}, {"1.5", VT::vtFloat},
      {"1.", VT::vtString}, {".5", VT::vtString}, {"-.INF", VT::vtFloat}, {".NaN", VT::vtFloat},
      {"2001-12-14", VT::vtTimestamp}, {"2001-12-14T21:59:43.10Z", VT::vtTimestamp},
      {"1899-12-30", VT::vtTimestamp}, {"0099-01-01", VT::vtString}, {"2001-12-14 21:59", VT::vtTimestamp},
      {"", VT::vtNull}, {"-12", VT::vtInteger},
  };
  for (const auto& c : cases) EXPECT_EQ(IsScalarValueYAML(c.text), c.yaml) << c.text;
  EXPECT_EQ(IsScalarValueJSON("True"), VT::vtString);
  // The typing function accepts the plus sign; strict JSON parsing refuses it, as "[+1]" in
  // StrictJSONMode shows.
  EXPECT_EQ(IsScalarValueJSON("+1"), VT::vtInteger);
  EXPECT_EQ(IsScalarValueJSON("1.0e+5"), VT::vtFloat);
  // Unlike in YAML, an empty text is not null here.
  EXPECT_EQ(IsScalarValueJSON(""), VT::vtString);
}

TEST(YAMLTags, ParseTagKinds) {
  auto t = TYAMLTagInfoFactory::ParseTag("!!str");
  EXPECT_EQ(t->GetTagType(), TYAMLTagType::ytStandard);
  EXPECT_EQ(t->GetResolvedTag(), "tag:yaml.org,2002:str");
  EXPECT_EQ(t->GetHandle(), "!!");
  EXPECT_EQ(t->GetSuffix(), "str");
  auto l = TYAMLTagInfoFactory::ParseTag("!local");
  EXPECT_TRUE(l->IsLocalTag());
  EXPECT_EQ(l->GetResolvedTag(), "!local");
  auto c = TYAMLTagInfoFactory::ParseTag("!e!foo");
  EXPECT_TRUE(c->IsCustomTag());
  EXPECT_EQ(c->GetHandle(), "!e!");
  EXPECT_EQ(c->GetSuffix(), "foo");
  // ParseTag gets the tag alone, without the document's %TAG directives, so a named handle has no
  // prefix to resolve to.
  EXPECT_EQ(c->GetPrefix(), "");
  auto v = TYAMLTagInfoFactory::ParseTag("!<tag:example,2000:x>");
  EXPECT_TRUE(v->IsVerbatimTag());
  EXPECT_EQ(v->GetResolvedTag(), "tag:example,2000:x");
  EXPECT_TRUE(TYAMLTagInfoFactory::ParseTag("tag:yaml.org,2002:int")->IsGlobalTag());
  // A text without a usable handle or suffix does not throw; it comes back as an unresolved tag.
  for (const char* u : {"local", "", "?", "!"}) EXPECT_TRUE(TYAMLTagInfoFactory::ParseTag(u)->IsUnresolved()) << u;
  // Tags compare without regard to case.
  EXPECT_TRUE(TYAMLTagInfoFactory::ParseTag("!a")->AreEqual(TYAMLTagInfoFactory::ParseTag("!A")));
  // "!!str" resolves to this very text, yet the two are not equal, so equality looks at more than
  // the resolved tag.
  EXPECT_FALSE(t->AreEqual(TYAMLTagInfoFactory::ParseTag("tag:yaml.org,2002:str")));
  // A negative result puts the standard tag ahead of the global one.
  EXPECT_LT(TYAMLTagInfoFactory::CompareTagsByPriority(t, TYAMLTagInfoFactory::ParseTag("tag:x")), 0);
  EXPECT_TRUE(TYAMLTagInfoFactory::IsValidTagHandle("!e!"));
  EXPECT_FALSE(TYAMLTagInfoFactory::IsValidTagHandle("!"));
  EXPECT_EQ(TYAMLTagInfoFactory::GetStandardTagType("seq"), "sequence");
}

// A key without a value gives null, as does a bare dash, even the last one. A deeper key after a
// finished scalar joins the same mapping instead of opening a new one. Sets are written as arrays:
// repeats are dropped without regard to case, so "A" after "a" disappears, and a mapping tagged
// !!set gives its keys. A pair inside a flow sequence becomes a mapping of its own. A scalar tag
// on a collection changes nothing.
TEST(YAMLParser, BlockStructure) {
  struct Case {
    const char* in;
    const char* json;
  } cases[] = {
      {"a: 1\nb: 2", R"({"a":1,"b":2})"},
      {"a: 1\n  b: 2", R"({"a":1,"b":2})"},
      {"- a: 1\n  b: 2", R"([{"a":1,"b":2}])"},
      {"- a:\n    b: 2", R"([{"a":{"b":2}}])"},
      {"a:\nb: 2", R"({"a":null,"b":2})"},
      {"a:\n  b: 2", R"({"a":{"b":2}})"},
      {"a:\n- x\n- y", R"({"a":["x","y"]})"},
      {"- \n- a\n-\n", R"([null,"a",null])"},
      {"- - a\n  - b\n- c", R"([["a","b"],"c"])"},
      {"- a:\n- b", R"([{"a":null},"b"])"},
      {"k: v # c\n# own line\nl: [1, 2]", R"({"k":"v","l":[1,2]})"},
      {"? a\n? b\n? A", R"(["a","b"])"},
      {"[1, [2, 3], {a: b, c: [d]}]", R"([1,[2,3],{"a":"b","c":["d"]}])"},
      {"{a: 1,\n  b: 2}", R"({"a":1,"b":2})"},
      {"[a: 1, b]", R"([{"a":1},"b"])"},
      {"s: !!set [a, b, a]", R"({"s":["a","b"]})"},
      {"s: !!set {a: 1, b: 2}", R"({"s":["a","b"]})"},
      {"n: !!int '12'\nf: !!float '1.5'\nb: !!bool 'yes'\ns: !!str 12", R"({"n":12,"f":1.5,"b":true,"s":"12"})"},
      {"x: 0x1F\ny: 0o17\nz: 0b101", R"({"x":31,"y":15,"z":5})"},
      {"s: !!str [1]\nm: !!int {a: 1}", R"({"s":[1],"m":{"a":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.in), c.json) << c.in;
}

// A block sequence written at its key's own indentation (as container and CI
// files write it) ends where a key at that indentation follows, whatever its
// items hold: the key belongs to the enclosing mapping, not to the last item.
TEST(YAMLParser, SequenceAtTheKeysIndentationEndsAtTheNextKey) {
  // In the second case "four" stands in column 1 like the dashes, while the keys of the open item
  // stand in column 3. The parser has to close both the item's mapping and the sequence before it
  // takes "four"; otherwise the key would land in the last item beside "b".
  struct Case {
    const char* in;
    const char* json;
  } cases[] = {
      // The public corpus's cases of this shape (AZ63, RLU9, 57H4 and 7ZZ5,
      // compared in the corpus test) hold scalars in the items; here the
      // same layouts hold mappings.
      {"one:\n- 2\n- 3\nfour: 5", R"({"one":[2,3],"four":5})"},
      {"one:\n- a: 2\n- b: 3\nfour: 5", R"({"one":[{"a":2},{"b":3}],"four":5})"},
      {"foo:\n- x: 42\n  y: 43\nbar:\n  - 44", R"({"foo":[{"x":42,"y":43}],"bar":[44]})"},
      {"containers:\n- name: web\n  image: nginx\nports:\n- 80",
       R"({"containers":[{"name":"web","image":"nginx"}],"ports":[80]})"},
      {"jobs:\n  build:\n    steps:\n    - uses: checkout\n    - run: make\n      env:\n        CC: gcc\n    "
       "timeout: 5\n  test: {}",
       R"({"jobs":{"build":{"steps":[{"uses":"checkout"},{"run":"make","env":{"CC":"gcc"}}],"timeout":5},"test":{}}})"},
      // Nested: the inner sequence stands at its key's indentation inside an item.
      {"- a:\n  - b: 1\n    c: 2\n  d: 3\n- e", R"([{"a":[{"b":1,"c":2}],"d":3},"e"])"},
      {"k:\n- &x a: 1\n  b: 2\nl: *x", R"({"k":[{"a":1,"b":2}],"l":{"a":1,"b":2}})"},
      {"k:\n- !!map\n  a: 1\nl: 2", R"({"k":[{"a":1}],"l":2})"},
  };
  // In the case with &x the anchor names the whole item and not just its first key, which is why
  // "l" repeats both "a" and "b".
  for (const auto& c : cases) EXPECT_EQ(Json(c.in), c.json) << c.in;
}

// A block scalar as the value of a key in a sequence item takes the lines
// deeper than the item's mapping; the next key of that mapping follows it
// (a CI step with `run: |` and more keys after it).
TEST(YAMLParser, BlockScalarInASequenceItemIsFollowedByTheItemsNextKey) {
  // In the first case the dash is in column 1, the keys "a" and "b" in column 3 and the text in
  // column 5. The scalar must be measured against the keys: measured against the dash, the line
  // "b: y" would count as deeper and be taken into the text.
  struct Case {
    const char* in;
    const char* json;
  } cases[] = {
      {"- a: |\n    x\n  b: y", R"([{"a":"x\r\n","b":"y"}])"},
      {"- a: |-\n    x\n    z\n  b: y\n", R"([{"a":"x\r\nz","b":"y"}])"},
      {"- a: >\n    x\n    z\n  b: y\n- c", R"([{"a":"x z\r\n","b":"y"},"c"])"},
      {"- a: >-\n    x\n\n  b: y", R"([{"a":"x","b":"y"}])"},
      {"steps:\n- name: build\n  run: |\n    make\n    make test\n  env:\n    CC: gcc\n- run: ls\n",
       R"({"steps":[{"name":"build","run":"make\r\nmake test\r\n","env":{"CC":"gcc"}},{"run":"ls"}]})"},
      {"- - a: |\n      x\n    b: y\n  - c\n- d", R"([[{"a":"x\r\n","b":"y"},"c"],"d"])"},
      {"jobs:\n  t:\n    steps:\n      - run: |\n          x\n        if: always\n    n: 1",
       R"({"jobs":{"t":{"steps":[{"run":"x\r\n","if":"always"}],"n":1}}})"},
  };
  // The expected texts hold \r\n, as in the BlockScalars cases, since JSON output shows the breaks
  // that the lexer stored.
  for (const auto& c : cases) EXPECT_EQ(Json(c.in), c.json) << c.in;
}

// A key written in the mapping itself wins over a merged one, even when the merge stands first:
// "a" is 9 and "b" comes from the base. The merged order stays, so "a" is still key 0.
TEST(YAMLParser, AnchorsAliasesAndMerge) {
  auto m = Root("base: &b\n  a: 1\n  b: 2\nd:\n  <<: *b\n  a: 9\n")->AsMapping();
  auto d = m->GetObj("d");
  EXPECT_EQ(d->GetKey(0), "a");
  EXPECT_EQ(d->GetKey(1), "b");
  EXPECT_EQ(d->GetObjectInt("a"), 9);
  EXPECT_EQ(d->GetObjectInt("b"), 2);
  // Merging a sequence of plain scalars adds no keys and raises no error.
  EXPECT_EQ(Json("a: 1\n<<: [x]\n"), R"({"a":1})");
  // In quotes "<<" is an ordinary key, so the alias becomes its value and nothing is merged.
  EXPECT_EQ(Json("b: &b {x: 1}\nc:\n  '<<': *b\n"), R"({"b":{"x":1},"c":{"<<":{"x":1}}})");
  // An alias is the anchored node itself.
  auto s = Root("x: &n [1]\ny: *n\n")->AsMapping();
  // The pointers are compared, not the contents: a change made through "x" is also seen through
  // "y".
  EXPECT_EQ(s->GetArray("x").Get(), s->GetArray("y").Get());
  EXPECT_TRUE(StartsWith(ErrorOf([] { Root("x: &a 1\ny: &a 2"); }), "Anchor \"a\" already defined"));
  EXPECT_TRUE(StartsWith(ErrorOf([] { Root("x: *nope"); }), "Undefined alias \"nope\""));
  // Anchor names belong to one document, so the second may use "x" again, which would fail within
  // a single document.
  EXPECT_EQ(TYAML::LoadAllFromString("a: &x 1\n---\nb: &x 2\n").size(), 2u);
}

TEST(YAMLParser, DuplicateKeysUnderEachPolicy) {
  // The last value wins but the key keeps its first place, so "a" stays ahead of "b".
  EXPECT_EQ(Json("a: 1\nb: 2\na: 3"), R"({"a":3,"b":2})");
  auto strict = TYAML::CreateParserOptions();
  strict->SetDuplicateKeyBehavior(TYAMLDuplicateKeyBehavior::dkError);
  // The error points at the repeated key and not at its first use.
  EXPECT_EQ(ErrorOf([&] { Root("a: 1\nb: 2\na: 3", strict); }), "duplicated mapping key : \"a\" at line 3, column 1");
  // The same strict options let a flow mapping repeat a key, and the last value stands.
  EXPECT_EQ(Json("{a: 1, a: 2}", strict), R"({"a":2})");
}

TEST(YAMLParser, ErrorTexts) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"[1, 2, ]", "Unexpected closing bracket \"]\" - no matching opening bracket at line 1, column 8"},
      {"[1] x", "Unexpected text after closing bracket at line 1, column 5"},
      {"{a: 1},", "Unexpected comma after closing brace at line 1, column 7"},
      {"[1, 2", "Unexpected end of file in flow sequence (missing \"]\") at line 1, column 6"},
      {"[1 2 : 3}", "Expected \",\" or \"]\" in flow sequence at line 1, column 6"},
      {"{a: [1] b}", "Expected \",\" or \"}\" in flow mapping at line 1, column 9"},
      {"{a", "Expected Colon but got EOF at line 1, column 3"},
      {"{", "Unexpected end of file in flow mapping (expected key) at line 1, column 2"},
      {"k: @x", "Invalid characters in unquoted string: \"@x\" at line 1, column 4"},
      {"k: $(Path)", "Invalid characters in unquoted string: \"$(Path)\" at line 1, column 4"},
      {"k: !!set x", "Cannot apply !!set tag to scalar value at line 1, column 11"},
      {"k: !!int abc", "Invalid integer value \"abc\" for !!int tag at line 1, column 10"},
      // A number beyond the range of a double is refused where it stands
      // (every later write would have to convert it).
      {"k: 1e400", "Invalid float value \"1e400\": beyond the range of a double at line 1, column 4"},
      {"- [1, -2.5e999]", "Invalid float value \"-2.5e999\": beyond the range of a double at line 1, column 7"},
      {"- !!bool maybe", "Invalid boolean value \"maybe\" for !!bool tag at line 1, column 10"},
      {"b: &b {x: 0xZZ}\nc:\n  <<: *b\n", "'0xZZ' is not a valid integer value at line 3, column 3"},
      {"?\n  a", "complex keys in non flow format are not currently supported at line 1, column 1"},
      {"%YAML 2.0\n---\na: 1", "Unsupported YAML version 2.0 - major version 2 not supported at line 1, column 1"},
      {"%YAML 1.0\n---\na: 1", "Incompatible YAML version 1.0 at line 1, column 1"},
      {"%YAML 1.2\n%YAML 1.2\n---\na: 1", "Multiple YAML directives are not allowed in the same document at line 2, column 1"},
      {"%YAML 12\n", "Invalid YAML directive format, expected \"major.minor\" at line 1, column 1"},
      {"%TAG !x\n", "TAG directive requires both handle and prefix at line 1, column 1"},
      {"%TAG x! y\n", "TAG handle must start with \"!\" at line 1, column 1"},
      {"%TAG !x y\n", "Named TAG handle must end with \"!\" at line 1, column 1"},
      // Text the parser does not consume is an error, not dropped.
      {"key: hello\n  world\n", "Unexpected text after document root at line 2, column 3"},
      {"a: 1\n]", "Unexpected text after document root at line 2, column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Root(c.in); }), c.error) << c.in;
  // A higher minor version is accepted; of the versions tried in the cases above, 1.0 and 2.0 are
  // refused.
  EXPECT_EQ(Root("%YAML 1.3\n---\na: 1")->AsMapping()->GetObjectInt("a"), 1);
  // Strict JSON mode applies the same range check as YAML mode.
  EXPECT_EQ(ErrorOf([] { Root("[1e400]", JSONOptions()); }),
            "Invalid float value \"1e400\": beyond the range of a double at line 1, column 2");
  // A value too small for a double reads as zero, as strtod gives it.
  EXPECT_EQ(Json("k: 1e-400"), R"({"k":0})");
}

TEST(YAMLParser, Documents) {
  auto none = TYAML::LoadAllFromString("");
  // An empty text gives one null document and not an empty list, so callers can take the first
  // element.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0]->GetIsNull());
  auto two = TYAML::LoadAllFromString("---\n---\n");
  // Each "---" opens a document even when nothing follows it. The size is asserted because the
  // next line would otherwise index past the end.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[1]->GetIsNull());
  // With several documents in the text, LoadFromString returns the first.
  EXPECT_EQ(TYAML::LoadFromString("a: 1\n---\nb: 2\n")->AsMapping()->GetCount(), 1);
  // The number in the message counts documents from 1.
  EXPECT_TRUE(StartsWith(ErrorOf([] { TYAML::LoadAllFromString("a: 1\n---\nb: [1,\n"); }), "Error in document 2: "));
  auto tagged = TYAML::LoadFromString("%TAG !e! tag:example.com,2000:\n---\nk: !e!foo v\n");
  // Two directives are present ahead of the one in the text, so the document's own entry is at
  // index 2.
  ASSERT_EQ(tagged->GetTagDirectives().size(), 3u);
  EXPECT_EQ(tagged->GetTagDirectives()[2]->ToString(), "!e! tag:example.com,2000:");
  // The node keeps its tag as written; the prefix from the directive is not put in its place.
  EXPECT_EQ(tagged->AsMapping()->GetValue("k")->GetTag(), "!e!foo");
  EXPECT_EQ(TYAML::LoadFromString("a: 1\n...\n")->AsMapping()->GetCount(), 1);
}

// A comment behind a value belongs to that value. Comments on lines of their own go to the
// collection that follows: "head" stands above the key and still ends up on the list, ahead of
// "inner". The sign and the blank after it are removed.
TEST(YAMLParser, CommentsAreKept) {
  auto m = Root("# head\nlist:\n  # inner\n  - a # item\n")->AsMapping();
  auto list = m->GetArray("list");
  EXPECT_EQ(list->GetItem(0)->GetComment(), "item");
  ASSERT_TRUE(list->GetHasComments());
  EXPECT_EQ(list->GetComments()[0], "head");
  EXPECT_EQ(list->GetComments()[1], "inner");
}

TEST(YAMLParser, StrictJSONMode) {
  auto j = JSONOptions();
  // The second entry is indented with a tab, which JSON mode accepts and YAML mode refuses as
  // indentation. The numbers are written anew from their values: 2.5e3 comes out as 2500 and -0 as
  // 0.
  EXPECT_EQ(Json("{\n  \"a\": [1, 2.5e3, -0],\n\t\"b\": {\"c\": null, \"d\": true}\n}", j),
            R"({"a":[1,2500,0],"b":{"c":null,"d":true}})");
  // The place of a missing element has its own text: at the start, between two commas, or before
  // the closing bracket. Values parted by a blank are reported together, as "1 2", at the column
  // of the first. An empty input is an error here, while YAML mode gives a null document.
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"{a: 1}", "Object keys must be quoted strings in JSON at line 1, column 2"},
      {"{\"a\": yes}", "Invalid literal value in JSON: \"yes\". JSON only supports true, false, null, numbers, and quoted strings. at line 1, column 7"},
      {"[0x10]", "Invalid number format in JSON: \"0x10\". JSON does not support hex, octal, or binary number literals. at line 1, column 2"},
      {"[1, , 2]", "Missing array element: consecutive commas are not allowed in JSON at line 1, column 5"},
      {"[1, 2, ]", "Missing array element: trailing comma is not allowed in JSON at line 1, column 8"},
      {"[, 1]", "Missing array element: array cannot start with comma in JSON at line 1, column 2"},
      {"[\"a\": 1]", "Invalid syntax: object key-value pairs are not allowed in JSON arrays at line 1, column 2"},
      {"[abc]", "Invalid literal value in JSON: \"abc\". JSON only supports true, false, null, numbers, and quoted strings. at line 1, column 2"},
      {"[+1]", "Invalid literal value in JSON: \"+1\". JSON only supports true, false, null, numbers, and quoted strings. at line 1, column 2"},
      {"[2.]", "Invalid literal value in JSON: \"2.\". JSON only supports true, false, null, numbers, and quoted strings. at line 1, column 2"},
      {"[1 2]", "Invalid literal value in JSON: \"1 2\". JSON only supports true, false, null, numbers, and quoted strings. at line 1, column 2"},
      {"[1] # c", "Comments are not valid in JSON at line 1, column 5"},
      {"", "Unexpected end of input in JSON at line 1, column 1"},
      {"1 2", "Invalid literal value in JSON: \"1 2\". JSON only supports true, false, null, numbers, and quoted strings. at line 1, column 1"},
      {"[\"a\tb\"]", "Invalid control character in JSON string at line 1, column 4"},
      {"\"a\": 1", "Invalid syntax: object key-value pairs must be inside braces in JSON at line 1, column 1"},
      {"[1]]", "Unexpected closing bracket \"]\" - no matching opening bracket at line 1, column 4"},
      {"- 1", "Unexpected character in JSON: \"-\" at line 1, column 1"},
      {"[&a 1]", "Unexpected character in JSON: \"&\" at line 1, column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Root(c.in, JSONOptions()); }), c.error) << c.in;
}

TEST(YAMLParser, BadInputFailsCleanly) {
  // Invalid UTF-8 reads as U+FFFD; a lone surrogate escape is kept as that
  // code unit.
  EXPECT_EQ(Root("k: a\xFF" "b")->AsMapping()->GetObjectString("k"), "a\xEF\xBF\xBD" "b");
  // The lone surrogate passes through reading and is written as an escape again, since it has no
  // valid UTF-8 form.
  EXPECT_EQ(TYAML::WriteToJSONString(Root("\"\\ud800\""), nullptr), "\"\\uD800\"");
  // 100,000 nested brackets: a clear error, not a crash.
  std::string deep(100000, '[');
  EXPECT_TRUE(StartsWith(ErrorOf([&] { Root(deep); }), "Maximum nesting depth exceeded"));
  std::string deepMaps;
  for (int i = 0; i < 100000; ++i) deepMaps += "{a: ";
  // The braces are never closed, yet the depth error is expected, so the limit must act on the way
  // down, before the end of the text is reached.
  EXPECT_TRUE(StartsWith(ErrorOf([&] { Root(deepMaps); }), "Maximum nesting depth exceeded"));
  // An alias bomb fails at load instead of expanding for ever later.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  std::string prev = "a";
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    // For "b" this builds "*a, *a" and so on, ten times; prev then moves on, so the next line
    // refers to "b".
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = std::string(1, c);
  }
  // Aliases share their node, so loading alone would use little memory. The limit has to count
  // what an expansion would yield.
  EXPECT_TRUE(StartsWith(ErrorOf([&] { Root(bomb); }), "Alias expansion limit exceeded"));
  // A 100 MB scalar reads whole.
  std::string big = "k: ";
  // 100u << 20 is 104,857,600 characters; the comparison below needs each of them to be present in
  // the stored value.
  big.append(100u << 20, 'x');
  EXPECT_EQ(Root(big)->AsMapping()->GetValue("k")->GetRawValue().size(), 100u << 20);
}
