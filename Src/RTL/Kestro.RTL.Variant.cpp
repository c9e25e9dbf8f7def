/*
 * Stores a tagged value and converts, compares and adds such values. The type code decides which
 * payload field counts: integers, Booleans and currency share the integer field, singles, doubles
 * and dates share the float field, and texts and interfaces have their own. The conversions switch
 * on that code and report failure by throwing. Comparison and addition first sort both operands
 * into coarse classes, then test those classes in a fixed order (Null first) before they call the
 * conversions. Dispatch objects are converted through one process-wide hook, which has to be
 * installed beforehand for such conversions to succeed.
 */
#include "RTL/Kestro.RTL.Variant.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Shared by all variants and null until `SetDispatchValueHook` is called. It is atomic, so it can
// be replaced while another thread converts a value.
std::atomic<Variant::TDispatchValueFunc> gDispatchValueHook{nullptr};

bool IsIntegerCode(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

bool IsStringCode(TVarType t) { return t == varOleStr || t == varString || t == varUString; }

// Doubles that fit an int64 after rounding.
bool FitsInt64(double r) {
  // The upper bound is strict because 2^63 itself is a valid double but one more than the largest
  // int64, while -2^63 fits exactly. NaN fails both comparisons and so gives false.
  return r >= -9223372036854775808.0 && r < 9223372036854775808.0;
}

[[noreturn]] void ThrowOverflow() { throw EVariantOverflowError("Variant overflow"); }

}  // namespace

std::string VarTypeAsText(TVarType varType) {
  // Indexed directly by type code, so the order must follow the `var...` constants. The "$000F"
  // entry fills the gap between 0x0E and varShortInt (0x10); removing it would shift the integer
  // names that follow.
  static const char* const kNames[] = {
      "Empty",  "Null",     "Smallint", "Integer", "Single",  "Double", "Currency", "Date",
      "OleStr", "Dispatch", "Error",    "Boolean", "Variant", "Unknown", "Decimal", "$000F",
      "ShortInt", "Byte",   "Word",     "LongWord", "Int64",  "UInt64"};
  // The flags are stripped for the name lookup and put back as prefixes below, ByRef outermost:
  // 0x6003 has base 3 and gives "ByRef Array Integer".
  const TVarType base = varType & varTypeMask;
  std::string name;
  if (base < sizeof(kNames) / sizeof(kNames[0]))
    name = kNames[base];
  else if (base == varString)
    name = "String";
  else if (base == varAny)
    name = "Any";
  else if (base == varUString)
    name = "UnicodeString";
  else
    name = "$" + IntToHex(static_cast<uint64_t>(base), 4);
  if (varType & varArray) name = "Array " + name;
  if (varType & varByRef) name = "ByRef " + name;
  return name;
}

// --- construction ---------------------------------------------------------------

Variant::Variant(const Variant& other) = default;
Variant::Variant(Variant&& other) noexcept
    : FType(other.FType),
      FInt(other.FInt),
      FFloat(other.FFloat),
      FString(std::move(other.FString)),
      FIntf(std::move(other.FIntf)) {
  // The source becomes Empty so that its type code no longer claims a text or interface that has
  // been moved out. Its numeric fields keep their old values, which the conversions do not read
  // for Empty.
  other.FType = varEmpty;
}
Variant& Variant::operator=(const Variant& other) = default;
Variant& Variant::operator=(Variant&& other) noexcept {
  // Without this test a self-move would end by marking the value's own type as Empty.
  if (this != &other) {
    FType = other.FType;
    FInt = other.FInt;
    FFloat = other.FFloat;
    FString = std::move(other.FString);
    FIntf = std::move(other.FIntf);
    other.FType = varEmpty;
  }
  return *this;
}
Variant::~Variant() = default;

Variant::Variant(double v) noexcept : FType(varDouble), FFloat(v) {}
// True is stored as 1, yet the numeric conversions return -1 for it, so `RawInt` and `ToInt64`
// differ for a Boolean.
Variant::Variant(bool v) noexcept : FType(varBoolean), FInt(v ? 1 : 0) {}
// A null pointer gives an empty text, not a Null variant.
Variant::Variant(const char* s) : FType(varUString), FString(s ? s : "") {}
Variant::Variant(std::string s) noexcept : FType(varUString), FString(std::move(s)) {}
Variant::Variant(std::string_view s) : FType(varUString), FString(s) {}
Variant::Variant(const TRef<IInterface>& intf) : FType(varUnknown), FIntf(intf) {}

Variant Variant::Null() noexcept {
  Variant v;
  v.FType = varNull;
  return v;
}
Variant Variant::FromDate(TDateTime d) noexcept {
  Variant v;
  v.FType = varDate;
  v.FFloat = d;
  return v;
}
Variant Variant::FromCurrency(int64_t scaled) noexcept {
  Variant v;
  v.FType = varCurrency;
  v.FInt = scaled;
  return v;
}
Variant Variant::FromCurrencyValue(double d) {
  // Ties go to the even neighbour in the default rounding mode: 0.03125 scales to 312.5 and is
  // stored as 312, that is 0.0312.
  const double r = std::nearbyint(d * 10000.0);
  // The range is tested before the cast because converting a NaN, an infinity or an out-of-range
  // double to an integer is undefined behaviour.
  if (!std::isfinite(r) || !FitsInt64(r)) ThrowOverflow();
  return FromCurrency(static_cast<int64_t>(r));
}
Variant Variant::FromSingle(float f) noexcept {
  Variant v;
  v.FType = varSingle;
  v.FFloat = f;
  return v;
}
// The integral constructor picks the code from the argument's C++ type, so the exact parameter
// types of this function and the next three are what select varSmallint, varShortInt, varByte and
// varWord.
Variant Variant::FromSmallint(int16_t i) noexcept { return Variant(i); }
Variant Variant::FromShortInt(int8_t i) noexcept { return Variant(i); }
Variant Variant::FromByte(uint8_t i) noexcept { return Variant(i); }
Variant Variant::FromWord(uint16_t i) noexcept { return Variant(i); }
// Built as varUnknown and then retagged. A null reference still gives a varDispatch value;
// `DispatchOrNull` is the variant that turns it into Null.
Variant Variant::FromDispatch(const TRef<IInterface>& intf) {
  Variant v(intf);
  v.FType = varDispatch;
  return v;
}
Variant Variant::DispatchOrNull(const TRef<IInterface>& intf) { return intf ? FromDispatch(intf) : Null(); }
Variant Variant::FromUnknown(const TRef<IInterface>& intf) { return Variant(intf); }
Variant Variant::FromText(std::string s, TVarType code) noexcept {
  Variant v(std::move(s));
  // A code that is not a text code is ignored, and the value stays varUString.
  if (IsStringCode(code)) v.FType = code;
  return v;
}

bool Variant::IsString() const noexcept { return IsStringCode(FType); }
bool Variant::IsInteger() const noexcept { return IsIntegerCode(FType); }
bool Variant::IsOrdinal() const noexcept { return IsIntegerCode(FType) || FType == varBoolean; }
// Currency counts as a float here although its payload is the scaled integer, so code that tests
// `IsFloat` must not go on to read `RawFloat` without checking for varCurrency.
bool Variant::IsFloat() const noexcept {
  return FType == varSingle || FType == varDouble || FType == varCurrency;
}
bool Variant::IsNumeric() const noexcept { return IsIntegerCode(FType) || IsFloat(); }
bool Variant::IsInterface() const noexcept { return FType == varDispatch || FType == varUnknown; }

void Variant::Clear() noexcept {
  FType = varEmpty;
  FInt = 0;
  FFloat = 0;
  FString.clear();
  FIntf = nullptr;
}

void Variant::SetDispatchValueHook(TDispatchValueFunc func) noexcept { gDispatchValueHook = func; }

// --- conversions ----------------------------------------------------------------

void Variant::ThrowCast(TVarType target) const {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(FType) +
                              ") into type (" + VarTypeAsText(target) + ")");
}

// Asks the hook for the object's simple value; `target` only supplies the type name for the error.
// The object is checked before the hook runs, so the hook is not called with a missing one. A
// result that is itself an interface is rejected, which limits the callers' conversion of the
// result to one level instead of an endless chain of objects.
Variant Variant::DispatchValue(TVarType target) const {
  TDispatchValueFunc hook = gDispatchValueHook.load();
  Variant value;
  if (FType != varDispatch || !FIntf || !hook || !hook(FIntf.Get(), value) || value.IsInterface())
    ThrowCast(target);
  return value;
}

std::string Variant::ToString() const {
  switch (FType) {
    case varEmpty: return {};
    case varBoolean: return BooleanText(FInt != 0);
    // Handled before the general integer case because the bits are kept in a signed field:
    // 18446744073709551615 is stored as -1 and would print as that.
    case varUInt64: return UIntToStr(static_cast<uint64_t>(FInt));
    case varSingle:
    case varDouble: return FloatToStr(FFloat);
    case varCurrency: return CurrToStr(FInt);
    case varDate: return DateTimeToStr(FFloat);
    case varDispatch: return DispatchValue(varUString).ToString();
    default:
      if (IsIntegerCode(FType)) return IntToStr(FInt);
      if (IsStringCode(FType)) return FString;
      ThrowCast(varUString);
  }
}

int64_t Variant::ToInt64() const {
  switch (FType) {
    case varEmpty: return 0;
    case varBoolean: return FInt ? -1 : 0;
    case varSingle:
    case varDouble:
    case varDate: {
      // In the default rounding mode 2.5 gives 2 and 3.5 gives 4. The check that follows must come
      // before the cast, as in `FromCurrencyValue`.
      const double r = std::nearbyint(FFloat);
      if (!std::isfinite(r) || !FitsInt64(r)) ThrowOverflow();
      return static_cast<int64_t>(r);
    }
    case varCurrency: {
      // Round half to even on the exact scaled value.
      int64_t q = FInt / 10000;
      // Division truncates toward zero and the remainder takes the sign of the amount, hence the
      // two mirrored adjustments. 25000 (2.5) gives q 2 and r 5000 and stays 2 because 2 is even;
      // 35000 gives 4, and -35000 gives q -3 and r -5000, so -4.
      const int64_t r = FInt % 10000;
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case varDispatch: return DispatchValue(varInt64).ToInt64();
    default:
      if (IsIntegerCode(FType)) return FInt;
      if (IsStringCode(FType)) {
        int64_t i;
        // The integer parse comes first because a double holds integers exactly only up to 2^53;
        // long digit strings would lose their last digits on the float path.
        if (TryStrToInt64(FString, i)) return i;
        double d;
        if (TryStrToFloat(FString, d)) {
          const double r = std::nearbyint(d);
          if (!std::isfinite(r) || !FitsInt64(r)) ThrowOverflow();
          return static_cast<int64_t>(r);
        }
      }
      ThrowCast(varInt64);
  }
}

int32_t Variant::ToInteger() const {
  // Integer codes are narrowed without a range check: the int64 4294967297 gives 1, while the same
  // number held as a double, currency or text raises the overflow error below.
  if (IsIntegerCode(FType) || FType == varBoolean || FType == varEmpty)
    return static_cast<int32_t>(ToInt64());  // ordinal values are taken as they are
  int64_t v;
  try {
    v = ToInt64();
  } catch (const EVariantTypeCastError&) {
    ThrowCast(varInteger);
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    ThrowOverflow();
  return static_cast<int32_t>(v);
}

uint64_t Variant::ToUInt64() const {
  if (FType == varUInt64) return static_cast<uint64_t>(FInt);
  // Texts are tried as unsigned first so that values above the int64 maximum are accepted.
  // Whatever is left goes through `ToInt64`, where a negative number keeps its bits: -1 becomes
  // 18446744073709551615.
  if (IsStringCode(FType)) {
    uint64_t u;
    if (TryStrToUInt64(FString, u)) return u;
  }
  try {
    return static_cast<uint64_t>(ToInt64());
  } catch (const EVariantTypeCastError&) {
    ThrowCast(varUInt64);
  }
}

double Variant::ToDouble() const {
  switch (FType) {
    case varEmpty: return 0;
    case varBoolean: return FInt ? -1.0 : 0.0;
    // The cast to unsigned must come before the conversion to double, or values from 2^63 upward
    // would turn negative.
    case varUInt64: return static_cast<double>(static_cast<uint64_t>(FInt));
    case varSingle:
    case varDouble:
    case varDate: return FFloat;
    case varCurrency: return static_cast<double>(FInt) / 10000.0;
    case varDispatch: return DispatchValue(varDouble).ToDouble();
    default:
      if (IsIntegerCode(FType)) return static_cast<double>(FInt);
      if (IsStringCode(FType)) {
        double d;
        if (TryStrToFloat(FString, d)) return d;
      }
      ThrowCast(varDouble);
  }
}

bool Variant::ToBoolean() const {
  switch (FType) {
    case varEmpty: return false;
    case varBoolean: return FInt != 0;
    case varSingle:
    case varDouble:
    // The test is for exact zero, without rounding: 0.4 is True here although `ToInt64` gives 0
    // for it.
    case varDate: return FFloat != 0;
    case varCurrency: return FInt != 0;
    case varDispatch: return DispatchValue(varBoolean).ToBoolean();
    default:
      if (IsIntegerCode(FType)) return FInt != 0;
      if (IsStringCode(FType)) {
        bool b;
        if (TryStrToBool(FString, b)) return b;
      }
      ThrowCast(varBoolean);
  }
}

TDateTime Variant::ToDateTime() const {
  if (IsStringCode(FType)) {
    TDateTime d;
    if (TryStrToDateTime(FString, d)) return d;
    ThrowCast(varDate);
  }
  if (FType == varDispatch) return DispatchValue(varDate).ToDateTime();
  if (FType == varNull || IsInterface()) ThrowCast(varDate);
  return ToDouble();
}

int64_t Variant::ToCurrency() const {
  if (FType == varCurrency) return FInt;
  // Whole numbers are scaled in integer arithmetic to stay exact. The limit is tested before
  // multiplying, since signed overflow is undefined: 922337203685477 is the largest value
  // accepted.
  if (IsIntegerCode(FType) || FType == varBoolean || FType == varEmpty) {
    const int64_t v = ToInt64();
    if (v > std::numeric_limits<int64_t>::max() / 10000 ||
        v < std::numeric_limits<int64_t>::min() / 10000)
      ThrowOverflow();
    return v * 10000;
  }
  double d;
  try {
    d = ToDouble();
  } catch (const EVariantTypeCastError&) {
    ThrowCast(varCurrency);
  }
  // Reuses the rounding and range check of `FromCurrencyValue` and takes the scaled integer out of
  // its result.
  return FromCurrencyValue(d).FInt;
}

TRef<IInterface> Variant::ToInterface() const {
  if (IsInterface()) return FIntf;
  if (FType == varEmpty) return nullptr;
  ThrowCast(varUnknown);
}

Variant Variant::AsType(TVarType target) const {
  switch (target) {
    case varEmpty: return Variant();
    case varNull: return Null();
    // The narrow integer targets check the int32 range at most and then keep the low bits: 300
    // converted to varByte gives 44.
    case varSmallint: return Variant(static_cast<int16_t>(ToInteger()));
    case varInteger: return Variant(ToInteger());
    case varShortInt: return Variant(static_cast<int8_t>(ToInteger()));
    case varByte: return Variant(static_cast<uint8_t>(ToInteger()));
    case varWord: return Variant(static_cast<uint16_t>(ToInteger()));
    // Goes through `ToInt64` because `ToInteger` would raise an overflow for a double such as
    // 3000000000.0, which fits 32 unsigned bits.
    case varLongWord: return Variant(static_cast<uint32_t>(ToInt64()));
    case varInt64: return Variant(ToInt64());
    case varUInt64: return Variant(ToUInt64());
    case varSingle: return FromSingle(static_cast<float>(ToDouble()));
    case varDouble: return Variant(ToDouble());
    case varCurrency: return FromCurrency(ToCurrency());
    case varDate: return FromDate(ToDateTime());
    case varBoolean: return Variant(ToBoolean());
    case varOleStr:
    case varString:
    case varUString: return FromText(ToString(), target);
    case varUnknown: return FromUnknown(ToInterface());
    case varDispatch:
      // An Empty value becomes a dispatch variant, but a varUnknown one is refused: an interface
      // is not relabelled as dispatch.
      if (FType == varDispatch || FType == varEmpty) return FromDispatch(FIntf);
      ThrowCast(target);
    case varVariant: return *this;
    default: ThrowCast(target);
  }
}

// --- comparison and addition ------------------------------------------------------

namespace {

enum class TClass { Null, Empty, Text, Bool, Int, UInt, Float, Intf };

// varUInt64 is tested before `IsIntegerCode`, which also accepts it, because it needs its own
// comparison path. The final Float class takes what is left, including currency and dates, so
// callers that treat those differently look at `VarType` again.
TClass ClassOf(const Variant& v) {
  const TVarType t = v.VarType();
  if (t == varNull) return TClass::Null;
  if (t == varEmpty) return TClass::Empty;
  if (IsStringCode(t)) return TClass::Text;
  if (t == varBoolean) return TClass::Bool;
  if (t == varUInt64) return TClass::UInt;
  if (IsIntegerCode(t)) return TClass::Int;
  if (t == varDispatch || t == varUnknown) return TClass::Intf;
  return TClass::Float;
}

// Expects operands that are not Null, text or interface; `CompareVariants` deals with those first.
// Signed pairs are compared as int64, and once a Float class is involved both sides become
// doubles, so a NaN gives unordered.
std::partial_ordering CompareNumbers(const Variant& a, const Variant& b) {
  const TClass ca = ClassOf(a), cb = ClassOf(b);
  const bool intA = ca == TClass::Int || ca == TClass::Bool || ca == TClass::Empty;
  const bool intB = cb == TClass::Int || cb == TClass::Bool || cb == TClass::Empty;
  if (intA && intB) return a.ToInt64() <=> b.ToInt64();
  if ((intA || ca == TClass::UInt) && (intB || cb == TClass::UInt)) {
    // At least one unsigned 64-bit value: compare without losing precision.
    const bool negA = ca != TClass::UInt && a.ToInt64() < 0;
    const bool negB = cb != TClass::UInt && b.ToInt64() < 0;
    // Signs are settled first because `ToUInt64` would turn -1 into 18446744073709551615 and make
    // it equal to that unsigned value. With equal signs both sides are non-negative here, so the
    // unsigned comparison is exact.
    if (negA != negB) return negA ? std::partial_ordering::less : std::partial_ordering::greater;
    return a.ToUInt64() <=> b.ToUInt64();
  }
  return a.ToDouble() <=> b.ToDouble();
}

[[noreturn]] void InvalidOp() { throw EVariantInvalidOpError("Invalid variant operation"); }

// The order of the tests matters: Null and interfaces are settled before any conversion that would
// raise for them, and texts before the purely numeric comparison.
std::partial_ordering CompareVariants(const Variant& a, const Variant& b) {
  TClass ca = ClassOf(a), cb = ClassOf(b);
  if (ca == TClass::Null || cb == TClass::Null) {
    if (ca == cb) return std::partial_ordering::equivalent;
    return ca == TClass::Null ? std::partial_ordering::less : std::partial_ordering::greater;
  }
  if (ca == TClass::Intf || cb == TClass::Intf) {
    // Interfaces are equal only to the same object and have no order.
    if (ca == TClass::Intf && cb == TClass::Intf)
      return SameObject(a.ToInterface(), b.ToInterface()) ? std::partial_ordering::equivalent
                                                          : std::partial_ordering::unordered;
    // An interface against any other non-Null value raises, even when the caller only asked for
    // equality.
    InvalidOp();
  }
  if (ca == TClass::Empty && cb == TClass::Empty) return std::partial_ordering::equivalent;
  if (ca == TClass::Text || cb == TClass::Text) {
    // Empty counts as "" next to a text, so it equals an empty text, whereas next to a number it
    // counts as 0.
    if ((ca == TClass::Text || ca == TClass::Empty) && (cb == TClass::Text || cb == TClass::Empty))
      return CompareUtf16(a.ToString(), b.ToString()) <=> 0;
    if (ca == TClass::Bool || cb == TClass::Bool) {
      // True maps to -1 to match its numeric value elsewhere, which makes True order before False.
      const int x = a.ToBoolean() ? -1 : 0;
      const int y = b.ToBoolean() ? -1 : 0;
      return x <=> y;
    }
    return a.ToDouble() <=> b.ToDouble();
  }
  return CompareNumbers(a, b);
}

}  // namespace

// Unordered results count as not equal, so a NaN differs from itself and two different interfaces
// differ. Equality can also raise, for instance when a text that is not a number meets an integer.
bool operator==(const Variant& a, const Variant& b) {
  return CompareVariants(a, b) == std::partial_ordering::equivalent;
}

std::partial_ordering operator<=>(const Variant& a, const Variant& b) {
  return CompareVariants(a, b);
}

Variant operator+(const Variant& a, const Variant& b) {
  const TClass ca = ClassOf(a), cb = ClassOf(b);
  // Null is tested before Empty, so Null plus Empty is Null. The Empty tests then return the other
  // operand unchanged, with its type code, and come before the interface test, so Empty plus an
  // interface does not raise.
  if (ca == TClass::Null || cb == TClass::Null) return Variant::Null();
  if (ca == TClass::Empty) return b;
  if (cb == TClass::Empty) return a;
  if (ca == TClass::Intf || cb == TClass::Intf) InvalidOp();
  // The result is varUString whatever text codes the operands had.
  if (ca == TClass::Text && cb == TClass::Text) return Variant(a.RawString() + b.RawString());
  if (ca == TClass::Text || cb == TClass::Text) {
    // The sum is a double even for whole numbers: "2" plus the integer 3 gives 5.0 as varDouble,
    // or a date when the other operand is one.
    const double sum = a.ToDouble() + b.ToDouble();
    if (a.VarType() == varDate || b.VarType() == varDate) return Variant::FromDate(sum);
    return Variant(sum);
  }
  if (a.VarType() == varDate || b.VarType() == varDate)
    return Variant::FromDate(a.ToDouble() + b.ToDouble());
  const bool intA = ca == TClass::Int || ca == TClass::Bool;
  const bool intB = cb == TClass::Int || cb == TClass::Bool;
  if (intA && intB) {
    const int64_t x = a.ToInt64(), y = b.ToInt64();
    int64_t sum;
    // A sum outside the int64 range is returned as an approximate double instead of raising an
    // error.
    if (__builtin_add_overflow(x, y, &sum)) return Variant(static_cast<double>(x) + static_cast<double>(y));
    // A varInt64 or varLongWord operand keeps the result varInt64 however small it is. Otherwise
    // the result is varInteger if it fits: two varSmallint values give varInteger, and 2147483647
    // plus 1 gives 2147483648 as varInt64.
    const bool wide = a.VarType() == varInt64 || b.VarType() == varInt64 ||
                      a.VarType() == varLongWord || b.VarType() == varLongWord;
    if (!wide && sum >= std::numeric_limits<int32_t>::min() &&
        sum <= std::numeric_limits<int32_t>::max())
      return Variant(static_cast<int32_t>(sum));
    return Variant(sum);
  }
  // Pairs of integers have already returned, so at least one side is currency. Adding the scaled
  // amounts keeps the sum exact, and an overflow raises here because falling back to a double
  // would lose that. Currency plus a double takes the last line and gives a double.
  if ((a.VarType() == varCurrency || intA) && (b.VarType() == varCurrency || intB)) {
    int64_t sum;
    if (__builtin_add_overflow(a.ToCurrency(), b.ToCurrency(), &sum)) ThrowOverflow();
    return Variant::FromCurrency(sum);
  }
  return Variant(a.ToDouble() + b.ToDouble());
}

// --- free functions -----------------------------------------------------------------

std::string VarToStr(const Variant& v) { return VarToStrDef(v, ""); }

std::string VarToStrDef(const Variant& v, std::string_view nullText) {
  // Null is caught here because `ToString` raises for it. Empty does not get `nullText`; it still
  // gives "".
  if (v.IsNull()) return std::string(nullText);
  return v.ToString();
}

bool VarIsNull(const Variant& v) noexcept { return v.IsNull(); }
bool VarIsEmpty(const Variant& v) noexcept { return v.IsEmpty(); }
bool VarIsStr(const Variant& v) noexcept { return v.IsString(); }
bool VarIsNumeric(const Variant& v) noexcept { return v.IsNumeric(); }

}  // namespace Kestro::Core
