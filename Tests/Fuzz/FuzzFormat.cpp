// Fuzzes the formatting routines with the format taken from the input:
// Format (with one argument of each kind), FormatFloat (with a set of
// values) and FormatDateTime (with a set of dates). Besides the sanitizers'
// checks it asserts that only EConvertError is raised and that no result
// holds a NUL byte the format did not.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"

using namespace Kestro::Core;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string format(reinterpret_cast<const char*>(data), size);
  const bool formatHasNul = format.find('\0') != std::string::npos;
  auto checkResult = [&](const std::string& r) { Check(formatHasNul || r.find('\0') == std::string::npos); };

  try {
    checkResult(Format(format, {42, int64_t{-7}, 3.25, "text", 'c', uint64_t{18446744073709551615u}}));
  } catch (const EConvertError&) {
  }
  const double values[] = {0.0, -0.0, 1.0, -1234567.891, 1e-300, 1e300, 0.5, 123456789012345678.0,
                           std::numeric_limits<double>::infinity(), std::nan("")};
  for (double v : values) {
    try {
      checkResult(FormatFloat(format, v));
    } catch (const EConvertError&) {
    }
  }
  const TDateTime dates[] = {0.0, 45000.5, -693593.0, 2958465.99999, 36526.000011574};
  for (TDateTime d : dates) {
    try {
      checkResult(FormatDateTime(format, d));
    } catch (const EConvertError&) {
    }
  }
  return 0;
}
