#include "Tools/kestro-run/Kestro.Tools.Run.Signals.h"
#include "Core/Logging/Kestro.Core.Logging.Files.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Host.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Streams.h"
#include "RTL/Kestro.RTL.Outputs.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>

namespace Kestro::Tools {

namespace {

constexpr int cRunSignals[] = {KESTRO_RUN_SIGNALS};
constexpr int cKernelSignals[] = {KESTRO_KERNEL_SIGNALS};

std::atomic<int> gPhase{static_cast<int>(TSignalPhase::BeforeRun)};
std::atomic<int> gInterrupts{0};
std::atomic<bool> gTermination{false};
// Whether a stop or terminate came before the run completed.
std::atomic<bool> gSignalledInRun{false};
// Every one of the three signals, in any phase (what a test pause waits for).
std::atomic<int> gReceived{0};
// Made before the handlers are installed and never changed after.
std::string gEndBeforeRunErr, gEndBeforeRunOut;
// Set once the options are read, before the run (a handler reads it).
std::atomic<long long> gGraceMs{0};
// The run signals the process was started with ignored, one bit each (by
// their place in cRunSignals); read before any library starts.
unsigned gIgnoredAtStart = 0;

TSignalPhase Phase() { return static_cast<TSignalPhase>(gPhase.load()); }

// The thread that put the handlers in place: the one that opens the run's
// history before the run.
pthread_t gMainThread;

// Ends the host before its run: the run's history files this process made
// (the run never started in them) go first, then the last words are said.
// Handled on the thread that makes those files, so that none is made after
// they were removed: a signal that another thread takes is passed on to it
// (and handled once, there).
void EndBeforeRun(int signal) {
  if (!::pthread_equal(::pthread_self(), gMainThread)) {
    ::pthread_kill(gMainThread, signal);
    return;
  }
  Core::RemoveMarkedRunFiles();
  // Async-signal-safe writes to the user's streams; what fails, or finds
  // its output stalled, is given up.
  WriteLastWords(gEndBeforeRunErr, gEndBeforeRunOut);
  ::_exit(8);  // RC_RUNABORTED
}

// From a terminate on, the host waits no longer than its grace period for
// an output that takes nothing, whatever it is doing then (the run loop,
// the run's last records, the RESULT line): set here, as the thread that
// would notice it may be the one that waits.
void Terminated() { GiveUpStalledOutputAfter(gGraceMs.load()); }

extern "C" void OnInterrupt(int signal) {
  gReceived.fetch_add(1);
  switch (Phase()) {
    case TSignalPhase::BeforeRun: EndBeforeRun(signal); break;
    case TSignalPhase::Running: gSignalledInRun.store(true); [[fallthrough]];
    case TSignalPhase::AfterRun:
      // The second is a terminate (after the run too: the loop that counts
      // them has ended). The first, a stop, ends the waits for an output (a
      // named pipe nobody reads, an export's among them) as a terminate
      // does, after the grace period: after the run there is nothing else
      // left to stop.
      if (gInterrupts.fetch_add(1) >= 1) Terminated();
      else Core::EndOutputWaitsAfter(gGraceMs.load());
      break;
  }
}

extern "C" void OnTermination(int signal) {
  gReceived.fetch_add(1);
  switch (Phase()) {
    case TSignalPhase::BeforeRun: EndBeforeRun(signal); break;
    case TSignalPhase::Running:
      gSignalledInRun.store(true);
      gTermination.store(true);
      Terminated();
      break;
    case TSignalPhase::AfterRun: Terminated(); break;
  }
}

extern "C" void OnKernelSignal(int) {}

}  // namespace

void PrepareHostSignals() {
  for (size_t i = 0; i < std::size(cRunSignals); ++i) {
    struct sigaction inherited {};
    if (::sigaction(cRunSignals[i], nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
      gIgnoredAtStart |= 1u << i;
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : cRunSignals) sigaddset(&blocked, signal);
  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnKernelSignal;
  for (int signal : cKernelSignals) ::sigaction(signal, &action, nullptr);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGTTIN, &action, nullptr);
  ::sigaction(SIGTTOU, &action, nullptr);
  // Blocked by the first image until now; one that came meanwhile passes.
  sigset_t kernel;
  sigemptyset(&kernel);
  for (int signal : cKernelSignals) sigaddset(&kernel, signal);
  ::sigprocmask(SIG_UNBLOCK, &kernel, nullptr);
}

void CatchRunSignals(std::string errorLine, std::string resultLine) {
  gMainThread = ::pthread_self();
  gEndBeforeRunErr = std::move(errorLine);
  gEndBeforeRunOut = std::move(resultLine);
  for (size_t i = 0; i < std::size(cRunSignals); ++i) {
    if (gIgnoredAtStart & (1u << i)) continue;  // stays ignored
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = cRunSignals[i] == SIGINT ? OnInterrupt : OnTermination;
    ::sigaction(cRunSignals[i], &action, nullptr);
  }
  // An ignored one that came while blocked is dropped as it is unblocked.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : cRunSignals) sigaddset(&handled, signal);
  ::sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

void SetTerminateGrace(long long graceMs) { gGraceMs.store(graceMs); }

void SetSignalPhase(TSignalPhase phase) { gPhase.store(static_cast<int>(phase)); }

int RunInterrupts() { return gInterrupts.load(); }

bool RunTerminated() { return gTermination.load(); }

bool RunSignalled() { return gSignalledInRun.load(); }

void PauseForTest(const char* point) {
  const char* wanted = std::getenv("KESTRO_RUN_TEST_PAUSE_AT");
  if (!wanted || std::string(wanted) != point) return;
  std::fprintf(HostErr(), "kestro-run: test pause at %s\n", point);
  std::fflush(HostErr());
  const int received = gReceived.load();
  for (int i = 0; i < 6000 && gReceived.load() == received; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TRunCompletionSignals::OnProjectRunnerMessage(const Core::TProjectRunnerMessage& message) {
  if (message.Msg != Core::TProjectCompletedMessage::ID ||
      static_cast<const Core::TProjectCompletedMessage&>(message).IsIncludedProject)
    return;
  // A signal sent to the host's process group ends the run's programs too,
  // and the failure of a program that died of it can complete the run
  // before the host's handler has run: the signal is then still pending
  // (the kernel queues it for the host before the program can be seen to
  // end). Such a stop or terminate came before the run's end. Blocked here,
  // this thread sees it pending; it is handled (after the run) once
  // unblocked.
  sigset_t runSignals, previous, pending;
  sigemptyset(&runSignals);
  for (int signal : cRunSignals) sigaddset(&runSignals, signal);
  ::pthread_sigmask(SIG_BLOCK, &runSignals, &previous);
  if (::sigpending(&pending) == 0)
    for (int signal : cRunSignals)
      if (sigismember(&pending, signal) == 1) gSignalledInRun.store(true);
  SetSignalPhase(TSignalPhase::AfterRun);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  PauseForTest("completed");
}

}  // namespace Kestro::Tools
