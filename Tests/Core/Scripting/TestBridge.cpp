// The dispatch bridge, the scripting service and the class descriptions:
// numbering, calls, conversions, exposure rules and their failure codes.
#include <gtest/gtest.h>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.DispatchWrapper.h"
#include "Core/Scripting/Kestro.Core.Scripting.ClassInfo.h"
#include "Core/Scripting/Kestro.Core.Scripting.StringsWrapper.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Scripting/ScriptingTestSupport.h"
#include "TestSupport.h"

namespace KestroTest {

// These entries are the names the tests look up. A property takes a getter and, when it can be
// written, a setter, both given here as field pointers where plain fields serve. A method takes
// its pointer and its parameter names in order. Changing an entry changes the name lookups below
// and the class text that the last test in this file compares.
KS_BEGIN_CLASS(TScriptTestObject, TInterfacedObject)
  using O = TScriptTestObject;
  c.Property("Name", &O::FName, &O::FName);
  c.Property("Count", &O::FCount, &O::FCount);
  c.Property("Flag", &O::FFlag, &O::FFlag);
  c.Property("Ratio", &O::FRatio, &O::FRatio);
  c.Property("Mode", &O::FMode, &O::FMode);
  c.Property("Lines", TypeInfos::TStrings(), &O::FLines, &O::FLines);
  c.Property("Child", &O::FChild, &O::FChild);
  // Given a getter but no setter, so a property put on it must be refused; the failure table in
  // the property test expects DISP_E_TYPEMISMATCH for it.
  c.Property("ReadOnly", &O::ReadOnly);
  // Shares its storage with Name, so only the visibility differs. A wrapper limited to published
  // properties must miss Hidden while it still finds Name.
  c.Property("Hidden", &O::FName, &O::FName).Visibility(TMemberVisibility::mvPublic);
  c.Method("Join", &O::Join, {"A", "B"});
  c.Method("Twice", &O::Twice, {"V"});
  c.Method("IsBig", &O::IsBig, {"V"});
  c.Method("Bump", &O::Bump, {"V"});
  c.Method("Fail", &O::Fail, {"S"});
  c.Method("MakeChild", &O::MakeChild, {});
  c.Method("Square", &O::Square, {"V"});
KS_END_CLASS

void StartCore() {
  // The function-local static runs the lambda on the first call and skips it afterwards, so
  // InitCore runs once per process however many fixtures call this from SetUp.
  static bool started = [] {
    InitCore();
    return true;
  }();
  (void)started;
}

namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { StartCore(); }

  static TRef<TScriptTestObject> NewObject() { return MakeObject<TScriptTestObject>(); }
  // Requests a wrapper through the third form, the one whose filter lets the object's methods
  // through. The member list is kept per class, so calling this first also decides what later
  // plain wrappers of TScriptTestObject show.
  static TRef<IDispatch> Wrap3(const TRef<TScriptTestObject>& o) {
    return TDispatchWrapperRegistry::GetDispatchWrapper3(TRef<IInterface>(static_cast<IInterface*>(o.Get())), false,
                                                         false);
  }
  static TDispID Id(IDispatch& d, const std::string& name) { return Automation::DispIDOf(d, name); }
  // Returns the raw code instead of raising, which lets tests compare failures. The default flags
  // ask for a method or a property read at once, so the same helper serves both kinds. The
  // arguments are taken by value: a value written back by the callee is lost here, and a test that
  // needs it must call Invoke itself.
  static HRESULT Call(IDispatch& d, const std::string& name, std::vector<Variant> args, Variant* result = nullptr,
                      TExcepInfo* info = nullptr, uint16_t flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET) {
    return d.Invoke(Id(d, name), flags, args, result, info);
  }
};

TEST_F(BridgeTest, StringListWrapperAnswersAsThePartGivesIt) {
  TRef<ScriptObjects::TStringList> list = MakeObject<ScriptObjects::TStringList>();
  list->Lines().Add("a");
  list->Lines().Add("b");
  // The cast goes through IStringListAccess, and the identity check at the end of the test takes
  // the same path. Keep both alike, since the comparison there is between raw IInterface pointers.
  TRef<IDispatch> d = TDispatchWrapperRegistry::GetDispatchWrapper(TRef<IInterface>(static_cast<IStringListAccess*>(list.Get())), false);
  ASSERT_TRUE(d);
  std::vector<TDispID> ids;
  // The member is looked up in capitals to show that names match without regard to case.
  EXPECT_EQ(S_OK, d->GetIDsOfNames({"COUNT"}, ids));
  // The default member is Strings.
  std::vector<Variant> index{Variant(1)};
  Variant line;
  // The index counts from zero: with lines "a" and "b", index 1 gives "b".
  EXPECT_EQ(S_OK, d->Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, index, &line, nullptr));
  EXPECT_EQ("b", line.ToString());
  // Insert takes two parameters: one argument is a bad count.
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(*d, "Insert", {Variant(1)}));
  // A number for a string parameter is a mismatch ...
  EXPECT_EQ(DISP_E_TYPEMISMATCH, Call(*d, "Add", {Variant(5)}));
  // ... but a number put into a string property is stored as its text.
  Automation::Put(d, "Text", Variant(5));
  // Writing Text replaces the whole list, so the two lines added earlier are gone and one line,
  // "5", remains.
  EXPECT_EQ(1, list->Lines().Count());
  EXPECT_EQ("5", list->Lines()[0]);
  // The indexed properties.
  Automation::Put(d, "Text", Variant("x=1\ny=2"));
  // The text splits at the line feed into "x=1" and "y=2". Values looks up by the part before the
  // equals sign, so "y" gives "2"; Names goes by position, so 0 gives "x".
  EXPECT_EQ("2", Automation::Get(d, "Values", {Variant("y")}).ToString());
  EXPECT_EQ("x", Automation::Get(d, "Names", {Variant(0)}).ToString());
  // Put takes the new value first and the index after it. Only the part behind the equals sign
  // changes, turning "x=1" into "x=9".
  Automation::Put(d, "ValueFromIndex", Variant("9"), {Variant(0)});
  EXPECT_EQ("x=9", list->Lines()[0]);
  std::vector<Variant> noIndex;
  Variant ignored;
  // Reading an indexed property without its index is reported as a missing member, not as a bad
  // parameter count as for the method Insert above.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            d->Invoke(Id(*d, "Values"), DISPATCH_PROPERTYGET, noIndex, &ignored, nullptr));
  // The object behind the wrapper is the list.
  EXPECT_EQ(static_cast<IInterface*>(static_cast<IStringListAccess*>(list.Get())),
            TDispatchWrapperRegistry::ObjectFromVar(Variant::FromDispatch(TRef<IInterface>(d.Get()))).Get());
}

TEST_F(BridgeTest, ScriptsCreateStringListsThroughTheClassWrapper) {
  // The wrapper stands for the class and not for an instance: calling Create on it yields a new
  // list, which arrives as an automation object and is then used like any other.
  TRef<IDispatch> cls = TDispatchWrapperRegistry::GetClassDispatchWrapper(ScriptObjects::TStringList::StaticClassInfo());
  ASSERT_TRUE(cls);
  Variant made = Automation::Call(cls, "Create");
  TRef<IDispatch> list = made.ToInterface().As<IDispatch>();
  ASSERT_TRUE(list);
  Automation::Call(list, "Add", {Variant("one")});
  EXPECT_EQ(1, Automation::Get(list, "Count").ToInteger());
  // An unregistered class has no class wrapper.
  EXPECT_FALSE(TDispatchWrapperRegistry::GetClassDispatchWrapper(TScriptTestObject::StaticClassInfo()));
}

TEST_F(BridgeTest, PropertiesReadAndWriteByTheirTypes) {
  TRef<TScriptTestObject> o = NewObject();
  TRef<IDispatch> d = Wrap3(o);
  Automation::Put(d, "Name", Variant("second"));
  EXPECT_EQ("second", o->FName);
  // An integer is accepted for a Boolean property, but reading it back gives varBoolean: the type
  // of the property decides the type of the result, not the type last written.
  Automation::Put(d, "Flag", Variant(1));
  EXPECT_TRUE(o->FFlag);
  EXPECT_EQ(varBoolean, Automation::Get(d, "Flag").VarType());
  // Enumerations cross the bridge as ordinals. Writing 2 selects the third value, stmThird, and
  // reading returns a varInteger and not a name.
  Automation::Put(d, "Mode", Variant(2));
  EXPECT_EQ(stmThird, o->FMode);
  EXPECT_EQ(varInteger, Automation::Get(d, "Mode").VarType());
  Automation::Put(d, "Ratio", Variant(0.5));
  EXPECT_DOUBLE_EQ(0.5, Automation::Get(d, "Ratio").ToDouble());
  // A string-list property is a list whose changes reach the property.
  TRef<IDispatch> lines = Automation::Get(d, "Lines").ToInterface().As<IDispatch>();
  ASSERT_TRUE(lines);
  Automation::Call(lines, "Add", {Variant("l1")});
  EXPECT_EQ(1, o->FLines.Count());
  // Objects come back as automation objects and go in as their objects.
  TRef<IDispatch> child = Automation::Call(d, "MakeChild").ToInterface().As<IDispatch>();
  ASSERT_TRUE(child);
  // The value passed in is the wrapper of the child. The dynamic_cast below succeeds only if the
  // property received the object behind that wrapper.
  Automation::Put(d, "Child", Variant::FromDispatch(TRef<IInterface>(child.Get())));
  ASSERT_TRUE(o->FChild);
  EXPECT_TRUE(dynamic_cast<TScriptTestObject*>(o->FChild.Get()));

  struct TCase {
    const char* Name;
    Variant Value;
    HRESULT Code;
  };
  // Each row is one refused write and its code. The first three fail on the property or the value;
  // the last names a method, which can't be a put target and gives the general E_FAIL. Each must
  // also leave a description for the script to show.
  const TCase failures[] = {
      {"ReadOnly", Variant("x"), DISP_E_TYPEMISMATCH},   // read-only
      {"Name", Variant(), DISP_E_TYPEMISMATCH},          // empty for a typed property
      {"Mode", Variant(7), DISP_E_TYPEMISMATCH},         // out of the enumeration
      {"Join", Variant("x"), E_FAIL},                    // a method
  };
  for (const TCase& c : failures) {
    std::vector<Variant> args{c.Value};
    TExcepInfo info;
    EXPECT_EQ(c.Code, d->Invoke(Id(*d, c.Name), DISPATCH_PROPERTYPUT, args, nullptr, &info)) << c.Name;
    EXPECT_FALSE(info.Description.empty()) << c.Name;
  }
  std::vector<Variant> none;
  std::vector<Variant> one{Variant(1)};
  // The same unknown ID gives different codes by kind of call: a put answers E_FAIL, a method call
  // DISP_E_MEMBERNOTFOUND.
  EXPECT_EQ(E_FAIL, d->Invoke(999, DISPATCH_PROPERTYPUT, one, nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, d->Invoke(999, DISPATCH_METHOD, none, nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, d->Invoke(DISPID_UNKNOWN, DISPATCH_METHOD, none, nullptr, nullptr));
  // The ID is valid here, but 0x10 is none of the method, get, put or put-by-reference flags, so
  // no kind of access applies and the member counts as not found.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, d->Invoke(Id(*d, "Name"), 0x10, none, nullptr, nullptr));
}

TEST_F(BridgeTest, MethodCallsCheckCountsAndTypesAndReportErrors) {
  TRef<TScriptTestObject> o = NewObject();
  TRef<IDispatch> d = Wrap3(o);
  EXPECT_EQ("ab", Automation::Call(d, "Join", {Variant("a"), Variant("b")}).ToString());
  EXPECT_EQ(8, Automation::Call(d, "Twice", {Variant(4)}).ToInteger());
  // A Boolean travels in the integer group, True as -1.
  EXPECT_EQ(-2, Automation::Call(d, "Twice", {Variant(true)}).ToInteger());
  EXPECT_EQ(varBoolean, Automation::Call(d, "IsBig", {Variant(11)}).VarType());
  // One argument for two parameters fails on the count. With the count right, the types are
  // checked strictly: 5 isn't turned into text for Join, and 1.5 isn't rounded for the integer
  // parameter of Twice.
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(*d, "Join", {Variant("a")}));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, Call(*d, "Join", {Variant(5), Variant("b")}));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, Call(*d, "Twice", {Variant(1.5)}));
  // A by-reference parameter's new value comes back in the argument.
  std::vector<Variant> args{Variant(41)};
  // Invoke is called directly because Call works on a copy of the arguments. Bump's change must be
  // seen in this very vector, where 41 becomes 42.
  EXPECT_EQ(S_OK, d->Invoke(Id(*d, "Bump"), DISPATCH_METHOD, args, nullptr, nullptr));
  EXPECT_EQ(42, args[0].ToInteger());
  // A member that raises: 9999, its message, its class name.
  TExcepInfo info;
  EXPECT_EQ(DISP_E_EXCEPTION, Call(*d, "Fail", {Variant("x")}, nullptr, &info));
  EXPECT_EQ(9999, info.Code);
  EXPECT_EQ("boom", info.Description);
  EXPECT_EQ("Exception", info.Source);
  // Without arguments the call reaches the method, whose failure comes back.
  EXPECT_EQ(DISP_E_EXCEPTION, Call(*d, "Join", {}, nullptr, &info));
  // Names and IDs.
  std::vector<TDispID> ids;
  EXPECT_EQ(E_INVALIDARG, d->GetIDsOfNames({}, ids));
  EXPECT_EQ(DISP_E_UNKNOWNNAME, d->GetIDsOfNames({"Nope"}, ids));
  // One unknown name fails the whole lookup, even though "Name" by itself would be found.
  EXPECT_EQ(DISP_E_UNKNOWNNAME, d->GetIDsOfNames({"Name", "Other"}, ids));
  // Starts at 1 so that the zero checked below proves the call wrote the count although it
  // returned E_NOTIMPL.
  uint32_t count = 1;
  EXPECT_EQ(E_NOTIMPL, d->GetTypeInfoCount(count));
  EXPECT_EQ(0u, count);
  // The member kinds a script engine asks.
  TRef<IDispatchMemberInfo> kinds = d.As<IDispatchMemberInfo>();
  ASSERT_TRUE(kinds);
  EXPECT_EQ(TDispatchMemberKind::dmkMethod, kinds->GetMemberKind(Id(*d, "Join")));
  EXPECT_EQ(TDispatchMemberKind::dmkProperty, kinds->GetMemberKind(Id(*d, "Name")));
}

// Exposure rules at several class levels.
class TExposeBase : public TInterfacedObject {
  KS_REFLECT(TExposeBase)
  std::string FBaseProp = "b";
  void BaseMethod() {}
};
// Each member stands for one exposure rule: an exact exclusion, a partial match with the excluded
// text, a plain exposed method, a hidden method, an alias and an excluded property. The base class
// adds one method and one property to show how far the walk up the ancestors goes.
class TExposeDerived : public TExposeBase {
  KS_REFLECT(TExposeDerived)
  std::string FOwn = "o";
  std::string FSecret = "s";
  void Destroy() {}
  void Destr() {}
  void Keep() {}
  void Quiet() {}
};
KS_BEGIN_CLASS(TExposeBase, TInterfacedObject)
  c.Property("BaseProp", &TExposeBase::FBaseProp, &TExposeBase::FBaseProp);
  c.Method("BaseMethod", &TExposeBase::BaseMethod, {});
KS_END_CLASS
KS_BEGIN_CLASS(TExposeDerived, TExposeBase)
  c.Attribute(ExposeMethodsAttribute(/*includeInherited=*/false, /*exposePublic=*/true, /*exposePublished=*/false,
                                     "Free,Destroy"));
  c.Attribute(ExposePropertiesAttribute(true, false, true, "Secret"));
  // The alias replaces the name instead of adding a second one, so scripts find Mine and no longer
  // find Own.
  c.Property("Own", &TExposeDerived::FOwn, &TExposeDerived::FOwn).Attribute(MemberAliasAttribute("Mine"));
  c.Property("Secret", &TExposeDerived::FSecret, &TExposeDerived::FSecret);
  c.Method("Destroy", &TExposeDerived::Destroy, {});
  c.Method("Destr", &TExposeDerived::Destr, {});
  c.Method("Keep", &TExposeDerived::Keep, {});
  // The class attribute exposes public methods, yet the hide attribute on the member takes
  // precedence and keeps Quiet out.
  c.Method("Quiet", &TExposeDerived::Quiet, {}).Attribute(MemberHideAttribute());
KS_END_CLASS

TEST_F(BridgeTest, ExposureAttributesChooseTheScriptedMembers) {
  TRef<TExposeDerived> o = MakeObject<TExposeDerived>();
  // Both flags of the request are false and Keep is still found, so the attributes on the class
  // open its methods, not the request.
  TRef<IDispatch> d = TDispatchWrapperRegistry::GetDispatchWrapper2(TRef<IInterface>(static_cast<IInterface*>(o.Get())), false, false);
  // The lookup reports a missing name as DISPID_UNKNOWN and does not raise, which makes the result
  // usable as a yes or no.
  auto known = [&](const char* n) { return Id(*d, n) != DISPID_UNKNOWN; };
  EXPECT_TRUE(known("Keep"));
  EXPECT_FALSE(known("Destroy"));
  EXPECT_FALSE(known("Destr"));  // the excluded text holds it as a substring
  EXPECT_FALSE(known("Quiet"));  // hidden
  EXPECT_FALSE(known("BaseMethod"));  // methods stop at this level
  EXPECT_TRUE(known("BaseProp"));     // properties go on to the ancestors
  EXPECT_TRUE(known("Mine"));
  EXPECT_FALSE(known("Own"));
  EXPECT_FALSE(known("Secret"));
}

TEST_F(BridgeTest, TheFilterOfTheFirstRequestWinsAndPlainWrappersSeePublishedPropertiesOnly) {
  TRef<TScriptTestObject> o = NewObject();
  // The test object's list was first built with the public-methods filter
  // (Wrap3 in other tests, or here): a plain wrapper keeps its methods.
  TRef<IDispatch> three = Wrap3(o);
  // This must come after Wrap3. Run alone with the two requests swapped, the test would build the
  // list of the class without methods, and Join would be unknown.
  TRef<IDispatch> two =
      TDispatchWrapperRegistry::GetDispatchWrapper2(TRef<IInterface>(static_cast<IInterface*>(o.Get())), false, false);
  EXPECT_NE(DISPID_UNKNOWN, Id(*two, "Join"));
  EXPECT_EQ(DISPID_UNKNOWN, Id(*two, "Hidden"));  // public, not published
  // A class never asked with a filter shows no methods.
  TRef<TExposeBase> base = MakeObject<TExposeBase>();
  TRef<IDispatch> plain =
      TDispatchWrapperRegistry::GetDispatchWrapper2(TRef<IInterface>(static_cast<IInterface*>(base.Get())), false, false);
  EXPECT_EQ(DISPID_UNKNOWN, Id(*plain, "BaseMethod"));
  EXPECT_NE(DISPID_UNKNOWN, Id(*plain, "BaseProp"));
}

TEST_F(BridgeTest, RegisteredMethodsJoinTheMembersAndTheFirstAliasWins) {
  TRef<TExposeBase> base = MakeObject<TExposeBase>();
  // MessageOf puts the exception's class name in front of its text, so this checks both.
  // Registering a name that the class doesn't have raises at once, not at the first call.
  EXPECT_EQ("Exception: No RTTI for method : Missing",
            MessageOf([] { TDispatchWrapperRegistry::RegisterMethod(TExposeBase::StaticClassInfo(), "Missing", ""); }));
  TDispatchWrapperRegistry::RegisterMethod(TExposeBase::StaticClassInfo(), "BaseMethod", "Run");
  // Returns quietly instead of raising as "Missing" did. The alias Run stays with BaseMethod,
  // which the successful call at the end of the test confirms.
  TDispatchWrapperRegistry::RegisterMethod(TExposeBase::StaticClassInfo(), "BaseProp", "Run");  // not a method, and taken
  TRef<IDispatch> d =
      TDispatchWrapperRegistry::GetDispatchWrapper2(TRef<IInterface>(static_cast<IInterface*>(base.Get())), false, false);
  EXPECT_NE(DISPID_UNKNOWN, Id(*d, "run"));
  EXPECT_EQ(S_OK, Call(*d, "Run", {}));
}

class TComponentHolder : public TInterfacedObject, public IQXComponentOwner {
  KS_REFLECT(TComponentHolder)
  int32_t FA = 1, FB = 2, FC = 3, FD = 4, FE = 5;
  std::vector<TRef<IInterface>> FParts;
  int32_t GetComponentCount() override { return static_cast<int32_t>(FParts.size()); }
  // Expects an index from 0 to GetComponentCount() - 1, since the vector's operator[] does not
  // check its range.
  TRef<IInterface> GetComponent(int32_t i) override { return FParts[static_cast<size_t>(i)]; }
  std::string GetComponentName(int32_t i) override { return "Part" + std::to_string(i); }
};
KS_BEGIN_CLASS(TComponentHolder, TInterfacedObject)
  c.Property("A", &TComponentHolder::FA, &TComponentHolder::FA);
  c.Property("B", &TComponentHolder::FB, &TComponentHolder::FB);
  c.Property("C", &TComponentHolder::FC, &TComponentHolder::FC);
  c.Property("D", &TComponentHolder::FD, &TComponentHolder::FD);
  c.Property("E", &TComponentHolder::FE, &TComponentHolder::FE);
KS_END_CLASS

TEST_F(BridgeTest, OwnedComponentsFollowTheMembersAfterOneSkippedNumber) {
  TRef<TComponentHolder> h = MakeObject<TComponentHolder>();
  // Each temporary object lives until the end of its statement, so the reference stored in FParts
  // is made before the temporary lets go of it.
  for (int i = 0; i < 3; ++i) h->FParts.push_back(TRef<IInterface>(static_cast<IInterface*>(MakeObject<TScriptTestObject>().Get())));
  TRef<IDispatch> d =
      TDispatchWrapperRegistry::GetDispatchWrapper2(TRef<IInterface>(static_cast<IInterface*>(h.Get())), false, false);
  // The five properties A to E take the numbers 1 to 5 and 6 stays unused, so the first component
  // gets 7 and the others follow. Adding or removing a property on the holder shifts all three
  // expected numbers.
  EXPECT_EQ(7, Id(*d, "PART0"));
  EXPECT_EQ(8, Id(*d, "part1"));
  EXPECT_EQ(9, Id(*d, "Part2"));
  EXPECT_TRUE(Automation::Get(d, "Part1").IsInterface());
}

TEST_F(BridgeTest, FindVarTypeGoesBySize) {
  struct TCase {
    const TTypeInfo* Type;
    bool Found;
    TVarType Code;
  };
  // The code follows the storage size and not the meaning: a one-byte Boolean and a small
  // enumeration both give VT_I1, a WordBool gives VT_I2. Char and a null type have no code, and
  // their zero in the last column isn't compared.
  const TCase cases[] = {
      {&TypeInfos::Boolean(), true, VT_I1},    {&TypeInfos::WordBool(), true, VT_I2},
      {&TypeInfos::Integer(), true, VT_I4},    {&TypeInfos::Int64(), true, VT_I8},
      {&TypeInfos::Double(), true, VT_R8},     {&TypeInfos::String(), true, VT_BSTR},
      {&TypeInfos::Variant(), true, VT_VARIANT}, {&TypeInfos::TStrings(), true, VT_DISPATCH},
      {&KsTypeInfo<TScriptTestMode>(), true, VT_I1}, {&TypeInfos::Char(), false, 0},
      {nullptr, false, 0},
  };
  for (const TCase& c : cases) {
    TVarType code = 0;
    EXPECT_EQ(c.Found, TDispatchWrapperRegistry::FindVarType(c.Type, code)) << (c.Type ? c.Type->Name() : "null");
    if (c.Found) {
      EXPECT_EQ(c.Code, code) << c.Type->Name();
    }
  }
}

TEST_F(BridgeTest, TheServiceRegistersConstantsEnumsSetsAndGlobalObjects) {
  TRef<ICoreScriptingService> s = CoreScriptingService();
  const TTypeInfo& abc = TTypeInfo::MakeEnum("TAbcForScripts", {"svA", "svB", "svC"});
  // Searches by exact spelling and gives Null when the name is absent. The names registered in
  // this test must therefore be asked for as they were first written.
  auto constant = [](const std::string& name) {
    for (const auto& [n, v] : TDispatchWrapperRegistry::Constants())
      if (n == name) return v;
    return Variant::Null();
  };
  s->RegisterEnum(abc);
  EXPECT_EQ(2, constant("svC").ToInteger());
  // An enumeration registers ordinals, a set registers bit values, 1 shifted by the ordinal. Doing
  // the set second overwrites the same names: svC goes from 2 to 4 and svA becomes 1.
  s->RegisterSet(abc);
  EXPECT_EQ(1, constant("svA").ToInteger());
  EXPECT_EQ(4, constant("svC").ToInteger());
  s->RegisterConstant("svX", Variant(1));
  s->RegisterConstant("SVX", Variant(2));
  // The second registration differs only in case and replaces the value under the first spelling,
  // so looking up "svX" gives 2.
  EXPECT_EQ(2, constant("svX").ToInteger());
  TRef<IInterface> first(static_cast<IInterface*>(MakeObject<TScriptTestObject>().Get()));
  TRef<IInterface> second(static_cast<IInterface*>(MakeObject<TScriptTestObject>().Get()));
  s->RegisterGlobalObject("G", first);
  // Global objects follow the opposite rule to constants: the first object registered under a name
  // stays and the later one is ignored.
  s->RegisterGlobalObject("G", second);
  for (const auto& [n, d] : TDispatchWrapperRegistry::GlobalObjects()) {
    if (n != "G") continue;
    EXPECT_EQ(first.Get(), TDispatchWrapperRegistry::ObjectFromVar(Variant::FromDispatch(TRef<IInterface>(d.Get()))).Get());
  }
  EXPECT_FALSE(s->ObjectFromVar(Variant::Null()));
  // An automation object comes back as itself from the first form only.
  TRef<IInterface> wrapper = s->GetDispatchWrapper3(first, false).ToInterface();
  EXPECT_EQ(wrapper.Get(), s->GetDispatchWrapper(wrapper, false).ToInterface().Get());
  EXPECT_NE(wrapper.Get(), s->GetDispatchWrapper2(first, false).ToInterface().Get());
}

// An object that numbers its members by hand, as the trigger files and the
// build server's context do, instead of taking them from the reflection
// model.
class THandNumbered : public TQXInterfacedDispatchWrapper {
 public:
  int32_t GetIDOfName(const std::string& name) override {
    return FindDispatchID({{"Count", 101}, {"Item", 102}}, name);
  }
  // Returning false says the ID isn't known, and the base class turns that into E_FAIL for the
  // caller. Item reads its one argument through DispatchArg and multiplies it by ten, so 3 gives
  // 30.
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>& args) override {
    if (id == 101) result = Variant(2);
    else if (id == 102) result = Variant(DispatchArg(args, 0, "Item", 1).ToInteger() * 10);
    else return false;
    return true;
  }
};

TEST_F(BridgeTest, HandNumberedObjectsAnswerAsTheirBaseSays) {
  TRef<IDispatch> d = MakeInterface<IDispatch, THandNumbered>();
  std::vector<TDispID> ids;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, d->GetIDsOfNames({"Count", "Nope"}, ids));
  // The lookup as a whole fails because of "Nope", but the ID of the name that was found has been
  // stored all the same.
  EXPECT_EQ(101, ids[0]);
  // An empty list of names gives a different code here than on the reflected wrapper, which
  // answers E_INVALIDARG. GetTypeInfoCount differs too: S_OK here, E_NOTIMPL there, with a count
  // of zero in both.
  EXPECT_EQ(DISP_E_UNKNOWNNAME, d->GetIDsOfNames({}, ids));
  std::vector<Variant> put{Variant(3)};
  EXPECT_EQ(E_FAIL, d->Invoke(101, DISPATCH_PROPERTYPUT, put, nullptr, nullptr));
  uint32_t count = 9;
  EXPECT_EQ(S_OK, d->GetTypeInfoCount(count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(30, Automation::Call(d, "item", {Variant(3)}).ToInteger());
  std::vector<Variant> none;
  EXPECT_EQ(E_FAIL, d->Invoke(103, DISPATCH_METHOD, none, nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, d->Invoke(101, 0x10, none, nullptr, nullptr));
}

TEST_F(BridgeTest, ClassDescriptionsRenderTheirTextsAndFollowRegistrations) {
  TRef<IClassInfoCache> cache = ClassInfoCache();
  EXPECT_FALSE(cache->GetClassInfo(nullptr));
  const TClassInfo& cls = TScriptTestObject::StaticClassInfo();
  TRef<IClassInfo> before = cache->GetClassInfo(&cls);
  // Asking twice without a registration in between must give the same object, which shows that the
  // description is cached.
  EXPECT_EQ(before.Get(), cache->GetClassInfo(&cls).Get());
  // Registering a method makes the cached description stale, so the next request has to build a
  // new one. The reference in before keeps the old object alive, so its address can't be reused
  // and the pointer comparison is meaningful.
  TDispatchWrapperRegistry::RegisterMethod(cls, "IsBig", "");
  TRef<IClassInfo> after = cache->GetClassInfo(&cls);
  ASSERT_NE(before.Get(), after.Get());
  bool found = false;
  for (const auto& m : after->GetMethods()) {
    if (m->GetName() != "IsBig") continue;
    found = true;
    EXPECT_EQ("function IsBig(const V : Int32) : Int32;", m->ToString());
  }
  EXPECT_TRUE(found);
  const std::string text = after->ToString();
  // Position 0 means that the text starts with this header and doesn't merely contain it. The line
  // ends are CR LF, and members are indented one space deeper than the section word.
  EXPECT_EQ(0u, text.find("type\r\n TScriptTestObject = class\r\n public\r\n"));
  EXPECT_NE(std::string::npos, text.find("  Property Name : String;\r\n"));
  EXPECT_NE(std::string::npos, text.find(" end;\r\n"));
}

}  // namespace
}  // namespace KestroTest
