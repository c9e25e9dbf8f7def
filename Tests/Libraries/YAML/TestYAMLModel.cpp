// The document model: typed reads, tag conversion, sets, mappings, parent
// links, and the option objects.
#include <gtest/gtest.h>

#include <cmath>

#include "Libraries/YAML/Kestro.Libraries.YAML.Classes.h"
#include "Libraries/YAML/TestYAMLSupport.h"

using namespace Kestro::YAML;
using namespace Kestro::Core;
using YAMLTest::ErrorOf;

namespace {
// Just the node is returned and the document handle is dropped here, so the tests rely on the
// reference alone to keep the node alive.
TRef<IYAMLSequence> NewSequence() { return TYAML::CreateSequence()->AsSequence(); }
TRef<IYAMLMapping> NewMapping() { return TYAML::CreateMapping()->AsMapping(); }
// Makes a node directly, without the parser, so type and text need not agree. Tests use this to
// pair a type with text it would not normally get, such as vtNull with "x".
TRef<IYAMLValue> Scalar(TYAMLValueType t, const std::string& text) {
  return TRef<IYAMLValue>(MakeObject<TYAMLValue>(nullptr, t, text, std::string())->Intf());
}
}  // namespace

TEST(YAMLModel, IntegerReads) {
  // Surrounding spaces are ignored and empty text reads as 0. A value above the signed range
  // wraps: 18446744073709551615 has all 64 bits set and gives -1. 0xFFFFFFFF also gives -1, as a
  // 32-bit pattern.
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"0x1F", 31}, {"0o17", 15}, {"0b101", 5}, {" 42 ", 42}, {"", 0}, {"-7", -7}, {"+7", 7},
               {"0xFFFFFFFF", -1}, {"18446744073709551615", -1}, {"9223372036854775807", INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(Scalar(TYAMLValueType::vtInteger, c.text)->AsInteger(), c.value) << c.text;
  EXPECT_EQ(ErrorOf([] { Scalar(TYAMLValueType::vtInteger, "0o19")->AsInteger(); }),
            "Invalid octal digit \"9\" in value \"0o19\"");
  EXPECT_EQ(ErrorOf([] { Scalar(TYAMLValueType::vtInteger, "0b102")->AsInteger(); }),
            "Invalid binary digit \"2\" in value \"0b102\"");
  // 65 binary digits don't fit in 64 bits, and here the read fails instead of wrapping.
  EXPECT_EQ(ErrorOf([] { Scalar(TYAMLValueType::vtInteger, "0b" + std::string(65, '1'))->AsInteger(); }),
            "'0b" + std::string(65, '1') + "' is not a valid integer value");
  // The type decides, not the text: a string node is refused even though "1" looks like a number.
  EXPECT_EQ(ErrorOf([] { Scalar(TYAMLValueType::vtString, "1")->AsInteger(); }), "Value is not an integer");
}

// Canonical means that the text is exactly what YAMLFloatToStr gives for its value. The first loop
// checks both halves of that, the verdict and the round trip.
TEST(YAMLModel, CanonicalFloatTextsRenderAsThemselves) {
  for (const char* t : {"12.25", "-0.5", "0.0001", "12345678901234.5", "0.12345678901234", "99.9"}) {
    EXPECT_TRUE(IsCanonicalFloatText(t)) << t;
    EXPECT_EQ(YAMLFloatToStr(Scalar(TYAMLValueType::vtFloat, t)->AsFloat()), t);
  }
  // Each text breaks the form in one way, for instance by a trailing zero, a leading zero, an
  // exponent or a missing digit beside the point. Length counts too: 12345678901234.5 with 15
  // digits passes above, while 123456789012345.5 with 16 does not.
  for (const char* t : {"1.50", "0.00001", "01.5", "1e5", "1.", ".5", "123456789012345.5", "12.3456789012345678", " 1.5"})
    EXPECT_FALSE(IsCanonicalFloatText(t)) << t;
}

TEST(YAMLModel, OtherTypedReads) {
  EXPECT_TRUE(std::isinf(Scalar(TYAMLValueType::vtFloat, ".INF")->AsFloat()));
  EXPECT_LT(Scalar(TYAMLValueType::vtFloat, "-.inf")->AsFloat(), 0);
  EXPECT_TRUE(std::isnan(Scalar(TYAMLValueType::vtFloat, ".nan")->AsFloat()));
  // Not-a-number has no currency value and reads as 0 instead of failing.
  EXPECT_EQ(Scalar(TYAMLValueType::vtFloat, ".nan")->AsCurrency().Scaled, 0);
  // Scaled counts ten-thousandths: 1.23456 is 12345.6 of them, rounded to 12346.
  EXPECT_EQ(Scalar(TYAMLValueType::vtFloat, "1.23456")->AsCurrency().Scaled, 12346);
  EXPECT_TRUE(Scalar(TYAMLValueType::vtBoolean, "Yes")->AsBoolean());
  EXPECT_TRUE(Scalar(TYAMLValueType::vtBoolean, "ON")->AsBoolean());
  EXPECT_FALSE(Scalar(TYAMLValueType::vtBoolean, "y")->AsBoolean());
  // A null node reads as empty text whatever raw text it was made with.
  EXPECT_EQ(Scalar(TYAMLValueType::vtNull, "x")->AsString(), "");
  EXPECT_EQ(ErrorOf([] { Scalar(TYAMLValueType::vtString, "x")->AsMapping(); }), "Value is not a mapping : ");
  EXPECT_EQ(ErrorOf([] { Scalar(TYAMLValueType::vtString, "x")->GetValue("k"); }),
            "Cannot access Values on non-mapping type");
  EXPECT_EQ(ErrorOf([] { NewSequence()->GetValue("k"); }),
            "Cannot access Values on sequence type. Use Nodes[index] instead.");
  TRef<IYAMLValue> out;
  // The Try form still throws when the node is not a mapping. Its false result is kept for a
  // missing key.
  EXPECT_EQ(ErrorOf([&] { Scalar(TYAMLValueType::vtString, "x")->TryGetValue("k", out); }),
            "Cannot access values on non-mapping type");
  // A set counts as a collection but not as a sequence, so code that handles both has to go
  // through AsCollection.
  auto set = TYAML::CreateSet()->GetRoot();
  EXPECT_EQ(ErrorOf([&] { set->AsSequence(); }), "Value is not a sequence");
  EXPECT_TRUE(set->AsCollection());
}

TEST(YAMLModel, TagConversionAndToString) {
  auto seq = NewSequence();
  // The text is checked against its tag while the value is being added, not later when it is read.
  EXPECT_EQ(ErrorOf([&] { seq->AddValue(std::string("abc"), std::string("!!int")); }),
            "Invalid integer value \"abc\" for !!int tag");
  // The tag outweighs the C++ type: the integer 12 under !!str becomes a string node with the text
  // "12".
  auto n = seq->AddValue(int32_t{12}, std::string("!!str"));
  EXPECT_EQ(n->GetValueType(), TYAMLValueType::vtString);
  EXPECT_EQ(n->GetRawValue(), "12");
  EXPECT_EQ(seq->AddValue(std::string("42"), std::string("!!int"))->ToString(), "!!int 42");
  EXPECT_EQ(ErrorOf([&] { seq->AddValue(std::string(".inf"), std::string("!!float")); }),
            "Invalid float value \".inf\" for !!float tag");
  EXPECT_EQ(ErrorOf([&] { seq->AddValue(std::string("maybe"), std::string("!!bool")); }),
            "Invalid boolean value \"maybe\" for !!bool tag");
  // Under !!null the given text is thrown away, so the raw value is empty as well.
  auto nul = seq->AddValue(std::string("x"), std::string("!!null"));
  EXPECT_TRUE(nul->IsNull());
  EXPECT_EQ(nul->GetRawValue(), "");
  EXPECT_EQ(seq->AddValue(0.0, false, std::string())->ToString(), "[Unknown]");
  n->SetTag("!x");
  EXPECT_TRUE(n->GetTagInfo()->IsLocalTag());
  n->ClearTag();
  // After ClearTag there is no tag info object at all, so callers must test for null before using
  // it.
  EXPECT_EQ(n->GetTagInfo().Get(), nullptr);
}

TEST(YAMLModel, SequenceAccess) {
  auto seq = NewSequence();
  seq->AddValue("a", std::string());
  seq->AddValue(int64_t{5}, std::string());
  seq->AddValue(true, std::string());
  // Reading past the end through GetItem hands out a null node without adding it, so the count
  // stays 3.
  EXPECT_TRUE(seq->GetItem(5)->IsNull());
  EXPECT_EQ(seq->GetCount(), 3);
  // The typed getters are stricter than GetItem and throw for an index past the end. A negative
  // index gives the same message, which names the count.
  EXPECT_EQ(ErrorOf([&] { seq->GetString(5); }), "Index > 3");
  EXPECT_EQ(ErrorOf([&] { seq->GetString(-1); }), "Index > 3");
  EXPECT_EQ(seq->GetLong(1), 5);
  seq->SetFloat(1, 2.5);
  EXPECT_EQ(seq->GetFloat(1), 2.5);
  // An empty string set this way stays a string and does not turn into a null.
  seq->SetString(0, "");
  EXPECT_TRUE(seq->GetItem(0)->IsString());
  EXPECT_EQ(ErrorOf([&] { seq->AddValue(TRef<IYAMLValue>()); }), "cannot add nil to sequence");
}

TEST(YAMLModel, SetMembers) {
  auto set = TYAML::CreateSet()->AsSet();
  // Members are compared by their text without regard to case or type. "apple" repeats "Apple" and
  // the string "1" repeats the number 1, which leaves two.
  set->AddValue("Apple", std::string());
  set->AddValue("apple", std::string());
  set->AddValue(int32_t{1}, std::string());
  set->AddValue("1", std::string());
  EXPECT_EQ(set->GetCount(), 2);
  auto empty = TYAML::CreateSet()->AsSet();
  // A null and an empty mapping together make up a single member.
  empty->AddValue(TRef<IYAMLValue>(TYAMLValue::CreateNull()->Intf()));
  empty->AddMapping(std::string());
  EXPECT_EQ(empty->GetCount(), 1);
  // A set passes over a missing reference, where a sequence throws.
  empty->AddValue(TRef<IYAMLValue>());  // ignored
}

TEST(YAMLModel, MappingAccess) {
  auto m = NewMapping();
  // Empty text given to AddOrSetValue makes a null node, while SetObjectString below keeps it as
  // an empty string.
  EXPECT_TRUE(m->AddOrSetValue("e", std::string(), std::string())->IsNull());
  m->SetObjectString("s", "");
  EXPECT_TRUE(m->GetValue("s")->IsString());
  m->SetObjectInt("b", 1);
  m->SetObjectInt("a", 2);
  m->SetObjectInt("b", 3);
  // Keys keep the order of their first insertion: e, s, b, a. Setting b again changes its value
  // but not its place.
  EXPECT_EQ(m->GetKey(2), "b");
  EXPECT_EQ(m->GetKey(3), "a");
  EXPECT_EQ(m->GetObjectInt("b"), 3);
  // Reading a missing key through a typed getter adds it with a zero value, as the ContainsKey
  // check after it shows. Use TryGetValue to look without changing the mapping.
  EXPECT_EQ(m->GetObjectInt("missing"), 0);
  EXPECT_TRUE(m->ContainsKey("missing"));
  EXPECT_EQ(m->GetObjectFloat("f"), 0.0);
  EXPECT_TRUE(m->GetValue("f")->IsFloat());
  TRef<IYAMLValue> v;
  // On failure the result is a null node, not an empty reference, and the key is not added.
  EXPECT_FALSE(m->TryGetValue("nope", v));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->IsNull());
  EXPECT_FALSE(m->ContainsKey("nope"));
  EXPECT_THROW(m->GetKey(99), EArgumentOutOfRangeException);
  // Many keys go through the hashed index.
  for (int i = 0; i < 200; ++i) m->SetObjectInt("k" + std::to_string(i), i);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(m->GetObjectInt("k" + std::to_string(i)), i);
  m->Clear();
  EXPECT_EQ(m->GetCount(), 0);
  // Clear has to empty the index along with the entries, or old keys would still be found.
  EXPECT_FALSE(m->ContainsKey("k1"));
}

TEST(YAMLModel, MergeMapping) {
  auto target = NewMapping();
  target->SetObjectInt("a", 2);
  auto source = NewMapping();
  source->SetObjectInt("a", 1);
  source->SetObjectBool("b", true);
  // MergeMapping belongs to a private interface of the same object, so it is reached by a cast.
  // Both references share the one mapping, and the merge shows up in target.
  TRef<IYAMLMappingPrivate> priv(dynamic_cast<IYAMLMappingPrivate*>(target.Get()));
  priv->MergeMapping(source);
  // Keys already present win over merged ones, so a stays 2 and just b is taken over.
  EXPECT_EQ(target->GetObjectInt("a"), 2);
  EXPECT_EQ(target->GetValue("b")->GetRawValue(), "True");
}

// A load keeps long texts and keys in memory of its own that lives as long
// as any node of the load: nodes handed to another document, and texts
// merged into one, stay whole after the loaded document is gone.
TEST(YAMLModel, LoadedTextsOutliveTheirDocument) {
  const std::string key = "a key longer than fifteen bytes", value = "a value longer than fifteen bytes";
  const std::string text = "{\"" + key + "\": \"" + value + "\", \"inner\": {\"" + key + "\": \"" + value + "\"}}";
  // Runs once with JSON options and once with none, so that both ways of loading are covered.
  for (bool json : {true, false}) {
    auto options = json ? YAMLTest::JSONOptions() : nullptr;
    // Merged texts are copies: the loaded document is gone with its memory.
    auto target = NewMapping();
    TRef<IYAMLMappingPrivate> priv(dynamic_cast<IYAMLMappingPrivate*>(target.Get()));
    // The loaded document is a temporary and is gone at the end of this statement, before the
    // texts are checked.
    priv->MergeMapping(TYAML::LoadFromString("{\"" + key + "\": \"" + value + "\"}", options)->AsMapping());
    EXPECT_EQ(target->GetKey(0), key);
    EXPECT_EQ(target->GetValue(key)->GetRawValue(), value);
    // A loaded node handed on keeps its load's memory.
    TRef<IYAMLMapping> moved = TYAML::LoadFromString(text, options)->AsMapping()->GetObj("inner");
    // By now the document's own handle is gone, and moved is the one reference left into that
    // load.
    EXPECT_EQ(moved->GetKey(0), key);
    EXPECT_EQ(moved->GetValue(key)->GetRawValue(), value);
  }
}

// Texts larger than a chunk of the load's memory, of any length, leave the
// nodes after them whole (a text of an odd length ends its chunk there).
TEST(YAMLModel, LongTextsAndTheNodesAfterThem) {
  // All three lengths are odd. The second long text below has one more character, so each round
  // also covers an even length.
  for (size_t length : {size_t{65537}, size_t{200001}, size_t{300003}}) {
    const std::string text(length, 't');
    auto doc = TYAML::LoadFromString("- " + text + "\n- {a: 1, b: [2, 3]}\n- " + text + "x\n- last\n");
    auto list = doc->AsSequence();
    ASSERT_EQ(list->GetCount(), 4) << length;
    EXPECT_EQ(list->GetItem(0)->AsString(), text);
    EXPECT_EQ(list->GetItem(1)->AsMapping()->GetObjectInt("a"), 1);
    // Takes the second entry of the list, then the second item of b. The number 3 is read here as
    // text.
    EXPECT_EQ(doc->Query("$[1].b[1]")->GetString(0), "3");
    EXPECT_EQ(list->GetItem(2)->AsString(), text + "x");
    EXPECT_EQ(list->GetItem(3)->AsString(), "last");
  }
}

TEST(YAMLModel, ParentLinksNeverDangle) {
  // Declared outside the block so that it outlives the sequence that holds it.
  TRef<IYAMLSequence> inner;
  {
    auto outer = NewSequence();
    inner = outer->AddSequence(std::string());
    // The two references have different interface types, so SameObject is used to compare the
    // objects behind them.
    EXPECT_TRUE(SameObject(inner->GetParent(), outer));
  }
  // A child does not keep its parent alive. The link is emptied when the parent goes, so GetParent
  // can return null and must be checked.
  EXPECT_FALSE(inner->GetParent());
  // A null node handed out for a missing index keeps its parent alive.
  TRef<IYAMLValue> orphan;
  {
    auto seq = NewSequence();
    orphan = seq->GetItem(7);
  }
  ASSERT_TRUE(orphan->GetParent());
  EXPECT_TRUE(orphan->GetParent()->IsSequence());
  // A replaced child no longer points at its former parent.
  auto m = NewMapping();
  auto child = m->AddOrSetSequence("k", std::string());
  m->SetObjectInt("k", 1);
  EXPECT_FALSE(child->GetParent());
}

TEST(YAMLOptions, ClampingAndClone) {
  auto o = TYAML::CreateWriterOptions();
  // The indent is held to at least 1.
  o->SetIndentSize(0);
  EXPECT_EQ(o->GetIndentSize(), 1);
  // With its top bit set this value is negative as a signed 32-bit number, so it ends at the lower
  // limit too and not as a huge indent.
  o->SetIndentSize(0x80000000u);
  EXPECT_EQ(o->GetIndentSize(), 1);
  // Line lengths below 80 are raised to 80.
  o->SetMaxLineLength(40);
  EXPECT_EQ(o->GetMaxLineLength(), 80);
  // A null encoding selects UTF-8, so the getter has an encoding to return even then.
  o->SetEncoding(nullptr);
  EXPECT_EQ(o->GetEncoding(), TEncoding::UTF8());
  o->SetFormat(TYAMLOutputFormat::yofFlow);
  o->SetIndentSize(4);
  auto c = o->Clone();
  EXPECT_EQ(c->GetFormat(), TYAMLOutputFormat::yofFlow);
  EXPECT_EQ(c->GetIndentSize(), 4);
  c->SetIndentSize(2);
  // The clone is independent: changing its indent to 2 leaves the original at 4.
  EXPECT_EQ(o->GetIndentSize(), 4);
  EYAMLParseException e("m", 3, 7);
  // The position is worked into the message text and also kept as separate numbers.
  EXPECT_STREQ(e.what(), "m at line 3, column 7");
  EXPECT_EQ(e.Line(), 3);
  EXPECT_EQ(e.Column(), 7);
}
