/*
 * Checks the conversions between values and text: printf-like formats, number and date pictures,
 * and the parsers that read numbers, booleans and dates back. Most tests run a table of inputs
 * through one function and compare exact strings, then try inputs that must be refused. Calls
 * without a settings argument use one global settings object, while others receive their own copy
 * with different separators. A test that changes the global object must hold a guard, or the
 * change would reach later tests in the same process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "RTL/Kestro.RTL.Format.h"

using namespace Kestro::Core;

namespace {

// Restores the global settings after a test changes them.
class SettingsGuard {
 public:
  // Has to be constructed before the first change, since it copies the settings as they are at
  // that moment.
  SettingsGuard() : FSaved(FormatSettings()) {}
  // Runs on every way out of the test's scope, also when a failed ASSERT returns early.
  ~SettingsGuard() { FormatSettings() = FSaved; }

 private:
  // A copy, not a reference, which would follow the changes it is meant to undo.
  TFormatSettings FSaved;
};

// Returns the message of the conversion error that the call raises. A call that raises none yields
// a marker text, so the comparison in the test fails visibly; exceptions of other types pass
// through.
std::string ConvertErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "<no error>";
}

}  // namespace

// Precision means something different for each type: least digits for %d (-42 with .4 gives -0042,
// the sign not counted), most characters for %s, and decimals for %f. Hexadecimal width follows
// the argument's type, so -1 gives 8 digits as an int and 16 as an int64_t.
TEST(Format, Specifiers) {
  struct Case {
    const char* fmt;
    std::vector<TFormatArg> args;
    const char* expected;
  };
  const std::string owned = "owned";
  // An explicit index also moves the position for what follows: in "%1:s %0:s %s" the last item
  // continues after index 0 and takes argument 1, giving "b a b". A star takes its number from the
  // arguments ahead of the value, so {5, 42} prints 42 in a width of 5.
  const std::vector<Case> cases = {
      {"%d", {42}, "42"},
      {"%5d|", {42}, "   42|"},
      {"%-5d|", {42}, "42   |"},
      {"%.4d", {-42}, "-0042"},
      {"%D", {7}, "7"},
      {"%d", {int64_t{-9223372036854775807LL - 1}}, "-9223372036854775808"},
      {"%d", {uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
      {"%u", {-1}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
      {"%s", {"abc"}, "abc"},
      {"%s", {owned}, "owned"},
      {"%s", {std::string_view("view")}, "view"},
      {"%s", {'c'}, "c"},
      {"%5s|", {"abc"}, "  abc|"},
      {"%-5s|", {"abc"}, "abc  |"},
      {"%.2s", {"abc"}, "ab"},
      {"%5s", {"é😀"}, "  é😀"},  // width counts UTF-16 units: 3
      {"%.1s", {"é😀"}, "é"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d", {5, 42}, "   42"},
      {"%-*d|", {4, 1}, "1   |"},
      {"%.*f", {1, 2.25}, "2.3"},
      {"100%%", {}, "100%"},
      {"%f", {1.5}, "1.50"},
      {"%.0f", {2.5}, "3"},
      {"%.2f", {0.125}, "0.13"},
      {"%.2f", {2.675}, "2.67"},  // the double lies just below 2.675
      {"%.2f", {-0.001}, "0.00"},
      {"%.3f", {-1.0625}, "-1.063"},  // half away from zero
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {-1234.5}, "-1.23E+003"},
      {"%e", {0.0}, "0.00000000000000E+000"},
      {"%g", {0.1}, "0.1"},
      {"%g", {1e20}, "1E20"},
      {"%.3g", {1234.5}, "1.23E3"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n", {-999.5}, "-1,000"},
      {"%m", {1234.5}, "$1,234.50"},
      {"%m", {-5.0}, "($5.00)"},
      {"%8.2f|", {3.14159}, "    3.14|"},
      {"%f", {std::numeric_limits<double>::quiet_NaN()}, "NAN"},
      {"%p", {nullptr}, "0000000000000000"},
      {"%s=%d", {"x", 1}, "x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.expected) << c.fmt;
}

// Types are not converted to suit the specifier: %f refuses the integer 1 and %s refuses a number
// or a boolean. An unknown letter, a lone % at the end and a text given as width raise the same
// error, which quotes the whole format.
TEST(Format, InvalidOrIncompatibleArguments) {
  struct Case {
    const char* fmt;
    std::vector<TFormatArg> args;
  } cases[] = {
      {"%d", {"x"}},  {"%d", {1.5}},   {"%s", {true}}, {"%s", {1}},  {"%f", {1}},
      {"%x", {2.0}},  {"%p", {1}},     {"%q", {1}},    {"abc%", {}}, {"%*d", {"w", 1}},
      {"%d", {true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertErrorOf([&] { Format(c.fmt, c.args); }),
              std::string("Format '") + c.fmt + "' invalid or incompatible with argument")
        << c.fmt;
  }
  // Too few arguments have a message of their own, whether the arguments run out or an explicit
  // index points past them.
  EXPECT_EQ(ConvertErrorOf([] { Format("%d %d", {1}); }), "No argument for format '%d %d'");
  EXPECT_EQ(ConvertErrorOf([] { Format("%3:s", {"a"}); }), "No argument for format '%3:s'");
}

TEST(Format, UsesTheSettingsSeparators) {
  // A local object: the global settings stay as they are, so no guard is needed.
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  s.CurrencyString = "EUR";
  // Format 3 puts the currency string after the amount with a space between, as in "2,00 EUR".
  s.CurrencyFormat = 3;
  EXPECT_EQ(Format("%.2f %n %m", {1.5, 1234.5, 2.0}, s), "1,50 1.234,50 2,00 EUR");
  EXPECT_EQ(FloatToStr(0.5, s), "0,5");
}

// Rounding to 15 digits hides binary noise: 0.1 + 0.2 prints as 0.3. Numbers needing more than 15
// digits before the point switch to an exponent, so 999999999999999 stays plain and 1e15 does not.
// On the small side 0.0001 is still plain and 0.00001 becomes 1E-5. Negative zero loses its sign.
TEST(FloatToStr, FifteenSignificantDigitsAndExponentForms) {
  struct Case {
    double v;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {5, "5"},
      {-5.5, "-5.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-0.00012345, "-0.00012345"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.expected) << c.expected;
  // The argument is an integer counting ten-thousandths: 12345 is 1.2345 and 5 is 0.0005. Trailing
  // zeros are dropped.
  EXPECT_EQ(CurrToStr(12345), "1.2345");
  EXPECT_EQ(CurrToStr(-150000), "-15");
  EXPECT_EQ(CurrToStr(5), "0.0005");
}

// Semicolons separate the pictures for positive, negative and zero values. A negative section
// supplies its own marks, so -2.5 shows as (2.5) without a minus, while a single section adds the
// minus itself. Digits beyond the places before the point are still shown, and literals stay
// between their places: 1234 in "00-00" gives 12-34. E+ writes the exponent's sign in both
// directions, E- only when it is negative.
TEST(FormatFloat, PictureFormats) {
  struct Case {
    const char* fmt;
    double v;
    const char* expected;
  } cases[] = {
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", 0.5, "0.50"},
      {"0.##", 1, "1"},
      {"0.##", 1.5, "1.5"},
      {"0.0#", 1.5, "1.5"},
      {"0.0#", 1, "1.0"},
      {"000", 7, "007"},
      {"0", 1234, "1234"},
      {"00-00", 1234, "12-34"},
      {"0.00", 0.125, "0.13"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E-00", 0.0012345, "1.23E-03"},
      {"0.00E-00", 12345, "1.23E04"},
      {"0.0;(0.0);zero", -2.5, "(2.5)"},
      {"0.0;(0.0);zero", 0, "zero"},
      {"0.0;(0.0);zero", 2.5, "2.5"},
      {"0.0", -2.5, "-2.5"},
      {"\"x\"0' y'", 5, "x5 y"},
      {".00", 0.5, ".50"},
      {"", 0.1, "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.fmt, c.v), c.expected) << c.fmt;
}

TEST(FormatFloat, DigitPlacesAfterTheExponentShowNothing) {
  // Twenty "0", "E+0+", forty "0": the number ends with its exponent (this
  // read past the digits once).
  const std::string picture = std::string(20, '0').append("E+0+").append(40, '0');
  // The values range from zero to the largest and smallest magnitudes, so the digits and the
  // exponent differ in length and sign.
  for (double v : {0.0, 1.0, -12345.678, 1e300, 5e-324}) {
    const std::string r = FormatFloat(picture, v);
    // A NUL in the text would mean that characters were taken from outside the number's digits.
    EXPECT_EQ(r.find('\0'), std::string::npos) << v;
    // The second plus of the picture is a literal and comes last, since the forty places after it
    // print nothing.
    EXPECT_EQ(r.back(), '+') << r;
  }
  // The space after the exponent is a literal and stays; the places and the point behind it
  // vanish.
  EXPECT_EQ(FormatFloat("0.00E+00 0.0#", 12345), "1.23E+04 ");
  EXPECT_EQ(FormatFloat("0E+0#", 5), "5E+0");
}

// Leading blanks, a sign and the hexadecimal prefixes $, 0x and X are accepted, but a trailing
// blank is not. Hexadecimal digits fill the bits of the type: $FFFFFFFF is -1, while $100000000
// needs a 33rd bit and fails.
TEST(StrToInt, AcceptsTheOriginalsForms) {
  struct Case {
    const char* s;
    int32_t v;
  } ok[] = {
      {"123", 123},       {"  123", 123},       {"-5", -5},           {"+5", 5},
      {"$FF", 255},       {"0x1f", 31},         {"X10", 16},          {"-$10", -16},
      {"$FFFFFFFF", -1},  {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"007", 7},
  };
  for (const auto& c : ok) {
    int32_t v = 0;
    EXPECT_TRUE(TryStrToInt(c.s, v)) << c.s;
    EXPECT_EQ(v, c.v) << c.s;
  }
  // The last entry is a digit from another script; only the ASCII digits count.
  for (const char* bad : {"", " ", "123 ", "12a", "2147483648", "-2147483649", "$100000000", "0x",
                          "$", "-", "1.0", "1e3", "١"}) {
    // A value no input would give, to show that a failed parse leaves the output untouched.
    int32_t v = 99;
    EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
    EXPECT_EQ(v, 99);
  }
  EXPECT_EQ(ConvertErrorOf([] { StrToInt("12a"); }), "'12a' is not a valid integer value");
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(StrToUInt64("18446744073709551615"), UINT64_MAX);
  // Returns the given default where StrToInt would throw.
  EXPECT_EQ(StrToIntDef("x", 7), 7);
}

// Blanks are allowed at both ends here, unlike for integers, but not inside. Digits may be missing
// on one side of the point, not on both.
TEST(StrToFloat, ParsesWithTheSettingsSeparator) {
  struct Case {
    const char* s;
    double v;
  } ok[] = {{"1.5", 1.5},  {" 1.5 ", 1.5}, {"-1e3", -1000}, {".5", 0.5},
            {"5.", 5},     {"1E+2", 100},  {"+2.5e-1", 0.25}, {"0", 0}};
  for (const auto& c : ok) {
    double v = 0;
    EXPECT_TRUE(TryStrToFloat(c.s, v)) << c.s;
    EXPECT_EQ(v, c.v) << c.s;
  }
  // "1e999" is too large for a double and is refused instead of becoming infinity.
  for (const char* bad : {"", "abc", "1,5", "1e", "1.2.3", "e5", ".", "1 000", "0x10", "1e999"}) {
    double v = 0;
    EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
  }
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("nan", v));
  // NaN is unequal to itself, so it cannot be checked by comparison.
  EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(TryStrToFloat("-INF", v));
  EXPECT_EQ(v, -std::numeric_limits<double>::infinity());
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(StrToFloat("1,5", comma), 1.5);
  // The settings' separator replaces the point; it is not accepted in addition to it.
  EXPECT_THROW(StrToFloat("1.5", comma), EConvertError);
  EXPECT_EQ(ConvertErrorOf([] { StrToFloat("abc"); }), "'abc' is not a valid floating point value");
  // A value printed with FloatToStr reads back to the same text.
  for (double d : {0.1, 1.0 / 3, 1e20, 1.5e-7, 123456.789}) EXPECT_EQ(FloatToStr(StrToFloat(FloatToStr(d))), FloatToStr(d));
}

// A half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, where std::round would give 3
// and 4.
TEST(BankersRound, HalvesToEvenAndFailsOutsideTheRange) {
  EXPECT_EQ(BankersRound(2.5), 2);
  EXPECT_EQ(BankersRound(3.5), 4);
  EXPECT_EQ(BankersRound(-2.5), -2);
  EXPECT_EQ(BankersRound(1e12 + 0.4), 1000000000000);
  // Exactly -2^63, the smallest 64-bit integer. Its positive counterpart, tried below, is one more
  // than the largest.
  EXPECT_EQ(BankersRound(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  // No 64-bit integer holds the result.
  for (double d : {9223372036854775808.0, -1e300, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    try {
      BankersRound(d);
      // Does not end the test, so the remaining values are still tried.
      ADD_FAILURE() << d;
    } catch (const EInvalidOp& e) {
      EXPECT_EQ(e.Message(), "Invalid floating point operation") << d;
    }
  }
}

// The two words are matched in any case; other text is read as a number, true unless zero. "yes"
// is neither.
TEST(StrToBool, WordsAndNumbers) {
  EXPECT_TRUE(StrToBool("true"));
  EXPECT_TRUE(StrToBool("TRUE"));
  EXPECT_FALSE(StrToBool("False"));
  EXPECT_TRUE(StrToBool("1"));
  EXPECT_TRUE(StrToBool("-2.5"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_EQ(ConvertErrorOf([] { StrToBool("yes"); }), "'yes' is not a valid boolean value");
  // By default the result is a number, -1 for true; the second argument asks for words.
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true), "False");
}

// The letter m means the month, except after an hour, where it means minutes: "h:mm" gives 14:07
// and "d/m/yy" gives 5/3/16. An am/pm mark anywhere in the picture turns the hours to the 12-hour
// clock, even those before it, so hour 14 shows as 2 and hour 0 as 12. Quoted text is copied. "c"
// leaves out the time at midnight, and an empty picture acts like "c".
TEST(FormatDateTime, Tokens) {
  const TDateTime v = EncodeDateTime(2016, 3, 5, 14, 7, 9, 45);
  const TDateTime morning = EncodeDateTime(2016, 3, 5, 0, 5, 0, 0);
  struct Case {
    const char* fmt;
    TDateTime value;
    const char* expected;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", v, "2016-03-05 14:07:09.045"},
      {"YYYY-MM-DD HH:NN:SS", v, "2016-03-05 14:07:09"},
      {"d/m/yy", v, "5/3/16"},
      {"y", v, "16"},
      {"dddd, mmmm d", v, "Saturday, March 5"},
      {"ddd mmm", v, "Sat Mar"},
      {"h:mm", v, "14:07"},
      {"h:mm am/pm", v, "2:07 pm"},
      {"hh:mm AM/PM", v, "02:07 PM"},
      {"h a/p", v, "2 p"},
      {"h ampm", v, "2 PM"},
      {"h:nn am/pm", morning, "12:05 am"},
      {"c", v, "3/5/2016 2:07:09 PM"},
      {"c", EncodeDate(2016, 3, 5), "3/5/2016"},
      {"", v, "3/5/2016 2:07:09 PM"},
      {"t", v, "2:07 PM"},
      {"tt", v, "2:07:09 PM"},
      {"ddddd", v, "3/5/2016"},
      {"dddddd", v, "Saturday, March 5, 2016"},
      {"\"yyyy\" yyyy 'h'", v, "yyyy 2016 h"},
      {"z|zzz", v, "45|045"},
      {"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
      {"yyyy-mm-dd", EncodeDate(1, 1, 1), "0001-01-01"},
      {"x😀yyyy", v, "x😀2016"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.fmt, c.value), c.expected) << c.fmt;

  TFormatSettings de;
  // The slash in a picture stands for this separator, so "dd/mm/yyyy" comes out with dots.
  de.DateSeparator = '.';
  de.TimeSeparator = ':';
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", v, de), "05.03.2016 14:07");
  EXPECT_EQ(DateTimeToStr(v), "3/5/2016 2:07:09 PM");
  EXPECT_EQ(DateToStr(v), "3/5/2016");
  EXPECT_EQ(TimeToStr(v), "2:07:09 PM");
  EXPECT_EQ(DateTimeToStr(v, TFormatSettings::Invariant()), "2016-03-05 14:07:09");
}

// The default order is month, day, year, but a leading four-digit year is read as year, month,
// day. Other dates must use the settings' separator, which is why "3-5-2016" is refused further
// down.
TEST(StrToDateTime, ReadsTheSettingsOrderAndIsoDates) {
  const TDateTime d = EncodeDate(2016, 3, 5);
  EXPECT_EQ(StrToDate("3/5/2016"), d);
  EXPECT_EQ(StrToDate(" 3 / 5 / 2016 "), d);
  EXPECT_EQ(StrToDate("2016-03-05"), d);
  EXPECT_EQ(StrToDate("2016/3/5"), d);
  EXPECT_EQ(StrToDateTime("3/5/2016 2:07:09 PM"), EncodeDateTime(2016, 3, 5, 14, 7, 9, 0));
  EXPECT_EQ(StrToDateTime("3/5/2016 14:07"), EncodeDateTime(2016, 3, 5, 14, 7, 0, 0));
  EXPECT_EQ(StrToDateTime("2016-03-05 14:07:09.045"), EncodeDateTime(2016, 3, 5, 14, 7, 9, 45));
  // A time alone falls on day 0, so the result is just the fraction.
  EXPECT_EQ(StrToDateTime("12:30"), EncodeTime(12, 30, 0, 0));
  // On the 12-hour clock 12 AM is midnight and 12 PM is noon, half a day.
  EXPECT_EQ(StrToTime("12:00 AM"), 0.0);
  EXPECT_EQ(StrToTime("12 PM"), 0.5);
  // The digits after the point are a decimal fraction: .4 is 400 milliseconds, not 4.
  EXPECT_EQ(StrToTime("1:02:03.4"), EncodeTime(1, 2, 3, 400));
  const int thisYear = YearOf(Now());
  // Without a year, the current one is used.
  EXPECT_EQ(StrToDate("3/5"), EncodeDate(thisYear, 3, 5));
  // Two-digit years fall into the 50-year window before the current year.
  const int yy = (thisYear + 10) % 100;
  EXPECT_EQ(YearOf(StrToDate("1/1/" + std::to_string(yy))), thisYear + 10);
  // Sixty years back lies outside the window, so the two digits move to the next century. In 2030,
  // for example, the window starts at 1980: 1970 gives 70, which is read as 2070.
  const int old = (thisYear - 60) % 100;
  EXPECT_EQ(YearOf(StrToDate("1/1/" + std::to_string(old))), thisYear - 60 + 100);

  TDateTime out;
  // A month of 13 is not retried as a day, and anything left over after a complete date or time
  // makes the whole text invalid.
  for (const char* bad : {"", "13/5/2016", "2/30/2016", "abc", "3/5/2016 x", "3/5/2016 25:00",
                          "13 PM", "3-5-2016", "3/5/2016/7"}) {
    EXPECT_FALSE(TryStrToDateTime(bad, out)) << bad;
  }
  EXPECT_EQ(ConvertErrorOf([] { StrToDate("x"); }), "'x' is not a valid date");
  EXPECT_EQ(ConvertErrorOf([] { StrToTime("x"); }), "'x' is not a valid time");
  EXPECT_EQ(ConvertErrorOf([] { StrToDateTime("x"); }), "'x' is not a valid date and time");

  TFormatSettings de;
  de.DateSeparator = '.';
  // The order of day, month and year is taken from this picture; the separator alone would not
  // change it.
  de.ShortDateFormat = "dd.mm.yyyy";
  EXPECT_EQ(StrToDate("05.03.2016", de), d);
  EXPECT_FALSE(TryStrToDate("3/5/2016", out, de));

  // What DateTimeToStr writes reads back (to the second).
  const TDateTime v = EncodeDateTime(2016, 12, 31, 23, 59, 58, 0);
  // The text carries no milliseconds, so the value was chosen with none and can be compared
  // exactly.
  EXPECT_EQ(StrToDateTime(DateTimeToStr(v)), v);
  EXPECT_EQ(StrToDateTime(DateTimeToStr(v, de), de), v);
}

TEST(FormatSettings, GlobalObjectDrivesTheDefaults) {
  // Must stand before the assignment below, so that it saves the unchanged settings.
  SettingsGuard guard;
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(1.5), "1,5");
  EXPECT_EQ(StrToFloat("2,5"), 2.5);
  // The value 1.25 is exact in binary, so this is a true half and rounds away from zero.
  EXPECT_EQ(Format("%.1f", {1.25}), "1,3");
}
