/*
 * Registers the built-in actions and the file set script functions, once per process. Other code
 * calls RegisterCoreActions, which runs the RegisterAction functions of the action units one after
 * another under a lock. An atomic flag, raised after the last step, turns later calls into quick
 * returns.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.Register.h"

#include <atomic>
#include <mutex>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.AppendToVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.DefineVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.IFVariableDefined.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ResetVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetVariableAction.h"
#include "Core/Actions/FileSets/Kestro.Core.Actions.FileSetDefineAction.h"
#include "Core/Actions/FileSets/Kestro.Core.Actions.FileSetDeleteAction.h"
#include "Core/Actions/FileSets/Kestro.Core.Actions.FileSetToVariableAction.h"
#include "Core/Actions/FileSets/Kestro.Core.FileSets.List.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.CommentAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.DelayAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitActionListAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitLoopAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.FlowControl.Register.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ForLoopAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.IfThenAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.RunActionListAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.SwitchCaseActions.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.TryExceptFinallyActions.h"

namespace Kestro::Core::Actions::Register {

namespace {
// Raised only when the whole list has run, so a caller that reads true can count on every action
// being there.
std::atomic<bool> gRegistered{false};
// Not recursive: no registration step may call RegisterCoreActions again, since the flag is still
// false and the same thread already holds this lock.
std::mutex gRegisterLock;
}  // namespace

void RegisterCoreActions() {
  // The usual case after start-up, answered without taking the lock.
  if (gRegistered.load()) return;
  std::lock_guard guard(gRegisterLock);
  // Second look: a thread that waited for the lock while another one registered must not run the
  // list again.
  if (gRegistered.load()) return;
  // Script engines and package-defined action services come first once
  // they exist; the steps below follow the fixed order of the action lists.
  Comment::RegisterAction();
  Group::RegisterAction();
  ExitLoop::RegisterAction();
  RunActionList::RegisterAction();
  ExitActionList::RegisterAction();
  TryExceptFinally::RegisterActions();
  IfThen::RegisterAction();
  SwitchCase::RegisterAction();
  Delay::RegisterAction();
  AppendToVariable::RegisterAction();
  SetVariable::RegisterAction();
  ForLoop::RegisterAction();
  IfVariableDefined::RegisterAction();
  ResetVariable::RegisterAction();
  DefineVariable::RegisterAction();
  FileSetDefine::RegisterAction();
  FileSetToVariable::RegisterActions();
  FileSetDelete::RegisterAction();
  FileSets::List::RegisterScriptFunctions();
  // Flow-control actions not named above (registering a class twice changes
  // nothing, so the ones above are left as they are).
  FlowControl::RegisterFlowControlActions();
  // Last on purpose. If a step throws, the flag stays false and the next call starts again from
  // the top.
  gRegistered.store(true);
}

}  // namespace Kestro::Core::Actions::Register
