// Delay waits a number of milliseconds in slices, reporting progress; stop
// and terminate end the wait at once (they signal the action's run event).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Wait.h"

namespace Kestro::Core {

class TQXDelayAction : public TQXAction {
  KS_REFLECT(TQXDelayAction)

 public:
  TQXDelayAction();
  static std::string GetActionName() { return "Delay"; }
  static std::string GetActionKeywords() { return "Wait Pause Sleep"; }
  std::string GetQuickHelpFilename() override { return "Delay.html"; }
  int32_t GetHelpTopicID() override { return 2930; }
  void StopSignalled() override;
  std::string GetFormattedDescription() override;

  uint32_t Delay = 1000;
  // Where the wait takes its time from (tests replace it).
  void SetClock(std::shared_ptr<TWaitClock> clock) { FClock = std::move(clock); }

 protected:
  bool Execute() override;

 private:
  std::shared_ptr<TWaitClock> FClock = TWaitClock::System();
};

namespace Actions::Delay {
void RegisterAction();
}  // namespace Actions::Delay

}  // namespace Kestro::Core
