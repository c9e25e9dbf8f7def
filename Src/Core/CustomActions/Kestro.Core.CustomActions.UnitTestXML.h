// Unit-test results as XML: one record per test, a run that totals a list
// of them, and the XML text of both (a fragment without a declaration). Used
// by actions of packages that run unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.DateTime.h"

namespace Kestro::Core {

struct TQXUnitTestResult {
  bool Result = false;
  bool Executed = false;
  std::string Name;
  std::string Message;
  std::string StackTrace;
  int64_t Time = 0;
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  // One "QXUnitTestResult" element on one line.
  std::string AsXmlString() const;
};

using TQXArrayOfNUnitTestResult = std::vector<TQXUnitTestResult>;

class TQXUnitTestRun {
 public:
  // A copy of the results; totals 0.
  explicit TQXUnitTestRun(TQXArrayOfNUnitTestResult results) : Results(std::move(results)) {}
  std::string Name;
  int32_t TotalRun = 0;
  int32_t TotalNotRun = 0;
  int32_t TotalPassed = 0;
  int32_t TotalFailed = 0;
  double TotalDuration = 0;
  TQXArrayOfNUnitTestResult Results;
  // The "QXUnitTestRun" element with every result element.
  std::string AsXmlString() const;
  // Writes AsXmlString to a file through a temporary file that replaces it;
  // raises EOSError naming the file and the reason when that fails (the old file stays).
  void SaveToFile(const std::string& fileName) const;
};

// A new run named `name` with the totals of `results`.
TQXUnitTestRun GetResultsTotal(const TQXArrayOfNUnitTestResult& results, const std::string& name);

}  // namespace Kestro::Core
