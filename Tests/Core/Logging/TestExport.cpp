// Text, XML and HTML exports of a logged run.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "Core/Logging/Kestro.Core.Logging.Transformer.h"
#include "Core/Logging/LoggingTestSupport.h"
#include "Platform/FilesTestSupport.h"
#include "TestSupport.h"

namespace LoggingTest {

namespace {

// The exports are compared as raw bytes, so the mark that starts the file has to be part of the
// expected text.
const std::string kBom = "\xEF\xBB\xBF";

// One list "Main" with action "Copy" (completed, 5 min 9 s) and its messages.
std::string WriteCopyRun(IQXLogArchive& a, const std::vector<std::string>& messages, bool result = true,
                         TQXActionStatus status = TQXActionStatus::bsCompleted) {
  a.Receiver_StartBuild("Nightly", At(10, 0, 0), false, "", false, "tester");
  a.Receiver_StartActionList(ListID, "", "Main", 0, 0, At(10, 0, 0));
  // The list and action IDs are the same in every run written here; only the returned run ID tells
  // two runs in one archive apart.
  a.Receiver_StartAction(ActionID(1), ActionID(1), "", ListID, "Copy File", "TCopyFileAction", "Copy", 0, 0, 0,
                         TQXActionStatus::bsRunning, At(10, 0, 0), false);
  for (const std::string& m : messages) a.Receiver_LogMessage(ActionID(1), 0, m, TStatusTag::Information, At(10, 0, 1));
  // With the start at 10:00:00 this end gives the 5 min 9 s that the exports below must show in
  // their own formats.
  a.Receiver_EndAction(ActionID(1), ListID, 0, 0, result, status, At(10, 5, 9), false);
  a.Receiver_EndActionList(ListID, 0, At(10, 5, 9), result);
  // The run is already the latest history item while it is open, so its ID can be read before its
  // end is written.
  std::string id = a.GetLatestBuildHistoryItem()->GetBuildID();
  // A failed run also hands over the ID of its one action; a good run passes an empty string.
  a.Receiver_EndBuild(result, At(10, 5, 9), false, result ? "" : ActionID(1), 0);
  return id;
}

}  // namespace

using Export = TScratch;

TEST_F(Export, TextWithoutRootHoldsOnlyTheTree) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  std::string id = WriteCopyRun(*a, {"done"});
  std::string out = Path("run.txt");
  ASSERT_TRUE(a->ExportBuildLog(TExportFormat::efText, id, "", "/p/Proj.kxp", out, eoIncludeActionOutput));
  // The whole file is compared, so a root heading would fail here. The time takes 10 characters
  // and the action is indented by 4 more, which puts the message, at 14 spaces, right under the
  // word "Action".
  EXPECT_EQ(KestroTest::ReadBytes(out), kBom + "[10:00:00]  Action List : Main\r\n[10:00:00]    Action : Copy [Completed]\r\n" +
                               std::string(14, ' ') + "done\r\n");
  // The same file name is used again: the new export must replace the old text, or the check for
  // the beginning below fails.
  ASSERT_TRUE(a->ExportBuildLog(TExportFormat::efText, id, "", "/p/Proj.kxp", out, eoIncludeXMLRoot));
  std::string withRoot = KestroTest::ReadBytes(out);
  // Searching backwards from position 0 can only match at the very beginning, so this is a prefix
  // test. The start time's value is left open.
  EXPECT_EQ(withRoot.rfind(kBom + "Runvale Project : /p/Proj.kxp\r\nStart Time : ", 0), 0u) << withRoot;
  EXPECT_NE(withRoot.find("\r\n\r\nElapsed Time : 0 hrs, 5 min, 9 sec.\r\n"), std::string::npos) << withRoot;
}

TEST_F(Export, XmlLayoutOfMessagesAndTimes) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  // The second message holds the sequence that would end a CDATA section early. The export is
  // expected to write it as "]>", so the section stays whole.
  std::string id = WriteCopyRun(*a, {"one", "t]]>wo"});
  std::string out = Path("run.xml");
  ASSERT_TRUE(a->ExportBuildLog(TExportFormat::efXML, id, "", "/p/Proj.kxp", out,
                                eoIncludeActionOutput | eoIncludeActionRunTime | eoIncludeXMLRoot));
  std::string xml = KestroTest::ReadBytes(out);
  // The two messages share action, status and time, and are expected as one message element with a
  // line break between their texts.
  EXPECT_NE(xml.find(std::string(6, ' ') + "<message status=\"0\" statusText=\"Information\"  ><![CDATA[one\r\nt]>wo]]>\r\n" +
                     std::string(6, ' ') + "</message>\r\n"),
            std::string::npos)
      << xml;
  // The run time is written as a date and time counted from day zero of TDateTime, 1899-12-30, so
  // 5 min 9 s becomes 18991230 followed by 000509.
  EXPECT_NE(xml.find("runtime=\"18991230000509\" "), std::string::npos);
  EXPECT_NE(xml.find("elapsedtime=\"00h05m09s\" "), std::string::npos);
  EXPECT_EQ(xml.rfind(kBom + "<?xml version = \"1.0\" encoding=\"UTF-8\"?>\r\n<qx6log computerName=\"", 0), 0u);
  EXPECT_NE(xml.find("projectname=\"Nightly\">\r\n  <actionlist name=\"Main\" "), std::string::npos);
  // The closing tag has 9 characters and the line break 2, hence the last 11.
  EXPECT_EQ(xml.substr(xml.size() - 11), "</qx6log>\r\n");
  // An action without recursing: its own element only.
  std::string one = Path("one.xml");
  ASSERT_TRUE(a->ExportBuildLogAction(TExportFormat::efXML, id, "", "", ActionID(1), false, one, 0));
  EXPECT_EQ(KestroTest::ReadBytes(one).find("<actionlist"), std::string::npos);
  EXPECT_NE(KestroTest::ReadBytes(one).find("  <action name=\"Copy\" actionname=\"Copy File\" "), std::string::npos);
  // The file name is passed by reference: it goes in empty and comes back as the path that was
  // chosen, which the test then has to remove itself.
  std::string empty;
  ASSERT_TRUE(a->ExportBuildLog(TExportFormat::efXML, id, "", "", empty, eoIncludeXMLRoot));
  EXPECT_NE(empty.find("/QX"), std::string::npos);  // a temporary file was chosen
  std::remove(empty.c_str());
  // HTML is refused here with an exception; it is made in a second step, by the transformer from
  // an XML export.
  EXPECT_EQ(KestroTest::MessageOf([&] { a->ExportBuildLog(TExportFormat::efHTML, id, "", "", out, 0); }),
            "EArgumentOutOfRangeException: HTML not supported at this level!");
}

TEST_F(Export, ErrorsOnlyAndHiddenActions) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  // One action for each case: visible and good, hidden and good, hidden and failed. The last
  // argument makes the run itself a failed one.
  std::string id = WriteRun(*a, {{"Ok", TQXActionStatus::bsCompleted, {}},
                                 {"Hidden ok", TQXActionStatus::bsCompleted, {}, true},
                                 {"Hidden bad", TQXActionStatus::bsError, {}, true}},
                            false);
  std::string out = Path("run.txt");
  // Without any option a hidden action is left out only if it succeeded; a hidden one that failed
  // is still shown.
  ASSERT_TRUE(a->ExportBuildLog(TExportFormat::efText, id, "", "", out, 0));
  std::string all = KestroTest::ReadBytes(out);
  EXPECT_NE(all.find("Action : Ok [Completed]"), std::string::npos);
  EXPECT_EQ(all.find("Hidden ok"), std::string::npos);
  EXPECT_NE(all.find("Action : Hidden bad [Error]"), std::string::npos);
  ASSERT_TRUE(a->ExportBuildLog(TExportFormat::efText, id, "", "", out, eoErrorActionsOnly | eoIncludeHiddedActions));
  std::string errors = KestroTest::ReadBytes(out);
  EXPECT_EQ(errors.find("Action : Ok"), std::string::npos);
  EXPECT_NE(errors.find("Action : Hidden bad [Error]"), std::string::npos);
}

TEST_F(Export, TransformErrorsAndLiteralParameters) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  std::string id = WriteCopyRun(*a, {"done"});
  std::string xml = Path("run.xml");
  ASSERT_TRUE(a->ExportBuildLog(TExportFormat::efXML, id, "", "", xml, eoIncludeXMLRoot | eoIncludeActionOutput));
  TRef<IQXLogTransformer> t = CreateLogTransformer(nullptr);
  const std::string html = Path("run.html");
  // The XML file exists in this case and the next, so the error can only come from the stylesheet
  // or the format asked for.
  EXPECT_EQ(KestroTest::MessageOf([&] {
              t->Transform(nullptr, html, Path("missing.xsl"), nullptr, 0, TLogExportHtmlTheme::Unset,
                           TLogExportHTMLStyle::Flat, TExportFormat::efHTML, xml);
            }),
            "ExportIOException: Stylesheet not found: " + Path("missing.xsl"));
  EXPECT_EQ(KestroTest::MessageOf([&] {
              t->Transform(nullptr, html, "", nullptr, 0, TLogExportHtmlTheme::Unset, TLogExportHTMLStyle::Flat,
                           TExportFormat::efXML, xml);
            }),
            "Exception: XML is no longer transformed!");
  EXPECT_EQ(KestroTest::MessageOf([&] {
              t->Transform(nullptr, html, "", nullptr, 0, TLogExportHtmlTheme::Unset, TLogExportHTMLStyle::Flat,
                           TExportFormat::efHTML, Path("nothing.xml"));
            }),
            "ExportIOException: XML file not found: " + Path("nothing.xml"));
  // A stylesheet of the user's that shows its parameter: the value arrives as
  // the literal text, not as an expression.
  {
    // The stream is a temporary that closes at the end of the statement, so the stylesheet is
    // completely written before the transformer reads it.
    std::ofstream(Path("mine.xsl"))
        << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:output method=\"text\"/><xsl:param name=\"Title\"/><xsl:param name=\"ErrorsOnly\"/>"
           "<xsl:template match=\"/\">[<xsl:value-of select=\"$Title\"/>][<xsl:value-of select=\"$ErrorsOnly\"/>]"
           "</xsl:template></xsl:stylesheet>";
  }
  TStringList params;
  // The value has both kinds of quotes, which no single XPath 1.0 string literal can hold, so
  // simply wrapping it in quotes would not pass this test.
  params.Add("Title=a'b\"c");
  // An entry without a name must be skipped and must not make the transformation fail.
  params.Add("=ignored");
  // Title comes from the list, while ErrorsOnly is derived from the option flag and arrives as 1.
  ASSERT_TRUE(t->Transform(nullptr, html, Path("mine.xsl"), &params, eoErrorActionsOnly, TLogExportHtmlTheme::Dark,
                           TLogExportHTMLStyle::Flat, TExportFormat::efHTML, xml));
  EXPECT_EQ(KestroTest::ReadBytes(html), "[a'b\"c][1]");
}

// The shipped stylesheets, rendered by a real browser: the visible text of a
// passing and a failing run, with message text shown as text.
TEST_F(Export, HtmlRendersInABrowser) {
  const char* chromium = nullptr;
  // The loop does not stop at the first hit, so the later path wins when both exist.
  for (const char* c : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(c, X_OK) == 0) chromium = c;
  if (!chromium) {
    // A missing browser is a failure in CI, where a skip could go unnoticed, and a skip elsewhere.
    if (getenv("CI")) FAIL() << "chromium is needed in CI (scripts/install-deps.sh installs it)";
    GTEST_SKIP() << "chromium is not installed";
  }
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  std::string good = WriteCopyRun(*a, {"all copied"});
  // If the message were taken as markup, the script would change the page's title, which the last
  // check looks for.
  std::string bad = WriteCopyRun(*a, {"<b>not bold</b> & <script>document.title='hacked'</script>"}, false,
                                 TQXActionStatus::bsError);
  struct TCase {
    std::string Id;
    TLogExportHTMLStyle Style;
    std::vector<std::string> Visible;
  } cases[] = {
      {good, TLogExportHTMLStyle::Flat, {"Run succeeded", "Action List : Main", "Copy", "Completed", "all copied"}},
      {bad, TLogExportHTMLStyle::Tree,
       {"Run failed", "Action List : Main", "Copy", "Error",
        "<b>not bold</b> & <script>document.title='hacked'</script>"}},
  };
  for (const TCase& c : cases) {
    std::string xml = Path("run.xml"), html = Path("run.html");
    ASSERT_TRUE(a->ExportBuildLog(TExportFormat::efXML, c.Id, "", "/p/Proj.kxp", xml,
                                  eoIncludeXMLRoot | eoIncludeActionOutput | eoIncludeHeading | eoIncludeSummary));
    TRef<IQXLogTransformer> t = CreateLogTransformer(nullptr);
    ASSERT_TRUE(t->Transform(nullptr, html, "", nullptr,
                             eoIncludeActionOutput | eoIncludeHeading | eoIncludeSummary, TLogExportHtmlTheme::Light,
                             c.Style, TExportFormat::efHTML, xml));
    // The page's visible text, as the browser lays it out.
    std::string run = std::string(chromium) +
                      " --headless --no-sandbox --disable-gpu --disable-background-networking --disable-extensions "
                      "--user-data-dir=" + Path("profile") + " --dump-dom file://" + html + " 2>/dev/null";
    // The browser prints the DOM after loading the page, so effects of a script that ran would
    // show in it. Its profile lies in the scratch folder.
    FILE* p = popen(run.c_str(), "r");
    ASSERT_TRUE(p);
    std::string dom;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) dom.append(buf, n);
    // The output is read to its end first; closing earlier could cut the browser off while it
    // still writes and spoil its exit status.
    ASSERT_EQ(pclose(p), 0);
    // The DOM as the browser built it: message markup stayed text (escaped
    // again in the dump) and no script of the message ran.
    std::string text = std::regex_replace(dom, std::regex("<[^>]*>"), " ");
    // Tags were stripped before this unescaping, or the message's own "<b>" would go with them.
    // The ampersand comes last: "&amp;lt;" must end as "&lt;", not as "<". Moving past each
    // replacement keeps it from being scanned again.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      size_t pos = 0;
      while ((pos = text.find(from, pos)) != std::string::npos) text.replace(pos, from.size(), to), pos += to.size();
    }
    for (const std::string& v : c.Visible) EXPECT_NE(text.find(v), std::string::npos) << v << "\n" << dom;
    // These two search the raw dump, where message text is still escaped, so a match would mean a
    // real element or a changed title.
    EXPECT_EQ(dom.find("<b>not bold</b>"), std::string::npos);
    EXPECT_EQ(dom.find("hacked</title>"), std::string::npos);
  }
}

}  // namespace LoggingTest
