// kestro-run's run loop (see Kestro.Tools.Run.RunLoop.h).
#include "Tools/kestro-run/Kestro.Tools.Run.RunLoop.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonHost.h"
#include "Core/Stepping/Kestro.Core.Stepping.ProjectRunner.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.ReturnCodes.h"
#include "Platform/Process/Kestro.Platform.Process.h"
#include "Platform/Process/Kestro.Platform.Process.Watcher.h"
#include "Tools/kestro-run/Kestro.Tools.Run.History.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Report.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Signals.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Streams.h"

using namespace Kestro::Core;

namespace Kestro::Tools {

namespace {

// How long a run given up after its grace period waits for its export and
// the close of its history.
constexpr int cGivenUpHistoryMs = 5000;

// Records the end of a run that the host gives up, as the run would have
// posted it (a stopped run that failed), behind what the run posted before:
// the history's own writer writes it, and what the run's thread, still
// running, posts later is dropped. Waits at most `waitMs` for the writer,
// which that thread may keep waiting (it may hold the history).
void RecordGivenUpRun(const TRef<IQXApplicationInstance>& app, int waitMs) {
  TRef<IMessageChannel> channel = app->GetActionMessageChannel();
  if (!channel) return;
  TRef<IQXLogReceiver> receiver = app->GetLogReceiver();
  channel->GetQueue().PostMessage(TCoreBuildEndMessage("", 0, /*buildResult=*/false, /*buildStopped=*/true));
  channel->SetEnabled(false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (receiver && !receiver->GetFinished() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Ends the host at once when a terminated run does not end within its grace
// period (a script that swallows the stop, or one in a call nothing ends):
// every program the host started and everything they started is killed,
// the run's end is recorded (a stopped run, with what it posted before),
// the export asked for is written from the history and the history closed
// (see FinishGivenUpHistory), and RESULT is printed with the stopped code.
// Nothing else is waited for: not the threads that scripts left running,
// nor what scripts left open.
[[noreturn]] void EndAfterGrace(TTranscriptWriter& out, TChannelTranscript& channels,
                                const TRef<IQXApplicationInstance>& app, const TRunOptions& options) {
  const pid_t self = ::getpid();
  for (int round = 0; round < 3; ++round)
    Kestro::Platform::KillFoundProcesses(Kestro::Platform::FindProcessTree(self, 0));
  std::fprintf(HostErr(), "kestro-run: the terminated run did not end within %lld ms: ending the host\n",
               options.TerminateGraceMs);
  RecordGivenUpRun(app, 1000);
  channels.Flush(1000);
  FinishGivenUpHistory(options, app, cGivenUpHistoryMs);
  WriteResult(out, RC_RUNABORTED);
  ::_exit(RC_RUNABORTED);
}

// One turn of the loop after another, for one run: what asks the run to
// stop or end (signals, the host's limits, the host's own end) and the grace
// period of a terminated run.
class TRunLoop {
 public:
  TRunLoop(const TRunOptions& options, TProjectRunner& runner, TTranscriptWriter& out, TChannelTranscript& channels,
           const TRef<IQXApplicationInstance>& app)
      : FOptions(options), FRunner(runner), FOut(out), FChannels(channels), FApp(app) {}

  // Pumps the run until it completes or its command worker fails.
  void Run(TRunEnd& end, const bool& completed) {
    FStarted = std::chrono::steady_clock::now();
    FRunner.Run();
    while (!completed) {
      try {
        FRunner.WaitAndPump(10);
      } catch (const std::exception& e) {
        // The run's command worker failed: the run ends without its
        // completion notice.
        end.WorkerFailed = true;
        end.WorkerError = e.what();
        break;
      }
      // A signal that comes once the run has completed changes nothing: the
      // run's end is already on its way to the history.
      if (completed) break;
      const long long elapsedMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStarted).count();
      AnswerInterrupts();
      AnswerTermination();
      AnswerLimits();
      LookAtHostEnd(elapsedMs, end.HostEnd);
      if (GraceEnded(elapsedMs)) {
        // A transcript whose reader stopped reading holds the run's last
        // records (and with them the run's end) up: its writes are given
        // up, and the run gets a moment to end and record its end.
        if (FSettleMs == 0 && GiveUpStalledOutput()) {
          FSettleMs = 2000;
          continue;
        }
        EndAfterGrace(FOut, FChannels, FApp, FOptions);
      }
    }
  }

  bool StoppedByHost() const { return FStoppedByHost; }

 private:
  // A terminate stops the run and ends its current action; every program
  // the run's actions and scripts started is killed with it at once,
  // whatever holds the run's threads up (a script's programs would
  // otherwise live on until the host ends), with what each started, also
  // out of its group.
  void Terminate() {
    if (!FStopAsked) FRunner.Stop();
    FRunner.TerminateAction();
    Kestro::Platform::KillStartedPrograms(Kestro::Platform::TKillReach::Descendants);
    FStoppedByHost = FStopAsked = FTerminateAsked = true;
  }

  // Each is done before it is said: standard error may be an output that
  // takes nothing.
  void AnswerInterrupts() {
    const int interrupts = RunInterrupts();
    if (interrupts <= FHandledInterrupts) return;
    FHandledInterrupts = interrupts;
    FStoppedByHost = true;
    if (interrupts >= 2) {
      Terminate();
    } else {
      FRunner.Stop();
      FStopAsked = true;
    }
    std::fprintf(HostErr(), interrupts == 1 ? "kestro-run: stopping (press Ctrl-C again to terminate the current action)\n"
                                            : "kestro-run: terminating the current action\n");
  }

  void AnswerTermination() {
    if (!RunTerminated() || FTerminationHandled) return;
    FTerminationHandled = true;
    Terminate();
    std::fprintf(HostErr(), "kestro-run: ended by a signal: stopping the run and terminating the current action\n");
  }

  // kestro-run's own limits, counted from its start (the waits for an
  // output they end as the signals do: see StartRunLimits).
  void AnswerLimits() {
    if (StopLimitReached() && !FStopSent) {
      // As Ctrl-C: no further action starts.
      FStopSent = FStoppedByHost = true;
      if (!FStopAsked) FRunner.Stop();
      FStopAsked = true;
    }
    if (TerminateLimitReached() && !FTerminateSent) {
      // As Ctrl-C twice: the run stops, and its current action ends now.
      FTerminateSent = true;
      Terminate();
    }
  }

  // The watcher is looked at every cWatcherLookMs at most: a look is a
  // system call, and the loop comes round for every message of the run (a
  // script's error line among them).
  void LookAtHostEnd(long long elapsedMs, std::string& hostEnd) {
    constexpr long long cWatcherLookMs = 10;
    if (!hostEnd.empty() || elapsedMs < FNextWatcherLookMs) return;
    FNextWatcherLookMs = elapsedMs + cWatcherLookMs;
    if (!(hostEnd = NoticeHostEnd()).empty()) Terminate();
  }

  // The run is to end once the host has terminated its current action
  // (every terminate comes with a stop); from then on the grace period
  // runs. Whether it has passed (with the settling time given on top).
  bool GraceEnded(long long elapsedMs) {
    if (FTerminateAsked && FEndingAtMs < 0) {
      FEndingAtMs = elapsedMs;
      // From now on nothing waits longer than the grace period for an
      // output that takes nothing (a signal set it already).
      GiveUpStalledOutputAfter(FOptions.TerminateGraceMs);
    }
    return FEndingAtMs >= 0 && elapsedMs - FEndingAtMs >= FOptions.TerminateGraceMs + FSettleMs;
  }

  const TRunOptions& FOptions;
  TProjectRunner& FRunner;
  TTranscriptWriter& FOut;
  TChannelTranscript& FChannels;
  const TRef<IQXApplicationInstance>& FApp;
  std::chrono::steady_clock::time_point FStarted;
  int FHandledInterrupts = 0;
  bool FStoppedByHost = false;
  bool FStopSent = false, FTerminateSent = false, FTerminationHandled = false;
  bool FStopAsked = false, FTerminateAsked = false;
  long long FEndingAtMs = -1, FSettleMs = 0;
  long long FNextWatcherLookMs = 0;
};

// The run's code from how it ended.
int RunEndCode(const TRunEnd& end, bool stoppedByHost, bool result) {
  if (end.WorkerFailed) return RC_PROJTHREADEXCEPTION;
  // A run whose watcher ended fails, however far it got: the host could no
  // longer promise that its programs end with it; so does one a script left
  // unable to go on.
  if (!end.HostEnd.empty()) return RC_RUNABORTED;
  // A stop that reached the run made it fail; one that came too late to
  // change it leaves the success the history records. One that came before
  // the run completed counts also where the run ended (a program that died
  // of the same signal failed) before this loop saw it.
  if ((stoppedByHost || RunSignalled()) && !result) return RC_RUNABORTED;
  return result ? RC_OK : RC_BUILDFAILED;
}

}  // namespace

std::string NoticeHostEnd() {
  std::string error;
  if (const std::string why = Kestro::Platform::WhyProgramWatcherEnded(); !why.empty())
    error = "the watcher of programs ended: " + why;
  else
    error = PythonHost::WhyProcessEnds();
  if (error.empty()) return {};
  PrintError(error + "; ending the run and its programs");
  Kestro::Platform::KillStartedPrograms();
  return error;
}

TRunEnd DriveRun(const TRunOptions& options, const TRef<IQXApplicationInstance>& app,
                 const std::vector<std::string>& targetIDs, TTranscriptWriter& out, TChannelTranscript& channels) {
  TRunEnd end;
  TProjectRunner runner;
  bool completed = false;
  runner.Init(TRef<IStepper>(MakeObject<TStepper>()));
  runner.SetProject(app, app->GetProject());
  runner.SetOnCompleted([&](TProjectRunner&) { completed = true; });
  runner.ResetForRun();
  if (!targetIDs.empty()) runner.SetTargetsToRun(app, targetIDs);

  TRunLoop loop(options, runner, out, channels, app);
  MarkRunStarted();
  SetSignalPhase(TSignalPhase::Running);
  loop.Run(end, completed);
  // From here a signal is noted and ignored: the run has ended, and its
  // history and RESULT are written as they are.
  SetSignalPhase(TSignalPhase::AfterRun);
  PauseForTest("finished");
  DrainStreamRecords();
  // Everything posted before the end is delivered before the transcript
  // closes.
  channels.Flush(10000);
  const bool result = runner.RunResult();
  end.StoppedInRun = runner.RunStopped();
  runner.Shutdown();
  if (end.HostEnd.empty()) end.HostEnd = NoticeHostEnd();
  end.Code = RunEndCode(end, loop.StoppedByHost(), result);
  return end;
}

}  // namespace Kestro::Tools
