/*
 * Turns an action list's dependencies into a tree, flattens it so that deeper lists come first,
 * and runs the enabled ones before the list itself. A command on a stopped runner resolves the
 * tree and fills the queue; on a paused one it continues from the saved queue position. Both paths
 * end in StepTarget, which passes parameter values in, lets the stepper process the list and
 * copies output values back. The call chain remembers lists already run, under its own lock, and
 * is also given to the inner target runner. The runner's own failure state overrides the result
 * and errors of the nested run.
 */
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"

#include <algorithm>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Dependencies.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Parameters.h"
#include "Core/Project/Kestro.Core.Project.Proxy.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core {

// --- tree and resolver -----------------------------------------------------------

TDependencyNode& TDependencyNode::AddChild(TRef<ITargetDependency> data) {
  FChildren.push_back(std::make_unique<TDependencyNode>(std::move(data), this));
  return *FChildren.back();
}

// Only the path to the root is searched, so a list may appear in two branches: with A needing B
// and C, and both needing D, D is added twice without an error. The search starts at this node, so
// a list that names itself is caught too.
void TDependencyNode::CheckForDuplicates(const TRef<ITargetDependency>& data) const {
  for (const TDependencyNode* n = this; n; n = n->FParent) {
    if (n->FData && SameTextAZ(n->FData->GetTargetID(), data->GetTargetID()))
      throw ETreeNodeAlreadyExists(Format("Item [%s] and [%s] reference each other.",
                                          {data->GetTargetID(), n->FData->GetTargetID()}));
  }
}

// The recursive walk emits children before their parent: root R with child B, whose child is D,
// gives D, B, R.
std::vector<TRef<ITargetDependency>> TDependencyNode::Flattern(bool unique, bool excludeRoot) const {
  std::vector<TRef<ITargetDependency>> out;
  auto walk = [&](auto&& self, const TDependencyNode& n) -> void {
    for (const auto& c : n.FChildren) self(self, *c);
    if (excludeRoot && !n.FParent) return;
    // Uniqueness means the same object, not the same TargetID. Two dependency objects naming one
    // list both stay in the result, and the call chain skips the second at run time.
    if (unique && std::any_of(out.begin(), out.end(), [&](const auto& d) { return SameObject(d, n.FData); })) return;
    out.push_back(n.FData);
  };
  walk(walk, *this);
  return out;
}

namespace {
void Expand(TDependencyNode& node, const TRef<ITargetCollection>& lists) {
  // The dependencies come from the list found in the collection, so the root target must be in the
  // collection as well, not just be passed by the caller.
  TRef<ITarget> list = lists->GetListByTargetID(node.Data()->GetTargetID());
  if (!list)
    throw EDependencyNotFound(
        Format("Action List [%s] not found in Action List Collection provided", {node.Data()->GetTargetID()}));
  TRef<ITargetDependencies> deps = list->GetDependencies();
  const int32_t count = deps ? deps->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TRef<ITargetDependency> d = deps->GetItem(i);
    // This check must come before AddChild and the recursion below. It is what ends the expansion
    // of a cycle: in A, B, A the second A meets the first on its path and raises.
    node.CheckForDuplicates(d);
    node.AddChild(d);
  }
  for (const auto& c : node.Children()) Expand(*c, lists);
}
}  // namespace

std::unique_ptr<TDependencyNode> TTargetDependencyResolver::ResolveDependenciesFor(
    const TRef<ITarget>& target, const TRef<ITargetCollection>& targetList) {
  // The target is wrapped in a dependency of its own so the root has a TargetID to compare with,
  // which lets a cycle leading back to the target be found.
  auto rootData = MakeInterface<ITargetDependency, TTargetDependency>(target->GetTargetID(), nullptr, false, true);
  auto root = std::make_unique<TDependencyNode>(rootData);
  try {
    // The root's own dependencies are expanded like any other node's.
    Expand(*root, targetList);
  } catch (const ETreeNodeAlreadyExists& e) {
    // Callers see a cycle as this one exception type, with the message naming both lists.
    // EDependencyNotFound is not caught here and leaves unchanged.
    throw EDependencyCircularReference(e.Message());
  }
  return root;
}

bool TTargetDependencyResolver::TargetHasCircularDependencies(const TRef<ITarget>& target,
                                                              const TRef<ITargetCollection>& targetList) {
  // The tree is built only for the exception it may raise. A missing list is not an answer to this
  // question, so EDependencyNotFound still reaches the caller.
  try {
    ResolveDependenciesFor(target, targetList);
  } catch (const EDependencyCircularReference&) {
    return true;
  }
  return false;
}

bool TTargetDependencyResolver::TargetIsDependentOf(const TRef<ITarget>& target, const TRef<ITarget>& dependentOf,
                                                    const TRef<ITargetCollection>& targetList) {
  // The tree is that of dependentOf, searched for target. A cycle or a missing list in it raises
  // instead of returning false.
  auto tree = ResolveDependenciesFor(dependentOf, targetList);
  for (const auto& d : tree->Flattern(/*unique=*/true, /*excludeRoot=*/false))
    if (SameTextAZ(d->GetTargetID(), target->GetTargetID())) return true;
  return false;
}

// --- chain -----------------------------------------------------------------------------

bool TTargetDependencyChain::HasRun(const std::string& targetID) {
  // The key is folded to lower case exactly as in MarkAsRun; the binary search relies on both the
  // folding and the sorted order.
  const std::string key = LowerCaseAZ(targetID);
  std::lock_guard<std::mutex> lock(FLock);
  return std::binary_search(FDependencyChain.begin(), FDependencyChain.end(), key);
}

void TTargetDependencyChain::MarkAsRun(const std::string& targetID) {
  std::string key = LowerCaseAZ(targetID);
  std::lock_guard<std::mutex> lock(FLock);
  // Inserting at the lower bound keeps the vector sorted and free of duplicates: marking "B" in
  // {a, c} gives {a, b, c}, and marking "b" again changes nothing.
  auto it = std::lower_bound(FDependencyChain.begin(), FDependencyChain.end(), key);
  if (it == FDependencyChain.end() || *it != key) FDependencyChain.insert(it, std::move(key));
}

void TTargetDependencyChain::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FDependencyChain.clear();
  FResetStack.clear();
}

void TTargetDependencyChain::Reset() {
  std::lock_guard<std::mutex> lock(FLock);
  // Saved chains form a stack, so nested resets are undone in reverse order, each by its own
  // Restore.
  FResetStack.push_back(std::move(FDependencyChain));
  FDependencyChain.clear();
}

void TTargetDependencyChain::Restore() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FResetStack.empty()) return;
  // Lists marked since the matching Reset are forgotten here, because the saved chain replaces the
  // current one completely.
  FDependencyChain = std::move(FResetStack.back());
  FResetStack.pop_back();
}

// --- dependency runner -----------------------------------------------------------------

TTargetDependencyRunner::TTargetDependencyRunner(const TRef<IQXApplicationInstance>& appInstance,
                                                 const TRef<IStepper>& stepper,
                                                 const TRef<ITargetsRunning>& runningList,
                                                 const TRef<IVariableNameSpace>& variableNamespace,
                                                 const TRef<ITargetDependencyChain>& dependencyChain,
                                                 const TRef<IQXAction>& parentAction)
    : FApplicationInstance(appInstance) {
  if (parentAction) {
    try {
      // Weak references do not keep the calling action or its namespace alive, so each use must
      // fetch Data() and allow for null.
      FParentAction = TRef<IWeakReference<IQXAction>>(MakeObject<TWeakReference<IQXAction>>(parentAction));
      if (auto ns = parentAction->GetVariableNameSpace())
        FParentActionNs = TRef<IWeakReference<IVariableNameSpace>>(MakeObject<TWeakReference<IVariableNameSpace>>(ns));
    } catch (const Exception&) {
      // An object that cannot be weakly referenced is not followed: the
      // runner speaks for no parent action then.
    }
    // The IDs are copied as strings outside the try block, so they are available even when no weak
    // reference could be made, or after the action is gone.
    FParentActionID = parentAction->GetObjectID();
    FParentInstanceID = parentAction->GetInstanceID();
  }
  // The chain has to be settled before the target runner is built, because the runner is given the
  // same object. Without a chain from the caller, a new and empty one starts here.
  FDependencyCallChain = dependencyChain ? dependencyChain
                                         : TRef<ITargetDependencyChain>(MakeObject<TTargetDependencyChain>());
  FTargetRunner = TRef<ITargetRunner>(
      MakeObject<TTargetRunner>(appInstance, variableNamespace, FDependencyCallChain, runningList, stepper));
  FMessageChannel = appInstance ? appInstance->GetActionMessageChannel() : nullptr;
}

TRef<IStepperTarget> TTargetDependencyRunner::NestedDebugTarget() {
  return FTargetRunner ? FTargetRunner->GetDebugTarget() : nullptr;
}

void TTargetDependencyRunner::SetTarget(const TRef<ITarget>& target) {
  FTarget = target;
  FTargetRunner->SetTarget(target);
  // Marks the list as called from the parent action's instance; the ID is empty when there is no
  // parent action.
  if (target) target->SetParentInstanceID(FParentInstanceID);
}

void TTargetDependencyRunner::SetDebugger(const TRef<IStepper>& stepper) { FTargetRunner->SetDebugger(stepper); }

void TTargetDependencyRunner::SetApplication(const TRef<IQXApplicationInstance>& appInstance) {
  FApplicationInstance = appInstance;
  FTargetRunner->SetApplication(appInstance);
  // The channel belongs to the application instance, so it is fetched again whenever that instance
  // changes.
  FMessageChannel = appInstance ? appInstance->GetActionMessageChannel() : nullptr;
}

void TTargetDependencyRunner::HandleInteruptWithStop(IStepper& stepper) {
  // This runner handles the stop first and then passes it inward, so the nested list does not go
  // on under a stopped outer one.
  TDebugTargetNested::HandleInteruptWithStop(stepper);
  if (auto n = NestedDebugTarget()) n->HandleInteruptWithStop(stepper);
}

TRef<IQXAction> TTargetDependencyRunner::GetFirstExecutableAction(bool& rootHasChildren) {
  TRef<IQXAction> root = FTarget ? FTarget->GetRootAction() : nullptr;
  // The out parameter lets the caller tell a missing or childless root (false) from a root whose
  // children yield no executable action (true with a null result).
  rootHasChildren = root && root->GetHasChildActions();
  return rootHasChildren ? root->GetFirstExcutableChildAction() : nullptr;
}

bool TTargetDependencyRunner::RunsWithoutStartAction() { return !IsEmptyList(FTarget); }

TRef<ITargetCollection> TTargetDependencyRunner::ActionLists() {
  TRef<IQXProject> project = FApplicationInstance ? FApplicationInstance->GetProject() : nullptr;
  return project ? project->GetActionLists() : nullptr;
}

std::string TTargetDependencyRunner::ListName(const std::string& targetID) {
  auto lists = ActionLists();
  TRef<ITarget> list = lists ? lists->GetListByTargetID(targetID) : nullptr;
  return list ? list->GetListName() : std::string();
}

void TTargetDependencyRunner::SendMessage(const std::string& text, TStatusTag tag) {
  if (!FParentAction) return;
  // The action may have been released since construction; the message is then dropped silently.
  TRef<IQXAction> parent = FParentAction->Data();
  if (parent) FTargetRunner->SendMessage(parent, text, tag);
}

void TTargetDependencyRunner::SendListMessage(const std::string& text, TStatusTag tag) {
  if (FParentAction)
    SendMessage(text, tag);
  else
    FTargetRunner->SendTargetStatusMessage(text, tag);
}

// Sets the failure that GetRunResult and GetErrors look at first. It lasts until the next start
// from the stopped state clears it.
void TTargetDependencyRunner::Fail(const std::string& errors) {
  FOwnFailure = true;
  FOwnErrors = errors;
}

// Common entry of all step commands. Stopped means a new run with a fresh queue, paused means
// going on with the current queue, and another state is a calling error raised with the given
// text.
void TTargetDependencyRunner::Handle(IStepper& stepper, TStepMode mode, const TRef<IQXAction>& action,
                                     const char* wrongStateText) {
  TRef<ISteppingTargetState> state = GetStepState();
  if (state->GetIsStopped()) {
    if (!InitFromStopped()) return;
  } else if (!state->GetIsPaused()) {
    throw EActionListRunnerException(wrongStateText);
  }
  DoTargetRun(stepper, mode, action);
}

void TTargetDependencyRunner::HandleCommandRun(IStepper& s) {
  Handle(s, TStepMode::Run, nullptr, "TTargetDependencyRunner.Run Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandRunFrom(IStepper& s, const TRef<IQXAction>& a) {
  Handle(s, TStepMode::RunFrom, a, "TTargetDependencyRunner.Run Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandStepIntoFrom(IStepper& s, const TRef<IQXAction>& a) {
  Handle(s, TStepMode::StepIntoFrom, a, "TTargetDependencyRunner.StepFrom Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandStepOverFrom(IStepper& s, const TRef<IQXAction>& a) {
  Handle(s, TStepMode::StepOverFrom, a, "TTargetDependencyRunner.StepFrom Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandStepInto(IStepper& s) {
  Handle(s, TStepMode::StepInto, nullptr, "TTargetDependencyRunner.StepInto Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandStepOver(IStepper& s) {
  Handle(s, TStepMode::StepOver, nullptr, "TTargetDependencyRunner.StepOver Called when not stopped or paused!");
}

bool TTargetDependencyRunner::InitFromStopped() {
  // Everything left from an earlier run is cleared before the first return, so even a run without
  // dependencies or with a failed resolution starts from an empty queue and no old error.
  FDependenciesToRun.clear();
  FDependencyIndex = 0;
  FNextDependency = nullptr;
  FOwnFailure = false;
  FOwnErrors.clear();
  FStartFailure = nullptr;
  if (!FTarget) return true;
  std::unique_ptr<TDependencyNode> tree;
  try {
    tree = TTargetDependencyResolver::ResolveDependenciesFor(FTarget, ActionLists());
  } catch (const EDependencyCircularReference&) {
    // The list runs alone; the user still learns why its dependencies did
    // not run, also for the start list, which no action speaks for.
    SendListMessage(Format("Circular reference found in Action List [%s]", {FTarget->GetListName()}),
                    TStatusTag::Information);
    // The queue is still empty at this point, so DoTargetRun goes straight to the list itself.
    return true;
  } catch (const EDependencyNotFound& e) {
    // A called list whose dependency is missing fails its caller like any
    // failed call: nothing stopped the run. The error is kept for the
    // calling action to raise once this nested run has ended cleanly, so it
    // is reported as an error escaping that action. The start list's run
    // has no caller to fail and ends the run's worker with the error.
    if (!FParentAction) throw;
    // Keeps the original exception with its type, while Fail below makes the run result false at
    // once.
    FStartFailure = std::current_exception();
    Fail(e.Message());
    return false;
  }
  // The queue holds its own references to the dependencies, so the tree may be destroyed when this
  // method returns. The root is left out because DoTargetRun runs it last, with its own values and
  // start action.
  FDependenciesToRun = tree->Flattern(/*unique=*/true, /*excludeRoot=*/true);
  if (FDependenciesToRun.empty()) return true;
  SendMessage(Format("Running Dependencies For [%s]", {FTarget->GetListName()}), TStatusTag::Information);
  int32_t number = 0;
  for (const auto& d : FDependenciesToRun) {
    // The number advances even when a name is empty and its line is left out, so a printed number
    // is the position in the queue, counted from 1.
    ++number;
    std::string name = ListName(d->GetTargetID());
    if (!name.empty()) SendMessage(Format("%d. %s", {number, name}), TStatusTag::Information);
  }
  FDependencyIndex = 0;
  AdvanceDependency();
  return true;
}

// Selects the next enabled entry and leaves the index one past it. For enabled A, disabled B,
// enabled C the calls give A (index 1), C (index 3), then null, which ends the dependency loop.
void TTargetDependencyRunner::AdvanceDependency() {
  FNextDependency = nullptr;
  while (FDependencyIndex < FDependenciesToRun.size()) {
    TRef<ITargetDependency> d = FDependenciesToRun[FDependencyIndex++];
    if (d && d->GetEnabled()) {
      FNextDependency = d;
      return;
    }
  }
}

void TTargetDependencyRunner::DoTargetRun(IStepper& stepper, TStepMode mode, const TRef<IQXAction>& action) {
  // A dependency whose nested run is still running is run again, but only
  // once: the nested loop always ends stopped or paused, so a second
  // "running" would otherwise repeat for ever.
  bool rerun = false;
  while (FNextDependency) {
    if (StepTargetDependency(stepper, mode, FNextDependency)) {
      if (GetStepState()->GetIsRunning() && !rerun) {
        rerun = true;
        continue;
      }
      rerun = false;
      AdvanceDependency();
    } else {
      // A failed or stopped dependency ends the loop, and the remaining entries are not tried.
      FNextDependency = nullptr;
    }
  }
  // The list itself runs only while the result is still good. It alone receives the start action,
  // since that action belongs to it and not to a dependency.
  if (GetRunResult() && FTarget)
    StepTarget(stepper, mode, FTarget->GetTargetID(), FTargetRunner->GetDebugTarget()->GetParamValues(), action);
}

bool TTargetDependencyRunner::StepTargetDependency(IStepper& stepper, TStepMode mode,
                                                   const TRef<ITargetDependency>& dependency) {
  // The "from" part of a mode is dropped for dependencies: RunFrom becomes Run and StepIntoFrom
  // becomes StepInto, so no start action is needed.
  TStepMode depMode = TStepMode::Run;
  if (mode == TStepMode::StepIntoFrom || mode == TStepMode::StepInto) depMode = TStepMode::StepInto;
  if (mode == TStepMode::StepOverFrom || mode == TStepMode::StepOver) depMode = TStepMode::StepOver;
  const bool reset = dependency->GetResetDependencyChain();
  // The reset must precede the HasRun test. With chain {a, b} and a resetting dependency on b, the
  // test sees an empty chain and b runs again; afterwards {a, b} is put back.
  if (reset) FDependencyCallChain->Reset();
  // The destructor restores the chain on every way out, including exceptions, so a saved chain
  // does not stay on the stack.
  struct TRestore {
    TRef<ITargetDependencyChain> Chain;
    bool Active;
    ~TRestore() {
      if (Active) Chain->Restore();
    }
  } restore{FDependencyCallChain, reset};
  const std::string id = dependency->GetTargetID();
  if (FDependencyCallChain->HasRun(id)) {
    SendMessage(Format("Skipping Action List [%s]. It has already run in this call chain.", {ListName(id)}),
                TStatusTag::Warning);
    // A skipped list counts as success, so the caller moves on to the next dependency.
    return true;
  }
  // Marked before it runs, so anything sharing this chain during the run already sees the list as
  // run; a failed run stays marked too.
  FDependencyCallChain->MarkAsRun(id);
  return StepTarget(stepper, depMode, id, dependency->GetParams(), nullptr);
}

bool TTargetDependencyRunner::StepTarget(IStepper& stepper, TStepMode mode, const std::string& targetID,
                                         const TRef<ITargetParamValueList>& values, const TRef<IQXAction>& action) {
  auto lists = ActionLists();
  Assert(FTargetRunner && lists, "The dependency runner has no target runner or no project");
  TRef<ITarget> list = lists->GetListByTargetID(targetID);
  Assert(static_cast<bool>(list), "Action list " + targetID + " not found");
  TRef<ITargetsRunning> running = FTargetRunner->GetRunningList();
  // The returned flag tells whether this list was already running, which decides on cloning below.
  // The count is raised only after the assertions, and TLeave lowers it again even if the run
  // throws.
  const bool wasRunning = running->IncTargetCallCount(targetID);
  struct TLeave {
    TRef<ITargetsRunning> Running;
    std::string ID;
    ~TLeave() { Running->DecTargetCallCount(ID); }
  } leave{running, targetID};

  TRef<IQXAction> first = action;
  TRef<IVariableNameSpace> callerNs = FParentActionNs ? FParentActionNs->Data() : nullptr;
  // A list that is already running, or runs asynchronously, is stepped as a clone. Otherwise the
  // reset below would wipe the run-time state of the instance in use.
  if (wasRunning || FTargetRunner->GetIsAsync()) {
    auto proxy = TProjectProxy::CreateProxy(FApplicationInstance->GetProject());
    list = list->Clone(TRef<ISerializable>(proxy.Get()), callerNs);
    // The given action belongs to the original list, so its counterpart in the clone is looked up
    // by the original ID.
    if (action) first = list->GetRootAction()->GetActionByOriginalID(action->GetOriginalActionID());
  }
  if (auto root = list->GetRootAction()) root->ResetChildrenAtRuntime(true);
  list->SetParentID(FParentActionID);
  list->SetParentInstanceID(FParentInstanceID);
  if (FTargetRunner->GetIsAsync()) list->IncRunInstance();
  // From here the runner works on the list chosen above, clone or not, so this has to precede
  // setting the next action.
  FTargetRunner->SetTarget(list);

  // Plain StepInto and StepOver fall through both branches and leave the next action as it is.
  if (mode == TStepMode::Run) {
    FTargetRunner->TrySetNextActionToFirstAction();
  } else if (action && (mode == TStepMode::RunFrom || mode == TStepMode::StepIntoFrom ||
                        mode == TStepMode::StepOverFrom)) {
    FTargetRunner->SetNextAction(list->FindActionByOriginalID(action->GetOriginalActionID()));
  }

  TRef<IStepperTarget> debugTarget = FTargetRunner->GetDebugTarget();
  auto parameters = list->GetParameters();
  // Cleared for each call, so a failure reported at the end cannot carry an error from an earlier
  // list.
  FLastError.clear();
  auto send = [this](const std::string& text, TStatusTag tag) {
    if (tag == TStatusTag::Error) FLastError = text;
    SendMessage(text, tag);
  };
  if (parameters && values) {
    try {
      // Values are read in the caller's namespace while it still exists, else in that of the list
      // being run. Copying out makes the same choice.
      TRef<IVariableNameSpace> ns = callerNs ? callerNs : debugTarget->GetVariableNamespace();
      PassParameterValuesIn(parameters, values, ns, FApplicationInstance->GetProject(),
                            FApplicationInstance->GetVariableMessageChannel(), send);
    } catch (const Exception& e) {
      // Any failure in passing values leaves as one exception type, keeping only the message.
      throw ETargetParameterException(e.Message());
    }
  }

  TSteppingMode nested =
      (mode == TStepMode::StepIntoFrom || mode == TStepMode::StepInto) ? TSteppingMode::SteppingInto
                                                                       : TSteppingMode::None;
  // The nested list is processed inside this call, so the values must be in place before it and
  // outputs can be read only after it.
  stepper.ProcessCommands(debugTarget, nested, first);

  // Outputs of a stopped or failed list are not copied, so the caller's variables keep their
  // earlier values.
  if (debugTarget->GetStepState()->GetBuildStopped() || !debugTarget->GetRunResult()) return false;
  if (parameters && values) {
    bool copied = false;
    try {
      TRef<IVariableNameSpace> ns = callerNs ? callerNs : debugTarget->GetVariableNamespace();
      copied = CopyParameterValuesOut(parameters, values, ns, list->GetListName(), send);
    } catch (const Exception& e) {
      throw ETargetParameterException(e.Message());
    }
    // An output value the caller does not receive fails the call: the
    // caller would go on with a stale variable.
    if (!copied) Fail(FLastError);
    return copied;
  }
  return true;
}

}  // namespace Kestro::Core
