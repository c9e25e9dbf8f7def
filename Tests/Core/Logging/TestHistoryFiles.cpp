// The run history's files against another local user and against a crash:
// the lock file and the log are never opened through a link or as anything
// but a regular file, another user's files are refused (and the refusal says
// which file, whose, and what to do), a ".rvlcfg" that others could have
// written is not followed, everything is created for the user alone, a run
// is in the history before its first action, a run cut short reads as
// unfinished and not successful, a new history is made aside and renamed
// into place whole, a file that holds no table is made anew, and a log that cannot be written (a file
// that may not grow, a read-only folder) keeps its runs and names the cause.
//
// The cross-user cases plant files as a second user (a uid made up by the
// test, no account needed) and open them as a third, each in a child process
// that has left root's rights behind; they need root to switch users and are
// skipped without it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "Core/Logging/Kestro.Core.Logging.Database.h"
#include "Core/Logging/Kestro.Core.Logging.Files.h"
#include "Core/Logging/Kestro.Core.Logging.TableGenerator.h"
#include "Core/Logging/LoggingTestSupport.h"
#include "Core/Stepping/RunSupport.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.Windows.h"
#include "TestSupport.h"

namespace LoggingTest {

using KestroTest::ReadBytes;

namespace {

constexpr uid_t kUser = 64101;   // the user whose runs are recorded
constexpr uid_t kOther = 64102;  // another local user, who plants files

int ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Runs `scenario` in a child process; answers its exit code (or 100 + the
// signal that ended it, or 99 when it did not end within the bound, which
// only a hanging open would make it miss).
int InChild(const std::function<int()>& scenario) {
  int fds[2];
  if (::pipe(fds) != 0) return 97;
  pid_t pid = ::fork();
  if (pid < 0) return 98;
  if (pid == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int code = scenario();
    char done = 'x';
    (void)!::write(fds[1], &done, 1);
    ::_exit(code);
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  const bool ended = ::poll(&p, 1, 30000) == 1;
  ::close(fds[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ended) return 99;
  if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Leaves root for `uid` (its own group, no others).
bool BecomeUser(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

// Fails the scenario with a line saying why.
int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "scenario failed (%d): %s\n", code, why.c_str());
  return code;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

class HistoryFiles : public TScratch {
 protected:
  void SetUp() override {
    TScratch::SetUp();
    KestroTest::EnsureRunEnvironment();
    EnsureLogServices();
    // A folder like the system's temporary folder: everybody writes, the
    // sticky bit keeps each user's files to their owner.
    FShared = Path("shared");
    fs::create_directories(FShared);
    ::chmod(FDir.c_str(), 0755);
    ::chmod(FShared.c_str(), 01777);
  }
  bool CanSwitchUsers() const { return ::geteuid() == 0; }
  // An application instance starts threads of its own; under the thread
  // checker a child of a process with threads may not start any.
  static bool ChildMayStartThreads() {
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
  }
  // A file of the other user's in the shared folder.
  void Plant(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = FShared + "/" + name;
    { std::ofstream(path, std::ios::binary) << content; }
    ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  std::string FShared;
};

TEST_F(HistoryFiles, ANamedPipeAtTheLockFileIsRefusedWithoutWaiting) {
  const std::string log = Path("P.log5");
  ASSERT_EQ(::mkfifo(Path("P.rv5lck").c_str(), 0666), 0);
  const int code = InChild([&] {
    TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
    if (a->Open(log, false, nullptr)) return Fail(1, "opened beside a pipe for a lock");
    if (!Contains(a->GetErrorMessage(), "Log file is locked by another Runvale instance"))
      return Fail(2, a->GetErrorMessage());
    if (!Contains(a->GetErrorMessage(), "not a regular file")) return Fail(3, a->GetErrorMessage());
    return 0;
  });
  EXPECT_EQ(code, 0) << "99: the open waited on the pipe";
  // Nothing was renamed aside as broken.
  EXPECT_FALSE(fs::exists(Path("P.1.log5")));
}

TEST_F(HistoryFiles, LinksAreNeverFollowed) {
  // A link at the log pointing elsewhere: nothing is created at its target.
  fs::create_directories(Path("home"));
  fs::create_symlink(Path("home/victim.log5"), Path("L.log5"));
  TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
  EXPECT_FALSE(a->Open(Path("L.log5"), false, nullptr));
  EXPECT_TRUE(Contains(a->GetErrorMessage(), Path("L.log5"))) << a->GetErrorMessage();
  EXPECT_TRUE(Contains(a->GetErrorMessage(), "symbolic link")) << a->GetErrorMessage();
  EXPECT_FALSE(fs::exists(Path("home/victim.log5")));
  EXPECT_FALSE(fs::exists(Path("L.1.log5"))) << "a link is not a broken log to be renamed";

  // A link at a companion of an existing log.
  ASSERT_TRUE(OpenArchive(Path("W.log5")));  // made, then closed
  fs::create_symlink(Path("home/wal"), Path("W.log5-wal"));
  EXPECT_FALSE(a->Open(Path("W.log5"), false, nullptr));
  EXPECT_TRUE(Contains(a->GetErrorMessage(), Path("W.log5-wal"))) << a->GetErrorMessage();
  EXPECT_FALSE(fs::exists(Path("home/wal")));

  // A link at the lock file: the locked message with the reason.
  fs::create_symlink(Path("home/lock"), Path("K.rv5lck"));
  EXPECT_FALSE(a->Open(Path("K.log5"), false, nullptr));
  EXPECT_TRUE(Contains(a->GetErrorMessage(), "Log file is locked by another Runvale instance")) << a->GetErrorMessage();
  EXPECT_FALSE(fs::exists(Path("home/lock")));
  EXPECT_FALSE(fs::exists(Path("K.log5")));
}

TEST_F(HistoryFiles, EverythingIsCreatedForTheUserAlone) {
  const mode_t old = ::umask(022);
  {
    TRef<IQXLogArchive> a = OpenArchive(Path("M.log5"));
    a->Receiver_StartBuild("Run", At(1, 0, 0), false, "", false, "me");
    a->Receiver_StartActionList(ListID, "", "Main", 0, 0, At(1, 0, 0));
    a->Receiver_CommitLog();
    // While open: the log, its companions and the lock.
    for (const char* name : {"M.log5", "M.log5-wal", "M.log5-shm", "M.rv5lck"})
      EXPECT_EQ(ModeOf(Path(name)), 0600) << name;
  }
  ::umask(old);
  EXPECT_EQ(ModeOf(Path("M.log5")), 0600);
}

TEST_F(HistoryFiles, AnotherUsersLockFileRefusesTheRun) {
  if (!CanSwitchUsers()) GTEST_SKIP() << "needs root to act as two users";
  if (!ChildMayStartThreads()) GTEST_SKIP() << "the child starts threads after a fork";
  Plant("P.rv5lck", "", 0600);
  const std::string log = FShared + "/P.log5";
  const int code = InChild([&] {
    if (!BecomeUser(kUser)) return Fail(1, "cannot switch users");
    TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
    if (a->Open(log, false, nullptr)) return Fail(2, "the log opened without its lock");
    if (!Contains(a->GetErrorMessage(), "Log file is locked by another Runvale instance"))
      return Fail(3, a->GetErrorMessage());
    // Through the instance, as a run opens its project's log: refused.
    TRef<IQXApplicationInstance> app = NewApplicationInstance(false);
    app->NewProject();
    try {
      app.As<IQXApplicationLogFiles>()->OpenLogFile(log, nullptr);
      return Fail(4, "the instance opened the log");
    } catch (const std::exception& e) {
      if (!Contains(e.what(), "Unable to read log file: Log file is locked")) return Fail(5, e.what());
    }
    return fs::exists(log) ? Fail(6, "a log was written") : 0;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(HistoryFiles, AnotherUsersLogIsRefusedAndLeftAsItIs) {
  if (!CanSwitchUsers()) GTEST_SKIP() << "needs root to act as two users";
  // A history file of the other user's, open to everybody.
  const std::string theirs = FShared + "/P.log5";
  {
    TRef<IQXLogArchive> a = OpenArchive(Path("made.log5"));
    WriteRun(*a, {{"Theirs", TQXActionStatus::bsCompleted, {"m"}}});
  }
  fs::copy_file(Path("made.log5"), theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
  const std::string before = ReadBytes(theirs);
  const int code = InChild([&] {
    if (!BecomeUser(kUser)) return Fail(1, "cannot switch users");
    TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
    if (a->Open(theirs, false, nullptr)) return Fail(2, "another user's log was opened");
    const std::string m = a->GetErrorMessage();
    if (!Contains(m, theirs) || !Contains(m, "belongs to uid " + std::to_string(kOther)) || !Contains(m, "Remove it"))
      return Fail(3, m);
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadBytes(theirs), before);
  EXPECT_FALSE(fs::exists(FShared + "/P.1.log5"));
}

TEST_F(HistoryFiles, APlantedEmptyLogSaysWhichFileWhoseAndWhatToDo) {
  if (!CanSwitchUsers()) GTEST_SKIP() << "needs root to act as two users";
  if (!ChildMayStartThreads()) GTEST_SKIP() << "the child starts threads after a fork";
  // Readable by all, or writable by all: the owner decides, not the mode.
  for (const mode_t mode : {mode_t{0644}, mode_t{0666}}) {
    Plant("P.log5", "", mode);
    const std::string log = FShared + "/P.log5";
    const int code = InChild([&] {
      if (!BecomeUser(kUser)) return Fail(1, "cannot switch users");
      TRef<IQXApplicationInstance> app = NewApplicationInstance(false);
      app->NewProject();
      try {
        app.As<IQXApplicationLogFiles>()->OpenLogFile(log, nullptr);
        return Fail(2, "opened");
      } catch (const std::exception& e) {
        const std::string m = e.what();
        if (Contains(m, "Table does not exist") || !Contains(m, log) ||
            !Contains(m, "belongs to uid " + std::to_string(kOther)) || !Contains(m, "Remove it"))
          return Fail(3, m);
      }
      return 0;
    });
    EXPECT_EQ(code, 0) << std::oct << mode;
  }
}

TEST_F(HistoryFiles, ALogFolderFileOthersCouldWriteIsIgnoredWithAWarning) {
  if (!CanSwitchUsers()) GTEST_SKIP() << "needs root to act as two users";
  if (!ChildMayStartThreads()) GTEST_SKIP() << "the child starts threads after a fork";
  const std::string elsewhere = Path("elsewhere");
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0777);
  const std::string redirect = "[default]\ndefault=" + elsewhere + "\n";
  struct TCase {
    const char* Name;
    uid_t Owner;
    mode_t Mode;
    bool Followed;
  } cases[] = {
      {"theirs", kOther, 0644, false},
      {"everybodys", kUser, 0666, false},
      {"mine", kUser, 0644, true},
      {"roots", 0, 0644, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string project = FShared + "/" + c.Name + ".rvp5";
    const std::string cfg = FShared + "/" + c.Name + ".rvlcfg";
    { std::ofstream(cfg) << redirect; }
    ASSERT_EQ(::chown(cfg.c_str(), c.Owner, c.Owner), 0);
    ASSERT_EQ(::chmod(cfg.c_str(), c.Mode), 0);
    const int code = InChild([&] {
      if (!BecomeUser(kUser)) return Fail(1, "cannot switch users");
      TRef<IQXApplicationInstance> app = NewApplicationInstance(false);
      app->SetProjectFileName(project);
      TRef<IQXApplicationLogFiles> files = app.As<IQXApplicationLogFiles>();
      const std::string name = files->GetLogFileName(TProjectFileVersion::pfInvalid, TProjectLogMode::UseConfig);
      const std::vector<std::string> warnings = files->GetLogFileWarnings();
      if (c.Followed) {
        if (name != elsewhere + "/" + c.Name + ".log5") return Fail(2, name);
        if (!warnings.empty()) return Fail(3, warnings[0]);
      } else {
        if (name != FShared + "/" + c.Name + ".log5") return Fail(4, name);
        if (warnings.size() != 1 || !Contains(warnings[0], cfg) || !Contains(warnings[0], "ignored"))
          return Fail(5, warnings.empty() ? "no warning" : warnings[0]);
      }
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}

TEST_F(HistoryFiles, ARunCutShortReadsAsUnfinishedAndNotSuccessful) {
  const std::string log = Path("Cut.log5");
  std::string finishedID, cutID;
  {
    TRef<IQXLogArchive> a = OpenArchive(log);
    finishedID = WriteRun(*a, {{"Fine", TQXActionStatus::bsCompleted, {"m"}}});
    // A run whose process dies: started, an action done, no end.
    a->Receiver_StartBuild("Cut", At(2, 0, 0), false, "", false, "me");
    cutID = a->GetLatestBuildHistoryItem()->GetBuildID();
    a->Receiver_StartActionList(ListID, "", "Main", 0, 0, At(2, 0, 0));
    a->Receiver_StartAction(ActionID(1), ActionID(1), "", ListID, "Copy File", "TCopyFileAction", "Step", 0, 0, 0,
                            TQXActionStatus::bsRunning, At(2, 0, 1), false);
    a->Receiver_CommitLog();
  }
  // A file written earlier kept success at the start of a run: it reads the
  // same way.
  for (bool earlierFile : {false, true}) {
    SCOPED_TRACE(earlierFile ? "earlier file" : "this version's file");
    if (earlierFile) {
      TLogDatabase db(log, false);
      TLogTableNames names("Cut");
      db.Exec("UPDATE " + names.Log + " SET Result = 1 WHERE EndTime IS NULL");
      db.Exec("UPDATE " + names.History + " SET Result = 1 WHERE EndTime IS NULL");
    }
    TRef<IQXLogArchive> a = OpenArchive(log);
    TRef<IQXBuildHistoryItemPrivate> cut = a->GetBuildHistoryItemByID(cutID).As<IQXBuildHistoryItemPrivate>();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->GetEndTime(), 0.0);
    EXPECT_FALSE(cut->GetResult());
    TRef<IQXLogItemCollection> lists = cut->GetLogItems(cut->GetLogID(), true);
    ASSERT_TRUE(lists);
    EXPECT_FALSE(lists->GetLogItem(0)->GetResult());
    TRef<IQXLogItemCollection> actions = cut->GetLogItems(lists->GetLogItem(0)->GetLogID(), true);
    ASSERT_TRUE(actions);
    EXPECT_FALSE(actions->GetLogItem(0)->GetResult());
    EXPECT_TRUE(a->GetBuildHistoryItemByID(finishedID)->GetResult());
    // The last good run is the finished one, and the export says the cut
    // run did not succeed.
    EXPECT_EQ(a->GetActionCountOfLastGoodBuild(), 1);
    std::string xml = Path("cut.xml");
    ASSERT_TRUE(cut->ExportBuildLog(TExportFormat::efXML, cutID, "Cut", "Cut.rvp5", xml,
                                    eoIncludeXMLRoot | eoIncludeActionOutput));
    const std::string text = ReadBytes(xml);
    EXPECT_TRUE(Contains(text.substr(0, text.find('>', text.find("<qx6log"))), "result=\"0\"")) << text.substr(0, 600);
    EXPECT_FALSE(Contains(text, "result=\"1\"")) << text;
  }
}

// The run's rows are written before its first action runs. The history's
// writer is held at the start of the run until the run's thread either ran
// its first action (then the start was not waited for) or waits for the
// start to be written; the start must be found written when the action runs.
struct TStartGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool ActionRan = false, RunnerWaits = false, StartWritten = false;
  void Set(bool TStartGate::*flag) {
    std::lock_guard<std::mutex> g(Lock);
    this->*flag = true;
    Changed.notify_all();
  }
};

class TGatedArchive : public TQXLogArchive {
 public:
  explicit TGatedArchive(TStartGate& gate) : FGate(gate) {}
  void Receiver_StartBuild(const std::string& messageText, TDateTime dateTime, bool isRestart,
                           const std::string& serverProjectID, bool isAutoStart, const std::string& startedBy) override {
    {
      std::unique_lock<std::mutex> g(FGate.Lock);
      FGate.Changed.wait(g, [&] { return FGate.ActionRan || FGate.RunnerWaits; });
    }
    TQXLogArchive::Receiver_StartBuild(messageText, dateTime, isRestart, serverProjectID, isAutoStart, startedBy);
    FGate.Set(&TStartGate::StartWritten);
  }

 private:
  TStartGate& FGate;
};

class TWatchedReceiver : public TQXLogReceiver {
 public:
  TWatchedReceiver(const TRef<IQXLogReceiverOwner>& owner, TStartGate& gate) : TQXLogReceiver(owner), FGate(gate) {}
  void WaitForRunStartsHandled(int64_t count) override {
    FGate.Set(&TStartGate::RunnerWaits);
    TQXLogReceiver::WaitForRunStartsHandled(count);
  }

 private:
  TStartGate& FGate;
};

TEST_F(HistoryFiles, ARunIsInTheHistoryBeforeItsFirstAction) {
  KestroTest::TTestProject p;
  TStartGate gate;
  TRef<IQXLogArchive> archive(MakeObject<TGatedArchive>(gate).Get());
  ASSERT_TRUE(archive->Open(Path("Start.log5"), false, nullptr));
  TRef<IQXLogReceiver> own = p.App->GetLogReceiver();
  TRef<IQXLogReceiver> receiver(MakeObject<TWatchedReceiver>(TRef<IQXLogReceiverOwner>(p.App.Get()), gate).Get());
  own->SetArchive(nullptr);
  receiver->SetArchive(archive);
  p.App->SetLogReceiver(receiver);
  bool writtenWhenRun = false;
  TRef<KestroTest::TProbeAction> first = p.Add("first");
  first->Work = [&](KestroTest::TProbeAction&) {
    {
      std::lock_guard<std::mutex> g(gate.Lock);
      writtenWhenRun = gate.StartWritten;
    }
    gate.Set(&TStartGate::ActionRan);
    return true;
  };
  KestroTest::TTestHost host(p);
  host.RunToEnd();
  {
    std::lock_guard<std::mutex> g(gate.Lock);
    EXPECT_TRUE(writtenWhenRun);
  }
  EXPECT_EQ(archive->GetLogCount(), 1);
  p.App->SetLogReceiver(own);
  receiver->SetArchive(nullptr);
}

// A log that may not grow (a file-size limit: the writes fail with EFBIG,
// as they fail with ENOSPC on a full disk) is not damaged: it is never
// renamed aside, its earlier runs stay, and the error names the file and the
// system's reason. A new log that could not be made is not left half made.
TEST_F(HistoryFiles, ALogThatCannotGrowKeepsItsRunsAndSaysWhy) {
  const std::string log = Path("P.log5");
  const std::string fresh = Path("Q.log5");
  WriteRun(*OpenArchive(log), {{"First", TQXActionStatus::bsCompleted, {"kept"}}});
  const int code = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return Fail(1, "cannot limit the file size");
    TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
    if (!a->Open(log, false, nullptr)) return Fail(2, a->GetErrorMessage());
    // The receiver's answer to a failed write.
    try {
      WriteRun(*a, {{"Big", TQXActionStatus::bsCompleted, std::vector<std::string>(2000, std::string(200, 'x'))}});
      return Fail(3, "the run was written past the limit");
    } catch (const std::exception& e) {
      if (a->RecoverFromBrokenLogFile(e)) return Fail(4, "a fresh log was started");
    }
    const std::string error = a->GetWriteError();
    if (!Contains(error, log) || !Contains(error, "File too large")) return Fail(5, error);
    if (!a->GetSetAsideFiles().empty()) return Fail(6, a->GetSetAsideFiles().front());
    // A new log whose tables do not fit.
    const rlimit tiny{8 * 1024, 8 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    TRef<IQXLogArchive> b = MakeInterface<IQXLogArchive, TQXLogArchive>();
    if (b->Open(fresh, false, nullptr)) return Fail(7, "a log was made past the limit");
    if (!Contains(b->GetErrorMessage(), fresh) || !Contains(b->GetErrorMessage(), "File too large"))
      return Fail(8, b->GetErrorMessage());
    return 0;
  });
  EXPECT_EQ(code, 0);
  for (const char* name : {"P.1.log5", "Q.log5", "Q.1.log5"}) EXPECT_FALSE(fs::exists(Path(name))) << name;
  TRef<IQXLogArchive> a = OpenArchive(log);
  EXPECT_EQ(a->GetLogCount(), 1);
  EXPECT_EQ(a->GetLatestBuildHistoryItem()->GetTotalActions(), 1);
  // Without the limit the next run is written.
  WriteRun(*a, {{"Second", TQXActionStatus::bsCompleted, {}}});
  EXPECT_EQ(a->GetLogCount(), 2);
  EXPECT_EQ(a->GetWriteError(), "");
}

// A folder that takes no lock file is named with the system's reason, not
// taken for a log another process holds: a read-only file system (skipped,
// and reported so, where no file system can be mounted) and a folder the
// user may not write.
TEST_F(HistoryFiles, AReadOnlyFileSystemIsNamedWithTheReason) {
  const std::string readOnly = Path("ro");
  fs::create_directories(readOnly);
  if (::mount("kestro-test", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
  TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
  EXPECT_FALSE(a->Open(readOnly + "/P.log5", false, nullptr));
  const std::string error = a->GetErrorMessage();
  ::umount(readOnly.c_str());
  EXPECT_TRUE(Contains(error, "Read-only file system")) << error;
  EXPECT_TRUE(Contains(error, "the folder " + readOnly + ":")) << error;
  EXPECT_FALSE(Contains(error, "locked")) << error;
}

TEST_F(HistoryFiles, AFolderTheUserMayNotWriteIsNamedWithTheReason) {
  if (::geteuid() == 0 && !ChildMayStartThreads()) GTEST_SKIP() << "the child would start threads after a fork";
  const std::string closed = Path("closed");
  fs::create_directories(closed);
  ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(closed.c_str(), kUser, kUser), 0);
  }
  const int code = InChild([&] {
    if (::geteuid() == 0 && !BecomeUser(kUser)) return Fail(1, "cannot switch users");
    TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
    if (a->Open(closed + "/P.log5", false, nullptr)) return Fail(2, "a log was made in a closed folder");
    const std::string error = a->GetErrorMessage();
    if (!Contains(error, "Permission denied") || !Contains(error, "the folder " + closed + ":") ||
        Contains(error, "locked"))
      return Fail(3, error);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

namespace {

// The page size and whether the database is in WAL mode, from its header.
std::pair<int, bool> PageSizeAndWal(const std::string& file) {
  const std::string header = ReadBytes(file).substr(0, 100);
  if (header.size() < 100) return {0, false};
  const int pageSize = (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
  return {pageSize == 1 ? 65536 : pageSize, header[18] == 2 && header[19] == 2};
}

// Makes a database at `source` with `setup`, and copies it with its
// write-ahead log and shared memory file to `target` while it is open, as
// a kill leaves them (autocheckpoint off: what was written stays in the
// log).
void CopyWhileOpen(const std::string& source, const std::string& target,
                   const std::function<void(TLogDatabase&)>& setup) {
  TLogDatabase db(source, false);
  db.Exec("PRAGMA page_size=16384");
  db.Exec("PRAGMA journal_mode=WAL");
  db.Exec("PRAGMA wal_autocheckpoint=0");
  setup(db);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::copy_file(source + suffix, target + suffix);
}

// The number of entries (tables, indexes) the database's own file holds,
// without its write-ahead log.
int64_t EntriesInMainFile(const std::string& file) {
  const std::string copy = file + ".main-only";
  fs::copy_file(file, copy);
  TLogDatabase db(copy, false);
  TSqlQuery q(db, "SELECT count(*) FROM sqlite_master");
  return q.Next() ? q.Int(0) : -1;
}

// What a making of the history cut short at each step leaves: a file with
// no table in WAL mode (as made in place before), also with its write-ahead
// log and shared memory file; an empty file; an empty file beside the new
// file half made, with its write-ahead log (a kill before the rename).
void LeaveCutShort(const std::string& log, const std::string& how) {
  const std::string source = log + ".source";
  if (how == "no table") {
    TLogDatabase db(log, false);
    db.Exec("PRAGMA page_size=16384");
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("PRAGMA user_version=1");  // a write: the header is on disk
  } else if (how == "no table, with its write-ahead log") {
    CopyWhileOpen(source, log, [](TLogDatabase& db) { db.Exec("PRAGMA user_version=1"); });
  } else {
    { std::ofstream(log, std::ios::binary); }
    if (how == "new file half made")
      CopyWhileOpen(source, NewLogFileName(log), [](TLogDatabase& db) { db.Exec("CREATE TABLE half (x)"); });
  }
}

}  // namespace

// A new history takes the place of its file only whole: it is made under a
// name of its own and renamed into place (the file's name never appears by
// a create), with the history's page size and in WAL mode, and nothing of
// the making is left beside it.
TEST_F(HistoryFiles, ANewHistoryIsMadeAsideAndRenamedIntoPlace) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, FDir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  WriteRun(*OpenArchive(Path("P.log5")), {{"First", TQXActionStatus::bsCompleted, {}}});
  bool created = false, renamed = false, madeAside = false;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const std::string name = event->len ? event->name : "";
      if (name == "P.log5") ((event->mask & IN_MOVED_TO) ? renamed : created) = true;
      if (name == "P.log5-new" && (event->mask & IN_CREATE)) madeAside = true;
      at += sizeof(inotify_event) + event->len;
    }
  ::close(watch);
  EXPECT_FALSE(created) << "the history's file was created in place";
  EXPECT_TRUE(renamed);
  EXPECT_TRUE(madeAside);
  EXPECT_EQ(PageSizeAndWal(Path("P.log5")), std::make_pair(16384, true));
  for (const char* name : {"P.log5-new", "P.log5-new-wal", "P.log5-new-shm", "P.log5-new-journal"})
    EXPECT_FALSE(fs::exists(Path(name))) << name;
  EXPECT_EQ(ModeOf(Path("P.log5")), 0600);
  EXPECT_EQ(OpenArchive(Path("P.log5"))->GetLogCount(), 1);
}

// Whatever a making of the history cut short left, the next open makes it
// anew and takes the run; what the making left under its own name goes.
TEST_F(HistoryFiles, AHistoryCutShortWhileMadeIsMadeAnew) {
  for (const char* how : {"no table", "no table, with its write-ahead log", "empty", "new file half made"}) {
    const std::string dir = Path(std::string("cut-") + std::to_string(std::hash<std::string>{}(how)));
    fs::create_directories(dir);
    const std::string log = dir + "/P.log5";
    LeaveCutShort(log, how);
    {
      TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
      ASSERT_TRUE(a->Open(log, false, nullptr)) << how << ": " << a->GetErrorMessage();
      WriteRun(*a, {{"First", TQXActionStatus::bsCompleted, {}}});
    }
    EXPECT_EQ(OpenArchive(log)->GetLogCount(), 1) << how;
    EXPECT_EQ(PageSizeAndWal(log), std::make_pair(16384, true)) << how;
    for (const char* suffix : {"-new", "-new-wal", "-new-shm"})
      EXPECT_FALSE(fs::exists(log + suffix)) << how << ": " << suffix;
    EXPECT_FALSE(fs::exists(dir + "/P.1.log5")) << how << ": set aside as damaged";
  }
}

// Only a file that holds nothing is made anew: one with tables of others'
// is refused and left as it is, byte for byte, with nothing new beside it
// (not switched to WAL), and a history whose tables are still in its
// write-ahead log only (a making in place cut short after its tables were
// written) is taken as it is.
TEST_F(HistoryFiles, AFileWithTablesIsNeverMadeAnew) {
  {
    TLogDatabase db(Path("Other.log5"), false);
    db.Exec("CREATE TABLE theirs (x); INSERT INTO theirs VALUES (42)");
  }
  const std::string before = ReadBytes(Path("Other.log5"));
  auto folder = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(FDir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> namesBefore = folder();
  TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
  EXPECT_FALSE(a->Open(Path("Other.log5"), false, nullptr));
  EXPECT_TRUE(Contains(a->GetErrorMessage(), "Table does not exist")) << a->GetErrorMessage();
  EXPECT_TRUE(ReadBytes(Path("Other.log5")) == before) << "the other program's file was changed";
  EXPECT_EQ(folder(), namesBefore);
  {
    TLogDatabase other(Path("Other.log5"), false);
    TSqlQuery q(other, "SELECT x FROM theirs");
    EXPECT_TRUE(q.Next() && q.Int(0) == 42) << "the other file's table was lost";
  }

  CopyWhileOpen(Path("Source.log5"), Path("P.log5"), [](TLogDatabase& db) {
    BuildDatabase(db, TLogTableNames("P"));
    db.Exec("CREATE TABLE marker (x)");
  });
  ASSERT_EQ(EntriesInMainFile(Path("P.log5")), 0);
  ASSERT_TRUE(OpenArchive(Path("P.log5"))->GetIsOpen());
  TLogDatabase db(Path("P.log5"), false);
  EXPECT_TRUE(db.TableExists("marker"));
}

// What a process that a signal ends before its run removes of the history
// (RemoveMarkedRunFiles): what its open made, while it holds no run; never
// a history that was there, a log with anything in it, or a lock file no
// longer the one it holds.
TEST_F(HistoryFiles, WhatAnOpenMadeGoesAtAnEndBeforeTheRunAndNothingElse) {
  auto left = [&](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  using TNames = std::vector<std::string>;
  // A history made by this open: all of it goes. One with a run: it stays,
  // and so does its write-ahead log (the lock file goes, the process with
  // it); one that was there before the open: it stays.
  fs::create_directories(Path("fresh"));
  {
    TRef<IQXLogArchive> a = OpenArchive(Path("fresh/P.log5"));
    ASSERT_FALSE(left(Path("fresh")).empty());
    RemoveMarkedRunFiles();
    EXPECT_EQ(left(Path("fresh")), TNames{});
  }
  fs::create_directories(Path("kept"));
  WriteRun(*OpenArchive(Path("kept/P.log5")), {{"First", TQXActionStatus::bsCompleted, {}}});
  {
    TRef<IQXLogArchive> a = OpenArchive(Path("kept/P.log5"));
    RemoveMarkedRunFiles();
    EXPECT_EQ(left(Path("kept")), (TNames{"P.log5"}));
  }
  EXPECT_EQ(OpenArchive(Path("kept/P.log5"))->GetLogCount(), 1);
  fs::create_directories(Path("running"));
  {
    TRef<IQXLogArchive> a = OpenArchive(Path("running/P.log5"));
    a->Receiver_StartBuild("P", At(10, 0, 0), false, "", false, "test");
    RemoveMarkedRunFiles();
    EXPECT_EQ(left(Path("running")), (TNames{"P.log5", "P.log5-shm", "P.log5-wal"}));
  }
  // Marks of their own: a file guarded by a log goes only while the log is
  // missing or empty; a lock file only while it is the file held.
  struct TCase {
    const char* Name;
    const char* Log;  // the guarding log's content; nullptr: no such file
    bool Replaced;    // the lock file was replaced by another
    bool Gone;
  };
  const TCase cases[] = {{"log missing", nullptr, false, true},
                         {"log empty", "", false, true},
                         {"log with bytes", "x", false, false},
                         {"lock held", nullptr, false, true},
                         {"lock replaced", nullptr, true, false}};
  for (const TCase& c : cases) {
    const std::string dir = Path(std::string("mark-") + std::to_string(&c - cases));
    fs::create_directories(dir);
    const std::string file = dir + "/F", log = dir + "/F-wal";
    std::ofstream(file) << "f";
    if (c.Log) std::ofstream(log) << c.Log;
    const bool lock = std::string(c.Name).starts_with("lock");
    const int fd = lock ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.Replaced) {
      fs::remove(file);
      std::ofstream(file) << "another's";
    }
    {
      TMadeRunFile mark;
      mark.Mark(file, lock ? std::string() : log, fd);
      RemoveMarkedRunFiles();
    }
    EXPECT_EQ(!fs::exists(file), c.Gone) << c.Name;
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace LoggingTest
