/*
 * Fills the engine's registries with its built-in actions, script engines, script functions and
 * script wrappers by calling a fixed table of routines one after another. RegisterCoreActions is
 * the single way in: the first call walks the table on the caller's thread, calls that overlap it
 * wait for it to end, and later ones return at once. A flag and a lock shared by all callers see
 * to that. A new action needs its header included here and a row in the table, at the place where
 * the designer should list it.
 */
#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"

#include <atomic>
#include <mutex>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.AppendToVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.DefineVariableAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.ExportLogAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.IFVariableDefined.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListBase.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListDefineAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListTypeIteratorAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.MetricsActions.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.DefineAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.IncAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.LoadAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.LogAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.SaveAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.SetValuesAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.ToVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ResetVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetStatusAndProgressActions.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.TriggerFilesIteratorAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredDeleteAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredReadAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredWriteAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetDefineAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetDeleteAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetToVariableAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.List.h"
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
#include "Core/Scripting/Kestro.Core.Scripting.ActiveScriptingEngine.h"
#include "Core/Scripting/Kestro.Core.Scripting.Functions.h"
#include "Core/Scripting/Kestro.Core.Scripting.StringsWrapper.h"

namespace Kestro::Core::Actions::Register {

namespace {
// Atomic because the first test in RegisterCoreActions reads it without the lock. A thread that
// reads true also sees everything the steps wrote before the flag was set. It is never set back,
// so the registration holds for the life of the process.
std::atomic<bool> gRegistered{false};
std::mutex gRegisterLock;  // one registration at a time

// One step of the registration; a step whose routine is null is run by the
// engine's start-up instead and is passed over here. The only such step is
// the package-defined action services (InitCustomActionServices): they sit
// in a layer below this one (CustomActions), and the start-up runs them right
// before it calls RegisterCoreActions, so they are in place when the actions
// register.
struct TRegisterStep {
  const char* Name;
  // A plain function without arguments or result, so a step can report a failure only by throwing,
  // and has to find the service it registers with by itself. ParallelGroup::RegisterAction, for
  // one, resolves ICoreActionService from the IoC container, so that service has to be in the
  // container before the table is walked.
  void (*Routine)();
};

// In this order: it is the order in which the designer lists the actions of
// a category.
const TRegisterStep cSteps[] = {
    {"script engines", &RegScriptEngines},
    {"package-defined action services", nullptr},
    {"Comment", &Comment::RegisterAction},
    {"Action Group", &Group::RegisterAction},
    {"ASync Action Group", &ParallelGroup::RegisterAction},
    {"While Loop", &While::RegisterAction},
    {"Exit Loop", &ExitLoop::RegisterAction},
    {"Include Project", &IncludeProject::RegisterAction},
    {"Run Action List", &RunActionList::RegisterAction},
    {"Exit Action List, Stop Run", &ExitActionList::RegisterAction},
    {"Export Log to File", &ExportLog::RegisterActions},
    {"Try, Catch, Finally, End, Raise Exception", &TryExceptFinally::RegisterActions},
    {"If .. Then, Else, If Prev Action Failed", &IfThen::RegisterAction},
    {"Switch, Case", &SwitchCase::RegisterAction},
    {"Delay", &Delay::RegisterAction},
    {"global script functions", &RegisterScriptFunctions},
    {"Append To Variable", &AppendToVariable::RegisterAction},
    {"Set Variable", &SetVariable::RegisterAction},
    {"PropertySet define", &PropertySetDefine::RegisterAction},
    {"PropertySet load actions", &PropertySetLoad::RegisterActions},
    {"PropertySet save actions", &PropertySetSave::RegisterActions},
    {"PropertySet increment value", &PropertySetIncAction::RegisterAction},
    {"PropertySet log current values", &PropertySetLogAction::RegisterAction},
    {"PropertySet assign properties", &PropertySetSetValuesAction::RegisterAction},
    {"PropertySet to Variable", &PropertySetToVariableAction::RegisterAction},
    {"For Loop", &ForLoop::RegisterAction},
    {"If Variable Defined", &IfVariableDefined::RegisterAction},
    {"Reset Variable to Default", &ResetVariable::RegisterAction},
    {"Define Variable (Deprecated)", &DefineVariable::RegisterAction},
    {"Save Runvale Project", &SaveProject::RegisterAction},
    {"FileSet define", &FileSetDefine::RegisterAction},
    {"FileSet to Variable", &FileSetToVariable::RegisterAction},
    {"FileSet log files", &FileSetLogFiles::RegisterAction},
    {"FileSet Refresh", &FileSetRefresh::RegisterAction},
    {"FileSet Delete Files", &FileSetDelete::RegisterAction},
    {"file-set script functions", &FileSets::List::RegisterScriptFunctions},
    {"Set Estimated Progress Total, Set Run Status Message", &SetStatusAndProgress::RegisterAction},
    {"Set Metrics (known to the project formats, not offered)", &Metrics::RegisterTypes},
    {"Stack/Queue define", &ListDefine::RegisterAction},
    {"Stack/Queue operations", &ListBase::RegisterActions},
    {"Stack/Queue Iterator", &ListIterator::RegisterAction},
    {"Trigger Files Iterator (known to the project formats, not offered)", &TriggerFilesIterator::RegisterAction},
    {"Windows Cred Manager Read", &WinCredRead::RegisterAction},
    {"Windows Cred Manager Write", &WinCredWrite::RegisterAction},
    {"Windows Cred Manager Delete", &WinCredDelete::RegisterAction},
    {"script wrappers of engine classes", &RegisterWrappers},
};
}  // namespace

// May be called from any thread and more than once; when it returns normally, every step of the
// table that has a routine has run. If a step throws, the exception reaches the caller, the guard
// frees the lock and the flag stays false. The next call then begins again at the first row, so
// the steps before the failed one run a second time.
void RegisterCoreActions() {
  // Spares the lock for every call after the first complete registration.
  if (gRegistered.load()) return;
  // Held while all the steps run. The mutex is not recursive and the flag is still false at that
  // time, so a routine in the table must not call RegisterCoreActions itself: it would get past
  // the first test and block on its own thread's lock.
  std::lock_guard guard(gRegisterLock);
  // Two threads can both read false above. The one that gets the lock first runs the steps and
  // sets the flag; the other then enters, reads true here and leaves. Without this second look it
  // would register every action again.
  if (gRegistered.load()) return;
  // Runs strictly in table order on the calling thread, script engines first and the script
  // wrappers last. The test for null is needed because calling a null function pointer is
  // undefined.
  for (const TRegisterStep& step : cSteps)
    if (step.Routine) step.Routine();
  // Set only after the last step. Set any earlier, it would let another thread pass the first test
  // and go on to use actions that are not registered yet.
  gRegistered.store(true);
}

}  // namespace Kestro::Core::Actions::Register
