/*
 * Builds unit-test XML by appending strings, with no XML writer behind it. GetResultsTotal copies
 * the results into a run and fills in the totals; the run's AsXmlString then writes those stored
 * totals and appends the text of each result in list order, and SaveToFile writes that text out.
 * The totals are not computed while writing, so a run constructed directly shows 0 until someone
 * sets them.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.UnitTestXML.h"

#include <cstdio>
#include <cstring>

#include "Core/Utils/Kestro.Core.Utils.XML.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

namespace {

// yyyy-mm-ddThh:nn:ss.zzz whatever the format settings.
std::string IsoTime(TDateTime value) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
  return buf;
}

// Puts the value between the quotes as it stands, so free text such as a name has to be escaped by
// the caller first. The leading blank lets calls be appended one after another.
std::string Attribute(const char* name, const std::string& value) { return std::string(" ") + name + "=\"" + value + "\""; }

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string TQXUnitTestResult::AsXmlString() const {
  std::string xml = "<QXUnitTestResult";
  xml += Attribute("Name", EscapeForXML(Name, true, false));
  xml += Attribute("Executed", BoolText(Executed));
  xml += Attribute("Result", BoolText(Result));
  xml += Attribute("Time", std::to_string(Time));
  xml += Attribute("StartTime", IsoTime(StartTime));
  xml += Attribute("EndTime", IsoTime(EndTime));
  xml += "> <Message><![CDATA[" + EscapeForXML(Message, false, true) + "]]></Message>";
  xml += " <StackTrace><![CDATA[" + EscapeForXML(StackTrace, false, true) + "]]></StackTrace>";
  xml += "</QXUnitTestResult>";
  return xml;
}

std::string TQXUnitTestRun::AsXmlString() const {
  std::string xml = "<QXUnitTestRun";
  xml += Attribute("Name", EscapeForXML(Name, true, false));
  xml += Attribute("TotalRun", std::to_string(TotalRun));
  xml += Attribute("TotalNotRun", std::to_string(TotalNotRun));
  xml += Attribute("TotalPassed", std::to_string(TotalPassed));
  xml += Attribute("TotalFailed", std::to_string(TotalFailed));
  xml += Attribute("TotalDuration", FloatToStr(TotalDuration));
  xml += "><Results>";
  for (const auto& r : Results) xml += r.AsXmlString();
  xml += "</Results></QXUnitTestRun>";
  return xml;
}

void TQXUnitTestRun::SaveToFile(const std::string& fileName) const {
  // A non-zero return is an error number, which strerror turns into the reason.
  if (int error = ReplaceFileContents(fileName, AsXmlString()))
    throw EOSError("Cannot write unit-test results to " + fileName + ": " + std::strerror(error));
}

TQXUnitTestRun GetResultsTotal(const TQXArrayOfNUnitTestResult& results, const std::string& name) {
  TQXUnitTestRun run(results);
  run.Name = name;
  for (const auto& r : results) {
    // A test that was not executed counts here only: its Result and Time are ignored.
    if (!r.Executed) {
      ++run.TotalNotRun;
      continue;
    }
    run.TotalDuration += static_cast<double>(r.Time);
    if (r.Result)
      ++run.TotalPassed;
    else
      ++run.TotalFailed;
  }
  // Equals the number of results, those not executed included: 3 passed, 1 failed and 1 not
  // executed give 5.
  run.TotalRun = run.TotalPassed + run.TotalFailed + run.TotalNotRun;
  return run;
}

}  // namespace Kestro::Core
