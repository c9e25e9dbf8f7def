// The log receiver: engine messages posted on a channel become archive writes
// on the receiver's own thread; the export barrier.
#include <memory>
#include <thread>

#include "Core/Logging/Kestro.Core.Logging.Receiver.h"
#include "Core/Logging/LoggingTestSupport.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace LoggingTest {

namespace {

class TOwner : public TWeakReferencedObject, public IQXLogReceiverOwner {
 public:
  TRef<IMessageChannel> Channel = TMessageChannelFactory::CreateChannel();
  std::atomic<bool> Disable{false};
  TRef<IMessageChannel> GetActionMessageChannel() override { return Channel; }
  bool GetDisableSaveLogtoArchive() override { return Disable; }
};

struct TReceiverRig {
  TRef<TOwner> Owner = MakeObject<TOwner>();
  TRef<IQXLogArchive> Archive;
  TRef<IQXLogReceiver> Receiver;
  std::mutex ErrorsLock;
  std::vector<std::string> Errors;
  explicit TReceiverRig(const std::string& file) : Archive(OpenArchive(file)) {
    Owner->Channel->SetOnError([this](const std::string& e) {
      std::lock_guard<std::mutex> g(ErrorsLock);
      Errors.push_back(e);
    });
    Receiver = NewLogReceiver(TRef<IQXLogReceiverOwner>(Owner));
    Receiver->SetArchive(Archive);
  }
  template <class M>
  void Post(const M& m) {
    Owner->Channel->GetQueue().PostMessage(m);
  }
  // Returns once everything posted before has been handled.
  void Sync() {
    Post(TCoreBuildExportLogMessage("sync"));
    Receiver->WaitForExportReady("sync");
  }
  ~TReceiverRig() { Owner->Channel->SetOnError(nullptr); }
};

const std::string kAction = "{AAAAAAAA-0000-0000-0000-000000000001}";

void PostRun(TReceiverRig& rig) {
  rig.Post(TCoreBuildStartMessage("/p/Proj.kxp", "", "tester", false, false));
  rig.Post(TCoreActionListStartMessage(ListID, ListID, 0, "Main", "", 0, false));
  rig.Post(TCoreActionStartMessage(kAction, 0, 0, "TCopyFileAction", "Copy File", "", "Copy files", kAction,
                                   TQXActionStatus::bsRunning, false, "", 0, ListID, ListID, 0, false, false));
  rig.Post(TCoreActionStatusMessage(kAction, 0, "TCopyFileAction", ListID, ListID, 0, TStatusTag::Information,
                                    "copying", false, false));
  rig.Post(TCoreActionStartMessageGroupMessage(kAction, 0, ListID, 0, TMessageGroupType::gtConsole, "Output",
                                               TStatusTag::Information, false));
  rig.Post(TCoreActionStatusMessage(kAction, 0, "TCopyFileAction", ListID, ListID, 0, TStatusTag::Error, "failed",
                                    false, false));
  rig.Post(TCoreActionEndMessageGroupMessage(kAction, "Output", 0, ListID, 0, TStatusTag::Error, false));
  rig.Post(TCoreActionSetLogTitleMessage(kAction, 0, ListID, 0, "Copy files (2)"));
  rig.Post(TCoreMetricsDataMessage(kAction, 0, "c", "m", TCoreMetricType::mtInt, false, "", 1, 0.0));
  rig.Post(TCoreVariableChangeMessage("V", Variant(1), TVariableScope::vtProject, false, ""));
  rig.Post(TCoreActionEndMessage(kAction, 0, "Copy files", kAction, TQXActionStatus::bsError, false,
                                 TCoreEndActionMessageSubType::msNone, "", 0, ListID, ListID, 0, false));
  rig.Post(TCoreActionListEndMessage(ListID, ListID, 0, "Main", false, false));
  rig.Post(TCoreTargetStatusMessage(ListID, ListID, "", 0, "Main", false, TStatusTag::Warning, "list note"));
  rig.Post(TCoreBuildSetLogTitleMessage("Nightly build"));
  rig.Post(TCoreBuildEndMessage(kAction, 0, false, false));
}

std::vector<std::string> Texts(const TRef<IQXLogMessagesCollection>& c) {
  std::vector<std::string> out;
  for (int i = 0; i < c->GetCount(); ++i)
    out.push_back(c->GetLogMessageItem(i)->GetText() + "/" + std::to_string(int(c->GetLogMessageItem(i)->GetStatusTag())));
  return out;
}

}  // namespace

using Receiver = TScratch;

TEST_F(Receiver, RunMessagesBecomeTheRunLog) {
  TReceiverRig rig(Path("P.log5"));
  EXPECT_TRUE(rig.Receiver->GetFinished());
  PostRun(rig);
  rig.Sync();
  EXPECT_TRUE(rig.Receiver->GetFinished());
  TRef<IQXBuildHistoryItemPrivate> run = rig.Archive->GetLatestBuildHistoryItem().As<IQXBuildHistoryItemPrivate>();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->GetBuildTitle(), "Nightly build");
  EXPECT_FALSE(run->GetResult());
  EXPECT_EQ(run->GetErrorActions(), 1);
  EXPECT_NE(run->GetEndTime(), 0.0);
  TRef<IQXLogItem> list = run->GetLogItems(run->GetLogID(), true)->GetLogItem(0);
  TRef<IQXLogItem> action = run->GetLogItems(list->GetLogID(), true)->GetLogItem(0);
  EXPECT_EQ(action->GetLogTitle(), "Copy files (2)");
  EXPECT_EQ(action->GetStatus(), TQXActionStatus::bsError);
  EXPECT_FALSE(list->GetResult());
  // The group's start marker takes the tag of its end.
  EXPECT_EQ(Texts(run->GetMessagesForLogItem(action->GetLogID())),
            (std::vector<std::string>{"copying/0", "@STARTGROUP@1@Output/3", "failed/3", "@ENDGROUP/3"}));
  // A list's log line goes under its parent, the run.
  EXPECT_EQ(Texts(run->GetMessagesForLogItem(run->GetLogID())), std::vector<std::string>{"list note/2"});
  EXPECT_TRUE(rig.Errors.empty());
}

TEST_F(Receiver, RunNotArchivedWritesNothingButReleasesExports) {
  TReceiverRig rig(Path("P.log5"));
  rig.Owner->Disable = true;
  PostRun(rig);
  rig.Post(TCoreBuildStartMessage("/p/Proj.kxp", "", "tester", false, false));
  rig.Post(TCoreBuildExportLogMessage("A1"));
  rig.Post(TCoreBuildExportLogMessage("A1"));
  rig.Post(TCoreBuildExportLogMessage(""));
  rig.Receiver->WaitForExportReady("A1");
  rig.Receiver->WaitForExportReady("A1");
  EXPECT_FALSE(rig.Receiver->GetFinished());
  EXPECT_EQ(rig.Archive->GetLogCount(), 0);
  rig.Post(TCoreBuildEndMessage("", 0, true, false));
  rig.Sync();
  EXPECT_TRUE(rig.Receiver->GetFinished());
  EXPECT_EQ(rig.Archive->GetLogCount(), 0);
}

// Records whose action (or parent) row is not in the file, as when they come
// out of order, are kept under the run, and the run is written to its end.
// A wait for an export request returns however the request fared: reached
// in a run that ended before the wait began, or never posted (a channel
// switched off drops it); on return, everything posted before is written.
// A fault makes the wait endless: each runs on a thread of its own, and
// the test fails after a bound.
TEST_F(Receiver, WaitForAnExportReturnsWhenItsRunEndedFirstOrItNeverCame) {
  TReceiverRig rig(Path("P.log5"));
  auto returns = [&](const std::string& source) {
    auto done = std::make_shared<TEvent>(true, false);
    TRef<IQXLogReceiver> receiver = rig.Receiver;
    std::thread waiter([receiver, source, done] {
      receiver->WaitForExportReady(source);
      done->SetEvent();
    });
    const bool returned = done->WaitFor(30000) == TWaitResult::wrSignaled;
    if (returned)
      waiter.join();
    else
      waiter.detach();  // left waiting; the test fails
    return returned;
  };
  rig.Post(TCoreBuildExportLogMessage("A1"));
  PostRun(rig);
  rig.Sync();
  EXPECT_TRUE(returns("A1"));
  PostRun(rig);
  rig.Owner->Channel->SetEnabled(false);
  rig.Post(TCoreBuildExportLogMessage("A2"));
  EXPECT_TRUE(returns("A2"));
  EXPECT_TRUE(rig.Receiver->GetFinished());
  EXPECT_EQ(rig.Archive->GetLogCount(), 2);
  rig.Owner->Channel->SetEnabled(true);
}

TEST_F(Receiver, RecordsOfAnUnknownActionAreKeptUnderTheRun) {
  TReceiverRig rig(Path("P.log5"));
  const std::string unknown = "{AAAAAAAA-0000-0000-0000-0000000000FF}";
  rig.Post(TCoreBuildStartMessage("/p/Proj.kxp", "", "tester", false, false));
  rig.Post(TCoreActionStatusMessage(unknown, 0, "T", ListID, ListID, 0, TStatusTag::Information, "kept", false,
                                    false));
  rig.Post(TCoreActionStartMessageGroupMessage(unknown, 0, ListID, 0, TMessageGroupType::gtConsole, "Output",
                                               TStatusTag::Information, false));
  rig.Post(TCoreActionEndMessageGroupMessage(unknown, "Output", 0, ListID, 0, TStatusTag::Warning, false));
  // Its parent and its list unknown too; then a record of its own.
  rig.Post(TCoreActionStartMessage(kAction, 0, 0, "TCopyFileAction", "Copy File", "", "Copy files", kAction,
                                   TQXActionStatus::bsRunning, false, unknown, 0, ListID, ListID, 0, false, false));
  rig.Post(TCoreActionStatusMessage(kAction, 0, "TCopyFileAction", ListID, ListID, 0, TStatusTag::Information,
                                    "copying", false, false));
  rig.Post(TCoreActionEndMessage(kAction, 0, "Copy files", kAction, TQXActionStatus::bsCompleted, true,
                                 TCoreEndActionMessageSubType::msNone, "", 0, ListID, ListID, 0, false));
  rig.Post(TCoreBuildEndMessage("", 0, true, false));
  rig.Sync();
  EXPECT_TRUE(rig.Errors.empty()) << rig.Errors.front();
  EXPECT_EQ(rig.Archive->GetWriteError(), "");
  TRef<IQXBuildHistoryItemPrivate> run = rig.Archive->GetLatestBuildHistoryItem().As<IQXBuildHistoryItemPrivate>();
  ASSERT_TRUE(run);
  EXPECT_NE(run->GetEndTime(), 0.0);
  EXPECT_TRUE(run->GetResult());
  EXPECT_EQ(run->GetTotalActions(), 1);
  EXPECT_EQ(Texts(run->GetMessagesForLogItem(run->GetLogID())),
            (std::vector<std::string>{"kept/0", "@STARTGROUP@1@Output/2", "@ENDGROUP/2"}));
  TRef<IQXLogItemCollection> under = run->GetLogItems(run->GetLogID(), true);
  ASSERT_TRUE(under);
  ASSERT_EQ(under->GetCount(), 1);
  TRef<IQXLogItem> action = under->GetLogItem(0);
  EXPECT_EQ(action->GetLogTitle(), "Copy files");
  EXPECT_EQ(action->GetStatus(), TQXActionStatus::bsCompleted);
  EXPECT_EQ(Texts(run->GetMessagesForLogItem(action->GetLogID())), std::vector<std::string>{"copying/0"});
}

// A write that fails otherwise (an action start naming neither its parent
// nor its list) is raised on the channel and kept as the archive's write
// error; the end of the run still closes it, and the next run is written.
TEST_F(Receiver, FailedWriteIsReportedAndTheRunGoesOn) {
  TReceiverRig rig(Path("P.log5"));
  rig.Post(TCoreBuildStartMessage("/p/Proj.kxp", "", "tester", false, false));
  rig.Post(TCoreActionStartMessage(kAction, 0, 0, "TCopyFileAction", "Copy File", "", "Copy files", kAction,
                                   TQXActionStatus::bsRunning, false, "", 0, "", "", 0, false, false));
  rig.Post(TCoreBuildEndMessage("", 0, true, false));
  rig.Sync();
  ASSERT_EQ(rig.Errors.size(), 1u);
  EXPECT_EQ(rig.Errors[0], "An action without a parent needs its action list");
  EXPECT_EQ(rig.Archive->GetWriteError(), "The run history " + Path("P.log5") +
                                              " could not be written: An action without a parent needs its action list");
  EXPECT_TRUE(rig.Receiver->GetFinished());
  EXPECT_EQ(rig.Archive->GetLatestBuildHistoryItem()->GetEndTime(), 0.0);
  // The archive knows the run is over: nothing waits for it.
  EXPECT_NO_THROW(rig.Archive->SaveAs(Path("Q.log5"), false));
  // The next run is written normally.
  PostRun(rig);
  rig.Sync();
  EXPECT_EQ(rig.Archive->GetLatestBuildHistoryItem()->GetBuildTitle(), "Nightly build");
  EXPECT_NE(rig.Archive->GetLatestBuildHistoryItem()->GetEndTime(), 0.0);
}

// An action whose end directly follows its start is written as one row;
// a start with other records before its end, and a start whose end has not
// come, are written as before: the three rows, the list's result and the
// run's counts are the same either way.
TEST_F(Receiver, StartFollowedByItsEndIsWrittenWithIt) {
  TReceiverRig rig(Path("P.log5"));
  const std::string a = "{AAAAAAAA-0000-0000-0000-00000000000A}", b = "{AAAAAAAA-0000-0000-0000-00000000000B}",
                    c = "{AAAAAAAA-0000-0000-0000-00000000000C}", d = "{AAAAAAAA-0000-0000-0000-00000000000D}";
  auto start = [&](const std::string& id) {
    rig.Post(TCoreActionStartMessage(id, 0, 0, "TDelayAction", "Delay", "", "Wait " + id, id,
                                     TQXActionStatus::bsRunning, false, "", 0, ListID, ListID, 0, false, false));
  };
  auto end = [&](const std::string& id, bool ok, TQXActionStatus status) {
    rig.Post(TCoreActionEndMessage(id, 0, "Wait " + id, id, status, ok, TCoreEndActionMessageSubType::msNone, "", 0,
                                   ListID, ListID, 0, false));
  };
  rig.Post(TCoreBuildStartMessage("/p/Proj.kxp", "", "tester", false, false));
  rig.Post(TCoreActionListStartMessage(ListID, ListID, 0, "Main", "", 0, false));
  start(a);
  end(a, true, TQXActionStatus::bsCompleted);
  start(b);
  end(b, false, TQXActionStatus::bsError);
  start(c);
  rig.Post(TCoreActionStatusMessage(c, 0, "TDelayAction", ListID, ListID, 0, TStatusTag::Information, "waiting",
                                    false, false));
  end(c, true, TQXActionStatus::bsErrorIgnored);
  start(d);  // no end yet: in the log once everything before the export is
  rig.Sync();
  TRef<IQXBuildHistoryItemPrivate> run = rig.Archive->GetLatestBuildHistoryItem().As<IQXBuildHistoryItemPrivate>();
  ASSERT_TRUE(run);
  TRef<IQXLogItem> list = run->GetLogItems(run->GetLogID(), true)->GetLogItem(0);
  TRef<IQXLogItemCollection> actions = run->GetLogItems(list->GetLogID(), true);
  ASSERT_EQ(actions->GetCount(), 4);
  struct TRow {
    const char* Title;
    TQXActionStatus Status;
    bool Result, Ended;
  };
  const TRow expected[] = {{"Wait {AAAAAAAA-0000-0000-0000-00000000000A}", TQXActionStatus::bsCompleted, true, true},
                           {"Wait {AAAAAAAA-0000-0000-0000-00000000000B}", TQXActionStatus::bsError, false, true},
                           {"Wait {AAAAAAAA-0000-0000-0000-00000000000C}", TQXActionStatus::bsErrorIgnored, true, true},
                           {"Wait {AAAAAAAA-0000-0000-0000-00000000000D}", TQXActionStatus::bsRunning, false, false}};
  for (int i = 0; i < 4; ++i) {
    TRef<IQXLogItem> item = actions->GetLogItem(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(item->GetLogTitle(), expected[i].Title);
    EXPECT_EQ(item->GetStatus(), expected[i].Status);
    EXPECT_EQ(item->GetResult(), expected[i].Result);
    EXPECT_EQ(item->GetEndTime() != 0.0, expected[i].Ended);
    EXPECT_NE(item->GetStartTime(), 0.0);
  }
  EXPECT_FALSE(list->GetResult());  // B failed
  rig.Post(TCoreBuildEndMessage("", 0, false, false));
  rig.Sync();
  run = rig.Archive->GetLatestBuildHistoryItem().As<IQXBuildHistoryItemPrivate>();
  EXPECT_EQ(run->GetTotalActions(), 3);
  EXPECT_EQ(run->GetSuccessfulActions(), 1);
  EXPECT_EQ(run->GetErrorActions(), 1);
  EXPECT_EQ(run->GetIgnoredErrors(), 1);
  EXPECT_TRUE(rig.Errors.empty());
}

}  // namespace LoggingTest
