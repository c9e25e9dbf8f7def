/*
 * Registers the flow-control actions in one call by passing through the register function of each
 * action's own unit, so a new flow-control action has to be added to this list to be included.
 */
#include "Core/EngineActions/Kestro.Core.EngineActions.FlowControl.Register.h"

#include "Core/Actions/FlowControl/Kestro.Core.Actions.CommentAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.DelayAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitActionListAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitLoopAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ForLoopAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.IfThenAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.IncludeProjectAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.ParallelActionGroupAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.RunActionListAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.SaveProjectAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.SwitchCaseActions.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.TryExceptFinallyActions.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.WhileAction.h"

namespace Kestro::Core::Actions::FlowControl {

// The short prefixes name sibling namespaces: Delay::RegisterAction, for example, is found as
// Actions::Delay::RegisterAction, because this function lives inside Kestro::Core::Actions.
void RegisterFlowControlActions() {
  TryExceptFinally::RegisterActions();
  ExitActionList::RegisterAction();
  ExitLoop::RegisterAction();
  Comment::RegisterAction();
  Delay::RegisterAction();
  Group::RegisterAction();
  ParallelGroup::RegisterAction();
  IfThen::RegisterAction();
  SwitchCase::RegisterAction();
  RunActionList::RegisterAction();
  ForLoop::RegisterAction();
  While::RegisterAction();
  SaveProject::RegisterAction();
  // This call also registers the parameter classes for serialization, so reading a project that
  // passes parameters to an included one depends on it too.
  IncludeProject::RegisterAction();
}

}  // namespace Kestro::Core::Actions::FlowControl
