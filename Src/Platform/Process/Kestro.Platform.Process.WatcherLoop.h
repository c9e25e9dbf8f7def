// The watcher of programs itself (see Kestro.Platform.Process.Watcher.h):
// what it does once started, in plain C that compiles as C++ too, so that
// one text serves both of its forms. The library forks it as a copy of the
// host; a host with a small program image for it (kestro-run-watcher,
// static C) executes that image as the watcher instead, so that the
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

#include "Platform/Process/Kestro.Platform.Process.Stat.h"

// The program name (argv[0], alone) by which a host's program image runs
// as the watcher, its socket on descriptor 3, every signal blocked.
#define KESTRO_WATCHER_NAME "kestro-run (watcher of programs)"

// The environment with which the host executes the image as the watcher.
// It marks the watcher's start where the name cannot: a tool that runs the
// image (valgrind --trace-children) passes it the path of its file as its
// name, and adds to its environment, but keeps what was given.
#define KESTRO_WATCHER_MARK "KESTRO_RUN_WATCHER=1"

// Whether a program image was started as the watcher (the watcher's image
// asks): with no argument, by its name, or by its mark with the watcher's
// socket on descriptor 3 (so that an environment that happens to hold the
// mark does not make the image, run by hand, a watcher).
__attribute__((unused)) static int KestroStartedAsWatcher(int argc, char** argv, char** envp) {
  if (argc != 1) return 0;
  if (strcmp(argv[0], KESTRO_WATCHER_NAME) == 0) return 1;
  int marked = 0;
  for (char** entry = envp; entry && *entry; ++entry)
    if (strcmp(*entry, KESTRO_WATCHER_MARK) == 0) marked = 1;
  int type = 0;
  socklen_t size = sizeof type;
  return marked && getsockopt(3, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_SEQPACKET;
}

// Signals every process of the group of the pidfd's process (the system
// answers EINVAL where it does not know the flag).
#define KESTRO_SIGNAL_PROCESS_GROUP (1u << 2)

static int KestroSignalByPidFd(int pidFd, int sig, unsigned flags) {
  if (pidFd < 0) {
    errno = ENOSYS;  // no pidfd: as where the system has none
    return -1;
  }
  return (int)syscall(SYS_pidfd_send_signal, pidFd, sig, NULL, flags);
}

// Kills (SIGKILL) the group and then the program through its pidfd; -1
// where the system has no pidfd calls (or the program none).
static int KestroKillByPidFd(int pidFd, pid_t pid) {
  if (KestroSignalByPidFd(pidFd, SIGKILL, KESTRO_SIGNAL_PROCESS_GROUP) < 0) {
    if (errno == ENOSYS) return -1;
    // EINVAL: without the group flag, the group by number only while the
    // program lives, so that the number names no other group.
    if (errno == EINVAL && KestroSignalByPidFd(pidFd, 0, 0) == 0) kill(-pid, SIGKILL);
  }
  KestroSignalByPidFd(pidFd, SIGKILL, 0);
  return 0;
}

// When the process `pid` started (Kestro.Platform.Process.Stat.h); 0 when
// no process has the number or /proc cannot tell.
static unsigned long long KestroStartTimeOf(pid_t pid) {
  struct KestroProcessStat stat;
  return KestroReadProcessStat(pid, &stat) ? stat.StartTime : 0;
}

// The message of one program: its process id and, where it comes without
// its pidfd as the attached descriptor (the system has none), when it
// started (KestroStartTimeOf, read while the program was the host's
// unreaped child; 0 where /proc could not tell).
struct KestroWatchedMessage {
  pid_t Pid;
  unsigned long long StartTime;
};

// One program watched: its pidfd (-1 where it came without one), its id and
// when it started.
struct KestroWatched {
  int PidFd;
  pid_t Pid;
  unsigned long long StartTime;
};

// Room for the programs watched at once (a static array: the watcher
// allocates nothing).
enum { KESTRO_MAX_WATCHED = 65536 };
static struct KestroWatched gKestroWatched[KESTRO_MAX_WATCHED];
static int gKestroWatchedCount = 0;

// Whether the program that came without a pidfd, or anything of the group
// it leads, may still live (see KestroKillByNumber).
static int KestroMayLiveByNumber(const struct KestroWatched* w) {
  if (w->StartTime == 0) return 0;
  const unsigned long long now = KestroStartTimeOf(w->Pid);
  if (now != 0) return now == w->StartTime;
  return kill(-w->Pid, 0) == 0 || errno != ESRCH;
}

// Kills the program that came without a pidfd, and its group, known by its
// number and start time. The number names the program while a process of
// that number started at that time; the number of its group names its
// group while no process holds the number (the system hands out no number
// that a group's members still hold, and a group of a number handed out
// again is started by the process that took it). A number whose process
// started at another time was handed out again, so the program's group
// had no member left: it is not signalled. Without a start time (/proc
// could not tell) nothing is signalled. What is left is the moment between
// the look and the signal: the program would have to end in it, be reaped
// (by the system's init, its parent once the host is gone) and its number
// go round every number the system hands out, to a new process.
static void KestroKillByNumber(const struct KestroWatched* w) {
  if (w->StartTime == 0) return;
  const unsigned long long now = KestroStartTimeOf(w->Pid);
  if (now != 0 && now != w->StartTime) return;
  kill(-w->Pid, SIGKILL);
  if (now == w->StartTime) kill(w->Pid, SIGKILL);
}

// Kills a program watched with its group.
static void KestroKillWatched(const struct KestroWatched* w) {
  if (KestroKillByPidFd(w->PidFd, w->Pid) < 0) KestroKillByNumber(w);
}

// Whether the program, or anything of the group it leads, may still live.
// A program that moved itself into another group is kept while it lives,
// although its own group may be empty: it is killed itself.
static int KestroMayLive(const struct KestroWatched* w) {
  if (KestroSignalByPidFd(w->PidFd, 0, 0) == 0) return 1;
  if (errno == ENOSYS) return KestroMayLiveByNumber(w);
  if (errno != ESRCH) return 1;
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
    else if (gKestroWatched[i].PidFd >= 0)
      close(gKestroWatched[i].PidFd);
  }
  gKestroWatchedCount = kept;
}

// Receives one program; 0 once the host's end has closed.
static int KestroReceive(int socket) {
  struct KestroWatchedMessage program;
  memset(&program, 0, sizeof program);
  struct iovec data = {&program, sizeof program};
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
  int pidFd = -1;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
    memcpy(&pidFd, CMSG_DATA(header), sizeof pidFd);
  if (n != (ssize_t)sizeof program || program.Pid <= 0) {
    if (pidFd >= 0) close(pidFd);
    return 1;
  }
  if (gKestroWatchedCount == KESTRO_MAX_WATCHED) KestroSweep();
  if (gKestroWatchedCount == KESTRO_MAX_WATCHED) {
    if (pidFd >= 0) close(pidFd);  // no room: this one is left to its own end
    return 1;
  }
  gKestroWatched[gKestroWatchedCount].PidFd = pidFd;
  gKestroWatched[gKestroWatchedCount].Pid = program.Pid;
  gKestroWatched[gKestroWatchedCount].StartTime = pidFd >= 0 ? 0 : program.StartTime;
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
  for (int i = 0; i < gKestroWatchedCount; ++i) KestroKillWatched(&gKestroWatched[i]);
  _exit(0);
}
