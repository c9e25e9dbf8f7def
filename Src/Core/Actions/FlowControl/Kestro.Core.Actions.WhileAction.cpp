/*
 * Implements a loop that holds no condition logic of its own. Execute counts a pass, and
 * GetNextActionSource sends the engine back to the same action after the children until an exit is
 * requested. The count then feeds the status text.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.WhileAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Blanks.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TWhileAction, TQXAction)
  KS_ACTION_CLASS(TWhileAction);
  c.Interfaces<IQXIteratorAction>();
  c.Attribute(SerializeAs("action.while"));
KS_END_CLASS

bool TWhileAction::Execute() {
  ++FIterations;
  return true;
}

void TWhileAction::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  if (state != TQXNextActionSourceState::nsAfterChildren) return;
  // The request is used up here, so a loop entered again later starts without it. Until the
  // children are done it has no effect.
  if (FExitRequested) {
    FExitRequested = false;
    next = TQXNextAction::naDelegateToParent;
  } else {
    next = TQXNextAction::naSelf;
  }
}

void TWhileAction::ResetBuildStatus() {
  TQXAction::ResetBuildStatus();
  FIterations = 0;
  FExitRequested = false;
}

std::string TWhileAction::GetStatusText() {
  std::string text = TQXAction::GetStatusText();
  const TQXActionStatus status = GetActionStatus();
  if (status == TQXActionStatus::bsCompleted) return std::to_string(FIterations) + " Iterations";
  // The final false condition leaves the loop marked as skipped although it did run. After three
  // passes this corrects the status to completed and returns "3 Iterations", so reading the text
  // can change the status.
  if (status == TQXActionStatus::bsSkipped && FIterations > 0) {
    SetActionStatus(TQXActionStatus::bsCompleted);
    return std::to_string(FIterations) + " Iterations";
  }
  return text;
}

std::string TWhileAction::GetFormattedDescription() {
  std::string script;
  if (TRef<IQXActionScript> condition = GetCondition()) script = condition->GetScript();
  if (TrimControlsAndSpaces(script).empty()) return GetActionName() + " []";
  // Only the first line is shown. Without a line break eol is npos, and substr then takes the
  // whole script.
  const size_t eol = script.find_first_of("\r\n");
  return GetActionName() + " [ " + script.substr(0, eol) + " ]";
}

namespace Actions::While {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Flow Control", &TWhileAction::StaticClassInfo(), "HWHILE");
}
}  // namespace Actions::While

}  // namespace Kestro::Core
