// A simple program runner with captured output. Programs are started
// directly with an argument vector, never through a shell: the program path
// stays one argument whatever it contains, and the parameter text is split
// into arguments by the command-line splitter
// (Kestro.Core.Process.CommandLineSplitter.h) with no expansion of any kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

class TEvent;
class TStringList;

// The result of a run stopped through the abort event.
inline constexpr int32_t cRunProcessAborted = 999;

// Runs `fileName` with `params`.
//  - `hide` has no meaning on Linux.
//  - `startDir`: the child's current folder (the caller's when empty).
//  - `output` (may be null): with `wait`, the child's standard output and
//    error are captured, and once it has ended their text replaces the
//    list's lines ("Process Terminated!" is added instead when aborted).
//  - `abortEvent` (may be null): with `wait`, when it is signalled before the
//    process ends, the process is killed and the result is 999.
// Without `wait` the result is 0 as soon as the process started (the output
// list is not touched). With `wait` the result is the exit code (128 + the
// signal number for a process ended by a signal). When the process cannot be
// started the result is the system error number and `output` gets the line
// "Failed to execute program. Error : <reason>" naming the program.
// When `fileName` contains a quote it is taken as the start of a command
// line: fileName + " " + params is split into words, the first being the
// program.
int32_t RunProcess(const std::string& fileName, const std::string& params, bool hide, bool wait,
                   const std::string& startDir, TStringList* output, TEvent* abortEvent);

// The output of a run as one text, read through a pipe while the program
// runs, so that memory stays bounded whatever the program writes.
struct TProcessOutputText {
  // The most bytes of output kept. What the program writes beyond them is
  // read and dropped (the program is never held up by a full pipe) and
  // OverLimit is set.
  size_t Limit = SIZE_MAX;
  // The output's lines joined with CR LF (none after the last line), as the
  // list above would hold them; or the failure line, or "Process
  // Terminated!" when aborted.
  std::string Text;
  bool OverLimit = false;
};

// RunProcess with the output as one text (`output` may be null).
int32_t RunProcessForText(const std::string& fileName, const std::string& params, bool hide, bool wait,
                          const std::string& startDir, TProcessOutputText* output, TEvent* abortEvent);

}  // namespace Kestro::Core
