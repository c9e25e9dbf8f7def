// Exit Loop leaves the nearest enclosing loop: it ends the loop after the
// current pass and remembers where the run goes on after the loop; the run
// engine then passes through the open try blocks inside the loop.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TExitLoopAction : public TQXAction,
                        public virtual IQXExitLoopAction,
                        public virtual IQXActionNeedsRuntimeReset {
  KS_REFLECT(TExitLoopAction)

 public:
  static std::string GetActionName() { return "Exit Loop"; }
  TQXActionType GetActionType() override { return TQXActionType::atExitLoop; }

  // The nearest parent that is a loop; null when there is none.
  TRef<IQXAction> GetLoopAction() override;
  void Reset() override {
    FNextAction = nullptr;
    FLoopFound = false;
  }
  TRef<IQXAction> GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) override;
  using TQXAction::GetNextAction;

 protected:
  bool Execute() override;

 private:
  TRef<IQXAction> FNextAction;  // where the loop goes on after its last child (nil: nothing follows)
  bool FLoopFound = false;       // the last execution found a loop to leave
};

namespace Actions::ExitLoop {
void RegisterAction();
}  // namespace Actions::ExitLoop

}  // namespace Kestro::Core
