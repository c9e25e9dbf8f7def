// Child processes: exit codes and signals, the argument vector passed as it
// is (no shell), environment and start folder, start failures reported by
// the parent, the process group and the tree kill, the end seen through the
// poll descriptor, descriptors of the parent kept from the child, the
// watcher of programs (a killed host's programs are killed, each reaped by
// the test to tell the signal that ended it, also with a watcher
// image that cannot run; without pidfds a number is signalled only while
// it names the program; a host whose watcher ended ends them itself;
// nothing a host started outlives its exit), a start that leaves the
// host's memory unshared, the program search, and logging on as another
// user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/FilesTestSupport.h"
#include "Platform/Process/Kestro.Platform.Process.Logon.h"
#include "Platform/Process/Kestro.Platform.Process.Watcher.h"
#include "Platform/Process/Kestro.Platform.Process.h"
// The watcher's own code, for how it knows a program without a pidfd (the
// test uses part of it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "Platform/Process/Kestro.Platform.Process.WatcherLoop.h"
#pragma GCC diagnostic pop

using namespace Kestro::Platform;
using KestroTest::TTempFolder;

namespace {

// A pipe whose ends close with it.
struct TPipe {
  int Fd[2] = {-1, -1};
  TPipe() { EXPECT_EQ(::pipe2(Fd, O_CLOEXEC), 0); }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (Fd[0] >= 0) ::close(Fd[0]);
    Fd[0] = -1;
  }
  void CloseWrite() {
    if (Fd[1] >= 0) ::close(Fd[1]);
    Fd[1] = -1;
  }
  // Reads until `stop` is seen or the writers are gone.
  std::string ReadUntil(const std::string& stop = "") {
    std::string text;
    char buffer[256];
    while (stop.empty() || text.find(stop) == std::string::npos) {
      const ssize_t n = ::read(Fd[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
};

// Runs `arguments` with standard output into a pipe; the output and how the
// program ended.
struct TResult {
  std::string Output;
  TExitStatus Status;
};
TResult RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>* environment = nullptr,
            const std::string& startDir = "") {
  TPipe out;
  TChildProcess child;
  TSpawnRequest request;
  request.Arguments = arguments;
  request.Environment = environment;
  request.StartDir = startDir;
  request.StdOut = out.Fd[1];
  TResult result;
  EXPECT_EQ(child.Start(request), 0) << arguments[0];
  out.CloseWrite();
  result.Output = out.ReadUntil();
  result.Status = child.Reap();
  return result;
}

// The minor faults of this process so far (not counted under ThreadSanitizer).
[[maybe_unused]] long Faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Whether the poll descriptor becomes readable within `ms` (a bound for a
// failing test, not a wait the test relies on).
bool EndSeen(int fd, int ms = 10000) {
  struct pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// How a reaped process ended, as the checks compare it: "exited N" or
// "killed by SIGNAME".
std::string HowEnded(const TExitStatus& status) {
  if (status.Exited) return "exited " + std::to_string(status.Code);
  const char* name = ::sigabbrev_np(status.Code);
  return "killed by " + (name ? "SIG" + std::string(name) : std::to_string(status.Code));
}
const std::string cKilled = "killed by SIGKILL";

// Reaps the child once it has ended (within EndSeen's bound) and tells how
// it ended; "running" when it has not.
std::string ReapEnded(TChildProcess& child) {
  TExitStatus status;
  if (!EndSeen(child.PollDescriptor()) || !child.TryReap(status)) return "running";
  return HowEnded(status);
}

// Makes this process, for the while it lives, the one that receives what a
// descendant leaves when it ends (the programs of a killed host, the
// background job of a killed shell), so that the test can reap such a
// process itself and tell which signal ended that very process: a pidfd
// that turns readable says only that the process ended, not that the kill
// meant for it ended it. What else it adopts (a killed host's watcher and
// shells) it leaves unreaped: a reap of any child could take one that the
// library's reaper waits for, in a program that runs every test in one
// process.
struct TSubreaper {
  TSubreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~TSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// waitid's id type of a pidfd (the C library's headers may lack the name).
constexpr idtype_t cByPidFd = static_cast<idtype_t>(3);

// Reaps the process of the pidfd `end`, a descendant adopted by the test
// (TSubreaper), and tells how it ended: "running" when it has not ended
// within EndSeen's bound, "not adopted" when it ended but never became the
// test's child (its parent reaped it, or it was never the test's
// descendant). It becomes the test's child as its parent ends, which may
// come just after its own end: a bounded number of short rounds.
std::string ReapAdopted(int end) {
  if (end < 0) return "no pidfd";
  if (!EndSeen(end)) return "running";
  for (int round = 0; round < 2000; ++round) {
    siginfo_t info{};
    if (::waitid(cByPidFd, static_cast<id_t>(end), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0)
      return HowEnded({info.si_code == CLD_EXITED, info.si_status});
    ::usleep(5000);
  }
  return "not adopted";
}

TEST(ChildProcess, ExitCodesAndSignals) {
  struct Case {
    const char* Script;
    bool Exited;
    int Code;
    int32_t ExitCode;
  } cases[] = {
      {"exit 0", true, 0, 0},
      {"exit 7", true, 7, 7},
      {"exit 255", true, 255, 255},
      {"kill -TERM $$", false, SIGTERM, 128 + SIGTERM},
      {"kill -KILL $$", false, SIGKILL, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    const TResult result = RunProgram({"/bin/sh", "-c", c.Script});
    EXPECT_EQ(result.Status.Exited, c.Exited) << c.Script;
    EXPECT_EQ(result.Status.Code, c.Code) << c.Script;
    EXPECT_EQ(result.Status.ExitCode(), c.ExitCode) << c.Script;
  }
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAreWithItsEnvironmentAndFolder) {
  // No shell between: quotes, variables, globs and separators are text.
  EXPECT_EQ(RunProgram({"printf", "[%s]", "a b", "$HOME", "*", "'q'", "x;y", ""}).Output, "[a b][$HOME][*]['q'][x;y][]");

  TTempFolder tmp;
  const std::vector<std::string> environment{"ONLY=this one", "PATH=/usr/bin:/bin"};
  const TResult result =
      RunProgram({"/bin/sh", "-c", "echo \"$ONLY|${HOME-unset}|$(pwd)\""}, &environment, tmp.Path());
  EXPECT_EQ(result.Output, "this one|unset|" + tmp.Path() + "\n");
  EXPECT_EQ(result.Status.ExitCode(), 0);
}

TEST(ChildProcess, AProgramThatCannotStartIsReportedByTheParent) {
  TTempFolder tmp;
  KestroTest::WriteBytes(tmp.File("not-executable"), "#!/bin/sh\n");
  ::chmod(tmp.File("not-executable").c_str(), 0644);
  struct Case {
    std::vector<std::string> Arguments;
    std::string StartDir;
    int Error;
  };
  const Case cases[] = {
      {{"kestro-no-such-program"}, "", ENOENT},
      {{tmp.File("missing")}, "", ENOENT},
      {{tmp.File("not-executable")}, "", EACCES},
      {{"/bin/true"}, tmp.File("no such folder"), ENOENT},
  };
  for (const Case& c : cases) {
    TChildProcess child;
    TSpawnRequest request;
    request.Arguments = c.Arguments;
    request.StartDir = c.StartDir;
    EXPECT_EQ(child.Start(request), c.Error) << c.Arguments[0];
    EXPECT_FALSE(child.Started()) << c.Arguments[0];
  }
}

TEST(ChildProcess, TheEndIsSeenThroughThePollDescriptorAndReapedOnce) {
  TPipe in, out;
  TChildProcess child;
  TSpawnRequest request;
  // Echoes its input once it ends.
  request.Arguments = {"/bin/sh", "-c", "cat; exit 3"};
  request.StdIn = in.Fd[0];
  request.StdOut = out.Fd[1];
  ASSERT_EQ(child.Start(request), 0);
  in.CloseRead();
  out.CloseWrite();
  ASSERT_GE(child.PollDescriptor(), 0);
  // Running while its input is open.
  EXPECT_FALSE(child.HasEnded());
  TExitStatus status;
  EXPECT_FALSE(child.TryReap(status));
  ASSERT_EQ(::write(in.Fd[1], "ping", 4), 4);
  in.CloseWrite();
  EXPECT_EQ(out.ReadUntil(), "ping");
  ASSERT_TRUE(EndSeen(child.PollDescriptor()));
  EXPECT_TRUE(child.HasEnded());
  ASSERT_TRUE(child.TryReap(status));
  EXPECT_EQ(status.ExitCode(), 3);
}

TEST(ChildProcess, DescriptorsOfTheParentDoNotReachTheChild) {
  // A descriptor left inheritable on purpose.
  int inheritable[2];
  ASSERT_EQ(::pipe(inheritable), 0);
  const std::string script = "for fd in " + std::to_string(inheritable[0]) + " " + std::to_string(inheritable[1]) +
                             "; do [ -e /proc/$$/fd/$fd ] && echo open $fd; done; echo checked";
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", script}).Output, "checked\n");
  ::close(inheritable[0]);
  ::close(inheritable[1]);
}

// Starts `script` under /bin/sh; it reports `count` process IDs, one a line,
// which are returned (none when the start failed).
std::vector<pid_t> StartReporting(TChildProcess& child, const std::string& script, size_t count) {
  TPipe out;
  TSpawnRequest request;
  request.Arguments = {"/bin/sh", "-c", script};
  request.StdOut = out.Fd[1];
  std::vector<pid_t> pids;
  if (child.Start(request) != 0) return pids;
  out.CloseWrite();
  std::string text;
  while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < count) {
    const std::string more = out.ReadUntil("\n");
    if (more.empty()) break;
    text += more;
  }
  std::istringstream lines(text);
  for (pid_t pid; lines >> pid;) pids.push_back(pid);
  return pids;
}

// The entry of process `pid` in `entries`; null when there is none.
const TProcessEntry* EntryOf(const std::vector<TProcessEntry>& entries, pid_t pid) {
  const auto found = std::find_if(entries.begin(), entries.end(), [pid](const TProcessEntry& e) { return e.Pid == pid; });
  return found == entries.end() ? nullptr : &*found;
}
bool Holds(const std::vector<TProcessEntry>& entries, pid_t pid) { return EntryOf(entries, pid) != nullptr; }

// The tree kill's processes are found in one read of the process table and
// killed after it, as the entries of that read: a process whose number
// names another process by then (another start time, or another parent)
// is not signalled. (Whether it was is told by the signal that ended it:
// a SIGTERM sent after a SIGKILL finds the process dying already.)
TEST(ChildProcess, AKillOfFoundProcessesSignalsOnlyTheProcessesTheReadFound) {
  struct Case {
    const char* Name;
    pid_t OtherParent;
    uint64_t LaterStart;
    int EndedBy;
  } cases[] = {
      {"the process found", 0, 0, SIGKILL},
      {"another start time: the number now names a later process", 0, 1, SIGTERM},
      {"another parent", 1, 0, SIGTERM},
  };
  for (const Case& c : cases) {
    TChildProcess child;
    TSpawnRequest request;
    request.Arguments = {"sleep", "600"};
    ASSERT_EQ(child.Start(request), 0);
    const std::vector<TProcessEntry> tree = FindProcessTree(::getpid(), 0);
    const TProcessEntry* found = EntryOf(tree, child.Pid());
    ASSERT_NE(found, nullptr) << c.Name;
    EXPECT_EQ(found->Parent, ::getpid());
    EXPECT_EQ(found->Group, child.Pid());
    EXPECT_GT(found->StartTime, 0u);
    TProcessEntry entry = *found;
    entry.Parent += c.OtherParent;
    entry.StartTime += c.LaterStart;
    KillFoundProcesses({entry});
    ::kill(child.Pid(), SIGTERM);
    const TExitStatus status = child.Reap();
    EXPECT_FALSE(status.Exited) << c.Name;
    EXPECT_EQ(status.Code, c.EndedBy) << c.Name;
  }
}

TEST(ChildProcess, TheProgramLeadsItsOwnGroupAndKillTreeEndsWhatItStarted) {
  TSubreaper adopter;
  TChildProcess child;
  // A background job that leaves the program's group (a session of its own)
  // and one that stays in it. The first is reached only as a process found
  // under the program: the group kill misses it, and once the program is
  // killed it has another parent than the one it was found with.
  const std::vector<pid_t> jobs = StartReporting(child, "setsid sleep 600 & echo $!; sleep 600 & echo $!; wait", 2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(::getpgid(child.Pid()), child.Pid());
  EXPECT_NE(::getpgid(child.Pid()), ::getpgid(0));
  const pid_t ownGroup = jobs[0];
  const pid_t sameGroup = jobs[1];
  const int ownGroupEnd = OpenProcessDescriptor(ownGroup);
  const int sameGroupEnd = OpenProcessDescriptor(sameGroup);
  ASSERT_GE(ownGroupEnd, 0);
  ASSERT_GE(sameGroupEnd, 0);

  const std::vector<TProcessEntry> tree = FindProcessTree(child.Pid(), 0);
  EXPECT_TRUE(Holds(tree, ownGroup));
  EXPECT_TRUE(Holds(tree, sameGroup));
  EXPECT_FALSE(Holds(tree, child.Pid()));
  EXPECT_FALSE(Holds(tree, ::getpid()));

  child.KillTree();
  EXPECT_EQ(HowEnded(child.Reap()), cKilled);
  EXPECT_EQ(ReapAdopted(ownGroupEnd), cKilled);
  EXPECT_EQ(ReapAdopted(sameGroupEnd), cKilled);
  for (int end : {ownGroupEnd, sameGroupEnd}) ::syscall(SYS_pidfd_send_signal, end, SIGKILL, nullptr, 0);
  ::close(ownGroupEnd);
  ::close(sameGroupEnd);
}

TEST(ChildProcess, KillGroupEndsABackgroundJobLeftBehind) {
  TSubreaper adopter;
  TChildProcess child;
  const std::vector<pid_t> jobs = StartReporting(child, "sleep 600 & echo $!", 1);
  ASSERT_EQ(jobs.size(), 1u);
  const int jobEnd = OpenProcessDescriptor(jobs[0]);
  ASSERT_GE(jobEnd, 0);
  ASSERT_TRUE(EndSeen(child.PollDescriptor()));
  child.KillGroup();
  EXPECT_EQ(ReapAdopted(jobEnd), cKilled);
  EXPECT_EQ(child.Reap().ExitCode(), 0);
  ::syscall(SYS_pidfd_send_signal, jobEnd, SIGKILL, nullptr, 0);
  ::close(jobEnd);
}

// Forks a host whose programs end with it. The host runs `body`, reports
// the line it gives through `report` and then exits, or, when it is to be
// killed, waits for that.
// `watcherImage`: the image its watcher is to run as (none: forked).
pid_t ForkHost(TPipe& report, const std::function<std::string()>& body, bool toBeKilled,
               const std::string& watcherImage = "") {
  const pid_t host = ::fork();
  if (host != 0) {
    report.CloseWrite();
    return host;
  }
  if (!watcherImage.empty()) SetProgramWatcherImage(watcherImage);
  SetChildrenDieWithParent(true);
  const std::string line = body() + "\n";
  if (::write(report.Fd[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
  if (!toBeKilled) ::_exit(0);
  for (;;) ::pause();
}

// Kills the host with SIGKILL and expects every process of `ids` (blank
// separated) to be killed (SIGKILL) itself; the test adopts them
// (TSubreaper, made before the host).
void ExpectEndWithKilledHost(pid_t host, const std::string& ids) {
  std::istringstream line(ids);
  std::vector<int> ends;
  for (pid_t id; line >> id;) ends.push_back(OpenProcessDescriptor(id));
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  ASSERT_FALSE(ends.empty());
  for (int end : ends) {
    ASSERT_GE(end, 0);
    EXPECT_EQ(ReapAdopted(end), cKilled) << ids;
    // A job left running would hold the test's output open.
    ::syscall(SYS_pidfd_send_signal, end, SIGKILL, nullptr, 0);
    ::close(end);
  }
}

// A host killed with SIGKILL can end nothing itself: the watcher it forked
// ends what its programs started, both under a program still running and
// left behind by one that ended and was reaped.
TEST(ChildProcess, WhatTheProgramsOfAKilledHostStartedEnds) {
  TSubreaper adopter;
  TPipe report;
  const pid_t host = ForkHost(
      report,
      [] {
        TChildProcess ended;
        static TChildProcess running;  // lives on until the host is killed
        std::vector<pid_t> jobs = StartReporting(ended, "sleep 600 & echo $!", 1);
        ended.Reap();
        const std::vector<pid_t> more = StartReporting(running, "sleep 600 & echo $!; wait", 1);
        jobs.insert(jobs.end(), more.begin(), more.end());
        std::string text;
        for (pid_t job : jobs) text += std::to_string(job) + " ";
        return text;
      },
      /*toBeKilled=*/true);
  ASSERT_GE(host, 0);
  const std::string jobs = report.ReadUntil("\n");
  EXPECT_EQ(std::count(jobs.begin(), jobs.end(), ' '), 2);
  ExpectEndWithKilledHost(host, jobs);
}

// Without a pidfd the watcher knows a program by its number and the time it
// started (field 22 of its stat, read after the name, which may hold
// blanks and parentheses): it signals the number while the process of that
// number started then, and leaves a number whose process started at
// another time (handed out again) alone.
TEST(ChildProcess, AWatcherWithoutPidfdsSignalsANumberOnlyWhileItNamesTheProgram) {
  TPipe ready;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "a) b (c");
    [[maybe_unused]] ssize_t n = ::write(ready.Fd[1], "x", 1);
    for (;;) ::pause();
  }
  struct TEnd {  // a failed check leaves nothing running
    pid_t Pid;
    ~TEnd() {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  } end{child};
  ready.CloseWrite();
  ASSERT_EQ(ready.ReadUntil("x"), "x");
  std::ifstream file("/proc/" + std::to_string(child) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_NE(stat.find("(a) b (c)"), std::string::npos) << stat;
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int number = 3; number <= 22; ++number) fields >> field;
  const unsigned long long started = std::stoull(field);
  EXPECT_EQ(KestroStartTimeOf(child), started);

  const KestroWatched program{-1, child, started};
  const KestroWatched other{-1, child, started + 1};
  EXPECT_TRUE(KestroMayLive(&program));
  EXPECT_FALSE(KestroMayLive(&other));
  KestroKillWatched(&other);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, 0) << "a number taken for another process's was signalled";
  KestroKillWatched(&program);
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_KILLED);
  EXPECT_EQ(info.si_status, SIGKILL);
}

// A watcher image that cannot be executed (missing, not a program) leaves
// the host a forked watcher, which still ends what a killed host's programs
// started.
TEST(ChildProcess, AWatcherImageThatCannotRunLeavesAForkedWatcher) {
  TTempFolder tmp;
  const std::string notAProgram = tmp.Path() + "/text";
  KestroTest::WriteBytes(notAProgram, "not a program\n");
  ASSERT_EQ(::chmod(notAProgram.c_str(), 0755), 0);
  for (const std::string& image : {tmp.Path() + "/missing", notAProgram}) {
    TSubreaper adopter;
    TPipe report;
    const pid_t host = ForkHost(
        report,
        [] {
          static TChildProcess running;  // lives on until the host is killed
          const std::vector<pid_t> jobs = StartReporting(running, "sleep 600 & echo $!; wait", 1);
          char watcher[64];
          std::snprintf(watcher, sizeof watcher, "/proc/%d/exe", static_cast<int>(ProgramWatcherPid()));
          std::error_code error;
          const bool copy = std::filesystem::equivalent(watcher, "/proc/self/exe", error);
          return std::string(copy ? "copy " : "other ") + (jobs.empty() ? "" : std::to_string(jobs[0]) + " ");
        },
        /*toBeKilled=*/true, image);
    ASSERT_GE(host, 0);
    const std::string line = report.ReadUntil("\n");
    EXPECT_EQ(line.substr(0, 5), "copy ") << image;
    ExpectEndWithKilledHost(host, line.substr(5));
  }
}

// The watcher starts with a host's first program, not before: a host that
// starts none has none.
TEST(ChildProcess, TheWatcherStartsWithTheFirstProgram) {
  TPipe report;
  const pid_t host = ForkHost(
      report,
      [] {
        const pid_t before = ProgramWatcherPid();
        const TResult result = RunProgram({"/bin/true"});
        const pid_t after = ProgramWatcherPid();
        return std::to_string(before) + " " + std::to_string(result.Status.ExitCode()) + " " +
               (after > 0 ? "started" : "none");
      },
      /*toBeKilled=*/false);
  ASSERT_GE(host, 0);
  const std::string line = report.ReadUntil("\n");
  ::waitpid(host, nullptr, 0);
  EXPECT_EQ(line, "-1 0 started\n");
}

// A program of a host whose programs end with it starts without copying the
// host (vfork): the host's pages stay its own, so writing them again after
// the start takes no fault (after a fork each would be copied).
TEST(ChildProcess, AStartLeavesTheHostsMemoryItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer turns vfork into fork";
#else
  TPipe report;
  const pid_t host = ForkHost(
      report,
      [] {
        // The watcher starts with the first program: forked here (no
        // image), it would share the pages the measure writes.
        if (RunProgram({"/bin/true"}).Status.ExitCode() != 0) return std::string("no first program");
        constexpr size_t cPages = 8192;
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void* block = ::mmap(nullptr, cPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return std::string("no memory");
        ::madvise(block, cPages * page, MADV_NOHUGEPAGE);
        auto* bytes = static_cast<volatile char*>(block);
        for (size_t i = 0; i < cPages; ++i) bytes[i * page] = 1;
        const long before = Faults();
        const TResult result = RunProgram({"/bin/true"});
        for (size_t i = 0; i < cPages; ++i) bytes[i * page] = 2;
        const long faults = Faults() - before;
        return std::to_string(result.Status.ExitCode()) + (faults < static_cast<long>(cPages / 8) ? " few" : " many ") +
               (faults < static_cast<long>(cPages / 8) ? "" : std::to_string(faults));
      },
      /*toBeKilled=*/false);
  ASSERT_GE(host, 0);
  const std::string line = report.ReadUntil("\n");
  ::waitpid(host, nullptr, 0);
  EXPECT_EQ(line, "0 few\n");
#endif
}

// A program may move itself out of the group it leads into another group of
// the session (here the test's own): the watcher still kills the program
// itself once its host is killed, and keeps it while it lives when it lets go
// of programs that are gone.
TEST(ChildProcess, AProgramThatMovedIntoAnotherGroupEndsWithAKilledHost) {
  TSubreaper adopter;
  TPipe report;
  const pid_t host = ForkHost(
      report,
      [] {
        int moved[2];
        if (::pipe(moved) < 0) ::_exit(1);
        const pid_t group = ::getpgid(0);
        const pid_t program = ::fork();
        if (program == 0) {
          // In a group of its own as the host's programs start, then out of
          // it; the exec closes the host's end of the watcher's socket, as a
          // program's start does.
          if (::setpgid(0, 0) < 0 || ::setpgid(0, group) < 0 || ::write(moved[1], "m", 1) != 1) ::_exit(1);
          ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
          ::_exit(127);
        }
        char byte = 0;
        if (program < 0 || ::read(moved[0], &byte, 1) != 1) ::_exit(1);
        WatchStartedProgram(program);
        // Enough programs that end after it for the watcher to let go of
        // those that are gone.
        for (int i = 0; i < 64; ++i) {
          const pid_t ended = ::fork();
          if (ended == 0) ::_exit(0);
          WatchStartedProgram(ended);
          ::waitpid(ended, nullptr, 0);
        }
        return std::to_string(program);
      },
      /*toBeKilled=*/true);
  ASSERT_GE(host, 0);
  const std::string program = report.ReadUntil("\n");
  EXPECT_EQ(::getpgid(std::atoi(program.c_str())), ::getpgid(0));
  ExpectEndWithKilledHost(host, program);
}

// A watcher that ends before its host (here killed) is noticed with the
// reason: a program started after that is killed at once, and the host ends
// what it started itself, with what those programs started.
TEST(ChildProcess, AHostWhoseWatcherEndedEndsItsProgramsItself) {
  TPipe report;
  const pid_t host = ForkHost(
      report,
      [] {
        const std::string before = WhyProgramWatcherEnded();
        // The host adopts the job its killed shell leaves, to reap it.
        const bool adopts = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        TChildProcess running;
        const std::vector<pid_t> jobs = StartReporting(running, "sleep 600 & echo $!; wait", 1);
        const int jobEnd = jobs.empty() ? -1 : OpenProcessDescriptor(jobs[0]);
        ::kill(ProgramWatcherPid(), SIGKILL);
        for (int i = 0; i < 2000 && WhyProgramWatcherEnded().empty(); ++i) ::usleep(5000);
        TChildProcess late;
        TSpawnRequest request;
        request.Arguments = {"sleep", "600"};
        const int lateStart = late.Start(request);
        const std::string lateEnded = lateStart == 0 ? ReapEnded(late) : "not started";
        KillStartedPrograms();
        const std::string runningEnded = ReapEnded(running);
        const std::string jobEnded = ReapAdopted(jobEnd);
        for (TChildProcess* child : {&late, &running}) {
          child->KillTree();  // a failing test leaves nothing behind
          child->Reap();
        }
        if (jobEnd >= 0) ::syscall(SYS_pidfd_send_signal, jobEnd, SIGKILL, nullptr, 0);
        std::ostringstream text;
        text << before << "|" << WhyProgramWatcherEnded() << "|" << adopts << " " << lateStart << " " << lateEnded
             << ", " << runningEnded << ", " << jobEnded;
        return text.str();
      },
      /*toBeKilled=*/false);
  ASSERT_GE(host, 0);
  const std::string line = report.ReadUntil("\n");
  ::waitpid(host, nullptr, 0);
  EXPECT_EQ(line, "|killed by SIGKILL|1 0 " + cKilled + ", " + cKilled + ", " + cKilled + "\n");
}

// A host that exits normally leaves nothing it started behind, also what its
// threads start as it exits: a program started once its watcher has ended
// is killed at once, and a program never handed to the watcher (started
// before programs died with the host) is killed with its group as the
// watcher ends.
int gLateReport = -1;  // the exiting host's end of the report

pid_t SpawnSleep() {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sleep", nullptr, &attributes, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  return pid;
}

TEST(ChildProcess, NothingAHostStartedOutlivesItsExit) {
  TSubreaper adopter;  // the host's programs are the test's once it exits
  TPipe report;
  const pid_t host = ::fork();
  if (host == 0) {
    gLateReport = report.Fd[1];
    // Registered before the watcher starts, so it runs after the watcher's
    // own end at the exit.
    std::atexit([] {
      const pid_t late = SpawnSleep();
      WatchStartedProgram(late);
      const std::string line = std::to_string(late) + "\n";
      if (::write(gLateReport, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
    });
    static auto* unhanded = new TChildProcess();  // lives on through the exit
    TSpawnRequest request;
    request.Arguments = {"sleep", "600"};
    if (unhanded->Start(request) != 0) ::_exit(1);
    SetChildrenDieWithParent(true);
    const std::string first = std::to_string(unhanded->Pid()) + " ";
    if (::write(report.Fd[1], first.data(), first.size()) != static_cast<ssize_t>(first.size())) ::_exit(1);
    std::exit(0);
  }
  ASSERT_GE(host, 0);
  report.CloseWrite();
  std::istringstream line(report.ReadUntil("\n"));
  std::vector<pid_t> programs;
  for (pid_t id; line >> id;) programs.push_back(id);
  ::waitpid(host, nullptr, 0);
  ASSERT_EQ(programs.size(), 2u);
  for (pid_t program : programs) {
    ASSERT_GT(program, 0);
    // The test's child since the host ended: nobody else reaps it.
    const int end = OpenProcessDescriptor(program);
    EXPECT_EQ(ReapAdopted(end), cKilled) << program;
    if (end < 0) continue;
    ::syscall(SYS_pidfd_send_signal, end, SIGKILL, nullptr, 0);  // a failing test leaves nothing behind
    ::close(end);
  }
}

TEST(ChildProcess, SearchProgramFindsTheFirstExecutableOnThePath) {
  TTempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.File("first").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(tmp.File("second").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(tmp.File("second/folder-tool").c_str(), 0700), 0);
  KestroTest::WriteBytes(tmp.File("first/tool"), "#!/bin/sh\n");
  ::chmod(tmp.File("first/tool").c_str(), 0644);  // not executable: passed over
  KestroTest::WriteBytes(tmp.File("second/tool"), "#!/bin/sh\n");
  ::chmod(tmp.File("second/tool").c_str(), 0755);
  const std::string path = tmp.File("missing") + "::" + tmp.File("first") + ":" + tmp.File("second");
  EXPECT_EQ(SearchProgram("tool", path), tmp.File("second/tool"));
  EXPECT_EQ(SearchProgram("folder-tool", path), "");
  EXPECT_EQ(SearchProgram("kestro-no-such-program", path), "");
  EXPECT_EQ(SearchProgram("sh", "/nonexistent:/bin"), "/bin/sh");
  EXPECT_EQ(SearchProgram("./tool", path), "./tool");
  EXPECT_EQ(SearchProgram("/no/such/tool", path), "/no/such/tool");
}

TEST(LogonUser, RefusesWithTheReasonAndItsCode) {
  TRunAsUser account;
  std::string error;
  int code = 0;
  if (::geteuid() != 0) {
    EXPECT_FALSE(LogonUser("nobody", "x", account, error, code));
    EXPECT_EQ(code, EPERM);
    EXPECT_NE(error, "");
    return;
  }
  EXPECT_FALSE(LogonUser("kestro-no-such-user", "x", account, error, code));
  EXPECT_EQ(code, ENOENT);
  EXPECT_NE(error, "");
  error.clear();
  EXPECT_FALSE(LogonUser("nobody", "not the password", account, error, code));
  EXPECT_EQ(code, EACCES);
  EXPECT_NE(error, "");
}

}  // namespace
