// A process that writes the run history is killed with SIGKILL at random
// moments; the log must always open again (without being renamed as broken),
// pass SQLite's integrity check, hold every run and every commit the writer
// had reported before the kill, and show a run cut short as unfinished and
// not successful.
//
// The writer is a forked child that reports its progress over a pipe, one
// byte per durable step; the parent kills it after a chosen number of steps
// (the child keeps writing meanwhile, so the kill lands anywhere in its
// work). Every wait is bounded and nothing sleeps.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "Core/Logging/Kestro.Core.Logging.Database.h"
#include "Core/Logging/LoggingTestSupport.h"

namespace LoggingTest {

namespace {

constexpr char kStarted = 'S';    // the run's rows are committed
constexpr char kCommitted = 'A';  // the actions written so far in the run are committed
constexpr char kEnded = 'C';      // the run's end is committed

constexpr int kActionsPerCommit = 2;

// How many actions run `run` of trial `trial` writes (both sides know it).
int ActionsOf(int trial, int run) { return 1 + (run * 7 + trial) % 6; }

void Report(int fd, char step) {
  if (::write(fd, &step, 1) != 1) _exit(3);  // the parent is gone
}

// The child's work: runs, one after another, until it is killed.
[[noreturn]] void WriteRunsUntilKilled(const std::string& file, int trial, int fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a failed parent
  TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
  if (!a->Open(file, false, nullptr)) _exit(2);
  a->SetMaxEntries(1000);
  for (int run = 0; run < 1000; ++run) {
    a->Receiver_StartBuild("Run " + std::to_string(run), At(1, run / 60, run % 60), false, "", false, "crash");
    Report(fd, kStarted);
    a->Receiver_StartActionList(ListID, "", "Main", 0, 0, At(1, 0, 0));
    const int actions = ActionsOf(trial, run);
    for (int n = 1; n <= actions; ++n) {
      a->Receiver_StartAction(ActionID(n), ActionID(n), "", ListID, "Copy File", "TCopyFileAction",
                              "Step " + std::to_string(n), 0, 0, 0, TQXActionStatus::bsRunning, At(1, 0, n), false);
      a->Receiver_LogMessage(ActionID(n), 0, "copied 'a' \"b\" <c>", TStatusTag::Information, At(1, 0, n));
      a->Receiver_EndAction(ActionID(n), ListID, 0, 0, true, TQXActionStatus::bsCompleted, At(1, 0, n), false);
      if (n % kActionsPerCommit == 0) {
        a->Receiver_CommitLog();
        Report(fd, kCommitted);
      }
    }
    a->Receiver_EndActionList(ListID, 0, At(1, 1, 0), true);
    a->Receiver_EndBuild(true, At(1, 1, 0), false, "", 0);
    Report(fd, kEnded);
  }
  _exit(0);
}

// What the parent saw before it killed the child.
struct TSeen {
  int EndedRuns = 0;          // runs whose end was reported
  bool RunOpen = false;       // a run was started and not reported ended
  int CommittedActions = 0;   // actions of the open run reported committed
};

// Reads one progress byte; false when none comes within the bound.
bool NextStep(int fd, char& step) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 20000) != 1) return false;
  return ::read(fd, &step, 1) == 1;
}

int ActionRows(const TRef<IQXBuildHistoryItemPrivate>& item) {
  TRef<IQXLogItemCollection> lists = item->GetLogItems(item->GetLogID(), true);
  if (!lists || lists->GetCount() == 0) return 0;
  TRef<IQXLogItemCollection> actions = item->GetLogItems(lists->GetLogItem(0)->GetLogID(), true);
  return actions ? actions->GetCount() : 0;
}

}  // namespace

// A killed process leaves its writes in the operating system's file cache,
// so a memory-backed folder tests the same thing as a disk, without waiting
// for the disk's flushes.
class CrashSafety : public TScratch {
 protected:
  void SetUp() override {
    TScratch::SetUp();
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) {
      FMemoryDir = fs::path("/dev/shm") / FDir.filename();
      fs::remove_all(FMemoryDir, ec);
      if (fs::create_directories(FMemoryDir, ec)) FLogDir = FMemoryDir;
    }
    if (FLogDir.empty()) FLogDir = FDir;
  }
  void TearDown() override {
    std::error_code ec;
    if (!FMemoryDir.empty()) fs::remove_all(FMemoryDir, ec);
    TScratch::TearDown();
  }
  std::string LogPath(const std::string& name) const { return (FLogDir / name).string(); }
  fs::path FMemoryDir, FLogDir;
};

TEST_F(CrashSafety, LogSurvivesAWriterKilledAtRandomMoments) {
  const unsigned seed = 20240304;
  std::mt19937 rng(seed);
  const int trials = 100;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + " (seed " + std::to_string(seed) + ")");
    const std::string file = LogPath("Crash" + std::to_string(trial) + ".log5");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      WriteRunsUntilKilled(file, trial, fds[1]);
    }
    ::close(fds[1]);

    // Kill after 1 to 14 progress steps; the child goes on meanwhile.
    const int killAfter = 1 + static_cast<int>(rng() % 14);
    TSeen seen;
    bool stalled = false;
    for (int steps = 0; steps < killAfter; ++steps) {
      char step = 0;
      if (!NextStep(fds[0], step)) {
        stalled = true;
        break;
      }
      if (step == kStarted) {
        seen.RunOpen = true;
        seen.CommittedActions = 0;
      } else if (step == kCommitted) {
        seen.CommittedActions += kActionsPerCommit;
      } else if (step == kEnded) {
        seen.RunOpen = false;
        ++seen.EndedRuns;
      }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fds[0]);
    ASSERT_FALSE(stalled) << "the writer stopped reporting progress";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own: " << status;

    {
      TLogDatabase db(file, true);
      TSqlQuery q(db, "PRAGMA integrity_check");
      ASSERT_TRUE(q.Next());
      EXPECT_EQ(q.Text(0), "ok");
    }
    TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
    ASSERT_TRUE(a->Open(file, false, nullptr)) << a->GetErrorMessage();
    EXPECT_FALSE(fs::exists(LogPath("Crash" + std::to_string(trial) + ".1.log5"))) << "the log was taken for broken";
    TStringList ids;
    a->GetBuildHistoryIDs(false, ids, false);

    // Runs in written order: finished ones first, at most one cut short last.
    int finished = 0;
    for (int i = 0; i < ids.Count(); ++i) {
      TRef<IQXBuildHistoryItemPrivate> item = a->GetBuildHistoryItemByID(ids[i]).As<IQXBuildHistoryItemPrivate>();
      ASSERT_TRUE(item);
      EXPECT_EQ(item->GetBuildTitle(), "Run " + std::to_string(i));
      if (item->GetEndTime() != 0.0) {
        EXPECT_EQ(finished, i) << "a finished run after one cut short";
        ++finished;
        EXPECT_TRUE(item->GetResult());
        EXPECT_EQ(item->GetTotalActions(), ActionsOf(trial, i));
        EXPECT_EQ(ActionRows(item), ActionsOf(trial, i));
      } else {
        EXPECT_EQ(i, ids.Count() - 1) << "only the last run can be unfinished";
        // Everything committed before the kill is there; a run cut short has
        // no end time and counts no actions yet.
        if (i == seen.EndedRuns && seen.RunOpen) {
          EXPECT_GE(ActionRows(item), seen.CommittedActions);
        }
        EXPECT_LE(ActionRows(item), ActionsOf(trial, i));
        EXPECT_EQ(item->GetTotalActions(), 0);
        EXPECT_FALSE(item->GetResult()) << "a run cut short did not succeed";
      }
    }
    // The child may have written more after its last report read here, never
    // less than reported.
    EXPECT_GE(finished, seen.EndedRuns);
    if (seen.RunOpen) {
      EXPECT_GE(ids.Count(), seen.EndedRuns + 1);
    }

    // The log takes the next run normally.
    std::string id = WriteRun(*a, {{"After", TQXActionStatus::bsCompleted, {"m"}}});
    EXPECT_EQ(a->GetLatestBuildHistoryItem()->GetBuildID(), id);
    EXPECT_NE(a->GetLatestBuildHistoryItem()->GetEndTime(), 0.0);
    if (HasFatalFailure() || HasNonfatalFailure()) break;  // one failing trial tells enough
  }
}

}  // namespace LoggingTest
