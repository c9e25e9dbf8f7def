// Unit-test result XML, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Core/CustomActions/Kestro.Core.CustomActions.UnitTestXML.h"

namespace Kestro::Core::Testing {
namespace {

// Compares whole strings, so attribute order, the spaces between elements, escaping and number
// format are all pinned, and a change to any of them fails here.
TEST(UnitTestXML, ResultAndRunElements) {
  TQXUnitTestResult passed;
  passed.Result = true;
  passed.Executed = true;
  passed.Name = "Say \"hi\" & go";
  // A raw "]]>" would close the CDATA section early; the expected text holds "]>" instead, so one
  // bracket is dropped from the message.
  passed.Message = "a ]]> b";
  passed.StackTrace = "at x";
  passed.Time = 12;
  // The last argument is milliseconds, written padded to three digits: 4 becomes ".004" and 0
  // becomes ".000".
  passed.StartTime = EncodeDateTime(2024, 3, 5, 9, 7, 3, 4);
  passed.EndTime = EncodeDateTime(2024, 3, 5, 9, 7, 4, 0);
  EXPECT_EQ(passed.AsXmlString(),
            "<QXUnitTestResult Name=\"Say &quot;hi&quot; &amp; go\" Executed=\"true\" Result=\"true\" Time=\"12\" "
            "StartTime=\"2024-03-05T09:07:03.004\" EndTime=\"2024-03-05T09:07:04.000\"> "
            "<Message><![CDATA[a ]> b]]></Message> <StackTrace><![CDATA[at x]]></StackTrace></QXUnitTestResult>");

  // Executed is left unset, so this result counts as not run and its time of 99 stays out of the
  // duration: 12 + 3 = 15. TotalRun still includes it, giving 3.
  TQXUnitTestResult skipped;
  skipped.Name = "later";
  skipped.Time = 99;
  // The copy keeps Executed true, so clearing Result makes it a failure and not a skipped test.
  TQXUnitTestResult failed = passed;
  failed.Result = false;
  failed.Time = 3;
  TQXUnitTestRun run = GetResultsTotal({passed, skipped, failed}, "Suite");
  EXPECT_EQ(run.TotalRun, 3);
  EXPECT_EQ(run.TotalNotRun, 1);
  EXPECT_EQ(run.TotalPassed, 1);
  EXPECT_EQ(run.TotalFailed, 1);
  EXPECT_EQ(run.TotalDuration, 15.0);
  std::string xml = run.AsXmlString();
  // The 9 is the length of "<Results>", which keeps the opening tag in the compared prefix.
  EXPECT_EQ(xml.substr(0, xml.find("<Results>") + 9),
            "<QXUnitTestRun Name=\"Suite\" TotalRun=\"3\" TotalNotRun=\"1\" TotalPassed=\"1\" TotalFailed=\"1\" "
            "TotalDuration=\"15\"><Results>");
  EXPECT_EQ(xml.substr(xml.size() - 26), "</Results></QXUnitTestRun>");

  EXPECT_EQ(GetResultsTotal({}, "Empty").AsXmlString(),
            "<QXUnitTestRun Name=\"Empty\" TotalRun=\"0\" TotalNotRun=\"0\" TotalPassed=\"0\" TotalFailed=\"0\" "
            "TotalDuration=\"0\"><Results></Results></QXUnitTestRun>");
}

TEST(UnitTestXML, SavedThroughAReplacedFile) {
  std::filesystem::path dir = std::filesystem::path(KESTRO_TEST_BINARY_DIR) / "unittestxml";
  std::filesystem::create_directories(dir);
  // Nothing deletes this file, so a repeated run saves over the results of the one before.
  std::string file = (dir / "results.xml").string();
  TQXUnitTestRun run = GetResultsTotal({}, "Saved");
  run.SaveToFile(file);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), run.AsXmlString());
  // The "missing" folder is never created, and the save must throw and not create it or fail
  // silently.
  EXPECT_THROW(run.SaveToFile((dir / "missing" / "results.xml").string()), Exception);
}

}  // namespace
}  // namespace Kestro::Core::Testing
