// Run-time type information of the engine's classes: what serializers,
// option pages, property sets, value text forms and the script bridge walk.
//
// Every class whose properties are stored or shown declares them next to the
// class with a few macros. The model holds:
//
//   TTypeInfo   one object per declared type: its kind and its name as the
//               file formats record it ("string", "Integer", "Cardinal",
//               "Boolean", "Double", "TDateTime", "TScriptProperty",
//               "TVariableName", "TStrings", enumeration names ...);
//               enumerations carry their value names and base type, sets
//               their element type.
//   TPropInfo   one property: name, type, getter and setter, stored flag or
//               predicate, declared default (or none), attributes.
//   TMethodInfo one method: name, parameters, result and an invoker over
//               Variant arguments.
//   TClassInfo  one class: name, parent, factories, attributes, interfaces,
//               properties and methods.
//
// ---------------------------------------------------------------------------
// How to declare a class
// ---------------------------------------------------------------------------
//
// A declared class is a counted object (it descends from TInterfacedObject;
// KS_REFLECT makes its ClassName() the declared name). In the header, put
// KS_REFLECT first in the class body (it leaves the section public):
//
//   class TMyAction : public TSerializableObject, public IMyAction {
//     KS_REFLECT(TMyAction)
//    public:
//     std::string GetCaption() const;
//     void SetCaption(const std::string& value);
//     bool IsCaptionStored() const;
//    private:
//     int32_t FRetries = 0;
//     bool FEnabled = true;
//     TMyMode FMode = mmFast;                 // an enumeration, see below
//   };
//
// In the source file, describe it once. The block receives a builder named
// `c`; the lambda behind the macros is a member of the class, so private
// members may be named:
//
//   KS_BEGIN_CLASS(TMyAction, TSerializableObject)
//     c.Attribute(SerializeAs("myaction"));
//     c.Interfaces<IMyAction>();
//     c.Property("Caption", &TMyAction::GetCaption, &TMyAction::SetCaption)
//         .Stored(&TMyAction::IsCaptionStored);
//     c.Property("Retries", &TMyAction::FRetries, &TMyAction::FRetries).Default(0);
//     c.Property("Enabled", &TMyAction::FEnabled, &TMyAction::FEnabled).Default(true);
//     c.Property("Mode", &TMyAction::FMode, &TMyAction::FMode)
//         .Attribute(SerializeIfForced());
//     c.Property("Script", TypeInfos::TScriptProperty(), &TMyAction::FScript, &TMyAction::FScript);
//     c.Method("Reset", &TMyAction::Reset, {});
//     c.Method("Add", &TMyAction::Add, {"a", "b"});
//   KS_END_CLASS
//
// Getters and setters may be member functions or data members (a read-only
// property passes only a getter). The property's type follows from the C++
// type of its getter (int32_t "Integer", uint32_t "Cardinal", int64_t
// "Int64", bool "Boolean", double "Double", char16_t "Char", std::string
// "string", Variant "Variant", declared enumerations and sets, interface
// references); pass a TTypeInfo first where the recorded name differs from
// the C++ type (TDateTime, TScriptProperty, TVariableName, string lists).
// A property without `.Default(...)` has no default, which is not the same
// as a default of 0: writers always store it. Properties are published
// unless `.Visibility(TMemberVisibility::mvPublic)` says otherwise.
//
// The parent named in KS_BEGIN_CLASS may be a class without metadata
// (TInterfacedObject ...): the nearest declared ancestor becomes the parent.
// Every concrete class that is created by name or walked by a serializer
// must declare itself, or it is seen as unknown (TClassInfo::Of gives
// nullptr). The class is created by its parameterless constructor; readers
// then call `AfterCreate(parent, originalClass)` when the class has one
// (TSerializableObject does), or use a factory set with `c.ChildFactory`.
//
// Enumerations and sets, in the header next to the type:
//
//   KS_ENUM(TMyMode, mmFast, mmSafe)          // declares the enum and its info
//   KS_ENUM_INFO(TOther, "oOne", "oTwo")      // describes an existing enum
//   KS_SET(TMyModes, TMyMode)                 // using TMyModes = TSet<TMyMode>
//
// Both must stand in the namespace of the enumeration.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Core/Utils/RTL/Kestro.Core.RTL.Exceptions.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Interfaces.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.StringList.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Variant.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.TypeInfo.h"

namespace Kestro::Core {

class TClassInfo;
class TTypeInfo;
class TPropInfo;
class TMethodInfo;

// A property accessed the wrong way (wrong kind, read-only, wrong class).
KS_DECLARE_EXCEPTION(EPropertyError, Exception);
// A method invoked with arguments it cannot take.
KS_DECLARE_EXCEPTION(EInvocationError, Exception);


// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

// Base of every attribute put on a class, property or method. Attributes
// are immutable once declared.
class TCustomAttribute {
 public:
  virtual ~TCustomAttribute() = default;
};
using TAttributeList = std::vector<std::shared_ptr<const TCustomAttribute>>;

template <class A>
const A* FindAttribute(const TAttributeList& list) noexcept {
  for (const auto& a : list)
    if (auto p = dynamic_cast<const A*>(a.get())) return p;
  return nullptr;
}
template <class A>
std::vector<const A*> FindAttributes(const TAttributeList& list) {
  std::vector<const A*> result;
  for (const auto& a : list)
    if (auto p = dynamic_cast<const A*>(a.get())) result.push_back(p);
  return result;
}

enum class TMemberVisibility : uint8_t { mvPrivate, mvProtected, mvPublic, mvPublished };

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// A value with its type, as one property or method result holds it: ordinal
// and float kinds in `Data` as numbers, strings and string-list texts as
// text, variants as they are, objects and interfaces in `Object`. An empty
// value has no type.
struct TValue {
  const TTypeInfo* TypeInfo = nullptr;
  Variant Data;
  TRef<IInterface> Object;
  bool IsEmpty() const noexcept { return TypeInfo == nullptr; }
};

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

namespace detail {
// Type-erased access to one property of a class; each kind of value has
// its own pair of operations.
class TPropAccessor {
 public:
  virtual ~TPropAccessor() = default;
  virtual bool CanRead() const = 0;
  virtual bool CanWrite() const = 0;
  virtual bool IsStored(IInterface* instance) const = 0;
  virtual int64_t GetOrd(IInterface* instance) const;
  virtual void SetOrd(IInterface* instance, int64_t value) const;
  virtual double GetFloat(IInterface* instance) const;
  virtual void SetFloat(IInterface* instance, double value) const;
  virtual std::string GetStr(IInterface* instance) const;
  virtual void SetStr(IInterface* instance, const std::string& value) const;
  virtual Variant GetVariant(IInterface* instance) const;
  virtual void SetVariant(IInterface* instance, const Variant& value) const;
  virtual TRef<IInterface> GetObject(IInterface* instance) const;
  virtual void SetObject(IInterface* instance, const TRef<IInterface>& value) const;
  virtual TStringList GetStrings(IInterface* instance) const;
  virtual void SetStrings(IInterface* instance, const TStringList& value) const;
  const TPropInfo* Owner = nullptr;
};
}  // namespace detail

class TPropInfo {
 public:
  // The default of an ordinal property that declares none, as the original
  // type information stored it; writers compare against HasDefault() first.
  static constexpr int64_t NoDefault = -2147483648LL;

  const std::string& Name() const noexcept { return FName; }
  const TTypeInfo& PropType() const noexcept { return *FType; }
  const TClassInfo& DeclaringClass() const noexcept { return *FClass; }
  TMemberVisibility Visibility() const noexcept { return FVisibility; }
  bool IsPublished() const noexcept { return FVisibility == TMemberVisibility::mvPublished; }
  bool IsReadable() const { return FAccessor->CanRead(); }
  bool IsWritable() const { return FAccessor->CanWrite(); }
  // The stored flag or predicate for this instance (true when none given).
  bool IsStored(IInterface* instance) const { return FAccessor->IsStored(instance); }
  bool HasDefault() const noexcept { return FDefault.has_value(); }
  // The declared default, or NoDefault.
  int64_t Default() const noexcept { return FDefault.value_or(NoDefault); }

  const TAttributeList& Attributes() const noexcept { return FAttributes; }
  template <class A>
  const A* Attribute() const noexcept {
    return FindAttribute<A>(FAttributes);
  }
  template <class A>
  bool HasAttribute() const noexcept {
    return Attribute<A>() != nullptr;
  }

  // Value access by kind. Ordinal kinds (integers, characters, enumerations,
  // sets) use GetOrd/SetOrd, floats and date-times GetFloat/SetFloat,
  // strings GetStr/SetStr, variants GetVariant/SetVariant, string lists
  // GetStrings/SetStrings, classes and interfaces GetObject/SetObject. The
  // wrong operation, a missing getter or
  // setter, or an instance of another class raise EPropertyError.
  int64_t GetOrd(IInterface* instance) const { return FAccessor->GetOrd(instance); }
  void SetOrd(IInterface* instance, int64_t value) const { FAccessor->SetOrd(instance, value); }
  double GetFloat(IInterface* instance) const { return FAccessor->GetFloat(instance); }
  void SetFloat(IInterface* instance, double value) const { FAccessor->SetFloat(instance, value); }
  std::string GetStr(IInterface* instance) const { return FAccessor->GetStr(instance); }
  void SetStr(IInterface* instance, const std::string& value) const { FAccessor->SetStr(instance, value); }
  Variant GetVariant(IInterface* instance) const { return FAccessor->GetVariant(instance); }
  void SetVariant(IInterface* instance, const Variant& value) const {
    FAccessor->SetVariant(instance, value);
  }
  TRef<IInterface> GetObject(IInterface* instance) const { return FAccessor->GetObject(instance); }
  void SetObject(IInterface* instance, const TRef<IInterface>& value) const {
    FAccessor->SetObject(instance, value);
  }
  TStringList GetStrings(IInterface* instance) const { return FAccessor->GetStrings(instance); }
  void SetStrings(IInterface* instance, const TStringList& value) const {
    FAccessor->SetStrings(instance, value);
  }
  // The value with its type, whatever the kind.
  TValue GetValue(IInterface* instance) const;

 private:
  friend class TClassInfo;
  template <class C>
  friend class TPropBuilder;
  template <class C>
  friend class TClassBuilder;
  std::string FName;
  const TTypeInfo* FType = nullptr;
  const TClassInfo* FClass = nullptr;
  TMemberVisibility FVisibility = TMemberVisibility::mvPublished;
  std::optional<int64_t> FDefault;
  TAttributeList FAttributes;
  std::unique_ptr<detail::TPropAccessor> FAccessor;
};

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

enum class TMethodKind : uint8_t { mkProcedure, mkFunction, mkClassProcedure, mkClassFunction };

enum class TParamFlag : uint8_t { pfNone, pfConst, pfVar };

struct TParamInfo {
  std::string Name;
  const TTypeInfo* ParamType = nullptr;
  TParamFlag Flag = TParamFlag::pfNone;
};

class TMethodInfo {
 public:
  using TInvoker = std::function<Variant(IInterface* instance, std::vector<Variant>& args)>;

  const std::string& Name() const noexcept { return FName; }
  TMethodKind Kind() const noexcept { return FKind; }
  bool IsClassMethod() const noexcept {
    return FKind == TMethodKind::mkClassProcedure || FKind == TMethodKind::mkClassFunction;
  }
  TMemberVisibility Visibility() const noexcept { return FVisibility; }
  const std::vector<TParamInfo>& Params() const noexcept { return FParams; }
  // The result type; nullptr for a procedure.
  const TTypeInfo* ResultType() const noexcept { return FResultType; }
  const TClassInfo& DeclaringClass() const noexcept { return *FClass; }
  const TAttributeList& Attributes() const noexcept { return FAttributes; }
  template <class A>
  const A* Attribute() const noexcept {
    return FindAttribute<A>(FAttributes);
  }

  // Calls the method on `instance` (ignored by class methods). Each argument
  // is converted to its parameter's type; var parameters are written back
  // into `args`. A procedure returns an empty Variant. A wrong argument count
  // raises EInvocationError; a failed conversion raises the Variant's error.
  Variant Invoke(IInterface* instance, std::vector<Variant>& args) const;

 private:
  template <class C>
  friend class TClassBuilder;
  template <class C>
  friend class TMethodBuilder;
  friend class TClassInfo;
  std::string FName;
  TMethodKind FKind = TMethodKind::mkProcedure;
  TMemberVisibility FVisibility = TMemberVisibility::mvPublic;
  std::vector<TParamInfo> FParams;
  const TTypeInfo* FResultType = nullptr;
  const TClassInfo* FClass = nullptr;
  TAttributeList FAttributes;
  TInvoker FInvoker;
};

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

struct TInterfaceEntry {
  TGUID IID;
  std::string Name;
};

class TClassInfo {
 public:
  using TFactory = std::function<TRef<IInterface>()>;
  using TChildFactory =
      std::function<TRef<IInterface>(const TRef<IInterface>& parent, const std::string& originalClass)>;

  // The class name as the engine spells it (what KSXML records in "Class").
  const std::string& Name() const noexcept { return FName; }
  const TClassInfo* Parent() const noexcept { return FParent; }
  const std::type_info& CppType() const noexcept { return *FCppType; }
  // True when this class is `other` or descends from it.
  bool InheritsFrom(const TClassInfo& other) const noexcept;
  // The class-kind type information of this class.
  const TTypeInfo& TypeInfo() const noexcept { return *FTypeInfo; }

  // Factories: the parameterless one, and the one readers use with the
  // parent object and the class name found in the file. Both raise
  // EInvalidOperation for a class that cannot be created (abstract).
  bool CanCreate() const noexcept { return static_cast<bool>(FFactory); }
  TRef<IInterface> Create() const;
  TRef<IInterface> Create(const TRef<IInterface>& parent, const std::string& originalClass) const;

  // The class's own attributes (not inherited ones), in declaration order.
  const TAttributeList& Attributes() const noexcept { return FAttributes; }
  template <class A>
  const A* Attribute() const noexcept {
    return FindAttribute<A>(FAttributes);
  }
  template <class A>
  std::vector<const A*> AttributesOf() const {
    return FindAttributes<A>(FAttributes);
  }

  // The interfaces this class declares, and whether it or an ancestor
  // declares `iid`.
  const std::vector<TInterfaceEntry>& Interfaces() const noexcept { return FInterfaces; }
  bool Implements(const TGUID& iid) const noexcept;
  template <class I>
  bool Implements() const noexcept {
    return Implements(I::IID);
  }

  // Properties declared by this class, in declaration order.
  const std::vector<const TPropInfo*>& DeclaredProperties() const noexcept { return FDeclaredProps; }
  // Every property of the class: its own first, then its ancestors'; of
  // several with one name (A-Z case ignored) the most derived is kept.
  const std::vector<const TPropInfo*>& Properties() const;
  // Properties() sorted by name, A-Z case ignored. Computed once per class,
  // safe to ask from several threads at once.
  const std::vector<const TPropInfo*>& SortedProperties() const;
  // By name, A-Z case ignored; nullptr when absent.
  const TPropInfo* FindProperty(std::string_view name) const;

  const std::vector<const TMethodInfo*>& DeclaredMethods() const noexcept { return FDeclaredMethods; }
  // The method of this name declared by this class or the nearest ancestor
  // (A-Z case ignored); nullptr when absent.
  const TMethodInfo* FindMethod(std::string_view name) const;

  // --- the class registry ---
  // The information of the object's most-derived class; nullptr when that
  // class declares none.
  static const TClassInfo* Of(const IInterface* instance) noexcept;
  static const TClassInfo* Of(const std::type_info& type) noexcept;
  // A declared class by name (A-Z case ignored); nullptr when absent.
  static const TClassInfo* FindByName(std::string_view name) noexcept;

 private:
  template <class C>
  friend class TClassBuilder;
  TClassInfo() = default;
  static void Register(TClassInfo* info);

  std::string FName;
  const TClassInfo* FParent = nullptr;
  const std::type_info* FCppType = nullptr;
  const TTypeInfo* FTypeInfo = nullptr;
  TFactory FFactory;
  TChildFactory FChildFactory;
  TAttributeList FAttributes;
  std::vector<TInterfaceEntry> FInterfaces;
  std::vector<std::unique_ptr<TPropInfo>> FOwnedProps;
  std::vector<const TPropInfo*> FDeclaredProps;
  std::vector<std::unique_ptr<TMethodInfo>> FOwnedMethods;
  std::vector<const TMethodInfo*> FDeclaredMethods;

  mutable std::once_flag FPropsOnce;
  mutable std::vector<const TPropInfo*> FAllProps;
  mutable std::vector<const TPropInfo*> FSortedProps;
  void ComputeProperties() const;
};

// ---------------------------------------------------------------------------
// Declaring classes: the builder behind KS_BEGIN_CLASS
// ---------------------------------------------------------------------------

namespace detail {

template <class T>
struct IsTRef : std::false_type {};
template <class T>
struct IsTRef<TRef<T>> : std::true_type {};
template <class T>
struct IsTSet : std::false_type {};
template <class E>
struct IsTSet<TSet<E>> : std::true_type {};

// How a C++ value type travels through the type-erased accessors.
enum class TValueClass { Ord, Float, Str, Var, Obj, List };

template <class T>
constexpr TValueClass ValueClassOf() {
  if constexpr (std::is_same_v<T, std::string>)
    return TValueClass::Str;
  else if constexpr (std::is_same_v<T, Variant>)
    return TValueClass::Var;
  else if constexpr (std::is_same_v<T, TStringList>)
    return TValueClass::List;
  else if constexpr (std::is_floating_point_v<T>)
    return TValueClass::Float;
  else if constexpr (IsTRef<T>::value)
    return TValueClass::Obj;
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T> || IsTSet<T>::value)
    return TValueClass::Ord;
  else
    static_assert(sizeof(T) == 0, "this C++ type cannot be a property type");
}

template <class T>
int64_t ToOrd(const T& v) {
  if constexpr (IsTSet<T>::value)
    return static_cast<int64_t>(v.Bits());
  else if constexpr (std::is_same_v<T, bool>)
    return v ? 1 : 0;
  else
    return static_cast<int64_t>(v);
}
template <class T>
T FromOrd(int64_t v) {
  if constexpr (IsTSet<T>::value)
    return T::FromBits(static_cast<uint32_t>(v));
  else if constexpr (std::is_same_v<T, bool>)
    return v != 0;
  else
    return static_cast<T>(v);
}

// Does the value class fit the declared kind?
bool KindAccepts(TTypeKind kind, TValueClass vc) noexcept;
[[noreturn]] void ThrowPropertyMismatch(const std::string& cls, const std::string& prop);
[[noreturn]] void ThrowWrongInstance(const TPropInfo* prop);
[[noreturn]] void ThrowNotReadable(const TPropInfo* prop);
[[noreturn]] void ThrowReadOnly(const TPropInfo* prop);

template <class C, class T>
class TTypedAccessor final : public TPropAccessor {
 public:
  std::function<T(C&)> Getter;
  std::function<void(C&, T)> Setter;
  std::function<bool(C&)> Stored;  // empty: always stored
  bool StoredConst = true;

  bool CanRead() const override { return static_cast<bool>(Getter); }
  bool CanWrite() const override { return static_cast<bool>(Setter); }
  bool IsStored(IInterface* instance) const override {
    if (!Stored) return StoredConst;
    return Stored(Self(instance));
  }

  int64_t GetOrd(IInterface* i) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Ord)
      return ToOrd<T>(Read(i));
    else
      return TPropAccessor::GetOrd(i);
  }
  void SetOrd(IInterface* i, int64_t v) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Ord)
      Write(i, FromOrd<T>(v));
    else
      TPropAccessor::SetOrd(i, v);
  }
  double GetFloat(IInterface* i) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Float)
      return static_cast<double>(Read(i));
    else
      return TPropAccessor::GetFloat(i);
  }
  void SetFloat(IInterface* i, double v) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Float)
      Write(i, static_cast<T>(v));
    else
      TPropAccessor::SetFloat(i, v);
  }
  std::string GetStr(IInterface* i) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Str)
      return Read(i);
    else
      return TPropAccessor::GetStr(i);
  }
  void SetStr(IInterface* i, const std::string& v) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Str)
      Write(i, v);
    else
      TPropAccessor::SetStr(i, v);
  }
  Variant GetVariant(IInterface* i) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Var)
      return Read(i);
    else
      return TPropAccessor::GetVariant(i);
  }
  void SetVariant(IInterface* i, const Variant& v) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Var)
      Write(i, v);
    else
      TPropAccessor::SetVariant(i, v);
  }
  TRef<IInterface> GetObject(IInterface* i) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Obj) {
      T v = Read(i);
      return TRef<IInterface>(v.Get());
    } else {
      return TPropAccessor::GetObject(i);
    }
  }
  void SetObject(IInterface* i, const TRef<IInterface>& v) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Obj) {
      T typed = v.template As<typename T::element_type>();
      if (v && !typed) ThrowWrongInstance(Owner);
      Write(i, typed);
    } else {
      TPropAccessor::SetObject(i, v);
    }
  }
  TStringList GetStrings(IInterface* i) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::List)
      return Read(i);
    else
      return TPropAccessor::GetStrings(i);
  }
  void SetStrings(IInterface* i, const TStringList& v) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::List)
      Write(i, v);
    else
      TPropAccessor::SetStrings(i, v);
  }

 private:
  C& Self(IInterface* instance) const {
    C* c = instance ? dynamic_cast<C*>(instance) : nullptr;
    if (!c) ThrowWrongInstance(Owner);
    return *c;
  }
  T Read(IInterface* i) const {
    if (!Getter) ThrowNotReadable(Owner);
    return Getter(Self(i));
  }
  void Write(IInterface* i, T v) const {
    if (!Setter) ThrowReadOnly(Owner);
    Setter(Self(i), std::move(v));
  }
};

// The value type a getter yields.
template <class C, class G>
struct GetterValue {
  using Type = std::remove_cvref_t<std::invoke_result_t<G, C&>>;
};

template <class C, class T, class G>
std::function<T(C&)> MakeGetter(G g) {
  return [g](C& c) -> T { return static_cast<T>(std::invoke(g, c)); };
}
template <class C, class T, class S>
std::function<void(C&, T)> MakeSetter(S s) {
  if constexpr (std::is_member_object_pointer_v<S>)
    return [s](C& c, T v) { c.*s = std::move(v); };
  else
    return [s](C& c, T v) { std::invoke(s, c, std::move(v)); };
}

// Method signatures.
template <class M>
struct MethodTraits;
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr bool IsStatic = false;
};
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...) const> : MethodTraits<R (C::*)(A...)> {};
template <class R, class... A>
struct MethodTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr bool IsStatic = true;
};

// Variant <-> C++ argument conversions for the method invoker.
char16_t FirstUtf16Unit(const std::string& s);
std::string Utf16UnitToString(char16_t c);

template <class T>
T FromVariantArg(const Variant& v) {
  if constexpr (std::is_same_v<T, Variant>)
    return v;
  else if constexpr (std::is_same_v<T, bool>)
    return v.ToBoolean();
  else if constexpr (std::is_same_v<T, std::string>)
    return v.ToString();
  else if constexpr (std::is_same_v<T, char16_t>)
    return FirstUtf16Unit(v.ToString());
  else if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(v.ToDouble());
  else if constexpr (std::is_same_v<T, uint64_t>)
    return v.ToUInt64();
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    return static_cast<T>(v.ToInt64());
  else if constexpr (IsTSet<T>::value)
    return T::FromBits(static_cast<uint32_t>(v.ToInt64()));
  else if constexpr (IsTRef<T>::value)
    return v.ToInterface().template As<typename T::element_type>();
  else
    static_assert(sizeof(T) == 0, "this C++ type cannot be a method parameter");
}

template <class T>
Variant ToVariantResult(const T& v) {
  if constexpr (std::is_same_v<T, Variant>)
    return v;
  else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                     std::is_floating_point_v<T>)
    return Variant(v);
  else if constexpr (std::is_same_v<T, char16_t>)
    return Variant(Utf16UnitToString(v));
  else if constexpr (std::is_integral_v<T>)
    return Variant(v);
  else if constexpr (std::is_enum_v<T>)
    return Variant(static_cast<int32_t>(v));
  else if constexpr (IsTSet<T>::value)
    return Variant(static_cast<int32_t>(v.Bits()));
  else if constexpr (IsTRef<T>::value)
    return Variant(TRef<IInterface>(v.Get()));
  else
    static_assert(sizeof(T) == 0, "this C++ type cannot be a method result");
}

template <class A>
constexpr TParamFlag ParamFlagOf() {
  if constexpr (std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>)
    return TParamFlag::pfVar;
  else if constexpr (std::is_reference_v<A> || std::is_const_v<A>)
    return TParamFlag::pfConst;
  else
    return TParamFlag::pfNone;
}

template <class C, class M, size_t... I>
Variant InvokeMethod(M m, IInterface* instance, std::vector<Variant>& args, std::index_sequence<I...>) {
  using Tr = MethodTraits<M>;
  using Args = typename Tr::Args;
  // Converted copies of the arguments; var parameters are written back.
  std::tuple<std::remove_cvref_t<std::tuple_element_t<I, Args>>...> values{
      FromVariantArg<std::remove_cvref_t<std::tuple_element_t<I, Args>>>(args[I])...};
  auto call = [&]() -> decltype(auto) {
    if constexpr (Tr::IsStatic) {
      return m(std::get<I>(values)...);
    } else {
      C* c = instance ? dynamic_cast<C*>(instance) : nullptr;
      if (!c) throw EInvocationError("Invalid instance for method invocation");
      return (c->*m)(std::get<I>(values)...);
    }
  };
  Variant result;
  if constexpr (std::is_void_v<typename Tr::Result>)
    call();
  else
    result = ToVariantResult<std::remove_cvref_t<typename Tr::Result>>(call());
  (
      [&] {
        if constexpr (ParamFlagOf<std::tuple_element_t<I, Args>>() == TParamFlag::pfVar)
          args[I] = ToVariantResult<std::remove_cvref_t<std::tuple_element_t<I, Args>>>(std::get<I>(values));
      }(),
      ...);
  return result;
}

// The nearest declared class at or above T (nullptr when none).
template <class T>
const TClassInfo* NearestClassInfo() {
  if constexpr (requires { T::StaticClassInfo(); })
    return &T::StaticClassInfo();
  else
    return nullptr;
}

std::string StripNamespace(std::string_view name);
[[noreturn]] void ThrowCannotCreate(const std::string& className);

}  // namespace detail

template <class C>
class TPropBuilder {
 public:
  TPropBuilder(TPropInfo& prop, std::function<void(std::function<bool(C&)>, bool)> setStored)
      : FProp(prop), FSetStored(std::move(setStored)) {}

  // The declared default (ordinal kinds: integers, enumerations, Booleans,
  // characters, sets).
  template <class V>
  TPropBuilder& Default(const V& value) {
    FProp.FDefault = detail::ToOrd<V>(value);
    return *this;
  }
  TPropBuilder& Stored(bool stored) {
    FSetStored(nullptr, stored);
    return *this;
  }
  TPropBuilder& Stored(bool (C::*predicate)() const) {
    FSetStored([predicate](C& c) { return (c.*predicate)(); }, true);
    return *this;
  }
  TPropBuilder& Stored(bool (C::*predicate)()) {
    FSetStored([predicate](C& c) { return (c.*predicate)(); }, true);
    return *this;
  }
  template <class A>
  TPropBuilder& Attribute(A attribute) {
    FProp.FAttributes.push_back(std::make_shared<const A>(std::move(attribute)));
    return *this;
  }
  TPropBuilder& Visibility(TMemberVisibility v) {
    FProp.FVisibility = v;
    return *this;
  }

 private:
  TPropInfo& FProp;
  std::function<void(std::function<bool(C&)>, bool)> FSetStored;
};

template <class C>
class TMethodBuilder {
 public:
  explicit TMethodBuilder(TMethodInfo& m) : FMethod(m) {}
  template <class A>
  TMethodBuilder& Attribute(A attribute) {
    FMethod.FAttributes.push_back(std::make_shared<const A>(std::move(attribute)));
    return *this;
  }
  TMethodBuilder& Visibility(TMemberVisibility v);

 private:
  TMethodInfo& FMethod;
};

template <class C>
class TClassBuilder {
 public:
  // Builds and registers the information of C once (KS_BEGIN_CLASS).
  static const TClassInfo& Build(std::string_view name, const TClassInfo* parent,
                                 void (*describe)(TClassBuilder&)) {
    auto* info = new TClassInfo();
    info->FName = detail::StripNamespace(name);
    info->FParent = parent;
    info->FCppType = &typeid(C);
    info->FTypeInfo = &TTypeInfo::MakeClass(info->FName, &C::StaticClassInfo);
    if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>) {
      info->FFactory = [] { return TRef<IInterface>(MakeObject<C>().Get()); };
      info->FChildFactory = [](const TRef<IInterface>& parentObj, const std::string& originalClass) {
        TRef<C> obj = MakeObject<C>();
        if constexpr (requires(C & c) { c.AfterCreate(parentObj, originalClass); })
          obj->AfterCreate(parentObj, originalClass);
        return TRef<IInterface>(obj.Get());
      };
    }
    TClassBuilder b(*info);
    describe(b);
    TClassInfo::Register(info);
    return *info;
  }

  template <class A>
  TClassBuilder& Attribute(A attribute) {
    FInfo.FAttributes.push_back(std::make_shared<const A>(std::move(attribute)));
    return *this;
  }
  template <class... I>
  TClassBuilder& Interfaces() {
    (FInfo.FInterfaces.push_back(TInterfaceEntry{I::IID, I::InterfaceName}), ...);
    return *this;
  }
  TClassBuilder& Factory(TClassInfo::TFactory f) {
    FInfo.FFactory = std::move(f);
    return *this;
  }
  TClassBuilder& ChildFactory(TClassInfo::TChildFactory f) {
    FInfo.FChildFactory = std::move(f);
    return *this;
  }

  // A property whose type follows from the getter's C++ type.
  template <class G, class S>
  TPropBuilder<C> Property(std::string name, G getter, S setter) {
    using T = typename detail::GetterValue<C, G>::Type;
    return Add<T>(std::move(name), KsTypeInfo<T>(), getter, setter, true);
  }
  template <class G>
  TPropBuilder<C> Property(std::string name, G getter) {
    using T = typename detail::GetterValue<C, G>::Type;
    return Add<T>(std::move(name), KsTypeInfo<T>(), getter, nullptr, false);
  }
  // A property with an explicit type (where the recorded type name differs
  // from the C++ type: TDateTime, TScriptProperty, TStrings ...).
  template <class G, class S>
  TPropBuilder<C> Property(std::string name, const TTypeInfo& type, G getter, S setter) {
    using T = typename detail::GetterValue<C, G>::Type;
    return Add<T>(std::move(name), type, getter, setter, true);
  }
  template <class G>
  TPropBuilder<C> Property(std::string name, const TTypeInfo& type, G getter) {
    using T = typename detail::GetterValue<C, G>::Type;
    return Add<T>(std::move(name), type, getter, nullptr, false);
  }

  // A method (member function) or class method (static function); its
  // parameters are named in `paramNames`, one per parameter.
  template <class M>
  TMethodBuilder<C> Method(std::string name, M method, std::initializer_list<const char*> paramNames) {
    using Tr = detail::MethodTraits<M>;
    using Args = typename Tr::Args;
    constexpr size_t n = std::tuple_size_v<Args>;
    if (paramNames.size() != n)
      throw EArgumentException("Method " + FInfo.FName + "." + name + ": " + std::to_string(n) +
                               " parameter names expected");
    auto m = std::make_unique<TMethodInfo>();
    m->FName = std::move(name);
    m->FClass = &FInfo;
    constexpr bool isFunction = !std::is_void_v<typename Tr::Result>;
    if constexpr (Tr::IsStatic)
      m->FKind = isFunction ? TMethodKind::mkClassFunction : TMethodKind::mkClassProcedure;
    else
      m->FKind = isFunction ? TMethodKind::mkFunction : TMethodKind::mkProcedure;
    if constexpr (isFunction) m->FResultType = &KsTypeInfo<typename Tr::Result>();
    AddParams<Args>(*m, paramNames.begin(), std::make_index_sequence<n>());
    m->FInvoker = [method](IInterface* instance, std::vector<Variant>& args) {
      return detail::InvokeMethod<C>(method, instance, args, std::make_index_sequence<n>());
    };
    TMethodInfo& ref = *m;
    FInfo.FDeclaredMethods.push_back(m.get());
    FInfo.FOwnedMethods.push_back(std::move(m));
    return TMethodBuilder<C>(ref);
  }

 private:
  explicit TClassBuilder(TClassInfo& info) : FInfo(info) {}

  template <class Args, size_t... I>
  static void AddParams(TMethodInfo& m, const char* const* names, std::index_sequence<I...>) {
    (m.FParams.push_back(TParamInfo{names[I], &KsTypeInfo<std::tuple_element_t<I, Args>>(),
                                    detail::ParamFlagOf<std::tuple_element_t<I, Args>>()}),
     ...);
  }

  template <class T, class G, class S>
  TPropBuilder<C> Add(std::string name, const TTypeInfo& type, G getter, S setter, bool hasSetter) {
    if (!detail::KindAccepts(type.Kind(), detail::ValueClassOf<T>()))
      detail::ThrowPropertyMismatch(FInfo.FName, name);
    auto prop = std::make_unique<TPropInfo>();
    auto accessor = std::make_unique<detail::TTypedAccessor<C, T>>();
    accessor->Owner = prop.get();
    accessor->Getter = detail::MakeGetter<C, T>(getter);
    if constexpr (!std::is_same_v<S, std::nullptr_t>) {
      if (hasSetter) accessor->Setter = detail::MakeSetter<C, T>(setter);
    }
    auto* acc = accessor.get();
    prop->FName = std::move(name);
    prop->FType = &type;
    prop->FClass = &FInfo;
    prop->FAccessor = std::move(accessor);
    TPropInfo& ref = *prop;
    FInfo.FDeclaredProps.push_back(prop.get());
    FInfo.FOwnedProps.push_back(std::move(prop));
    return TPropBuilder<C>(ref, [acc](std::function<bool(C&)> pred, bool constant) {
      acc->Stored = std::move(pred);
      acc->StoredConst = constant;
    });
  }

  TClassInfo& FInfo;
};

template <class C>
TMethodBuilder<C>& TMethodBuilder<C>::Visibility(TMemberVisibility v) {
  FMethod.FVisibility = v;
  return *this;
}

}  // namespace Kestro::Core

// ---------------------------------------------------------------------------
// Macros
// ---------------------------------------------------------------------------

#define KS_REFLECT_CONCAT2(a, b) a##b
#define KS_REFLECT_CONCAT(a, b) KS_REFLECT_CONCAT2(a, b)

// Inside the class body: declares the class's information accessor and
// reports the engine's class name. Leaves the section public.
#define KS_REFLECT(Class)                                        \
 public:                                                         \
  static const ::Kestro::Core::TClassInfo& StaticClassInfo();   \
  std::string ClassName() const override { return StaticClassInfo().Name(); }

// In the source file: describes the class (see the guide at the top).
#define KS_BEGIN_CLASS(Class, Parent)                                                          \
  [[maybe_unused]] static const bool KS_REFLECT_CONCAT(ksClassRegistered_, __COUNTER__) =      \
      (Class::StaticClassInfo(), true);                                                        \
  const ::Kestro::Core::TClassInfo& Class::StaticClassInfo() {                                 \
    static const ::Kestro::Core::TClassInfo& info = ::Kestro::Core::TClassBuilder<Class>::Build( \
        #Class, ::Kestro::Core::detail::NearestClassInfo<Parent>(),                            \
        [](::Kestro::Core::TClassBuilder<Class>& c) {                                          \
          (void)c;

#define KS_END_CLASS \
  });                \
  return info;       \
  }
