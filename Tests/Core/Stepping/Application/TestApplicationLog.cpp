// The run-history log of an application instance: the log file name rule
// (older names, the ".rvlcfg" redirection), the check before opening, the
// temporary log, and the exports of the current run.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "Core/Logging/Kestro.Core.Logging.Archive.h"
#include "Core/Logging/Kestro.Core.Logging.History.h"
#include "Core/Logging/Kestro.Core.Logging.Receiver.h"
#include "Core/Logging/Kestro.Core.Logging.Transformer.h"
#include "Core/Logging/LoggingTestSupport.h"
#include "Core/Stepping/RunSupport.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/Utils/Kestro.Core.Utils.Windows.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "TestSupport.h"

namespace KestroTest {

namespace fs = std::filesystem;

namespace {

const std::string kList = "{11111111-1111-1111-1111-111111111111}";
const std::string kAction = "{AAAAAAAA-0000-0000-0000-000000000001}";

// One run with one action list and one action written straight to the archive.
void WriteRun(IQXLogArchive& a, const std::string& message) {
  const TDateTime t = EncodeDateTime(2024, 3, 4, 10, 0, 0, 0);
  a.Receiver_StartBuild("Nightly", t, false, "", false, "tester");
  a.Receiver_StartActionList(kList, "", "Main", 0, 0, t);
  a.Receiver_StartAction(kAction, kAction, "", kList, "Copy File", "TCopyFileAction", "Copy <files>", 0, 0, 0,
                         TQXActionStatus::bsRunning, t, false);
  a.Receiver_LogMessage(kAction, 0, message, TStatusTag::Error, t);
  a.Receiver_EndAction(kAction, kList, 0, 0, false, TQXActionStatus::bsError, t, false);
  a.Receiver_EndActionList(kList, 0, t, false);
  a.Receiver_EndBuild(false, t, false, kAction, 0);
}

class AppLog : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureRunEnvironment();
    LoggingTest::EnsureLogServices();
    FDir = fs::temp_directory_path() /
           ("kestro-applog-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    App = NewApplicationInstance(false);
    App->NewProject();
    Files = App.As<IQXApplicationLogFiles>();
  }
  void TearDown() override {
    Files = nullptr;
    App = nullptr;
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }

  fs::path FDir;
  TRef<IQXApplicationInstance> App;
  TRef<IQXApplicationLogFiles> Files;
};

}  // namespace

TEST_F(AppLog, LogFileNameBesideTheProjectOrUnderTheOlderRule) {
  ASSERT_TRUE(Files);
  EXPECT_EQ(Files->GetLogFileName(TProjectFileVersion::pfInvalid, TProjectLogMode::Load), "");
  std::string error = "x";
  EXPECT_TRUE(Files->PreCheckProjectLogfile("", error));
  EXPECT_EQ(error, "");

  App->SetProjectFileName(Path("My Proj-1.rvp5"));
  struct TCase {
    TProjectFileVersion Version;
    std::string Expected;
  } cases[] = {
      {TProjectFileVersion::pfInvalid, Path("My Proj-1.log5")},
      {TProjectFileVersion::rv5, Path("My Proj-1.log5")},
      {TProjectFileVersion::rv4, Path("My Proj-1.log4")},
      {TProjectFileVersion::rv1, Path("My Proj-1.log4")},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Files->GetLogFileName(c.Version, TProjectLogMode::Load), c.Expected) << static_cast<int>(c.Version);
  // A log named under the older rule (blanks and dashes replaced) is used.
  { std::ofstream(Path("My_Proj_1.log5")) << ""; }
  EXPECT_EQ(Files->GetLogFileName(TProjectFileVersion::pfInvalid, TProjectLogMode::Load), Path("My_Proj_1.log5"));
}

TEST_F(AppLog, ConfigFileRedirectsTheLogFolder) {
  App->SetProjectFileName(Path("P.rvp5"));
  { std::ofstream(Path("blocker")) << "a file, not a folder"; }
  const std::string mine = TWindowsUtils::MachineName();
  const std::string user = TWindowsUtils::WindowsUserID();
  {
    std::ofstream cfg(Path("P.rvlcfg"));
    cfg << "[" << mine << "]\n"
        << user << "=" << Path("blocker/sub") << "\n"  // cannot be made: passed over
        << "default=\n"                                 // empty: passed over
        << "[default]\n"
        << user << "=" << Path("logs/mine") << "\n"
        << "default=" << Path("logs/all") << "\n";
  }
  EXPECT_EQ(Files->GetLogFileName(TProjectFileVersion::pfInvalid, TProjectLogMode::UseConfig),
            Path("logs/mine/P.log5"));
  EXPECT_TRUE(fs::is_directory(Path("logs/mine")));
  // Only UseConfig reads the file.
  EXPECT_EQ(Files->GetLogFileName(TProjectFileVersion::pfInvalid, TProjectLogMode::Load), Path("P.log5"));
}

// A host loads a project whose folder's name holds "%" or "$(" with its run
// history beside it: the project's path is data, never read as an
// expression (read, "fix 50% off" fails the load and "x%HOME%y" names
// another folder), and so are the built-in variables made from it, also
// after a reset. The folder a ".rvlcfg" file names may read variables.
TEST_F(AppLog, AProjectInAFolderNamedWithReferencesLoadsWithItsHistory) {
  auto neverRead = [](bool, const TRef<IVariableNameSpace>&, const TRef<IVariableAntiRecursion>&,
                      const std::string& read, bool) {
    ADD_FAILURE() << "read as an expression: " << read;
    return read;
  };
  for (const std::string folder : {"fix 50% off", "x%HOME%y", "a $(b) c"}) {
    const std::string file = Path(folder + "/P.rvp5");
    fs::create_directories(Path(folder));
    ASSERT_TRUE(App->SaveProject(file, false));
    TRef<IQXApplicationInstance> host = NewApplicationInstance(false);
    EXPECT_NO_THROW(host->LoadProject(file, TProjectLogMode::UseConfig, nullptr, false, nullptr)) << folder;
    ASSERT_TRUE(host->GetLogFile()) << folder;
    EXPECT_EQ(host->GetLogFile()->GetFileName(), Path(folder + "/P.log5"));
    const TRef<IVariableNameSpace> ns = host->GetVariableNameSpace();
    for (const char* name : {"PROJECTDIR", "RVPROJECTDIR"}) {
      TRef<IVariable> dir = ns->ResolveVariable(name);
      ASSERT_TRUE(dir) << name;
      dir->Reset(neverRead, nullptr, true);
      EXPECT_EQ(dir->GetAsString(), Path(folder)) << name;
      EXPECT_TRUE(dir.As<IVariableInternals>()->GetIsData()) << name;
    }
    EXPECT_EQ(host->ExpandExpression("%PROJECTDIR%|%RVPROJECT%", ns, true), Path(folder) + "|" + file);
    host->CloseProject();
  }
  // A ".rvlcfg" folder that reads a built-in variable.
  ASSERT_TRUE(App->SaveProject(Path("fix 50% off/Q.rvp5"), false));
  { std::ofstream(Path("fix 50% off/Q.rvlcfg")) << "[default]\ndefault=" << Path("%PROJECTFILE%-logs") << "\n"; }
  TRef<IQXApplicationInstance> host = NewApplicationInstance(false);
  EXPECT_NO_THROW(host->LoadProject(Path("fix 50% off/Q.rvp5"), TProjectLogMode::UseConfig, nullptr, false, nullptr));
  ASSERT_TRUE(host->GetLogFile());
  EXPECT_EQ(host->GetLogFile()->GetFileName(), Path("Q-logs/Q.log5"));
  host->CloseProject();
}

TEST_F(AppLog, PreCheckRefusesReadOnlyAndLockedLogs) {
  std::string error;
  EXPECT_TRUE(Files->PreCheckProjectLogfile(Path("missing.log5"), error));
  {
    TRef<IQXLogArchive> other = MakeInterface<IQXLogArchive, TQXLogArchive>();
    ASSERT_TRUE(other->Open(Path("Busy.log5"), false, nullptr));
    EXPECT_FALSE(Files->PreCheckProjectLogfile(Path("Busy.log5"), error));
    EXPECT_EQ(error, "Log file is locked by another Runvale instance: " + Path("Busy.log5"));
  }
  EXPECT_TRUE(Files->PreCheckProjectLogfile(Path("Busy.log5"), error)) << error;
  // The instance's own archive on that file is closed first.
  Files->OpenLogFile(Path("Busy.log5"), nullptr);
  EXPECT_TRUE(App->GetLogFile()->GetIsOpen());
  EXPECT_TRUE(Files->PreCheckProjectLogfile(Path("Busy.log5"), error)) << error;
  EXPECT_FALSE(App->GetLogFile()->GetIsOpen());
  ::chmod(Path("Busy.log5").c_str(), 0444);
  EXPECT_FALSE(Files->PreCheckProjectLogfile(Path("Busy.log5"), error));
  EXPECT_EQ(error, "Log file is read only: " + Path("Busy.log5"));
  // A read-only log opens read-only.
  Files->OpenLogFile(Path("Busy.log5"), nullptr);
  EXPECT_TRUE(App->GetLogIsReadOnly());
  EXPECT_EQ(MessageOf([&] { Files->OpenLogFile(Path("notes.txt"), nullptr); }),
            "Exception: Unable to read log file: Unable to delete existing log file (not a Runvale log file) : " +
                Path("notes.txt"));
}

TEST_F(AppLog, NewProjectLogsIntoATemporaryFileThatGoesAway) {
  const std::string tmp = Files->GetTemporaryLogFileName();
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(fs::path(tmp).filename().string().rfind("QXTempLog-", 0), 0u) << tmp;
  EXPECT_EQ(fs::path(tmp).extension(), ".log5");
  EXPECT_TRUE(fs::exists(tmp));
  EXPECT_TRUE(App->GetLogFile()->GetIsOpen());
  EXPECT_EQ(App->GetLogFile()->GetFileName(), tmp);
  Files->OpenNewTemporaryLogFile();  // replaces the one in use
  const std::string second = Files->GetTemporaryLogFileName();
  EXPECT_NE(second, tmp);
  EXPECT_FALSE(fs::exists(tmp));
  App->CloseProject();
  EXPECT_EQ(Files->GetTemporaryLogFileName(), "");
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(fs::path(second).replace_extension(".rv5lck")));
}

TEST_F(AppLog, ExportsOfTheCurrentRun) {
  EXPECT_EQ(MessageOf([&] { Files->GetCurrentBuildID(); }), "Exception: Unable to open current log.");
  EXPECT_EQ(MessageOf([&] {
              App->ExportCurrentLog(nullptr, Path("x.xml"), TExportFormat::efXML, TLogExportHTMLStyle::Flat,
                                    TLogExportHtmlTheme::Light, 0, nullptr, "", "", false);
            }),
            "ExportIOException: Unable to open current log.");
  TRef<IQXLogArchive> archive = App->GetLogFile();
  WriteRun(*archive, "it's <b>broken</b> & \"quoted\"");
  EXPECT_EQ(Files->GetCurrentBuildID(), archive->GetLatestBuildHistoryItem()->GetBuildID());
  const TQXLogExportOptions all = eoIncludeActionOutput | eoIncludeXMLRoot;

  EXPECT_TRUE(App->ExportCurrentLog(nullptr, Path("run.txt"), TExportFormat::efText, TLogExportHTMLStyle::Flat,
                                    TLogExportHtmlTheme::Light, all, nullptr, "", "", false));
  EXPECT_NE(ReadBytes(Path("run.txt")).find("Action : Copy <files> [Error]"), std::string::npos) << ReadBytes(Path("run.txt"));

  // An HTML export renders an XML export and leaves only the page (the
  // temporary folder is this test's own while it runs).
  const std::string tempDir = Path("tmp");
  fs::create_directories(tempDir);
  const char* oldTemp = std::getenv("TMPDIR");
  const std::string savedTemp = oldTemp ? oldTemp : "";
  ::setenv("TMPDIR", tempDir.c_str(), 1);
  const bool htmlOk = App->ExportCurrentLog(nullptr, Path("run.html"), TExportFormat::efHTML,
                                            TLogExportHTMLStyle::Tree, TLogExportHtmlTheme::Dark, all, nullptr, "",
                                            "", false);
  if (oldTemp) ::setenv("TMPDIR", savedTemp.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_TRUE(htmlOk);
  const std::string html = ReadBytes(Path("run.html"));
  EXPECT_NE(html.find("&lt;b&gt;broken&lt;/b&gt;"), std::string::npos) << html.substr(0, 400);
  EXPECT_EQ(html.find("<b>broken"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tempDir));

  // The action list's part (by its ID), once its own export request is
  // reached.
  EXPECT_TRUE(App->ExportTargetLog(nullptr, kList, Path("list.xml"), TExportFormat::efXML, TLogExportHTMLStyle::Flat,
                                   TLogExportHtmlTheme::Light, all, nullptr, "", "exporter"));
  EXPECT_NE(ReadBytes(Path("list.xml")).find("<actionlist name=\"Main\""), std::string::npos);

  // A format outside the known ones writes nothing.
  EXPECT_FALSE(App->ExportCurrentLog(nullptr, Path("odd.out"), static_cast<TExportFormat>(7),
                                     TLogExportHTMLStyle::Flat, TLogExportHtmlTheme::Light, all, nullptr, "", "",
                                     false));
  EXPECT_FALSE(fs::exists(Path("odd.out")));
}

// Once a host hears that a run completed, its history is whole: the run
// reads as ended with every action, and an export of it, whether it waits
// for the history or not (it posts its own request), returns with the whole
// run. A wait that a fault makes endless fails the test after a bound.
TEST_F(AppLog, AfterARunItsHistoryIsWholeAndEveryExportReturns) {
  TTestProject p;
  constexpr int actions = 8;
  for (int i = 1; i <= actions; ++i) p.Add("step " + std::to_string(i));
  TTestHost host(p);
  host.RunToEnd();
  TRef<IQXBuildHistoryItem> latest = p.App->GetLogFile()->GetLatestBuildHistoryItem();
  ASSERT_TRUE(latest);
  EXPECT_NE(latest->GetEndTime(), 0);
  EXPECT_EQ(latest->GetTotalActions(), actions);
  for (const bool wait : {true, false}) {
    const std::string file = Path(wait ? "waited.txt" : "at-once.txt");
    struct TExport {
      std::mutex Lock;  // guards the rest
      std::condition_variable Done;
      bool Returned = false, Result = false;
    };
    auto state = std::make_shared<TExport>();
    std::thread exporter([state, app = p.App, file, wait] {
      const bool result = app->ExportCurrentLog(nullptr, file, TExportFormat::efText, TLogExportHTMLStyle::Flat,
                                                TLogExportHtmlTheme::Light, eoIncludeActionOutput, nullptr, "",
                                                "host", wait);
      std::lock_guard<std::mutex> guard(state->Lock);
      state->Returned = true;
      state->Result = result;
      state->Done.notify_all();
    });
    bool returned;
    {
      std::unique_lock<std::mutex> lock(state->Lock);
      returned = state->Done.wait_for(lock, std::chrono::seconds(30), [&] { return state->Returned; });
    }
    if (!returned) {
      exporter.detach();  // left waiting; the test fails
      ADD_FAILURE() << "the export that " << (wait ? "waits" : "does not wait") << " did not return";
      continue;
    }
    exporter.join();
    EXPECT_TRUE(state->Result) << wait;
    const std::string text = ReadBytes(file);
    EXPECT_NE(text.find("Echo step " + std::to_string(actions)), std::string::npos) << wait << "\n" << text;
  }
}

TEST_F(AppLog, SavingUnderANewNameTakesTheLogAlong) {
  const std::string tmp = Files->GetTemporaryLogFileName();
  WriteRun(*App->GetLogFile(), "kept");
  ASSERT_TRUE(App->SaveProject(Path("Saved Project.rvp5"), true));
  EXPECT_EQ(App->GetLogFile()->GetFileName(), Path("Saved Project.log5"));
  EXPECT_TRUE(App->GetLogFile()->GetIsOpen());
  EXPECT_EQ(App->GetLogFile()->GetLogCount(), 1);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(Files->GetTemporaryLogFileName(), "");
  // Another extension only: the log stays where it is.
  ASSERT_TRUE(App->SaveProject(Path("Saved Project.rvx5"), true));
  EXPECT_EQ(App->GetLogFile()->GetFileName(), Path("Saved Project.log5"));
  EXPECT_TRUE(App->GetLogFile()->GetIsOpen());
}

TEST_F(AppLog, IncludedInstanceSharesTheReceiverAndHasNoArchive) {
  TRef<IQXApplicationInstance> child = NewApplicationInstance(false);
  child->SetParentApplication(App, false);
  EXPECT_EQ(child->GetLogReceiver(), App->GetLogReceiver());
  EXPECT_FALSE(child->GetBuildHistoryCollection());
  WriteRun(*App->GetLogFile(), "m");
  EXPECT_EQ(child.As<IQXApplicationLogFiles>()->GetCurrentBuildID(), Files->GetCurrentBuildID());
  // The receiver holds its instance weakly: dropping the instance frees it.
  TRef<IQXLogReceiver> receiver = App->GetLogReceiver();
  child = nullptr;
  auto probe = MakeObject<TWeakReference<IQXApplicationInstance>>(App);
  App = nullptr;
  Files = nullptr;
  EXPECT_FALSE(probe->IsAlive());
  EXPECT_TRUE(receiver->GetFinished());
}

}  // namespace KestroTest
