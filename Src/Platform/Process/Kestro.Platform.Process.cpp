#include "Platform/Process/Kestro.Platform.Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "RTL/Kestro.RTL.OwnedFd.h"
#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "Platform/Process/Kestro.Platform.Process.Watcher.h"

extern char** environ;

namespace Kestro::Platform {

using Core::TOwnedFd;

namespace {

std::atomic<bool> gChildrenDieWithParent{false};

// waitid's id type of a pidfd (the C library's headers lack the name).
constexpr idtype_t cByPidFd = static_cast<idtype_t>(3);

// Retries a system call that an arriving signal interrupted.
template <typename F>
auto Retry(F call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

TExitStatus StatusOf(const siginfo_t& info) {
  TExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.Exited = true;
    status.Code = info.si_status;
  } else {
    status.Code = info.si_status;
  }
  return status;
}

// --- the reaper of children nobody waits for ---------------------------------------------------

// One thread polls the pidfds of every child handed to it and reaps each as
// it ends. It lives as long as the process (never destroyed: children may be
// handed over during the process's own shut-down).
class TReaper {
 public:
  static TReaper& Instance() {
    static TReaper* reaper = new TReaper();
    return *reaper;
  }

  void Adopt(pid_t pid, int pidFd) {
    if (pidFd < 0) {
      // Without a pidfd a thread of its own waits for this child.
      std::thread([pid] {
        siginfo_t info{};
        Retry([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED); });
      }).detach();
      return;
    }
    {
      std::lock_guard guard(FLock);
      FPending.emplace_back(pid, pidFd);
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWake.Get(), &one, sizeof one);
  }

 private:
  TReaper() : FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::vector<std::pair<pid_t, int>> children;
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({FWake.Get(), POLLIN, 0});
      for (const auto& c : children) fds.push_back({c.second, POLLIN, 0});
      if (Retry([&] { return ::poll(fds.data(), fds.size(), -1); }) < 0) continue;
      if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(FWake.Get(), &count, sizeof count);
        std::lock_guard guard(FLock);
        children.insert(children.end(), FPending.begin(), FPending.end());
        FPending.clear();
      }
      for (size_t i = fds.size() - 1; i >= 1; --i) {
        if (fds[i].revents == 0) continue;
        auto& child = children[i - 1];
        siginfo_t info{};
        Retry([&] { return ::waitid(P_PID, static_cast<id_t>(child.first), &info, WEXITED | WNOHANG); });
        ::close(child.second);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
  }

  std::mutex FLock;  // guards FPending
  std::vector<std::pair<pid_t, int>> FPending;
  TOwnedFd FWake;
};

// --- /proc --------------------------------------------------------------------------------------

// Reads one process's entry from /proc/<pid>/stat ("pid (comm) state ppid
// pgrp ... starttime ..."; the command name may hold blanks and
// parentheses, so the fields are read after the last ')'). False when the
// process is gone.
bool ReadProcessEntry(pid_t pid, TProcessEntry& entry) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  TOwnedFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buffer[1024];
  ssize_t n = Retry([&] { return ::read(fd.Get(), buffer, sizeof buffer - 1); });
  if (n <= 0) return false;
  buffer[n] = '\0';
  char* close = std::strrchr(buffer, ')');
  if (!close) return false;
  char state = 0;
  int parent = 0;
  int group = 0;
  unsigned long long start = 0;
  // state ppid pgrp, 16 fields (session to itrealvalue), starttime.
  if (std::sscanf(close + 1, " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                  &parent, &group, &start) != 4)
    return false;
  entry = {pid, static_cast<pid_t>(parent), static_cast<pid_t>(group), static_cast<uint64_t>(start)};
  return true;
}

// Every process's entry, read from /proc.
std::vector<TProcessEntry> ReadProcessTable() {
  std::vector<TProcessEntry> table;
  DIR* dir = ::opendir("/proc");
  if (!dir) return table;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    TProcessEntry read;
    if (ReadProcessEntry(static_cast<pid_t>(pid), read)) table.push_back(read);
  }
  ::closedir(dir);
  return table;
}

// Whether the process that has the entry's number now is the one the entry
// was read of: its start time, and with `sameParent` its parent, as read.
bool StillTheOneFound(const TProcessEntry& found, bool sameParent) {
  TProcessEntry now;
  return ReadProcessEntry(found.Pid, now) && now.StartTime == found.StartTime &&
         (!sameParent || now.Parent == found.Parent);
}

// A process of a read of the process table, held to be signalled: through
// a pidfd opened and then found to name the process the read found; or,
// where the system gives no pidfd, by its number alone (PidFd -1).
struct THeldProcess {
  TProcessEntry Entry;
  TOwnedFd PidFd;
};

// Holds each process of `found` that is still the process the read found:
// a pidfd of its number first, then its entry read again, which must match
// (same parent, same start time). Read after the pidfd is open, the entry
// is of the process the pidfd names: a process that took the number before
// the open has another start time, and one that took it after the open
// means the one the pidfd names has ended. Call it before signalling any
// process of the tree: a process whose parent is killed goes to another
// parent, and would no longer match.
std::vector<THeldProcess> HoldFound(const std::vector<TProcessEntry>& found) {
  std::vector<THeldProcess> held;
  held.reserve(found.size());
  for (const TProcessEntry& entry : found) {
    TOwnedFd pidFd(OpenProcessDescriptor(entry.Pid));
    // Gone: nothing to signal.
    if (!pidFd && errno == ESRCH) continue;
    // A pidfd that names the process, or none at all (no pidfd_open, no
    // descriptor left): then the number, checked as late as it can be.
    if (StillTheOneFound(entry, /*sameParent=*/true)) held.push_back({entry, std::move(pidFd)});
  }
  return held;
}

// Kills (SIGKILL) each held process. One held by its number alone is
// checked once more just before its signal, by its start time only (what
// was killed before it may have been its parent): a number given to
// another process between that check and the signal is the one case left
// without a pidfd.
void KillHeld(const std::vector<THeldProcess>& held) {
  for (const THeldProcess& process : held) {
    if (process.PidFd) {
      ::syscall(SYS_pidfd_send_signal, process.PidFd.Get(), SIGKILL, nullptr, 0);
    } else if (StillTheOneFound(process.Entry, /*sameParent=*/false)) {
      ::kill(process.Entry.Pid, SIGKILL);
    }
  }
}

// --- what the process started ------------------------------------------------------------------

// Every program this process starts (TChildProcess::Start,
// WatchStartedProgram), by number, noted before it is handed to the
// watcher: what KillStartedPrograms ends, from what the process knows,
// without reading the process table of the machine (thousands of
// processes, on a server, for a run that started none). A number stays
// until a look finds it no unreaped child of the process any more; the
// list is looked over as it doubles, so that it holds about twice the
// programs unreaped at most. Never destroyed: exit handlers use it.
class TStartedPrograms {
 public:
  static TStartedPrograms& Instance() {
    static TStartedPrograms* started = new TStartedPrograms();
    return *started;
  }

  void Note(pid_t pid) {
    std::lock_guard guard(FLock);
    if (FPids.size() >= FLookAt) {
      std::erase_if(FPids, [](pid_t p) { return !IsUnreapedChild(p); });
      FLookAt = std::max<size_t>(cFirstLook, 2 * FPids.size());
    }
    FPids.push_back(pid);
  }

  // The numbers noted since the last call, of programs that may still be
  // unreaped children (the list is left empty: what is killed stays a
  // child only until its waiter reaps it).
  std::vector<pid_t> Take() {
    std::lock_guard guard(FLock);
    FLookAt = cFirstLook;
    return std::exchange(FPids, {});
  }

  // Puts back numbers taken that still name unreaped children.
  void Keep(const std::vector<pid_t>& pids) {
    std::lock_guard guard(FLock);
    FPids.insert(FPids.end(), pids.begin(), pids.end());
  }

 private:
  static constexpr size_t cFirstLook = 64;

  static bool IsUnreapedChild(pid_t pid) {
    siginfo_t info{};
    return Retry([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); }) == 0;
  }

  std::mutex FLock;  // guards FPids, FLookAt
  std::vector<pid_t> FPids;
  size_t FLookAt = cFirstLook;
};

// --- starting -----------------------------------------------------------------------------------

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

int SpawnDirect(const TSpawnRequest& request, std::vector<char*>& argv, char* const* envp, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (request.StdIn >= 0)
    posix_spawn_file_actions_adddup2(&actions, request.StdIn, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (request.StdOut >= 0) posix_spawn_file_actions_adddup2(&actions, request.StdOut, 1);
  if (request.StdErr >= 0) posix_spawn_file_actions_adddup2(&actions, request.StdErr, 2);
  if (!request.StartDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.StartDir.c_str());
  // Nothing of the engine but the three standard descriptors reaches the
  // program, whatever a library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own process group; every signal at its default disposition and none
  // blocked, whatever the engine ignores (SIGPIPE) or blocks.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  int err = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

// The child side of a forked start (for another user, or one that dies
// with its parent). It runs in the parent's memory until it executes the
// program (see StartChild): async-signal-safe calls only, nothing written
// that the parent reads but `errFd`, through which it reports a failure.
[[noreturn]] void ChildAs(const TSpawnRequest& request, const char* program, char* const* argv, char* const* envp,
                          int devNull, int errFd, pid_t parent) {
  auto fail = [errFd](int e) {
    [[maybe_unused]] ssize_t n = ::write(errFd, &e, sizeof e);
    ::_exit(127);
  };
  ::setpgid(0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int in = request.StdIn >= 0 ? request.StdIn : devNull;
  if (::dup2(in, 0) < 0) fail(errno);
  if (request.StdOut >= 0 && ::dup2(request.StdOut, 1) < 0) fail(errno);
  if (request.StdErr >= 0 && ::dup2(request.StdErr, 2) < 0) fail(errno);
  if (!request.StartDir.empty() && ::chdir(request.StartDir.c_str()) < 0) fail(errno);
  if (request.RunAs) {
    const TRunAsUser& user = *request.RunAs;
    // Raw system calls: the C library's wrappers would try to reach threads
    // that do not exist in the child.
    if (::syscall(SYS_setgroups, user.Groups.size(), user.Groups.data()) < 0) fail(errno);
    if (::syscall(SYS_setgid, user.Gid) < 0) fail(errno);
    if (::syscall(SYS_setuid, user.Uid) < 0) fail(errno);
  }
  if (parent > 0) {
    // Set after the change of user, which clears it. A parent that already
    // went before this was set would never send it: the child ends itself.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);
  }
  ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  ::execve(program, argv, envp);
  fail(errno);
  ::_exit(127);
}

// Starts the child of a forked start with vfork: the child borrows the
// parent's memory until it executes the program, so the start costs the
// same whatever the size of the engine (a fork would copy its page tables,
// and every page the engine then writes would be copied again). Every
// signal stays blocked until the child has put each at its default
// disposition, so that no handler of the engine runs in the child. Returns
// the child's id, or -1 with errno set.
pid_t StartChild(const TSpawnRequest& request, const char* program, char* const* argv, char* const* envp, int devNull,
                 int errFd, pid_t parent) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) ChildAs(request, program, argv, envp, devNull, errFd, parent);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = err;
  return pid;
}

int SpawnForked(const TSpawnRequest& request, std::vector<char*>& argv, char* const* envp, pid_t& pid) {
  std::string path;
  for (char* const* e = envp; *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) == 0) path = *e + 5;
  std::string program = SearchProgram(argv[0], path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path);
  if (program.empty()) return ENOENT;
  TOwnedFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) < 0) return errno;
  TOwnedFd errRead(errPipe[0]);
  TOwnedFd errWrite(errPipe[1]);
  const pid_t parent = gChildrenDieWithParent.load() ? ::getpid() : 0;
  pid = StartChild(request, program.c_str(), argv.data(), envp, devNull.Get(), errWrite.Get(), parent);
  if (pid < 0) return errno;
  errWrite.Reset();
  int childError = 0;
  ssize_t n = Retry([&] { return ::read(errRead.Get(), &childError, sizeof childError); });
  if (n == static_cast<ssize_t>(sizeof childError)) {
    siginfo_t info{};
    Retry([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED); });
    pid = -1;
    return childError;
  }
  return 0;
}

// Every program the process starts is noted, and goes to the watcher once
// programs die with the process: the engine's own and those of scripts
// alike. Noted first: KillStartedPrograms at the exit ends it then, or the
// watcher's end has come first and the hand-over kills it.
void HandToWatcher(pid_t pid, int pidFd) {
  TStartedPrograms::Instance().Note(pid);
  if (gChildrenDieWithParent.load()) WatchProgram(pid, pidFd);
}

}  // namespace

void SetChildrenDieWithParent(bool value) {
  // What a program started itself is left to the watcher, which outlives
  // the host however it ends. It starts with the first program (a run that
  // starts none does without); its exit handler is registered now, before
  // those of the engines that start programs.
  if (value) EndProgramWatcherAtExit();
  gChildrenDieWithParent.store(value);
}

void BeforeProgramStart() {
  if (gChildrenDieWithParent.load()) StartProgramWatcher();
}

// --- TChildProcess ------------------------------------------------------------------------------

TChildProcess::~TChildProcess() { Detach(); }

TChildProcess::TChildProcess(TChildProcess&& other) noexcept
    : FPid(std::exchange(other.FPid, -1)), FPidFd(std::exchange(other.FPidFd, -1)), FReaped(other.FReaped) {}

TChildProcess& TChildProcess::operator=(TChildProcess&& other) noexcept {
  if (this != &other) {
    Detach();
    FPid = std::exchange(other.FPid, -1);
    FPidFd = std::exchange(other.FPidFd, -1);
    FReaped = other.FReaped;
  }
  return *this;
}

int TChildProcess::Start(const TSpawnRequest& request) {
  Detach();
  if (request.Arguments.empty() || request.Arguments[0].empty()) return ENOENT;
  std::vector<std::string> args = request.Arguments;
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return EINVAL;  // the system would cut the argument short
  std::vector<char*> argv = PointersOf(args);
  pid_t pid = -1;
  int err = 0;
  const bool forked = request.RunAs || gChildrenDieWithParent.load();
  BeforeProgramStart();
  if (request.Environment) {
    std::vector<std::string> env = *request.Environment;
    std::vector<char*> envp = PointersOf(env);
    err = forked ? SpawnForked(request, argv, envp.data(), pid) : SpawnDirect(request, argv, envp.data(), pid);
  } else {
    // The child takes the environment as it is at this moment; the lock
    // keeps another thread from changing it while it is copied.
    std::lock_guard envLock(TProcessEnvironment::Lock());
    err = forked ? SpawnForked(request, argv, environ, pid) : SpawnDirect(request, argv, environ, pid);
  }
  if (err != 0) return err;
  FPid = pid;
  FReaped = false;
  // The child is ours and unreaped, so its id cannot be reused before this.
  FPidFd = OpenProcessDescriptor(pid);
  HandToWatcher(pid, FPidFd);
  return 0;
}

bool TChildProcess::HasEnded() const {
  if (FPid <= 0 || FReaped) return true;
  siginfo_t info{};
  info.si_pid = 0;
  if (Retry([&] { return ::waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG | WNOWAIT); }) < 0)
    return true;
  return info.si_pid != 0;
}

bool TChildProcess::TryReap(TExitStatus& status) {
  if (FPid <= 0 || FReaped) return false;
  siginfo_t info{};
  info.si_pid = 0;
  if (Retry([&] { return ::waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG); }) < 0) {
    FReaped = true;  // not our child any more: nothing to reap
    return false;
  }
  if (info.si_pid == 0) return false;
  FReaped = true;
  status = StatusOf(info);
  return true;
}

TExitStatus TChildProcess::Reap() {
  TExitStatus status;
  if (FPid <= 0 || FReaped) return status;
  siginfo_t info{};
  if (Retry([&] { return ::waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED); }) == 0) status = StatusOf(info);
  FReaped = true;
  return status;
}

void TChildProcess::KillTree() {
  if (FPid <= 0 || FReaped) return;
  KillProcessTree(FPid);
}

void TChildProcess::KillGroup() {
  if (FPid <= 0 || FReaped) return;
  ::kill(-FPid, SIGKILL);
}

void TChildProcess::Detach() {
  if (FPid > 0 && !FReaped) {
    TReaper::Instance().Adopt(FPid, FPidFd);
    FPidFd = -1;
  }
  Close();
  FPid = -1;
  FReaped = false;
}

void TChildProcess::Close() noexcept {
  if (FPidFd >= 0) ::close(FPidFd);
  FPidFd = -1;
}

int OpenProcessDescriptor(pid_t pid) {
  if (pid <= 0) return -1;
  // Through the system call: the C library's declaration lacks C linkage.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void WatchStartedProgram(pid_t pid) {
  if (pid <= 0) return;
  if (!gChildrenDieWithParent.load()) {
    TStartedPrograms::Instance().Note(pid);
    return;
  }
  // Started before the program where its starter said so
  // (BeforeProgramStart); else now, late as it is.
  StartProgramWatcher();
  // The watcher keeps a copy of the descriptor it is sent.
  TOwnedFd pidFd(OpenProcessDescriptor(pid));
  HandToWatcher(pid, pidFd.Get());
}

void KillProcessTree(pid_t pid) {
  if (pid <= 0) return;
  // A program may start more while it is being ended: look again until a
  // look finds nothing new (a few rounds at most).
  std::vector<TProcessEntry> killed;
  for (int round = 0; round < 4; ++round) {
    std::vector<TProcessEntry> tree = FindProcessTree(pid, pid);
    std::erase_if(tree, [&killed](const TProcessEntry& e) {
      return std::any_of(killed.begin(), killed.end(), [&e](const TProcessEntry& k) {
        return k.Pid == e.Pid && k.StartTime == e.StartTime;
      });
    });
    // Held before the program is killed: what it started still has it as
    // its parent.
    const std::vector<THeldProcess> held = HoldFound(tree);
    // By number: the program is an unreaped child, so its number names it
    // and the group it leads.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    KillHeld(held);
    if (tree.empty()) break;
    killed.insert(killed.end(), tree.begin(), tree.end());
  }
}

namespace {

// The processes of `table` whose parent chain leads to `root`, leaving out
// the calling process and the watcher of programs.
std::vector<TProcessEntry> DescendantsIn(const std::vector<TProcessEntry>& table, pid_t root) {
  const pid_t self = ::getpid();
  const pid_t watcher = ProgramWatcherPid();
  std::unordered_set<pid_t> seen;
  std::vector<TProcessEntry> found;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    for (const auto& e : table)
      if (e.Parent == parent && e.Pid != self && e.Pid != watcher && seen.insert(e.Pid).second) {
        found.push_back(e);
        todo.push_back(e.Pid);
      }
  }
  return found;
}

}  // namespace

std::vector<TProcessEntry> FindProcessTree(pid_t root, pid_t group) {
  const std::vector<TProcessEntry> table = ReadProcessTable();
  std::vector<TProcessEntry> found = DescendantsIn(table, root);
  const pid_t self = ::getpid();
  const pid_t watcher = ProgramWatcherPid();
  if (group > 0)
    for (const auto& e : table)
      if (e.Group == group && e.Pid != root && e.Pid != self && e.Pid != watcher &&
          std::none_of(found.begin(), found.end(), [&e](const TProcessEntry& f) { return f.Pid == e.Pid; }))
        found.push_back(e);
  return found;
}

void KillFoundProcesses(const std::vector<TProcessEntry>& found) { KillHeld(HoldFound(found)); }

namespace {
std::atomic<uint64_t> gStartedProgramsKills{0};
}  // namespace

bool StartedProgramsKilled() { return gStartedProgramsKills.load() != 0; }

uint64_t StartedProgramsKilledCount() { return gStartedProgramsKills.load(); }

void KillStartedPrograms(TKillReach reach) {
  // Before the first kill: its program's waiter reads it once the program has ended.
  gStartedProgramsKills.fetch_add(1);
  TStartedPrograms& started = TStartedPrograms::Instance();
  std::vector<pid_t> children;
  // Threads may start more while the programs are being ended: what was
  // noted meanwhile is looked at again (a few rounds at most).
  for (int round = 0; round < 4; ++round) {
    const std::vector<pid_t> noted = started.Take();
    if (noted.empty()) break;
    // Read before any program of the round is killed: what a killed
    // program started goes to another parent then, and its chain no longer
    // leads to the program.
    const std::vector<TProcessEntry> table =
        reach == TKillReach::Descendants ? ReadProcessTable() : std::vector<TProcessEntry>();
    std::vector<std::pair<pid_t, TOwnedFd>> programs;
    std::vector<TProcessEntry> below;
    for (pid_t pid : noted) {
      if (std::find(children.begin(), children.end(), pid) != children.end()) continue;
      // Through a pidfd, once it is known to name a child of this process:
      // a number noted may have been reaped and handed to another process
      // meanwhile. Where the system has no pidfd, by number once it names
      // an unreaped child (a thread that reaps it just then, and the number
      // going round to a new process before the kill, is what is left).
      TOwnedFd pidFd(OpenProcessDescriptor(pid));
      siginfo_t info{};
      if (pidFd ? ::waitid(cByPidFd, static_cast<id_t>(pidFd.Get()), &info, WEXITED | WNOHANG | WNOWAIT) < 0
                : errno != ENOSYS || ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
        continue;
      const std::vector<TProcessEntry> descendants = DescendantsIn(table, pid);
      below.insert(below.end(), descendants.begin(), descendants.end());
      programs.emplace_back(pid, std::move(pidFd));
      children.push_back(pid);
    }
    // What the programs started, held before any program is killed (see
    // HoldFound).
    const std::vector<THeldProcess> held = HoldFound(below);
    for (const auto& [pid, pidFd] : programs) KillProgramAndGroup(pidFd.Get(), pid);
    KillHeld(held);
  }
  // Still children until their waiters reap them.
  started.Keep(children);
}

std::string SearchProgram(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

namespace {
std::atomic<TStandardStreamsDrain> gStandardStreamsDrain{nullptr};
}  // namespace

void SetStandardStreamsDrain(TStandardStreamsDrain drain) noexcept { gStandardStreamsDrain.store(drain); }

TStandardStreamsDrain StandardStreamsDrain() noexcept { return gStandardStreamsDrain.load(); }

}  // namespace Kestro::Platform
