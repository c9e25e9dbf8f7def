/*
 * Runs another action list of the project from inside the current run and takes over its outcome.
 * The called list is kept by ID, and the values passed to it sit in one list, filled from a loaded
 * child object or from name=value lines. Execute finds the list, builds a dependency runner for
 * it, publishes the runner in FRunner and lets the current stepper process it; cleanup follows on
 * each way out. StopSignalled and GetCanTerminate may be called from other threads meanwhile, so
 * they reach the runner only under FLock. A separate flag covers a stop that comes before the
 * runner is published.
 */
#include "Core/EngineActions/Kestro.Core.EngineActions.RunActionListAction.h"

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Parameters.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TRunActionListAction, TQXAction)
  KS_ACTION_CLASS(TRunActionListAction);
  c.Interfaces<IQXRunActionListAction, IActionRenameVariableReferences, IActionSearchInternals>();
  c.Attribute(SerializeAs("action.target.execute"));
  c.Attribute(SerializeAsAlias("action.actionlist.run"));
  using A = TRunActionListAction;
  c.Property("ActionListID", &A::GetActionListID, &A::SetActionListID).Attribute(SerializeIfForced());
  c.Property("Parameters", &A::GetParams, &A::SetParams).Stored(false);
  c.Property("FailIfActionListEmpty", &A::FailIfActionListEmpty, &A::FailIfActionListEmpty).Default(false);
  c.Property("ResetDependencyChain", &A::ResetDependencyChain, &A::ResetDependencyChain).Default(false);
  c.Method("SetActionListByName", &A::SetActionListByName, {"name"});
  c.PropertyAliases({"ActionListID=Action List", "Parameters=Action List Parameters"});
  c.PropertyHelp({"ActionListID=The name of the Action List to run",
                  "Parameters=Sets the Action List parameters to specific values"});
KS_END_CLASS

TRunActionListAction::TRunActionListAction() : FParamValues(MakeObject<TTargetParamValueList>()) {}

void TRunActionListAction::GetChildren(const TSerializeChildProc& proc) {
  TQXAction::GetChildren(proc);
  if (FParamValues && FParamValues->GetCount() > 0)
    if (auto s = FParamValues.As<ISerializable>()) proc(s);
}

void TRunActionListAction::AddChildObject(const TRef<ISerializable>& child) {
  if (auto values = child.As<ITargetParamValueList>()) {
    // The loaded list replaces the one made in the constructor as a whole, together with values
    // SetParams may have put there.
    FParamValues = values;
    return;
  }
  TQXAction::AddChildObject(child);
}

void TRunActionListAction::Loaded() {
  TQXAction::Loaded();
  // Reading a child list may have replaced the values that the lines filled in, so the lines are
  // applied again. SetParams clears first, so where both were read the lines win.
  if (FParams.Count() > 0) SetParams(FParams);
}

void TRunActionListAction::SetParams(const TStringList& lines) {
  FParams = lines;
  FParamValues->Clear();
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    // A line without a name passes nothing: Config=Release adds the value Release for Config,
    // while =Release is skipped.
    if (name.empty()) continue;
    FParamValues->AddParamValue(name, lines.Values(name));
  }
}

namespace {
// Gives null for a missing project, an empty ID or a project without lists, so callers need to
// test only the result.
TRef<ITarget> ListByID(const TRef<IQXProject>& project, const std::string& id) {
  if (!project || id.empty()) return nullptr;
  TRef<ITargetCollection> lists = project->GetActionLists();
  return lists ? lists->GetListByTargetID(id) : nullptr;
}
}  // namespace

void TRunActionListAction::SetActionListByName(const std::string& name) {
  TRef<IQXProject> project = GetProject();
  if (!project)
    if (TRef<IQXActionContext> ctx = GetActionContext()) project = ctx->GetProject();
  TRef<ITargetCollection> lists = project ? project->GetActionLists() : nullptr;
  TRef<ITarget> list = lists ? lists->GetListByName(name) : nullptr;
  if (!list) {
    SendMessage("Unable to find Action List: " + name, TStatusTag::Error);
    throw Exception("Unable to find Action List: " + name);
  }
  // Reached only when the list was found, so a failed call leaves the earlier choice in place.
  FActionListID = list->GetTargetID();
  SendMessage("Set Action List to: " + name, TStatusTag::Information);
}

std::string TRunActionListAction::GetFormattedDescription() {
  TRef<ITarget> list = ListByID(GetProject(), FActionListID);
  if (!list)
    if (TRef<IQXActionContext> ctx = GetActionContext()) list = ListByID(ctx->GetProject(), FActionListID);
  return GetActionName() + " [ " + (list ? list->GetListName() : std::string()) + " ]";
}

void TRunActionListAction::SetErrorsInfo(const std::string& errors, const std::string& errorAction) {
  FErrors = errors;
  FErrorActionDescription = errorAction;
}

std::string TRunActionListAction::GetErrors() { return FErrors; }
std::string TRunActionListAction::GetErrorActionDescription() { return FErrorActionDescription; }

TStringList TRunActionListAction::GetDefinedVariables() {
  TStringList names;
  for (auto& v : FParamValues->ToList()) names.Add(v->GetVariableName());
  return names;
}

void TRunActionListAction::RenameVariableReference(const TStringList& renames) {
  // Renames are applied one after the other, so a later line sees the names an earlier one gave:
  // with A=B and then B=C, an output variable A ends as C.
  for (int i = 0; i < renames.Count(); ++i) {
    const std::string oldName = renames.Names(i);
    const std::string newName = renames.ValueFromIndex(i);
    for (auto& v : FParamValues->ToList())
      if (SameTextAZ(v->GetOutVariableName(), oldName)) v->SetOutVariableName(newName);
  }
}

void TRunActionListAction::DoInternalSearch(const TSearchTestStringFunc& test,
                                            const TSearchRegisterResultProc& registerResult) {
  for (auto& v : FParamValues->ToList())
    if (test(v->GetValue())) registerResult("Parameter.Value", v->GetValue());
}

void TRunActionListAction::DoInternalReplace(const std::string& propertyName, const std::string& searchText,
                                             const std::string& replaceText, bool matchCase) {
  const size_t dot = propertyName.find('.');
  if (dot == std::string::npos || !SameTextAZ(propertyName.substr(0, dot), "Parameter") ||
      !SameTextAZ(propertyName.substr(dot + 1), "Value"))
    return;
  // The value must equal the search text as a whole: without matchCase, searching for Debug
  // replaces debug but leaves Debug_x64.
  for (auto& v : FParamValues->ToList())
    if (matchCase ? v->GetValue() == searchText : SameTextAZ(v->GetValue(), searchText)) v->SetValue(replaceText);
}

void TRunActionListAction::StopSignalled() {
  TQXAction::StopSignalled();
  // The flag is set before FRunner is looked at, while Execute publishes FRunner before it reads
  // the flag. Whichever thread is ahead, the stop is noticed on one of the two sides; swapping
  // either pair could lose it.
  FStopSignalled.store(true);
  std::lock_guard lock(FLock);
  if (FRunner)
    if (TRef<IStepperTarget> target = FRunner->GetDebugTarget()) target->InteruptWithStop();
}

bool TRunActionListAction::GetCanTerminate() {
  std::lock_guard lock(FLock);
  if (!FRunner) return false;
  TRef<IStepperTarget> target = FRunner->GetDebugTarget();
  TRef<ISteppingTargetState> state = target ? target->GetStepState() : nullptr;
  return state && state->CanTerminateAction();
}

bool TRunActionListAction::Execute() {
  FStopSignalled.store(false);
  if (FActionListID.empty()) {
    SendMessage("No Action List selected", TStatusTag::Error);
    return false;
  }
  TRef<IQXActionContext> ctx = GetActionContext();
  const bool isAsync = ctx->GetIsAsync();
  // The action's own project; an action built in memory that is not part
  // of a project's object tree runs against the project of the run.
  TRef<IQXProject> project = GetProject();
  if (!project) project = ctx->GetProject();
  Assert(static_cast<bool>(project), "Run Action List needs a project");
  TRef<ITarget> list = ListByID(project, FActionListID);
  if (!list) {
    SendMessage("Action List : " + FActionListID + " not found in project!", TStatusTag::Error);
    return false;
  }
  // A list without actions still runs when it depends on other lists: they
  // run, as they do before a list with actions.
  if ((!list->GetRootAction() || !list->GetRootAction()->GetFirstExcutableChildAction()) &&
      !HasEnabledDependency(list)) {
    SendMessage("Action List Has No Actions", FailIfActionListEmpty ? TStatusTag::Error : TStatusTag::Information);
    return !FailIfActionListEmpty;
  }

  TRef<IQXApplicationInstance> app = ctx->GetApplicationInstance().As<IQXApplicationInstance>();
  TRef<IStepper> stepper = ctx->GetStepper().As<IStepper>();
  TRef<ITargetsRunning> running = ctx->GetRunningList();
  Assert(static_cast<bool>(running), "The run context has no running-list table");
  // The caller's chain is passed on only for a synchronous run without ResetDependencyChain. In
  // the other cases the runner is given null and does not see what the caller's chain holds.
  TRef<ITargetDependencyChain> chain;
  if (!ResetDependencyChain && !isAsync)
    if (TRef<IInterface> c = ctx->GetDependencyChain()) chain = c.As<ITargetDependencyChain>();
  TRef<ITargetParametersCollection> params = list->GetParameters();
  // Noted before the runner exists, so that finish can put this parent back once the call is over;
  // where there was none, finish sets the project's variables as parent.
  TRef<IVariableNameSpace> paramsParent = params ? params->GetParentNamespace() : nullptr;

  bool result = false;
  TRef<ITargetDependencyRunner> runner;
  TRef<TTargetDependencyRunner> ownRunner;
  // Called on each way out of the try block: after a normal run, after a parameter error and
  // before another exception goes on. A failed nested run leaves its errors in this action before
  // the runner is let go.
  auto finish = [&] {
    if (params) params->SetParentNamespace(paramsParent ? paramsParent : project->GetVariables());
    if (runner && !runner->GetDebugTarget()->GetRunResult())
      SetErrorsInfo(runner->GetErrors(), runner->GetErrorActionDescription());
    // StopSignalled and GetCanTerminate use FRunner under the same lock, so it cannot be cleared
    // in the middle of their calls.
    std::lock_guard lock(FLock);
    if (FRunner) FRunner->SetProject(nullptr);
    FRunner = nullptr;
  };
  try {
    {
      auto r = MakeObject<TTargetDependencyRunner>(app, stepper, running, GetVariableNameSpace(), chain,
                                                   TRef<IQXAction>(static_cast<IQXAction*>(this)));
      ownRunner = r;
      runner = TRef<ITargetDependencyRunner>(r.Get());
      runner->SetProject(ctx->GetProject());
      runner->SetIsAsync(isAsync);
      runner->SetEnableBreakPoints(ctx->GetEnableBreakPoints() && !isAsync);
      runner->SetTarget(list);
      runner->SetCallDepth(ctx->GetCallDepth() + 1);
      runner->SetParamValues(FParamValues);
      runner->SetSyncMethod([this](const std::function<void()>& m) { Synchronize(m); });
      // Held only to the end of this block. If it were still held during ProcessCommands,
      // StopSignalled would wait for the very run it is meant to interrupt.
      std::lock_guard lock(FLock);
      FRunner = runner;
    }
    // A stop that came before FRunner was set found no runner to interrupt; it is caught here and
    // the result stays false.
    if (!FStopSignalled.load()) {
      SendMessage("Running Action List : " + list->GetListName(), TStatusTag::Information);
      stepper->ProcessCommands(runner->GetDebugTarget(), stepper->GetStepMode(), nullptr);
      // A list that could not start (a dependency of it is missing) raises
      // its error here, out of this action, once the nested run is over.
      if (std::exception_ptr failure = ownRunner->GetStartFailure()) std::rethrow_exception(failure);
      TRef<IStepperTarget> target = runner->GetDebugTarget();
      // A stopped build gives true here, whatever the run result says.
      result = target->GetStepState()->GetBuildStopped() ? true : target->GetRunResult();
    }
  } catch (const ETargetParameterException& e) {
    SendMessage("Error running Action List : " + e.Message(), TStatusTag::Error);
    result = false;
  } catch (...) {
    // Parameter errors are handled above and only fail the action; other exceptions pass on to the
    // caller after the cleanup.
    finish();
    throw;
  }
  finish();
  return result;
}

namespace Actions::RunActionList {
void RegisterAction() {
  // The action service must be present, but scripting is optional: without it the action is still
  // registered and only the script method is left out.
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Flow Control", &TRunActionListAction::StaticClassInfo(),
                                                          "RUNACTIONLIST");
  // Scripts choose the called list by name.
  if (TCoreIoC::IsRegistered<ICoreScriptingService>())
    TCoreIoC::Resolve<ICoreScriptingService>()->RegisterMethod(TRunActionListAction::StaticClassInfo(),
                                                               "SetActionListByName", "");
}
}  // namespace Actions::RunActionList

}  // namespace Kestro::Core
