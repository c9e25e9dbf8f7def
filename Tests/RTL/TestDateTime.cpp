/*
 * Checks the conversion between calendar fields and a serial date, a floating-point count of days
 * from 1899-12-30 whose fraction is the time of day. The tests compare encoded values with known
 * serials directly, or send results back through the decoder and compare field by field. Much of
 * the attention goes to negative serials, where the fraction still counts forward from midnight,
 * so plain addition goes wrong. Tests that depend on local time first fix the zone with a guard
 * object, which must exist before the first conversion.
 */
#include <gtest/gtest.h>

#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/TimeZoneGuard.h"

using namespace Kestro::Core;
using Kestro::Testing::TimeZoneGuard;

namespace {

// The field order matters: expected values are written as bare brace lists, year first and
// milliseconds last.
struct Civil {
  int y, mo, d, h, mi, s, ms;
};

Civil Decode(TDateTime v) {
  Civil c{};
  DecodeDateTime(v, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
  return c;
}

// Compares each field separately, so a failure names the wrong field and prints the serial it came
// from.
void ExpectCivil(TDateTime v, Civil e) {
  const Civil c = Decode(v);
  EXPECT_EQ(c.y, e.y) << v;
  EXPECT_EQ(c.mo, e.mo) << v;
  EXPECT_EQ(c.d, e.d) << v;
  EXPECT_EQ(c.h, e.h) << v;
  EXPECT_EQ(c.mi, e.mi) << v;
  EXPECT_EQ(c.s, e.s) << v;
  EXPECT_EQ(c.ms, e.ms) << v;
}

}  // namespace

TEST(DateTime, EncodesKnownDates) {
  struct Case {
    int y, m, d;
    // Whole days are exact in a double, so these can be compared for equality.
    double serial;
  } cases[] = {
      {1899, 12, 30, 0},      {1899, 12, 31, 1},      {1900, 1, 1, 2},     {1900, 3, 1, 61},
      {2000, 1, 1, 36526},    {2016, 3, 5, 42434},    {1, 1, 1, -693593},  {9999, 12, 31, 2958465},
      {1899, 12, 29, -1},     {1600, 2, 29, -109512},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    // Packs the date into one integer, 2016-03-05 becoming 20160305, so that one comparison covers
    // all three fields.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.serial;
  }
}

TEST(DateTime, LeapYearsAndInvalidDates) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2016));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2014));
  EXPECT_EQ(DaysInAMonth(2016, 2), 29);
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  // A month that does not exist has 0 days; it raises no exception.
  EXPECT_EQ(DaysInAMonth(2016, 13), 0);

  TDateTime d;
  EXPECT_TRUE(TryEncodeDate(2016, 2, 29, d));
  EXPECT_FALSE(TryEncodeDate(2014, 2, 29, d));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, d));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, d));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, d));
  EXPECT_FALSE(TryEncodeDate(2016, 4, 31, d));
  try {
    EncodeDate(2014, 2, 29);
    // Reached only when nothing was thrown.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to date encode");
  }
  // 24:00:00.000 is accepted as one whole day, 1.0, but a single millisecond more is refused.
  EXPECT_THROW(EncodeTime(24, 0, 0, 1), EConvertError);
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
  EXPECT_EQ(EncodeTime(24, 0, 0, 0), 1.0);
}

// The step of 97 shares no factor with 7, so the samples move through all weekdays. ASSERT ends
// the test at the first mismatch instead of reporting thousands.
TEST(DateTime, DayByDayRoundTripOverTheWholeRange) {
  // Every 97th day from 0001-01-01 to 9999-12-31, across both signs.
  for (int serial = -693593; serial <= 2958465; serial += 97) {
    int y, m, d;
    DecodeDate(serial, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), serial);
  }
  // And day by day over the leap-day boundaries around the epoch and 2000.
  for (int serial = -800; serial <= 800; ++serial) {
    int y, m, d;
    DecodeDate(serial, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), serial);
  }
}

// The whole part picks the day and the size of the fraction gives the time: -1.25 is day -1 at
// 06:00, and -1.75 is the same day at 18:00. Within a negative day the smaller number is therefore
// the later moment.
TEST(DateTime, NegativeDatesKeepTheFractionAsTimeOfDay) {
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  ExpectCivil(-1.25, {1899, 12, 29, 6, 0, 0, 0});
  ExpectCivil(-1.75, {1899, 12, 29, 18, 0, 0, 0});
  // -0.25 and 0.25 name the same moment: the day 0 at 06:00.
  ExpectCivil(-0.25, {1899, 12, 30, 6, 0, 0, 0});
  // Lies just above -109513, the serial of the day before, so careless rounding would change the
  // date.
  ExpectCivil(EncodeDateTime(1600, 2, 29, 23, 59, 59, 999), {1600, 2, 29, 23, 59, 59, 999});
  EXPECT_EQ(DateOf(-1.25), -1.0);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
}

// A day has 86400000 milliseconds, so the offsets here are 0.4 and 0.6 of one.
TEST(DateTime, MillisecondsRoundToTheNearestAndCarryIntoTheNextDay) {
  const TDateTime noon = EncodeDateTime(2016, 3, 5, 12, 0, 0, 0);
  ExpectCivil(noon + 0.4 / 86400000.0, {2016, 3, 5, 12, 0, 0, 0});
  ExpectCivil(noon + 0.6 / 86400000.0, {2016, 3, 5, 12, 0, 0, 1});
  // This is about 9 microseconds short of midnight. The time rounds up to a full day, which must
  // move the date on, here from the leap day to 1 March.
  ExpectCivil(EncodeDate(2016, 2, 29) + 0.9999999999, {2016, 3, 1, 0, 0, 0, 0});
  ExpectCivil(EncodeDateTime(2016, 3, 5, 14, 7, 9, 45), {2016, 3, 5, 14, 7, 9, 45});
}

// DayOfWeek counts from Sunday as 1, DayOfTheWeek from Monday as 1, so the Sunday 2016-03-06 gives
// 1 and 7.
TEST(DateTime, WeekdaysAndIsoWeeks) {
  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2016, 3, 6)), 1);
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2016, 3, 6)), 7);
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2016, 3, 7)), 1);
  // The serial is -693593, whose remainder by 7 is -5 in C++; it has to be brought up to 2 to give
  // the right day.
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);  // a Monday (proleptic calendar)
  // ISO weeks start on Monday and may belong to the neighbouring year: this Sunday still counts to
  // 2020, while 2019-12-30 below is already in week 1 of 2020.
  EXPECT_EQ(WeekOfTheYear(EncodeDate(2021, 1, 3)), 53);
  EXPECT_EQ(WeekOfTheYear(EncodeDate(2021, 1, 4)), 1);
  EXPECT_EQ(WeekOfTheYear(EncodeDate(2019, 12, 30)), 1);
  EXPECT_EQ(WeekOfTheYear(EncodeDate(2016, 3, 5)), 9);
}

TEST(DateTime, ArithmeticRunsAlongTheTimeLineAcrossTheEpoch) {
  // This is about -1.958. Adding two hours as a plain fraction gives -1.875, which reads as 21:00
  // on the 29th instead of 01:00 on the 30th.
  const TDateTime lateOn29th = EncodeDateTime(1899, 12, 29, 23, 0, 0, 0);
  ExpectCivil(IncHour(lateOn29th, 2), {1899, 12, 30, 1, 0, 0, 0});
  ExpectCivil(IncDay(EncodeDateTime(1899, 12, 30, 18, 0, 0, 0), -1),
              {1899, 12, 29, 18, 0, 0, 0});
  ExpectCivil(IncMilliSecond(EncodeDateTime(2016, 12, 31, 23, 59, 59, 999)),
              {2017, 1, 1, 0, 0, 0, 0});
  ExpectCivil(IncSecond(EncodeDate(2016, 3, 1), -1), {2016, 2, 29, 23, 59, 59, 0});
  EXPECT_EQ(MilliSecondsBetween(lateOn29th, EncodeDateTime(1899, 12, 30, 1, 0, 0, 0)), 7200000);
  // The distance is 1.5 seconds; only whole seconds count.
  EXPECT_EQ(SecondsBetween(EncodeDate(2016, 3, 5), EncodeDateTime(2016, 3, 4, 23, 59, 58, 500)),
            1);
}

TEST(DateTime, UnixTime) {
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 1)), 0);
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 2)), 86400);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 12, 0, 0, 0)), -43200);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2016, 3, 5, 14, 7, 9, 0)), 1457186829);
  EXPECT_EQ(UnixToDateTime(0), UnixDateDelta);
  ExpectCivil(UnixToDateTime(1457186829), {2016, 3, 5, 14, 7, 9, 0});
}

TEST(DateTime, LocalAndUniversalTime) {
  TimeZoneGuard tz(Kestro::Testing::kParisTZ);
  ExpectCivil(LocalToUniversal(EncodeDateTime(2016, 3, 5, 14, 7, 9, 45)),
              {2016, 3, 5, 13, 7, 9, 45});
  ExpectCivil(UniversalToLocal(EncodeDateTime(2016, 7, 1, 12, 0, 0, 0)),
              {2016, 7, 1, 14, 0, 0, 0});
  EXPECT_EQ(LocalUtcOffsetMinutes(EncodeDate(2016, 1, 1)), 60);
  EXPECT_EQ(LocalUtcOffsetMinutes(EncodeDate(2016, 7, 1)), 120);
  // The repeated hour at the end of summer time is read as standard time.
  ExpectCivil(LocalToUniversal(EncodeDateTime(2016, 10, 30, 2, 30, 0, 0)),
              {2016, 10, 30, 1, 30, 0, 0});
  // The skipped hour does not exist.
  EXPECT_THROW(LocalToUniversal(EncodeDateTime(2016, 3, 27, 2, 30, 0, 0)), ELocalTimeInvalid);
  // With false the date is taken as local time: midnight in this zone is 23:00 UTC the day before,
  // hence -3600.
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 1), false), -3600);
  ExpectCivil(UnixToDateTime(0, false), {1970, 1, 1, 1, 0, 0, 0});
}

TEST(DateTime, ClockReadsAreConsistent) {
  TimeZoneGuard tz(Kestro::Testing::kNewYorkTZ);
  const TDateTime utc = NowUTC();
  const TDateTime local = Now();
  // Five hours behind in winter, four in summer; allow the clock to move.
  const double hours = (utc - local) * 24;
  // The UTC clock is read first, so time passing between the reads makes the difference smaller. A
  // tenth of an hour leaves six minutes of slack.
  EXPECT_GT(hours, 3.9);
  EXPECT_LT(hours, 5.1);
  EXPECT_EQ(Date(), DateOf(Now()));
}
