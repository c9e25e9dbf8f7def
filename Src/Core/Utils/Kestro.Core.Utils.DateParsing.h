// Exact date parsing against a format, the UTC clock and ISO 8601 output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.DateTime.h"

namespace Kestro::Core {

class TDateTimeUtils {
 public:
  // Parses S against DateFormat, whose tokens are yyyy (or yyyyy), yy, y,
  // MM, M, dd, d, hh, h, nn, n, ss, s (case-sensitive) and literal text that
  // must match exactly. The whole of S must be used and year, month and day
  // must all be present. A two-digit (or one-digit) year is placed in the
  // current century and moved back 100 years when it lies after PivotYear
  // (a PivotYear from 0 to 99 counts from the current year). Never raises.
  static bool TryStrToDateExact(std::string_view S, std::string_view DateFormat,
                                TDateTime& Value, int PivotYear = 50);
  // Cuts a format into runs of one format letter (M d h n s y) and runs of
  // literal text.
  static std::vector<std::string> TokenizeFormat(std::string_view format);
  // Reads at `pos` (1-based, UTF-16) the longest run of minLen to maxLen
  // characters that is an integer from min to max; on success advances pos.
  static bool ReadDigitString(std::string_view S, int& pos, int& value, int max, int min,
                              int maxLen, int minLen);
  // The current date and time / date in UTC (milliseconds kept).
  static TDateTime UtcNow();
  static TDateTime UtcToday();
  // "yyyy-mm-ddThh:nn:ss.zzzZ"; a local date (AInputIsUTC false) ends in its
  // UTC offset ("+01:00") instead of "Z" unless the offset is 0.
  static std::string DateToISO8601(TDateTime ADate, bool AInputIsUTC);
};

}  // namespace Kestro::Core
