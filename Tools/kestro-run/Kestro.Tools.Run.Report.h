// What kestro-run says of a run's end: the RESULT line that ends the
// transcript and the host's own lines on standard error.
//
// Contract: an error before the run goes to standard error and, as the
// RESULT record with the error, to standard output, so that a reader of the
// transcript (whose last line is always the RESULT line) learns why there
// is no run; once the run has started, Fail says the error on standard
// error only and the run's own end prints RESULT. Every line is masked (an
// error may quote a password) and escaped.
#pragma once

#include <string>

#include "Tools/kestro-run/Kestro.Tools.Run.Transcript.h"

namespace Kestro::Tools {

// The RESULT line: the code, its name and, where given, the error.
TTranscriptLine ResultLine(int code, const std::string& error);

// The transcript's last line. What reached the host's standard streams
// before it is an output record; what comes after it goes to standard
// error. From here on the host is past its run (TSignalPhase::AfterRun).
void WriteResult(TTranscriptWriter& out, int code, const std::string& error = {});

// The same once the threads that Python scripts left running are held: what
// they wrote before it is an output record; they write nothing after it.
void PrintResult(TTranscriptWriter& out, int code, const std::string& error = {});

// One line on standard error. Line breaks inside the message become
// spaces; other control characters and bytes that are not UTF-8 (a damaged
// project file's content quoted in a load error) are escaped. Gives the
// line's text, masked and without its line breaks.
std::string PrintError(const std::string& message);

// The error's line and a `hint` that follows it (where to read more), then
// (before the run) the RESULT line: both lines come before the RESULT
// record, so that it stays the last line also where standard error and
// output are one (`2>&1`). Before the run the host is past its run from
// the first line on, as WriteResult says. Gives the code.
int Fail(int code, const std::string& message, const char* hint = nullptr);

// The format of the RESULT line that Fail prints; set once the options are
// read.
void SetErrorFormat(TTranscriptFormat format);
// From here on the run prints its own RESULT.
void MarkRunStarted();

}  // namespace Kestro::Tools
