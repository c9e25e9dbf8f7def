// The log archive: runs written and read back, history queries, keeping N
// runs, bad input, broken, locked and read-only files.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "Core/Utils/Kestro.Core.Utils.h"
#include "Core/Logging/Kestro.Core.Logging.ArchiveDB.h"
#include "Core/Logging/LoggingTestSupport.h"
#include "TestSupport.h"

namespace LoggingTest {

namespace {

// Drives the log archive through the calls a running build makes and checks what can be read back
// from its file. Most tests open an archive in a scratch folder, let WriteRun send a whole run,
// and use the returned id to fetch the history item. From there the log ids lead down from run to
// action list to action to messages, and small helpers flatten the collections into string vectors
// for comparison. The tests of damaged files also share one global string that collects error
// reports, so they clear it first. The last test needs no file and checks the cache of action rows
// by itself.
std::vector<std::string> Titles(const TRef<IQXLogItemCollection>& c) {
  std::vector<std::string> out;
  // A null collection gives an empty vector, so a comparison with an empty list does not tell null
  // from empty; tests that care check the reference itself.
  if (c)
    for (int i = 0; i < c->GetCount(); ++i) out.push_back(c->GetLogItem(i)->GetLogTitle());
  return out;
}

// Unlike Titles, this needs a collection that is not null.
std::vector<std::string> Lines(const TRef<IQXLogMessagesCollection>& c) {
  std::vector<std::string> out;
  for (int i = 0; i < c->GetCount(); ++i) out.push_back(c->GetLogMessageItem(i)->GetText());
  return out;
}

// The tests walk the log rows through the private interface, so the item is converted here;
// callers check the result with ASSERT_TRUE where a missing run would otherwise be dereferenced.
TRef<IQXBuildHistoryItemPrivate> Item(IQXLogArchive& a, const std::string& id) {
  return a.GetBuildHistoryItemByID(id).As<IQXBuildHistoryItemPrivate>();
}

// Reports are appended, so one string holds several in a row. It outlives a test, which is why
// each user clears it before registering the callback.
std::string gReported;
// The first parameter is the null given in TQXErrorHandlingProc; it is not needed because the text
// goes to a global.
void CaptureReport(void*, const std::string& text) { gReported += text; }

}  // namespace

using Archive = TScratch;

TEST_F(Archive, RunIsWrittenAndReadBack) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  std::vector<std::string> errors;
  // 25 messages are more than the 20 that the stored error text keeps, so the cut can be seen.
  for (int i = 1; i <= 25; ++i) errors.push_back("line " + std::to_string(i));
  std::string id = WriteRun(*a,
                            {{"Copy files", TQXActionStatus::bsError, errors},
                             {"Zip", TQXActionStatus::bsCompleted, {"a\r\nb", ""}},
                             {"Quiet", TQXActionStatus::bsCompleted, {}, /*Hidden=*/true},
                             {"Skip me", TQXActionStatus::bsSkipped, {}}},
                            false);
  TRef<IQXBuildHistoryItemPrivate> item = Item(*a, id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetBuildTitle(), "Nightly");
  EXPECT_FALSE(item->GetResult());
  // Hidden and skipped actions count in the total. The four split into one error (Copy files), two
  // successes (Zip and the hidden Quiet) and one skipped.
  EXPECT_EQ(item->GetTotalActions(), 4);
  EXPECT_EQ(item->GetErrorActions(), 1);
  EXPECT_EQ(item->GetSuccessfulActions(), 2);
  EXPECT_EQ(item->GetSkippedActions(), 1);
  // The run time is a fraction of a day. WriteRun starts at 10:00:00 and ends at 10:06:00, so
  // times 86400 it must give 360 seconds.
  EXPECT_NEAR(item->GetRunTime() * 86400.0, 360.0, 0.01);
  EXPECT_EQ(a->GetLogCount(), 1);

  // The log id of the run is the parent of its lists, and the log id of a list is the parent of
  // its actions, so each level is fetched with the id from the one above.
  TRef<IQXLogItemCollection> lists = item->GetLogItems(item->GetLogID(), false);
  ASSERT_EQ(Titles(lists), std::vector<std::string>{"Main"});
  EXPECT_EQ(lists->GetLogItem(0)->GetLogItemType(), TLogItemType::liActionList);
  const int32_t listLog = lists->GetLogItem(0)->GetLogID();
  // With false the hidden action Quiet is left out; with true it appears in its written place,
  // third of four.
  EXPECT_EQ(Titles(item->GetLogItems(listLog, false)), (std::vector<std::string>{"Copy files", "Zip", "Skip me"}));
  EXPECT_EQ(Titles(item->GetLogItems(listLog, true)), (std::vector<std::string>{"Copy files", "Zip", "Quiet", "Skip me"}));
  TRef<IQXLogItem> zip = item->GetLogItems(listLog, false)->GetLogItem(1);
  EXPECT_FALSE(item->GetLogItems(zip->GetLogID(), true));  // a leaf: null, not empty
  // A message with a line break is stored as two lines, and an empty message is kept as an empty
  // line, so two messages come back as three.
  EXPECT_EQ(Lines(item->GetMessagesForLogItem(zip->GetLogID())), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(item->GetLogItem(zip->GetLogID())->GetStatus(), TQXActionStatus::bsCompleted);

  // The error text holds the failed action's last 20 messages in written order.
  std::string expected = "Action \"Copy files\" [Copy File] failed.\r\n";
  for (int i = 6; i <= 25; ++i) expected += "line " + std::to_string(i) + (i < 25 ? "\r\n" : "");
  std::string lastError;
  // Read the stored text through a second, read-only connection.
  a->Close();
  {
    TLogDatabase db(Path("P.log5"), true);
    TSqlQuery q(db, "SELECT LastError FROM \"P:QXBuildHistory\"");
    ASSERT_TRUE(q.Next());
    lastError = q.Text(0);
  }
  EXPECT_EQ(lastError, expected);
}

TEST_F(Archive, QueriesOfFailedActionsAndSearch) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  std::string id = WriteRun(*a, {{"Copy one", TQXActionStatus::bsError, {"50% done"}},
                                 {"copy two", TQXActionStatus::bsError, {"500 files"}},
                                 {"It's mine", TQXActionStatus::bsError, {}},
                                 {"Zip", TQXActionStatus::bsErrorIgnored, {"it's ok"}},
                                 {"Ünïcode COPY", TQXActionStatus::bsCompleted, {}}},
                            false);
  TRef<IQXBuildHistoryItemPrivate> item = Item(*a, id);
  // Zip ran after these three, but its error was ignored, so it is not among them. Asking for 3
  // gives them in run order, and asking for 1 gives the latest.
  EXPECT_EQ(Titles(item->GetActionsInError(3)), (std::vector<std::string>{"Copy one", "copy two", "It's mine"}));
  EXPECT_EQ(Titles(item->GetActionsInError(1)), std::vector<std::string>{"It's mine"});
  EXPECT_EQ(Titles(item->GetLastErrorAction()), std::vector<std::string>{"It's mine"});
  EXPECT_EQ(Titles(item->GetIgnoredActionsInError()), std::vector<std::string>{"Zip"});
  EXPECT_EQ(Titles(item->GetLogsForAction(ActionID(2))), std::vector<std::string>{"copy two"});

  // The prefixes action: and message: limit the search to titles or to message texts; without one
  // both are searched, so "it's" finds Zip through its message. A percent sign is an ordinary
  // character: "50%" must not match "500 files". Case is ignored beyond ASCII as well, and a quote
  // in the text must not change the query.
  struct {
    const char* Search;
    std::vector<std::string> Found;
  } cases[] = {
      {"action:COPY", {"Copy one", "copy two", "Ünïcode COPY"}},
      {"message:50%", {"Copy one"}},
      {"it's", {"It's mine", "Zip"}},
      {"ÜNÏ", {"Ünïcode COPY"}},
      {"action:%", {}},
      {"x' OR '1'='1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Titles(a->FindActionsWithDescription(id, c.Search)), c.Found) << c.Search;
  // A run id that is not in the file gives a null collection, unlike a search in a known run that
  // finds nothing, which the table above compares as an empty list.
  EXPECT_FALSE(a->FindActionsWithDescription("{00000000-0000-0000-0000-000000000000}", "x"));
}

TEST_F(Archive, KeepsTheNewestRuns) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  std::string first = WriteRun(*a, {{"A", TQXActionStatus::bsCompleted, {"m"}}});
  // The first run and these 24 make 25, the number kept by default, so nothing has been dropped
  // yet.
  for (int i = 2; i <= 25; ++i) WriteRun(*a, {{"A", TQXActionStatus::bsCompleted, {"m"}}});
  EXPECT_EQ(a->GetLogCount(), 25);
  WriteRun(*a, {{"A", TQXActionStatus::bsCompleted, {"m"}}});  // the 26th
  EXPECT_EQ(a->GetLogCount(), 25);
  // The dropped run can still be fetched by id: its summary stays, marked as deleted, with log id
  // 0 because its log rows are gone.
  TRef<IQXBuildHistoryItem> oldest = a->GetBuildHistoryItemByID(first);
  EXPECT_TRUE(oldest->GetDeleted());
  EXPECT_EQ(oldest->GetLogID(), 0);

  // A limit of zero is raised to 1, so the newest run survives. The next run applies it, and a run
  // without actions counts like any other.
  a->SetMaxEntries(0);
  EXPECT_EQ(a->GetMaxEntries(), 1);
  WriteRun(*a, {});
  EXPECT_EQ(a->GetLogCount(), 1);
  TStringList all;
  a->GetBuildHistoryIDs(true, all, true);
  // 1 + 24 + 1 + 1 runs were written, and the ids of all 27 are still listed although one log is
  // left.
  EXPECT_EQ(all.Count(), 27);
}

TEST_F(Archive, TextOfMessagesAndTitlesIsStoredAsIs) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  // The length 10 is passed because the string would otherwise end at the zero byte. In the third
  // text, 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot complete, so the bytes must come
  // back without being repaired.
  const std::string nasty[] = {"'; DROP TABLE \"P\"; --", std::string("nul\0inside", 10), "bad \xC3\x28 utf8",
                               "<b>markup</b> & \"quotes\""};
  std::vector<std::string> messages(std::begin(nasty), std::end(nasty));
  std::string id = WriteRun(*a, {{"It's \"quoted\"", TQXActionStatus::bsCompleted, messages}}, true,
                            "Title 'with' \"quotes\"");
  a->Receiver_StartBuild("x", At(11, 0, 0), false, "", false, "");
  a->Receiver_SetLogTitle("Run 'two'");
  a->Receiver_EndBuild(true, At(11, 0, 1), false, "", 0);
  TRef<IQXBuildHistoryItemPrivate> item = Item(*a, id);
  EXPECT_EQ(item->GetBuildTitle(), "Title 'with' \"quotes\"");
  // Receiver_SetLogTitle turns each apostrophe into a space, hence the two spaces and the one at
  // the end, while a title given to Receiver_StartBuild keeps its quotes.
  EXPECT_EQ(a->GetLatestBuildHistoryItem()->GetBuildTitle(), "Run  two ");
  TRef<IQXLogItemCollection> lists = item->GetLogItems(item->GetLogID(), true);
  TRef<IQXLogItem> action = item->GetLogItems(lists->GetLogItem(0)->GetLogID(), true)->GetLogItem(0);
  EXPECT_EQ(action->GetLogTitle(), "It's \"quoted\"");
  EXPECT_EQ(Lines(item->GetMessagesForLogItem(action->GetLogID())), messages);
  EXPECT_EQ(a->GetLogCount(), 2);
}

TEST_F(Archive, ForeignNameIsRefusedAndLeftAlone) {
  { std::ofstream(Path("runs.txt")) << "keep me"; }
  TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
  // The refusal comes as a false result with a message to read, not as an exception.
  EXPECT_FALSE(a->Open(Path("runs.txt"), false, nullptr));
  EXPECT_EQ(a->GetErrorMessage(), "Unable to delete existing log file (not a Runvale log file) : " + Path("runs.txt"));
  std::ifstream in(Path("runs.txt"));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep me");
  EXPECT_FALSE(a->GetIsOpen());
}

TEST_F(Archive, BrokenFileIsRenamedAsideAndAFreshOneOpened) {
  gReported.clear();
  // Registered just around the Open call and removed with the same pair of values, so that reports
  // from later tests do not end up here.
  AssignGlobalErrorReportingProcedure(TQXErrorHandlingProc{nullptr, &CaptureReport});
  { std::ofstream(Path("MyProject.log5")) << std::string(4096, 'x'); }
  { std::ofstream(Path("MyProject.1.log5")) << "older"; }
  TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
  EXPECT_TRUE(a->Open(Path("MyProject.log5"), false, nullptr));
  RemoveGlobalErrorReportingProcedure(TQXErrorHandlingProc{nullptr, &CaptureReport});
  EXPECT_TRUE(a->GetIsOpen());
  EXPECT_EQ(a->GetLogCount(), 0);
  // The number 1 is taken by an existing file, so the broken one must move to 2. Its size of 4096
  // bytes shows that it is the broken file and that the older one was not used.
  EXPECT_EQ(fs::file_size(Path("MyProject.2.log5")), 4096u);
  EXPECT_NE(gReported.find("The log file MyProject.log5 is corrupt."), std::string::npos) << gReported;
  EXPECT_NE(gReported.find("The corrupt log file will be renamed to " + Path("MyProject.2.log5")), std::string::npos);
  EXPECT_NE(gReported.find("An error occurred while running : Unable to open log file MyProject "), std::string::npos);
}

// A file found damaged while a run writes it: the run goes on in the fresh
// file with its totals so far, a note naming where its earlier rows are,
// what it does afterwards (a message or a child of an action whose row
// stayed in the old file is kept under the run) and its end.
TEST_F(Archive, ARunWhoseFileIsFoundDamagedGoesOnInTheFreshFile) {
  using S = TQXActionStatus;
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  a->Receiver_StartBuild("Nightly", At(10, 0, 0), false, "", false, "tester");
  a->Receiver_StartActionList(ListID, "", "Main", 0, 0, At(10, 0, 0));
  a->Receiver_StartAction(ActionID(1), ActionID(1), "", ListID, "Copy File", "TCopyFileAction", "Before", 0, 0, 0,
                          S::bsRunning, At(10, 0, 1), false);
  a->Receiver_EndAction(ActionID(1), ListID, 0, 0, true, S::bsCompleted, At(10, 0, 2), false);
  // Commits the first action before the file is damaged, so its row belongs to the old file and
  // not to the fresh one.
  a->Receiver_CommitLog();
  {
    // Opening for both reading and writing keeps the file's length, so the first 4096 bytes are
    // overwritten in place while the archive still has the file open.
    std::fstream f(Path("P.log5"), std::ios::in | std::ios::out | std::ios::binary);
    f << std::string(4096, 'x');
  }
  gReported.clear();
  AssignGlobalErrorReportingProcedure(TQXErrorHandlingProc{nullptr, &CaptureReport});
  // The error is handed over directly instead of waiting for a write to meet the damage, which
  // fixes the point in the run where the change of file happens.
  EXPECT_TRUE(a->RecoverFromBrokenLogFile(EDatabaseError("database disk image is malformed")));
  RemoveGlobalErrorReportingProcedure(TQXErrorHandlingProc{nullptr, &CaptureReport});
  a->Receiver_LogMessage(ActionID(1), 0, "late", TStatusTag::Information, At(10, 0, 3));
  a->Receiver_StartAction(ActionID(2), ActionID(2), ActionID(1), ListID, "Copy File", "TCopyFileAction", "After", 0,
                          0, 0, S::bsRunning, At(10, 0, 4), false);
  a->Receiver_EndAction(ActionID(2), ListID, 0, 0, true, S::bsCompleted, At(10, 0, 5), false);
  // The fresh file has no row for this list, yet ending it must not count as a failed write; the
  // empty GetWriteError below confirms that.
  a->Receiver_EndActionList(ListID, 0, At(10, 0, 6), true);
  a->Receiver_EndBuild(true, At(10, 0, 6), false, "", 0);

  EXPECT_EQ(a->GetWriteError(), "");
  EXPECT_TRUE(fs::exists(Path("P.1.log5")));
  ASSERT_EQ(a->GetLogCount(), 1);
  TRef<IQXBuildHistoryItemPrivate> run = a->GetLatestBuildHistoryItem().As<IQXBuildHistoryItemPrivate>();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->GetBuildTitle(), "Nightly");
  EXPECT_TRUE(run->GetResult());
  // Measured from the original start at 10:00:00 to the end at 10:00:06, so the start time was
  // carried into the fresh file.
  EXPECT_NEAR(run->GetRunTime() * 86400.0, 6.0, 0.01);
  // One action finished before the change of file and one after it; the totals join both although
  // just the second has a row here.
  EXPECT_EQ(run->GetTotalActions(), 2);
  EXPECT_EQ(run->GetSuccessfulActions(), 2);
  // Neither the list Main nor the action Before has a row in this file, so After hangs directly
  // under the run.
  EXPECT_EQ(Titles(run->GetLogItems(run->GetLogID(), false)), std::vector<std::string>{"After"});
  EXPECT_EQ(Lines(run->GetMessagesForLogItem(run->GetLogID())),
            (std::vector<std::string>{"The run history was found damaged while this run was written and renamed to " +
                                          Path("P.1.log5") + ": what the run wrote before is there",
                                      "late"}));
}

TEST_F(Archive, FileLockedByAnotherWriterIsNotTouched) {
  TRef<IQXLogArchive> first = OpenArchive(Path("P.log5"));
  WriteRun(*first, {{"A", TQXActionStatus::bsCompleted, {"m"}}});
  TRef<IQXLogArchive> second = MakeInterface<IQXLogArchive, TQXLogArchive>();
  // A locked file must be told apart from a corrupt one: the open fails, but the file is not
  // renamed, which would take it away from the first writer.
  EXPECT_FALSE(second->Open(Path("P.log5"), false, nullptr));
  EXPECT_EQ(second->GetErrorMessage(), "Log file is locked by another Runvale instance");
  EXPECT_FALSE(fs::exists(Path("P.1.log5")));
  EXPECT_EQ(first->GetLogCount(), 1);
  // Closing releases the lock, after which the second archive object can open the file and sees
  // the run written by the first.
  first->Close();
  EXPECT_TRUE(second->Open(Path("P.log5"), false, nullptr));
  EXPECT_EQ(second->GetLogCount(), 1);
}

TEST_F(Archive, ReadOnlyFileWritesNothingAndRaisesNothing) {
  { TRef<IQXLogArchive> a = OpenArchive(Path("P.log5")); WriteRun(*a, {{"A", TQXActionStatus::bsCompleted, {}}}); }
  chmod(Path("P.log5").c_str(), 0444);
  TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
  ASSERT_TRUE(a->Open(Path("P.log5"), true, nullptr)) << a->GetErrorMessage();
  // Every receiver call of a whole run is made on the read-only archive. None may throw, and the
  // count stays at the one run written before.
  EXPECT_NO_THROW(WriteRun(*a, {{"B", TQXActionStatus::bsCompleted, {"m"}}}));
  EXPECT_EQ(a->GetLogCount(), 1);
}

TEST_F(Archive, ItemsFailCleanlyAfterClose) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  std::string id = WriteRun(*a, {{"A", TQXActionStatus::bsCompleted, {}}});
  TRef<IQXBuildHistoryItemPrivate> item = Item(*a, id);
  a->Close();
  EXPECT_EQ(item->GetBuildTitle(), "Nightly");  // the summary was read with the item
  // The log rows are read from the file on demand, so this throws once it is closed. The archive's
  // own queries below answer 0 and null instead.
  EXPECT_EQ(KestroTest::MessageOf([&] { item->GetLogItems(1, true); }), "EDatabaseError: Log file is closed");
  EXPECT_EQ(a->GetLogCount(), 0);
  EXPECT_FALSE(a->GetLatestBuildHistoryItem());
}

// A write that fails otherwise than in the file (here a start that names
// neither its parent nor its list) stops the run where it is, and the
// archive says the run's history could not be written.
TEST_F(Archive, WritesStopAfterAnErrorUntilTheNextRun) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  a->Receiver_StartBuild("R1", At(9, 0, 0), false, "", false, "");
  // The call that hits the error throws to its caller; the calls after it in the same run are
  // skipped without an exception.
  EXPECT_EQ(KestroTest::MessageOf([&] {
              a->Receiver_StartAction(ActionID(9), ActionID(9), "", "", "Copy File", "TCopyFileAction", "Lost", 0, 0,
                                      0, TQXActionStatus::bsRunning, At(9, 0, 1), false);
            }),
            "EAssertionFailed: An action without a parent needs its action list");
  a->Receiver_StartActionList(ListID, "", "Main", 0, 0, At(9, 0, 2));  // skipped
  // The run has not ended, even though its writes have stopped, so saving under another name is
  // still refused and the file stays open.
  EXPECT_EQ(KestroTest::MessageOf([&] { a->SaveAs(Path("Q.log5"), false); }),
            "Exception: Can't close log file while running");
  EXPECT_TRUE(a->GetIsOpen());
  a->Receiver_EndBuild(true, At(9, 1, 0), false, "", 0);  // skipped too
  // The start of R1 was written before the error, so it is the latest run, but its end time stays
  // 0 because the end was skipped.
  EXPECT_EQ(a->GetLatestBuildHistoryItem()->GetEndTime(), 0.0);
  EXPECT_EQ(a->GetWriteError(), "The run history " + Path("P.log5") +
                                    " could not be written: An action without a parent needs its action list");
  // A new run clears the stopped state: it is written in full and gets an end time.
  std::string id = WriteRun(*a, {{"A", TQXActionStatus::bsCompleted, {}}});
  EXPECT_EQ(a->GetLatestBuildHistoryItem()->GetBuildID(), id);
  EXPECT_NE(a->GetLatestBuildHistoryItem()->GetEndTime(), 0.0);
}

// A query or an export that fails during a run without the file failing
// (a run that is not in the file, an export file that cannot be made)
// leaves the run's writes going.
TEST_F(Archive, AFailedExportDuringARunDoesNotStopIt) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  a->Receiver_StartBuild("R1", At(9, 0, 0), false, "", false, "");
  a->Receiver_StartActionList(ListID, "", "Main", 0, 0, At(9, 0, 1));
  const std::string id = a->GetLatestBuildHistoryItem()->GetBuildID();
  // The first id is in no file, so the export fails on the run; the second is the current run, so
  // it fails because the folder of the export file does not exist.
  for (const std::string& buildID : {std::string("{BBBBBBBB-0000-0000-0000-000000000001}"), id}) {
    SCOPED_TRACE(buildID);
    std::string out = Path("no-such-folder/out.xml");
    EXPECT_ANY_THROW(a->ExportBuildLog(TExportFormat::efXML, buildID, "R1", Path("P.kxp"), out, eoIncludeSummary));
  }
  a->Receiver_StartAction(ActionID(1), ActionID(1), "", ListID, "Copy File", "TCopyFileAction", "After", 0, 0, 0,
                          TQXActionStatus::bsRunning, At(9, 0, 2), false);
  a->Receiver_EndAction(ActionID(1), ListID, 0, 0, true, TQXActionStatus::bsCompleted, At(9, 0, 3), false);
  a->Receiver_EndBuild(true, At(9, 1, 0), false, "", 0);
  TRef<IQXBuildHistoryItemPrivate> run = Item(*a, id);
  ASSERT_TRUE(run);
  EXPECT_NE(run->GetEndTime(), 0.0);
  // The action started after both failed exports was written, and neither failure was recorded as
  // a write error.
  EXPECT_EQ(run->GetTotalActions(), 1);
  EXPECT_EQ(a->GetWriteError(), "");
}

TEST_F(Archive, SaveAsCopiesAndReopens) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  WriteRun(*a, {{"A", TQXActionStatus::bsCompleted, {}}});
  EXPECT_TRUE(a->SaveAs(Path("Q.log5"), false));
  // After a save the archive goes on working in the new file, not in the one it was opened with.
  EXPECT_EQ(a->GetFileName(), Path("Q.log5"));
  EXPECT_EQ(a->GetLogCount(), 1);
  // Saving back to the first name fails with an exception. The archive has to close its file to do
  // this, so the checks below make sure that it opened Q.log5 again.
  EXPECT_NE(KestroTest::MessageOf([&] { a->SaveAs(Path("P.log5"), false); }).find("Error saving log file as : "),
            std::string::npos);
  EXPECT_EQ(a->GetFileName(), Path("Q.log5"));  // the previous file is open again
  EXPECT_TRUE(a->GetIsOpen());
}

TEST_F(Archive, StatisticsBuckets) {
  TRef<IQXLogArchive> a = OpenArchive(Path("P.log5"));
  WriteRun(*a, {{"A", TQXActionStatus::bsCompleted, {}}}, true);
  WriteRun(*a, {{"A", TQXActionStatus::bsError, {}}}, false);
  // Starting at -1 shows that the call really sets both numbers.
  int32_t good = -1, bad = -1;
  a->GetBuildSuccessRatio(good, bad, 0, 0);
  EXPECT_EQ(good, 1);
  EXPECT_EQ(bad, 1);
  // Both runs are dated 4 March 2024, so a range that begins on 5 March leaves them out; the zero
  // dates in the call before set no limit.
  a->GetBuildSuccessRatio(good, bad, EncodeDate(2024, 3, 5), 0);
  EXPECT_EQ(good, 0);
  auto hours = a->GetBuildHistoryStats(TBuildStatsType::bsTimeOfDay, true, true, 0, 0);
  // One bucket per hour, present even when empty, so the index is the hour. Both runs start at
  // 10:00:00 and fall into bucket 10, one success and one failure.
  ASSERT_EQ(hours->Count(), 24);
  EXPECT_EQ(hours->GetStatObject(10).Item, "10:00");
  EXPECT_EQ(hours->GetStatObject(10).Success, 1);
  EXPECT_EQ(hours->GetStatObject(10).Fail, 1);
  auto days = a->GetBuildHistoryStats(TBuildStatsType::bsDayOfWeek, false, true, 0, 0);
  EXPECT_EQ(days->GetStatObject(0).Item, "Monday");
  // With false, true the successful run is not counted, though it was on the same Monday as the
  // failed one.
  EXPECT_EQ(days->GetStatObject(0).Success, 0);
  EXPECT_EQ(days->GetStatObject(0).Fail, 1);
  auto weeks = a->GetBuildHistoryStats(TBuildStatsType::bsByWeek, false, false, 0, 0);
  // Weeks are numbered from 1 and buckets from 0, so week 10 is at index 9. 1 January 2024 was a
  // Monday and 4 March is day 64, which is the first day after nine full weeks.
  EXPECT_EQ(weeks->GetStatObject(9).Item, "10");  // 2024-03-04 is in ISO week 10
  EXPECT_EQ(weeks->GetStatObject(9).Success + weeks->GetStatObject(9).Fail, 2);
}

// The action-row cache: exact keys, the newest instance per action, enough
// keys to make the table grow, and nothing left after Clear.
TEST(LogIdCache, KeepsTheNewestInstancePerExactKey) {
  auto key = [](int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "{C%d}", n);
    return std::string(buf);
  };
  TLogIdCache cache;
  // -1 means not found, for an empty cache as well as for an unknown key or another instance.
  EXPECT_EQ(cache.TestCache("{A}", 0), -1);
  cache.Add("{A}", 0, 10);
  cache.Add("{B}", 0, 11);
  EXPECT_EQ(cache.TestCache("{A}", 0), 10);
  EXPECT_EQ(cache.TestCache("{a}", 0), -1);  // case-sensitive
  EXPECT_EQ(cache.TestCache("{A}", 1), -1);  // another instance
  cache.Add("{A}", 1, 12);                   // the newer instance replaces the older
  EXPECT_EQ(cache.TestCache("{A}", 1), 12);
  EXPECT_EQ(cache.TestCache("{A}", 0), -1);
  EXPECT_EQ(cache.TestCache("{B}", 0), 11);
  // Each key is added once with instance 0, 1 or 2 and value 100 + n; key 4096, for example, has
  // instance 1 and value 4196.
  for (int n = 0; n < 20000; ++n) cache.Add(key(n), n % 3, 100 + n);
  for (int n : {0, 1, 4095, 4096, 19999})
    EXPECT_EQ(cache.TestCache(key(n), n % 3), 100 + n) << n;
  EXPECT_EQ(cache.TestCache("{A}", 1), 12);
  EXPECT_EQ(cache.TestCache(key(20000), 20000 % 3), -1);
  // The 20000 keys plus {A} and {B}. The second add of {A} replaced its entry, so it counts once.
  EXPECT_EQ(cache.Count(), 20002u);
  cache.Clear();
  EXPECT_EQ(cache.TestCache("{A}", 1), -1);
  EXPECT_EQ(cache.TestCache(key(5), 5 % 3), -1);
  // The cache can be used again after Clear, and this entry also serves to show that making room
  // keeps what is there.
  cache.Add("{A}", 0, 7);
  EXPECT_EQ(cache.TestCache("{A}", 0), 7);
  // Room made ahead keeps what is there and takes the keys that follow.
  cache.Reserve(30000);
  // Instance and value are both n here, so an entry left over from the earlier loop, with n % 3
  // and 100 + n, could not pass the checks below.
  for (int n = 0; n < 30000; ++n) cache.Add(key(n), n, n);
  EXPECT_EQ(cache.TestCache("{A}", 0), 7);
  for (int n : {0, 8191, 29999}) EXPECT_EQ(cache.TestCache(key(n), n), n) << n;
}

}  // namespace LoggingTest
