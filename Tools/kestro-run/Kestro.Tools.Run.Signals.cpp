#include "Tools/kestro-run/Kestro.Tools.Run.Signals.h"
#include "Core/Logging/Kestro.Core.Logging.Files.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Host.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Streams.h"
#include "RTL/Kestro.RTL.Outputs.h"

#include <pthread.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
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
// (the run never started in them) go first, then the last words are said
// (`err` and `out`, made before the handlers were installed). Handled on
// the thread that makes those files, so that none is made after they were
// removed: a signal that another thread takes is passed on to it (and
// handled once, there).
void EndBeforeRun(int signal, const std::string& err, const std::string& out) {
  if (!::pthread_equal(::pthread_self(), gMainThread)) {
    ::pthread_kill(gMainThread, signal);
    return;
  }
  Core::RemoveMarkedRunFiles();
  // Async-signal-safe writes to the user's streams; what fails, or finds
  // its output stalled, is given up.
  WriteLastWords(err, out);
  ::_exit(8);  // RC_RUNABORTED
}

void EndBeforeRun(int signal) { EndBeforeRun(signal, gEndBeforeRunErr, gEndBeforeRunOut); }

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

// --- kestro-run's own limits --------------------------------------------------

enum TLimit : int { lmNone, lmStop, lmTerminate };

// The signal by which the thread that times the limits asks the main
// thread to end the host before the run: a real-time signal that nothing
// else in the host uses (a Python script's stop takes SIGRTMAX - 1), and
// that is sent to that thread alone.
int LimitSignal() { return SIGRTMAX - 2; }

std::atomic<bool> gStopLimit{false}, gTerminateLimit{false};
// The limit whose end the main thread is asked for before the run.
std::atomic<int> gLimitBeforeRun{lmNone};
// Made before the thread that times the limits starts, and never changed
// after: by TLimit, the last words of a limit reached before the run; the
// moments of the limits on the monotonic clock, in order.
TLimitEnd gLimitEnds[3];
struct TLimitMoment {
  timespec At{};
  TLimit Limit = lmNone;
};
TLimitMoment gLimitMoments[2];

// A limit reached once the run has started, or after it: the run loop
// stops or terminates the run, and the waits for an output end as the
// first Ctrl-C (a stop) or SIGTERM (a terminate) ends them then.
// Async-signal-safe.
void AnswerLimit(TLimit limit) {
  if (Phase() == TSignalPhase::Running) gSignalledInRun.store(true);
  if (limit == lmStop) {
    gStopLimit.store(true);
    Core::EndOutputWaitsAfter(gGraceMs.load());
  } else {
    gTerminateLimit.store(true);
    Terminated();
  }
}

extern "C" void OnLimit(int) {
  const auto limit = static_cast<TLimit>(gLimitBeforeRun.load());
  if (limit == lmNone) return;
  // The run may have started since the limit was reached.
  if (Phase() == TSignalPhase::BeforeRun)
    EndBeforeRun(LimitSignal(), gLimitEnds[limit].ErrorLine, gLimitEnds[limit].ResultLine);
  else
    AnswerLimit(limit);
}

extern "C" void* TimeLimits(void*) {
  for (const TLimitMoment& moment : gLimitMoments) {
    if (moment.Limit == lmNone) continue;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &moment.At, nullptr) == EINTR) {
    }
    if (Phase() == TSignalPhase::BeforeRun) {
      gLimitBeforeRun.store(moment.Limit);
      ::pthread_kill(gMainThread, LimitSignal());
    } else {
      AnswerLimit(moment.Limit);
    }
  }
  return nullptr;
}

// How long ago the process started (it keeps its start through the exec of
// each of its images), by the kernel's record of it; 0 where that cannot
// be read.
long long MsSinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  // The fields after the program's name, which may hold blanks and ")":
  // the start, in clock ticks after the boot, is the 20th of them.
  std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
  std::string field;
  int read = 0;
  while (read < 20 && fields >> field) ++read;
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (read < 20 || field.find_first_not_of("0123456789") != std::string::npos || ticksPerSecond <= 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    return 0;
  const long long startedMs = std::stoll(field) * 1000 / ticksPerSecond;
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return std::max(0LL, nowMs - startedMs);
}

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

std::string StartRunLimits(long long stopAfterMs, TLimitEnd stopEnd, long long terminateAfterMs,
                           TLimitEnd terminateEnd) {
  if (stopAfterMs < 0 && terminateAfterMs < 0) return {};
  gLimitEnds[lmStop] = std::move(stopEnd);
  gLimitEnds[lmTerminate] = std::move(terminateEnd);
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long startMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - MsSinceProcessStart();
  auto moment = [startMs](long long afterMs, TLimit limit) {
    TLimitMoment m;
    if (afterMs < 0) return m;
    const long long atMs = startMs + afterMs;
    m.At.tv_sec = static_cast<time_t>(atMs / 1000);
    m.At.tv_nsec = static_cast<long>(atMs % 1000) * 1000000;
    m.Limit = limit;
    return m;
  };
  gLimitMoments[0] = moment(stopAfterMs, lmStop);
  gLimitMoments[1] = moment(terminateAfterMs, lmTerminate);
  // The earlier first (a limit not given sleeps no time).
  if (stopAfterMs >= 0 && terminateAfterMs >= 0 && terminateAfterMs < stopAfterMs)
    std::swap(gLimitMoments[0], gLimitMoments[1]);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnLimit;
  ::sigaction(LimitSignal(), &action, nullptr);
  sigset_t limitSignal, all, before;
  sigemptyset(&limitSignal);
  sigaddset(&limitSignal, LimitSignal());
  ::pthread_sigmask(SIG_UNBLOCK, &limitSignal, nullptr);
  // The thread takes no signal: it is made with all of them blocked.
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  pthread_t timer;
  const int error = ::pthread_create(&timer, nullptr, TimeLimits, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error != 0)
    return std::string("cannot time the limits (--stop-after-ms, --terminate-after-ms): ") + std::strerror(error);
  ::pthread_detach(timer);
  return {};
}

bool StopLimitReached() { return gStopLimit.load(); }

bool TerminateLimitReached() { return gTerminateLimit.load(); }

void SetSignalPhase(TSignalPhase phase) { gPhase.store(static_cast<int>(phase)); }

int RunInterrupts() { return gInterrupts.load(); }

bool RunTerminated() { return gTermination.load(); }

bool RunSignalled() { return gSignalledInRun.load(); }

void PauseForTest(const char* point) {
  const char* wanted = std::getenv("KESTRO_RUN_TEST_PAUSE_AT");
  if (!wanted || std::string(wanted) != point) return;
  // Counted before the line is said: a signal the test sends as it reads
  // the line may come before this thread goes on from the write, and
  // counted after, it would leave the pause waiting for one more.
  const int received = gReceived.load();
  std::fprintf(HostErr(), "kestro-run: test pause at %s\n", point);
  std::fflush(HostErr());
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
