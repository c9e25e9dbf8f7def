// The While loop repeats its child actions as long as its execute condition
// (the condition script every action has, evaluated by the run engine
// before each execution) lets it run: after its children it steers the
// engine back to itself, so the condition is evaluated again. It only counts
// the passes; Exit Loop inside the children ends it after the current pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TWhileAction : public TQXAction, public virtual IQXIteratorAction {
  KS_REFLECT(TWhileAction)

 public:
  static std::string GetActionName() { return "While Loop"; }
  std::string GetQuickHelpFilename() override { return "While.html"; }
  int32_t GetHelpTopicID() override { return 509; }

  // --- IQXIteratorAction ---
  void ExitLoop() override { FExitRequested = true; }
  bool IsLoopAction() override { return true; }

  void ResetBuildStatus() override;
  // "<n> Iterations" once the loop completed; a loop whose condition turned
  // false after at least one pass reports completion the same way.
  std::string GetStatusText() override;
  std::string GetFormattedDescription() override;
  int32_t GetIterations() const { return FIterations; }

 protected:
  bool Execute() override;
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;

 private:
  int32_t FIterations = 0;
  // Set by Exit Loop on the run's thread; read by the same thread.
  bool FExitRequested = false;
};

namespace Actions::While {
void RegisterAction();
}  // namespace Actions::While

}  // namespace Kestro::Core
