// TTargetRunner: stepping one action (breakpoints, start, execute, end,
// the outcomes that end a list or a build, error counts).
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
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.Internal.h"

namespace Kestro::Core {

using namespace TargetRunnerInternal;

// Takes one action through its whole step and settles which action the runner turns to afterwards.
// StepAction is the main path: start message, condition, terminate window, Before script,
// execution, After script, window closed, then a choice of next action, and the end message last.
// The StepAction_ methods make that choice for control-flow types and set handled; otherwise
// StepAction makes it. FRunResult, FExceptionOccurred, FExitActionList, the exception block stack
// and the stop flags in FState carry an outcome from one step to later ones, so End actions can
// finish what an earlier action began.
bool TTargetRunner::CheckBreakCondition(const TRef<IQXAction>& action) {
  if (!FEnableBreakPoints || !action) return false;
  TRef<IActionBreakPoint> bp = action->GetBreakPoint();
  if (!bp || !bp->GetEnabled()) return false;
  return bp->Evaluate(action);
}
// Adds one to each of the two counters that has a value; an empty or null one is passed over. Text
// that is not a number counts as 0, so "3" becomes 4 and "abc" becomes 1.
void TTargetRunner::IncrementErrorCount(const TRef<IQXAction>& a) {
  for (const char* name : {"ERRORCOUNT", "RVRUNERRORS"}) {
    Variant v = a->GetVariableValue(name);
    if (v.IsEmptyOrNull()) continue;
    int32_t n = 0;
    if (!TryStrToInt(VarToStr(v), n)) n = 0;
    a->SetVariable(name, Variant(static_cast<int32_t>(n + 1)));
  }
}

// StepAction calls this in addition to IncrementErrorCount, so an ignored failure raises the
// ignored counters and the error counters alike.
void TTargetRunner::IncrementIgnoredErrors(const TRef<IQXAction>& a) {
  for (const char* name : {"IGNOREDERRORS", "RVIGNOREDRUNERRORS"}) {
    Variant v = a->GetVariableValue(name);
    if (v.IsNull()) continue;
    int32_t n = 0;
    if (!TryStrToInt(VarToStr(v), n)) n = 0;
    a->SetVariable(name, Variant(static_cast<int32_t>(n + 1)));
  }
}

// Two outcomes are kept apart: executed says whether the action itself succeeded, result whether
// stepping may go on. Suppose DoExecute returns false with ignore failure on and an After script
// that passes: executed is false, goOn and result are true, and the status ends as bsErrorIgnored.
bool TTargetRunner::StepAction(const TRef<IQXAction>& A) {
  bool skip = false, beforeFailed = false, executed = false, result = false, handled = false, goOn = false;
  SetCurrentAction(A);
  FState->SendStateUpdate();
  // Read before anything runs, so the run-list and include-project steps can tell a stop raised
  // during this action from one that was already there.
  const bool wasStopped = FState->GetBuildStopped();
  bool windowOpen = false;

  // Runs on the early returns, on the normal end and when an exception leaves the step, so a
  // started action also gets its end message. The current action is cleared last.
  auto finalPart = [&] {
    DoEndAction(A, executed || A->GetIgnoreFailure());
    UpdateCallStack(GetNextAction());
    // A paused runner with no next action has nothing left to resume, so it becomes stopped.
    if (!GetNextAction() && FState->GetIsPaused()) SetRunState(TTargetState::asStopped);
    SetCurrentAction(nullptr);
  };
  // The flag makes a second call harmless. CloseTerminateWindow comes before the next action is
  // cleared, because it looks that action up to remove the callback set on it.
  auto closeWindow = [&] {
    if (!windowOpen) return;
    windowOpen = false;
    CloseTerminateWindow();
    FState->SendStateUpdate();
    SetNextAction(nullptr);
    handled = false;
  };

  try {
    // Once raised, the flag is kept for the following steps, so an End reached later knows that
    // the list is being left.
    if (!FExitActionList) FExitActionList = A->GetActionType() == TQXActionType::atExitActionListAction;
    UpdateExceptionStack(A);
    std::string localError;
    // The failure is kept instead of thrown, so that DoStartAction still posts the start message
    // and the error is then reported on a started action.
    bool localsFailed = false;
    try {
      A->ResetLocalVariables();
    } catch (const std::exception& e) {
      localsFailed = true;
      localError = ExceptionMessage(e);
    }
    // A script-based package action takes the run's script-debugger switch.
    if (ClassFactsOf(A).ScriptBased)
      if (auto scripted = A.As<IQXScriptBasedAction>()) scripted->SetScriptDebuggerEnable(FScriptDebuggerEnable);
    DoStartAction(A);
    // Broken local variables end the list whether or not the action ignores failure: there is no
    // next action and the run has failed. The action's scripts and body do not run.
    if (localsFailed) {
      SetNextAction(nullptr);
      FRunResult = false;
      A->SetActionStatus(TQXActionStatus::bsError);
      A->SendMessage("Error in Action Local variables : " + localError, TStatusTag::Error);
      finalPart();
      return result;
    }
    // A false return ends the step before the terminate window opens. An action that is only to be
    // passed over comes back with skip set and goes on below.
    if (!CheckCondition(A, skip)) {
      finalPart();
      return result;
    }
    // From here until closeWindow the action can take a stop or terminate, which covers its Before
    // script, its execution and its After script. A stop that came in between two actions is
    // delivered during this call.
    OpenTerminateWindow();
    windowOpen = true;
    try {
      const bool isComment = A->GetActionType() == TQXActionType::atCommentAction;
      if (!skip && !isComment) {
        if (!DoBeforeScript(A, skip)) {
          // A failed Before script keeps the action from executing but is otherwise treated as a
          // failed action: the After script, the error counters and ignore failure still apply.
          beforeFailed = true;
          result = false;
        }
      }
      // An exit action that is skipped takes back the flag it raised above; otherwise later End
      // steps would act as if the list were being left.
      if (FExitActionList && skip) FExitActionList = false;
      if (skip || FState->GetIsStopped() || isComment) {
        // Skipped, stopped and comment actions count as success here, while executed stays false
        // because nothing ran. No error counter is touched.
        result = true;
        goOn = true;
        if (A->GetActionStatus() != TQXActionStatus::bsCompleted && FState->GetIsDebugging())
          A->SetActionStatus(TQXActionStatus::bsSkipped);
      } else {
        if (!beforeFailed) result = A->DoExecute();
        executed = result;
        FState->SetCurrentActionCanSkipPause(false);
        // If the build was already marked as stopped by the time execution returned, the result
        // stored with that stop replaces the action's own. The variable executed keeps what the
        // action itself returned.
        if (FState->GetBuildStopped()) {
          result = FState->GetBuildStoppedResult();
        } else {
          // In this branch only two things raise the stop flag: a parallel group that reports a
          // stop, or an action whose type is the stop action.
          if (A->GetActionType() == TQXActionType::atAsyncAction) {
            auto group = A.As<IQXAsyncGroupAction>();
            FState->SetBuildStopped(group && group->GetBuildStopped());
          } else {
            FState->SetBuildStopped(A->GetActionType() == TQXActionType::atStopAction);
          }
          FState->SetBuildStoppedResult(result || A->GetIgnoreFailure());
        }
        goOn = result || A->GetIgnoreFailure();
        // An interrupted run leaves before the After script, the error counters and the status
        // update. closeWindow has cleared the next action by then, so nothing follows.
        if (FState->GetIsInteruptedStopped()) {
          closeWindow();
          finalPart();
          return result;
        }
        // A failing After script turns even a successful action into a failed one. With ignore
        // failure on, goOn stays true and the failure is counted as ignored.
        if (!DoAfterScript(A, executed, goOn)) {
          goOn = A->GetIgnoreFailure();
          result = false;
          executed = false;
        }
        if (!executed) {
          if (goOn) IncrementIgnoredErrors(A);
          IncrementErrorCount(A);
        }
        if (goOn) A->SaveDynamicProperties();
        // From this line on, result means that the run may go on, not that the action succeeded;
        // the status set below tells the two apart.
        result = goOn;
        if (!result) {
          A->SetActionStatus(TQXActionStatus::bsError);
          // An action inside a loop can run many times, so its run count is stored with its ID to
          // tell which run failed.
          FErrorActionID = A->GetObjectID();
          FErrorActionInstance = A->GetRunCount();
        } else if (executed) {
          // Only a leftover error status is replaced after a success; any other status the action
          // has given itself is kept.
          if (A->GetActionStatus() == TQXActionStatus::bsError) A->SetActionStatus(TQXActionStatus::bsCompleted);
        } else {
          A->SetActionStatus(TQXActionStatus::bsErrorIgnored);
        }
      }
    } catch (...) {
      // The window has to close before the exception moves on, or a terminate could still reach an
      // action that is no longer executing. The outer handler then runs finalPart.
      closeWindow();
      throw;
    }
    // This must come before the control-flow step: closing clears the next action and handled, and
    // would wipe out a choice made earlier.
    closeWindow();

    // The control-flow step of the action's type.
    switch (static_cast<uint8_t>(A->GetActionType()) & 0x7F) {
      case static_cast<uint8_t>(TQXActionType::atEndAction): StepAction_End(A, handled, result); break;
      case static_cast<uint8_t>(TQXActionType::atStopAction): StepAction_StopBuild(A, handled, result); break;
      case static_cast<uint8_t>(TQXActionType::atExitActionListAction):
        StepAction_ExitTarget(A, handled, result);
        break;
      case static_cast<uint8_t>(TQXActionType::atRunActionListAction):
        StepAction_RunTarget(A, handled, result, wasStopped);
        break;
      case static_cast<uint8_t>(TQXActionType::atExitLoop):
        StepAction_ExitLoop(A, handled, result, executed);
        break;
      case static_cast<uint8_t>(TQXActionType::atIncludeProjectAction):
        StepAction_IncludeProject(A, handled, result, wasStopped);
        break;
      default: break;
    }

    // The common choice, for ordinary actions and for control-flow steps that left handled false.
    if (!handled) {
      const bool frames = FExceptionBlockStack->Depth() > 0;
      if (skip && A->GetActionStatus() == TQXActionStatus::bsCompleted) {
        // The status reads as skipped only while GetNextAction is asked, so the action can choose
        // its successor as a skipped one. The completed status is put back right after.
        A->SetActionStatus(TQXActionStatus::bsSkipped);
        SetNextAction(A->GetNextAction(TRef<IQXActionContext>(this), A));
        A->SetActionStatus(TQXActionStatus::bsCompleted);
      } else if (A->GetIsErrorFatal() && A->GetActionStatus() == TQXActionStatus::bsError) {
        // A fatal error ends the list at once, even with try blocks open: no exception handler is
        // asked for an action to go on with.
        SetNextAction(nullptr);
        FRunResult = false;
        result = false;
        FFatalActionError = true;
      } else if (result && (skip || goOn || A->GetIgnoreFailure())) {
        if (!goOn) {
          SetNextAction(frames ? HandleAction_StopBuild(A, FRunResult) : nullptr);
        } else {
          SetNextAction(A->GetNextAction(TRef<IQXActionContext>(this), A));
          if (!GetNextAction()) {
            // With no try block open, the lack of a next action means the list has ended. It
            // succeeds only if the run has not failed and no exception is outstanding.
            if (!frames) {
              result = FRunResult && !FExceptionOccurred;
            } else if (FState->GetBuildStopped()) {
              // A stop with blocks still open may have an action left to run. Finding one makes
              // result true, so stepping goes on to it.
              SetNextAction(HandleAction_StopBuild(A, FRunResult));
              if (GetNextAction()) result = true;
            } else {
              SetNextAction(HandleAction_RaiseException(A));
              if (GetNextAction())
                result = true;
              else
                result = FRunResult && FExceptionOccurred;
            }
          }
        }
      } else {
        // The action failed and the failure is not ignored, so the open blocks are asked for an
        // action to take over. If one is found, result becomes true although this action failed.
        SetNextAction(HandleAction_RaiseException(A));
        if (GetNextAction()) result = true;
      }
    }
    if (!executed && !A->GetIgnoreFailure()) {
      FState->SetErrorMsgs(A->GetErrors());
      std::string desc = A->GetErrorActionDescription();
      try {
        desc = A->ExpandExpression(desc, false);
      } catch (const std::exception&) {
        // The description stays as written.
      }
      FState->SetErrorActionDesc(desc);
    }
  } catch (...) {
    // The action is ended and the current action cleared before the exception goes to the caller.
    finalPart();
    throw;
  }
  finalPart();
  return result;
}

// Checks a clean end first, then a stop, then an exception. In the plain case handled stays false,
// and StepAction goes on to the action's own successor.
void TTargetRunner::StepAction_End(const TRef<IQXAction>& A, bool& handled, bool& result) {
  const bool frames = FExceptionBlockStack->Depth() > 0;
  if (result && !FState->GetBuildStopped() && !FExceptionOccurred) {
    if (!FExitActionList && !FExitingLoop) {
      // The frame's exception and stop marks become the runner's live flags, so an outcome held by
      // the block takes effect again once the block is closed. If nothing is popped, both flags
      // stay as they are.
      if (auto frame = FExceptionBlockStack->Pop()) {
        FExceptionOccurred = frame->ExceptionOccurred();
        FState->SetBuildStopped(frame->GetStopOccurred());
      }
    } else if (FExitingLoop && !FExitActionList) {
      // While a loop is being left, End does not pop the frame here but lets UnwindTryBlock choose
      // where to go on.
      SetNextAction(UnwindTryBlock(A));
      handled = true;
    } else {
      // The list is being left: open blocks may still supply an action, and result is then true to
      // keep stepping. Without one, the step returns the result of the run.
      if (frames) {
        SetNextAction(HandleAction_ExitActionList(A));
        result = GetNextAction() ? true : FRunResult;
      } else {
        result = FRunResult;
      }
      handled = true;
    }
  } else if (FState->GetBuildStopped()) {
    if (frames) {
      SetNextAction(HandleAction_StopBuild(A, FRunResult));
      auto end = A.As<IQXEndAction>();
      // The End action's own stop flag and run result replace those of the stop that led here. An
      // action without the IQXEndAction interface clears the stop and falls back to FRunResult.
      FState->SetBuildStopped(end && end->GetStopBuild());
      FState->SetBuildStoppedResult(end ? end->GetRunResult() : FRunResult);
      A->SetActionStatus(TQXActionStatus::bsCompleted);
      // The depth is read afresh after HandleAction_StopBuild instead of reusing frames. With a
      // block still open the step returns true; otherwise it returns the stop's result.
      result = FExceptionBlockStack->Depth() > 0 ? true : FState->GetBuildStoppedResult();
    } else {
      result = FRunResult;
    }
    handled = true;
  } else if (FExceptionOccurred) {
    // An exception still outstanding at End fails the run as a whole, even if a further action is
    // found and this step returns true.
    FRunResult = false;
    if (frames) {
      SetNextAction(HandleAction_RaiseException(A));
      result = GetNextAction() ? true : (FRunResult && FExceptionOccurred);
    } else {
      result = false;
    }
    handled = true;
  }
}

// A stop action marked as skipped leaves handled false, so the run goes on as after any other
// action. One that ran makes its own result the result of the run.
void TTargetRunner::StepAction_StopBuild(const TRef<IQXAction>& A, bool& handled, bool& result) {
  if (A->GetActionStatus() == TQXActionStatus::bsSkipped) return;
  FRunResult = result;
  SetNextAction(HandleAction_StopBuild(A, result));
  // A Finally or End of an open try block still runs; otherwise the result
  // stays the stop's own.
  if (GetNextAction()) result = true;
  handled = true;
}

// The result is not changed here. An End reached later finds FExitActionList still raised and
// carries on the exit through the same handler.
void TTargetRunner::StepAction_ExitTarget(const TRef<IQXAction>& A, bool& handled, bool&) {
  if (A->GetActionStatus() != TQXActionStatus::bsSkipped) SetNextAction(HandleAction_ExitActionList(A));
  handled = true;
}

void TTargetRunner::StepAction_ExitLoop(const TRef<IQXAction>&, bool& handled, bool& result, bool executed) {
  // Only an Exit Loop that ran and found its loop leaves it: one that failed
  // (no loop around it) with its failure ignored, or was skipped, goes on
  // like any other action.
  if (!executed || !result || FExceptionOccurred || FState->GetBuildStopped()) return;
  // The flag outlives this step: End actions met on the way out unwind their block instead of
  // closing it normally.
  FExitingLoop = true;
  SetNextAction(HandleExitLoop());
  handled = true;
}

// Acts only if the stop flag changed during this step. With wasStopped false and the flag now
// true, the stop spreads to this list; with both false the method returns and the common choice
// applies.
void TTargetRunner::StepAction_RunTarget(const TRef<IQXAction>& A, bool& handled, bool& result, bool wasStopped) {
  if (wasStopped == FState->GetBuildStopped()) return;
  SetNextAction(HandleAction_StopBuild(A, FState->GetBuildStoppedResult()));
  if (GetNextAction()) result = true;
  handled = true;
}

void TTargetRunner::StepAction_IncludeProject(const TRef<IQXAction>& A, bool& handled, bool& result,
                                              bool wasStopped) {
  if (wasStopped == FState->GetBuildStopped()) return;
  // Ignore failure swallows a stop that came from the included project: the flag is lowered and
  // handled stays false, so this list goes on with the next action.
  if (FState->GetBuildStopped() && A->GetIgnoreFailure()) {
    FState->SetBuildStopped(false);
    result = true;
    return;
  }
  SetNextAction(HandleAction_StopBuild(A, FState->GetBuildStoppedResult()));
  handled = true;
  result = true;
}
// StartAction comes first, so the status and run count in the message are those of the started
// action. The message is built blank and filled field by field.
void TTargetRunner::DoStartAction(const TRef<IQXAction>& A) {
  A->StartAction(TRef<IQXActionContext>(this));
  TRef<IQXAction> parent = A->GetParent();
  std::string parentID = A->GetParentActionID();
  // In a pseudo list an action without a parent ID is logged under its parent object's ID,
  // provided it has a parent.
  if (parentID.empty() && FTarget && FTarget->GetIsPseudoActionList() && parent) parentID = parent->GetObjectID();
  TCoreActionStartMessage m("", 0, 0, "", "", "", "", "", TQXActionStatus::bsReady, false, "", 0, "", "", 0, false,
                            false);
  m.ActionID = A->GetObjectID();
  m.ActionInstance = A->GetRunCount();
  m.ActionImageIndex = A->GetImageIndex();
  m.ActionClassName = ClassNameOf(A);
  m.ActionName = A->InternalGetActionName();
  m.ActionDescription = A->GetDescription();
  m.ActionLogTitle = LogTitleOf(A, /*safe=*/true);
  m.OriginalActionID = A->GetOriginalActionID();
  m.ActionStatus = A->GetActionStatus();
  m.ActionHidden = A->GetHideActionFromLog();
  m.ParentActionID = parentID;
  m.ParentActionInstance = parent ? parent->GetRunCount() : 0;
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.TargetInstance = ListInstance();
  m.IsAsync = FIsAsync;
  m.IgnoreErrors = A->GetIgnoreFailure();
  Post(std::move(m));
}

// Closes what DoStartAction opened. EndAction runs before the message is filled, so the message
// holds the final status; ok is also true for a failure that is ignored.
void TTargetRunner::DoEndAction(const TRef<IQXAction>& A, bool ok) {
  Assert(static_cast<bool>(A), "AAction is nil in SendEndActionMessage");
  A->EndAction(ok);
  Assert(static_cast<bool>(FTarget), "ActionList is nil in SendEndActionMessage");
  TRef<IQXAction> parent = A->GetParent();
  TCoreActionEndMessage m("", 0, "", "", TQXActionStatus::bsReady, false, TCoreEndActionMessageSubType::msNone, "", 0,
                          "", "", 0, false);
  m.ActionID = A->GetObjectID();
  m.ActionInstance = A->GetRunCount();
  m.ActionResult = ok;
  m.ActionStatus = A->GetActionStatus();
  m.ActionHidden = A->GetHideActionFromLog();
  m.OriginalActionID = A->GetOriginalActionID();
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.ActionListInstance = ListInstance();
  m.ActionLogTitle = LogTitleOf(A, /*safe=*/false);
  m.ParentActionID = A->GetParentActionID();
  m.ParentActionInstance = parent ? parent->GetRunCount() : 0;
  // Tells receivers that an exception was dealt with, which is so only for a catch action that
  // completed.
  m.MessageSubType = (A->GetActionType() == TQXActionType::atCatchAction &&
                      A->GetActionStatus() == TQXActionStatus::bsCompleted)
                         ? TCoreEndActionMessageSubType::msExceptionHandled
                         : TCoreEndActionMessageSubType::msNone;
  Post(std::move(m));
}

// Only reports that the children are done: it does not call EndAction, so the action's own end is
// still to come from DoEndAction. The log title travels as the message text.
void TTargetRunner::SendChildrenDone(const TRef<IQXAction>& A, bool ok) {
  Assert(static_cast<bool>(FTarget), "ActionList is nil in SendActionChildrenDoneMessage");
  Assert(static_cast<bool>(A), "AAction is nil in SendActionChildrenDoneMessage");
  TRef<IQXAction> parent = A->GetParent();
  TCoreActionChildrenDoneMessage m("", 0, false, TQXActionStatus::bsReady, "", "", "", 0, "", "", 0,
                                   TCoreEndActionMessageSubType::msNone, TStatusTag::Information, false);
  m.ActionID = A->GetObjectID();
  m.ActionInstance = A->GetRunCount();
  m.ActionResult = ok;
  m.ActionStatus = A->GetActionStatus();
  m.OriginalActionID = A->GetOriginalActionID();
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.ActionListInstance = ListInstance();
  m.MessageText = LogTitleOf(A, /*safe=*/false);
  m.ParentActionID = A->GetParentActionID();
  m.ParentActionInstance = parent ? parent->GetRunCount() : 0;
  m.MessageSubType = TCoreEndActionMessageSubType::msNone;
  m.HasChildErrors = A->GetHasChildErrors();
  Post(std::move(m));
}

// A title is expanded only if the action asks for it and the title is not empty. The start message
// uses the safe form of expansion, the end message the plain one.
std::string TTargetRunner::LogTitleOf(const TRef<IQXAction>& A, bool safe) {
  std::string title = A->GetActionLogTitle();
  if (!A->GetExpandActionLogTitle() || title.empty()) return title;
  try {
    return safe ? A->SafeExpandExpression(title, true) : A->ExpandExpression(title, true);
  } catch (const std::exception&) {
    // A title that does not expand is logged as written.
    return title;
  }
}

}  // namespace Kestro::Core
