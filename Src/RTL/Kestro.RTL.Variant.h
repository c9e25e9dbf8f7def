// The engine's tagged value. A `Variant` holds one of: nothing (Empty), Null,
// an integer (8/16/32/64-bit, signed or unsigned), a single or double float,
// a currency amount (an integer scaled by 10000), a date-time, a Boolean, a
// text (UTF-8) or an interface (dispatch or unknown). Its type code
// (`VarType`) uses fixed numbers (varEmpty 0 ... varUInt64 0x15, varString
// 0x100), which stored files and script bridges rely on.
//
// Conversions:
//   - to text: Booleans "True"/"False", integers in decimal, floats by
//     FloatToStr, currency by CurrToStr, dates by DateTimeToStr, Empty "";
//   - to integers: floats rounded half to even, Booleans True -1, texts
//     parsed as integers (or as floats, then rounded);
//   - to Boolean: numbers non-zero, texts "True"/"False" in any case or a
//     number;
//   - to date: texts parsed with the format settings;
//   - Empty converts to 0, 0.0, False or "" as needed; Null converts to
//     nothing and raises (see `VarToStr` for the text form with Null as "").
// Failures raise EVariantTypeCastError "Could not convert variant of type
// (%s) into type (%s)" with the names of `VarTypeAsText`; values out of the
// target's range raise EVariantOverflowError "Variant overflow".
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
KS_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
KS_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError);

using TVarType = uint16_t;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varAny = 0x0101;
inline constexpr TVarType varUString = 0x0102;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varByRef = 0x4000;

// The name of a type code: "Empty", "Null", "Smallint",
// "Integer", "Single", "Double", "Currency", "Date", "OleStr", "Dispatch",
// "Error", "Boolean", "Variant", "Unknown", "ShortInt", "Byte", "Word",
// "LongWord", "Int64", "UInt64", "String", "Any", "UnicodeString"; other codes
// "$XXXX"; "Array of ..." / "ByRef ..." prefixes for those flags.
std::string VarTypeAsText(TVarType varType);

class Variant {
 public:
  // Empty.
  Variant() noexcept = default;
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // Integers take the code of their size and sign: varShortInt, varSmallint,
  // varInteger, varInt64, varByte, varWord, varLongWord, varUInt64.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Variant(T v) noexcept {  // NOLINT(google-explicit-constructor)
    FInt = static_cast<int64_t>(v);
    if constexpr (std::is_signed_v<T>)
      FType = sizeof(T) == 1 ? varShortInt : sizeof(T) == 2 ? varSmallint
              : sizeof(T) == 4 ? varInteger : varInt64;
    else
      FType = sizeof(T) == 1 ? varByte : sizeof(T) == 2 ? varWord
              : sizeof(T) == 4 ? varLongWord : varUInt64;
  }
  Variant(double v) noexcept;    // varDouble
  Variant(bool v) noexcept;      // varBoolean
  Variant(const char* s);        // varUString
  Variant(std::string s) noexcept;
  Variant(std::string_view s);
  // An interface as varUnknown (use `FromDispatch` for a dispatch object). A
  // null reference keeps the interface type with no object (an unassigned
  // interface variant).
  Variant(const TRef<IInterface>& intf);
  template <class T>
    requires(std::is_base_of_v<IInterface, T> && !std::is_same_v<T, IInterface>)
  Variant(const TRef<T>& intf) : Variant(TRef<IInterface>(intf.Get())) {}

  // Values the constructors cannot tell apart.
  static Variant Null() noexcept;
  static Variant FromDate(TDateTime v) noexcept;
  static Variant FromCurrency(int64_t scaled) noexcept;  // value * 10000
  static Variant FromCurrencyValue(double v);             // rounds to 4 decimals
  static Variant FromSingle(float v) noexcept;
  static Variant FromSmallint(int16_t v) noexcept;
  static Variant FromShortInt(int8_t v) noexcept;
  static Variant FromByte(uint8_t v) noexcept;
  static Variant FromWord(uint16_t v) noexcept;
  static Variant FromDispatch(const TRef<IInterface>& intf);
  // FromDispatch of an object, Null when there is none.
  static Variant DispatchOrNull(const TRef<IInterface>& intf);
  static Variant FromUnknown(const TRef<IInterface>& intf);
  // A text variant with the code varString, varOleStr or varUString.
  static Variant FromText(std::string s, TVarType code) noexcept;

  TVarType VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  bool IsEmptyOrNull() const noexcept { return FType == varEmpty || FType == varNull; }
  bool IsString() const noexcept;    // varOleStr, varString, varUString
  bool IsOrdinal() const noexcept;   // integer codes and varBoolean
  bool IsNumeric() const noexcept;   // integers, floats, currency (not dates)
  bool IsFloat() const noexcept;     // varSingle, varDouble, varCurrency
  bool IsInteger() const noexcept;   // the integer codes
  bool IsInterface() const noexcept; // varDispatch, varUnknown
  void Clear() noexcept;             // back to Empty

  // Conversions (see the file comment). `ToString` raises for Null.
  std::string ToString() const;
  int32_t ToInteger() const;
  int64_t ToInt64() const;
  uint64_t ToUInt64() const;
  double ToDouble() const;
  bool ToBoolean() const;
  TDateTime ToDateTime() const;
  int64_t ToCurrency() const;  // scaled by 10000
  // The interface of varDispatch/varUnknown (null for Empty); other kinds
  // raise the type-cast error.
  TRef<IInterface> ToInterface() const;

  // A copy converted to the given type code.
  Variant AsType(TVarType varType) const;

  // Raw access without conversion (undefined for other kinds).
  int64_t RawInt() const noexcept { return FInt; }
  double RawFloat() const noexcept { return FFloat; }
  const std::string& RawString() const noexcept { return FString; }

  // Comparison: numbers (and Booleans, dates, Empty
  // as 0) by value; two texts ordinally by UTF-16 code units; a text against a
  // number by converting the text to a double (raising when it is not a
  // number); a text against a Boolean by converting the text to Boolean.
  // Null equals Null and nothing else; in an ordering Null comes before any
  // other value.
  friend bool operator==(const Variant& a, const Variant& b);
  friend std::partial_ordering operator<=>(const Variant& a, const Variant& b);

  // Addition: two texts concatenate; a text and a
  // number add numerically (the text read as a double); Null with anything is
  // Null; Empty with x is x; integers stay integers (64-bit when needed);
  // a date plus a number is a date.
  friend Variant operator+(const Variant& a, const Variant& b);

  // How a dispatch object yields its default value when converted to a
  // simple value (the script bridge installs this). Without a hook, or when
  // it returns false, such conversions fail with the type-cast error.
  using TDispatchValueFunc = bool (*)(IInterface* obj, Variant& value);
  static void SetDispatchValueHook(TDispatchValueFunc func) noexcept;

 private:
  [[noreturn]] void ThrowCast(TVarType target) const;
  // The simple value of a dispatch object, or raises the cast error.
  Variant DispatchValue(TVarType target) const;

  TVarType FType = varEmpty;
  int64_t FInt = 0;   // integers, Booleans (0/1), currency (scaled)
  double FFloat = 0;  // single, double and date values
  std::string FString;
  TRef<IInterface> FIntf;
};

// The text of a variant with Null and Empty as "".
std::string VarToStr(const Variant& v);
// `VarToStr` with a given text for Null.
std::string VarToStrDef(const Variant& v, std::string_view nullText);
bool VarIsNull(const Variant& v) noexcept;
bool VarIsEmpty(const Variant& v) noexcept;
bool VarIsStr(const Variant& v) noexcept;
bool VarIsNumeric(const Variant& v) noexcept;

}  // namespace Kestro::Core
