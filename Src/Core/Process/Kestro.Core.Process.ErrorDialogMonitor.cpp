/*
 * Watches a process from a background thread until it ends, so that callers can ask whether it is
 * still active. The thread polls the process descriptor and records the end in a flag, which is
 * shared with callers under a lock.
 */
#include "Core/Process/Kestro.Core.Process.ErrorDialogMonitor.h"

#include <poll.h>

#include <cerrno>

#include "Platform/Process/Kestro.Platform.Process.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

TQXDialogMonitor::TQXDialogMonitor(pid_t processID) {
  FProcess.Reset(Platform::OpenProcessDescriptor(processID));
  // Without a descriptor the monitor starts out as ended, and no thread is created for it.
  FTerminated = !FProcess;
}

bool TQXDialogMonitor::GetIsActive() {
  std::lock_guard guard(FFieldLock);
  return !FTerminated;
}

TQXDialogState TQXDialogMonitor::GetDialogState() { return GuardedGet(FFieldLock, FDialogState); }

std::string TQXDialogMonitor::GetDialogText() { return GuardedGet(FFieldLock, FDialogText); }

bool TQXDialogMonitor::CheckProcess() {
  bool ended = true;
  if (FProcess) {
    pollfd p{FProcess.Get(), POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    // The zero timeout makes this a pure check: 0 means still running, while readiness or a poll
    // error counts as ended, so the watch loop cannot spin on a broken descriptor.
    ended = r != 0;
  }
  if (ended) {
    std::lock_guard guard(FFieldLock);
    FTerminated = true;
    return false;
  }
  // The process runs: no dialog can be recognised here (see the header).
  return true;
}

void TQXDialogMonitor::WaitForEnd(uint32_t milliseconds) {
  if (!FProcess) return;
  pollfd p{FProcess.Get(), POLLIN, 0};
  // Returns early when the process ends; a signal restarts the full wait.
  while (::poll(&p, 1, static_cast<int>(milliseconds)) < 0 && errno == EINTR) {
  }
}

TRef<IQXDialogMonitor> CreateDialogMonitor(pid_t processID) {
  TRef<TQXDialogMonitor> monitor = MakeObject<TQXDialogMonitor>(processID);
  if (monitor->Watchable()) {
    // The thread's reference keeps the watch alive until the process ends.
    TThread* watch = new TThread("Error Dialog Monitor", [monitor](TThread&) {
      while (monitor->CheckProcess()) monitor->WaitForEnd(TQXDialogMonitor::CheckInterval);
    });
    // Must precede Start, since a short-lived process could let the thread finish, and free
    // itself, at once.
    watch->SetFreeOnTerminate(true);
    watch->Start();
  }
  return TRef<IQXDialogMonitor>(monitor.Get());
}

}  // namespace Kestro::Core
