/*
 * Checks the library's process-wide hooks, the names and contents of the files it keeps, its GUID
 * strings and its tables of return codes and project extensions. The hook tests install a
 * procedure or logger, watch calls arrive and take it out again, because that state outlives a
 * test; the designer flag, once set, is left set. The file tests first point environment variables
 * at a temporary folder, then compare names, exact bytes and permissions there. Asking for the
 * report's name also makes its private folder, so tests that plant something there ask first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.Constants.h"
#include "Core/Utils/Kestro.Core.Utils.Diagnostics.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.ReturnCodes.h"
#include "Core/Utils/Kestro.Core.Utils.h"

using namespace Kestro::Core;
using KestroTest::ReadBytes;
using KestroTest::TScopedEnv;
using KestroTest::TTempFolder;
using KestroTest::WriteBytes;

namespace {

// Gives the bytes expected on disk: the byte order mark FF FE, then the text as UTF-16
// little-endian, so "A" becomes FF FE 41 00.
std::string Utf16File(const std::string& text) { return "\xFF\xFE" + Utf8ToUtf16LEBytes(text); }

struct TReceiver {
  std::vector<std::string> Received;
  void OnError(const std::string& text) { Received.push_back(text); }
};
// Has a method of the same signature in another class, so a procedure made from it differs in its
// code part.
struct TOtherReceiver {
  void OnError(const std::string&) {}
};

TEST(LibraryHooks, GlobalErrorProcedure) {
  try {
    ReportGlobalError("x");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to report global error : x");
  }
  // Two objects of one class: their procedures share the code part and differ only in the object,
  // which the last removal relies on.
  TReceiver r1, r2;
  TOtherReceiver other;
  auto p1 = TQXErrorHandlingProc::Of<TReceiver, &TReceiver::OnError>(&r1);
  AssignGlobalErrorReportingProcedure(p1);
  ReportGlobalError("boom");
  EXPECT_EQ(r1.Received, std::vector<std::string>{"boom"});

  // Another procedure leaves the installed one in place.
  RemoveGlobalErrorReportingProcedure(TQXErrorHandlingProc::Of<TOtherReceiver, &TOtherReceiver::OnError>(&other));
  ReportGlobalError("again");
  EXPECT_EQ(r1.Received.size(), 2u);
  // Only the code part is compared: the same method of another object removes it.
  RemoveGlobalErrorReportingProcedure(TQXErrorHandlingProc::Of<TReceiver, &TReceiver::OnError>(&r2));
  // The exception shows that no procedure is installed any more, which is also the state the test
  // began with.
  EXPECT_THROW(ReportGlobalError("gone"), Exception);
  EXPECT_TRUE(r2.Received.empty());
}

// Writes the flags as digits in argument order, so the caller sees what was passed on: (true,
// false, true) gives "101".
std::string FakeTrace(bool a, bool b, bool c) {
  return std::string(a ? "1" : "0") + (b ? "1" : "0") + (c ? "1" : "0");
}

TEST(LibraryHooks, StackTraceProcedure) {
  EXPECT_EQ(GetStackTrace(true, true, true), "");
  AssignStackTraceProc(&FakeTrace);
  EXPECT_EQ(GetStackTrace(true, false, true), "101");
  // Assigning nullptr uninstalls the procedure, so later callers get the empty trace again.
  AssignStackTraceProc(nullptr);
  EXPECT_EQ(GetStackTrace(true, false, true), "");
}

TEST(LibraryFlags, DesignerFlagAndLogger) {
  // This needs a process in which nothing has called SetIsIDE yet.
  EXPECT_FALSE(_ISIDE());
  SetIsIDE();
  EXPECT_TRUE(_ISIDE());

  TRef<ILogger> log = TDiagnostics::_Log();
  ASSERT_TRUE(log);
  EXPECT_TRUE(log.As<TNullLogger>());
  log->Error("ignored %d", {1});
  // Counts the Info calls and inherits the rest, so a count of 1 proves that _Log() hands out the
  // installed object.
  struct TCounting : TNullLogger {
    int Count = 0;
    void Info(std::string_view) override { ++Count; }
  };
  auto mine = MakeObject<TCounting>();
  TDiagnostics::SetLog(TRef<ILogger>(mine));
  TDiagnostics::_Log()->Info("x");
  EXPECT_EQ(mine->Count, 1);
  // Takes the counting logger out again; otherwise it would go on receiving the log calls of later
  // tests.
  TDiagnostics::SetLog(nullptr);
  EXPECT_FALSE(TDiagnostics::_Log().As<TCounting>());
}

TEST(LibraryFiles, OptionFileNamesFollowTheFolders) {
  TTempFolder tmp;
  TScopedEnv user("XDG_CONFIG_HOME", tmp.Path());
  // This folder is never made here: the machine file's name is built without needing it. Its path
  // has a "Kestro" level that the user's files lack.
  TScopedEnv machine("KESTRO_COMMON_APPDATA", std::string("/m/data"));
  EXPECT_EQ(GetProductIniFileName(), "/m/data/Kestro/Runvale5/Runvale5.ini");
  EXPECT_EQ(GetProductUserIniFileName(), tmp.File("Runvale5/Runvale5.ini"));
  EXPECT_EQ(GetQXUserVariablesIniFileName(), tmp.File("Runvale5/UserVariables.ini"));
  EXPECT_EQ(GetUserPersistentVarFile(), tmp.File("Runvale5/PersistentVars.xml"));
}

TEST(LibraryFiles, MachineIniWritabilityIsTestedOnce) {
  TTempFolder tmp;
  TScopedEnv machine("KESTRO_COMMON_APPDATA", tmp.Path());
  std::filesystem::create_directories(tmp.File("Kestro/Runvale5"));
  WriteBytes(tmp.File("Kestro/Runvale5/Runvale5.ini"), "[x]\r\n");
  // The first answer is kept, so a call made earlier in the process with another folder would
  // decide this result.
  EXPECT_TRUE(IsCarrowmarkINIWritable());
  std::filesystem::remove(tmp.File("Kestro/Runvale5/Runvale5.ini"));
  EXPECT_TRUE(IsCarrowmarkINIWritable());  // the cached answer
}

TEST(LibraryFiles, DefaultProjectDir) {
  TTempFolder tmp;
  {
    // The documents folder is made beforehand; the "Runvale Projects" folder inside it has to come
    // from the call itself.
    std::filesystem::create_directories(tmp.File("Documents"));
    TScopedEnv docs("XDG_DOCUMENTS_DIR", tmp.File("Documents"));
    EXPECT_EQ(GetDefaultProjectDir(), tmp.File("Documents/Runvale Projects/"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.File("Documents/Runvale Projects")));
  }
  WriteBytes(tmp.File("file"), "x");
  // "file" is a regular file, so nothing can be created below it, even when the tests run as root.
  TScopedEnv docs("XDG_DOCUMENTS_DIR", tmp.File("file/sub"));
  EXPECT_EQ(GetDefaultProjectDir(), "");  // cannot be created: empty, no exception
}

namespace {
// The report's place in a test's temporary folder.
std::string ReportIn(const TTempFolder& tmp) {
  // The folder carries the effective user id, so user 1000 gets "kestro-1000". This must match the
  // name GetBugReportFileName builds under TMPDIR.
  return tmp.File("kestro-" + std::to_string(::geteuid()) + "/runvale BugReport.txt");
}
}  // namespace

TEST(LibraryFiles, BugReportPutsTheNewestOnTop) {
  TTempFolder tmp;
  TScopedEnv t("TMPDIR", tmp.Path());
  const std::string file = ReportIn(tmp);
  EXPECT_EQ(GetBugReportFileName(), file);
  WriteBugReportFile("first é");
  EXPECT_EQ(ReadBytes(file), Utf16File("first é\r\n"));
  WriteBugReportFile("second");
  // Only one byte order mark is expected, at the very front: the old file's mark must not end up
  // between the two entries.
  EXPECT_EQ(ReadBytes(file), Utf16File("second\r\nfirst é\r\n"));
  // The user's own report in a private folder, readable by the user only.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
  // also holds.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(tmp.File("kestro-" + std::to_string(::geteuid())).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(LibraryFiles, BugReportIsTrimmedToItsFirst524288Characters) {
  TTempFolder tmp;
  TScopedEnv t("TMPDIR", tmp.Path());
  const std::string file = ReportIn(tmp);
  ASSERT_EQ(GetBugReportFileName(), file);  // makes the folder
  // 300000 emoji = 600000 UTF-16 units on one line.
  std::string emoji;
  // Each emoji lies outside the basic plane and takes a surrogate pair, that is two UTF-16 units.
  for (int i = 0; i < 300000; ++i) emoji += "😀";
  WriteBytes(file, Utf16File(emoji + "\r\n"));
  WriteBugReportFile("new");
  std::string kept;
  // 524288 units are 262144 pairs. The limit applies to the old text alone: the new entry comes on
  // top of it, and the notice follows the cut.
  for (int i = 0; i < 262144; ++i) kept += "😀";
  const std::string expected = Utf16File("new\r\n" + kept + "\r\n(Excess information trimmed.)\r\n");
  const std::string got = ReadBytes(file);
  // The sizes are compared on their own, and the contents through a plain true or false, so a
  // failure does not print more than a megabyte of text.
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST(LibraryFiles, BugReportNeverWritesThroughALinkOrWaitsOnAPipe) {
  TTempFolder tmp;
  TScopedEnv t("TMPDIR", tmp.Path());
  // Keeps the fallback place inside the temporary folder too, so the test leaves the user's real
  // cache alone.
  TScopedEnv cache("XDG_CACHE_HOME", tmp.File("cache"));
  ::mkdir(tmp.File("cache").c_str(), 0700);
  const std::string file = ReportIn(tmp);
  ASSERT_EQ(GetBugReportFileName(), file);
  // A link planted where the report goes (to a set-user-ID program): the
  // report replaces the link; the program and its mode are untouched.
  WriteBytes(tmp.File("victim"), "secret");
  ASSERT_EQ(::chmod(tmp.File("victim").c_str(), 04755), 0);
  ASSERT_EQ(::symlink(tmp.File("victim").c_str(), file.c_str()), 0);
  WriteBugReportFile("report");
  EXPECT_EQ(ReadBytes(tmp.File("victim")), "secret");
  // is_symlink looks at the entry itself, while the stat call below would follow a link and report
  // its target's mode.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(ReadBytes(file), Utf16File("report\r\n"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(tmp.File("victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  // A named pipe there: neither read (it would wait for a writer) nor kept.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  WriteBugReportFile("after the pipe");
  // No older entry stands below the new one, since the first report went with the unlink and the
  // pipe was not read.
  EXPECT_EQ(ReadBytes(file), Utf16File("after the pipe\r\n"));
  // The folder's name taken by somebody else (here a link): the report goes
  // to the user's cache folder instead.
  std::filesystem::remove_all(tmp.File("kestro-" + std::to_string(::geteuid())));
  ::mkdir(tmp.File("elsewhere").c_str(), 0777);
  ASSERT_EQ(::symlink(tmp.File("elsewhere").c_str(), tmp.File("kestro-" + std::to_string(::geteuid())).c_str()), 0);
  EXPECT_EQ(GetBugReportFileName(), tmp.File("cache/kestro/reports/runvale BugReport.txt"));
  WriteBugReportFile("moved");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.File("elsewhere")));
  // No place that can be used at all (the temporary folder's name taken, no
  // runtime or cache folder): no exception, nothing written.
  TScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  // "victim" is a regular file, so no folder can be made below it; the link still occupies the
  // name in the temporary folder.
  TScopedEnv badCache("XDG_CACHE_HOME", tmp.File("victim/sub"));
  WriteBugReportFile("lost");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.File("elsewhere")));
  EXPECT_EQ(ReadBytes(tmp.File("victim")), "secret");
}

TEST(LibraryUtils, NewGUIDString) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string g = NewGUIDString();
    // The fixed 4 is the version digit and [89AB] the variant digit of a random GUID; braces and
    // upper-case digits are required as well.
    EXPECT_TRUE(std::regex_match(g, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
        << g;
    seen.insert(g);
  }
  // The set drops duplicates, so 50 entries mean that no string came twice.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ReturnCodes, EveryCodeHasItsText) {
  const std::pair<int32_t, const char*> table[] = {
      {0, "OK"},
      {1, "BUILDFAILED"},
      {2, "INVALIDARGS"},
      {3, "FILENOTFOUND"},
      {4, "EXPECTEDLOGFILE"},
      {5, "LOGFILEPROBLEM"},
      {6, "INVALIDPROJECT"},
      {7, "PROJTHREADEXCEPTION"},
      {8, "RUNABORTED"},
      {9, "PROJECTLOADERROR"},
      {10, "INITERROR"},
      {11, "VALIDATIONERROR"},
      {12, "PACKAGEERROR"},
      {13, "REQUIREDPACKAGENOTLOADED"},
      {14, "ERRORSETTINGVARIABLE"},
      {15, "UNHANDLEDEXCEPTION"},
      {16, "PARAMFILEMISSING"},
      {17, "PARAMFILEERROR"},
      {21, "PROJECTINFOREADONLY"},
      {23, "EMPTYMAINACTIONLIST"},
      {25, "NOMSXML"},
      {9999, "TERMINATED"},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(ReturnCodeToText(code), text) << code;
  // Covers the gaps inside the table (18, 19, 20, 22, 24) and values outside its runs; a code
  // added to the table must leave this list.
  for (int32_t code : {18, 19, 20, 22, 24, 26, -1, 999, 10000})
    EXPECT_EQ(ReturnCodeToText(code), "Unknown Error Code") << code;
}

TEST(Constants, ProjectFileExtensionSets) {
  EXPECT_EQ(cCurrentProjectFileExtensionSet[1], ".rvx5");
  EXPECT_EQ(cOldProjectFileExtensionsSet.size(), 8u);
  // Index 7 is the last of the eight entries, so this also pins the order.
  EXPECT_EQ(cOldProjectFileExtensionsSet[7], ".rvp");
  EXPECT_EQ(cOtherProjectFileExtensionsSet[0], ".rvpInf");
}

}  // namespace
