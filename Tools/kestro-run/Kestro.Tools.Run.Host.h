// The host's entry, and how the first image (Kestro.Tools.Run.Start.c)
// starts it.
//
// The host is a program of its own (kestro-run-host), or, where the build
// runs it in the image of the runtime's python3 (KESTRO_PYTHON_IMAGE), a
// shared object that the first image has the system's loader preload into
// that program; the object then runs the host in place of the program's
// main (Kestro.Tools.Run.Image.cpp). The first image puts KESTRO_RUN_HOST_MARK
// before the run's arguments then: the program, should the loader ever
// start it without the object, refuses it as an option it does not know
// and runs nothing, and the object starts the host only when it is there.
#pragma once

#include <signal.h>

#define KESTRO_RUN_HOST_MARK "--kestro-run-host"

// The signals the first image blocks before it starts the host, so that
// none ends it before its handlers are in place (Kestro.Tools.Run.Signals.h):
// those that end a run (Ctrl-C, SIGTERM, SIGHUP), which wait until the host
// is ready to answer them, and those the kernel sends on behalf of
// something the process did, which the host catches as it starts, before
// its libraries' initialisers where it is a program of its own.
#define KESTRO_RUN_SIGNALS SIGINT, SIGTERM, SIGHUP
#define KESTRO_KERNEL_SIGNALS SIGPIPE, SIGXFSZ, SIGXCPU, SIGIO, SIGALRM, SIGVTALRM, SIGPROF

#ifdef __cplusplus
namespace Kestro::Tools {

// Runs the host with the arguments it was started with; answers its code.
int RunHost(int argc, char** argv);

// Puts the signals' first dispositions in place (Kestro.Tools.Run.Signals.h):
// the first thing the host does, in a process with one thread.
void PrepareHostSignals();

}  // namespace Kestro::Tools
#endif
