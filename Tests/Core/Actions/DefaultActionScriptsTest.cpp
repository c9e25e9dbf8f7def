// Default script bodies from "DefaultActionScripts.xml".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Core/Actions/Kestro.Core.Actions.DefaultActionScripts.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core::Testing {
namespace {

// Gives an empty folder below the test binary directory. Removing it first keeps files of an
// earlier run from deciding a test, and a different `name` per test keeps the tests apart.
std::string Folder(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(KESTRO_TEST_BINARY_DIR) / "defaultscripts" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before
// LoadFrom reads it. A second call for the same folder replaces the earlier content.
void Write(const std::string& folder, const std::string& text) {
  std::ofstream(folder + "/DefaultActionScripts.xml", std::ios::binary) << text;
}

TEST(DefaultActionScripts, LooksUpByExactNames) {
  std::string dir = Folder("good");
  Write(dir,
        "<defaultscripts>"
        "<scripts language=\"JavaScript\"><action type=\"StandardAction\">"
        "<script name=\"OnRetry\"><![CDATA[return true;]]></script>"
        "<script name=\"OnRetry\"><![CDATA[second]]></script>"
        "<script name=\"Plain\">no cdata</script>"
        "<script name='Say \"hi\"'><![CDATA[quoted]]></script>"
        "</action></scripts></defaultscripts>");
  TRef<IQXDefaultActionScriptProvider> p = Actions::DefaultActionScripts::LoadFrom(dir);
  // Two scripts are named "OnRetry"; the first in document order wins.
  EXPECT_EQ(p->GetDefaultScript("JavaScript", "StandardAction", "OnRetry"), "return true;");
  // The language differs only in letter case and still finds nothing: a miss gives an empty text,
  // not an exception.
  EXPECT_EQ(p->GetDefaultScript("javascript", "StandardAction", "OnRetry"), "");
  EXPECT_EQ(p->GetDefaultScript("JavaScript", "IteratorAction", "OnRetry"), "");
  // The entry exists, but its text stands outside a CDATA section and is not taken.
  EXPECT_EQ(p->GetDefaultScript("JavaScript", "StandardAction", "Plain"), "");
  // A quote inside a value is matched as text, not taken as part of a query.
  EXPECT_EQ(p->GetDefaultScript("JavaScript", "StandardAction", "Say \"hi\""), "quoted");
}

TEST(DefaultActionScripts, MissingOrDamagedFilesRaise) {
  std::string dir = Folder("bad");
  try {
    // The folder is still empty here, so this is the missing-file case.
    Actions::DefaultActionScripts::LoadFrom(dir);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("Error loading DefaultActionScripts.xml : ", 0), 0u) << e.Message();
  }
  // Both elements stay unclosed, so the file exists but is not well-formed XML.
  Write(dir, "<defaultscripts><scripts>");
  EXPECT_THROW(Actions::DefaultActionScripts::LoadFrom(dir), Exception);
  // A root without any scripts is valid: loading succeeds and lookups give an empty text.
  Write(dir, "<defaultscripts/>");
  EXPECT_EQ(Actions::DefaultActionScripts::LoadFrom(dir)->GetDefaultScript("a", "b", "c"), "");
}

}  // namespace
}  // namespace Kestro::Core::Testing
