// The fence around scripts: what keeps a script from ending, signalling,
// hanging or disarming the program that runs it (the host) through the
// interpreter's own modules, whatever name, module instance or reloaded
// module a call comes through.
//
// Two mechanisms, both below every Python name, each in a unit of its own:
// - an audit hook (Kestro.Platform.Python.AuditHook.cpp), added from C
//   before the interpreter starts (no script can remove it), for the calls
//   CPython raises an event for: the event is raised inside the C function
//   itself;
// - guards on the C functions that raise none
//   (Kestro.Platform.Python.FunctionGuards.h): each module's method table
//   is static data, and every function object made from an entry (now, by a
//   reload, as `_signal` or `signal`, `os` or `posix`) calls the entry's C
//   function; that pointer is replaced by a guard that checks the call and
//   then calls the original, which no Python object reaches any more. Two
//   constructors (`_io.FileIO`, `_socket.socket`) are guarded the same way
//   through their type's init slot
//   (Kestro.Platform.Python.ConstructorGuards.cpp).
// This unit holds what both share: the refusals and their reasons, and what
// names the host (its process, threads, process group and watcher). What
// the host holds (its descriptors, the files they name, its stack) is
// asked of Kestro.Platform.Python.Holdings.cpp.
//
// Everything is refused with PermissionError (an import with ImportError),
// and only in the host process itself: a child a script forks (`preexec_fn`
// runs there) has another process id and is the script's own.
//
// What an in-process fence cannot hold is left to the host: a crash in C
// code, writes to the host's files by path, a program that signals the
// host, and `ctypes`.
#pragma once

#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <string>

namespace Kestro::Platform::PythonHost {

// Takes the host's process id (before the audit hook is added).
void KeepHostProcessId();
// Whether the calling code runs in the host process itself.
bool InHost();

// --- reasons -------------------------------------------------------------------

inline constexpr const char* cEnds = "it would end or disarm the program that runs them";
inline constexpr const char* cReplaces = "it would replace the program that runs them";
inline constexpr const char* cCopies = "it would copy the program that runs them, with what it holds";
inline constexpr const char* cSignalHandling = "it would change how the program that runs them handles signals";
inline constexpr const char* cSignals =
    "it would send a signal to the program that runs them, one of its threads, its process group or its watcher";
inline constexpr const char* cTakesSignals = "it would take the signals meant for the program that runs them";
inline constexpr const char* cGroup = "it would take the program that runs them out of its job's process group";
inline constexpr const char* cIdentity =
    "it would change the user, groups or root folder of the program that runs them";
inline constexpr const char* cTerminal = "it would take the terminal from the program that runs them";
inline constexpr const char* cStreams = "it would replace the standard streams of the program that runs them";
inline constexpr const char* cCrash = "it would crash the program that runs them";
inline constexpr const char* cHeldFile = "the program that runs them holds that file";
inline constexpr const char* cHeldCopy = "it names a file that the program that runs them holds";
inline constexpr const char* cAsyncSignals = "the system would send signals to the program that runs them";
inline constexpr const char* cStack = "a thread's recursion could overrun that stack";
inline constexpr const char* cForkStart =
    "it would copy the program that runs them, with what it holds; use the \"spawn\" start method "
    "(multiprocessing.set_start_method(\"spawn\") or multiprocessing.get_context(\"spawn\")) with functions of "
    "importable modules, subprocess, or a thread pool (concurrent.futures.ThreadPoolExecutor)";

// Raises PermissionError "<what> is not available to scripts: <why>" (or
// `type`, a subclass of it); returns null.
PyObject* Refuse(const std::string& what, const char* why, PyObject* type = nullptr);
// The same, as an audit hook's answer (-1).
int RefuseEvent(const std::string& what, const char* why);
// Raises ImportError "module <name> is not available to scripts: <why>",
// its `name` the module's (an import that fails so is what code that
// treats a module as optional catches); returns -1, as an audit hook's
// answer.
int RefuseImport(PyObject* name, const char* why);
// Raises PermissionError for a descriptor the host holds; returns null.
PyObject* RefuseDescriptor(long fd);

// --- what names the host ---------------------------------------------------------

// Whether the process or thread id is the host or one of its threads.
bool IsHostThread(long pid);
bool IsWatcher(long pid);
// Whether a process group is the host's or the watcher's (0: the caller's).
bool IsHostGroup(long group);
// Whether kill(pid, ...) reaches the host, one of its threads, its group
// or the watcher: 0 and -1 reach the caller's group and every process.
bool KillReachesHost(long pid);
// Whether the host needs the resource limit as it is (see CheckLimit in
// Kestro.Platform.Python.AuditHook.cpp): lowered, it dies of a signal (CPU
// time, file size), cannot allocate, open files, start threads or programs,
// or queue signals. A script may raise such a limit, not lower it.
bool HostNeedsLimit(long resource);
// The resource limit's name ("RLIMIT_CPU"), or "resource limit <n>" for a
// number the system has no limit of.
std::string LimitName(long resource);
// A C long of a Python integer; false (no error left) for anything else.
bool LongOf(PyObject* value, long& out);
// The process a pidfd (or a /proc/<pid> folder, which the system accepts as
// one) names; -1 when unknown.
long PidOfProcessDescriptor(int fd);
// Whether Python code of multiprocessing (or of what runs on it, as
// concurrent.futures does) is on the calling thread's stack.
bool InMultiprocessing();

}  // namespace Kestro::Platform::PythonHost
