// kestro-run, the program a user starts: the first of the host's two
// program images. The host itself (kestro-run-host, in the same folder)
// needs the engine library and its many libraries mapped and relocated
// before any of its own code runs, which takes from tens to hundreds of
// milliseconds; a signal in that time would find every signal at its
// default and end the process without a word. This image is linked
// statically against the C library alone, so that its first instructions
// run at once: it blocks Ctrl-C (SIGINT), SIGTERM and SIGHUP, then executes
// the host with the same arguments and environment. The blocked mask and a
// signal that came meanwhile survive the exec: the host answers it once its
// handlers are in place, as it answers one that comes later. The process
// stays the same (its id, its descriptors, its parent), so its output and
// its exit code are the host's.
//
// The host is found beside this program's own file (/proc/self/exe, links
// followed), never through PATH. When it cannot be started, one line on
// standard error says why and the code is 10 (start-up failed).
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static const char cHostName[] = "kestro-run-host";

int main(int argc, char** argv) {
  (void)argc;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigprocmask(SIG_BLOCK, &blocked, NULL);

  char host[PATH_MAX + sizeof cHostName];
  const ssize_t length = readlink("/proc/self/exe", host, PATH_MAX);
  if (length <= 0 || length >= PATH_MAX) {
    const char* why = length < 0 ? strerror(errno) : "the path is too long";
    fprintf(stderr, "kestro-run: Start-up failed: cannot find this program's own file (/proc/self/exe): %s\n", why);
    return 10;
  }
  host[length] = '\0';
  const char* slash = strrchr(host, '/');
  const size_t folder = slash ? (size_t)(slash - host) + 1 : 0;  // the kernel gives a full path
  memcpy(host + folder, cHostName, sizeof cHostName);

  execve(host, argv, environ);
  fprintf(stderr, "kestro-run: Start-up failed: cannot start %s: %s\n", host, strerror(errno));
  return 10;
}
