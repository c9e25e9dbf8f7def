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
// In the source file, which includes Kestro.Core.Serialization.ClassBuilder.h,
// describe it once. The block receives a builder named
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
//     c.PropertyAliases({"[My Action]", "Retries=Retry Attempts"});
//     c.PropertyHelp({"Retries=How often a failed run is tried again"});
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

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "RTL/Kestro.RTL.TypeInfo.h"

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
  // The default of an ordinal property that declares none (the smallest
  // 32-bit integer); writers compare against HasDefault() first.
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
  // A method declared with `ScriptMethod`: it receives the caller's whole
  // argument array, whatever its length.
  bool TakesArgumentArray() const noexcept { return FTakesArgumentArray; }
  // Calls such a method with the argument array as it is (values it leaves
  // in the array stay there). Raises EInvocationError for other methods.
  Variant InvokeWithArgumentArray(IInterface* instance, std::vector<Variant>& args) const;

 private:
  template <class C>
  friend class TClassBuilder;
  template <class C>
  friend class TMethodBuilder;
  friend class TClassInfo;
  std::string FName;
  bool FTakesArgumentArray = false;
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

  // The designer's texts declared with this class (not inherited ones), in
  // declaration order: property aliases ("Name=Alias", "Name" alone, and
  // "[Category]" lines that head the properties after them) and property
  // help ("Name=Help text"). Readers walk the parents for the inherited ones.
  const std::vector<std::string>& DeclaredPropertyAliases() const noexcept { return FPropertyAliases; }
  const std::vector<std::string>& DeclaredPropertyHelp() const noexcept { return FPropertyHelp; }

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
  std::vector<std::string> FPropertyAliases;
  std::vector<std::string> FPropertyHelp;

  mutable std::once_flag FPropsOnce;
  mutable std::vector<const TPropInfo*> FAllProps;
  mutable std::vector<const TPropInfo*> FSortedProps;
  void ComputeProperties() const;
};

}  // namespace Kestro::Core

// ---------------------------------------------------------------------------
// Macros
// ---------------------------------------------------------------------------

// Inside the class body: declares the class's information accessor and
// reports the engine's class name. Leaves the section public.
#define KS_REFLECT(Class)                                        \
 public:                                                         \
  static const ::Kestro::Core::TClassInfo& StaticClassInfo();   \
  std::string ClassName() const override { return StaticClassInfo().Name(); }
