// Formatting and parsing of numbers, Booleans and dates, and the one
// process-wide set of format settings they use.
//
// The engine never follows the process locale: every routine below uses a
// `TFormatSettings` object, by default the global one (`FormatSettings()`),
// whose fixed defaults are the US-English settings ("." decimal separator,
// "," thousands separator, M/d/yyyy dates, h:mm:ss AMPM times). Tests and
// hosts may change the global object; routines that need a fixed format
// whatever the settings pass their own object.
//
// Widths and precisions of texts count UTF-16 code units.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  std::string CurrencyString = "$";
  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  int CurrencyFormat = 0;
  // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-",
  // 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $",
  // 14 "($ 1)", 15 "(1 $)".
  int NegCurrFormat = 0;
  int CurrencyDecimals = 2;
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, mmmm d, yyyy";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January", "February", "March",     "April",
                                                "May",     "June",     "July",      "August",
                                                "September", "October", "November", "December"};
  // Index 0 is Sunday.
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
  // A two-digit year is read into the century window that starts this many
  // years before the current year (0: the current century).
  int TwoDigitYearCenturyWindow = 50;

  // The fixed defaults (what the global object starts with).
  static TFormatSettings Default() { return TFormatSettings{}; }
  // Settings that never vary: the defaults with ISO dates (yyyy-mm-dd,
  // hh:nn:ss), for texts the engine writes for itself.
  static TFormatSettings Invariant();
};

// The process-wide settings. Changing them is meant for start-up and tests;
// it is not synchronised with threads that format at the same time.
TFormatSettings& FormatSettings();

// --- Format ------------------------------------------------------------------

// One argument of `Format`: an integer, a 64-bit integer, a floating-point
// number, a character, a text, a Boolean or a pointer. Booleans are accepted
// as arguments but no specifier takes them.
// A text argument refers to the text it was made from: build the argument
// list in the call (or keep the texts alive while a stored list is used).
class TFormatArg {
 public:
  enum class TKind { Integer, Int64, UInt64, Extended, Char, String, Boolean, Pointer };

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  TFormatArg(T v) noexcept {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      FKind = TKind::Integer;
      FInt = v;
    } else if constexpr (std::is_signed_v<T>) {
      FKind = TKind::Int64;
      FInt = static_cast<int64_t>(v);
    } else if constexpr (sizeof(T) <= 2) {
      FKind = TKind::Integer;
      FInt = v;
    } else if constexpr (sizeof(T) <= 4) {
      FKind = TKind::Int64;
      FInt = static_cast<int64_t>(v);
    } else {
      FKind = TKind::UInt64;
      FInt = static_cast<int64_t>(v);
    }
  }
  TFormatArg(bool v) noexcept : FKind(TKind::Boolean), FInt(v ? 1 : 0) {}
  TFormatArg(char c) noexcept : FKind(TKind::Char), FInt(static_cast<unsigned char>(c)) {}
  TFormatArg(char32_t c) noexcept : FKind(TKind::Char), FInt(c) {}
  TFormatArg(double v) noexcept : FKind(TKind::Extended), FFloat(v) {}
  TFormatArg(float v) noexcept : FKind(TKind::Extended), FFloat(v) {}
  TFormatArg(long double v) noexcept : FKind(TKind::Extended), FFloat(static_cast<double>(v)) {}
  TFormatArg(const char* s) noexcept : FKind(TKind::String), FText(s ? s : "") {}
  TFormatArg(const std::string& s) noexcept : FKind(TKind::String), FText(s) {}
  TFormatArg(std::string_view s) noexcept : FKind(TKind::String), FText(s) {}
  TFormatArg(const void* p) noexcept : FKind(TKind::Pointer), FPtr(p) {}
  TFormatArg(std::nullptr_t) noexcept : FKind(TKind::Pointer), FPtr(nullptr) {}

  TKind Kind() const noexcept { return FKind; }
  int64_t AsInt() const noexcept { return FInt; }
  double AsFloat() const noexcept { return FFloat; }
  std::string_view AsText() const noexcept { return FText; }
  const void* AsPointer() const noexcept { return FPtr; }

 private:
  TKind FKind;
  int64_t FInt = 0;
  double FFloat = 0;
  std::string_view FText;
  const void* FPtr = nullptr;
};

// Format: "%" [index ":"] ["-"] [width] ["." precision]
// type, where index, width and precision may be "*" (taken from the next
// argument) and type is one of d u e f g n m p s x (any letter case); "%%" is
// a percent sign. An argument of the wrong kind or a malformed specifier
// raises EConvertError "Format '<fmt>' invalid or incompatible with
// argument"; a missing argument raises EConvertError "No argument for format
// '<fmt>'".
std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args);
std::string Format(std::string_view fmt, std::span<const TFormatArg> args);
std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args,
                   const TFormatSettings& settings);
std::string Format(std::string_view fmt, std::span<const TFormatArg> args,
                   const TFormatSettings& settings);

// --- integers ----------------------------------------------------------------

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hexadecimal with at least `digits` digits; a negative value
// shows its two's complement (16 digits at most).
std::string IntToHex(int64_t value, int digits);
std::string IntToHex(uint64_t value, int digits);
std::string IntToHex(int32_t value, int digits);
// Parsing: leading blanks are skipped, then an optional sign, then decimal
// digits or hexadecimal digits after "$", "0x", "0X", "x" or "X"; nothing may
// follow. A hexadecimal number may use the full unsigned range of the type
// ("$FFFFFFFF" reads as -1). Errors raise EConvertError "'%s' is not a valid
// integer value".
bool TryStrToInt(std::string_view s, int32_t& out) noexcept;
int32_t StrToInt(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def) noexcept;
bool TryStrToInt64(std::string_view s, int64_t& out) noexcept;
int64_t StrToInt64(std::string_view s);
int64_t StrToInt64Def(std::string_view s, int64_t def) noexcept;
bool TryStrToUInt64(std::string_view s, uint64_t& out) noexcept;
uint64_t StrToUInt64(std::string_view s);

// --- floating point ----------------------------------------------------------

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// A float as text in one of five forms (general, exponent, fixed, number with
// thousands separators, currency). Values are rounded half away from zero on
// their decimal digits; NaN gives "NAN", infinities "INF" and "-INF".
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings);
// General format with 15 significant digits: 5 gives "5", 0.1 "0.1", 1e20
// "1E20", 1.5e-7 "1.5E-7", 0.0001 "0.0001", 0.00001 "1E-5".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);
// A float as text through a picture format: sections separated by ";" (positive;
// negative; zero), "0" and "#" digit places, "." decimal point, "," thousands
// separation, "E+" "E-" "e+" "e-" exponent, quoted text, any other character
// copied.
std::string FormatFloat(std::string_view format, double value);
std::string FormatFloat(std::string_view format, double value, const TFormatSettings& settings);
// A currency value (an integer scaled by 10000) as general text with up to 4
// decimals.
std::string CurrToStr(int64_t scaled);
std::string CurrToStr(int64_t scaled, const TFormatSettings& settings);

// Leading and trailing blanks are ignored; an optional sign, digits with at
// most one decimal separator (the settings'), an optional exponent "E"/"e"
// with optional sign; "NAN", "INF", "+INF" and "-INF" in any letter case.
// Errors raise EConvertError "'%s' is not a valid floating point value".
bool TryStrToFloat(std::string_view s, double& out) noexcept;
bool TryStrToFloat(std::string_view s, double& out, const TFormatSettings& settings) noexcept;
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& settings);
double StrToFloatDef(std::string_view s, double def) noexcept;

// Round half to even; EInvalidOp when no 64-bit integer holds the result
// (or the value is not a number).
int64_t BankersRound(double value);

// --- Booleans ----------------------------------------------------------------

// The engine's Boolean texts, "True" and "False": the one copy of them.
constexpr const char* BooleanText(bool value) noexcept { return value ? "True" : "False"; }
// With `useBoolStrs` "True"/"False", else "-1"/"0" (the default).
std::string BoolToStr(bool value, bool useBoolStrs = false);
// "True"/"False" in any letter case, or a number (non-zero is true). Errors
// raise EConvertError "'%s' is not a valid boolean value".
bool TryStrToBool(std::string_view s, bool& out) noexcept;
bool StrToBool(std::string_view s);
bool StrToBoolDef(std::string_view s, bool def) noexcept;

// --- dates and times ---------------------------------------------------------

// A date-time as text through a format. Tokens (letters in any case):
//   c        short date, then the long time unless the time is midnight
//   d dd     day without/with leading zero; ddd dddd short/long day name
//   ddddd    short date; dddddd long date
//   m mm     month (minutes when directly after h/hh); mmm mmmm month names
//   yy yyyy  two/four-digit year
//   h hh     hour; n nn minute; s ss second; z zzz milliseconds
//   t tt     short/long time
//   am/pm a/p ampm   12-hour clock with the given markers (ampm: the settings')
//   / :      the settings' date and time separators
//   "x" 'x'  quoted text
// An empty format gives the same as "c".
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings);
// Short date, long time (the time is left out at midnight) / short date /
// long time.
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);
std::string DateToStr(TDateTime value);
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);

// Parsing follows the settings: the date is up to three numbers separated by
// the date separator in the order of the short date format (a missing year is
// the current year; a year of one or two digits falls into the century
// window); a four-digit first number reads as year-month-day with "-" or the
// date separator. The time is hours[:minutes[:seconds[.milliseconds]]] with
// an optional AM/PM marker (the settings' markers, "AM"/"PM", "A"/"P"). Blanks
// around the parts are ignored. Errors raise EConvertError "'%s' is not a
// valid date", "... valid time" or "... valid date and time".
bool TryStrToDate(std::string_view s, TDateTime& out) noexcept;
bool TryStrToDate(std::string_view s, TDateTime& out, const TFormatSettings& settings) noexcept;
TDateTime StrToDate(std::string_view s);
TDateTime StrToDate(std::string_view s, const TFormatSettings& settings);
bool TryStrToTime(std::string_view s, TDateTime& out) noexcept;
bool TryStrToTime(std::string_view s, TDateTime& out, const TFormatSettings& settings) noexcept;
TDateTime StrToTime(std::string_view s);
TDateTime StrToTime(std::string_view s, const TFormatSettings& settings);
bool TryStrToDateTime(std::string_view s, TDateTime& out) noexcept;
bool TryStrToDateTime(std::string_view s, TDateTime& out,
                      const TFormatSettings& settings) noexcept;
TDateTime StrToDateTime(std::string_view s);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& settings);

}  // namespace Kestro::Core
