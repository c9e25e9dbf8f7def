// The watcher of the engine's programs: a small process, started once, as a
// host that asks that programs end with it starts its first program (forked,
// or a small image the host names), that outlives the host however it ends (even `kill -9`) and then
// kills the process group of every program the host started, so that what a program started itself (a background
// job, a pipeline) goes too.
//
// The host holds one end of a socket pair, the watcher the other. Each
// program started from then on is handed over as its pidfd. When the
// host's end closes (the host exited or was killed: the system closes it)
// the watcher sends SIGKILL to the process group of each pidfd it holds and
// exits; at a normal exit the host closes its end itself and reaps the
// watcher. The pidfd names the process itself, never a number that a later
// process could take over: a group is signalled through it while any of its
// members lives, and never once all are gone. The program itself is killed
// through it too, as a program may have moved itself into another group (what
// it moves there is not followed). Programs found gone, with their groups,
// are let go as the watcher goes, so that it holds few descriptors in a long
// run.
//
// Where the system has no pidfd (a kernel before 5.3; valgrind, which does
// not know the calls), a program is handed over by its number and the time
// it started, read while it is the host's unreaped child (so that the
// number still names it). The watcher signals the number only while a
// process of that number started at that time, and the number of its group
// only while no process that started at another time holds the number
// (see KestroKillByNumber in Kestro.Platform.Process.WatcherLoop.h): a
// number handed out again is never signalled, however the program was
// reaped (by the host, by a script's own wait, by the system's init once
// the host is gone). What remains is the moment between the look and the
// signal: in it the program would have to end, be reaped and its number go
// round every number the system hands out, to a process that then runs.
//
// A watcher that ends while the host runs (killed, or its socket shut down)
// can no longer promise that the host's programs end with it: the host asks
// whether it has ended, and then ends its programs itself and fails its run;
// a program handed over after that is killed at once, and the host kills what
// it started when it exits.
//
// The watcher takes no terminal signal (it sits in a process group of its
// own and ignores the job-control signals; it is started with every signal
// blocked, so that none runs a handler of the host's in it before then),
// holds /dev/null as its standard streams and no other descriptor of the
// host, and calls nothing but system calls, so it may be forked while other
// threads run.
#pragma once

#include <sys/types.h>

#include <string>

namespace Kestro::Platform {

// Starts the watcher once; false when the system refused (the host then runs
// without it), and once the host has ended it at its exit.
bool StartProgramWatcher();

// Registers, once, the exit handler that ends the watcher (when one was
// started) and then the programs still running. A host that may start the
// watcher later registers it early, before the exit handlers that must run
// before it (StartProgramWatcher registers it too).
void EndProgramWatcherAtExit();

// A program image that runs the watcher when started by the name
// KESTRO_WATCHER_NAME or with its mark (KestroStartedAsWatcher in
// Kestro.Platform.Process.WatcherLoop.h), to be
// executed as the watcher instead of a fork of the host: a small image
// starts at once, and the host's memory is not shared with a process that
// lives as long as the run. Where it cannot be executed, the watcher is
// forked. Takes effect when the watcher starts.
void SetProgramWatcherImage(const std::string& image);

// Hands a started program to the watcher (nothing without a watcher):
// `pidFd` is its pidfd, or -1 where the system has none. Call while the
// program is the caller's unreaped child. Once the watcher has ended (also
// when the host ended it at its exit), the program and its group are killed
// instead.
void WatchProgram(pid_t pid, int pidFd);

// Why the watcher ended while the host runs ("killed by SIGKILL", ...);
// empty while it runs, when none was started, and once the host has ended it
// at its exit.
std::string WhyProgramWatcherEnded();

// The watcher's process id; -1 when none was started.
pid_t ProgramWatcherPid();

// Kills (SIGKILL) the process group that the program `pidFd` leads and then
// the program itself, wherever it has moved. `pid` is the program's id, used
// where the system cannot signal a group through a pidfd, and then only
// while the program lives (its id then names no other group); where there
// is no pidfd (-1, or a system without the calls), by number: the caller
// holds the program as its unreaped child. System calls only.
void KillProgramAndGroup(int pidFd, pid_t pid);

}  // namespace Kestro::Platform
