/*
 * Reports an early end of an action list or run and returns the result that goes with it; no jump
 * is made here. The exit and stop actions set the next action to none and leave the way on to the
 * run engine, which knows them by action type. Only these two are registered.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitActionListAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

// Derives straight from TQXAction, so the overrides of TQXFlowControlAction for scripts, ignored
// failures and hidden retry settings do not apply to it.
KS_BEGIN_CLASS(TQXExitActionListAction, TQXAction)
  KS_ACTION_CLASS(TQXExitActionListAction);
  c.Attribute(SerializeAs("action.actionlist.exit"));
KS_END_CLASS

KS_BEGIN_CLASS(TQXStopBuildAction, TQXFlowControlAction)
  KS_ACTION_CLASS(TQXStopBuildAction);
  c.Attribute(SerializeAs("action.build.stop"));
  c.Property("BuildResult", &TQXStopBuildAction::BuildResult, &TQXStopBuildAction::BuildResult);
  c.PropertyAliases({"BuildResult=Run Result"});
  c.PropertyHelp({"BuildResult=Sets the result of the action so you can control if the build should stop in error or "
                  "success"});
KS_END_CLASS

KS_BEGIN_CLASS(TQXAbortBuildAction, TQXFlowControlAction)
  KS_ACTION_CLASS(TQXAbortBuildAction);
  c.Property("AbortMessage", &TQXAbortBuildAction::AbortMessage, &TQXAbortBuildAction::AbortMessage);
KS_END_CLASS

bool TQXExitActionListAction::Execute() {
  SendMessage("Current Action List exited", TStatusTag::Success);
  return true;
}

// The chosen result is added to the inherited text, so a stop with BuildResult false ends in "
// [Failure]".
std::string TQXStopBuildAction::GetFormattedDescription() {
  return TQXFlowControlAction::GetFormattedDescription() + (BuildResult ? " [Success]" : " [Failure]");
}

// The return value is the user's choice, not a sign that the action itself went wrong. The message
// status follows the same flag, so log and result agree.
bool TQXStopBuildAction::Execute() {
  SendMessage("Run Stopped", BuildResult ? TStatusTag::Success : TStatusTag::Error);
  return BuildResult;
}

namespace Actions::ExitActionList {
void RegisterAction() {
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  service->RegisterAction("Flow Control", &TQXExitActionListAction::StaticClassInfo(), "EXITACTIONLIST");
  service->RegisterAction("Flow Control", &TQXStopBuildAction::StaticClassInfo(), "STOPBUILDACTION");
}
}  // namespace Actions::ExitActionList

}  // namespace Kestro::Core
