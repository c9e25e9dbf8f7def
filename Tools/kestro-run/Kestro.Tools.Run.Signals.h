// The signals of kestro-run, from before the first library starts to the
// exit.
//
// Ctrl-C (SIGINT), SIGTERM and SIGHUP come blocked from kestro-run's first
// image, which blocks them before it executes this one, so that they wait
// while the libraries are mapped and relocated (Kestro.Tools.Run.Start.c);
// they are blocked again as the host starts (PrepareHostSignals), for a
// program started itself before any library initialiser runs (a thread a
// library starts inherits the mask). They stay
// blocked until `CatchRunSignals` has their handlers in place; one that
// comes meanwhile waits and is answered then. What they do depends on the
// phase of the host: before the run they end it at once with the RESULT
// line prepared for it (nothing has been recorded yet); while the run runs
// they are counted for the run loop, which stops the run; once the run has
// completed (its end is on its way to the history) they change nothing of
// the run, so that the RESULT is the one the history records. From a
// stop (a first Ctrl-C) on, a wait to open or write an output (a named
// pipe nobody reads, an export's among them) ends after the grace period,
// as from a terminate (Core::EndOutputWaitsAfter). From a
// terminate on (SIGTERM, SIGHUP, a second Ctrl-C), during the run or after
// it, a write to an output that takes nothing is given up once the grace
// period has passed (see GiveUpStalledOutputAfter). kestro-run's own
// limits act as these signals do at their moment (StartRunLimits). One of
// the three that the process was started with ignored (SIGHUP under nohup, SIGINT in a
// background job of a shell without job control) stays ignored from start
// to end, as in any program: the exec of this image keeps an ignored
// disposition, and no handler is put in its place.
//
// The signals the kernel sends on behalf of something the process did
// (SIGPIPE for a write to a pipe or socket whose reader is gone, SIGXFSZ
// past the file-size limit, SIGXCPU past the CPU-time limit, SIGIO for
// asynchronous I/O, leases and folder notices, SIGALRM, SIGVTALRM and
// SIGPROF for timers) are caught by a handler that does nothing: the call
// fails with its error (EPIPE, EFBIG) or the signal passes, and the host
// goes on. They too come blocked from the first image, and are unblocked
// once their handler is in place. A caught signal, unlike an ignored one,
// is back at its default in every program started from the host, so a
// pipeline in a program still ends on SIGPIPE. SIGTTIN and SIGTTOU are ignored instead: caught, they
// would stop the rest of the host's process group and restart the call
// that raised them for ever; ignored, a read from the terminal in the
// background fails with EIO and a write goes through. The engine's process
// runner starts every program with all signals at their defaults.
#pragma once

#include <string>

#include "Core/Stepping/Kestro.Core.Stepping.RunMessages.h"

namespace Kestro::Tools {

enum class TSignalPhase : int { BeforeRun, Running, AfterRun };

// Installs the handlers of Ctrl-C, SIGTERM and SIGHUP (of those the process
// was not started with ignored) and unblocks the three in the calling
// thread, also when the host was started with them blocked (a
// signal already pending is answered at once). A signal before the run
// writes `errorLine` to standard error and `resultLine` to standard output
// and ends the host with RESULT 8, also while the host waits to read its
// options' files. Called once, from the main thread, before anything that
// may wait.
void CatchRunSignals(std::string errorLine, std::string resultLine);
// A terminate's grace period; set before the run.
void SetTerminateGrace(long long graceMs);

void SetSignalPhase(TSignalPhase phase);

// Ctrl-Cs that came while the run ran; whether SIGTERM or SIGHUP came then.
int RunInterrupts();
bool RunTerminated();
// Whether any of the three, or a limit (see StartRunLimits), came before
// the run completed, also a signal still pending as it completed.
bool RunSignalled();

// kestro-run's own limits, --stop-after-ms and --terminate-after-ms (-1:
// none), count from the start of its process to its end, so that a limit
// ends every wait, before, during or after the run. A limit reached before
// the run ends the host as a signal then does (on the thread that makes
// the run's files, which it removes), with `errorLine` and `resultLine` of
// that limit; during the run the run loop answers it (StopLimitReached,
// TerminateLimitReached); from the run's start on, and after the run, its
// waits for an output end as a first Ctrl-C ends them (a stop) or as
// SIGTERM bounds them (a terminate), after the grace period. Called once,
// from the main thread, after CatchRunSignals and before anything that may
// wait; the limits are timed on a thread of their own, which takes no
// signal. Gives why the limits cannot be kept (no thread could be made),
// empty when they are.
struct TLimitEnd {
  std::string ErrorLine, ResultLine;  // for a limit reached before the run
};
std::string StartRunLimits(long long stopAfterMs, TLimitEnd stopEnd, long long terminateAfterMs, TLimitEnd terminateEnd);
bool StopLimitReached();
bool TerminateLimitReached();

// A test seam: with KESTRO_RUN_TEST_PAUSE_AT=<point> in the environment the
// host stops at that point, says so on standard error ("kestro-run: test
// pause at <point>") and waits there until one of the three signals comes
// (at most 60 s), so that a test can send a signal at that very moment. A
// signal counts from before the line is said: one sent as soon as the line
// is read ends the pause however soon it comes (the thread that said it
// may not have run on yet).
// The points: error (an error before the run has been said on standard
// error, its RESULT line not yet written), loaded (the project and its
// history are open, the run has not started), completed (see
// TRunCompletionSignals) and finished (the run loop has ended, before the
// transcript and the history are closed).
void PauseForTest(const char* point);

// Moves the host to the after-run phase the moment the run completes: the
// completion notice comes on the engine's thread once the run's end has
// been posted to its history. Test pause point "completed": right then,
// before the run loop has seen the completion.
class TRunCompletionSignals : public Core::TInterfacedObject, public Core::IProjectRunnerMessageSubscriber {
 public:
  void OnProjectRunnerMessage(const Core::TProjectRunnerMessage& message) override;
};

}  // namespace Kestro::Tools
