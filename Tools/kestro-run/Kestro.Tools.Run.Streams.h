// The host's standard streams are its own. At start kestro-run moves its
// standard output and error to descriptors it holds (close-on-exec, above
// the low numbers) and puts pipes on descriptors 1 and 2 that it reads
// itself. Whatever code inside the host writes there (a library's printf,
// C code a script reaches, a program or thread of a script once that script
// has ended) becomes escaped records of the transcript, cut into lines as a
// program's output is; such code cannot close, block, seek, truncate or
// forge the user's streams, as it never holds them. As each script ends,
// what reached them so far is shown (the script host calls the drain
// registered with Platform::SetStandardStreamsDrain). The host's own lines (the transcript,
// RESULT, errors, warnings, the usage) go to the held descriptors only:
// through HostOut() and HostErr(), or the last-line writers below in a
// signal handler.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "Tools/kestro-run/Kestro.Tools.Run.Transcript.h"

namespace Kestro::Tools {

// Moves the streams and starts reading the pipes; first thing in main,
// before anything writes. Where the system refuses (no descriptor left),
// the host keeps 1 and 2 as its streams and says so.
void TakeStandardStreams();

// From `afterMs` from now on (or from an earlier moment set before), a
// write to a held stream whose output has taken nothing for a second (a
// reader that stopped reading) is given up, also one waiting then, and so
// is every wait to open or write an output of the run or its export (a
// named pipe nobody reads, Core::EndOutputWaitsAfter): a terminate sets it
// to the end of its grace period, so that nothing the host does after a
// terminate (during the run or after it) waits longer for such a reader.
// Async-signal-safe.
void GiveUpStalledOutputAfter(long long afterMs);
// The same from now; answers whether a write waits now or was given up
// (the run may still be on its way to its end). Async-signal-safe.
bool GiveUpStalledOutput();

// The last lines of a host that ends at once (a terminate before the run):
// `err` to standard error (WriteLastError), `out` to standard output
// (WriteLastLine). Async-signal-safe.
void WriteLastWords(const std::string& err, const std::string& out);

// For the last word of a dying host, before its RESULT line: what reached
// descriptors 1 and 2 so far, and the run's records queued so far (a line
// a script printed just before it crashed), are written out by the reader
// of 1 and 2, waited for up to cSettleMs (the crash may have left a lock
// held that they need), and no longer once the output has taken nothing
// for half a second while they wait for it. Nothing when the caller is
// that reader. Answers how long it waited (ms). Async-signal-safe.
inline constexpr int cSettleMs = 2000;
int SettleHostOutput();

// For the last line of a dying host (its RESULT line): takes the user's
// standard output over for good from whatever thread writes the
// transcript, which writes nothing more from then on; finishes the line
// that thread had begun to write, if any, and writes `line` (a whole line)
// after it. Each wait for the output ends once it has taken nothing for
// `stalledMs` (a second at least); what is left then is written by a
// process of its own, a copy of the host's calling thread made for it,
// as the output takes it (a reader that comes later), given up once the
// output has taken nothing for a minute (its alarm ends it, whatever the
// output is). An output whose writes would wait in the system (held
// blocking: a file, or a pipe, named pipe or terminal that could not be
// opened anew) is written by such a process from the start, waited for
// as long. A test seam: KESTRO_RUN_TEST_LEFT_WRITER_MS=<ms> in the
// environment (below 60000) makes the minute that long, read at
// TakeStandardStreams. Async-signal-safe.
enum class TLastLineOutcome { Written, LeftToWriter, NotWritten /* also for an output that failed before */ };
TLastLineOutcome WriteLastLine(const std::string& line, int stalledMs = 1000);
// A last line to standard error, given up once the output has taken
// nothing for a second (written as WriteLastLine writes to an output whose
// writes would wait, by a process that its alarm ends then). Answers
// whether it was written. Async-signal-safe.
bool WriteLastError(const std::string& line);

// For the last word of a dying host, once its RESULT line is written:
// nothing more reaches the user's standard output, and what comes to 1
// and 2 from then on (a sanitizer's report) goes to the user's standard
// error. Async-signal-safe.
void SealHostOutput();

// Streams over the held descriptors. Their writes go on through partial
// writes and wait while the output is slow (a pipe, a named pipe or a
// terminal is held as an open file of the host's own, non-blocking, and a
// socket is written without waiting, so that the wait is the host's). A
// write that fails for good (a closed pipe, a full disk, an I/O error), or
// that is given up (see GiveUpStalledOutputAfter), is said once on
// standard error, makes HostStreamFailed true, and what follows on that
// stream is dropped.
std::FILE* HostOut();
std::FILE* HostErr();
bool HostStreamFailed();

// Names of descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) name only
// those the user handed in: the descriptors open as the host's process
// started, before any library opened one of its own (the first image opens
// none). NoteHandedDescriptors notes them, first thing in the
// pre-initialisation (Kestro.Tools.Run.Host.h); TakeStandardStreams
// then has the output files read such names so (Core::SetDescriptorNameMap):
// a name of another descriptor (one of the host's own) is refused with
// EBADF. Descriptors 1 and 2 are the host's pipes, whose records join the
// transcript, except on a thread inside TUserStreamsNamed. Descriptors
// numbered from 65536 up are never taken as handed in.
//
// While it lives, names of descriptors 1 and 2 written on the calling
// thread lead to the standard output and error the user gave (the held
// streams), as the host's own export of the run's log wants.
class TUserStreamsNamed {
 public:
  TUserStreamsNamed();
  ~TUserStreamsNamed();
  TUserStreamsNamed(const TUserStreamsNamed&) = delete;
  TUserStreamsNamed& operator=(const TUserStreamsNamed&) = delete;
};
// Why `file` cannot be written as a name of a descriptor: it names one the
// user did not hand in (its number named). Empty for any other name.
std::string UnhandedDescriptorError(const std::string& file);
// Whether `file` is the standard output the user gave: a name of
// descriptor 1, or the very file it is (a terminal, a pipe, a file), not
// /dev/null.
bool NamesUserOutput(const std::string& file);

// Where the records of what arrives on 1 and 2 go. Outside a run they are
// written into the transcript in `format` as they come.
void ShowStreamRecords(TTranscriptFormat format);
// During a run they are queued behind the run's records (nullptr: back to
// the transcript itself, before `channels` goes).
void ShowStreamRecordsIn(TChannelTranscript* channels);
// Shows what has arrived so far, a last partial line too; for the end of a
// run, before its last records are waited for.
void DrainStreamRecords();
// Shows what has arrived, then ends the records: what arrives later comes
// after the transcript's RESULT line and goes to standard error instead.
// Called right before the RESULT line is written.
void EndStreamRecords();
// At the very end: reads the pipes a last time and puts the user's error
// stream back on 2, and on 1 as well (nothing may follow the RESULT line on
// standard output), for what the process writes while it exits.
void ReleaseStandardStreams();

}  // namespace Kestro::Tools
