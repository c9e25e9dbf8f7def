// The error-dialog watch of a started program.
//
// The watch looks after one process from a thread of its own: it is active
// until the process has ended (checked every 5000 ms, and at once when the
// process ends), and inactive from the start for a process it cannot watch.
//
// Recognising a stalled error dialog needs what Linux does not give: a link
// from a window to the process that owns it, the texts of a dialog's
// controls and a way to close it that every toolkit honours (Wayland gives
// none of these, X11 only some for some programs). So the watch never
// reports a dialog: the state stays dsNoDialog and the text empty, and it
// never closes or ends anything on a guess.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"
#include "RTL/Kestro.RTL.OwnedFd.h"

namespace Kestro::Core {

// What the watch thread calls.
class IQXDialogMonitorPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IQXDialogMonitorPrivate, "{6A2C1F0E-3D4B-4E8A-9C71-5B0D2E7F8A14}")
  // Looks at the process once; false once it has ended (the watch ends).
  virtual bool CheckProcess() = 0;
};

class TQXDialogMonitor : public TInterfacedObject, public IQXDialogMonitor, public IQXDialogMonitorPrivate {
 public:
  static constexpr uint32_t CheckInterval = 5000;

  explicit TQXDialogMonitor(pid_t processID);

  bool GetIsActive() override;
  TQXDialogState GetDialogState() override;
  std::string GetDialogText() override;
  bool CheckProcess() override;

  // Waits up to `milliseconds` for the process to end (the pause of the
  // watch thread between two checks).
  void WaitForEnd(uint32_t milliseconds);
  bool Watchable() const { return static_cast<bool>(FProcess); }

 private:
  std::mutex FFieldLock;  // guards FDialogState, FDialogText and FTerminated
  TOwnedFd FProcess;  // a pidfd: readable once the process has ended
  TQXDialogState FDialogState = TQXDialogState::dsNoDialog;
  std::string FDialogText;
  bool FTerminated = false;
};

// A watch of `processID`, its thread started at once when the process can be
// watched; inactive from the start otherwise.
TRef<IQXDialogMonitor> CreateDialogMonitor(pid_t processID);

}  // namespace Kestro::Core
