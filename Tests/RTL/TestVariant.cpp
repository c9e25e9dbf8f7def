/*
 * Checks the engine's Variant through its public calls: what type each constructor yields, how a
 * value converts, compares and adds, and how it shares ownership of an object. Most tests walk a
 * table of cases and print the case's text or type when it fails, while failed conversions are
 * compared by their full message through a small catching helper. A probe object that reports its
 * own lifetime stands for any held interface. The tests are independent of each other except for
 * one process-wide dispatch hook, which the last test sets and must clear again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Variant.h"

using namespace Kestro::Core;

namespace {

// Only the cast error is caught, so any other exception leaves the helper and fails the calling
// test. When nothing is thrown the placeholder text comes back, which equals no expected message
// and so shows up in the failed comparison.
std::string CastErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVariantTypeCastError& e) {
    return e.Message();
  }
  return "<no error>";
}

// The flag belongs to the test and is written again by the destructor, so it must outlive the last
// reference. That is why each test declares the bool before the references and variants that hold
// the probe.
class TProbe : public TInterfacedObject {
 public:
  explicit TProbe(bool* alive) : FAlive(alive) { *FAlive = true; }
  ~TProbe() override { *FAlive = false; }

 private:
  bool* FAlive;
};

// A dispatch hook that gives every object the default value "default".
bool DefaultText(IInterface*, Variant& value) {
  value = Variant("default");
  return true;
}

}  // namespace

TEST(Variant, TypeCodesOfTheConstructors) {
  bool alive = false;
  // The same object goes into two rows: FromDispatch labels it varDispatch and the plain
  // constructor varUnknown, so the code follows from how the variant was made and not from the
  // object.
  TRef<IInterface> obj = MakeObject<TProbe>(&alive);
  struct Case {
    Variant v;
    TVarType code;
  } cases[] = {
      {Variant(), varEmpty},
      {Variant::Null(), varNull},
      {Variant(int16_t{1}), varSmallint},
      {Variant(1), varInteger},
      {Variant::FromSingle(1.5f), varSingle},
      {Variant(1.5), varDouble},
      {Variant::FromCurrency(10000), varCurrency},
      {Variant::FromDate(1.5), varDate},
      {Variant::FromText("x", varOleStr), varOleStr},
      {Variant::FromDispatch(obj), varDispatch},
      {Variant(true), varBoolean},
      {Variant(obj), varUnknown},
      {Variant(int8_t{1}), varShortInt},
      {Variant(uint8_t{1}), varByte},
      {Variant(uint16_t{1}), varWord},
      {Variant(1u), varLongWord},
      {Variant(int64_t{1}), varInt64},
      {Variant(1LL), varInt64},
      {Variant(uint64_t{1}), varUInt64},
      {Variant::FromText("x", varString), varString},
      {Variant("x"), varUString},
      {Variant(std::string("x")), varUString},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.VarType(), c.code) << VarTypeAsText(c.code);
}

TEST(Variant, TypeNames) {
  // A code without a name comes out as a dollar sign and four hex digits, as with $000F. The array
  // and by-reference flags are put in front of the name of the base type.
  struct Case {
    TVarType code;
    const char* name;
  } cases[] = {
      {varEmpty, "Empty"},       {varNull, "Null"},         {varSmallint, "Smallint"},
      {varInteger, "Integer"},   {varSingle, "Single"},     {varDouble, "Double"},
      {varCurrency, "Currency"}, {varDate, "Date"},         {varOleStr, "OleStr"},
      {varDispatch, "Dispatch"}, {varError, "Error"},       {varBoolean, "Boolean"},
      {varVariant, "Variant"},   {varUnknown, "Unknown"},   {varShortInt, "ShortInt"},
      {varByte, "Byte"},         {varWord, "Word"},         {varLongWord, "LongWord"},
      {varInt64, "Int64"},       {varUInt64, "UInt64"},     {varString, "String"},
      {varAny, "Any"},           {varUString, "UnicodeString"}, {0x000F, "$000F"},
      {0x0123, "$0123"},         {varArray | varInteger, "Array Integer"},
      {varByRef | varUString, "ByRef UnicodeString"},
  };
  for (const auto& c : cases) EXPECT_EQ(VarTypeAsText(c.code), c.name);
}

TEST(Variant, ToString) {
  const TDateTime when = EncodeDateTime(2016, 3, 5, 14, 7, 9, 0);
  // Currency is held in ten-thousandths, so 12345 reads as 1.2345 and 150000 as 15 with no
  // trailing zeros. The date has the month first and a twelve-hour clock: hour 14 becomes 2 PM.
  struct Case {
    Variant v;
    const char* text;
  } cases[] = {
      {Variant(), ""},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(-5), "-5"},
      {Variant(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Variant(2.5), "2.5"},
      {Variant(1e20), "1E20"},
      {Variant::FromSingle(0.5f), "0.5"},
      {Variant::FromCurrency(12345), "1.2345"},
      {Variant::FromCurrency(150000), "15"},
      {Variant::FromDate(when), "3/5/2016 2:07:09 PM"},
      {Variant("é😀"), "é😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.ToString(), c.text);

  // Null differs from Empty here: Empty converts to an empty text, while Null raises. VarToStr and
  // VarToStrDef are the forms that accept Null.
  EXPECT_EQ(CastErrorOf([] { Variant::Null().ToString(); }),
            "Could not convert variant of type (Null) into type (UnicodeString)");
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_EQ(VarToStrDef(Variant::Null(), "null"), "null");
  bool alive = false;
  const Variant unknown(TRef<IInterface>(MakeObject<TProbe>(&alive)));
  EXPECT_EQ(CastErrorOf([&] { unknown.ToString(); }),
            "Could not convert variant of type (Unknown) into type (UnicodeString)");
}

TEST(Variant, ToIntegerRoundsHalfToEven) {
  // Ties go to the even neighbour: 2.5 gives 2 but 3.5 gives 4. Currency follows the same rule on
  // its scaled value: 25000 is a tie and gives 2, while -25001 is just past the tie and gives -3.
  // A text may hold a fraction or a hex number ($10 is 16), and True counts as -1.
  struct Case {
    Variant v;
    int32_t expected;
  } cases[] = {
      {Variant(2.5), 2},        {Variant(3.5), 4},          {Variant(-2.5), -2},
      {Variant(-3.5), -4},      {Variant(2.4999), 2},       {Variant("42"), 42},
      {Variant(" 42"), 42},     {Variant("2.5"), 2},        {Variant("$10"), 16},
      {Variant(true), -1},      {Variant(false), 0},        {Variant(), 0},
      {Variant::FromCurrency(25000), 2},                    {Variant::FromCurrency(35000), 4},
      {Variant::FromCurrency(-25001), -3},                  {Variant::FromDate(1.75), 2},
      {Variant(int64_t{7}), 7},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.ToInteger(), c.expected) << c.v.ToString();

  EXPECT_EQ(CastErrorOf([] { Variant("abc").ToInteger(); }),
            "Could not convert variant of type (UnicodeString) into type (Integer)");
  EXPECT_EQ(CastErrorOf([] { Variant::Null().ToInteger(); }),
            "Could not convert variant of type (Null) into type (Integer)");
  EXPECT_EQ(CastErrorOf([] { Variant::Null().ToInt64(); }),
            "Could not convert variant of type (Null) into type (Int64)");
  EXPECT_THROW(Variant(1e20).ToInteger(), EVariantOverflowError);
  // 3e9 is above 2147483647 but well inside 64 bits, so the same value fails for Integer and
  // succeeds for Int64 on the next line.
  EXPECT_THROW(Variant(3e9).ToInteger(), EVariantOverflowError);
  EXPECT_EQ(Variant(3e9).ToInt64(), 3000000000LL);
  EXPECT_THROW(Variant(1e300).ToInt64(), EVariantOverflowError);
  EXPECT_THROW(Variant(std::numeric_limits<double>::quiet_NaN()).ToInt64(), EVariantOverflowError);
  // The throw is already required above for this value; this block checks the text, and that the
  // overflow error can be caught as EVariantError.
  try {
    Variant(1e20).ToInteger();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Variant overflow");
  }
}

TEST(Variant, ToDoubleBooleanAndDate) {
  EXPECT_EQ(Variant("1.5").ToDouble(), 1.5);
  EXPECT_EQ(Variant(true).ToDouble(), -1.0);
  EXPECT_EQ(Variant::FromCurrency(12345).ToDouble(), 1.2345);
  // 2 to the power 63 is exact as a double, and would turn negative if the value passed through a
  // signed 64-bit integer.
  EXPECT_EQ(Variant(uint64_t{1} << 63).ToDouble(), 9223372036854775808.0);
  EXPECT_EQ(CastErrorOf([] { Variant("x").ToDouble(); }),
            "Could not convert variant of type (UnicodeString) into type (Double)");

  // Any nonzero value is true, without rounding first: 0.1 and the smallest currency step, 0.0001,
  // both count. Text may be a truth word in any case or a number.
  struct BoolCase {
    Variant v;
    bool expected;
  } bools[] = {
      {Variant("TRUE"), true}, {Variant("false"), false}, {Variant("0"), false},
      {Variant("2"), true},    {Variant(0.0), false},     {Variant(0.1), true},
      {Variant(-1), true},     {Variant(), false},        {Variant::FromCurrency(1), true},
  };
  for (const auto& c : bools) EXPECT_EQ(c.v.ToBoolean(), c.expected) << c.v.ToString();
  EXPECT_EQ(CastErrorOf([] { Variant("maybe").ToBoolean(); }),
            "Could not convert variant of type (UnicodeString) into type (Boolean)");

  EXPECT_EQ(Variant("3/5/2016").ToDateTime(), EncodeDate(2016, 3, 5));
  EXPECT_EQ(Variant("2014-05-06 10:20:30").ToDateTime(), EncodeDateTime(2014, 5, 6, 10, 20, 30, 0));
  EXPECT_EQ(Variant(2.5).ToDateTime(), 2.5);
  EXPECT_EQ(Variant().ToDateTime(), 0.0);
  EXPECT_EQ(CastErrorOf([] { Variant("junk").ToDateTime(); }),
            "Could not convert variant of type (UnicodeString) into type (Date)");
  // 1.23456 times 10000 is 12345.6, which rounds to 12346.
  EXPECT_EQ(Variant(1.23456).ToCurrency(), 12346);
  EXPECT_EQ(Variant(3).ToCurrency(), 30000);
}

TEST(Variant, AsTypeConverts) {
  const Variant i = Variant("42").AsType(varInteger);
  EXPECT_EQ(i.VarType(), varInteger);
  EXPECT_EQ(i.ToInteger(), 42);
  const Variant s = Variant(42).AsType(varUString);
  EXPECT_EQ(s.VarType(), varUString);
  EXPECT_EQ(s.RawString(), "42");
  EXPECT_EQ(Variant(true).AsType(varOleStr).RawString(), "True");
  EXPECT_EQ(Variant("3/5/2016").AsType(varDate).VarType(), varDate);
  EXPECT_EQ(Variant(2.5).AsType(varCurrency).ToCurrency(), 25000);
  EXPECT_THROW(Variant("x").AsType(varBoolean), EVariantTypeCastError);
}

TEST(Variant, Comparison) {
  EXPECT_TRUE(Variant(1) == Variant(1.0));
  // With a number on one side the text is read as a number, so "10.0" equals 10 although the texts
  // differ.
  EXPECT_TRUE(Variant("10") == Variant(10));
  EXPECT_TRUE(Variant(10) == Variant("10.0"));
  EXPECT_TRUE(Variant("abc") < Variant("abd"));
  EXPECT_TRUE(Variant("B") < Variant("a"));  // ordinal, case-sensitive
  EXPECT_FALSE(Variant("a") == Variant("A"));
  // The emoji starts with unit D83D, below FF5A of the wide z; by code point the order would be
  // reversed.
  EXPECT_TRUE(Variant("😀") < Variant("ｚ"));  // by UTF-16 code units
  EXPECT_TRUE(Variant(2) < Variant(10));
  EXPECT_TRUE(Variant("2") < Variant(10));  // the text is read as a number
  // Converting -1 to unsigned would make both sides equal.
  EXPECT_TRUE(Variant(-1) < Variant(std::numeric_limits<uint64_t>::max()));
  // These are 2^53 + 1 and 2^53, which become the same double, so whole numbers must be compared
  // as integers.
  EXPECT_TRUE(Variant(int64_t{9007199254740993}) > Variant(int64_t{9007199254740992}));
  // Null equals itself and sorts before numbers, whereas Empty takes the other side's zero value,
  // be it 0 or an empty text.
  EXPECT_TRUE(Variant::Null() == Variant::Null());
  EXPECT_FALSE(Variant::Null() == Variant(0));
  EXPECT_TRUE(Variant::Null() < Variant(-100));
  EXPECT_TRUE(Variant() == Variant(0));
  EXPECT_TRUE(Variant() == Variant(""));
  EXPECT_TRUE(Variant(true) == Variant(-1));
  EXPECT_TRUE(Variant("True") == Variant(true));
  EXPECT_TRUE(Variant::FromDate(2.0) < Variant(2.5));
  EXPECT_EQ(CastErrorOf([] { (void)(Variant("abc") == Variant(1)); }),
            "Could not convert variant of type (UnicodeString) into type (Double)");

  bool alive = false;
  TRef<IInterface> a = MakeObject<TProbe>(&alive);
  TRef<IInterface> b = MakeObject<TProbe>(&alive);
  EXPECT_TRUE(Variant(a) == Variant(a));
  EXPECT_FALSE(Variant(a) == Variant(b));
  // An object against a number is an invalid operation, not a failed cast.
  EXPECT_THROW((void)(Variant(a) == Variant(1)), EVariantInvalidOpError);
}

TEST(Variant, Addition) {
  const Variant cat = Variant("ab") + Variant("cd");
  EXPECT_EQ(cat.VarType(), varUString);
  EXPECT_EQ(cat.RawString(), "abcd");
  // Two texts concatenate, but one number makes the sum numeric, and a text operand makes the
  // result a Double even when both values are whole.
  const Variant num = Variant("5") + Variant(1);
  EXPECT_EQ(num.VarType(), varDouble);
  EXPECT_EQ(num.ToDouble(), 6.0);
  const Variant sum = Variant(1) + Variant(2);
  EXPECT_EQ(sum.VarType(), varInteger);
  EXPECT_EQ(sum.ToInteger(), 3);
  // 2147483647 + 1 does not fit 32 bits, so the result widens to Int64 instead of wrapping.
  const Variant wide = Variant(std::numeric_limits<int32_t>::max()) + Variant(1);
  EXPECT_EQ(wide.VarType(), varInt64);
  EXPECT_EQ(wide.ToInt64(), 2147483648LL);
  EXPECT_TRUE((Variant::Null() + Variant(1)).IsNull());
  EXPECT_EQ((Variant() + Variant(5)).ToInteger(), 5);
  EXPECT_EQ((Variant::FromDate(1.0) + Variant(1)).VarType(), varDate);
  // The integer is scaled before adding: 1.0000 + 1 is 20000 units, not 10001.
  EXPECT_EQ((Variant::FromCurrency(10000) + Variant(1)).ToCurrency(), 20000);
  EXPECT_EQ((Variant(1.5) + Variant(1)).ToDouble(), 2.5);
  EXPECT_THROW(Variant("abc") + Variant(1), EVariantTypeCastError);
  // A text that ends in a line break plus more text concatenates.
  EXPECT_EQ((Variant("line1\r\n") + Variant("line2")).ToString(), "line1\r\nline2");
}

TEST(Variant, HoldsInterfacesAndShares) {
  bool alive = false;
  {
    Variant v(TRef<IInterface>(MakeObject<TProbe>(&alive)));
    EXPECT_TRUE(alive);
    Variant copy = v;
    // The copy still holds a reference, so clearing the first variant must not destroy the probe.
    v.Clear();
    EXPECT_TRUE(alive);
    Variant moved = std::move(copy);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_TRUE(moved.ToInterface());
    // By now this is the only holder, since the move left its source Empty; overwriting it must
    // release the probe at once.
    moved = Variant(1);
    EXPECT_FALSE(alive);
  }
  EXPECT_FALSE(Variant().ToInterface());
  EXPECT_THROW(Variant(1).ToInterface(), EVariantTypeCastError);
}

TEST(Variant, DispatchObjectsConvertThroughTheHook) {
  bool alive = false;
  const Variant d = Variant::FromDispatch(TRef<IInterface>(MakeObject<TProbe>(&alive)));
  EXPECT_EQ(CastErrorOf([&] { d.ToString(); }),
            "Could not convert variant of type (Dispatch) into type (UnicodeString)");
  Variant::SetDispatchValueHook(&DefaultText);
  EXPECT_EQ(d.ToString(), "default");
  // Even with the hook set, its text "default" is no number, so the integer conversion still
  // raises the cast error.
  EXPECT_THROW(d.ToInteger(), EVariantTypeCastError);
  // The hook is shared by all variants, so it is removed here; the check after it shows that the
  // object is without a default value again.
  Variant::SetDispatchValueHook(nullptr);
  EXPECT_THROW(d.ToString(), EVariantTypeCastError);
}
