// Date and time values of the engine. A `TDateTime` is a double counting days
// since 1899-12-30 00:00; the fraction is the time of day. For dates before
// the epoch the integral part (rounded toward zero) is the day and the
// absolute value of the fraction is still the time of day, so -1.25 is
// 1899-12-29 06:00 (not 18:00).
//
// Civil-date arithmetic is our own (proleptic Gregorian calendar, years 1 to
// 9999); only the local time zone comes from the C library.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

using TDateTime = double;

inline constexpr double HoursPerDay = 24;
inline constexpr double MinsPerDay = 24 * 60;
inline constexpr double SecsPerDay = 24 * 60 * 60;
inline constexpr int64_t MSecsPerDay = 24LL * 60 * 60 * 1000;
inline constexpr int64_t MSecsPerSec = 1000;
// Days from 0001-01-01 (day 1) to 1899-12-31.
inline constexpr int32_t DateDelta = 693594;
// Days from 1899-12-30 to 1970-01-01.
inline constexpr int32_t UnixDateDelta = 25569;
// 0100-01-01 00:00:00.000 and 9999-12-31 23:59:59.999.
inline constexpr TDateTime MinDateTime = -657434.0;
inline constexpr TDateTime MaxDateTime = 2958465.99999999;

// Raised when a local time falls into the hour skipped when daylight saving
// begins and cannot be converted to universal time.
KS_DECLARE_EXCEPTION(ELocalTimeInvalid, Exception);

// A date-time split into days since 0001-01-01 (day 1) and milliseconds since
// midnight, the form every decode goes through.
struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // one plus the days since 0001-01-01
};

TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Raises EConvertError ("'%d.%d' is not a valid timestamp") for a negative
// time or a date below 1.
TDateTime TimeStampToDateTime(const TTimeStamp& ts);

// --- calendar ---------------------------------------------------------------

bool IsLeapYear(int year) noexcept;
// Days of `month` (1-12) in `year`; 0 for an invalid month.
int DaysInAMonth(int year, int month) noexcept;
int DaysInAYear(int year) noexcept;

// --- encoding ---------------------------------------------------------------

bool TryEncodeDate(int year, int month, int day, TDateTime& out) noexcept;
// Raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDate(int year, int month, int day);
// Hours 0-23, minutes and seconds 0-59, milliseconds 0-999; also the single
// value 24:00:00.000, which encodes as 1.0.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) noexcept;
// Raises EConvertError "Invalid argument to time encode".
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& out) noexcept;
// Raises EConvertError "Invalid argument to date encode" or "... time encode".
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
// A date and a time of day joined so that the time counts forward from the
// date's midnight whatever the date's sign.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept;

// --- decoding ---------------------------------------------------------------
// Milliseconds are rounded to the nearest one first; a value that rounds up to
// midnight belongs to the next day.

void DecodeDate(TDateTime value, int& year, int& month, int& day);
// Also gives the day of the week (1 = Sunday ... 7 = Saturday); returns
// whether the year is a leap year.
bool DecodeDateFully(TDateTime value, int& year, int& month, int& day, int& dow);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec);

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
// ISO weekday: 1 = Monday ... 7 = Sunday.
int DayOfTheWeek(TDateTime value);
// ISO 8601 week number (1-53).
int WeekOfTheYear(TDateTime value);

int YearOf(TDateTime value);
int MonthOf(TDateTime value);
int DayOf(TDateTime value);
int HourOf(TDateTime value);
int MinuteOf(TDateTime value);
int SecondOf(TDateTime value);
int MilliSecondOf(TDateTime value);

// The date part (midnight) and the time-of-day part.
TDateTime DateOf(TDateTime value) noexcept;
TDateTime TimeOf(TDateTime value) noexcept;

// --- arithmetic -------------------------------------------------------------
// Shifts move along the continuous time line (a negative date moves the right
// way across the epoch).

TDateTime IncMilliSecond(TDateTime value, int64_t count = 1);
TDateTime IncSecond(TDateTime value, int64_t count = 1);
TDateTime IncMinute(TDateTime value, int64_t count = 1);
TDateTime IncHour(TDateTime value, int64_t count = 1);
TDateTime IncDay(TDateTime value, int count = 1);
// Whole units between two date-times (never negative).
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);

// Milliseconds since 0001-01-01 00:00 of a date-time and back (the
// continuous time line the arithmetic above uses).
int64_t DateTimeToMilliseconds(TDateTime value);
TDateTime MillisecondsToDateTime(int64_t ms);

// --- the clock and the time zone --------------------------------------------

// The current local date and time (milliseconds kept), today's date, and the
// current time of day.
TDateTime Now();
TDateTime Date();
TDateTime Time();
// The current date and time in UTC (milliseconds kept).
TDateTime NowUTC();

// Local <-> universal time by the local time zone's rules. An ambiguous local
// time (the repeated hour at the end of daylight saving) is taken as standard
// time; a local time that does not exist raises ELocalTimeInvalid.
TDateTime LocalToUniversal(TDateTime local);
TDateTime UniversalToLocal(TDateTime utc);
// The offset of local time from UTC in minutes (positive east of Greenwich)
// in force at the given local time.
int LocalUtcOffsetMinutes(TDateTime local);

// Seconds since 1970-01-01 UTC. With `inputIsUTC` false the value is local
// time and is converted first.
int64_t DateTimeToUnix(TDateTime value, bool inputIsUTC = true);
TDateTime UnixToDateTime(int64_t seconds, bool returnUTC = true);

}  // namespace Kestro::Core
