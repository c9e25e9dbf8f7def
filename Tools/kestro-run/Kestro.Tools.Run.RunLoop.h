// kestro-run's run loop: starts the run of a loaded project and drives it to
// its end, answering what may end it early on the way.
//
// Contract: DriveRun runs the lists given (all the project's start list
// when none are) and pumps the run's messages until the run completes. A
// Ctrl-C stops the run, a second one (or SIGTERM, SIGHUP, --terminate-after-ms)
// terminates its current action and kills every program the run started;
// --stop-after-ms stops it (the limits count from the host's start: see
// StartRunLimits). A terminated run that has not ended within the
// grace period ends the host (EndAfterGrace: its end recorded in the
// history, the export asked for written from it and the history closed,
// RESULT 8, the process exits). A watcher of programs that ended,
// or a script that left the host unable to go on, ends the run as a
// terminate does. On return, everything the run posted has been delivered
// to the transcript and the runner is shut down; the code says how the run
// ended, before the checks of what it did (the lists asked for) and of its
// history.
#pragma once

#include <string>
#include <vector>

#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Options.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Transcript.h"

namespace Kestro::Tools {

struct TRunEnd {
  int Code = 0;
  bool StoppedInRun = false;  // a stop reached the run: it ended early on purpose
  bool WorkerFailed = false;  // the run's command worker failed (WorkerError says how)
  std::string WorkerError;
  std::string HostEnd;  // why the host could no longer run soundly; empty when it could
};

TRunEnd DriveRun(const TRunOptions& options, const Core::TRef<Core::IQXApplicationInstance>& app,
                 const std::vector<std::string>& targetIDs, TTranscriptWriter& out, TChannelTranscript& channels);

// What ends a run that the host can no longer run soundly: a watcher of
// programs that ended while the host runs (killed, or its socket shut
// down), which can no longer end the run's programs with the host; or a
// script that left the process with a resource limit it needs lowered for
// good, which the system kills at that limit (CPU time) or which can no
// longer allocate, open files or start programs. The host says so, kills
// what it started and fails the run, which ends at once as a terminated
// one, its history finished as a failed run. Gives the run's error, empty
// while the run can go on.
std::string NoticeHostEnd();

}  // namespace Kestro::Tools
