/*
 * Decides which action runs next when an error, a stop or an early exit happens inside a try
 * block. Each frame finds the catch, finally and end actions that follow its try action and tracks
 * which block is current. The handlers return the action to jump to, or null when the frame offers
 * none, and leave the pending error or stop on the end action. The stack keeps the innermost frame
 * on top.
 */
#include "Core/Stepping/Kestro.Core.Stepping.ExceptionFrames.h"

namespace Kestro::Core {

namespace {
// The next sibling that counts for the block structure: enabled and not a
// comment.
TRef<IQXAction> NextBlockSibling(const TRef<IQXAction>& action) {
  // Disabled and comment actions are skipped, so they may stand between the blocks without
  // breaking the structure. Returns null at the end of the siblings.
  TRef<IQXAction> s = action ? action->GetNextSibling() : nullptr;
  while (s && (!s->GetEnabled() || s->GetActionType() == TQXActionType::atCommentAction)) s = s->GetNextSibling();
  return s;
}
bool IsType(const TRef<IQXAction>& a, TQXActionType t) { return a && a->GetActionType() == t; }
}  // namespace

void TQXExceptionFrame::SetTryAction(const TRef<IQXAction>& value) {
  Assert(static_cast<bool>(value), "Try action must not be nil");
  FTryAction = value;
  // Clears the results of an earlier search, since the code below assigns only the blocks it
  // finds.
  FCatchAction = FFinallyAction = FEndAction = nullptr;
  FExceptionOccurred = false;
  FStopOccurred = false;
  FCurrentBlock = TQXExceptionBlockType::ebNone;
  TRef<IQXAction> next = NextBlockSibling(value);
  // Accepts catch, finally and end in that order, with catch and finally optional. Try, Catch,
  // Comment, End gives a catch and an end but no finally. An unexpected sibling ends the search
  // and leaves the later blocks null.
  if (IsType(next, TQXActionType::atCatchAction)) {
    FCatchAction = next;
    // Drops an exception mark left from an earlier pass, as is done for the end action below.
    if (auto c = next.As<IQXCatchAction>()) c->SetException(false);
    next = NextBlockSibling(next);
    if (IsType(next, TQXActionType::atFinallyAction)) {
      FFinallyAction = next;
      next = NextBlockSibling(next);
      if (IsType(next, TQXActionType::atEndAction)) FEndAction = next;
    } else if (IsType(next, TQXActionType::atEndAction)) {
      FEndAction = next;
    }
  } else if (IsType(next, TQXActionType::atFinallyAction)) {
    FFinallyAction = next;
    next = NextBlockSibling(next);
    if (IsType(next, TQXActionType::atEndAction)) FEndAction = next;
  }
  if (FEndAction) {
    if (auto e = FEndAction.As<IQXEndAction>()) e->SetException(false);
  }
}

void TQXExceptionFrame::StartBlock(const TRef<IQXAction>& action) {
  // A null action is treated as a standard action and so reaches the default branch, which raises.
  switch (action ? action->GetActionType() : TQXActionType::atStandardAction) {
    case TQXActionType::atTryAction:
      FCurrentBlock = TQXExceptionBlockType::ebTry;
      FExceptionOccurred = false;
      FStopOccurred = false;
      break;
    case TQXActionType::atCatchAction:
      FCurrentBlock = TQXExceptionBlockType::ebCatch;
      FExceptionOccurred = false;
      FStopOccurred = false;
      break;
    // Unlike the other two blocks, finally keeps both flags, so an error or stop that led here is
    // still known while it runs.
    case TQXActionType::atFinallyAction: FCurrentBlock = TQXExceptionBlockType::ebFinally; break;
    default: throw Exception("Invalid action passed to TQXExceptionFrame.StartBlock");
  }
}

TRef<IQXAction> TQXExceptionFrame::FinallyElseEnd() { return FFinallyAction ? FFinallyAction : FEndAction; }

// The error is stored on the end action because a finally block may have to run first. Without an
// end action nothing is recorded.
void TQXExceptionFrame::RecordErrorOnEnd(const std::string& errorActionDesc, const std::string& errorMessage) {
  if (!FEndAction) return;
  if (auto e = FEndAction.As<IQXEndAction>()) {
    e->StoreErrors(errorMessage, errorActionDesc);
    e->SetException(true);
    e->SetRunResult(false);
  }
}

TRef<IQXAction> TQXExceptionFrame::HandleException(const std::string& errorActionDesc,
                                                   const std::string& errorMessage) {
  FExceptionOccurred = true;
  switch (FCurrentBlock) {
    case TQXExceptionBlockType::ebTry:
      if (FCatchAction) {
        if (auto c = FCatchAction.As<IQXCatchAction>()) {
          c->SetErrors(errorMessage, errorActionDesc);
          c->SetException(true);
        }
        // With a catch block the error counts as handled, so the flag is taken back and the end
        // action gets no error.
        FExceptionOccurred = false;
        return FCatchAction;
      }
      RecordErrorOnEnd(errorActionDesc, errorMessage);
      return FinallyElseEnd();
    case TQXExceptionBlockType::ebCatch:
      // An error inside the catch block does not enter that block again; it goes on to finally, or
      // to end when there is none.
      RecordErrorOnEnd(errorActionDesc, errorMessage);
      return FinallyElseEnd();
    case TQXExceptionBlockType::ebFinally:
      RecordErrorOnEnd(errorActionDesc, errorMessage);
      // Finally is already running, so only the end action is left.
      return FEndAction;
    case TQXExceptionBlockType::ebNone: break;
  }
  return nullptr;
}

TRef<IQXAction> TQXExceptionFrame::HandleStopBuild(bool runResult) {
  FStopOccurred = true;
  TRef<IQXAction> next;
  switch (FCurrentBlock) {
    case TQXExceptionBlockType::ebTry:
    // A stop never leads to the catch block, even from within try.
    case TQXExceptionBlockType::ebCatch: next = FinallyElseEnd(); break;
    case TQXExceptionBlockType::ebFinally: next = FEndAction; break;
    case TQXExceptionBlockType::ebNone: return nullptr;
  }
  if (FEndAction) {
    if (auto e = FEndAction.As<IQXEndAction>()) {
      // The end action carries the stop and the given result past a finally block that still has
      // to run.
      e->SetStopBuild(true);
      e->SetRunResult(runResult);
    }
  }
  return next;
}

// Takes the same way out as a stop, but marks neither the frame nor the end action.
TRef<IQXAction> TQXExceptionFrame::HandleAction_ExitActionList() {
  switch (FCurrentBlock) {
    case TQXExceptionBlockType::ebTry:
    case TQXExceptionBlockType::ebCatch: return FinallyElseEnd();
    case TQXExceptionBlockType::ebFinally: return FEndAction;
    case TQXExceptionBlockType::ebNone: break;
  }
  return nullptr;
}

void TQXActionExceptionBlockStack::PushTry(const TRef<IQXAction>& tryAction) {
  auto frame = MakeObject<TQXExceptionFrame>();
  // SetTryAction resets the current block to none, so StartBlock must follow it. If it raises on a
  // null action, no frame has been pushed yet.
  frame->SetTryAction(tryAction);
  FFrames.push_back(TRef<IQXExceptionFrame>(frame.Get()));
  frame->StartBlock(tryAction);
}

// An empty stack gives null, as Peek does, so callers can test for having no enclosing try block.
TRef<IQXExceptionFrame> TQXActionExceptionBlockStack::Pop() {
  if (FFrames.empty()) return nullptr;
  TRef<IQXExceptionFrame> top = std::move(FFrames.back());
  FFrames.pop_back();
  return top;
}

TRef<IQXExceptionFrame> TQXActionExceptionBlockStack::Peek() {
  return FFrames.empty() ? nullptr : FFrames.back();
}

}  // namespace Kestro::Core
