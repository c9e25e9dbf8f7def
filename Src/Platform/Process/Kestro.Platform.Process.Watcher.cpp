#include "Platform/Process/Kestro.Platform.Process.Watcher.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/Process/Kestro.Platform.Process.h"

namespace Kestro::Platform {

namespace {

// Signals every process of the group of the pidfd's process (the system
// answers EINVAL where it does not know the flag).
constexpr unsigned cSignalProcessGroup = 1u << 2;

std::atomic<int> gWatcherSocket{-1};
std::atomic<pid_t> gWatcherPid{-1};
// Set once the host has ended the watcher at its exit.
std::atomic<bool> gEndedAtExit{false};

// Why the watcher ended while the host ran; empty while it runs. A fixed
// buffer: the exit handler reads it after other statics may be gone.
std::mutex gEndLock;  // guards gWatcherEnd
char gWatcherEnd[160] = "";

// Notes why the watcher ended, unless a reason is noted already. Call with
// gEndLock held.
void NoteEnd(const char* why) {
  if (gWatcherEnd[0] == '\0') std::snprintf(gWatcherEnd, sizeof gWatcherEnd, "%s", why);
}

// How the watcher ended, from its wait status. It exits with 0 only once it
// has found its socket closed or shut down (after killing what it held).
void NoteEndOf(const siginfo_t& info) {
  char why[sizeof gWatcherEnd];
  if (info.si_code == CLD_EXITED && info.si_status == 0)
    std::snprintf(why, sizeof why, "its socket was closed or shut down");
  else if (info.si_code == CLD_EXITED)
    std::snprintf(why, sizeof why, "it exited with code %d", info.si_status);
  else if (const char* name = sigabbrev_np(info.si_status))
    std::snprintf(why, sizeof why, "killed by SIG%s", name);
  else
    std::snprintf(why, sizeof why, "killed by signal %d", info.si_status);
  NoteEnd(why);
}

// At a normal exit the host ends the watcher and reaps it, so that it
// leaves no process behind (not even one that waits to be reaped). Then
// the host kills what is still a child of it, with its group: what a
// watcher that had ended already could not kill, and what threads of the
// host started as the watcher ended. One handed over from here on is killed
// at once (see WatchProgram): nothing the host started outlives it.
void EndWatcher() {
  gEndedAtExit.store(true);
  const int socket = gWatcherSocket.exchange(-1);
  if (socket < 0) return;
  // Shut down, not only closed: a copy of the descriptor (code the host
  // runs may have made one) would keep the socket open and the watcher
  // waiting.
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  while (::waitpid(gWatcherPid.load(), nullptr, 0) < 0 && errno == EINTR) {
  }
  KillStartedPrograms();
}

// The message of one program: its process id, with its pidfd as the
// attached descriptor.
struct TWatched {
  int PidFd;
  pid_t Pid;
};

// Room for the programs watched at once (a static array: the watcher
// allocates nothing).
constexpr int cMaxWatched = 65536;
TWatched gWatched[cMaxWatched];
int gWatchedCount = 0;

int SignalByPidFd(int pidFd, int sig, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, sig, nullptr, flags));
}

// Whether the program, or anything of the group it leads, may still live.
// A program that moved itself into another group is kept while it lives,
// although its own group may be empty: it is killed itself.
bool MayLive(const TWatched& w) {
  if (SignalByPidFd(w.PidFd, 0, 0) == 0 || errno != ESRCH) return true;
  if (SignalByPidFd(w.PidFd, 0, cSignalProcessGroup) == 0) return true;
  // EINVAL: the system signals no group through a pidfd, and the group's
  // number is not signalled once the program is gone.
  return errno != ESRCH && errno != EINVAL;
}

// Lets go of the programs that are gone with their groups.
void Sweep() {
  int kept = 0;
  for (int i = 0; i < gWatchedCount; ++i) {
    if (MayLive(gWatched[i]))
      gWatched[kept++] = gWatched[i];
    else
      ::close(gWatched[i].PidFd);
  }
  gWatchedCount = kept;
}

// Receives one program; false once the host's end has closed.
bool Receive(int socket) {
  pid_t pid = 0;
  iovec data{&pid, sizeof pid};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) return true;
  int pidFd = -1;
  std::memcpy(&pidFd, CMSG_DATA(header), sizeof pidFd);
  if (gWatchedCount == cMaxWatched) Sweep();
  if (gWatchedCount == cMaxWatched) {
    ::close(pidFd);  // no room: this one is left to its own end
    return true;
  }
  gWatched[gWatchedCount++] = {pidFd, pid};
  return true;
}

[[noreturn]] void RunWatcher(int socket) {
  // Forked with every signal blocked (StartProgramWatcher): none reaches a
  // handler of the host's that the fork copied (one would write to the
  // user's streams, or end this process as if it were the host) before
  // each signal is ignored or back at its default here. Ignoring a signal
  // drops one that came meanwhile (sent to the host's group before this
  // process left it).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGUSR1, SIGUSR2})
    ::sigaction(sig, &ignore, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL)
      ::sigaction(sig, &dfl, nullptr);
  }
  // Out of the way of the standard streams before they are replaced.
  const int moved = ::fcntl(socket, F_DUPFD, 10);
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int devNull = ::open("/dev/null", O_RDWR);
  if (devNull >= 0)
    for (int fd = 0; fd < 3; ++fd) ::dup2(devNull, fd);
  if (moved < 0 || ::dup2(moved, 3) < 0) ::_exit(1);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  // A descriptor for each program watched at once.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  int nextSweep = 64;
  while (Receive(3)) {
    if (gWatchedCount >= nextSweep) {
      Sweep();
      nextSweep = gWatchedCount * 2 < 64 ? 64 : gWatchedCount * 2;
    }
  }
  for (int i = 0; i < gWatchedCount; ++i) KillProgramAndGroup(gWatched[i].PidFd, gWatched[i].Pid);
  ::_exit(0);
}

}  // namespace

void KillProgramAndGroup(int pidFd, pid_t pid) {
  if (SignalByPidFd(pidFd, SIGKILL, cSignalProcessGroup) < 0 && errno == EINVAL) {
    // Without the group flag: the group by number only while the program
    // lives, so that the number names no other group.
    if (SignalByPidFd(pidFd, 0, 0) == 0) ::kill(-pid, SIGKILL);
  }
  // The program itself, also when it has moved into another group.
  SignalByPidFd(pidFd, SIGKILL, 0);
}

bool StartProgramWatcher() {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (gWatcherSocket.load() >= 0) return true;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) return false;
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    RunWatcher(ends[1]);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  ::close(ends[1]);
  gWatcherPid.store(pid);
  gWatcherSocket.store(ends[0]);
  std::atexit(EndWatcher);
  return true;
}

namespace {

// Sends one program to the watcher; false when the socket fails.
bool Send(int socket, pid_t pid, int pidFd) {
  iovec data{&pid, sizeof pid};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &pidFd, sizeof pidFd);
  for (;;) {
    if (::sendmsg(socket, &message, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

void WatchProgram(pid_t pid, int pidFd) {
  const int socket = gWatcherSocket.load();
  if (pidFd < 0 || (socket < 0 && !gEndedAtExit.load())) return;
  if (socket >= 0 && WhyProgramWatcherEnded().empty()) {
    if (Send(socket, pid, pidFd)) return;
    const int error = errno;
    if (WhyProgramWatcherEnded().empty()) {
      const char* text = strerrordesc_np(error);
      char why[sizeof gWatcherEnd];
      std::snprintf(why, sizeof why, "its socket failed: %s", text ? text : "an unknown error");
      std::lock_guard guard(gEndLock);
      NoteEnd(why);
    }
  }
  // Nothing would end the program with the host: it ends now.
  KillProgramAndGroup(pidFd, pid);
}

std::string WhyProgramWatcherEnded() {
  std::lock_guard guard(gEndLock);
  const pid_t pid = gWatcherPid.load();
  if (gWatcherEnd[0] != '\0' || pid <= 0 || gWatcherSocket.load() < 0) return gWatcherEnd;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    if (info.si_pid != 0) NoteEndOf(info);
  } else if (errno == ECHILD) {
    NoteEnd("it ended and another wait collected it");
  }
  return gWatcherEnd;
}

pid_t ProgramWatcherPid() { return gWatcherPid.load(); }

}  // namespace Kestro::Platform
