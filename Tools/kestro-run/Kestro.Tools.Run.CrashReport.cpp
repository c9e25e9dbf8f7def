#include "Tools/kestro-run/Kestro.Tools.Run.CrashReport.h"

#include <signal.h>

#include <atomic>
#include <iterator>

#include "RTL/Kestro.RTL.SignalStack.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Streams.h"

namespace Kestro::Tools {

namespace {

struct TCrashSignal {
  int Signal;
  const char* Name;
  const char* What;
};
constexpr TCrashSignal cCrashSignals[] = {{SIGSEGV, "SIGSEGV", "segmentation fault"},
                                          {SIGBUS, "SIGBUS", "bus error"},
                                          {SIGFPE, "SIGFPE", "arithmetic error"},
                                          {SIGILL, "SIGILL", "illegal instruction"},
                                          {SIGABRT, "SIGABRT", "aborted"}};
constexpr size_t cCrashSignalCount = std::size(cCrashSignals);

// Made before the handlers are installed and never changed after.
struct TPrepared {
  std::string Out, Err;
  std::string ErrLeft;     // where the RESULT line was left to a process of its own
  std::string ErrUnshown;  // where the RESULT line could not be written
  struct sigaction Previous {};
};
TPrepared gPrepared[cCrashSignalCount];
// How long the report waits at most for an output that takes nothing.
constexpr int cCrashReportMs = 3000;
// Only the first crash is reported: another thread's, or one in a handler
// that runs after, goes straight on.
std::atomic<bool> gReported{false};

extern "C" void OnCrash(int signal, siginfo_t* info, void* context) {
  size_t i = 0;
  while (i + 1 < cCrashSignalCount && cCrashSignals[i].Signal != signal) ++i;
  const TPrepared& prepared = gPrepared[i];
  if (!gReported.exchange(true)) {
    // What the run showed before the crash comes first, as far as the
    // output takes it within the bound.
    const int settledMs = SettleHostOutput();
    // The RESULT line on a line of its own, after the line another thread
    // was writing (finished): whole lines, whatever the reader's speed.
    // What an output that takes nothing for the rest of the report's bound
    // has not taken is left to a process of its own, and the host still
    // ends (its watcher then kills the run's programs).
    switch (WriteLastLine(prepared.Out, cCrashReportMs - settledMs)) {
      case TLastLineOutcome::Written: WriteLastError(prepared.Err); break;
      case TLastLineOutcome::LeftToWriter: WriteLastError(prepared.ErrLeft); break;
      case TLastLineOutcome::NotWritten: WriteLastError(prepared.ErrUnshown); break;
    }
    // The RESULT line stays the transcript's last.
    SealHostOutput();
  }
  // The handler was reset on entry (SA_RESETHAND): the signal now ends the
  // process, through the handler that was in place before where there was
  // one.
  const struct sigaction& previous = prepared.Previous;
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
    previous.sa_sigaction(signal, info, context);
  } else if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
             previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  // A fault comes again when its instruction runs again, on the return;
  // a signal that a process sent (kill, raise, abort) is sent again.
  if (!info || info->si_code <= 0) ::raise(signal);
}

}  // namespace

void ReportCrashes(const std::function<std::string(const std::string& why)>& resultLine) {
  for (size_t i = 0; i < cCrashSignalCount; ++i) {
    const std::string why = std::string("crashed: ") + cCrashSignals[i].What + " (" + cCrashSignals[i].Name + ")";
    gPrepared[i].Out = resultLine(why) + "\n";
    const std::string said = "kestro-run: " + why + "; the run ends unfinished and its programs are killed";
    gPrepared[i].Err = said + "\n";
    gPrepared[i].ErrLeft = said + " (standard output takes nothing: the transcript's last lines, its RESULT "
                                  "line among them, are left to a process of its own that writes them as it takes "
                                  "them, for at most a minute)\n";
    gPrepared[i].ErrUnshown = said + " (standard output took nothing: its RESULT line is not written)\n";
  }
  // A crash by stack overflow is reported too: the handler runs on a stack
  // of its own.
  Core::EnsureSignalStack();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = &OnCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < cCrashSignalCount; ++i) {
    struct sigaction previous {};
    ::sigaction(cCrashSignals[i].Signal, nullptr, &previous);
    gPrepared[i].Previous = previous;
    ::sigaction(cCrashSignals[i].Signal, &action, nullptr);
  }
}

}  // namespace Kestro::Tools
