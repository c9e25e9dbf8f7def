// The host's entry, and the signals the first image
// (Kestro.Tools.Run.Start.c) blocks before it executes the host.
#pragma once

#include <signal.h>

// The signals the first image blocks before it starts the host, so that
// none ends it before its handlers are in place (Kestro.Tools.Run.Signals.h):
// those that end a run (Ctrl-C, SIGTERM, SIGHUP), which wait until the host
// is ready to answer them, and those the kernel sends on behalf of
// something the process did, which the host catches as it starts, before
// its libraries' initialisers run (Kestro.Tools.Run.Program.cpp).
#define KESTRO_RUN_SIGNALS SIGINT, SIGTERM, SIGHUP
#define KESTRO_KERNEL_SIGNALS SIGPIPE, SIGXFSZ, SIGXCPU, SIGIO, SIGALRM, SIGVTALRM, SIGPROF

#ifdef __cplusplus
namespace Kestro::Tools {

// Runs the host with the arguments it was started with; answers its code.
int RunHost(int argc, char** argv);

// Puts the signals' first dispositions in place (Kestro.Tools.Run.Signals.h):
// the first thing the host does, in a process with one thread.
void PrepareHostSignals();

// Notes the descriptors the user handed in (Kestro.Tools.Run.Streams.h),
// before any library opens one.
void NoteHandedDescriptors();

}  // namespace Kestro::Tools
#endif
