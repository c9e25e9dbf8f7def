// The builders behind KS_BEGIN_CLASS ... KS_END_CLASS: the typed property
// accessors, getter and setter adapters, method invokers over Variant
// arguments and the class, property and method builders. Only source files
// that describe a class include this header (see the guide at the top of
// Kestro.Core.Serialization.Reflection.h); headers that declare classes need
// the reflection model alone.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

// ---------------------------------------------------------------------------
// Declaring classes: the builder behind KS_BEGIN_CLASS
// ---------------------------------------------------------------------------

namespace detail {

// Matches a plain TRef<T> only. A const or reference-qualified type gives false, so callers strip
// qualifiers first, as GetterValue and InvokeMethod do.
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

// Picks the one pair of accessor methods that serves T. Booleans, characters, integers,
// enumerations and sets all count as Ord. The final assertion depends on T, so it fires only when
// an unsupported type is really used.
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

// The inverse of FromOrd. A uint64_t above the int64_t maximum becomes negative here, and FromOrd
// turns it back into the same value.
template <class T>
int64_t ToOrd(const T& v) {
  if constexpr (IsTSet<T>::value)
    return static_cast<int64_t>(v.Bits());
  else if constexpr (std::is_same_v<T, bool>)
    return v ? 1 : 0;
  else
    return static_cast<int64_t>(v);
}
// No range check is made: 300 read into a uint8_t gives 44, and a set keeps only the low 32 bits.
// For a bool, any nonzero number is true.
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
// As these never return, the accessor's checks can be followed directly by code that relies on
// them.
[[noreturn]] void ThrowPropertyMismatch(const std::string& cls, const std::string& prop);
[[noreturn]] void ThrowWrongInstance(const TPropInfo* prop);
[[noreturn]] void ThrowNotReadable(const TPropInfo* prop);
[[noreturn]] void ThrowReadOnly(const TPropInfo* prop);

// Joins the type-erased accessor interface to a getter and setter of the exact type T. Of the
// paired methods below, only the pair for ValueClassOf<T>() reaches Read and Write; the others
// fall through to TPropAccessor. The choice must be made by if constexpr, since returning a T from
// a method of another type would often not compile.
template <class C, class T>
class TTypedAccessor final : public TPropAccessor {
 public:
  std::function<T(C&)> Getter;
  // Empty for a read-only property; CanWrite and Write both go by that.
  std::function<void(C&, T)> Setter;
  std::function<bool(C&)> Stored;  // empty: always stored
  // Consulted only while Stored is empty, so a predicate takes precedence over it.
  bool StoredConst = true;

  bool CanRead() const override { return static_cast<bool>(Getter); }
  bool CanWrite() const override { return static_cast<bool>(Setter); }
  bool IsStored(IInterface* instance) const override {
    // The constant answer does not look at the instance; only a predicate needs one of class C and
    // raises for a null or foreign one.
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
    // A property of type float loses precision here: 0.1 given as a double is stored as the
    // nearest float.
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
      // The local reference keeps the object alive until the returned one holds it, which matters
      // when the getter made the object just for this call.
      T v = Read(i);
      return TRef<IInterface>(v.Get());
    } else {
      return TPropAccessor::GetObject(i);
    }
  }
  void SetObject(IInterface* i, const TRef<IInterface>& v) const override {
    if constexpr (ValueClassOf<T>() == TValueClass::Obj) {
      T typed = v.template As<typename T::element_type>();
      // An empty v is a valid value and reaches the setter as an empty reference. Only an object
      // that is there but does not convert to the property's type is refused, so the setter never
      // takes a wrong object for "none".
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
    // A dynamic cast, because C may inherit IInterface along several paths or at an offset, and
    // because the instance may be of another class altogether. Null is treated like a wrong class.
    C* c = instance ? dynamic_cast<C*>(instance) : nullptr;
    if (!c) ThrowWrongInstance(Owner);
    return *c;
  }
  T Read(IInterface* i) const {
    // Tested before the instance, so a property without a getter reports that even for a null
    // instance. Calling the empty function would raise std::bad_function_call, which names no
    // property.
    if (!Getter) ThrowNotReadable(Owner);
    return Getter(Self(i));
  }
  void Write(IInterface* i, T v) const {
    if (!Setter) ThrowReadOnly(Owner);
    // The value is this method's own copy, so it can be moved on into the setter.
    Setter(Self(i), std::move(v));
  }
};

// The value type a getter yields.
template <class C, class G>
struct GetterValue {
  using Type = std::remove_cvref_t<std::invoke_result_t<G, C&>>;
};

// Accepts a data member pointer, a member function or any callable taking C&. The result is
// returned by value: a getter that yields const std::string& gives T = std::string and a copy,
// which stays valid when the object changes.
template <class C, class T, class G>
std::function<T(C&)> MakeGetter(G g) {
  return [g](C& c) -> T { return static_cast<T>(std::invoke(g, c)); };
}
template <class C, class T, class S>
std::function<void(C&, T)> MakeSetter(S s) {
  // std::invoke on a data member pointer takes the object alone and cannot assign, so a plain
  // field needs a branch of its own.
  if constexpr (std::is_member_object_pointer_v<S>)
    return [s](C& c, T v) { c.*s = std::move(v); };
  else
    return [s](C& c, T v) { std::invoke(s, c, std::move(v)); };
}

// Method signatures.
template <class M>
struct MethodTraits;
// Splits a method pointer into result and parameter types. Only the forms specialised here have a
// definition, so a noexcept member function, whose pointer is a distinct type, does not compile as
// a method.
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr bool IsStatic = false;
};
// A const method has the same traits as its non-const form, IsStatic included.
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...) const> : MethodTraits<R (C::*)(A...)> {};
// Plain function pointers, which is what the address of a static member function is; they are
// called without an instance.
template <class R, class... A>
struct MethodTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr bool IsStatic = true;
};

// Variant <-> C++ argument conversions for the method invoker.
char16_t FirstUtf16Unit(const std::string& s);
std::string Utf16UnitToString(char16_t c);

// The order of the tests matters: bool, char16_t and uint64_t are integral too and must be caught
// before the general integer branch. The uint64_t branch keeps values above the int64_t maximum
// from going through ToInt64. An object of another class arrives as an empty reference, with no
// error raised here.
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

// Enumerations and sets become 32-bit integers. A set with bit 31 as its only member reads as
// -2147483648, and FromVariantArg casts that back to the same bits, so the value survives the
// round trip.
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

// std::string& gives pfVar, const std::string& gives pfConst and a plain int gives pfNone.
// InvokeMethod writes back exactly the pfVar parameters, so this decides more than the
// description.
template <class A>
constexpr TParamFlag ParamFlagOf() {
  if constexpr (std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>)
    return TParamFlag::pfVar;
  else if constexpr (std::is_reference_v<A> || std::is_const_v<A>)
    return TParamFlag::pfConst;
  else
    return TParamFlag::pfNone;
}

// Converts the arguments, calls m and writes var parameters back. The array must hold at least one
// entry per parameter, since it is indexed without a length check; further entries are ignored.
template <class C, class M, size_t... I>
Variant InvokeMethod(M m, IInterface* instance, std::vector<Variant>& args, std::index_sequence<I...>) {
  using Tr = MethodTraits<M>;
  using Args = typename Tr::Args;
  // Converted copies of the arguments; var parameters are written back.
  std::tuple<std::remove_cvref_t<std::tuple_element_t<I, Args>>...> values{
      FromVariantArg<std::remove_cvref_t<std::tuple_element_t<I, Args>>>(args[I])...};
  // decltype(auto) keeps a reference result as a reference, so it is converted to a Variant
  // without an extra copy. The tuple's elements are passed as lvalues, which lets T& parameters
  // bind to them and change them in place.
  auto call = [&]() -> decltype(auto) {
    if constexpr (Tr::IsStatic) {
      return m(std::get<I>(values)...);
    } else {
      // Reached after the arguments were converted, so a failed conversion is reported before a
      // wrong instance.
      C* c = instance ? dynamic_cast<C*>(instance) : nullptr;
      if (!c) throw EInvocationError("Invalid instance for method invocation");
      return (c->*m)(std::get<I>(values)...);
    }
  };
  Variant result;
  if constexpr (std::is_void_v<typename Tr::Result>)
    call();
  else if constexpr (std::is_same_v<typename Tr::Result, std::string>)
    result = Variant(call());  // a string made for the caller is moved in, not copied
  else
    result = ToVariantResult<std::remove_cvref_t<typename Tr::Result>>(call());
  (
      [&] {
        // Runs only after the call has returned, so a method that throws leaves the caller's array
        // as it was. For a method taking int& that adds one, args[0] = 5 is copied into the tuple,
        // becomes 6 there and is stored back as 6.
        if constexpr (ParamFlagOf<std::tuple_element_t<I, Args>>() == TParamFlag::pfVar)
          args[I] = ToVariantResult<std::remove_cvref_t<std::tuple_element_t<I, Args>>>(std::get<I>(values));
      }(),
      ...);
  return result;
}

// The nearest declared class at or above T (nullptr when none).
template <class T>
const TClassInfo* NearestClassInfo() {
  // An inherited StaticClassInfo satisfies the test too, so a parent that declares nothing itself
  // yields its nearest declared ancestor. The call also builds that ancestor's information if it
  // does not exist yet.
  if constexpr (requires { T::StaticClassInfo(); })
    return &T::StaticClassInfo();
  else
    return nullptr;
}

std::string StripNamespace(std::string_view name);
[[noreturn]] void ThrowCannotCreate(const std::string& className);

}  // namespace detail

// Refines a property that TClassBuilder::Add has already stored, so each call changes the
// registered description directly. The stored setting goes through a callback because it lives in
// the typed accessor, whose type T is not known here.
template <class C>
class TPropBuilder {
 public:
  TPropBuilder(TPropInfo& prop, std::function<void(std::function<bool(C&)>, bool)> setStored)
      : FProp(prop), FSetStored(std::move(setStored)) {}

  // The declared default (ordinal kinds: integers, enumerations, Booleans,
  // characters, sets).
  template <class V>
  TPropBuilder& Default(const V& value) {
    // V is deduced from the argument, not from the property, so the caller must pass a value of
    // the property's own ordinal type. A set is recorded as its bits.
    FProp.FDefault = detail::ToOrd<V>(value);
    return *this;
  }
  TPropBuilder& Stored(bool stored) {
    // The null predicate clears an earlier one; otherwise the constant would be ignored. Of
    // several Stored calls the last one counts.
    FSetStored(nullptr, stored);
    return *this;
  }
  TPropBuilder& Stored(bool (C::*predicate)() const) {
    // The true passed along has no effect while the predicate is set, as IsStored then asks the
    // predicate alone.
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

// Refines a method already stored in the class information; the reference stays valid because the
// TMethodInfo is on the heap and its owner is never freed.
template <class C>
class TMethodBuilder {
 public:
  explicit TMethodBuilder(TMethodInfo& m) : FMethod(m) {}
  template <class A>
  TMethodBuilder& Attribute(A attribute) {
    // Attributes add up in the order of the calls. The shared pointer remembers the concrete type
    // A, so it is destroyed correctly through whatever base the list holds.
    FMethod.FAttributes.push_back(std::make_shared<const A>(std::move(attribute)));
    return *this;
  }
  TMethodBuilder& Visibility(TMemberVisibility v);

 private:
  TMethodInfo& FMethod;
};

// Fills one TClassInfo while the describe function runs and is then discarded. Everything that
// must last is stored in the class information; the builder holds only a reference to it.
template <class C>
class TClassBuilder {
 public:
  // Builds and registers the information of C once (KS_BEGIN_CLASS).
  static const TClassInfo& Build(std::string_view name, const TClassInfo* parent,
                                 void (*describe)(TClassBuilder&)) {
    // Never deleted: properties, methods and child classes keep plain pointers to it for the life
    // of the process.
    auto* info = new TClassInfo();
    info->FName = detail::StripNamespace(name);
    info->FParent = parent;
    info->FCppType = &typeid(C);
    // StaticClassInfo is passed as a function and must not be called here, because this code runs
    // inside the initialisation of its static variable and a call would re-enter it.
    info->FTypeInfo = &TTypeInfo::MakeClass(info->FName, &C::StaticClassInfo);
    // An abstract class, or one without a default constructor, gets no factories here. Since
    // describe runs later, its Factory and ChildFactory calls can supply them or replace these
    // defaults.
    if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>) {
      info->FFactory = [] { return TRef<IInterface>(MakeObject<C>().Get()); };
      info->FChildFactory = [](const TRef<IInterface>& parentObj, const std::string& originalClass) {
        TRef<C> obj = MakeObject<C>();
        // Called once the object is complete, and only for classes that have a fitting
        // AfterCreate; others ignore the parent and the original class name.
        if constexpr (requires(C & c) { c.AfterCreate(parentObj, originalClass); })
          obj->AfterCreate(parentObj, originalClass);
        return TRef<IInterface>(obj.Get());
      };
    }
    TClassBuilder b(*info);
    describe(b);
    // Comes last so that the registry receives a fully described class; if describe throws,
    // nothing is registered.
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

  // The designer's property aliases and help of this class (see
  // TClassInfo::DeclaredPropertyAliases).
  TClassBuilder& PropertyAliases(std::initializer_list<const char*> lines) {
    // Appended, so several calls add up instead of replacing each other.
    FInfo.FPropertyAliases.insert(FInfo.FPropertyAliases.end(), lines.begin(), lines.end());
    return *this;
  }
  TClassBuilder& PropertyHelp(std::initializer_list<const char*> lines) {
    FInfo.FPropertyHelp.insert(FInfo.FPropertyHelp.end(), lines.begin(), lines.end());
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
    // The null setter's type is what makes Add leave the property read-only.
    return Add<T>(std::move(name), KsTypeInfo<T>(), getter, nullptr, false);
  }
  // A property with an explicit type (where the recorded type name differs
  // from the C++ type: TDateTime, TScriptProperty, TStrings ...).
  template <class G, class S>
  TPropBuilder<C> Property(std::string name, const TTypeInfo& type, G getter, S setter) {
    using T = typename detail::GetterValue<C, G>::Type;
    // The given type is only what the property is recorded as. Values still travel as the getter's
    // C++ type, and Add throws if the two do not fit.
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
    // AddParams reads one name per parameter by index, so a shorter list would be read past its
    // end. Two parameters with one name throw here, when the class is described, not at the first
    // call.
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
    // The method pointer is copied into the closure, which outlives this call; n is a constant and
    // needs no capture.
    m->FInvoker = [method](IInterface* instance, std::vector<Variant>& args) {
      return detail::InvokeMethod<C>(method, instance, args, std::make_index_sequence<n>());
    };
    // Both the reference and the plain pointer in the declared list are taken before ownership
    // moves. Moving the unique_ptr does not move the object, so they stay valid.
    TMethodInfo& ref = *m;
    FInfo.FDeclaredMethods.push_back(m.get());
    FInfo.FOwnedMethods.push_back(std::move(m));
    return TMethodBuilder<C>(ref);
  }

  // A method that receives the caller's whole argument array, whatever its
  // length (a script procedure, or with a result a script function, of the
  // script bridge). It is described with one Variant parameter "Args".
  template <class R>
  TMethodBuilder<C> ScriptMethod(std::string name, R (C::*method)(const std::vector<Variant>&)) {
    auto m = std::make_unique<TMethodInfo>();
    m->FName = std::move(name);
    m->FClass = &FInfo;
    // Marks that the single parameter described below does not limit the number of arguments: the
    // invoker hands over the array as it comes, even when it is empty.
    m->FTakesArgumentArray = true;
    m->FKind = std::is_void_v<R> ? TMethodKind::mkProcedure : TMethodKind::mkFunction;
    if constexpr (!std::is_void_v<R>) m->FResultType = &KsTypeInfo<R>();
    m->FParams.push_back(TParamInfo{"Args", &KsTypeInfo<Variant>(), TParamFlag::pfConst});
    m->FInvoker = [method](IInterface* instance, std::vector<Variant>& args) -> Variant {
      C* c = instance ? dynamic_cast<C*>(instance) : nullptr;
      if (!c) throw EInvocationError("Invalid instance for method invocation");
      if constexpr (std::is_void_v<R>) {
        (c->*method)(args);
        // A procedure still has to answer with something, so the caller gets an empty Variant.
        return Variant();
      } else {
        return Variant((c->*method)(args));
      }
    };
    TMethodInfo& ref = *m;
    FInfo.FDeclaredMethods.push_back(m.get());
    FInfo.FOwnedMethods.push_back(std::move(m));
    return TMethodBuilder<C>(ref);
  }

 private:
  explicit TClassBuilder(TClassInfo& info) : FInfo(info) {}

  // The comma fold runs from left to right, so the parameters are recorded in the order of the
  // signature, each with the name at the same index.
  template <class Args, size_t... I>
  static void AddParams(TMethodInfo& m, const char* const* names, std::index_sequence<I...>) {
    (m.FParams.push_back(TParamInfo{names[I], &KsTypeInfo<std::tuple_element_t<I, Args>>(),
                                    detail::ParamFlagOf<std::tuple_element_t<I, Args>>()}),
     ...);
  }

  template <class T, class G, class S>
  TPropBuilder<C> Add(std::string name, const TTypeInfo& type, G getter, S setter, bool hasSetter) {
    // Checked while the class is described: a getter yielding std::string under an integer type
    // would otherwise fail only when the property is used. It must precede the move of name, which
    // the error message needs.
    if (!detail::KindAccepts(type.Kind(), detail::ValueClassOf<T>()))
      detail::ThrowPropertyMismatch(FInfo.FName, name);
    auto prop = std::make_unique<TPropInfo>();
    auto accessor = std::make_unique<detail::TTypedAccessor<C, T>>();
    // Lets the accessor name its property in errors. The pointer stays good after prop is moved
    // into the owning list, as only the unique_ptr moves.
    accessor->Owner = prop.get();
    accessor->Getter = detail::MakeGetter<C, T>(getter);
    // MakeSetter could not be compiled for a null pointer, so the branch has to vanish at compile
    // time. A literal nullptr passed as the setter therefore also gives a read-only property.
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
    // The accessor is captured with its full type, since the property information knows it only as
    // a TPropAccessor. It was taken before the move above and lives as long as the property.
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

// Two steps are needed because ## pastes its operands unexpanded: the outer macro expands
// __COUNTER__ to a number first, giving each registration variable in a source file its own name.
#define KS_REFLECT_CONCAT2(a, b) a##b
#define KS_REFLECT_CONCAT(a, b) KS_REFLECT_CONCAT2(a, b)

// In the source file: describes the class (see the guide at the top of
// Kestro.Core.Serialization.Reflection.h).
#define KS_BEGIN_CLASS(Class, Parent)                                                          \
  [[maybe_unused]] static const bool KS_REFLECT_CONCAT(ksClassRegistered_, __COUNTER__) =      \
      (Class::StaticClassInfo(), true);                                                        \
  const ::Kestro::Core::TClassInfo& Class::StaticClassInfo() {                                 \
    static const ::Kestro::Core::TClassInfo& info = ::Kestro::Core::TClassBuilder<Class>::Build( \
        #Class, ::Kestro::Core::detail::NearestClassInfo<Parent>(),                            \
        [](::Kestro::Core::TClassBuilder<Class>& c) {                                          \
          (void)c;

// Closes the describe lambda, the Build call and the StaticClassInfo body that KS_BEGIN_CLASS
// opens, so the two must be used as a pair. The builder calls between them are made on c.
#define KS_END_CLASS \
  });                \
  return info;       \
  }
