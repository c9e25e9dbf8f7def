/*
 * Exercises runtime class information end to end: fixture classes are described through builder
 * blocks, and the tests then reach them only by looking up types, properties and methods by name.
 * A base class holds one field per value kind, a derived class redeclares one property and adds an
 * interface, and an abstract class covers failed creation. Values pass through an interface
 * pointer into the described members, and the tests check the result on the plain fields. Expected
 * ordinals, sort order and type names all depend on the declarations at the top, so a change there
 * has to be carried into the tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace ReflectionTest {

using namespace Kestro::Core;

// Order matters: clRed is 0, clGreen 1 and clBlue 2, and these ordinals are also the bit positions
// in TColours. Reordering would break the checks on EnumValue, on the default of Colour and on the
// 0b101 set value.
KS_ENUM(TColour, clRed, clGreen, clBlue)
KS_SET(TColours, TColour)

enum class TShape { Round, Square };
// Gives names to an enum class that was declared by ordinary means. The texts go by ordinal, so
// "shSquare" has to stay second to match TShape::Square.
KS_ENUM_INFO(TShape, "shRound", "shSquare")

class IShaped : public virtual IInterface {
 public:
  KS_INTERFACE(IShaped, "{0B6E1C7A-3F5D-4E8B-9A21-5C7D3E9F1A01}")
  virtual TShape Shape() const = 0;
};

// An attribute that carries a text, put on both a class and a property so that look-ups at the two
// levels can be told apart.
struct TTag : TCustomAttribute {
  explicit TTag(std::string v) : Value(std::move(v)) {}
  std::string Value;
};

class TBase : public TInterfacedObject {
  KS_REFLECT(TBase)
  std::string GetBeta() const { return FBeta; }
  void SetBeta(const std::string& v) { FBeta = v; }
  // Stored predicate for Beta: the value "skip" makes the property report itself as not stored,
  // any other text as stored.
  bool IsBetaStored() const { return FBeta != "skip"; }
  int32_t Twice(int32_t x) const { return 2 * x; }
  // The non-const reference makes x a var parameter, so the invoker must copy the changed value
  // back into the caller's argument list.
  void Bump(int32_t& x) { x += FCount; }
  static std::string Join(const std::string& a, const std::string& b) { return a + "+" + b; }

  std::string FBeta;
  int32_t FCount = 0;
  double FRatio = 0;
  TColour FColour = clRed;
  TColours FColours;
  TShape FShape = TShape::Round;
  char16_t FLetter = u'a';
  Variant FAny;
  TStringList FLines;
  TDateTime FWhen = 0;
};

class TDerived : public TBase, public IShaped {
  KS_REFLECT(TDerived)
  TShape Shape() const override { return TShape::Square; }
  int64_t FBig = 0;
  std::string FGamma;
  std::string FBetaToo;
};

class TAbstract : public TInterfacedObject {
  KS_REFLECT(TAbstract)
  virtual void Pure() = 0;
};

KS_BEGIN_CLASS(TBase, TInterfacedObject)
  c.Attribute(TTag("base"));
  // Property names are independent of field names: gamma_ reads and writes FCount. The entries are
  // not in alphabetical order, so a list that kept registration order would fail the sorting test.
  c.Property("gamma_", &TBase::FCount, &TBase::FCount).Default(0);
  c.Property("Beta", &TBase::GetBeta, &TBase::SetBeta).Stored(&TBase::IsBetaStored);
  c.Property("alpha", &TBase::FRatio, &TBase::FRatio);
  // The default is an enumeration value here but is read back as its ordinal, 1.
  c.Property("Colour", &TBase::FColour, &TBase::FColour).Default(clGreen).Attribute(TTag("c"));
  c.Property("Colours", &TBase::FColours, &TBase::FColours);
  c.Property("Shape", &TBase::FShape, &TBase::FShape);
  c.Property("Letter", &TBase::FLetter, &TBase::FLetter);
  c.Property("Any", &TBase::FAny, &TBase::FAny);
  c.Property("Lines", &TBase::FLines, &TBase::FLines);
  // The type is passed explicitly, which makes the property report the kind tkDateTime.
  c.Property("When", TypeInfos::TDateTime(), &TBase::FWhen, &TBase::FWhen);
  // With a getter and no setter the property is readable but not writable. It shares GetBeta with
  // Beta, so it shows whatever FBeta holds.
  c.Property("ReadOnly", &TBase::GetBeta);
  c.Method("Twice", &TBase::Twice, {"x"});
  c.Method("Bump", &TBase::Bump, {"x"});
  c.Method("Join", &TBase::Join, {"a", "b"});
KS_END_CLASS

KS_BEGIN_CLASS(TDerived, TBase)
  c.Interfaces<IShaped>();
  // Redeclares the inherited Beta in another case, with its own type and its own field. Looked up
  // through TDerived it reaches FBetaToo; looked up through TBase the name still reaches FBeta.
  c.Property("BETA", TypeInfos::TScriptProperty(), &TDerived::FBetaToo, &TDerived::FBetaToo);
  c.Property("Big", &TDerived::FBig, &TDerived::FBig);
  c.Property("Gamma", &TDerived::FGamma, &TDerived::FGamma);
KS_END_CLASS

KS_BEGIN_CLASS(TAbstract, TInterfacedObject)
KS_END_CLASS

TEST(Reflection, TypesCarryTheirRecordedNames) {
  EXPECT_EQ(KsTypeInfo<int32_t>().Name(), "Integer");
  EXPECT_EQ(KsTypeInfo<uint32_t>().Name(), "Cardinal");
  EXPECT_EQ(KsTypeInfo<bool>().Name(), "Boolean");
  EXPECT_EQ(KsTypeInfo<std::string>().Name(), "string");
  EXPECT_EQ(KsTypeInfo<TStringList>().Name(), "TStrings");
  EXPECT_EQ(KsTypeInfo<TColour>().Name(), "TColour");
  EXPECT_EQ(KsTypeInfo<TColours>().Name(), "TColours");
  EXPECT_EQ(KsTypeInfo<TColours>().ElementType(), &KsTypeInfo<TColour>());
  const TTypeInfo& c = KsTypeInfo<TColour>();
  EXPECT_EQ(c.Kind(), TTypeKind::tkEnumeration);
  EXPECT_EQ(c.EnumNames(), (std::vector<std::string>{"clRed", "clGreen", "clBlue"}));
  // Name look-up ignores case and answers -1 for an unknown name. The reverse look-up answers an
  // empty string for an ordinal past the end, such as 3 here.
  EXPECT_EQ(c.EnumValue("CLBLUE"), 2);
  EXPECT_EQ(c.EnumValue("clPink"), -1);
  EXPECT_EQ(c.EnumName(1), "clGreen");
  EXPECT_EQ(c.EnumName(3), "");
  EXPECT_EQ(KsTypeInfo<TShape>().EnumName(1), "shSquare");
  EXPECT_TRUE(IsBoolType(&TypeInfos::Boolean()));
  EXPECT_TRUE(IsBoolType(&TypeInfos::WordBool()));
  EXPECT_FALSE(IsBoolType(&c));
  EXPECT_FALSE(IsBoolType(&TypeInfos::Integer()));
  EXPECT_FALSE(IsBoolType(nullptr));
}

}  // namespace ReflectionTest

namespace ReflectionTest {

TEST(Reflection, ClassInformationDescribesTheClass) {
  const TClassInfo& base = TBase::StaticClassInfo();
  const TClassInfo& derived = TDerived::StaticClassInfo();
  EXPECT_EQ(base.Name(), "TBase");
  EXPECT_EQ(base.Parent(), nullptr);  // TInterfacedObject declares nothing
  EXPECT_EQ(derived.Parent(), &base);
  EXPECT_TRUE(derived.InheritsFrom(base));
  EXPECT_FALSE(base.InheritsFrom(derived));
  EXPECT_TRUE(derived.Implements<IShaped>());
  EXPECT_FALSE(base.Implements<IShaped>());
  ASSERT_NE(base.Attribute<TTag>(), nullptr);
  EXPECT_EQ(base.Attribute<TTag>()->Value, "base");
  EXPECT_EQ(derived.Attribute<TTag>(), nullptr);  // own attributes only
  EXPECT_EQ(TClassInfo::FindByName("tderived"), &derived);
  EXPECT_EQ(TClassInfo::FindByName("TNothing"), nullptr);

  TRef<IInterface> obj = derived.Create();
  ASSERT_TRUE(obj);
  // The object is held as a plain IInterface, so its class has to come from the object itself and
  // not from the static type of the pointer.
  EXPECT_EQ(TClassInfo::Of(obj.Get()), &derived);
  EXPECT_EQ(dynamic_cast<TInterfacedObject*>(obj.Get())->ClassName(), "TDerived");
  // The pure virtual method means no instance can be built. CanCreate lets a caller ask first,
  // while calling Create regardless raises an error.
  EXPECT_FALSE(TAbstract::StaticClassInfo().CanCreate());
  EXPECT_THROW(TAbstract::StaticClassInfo().Create(), EInvalidOperation);
}

TEST(Reflection, PropertiesAreListedOnceAndSortedIgnoringCase) {
  const TClassInfo& derived = TDerived::StaticClassInfo();
  std::vector<std::string> names;
  for (const TPropInfo* p : derived.SortedProperties()) names.push_back(p->Name());
  // "_" sorts after the letters, as with upper-case folding; Beta once.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Any", "BETA", "Big", "Colour", "Colours", "Gamma",
                                             "gamma_", "Letter", "Lines", "ReadOnly", "Shape", "When"}));
  // The redeclaration wins and keeps its own type.
  const TPropInfo* beta = derived.FindProperty("beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(&beta->DeclaringClass(), &derived);
  EXPECT_EQ(beta->PropType().Name(), "TScriptProperty");
  // The redeclaration must not alter the parent: asked through TBase, the property still has the
  // type string.
  EXPECT_EQ(TBase::StaticClassInfo().FindProperty("beta")->PropType().Name(), "string");
}

TEST(Reflection, PropertyMetadata) {
  const TClassInfo& base = TBase::StaticClassInfo();
  const TPropInfo* count = base.FindProperty("gamma_");
  const TPropInfo* ratio = base.FindProperty("alpha");
  const TPropInfo* colour = base.FindProperty("Colour");
  const TPropInfo* ro = base.FindProperty("ReadOnly");
  EXPECT_TRUE(count->HasDefault());
  EXPECT_EQ(count->Default(), 0);
  EXPECT_FALSE(ratio->HasDefault());
  // NoDefault is the value read when none was declared. The declared default of gamma_ is 0, so
  // zero cannot stand for "no default" and HasDefault is the clear test.
  EXPECT_EQ(ratio->Default(), TPropInfo::NoDefault);
  EXPECT_EQ(colour->Default(), 1);
  EXPECT_NE(colour->Attribute<TTag>(), nullptr);
  EXPECT_EQ(count->Attribute<TTag>(), nullptr);
  EXPECT_TRUE(ro->IsReadable());
  EXPECT_FALSE(ro->IsWritable());
  EXPECT_EQ(base.FindProperty("When")->PropType().Kind(), TTypeKind::tkDateTime);
  EXPECT_EQ(base.FindProperty("Lines")->PropType().Kind(), TTypeKind::tkStringList);
}

TEST(Reflection, ValuesTravelByKind) {
  TRef<TDerived> obj = MakeObject<TDerived>();
  // The pointer is taken by way of IShaped, so the accessors must find the TBase or TDerived part
  // of the object from an interface pointer.
  IInterface* i = static_cast<IShaped*>(obj.Get());
  const TClassInfo& ci = TDerived::StaticClassInfo();
  ci.FindProperty("gamma_")->SetOrd(i, 42);
  EXPECT_EQ(obj->FCount, 42);
  // Bits 0 and 2 are set, which gives clRed and clBlue but not clGreen.
  ci.FindProperty("Colours")->SetOrd(i, 0b101);
  EXPECT_TRUE(obj->FColours.Contains(clRed) && obj->FColours.Contains(clBlue) && !obj->FColours.Contains(clGreen));
  ci.FindProperty("Shape")->SetOrd(i, 1);
  EXPECT_EQ(obj->FShape, TShape::Square);
  ci.FindProperty("alpha")->SetFloat(i, 2.5);
  EXPECT_EQ(obj->FRatio, 2.5);
  ci.FindProperty("Beta")->SetStr(i, "derived");  // the redeclared one
  EXPECT_EQ(obj->FBetaToo, "derived");
  TBase::StaticClassInfo().FindProperty("Beta")->SetStr(i, "base");
  EXPECT_EQ(obj->FBeta, "base");
  // Reads "base" and not "derived", because ReadOnly goes through TBase::GetBeta to FBeta.
  EXPECT_EQ(ci.FindProperty("ReadOnly")->GetStr(i), "base");
  ci.FindProperty("Any")->SetVariant(i, Variant(int32_t(7)));
  EXPECT_EQ(obj->FAny.ToInteger(), 7);

  // Wrong kind, read-only, an object of another class.
  EXPECT_THROW(ci.FindProperty("alpha")->GetStr(i), EPropertyError);
  EXPECT_THROW(ci.FindProperty("ReadOnly")->SetStr(i, "x"), EPropertyError);
  TRef<TBase> other = MakeObject<TBase>();
  // Big is declared by TDerived, so a plain TBase object is refused with an exception, as is a
  // null object.
  EXPECT_THROW(ci.FindProperty("Big")->GetOrd(other.Get()), EPropertyError);
  EXPECT_THROW(ci.FindProperty("Big")->GetOrd(nullptr), EPropertyError);
}

TEST(Reflection, StoredFlagAndPredicate) {
  TRef<TBase> obj = MakeObject<TBase>();
  const TPropInfo* beta = TBase::StaticClassInfo().FindProperty("Beta");
  EXPECT_TRUE(beta->IsStored(obj.Get()));
  obj->FBeta = "skip";
  EXPECT_FALSE(beta->IsStored(obj.Get()));
  // alpha was declared without a predicate and counts as stored.
  EXPECT_TRUE(TBase::StaticClassInfo().FindProperty("alpha")->IsStored(obj.Get()));
}

TEST(Reflection, MethodsInvokeOverVariants) {
  TRef<TBase> obj = MakeObject<TBase>();
  obj->FCount = 10;
  const TClassInfo& ci = TBase::StaticClassInfo();
  const TMethodInfo* twice = ci.FindMethod("twice");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->Kind(), TMethodKind::mkFunction);
  ASSERT_EQ(twice->Params().size(), 1u);
  EXPECT_EQ(twice->Params()[0].Name, "x");
  EXPECT_EQ(twice->Params()[0].ParamType->Name(), "Integer");
  EXPECT_EQ(twice->ResultType()->Name(), "Integer");
  // The argument is text: it is converted to the declared Integer, 21, and Twice returns 42.
  std::vector<Variant> args{Variant("21")};
  EXPECT_EQ(twice->Invoke(obj.Get(), args).ToInteger(), 42);

  const TMethodInfo* bump = ci.FindMethod("Bump");
  EXPECT_EQ(bump->Kind(), TMethodKind::mkProcedure);
  EXPECT_EQ(bump->Params()[0].Flag, TParamFlag::pfVar);
  EXPECT_EQ(bump->ResultType(), nullptr);
  // Bump adds FCount, so 5 + 10 = 15 is written back into this vector. A procedure yields an empty
  // Variant.
  std::vector<Variant> bumpArgs{Variant(int32_t(5))};
  EXPECT_TRUE(bump->Invoke(obj.Get(), bumpArgs).IsEmpty());
  EXPECT_EQ(bumpArgs[0].ToInteger(), 15);

  const TMethodInfo* join = ci.FindMethod("Join");
  EXPECT_TRUE(join->IsClassMethod());
  // A static method needs no instance, hence the null object. The integer 1 is converted to text
  // before joining, giving "a+1".
  std::vector<Variant> joinArgs{Variant("a"), Variant(int32_t(1))};
  EXPECT_EQ(join->Invoke(nullptr, joinArgs).ToString(), "a+1");

  // A wrong argument count and an argument that cannot be converted raise different exception
  // types.
  std::vector<Variant> none;
  EXPECT_THROW(twice->Invoke(obj.Get(), none), EInvocationError);
  std::vector<Variant> bad{Variant("abc")};
  EXPECT_THROW(twice->Invoke(obj.Get(), bad), EVariantError);
}

}  // namespace ReflectionTest
