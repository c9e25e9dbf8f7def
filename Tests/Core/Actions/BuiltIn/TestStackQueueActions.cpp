// Stack and queue actions: naming of defined lists, each operation's
// messages, results and stored values, the waiting pop of asynchronous
// branches, and runs through the real engine (every action at least once,
// the iterator with its children, a waiting pop fed by another branch).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.AppendToVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListBase.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListDefineAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListTypeIteratorAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"
#include "Core/Actions/BuiltIn/BuiltInSupport.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.CommentAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.ParallelActionGroupAction.h"
#include "Core/Actions/Support/ActionsTestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

using Strings = std::vector<std::string>;

// A project with a defined list "Work" holding `items`.
struct TListProject {
  TTestProject P;
  TRef<TQXListDefineAction> Define;
  // The object that the define action hands out. Tests push to it directly, so a list can be
  // filled and inspected without running any action or producing messages.
  TRef<IQXList> List;

  // Name and type are set before the items go in. They are pushed one by one, so the last one ends
  // up on top of a stack: with {"A", "B"} a pop yields "B" from a stack and "A" from a queue.
  explicit TListProject(TQXListType type = TQXListType::ltQueue, const Strings& items = {}) {
    Define = AddTo<TQXListDefineAction>(Root(P));
    Define->SetListName("Work");
    Define->SetIsStack(type == TQXListType::ltStack);
    List = Define->GetListObject();
    for (const auto& i : items) List->Push(i);
  }
  // Runs `a` (placed under the start list) outside the engine.
  TRef<Testing::TRecordingActionContext> Run(const TRef<TQXAction>& a, bool expected, bool async = false) {
    // An action made by Op has no parent yet and finds neither the list nor the variables until it
    // sits in the project's tree. One that was added to the tree beforehand keeps its place.
    if (!a->GetParent()) a->SetParent(Root(P));
    // Each run gets a context of its own, so the messages a test reads come from that one run and
    // never from an earlier one.
    auto ctx = MakeObject<Testing::TRecordingActionContext>();
    ctx->Project = P.Project;
    ctx->IsAsync = async;
    a->StartAction(TRef<IQXActionContext>(ctx));
    // The three calls follow the order start, execute, end. A wrong result is reported here with
    // the action's description, and the run then ends with the expected value, not the actual one.
    EXPECT_EQ(a->DoExecute(), expected) << a->GetDescription();
    a->EndAction(expected);
    return ctx;
  }
  // Items come in the order the list reports them, which for a stack is top first: after pushing
  // "A" and then "B" the result is {"B", "A"}.
  Strings Items() {
    TRef<IInterfacedStringList> items = List->GetListItems();
    Strings result;
    for (int i = 0; i < items->GetCount(); ++i) result.push_back(items->GetString(i));
    return result;
  }
};

// The action is returned without a parent; Run attaches it, or the test does so itself. Passing
// another name, such as "Nope" or "", produces the cases where the list cannot be found.
template <class T>
TRef<T> Op(const std::string& listName = "Work") {
  auto a = MakeObject<T>();
  a->ListName = listName;
  return a;
}

}  // namespace

TEST(StackQueueDefine, NamesRegistrationAndChecks) {
  EnsureBuiltIns();
  TListProject lp;
  TRef<IProjectObjectService> service = lp.P.Project->GetProjectObjectService();
  // The lookup uses "work" although the list was named "Work", so names are matched without regard
  // to case.
  EXPECT_EQ(service->GetRegisteredObject("work", "ListObject").Get(), lp.List.As<IProjectObject>().Get());
  // A second list of the same name is renamed until unique.
  auto second = AddTo<TQXListDefineAction>(Root(lp.P));
  second->SetListName("Work");
  EXPECT_EQ(second->GetListName(), "Copy_of_Work");
  auto third = AddTo<TQXListDefineAction>(Root(lp.P));
  third->SetListName("Work");
  // The prefix is put in front again for as long as the name is taken: "Work" belongs to the first
  // list and "Copy_of_Work" to the second, so the third ends with two prefixes.
  EXPECT_EQ(third->GetListName(), "Copy_of_Copy_of_Work");
  EXPECT_EQ(second->GetListObject()->GetName(), "Copy_of_Work");
  // Renaming keeps one registration per list.
  second->SetListName("Other");
  // The old name has to be free after the rename. If it stayed registered, actions could still
  // reach the list under a name that its define action no longer shows.
  EXPECT_FALSE(service->GetRegisteredObject("Copy_of_Work", "ListObject"));
  EXPECT_TRUE(service->GetRegisteredObject("Other", "ListObject"));

  EXPECT_EQ(lp.Define->GetDescription(), "Define queue [Work]");
  // The leftover item gives the emptiness check below its meaning: running the define action must
  // clear what the list held before.
  lp.List->Push("stale");
  auto ctx = lp.Run(TRef<TQXAction>(lp.Define), true);
  EXPECT_EQ(ctx->Messages(TStatusTag::Information), Strings{"Queue [Work] defined"});
  EXPECT_TRUE(lp.List->IsEmpty());

  struct TCase {
    std::string name;
    std::string error;
  };
  const TCase bad[] = {{"", "List name is blank"}, {"Has Space", "List names cannot contain spaces."}};
  for (const TCase& c : bad) {
    auto d = AddTo<TQXListDefineAction>(Root(lp.P));
    // Setting a bad name raises nothing at this point. The error only comes out when the action
    // runs, which is why each case needs both steps.
    d->SetListName(c.name);
    ctx = lp.Run(TRef<TQXAction>(d), false);
    EXPECT_EQ(ctx->Messages(TStatusTag::Error), Strings{c.error});
  }

  // Destroying a define action takes its own list out of the project only.
  third->SetParent(nullptr);
  // Two references keep the action alive, the one in the tree and this local one. Only when both
  // are gone is it destroyed, and only then does its list leave the project.
  third = nullptr;
  EXPECT_FALSE(service->GetRegisteredObject("Copy_of_Copy_of_Work", "ListObject"));
  EXPECT_TRUE(service->GetRegisteredObject("Work", "ListObject"));
}

// Each row builds a project, runs one action and compares four things: the result, the information
// and error messages, the items left in the list and, where the row asks for it, the variable V.
TEST(StackQueueActions, OperationsTable) {
  EnsureBuiltIns();
  struct TCase {
    std::string what;
    TQXListType type;
    Strings before;
    // A factory and not a finished action, so that the action is created when its row runs and can
    // be attached to the project built for that row.
    std::function<TRef<TQXAction>()> make;
    bool result;
    Strings info, errors;
    Strings after;
    std::string variable;  // value of V afterwards ("-": not checked)
  };
  auto push = [](std::string item, bool multi, bool expand = true) {
    // The inner lambda captures by value because it is called long after push has returned, when
    // references to the parameters would dangle. The other helpers below do the same.
    return [=] {
      auto a = Op<TQXListPushAction>();
      a->Item = item;
      a->AddMultipleItems = multi;
      a->ExpandVars = expand;
      return TRef<TQXAction>(a);
    };
  };
  // The wait is given in seconds. It counts only in an asynchronous context, so the row with 10
  // seconds on an empty queue fails at once and its variable keeps "seed".
  auto pop = [](uint32_t wait) {
    return [=] {
      auto a = Op<TQXListPopAction>();
      a->SaveToVariable = "V";
      a->WaitTime = wait;
      return TRef<TQXAction>(a);
    };
  };
  // The index is passed as text, as the action stores it, which lets a row supply "one" and check
  // the conversion error.
  auto insert = [](std::string item, std::string index) {
    return [=] {
      auto a = Op<TQXListInsertAction>();
      a->Item = item;
      a->Index = index;
      return TRef<TQXAction>(a);
    };
  };
  auto isEmpty = [](TListEmptyFailCondition c) {
    return [=] {
      auto a = Op<TQXListIsEmptyAction>();
      a->SaveToVariable = "V";
      a->FailIfCondition = c;
      return TRef<TQXAction>(a);
    };
  };
  // The value to look for is expanded first, so "%V%" searches for "seed". The match ignores case:
  // "abc" is found in a list that holds "ABC".
  auto contains = [](std::string value, TListContainsFailCondition c) {
    return [=] {
      auto a = Op<TQXListContainsAction>();
      a->ContainsValue = value;
      a->SaveToVariable = "V";
      a->FailIfCondition = c;
      return TRef<TQXAction>(a);
    };
  };
  using E = TListEmptyFailCondition;
  using C = TListContainsFailCondition;
  const auto Q = TQXListType::ltQueue, S = TQXListType::ltStack;
  // Two rows need a closer look. "push lines" reports 3 items for "a\r\n\r\nb" but stores only "a"
  // and "b", as the blank line is counted and then dropped. "push long" cuts the message to 20
  // characters plus "...", while the list keeps all 30.
  const TCase cases[] = {
      {"push lines", Q, {}, push("a\r\n\r\nb", true), true, {"Pushed: 3 items"}, {}, {"a", "b"}, "-"},
      {"push long", Q, {}, push("123456789012345678901234567890", false), true,
       {"Pushed: 12345678901234567890..."}, {}, {"123456789012345678901234567890"}, "-"},
      {"push line breaks shown", Q, {}, push("a\r\nb", false), true, {"Pushed: a b"}, {}, {"a\r\nb"}, "-"},
      {"push expands", Q, {"x"}, push("%V%!", false), true, {"Pushed: seed!"}, {}, {"x", "seed!"}, "-"},
      {"push empty", Q, {"x"}, push("", false), true, {}, {}, {"x"}, "-"},
      {"push undefined", Q, {}, push("%Nope%", false), false, {}, {}, {}, "-"},
      {"pop queue", Q, {"A", "B"}, pop(0), true, {"Item popped: A"}, {}, {"B"}, "A"},
      {"pop stack", S, {"A", "B"}, pop(0), true, {"Item popped: B"}, {}, {"A"}, "B"},
      {"pop empty, not async", Q, {}, pop(10), false, {}, {"Pop operation failed", "No items in the list."}, {},
       "seed"},
      {"peek", S, {"A", "B"},
       [] {
         // Unlike a pop, a peek leaves the list as it was: "B" is saved to V and both items are
         // still there afterwards.
         auto a = Op<TQXListPeekAction>();
         a->SaveToVariable = "V";
         return TRef<TQXAction>(a);
       },
       true, {"Item peeked: B"}, {}, {"B", "A"}, "B"},
      {"peek empty", Q, {}, [] { return TRef<TQXAction>(Op<TQXListPeekAction>()); }, false, {},
       {"Peek operation failed", "No items in the list"}, {}, "-"},
      {"count", S, {"A", "B"},
       [] {
         auto a = Op<TQXListGetCountAction>();
         a->SaveToVariable = "V";
         return TRef<TQXAction>(a);
       },
       true, {"Items in Stack: 2"}, {}, {"B", "A"}, "2"},
      {"insert", Q, {"A", "C"}, insert("B", "1"), true, {"Added (at index 1): B"}, {}, {"A", "B", "C"}, "-"},
      {"insert empty value", Q, {"A"}, insert("", "0"), true, {}, {}, {"A"}, "-"},
      {"insert bad index", Q, {"A"}, insert("B", "one"), false, {}, {"Invalid index: one", "'one' is not a valid integer value"},
       {"A"}, "-"},
      {"insert beyond", Q, {"A"}, insert("B", "9"), false, {}, {"Queue operation failed:", "List index out of bounds (9)"},
       {"A"}, "-"},
      {"is empty, fail if empty", Q, {}, isEmpty(E::lfFailIfEmpty), false, {"Queue is empty"}, {}, {}, "True"},
      {"is empty, fail if not", Q, {"A"}, isEmpty(E::lfFailIfNotEmpty), false, {"Queue is not empty"}, {}, {"A"},
       "False"},
      {"is empty, never fail", Q, {}, isEmpty(E::lfDontFail), true, {"Queue is empty"}, {}, {}, "True"},
      {"clear", S, {"A"}, [] { return TRef<TQXAction>(Op<TQXListClearAction>()); }, true, {"Stack cleared"}, {}, {},
       "-"},
      {"log items", Q, {"A", "B"}, [] { return TRef<TQXAction>(Op<TQXListLogItemsAction>()); }, true, {"A\r\nB"}, {},
       {"A", "B"}, "-"},
      {"contains fails", Q, {"ABC"}, contains("abc", C::lcFailIfContains), false, {}, {"Queue contains : abc"},
       {"ABC"}, "True"},
      {"contains absent", Q, {"ABC"}, contains("x", C::lcFailIfContains), true, {"Queue does not contain : x"}, {},
       {"ABC"}, "False"},
      {"not contains fails", Q, {"ABC"}, contains("x", C::lcFailIfNotContains), false, {},
       {"Queue does not contain : x"}, {"ABC"}, "False"},
      {"contains, never fail", S, {"ABC"}, contains("%V%", C::lcDontFail), true, {"Stack does not contain : seed"}, {},
       {"ABC"}, "False"},
      {"unknown list", Q, {}, [] { return TRef<TQXAction>(Op<TQXListClearAction>("Nope")); }, false, {},
       {"List object not found: Nope"}, {}, "-"},
      {"no list name", Q, {}, [] { return TRef<TQXAction>(Op<TQXListClearAction>("")); }, false, {},
       {"List name is not set"}, {}, "-"},
  };
  for (const TCase& c : cases) {
    // A new project for each row keeps the rows independent. V starts as "seed", so a row can show
    // both that a value was stored and that a failed action left V alone.
    TListProject lp(c.type, c.before);
    AddVariable(lp.P, "V", "seed");
    auto ctx = lp.Run(c.make(), c.result);
    Strings info = ctx->Messages(TStatusTag::Information);
    info.erase(std::remove_if(info.begin(), info.end(), [](const std::string& s) { return s == "Queue [Work] defined"; }),
               info.end());
    EXPECT_EQ(info, c.info) << c.what;
    Strings errors = ctx->Messages(TStatusTag::Error);
    if (c.what == "push undefined") {
      // For this row only the number of errors is checked, not the text, so its errors column
      // stays empty and must not be compared.
      EXPECT_EQ(errors.size(), 1u) << c.what;
    } else {
      EXPECT_EQ(errors, c.errors) << c.what;
    }
    // The contents are compared for failing rows too, which shows that a refused operation, such
    // as an insert at index 9, changes nothing.
    EXPECT_EQ(lp.Items(), c.after) << c.what;
    if (c.variable != "-") {
      EXPECT_EQ(VariableText(lp.P, "V"), c.variable) << c.what;
    }
  }
}

// The text names the list's type and name, which the action looks up through its project. That is
// why each one gets a parent first, and why an unknown list falls back to the general "Stack/Queue
// Pop".
TEST(StackQueueActions, Descriptions) {
  EnsureBuiltIns();
  TListProject lp(TQXListType::ltStack);
  auto push = Op<TQXListPushAction>();
  push->SetParent(Root(lp.P));
  EXPECT_EQ(push->GetDescription(), "Push items on Stack [Work]");
  auto contains = Op<TQXListContainsAction>();
  contains->SetParent(Root(lp.P));
  EXPECT_EQ(contains->GetDescription(), "Stack Contains [Work]");
  auto unknown = Op<TQXListPopAction>("Nope");
  unknown->SetParent(Root(lp.P));
  EXPECT_EQ(unknown->GetDescription(), "Stack/Queue Pop");
  auto iterator = MakeObject<TStackQueueIteratorAction>();
  iterator->ListName = "Work";
  iterator->SetParent(Root(lp.P));
  EXPECT_EQ(iterator->GetDescription(), "Iterate Stack [Work]");
  EXPECT_EQ(lp.Define->GetDescription(), "Define stack [Work]");
}

// Inside an asynchronous branch the pop waits for an item, polling the list
// without holding it; outside one it never waits.
TEST(StackQueueActions, WaitingPopInAnAsyncBranch) {
  EnsureBuiltIns();
  TListProject lp;
  AddVariable(lp.P, "V");
  // With a fake clock the pop's waiting takes no real time, and the callback lets the test act at
  // an exact poll.
  auto clock = std::make_shared<TFakeWaitClock>(/*startMs=*/0);
  int polls = 0;
  clock->OnWait = [&] {
    if (++polls == 3) {
      // Another branch pushes meanwhile: the list is not held now.
      std::thread pusher([&] {
        auto push = Op<TQXListPushAction>();
        push->Item = "late";
        lp.Run(TRef<TQXAction>(push), true);
      });
      // Joining inside the callback puts the item in the list before the pop looks again, so it
      // succeeds after exactly 3 polls. If the pop held the list while waiting, the push could not
      // finish and this join would hang.
      pusher.join();
    }
  };
  auto pop = Op<TQXListPopAction>();
  pop->WaitTime = 2;
  pop->SaveToVariable = "V";
  pop->SetClock(clock);
  auto ctx = lp.Run(TRef<TQXAction>(pop), true, /*async=*/true);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(VariableText(lp.P, "V"), "late");
  EXPECT_EQ(ctx->Messages(TStatusTag::Information), Strings{"Item popped: late"});

  // Nobody pushes: the budget of 2 seconds runs out after 200 polls.
  polls = 0;
  clock->OnWait = [&] { ++polls; };
  // The same pop action runs again, and its budget starts anew and is not reduced by the first
  // run. The list is empty once more because "late" was taken, and 200 polls in 2 seconds means 10
  // ms for each.
  ctx = lp.Run(TRef<TQXAction>(pop), false, /*async=*/true);
  EXPECT_EQ(polls, 200);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error),
            (Strings{"Pop operation failed", "Timeout occured while waiting on the list"}));
}

// Every stack/queue action through the real engine, in one run.
TEST(StackQueueActions, AllActionsThroughTheEngine) {
  EnsureBuiltIns();
  TTestProject p;
  AddVariable(p, "V");
  AddVariable(p, "Seen");
  auto define = AddTo<TQXListDefineAction>(Root(p));
  define->SetListName("Jobs");
  // Actions run in the order they are added here, and the expected messages depend on it. The push
  // gives A, B; the insert at 0 makes it Z, A, B; the count is 3; the pop removes Z and leaves A
  // and B to the iterator.
  auto push = AddTo<TQXListPushAction>(Root(p));
  push->ListName = "Jobs";
  push->Item = "A\r\nB";
  push->AddMultipleItems = true;
  auto insert = AddTo<TQXListInsertAction>(Root(p));
  insert->ListName = "Jobs";
  insert->Item = "Z";
  insert->Index = "0";
  auto peek = AddTo<TQXListPeekAction>(Root(p));
  peek->ListName = "Jobs";
  auto count = AddTo<TQXListGetCountAction>(Root(p));
  count->ListName = "Jobs";
  count->SaveToVariable = "V";
  auto contains = AddTo<TQXListContainsAction>(Root(p));
  contains->ListName = "Jobs";
  contains->ContainsValue = "b";
  contains->FailIfCondition = TListContainsFailCondition::lcFailIfNotContains;
  auto log = AddTo<TQXListLogItemsAction>(Root(p));
  log->ListName = "Jobs";
  auto pop = AddTo<TQXListPopAction>(Root(p));
  pop->ListName = "Jobs";
  auto isEmpty = AddTo<TQXListIsEmptyAction>(Root(p));
  isEmpty->ListName = "Jobs";
  auto iterator = AddTo<TStackQueueIteratorAction>(Root(p));
  iterator->ListName = "Jobs";
  iterator->QXVariable = "V";
  // As a child of the iterator this runs once per item, after V received that item. Seen therefore
  // records both the items and their order.
  auto append = AddTo<TAppendToVariableAction>(TRef<IQXAction>(iterator));
  append->VariableName = "Seen";
  append->NewValue = "<%V%>";
  auto clear = AddTo<TQXListClearAction>(Root(p));
  clear->ListName = "Jobs";
  auto empty = AddTo<TQXListIsEmptyAction>(Root(p));
  empty->ListName = "Jobs";
  // The iterator and the clear before it must have emptied the list, or this last action fails and
  // the whole run with it.
  empty->FailIfCondition = TListEmptyFailCondition::lfFailIfNotEmpty;

  // The recorder must be attached before the run starts, or the messages of the first actions
  // would be missed.
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  const std::string lines = Join(rec.Lines());
  EXPECT_TRUE(host.Runner.RunResult()) << lines;
  for (const char* expected :
       {"Queue [Jobs] defined", "Pushed: 2 items", "Added (at index 0): Z", "Item peeked: Z", "Items in Queue: 3",
        "Queue contains : b", "Z\r\nA\r\nB", "Item popped: Z", "Queue is not empty", "Stack/Queue is empty.",
        "Queue cleared", "Queue is empty"})
    EXPECT_TRUE(Has(lines, expected)) << expected << "\n" << lines;
  // Z is missing because the pop took it before the iterator started.
  EXPECT_EQ(VariableText(p, "Seen"), "<A><B>");
  EXPECT_TRUE(define->GetListObject()->IsEmpty());
}

TEST(StackQueueIterator, EmptyListAndErrors) {
  EnsureBuiltIns();
  struct TCase {
    std::string list, variable;
    bool failIfNone;
    bool result;
    Strings errors;
  };
  // An empty list alone is no error; it fails only when iterations are demanded. A missing list
  // name, a missing variable name and an unknown list fail even without that setting.
  const TCase cases[] = {
      {"Work", "V", false, true, {}},
      {"Work", "V", true, false, {"No iterations done and Fail if no Iterations is set."}},
      {"", "V", false, false, {"The Stack/Queue name hasn't been set."}},
      {"Work", "", false, false, {"The Variable name hasn't been set."}},
      {"Nope", "V", false, false, {"Stack/Queue object not found: Nope"}},
  };
  for (const TCase& c : cases) {
    TListProject lp;
    AddVariable(lp.P, "V");
    auto it = MakeObject<TStackQueueIteratorAction>();
    it->ListName = c.list;
    it->QXVariable = c.variable;
    it->FailIfNoIterations = c.failIfNone;
    auto ctx = lp.Run(TRef<TQXAction>(it), c.result);
    EXPECT_EQ(ctx->Messages(TStatusTag::Error), c.errors) << c.list << c.variable;
  }
  // Exit Loop ends the pass; the next run of the iterator starts afresh.
  TListProject lp(TQXListType::ltQueue, {"A", "B"});
  AddVariable(lp.P, "V");
  auto it = MakeObject<TStackQueueIteratorAction>();
  it->ListName = "Work";
  it->QXVariable = "V";
  lp.Run(TRef<TQXAction>(it), true);
  EXPECT_EQ(VariableText(lp.P, "V"), "A");
  it->ExitLoop();
  TQXNextAction next = TQXNextAction::naNone;
  // Leaving the loop means that no further action is requested after the children, although "B" is
  // still in the list.
  it->GetNextActionSource(TQXNextActionSourceState::nsAfterChildren, next);
  EXPECT_EQ(next, TQXNextAction::naNone);
  lp.Run(TRef<TQXAction>(it), true);
  // No child runs, so the iterator takes the next item at once.
  next = TQXNextAction::naFirstChild;
  // The value starts as naFirstChild, so the iterator has to replace it. With naSelf it asks to be
  // run again itself, as there is no child whose end could trigger the next pass.
  it->GetNextActionSource(TQXNextActionSourceState::nsBeforeChildren, next);
  EXPECT_EQ(next, TQXNextAction::naSelf);
  EXPECT_EQ(VariableText(lp.P, "V"), "B");
}

// An iterator whose body has nothing to run (no children, or comments only)
// still drains its list, as a For loop with an empty body runs all its passes.
TEST(StackQueueIterator, BodyWithNothingToRunDrainsTheList) {
  EnsureBuiltIns();
  for (bool commentOnly : {false, true}) {
    TListProject lp;
    AddVariable(lp.P, "V");
    auto push = AddTo<TQXListPushAction>(Root(lp.P));
    push->ListName = "Work";
    push->Item = "A\r\nB\r\nC";
    push->AddMultipleItems = true;
    auto it = AddTo<TStackQueueIteratorAction>(Root(lp.P));
    it->ListName = "Work";
    it->QXVariable = "V";
    if (commentOnly) AddTo<TCommentAction>(TRef<IQXAction>(it));
    // Placed after the iterator, the count shows that the run goes on once the loop is done and
    // that nothing is left in the list.
    auto count = AddTo<TQXListGetCountAction>(Root(lp.P));
    count->ListName = "Work";
    TChannelRecorder rec(lp.P.App->GetActionMessageChannel());
    TTestHost host(lp.P);
    host.RunToEnd();
    rec.WaitFor("1402");
    const std::string lines = Join(rec.Lines());
    EXPECT_TRUE(host.Runner.RunResult()) << lines;
    // One pass per item, and the one that finds the list empty.
    EXPECT_EQ(Occurrences(lines, "141E ActionStart " + it->GetObjectID()), 4u) << lines;
    EXPECT_TRUE(Has(lines, "Stack/Queue is empty.")) << lines;
    EXPECT_TRUE(Has(lines, "Items in Queue: 0")) << lines;
    // The final pass finds nothing and must not overwrite V, which still holds the last item.
    EXPECT_EQ(VariableText(lp.P, "V"), "C") << lines;
    EXPECT_TRUE(lp.Items().empty()) << commentOnly;
  }
}

// A waiting pop in one branch of an asynchronous group receives what the
// other branch pushes.
TEST(StackQueueActions, BranchesShareAList) {
  EnsureBuiltIns();
  TTestProject p;
  AddVariable(p, "Got");
  auto define = AddTo<TQXListDefineAction>(Root(p));
  define->SetListName("Mail");
  TRef<IQXList> list = define->GetListObject();
  // The group's two children are its branches: the pop, and the sender that first waits and then
  // pushes.
  auto group = AddTo<TQXParallelGroupAction>(Root(p));
  auto pop = AddTo<TQXListPopAction>(TRef<IQXAction>(group));
  pop->ListName = "Mail";
  pop->WaitTime = 2;
  pop->SaveToVariable = "Got";
  auto clock = std::make_shared<TFakeWaitClock>(/*startMs=*/0);
  TEvent polling;
  // The pop's time stands still until the other branch pushed.
  clock->OnWait = [&] {
    // The signal must come before the loop. The sender pushes only after it, so waiting for an
    // item first would block both branches forever. It also ensures that the pop has already met
    // an empty list when the push happens.
    polling.SetEvent();
    while (list->IsEmpty()) std::this_thread::yield();
  };
  pop->SetClock(clock);
  auto sender = AddTo<TGroupAction>(TRef<IQXAction>(group));
  auto wait = p.Add("waits");
  wait->SetParent(TRef<IQXAction>(sender));
  // Holds the sender back until the pop is polling. Any outcome other than a signal makes this
  // step fail, so the test cannot pass without a real wait. The event is captured by reference and
  // has to outlive the run.
  wait->Work = [&](TProbeAction&) { return polling.WaitFor() == TWaitResult::wrSignaled; };
  auto push = AddTo<TQXListPushAction>(TRef<IQXAction>(sender));
  push->ListName = "Mail";
  push->Item = "hello";
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  const std::string lines = Join(rec.Lines());
  EXPECT_TRUE(host.Runner.RunResult()) << lines;
  EXPECT_EQ(VariableText(p, "Got"), "hello");
  EXPECT_TRUE(Has(lines, "Item popped: hello")) << lines;
}
