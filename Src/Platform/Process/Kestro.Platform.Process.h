// Child processes: the one way the engine starts a program.
//
// A program is started directly from an argument vector, never through a
// shell, in a process group of its own (so that ending it reaches whatever it
// started), with every descriptor of the engine closed except the three it
// is given. A started child is watched through a pidfd, which becomes
// readable when the program ends and can be polled together with other
// descriptors. A child that nobody waits for any more is handed to a reaper
// thread, so that no path leaves a zombie behind.
//
// Exit codes: a program that exited gives its own code, one ended by a
// signal gives 128 + the signal number (as a POSIX shell reports it).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Kestro::Platform {

// The account a program runs as when it is started for another user (see
// Kestro.Platform.Process.Logon.h).
struct TRunAsUser {
  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;
  std::string Home;
  std::string Shell;
};

struct TSpawnRequest {
  // Arguments[0] names the program; a name without "/" is searched on PATH.
  std::vector<std::string> Arguments;
  // "NAME=value" entries; null: the current process environment.
  const std::vector<std::string>* Environment = nullptr;
  // The child's working folder; empty: the caller's.
  std::string StartDir;
  // Descriptors handed to the child as its standard input, output and error.
  // Standard input -1 is /dev/null; output and error -1 are the caller's own.
  int StdIn = -1;
  int StdOut = -1;
  int StdErr = -1;
  // Starts the program as this user (the caller must be root).
  const TRunAsUser* RunAs = nullptr;
};

// How a child ended.
struct TExitStatus {
  bool Exited = false;  // false: ended by a signal
  int Code = 0;         // the exit code, or the signal number
  int32_t ExitCode() const { return Exited ? Code : 128 + Code; }
};

class TChildProcess {
 public:
  TChildProcess() = default;
  // A child that has not been reaped goes to the reaper thread.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  TChildProcess(TChildProcess&& other) noexcept;
  TChildProcess& operator=(TChildProcess&& other) noexcept;

  // Starts the program. 0 on success, otherwise the system error number (a
  // program that cannot be found or run is reported here, not by the child).
  int Start(const TSpawnRequest& request);

  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  // Readable once the program has ended (-1 when the system gives no pidfd).
  int PollDescriptor() const { return FPidFd; }

  // True once the program has ended (it is not reaped by this).
  bool HasEnded() const;
  // Reaps the ended program; false (and nothing changed) while it runs.
  bool TryReap(TExitStatus& status);
  // Waits for the program to end and reaps it.
  TExitStatus Reap();

  // Ends the program, every process of its group and every descendant still
  // found under it (SIGKILL). Call before reaping: once reaped, its
  // descendants cannot be told apart from other processes.
  void KillTree();
  // Ends what is left in the program's process group after the program
  // itself has ended (a background job it started); call before reaping.
  void KillGroup();

  // Hands an unreaped child to the reaper thread and forgets it.
  void Detach();

 private:
  void Close() noexcept;
  pid_t FPid = -1;
  int FPidFd = -1;
  bool FReaped = false;
};

// Process-wide, off unless a host turns it on: every program started from
// then on is killed (SIGKILL) when the thread that started it, or the whole
// process, ends, even when the process is killed and can clean nothing up.
// Such programs are started by fork and exec rather than posix_spawn. When
// the process ends, the process group of each such program is killed as
// well (what a program started itself), by a watcher process started with
// the first program from then on (see Kestro.Platform.Process.Watcher.h): a
// host turns it on at start-up.
void SetChildrenDieWithParent(bool value);

// Called by what starts programs of its own (not through TChildProcess,
// which calls it itself) before it may start one (a script engine, as it
// starts): once programs die with the process, the watcher runs before the
// first program exists, so that no moment has a program that would outlive
// a host killed then.
void BeforeProgramStart();

// A pidfd of `pid` (close-on-exec), readable once the process has ended;
// -1 when the process does not exist or the system gives none.
int OpenProcessDescriptor(pid_t pid);

// Hands a program this process started in a process group of its own (not
// through TChildProcess: a script's) to the watcher when programs die with
// the process (see SetChildrenDieWithParent), as TChildProcess::Start does
// with its own: the program and its group are killed once the process has
// ended, however it ended. Call it while the program is unreaped.
void WatchStartedProgram(pid_t pid);

// Ends `pid`, every process of its group (the group `pid` leads) and every
// descendant still found under it (SIGKILL). `pid` must be an unreaped
// child of this process: the number then names no other process or group.
// Each descendant is signalled as KillFoundProcesses signals it, held
// before the program is killed (what it started then still has it as its
// parent).
void KillProcessTree(pid_t pid);

// A process as one read of the process table found it (/proc/<pid>/stat):
// its number, its parent, its process group and when it started (clock
// ticks since the machine booted). The number and the start time together
// tell it from a process that is given the same number once it has ended.
struct TProcessEntry {
  pid_t Pid = 0;
  pid_t Parent = 0;
  pid_t Group = 0;
  uint64_t StartTime = 0;
};

// Every process whose parent chain leads to `root` (read from /proc), and
// every member of process group `group` (when above 0); `root` itself, the
// calling process and the watcher of programs are left out (the watcher is
// never ended with a tree: it ends, once the host is gone, what is left of
// the groups of programs that have ended).
std::vector<TProcessEntry> FindProcessTree(pid_t root, pid_t group);

// Kills (SIGKILL) each process of `found` (entries of an earlier read of
// the process table, FindProcessTree's) that is still the process the read
// found: where an entry's number was given to another process meanwhile,
// no process is signalled for it. Each is signalled through a pidfd, opened before its entry is read again
// to match (same parent, same start time), never by its number. Where the
// system gives no pidfd (an older kernel, a process under valgrind) the
// entry is read again just before a signal by number: a number given to
// another process in between is then the one case left. All are checked
// before any is signalled: a process whose parent is killed moves to
// another parent.
void KillFoundProcesses(const std::vector<TProcessEntry>& found);

// How far KillStartedPrograms reaches from each program.
enum class TKillReach {
  // The program and the process group it leads, as the watcher of programs
  // ends them: no process of the machine is looked at.
  Groups,
  // Also every process under the program, found by its parent chain in
  // the process table (read once, before the kills, only where a program
  // is still a child): what it moved out of its group (setsid) as well,
  // while the process that started it runs. For a terminate.
  Descendants,
};

// Kills (SIGKILL) every program this process started (TChildProcess::Start,
// WatchStartedProgram) that is still its child, itself wherever it moved
// and the process group it leads, as the watcher of programs does, and with
// TKillReach::Descendants what it started wherever that moved: what a host
// does when it cannot count on the watcher (see
// Kestro.Platform.Process.Watcher.h), or terminates a run. It looks only at
// the programs it noted as they started: a process that started none reads
// nothing, and with TKillReach::Groups no process of the machine is looked
// at (a child started past these functions is not this function's to end).
void KillStartedPrograms(TKillReach reach = TKillReach::Groups);
// Whether KillStartedPrograms has run: a program that ended by SIGKILL from
// then on was ended with the others (a terminate of the run), and is
// reported as terminated rather than as failed.
bool StartedProgramsKilled();
// How many times KillStartedPrograms has run: a host of scripts compares
// the count at a script's end with the one at its start to tell that the
// run was terminated meanwhile, also where the script ended with a program
// the terminate killed before the run's stop reached it.
uint64_t StartedProgramsKilledCount();

// The program path that a name resolves to on `path` (a PATH value), as
// execvp would find it; "" when no executable file is found. A name holding
// "/" is returned unchanged.
std::string SearchProgram(const std::string& name, const std::string& path);

// What the program reads itself from its descriptors 1 and 2, where it put
// pipes on them (kestro-run): a host of scripts calls the drain as each
// script ends, before the script's end is reported, so that what C code of
// the script wrote there straight is shown before that end. The drain shows
// what has reached the descriptors so far; it does not wait for more. Set
// once, before any script runs (null: none).
using TStandardStreamsDrain = void (*)();
void SetStandardStreamsDrain(TStandardStreamsDrain drain) noexcept;
TStandardStreamsDrain StandardStreamsDrain() noexcept;

}  // namespace Kestro::Platform
