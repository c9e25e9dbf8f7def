// Preloaded into kestro-run by stop-signal-refused.sh: sigaction refuses
// (EINVAL) to put a handler on the Python host's stop signal (SIGRTMAX - 1),
// as a system that keeps that signal for itself would; every other call,
// and one that sets the signal's default or ignores it, goes through. Each
// refusal is noted in the file that KESTRO_TEST_REFUSED_NOTE names, so that
// the test knows the refusal took effect.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PreloadNote.h"

typedef int (*TSigaction)(int, const struct sigaction*, struct sigaction*);

int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  static TSigaction real;
  if (!real) {
    // A function pointer from dlsym's object pointer, as POSIX allows.
    void* found = dlsym(RTLD_NEXT, "sigaction");
    memcpy(&real, &found, sizeof real);
  }
  const int sets = act && ((act->sa_flags & SA_SIGINFO) || (act->sa_handler != SIG_DFL && act->sa_handler != SIG_IGN));
  if (sig == SIGRTMAX - 1 && sets) {
    NoteDone("KESTRO_TEST_REFUSED_NOTE", "refused\n");
    errno = EINVAL;
    return -1;
  }
  return real(sig, act, old);
}
