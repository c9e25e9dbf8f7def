// Run-time type information of the engine's types: what a declared type is
// (its kind, its name as the file formats record it, the value names of an
// enumeration, the element type of a set) and the sets of enumeration
// values. Interface headers that declare enumerations and sets include this
// header only; the class-description builders that describe properties and
// methods are in Kestro.Core.Serialization.Reflection.h, above this layer.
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
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

class TClassInfo;

// ---------------------------------------------------------------------------
// Sets of enumeration values (at most 32 elements, bit n = ordinal n)
// ---------------------------------------------------------------------------

template <class E>
class TSet {
 public:
  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> items) noexcept {
    for (E e : items) Include(e);
  }
  static constexpr TSet FromBits(uint32_t bits) noexcept {
    TSet s;
    s.FBits = bits;
    return s;
  }
  constexpr uint32_t Bits() const noexcept { return FBits; }
  constexpr bool Contains(E e) const noexcept {
    auto o = static_cast<int64_t>(e);
    return o >= 0 && o < 32 && (FBits & (1u << o)) != 0;
  }
  constexpr TSet& Include(E e) noexcept {
    auto o = static_cast<int64_t>(e);
    if (o >= 0 && o < 32) FBits |= 1u << o;
    return *this;
  }
  constexpr TSet& Exclude(E e) noexcept {
    auto o = static_cast<int64_t>(e);
    if (o >= 0 && o < 32) FBits &= ~(1u << o);
    return *this;
  }
  constexpr bool IsEmpty() const noexcept { return FBits == 0; }
  friend constexpr TSet operator+(TSet a, TSet b) noexcept { return FromBits(a.FBits | b.FBits); }
  friend constexpr TSet operator-(TSet a, TSet b) noexcept { return FromBits(a.FBits & ~b.FBits); }
  friend constexpr TSet operator*(TSet a, TSet b) noexcept { return FromBits(a.FBits & b.FBits); }
  friend constexpr bool operator==(TSet a, TSet b) noexcept { return a.FBits == b.FBits; }

 private:
  uint32_t FBits = 0;
};

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

enum class TTypeKind : uint8_t {
  tkInteger,
  tkCardinal,
  tkInt64,
  tkChar,
  tkEnumeration,
  tkSet,
  tkFloat,
  tkDateTime,
  tkString,
  tkStringList,
  tkClass,
  tkInterface,
  tkVariant
};

// Kinds whose values travel as ordinals (GetOrd/SetOrd).
constexpr bool IsOrdinalKind(TTypeKind k) {
  return k == TTypeKind::tkInteger || k == TTypeKind::tkCardinal || k == TTypeKind::tkInt64 ||
         k == TTypeKind::tkChar || k == TTypeKind::tkEnumeration || k == TTypeKind::tkSet;
}

// Type information is created once per type and never freed; hand it around
// as `const TTypeInfo&`.
class TTypeInfo {
 public:
  TTypeKind Kind() const noexcept { return FKind; }
  // The type's name as the file formats record it.
  const std::string& Name() const noexcept { return FName; }

  // Ordinal range (integers, characters, enumerations).
  int64_t MinValue() const noexcept { return FMinValue; }
  int64_t MaxValue() const noexcept { return FMaxValue; }

  // Enumerations: value names by ordinal, and the type this one was declared
  // from (nullptr for a root type).
  const std::vector<std::string>& EnumNames() const noexcept { return FEnumNames; }
  const TTypeInfo* BaseType() const noexcept { return FBaseType; }
  // The ordinal of a value name, letter case of A-Z ignored; -1 if unknown.
  int64_t EnumValue(std::string_view name) const noexcept;
  // The name of an ordinal; empty when out of range.
  std::string EnumName(int64_t ordinal) const;

  // Sets: the element type (an enumeration or an integer subrange).
  const TTypeInfo* ElementType() const noexcept { return FElementType; }

  // Classes: the class information, when the class declares it.
  const TClassInfo* ClassType() const;
  // Interfaces: the interface ID.
  const TGUID& InterfaceID() const noexcept { return FInterfaceID; }

  // --- construction (once per type; the result lives for the process) ---
  static const TTypeInfo& MakeSimple(TTypeKind kind, std::string name, int64_t minValue = 0,
                                     int64_t maxValue = 0);
  static const TTypeInfo& MakeEnum(std::string name, std::vector<std::string> names,
                                   const TTypeInfo* baseType = nullptr);
  // `names` is a comma-separated list of identifiers (what #__VA_ARGS__ gives).
  static const TTypeInfo& MakeEnumFromList(std::string name, std::string_view names);
  static const TTypeInfo& MakeSet(std::string name, const TTypeInfo& elementType);
  static const TTypeInfo& MakeClass(std::string name, const TClassInfo& (*classInfo)());
  static const TTypeInfo& MakeInterface(std::string name, const TGUID& iid);
  // A distinct type over the same storage as `of` (like a string type that
  // marks script text): same kind and range, its own name.
  static const TTypeInfo& MakeAlias(std::string name, const TTypeInfo& of);

 private:
  friend class TTypeInfoFactory;
  TTypeInfo() = default;
  TTypeKind FKind = TTypeKind::tkInteger;
  std::string FName;
  int64_t FMinValue = 0;
  int64_t FMaxValue = 0;
  std::vector<std::string> FEnumNames;
  const TTypeInfo* FBaseType = nullptr;
  const TTypeInfo* FElementType = nullptr;
  const TClassInfo& (*FClassInfo)() = nullptr;
  TGUID FInterfaceID;
};

// The built-in types by the names the formats record.
namespace TypeInfos {
const TTypeInfo& Integer();      // "Integer"
const TTypeInfo& Cardinal();     // "Cardinal"
const TTypeInfo& Int64();        // "Int64"
const TTypeInfo& Char();         // "Char"
const TTypeInfo& Boolean();      // "Boolean" (False, True)
const TTypeInfo& ByteBool();     // "ByteBool"
const TTypeInfo& WordBool();     // "WordBool"
const TTypeInfo& LongBool();     // "LongBool"
const TTypeInfo& Double();       // "Double"
const TTypeInfo& TDateTime();    // "TDateTime"
const TTypeInfo& String();       // "string"
const TTypeInfo& WideString();   // "WideString"
const TTypeInfo& TScriptProperty();  // "TScriptProperty"
const TTypeInfo& TVariableName();    // "TVariableName"
const TTypeInfo& TStrings();     // "TStrings" (a string list object)
const TTypeInfo& Variant();      // "Variant"
}  // namespace TypeInfos

// The type information of a C++ type. Built-in types are mapped below;
// enumerations and sets are described with KS_ENUM / KS_ENUM_INFO / KS_SET,
// which declare a `KsTypeInfoOf(T*)` found by argument-dependent lookup.
inline const TTypeInfo& KsTypeInfoOf(int32_t*) { return TypeInfos::Integer(); }
inline const TTypeInfo& KsTypeInfoOf(uint32_t*) { return TypeInfos::Cardinal(); }
inline const TTypeInfo& KsTypeInfoOf(int64_t*) { return TypeInfos::Int64(); }
inline const TTypeInfo& KsTypeInfoOf(bool*) { return TypeInfos::Boolean(); }
inline const TTypeInfo& KsTypeInfoOf(double*) { return TypeInfos::Double(); }
inline const TTypeInfo& KsTypeInfoOf(char16_t*) { return TypeInfos::Char(); }
inline const TTypeInfo& KsTypeInfoOf(std::string*) { return TypeInfos::String(); }
inline const TTypeInfo& KsTypeInfoOf(Variant*) { return TypeInfos::Variant(); }
inline const TTypeInfo& KsTypeInfoOf(TStringList*) { return TypeInfos::TStrings(); }
template <class I>
const TTypeInfo& KsTypeInfoOf(TRef<I>*) {
  static const TTypeInfo& info = TTypeInfo::MakeInterface(I::InterfaceName, I::IID);
  return info;
}

template <class T>
const TTypeInfo& KsTypeInfo() {
  return KsTypeInfoOf(static_cast<std::remove_cvref_t<T>*>(nullptr));
}

// True when the type is one of the Boolean enumerations (following the base
// type chain to its root: Boolean, ByteBool, WordBool or LongBool).
bool IsBoolType(const TTypeInfo* type) noexcept;

}  // namespace Kestro::Core

// ---------------------------------------------------------------------------
// Macros
// ---------------------------------------------------------------------------

// Declares an enumeration (values 0, 1, 2 ... in order) with its type
// information; the type's recorded name is the C++ name.
#define KS_ENUM(Name, ...)                                                                 \
  enum Name { __VA_ARGS__ };                                                               \
  inline const ::Kestro::Core::TTypeInfo& KsTypeInfoOf(Name*) {                            \
    static const ::Kestro::Core::TTypeInfo& info =                                         \
        ::Kestro::Core::TTypeInfo::MakeEnumFromList(#Name, #__VA_ARGS__);                  \
    return info;                                                                           \
  }

// Describes an enumeration declared elsewhere (values 0, 1, 2 ...): the
// value names in ordinal order, as text.
#define KS_ENUM_INFO(Name, ...)                                                            \
  inline const ::Kestro::Core::TTypeInfo& KsTypeInfoOf(Name*) {                            \
    static const ::Kestro::Core::TTypeInfo& info =                                         \
        ::Kestro::Core::TTypeInfo::MakeEnum(#Name, std::vector<std::string>{__VA_ARGS__}); \
    return info;                                                                           \
  }

// Declares a set type over an enumeration with its type information.
#define KS_SET(Name, Element)                                                              \
  using Name = ::Kestro::Core::TSet<Element>;                                              \
  inline const ::Kestro::Core::TTypeInfo& KsTypeInfoOf(::Kestro::Core::TSet<Element>*) {   \
    static const ::Kestro::Core::TTypeInfo& info = ::Kestro::Core::TTypeInfo::MakeSet(     \
        #Name, ::Kestro::Core::KsTypeInfo<Element>());                                     \
    return info;                                                                           \
  }
