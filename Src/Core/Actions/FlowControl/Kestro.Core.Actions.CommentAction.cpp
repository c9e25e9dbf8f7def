/*
 * Puts the comment action's two classes into the class registry and offers only the derived one to
 * the action service; the behaviour sits in the custom base, the stored name in the derived class.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.CommentAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TCustomCommentAction, TQXAction)
  KS_ACTION_CLASS(TCustomCommentAction);
KS_END_CLASS

KS_BEGIN_CLASS(TCommentAction, TCustomCommentAction)
  KS_ACTION_CLASS(TCommentAction);
  c.Attribute(SerializeAs("action.comment"));
KS_END_CLASS

// Comments are drawn in teal (blue 128, green 128, red 0).
TCustomCommentAction::TCustomCommentAction() { SetActionTextColor(8421376u); }

void TCustomCommentAction::GetHiddenProperties(TStringList& props) {
  // The inherited names go in first, so the list holds whatever the base hides plus these three.
  TQXAction::GetHiddenProperties(props);
  props.Add("IgnoreFailure");
  props.Add("PauseInterval");
  props.Add("Enabled");
}

namespace Actions::Comment {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Misc", &TCommentAction::StaticClassInfo(), "HCOMMENT");
}
}  // namespace Actions::Comment

}  // namespace Kestro::Core
