// A last word on a crash. What no guard inside the process can stop (a
// crash in C code a script reaches: a recursion that overruns a thread's
// stack, a mapping of a file truncated under it) must not end the run
// silently. On SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT the host first
// lets what the run showed before the crash reach its standard output (a
// line a script printed just before it crashed is not lost), then writes a
// RESULT line naming the crash there (on a line of its own, after the line
// another thread was writing, finished, never inside one) and a line to
// its standard error, and ends by the same signal. It waits at most 3 s
// for an output that takes nothing; what that output has not taken then is
// left to a process of its own that writes it as a reader comes (see
// WriteLastLine). As
// at any end of the host, its watcher then kills the run's programs, and
// the run history, which got no end, reads as an unfinished run.
//
// Where a handler was in place before (a sanitizer's), the signal goes on
// to it after the lines are written: it reports the fault and ends the
// process its own way.
#pragma once

#include <functional>
#include <string>

namespace Kestro::Tools {

// Installs the handlers. `resultLine(why)` gives the RESULT line (without
// its line end) for a crash with the error text `why`; it is called here,
// once per signal, so that a handler writes only text prepared before it
// was installed, with system calls alone.
void ReportCrashes(const std::function<std::string(const std::string& why)>& resultLine);

}  // namespace Kestro::Tools
