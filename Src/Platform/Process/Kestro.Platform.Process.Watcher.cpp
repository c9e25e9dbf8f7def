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
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Kestro::Platform {

namespace {

// Signals every process of the group of the pidfd's process (the system
// answers EINVAL where it does not know the flag).
constexpr unsigned cSignalProcessGroup = 1u << 2;

std::atomic<int> gWatcherSocket{-1};
pid_t gWatcherPid = -1;

// At a normal exit the host ends the watcher and reaps it, so that it
// leaves no process behind (not even one that waits to be reaped).
void EndWatcher() {
  const int socket = gWatcherSocket.exchange(-1);
  if (socket < 0) return;
  // Shut down, not only closed: a copy of the descriptor (code the host
  // runs may have made one) would keep the socket open and the watcher
  // waiting.
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  while (::waitpid(gWatcherPid, nullptr, 0) < 0 && errno == EINTR) {
  }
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

// Whether anything of the program's group may still live: on a system
// without the group flag, whether the program itself does (its group id
// stays taken while it does).
bool GroupMayLive(const TWatched& w) {
  if (SignalByPidFd(w.PidFd, 0, cSignalProcessGroup) == 0) return true;
  if (errno != EINVAL) return errno != ESRCH;
  return SignalByPidFd(w.PidFd, 0, 0) == 0;
}

void KillGroup(const TWatched& w) {
  if (SignalByPidFd(w.PidFd, SIGKILL, cSignalProcessGroup) == 0 || errno != EINVAL) return;
  // Without the group flag: the group by number only while the program
  // lives, so that the number names no other group.
  if (SignalByPidFd(w.PidFd, 0, 0) == 0) ::kill(-w.Pid, SIGKILL);
  SignalByPidFd(w.PidFd, SIGKILL, 0);
}

// Lets go of the programs whose groups are gone.
void Sweep() {
  int kept = 0;
  for (int i = 0; i < gWatchedCount; ++i) {
    if (GroupMayLive(gWatched[i]))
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
  // Out of the way of the standard streams before they are replaced.
  const int moved = ::fcntl(socket, F_DUPFD, 10);
  ::setpgid(0, 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGUSR1, SIGUSR2})
    ::sigaction(sig, &ignore, nullptr);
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
  for (int i = 0; i < gWatchedCount; ++i) KillGroup(gWatched[i]);
  ::_exit(0);
}

}  // namespace

bool StartProgramWatcher() {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (gWatcherSocket.load() >= 0) return true;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  if (pid == 0) {
    ::close(ends[0]);
    RunWatcher(ends[1]);
  }
  ::close(ends[1]);
  gWatcherPid = pid;
  gWatcherSocket.store(ends[0]);
  std::atexit(EndWatcher);
  return true;
}

pid_t ProgramWatcherPid() { return gWatcherSocket.load() >= 0 ? gWatcherPid : -1; }

void WatchProgram(pid_t pid, int pidFd) {
  const int socket = gWatcherSocket.load();
  if (socket < 0 || pidFd < 0) return;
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
  // A watcher that is gone (it never should be before the host) costs
  // nothing but the failed send.
  while (::sendmsg(socket, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

}  // namespace Kestro::Platform
