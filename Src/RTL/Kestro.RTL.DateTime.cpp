/*
 * Converts between calendar fields, day-counting doubles, a millisecond time line and Unix
 * seconds, in local time or UTC. Encoding turns a civil date into a day number and joins it to a
 * day fraction; decoding first rounds the double to a TTimeStamp and then splits that. Shifts and
 * differences run on whole milliseconds, because doubles before 1899-12-30 do not grow evenly with
 * time. Zone conversions ask the C library for the offset at a UTC instant, so going from local to
 * UTC has to try candidate offsets. No state changes between calls here; the results depend on the
 * arguments, the clock and the zone rules.
 */
#include "RTL/Kestro.RTL.DateTime.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace Kestro::Core {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (works for any year).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) noexcept {
  // Years are counted from 1 March, so January and February belong to the year before and a leap
  // day comes last, where it shifts no other month.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March: March gives 0 and April (153 + 2) / 5 = 31, the length
  // of March.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 gives
  // 584388 and doe is 135080, which add up to 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras.
void CivilFromDays(int64_t z, int& year, int& month, int& day) noexcept {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes 146096
  // - 100 + 4 - 1 = 145999 and gives year 399; a plain division would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March = 0, so 10 and 11 are January and February, which the next step
  // moves into the following civil year.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Days since 1970-01-01 of 0001-01-01, whose time-stamp date is 1.
const int64_t kDay1 = DaysFromCivil(1, 1, 1);

// Milliseconds on the continuous time line of a time stamp.
int64_t TimeStampToMSecs(const TTimeStamp& ts) noexcept {
  // Date starts at 1, so 0001-01-01 00:00 lies at 86400000 on this line, not at 0. EpochMs and
  // FromEpochMs allow for that extra day.
  return static_cast<int64_t>(ts.Date) * MSecsPerDay + ts.Time;
}

// A count below one day gives a Date of 0 or less, which TimeStampToDateTime rejects, so a shift
// to before 0001-01-01 raises EConvertError.
TTimeStamp MSecsToTimeStamp(int64_t ms) noexcept {
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(ms / MSecsPerDay);
  ts.Time = static_cast<int32_t>(ms % MSecsPerDay);
  return ts;
}

TDateTime MakeDateTime(int year, int month, int day, int hour, int min, int sec,
                       int msec) noexcept {
  TDateTime d = 0;
  TDateTime t = 0;
  TryEncodeDate(year, month, day, d);
  TryEncodeTime(hour, min, sec, msec, t);
  return ComposeDateTime(d, t);
}

TDateTime FromTimespec(const timespec& ts, bool utc) {
  struct tm tmv {};
  time_t secs = ts.tv_sec;
  if (utc)
    gmtime_r(&secs, &tmv);
  else
    localtime_r(&secs, &tmv);
  // tm_year counts from 1900 and tm_mon from 0. Nanoseconds are cut, not rounded, to milliseconds,
  // so the value cannot reach 1000.
  return MakeDateTime(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
                      tmv.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// UTC offset in seconds of local time at the UTC instant `t`.
long OffsetAt(time_t t) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  return tmv.tm_gmtoff;
}

bool IsDstAt(time_t t) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  // A negative tm_isdst means that the library does not know; it counts as standard time here.
  return tmv.tm_isdst > 0;
}

// Milliseconds since 1970-01-01 (as if UTC) of a date-time.
int64_t EpochMs(TDateTime value) {
  // kDay1 is -719162, so this subtracts 719163 days, the Date of 1970-01-01. The value 25569.0
  // therefore gives 0.
  return DateTimeToMilliseconds(value) - (kDay1 * -1 + 1) * MSecsPerDay;
}

TDateTime FromEpochMs(int64_t ms) {
  return MillisecondsToDateTime(ms + (kDay1 * -1 + 1) * MSecsPerDay);
}

// Division that rounds down, for times before 1970: -1 ms lies in second -1, while plain division
// would put it in second 0. The divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  // A generous bound that keeps the arithmetic in range; the calendar itself
  // is defined for years 1 to 9999.
  if (!std::isfinite(value) || std::fabs(value) > 1.0e8)
    throw EConvertError("Invalid argument to date decode");
  // Rounding comes before the split, so that a tiny error in the double does not turn 06:00 into
  // 05:59:59.999. At the bound the product is 8.64e15, still below 2^53, so a double can hold each
  // whole millisecond.
  const auto ms = static_cast<int64_t>(std::nearbyint(value * static_cast<double>(MSecsPerDay)));
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(DateDelta + ms / MSecsPerDay);
  // The sign belongs to the day alone. For -1.25, ms is -108000000: the day part is -1, and the
  // remainder of the absolute value is 21600000, or 06:00.
  ts.Time = static_cast<int32_t>(std::llabs(ms) % MSecsPerDay);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  if (ts.Time < 0 || ts.Date <= 0)
    throw EConvertError("'" + std::to_string(ts.Date) + "." + std::to_string(ts.Time) +
                        "' is not a valid timestamp");
  const double date = static_cast<double>(ts.Date) - DateDelta;
  const double time = static_cast<double>(ts.Time) / static_cast<double>(MSecsPerDay);
  // Before the epoch the time is subtracted, to match how DateTimeToTimeStamp reads it: day -1 at
  // 06:00 is -1.25, not -0.75.
  return date < 0 ? date - time : date + time;
}

bool IsLeapYear(int year) noexcept {
  return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

int DaysInAMonth(int year, int month) noexcept {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

int DaysInAYear(int year) noexcept { return IsLeapYear(year) ? 366 : 365; }

// On failure `out` is left as it was, so callers must check the result before reading it. The
// month is tested before the day because DaysInAMonth depends on it.
bool TryEncodeDate(int year, int month, int day, TDateTime& out) noexcept {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month))
    return false;
  // Day number with 0001-01-01 as 1. 1970-01-01 gives 0 + 719162 + 1 = 719163, and less DateDelta
  // that is 25569.
  const int64_t tsDate = DaysFromCivil(year, month, day) - kDay1 + 1;
  out = static_cast<double>(tsDate - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) noexcept {
  if (hour == 24 && min == 0 && sec == 0 && msec == 0) {
    out = 1.0;
    return true;
  }
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
      msec > 999)
    return false;
  const int64_t ms = ((static_cast<int64_t>(hour) * 60 + min) * 60 + sec) * 1000 + msec;
  out = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& out) noexcept {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  out = ComposeDateTime(d, t);
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  const TDateTime d = EncodeDate(year, month, day);
  return ComposeDateTime(d, EncodeTime(hour, min, sec, msec));
}

// Uses only the whole part of `date` and the fraction of `time`, so a date that carries a time of
// its own loses it. Date -1 with time 0.25 gives -1.25.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept {
  const double d = std::trunc(date);
  const double t = std::fabs(time - std::trunc(time));
  return d < 0 ? d - t : d + t;
}

bool DecodeDateFully(TDateTime value, int& year, int& month, int& day, int& dow) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  if (ts.Date <= 0) throw EConvertError("Invalid argument to date decode");
  // Turns the one-based day number into days since 1970-01-01: 719163 - 1 - 719162 = 0.
  CivilFromDays(ts.Date - 1 + kDay1, year, month, day);
  // 0001-01-01 was a Monday, so Date 1 gives 2. For 1970-01-01, 719163 % 7 is 4, which gives 5,
  // Thursday.
  dow = ts.Date % 7 + 1;
  return IsLeapYear(year);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int dow;
  DecodeDateFully(value, year, month, day, dow);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  int t = ts.Time;
  msec = t % 1000;
  t /= 1000;
  sec = t % 60;
  t /= 60;
  min = t % 60;
  hour = t / 60;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) { return DateTimeToTimeStamp(value).Date % 7 + 1; }

int DayOfTheWeek(TDateTime value) { return (DateTimeToTimeStamp(value).Date - 1) % 7 + 1; }

int WeekOfTheYear(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  const int64_t days = DaysFromCivil(y, m, d);
  // The second modulo keeps the weekday within 1 to 7 for dates before 1970, where the first may
  // be negative.
  const int iso = static_cast<int>(((days + 3) % 7 + 7) % 7) + 1;  // 1970-01-01 was a Thursday
  // The Thursday of this week decides the year the week belongs to.
  const int64_t thursday = days - iso + 4;
  int ty, tm, td;
  CivilFromDays(thursday, ty, tm, td);
  // 2021-01-01 is a Friday, so its Thursday is 2020-12-31, 365 days after 1 January 2020: 365 / 7
  // + 1 = week 53.
  return static_cast<int>((thursday - DaysFromCivil(ty, 1, 1)) / 7) + 1;
}

namespace {
struct TDateParts {
  int Year, Month, Day;
};
struct TTimeParts {
  int Hour, Minute, Second, MilliSecond;
};
// Runs the full decode, from which the single-field functions below pick one part. To read several
// fields of a value, one DecodeDateTime call saves repeated work.
TDateParts DatePartsOf(TDateTime value) {
  TDateParts p;
  DecodeDate(value, p.Year, p.Month, p.Day);
  return p;
}
TTimeParts TimePartsOf(TDateTime value) {
  TTimeParts p;
  DecodeTime(value, p.Hour, p.Minute, p.Second, p.MilliSecond);
  return p;
}
}  // namespace

int YearOf(TDateTime value) { return DatePartsOf(value).Year; }
int MonthOf(TDateTime value) { return DatePartsOf(value).Month; }
int DayOf(TDateTime value) { return DatePartsOf(value).Day; }
int HourOf(TDateTime value) { return TimePartsOf(value).Hour; }
int MinuteOf(TDateTime value) { return TimePartsOf(value).Minute; }
int SecondOf(TDateTime value) { return TimePartsOf(value).Second; }
int MilliSecondOf(TDateTime value) { return TimePartsOf(value).MilliSecond; }

// Cuts the double without rounding to a millisecond, unlike DecodeDate. A positive value less than
// half a millisecond before midnight keeps its day here, while DecodeDate gives the next one.
TDateTime DateOf(TDateTime value) noexcept { return std::trunc(value); }
TDateTime TimeOf(TDateTime value) noexcept { return std::fabs(value - std::trunc(value)); }

int64_t DateTimeToMilliseconds(TDateTime value) {
  return TimeStampToMSecs(DateTimeToTimeStamp(value));
}

TDateTime MillisecondsToDateTime(int64_t ms) { return TimeStampToDateTime(MSecsToTimeStamp(ms)); }

TDateTime IncMilliSecond(TDateTime value, int64_t count) {
  return MillisecondsToDateTime(DateTimeToMilliseconds(value) + count);
}
TDateTime IncSecond(TDateTime value, int64_t count) {
  return IncMilliSecond(value, count * MSecsPerSec);
}
TDateTime IncMinute(TDateTime value, int64_t count) {
  return IncMilliSecond(value, count * 60 * MSecsPerSec);
}
TDateTime IncHour(TDateTime value, int64_t count) {
  return IncMilliSecond(value, count * 3600 * MSecsPerSec);
}
TDateTime IncDay(TDateTime value, int count) {
  return IncMilliSecond(value, static_cast<int64_t>(count) * MSecsPerDay);
}

int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  return std::llabs(DateTimeToMilliseconds(a) - DateTimeToMilliseconds(b));
}
// Only full seconds count: 1999 ms apart gives 1.
int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 1000; }

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts, false);
}

// Date and Time each read the clock, so a pair of calls can fall on both sides of midnight. To get
// a matching pair, take Now once and split it with DateOf and TimeOf.
TDateTime Date() { return DateOf(Now()); }

TDateTime Time() { return TimeOf(Now()); }

TDateTime NowUTC() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts, true);
}

TDateTime LocalToUniversal(TDateTime local) {
  const int64_t localMs = EpochMs(local);
  // The local time is read as if it were UTC, only to find instants near the true one. Rounding
  // down keeps this right before 1970.
  const int64_t localSecs = FloorDiv(localMs, 1000);
  // The offsets in force a day before, at and a day after cover every
  // transition that can make this local time ambiguous or missing.
  long candidates[3] = {OffsetAt(static_cast<time_t>(localSecs - 86400)),
                        OffsetAt(static_cast<time_t>(localSecs)),
                        OffsetAt(static_cast<time_t>(localSecs + 86400))};
  bool found = false;
  int64_t best = 0;
  bool bestIsDst = true;
  for (int i = 0; i < 3; ++i) {
    bool seen = false;
    for (int j = 0; j < i; ++j) seen = seen || candidates[j] == candidates[i];
    if (seen) continue;
    const auto utc = static_cast<time_t>(localSecs - candidates[i]);
    // An offset counts only if it is in force at the instant it leads to. Where clocks go back
    // from UTC+2 to UTC+1 at 01:00 UTC, local 02:30 passes both as 00:30 UTC and as 01:30 UTC, and
    // the second, standard time, wins.
    if (OffsetAt(utc) != candidates[i]) continue;
    const bool dst = IsDstAt(utc);
    // Two solutions: the local time is repeated; take standard time.
    if (!found || (bestIsDst && !dst)) {
      // Computed from milliseconds, not from localSecs, so the part below a second survives.
      best = localMs - static_cast<int64_t>(candidates[i]) * 1000;
      bestIsDst = dst;
      found = true;
    }
  }
  // In the skipped hour each offset fails its own check. Where clocks go from UTC+1 to UTC+2 at
  // 01:00 UTC, local 02:30 leads to 01:30 UTC, already at +2, or to 00:30 UTC, still at +1.
  if (!found) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(local, y, m, d, h, n, s, z);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
    throw ELocalTimeInvalid(std::string("The given \"") + buf +
                            "\" local time is invalid (situated within the missing period prior "
                            "to DST).");
  }
  return FromEpochMs(best);
}

// Needs no search: a UTC instant has exactly one local offset.
TDateTime UniversalToLocal(TDateTime utc) {
  const int64_t ms = EpochMs(utc);
  const long off = OffsetAt(static_cast<time_t>(FloorDiv(ms, 1000)));
  return FromEpochMs(ms + static_cast<int64_t>(off) * 1000);
}

// Follows LocalToUniversal's choices: standard time in a repeated hour and ELocalTimeInvalid in a
// skipped one. A zone at UTC+5:30 gives 330.
int LocalUtcOffsetMinutes(TDateTime local) {
  const TDateTime utc = LocalToUniversal(local);
  return static_cast<int>((EpochMs(local) - EpochMs(utc)) / 60000);
}

int64_t DateTimeToUnix(TDateTime value, bool inputIsUTC) {
  const TDateTime utc = inputIsUTC ? value : LocalToUniversal(value);
  return EpochMs(utc) / 1000;
}

TDateTime UnixToDateTime(int64_t seconds, bool returnUTC) {
  const TDateTime utc = FromEpochMs(seconds * 1000);
  return returnUTC ? utc : UniversalToLocal(utc);
}

}  // namespace Kestro::Core
