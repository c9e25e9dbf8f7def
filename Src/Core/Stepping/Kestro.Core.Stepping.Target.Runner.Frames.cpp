// TTargetRunner: frames (the exception and call stacks) and unwinding out
// of try blocks, loops and lists.
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.LockList.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

// Keeps the two stacks that steer a run: the blocks of the Try actions now open, and the actions
// whose children are being run. UpdateExceptionStack opens or restarts a block at a Try, moves it
// on at Catch and Finally, and at an End copies the pending outcome into the runner's flags. The
// HandleAction methods then ask the top block for an action to go on with and pop the blocks that
// offer none; null means there is nowhere left to go. Leaving a loop walks the same stack, with
// FLoopAction and FLoopNextAction carrying the destination from one call to the next.
void TTargetRunner::UpdateExceptionStack(const TRef<IQXAction>& a) {
  switch (a->GetActionType()) {
    case TQXActionType::atTryAction: {
      // A Try run again by its own retry keeps its frame and starts its try
      // block over; any other entry (a loop's next pass, say) is a new block
      // with all its retries.
      auto top = FExceptionBlockStack->Peek();
      // The count alone is not enough: a Try retried in one loop pass still holds a count above 0
      // in the next. If its block is gone by then, the identity test fails, the count goes back to
      // 0 and a new block is pushed.
      if (a->GetRetryCount() > 0 && top && SameObject(top->GetTryAction(), a)) {
        top->StartBlock(a);
      } else {
        a->SetRetryCount(0);
        FExceptionBlockStack->PushTry(a);
      }
      FExceptionOccurred = false;
      break;
    }
    case TQXActionType::atCatchAction:
      if (auto top = FExceptionBlockStack->Peek()) {
        top->StartBlock(a);
        // The failure that led here counts as handled, so FRunResult must be true again: DoRun
        // ends its loop on false.
        FRunResult = true;
        FExceptionOccurred = false;
      } else {
        FFatalActionError = true;
      }
      break;
    case TQXActionType::atFinallyAction:
      if (auto top = FExceptionBlockStack->Peek()) {
        // A pending stop is lifted so that the actions of the Finally can run; the End action
        // brings it back below if its GetStopBuild says so.
        FState->SetBuildStopped(false);
        FState->SetBuildStoppedResult(true);
        top->StartBlock(a);
      } else {
        FFatalActionError = true;
      }
      break;
    case TQXActionType::atEndAction:
      if (FExceptionBlockStack->Depth() > 0) {
        // These flags are only ever switched to the bad outcome here, so an End without a pending
        // problem leaves them alone. The block stays on the stack; the HandleAction methods pop it
        // when they are called with the End.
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
// Pops actions until the top one accepts next as its child, reports each popped one as done with
// its children, then pushes next. With A, B, C on the stack and a next that is a child of A, C and
// B are reported in that order and the stack becomes A, next. A null next empties the stack the
// same way, which AfterRun uses at the end of a list.
void TTargetRunner::UpdateCallStack(const TRef<IQXAction>& next) {
  if (!next) {
    while (!FCallStack.empty()) {
      TRef<IQXAction> top = std::move(FCallStack.back());
      FCallStack.pop_back();
      SendChildrenDone(top, top->GetActionStatus() != TQXActionStatus::bsError);
    }
    return;
  }
  // Taken before anything is popped. When next is already on top, it is neither reported as done
  // nor pushed a second time.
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

// Tries a retry of the innermost Try first, and only then looks for a block that handles the
// error, going outwards. The returned action is where the run goes on.
TRef<IQXAction> TTargetRunner::HandleAction_RaiseException(const TRef<IQXAction>& A) {
  FExceptionOccurred = true;
  TRef<IQXAction> current = FCurrentAction ? FCurrentAction : A;
  std::string desc = current->GetErrorActionDescription();
  std::string errors = current->GetErrors();
  TRef<IQXAction> next;
  if (FExceptionBlockStack->Depth() > 0) {
    // An error that comes out of an End belongs to the block around it. Without this pop the
    // finished block would be asked to handle its own error again.
    if (A->GetActionType() == TQXActionType::atEndAction) FExceptionBlockStack->Pop();
    if (auto top = FExceptionBlockStack->Peek()) {
      TRef<IQXAction> tryAction = top->GetTryAction();
      if (tryAction) {
        tryAction->ResetChildrenAtRuntime(false);
        // With a maximum of 2, the count goes from 0 to 1 and from 1 to 2, each time returning the
        // Try; at 2 the test fails and the error goes to the blocks below. The block is not
        // popped, so UpdateExceptionStack finds it on top and keeps the count.
        if (static_cast<uint32_t>(tryAction->GetRetryCount()) < tryAction->GetMaxRetryAttempts()) {
          tryAction->SetRetryCount(tryAction->GetRetryCount() + 1);
          return tryAction;
        }
      }
    }
    while (!next && FExceptionBlockStack->Depth() > 0) {
      auto top = FExceptionBlockStack->Peek();
      next = top->HandleException(desc, errors);
      // The flag follows the block asked last, so it tells whether the error is still pending at
      // the action that was chosen.
      FExceptionOccurred = top->ExceptionOccurred();
      if (!next) FExceptionBlockStack->Pop();
    }
  }
  if (!next) ResetRootChildren();
  return next;
}

// Walks outwards as for an exception, but with no retry, and resets the root's children before any
// block is asked. The stopped state is taken from the block asked last.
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
// Whether `s` lies anywhere below `x` (not only among its own children).
bool LiesInside(const TRef<IQXAction>& s, const TRef<IQXAction>& x) { return x && s && s->IsUnder(x); }
}  // namespace

// A null stack is refused here because the other methods use it without a check.
void TTargetRunner::SetExceptionBlockStack(const TRef<IQXActionExceptionBlockStack>& value) {
  Assert(static_cast<bool>(value), "A target runner needs an exception block stack");
  FExceptionBlockStack = value;
}

// Drops blocks that have no Finally. The block whose Finally is returned stays on the stack, since
// UpdateExceptionStack needs it there when that Finally starts.
TRef<IQXAction> TTargetRunner::SkipToAnyFinally() {
  while (auto top = FExceptionBlockStack->Peek()) {
    if (TRef<IQXAction> finallyAction = top->GetFinallyAction()) return finallyAction;
    FExceptionBlockStack->Pop();
  }
  return nullptr;
}

TRef<IQXAction> TTargetRunner::HandleExitLoop() {
  auto exitLoop = FCurrentAction ? FCurrentAction.As<IQXExitLoopAction>() : nullptr;
  if (!exitLoop) throw Exception("HandleExitLoopFromTryBlock called on non Exit Loop Action");
  FLoopAction = exitLoop->GetLoopAction();
  Assert(static_cast<bool>(FLoopAction), "Loop action must not be nil");
  // The destination is worked out now and stored, because the way out may take several calls, one
  // or more for each try block that is left.
  FLoopNextAction = FCurrentAction->GetNextAction(TRef<IQXActionContext>(this), FCurrentAction);
  TRef<IQXAction> result = UnwindTryBlock(FCurrentAction);
  FLoopAction->ResetChildrenAtRuntime(true);
  return result;
}

// Take an Exit Loop inside two nested Trys, each with a Finally. The first call returns the inner
// Finally. The call from the inner End pops that block and, as this End lies inside the outer Try,
// returns the outer Finally. The call from the outer End pops the last block inside the loop and
// returns FLoopNextAction.
TRef<IQXAction> TTargetRunner::UnwindTryBlock(const TRef<IQXAction>& from) {
  // Each try block inside the loop still runs its Finally and End, as it
  // would for any other way out of the block; its End comes back here for
  // the next block out. No error is pending, so a Catch is passed over.
  for (auto top = FExceptionBlockStack->Peek(); from && top && LiesInside(top->GetTryAction(), FLoopAction);
       top = FExceptionBlockStack->Peek()) {
    TRef<IQXAction> next;
    if (!SameObject(from, top->GetEndAction())) {
      if (LiesInside(from, top->GetTryAction()) || LiesInside(from, top->GetCatchAction()))
        next = top->GetFinallyAction() ? top->GetFinallyAction() : top->GetEndAction();
      else if (LiesInside(from, top->GetFinallyAction()))
        next = top->GetEndAction();
    }
    if (next) return next;
    // The block's End has run (or the block is left without one): it is done.
    FExceptionOccurred = top->ExceptionOccurred();
    FExceptionBlockStack->Pop();
  }
  // Handed out once and cleared together with FExitingLoop, so that a later loop exit starts
  // afresh. A null from skips the blocks and comes straight here.
  TRef<IQXAction> after = FLoopNextAction;
  FLoopNextAction = nullptr;
  FExitingLoop = false;
  return after;
}

}  // namespace Kestro::Core
