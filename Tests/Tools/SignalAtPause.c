// Preloaded into kestro-run by signals.sh: the first time the process
// writes the line of a test pause ("kestro-run: test pause at <point>"),
// the thread that wrote it sends itself SIGTERM the moment write returns,
// before that thread goes on (the earliest a test that reads the line can
// answer it). Each signal sent is noted in the file that
// KESTRO_TEST_PAUSE_NOTE names, so that the test knows it was.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <string.h>
#include <unistd.h>

#include "PreloadNote.h"

typedef ssize_t (*TWrite)(int, const void*, size_t);

ssize_t write(int fd, const void* data, size_t size) {
  static _Atomic(TWrite) real;
  static atomic_int sent;
  TWrite call = atomic_load(&real);
  if (!call) {
    // A function pointer from dlsym's object pointer, as POSIX allows.
    void* found = dlsym(RTLD_NEXT, "write");
    memcpy(&call, &found, sizeof call);
    atomic_store(&real, call);
  }
  const ssize_t result = call(fd, data, size);
  static const char line[] = "kestro-run: test pause at ";
  if (result <= 0 || atomic_load(&sent) || !memmem(data, (size_t)result, line, sizeof line - 1) ||
      atomic_exchange(&sent, 1))
    return result;
  NoteDone("KESTRO_TEST_PAUSE_NOTE", "sent\n");
  raise(SIGTERM);
  return result;
}
