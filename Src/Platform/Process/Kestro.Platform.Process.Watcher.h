// The watcher of the engine's programs: a small process, forked once when a
// host asks that programs end with it, that outlives the host however it
// ends (even `kill -9`) and then kills the process group of every program
// the host started, so that what a program started itself (a background
// job, a pipeline) goes too.
//
// The host holds one end of a socket pair, the watcher the other. Each
// program started from then on is handed over as its pidfd. When the
// host's end closes (the host exited or was killed: the system closes it)
// the watcher sends SIGKILL to the process group of each pidfd it holds and
// exits; at a normal exit the host closes its end itself and reaps the
// watcher. The pidfd names the process itself, never a number that a later
// process could take over: a group is signalled through it while any of its
// members lives, and never once all are gone. Groups found empty are let go
// as the watcher goes, so that it holds few descriptors in a long run.
//
// The watcher takes no terminal signal (it sits in a process group of its
// own and ignores the job-control signals), holds /dev/null as its standard
// streams and no other descriptor of the host, and calls nothing but system
// calls, so it may be forked while other threads run.
#pragma once

#include <sys/types.h>

namespace Kestro::Platform {

// Starts the watcher once; false when the system refused (the host then runs
// without it).
bool StartProgramWatcher();

// The watcher's process id, or -1 without a watcher (for guards that keep
// code running in the host from signalling it).
pid_t ProgramWatcherPid();

// Hands a started program to the watcher (nothing without a watcher).
void WatchProgram(pid_t pid, int pidFd);

}  // namespace Kestro::Platform
