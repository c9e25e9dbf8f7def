/*
 * Runs a loop that drains a named stack or queue, one item for each run of Execute. Execute
 * acquires the list and either pops an item for the variable or sets FDone when nothing is left.
 * GetNextActionSource then turns FDone into the next step: on to the children, back to this
 * action, or out to the parent. FDone and FTaken live across these runs, so Reset must clear them
 * before another pass begins.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListTypeIteratorAction.h"

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListBase.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.Lists.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TStackQueueIteratorAction, TQXAction)
  using A = TStackQueueIteratorAction;
  KS_ACTION_CLASS(TStackQueueIteratorAction);
  c.Interfaces<IQXIteratorAction, IQXActionNeedsRuntimeReset>();
  c.Attribute(SerializeAs("action.stack-queue.iterator"));
  c.Attribute(SerializeClassAlias("TListIteratorAction"));
  c.Property("ListName", &A::ListName, &A::ListName);
  c.Property("ExpandVariables", &A::ExpandVariables, &A::ExpandVariables).Default(false);
  c.Property("QXVariable", &A::QXVariable, &A::QXVariable).Attribute(TVariableToWriteAttribute());
  c.Property("FailIfNoIterations", &A::FailIfNoIterations, &A::FailIfNoIterations).Default(false);
  c.Property("VariableNotCompulsory", &A::VariableNotCompulsory, &A::VariableNotCompulsory).Stored(false);
  c.PropertyHelp({"ExpandVariables=When true, each item taken is read as a text of the project before it is stored: its "
                  "%Name% and $(Name) references give the variables' values, %% and $$( give % and $(, and a % that "
                  "starts no reference fails the action. When false, the item is stored as it was pushed."});
KS_END_CLASS

void TStackQueueIteratorAction::Reset() {
  // A count left from an earlier pass would hide an empty list from the FailIfNoIterations check.
  FDone = false;
  FTaken = 0;
}

std::string TStackQueueIteratorAction::GetFormattedDescription() {
  TRef<IProjectObjectService> service = ListObjectService(*this);
  if (!service || !service->GetRegisteredObject(ListName, cListObjectCategory)) return GetActionName();
  return "Iterate " + ListTypeText(*this, ListName) + " [" + ListName + "]";
}

bool TStackQueueIteratorAction::Execute() {
  if (ListName.empty()) {
    SendMessage("The Stack/Queue name hasn't been set.", TStatusTag::Error);
    return false;
  }
  if (!VariableNotCompulsory && QXVariable.empty()) {
    SendMessage("The Variable name hasn't been set.", TStatusTag::Error);
    return false;
  }
  std::string item;
  {
    // The block ends the life of acquired before the item is expanded and stored; only item and
    // FDone carry the outcome out.
    TAcquiredList acquired(*this, ListName);
    if (!acquired.List()) {
      // Going on without the list would run the children with a stale value.
      SendMessage(acquired.Error().empty() ? "Stack/Queue object not found: " + ListName : acquired.Error(),
                  TStatusTag::Error);
      return false;
    }
    if (acquired.List()->IsEmpty()) {
      FDone = true;
    } else {
      // Time-out 0 because an empty list means the end of the loop, not something to wait for.
      item = acquired.List()->Pop(0);
      ++FTaken;
    }
  }
  if (FDone) {
    SendMessage("Stack/Queue is empty.", TStatusTag::Information);
    // With three items, the fourth run finds the list empty with FTaken at 3 and succeeds; a list
    // empty on the first run has FTaken at 0 and fails.
    if (FailIfNoIterations && FTaken == 0) {
      SendMessage("No iterations done and Fail if no Iterations is set.", TStatusTag::Error);
      return false;
    }
    return true;
  }
  if (ExpandVariables) item = ExpandExpression(item, false);
  // The name can be blank here only with VariableNotCompulsory set; the item has then left the
  // list without being stored.
  if (!QXVariable.empty()) SetVariable(QXVariable, Variant(item));
  return true;
}

void TStackQueueIteratorAction::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  if (state == TQXNextActionSourceState::nsBeforeChildren) {
    // Execute found the list empty, so the children are skipped; the reset lets an enclosing loop
    // run this iterator afresh.
    if (FDone) {
      next = TQXNextAction::naDelegateToParent;
      Reset();
    } else if (!GetFirstExcutableChildAction()) {
      // Nothing in the body runs (no children, or comments only): the walk
      // would pass over the body and leave the loop after one item, so the
      // iterator takes the next item at once and drains the list.
      next = TQXNextAction::naSelf;
    }
  } else if (!FDone) {
    next = TQXNextAction::naSelf;
  } else {
    // Left by Exit Loop: the next run of the iterator starts a new pass.
    Reset();
  }
}

namespace Actions::ListIterator {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction(
      "Stacks & Queues", &TStackQueueIteratorAction::StaticClassInfo(), "QITERATOR");
}
}  // namespace Actions::ListIterator

}  // namespace Kestro::Core
