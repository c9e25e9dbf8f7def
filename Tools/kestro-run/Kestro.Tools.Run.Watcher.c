// kestro-run-watcher: the host's watcher of programs
// (Kestro.Platform.Process.WatcherLoop.h), a program image of its own
// beside the host, which executes it as a run starts its first program or
// its Python engine. Small and static (the C library alone), so that the
// watcher shares nothing of the host's memory and starts at once. An image
// of its own, not kestro-run started again: a tool that finds a program by
// its file (pidof, killall or start-stop-daemon given the path of
// kestro-run, which looks at /proc/<pid>/exe) would find the watcher there
// and take it for the run, whose own file is kestro-run-host; killing it
// would fail the run, not stop it. Started any other way than the host
// starts it (by the name KESTRO_WATCHER_NAME alone, or by the watcher's
// mark with the watcher's socket), it says what it is and ends with code 2.
#include <stdio.h>

#include "Platform/Process/Kestro.Platform.Process.WatcherLoop.h"

extern char** environ;

int main(int argc, char** argv) {
  if (KestroStartedAsWatcher(argc, argv, environ)) KestroRunProgramWatcher(3);
  fputs("kestro-run-watcher: the watcher of programs that kestro-run starts for a run; not a program to run by hand\n",
        stderr);
  return 2;
}
