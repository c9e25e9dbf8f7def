// The breakpoints file (".rvpbrk").
#include <gtest/gtest.h>

#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Project/Kestro.Core.Project.DebuggingInfo.h"
#include "Core/Project/ProjectTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// The defaults of a new breakpoint are all overwritten here, so a test that needs them makes a
// TActionBreakPoint directly.
TRef<IActionBreakPoint> NewBreakPoint(const std::string& id, bool enabled, const std::string& condition,
                                      const std::string& language, int32_t passCount) {
  TRef<IActionBreakPoint> bp = MakeObject<TActionBreakPoint>();
  bp->SetActionID(id);
  bp->SetEnabled(enabled);
  bp->SetCondition(condition);
  bp->SetConditionLang(language);
  bp->SetPassCount(passCount);
  return bp;
}

}  // namespace

// Writes two breakpoints that differ in each field, checks the raw bytes, then reads them with a
// second object.
TEST(DebuggingInfo, SaveAndLoadKeepEveryValue) {
  TTempFolder dir;
  TProjectDebuggingInfo info(dir.File("p.rvp5"));
  // The project's extension is replaced, not added to: p.rvp5 gives p.rvpbrk in the same folder.
  EXPECT_EQ(info.FileName(), dir.File("p.rvpbrk"));
  TRef<IActionBreakPointList> list = MakeObject<TActionBreakPointList>();
  // The condition holds the characters XML has to escape: a less-than sign, an ampersand and
  // double quotes.
  list->Add(NewBreakPoint("{A}", true, "x < 3 & y = \"z\"", "VBScript", 2));
  list->Add(NewBreakPoint("{B}", false, "", "JavaScript", 0));
  info.SetBreakpoints(list);
  // Replacing the list marks the object modified, and a successful Save clears the mark.
  EXPECT_TRUE(info.GetModified());
  info.Save();
  EXPECT_FALSE(info.GetModified());
  std::string raw = ReadBytes(dir.File("p.rvpbrk"));
  // The condition is escaped twice in the file: "<" first becomes "&lt;", and the ampersand of
  // that becomes "&amp;", giving "&amp;lt;". Load has to undo both steps, so changing only one
  // side would break existing files.
  EXPECT_NE(raw.find("x &amp;lt; 3 &amp;amp; y = &amp;quot;z&amp;quot;"), std::string::npos) << raw;
  // True is written as -1, not as 1 or "true".
  EXPECT_NE(raw.find("<enabled>-1</enabled>"), std::string::npos);
  EXPECT_NE(raw.find("<passcount>2</passcount>"), std::string::npos);

  // A fresh object on the same path, so the values below can only come from the file.
  TProjectDebuggingInfo back(dir.File("p.rvp5"));
  back.Load();
  TRef<IActionBreakPointList> read = back.GetBreakpoints();
  ASSERT_EQ(read->GetCount(), 2);
  TRef<IActionBreakPoint> a = read->GetByIndex(0);
  EXPECT_EQ(a->GetActionID(), "{A}");
  EXPECT_TRUE(a->GetEnabled());
  EXPECT_EQ(a->GetCondition(), "x < 3 & y = \"z\"");
  EXPECT_EQ(a->GetConditionLang(), "VBScript");
  EXPECT_EQ(a->GetPassCount(), 2);
  EXPECT_FALSE(read->GetByIndex(1)->GetEnabled());
}

// Load is lenient about single values: odd or absent ones fall back and no breakpoint is dropped,
// so all five elements are counted.
TEST(DebuggingInfo, HandWrittenValuesAndMissingElements) {
  TTempFolder dir;
  WriteBytes(dir.File("p.rvpbrk"),
            "<project><breakpoints>"
            "<breakpoint><actionid>{1}</actionid><enabled>0</enabled><passcount>abc</passcount></breakpoint>"
            "<breakpoint><actionid>{2}</actionid><enabled>True</enabled></breakpoint>"
            "<breakpoint><actionid>{3}</actionid><enabled></enabled></breakpoint>"
            "<breakpoint><actionid>{4}</actionid><enabled>-1</enabled><condition>a\nb</condition></breakpoint>"
            "<breakpoint/>"
            "</breakpoints></project>");
  TProjectDebuggingInfo info(dir.File("p.rvp5"));
  info.Load();
  TRef<IActionBreakPointList> list = info.GetBreakpoints();
  ASSERT_EQ(list->GetCount(), 5);
  EXPECT_FALSE(list->GetByIndex(0)->GetEnabled());
  // "abc" is no number and reads as 0 instead of failing the load.
  EXPECT_EQ(list->GetByIndex(0)->GetPassCount(), 0);
  EXPECT_TRUE(list->GetByIndex(1)->GetEnabled());
  // An empty element counts as enabled; of the four written values only "0" turns the breakpoint
  // off.
  EXPECT_TRUE(list->GetByIndex(2)->GetEnabled());
  EXPECT_TRUE(list->GetByIndex(3)->GetEnabled());
  // The single LF in the file comes back as CR LF.
  EXPECT_EQ(list->GetByIndex(3)->GetCondition(), "a\r\nb");
  // A breakpoint without child elements has the values of a new one.
  TRef<IActionBreakPoint> fresh = MakeObject<TActionBreakPoint>();
  // Compared with a new object instead of fixed values, so the test still holds if the defaults
  // change.
  EXPECT_EQ(list->GetByIndex(4)->GetEnabled(), fresh->GetEnabled());
  EXPECT_EQ(list->GetByIndex(4)->GetConditionLang(), fresh->GetConditionLang());
}

// A file that is absent is normal, while one that is present but unreadable is an error that
// leaves the loaded list alone.
TEST(DebuggingInfo, EmptyListNoFileAndDamagedFiles) {
  TTempFolder dir;
  TProjectDebuggingInfo info(dir.File("p.rvp5"));
  info.Load();  // no file: nothing happens
  EXPECT_EQ(info.GetBreakpoints()->GetCount(), 0);
  // Saving an empty list still writes a well-formed file with its root element.
  info.Save();
  TXmlDocument doc = TXmlDocument::Create();
  ASSERT_TRUE(doc.Load(dir.File("p.rvpbrk")));
  EXPECT_EQ(doc.DocumentElement().NodeName(), "project");
  ASSERT_EQ(doc.SelectNodes("/project/*").size(), 1u);
  EXPECT_EQ(doc.SelectNodes("/project/breakpoints/*").size(), 0u);

  // Put in memory only, as a marker that each failing load below must leave in place.
  info.GetBreakpoints()->Add(NewBreakPoint("{KEEP}", true, "", "", 0));
  // An unclosed document, a file of zero bytes and text that is not XML. The zero-byte file fails,
  // unlike the absent file above.
  for (const char* bytes : {"<project><breakpoints>", "", "garbage"}) {
    WriteBytes(dir.File("p.rvpbrk"), bytes);
    std::string message = KestroTest::MessageOf([&] { info.Load(); });
    // rfind with start 0 compares only the beginning; what follows the prefix is the cause of the
    // failure and is left open.
    EXPECT_EQ(message.rfind("Exception: Error loading project debugging information file (" + dir.File("p.rvpbrk") +
                                "): ",
                            0),
              0u)
        << message;
    // Still one entry: a failed load neither clears the list nor adds to it.
    ASSERT_EQ(info.GetBreakpoints()->GetCount(), 1);
  }

  // Without a project path there is no file name; Save and Load must then return without throwing.
  TProjectDebuggingInfo nameless("");
  nameless.Save();
  nameless.Load();
  EXPECT_EQ(nameless.FileName(), "");
}
