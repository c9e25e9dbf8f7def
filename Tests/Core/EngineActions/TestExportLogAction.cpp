// Export Log to File: the settings loading settles, the export options built
// from the properties, validation, and runs through the real engine that
// export their own log while they run (whole run, an action list without its
// root element, and an export error that fails only the action).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "Core/EngineActions/Kestro.Core.EngineActions.ExportLogAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"
#include "Core/Logging/Kestro.Core.Logging.Archive.h"
#include "Core/Logging/Kestro.Core.Logging.History.h"
#include "Core/Logging/Kestro.Core.Logging.Receiver.h"
#include "Core/Logging/Kestro.Core.Logging.Transformer.h"
#include "Core/Logging/LoggingTestSupport.h"
#include "Platform/FilesTestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;
namespace fs = std::filesystem;

// Each case sets the template and style as a file would hold them, then calls Loaded, which
// rewrites both. The exact name "ConvertLogToHTML.xsl" is cleared and gives Flat, and any other
// name is kept and forces Custom. The lower-case spelling shows that the comparison respects
// letter case. An empty template leaves the stored style, here Tree, untouched.
TEST(ExportLogAction, LoadingSettlesTheStyleFromTheTemplate) {
  struct TCase {
    std::string Template;
    TLogExportHTMLStyle Style;
    std::string TemplateAfter;
    TLogExportHTMLStyle StyleAfter;
  } cases[] = {
      {"ConvertLogToHTML.xsl", TLogExportHTMLStyle::Tree, "", TLogExportHTMLStyle::Flat},
      {"convertlogtohtml.xsl", TLogExportHTMLStyle::Tree, "convertlogtohtml.xsl", TLogExportHTMLStyle::Custom},
      {"/srv/mine.xsl", TLogExportHTMLStyle::Flat, "/srv/mine.xsl", TLogExportHTMLStyle::Custom},
      {"", TLogExportHTMLStyle::Tree, "", TLogExportHTMLStyle::Tree},
  };
  for (const TCase& c : cases) {
    auto a = MakeObject<TExportLogAction>();
    a->TemplateFile = c.Template;
    a->HTMLStyle = c.Style;
    a->Loaded();
    EXPECT_EQ(a->TemplateFile, c.TemplateAfter) << c.Template;
    EXPECT_EQ(a->HTMLStyle, c.StyleAfter) << c.Template;
  }
}

TEST(ExportLogAction, OptionsDescriptionAndValidation) {
  auto a = MakeObject<TExportLogAction>();
  // The position in this array is the option's bit number, so the order matters. The null entry
  // holds place 7; without it, IncludeSummary and those after it would be checked one bit too low.
  bool TCustomExportLogAction::*flags[] = {
      &TCustomExportLogAction::ErrorActionsOnly,       &TCustomExportLogAction::IncludeHiddenActions,
      &TCustomExportLogAction::IncludeOutput,          &TCustomExportLogAction::IncludeActionType,
      &TCustomExportLogAction::IncludeActionStartTime, &TCustomExportLogAction::IncludeActionEndTime,
      &TCustomExportLogAction::IncludeActionRunTime,   nullptr /* root: added by the export */,
      &TCustomExportLogAction::IncludeSummary,         &TCustomExportLogAction::IncludeHeading,
      &TCustomExportLogAction::ExportFromRoot,         &TCustomExportLogAction::ExportFromParentTarget,
      &TCustomExportLogAction::IncludeLineNumbers,     &TCustomExportLogAction::IncludeSearch};
  // Starts from no options at all, so that a flag that is on by default cannot add its bit to the
  // checks below.
  for (auto f : flags)
    if (f) a.Get()->*f = false;
  EXPECT_EQ(a->ExportOptions(), 0);
  for (size_t bit = 0; bit < std::size(flags); ++bit) {
    if (!flags[bit]) continue;
    a.Get()->*flags[bit] = true;
    // Exactly one bit may be set: IncludeSummary at index 8, for example, must give 256.
    EXPECT_EQ(a->ExportOptions(), 1u << bit) << bit;
    // Switched off again so that the next flag is measured alone.
    a.Get()->*flags[bit] = false;
  }
  a->ExportFormat = TExportFormat::efText;
  a->OutputFile = "/tmp/out.txt";
  EXPECT_EQ(a->GetDescription(), "Export log as Text to file: /tmp/out.txt");

  a->OutputFile.clear();
  auto errors = MakeObject<TQXActionValidateErrorList>();
  // Validation adds to the list it is given; the entry's text has the form property name, equals
  // sign, message.
  a->InternalValidate(nullptr, TRef<IQXActionValidateErrorList>(errors), false);
  ASSERT_EQ(errors->GetErrorCount(), 1);
  EXPECT_EQ(errors->GetValidationErrors(0)->GetErrors()[0], "Output File=An output file has not been specified");
}

// Actions run in the order they are added, so each exporter reads a log that is still being
// written, with "first step" already in it and "last step" yet to come.
TEST(ExportLogAction, ARunExportsItsOwnLog) {
  EnsureFlowEnvironment();
  LoggingTest::EnsureLogServices();
  Actions::Register::RegisterCoreActions();
  TTempFolder dir;
  TTestProject p;
  // The exporters read this log, so without an open one the checks below would mean nothing, and
  // the test stops here.
  ASSERT_TRUE(p.App->GetLogFile() && p.App->GetLogFile()->GetIsOpen());  // a temporary log
  p.Add("first step");
  auto whole = AddTo<TExportLogAction>(Root(p));
  whole->OutputFile = dir.File("whole.txt");
  whole->ExportFormat = TExportFormat::efText;
  whole->IncludeOutput = true;
  auto list = AddTo<TExportLogAction>(Root(p));
  list->OutputFile = dir.File("list.xml");
  list->ExportFormat = TExportFormat::efXML;
  list->ExportFragment = TExportFragment::expActionList;
  // The fragment is picked by the list's ID, not by its name, so the ID is taken from the project
  // under test.
  list->ActionListID = p.Default->GetTargetID();
  list->NoHeaderForFragment = true;
  auto broken = AddTo<TExportLogAction>(Root(p));
  broken->OutputFile = dir.File("broken.html");
  broken->ExportFormat = TExportFormat::efHTML;
  // This file is never created, which makes the export fail when it looks for its stylesheet.
  broken->TemplateFile = dir.File("missing.xsl");
  // Without this the failure would end the run before "last step", which the final check looks
  // for.
  broken->SetIgnoreFailure(true);
  p.Add("last step");

  // Attached before the run starts so that the messages of the first actions are recorded too.
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  // The recorded lines are read only once this message has arrived; reading earlier could miss the
  // end of the run.
  rec.WaitFor("1402");
  const std::string text = Join(rec.Lines());

  // The whole run up to the exporting action, with its output.
  const std::string whole_ = ReadBytes(dir.File("whole.txt"));
  EXPECT_NE(whole_.find("Action List : Default"), std::string::npos) << whole_;
  EXPECT_NE(whole_.find("Echo first step"), std::string::npos) << whole_;
  // The export is a snapshot taken while its own action runs, so a later action must not show up
  // in it.
  EXPECT_EQ(whole_.find("last step"), std::string::npos) << whole_;
  EXPECT_NE(text.find("Exporting log to file: " + dir.File("whole.txt")), std::string::npos) << text;

  // The list's fragment without the XML root.
  const std::string listXml = ReadBytes(dir.File("list.xml"));
  EXPECT_EQ(listXml.find("<qx6log"), std::string::npos) << listXml;
  EXPECT_NE(listXml.find("<actionlist name=\"Default\""), std::string::npos) << listXml;

  // A missing stylesheet fails the action (its failure ignored here), not the run.
  EXPECT_NE(text.find("Using alternative template file: " + dir.File("missing.xsl")), std::string::npos);
  EXPECT_NE(text.find("Error Exporting Log : Stylesheet not found: " + dir.File("missing.xsl")), std::string::npos)
      << text;
  // The failed export must not leave an empty or partial output file behind.
  EXPECT_FALSE(fs::exists(dir.File("broken.html")));
  EXPECT_NE(text.find("Echo last step"), std::string::npos) << text;
}

// An export that cannot be made fails the action with one line that names
// the reason (never as an engine fault), writes nothing, and the run goes on:
// a folder that does not exist, no output file, and a run that records no
// log.
TEST(ExportLogAction, ExportsThatCannotBeMadeFailWithTheirReason) {
  EnsureFlowEnvironment();
  LoggingTest::EnsureLogServices();
  Actions::Register::RegisterCoreActions();
  TTempFolder dir;
  struct TCase {
    std::string OutputFile;
    bool Recorded;
    std::string Error;
  };
  // The expected errors are complete texts, and each names the path concerned where there is one.
  // The last case has a usable path, so only the absent log can make it fail.
  const TCase cases[] = {
      {dir.File("no/such/folder/out.xml"), true,
       "Error Exporting Log : Cannot create file \"" + dir.File("no/such/folder/out.xml") +
           "\". No such file or directory"},
      {"", true, "Error Exporting Log : No output file was given, so nothing was exported."},
      {dir.File("out.xml"), false,
       "Error Exporting Log : Cannot export the log to \"" + dir.File("out.xml") +
           "\": this run records no log (it runs without a log file)."},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    // Detaching the archive before the run leaves the exporter without a log to read.
    if (!c.Recorded) p.App->GetLogReceiver()->SetArchive(nullptr);
    auto exporter = AddTo<TExportLogAction>(Root(p));
    exporter->OutputFile = c.OutputFile;
    // Turns the failure into an ignored one: the action ends with result=1 and bsErrorIgnored, and
    // "after" still runs.
    exporter->SetIgnoreFailure(true);
    p.Add("after");
    TChannelRecorder rec(p.App->GetActionMessageChannel());
    // Gives the exporter's object ID a fixed name in the recorded lines, so that the ActionEnd
    // check can match plain text.
    rec.Names = {{exporter->GetObjectID(), "Export"}};
    TTestHost host(p);
    host.RunToEnd();
    rec.WaitFor("1402");
    const std::string text = Join(rec.Lines());
    // Collects the error lines without their prefix; "1423 Status Error " is 18 characters long,
    // hence substr(18).
    std::vector<std::string> errors;
    for (const auto& line : rec.Lines())
      if (line.rfind("1423 Status Error ", 0) == 0) errors.push_back(line.substr(18));
    // Comparing the whole vector also proves that there is exactly one error, where a text search
    // would miss a second.
    EXPECT_EQ(errors, std::vector<std::string>{c.Error}) << text;
    EXPECT_NE(text.find("141F ActionEnd Export result=1 bsErrorIgnored"), std::string::npos) << text;
    EXPECT_NE(text.find("Echo after"), std::string::npos) << text;
    // The cases share one folder, so a file left by one of them would make this check fail in the
    // later ones as well.
    EXPECT_TRUE(fs::is_empty(dir.Path())) << c.OutputFile;
  }
}
