/*
 * Implements the stack and queue actions as one shared sequence with a separate operation for each
 * action. TListBaseAction::Execute finds the list by name, holds it through a TAcquiredList and
 * passes it to the derived DoListOperation, which logs the outcome and may store a value in a
 * variable. Pop can leave this path: with a wait time in an asynchronous run it polls the list
 * itself and holds it only briefly each time. Exceptions end up in Fail, which turns them into
 * error messages and a false result.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListBase.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {
// What ExpandVars does to the item Pop and Peek take.
constexpr const char* cTakenItemExpandHelp =
    "ExpandVars=When true, the item taken is read as a text of the project before it is shown and stored: its "
    "%Name% and $(Name) references give the variables' values, %% and $$( give % and $(, and a % that starts no "
    "reference fails the action. When false, the item is stored as it was pushed.";
}  // namespace

// DoListOperation is pure virtual, so this class cannot be instantiated; it has no serialized name
// and is not passed to RegisterAction. It declares ListName once for the derived actions.
KS_BEGIN_CLASS(TListBaseAction, TQXAction)
  c.Property("ListName", &TListBaseAction::ListName, &TListBaseAction::ListName);
KS_END_CLASS

KS_BEGIN_CLASS(TQXListLogItemsAction, TListBaseAction)
  KS_ACTION_CLASS(TQXListLogItemsAction);
  c.Attribute(SerializeAs("action.stack-queue.logitems"));
KS_END_CLASS

KS_BEGIN_CLASS(TQXListPushAction, TListBaseAction)
  using A = TQXListPushAction;
  KS_ACTION_CLASS(TQXListPushAction);
  c.Attribute(SerializeAs("action.stack-queue.push"));
  // The attribute carries the name of the flag that DoListOperation checks before expanding Item.
  // Attributes without a name, as on Index or ContainsValue, belong to texts that are expanded
  // unconditionally.
  c.Property("Item", &A::Item, &A::Item).Attribute(TExpandedTextAttribute("ExpandVars"));
  // Push expands by default, while Pop, Peek and Insert do not. Each default here equals the
  // member's initializer in the header; change the two together.
  c.Property("ExpandVars", &A::ExpandVars, &A::ExpandVars).Default(true);
  c.Property("AddMultipleItems", &A::AddMultipleItems, &A::AddMultipleItems).Default(false);
  c.PropertyHelp({"ExpandVars=When true, the variables in Item are expanded before it is pushed. When false, Item is "
                  "pushed as written."});
KS_END_CLASS

KS_BEGIN_CLASS(TQXListPopAction, TListBaseAction)
  using A = TQXListPopAction;
  KS_ACTION_CLASS(TQXListPopAction);
  c.Attribute(SerializeAs("action.stack-queue.pop"));
  c.Property("SaveToVariable", &A::SaveToVariable, &A::SaveToVariable).Attribute(TVariableToWriteAttribute());
  c.Property("ExpandVars", &A::ExpandVars, &A::ExpandVars).Default(false);
  c.Property("WaitTime", &A::WaitTime, &A::WaitTime).Default(0u);
  c.PropertyHelp({cTakenItemExpandHelp});
KS_END_CLASS

KS_BEGIN_CLASS(TQXListPeekAction, TListBaseAction)
  using A = TQXListPeekAction;
  KS_ACTION_CLASS(TQXListPeekAction);
  c.Attribute(SerializeAs("action.stack-queue.peek"));
  c.Property("SaveToVariable", &A::SaveToVariable, &A::SaveToVariable).Attribute(TVariableToWriteAttribute());
  c.Property("ExpandVars", &A::ExpandVars, &A::ExpandVars).Default(false);
  c.PropertyHelp({cTakenItemExpandHelp});
KS_END_CLASS

KS_BEGIN_CLASS(TQXListGetCountAction, TListBaseAction)
  KS_ACTION_CLASS(TQXListGetCountAction);
  c.Attribute(SerializeAs("action.stack-queue.count"));
  c.Property("SaveToVariable", &TQXListGetCountAction::SaveToVariable, &TQXListGetCountAction::SaveToVariable)
      .Attribute(TVariableToWriteAttribute());
KS_END_CLASS

KS_BEGIN_CLASS(TQXListInsertAction, TListBaseAction)
  using A = TQXListInsertAction;
  KS_ACTION_CLASS(TQXListInsertAction);
  c.Attribute(SerializeAs("action.stack-queue.insert"));
  c.Property("Item", &A::Item, &A::Item).Attribute(TExpandedTextAttribute("ExpandVars"));
  c.Property("Index", &A::Index, &A::Index).Attribute(TExpandedTextAttribute());
  c.Property("ExpandVars", &A::ExpandVars, &A::ExpandVars).Default(false);
  c.PropertyHelp({"ExpandVars=When true, the variables in Item are expanded before it is inserted. When false, Item is "
                  "inserted as written."});
KS_END_CLASS

KS_BEGIN_CLASS(TQXListIsEmptyAction, TListBaseAction)
  using A = TQXListIsEmptyAction;
  KS_ACTION_CLASS(TQXListIsEmptyAction);
  c.Attribute(SerializeAs("action.stack-queue.isempty"));
  c.Property("SaveToVariable", &A::SaveToVariable, &A::SaveToVariable).Attribute(TVariableToWriteAttribute());
  c.Property("FailIfCondition", &A::FailIfCondition, &A::FailIfCondition)
      .Default(TListEmptyFailCondition::lfFailIfEmpty);
KS_END_CLASS

KS_BEGIN_CLASS(TQXListClearAction, TListBaseAction)
  KS_ACTION_CLASS(TQXListClearAction);
  c.Attribute(SerializeAs("action.stack-queue.clear"));
KS_END_CLASS

KS_BEGIN_CLASS(TQXListContainsAction, TListBaseAction)
  using A = TQXListContainsAction;
  KS_ACTION_CLASS(TQXListContainsAction);
  c.Attribute(SerializeAs("action.stack-queue.contains"));
  c.Property("SaveToVariable", &A::SaveToVariable, &A::SaveToVariable).Attribute(TVariableToWriteAttribute());
  c.Property("ContainsValue", &A::ContainsValue, &A::ContainsValue).Attribute(TExpandedTextAttribute());
  c.Property("FailIfCondition", &A::FailIfCondition, &A::FailIfCondition)
      .Default(TListContainsFailCondition::lcFailIfContains);
KS_END_CLASS

TRef<IProjectObjectService> ListObjectService(TQXAction& action) {
  // Tries the nearest source first: the action's own service, then the project at the root of an
  // ancestor, then the project of the running context. The first ancestor whose root is a project
  // settles the answer, even if that project returns no service.
  if (TRef<IProjectObjectService> service = action.GetProjectObjectService()) return service;
  // An action added to a list after the list joined its project knows the
  // project through its ancestors only.
  for (TRef<IQXAction> parent = action.GetParent(); parent; parent = parent->GetParent())
    if (TRef<ISerializable> root = parent->GetRootObject())
      if (TRef<IQXProject> project = root.As<IQXProject>()) return project->GetProjectObjectService();
  // The context may be missing when the action is not running, hence the null checks; callers must
  // handle a null service.
  TRef<IQXActionContext> context = action.GetActionContext();
  TRef<IQXProject> project = context ? context->GetProject() : nullptr;
  return project ? project->GetProjectObjectService() : nullptr;
}

std::string ListTypeText(TQXAction& action, const std::string& name) {
  TRef<IProjectObjectService> service = ListObjectService(action);
  if (!service) return "List";
  // The list the name means to the action; before it means one (a name two
  // lists share, none of their defines run yet), the first of that name.
  TRef<IProjectObject> object =
      FindProjectObject(service, action.GetVariableNameSpace(), name, cListObjectCategory).Object;
  if (!object) object = service->GetRegisteredObject(name, cListObjectCategory);
  // An object of another kind gives null here and gets the neutral word, so the text never calls a
  // non-list a queue.
  TRef<IQXList> list = object.As<IQXList>();
  if (!list) return "List";
  return list->GetListType() == TQXListType::ltStack ? "Stack" : "Queue";
}

// FHeld is declared before FList in the header and must stay so: FList is initialized from the
// object FHeld has acquired. Destruction runs in reverse, so the list reference goes before the
// hold is released.
TAcquiredList::TAcquiredList(TQXAction& action, const std::string& name)
    : FHeld(ListObjectService(action), action.GetVariableNameSpace(), name, cListObjectCategory),
      FList(FHeld.Object().As<IQXList>()) {}

// --- the shared base ---------------------------------------------------------------

std::string TListBaseAction::GetFormattedDescription() {
  // Descriptions can be asked for without a run, so this only looks the name up and holds nothing.
  // Without a service, a registered list or a verb, the plain action name is shown.
  TRef<IProjectObjectService> service = ListObjectService(*this);
  if (!service || !service->GetRegisteredObject(ListName, cListObjectCategory) || Verb().empty())
    return InternalGetActionName();
  // For a push action on a queue named Jobs this gives "Push items on Queue [Jobs]".
  return Verb() + " " + TypeText() + " [" + ListName + "]";
}

// Always returns false, so a catch block can report and leave in one statement.
bool TListBaseAction::Fail(const std::string& text, const std::exception& e) {
  SendMessage(text, TStatusTag::Error);
  SendMessage(e.what(), TStatusTag::Error);
  return false;
}

// The hold lasts until this method returns, so it also covers the expansion, messages and variable
// writes done inside DoListOperation.
bool TListBaseAction::Execute() {
  const std::string typeText = TypeText();
  if (ListName.empty()) {
    SendMessage(typeText + " name is not set", TStatusTag::Error);
    return false;
  }
  TAcquiredList acquired(*this, ListName);
  if (!acquired.List()) {
    // An empty Error() means that no list was found; otherwise its text explains why the name
    // could not be settled, such as several lists sharing it.
    SendMessage(acquired.Error().empty() ? typeText + " object not found: " + ListName : acquired.Error(),
                TStatusTag::Error);
    return false;
  }
  try {
    return DoListOperation(acquired.List());
  } catch (const std::exception& e) {
    // Catches what an operation lets through, such as the exception Insert raises for an index
    // outside the list.
    return Fail(typeText + " operation failed:", e);
  }
}

// --- the nine operations -------------------------------------------------------------

bool TQXListLogItemsAction::DoListOperation(const TRef<IQXList>& list) {
  try {
    std::string text = list->GetListItems()->GetText();
    // Drops one final line break, so "a\r\nb\r\n" is logged as "a\r\nb". The size check must come
    // first: size() is unsigned, and subtracting 2 from a shorter length would wrap and make
    // compare throw.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    SendMessage(text, TStatusTag::Information);
    return true;
  } catch (const std::exception& e) {
    return Fail(TypeText() + " operation failed", e);
  }
}

namespace {
// The first 20 characters (and "..." when longer), carriage returns shown
// as blanks and line feeds left out.
std::string PushDisplay(const std::string& value) {
  // The limit counts UTF-16 units, not bytes, so a multi-byte UTF-8 character is not cut in the
  // middle of its bytes. A text of 20 units stays whole; one of 21 becomes its first 20 plus
  // "...". The cut comes before line breaks are cleaned, so they count towards the 20.
  std::string text = Utf16Length(value) > 20 ? Utf16Copy(value, 1, 20) + "..." : value;
  std::string shown;
  for (char ch : text) {
    // A CR LF pair thus shows as a single blank: "a\r\nb" becomes "a b".
    if (ch == '\n') continue;
    shown += ch == '\r' ? ' ' : ch;
  }
  return shown;
}
}  // namespace

bool TQXListPushAction::DoListOperation(const TRef<IQXList>& list) {
  try {
    std::string value = Item;
    if (ExpandVars && !TryExpandExpression("Item to push", Item, value, false)) return false;
    // An empty text pushes nothing and still succeeds, without a message. The check follows
    // expansion, so an Item whose variables are all empty ends here too.
    if (value.empty()) return true;
    if (AddMultipleItems) {
      // Each line becomes an item of its own: "a\r\nb" is pushed as two items and logged as
      // "Pushed: 2 items".
      TStringList lines;
      lines.SetText(value);
      list->Push(lines);
      SendMessage(Format("Pushed: %d items", {lines.Count()}), TStatusTag::Information);
    } else {
      list->Push(value);
      SendMessage("Pushed: " + PushDisplay(value), TStatusTag::Information);
    }
    return true;
  } catch (const std::exception& e) {
    return Fail("Push operation failed", e);
  }
}

// Shared by the direct and the waiting pop. The item has already left the list by now, so when
// expansion fails the action returns false and the item is not put back.
bool TQXListPopAction::Deliver(std::string value) {
  if (ExpandVars) {
    std::string expanded;
    if (!TryExpandExpression("Popped value", value, expanded, false)) return false;
    value = expanded;
  }
  SendMessage("Item popped: " + value, TStatusTag::Information);
  // Stores the expanded text when ExpandVars is set, otherwise the item as popped.
  if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(value));
  return true;
}

bool TQXListPopAction::DoListOperation(const TRef<IQXList>& list) {
  try {
    return Deliver(list->Pop(0));
  } catch (const std::exception& e) {
    return Fail("Pop operation failed", e);
  }
}

// Waiting needs both a nonzero WaitTime and an asynchronous context; otherwise the base does a
// single pop under its usual hold. The waiting path bypasses the base, so WaitAndPop acquires the
// list itself and exceptions are caught here.
bool TQXListPopAction::Execute() {
  TRef<IQXActionContext> context = GetActionContext();
  if (WaitTime == 0 || !context || !context->GetIsAsync()) return TListBaseAction::Execute();
  try {
    return WaitAndPop();
  } catch (const std::exception& e) {
    return Fail("Pop operation failed", e);
  }
}

// Inside an asynchronous branch: polls the list every 10 ms, holding it only
// for each look, so other branches can push meanwhile.
bool TQXListPopAction::WaitAndPop() {
  // A clock given through SetClock replaces the system one, so the pauses below can be driven from
  // outside.
  std::shared_ptr<TWaitClock> clock = FClock ? FClock : TWaitClock::System();
  std::shared_ptr<TEvent> wake = GetRunEvent();
  // Stands in when the run has no event of its own. Nothing sets it, so it cannot cut a pause
  // short.
  TEvent never;
  // WaitTime is in seconds and the budget in milliseconds. The cast comes before the
  // multiplication because 5,000,000 seconds gives 5,000,000,000, which does not fit in 32 bits.
  int64_t budget = static_cast<int64_t>(WaitTime) * 1000;
  bool taken = false;
  std::string value;
  while (!taken && budget > 0 && !IsStopSignalled() && !IsTerminateRequested()) {
    {
      // Acquired afresh on each round and released at the end of the inner block, before the
      // pause. Moving the wait inside the block would keep other branches from pushing. The name
      // is also resolved again each time, so a list that can no longer be found ends the wait with
      // an error.
      TAcquiredList acquired(*this, ListName);
      if (!acquired.List()) {
        SendMessage(acquired.Error().empty() ? TypeText() + " object not found: " + ListName : acquired.Error(),
                    TStatusTag::Error);
        return false;
      }
      // The emptiness check and the pop share one hold, so another branch that acquires the list
      // cannot take the item between them.
      if (!acquired.List()->IsEmpty()) {
        value = acquired.List()->Pop(0);
        taken = true;
      } else {
        // The budget counts looks, not measured time: a WaitTime of 2 gives 2000 and so at most
        // 200 looks at an empty list. Time spent acquiring the list, or a pause cut short by the
        // event, does not change the count.
        budget -= 10;
      }
    }
    if (!taken) clock->Wait(wake ? *wake : never, 10);
  }
  // Only an unsuccessful wait gets here; an item already taken is delivered even if a stop arrives
  // meanwhile. A used-up budget is reported as a timeout, even when a stop was signalled at the
  // same moment. Execute turns either exception into error messages.
  if (!taken) {
    if (budget <= 0) throw Exception("Timeout occured while waiting on the list");
    throw Exception("The run was stopped while waiting on the list");
  }
  // The hold is already released here, unlike in the direct pop, where Deliver runs while the base
  // still holds the list.
  return Deliver(value);
}

// Follows the same steps as a pop but leaves the item on the list, so a failed expansion costs
// nothing and the action can be run again.
bool TQXListPeekAction::DoListOperation(const TRef<IQXList>& list) {
  try {
    std::string value = list->Peek();
    if (ExpandVars) {
      std::string expanded;
      if (!TryExpandExpression("Peeked value", value, expanded, false)) return false;
      value = expanded;
    }
    SendMessage("Item peeked: " + value, TStatusTag::Information);
    if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(value));
    return true;
  } catch (const std::exception& e) {
    return Fail("Peek operation failed", e);
  }
}

bool TQXListGetCountAction::DoListOperation(const TRef<IQXList>& list) {
  try {
    // The count is kept as text, so the variable receives the string "3" rather than a number.
    const std::string count = std::to_string(list->GetCount());
    SendMessage("Items in " + TypeText() + ": " + count, TStatusTag::Information);
    if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(count));
    return true;
  } catch (const std::exception& e) {
    return Fail("Get count operation failed", e);
  }
}

bool TQXListInsertAction::DoListOperation(const TRef<IQXList>& list) {
  std::string value = Item;
  // Item and index are both resolved before the empty check further down, so a bad index fails the
  // action even when there is nothing to insert.
  if (ExpandVars && !TryExpandExpression("Item to insert", Item, value, false)) return false;
  std::string indexText;
  if (!TryExpandExpression("Index to insert", Index, indexText, true)) return false;
  int32_t index = 0;
  try {
    // Has its own catch so that the message can show Index as the user wrote it, before expansion,
    // followed by the conversion error.
    index = StrToInt(indexText);
  } catch (const std::exception& e) {
    SendMessage("Invalid index: " + Index, TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
  // An index outside the list raises; the base reports it as a failed
  // operation.
  if (!value.empty()) {
    // An empty item is skipped and the action still succeeds, as with Push.
    list->Insert(value, index);
    SendMessage("Added (at index " + std::to_string(index) + "): " + value, TStatusTag::Information);
  }
  return true;
}

bool TQXListIsEmptyAction::DoListOperation(const TRef<IQXList>& list) {
  try {
    const bool empty = list->IsEmpty();
    SendMessage(TypeText() + (empty ? " is empty" : " is not empty"), TStatusTag::Information);
    // Stored before the fail condition is applied, so the variable is set even when the action
    // then fails.
    if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(empty));
    // The returned value is the action's success: with lfFailIfEmpty an empty list gives !true,
    // which is false, and the action fails. The message above stays informational in either case.
    switch (FailIfCondition) {
      case TListEmptyFailCondition::lfFailIfEmpty:
        return !empty;
      case TListEmptyFailCondition::lfFailIfNotEmpty:
        return empty;
      case TListEmptyFailCondition::lfDontFail:
        break;
    }
    return true;
  } catch (const std::exception& e) {
    return Fail(TypeText() + " is Empty operation failed", e);
  }
}

bool TQXListClearAction::DoListOperation(const TRef<IQXList>& list) {
  try {
    list->ClearList();
    SendMessage(TypeText() + " cleared", TStatusTag::Information);
    return true;
  } catch (const std::exception& e) {
    return Fail("Clear " + TypeText() + " failed", e);
  }
}

// Replaces the base version because the type comes before the verb here, as in "Queue Contains
// [Jobs]".
std::string TQXListContainsAction::GetFormattedDescription() {
  TRef<IProjectObjectService> service = ListObjectService(*this);
  if (!service || !service->GetRegisteredObject(ListName, cListObjectCategory)) return InternalGetActionName();
  return TypeText() + " " + Verb() + " [" + ListName + "]";
}

bool TQXListContainsAction::DoListOperation(const TRef<IQXList>& list) {
  // Declared outside the try block so the catch can name the value: the raw text if expansion
  // raised, the expanded one afterwards.
  std::string value = ContainsValue;
  try {
    value = ExpandExpression(ContainsValue, true);
    TRef<IInterfacedStringList> items = list->GetListItems();
    bool present = false;
    // Stops at the first match. An empty list leaves present false, which counts as not containing
    // the value.
    for (int i = 0; !present && i < items->GetCount(); ++i) present = SameTextAZ(items->GetString(i), value);
    if (!SaveToVariable.empty()) SetVariable(SaveToVariable, Variant(present));
    const std::string text = TypeText() + (present ? " contains : " : " does not contain : ") + value;
    // One flag decides both the message's status and the result, so an Error message goes with a
    // false return. For a value that is present, lcFailIfContains fails, while lcFailIfNotContains
    // and lcDontFail succeed.
    const bool fails = (present && FailIfCondition == TListContainsFailCondition::lcFailIfContains) ||
                       (!present && FailIfCondition == TListContainsFailCondition::lcFailIfNotContains);
    SendMessage(text, fails ? TStatusTag::Error : TStatusTag::Information);
    return !fails;
  } catch (const std::exception& e) {
    return Fail(TypeText() + " contains : " + value + " failed", e);
  }
}

namespace Actions::ListBase {
// ICoreActionService must be resolvable before this is called, since the result is used at once
// without a null check.
void RegisterActions() {
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  const char* category = "Stacks & Queues";
  service->RegisterAction(category, &TQXListLogItemsAction::StaticClassInfo(), "QLOG");
  service->RegisterAction(category, &TQXListPushAction::StaticClassInfo(), "QPUSH");
  service->RegisterAction(category, &TQXListPopAction::StaticClassInfo(), "QPOP");
  service->RegisterAction(category, &TQXListPeekAction::StaticClassInfo(), "QPEEK");
  service->RegisterAction(category, &TQXListGetCountAction::StaticClassInfo(), "QCOUNT");
  service->RegisterAction(category, &TQXListInsertAction::StaticClassInfo(), "QINSERT");
  service->RegisterAction(category, &TQXListIsEmptyAction::StaticClassInfo(), "QISEMPTY");
  service->RegisterAction(category, &TQXListClearAction::StaticClassInfo(), "QCLEAR");
  service->RegisterAction(category, &TQXListContainsAction::StaticClassInfo(), "QPEEK");
}
}  // namespace Actions::ListBase

}  // namespace Kestro::Core
