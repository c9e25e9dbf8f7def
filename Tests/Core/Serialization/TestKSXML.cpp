/*
 * Saves objects as KSXML text and loads them back, checking the exact output as well as the
 * restored values. A small and a richer serializable class publish their fields as properties, and
 * the fixture registers both once for the whole suite. Its helpers turn an object into a string
 * and a string into an object, each with a new writer or reader, while tests of loading, files and
 * streams drive those directly. A reader has to load a document before it can read objects, and a
 * writer needs a root object before it has anything to save.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace KSXMLTest {

using namespace Kestro::Core;

KS_ENUM(TKsxMode, kmFast, kmSafe)

const TTypeInfo& BuildVariableType() {
  // The static local makes the alias once, so each call returns the same type info. The values are
  // plain integers, but the property carries the alias as its type name.
  static const TTypeInfo& t = TTypeInfo::MakeAlias("TBuildVariableType", TypeInfos::Integer());
  return t;
}

// The object of the format's own example.
class TKsxTest : public TSerializableObject {
  KS_REFLECT(TKsxTest)
  int32_t FCount = 0;
  bool FFlag = false;
  bool FForced = false;
  std::string FName, FNote, FEmpty;
};
// The order of these calls is the order of the Property elements in the output, which one test
// compares as literal text. Only Flag has a default, so Count is written even when it is 0.
KS_BEGIN_CLASS(TKsxTest, TSerializableObject)
  c.Property("Count", &TKsxTest::FCount, &TKsxTest::FCount);
  c.Property("Flag", &TKsxTest::FFlag, &TKsxTest::FFlag).Default(false);
  c.Property("Name", &TKsxTest::FName, &TKsxTest::FName);
  c.Property("Note", &TKsxTest::FNote, &TKsxTest::FNote);
  c.Property("Empty", &TKsxTest::FEmpty, &TKsxTest::FEmpty);
KS_END_CLASS

// A richer object: every kind, custom properties, children.
class TKsxItem : public TSerializableObject, public ICustomPropertyObject {
  KS_REFLECT(TKsxItem)
  std::string FTitle;
  std::string FScript;
  TStringList FLines;
  TKsxMode FMode = kmFast;
  int32_t FCount = 0;
  int32_t FKind = 0;
  double FRatio = 0;
  double FWhen = 0;
  bool FForced = false;
  bool FHidden = false;
  std::map<std::string, std::string> FCustom;
  std::vector<TRef<ISerializable>> FChildren;
  // Loaded records how often it ran and which states were set at that moment, because the states
  // are already cleared when a test gets the object back.
  int FLoadedCalls = 0;
  TObjectStates FStatesSeenOnLoad;

  // Always false, so Hidden is left out of the output whatever its value.
  bool IsHiddenStored() const { return false; }
  // Passes on the direct children only; deeper levels are reached because each child answers the
  // same call for its own.
  void GetChildren(const TSerializeChildProc& proc) override {
    for (auto& c : FChildren) proc(c);
  }
  void AddChildObject(const TRef<ISerializable>& child) override { FChildren.push_back(child); }
  // Maps the stored name OldCount to Count, so older documents still fill the property; other
  // names come back unchanged.
  std::string GetRenamedProperty(const std::string& name) override {
    return name == "OldCount" ? "Count" : name;
  }
  void Loaded() override {
    ++FLoadedCalls;
    FStatesSeenOnLoad = GetObjectStates();
  }
  // Custom values arrive as text whatever type they were written with. A new copy starts with an
  // empty map, so HasProperty answers false for a name until its value has been stored here.
  void UpdateProperty(const std::string& name, const std::string& value) override { FCustom[name] = value; }
  bool HasProperty(const std::string& name) override { return FCustom.contains(name); }
  void WriteProperties(const TRef<ICustomPropertyWriter>& writer) override {
    // The type is chosen by the first letter of the name: n1 and note go out as ptInteger, plain
    // as ptString.
    for (auto& [k, v] : FCustom) writer->WriteProperty(k, k.starts_with("n") ? ptInteger : ptString, v);
  }
};
KS_BEGIN_CLASS(TKsxItem, TSerializableObject)
  c.Interfaces<ICustomPropertyObject>();
  c.Property("Title", &TKsxItem::FTitle, &TKsxItem::FTitle);
  // The type given here replaces the one the C++ field would imply. Script is a std::string but is
  // saved as TScriptProperty; Kind and When below do the same for an integer and a double.
  c.Property("Script", TypeInfos::TScriptProperty(), &TKsxItem::FScript, &TKsxItem::FScript);
  c.Property("Lines", &TKsxItem::FLines, &TKsxItem::FLines);
  c.Property("Mode", &TKsxItem::FMode, &TKsxItem::FMode).Default(kmFast);
  c.Property("Count", &TKsxItem::FCount, &TKsxItem::FCount);
  c.Property("Kind", BuildVariableType(), &TKsxItem::FKind, &TKsxItem::FKind).Default(0);
  c.Property("Ratio", &TKsxItem::FRatio, &TKsxItem::FRatio);
  c.Property("When", TypeInfos::TDateTime(), &TKsxItem::FWhen, &TKsxItem::FWhen);
  // The attribute overrides the default: a value of false is written too, where Mode and Kind are
  // left out at their defaults.
  c.Property("Forced", &TKsxItem::FForced, &TKsxItem::FForced).Default(false).Attribute(SerializeIfForced());
  c.Property("Hidden", &TKsxItem::FHidden, &TKsxItem::FHidden).Stored(&TKsxItem::IsHiddenStored);
KS_END_CLASS

class KSXML : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TSerializationRegistry::RegisterClass(TKsxTest::StaticClassInfo(), "ksxtest");
    TSerializationRegistry::RegisterClass(TKsxItem::StaticClassInfo(), "ksxitem");
    // A stored kmLegacy is read as kmSafe.
    TSerializationRegistry::RegisterEnumValueAlias(KsTypeInfo<TKsxMode>(), "kmLegacy", "kmSafe");
    // Applies to values stored as Currency that fill a Double property. A decimal comma becomes a
    // point, so 1,25 turns into 1.25.
    TSerializationRegistry::RegisterTypeConversion("Currency", "Double", [](const std::string& v) {
      std::string r = v;
      for (char& ch : r)
        if (ch == ',') ch = '.';
      return r;
    });
  }
  // The hook is global, and the tests set lambdas that refer to their own local variables. Left in
  // place, it would be called by a later test after those variables are gone.
  void TearDown() override { ClassNotFoundProc = nullptr; }

  static std::string Write(const TRef<ISerializable>& obj) {
    TRef<TKSXMLWriter> w = MakeObject<TKSXMLWriter>();
    EXPECT_TRUE(w->WriteRootObject(obj));
    return w->SaveAsXMLString();
  }
  // With no object given, the reader creates one of the stored class. A failed load is reported
  // but does not stop the helper, which then returns what the read gives.
  static TRef<ISerializable> Read(const std::string& xml, TRef<ISerializable> into = nullptr) {
    TRef<TKSXMLReader> r = MakeObject<TKSXMLReader>();
    EXPECT_TRUE(r->LoadFromXMLString(xml)) << r->GetErrorString();
    return r->ReadRootObject(into, nullptr);
  }
  static std::string Fixture(const char* name) { return std::string(KESTRO_FIXTURES_DIR "/KSXML/").append(name); }
};

TEST_F(KSXML, WritesTheDocumentElementByElement) {
  TRef<TKsxTest> obj = MakeObject<TKsxTest>();
  obj->FFlag = true;
  obj->FName = "one";
  obj->FNote = "a b";
  // The ID differs from object to object, so it is taken from this one and put into the expected
  // text.
  const std::string id = obj->GetObjectID();
  // Name has no space and is written as plain text with MultiValue 0; Note contains one and
  // becomes CDATA with MultiValue 1. Empty does not appear at all, since empty strings are
  // skipped.
  EXPECT_EQ(Write(obj),
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
            "<KSXML><Object Class=\"TKsxTest\" XMLID=\"" + id + "\">"
            "<Property name=\"Count\" type=\"Integer\">0</Property>"
            "<Property name=\"Flag\" type=\"Boolean\">true</Property>"
            "<Property MultiValue=\"0\" name=\"Name\" type=\"string\">one</Property>"
            "<Property MultiValue=\"1\" name=\"Note\" type=\"string\"><![CDATA[a b]]></Property>"
            "</Object></KSXML>\r\n");
  obj->FFlag = false;
  EXPECT_EQ(Write(obj).find("Flag"), std::string::npos);
  // States are set while writing and cleared afterwards.
  EXPECT_TRUE(obj->GetObjectStates().IsEmpty());
}

TEST_F(KSXML, DefaultsStoredFlagsAndForcedProperties) {
  TRef<TKsxItem> item = MakeObject<TKsxItem>();
  // Set to true so that the value is not the reason for leaving the property out; only the stored
  // check can be.
  item->FHidden = true;
  std::string xml = Write(item);
  EXPECT_NE(xml.find("<Property name=\"Forced\" type=\"Boolean\">false</Property>"), std::string::npos);
  EXPECT_EQ(xml.find("\"Mode\""), std::string::npos);    // equals its default
  EXPECT_EQ(xml.find("\"Kind\""), std::string::npos);    // equals its default
  EXPECT_NE(xml.find("\"Count\""), std::string::npos);   // no default: always
  EXPECT_NE(xml.find("\"Ratio\""), std::string::npos);   // floats have no default
  EXPECT_EQ(xml.find("\"Hidden\""), std::string::npos);  // not stored
  EXPECT_EQ(xml.find("\"Title\""), std::string::npos);   // empty string
  EXPECT_EQ(xml.find("\"Lines\""), std::string::npos);   // empty list
  item->FMode = kmSafe;
  item->FForced = true;
  xml = Write(item);
  EXPECT_NE(xml.find("<Property name=\"Mode\" type=\"TKsxMode\">kmSafe</Property>"), std::string::npos);
  EXPECT_NE(xml.find("<Property name=\"Forced\" type=\"Boolean\">true</Property>"), std::string::npos);
}

TEST_F(KSXML, TextIsEscapedTwiceInTextNodesAndOnceInCData) {
  TRef<TKsxItem> item = MakeObject<TKsxItem>();
  item->FTitle = "<&'\"";
  item->FScript = "< & '";
  std::string xml = Write(item);
  // In a text node the less-than sign first becomes &lt; and its ampersand is then escaped again,
  // giving &amp;lt;. CDATA gets only the first step, so the script shows &lt;.
  EXPECT_NE(xml.find(">&amp;lt;&amp;amp;&amp;#39;&amp;quot;</Property>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("type=\"TScriptProperty\"><![CDATA[&lt; &amp; &#39;]]>"), std::string::npos) << xml;
  TRef<ISerializable> back = Read(xml);
  auto* copy = dynamic_cast<TKsxItem*>(back.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->FTitle, "<&'\"");
  EXPECT_EQ(copy->FScript, "< & '");
}

TEST_F(KSXML, ValuesRoundTrip) {
  TRef<TKsxItem> item = MakeObject<TKsxItem>();
  item->FTitle = "été😀";
  item->FScript = "line1\nline2\ttab ";
  // The first line holds text that looks like an entity, the second the mark that would end a
  // CDATA section early.
  item->FLines.SetText("a &lt; b\r\nc ]]> d\r\n");
  item->FMode = kmSafe;
  item->FCount = -7;
  item->FKind = 3;
  // 0.1 has no exact binary form, so the exact comparison below holds only if the text carries
  // enough digits to restore the same double.
  item->FRatio = 0.1;
  item->FWhen = 42370.25;
  item->FCustom = {{"note", "x y"}, {"n1", "5"}, {"plain", "z"}};
  TRef<ISerializable> back = CopyKSXMLObject(item, nullptr);
  auto* copy = dynamic_cast<TKsxItem*>(back.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->FTitle, "été😀");
  EXPECT_EQ(copy->FScript, "line1\r\nline2\ttab ");  // line breaks come back as CR LF
  // Entity-like text and "]]>" survive a save and load unchanged.
  EXPECT_EQ(copy->FLines.Text(), "a &lt; b\r\nc ]]> d\r\n");
  EXPECT_EQ(copy->FMode, kmSafe);
  EXPECT_EQ(copy->FCount, -7);
  EXPECT_EQ(copy->FKind, 3);
  EXPECT_EQ(copy->FRatio, 0.1);
  EXPECT_EQ(copy->FWhen, 42370.25);
  EXPECT_EQ(copy->FCustom, item->FCustom);
  EXPECT_EQ(copy->FLoadedCalls, 1);
  EXPECT_TRUE(copy->FStatesSeenOnLoad.Contains(osReading));
  EXPECT_TRUE(copy->GetObjectStates().IsEmpty());
  // A second round trip changes nothing.
  TRef<ISerializable> again = CopyKSXMLObject(back, nullptr);
  EXPECT_EQ(dynamic_cast<TKsxItem*>(again.Get())->FLines.Text(), "a &lt; b\r\nc ]]> d\r\n");
}

TEST_F(KSXML, CopiesKeepClassesIdsAndChildren) {
  TRef<TKsxItem> root = MakeObject<TKsxItem>();
  TRef<TKsxItem> child = MakeObject<TKsxItem>();
  TRef<TKsxTest> grandChild = MakeObject<TKsxTest>();
  grandChild->FName = "deep";
  child->FChildren.push_back(grandChild);
  root->FChildren.push_back(child);
  TRef<TKsxItem> owner = MakeObject<TKsxItem>();

  // The owner becomes the root object of the whole copied tree, not the parent of its top object:
  // the nested child reports the same root.
  TRef<ISerializable> back = CopyKSXMLObject(root, owner);
  auto* copy = dynamic_cast<TKsxItem*>(back.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, root.Get());
  // A copy is a new object with the ID of its source, so the two cannot be told apart by ID until
  // ResetAllIDs is called.
  EXPECT_EQ(copy->GetObjectID(), root->GetObjectID());
  EXPECT_TRUE(SameObject(copy->GetRootObject(), TRef<ISerializable>(owner)));
  ASSERT_EQ(copy->FChildren.size(), 1u);
  auto* childCopy = dynamic_cast<TKsxItem*>(copy->FChildren[0].Get());
  ASSERT_NE(childCopy, nullptr);
  EXPECT_EQ(childCopy->GetObjectID(), child->GetObjectID());
  EXPECT_EQ(childCopy->GetOriginalClass(), "TKsxItem");
  EXPECT_TRUE(SameObject(childCopy->GetRootObject(), TRef<ISerializable>(owner)));
  ASSERT_EQ(childCopy->FChildren.size(), 1u);
  auto* grandCopy = dynamic_cast<TKsxTest*>(childCopy->FChildren[0].Get());
  ASSERT_NE(grandCopy, nullptr);
  EXPECT_EQ(grandCopy->FName, "deep");

  // One call on the top object renews the IDs of the child and the grandchild as well.
  copy->ResetAllIDs();
  EXPECT_NE(copy->GetObjectID(), root->GetObjectID());
  EXPECT_NE(childCopy->GetObjectID(), child->GetObjectID());
  EXPECT_NE(grandCopy->GetObjectID(), grandChild->GetObjectID());
}

TEST_F(KSXML, ReadsFilesWrittenTheOldWay) {
  TRef<TKSXMLReader> r = MakeObject<TKSXMLReader>();
  ASSERT_TRUE(r->LoadFile(Fixture("old-style-list.ksxml"))) << r->GetErrorString();
  EXPECT_EQ(r->GetFileName(), Fixture("old-style-list.ksxml"));
  TRef<ISerializable> obj = r->ReadRootObject(nullptr, nullptr);
  auto* item = dynamic_cast<TKsxItem*>(obj.Get());
  ASSERT_NE(item, nullptr);
  // The ID comes from the file and replaces the one the new object would have.
  EXPECT_EQ(item->GetObjectID(), "{11111111-2222-4333-8444-555555555555}");
  // The list was stored without escaping; its entity text reads unescaped.
  EXPECT_EQ(item->FLines.Text(), "a < b\r\nx & y\r\n");
  EXPECT_EQ(item->FTitle, "old&title");  // stored as WideString
  EXPECT_EQ(item->FMode, kmSafe);        // value alias
  EXPECT_EQ(item->FCount, 7);            // renamed property
  EXPECT_EQ(item->FKind, 2);             // Integer fills TBuildVariableType
  EXPECT_EQ(item->FRatio, 1.25);         // through the registered converter
}

TEST_F(KSXML, ReadsIntoAGivenObjectOfTheStoredClassOnly) {
  TRef<TKsxTest> src = MakeObject<TKsxTest>();
  src->FName = "given";
  std::string xml = Write(src);
  TRef<TKsxTest> target = MakeObject<TKsxTest>();
  TRef<ISerializable> got = Read(xml, target);
  EXPECT_EQ(got.Get(), static_cast<ISerializable*>(target.Get()));
  EXPECT_EQ(target->FName, "given");
  // Filling an existing object also gives it the stored ID, so its former ID is lost.
  EXPECT_EQ(target->GetObjectID(), src->GetObjectID());
  TRef<TKsxItem> wrong = MakeObject<TKsxItem>();
  // The document holds a TKsxTest. An object of another class is not filled, and no new one is
  // made in its place: the result is null.
  EXPECT_FALSE(Read(xml, wrong));
}

TEST_F(KSXML, ReadObjectWalksSiblingObjects) {
  std::string xml =
      "<KSXML><Object Class=\"TKsxTest\" XMLID=\"{A}\"><Property MultiValue=\"0\" name=\"Name\" type=\"string\">1</Property></Object>"
      "<Object Class=\"TKsxTest\" XMLID=\"{B}\"><Property MultiValue=\"0\" name=\"Name\" type=\"string\">2</Property></Object>"
      "<Other/></KSXML>";
  TRef<TKSXMLReader> r = MakeObject<TKSXMLReader>();
  ASSERT_TRUE(r->LoadFromXMLString(xml));
  // Each call reads one Object element and moves on to the next sibling. The third call meets
  // Other, which is not an object, and returns null.
  TRef<ISerializable> first = r->ReadObject(nullptr, nullptr);
  TRef<ISerializable> second = r->ReadObject(nullptr, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(dynamic_cast<TKsxTest*>(first.Get())->FName, "1");
  EXPECT_EQ(dynamic_cast<TKsxTest*>(second.Get())->FName, "2");
  EXPECT_EQ(second->GetObjectID(), "{B}");
  EXPECT_FALSE(r->ReadObject(nullptr, nullptr));
}

TEST_F(KSXML, UnknownClasses) {
  const std::string rootUnknown = "<KSXML><Object Class=\"TNope\" XMLID=\"{A}\"/></KSXML>";
  // No hook is set yet, so an unknown root class simply gives a null result.
  EXPECT_FALSE(Read(rootUnknown));

  std::string seen;
  ClassNotFoundProc = [&](const std::string& name, bool& raise) {
    seen = name;
    raise = true;
  };
  // Written as try and catch because the message and the class name carried by the exception are
  // checked too.
  try {
    Read(rootUnknown);
    FAIL() << "expected ESerializableClassNotFound";
  } catch (const ESerializableClassNotFound& e) {
    EXPECT_STREQ(e.what(), "class : TNope not registered");
    EXPECT_EQ(e.ClassType(), "TNope");
  }
  EXPECT_EQ(seen, "TNope");

  // A nested unknown object is skipped when the hook does not ask to raise.
  ClassNotFoundProc = [&](const std::string& name, bool&) { seen = name; };
  TRef<ISerializable> obj = Read(
      "<KSXML><Object Class=\"TKsxItem\" XMLID=\"{A}\"><Object Class=\"TGone\" XMLID=\"{B}\"/>"
      "<Object Class=\"TKsxTest\" XMLID=\"{C}\"/></Object></KSXML>");
  auto* item = dynamic_cast<TKsxItem*>(obj.Get());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(seen, "TGone");
  // TGone leaves no gap: the object after it is still read and becomes the first child.
  ASSERT_EQ(item->FChildren.size(), 1u);
  EXPECT_EQ(item->FChildren[0]->GetObjectID(), "{C}");
}

TEST_F(KSXML, MalformedAndHostileDocumentsFailCleanly) {
  TRef<TKSXMLReader> r = MakeObject<TKSXMLReader>();
  EXPECT_FALSE(r->LoadFromXMLString("<KSXML><Object Class=\"TKsxTest\">\n<Property></KSXML>"));
  EXPECT_NE(r->GetErrorString().find("\r\nLine : 2\r\nChar : "), std::string::npos) << r->GetErrorString();
  // After a failed load there is no document to read from, so the result is null and not an
  // exception.
  EXPECT_FALSE(r->ReadRootObject(nullptr, nullptr));

  EXPECT_FALSE(r->LoadFile(Fixture("does-not-exist.ksxml")));
  EXPECT_FALSE(r->GetErrorString().empty());

  // A document type with external and nested entities is refused.
  EXPECT_FALSE(r->LoadFile(Fixture("hostile-entities.ksxml")));

  // Text directly inside an object: an error, never a half-read object.
  ASSERT_TRUE(r->LoadFile(Fixture("hostile-text-in-object.ksxml")));
  EXPECT_THROW(r->ReadRootObject(nullptr, nullptr), EKSXMLError);

  // A value that does not convert raises out of the read, and the states of
  // the object given to fill are cleared.
  TRef<TKsxItem> target = MakeObject<TKsxItem>();
  ASSERT_TRUE(r->LoadFile(Fixture("hostile-bad-float.ksxml")));
  EXPECT_THROW(r->ReadRootObject(target, nullptr), EConvertError);
  EXPECT_TRUE(target->GetObjectStates().IsEmpty());
  // Loaded runs only after a complete read, so a read that raises must leave the count at 0.
  EXPECT_EQ(target->FLoadedCalls, 0);

  // Deep nesting fails in the parser, not on the stack.
  std::string deep = "<KSXML>";
  for (int i = 0; i < 100000; ++i) deep += "<Object Class=\"TKsxItem\">";
  EXPECT_FALSE(r->LoadFromXMLString(deep));

  // Not KSXML at all.
  ASSERT_TRUE(r->LoadFromXMLString("<html><body/></html>"));
  EXPECT_FALSE(r->ReadRootObject(nullptr, nullptr));
  ASSERT_TRUE(r->LoadFromXMLString("<KSXML/>"));
  EXPECT_FALSE(r->ReadRootObject(nullptr, nullptr));
}

TEST_F(KSXML, FilesAndStreamsUseTheDeclaredEncoding) {
  TRef<TKsxTest> obj = MakeObject<TKsxTest>();
  obj->FName = "é";
  obj->FNote = "a b";
  TRef<TKSXMLWriter> w = MakeObject<TKSXMLWriter>();
  w->SetPrettyFormat(true);
  ASSERT_TRUE(w->WriteRootObject(obj));
  std::string path = std::string(KESTRO_TEST_BINARY_DIR) + "/ksxml-pretty.ksxml";
  ASSERT_TRUE(w->SaveFile(path));
  EXPECT_EQ(w->GetFileName(), path);
  // Opened in binary mode so that the byte order mark and the CR LF pairs arrive exactly as
  // stored.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string raw = bytes.str();
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE");  // UTF-16LE with a mark
  // The two bytes of the mark are cut off before decoding.
  std::string text = Utf16LEBytesToUtf8(raw.substr(2));
  EXPECT_NE(text.find("encoding=\"UTF-16\""), std::string::npos);
  // Pretty format indents by two spaces per level: the object by two, its properties by four.
  EXPECT_NE(text.find("\r\n  <Object"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n    <Property"), std::string::npos) << text;

  TRef<TKSXMLReader> r = MakeObject<TKSXMLReader>();
  ASSERT_TRUE(r->LoadFile(path)) << r->GetErrorString();
  auto back = r->ReadRootObject(nullptr, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(dynamic_cast<TKsxTest*>(back.Get())->FName, "é");
  std::remove(path.c_str());

  TMemoryStream stream;
  // For a stream that already holds bytes only the success of the save is checked; the content is
  // read back from the second, empty stream.
  stream.WriteBytes("junk");
  ASSERT_TRUE(w->SaveToStream(stream));
  TMemoryStream only;
  ASSERT_TRUE(w->SaveToStream(only));
  ASSERT_TRUE(r->LoadFromStream(only));  // read from the start
  back = r->ReadRootObject(nullptr, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(dynamic_cast<TKsxTest*>(back.Get())->FNote, "a b");

  TRef<TKSXMLWriter> empty = MakeObject<TKSXMLWriter>();
  // A null root writes nothing, so the string stays empty and saving to a stream reports failure.
  EXPECT_FALSE(empty->WriteRootObject(nullptr));
  EXPECT_EQ(empty->SaveAsXMLString(), "");
  EXPECT_FALSE(empty->SaveToStream(stream));
  // A path that cannot be opened gives false, not an exception.
  EXPECT_FALSE(w->SaveFile("/nonexistent-dir/x.ksxml"));
  // WriteProperty belongs inside an object's WriteProperties; called while no object is being
  // written, it raises.
  EXPECT_THROW(w->WriteProperty("a", "b"), EKSXMLError);
}

}  // namespace KSXMLTest
