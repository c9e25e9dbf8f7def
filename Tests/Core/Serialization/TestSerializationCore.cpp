/*
 * Tests the pieces that serialization rests on: the registry that maps stored names to classes,
 * the identity and tree behaviour of serializable objects, the sorted property lists, and the
 * conversion of property values to and from text. Each group declares small classes with builder
 * blocks and then drives the registry or the text functions with them. Registrations go into
 * static state that the tests do not undo, so every test has to use names that do not clash with
 * another's. The format settings, the missing-class handler and the default file encoding are also
 * shared, and the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassResolver.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Serialization/Kestro.Core.Serialization.SetText.h"

namespace SerializationCoreTest {

using namespace Kestro::Core;

// The ordinals 0 to 3 are the bit positions in TLevels, so lvMid with lvTop is 0b1010. The binary
// values in the set tests depend on this order.
KS_ENUM(TLevel, lvLow, lvMid, lvHigh, lvTop)
KS_SET(TLevels, TLevel)

// --- classes for the registry ------------------------------------------------

class TRegFirst : public TSerializableObject {
  KS_REFLECT(TRegFirst)
};
// Competes with TRegFirst for the same serialize name, differing only in case.
class TRegSecond : public TSerializableObject {
  KS_REFLECT(TRegSecond)
};
class TRegAliased : public TSerializableObject {
  KS_REFLECT(TRegAliased)
};
class TRegPlain : public TSerializableObject {
  KS_REFLECT(TRegPlain)
};
// Its instances supply the name themselves, so the name used for an object can differ from the one
// the class is registered under.
class TRegNamedByInstance : public TSerializableObject, public ISerializeAs {
  KS_REFLECT(TRegNamedByInstance)
  std::string GetSerializeAs() override { return "byinstance"; }
};
// Declares no serialize name in any form, just like TRegPlain, yet it is expected to be registered
// under its class name where TRegPlain is left out.
class TQXAction : public TSerializableObject {
  KS_REFLECT(TQXAction)
};
class TRegOnDemand : public TSerializableObject {
  KS_REFLECT(TRegOnDemand)
};
KS_BEGIN_CLASS(TRegFirst, TSerializableObject)
KS_END_CLASS
KS_BEGIN_CLASS(TRegSecond, TSerializableObject)
KS_END_CLASS
KS_BEGIN_CLASS(TRegAliased, TSerializableObject)
  c.Attribute(SerializeAs("Aliased"));
  // Two kinds of alias are declared: this one adds another stored name for FindClass, while
  // SerializeClassAlias below adds an old class name for FindClassByClassName.
  c.Attribute(SerializeAsAlias("OldAliasedName"));
  c.Attribute(SerializeAsAlias("older"));
  c.Attribute(SerializeClassAlias("TOldAliased"));
KS_END_CLASS
KS_BEGIN_CLASS(TRegPlain, TSerializableObject)
KS_END_CLASS
KS_BEGIN_CLASS(TRegNamedByInstance, TSerializableObject)
  c.Interfaces<ISerializeAs>();
KS_END_CLASS
KS_BEGIN_CLASS(TQXAction, TSerializableObject)
KS_END_CLASS
KS_BEGIN_CLASS(TRegOnDemand, TSerializableObject)
KS_END_CLASS

TEST(SerializationRegistry, FirstRegistrationKeepsTheName) {
  TSerializationRegistry::RegisterClass(TRegFirst::StaticClassInfo(), "Shared.Name");
  // The name is already taken, ignoring case, so FindClass keeps returning TRegFirst. TRegSecond
  // is still registered: it can be found by class name and reports the shared name, in lower case,
  // as its own.
  TSerializationRegistry::RegisterClass(TRegSecond::StaticClassInfo(), "SHARED.NAME");
  EXPECT_EQ(TSerializationRegistry::FindClass("shared.name"), &TRegFirst::StaticClassInfo());
  EXPECT_EQ(TSerializationRegistry::FindClass("Shared.NAME"), &TRegFirst::StaticClassInfo());
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(TRegSecond::StaticClassInfo()), "shared.name");
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName("tregsecond"), &TRegSecond::StaticClassInfo());
  // Filled beforehand to show that a miss clears the ID and does not leave the caller's old value
  // in place.
  std::string id = "stale";
  EXPECT_EQ(TSerializationRegistry::FindClass("nothing here", id), nullptr);
  EXPECT_EQ(id, "");
}

// A look-up that misses asks the missing-class handler once, and looks
// again when the handler registered classes (a host loads a plug-in then);
// a miss inside the handler's own work does not ask it again.
TEST(SerializationRegistry, MissingClassHandlerRegistersOnDemand) {
  std::vector<std::string> asked;
  // The handler captures a local vector by reference, so it has to be removed before this test
  // returns. Otherwise a later miss would write to a vector that is gone.
  SetMissingClassHandler([&](const std::string& name) {
    asked.push_back(name);
    EXPECT_EQ(TSerializationRegistry::FindClass("still.missing"), nullptr);  // not asked again
    // Returning false reports that nothing was registered, so the look-up ends as a miss.
    // Returning true makes it search again.
    if (name != "OnDemand.Stored" && name != "TRegOnDemand") return false;
    TSerializationRegistry::RegisterClass(TRegOnDemand::StaticClassInfo(), "ondemand.stored");
    return true;
  });
  EXPECT_EQ(TSerializationRegistry::FindClass("unheard.of"), nullptr);
  // Here the handler is asked for the class name and registers the class, so the repeated search
  // succeeds.
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName("TRegOnDemand"), &TRegOnDemand::StaticClassInfo());
  // The previous look-up already registered this name, so it is found directly and the handler is
  // not asked. That is why the asked list ends with two entries and not three.
  EXPECT_EQ(TSerializationRegistry::FindClass("OnDemand.Stored"), &TRegOnDemand::StaticClassInfo());
  SetMissingClassHandler(nullptr);
  // With the handler removed this miss adds nothing to the list compared below.
  EXPECT_EQ(TSerializationRegistry::FindClass("unheard.of"), nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"unheard.of", "TRegOnDemand"}));
}

TEST(SerializationRegistry, AttributesNameAndAliasClasses) {
  const TClassInfo& cls = TRegAliased::StaticClassInfo();
  // No name is passed, so it comes from the SerializeAs attribute, and it reads back in lower
  // case.
  TSerializationRegistry::RegisterClass(cls);
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(cls), "aliased");
  EXPECT_EQ(TSerializationRegistry::FindClass("ALIASED"), &cls);
  EXPECT_EQ(TSerializationRegistry::FindClass("oldaliasedname"), &cls);
  EXPECT_EQ(TSerializationRegistry::FindClass("OldAliasedName"), &cls);
  EXPECT_EQ(TSerializationRegistry::FindClass("older"), &cls);
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName("TOldAliased"), &cls);
  // Translates an old class name into the current one. A name with no alias comes back unchanged,
  // so callers can pass any class name through it.
  EXPECT_EQ(TSerializationRegistry::GetClassAlias("toldaliased"), "TRegAliased");
  EXPECT_EQ(TSerializationRegistry::GetClassAlias("TUnknown"), "TUnknown");
}

TEST(SerializationRegistry, ClassesWithoutANameAreRegisteredOnlyWhenEntitled) {
  // Registering in bulk gives no names, so a class that is not entitled to one is skipped without
  // an error. TRegPlain is the skipped one here, and neither look-up finds it.
  TSerializationRegistry::RegisterClasses({&TRegPlain::StaticClassInfo(), &TRegNamedByInstance::StaticClassInfo(),
                                           &TQXAction::StaticClassInfo(), &TSerializableObject::StaticClassInfo()});
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(TRegPlain::StaticClassInfo()), "");
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName("TRegPlain"), nullptr);
  // The class is registered under its lower-case class name, since there is no instance to ask at
  // this point. The object created below answers "byinstance" instead.
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(TRegNamedByInstance::StaticClassInfo()), "tregnamedbyinstance");
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(TQXAction::StaticClassInfo()), "tqxaction");
  EXPECT_EQ(TSerializationRegistry::FindClass("TSerializableObject"), &TSerializableObject::StaticClassInfo());

  TRef<TRegNamedByInstance> byInstance = MakeObject<TRegNamedByInstance>();
  EXPECT_EQ(GetSerializeName(static_cast<ISerializable*>(byInstance.Get())), "byinstance");
}

TEST(SerializationRegistry, ProxiesConvertersAndEnumAliases) {
  // A proxy name carries an ID besides the class, so several stored names could lead to one class
  // and still be told apart.
  TSerializationRegistry::RegisterProxy(TRegPlain::StaticClassInfo(), "Proxy.One", "{ID-1}");
  std::string id;
  EXPECT_EQ(TSerializationRegistry::FindClass("proxy.one", id), &TRegPlain::StaticClassInfo());
  EXPECT_EQ(id, "{ID-1}");
  try {
    // Unlike a repeated class registration, a repeated proxy name raises an error, again ignoring
    // case. The message quotes the name as the caller spelled it, and the first entry with its ID
    // stays intact.
    TSerializationRegistry::RegisterProxy(TRegFirst::StaticClassInfo(), "PROXY.one", "{ID-2}");
    FAIL() << "expected an error";
  } catch (const ESerializationRegistryError& e) {
    EXPECT_STREQ(e.what(), "Serialization type name : PROXY.one is already registered!");
  }
  EXPECT_EQ(TSerializationRegistry::FindClass("proxy.one", id), &TRegPlain::StaticClassInfo());
  EXPECT_EQ(id, "{ID-1}");

  // Without a registered conversion the result is an empty callable, so it has to be tested before
  // it is called.
  EXPECT_FALSE(TSerializationRegistry::GetTypeConvertor("OldT", "NewT"));
  TSerializationRegistry::RegisterTypeConversion("OldT", "NewT", [](const std::string& v) { return v + "!"; });
  auto conv = TSerializationRegistry::GetTypeConvertor("oldt", "NEWT");
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv("x"), "x!");

  const TTypeInfo& level = KsTypeInfo<TLevel>();
  // An unknown name is handed back as given, which lets callers translate first and look up
  // afterwards. Once the alias exists it is matched ignoring case and yields the spelling it was
  // registered with.
  EXPECT_EQ(TSerializationRegistry::GetEnumValueAlias(level, "lvMedium"), "lvMedium");
  TSerializationRegistry::RegisterEnumValueAlias(level, "lvMedium", "lvMid");
  EXPECT_EQ(TSerializationRegistry::GetEnumValueAlias(level, "LVMEDIUM"), "lvMid");
  EXPECT_EQ(TSerializationRegistry::GetEnumValueAlias(level, "lvOther"), "lvOther");
}

// --- serializable objects ------------------------------------------------------

class TNode : public TSerializableObject {
  KS_REFLECT(TNode)
  void GetChildren(const TSerializeChildProc& proc) override {
    // Hands each direct child to the callback, which is how code that walks a tree gets at the
    // children kept in FChildren.
    for (auto& c : FChildren) proc(c);
  }
  void AddChildObject(const TRef<ISerializable>& child) override { FChildren.push_back(child); }
  TRef<IInterface> FParentSeen;
  void AfterCreate(const TRef<IInterface>& parent, const std::string& originalClass) override {
    // The base class must still receive both arguments; this override only adds a record of the
    // parent for the test to inspect.
    TSerializableObject::AfterCreate(parent, originalClass);
    FParentSeen = parent;
  }
  std::vector<TRef<ISerializable>> FChildren;
};
KS_BEGIN_CLASS(TNode, TSerializableObject)
KS_END_CLASS

TEST(SerializableObject, IdsRootsAndCreation) {
  TRef<TNode> root = MakeObject<TNode>();
  std::string id = root->GetObjectID();
  // A braced GUID has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
  ASSERT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id.back(), '}');
  EXPECT_EQ(id, UpperCaseAZ(id));

  TRef<TNode> child = MakeObject<TNode>();
  TRef<TNode> grandChild = MakeObject<TNode>();
  child->AddChildObject(grandChild);
  root->AddChildObject(child);
  std::string childId = child->GetObjectID(), grandId = grandChild->GetObjectID();
  // Called on the root alone, it must give new IDs to the grandchild too. The tree is therefore
  // linked up before the call, and the old IDs are saved first for comparison.
  root->ResetAllIDs();
  EXPECT_NE(root->GetObjectID(), id);
  EXPECT_NE(child->GetObjectID(), childId);
  EXPECT_NE(grandChild->GetObjectID(), grandId);

  // Any text is an ID, and reads back as it was set (a GUID in another
  // spelling too).
  for (const char* text : {"{11111111-2222-4333-8444-55555555AAAA}", "{11111111-2222-4333-8444-55555555aaaa}",
                           "11111111-2222-4333-8444-55555555AAAA", "{B}", ""}) {
    child->SetObjectID(text);
    EXPECT_EQ(child->GetObjectID(), text);
  }

  // The root is held weakly, by every object under it alike.
  {
    // The inner scope matters: when tempRoot leaves it, the last owning reference is gone, and
    // both objects must then report no root.
    TRef<TNode> tempRoot = MakeObject<TNode>();
    child->SetRootObject(tempRoot);
    grandChild->SetRootObject(tempRoot);
    EXPECT_EQ(child->GetRootObject().Get(), static_cast<ISerializable*>(tempRoot.Get()));
    EXPECT_EQ(grandChild->GetRootObject().Get(), static_cast<ISerializable*>(tempRoot.Get()));
  }
  EXPECT_FALSE(child->GetRootObject());
  EXPECT_FALSE(grandChild->GetRootObject());

  // Creates the object from its class information, passing a parent and the class name it was
  // stored under. Both must arrive in AfterCreate.
  TRef<IInterface> created = TNode::StaticClassInfo().Create(TRef<IInterface>(root.Get()), "TOldNode");
  auto* node = dynamic_cast<TNode*>(created.Get());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetOriginalClass(), "TOldNode");
  // The two references have different static types, so they are compared by object identity.
  EXPECT_TRUE(SameObject(node->FParentSeen, TRef<TNode>(root)));

  root->SetObjectStates({osReading, osDestroying});
  EXPECT_TRUE(root->GetObjectStates().Contains(osDestroying));
  EXPECT_FALSE(root->GetObjectStates().Contains(osWriting));
  // Two states, two bits: 0b101 also fixes the places of osReading and osDestroying in the
  // enumeration.
  EXPECT_EQ(root->GetObjectStates().Bits(), 0b101u);
}

// --- property order -------------------------------------------------------------

class TOrdered : public TSerializableObject {
  KS_REFLECT(TOrdered)
  std::string FGamma, FBeta, FAlpha;
};
class TOrderedChild : public TOrdered {
  KS_REFLECT(TOrderedChild)
  std::string FBeta2;
};
class TUnnamedOther : public TSerializableObject {
  KS_REFLECT(TUnnamedOther)
  int32_t FZeta = 0;
};
KS_BEGIN_CLASS(TOrdered, TSerializableObject)
  c.Property("gamma", &TOrdered::FGamma, &TOrdered::FGamma);
  c.Property("Beta", &TOrdered::FBeta, &TOrdered::FBeta);
  c.Property("alpha", &TOrdered::FAlpha, &TOrdered::FAlpha);
KS_END_CLASS
KS_BEGIN_CLASS(TOrderedChild, TOrdered)
  c.Property("beta", &TOrderedChild::FBeta2, &TOrderedChild::FBeta2);
KS_END_CLASS
KS_BEGIN_CLASS(TUnnamedOther, TSerializableObject)
  c.Property("Zeta", &TUnnamedOther::FZeta, &TUnnamedOther::FZeta);
KS_END_CLASS

std::vector<std::string> Names(const std::vector<const TPropInfo*>& props) {
  std::vector<std::string> names;
  for (auto* p : props) names.push_back(p->Name());
  return names;
}

TEST(ObjectTypeInfo, SortedOncePerClassEvenWithoutSerializeNames) {
  TRef<TOrderedChild> child = MakeObject<TOrderedChild>();
  TRef<TUnnamedOther> other = MakeObject<TUnnamedOther>();
  // Neither class has a serialize name: each still gets its own list.
  TRttiCacheItem a = GetObjectTypeInfo(static_cast<ISerializable*>(child.Get()));
  TRttiCacheItem b = GetObjectTypeInfo(static_cast<ISerializable*>(other.Get()));
  EXPECT_EQ(a.SerializeName, "");
  EXPECT_EQ(b.SerializeName, "");
  EXPECT_EQ(Names(*a.Properties), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  // Position 1 holds the redeclared beta. It must be the child's property and not the parent's
  // Beta, which the sorted list leaves out.
  EXPECT_EQ(&(*a.Properties)[1]->DeclaringClass(), &TOrderedChild::StaticClassInfo());
  EXPECT_EQ(Names(*b.Properties), (std::vector<std::string>{"Zeta"}));
  EXPECT_EQ(Names(GetPropertyList(static_cast<ISerializable*>(child.Get()), true)),
            (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

// Its properties are registered from d down to a, so a thread that saw an unsorted or half-filled
// list would not match the expected one.
class TRaced : public TSerializableObject {
  KS_REFLECT(TRaced)
  std::string F1, F2, F3, F4;
};
KS_BEGIN_CLASS(TRaced, TSerializableObject)
  c.Property("d", &TRaced::F4, &TRaced::F4);
  c.Property("c", &TRaced::F3, &TRaced::F3);
  c.Property("b", &TRaced::F2, &TRaced::F2);
  c.Property("a", &TRaced::F1, &TRaced::F1);
KS_END_CLASS

TEST(ObjectTypeInfo, FilledFromSeveralThreadsAtOnce) {
  TRef<TRaced> obj = MakeObject<TRaced>();
  std::vector<std::thread> threads;
  // Atomic because eight threads may increment it at once. The threads only count good results,
  // and the check itself runs after they have been joined.
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      auto item = GetObjectTypeInfo(static_cast<ISerializable*>(obj.Get()));
      if (Names(*item.Properties) == std::vector<std::string>{"a", "b", "c", "d"}) ++good;
    });
  // The threads refer to obj and good by reference, so they have to finish before these go out of
  // scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
}

// --- text forms ------------------------------------------------------------------

class TValues : public TSerializableObject {
  // One field for each kind of value that the text functions have to handle, including ones such
  // as the string list that GetPropAsString gives no text for.
  KS_REFLECT(TValues)
  int32_t FInt = 0;
  uint32_t FCard = 0;
  int64_t FBig = 0;
  bool FFlag = false;
  double FFloat = 0;
  double FWhen = 0;
  TLevel FLevel = lvLow;
  TLevels FLevels;
  char16_t FChar = 0;
  std::string FText;
  Variant FVar;
  TStringList FList;
};
KS_BEGIN_CLASS(TValues, TSerializableObject)
  c.Property("Int", &TValues::FInt, &TValues::FInt);
  c.Property("Card", &TValues::FCard, &TValues::FCard);
  c.Property("Big", &TValues::FBig, &TValues::FBig);
  c.Property("Flag", &TValues::FFlag, &TValues::FFlag);
  c.Property("Float", &TValues::FFloat, &TValues::FFloat);
  // The field is a plain double, so the date type has to be named here; the field's own type would
  // make it an ordinary float.
  c.Property("When", TypeInfos::TDateTime(), &TValues::FWhen, &TValues::FWhen);
  c.Property("Level", &TValues::FLevel, &TValues::FLevel);
  c.Property("Levels", &TValues::FLevels, &TValues::FLevels);
  c.Property("Char", &TValues::FChar, &TValues::FChar);
  c.Property("Text", &TValues::FText, &TValues::FText);
  c.Property("Var", &TValues::FVar, &TValues::FVar);
  c.Property("List", &TValues::FList, &TValues::FList);
KS_END_CLASS

class PropText : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so every test starts with an object
  // holding the defaults above.
  TRef<TValues> obj = MakeObject<TValues>();
  IInterface* I() { return static_cast<ISerializable*>(obj.Get()); }
  const TPropInfo* P(const char* name) { return TValues::StaticClassInfo().FindProperty(name); }
  std::string Get(const char* name) { return GetPropAsString(I(), P(name)); }
  void Set(const char* name, const std::string& v) { SetPropAsString(I(), P(name), v); }
  // The format settings are global. Restoring them here also covers a test that changes the
  // decimal separator and then fails.
  void TearDown() override { FormatSettings() = TFormatSettings::Default(); }
};

TEST_F(PropText, RoundTripsEveryKind) {
  struct Case {
    const char* prop;
    const char* in;
    const char* out;
  };
  // All rows share one object, so the order carries meaning: "abc" follows -42 and must give 0,
  // not the earlier value. Where the input and the expected text differ, the row shows
  // normalizing, as with sets coming out in ordinal order whatever order they were written in.
  const Case cases[] = {
      {"Int", "-42", "-42"},
      {"Int", "abc", "0"},
      {"Int", "3000000000", "0"},  // outside Integer
      {"Card", "4278190080", "4278190080"},
      {"Big", "-9000000000000", "-9000000000000"},
      {"Big", "x", "0"},
      {"Float", "0.1", "0.1"},
      {"Float", "1E20", "1E20"},
      {"Float", "nan", "0"},
      {"Float", "INF", "0"},
      {"Float", "-INF", "0"},
      {"When", "42370.5", "42370.5"},
      {"Level", "lvHigh", "lvHigh"},
      {"Level", "LVMID", "lvMid"},
      {"Levels", "[lvLow,lvHigh]", "[lvLow,lvHigh]"},
      {"Levels", " [lvTop, lvMid]", "[lvMid,lvTop]"},
      {"Levels", "", "[]"},
      {"Char", "é", "é"},
      {"Char", "", ""},
      {"Text", "a b\r\nc 😀", "a b\r\nc 😀"},
      {"Var", "text", "text"},
  };
  for (const Case& c : cases) {
    Set(c.prop, c.in);
    EXPECT_EQ(Get(c.prop), c.out) << c.prop << " <- " << c.in;
  }
  // Set directly on the field to test only the output, which is cut to 15 significant digits.
  obj->FFloat = 1.0 / 3.0;
  EXPECT_EQ(Get("Float"), "0.333333333333333");
  obj->FFlag = true;
  EXPECT_EQ(Get("Flag"), "True");
}

TEST_F(PropText, BooleansAndEnumerationsStayWhenTheTextDoesNotRead) {
  // "yes" is tried against both states: it leaves false as false here and true as true further
  // down. A reader that turned unknown text into a fixed value would fail one of the two.
  Set("Flag", "yes");
  EXPECT_FALSE(obj->FFlag);
  Set("Flag", "1");
  EXPECT_TRUE(obj->FFlag);
  Set("Flag", "yes");
  EXPECT_TRUE(obj->FFlag);
  Set("Flag", "FALSE");
  EXPECT_FALSE(obj->FFlag);

  obj->FLevel = lvHigh;
  Set("Level", "lvNowhere");
  EXPECT_EQ(obj->FLevel, lvHigh);
  // lvMaximum is not a member of TLevel, so without the alias the text would be ignored and the
  // value would stay lvHigh.
  TSerializationRegistry::RegisterEnumValueAlias(KsTypeInfo<TLevel>(), "lvMaximum", "lvTop");
  Set("Level", "lvMaximum");
  EXPECT_EQ(obj->FLevel, lvTop);
}

TEST_F(PropText, FloatsUseAPointWhateverTheSettings) {
  // With a comma as separator, output that followed the settings would be "1,5", and the input
  // "1.5" might not read.
  FormatSettings().DecimalSeparator = ',';
  Set("Float", "1.5");
  EXPECT_EQ(obj->FFloat, 1.5);
  EXPECT_EQ(Get("Float"), "1.5");
  // Unlike integers, where unreadable text gives 0, such text raises an error for a float, and the
  // old value 1.5 is kept.
  EXPECT_THROW(Set("Float", "abc"), EConvertError);
  EXPECT_EQ(obj->FFloat, 1.5);
}

TEST_F(PropText, SetsStringListsAndFailures) {
  // One unknown element fails the whole text, where an unknown value for a single enumeration is
  // ignored.
  EXPECT_THROW(Set("Levels", "[lvLow,lvBogus]"), EConvertError);
  // Line breaks of both kinds are accepted on input. Written out through TValueUtils below, each
  // line ends in CR LF, the last one included.
  Set("List", "one\ntwo\r\nthree");
  EXPECT_EQ(obj->FList.Count(), 3);
  EXPECT_EQ(obj->FList[2], "three");
  EXPECT_EQ(Get("List"), "");  // no text form for objects
  TValue listValue = P("List")->GetValue(I());
  EXPECT_EQ(TValueUtils::ValueToString(listValue), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(TValueUtils::ValueToString(TValue{}), "");
  obj->FChar = 0xD83D;  // half of a surrogate pair
  // These three bytes are U+FFFD, the replacement character, in UTF-8. Half a surrogate pair has
  // no valid UTF-8 form of its own.
  EXPECT_EQ(Get("Char"), "\xEF\xBF\xBD");
  // Never raises, whatever it is given.
  EXPECT_EQ(GetPropAsString(I(), nullptr), "");
  EXPECT_EQ(GetPropAsString(nullptr, P("Int")), "");
  // A TRaced object has no Int property. Reading through the wrong class raises no error here and
  // yields an empty string.
  TRef<TRaced> stranger = MakeObject<TRaced>();
  EXPECT_EQ(GetPropAsString(static_cast<ISerializable*>(stranger.Get()), P("Int")), "");
}

TEST(SetUtils, BracketedTextForm) {
  const TTypeInfo& levels = KsTypeInfo<TLevels>();
  // Bits 1 and 3 are set, so the names are lvMid and lvTop, written in ordinal order without
  // spaces.
  EXPECT_EQ(TSetUtils::SetToStringQX(&levels, 0b1010), "[lvMid,lvTop]");
  EXPECT_EQ(TSetUtils::SetToStringQX(&levels, 0), "[]");
  EXPECT_EQ(TSetUtils::SetToStringQX(&KsTypeInfo<TLevel>(), 1), "");  // not a set type
  EXPECT_EQ(TSetUtils::StringToSetQX(&levels, " [lvMid, lvTop]"), 0b1010u);
  // Brackets are optional and case is ignored: lvLow is bit 0 and lvTop bit 3, together 0b1001.
  EXPECT_EQ(TSetUtils::StringToSetQX(&levels, "lvlow,LVTOP"), 0b1001u);
  EXPECT_EQ(TSetUtils::StringToSetQX(&levels, ""), 0u);
  EXPECT_EQ(TSetUtils::StringToSetQX(&levels, "[]"), 0u);
  try {
    TSetUtils::StringToSetQX(&levels, "[lvMid,nope]");
    // Reached only if no exception was raised; without it the test would pass when the bad name is
    // accepted.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid Enum Value!");
  }
}

TEST(FileEncodingTest, DefaultFileEncodingFollowsTheExactName) {
  // Checks the starting value of a global, so it relies on no earlier test leaving another one
  // behind.
  EXPECT_EQ(FileEncoding, "UTF-16");
  EXPECT_EQ(GetDefaultFileEncoding(), TEncoding::Unicode());
  FileEncoding = "UTF-8";
  EXPECT_EQ(GetDefaultFileEncoding(), TEncoding::UTF8());
  // The comparison is case-sensitive: the lower-case spelling is not recognized and falls back to
  // UTF-16.
  FileEncoding = "utf-8";
  EXPECT_EQ(GetDefaultFileEncoding(), TEncoding::Unicode());
  // Puts the global back by hand, as this test has no fixture to do it.
  FileEncoding = "UTF-16";
}

}  // namespace SerializationCoreTest
