// The host of the "Python" language: one embedded CPython 3 interpreter per
// process, started on the first script (never on the path of a run without
// Python), shared by every engine and thread.
//
// The host is a module of its own (Src/Platform/Python, "libKestroPythonHost.so":
// it brings the interpreter's library), loaded with its symbols global (the interpreter's
// extension modules need them) when the first host engine object is made:
// from the folder of the library that holds the engine (for a test or
// benchmark program of the build tree, from the tree's library folder). A module that cannot be loaded makes every
// creation fail with "Python is not available: " and the reason. Before
// it, the interpreter's library: by the full path the build found, and it
// must be the version and build of Python the headers were (else the
// reason names both).
//
// `CreatePythonHostEngine` makes a host engine object (see
// Kestro.Platform.ScriptHost.ManagedHost.h for what it promises).
// How it keeps that promise:
// - A run takes the interpreter's lock (the GIL) on the calling thread and
//   gives it up whenever the script calls back into the engine (output,
//   variables, engine objects), so that runs on other threads go on and no
//   engine lock is ever waited for while holding it.
// - Each run has fresh globals: "__name__" is "__main__", then the
//   constants, then the collection's entries. Values cross as None (Empty,
//   Null), bool, int, float, str (dates as their text) and engine objects,
//   whose members scripts call and read by name; other Python values come
//   back as their str().
// - sys.stdout and sys.stderr are the running script's output and error
//   lines (a partial last line is sent when the run ends); warnings become
//   warning lines; sys.stdin is empty; sys.exit() ends the script (0 or None
//   as success) but never the process.
// - An exception that ends the script becomes one error line,
//   "<type>: <message> (line <n>)", the line being the script's (counted in
//   the whole text run); with a line, it goes to the callback's
//   IKSScriptErrorLineReceiver, with that line, when the callback has one.
//   A stop becomes "Script execution interrupted.".
// - Stopping: a watcher thread of the interpreter looks at the terminate
//   events of the running scripts every 20 ms and raises a stop exception
//   (derived from BaseException, so `except Exception` does not catch it) in
//   the thread of a script whose event is signalled, again at each look
//   while the script goes on; time.sleep waits on the event itself. A
//   script blocked in another call stops when that call returns. A wait
//   for a program (subprocess's wait, communicate, run, call) looks for the
//   stop every 50 ms, and the programs the stopped script was waiting for
//   (for run() and call(), from their start) are killed once it has ended;
//   a stop waits while a program starts.
// - The library path is added to the end of sys.path (for every later run).
// - Memory: the interpreter holds at most 512 MB of objects and buffers
//   (twice the JavaScript heap, as Python objects are larger; start-up
//   takes about 5 MB), counted over every script that runs at once; the
//   environment variable KESTRO_PYTHON_MEMORY_LIMIT_MB, read when the
//   interpreter starts, sets another limit (64 to 1048576; another value
//   makes the start fail). An allocation over the limit raises MemoryError
//   in the script, whose error line is "MemoryError: out of memory: Python
//   scripts may hold at most <n> MB (line <n>)"; what a script held is given
//   back when it ends. Memory that C extension modules take from malloc
//   themselves is not counted.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.PythonModule.h"

namespace Kestro::Core {

TRef<IKSScriptEngine> CreatePythonHostEngine();

namespace PythonHost {
// Compiles a script's text without running any of it: true when it
// compiles; else false with the error's line in the text (0 when it has
// none), its column and the interpreter's message ("invalid syntax",
// "'(' was never closed"). Raises when Python is not available.
bool CheckSyntax(const std::string& text, int32_t& line, int32_t& column, std::string& message);
// Whether the interpreter has been started in this process (false while
// the module is not loaded; asking never loads it).
bool IsInterpreterStarted() noexcept;
// Empty, or why the process cannot go on: a script (or a thread it
// started) lowered a resource limit the process needs for good (see
// cWhyProcessEndsEntryPoint); the program then ends its run, naming it.
// Asking never loads the module.
std::string WhyProcessEnds();
// From now until the process ends, no Python code runs, and what the
// threads of scripts were writing to standard output and error has been
// written (nothing when the interpreter has not started): for a program's
// end, after which a thread a script left running writes nothing. Waits at
// most `waitMs` for a script that holds the interpreter.
void HoldScriptThreads(int waitMs) noexcept;
}  // namespace PythonHost

}  // namespace Kestro::Core
