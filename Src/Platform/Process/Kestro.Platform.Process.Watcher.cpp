#include "Platform/Process/Kestro.Platform.Process.Watcher.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform/Process/Kestro.Platform.Process.WatcherLoop.h"
#include "Platform/Process/Kestro.Platform.Process.h"

namespace Kestro::Platform {

namespace {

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
// the host kills the programs it started that are still its children, with
// their groups (KillStartedPrograms): what a watcher that had ended already
// could not kill, and what threads of the host started as the watcher
// ended, or, with no watcher (none started since the host asked that
// programs end with it), what it started before. One handed over from here
// on is killed at once (see WatchProgram): nothing the host started
// outlives it.
void EndWatcher() {
  gEndedAtExit.store(true);
  const int socket = gWatcherSocket.exchange(-1);
  if (socket >= 0) {
    // Shut down, not only closed: a copy of the descriptor (code the host
    // runs may have made one) would keep the socket open and the watcher
    // waiting.
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    while (::waitpid(gWatcherPid.load(), nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  KillStartedPrograms();
}

// The program image the watcher runs as (see SetProgramWatcherImage); empty
// for a copy of the host.
std::mutex gImageLock;  // guards gWatcherImage
std::string gWatcherImage;

// The child's side of ExecuteWatcher: the socket on descriptor 3 and
// /dev/null as the standard streams, then the image, with every signal
// still blocked. Nothing the image writes before it has taken itself for
// the watcher (or all it writes, should it not: a tool that runs it may
// change how it was started) reaches the host's output. It runs in the
// parent's memory (vfork) until the exec: system calls only. A failure goes
// to `errFd`.
[[noreturn]] void ExecuteWatcherChild(const char* image, int socket, int errFd) {
  if (errFd <= 3) errFd = ::fcntl(errFd, F_DUPFD_CLOEXEC, 4);
  const bool moved = socket == 3 ? ::fcntl(3, F_SETFD, 0) == 0 : ::dup2(socket, 3) == 3;
  const int devNull = ::open("/dev/null", O_RDWR);  // the watcher closes what is past descriptor 3
  bool quiet = devNull >= 0;
  for (int fd = 0; fd < 3 && quiet; ++fd) quiet = devNull == fd || ::dup2(devNull, fd) == fd;
  if (moved && quiet && errFd >= 0) {
    char name[] = KESTRO_WATCHER_NAME, mark[] = KESTRO_WATCHER_MARK;
    char* argv[] = {name, nullptr};
    char* envp[] = {mark, nullptr};
    ::execve(image, argv, envp);
  }
  const int error = errno;
  [[maybe_unused]] ssize_t n = ::write(errFd, &error, sizeof error);
  ::_exit(127);
}

// Starts the watcher as `image`, which runs it when started by the name
// KESTRO_WATCHER_NAME and its mark; answers its process id, or -1 when it could not be
// executed (the caller then forks one). Call with every signal blocked.
pid_t ExecuteWatcher(const std::string& image, int socket) {
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) < 0) return -1;
  // The child borrows this process's memory until its exec: the start costs
  // the same whatever the host's size.
  const pid_t pid = ::vfork();
  if (pid == 0) ExecuteWatcherChild(image.c_str(), socket, errPipe[1]);
  ::close(errPipe[1]);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(errPipe[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(errPipe[0]);
  if (pid > 0 && n != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

}  // namespace

void KillProgramAndGroup(int pidFd, pid_t pid) {
  if (KestroKillByPidFd(pidFd, pid) == 0) return;
  // No pidfd: by number, which names the program and its group, as the
  // caller holds the program as its unreaped child.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

void SetProgramWatcherImage(const std::string& image) {
  std::lock_guard guard(gImageLock);
  gWatcherImage = image;
}

void EndProgramWatcherAtExit() {
  // Once, whenever the watcher starts: exit handlers run in the reverse of
  // their registration, and those registered after this (a script
  // engine's, that ends its programs) run before the watcher is ended.
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(EndWatcher); });
}

bool StartProgramWatcher() {
  // Every program started: a look without the lock once it runs.
  if (gWatcherSocket.load() >= 0) return true;
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (gWatcherSocket.load() >= 0) return true;
  // None after the host has ended it at its exit: what is started then is
  // killed at once (WatchProgram).
  if (gEndedAtExit.load()) return false;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) return false;
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  std::string image;
  {
    std::lock_guard imageGuard(gImageLock);
    image = gWatcherImage;
  }
  pid_t pid = image.empty() ? -1 : ExecuteWatcher(image, ends[1]);
  if (pid < 0) {
    pid = ::fork();
    if (pid == 0) {
      ::close(ends[0]);
      KestroRunProgramWatcher(ends[1]);
    }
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
  EndProgramWatcherAtExit();
  return true;
}

namespace {

// Sends one program to the watcher, its pidfd attached, or, without one,
// when it started; false when the socket fails.
bool Send(int socket, pid_t pid, int pidFd) {
  KestroWatchedMessage program{};
  program.Pid = pid;
  if (pidFd < 0) program.StartTime = KestroStartTimeOf(pid);
  iovec data{&program, sizeof program};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (pidFd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pidFd, sizeof pidFd);
  }
  for (;;) {
    if (::sendmsg(socket, &message, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

void WatchProgram(pid_t pid, int pidFd) {
  const int socket = gWatcherSocket.load();
  if (pid <= 0 || (socket < 0 && !gEndedAtExit.load())) return;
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
