/*
 * Runs the enabled children of an action group as parallel branches and merges their outcomes into
 * one result. Execute clears the state of the last run, checks the children and then either leaves
 * them to the run engine or calls RunBranches, which hangs each child under a temporary root,
 * starts the branch set, waits for it and puts the children back. GetNextActionSource afterwards
 * keeps the engine from running the same children again. Stop and terminate come from other
 * threads and reach the run through FBranches, which is shared under FBranchesLock, through the
 * atomic flags, and through FWake, which ends the current wait.
 */
#include "Core/EngineActions/Kestro.Core.EngineActions.ParallelActionGroupAction.h"

#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Stepping/Kestro.Core.Stepping.RunnerThread.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXParallelGroupAction, TGroupAction)
  KS_ACTION_CLASS(TQXParallelGroupAction);
  c.Interfaces<IQXAsyncGroupAction, IQXActionNeedsRuntimeReset>();
  c.Attribute(SerializeAs("action.group.parallel"));
  using A = TQXParallelGroupAction;
  c.Property("DisableAsync", &A::DisableAsync, &A::DisableAsync).Default(false);
  c.Property("ThreadStartDelayMs", &A::ThreadStartDelayMs, &A::ThreadStartDelayMs).Default(0u);
  c.Property("LimitThreads", &A::LimitThreads, &A::LimitThreads).Default(false);
  // FMaxThreads stays 0 until the setter runs, and the setter never stores less than 2.
  c.Property("MaxThreads", &A::GetMaxThreads, &A::SetMaxThreads).Default(0);
  // Stored(false) keeps the seconds form out of saved files. Reading it sets ThreadStartDelayMs,
  // so 3 becomes 3000.
  c.Property("ThreadStartDelay", &A::GetThreadStartDelay, &A::SetThreadStartDelay).Stored(false);
KS_END_CLASS

TQXParallelGroupAction::TQXParallelGroupAction() {
  GetVariableNameSpace()->SetName("Async Group");
  SetCanTerminate(true);
}

TQXParallelGroupAction::~TQXParallelGroupAction() = default;

// A limit of 4 with a delay of 250 gives "ASync Action Group [Thread Limit: 4, Delay Start:
// 250ms]". DisableAsync hides both, as neither has an effect then.
std::string TQXParallelGroupAction::GetFormattedDescription() {
  std::string options;
  if (DisableAsync) {
    options = "[Async Disabled]";
  } else {
    std::string inner;
    if (LimitThreads) inner = "Thread Limit: " + std::to_string(FMaxThreads);
    if (ThreadStartDelayMs > 0)
      inner += (inner.empty() ? "" : ", ") + std::string("Delay Start: ") + std::to_string(ThreadStartDelayMs) + "ms";
    if (!inner.empty()) options = "[" + inner + "]";
  }
  return GetActionName() + " " + options;
}

void TQXParallelGroupAction::ResetBuildStatus() {
  TGroupAction::ResetBuildStatus();
  FRanAsync = false;
}

void TQXParallelGroupAction::StopSignalled() {
  TGroupAction::StopSignalled();
  // The flag is set before FBranches is read, while RunBranches publishes FBranches before it
  // reads the flag. Whichever thread comes first, one of the two sees the other, so a stop during
  // the set-up is not lost.
  FStopped.store(true);
  std::shared_ptr<TAsyncBranchSet> set;
  {
    std::lock_guard lock(FBranchesLock);
    // The copy keeps the set alive if RunBranches drops FBranches meanwhile, and lets Stop run
    // without the lock held.
    set = FBranches;
  }
  if (set) set->Stop();
  FWake.SetEvent();
}

void TQXParallelGroupAction::TerminateAction() {
  TGroupAction::TerminateAction();
  std::shared_ptr<TAsyncBranchSet> set;
  {
    std::lock_guard lock(FBranchesLock);
    set = FBranches;
  }
  if (set) {
    FStopped.store(true);
    // Makes RunBranches return false even when every branch reports success.
    FTerminated.store(true);
    set->TerminateActions();
    FWake.SetEvent();
  }
}

std::string TQXParallelGroupAction::GetErrors() { return FErrors.empty() ? TGroupAction::GetErrors() : FErrors; }

std::string TQXParallelGroupAction::GetErrorActionDescription() {
  return FErrorActionDescriptions.empty() ? TGroupAction::GetErrorActionDescription() : FErrorActionDescriptions;
}

namespace {
// Searches depth first and gives the first descendant that cannot run under async, or null. The
// action passed in is not tested itself, and disabled descendants count as well.
TRef<IQXAction> FirstBannedUnderAsync(const TRef<IQXAction>& action) {
  for (int32_t i = 0; i < action->GetChildActionCount(); ++i) {
    TRef<IQXAction> child = action->GetChildAction(i);
    if (!child->CanRunUnderAsync()) return child;
    if (TRef<IQXAction> found = FirstBannedUnderAsync(child)) return found;
  }
  return nullptr;
}
}  // namespace

// The first pass reports every unsuitable immediate child; the second looks at all depths but runs
// only when the first found nothing, and stops at its first find.
bool TQXParallelGroupAction::CheckStructure() {
  bool ok = true;
  for (int32_t i = 0; i < GetChildActionCount(); ++i) {
    TRef<IQXAction> child = GetChildAction(i);
    const TQXActionType t = child->GetActionType();
    // The range test relies on the order of the enumerators: a type placed between atTryAction and
    // atEndAction is refused too.
    if ((t >= TQXActionType::atTryAction && t <= TQXActionType::atEndAction) || t == TQXActionType::atElseAction ||
        t == TQXActionType::atExitActionListAction) {
      SendMessage("Action : " + child->GetDescription() + " - cannot be an immediate child of an async group!",
                  TStatusTag::Error);
      ok = false;
    }
  }
  if (!ok) return false;
  if (TRef<IQXAction> banned = FirstBannedUnderAsync(TRef<IQXAction>(static_cast<IQXAction*>(this)))) {
    SendMessage("Action : " + banned->GetDescription() + " - cannot run under async groups!", TStatusTag::Error);
    SendMessage("Unsupported actions found under ASync action group.", TStatusTag::Error);
    return false;
  }
  return true;
}

bool TQXParallelGroupAction::Execute() {
  FRunStopped.store(false);
  FStopped.store(false);
  FTerminated.store(false);
  FErrors.clear();
  FErrorActionDescriptions.clear();
  // Drops a wake left over from an earlier run, such as a stop that came after its last wait.
  FWake.ResetEvent();
  // Kept for GetNextActionSource, so that a change of DisableAsync during the run cannot make the
  // engine run the children a second time.
  FDisabledThisRun = DisableAsync;
  if (!CheckStructure()) return false;
  TRef<IQXActionContext> ctx = GetActionContext();
  TRef<IStepper> stepper = ctx->GetStepper().As<IStepper>();
  FStepping = stepper && stepper->GetStepMode() == TSteppingMode::SteppingInto;
  if (FStepping || DisableAsync) {
    SendMessage("Async disabled - running child actions sequentially", TStatusTag::Information);
    // Success here means only that the children may start: the engine runs them next, because
    // GetNextActionSource leaves the base class's answer as it is.
    return true;
  }
  SendMessage("Running child actions asynchronously", TStatusTag::Information);
  if (LimitThreads) SendMessage("Thread Limit: " + std::to_string(FMaxThreads), TStatusTag::Information);
  if (ThreadStartDelayMs > 0)
    SendMessage("Delay Start: " + std::to_string(ThreadStartDelayMs) + "ms", TStatusTag::Information);
  FRanAsync = true;
  return RunBranches();
}

bool TQXParallelGroupAction::RunBranches() {
  TRef<IQXActionContext> ctx = GetActionContext();
  TRef<IQXAction> self(static_cast<IQXAction*>(this));
  std::vector<TRef<IQXAction>> branches;
  for (int32_t i = 0; i < GetChildActionCount(); ++i) {
    TRef<IQXAction> child = GetChildAction(i);
    // Disabled children and comments get no branch; with none left the group succeeds without
    // starting a thread.
    if (child->GetEnabled() && child->GetActionType() != TQXActionType::atCommentAction) branches.push_back(child);
  }
  if (branches.empty()) return true;

  TRef<IStepper> stepper = ctx->GetStepper().As<IStepper>();
  TRef<IQXApplicationInstance> app = ctx->GetApplicationInstance().As<IQXApplicationInstance>();
  TRef<ITargetDependencyChain> chain;
  if (TRef<IInterface> c = ctx->GetDependencyChain()) chain = c.As<ITargetDependencyChain>();
  TRef<ITarget> current = ctx->GetCurrentActionList() ? ctx->GetCurrentActionList().As<ITarget>() : nullptr;
  // Zero stands for no limit, so a limit that is switched on while FMaxThreads is still 0 becomes
  // 1 and not unlimited.
  const int32_t limit = LimitThreads ? std::max<int32_t>(FMaxThreads, 1) : 0;

  // Each branch's end wakes the wait below (the set outlives no wait: it
  // is waited for before this function returns).
  auto set = std::make_shared<TAsyncBranchSet>(limit, [this] { FWake.SetEvent(); });
  for (auto& branch : branches) {
    TRef<TTarget> pseudo =
        TTarget::CreatePseudoTarget(current ? current->GetTargetID() : std::string(), GetVariableNameSpace());
    TRef<IQXAction> root = pseudo->GetRootAction();
    // The temporary root takes over the group's object ID and run count, so it stands in for the
    // group above the branch.
    root->SetObjectID(GetObjectID());
    if (current) pseudo->SetRunInstance(current->GetRunInstance());
    root->SetRunCount(GetRunCount());
    branch->SetParent(root);
    // The namespace parent follows the action's parent, so it is updated after SetParent, here and
    // when the branch is put back.
    if (auto owner = branch.As<IOwnsVariableNamespace>()) owner->UpdateNamespaceParent();
    set->Add(branch->GetDescription(),
             BranchRunnerFactory(ctx->GetProject(), TRef<ITarget>(pseudo.Get()), app, GetVariableNameSpace(), chain),
             stepper ? stepper->GetCancellationToken() : nullptr);
  }
  {
    std::lock_guard lock(FBranchesLock);
    FBranches = set;
  }
  // A stop that came before the branch set existed stops it now.
  if (FStopped.load()) set->Stop();
  set->Start(ThreadStartDelayMs);
  // Waits until every branch has ended, woken by each branch's end (a
  // branch marks itself finished before it wakes the group, and the event
  // keeps a wake that comes between the look and the wait). While the group
  // is stopped the stop is given again every slice: a branch released just
  // before the stop may not have been running yet when it came.
  constexpr uint32_t cStopAgainMs = 100;
  for (;;) {
    bool allFinished = true;
    // Each pass looks at the branches themselves and counts no wakes: two branches that end close
    // together may set the auto-reset event only once.
    for (size_t i = 0; i < set->Count() && allFinished; ++i) allFinished = set->Branch(i).GetFinished();
    if (allFinished) break;
    const bool stopped = FStopped.load();
    if (stopped) set->Stop();
    FClock->Wait(FWake, stopped ? cStopAgainMs : INFINITE);
  }
  // A branch counts as finished before its wake call, so its thread may still be using this group
  // when the loop ends.
  set->WaitForAll();

  bool result = true;
  for (size_t i = 0; i < branches.size(); ++i) {
    TTargetRunnerThread& thread = set->Branch(i);
    // Every branch goes back under the group, failed or not, before its result is read. Index i
    // fits both lists because the branches were added to the set in this order.
    branches[i]->SetParent(self);
    if (auto owner = branches[i].As<IOwnsVariableNamespace>()) owner->UpdateNamespaceParent();
    result = result && thread.GetRunResult();
    if (!thread.GetRunResult()) {
      // Two failed branches with the errors "A" and "B" give "A", an empty line, then "B".
      if (!FErrors.empty()) FErrors += "\r\n\r\n";
      FErrors += thread.GetErrors();
      if (!FErrorActionDescriptions.empty()) FErrorActionDescriptions += "\r\n\n\n";
      FErrorActionDescriptions += thread.GetErrorActionDescription();
    }
    if (thread.GetBuildStopped()) {
      FRunStopped.store(true);
      // A branch can succeed and still have stopped the run with a failure: a run result of true
      // with a stopped result of false makes the group fail.
      result = result && thread.GetBuildStoppedResult();
    }
  }
  {
    std::lock_guard lock(FBranchesLock);
    FBranches = nullptr;
  }
  return result && !FTerminated.load();
}

void TQXParallelGroupAction::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  TGroupAction::GetNextActionSource(state, next);
  if (FDisabledThisRun) return;
  // After a parallel run the children are done, so the engine goes on with the parent. When
  // stepping kept the run sequential, the base class's answer stands and leads into the children.
  if (!FStepping || FRanAsync) next = TQXNextAction::naDelegateToParent;
}

namespace Actions::ParallelGroup {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction(
      "Flow Control", &TQXParallelGroupAction::StaticClassInfo(), "PARALLELACTIONGROUP");
}
}  // namespace Actions::ParallelGroup

}  // namespace Kestro::Core
