/*
 * Checks the conversion, variant, code page, natural sort and date helpers by comparing fixed
 * inputs with exact expected results. Errors are compared as text, because a helper turns a thrown
 * exception into its class name and message. The larger tests walk a table of cases and print the
 * failing inputs. Most tests stand alone, but the variant hook and the time zone are process-wide
 * state, so the tests that change them do so only for a limited stretch.
 */
#include <gtest/gtest.h>

#include <functional>

#include "RTL/TimeZoneGuard.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/Utils/Kestro.Core.Utils.DateParsing.h"
#include "Core/Utils/Kestro.Core.Utils.NaturalSort.h"
#include "RTL/Kestro.RTL.TypeConversions.h"
#include "Core/Utils/Kestro.Core.Utils.CodePages.h"
#include "Core/Utils/Kestro.Core.Utils.VariantTypes.h"

using namespace Kestro::Core;
using Kestro::Testing::TimeZoneGuard;

namespace {

// Gives "<no error>" when nothing is thrown, so a missing exception shows up as a text mismatch.
// Only Exception and its descendants are caught; anything else goes on to the test framework.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "<no error>";
}

// A bare interfaced object, just enough to give a Variant an interface to hold.
class TObj : public TInterfacedObject {};

// Stands in for reading an object's default value: it ignores the object, gives 5 and reports
// success.
bool DefaultValue(IInterface*, Variant& value) {
  value = Variant(5);
  return true;
}

// Reduces a comparison result to -1, 0 or 1, so the table does not depend on the size of the
// number returned.
int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(TypeConversions, BooleansAndHex) {
  EXPECT_EQ(BooleanToString(true), "True");
  EXPECT_EQ(BooleanToText(false), "False");
  EXPECT_TRUE(StringToBoolean("true"));
  // Only the word "true" counts, in any case. Everything else is quietly false: there is no
  // trimming, and "1" and "yes" are not accepted.
  EXPECT_TRUE(StringToBoolean("TrUe"));
  EXPECT_FALSE(StringToBoolean("1"));
  EXPECT_FALSE(StringToBoolean(" true"));
  EXPECT_FALSE(StringToBoolean("yes"));
  EXPECT_EQ(BooleanToPlusMinus(true), "+");
  EXPECT_EQ(BooleanToPlusMinus(false), "-");

  EXPECT_EQ(CharToHex(u'A'), "41");
  EXPECT_EQ(CharToHex(u'\n'), "0A");
  EXPECT_EQ(CharToHex(u'é'), "E9");
  EXPECT_EQ(CharToHex(u'€'), "20AC");
  EXPECT_EQ(HexToChar("41"), u'A');
  EXPECT_EQ(HexToChar("e9"), u'é');
  // The length is judged before the digits: one or three characters give the format error, while
  // two characters that are not hexadecimal give the integer error, with the "$" prefix in its
  // text.
  EXPECT_EQ(ErrorOf([] { HexToChar("4"); }), "EConvertError: Bad format of HexStr : 4");
  EXPECT_EQ(ErrorOf([] { HexToChar("414"); }), "EConvertError: Bad format of HexStr : 414");
  EXPECT_EQ(ErrorOf([] { HexToChar("zz"); }), "EConvertError: '$zz' is not a valid integer value");
  // Two UTF-16 units, but not hexadecimal.
  EXPECT_EQ(ErrorOf([] { HexToChar("é1"); }), "EConvertError: '$é1' is not a valid integer value");
  // One character and four UTF-8 bytes, but two UTF-16 units. Counting bytes or characters would
  // give the format error instead.
  EXPECT_EQ(ErrorOf([] { HexToChar("😀"); }), "EConvertError: '$😀' is not a valid integer value");
}

TEST(VariantUtils, NamesAndTests) {
  EXPECT_EQ(VarToInt(Variant::Null()), 0);
  EXPECT_EQ(VarToInt(Variant("7")), 7);
  // A half is not rounded up here: 2.5 gives 2, not 3.
  EXPECT_EQ(VarToInt(Variant(2.5)), 2);
  EXPECT_THROW(VarToInt(Variant("x")), EVariantTypeCastError);
  EXPECT_TRUE(TVariantUtils::VarIsEmptyOrNull(Variant()));
  EXPECT_TRUE(TVariantUtils::VarIsEmptyOrNull(Variant::Null()));
  // An empty string is still a value, unlike an unassigned or null variant.
  EXPECT_FALSE(TVariantUtils::VarIsEmptyOrNull(Variant("")));

  // The high flag bits do not affect the name: 0x2003 is named like 3, and 0x4102 like 0x102,
  // which is 258. Codes without a name of their own, such as 0xFFFF, come out as "OleVariant".
  struct Case {
    uint16_t code;
    const char* name;
  } cases[] = {
      {0, "Integer"},   {1, "Integer"},  {2, "Integer"},    {3, "Integer"},     {4, "Single"},
      {5, "Double"},    {6, "Currency"}, {7, "Date"},       {8, "String"},      {9, "Object"},
      {10, "Error"},    {11, "Boolean"}, {12, "Variant"},   {13, "Variant"},    {14, "Double"},
      {15, "Integer"},  {16, "Integer"}, {17, "Byte"},      {18, "Word"},       {19, "Cardinal"},
      {20, "Int64"},    {21, "OleVariant"}, {256, "String"}, {257, "OleVariant"}, {258, "String"},
      {0x2003, "Integer"}, {0x4102, "String"}, {0xFFFF, "OleVariant"},
  };
  for (const auto& c : cases) EXPECT_EQ(TVariantUtils::VarTypeName(c.code), c.name) << c.code;

  TRef<IInterface> obj = MakeObject<TObj>();
  EXPECT_TRUE(TVariantUtils::VarCanConvertToString(Variant()));
  EXPECT_TRUE(TVariantUtils::VarCanConvertToString(Variant::Null()));
  EXPECT_TRUE(TVariantUtils::VarCanConvertToString(Variant(1.5)));
  EXPECT_FALSE(TVariantUtils::VarCanConvertToString(Variant(obj)));
  const Variant dispatch = Variant::FromDispatch(obj);
  EXPECT_FALSE(TVariantUtils::VarCanConvertToString(dispatch));
  // The hook belongs to the class, not to one variant, so the same dispatch value that was refused
  // above is now convertible through its default value 5.
  Variant::SetDispatchValueHook(&DefaultValue);
  EXPECT_TRUE(TVariantUtils::VarCanConvertToString(dispatch));
  // Removed again, because the hook would otherwise stay in force for later tests in the process.
  Variant::SetDispatchValueHook(nullptr);
}

TEST(UnicodeUtils, CodePageNames) {
  EXPECT_EQ(TUnicodeUtils::CodePageToString(1252), "ANSI - Latin I");
  EXPECT_EQ(TUnicodeUtils::CodePageToString(65001), "UTF-8");
  EXPECT_EQ(TUnicodeUtils::CodePageToString(850), "OEM - Multilingual Latin I");
  // Code page 0 gets the same name as 1252.
  EXPECT_EQ(TUnicodeUtils::CodePageToString(0), "ANSI - Latin I");
  EXPECT_EQ(TUnicodeUtils::CodePageToString(12345), "unknown");
  EXPECT_EQ(TUnicodeUtils::CodePageToString(1200), "unknown");
}

// Digit runs compare as numbers, so file2 precedes file10, even with 20 digits, beyond 64 bits.
// With equal numbers the one with more leading zeros goes first: a01 before a1. A text that ends
// first sorts last, hence "" after "a". Letters compare in upper case, which puts B (0x42) before
// the underscore (0x5F). The emoji precedes the wide z because UTF-16 units are compared: 0xD83D
// is below 0xFF5A, though its code point is higher.
TEST(NaturalSort, SignTable) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"img12", "IMG9", 1},   {"a", "a", 0},         {"", "a", 1},
      {"a", "", -1},          {"", "", 0},           {"file2", "file10", -1},
      {"File1", "file1", 0},  {"a01", "a1", -1},     {"a1", "a01", 1},
      {"x1", "x1y", 1},       {"1", "a", -1},        {"a_", "aB", 1},
      {"z", "é", -1},         {"😀", "ｚ", -1},       {"a007b2", "a7b10", -1},
      {"99999999999999999999", "100000000000000000000", -1},
      {"v1.10", "v1.9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(XPSortCompareStrings(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(DateTimeUtils, TokenizeFormat) {
  using V = std::vector<std::string>;
  EXPECT_EQ(TDateTimeUtils::TokenizeFormat("yyyy-MM-ddThh:nn:ss"),
            (V{"yyyy", "-", "MM", "-", "dd", "T", "hh", ":", "nn", ":", "ss"}));
  EXPECT_EQ(TDateTimeUtils::TokenizeFormat(""), V{});
  EXPECT_EQ(TDateTimeUtils::TokenizeFormat("y"), V{"y"});
  // A run of one letter stays whole, whatever its length; it is not cut into "hh" and "h".
  EXPECT_EQ(TDateTimeUtils::TokenizeFormat("hhh"), V{"hhh"});
  EXPECT_EQ(TDateTimeUtils::TokenizeFormat("d/M"), (V{"d", "/", "M"}));
  EXPECT_EQ(TDateTimeUtils::TokenizeFormat("at dd"), (V{"at ", "dd"}));
  EXPECT_EQ(TDateTimeUtils::TokenizeFormat("mmDD"), V{"mmDD"});  // lower m, upper D are text
  // A change of pattern letter ends a token even without a separator, which formats such as
  // "yyyyMMdd" rely on.
  EXPECT_EQ(TDateTimeUtils::TokenizeFormat("yyMM"), (V{"yy", "MM"}));
}

TEST(DateTimeUtils, ReadDigitString) {
  // The position counts from 1 and moves past the digits read. The numbers after the value are the
  // largest and smallest value allowed, then the most and fewest digits.
  int pos = 1, v = 0;
  EXPECT_TRUE(TDateTimeUtils::ReadDigitString("2016", pos, v, 9999, 0, 4, 4));
  EXPECT_EQ(v, 2016);
  EXPECT_EQ(pos, 5);
  pos = 1;
  EXPECT_TRUE(TDateTimeUtils::ReadDigitString("123", pos, v, 31, 1, 2, 1));
  // The longest run allowed is tried first: 12 fits the limit of 31, so the 3 is left unread.
  EXPECT_EQ(v, 12);
  EXPECT_EQ(pos, 3);
  pos = 1;
  EXPECT_TRUE(TDateTimeUtils::ReadDigitString("45", pos, v, 31, 1, 2, 1));  // 45 is too big
  EXPECT_EQ(v, 4);
  EXPECT_EQ(pos, 2);
  pos = 2;
  v = -7;
  EXPECT_FALSE(TDateTimeUtils::ReadDigitString("x0", pos, v, 31, 1, 2, 1));  // 0 is below min
  // A failed read leaves both the position and the value as they were.
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(v, -7);
  pos = 1;
  EXPECT_FALSE(TDateTimeUtils::ReadDigitString("201", pos, v, 9999, 0, 4, 4));  // too short
  pos = 1;
  EXPECT_FALSE(TDateTimeUtils::ReadDigitString(" 5", pos, v, 23, 0, 2, 2));  // not digits
  pos = 2;
  // Position 2 is the second half of the surrogate pair, not a digit.
  EXPECT_TRUE(TDateTimeUtils::ReadDigitString("😀12", pos, v, 99, 0, 2, 2) == false);
  pos = 3;  // after the surrogate pair
  EXPECT_TRUE(TDateTimeUtils::ReadDigitString("😀12", pos, v, 99, 0, 2, 2));
  EXPECT_EQ(v, 12);
  EXPECT_EQ(pos, 5);
}

// The whole text must match the format and must hold a date, so "12:30" alone fails. "MM" demands
// two digits, while "d" takes one or two. Literal text is matched with its case, and "hhh" counts
// as literal text. Seconds without minutes are read but dropped: "14 09" with "hh ss" gives
// 14:00:00.
TEST(DateTimeUtils, TryStrToDateExact) {
  struct Case {
    const char* s;
    const char* fmt;
    bool ok;
    TDateTime expected;
  } cases[] = {
      {"2014-02-29", "yyyy-MM-dd", false, 0},
      {"2016-02-29", "yyyy-MM-dd", true, EncodeDate(2016, 2, 29)},
      {"2016-03-05 x", "yyyy-MM-dd", false, 0},
      {"5/3/2016", "d/M/yyyy", true, EncodeDate(2016, 3, 5)},
      {"05/03/2016", "d/M/yyyy", true, EncodeDate(2016, 3, 5)},
      {"12:30", "hh:nn", false, 0},
      {"2016-3-05", "yyyy-MM-dd", false, 0},
      {"2016/03/05", "yyyy-MM-dd", false, 0},
      {"2016-02-30", "yyyy-MM-dd", false, 0},
      {"31/2/2016", "d/M/yyyy", false, 0},   // day read before the month
      {"29/2/2015", "d/M/yyyy", false, 0},
      {"29/2/2016", "d/M/yyyy", true, EncodeDate(2016, 2, 29)},
      {"2/29/2015", "M/d/yyyy", false, 0},   // month read first: day checked at once
      {"0000-01-01", "yyyy-MM-dd", false, 0},
      {"Mar 5 2016", "MMM d yyyy", false, 0},
      {"2016-03-05T14:07:09", "yyyy-MM-ddThh:nn:ss", true,
       EncodeDateTime(2016, 3, 5, 14, 7, 9, 0)},
      {"2016-03-05t14:07:09", "yyyy-MM-ddThh:nn:ss", false, 0},
      {"2016-03-05 14", "yyyy-MM-dd hh", true, EncodeDateTime(2016, 3, 5, 14, 0, 0, 0)},
      {"2016-03-05 14:07", "yyyy-MM-dd hh:nn", true, EncodeDateTime(2016, 3, 5, 14, 7, 0, 0)},
      {"2016-03-05 14 09", "yyyy-MM-dd hh ss", true, EncodeDateTime(2016, 3, 5, 14, 0, 0, 0)},
      {"2016-03-05 24:00", "yyyy-MM-dd hh:nn", false, 0},
      {"2016-03-05 9:5", "yyyy-MM-dd h:n", true, EncodeDateTime(2016, 3, 5, 9, 5, 0, 0)},
      {"2016-03-05 hhh", "yyyy-MM-dd hhh", true, EncodeDate(2016, 3, 5)},
      {"2016😀03😀05", "yyyy😀MM😀dd", true, EncodeDate(2016, 3, 5)},
      {"20160305", "yyyyMMdd", true, EncodeDate(2016, 3, 5)},
      {"", "yyyy", false, 0},
      {"2016", "", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -1, so a success that never set the value would be noticed.
    TDateTime v = -1;
    EXPECT_EQ(TDateTimeUtils::TryStrToDateExact(c.s, c.fmt, v), c.ok) << c.s << " / " << c.fmt;
    if (c.ok) {
      EXPECT_EQ(v, c.expected) << c.s;
    }
  }
}

TEST(DateTimeUtils, TwoDigitYearsUseThePivot) {
  // The expected years follow the clock, so the test does not age.
  const int year = YearOf(Now());
  const int century = year / 100 * 100;
  auto read = [](const std::string& s, const char* fmt, int pivot) {
    TDateTime v = 0;
    EXPECT_TRUE(TDateTimeUtils::TryStrToDateExact(s, fmt, v, pivot)) << s;
    return YearOf(v);
  };
  // Keeps the leading zero: 2005 becomes "05", not "5".
  auto two = [](int y) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", y % 100);
    return std::string(buf);
  };
  // Pivot 0..99 counts from the current year: a year up to that far ahead
  // stays in this century, one further ahead goes back 100 years.
  const int soon = year + 10;
  // Skipped when ten years ahead falls in the next century, as from 2095 to 2105, where the
  // expectations below would not hold.
  if (soon / 100 * 100 == century) {
    EXPECT_EQ(read("01-01-" + two(soon), "dd-MM-yy", 50), soon);
    // Ten years ahead is beyond a pivot of 5: in 2025, "35" is read as 1935, while the pivot of 50
    // above gives 2035.
    EXPECT_EQ(read("01-01-" + two(soon), "dd-MM-yy", 5), soon - 100);
  }
  // A pivot of 100 or more is an absolute year.
  EXPECT_EQ(read("01-01-" + two(year), "dd-MM-yy", 3000), century + year % 100);
  // A pivot far in the past still takes off just one century: in 2025, "25" becomes 1925.
  EXPECT_EQ(read("01-01-" + two(year), "dd-MM-yy", 1000), century + year % 100 - 100);
  // One digit: the current decade.
  EXPECT_EQ(read("01-01-" + std::to_string(year % 10), "dd-MM-y", 3000), year);
}

TEST(DateTimeUtils, DateToISO8601) {
  const TDateTime winter = EncodeDateTime(2016, 3, 5, 14, 7, 9, 45);
  // With true the time is taken as UTC and marked "Z"; with false it is local and gets the zone's
  // offset. The digits of the time stay the same either way.
  EXPECT_EQ(TDateTimeUtils::DateToISO8601(winter, true), "2016-03-05T14:07:09.045Z");
  {
    TimeZoneGuard tz(Kestro::Testing::kParisTZ);
    EXPECT_EQ(TDateTimeUtils::DateToISO8601(winter, false), "2016-03-05T14:07:09.045+01:00");
    // The offset belongs to the date being written, not to today: July in Paris has +02:00, March
    // 5 still +01:00.
    EXPECT_EQ(TDateTimeUtils::DateToISO8601(EncodeDateTime(2016, 7, 1, 8, 0, 0, 0), false),
              "2016-07-01T08:00:00.000+02:00");
  }
  {
    TimeZoneGuard tz(Kestro::Testing::kNewYorkTZ);
    EXPECT_EQ(TDateTimeUtils::DateToISO8601(winter, false), "2016-03-05T14:07:09.045-05:00");
  }
  {
    TimeZoneGuard tz("UTC0");
    // A local offset of zero is also written as "Z".
    EXPECT_EQ(TDateTimeUtils::DateToISO8601(winter, false), "2016-03-05T14:07:09.045Z");
  }
  {
    // POSIX zone strings count westward, so "-5:30" lies east of UTC and is written as +05:30.
    TimeZoneGuard tz("IST-5:30");
    EXPECT_EQ(TDateTimeUtils::DateToISO8601(winter, false), "2016-03-05T14:07:09.045+05:30");
  }
  EXPECT_EQ(TDateTimeUtils::DateToISO8601(EncodeDate(1, 1, 1), true), "0001-01-01T00:00:00.000Z");
}

TEST(DateTimeUtils, UtcClock) {
  TimeZoneGuard tz(Kestro::Testing::kParisTZ);
  const double hours = (Now() - TDateTimeUtils::UtcNow()) * 24;
  // Paris is one or two hours ahead of UTC depending on the season; the margins absorb the time
  // between the two clock readings.
  EXPECT_GT(hours, 0.9);
  EXPECT_LT(hours, 2.1);
  const TDateTime today = TDateTimeUtils::UtcToday();
  // DateOf drops the time of day, so equality shows that UtcToday is a whole day.
  EXPECT_EQ(today, DateOf(today));
  EXPECT_LE(TDateTimeUtils::UtcNow() - today, 1.0);
}
