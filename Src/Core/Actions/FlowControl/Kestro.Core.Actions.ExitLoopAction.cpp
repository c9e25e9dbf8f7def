/*
 * Leaves the nearest enclosing loop in two stages. Execute marks that loop as ended, asks it where
 * the run continues and keeps the answer; GetNextAction then hands the answer over once and clears
 * it. Reset drops an answer left from an earlier run.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitLoopAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TExitLoopAction, TQXAction)
  KS_ACTION_CLASS(TExitLoopAction);
  c.Interfaces<IQXExitLoopAction, IQXActionNeedsRuntimeReset>();
  c.Attribute(SerializeAs("action.loop.exit"));
KS_END_CLASS

TRef<IQXAction> TExitLoopAction::GetLoopAction() {
  // The search starts at the parent and goes outwards, passing over iterators whose IsLoopAction
  // is false.
  for (TRef<IQXAction> p = GetParent(); p; p = p->GetParent()) {
    TRef<IQXIteratorAction> it = p.As<IQXIteratorAction>();
    if (it && it->IsLoopAction()) return p;
  }
  return nullptr;
}

bool TExitLoopAction::Execute() {
  FNextAction = nullptr;
  FLoopFound = false;
  TRef<IQXAction> loop = GetLoopAction();
  if (!loop) {
    SendMessage("No loop found.. the Exit Loop action must be inside a loop or iterator.", TStatusTag::Error);
    return false;
  }
  // The loop must be marked before it is asked for its next action: a test such as
  // TQXForLoop::NoMoreIterations reads this mark, and without it another pass could begin.
  loop.As<IQXIteratorAction>()->ExitLoop();
  TRef<IQXAction> last;
  // The loop is asked as if its last child had just finished; for a loop without children this
  // stays null.
  if (int n = loop->GetChildActionCount(); n > 0) last = loop->GetChildAction(n - 1);
  FNextAction = loop->GetNextAction(GetActionContext(), last);
  // A separate flag is needed because a null next action is a valid answer, meaning that nothing
  // follows the loop.
  FLoopFound = true;
  return true;
}

TRef<IQXAction> TExitLoopAction::GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) {
  TRef<IQXAction> next = FNextAction;
  const bool leaving = FLoopFound;
  FNextAction = nullptr;
  FLoopFound = false;
  // Skipped, or without a loop (its failure ignored): the run goes on after
  // it as after any other action.
  if (GetActionStatus() == TQXActionStatus::bsSkipped || !leaving) return TQXAction::GetNextAction(context, action);
  return next;
}

namespace Actions::ExitLoop {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Flow Control", &TExitLoopAction::StaticClassInfo(),
                                                          "HEXITLOOP");
}
}  // namespace Actions::ExitLoop

}  // namespace Kestro::Core
