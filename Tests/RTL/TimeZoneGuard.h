// Sets the process time zone for one test and restores it afterwards. Zones
// are given as POSIX rules so that no time-zone database is needed.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace Kestro::Testing {

// Central European time: UTC+1, summer time from the last Sunday of March to
// the last Sunday of October.
inline constexpr const char* kParisTZ = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr const char* kNewYorkTZ = "EST5EDT,M3.2.0,M11.1.0";

class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZoneGuard() {
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

 private:
  std::optional<std::string> FOld;
};

}  // namespace Kestro::Testing
