// Preloaded into kestro-run by early-signals.sh: the first time the process
// takes the lock of a run history's lock file ("<history>.rv5lck"), the
// thread that took it sends itself SIGTERM the moment flock returns, before
// the caller goes on (a signal between the lock file's making and whatever
// the caller does next). Each signal sent is noted in the file that
// KESTRO_TEST_LOCK_NOTE names, so that the test knows it was.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "PreloadNote.h"

typedef int (*TFlock)(int, int);

int flock(int fd, int operation) {
  static TFlock real;
  static int sent;
  if (!real) {
    // A function pointer from dlsym's object pointer, as POSIX allows.
    void* found = dlsym(RTLD_NEXT, "flock");
    memcpy(&real, &found, sizeof real);
  }
  const int result = real(fd, operation);
  if (result != 0 || !(operation & LOCK_EX) || sent) return result;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 7) return result;
  path[n] = '\0';
  if (strcmp(path + n - 7, ".rv5lck") != 0) return result;
  sent = 1;
  NoteDone("KESTRO_TEST_LOCK_NOTE", "sent\n");
  raise(SIGTERM);
  return result;
}
