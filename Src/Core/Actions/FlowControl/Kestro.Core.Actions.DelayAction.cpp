/*
 * Waits out a delay in slices, so that progress can be shown and a stop noticed on the way.
 * Execute runs the loop, while StopSignalled may arrive during a wait and wakes it through the
 * shared run event. Time comes from the replaceable clock, both for waiting and for measuring.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.DelayAction.h"

#include <algorithm>
#include <cmath>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXDelayAction, TQXAction)
  KS_ACTION_CLASS(TQXDelayAction);
  c.Attribute(SerializeAs("action.delay"));
  c.Property("Delay", &TQXDelayAction::Delay, &TQXDelayAction::Delay).Default(1000u);
  c.PropertyHelp({"Delay=The period in ms to wait"});
KS_END_CLASS

TQXDelayAction::TQXDelayAction() { SetCanTerminate(true); }

void TQXDelayAction::StopSignalled() {
  TerminateAction();
  TQXAction::StopSignalled();
  // Wakes a wait that began between the terminate and the stop flag.
  if (std::shared_ptr<TEvent> e = GetRunEvent()) e->SetEvent();
}

// The largest unit that divides the delay exactly is chosen: 7200000 gives "Delay 2 hours", 90000
// gives "Delay 90 seconds" and 1500 gives "Delay 1500ms".
std::string TQXDelayAction::GetFormattedDescription() {
  auto unit = [](uint32_t n, const char* name) {
    return "Delay " + std::to_string(n) + " " + name + (n == 1 ? "" : "s");
  };
  // Zero has to be tested first, because it divides by every unit and would read "Delay 0 hours".
  if (Delay == 0) return "Delay 0ms";
  if (Delay % 3600000 == 0) return unit(Delay / 3600000, "hour");
  if (Delay % 60000 == 0) return unit(Delay / 60000, "minute");
  if (Delay % 1000 != 0) return "Delay " + std::to_string(Delay) + "ms";
  return unit(Delay / 1000, "second");
}

bool TQXDelayAction::Execute() {
  SendMessage(GetFormattedDescription(), TStatusTag::Information);
  SendProgress("Delaying...", 0);
  // Nothing to wait for: no wait, no progress and no expiry message.
  if (Delay == 0) return true;
  // A hundredth of the delay, but at least 100 ms: 1000 gives slices of 100 ms, 60000 gives slices
  // of 600 ms.
  const uint32_t slice = std::max<uint32_t>(100, Delay / 100);
  std::shared_ptr<TEvent> runEvent = GetRunEvent();
  uint64_t elapsed = 0;
  bool stopped = false;
  while (elapsed < Delay && !stopped) {
    // The last slice shrinks to what is left, so 250 ms is waited as 100, 100 and 50.
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(slice, Delay - elapsed));
    const uint64_t start = FClock->NowMs();
    // A stop or terminate that came before the wait began is not lost: the
    // flags are checked first, and the run event keeps a signal until it is
    // waited on.
    bool signalled = IsTerminateRequested() || GetStopSignalled();
    if (!signalled) {
      if (runEvent) {
        FClock->Wait(*runEvent, step);
      } else {
        // With no run event, an event that is never signalled gives a plain timed wait; a stop is
        // then seen from the flags when the slice ends.
        TEvent never;
        FClock->Wait(never, step);
      }
      signalled = IsTerminateRequested() || GetStopSignalled() || (runEvent && runEvent->IsSignaled());
    }
    // Terminate is tested before the general signal, which is true for it as well; the order
    // decides which message is sent.
    if (IsTerminateRequested()) {
      stopped = true;
      SendMessage("Action Terminated by user", TStatusTag::Error);
    } else if (signalled) {
      stopped = true;
      SendMessage("Action stopped by user", TStatusTag::Error);
    }
    // Measured time is added, not the planned step, so a wait that overran shortens the rest. That
    // can take elapsed past Delay, hence the cap in the percentage.
    elapsed += FClock->NowMs() - start;
    SendProgress("Delaying...",
                 static_cast<int32_t>(std::lround(100.0 * static_cast<double>(std::min<uint64_t>(elapsed, Delay)) /
                                                  static_cast<double>(Delay))));
  }
  if (stopped) return false;
  SendMessage("Delay expired, continuing run", TStatusTag::Success);
  return true;
}

namespace Actions::Delay {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Flow Control", &TQXDelayAction::StaticClassInfo(),
                                                          "DELAYACTION");
}
}  // namespace Actions::Delay

}  // namespace Kestro::Core
