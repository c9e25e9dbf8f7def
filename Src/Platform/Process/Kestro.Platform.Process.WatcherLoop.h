// The watcher of programs itself (see Kestro.Platform.Process.Watcher.h):
// what it does once started, in plain C that compiles as C++ too, so that
// one text serves both of its forms. The library forks it as a copy of the
// host; a host with a small program image of its own (kestro-run's first
// image, static C) executes that image as the watcher instead, so that the
// watcher does not share the host's memory for the whole run (after a fork
// the host would copy every page it writes again). System calls only, and
// nothing allocated: the forked form runs beside the host's other threads.
//
// Each function is file-local: the including unit gets its own copy.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// The program name (argv[0], alone) by which a host's program image runs
// as the watcher, its socket on descriptor 3, every signal blocked.
#define KESTRO_WATCHER_NAME "kestro-run (watcher of programs)"

// Signals every process of the group of the pidfd's process (the system
// answers EINVAL where it does not know the flag).
#define KESTRO_SIGNAL_PROCESS_GROUP (1u << 2)

static int KestroSignalByPidFd(int pidFd, int sig, unsigned flags) {
  return (int)syscall(SYS_pidfd_send_signal, pidFd, sig, NULL, flags);
}

// Kills (SIGKILL) the process group that the program `pidFd` leads, then
// the program itself, wherever it has moved (see KillProgramAndGroup).
static void KestroKillProgramAndGroup(int pidFd, pid_t pid) {
  if (KestroSignalByPidFd(pidFd, SIGKILL, KESTRO_SIGNAL_PROCESS_GROUP) < 0 && errno == EINVAL) {
    // Without the group flag: the group by number only while the program
    // lives, so that the number names no other group.
    if (KestroSignalByPidFd(pidFd, 0, 0) == 0) kill(-pid, SIGKILL);
  }
  KestroSignalByPidFd(pidFd, SIGKILL, 0);
}

// The message of one program: its process id, with its pidfd as the
// attached descriptor.
struct KestroWatched {
  int PidFd;
  pid_t Pid;
};

// Room for the programs watched at once (a static array: the watcher
// allocates nothing).
enum { KESTRO_MAX_WATCHED = 65536 };
static struct KestroWatched gKestroWatched[KESTRO_MAX_WATCHED];
static int gKestroWatchedCount = 0;

// Whether the program, or anything of the group it leads, may still live.
// A program that moved itself into another group is kept while it lives,
// although its own group may be empty: it is killed itself.
static int KestroMayLive(const struct KestroWatched* w) {
  if (KestroSignalByPidFd(w->PidFd, 0, 0) == 0 || errno != ESRCH) return 1;
  if (KestroSignalByPidFd(w->PidFd, 0, KESTRO_SIGNAL_PROCESS_GROUP) == 0) return 1;
  // EINVAL: the system signals no group through a pidfd, and the group's
  // number is not signalled once the program is gone.
  return errno != ESRCH && errno != EINVAL;
}

// Lets go of the programs that are gone with their groups.
static void KestroSweep(void) {
  int kept = 0;
  for (int i = 0; i < gKestroWatchedCount; ++i) {
    if (KestroMayLive(&gKestroWatched[i]))
      gKestroWatched[kept++] = gKestroWatched[i];
    else
      close(gKestroWatched[i].PidFd);
  }
  gKestroWatchedCount = kept;
}

// Receives one program; 0 once the host's end has closed.
static int KestroReceive(int socket) {
  pid_t pid = 0;
  struct iovec data = {&pid, sizeof pid};
  union {
    struct cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(int))];
  } control;
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  ssize_t n;
  do {
    n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) return 1;
  int pidFd = -1;
  memcpy(&pidFd, CMSG_DATA(header), sizeof pidFd);
  if (gKestroWatchedCount == KESTRO_MAX_WATCHED) KestroSweep();
  if (gKestroWatchedCount == KESTRO_MAX_WATCHED) {
    close(pidFd);  // no room: this one is left to its own end
    return 1;
  }
  gKestroWatched[gKestroWatchedCount].PidFd = pidFd;
  gKestroWatched[gKestroWatchedCount].Pid = pid;
  ++gKestroWatchedCount;
  return 1;
}

// Runs the watcher on `socket` until the host's end closes, then kills
// every program it holds, with its group, and exits.
__attribute__((noreturn)) static void KestroRunProgramWatcher(int socket) {
  // Started with every signal blocked: none reaches a handler of the host's
  // that a fork copied (one would write to the user's streams, or end this
  // process as if it were the host) before each signal is ignored or back
  // at its default here. Ignoring a signal drops one that came meanwhile
  // (sent to the host's group before this process left it).
  static const int ignored[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGUSR1, SIGUSR2};
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  for (size_t i = 0; i < sizeof ignored / sizeof ignored[0]; ++i) sigaction(ignored[i], &ignore, NULL);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current;
    memset(&current, 0, sizeof current);
    if (sigaction(sig, NULL, &current) == 0 && current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL)
      sigaction(sig, &dfl, NULL);
  }
  // Out of the way of the standard streams before they are replaced.
  const int moved = fcntl(socket, F_DUPFD, 10);
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  const int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0)
    for (int fd = 0; fd < 3; ++fd) dup2(devNull, fd);
  if (moved < 0 || dup2(moved, 3) < 0) _exit(1);
  syscall(SYS_close_range, 4u, ~0u, 0u);
  // A descriptor for each program watched at once.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  int nextSweep = 64;
  while (KestroReceive(3)) {
    if (gKestroWatchedCount >= nextSweep) {
      KestroSweep();
      nextSweep = gKestroWatchedCount * 2 < 64 ? 64 : gKestroWatchedCount * 2;
    }
  }
  for (int i = 0; i < gKestroWatchedCount; ++i) KestroKillProgramAndGroup(gKestroWatched[i].PidFd, gKestroWatched[i].Pid);
  _exit(0);
}
