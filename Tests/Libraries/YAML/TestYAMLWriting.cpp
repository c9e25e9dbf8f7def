// The YAML and JSON writers, the entry points, and the round trip of
// generated documents through the writer and the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "RTL/Kestro.RTL.Streams.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Classes.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Options.h"
#include "Libraries/YAML/TestYAMLSupport.h"

using namespace Kestro::YAML;
using namespace Kestro::Core;
using YAMLTest::ErrorOf;

namespace {

// Returns a new document on each call, so a test can change its options without touching another
// test's sample. The scalars come before one nested sequence, whose layout is the part that
// differs between the block and mixed formats.
TRef<IYAMLDocument> Sample() {
  auto doc = TYAML::CreateMapping();
  auto m = doc->AsMapping();
  m->SetObjectString("name", "x");
  m->SetObjectInt("n", 5);
  m->SetObjectBool("ok", true);
  // The last argument of the AddOrSet and Add calls is the tag; an empty one leaves the node
  // untagged.
  auto list = m->AddOrSetSequence("list", std::string());
  list->AddValue(int32_t{1}, std::string());
  list->AddValue(int32_t{2}, std::string());
  return doc;
}

// Only builds the path and creates nothing. The same name gives the same path on every run, so a
// file left by an earlier run may still be there.
std::string TempFile(const std::string& name) {
  return (std::filesystem::path(KESTRO_TEST_BINARY_DIR) / ("yaml-" + name)).string();
}

// Reads the raw bytes, so line ends and a byte-order mark stay visible to the comparison. The view
// is copied into a string because the stream ends with this function.
std::string FileBytes(const std::string& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  return std::string(m.View());
}

}  // namespace

TEST(YAMLWriter, BlockAndMixedLayouts) {
  auto doc = Sample();
  EXPECT_EQ(doc->ToYAMLString(), "name: x\r\nn: 5\r\nok: true\r\nlist:\r\n  - 1\r\n  - 2\r\n");
  // Mixed puts a collection on one line when it holds only scalars. The root here holds a list, so
  // it stays in block form and only the list becomes `[1, 2]`; the all-scalar root of `small`
  // becomes flow as a whole.
  doc->GetOptions()->SetFormat(TYAMLOutputFormat::yofMixed);
  EXPECT_EQ(doc->ToYAMLString(), "name: x\r\nn: 5\r\nok: true\r\nlist: [1, 2]\r\n");
  auto small = TYAML::LoadFromString("a: 1\nb: x\nc: null\n");
  small->GetOptions()->SetFormat(TYAMLOutputFormat::yofMixed);
  EXPECT_EQ(small->ToYAMLString(), "{a: 1, b: x, c: null}\r\n");
  auto flow = TYAML::LoadFromString("a: [1, {b: 2}]\n");
  flow->GetOptions()->SetFormat(TYAMLOutputFormat::yofFlow);
  EXPECT_EQ(flow->ToYAMLString(), "{a: [1, {b: 2}]}\r\n");
}

TEST(YAMLWriter, QuotingOfStrings) {
  // Text that could be taken for another type or for YAML syntax gets single quotes, with an inner
  // quote doubled. Text that needs an escape gets double quotes: line breaks, tabs, backslashes,
  // control characters, U+2028, and the bytes ED A0 80, which encode the lone surrogate D800.
  struct Case {
    std::string text, written;
  } cases[] = {
      {"123", "'123'"}, {"true", "'true'"}, {"True", "'True'"}, {"plain text", "plain text"},
      {"a\nb", "\"a\\nb\""}, {"it's", "'it''s'"}, {"", "''"}, {"Yes", "'Yes'"}, {"2001-12-14", "'2001-12-14'"},
      {"0o17", "'0o17'"}, {".inf", "'.inf'"}, {"-abc", "'-abc'"}, {"- x", "'- x'"}, {"? x", "'? x'"},
      {"---", "'---'"}, {"12east", "'12east'"}, {"$(Path)", "'$(Path)'"}, {"a: b", "'a: b'"},
      {"back\\slash", "\"back\\\\slash\""}, {"tab\there", "\"tab\\there\""}, {"\x01", "\"\\x01\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"}, {"\xED\xA0\x80", "\"\\uD800\""}, {"x\xE2\x80\xA8y", "\"x\\Ly\""},
  };
  for (const auto& c : cases) {
    auto m = TYAML::CreateMapping();
    m->AsMapping()->SetObjectString("k", c.text);
    EXPECT_EQ(m->ToYAMLString(), "k: " + c.written + "\r\n") << c.text;
  }
  auto q = TYAML::CreateMapping();
  q->AsMapping()->SetObjectString("k", "v");
  // With this option on, keys are quoted as well as values, even when plain text would do.
  q->GetOptions()->SetQuoteStrings(true);
  EXPECT_EQ(q->ToYAMLString(), "'k': 'v'\r\n");
}

TEST(YAMLWriter, NullsTagsCommentsAndBlockScalars) {
  // By default a null is written as nothing after the colon, which leaves the space before the
  // line end. The second write below uses the same document, which shows that options take effect
  // at each write.
  auto doc = TYAML::LoadFromString("k:\nt: !!int 5\nc: v # note\n");
  EXPECT_EQ(doc->ToYAMLString(), "k: \r\nt: !!int 5\r\nc: v # note\r\n");
  doc->GetOptions()->SetEmitExplicitNull(true);
  doc->GetOptions()->SetEmitTags(false);
  EXPECT_EQ(doc->ToYAMLString(), "k: null\r\nt: 5\r\nc: v # note\r\n");
  // A tag the reader could not read back is left out; a tagged null is
  // spelled out so that the tag cannot reach the next line.
  auto t = TYAML::CreateMapping();
  t->AsMapping()->AddOrSetValue("k", int32_t{1}, std::string("!<open"));
  t->AsMapping()->AddOrSetValue("n", std::string(), std::string("!x"));
  EXPECT_EQ(t->ToYAMLString(), "k: 1\r\nn: !x null\r\n");
  // Numbers are written from their parsed value and not from their source text: `0x1F` comes back
  // as 31, `-007` as -7 and `+5` as 5.
  auto f = TYAML::LoadFromString("x: .inf\ny: 0x1F\nz: -007\nw: +5\nv: -12\nu: 0\n");
  EXPECT_EQ(f->ToYAMLString(), "x: .inf\r\ny: 31\r\nz: -7\r\nw: 5\r\nv: -12\r\nu: 0\r\n");
  auto b = TYAML::CreateMapping();
  b->AsMapping()->SetObjectString("k", "a\nb");
  // With the default style this text would be written as the double-quoted `"a\nb"`. The literal
  // style puts each line below the key, and `|-` tells the reader that no line break follows the
  // last one.
  b->GetOptions()->SetBlockScalarStyle(TYAMLBlockScalarStyle::bssLiteral);
  b->GetOptions()->SetBlockChompingIndicator(TYAMLBlockChompingIndicator::bciStrip);
  EXPECT_EQ(b->ToYAMLString(), "k: |-\r\n  a\r\n  b\r\n");
  // A comment ahead of the first key does not stay at the top of the text: it is written inside
  // `m`, above `a`.
  auto commented = TYAML::LoadFromString("# top\nm:\n  a: 1\n");
  EXPECT_EQ(commented->ToYAMLString(), "m:\r\n  # top\r\n  a: 1\r\n");
}

TEST(YAMLWriter, SequencesSetsAndEmptyCollections) {
  // A filled mapping starts on the dash line, while a nested sequence moves to the line below,
  // even when empty. An empty mapping stays beside the dash here, but as the value of a key it
  // goes on its own line, as the last case shows.
  auto s = TYAML::LoadFromString("- a: 1\n  b: 2\n- []\n- {}\n- - x\n");
  EXPECT_EQ(s->ToYAMLString(), "- a: 1\r\n  b: 2\r\n-\r\n  []\r\n- {}\r\n-\r\n  - x\r\n");
  auto set = TYAML::CreateSet();
  set->AsSet()->AddValue("x", std::string());
  set->AsSet()->AddValue("y", std::string());
  // The mapping is already in the set when AddMapping returns it, so the key set afterwards shows
  // in the output. Collections inside a set are written in flow form to stay on the `? ` line.
  set->AsSet()->AddMapping(std::string())->SetObjectInt("k", 1);
  EXPECT_EQ(set->ToYAMLString(), "? x\r\n? y\r\n? {k: 1}\r\n");
  EXPECT_EQ(TYAML::CreateSet()->ToYAMLString(), "[]\r\n");
  auto e = TYAML::LoadFromString("m: {}\n");
  EXPECT_EQ(e->ToYAMLString(), "m:\r\n  {}\r\n");
}

TEST(YAMLWriter, DocumentsDirectivesAndMarkers) {
  auto doc = Sample();
  doc->GetOptions()->SetEmitDocumentMarkers(true);
  std::string text = doc->ToYAMLString();
  EXPECT_EQ(text.substr(0, 5), "---\r\n");
  EXPECT_EQ(text.substr(text.size() - 5), "...\r\n");
  auto y = Sample();
  // A directive must be closed by `---`, so that marker appears although markers were not asked
  // for, but no `...` does. The 16 characters compared are 11 for `%YAML 1.2` with its line end
  // and 5 for the marker line.
  y->GetOptions()->SetEmitYAMLDirective(true);
  text = y->ToYAMLString();
  EXPECT_EQ(text.substr(0, 16), "%YAML 1.2\r\n---\r\n");
  EXPECT_EQ(text.find("..."), std::string::npos);
  auto t = TYAML::LoadFromString("a: 1\n");
  // The document has no tag directives to write, yet the option alone still brings out the `---`
  // line.
  t->GetOptions()->SetEmitTagDirectives(true);
  EXPECT_EQ(t->ToYAMLString(), "---\r\na: 1\r\n");
  auto t2 = TYAML::LoadFromString("%TAG !e! tag:e.com:\n---\na: 1\n");
  t2->GetOptions()->SetEmitTagDirectives(true);
  t2->GetOptions()->SetEmitYAMLDirective(true);
  t2->GetOptions()->SetEmitDocumentMarkers(true);
  EXPECT_EQ(t2->ToYAMLString(), "%YAML 1.2\r\n%TAG !e! tag:e.com:\r\n---\r\na: 1\r\n...\r\n");
  std::string file = TempFile("doc.yaml");
  t2->WriteToFile(file);
  TMemoryStream m;
  TYAML::WriteToStream(t2, m);
  EXPECT_EQ(FileBytes(file), std::string(m.View()));
}

TEST(YAMLJSONWriter, CompactPrettyAndScalars) {
  auto doc = TYAML::LoadFromString("a: 1\nb: [true, null]\n");
  // Compact output has no spaces or line breaks. Pretty output indents by two spaces, ends lines
  // with CRLF and puts no line end after the closing brace.
  doc->GetOptions()->SetPrettyPrint(false);
  EXPECT_EQ(TYAML::WriteToJSONString(doc), R"({"a":1,"b":[true,null]})");
  doc->GetOptions()->SetPrettyPrint(true);
  EXPECT_EQ(TYAML::WriteToJSONString(doc), "{\r\n  \"a\": 1,\r\n  \"b\": [\r\n    true,\r\n    null\r\n  ]\r\n}");
  auto e = TYAML::LoadFromString("a: {}\nb: []\n");
  EXPECT_EQ(TYAML::WriteToJSONString(e), "{\r\n  \"a\": {},\r\n  \"b\": []\r\n}");
  auto s = TYAML::LoadFromString("- \"\\t\\x01\"\n- 2001-12-14\n- .nan\n- -.inf\n- 1.5\n- !!set {a: 1}\n");
  s->GetOptions()->SetPrettyPrint(false);
  // Non-finite numbers have no JSON form: they are written as null.
  EXPECT_EQ(TYAML::WriteToJSONString(s), R"(["\t\u0001","2001-12-14",null,null,1.5,["a"]])");
  EXPECT_EQ(TYAML::WriteToJSONString(TYAML::LoadFromString("'x'")), "\"x\"");
}

TEST(YAMLEntryPoints, FilesStreamsAndManyDocuments) {
  std::string json = TempFile("x.JSON");
  // The extension turns on JSON mode whatever its case, so the unquoted key is refused. The next
  // checks make sure this did not leak into the default options: the same text still loads as
  // YAML.
  ReplaceFileContents(json, "{a: 1}");
  EXPECT_TRUE(YAMLTest::StartsWith(ErrorOf([&] { TYAML::LoadFromFile(json); }), "Object keys must be quoted strings"));
  EXPECT_FALSE(TYAML::DefaultParserOptions()->GetJSONMode());
  EXPECT_EQ(TYAML::LoadFromString("{a: 1}")->AsMapping()->GetObjectInt("a"), 1);
  // Options passed by the caller are changed by the load itself, and stay in JSON mode even though
  // it throws.
  auto mine = TYAML::CreateParserOptions();
  EXPECT_THROW(TYAML::LoadFromFile(json, mine), EYAMLParseException);
  EXPECT_TRUE(mine->GetJSONMode());

  std::string yaml = TempFile("utf16.yaml");
  // The length is given because the text contains zero bytes: two for the byte-order mark and two
  // for each of four characters make 10. The literal is split after `\xFE` because the `a` would
  // otherwise be read as another hex digit.
  ReplaceFileContents(yaml, std::string("\xFF\xFE" "a\0:\0 \0\xE9\0", 10));
  EXPECT_EQ(TYAML::LoadFromFile(yaml)->AsMapping()->GetObjectString("a"), "\xC3\xA9");

  TYAMLDocuments none;
  EXPECT_EQ(TYAML::WriteToString(none), "");
  std::string noFile = TempFile("none.yaml");
  // Clears a leftover from an earlier run, which would make the check below fail. Writing an empty
  // list must not create a file.
  std::filesystem::remove(noFile);
  TYAML::WriteToFile(none, noFile);
  EXPECT_FALSE(std::filesystem::exists(noFile));

  auto docs = TYAML::LoadAllFromString("a: 1\n---\nb: 2\n");
  EXPECT_EQ(TYAML::WriteToString(docs), "---\r\na: 1\r\n...\r\n\r\n---\r\nb: 2\r\n...\r\n");
  EXPECT_TRUE(docs[0]->GetOptions()->GetEmitDocumentMarkers());
  // Only the first document is set to compact, yet the whole array comes out compact: its options
  // govern the joint output. The byte-order mark works the same way and appears once, at the very
  // start.
  docs[0]->GetOptions()->SetPrettyPrint(false);
  EXPECT_EQ(TYAML::WriteToJSONString(docs), R"([{"a":1},{"b":2}])");
  docs[0]->GetOptions()->SetWriteBOM(true);
  TMemoryStream stream;
  TYAML::WriteToStream(docs, stream);
  std::string bytes(stream.View());
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(bytes.find("\xEF\xBB\xBF", 1), std::string::npos);
  // Writing leaves the position at the end, so the stream must be rewound before it is read.
  stream.SetPosition(0);
  EXPECT_EQ(TYAML::LoadAllFromStream(stream).size(), 2u);

  // UTF-16 output with its byte-order mark reads back through the stream
  // reader's detection.
  auto utf16 = TYAML::LoadFromString("k: caf\xC3\xA9\n");
  utf16->GetOptions()->SetEncoding(TEncoding::Unicode());
  utf16->GetOptions()->SetWriteBOM(true);
  TMemoryStream wide;
  TYAML::WriteToStream(utf16, wide);
  EXPECT_EQ(std::string(wide.View()), std::string("\xFF\xFEk\0:\0 \0c\0a\0f\0\xE9\0\r\0\n\0", 20));
  wide.SetPosition(0);
  EXPECT_EQ(TYAML::LoadFromStream(wide)->AsMapping()->GetObjectString("k"), "caf\xC3\xA9");
}

TEST(YAMLWriter, CollectionsThatHoldThemselvesFailCleanly) {
  auto doc = TYAML::CreateMapping();
  auto m = doc->AsMapping();
  // The mapping now contains itself, so a walk down the tree would never end. The depth limit must
  // turn this into an exception in both writers and in the recursive query.
  m->SetObject("self", m);
  EXPECT_EQ(ErrorOf([&] { doc->ToYAMLString(); }), "Maximum nesting depth exceeded");
  EXPECT_EQ(ErrorOf([&] { TYAML::WriteToJSONString(doc); }), "Maximum nesting depth exceeded");
  EXPECT_EQ(ErrorOf([&] { doc->Query("$..x"); }), "Maximum nesting depth exceeded");
  m->Clear();  // breaks the cycle so that the mapping is freed
}

namespace {

// Documents made of random strings, numbers, Booleans and nulls in nested
// mappings and sequences.
class TGenerator {
 public:
  // std::mt19937 gives the same numbers for the same seed on every platform, so the seed in a
  // failure message is enough to rebuild the document.
  explicit TGenerator(unsigned seed) : FRandom(seed) {}

  // Joins zero to five pieces, so empty strings occur. Harmless pieces can combine into text that
  // needs quoting: `-` and a space make a sequence dash, `0x` and `12` make a hex number.
  std::string Text() {
    static const char* const pieces[] = {
        "a", "Z", " ", "-", "?", ":", "#", "'", "\"", "\\", "\n", "\t", "1", "0x", "0o", ".", "e", "yes", "No",
        "Null", "true", "~", "[", "]", "{", "}", ",", "&", "*", "!", "%", "@", "`", "|", ">", "$(", ")",
        "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "\xC2\xA0", "12", "2001-12-14", ".inf", "---", "...",
        "<", "=", "\r", "\x01", "\x7F", "_", "+", "/", "12east", "-abc", "\xED\xA0\x80"};
    std::string s;
    int n = Pick(6);
    for (int i = 0; i < n; ++i) s += pieces[Pick(static_cast<int>(std::size(pieces)))];
    return s;
  }

  void Fill(const TRef<IYAMLMapping>& m, int depth) {
    int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) {
      std::string key = Text();
      // Cases 5 and 6 nest further. Beyond depth 3 only the five scalar cases can be picked, which
      // ends the recursion: the deepest collections are at depth 4.
      switch (Pick(depth > 3 ? 5 : 7)) {
        case 0: m->SetObjectString(key, Text()); break;
        // Shifts the generator's range of 0 to 4294967295 down by 2^31, giving -2147483648 to
        // 2147483647.
        case 1: m->SetObjectLong(key, static_cast<int64_t>(FRandom()) - (1ll << 31)); break;
        case 2: m->SetObjectFloat(key, Double()); break;
        case 3: m->SetObjectBool(key, Pick(2) == 0); break;
        // Empty text makes a null here, whereas SetObjectString in case 0 would store an empty
        // string.
        case 4: m->AddOrSetValue(key, std::string(), std::string()); break;
        case 5: Fill(m->AddOrSetMapping(key, std::string()), depth + 1); break;
        default: Fill(m->AddOrSetSequence(key, std::string()), depth + 1); break;
      }
    }
  }

  void Fill(const TRef<IYAMLSequence>& s, int depth) {
    // Zero to three items, so empty sequences are covered too; the mapping version makes at least
    // one entry.
    int n = Pick(4);
    for (int i = 0; i < n; ++i) {
      switch (Pick(depth > 3 ? 5 : 7)) {
        case 0: s->AddValue(Text(), std::string()); break;
        case 1: s->AddValue(static_cast<int64_t>(Pick(1000000)) - 500000, std::string()); break;
        case 2: s->AddValue(Double(), std::string()); break;
        case 3: s->AddValue(Pick(2) == 0, std::string()); break;
        case 4: s->AddValue(TRef<IYAMLValue>(TYAMLValue::CreateNull()->Intf())); break;
        case 5: Fill(s->AddMapping(std::string()), depth + 1); break;
        default: Fill(s->AddSequence(std::string()), depth + 1); break;
      }
    }
  }

 private:
  // Returns 0 to n - 1; `n` must be above zero because of the modulo.
  int Pick(int n) { return static_cast<int>(FRandom() % static_cast<unsigned>(n)); }
  double Double() {
    static const double specials[] = {0.5, -1e20, 1.5e-7, 3.14159, HUGE_VAL, -HUGE_VAL, 1e300, 0.1};
    return specials[Pick(static_cast<int>(std::size(specials)))];
  }
  std::mt19937 FRandom;
};

// Structure and values compared through the JSON text of both (NaN-free).
std::string Canonical(const TRef<IYAMLDocument>& doc) {
  auto o = TYAML::CreateWriterOptions();
  o->SetPrettyPrint(false);
  std::string types;
  std::function<void(const TRef<IYAMLValue>&)> walk = [&](const TRef<IYAMLValue>& v) {
    types += std::to_string(static_cast<int>(v->GetValueType()));
    // JSON writes both infinities as null, so the float's own text is added to tell them apart.
    // The type number likewise separates a date from a string with the same characters.
    if (v->IsFloat()) types += "=" + YAMLFloatToStr(v->AsFloat());
    if (auto* s = AsNodeObject(v.Get())->AsSequenceObject())
      for (const auto& i : s->Items()) walk(TRef<IYAMLValue>(i->Intf()));
    if (auto* m = AsNodeObject(v.Get())->AsMappingObject())
      for (const auto& p : m->Pairs()) walk(TRef<IYAMLValue>(p.second->Intf()));
  };
  walk(doc->GetRoot());
  return TYAML::WriteToJSONString(doc->GetRoot(), o) + "|" + types;
}

}  // namespace

TEST(YAMLWriter, EveryWrittenDocumentReadsBackEqual) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    TGenerator gen(seed);
    auto doc = TYAML::CreateMapping();
    gen.Fill(doc->AsMapping(), 0);
    for (auto format : {TYAMLOutputFormat::yofBlock, TYAMLOutputFormat::yofMixed, TYAMLOutputFormat::yofFlow}) {
      doc->GetOptions()->SetFormat(format);
      std::string text = doc->ToYAMLString();
      TRef<IYAMLDocument> back;
      std::string error = ErrorOf([&] { back = TYAML::LoadFromString(text); });
      // Stops the test on a failed load, since `back` would still be empty when Canonical uses it.
      ASSERT_EQ(error, "no exception") << "seed " << seed << "\n" << text;
      ASSERT_EQ(Canonical(back), Canonical(doc)) << "seed " << seed << "\n" << text;
    }
    // The JSON output reads back in strict JSON mode (null in place of
    // non-finite numbers).
    std::string json = TYAML::WriteToJSONString(doc);
    // Only checks that the strict reader accepts the text. The values are not compared, because
    // infinities have become null.
    std::string error = ErrorOf([&] { TYAML::LoadFromString(json, YAMLTest::JSONOptions()); });
    ASSERT_EQ(error, "no exception") << "seed " << seed << "\n" << json;
  }
}
