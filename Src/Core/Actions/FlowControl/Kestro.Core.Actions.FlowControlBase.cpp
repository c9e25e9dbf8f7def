/*
 * Hides the retry settings of flow-control actions and finds the neighbours that matter to a
 * block's structure. The sibling searches walk one way until an action counts or the list ends;
 * the action passed in must not be null.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.FlowControlBase.h"

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXFlowControlAction, TQXAction)
KS_END_CLASS

void TQXFlowControlAction::GetHiddenProperties(TStringList& props) {
  TQXAction::GetHiddenProperties(props);
  props.Add("MaxRetryAttempts");
  props.Add("RetryCount");
  props.Add("RetryPauseInterval");
}

namespace {
// Disabled actions and comments are looked through, so they may stand between the parts of a
// block.
bool Counts(const TRef<IQXAction>& a) { return a->GetEnabled() && a->GetActionType() != TQXActionType::atCommentAction; }
}  // namespace

TRef<IQXAction> PrevCountedSibling(const TRef<IQXAction>& action) {
  TRef<IQXAction> s = action->GetPrevSibling();
  while (s && !Counts(s)) s = s->GetPrevSibling();
  return s;
}

TRef<IQXAction> NextCountedSibling(const TRef<IQXAction>& action) {
  TRef<IQXAction> s = action->GetNextSibling();
  while (s && !Counts(s)) s = s->GetNextSibling();
  return s;
}

}  // namespace Kestro::Core
