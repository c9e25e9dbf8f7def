// TTargetRunner: frames (the exception and call stacks) and unwinding out
// of try blocks, loops and lists.
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Actions/Kestro.Core.ActionScript.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Classes.LockList.h"
#include "Core/Utils/Kestro.Core.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

void TTargetRunner::UpdateExceptionStack(const TRef<IQXAction>& a) {
  switch (a->GetActionType()) {
    case TQXActionType::atTryAction:
      if (a->GetRetryCount() == 0) FExceptionBlockStack->PushTry(a);
      FExceptionOccurred = false;
      break;
    case TQXActionType::atCatchAction:
      if (auto top = FExceptionBlockStack->Peek()) {
        top->StartBlock(a);
        FRunResult = true;
        FExceptionOccurred = false;
      } else {
        FFatalActionError = true;
      }
      break;
    case TQXActionType::atFinallyAction:
      if (auto top = FExceptionBlockStack->Peek()) {
        FState->SetBuildStopped(false);
        FState->SetBuildStoppedResult(true);
        top->StartBlock(a);
      } else {
        FFatalActionError = true;
      }
      break;
    case TQXActionType::atEndAction:
      if (FExceptionBlockStack->Depth() > 0) {
        if (auto end = a.As<IQXEndAction>()) {
          if (end->GetException()) FExceptionOccurred = true;
          if (end->GetStopBuild()) FState->SetBuildStopped(true);
          if (!end->GetRunResult()) FRunResult = false;
        }
      } else {
        FFatalActionError = true;
      }
      break;
    default: break;
  }
}
void TTargetRunner::UpdateCallStack(const TRef<IQXAction>& next) {
  if (!next) {
    while (!FCallStack.empty()) {
      TRef<IQXAction> top = std::move(FCallStack.back());
      FCallStack.pop_back();
      SendChildrenDone(top, top->GetActionStatus() != TQXActionStatus::bsError);
    }
    return;
  }
  const bool wasTop = !FCallStack.empty() && SameObject(FCallStack.back(), next);
  while (!FCallStack.empty() && !FCallStack.back()->IsChildAction(next)) {
    if (SameObject(FCallStack.back(), next) && wasTop) break;
    TRef<IQXAction> top = std::move(FCallStack.back());
    FCallStack.pop_back();
    SendChildrenDone(top, top->GetActionStatus() != TQXActionStatus::bsError);
  }
  if (!wasTop) FCallStack.push_back(next);
}
// --- unwinding --------------------------------------------------------------------

void TTargetRunner::ResetRootChildren() {
  if (FTarget) {
    if (auto root = FTarget->GetRootAction()) root->ResetChildrenAtRuntime(false);
  }
}

TRef<IQXAction> TTargetRunner::HandleAction_RaiseException(const TRef<IQXAction>& A) {
  FExceptionOccurred = true;
  TRef<IQXAction> current = FCurrentAction ? FCurrentAction : A;
  std::string desc = current->GetErrorActionDescription();
  std::string errors = current->GetErrors();
  TRef<IQXAction> next;
  if (FExceptionBlockStack->Depth() > 0) {
    if (A->GetActionType() == TQXActionType::atEndAction) FExceptionBlockStack->Pop();
    if (auto top = FExceptionBlockStack->Peek()) {
      TRef<IQXAction> tryAction = top->GetTryAction();
      if (tryAction) {
        tryAction->ResetChildrenAtRuntime(false);
        if (static_cast<uint32_t>(tryAction->GetRetryCount()) < tryAction->GetMaxRetryAttempts()) {
          tryAction->SetRetryCount(tryAction->GetRetryCount() + 1);
          return tryAction;
        }
      }
    }
    while (!next && FExceptionBlockStack->Depth() > 0) {
      auto top = FExceptionBlockStack->Peek();
      next = top->HandleException(desc, errors);
      FExceptionOccurred = top->ExceptionOccurred();
      if (!next) FExceptionBlockStack->Pop();
    }
  }
  if (!next) ResetRootChildren();
  return next;
}

TRef<IQXAction> TTargetRunner::HandleAction_StopBuild(const TRef<IQXAction>& A, bool runResult) {
  ResetRootChildren();
  TRef<IQXAction> next;
  if (FExceptionBlockStack->Depth() > 0) {
    if (A->GetActionType() == TQXActionType::atEndAction) FExceptionBlockStack->Pop();
    while (!next && FExceptionBlockStack->Depth() > 0) {
      auto top = FExceptionBlockStack->Peek();
      next = top->HandleStopBuild(runResult);
      FState->SetBuildStopped(top->GetStopOccurred());
      if (!next) FExceptionBlockStack->Pop();
    }
  }
  return next;
}

TRef<IQXAction> TTargetRunner::HandleAction_ExitActionList(const TRef<IQXAction>& A) {
  ResetRootChildren();
  TRef<IQXAction> next;
  if (FExceptionBlockStack->Depth() > 0) {
    if (A->GetActionType() == TQXActionType::atEndAction) FExceptionBlockStack->Pop();
    while (!next && FExceptionBlockStack->Depth() > 0) {
      next = FExceptionBlockStack->Peek()->HandleAction_ExitActionList();
      if (!next) FExceptionBlockStack->Pop();
    }
  }
  return next;
}

namespace {
bool LiesInside(const TRef<IQXAction>& s, const TRef<IQXAction>& x) { return x && s && x->IsChildAction(s); }
}  // namespace

TRef<IQXAction> TTargetRunner::HandleExitLoop() {
  auto exitLoop = FCurrentAction ? FCurrentAction.As<IQXExitLoopAction>() : nullptr;
  if (!exitLoop) throw Exception("HandleExitLoopFromTryBlock called on non Exit Loop Action");
  FLoopAction = exitLoop->GetLoopAction();
  Assert(static_cast<bool>(FLoopAction), "Loop action must not be nil");
  FLoopNextAction = FCurrentAction->GetNextAction(TRef<IQXActionContext>(this), FCurrentAction);
  // A copy: unwinding clears FLoopNextAction once no try block is left.
  const TRef<IQXAction> after = FLoopNextAction;
  TRef<IQXAction> result = UnwindTryBlock(after);
  FLoopAction->ResetChildrenAtRuntime(true);
  return result;
}

TRef<IQXAction> TTargetRunner::UnwindTryBlock(const TRef<IQXAction>& S) {
  auto top = FExceptionBlockStack->Peek();
  if (S && top && LiesInside(top->GetTryAction(), FLoopAction)) {
    TRef<IQXAction> next;
    auto finallyElseEnd = [&] { return top->GetFinallyAction() ? top->GetFinallyAction() : top->GetEndAction(); };
    if (LiesInside(S, top->GetTryAction()))
      next = top->GetCatchAction() ? top->GetCatchAction() : finallyElseEnd();
    else if (LiesInside(S, top->GetCatchAction()))
      next = finallyElseEnd();
    else if (LiesInside(S, top->GetFinallyAction()))
      next = top->GetEndAction();
    if (!next) next = S;
    FExceptionOccurred = top->ExceptionOccurred();
    FExceptionBlockStack->Pop();
    return next;
  }
  FLoopNextAction = nullptr;
  FExitingLoop = false;
  return S;
}

}  // namespace Kestro::Core
