// Action lists and their collection, the root action, parameters, passed
// values and dependencies.
#include <gtest/gtest.h>

#include "Core/ActionLists/ActionListsTestSupport.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Builds a project with its lists in the order the tests need. The TListsProject constructor
// leaves Lists unassigned, so the collection is resolved here and tied to the project before
// Reset; the Default list that Reset makes can then place its parameters under the project's
// namespace.
TRef<TListsProject> NewProject() {
  auto project = MakeObject<TListsProject>();
  project->Lists = TCoreIoC::Resolve<ITargetCollection>();
  project->Lists->SetProject(TRef<IQXProject>(project.Get()));
  project->Lists->Reset();
  return project;
}

}  // namespace

TEST(ActionListCollection, ResetLeavesOneMainDefaultList) {
  auto project = NewProject();
  TRef<ITargetCollection> lists = project->Lists;
  ASSERT_EQ(lists->GetCount(), 1);
  TRef<ITarget> start = lists->GetStartActionList();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->GetListName(), "Default");
  EXPECT_TRUE(start->GetIsMain());
  // The target ID starts out equal to the list's own ID. SetTargetID can set the two apart later.
  EXPECT_EQ(start->GetTargetID(), start->GetID());
  // The list belongs to the project: its parameters sit under the project's
  // namespace and its actions reach the project.
  EXPECT_EQ(start->GetParameters()->GetParentNamespace().Get(), project->Variables.Get());
  // GetProject returns an interface pointer, so the project is cast to IQXProject before the
  // addresses are compared. With several base classes, the address of the whole object and that of
  // one base may differ.
  EXPECT_EQ(start->GetRootAction()->GetProject().Get(), static_cast<IQXProject*>(project.Get()));
  EXPECT_EQ(start->GetParameters()->GetName(), "TargetParameters");
  EXPECT_EQ(start->GetParameters()->GetNameSpaceScope(), TVariableScope::vtParameters);

  TRef<ITarget> build = lists->AddNewActionList("Build");
  // The name check ignores letter case, so "BUILD" collides with "Build", and the message spells
  // the name as it was asked for. The count of 2 below shows that the refused call added nothing.
  EXPECT_EQ(KestroTest::MessageOf([&] { lists->AddNewActionList("BUILD"); }),
            "Exception: Action List : [BUILD] already exists");
  EXPECT_EQ(lists->GetCount(), 2);
  EXPECT_EQ(lists->GetListByName("build").Get(), build.Get());
  // An unknown name gives null, not an exception, so callers have to test the result.
  EXPECT_EQ(lists->GetListByName("nope").Get(), nullptr);
  // Default stood at 0 and Build at 1. After the swap index 0 gives Build, and removing Build
  // leaves Default as the one list.
  lists->Swap(0, 1);
  EXPECT_EQ(lists->GetListByIndex(0).Get(), build.Get());
  lists->RemoveActionList(build);
  EXPECT_EQ(lists->GetCount(), 1);
}

TEST(ActionListCollection, TargetIDLookupIgnoresCaseAndNeedsFixUpAfterAChange) {
  auto project = NewProject();
  TRef<ITarget> list = project->Lists->AddNewActionList("A");
  list->SetTargetID("{0000000A-0000-0000-0000-00000000000A}");
  // The lookup sees a new target ID once FixUpIds has run. The list holds the ID with a capital A
  // and is found by the same ID with a small a.
  project->Lists->FixUpIds();
  EXPECT_EQ(project->Lists->GetListByTargetID("{0000000a-0000-0000-0000-00000000000a}").Get(), list.Get());
  // A copy is kept because GetTargetID answers with the new ID after the next call.
  std::string old = list->GetTargetID();
  list->SetTargetID("{0000000B-0000-0000-0000-00000000000B}");
  // Between SetTargetID and FixUpIds the list is found by neither its old ID nor its new one. Code
  // that changes an ID must call FixUpIds before it looks the list up again.
  EXPECT_EQ(project->Lists->GetListByTargetID(old).Get(), nullptr);
  EXPECT_EQ(project->Lists->GetListByTargetID(list->GetTargetID()).Get(), nullptr);
  project->Lists->FixUpIds();
  EXPECT_EQ(project->Lists->GetListByTargetID(list->GetTargetID()).Get(), list.Get());
}

TEST(ActionListCollection, ReadingMakesADefaultListTheFirstAndMain) {
  // Besides giving the collection used further down, this registers the classes that the round
  // trip needs.
  auto project = NewProject();
  // This collection is never Reset, so it holds just the two lists added here. "default" goes in
  // second, so that finding it at index 0 after reading shows that it was moved.
  TRef<ITargetCollection> source = TCoreIoC::Resolve<ITargetCollection>();
  source->AddNewActionList("Build");
  source->AddNewActionList("default");
  std::string text = KSXMLText(source.As<ISerializable>());

  TRef<ISerializable> read = KSXMLRoundTrip(source.As<ISerializable>(), nullptr);
  TRef<ITargetCollection> lists = read.As<ITargetCollection>();
  ASSERT_TRUE(lists) << text;
  ASSERT_EQ(lists->GetCount(), 2);
  // The match with the Default list ignores letter case, but the stored spelling is kept.
  EXPECT_EQ(lists->GetListByIndex(0)->GetListName(), "default");
  EXPECT_TRUE(lists->GetListByIndex(0)->GetIsMain());
  EXPECT_EQ(lists->GetListByIndex(1)->GetListName(), "Build");

  // Reading a Default list into a collection that has one replaces it.
  TRef<ISerializable> other = TCoreIoC::Resolve<ITargetCollection>().As<ISerializable>();
  TRef<ITargetCollection> into = project->Lists;
  into->AddChildObject(TRef<ISerializable>(lists->GetListByIndex(0).Get()));
  // NewProject had already made a "Default" here. The count stays at 1, and the small "d" below
  // tells that the list that was read is the one that remained.
  EXPECT_EQ(into->GetCount(), 1);
  EXPECT_EQ(into->GetListByIndex(0)->GetListName(), "default");

  TRef<IQXAction> notAList = MakeObject<TPlainTestAction>();
  // The refusal names the object's class, so the message stays the same whatever description the
  // action has.
  EXPECT_EQ(KestroTest::MessageOf([&] { into->AddChildObject(notAList.As<ISerializable>()); }),
            "Exception: Attempting to add TPlainTestAction to ActionListCollection");
}

TEST(ActionList, StoredFormChildrenAndOldRoot) {
  auto project = NewProject();
  TRef<ITarget> list = project->Lists->GetStartActionList();
  // Without parameters and dependencies the root action is the only child.
  std::vector<std::string> children;
  list->GetChildren([&](const TRef<ISerializable>& c) { children.push_back(GetSerializeName(c->GetImplementation())); });
  EXPECT_EQ(children, std::vector<std::string>{"rootaction"});

  // A plain action read as the root gives its children to a new root action.
  TRef<TTarget> loaded = MakeObject<TTarget>();
  // The old root is an ordinary action with two children, to be handed in where a root action is
  // expected.
  TRef<TPlainTestAction> oldRoot = MakeObject<TPlainTestAction>();
  AddAction<TPlainTestAction>(oldRoot, "one");
  AddAction<TPlainTestAction>(oldRoot, "two");
  loaded->AddChildObject(oldRoot.As<ISerializable>());
  // The children are added first and Loaded is called after them; the root is examined once both
  // steps are done.
  loaded->Loaded();
  TRef<IQXAction> root = loaded->GetRootAction();
  // The cast gives null for an object without IRootAction, which tells the new root from the plain
  // action that was read.
  ASSERT_TRUE(root.As<IRootAction>());
  ASSERT_EQ(root->GetChildActionCount(), 2);
  EXPECT_EQ(root->GetChildAction(0)->GetDescription(), "one");
  EXPECT_EQ(root->GetChildAction(1)->GetDescription(), "two");
  // The two actions were moved and not copied, so the old root is left without children.
  EXPECT_EQ(oldRoot->GetChildActionCount(), 0);
}

TEST(ActionList, KSXMLRoundTripKeepsParametersDependenciesAndActions) {
  auto project = NewProject();
  TRef<ITarget> list = project->Lists->AddNewActionList("Build");
  TRef<ITargetParameter> count = list->GetParameters()->AddNewParameter("Count");
  count->SetParamType(TTargetParamType::paInteger);
  count->SetDefaultValue("3");
  count->SetDisplayOrder(2);
  TRef<ITargetParamValueList> values = MakeObject<TTargetParamValueList>();
  values->AddParamValue("X", "1");
  // The two flags are ResetDependencyChain and Enabled, in that order. They get different values
  // so that a swap in writing or reading would show below.
  list->GetDependencies()->Add("{DEP}", values, true, false);
  AddAction<TPlainTestAction>(list->GetRootAction(), "step");
  std::string text = KSXMLText(list.As<ISerializable>());

  TRef<ITarget> back = KSXMLRoundTrip(list.As<ISerializable>(), project.As<ISerializable>()).As<ITarget>();
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->GetTargetID(), list->GetTargetID());
  EXPECT_EQ(back->GetListName(), "Build");
  // Parameter names are looked up without regard to letter case: "count" finds "Count".
  TRef<ITargetParameter> p = back->GetParameters()->GetParamByName("count");
  ASSERT_TRUE(p) << text;
  EXPECT_EQ(p->GetParamType(), TTargetParamType::paInteger);
  // The test never set the variable type. It follows from paInteger, and has to do so after
  // reading too.
  EXPECT_EQ(p->GetVariableType(), TVariableType::btInteger);
  EXPECT_EQ(p->GetVariableScope(), TVariableScope::vtParameters);
  EXPECT_EQ(p->GetDefaultValue(), "3");
  EXPECT_EQ(p->GetDisplayOrder(), 2);
  ASSERT_EQ(back->GetDependencies()->GetCount(), 1);
  TRef<ITargetDependency> d = back->GetDependencies()->GetItem(0);
  EXPECT_EQ(d->GetTargetID(), "{DEP}");
  EXPECT_TRUE(d->GetResetDependencyChain());
  EXPECT_FALSE(d->GetEnabled());
  ASSERT_EQ(d->GetParams()->GetCount(), 1);
  EXPECT_EQ(d->GetParams()->GetParameterValueItem(0)->GetValue(), "1");
  ASSERT_EQ(back->GetRootAction()->GetChildActionCount(), 1);
  EXPECT_EQ(back->GetRootAction()->GetChildAction(0)->GetDescription(), "step");
  // The root action itself is not counted, so a list with one step gives 1.
  EXPECT_EQ(back->GetActionCount(), 1);
}

TEST(ActionList, CloneHasNewIDsSameOriginsAndResetStatus) {
  auto project = NewProject();
  TRef<ITarget> list = project->Lists->GetStartActionList();
  list->GetParameters()->AddNewParameter("P");
  TRef<TPlainTestAction> a = AddAction<TPlainTestAction>(list->GetRootAction(), "a");
  AddAction<TPlainTestAction>(a, "b");
  // This namespace differs from the project's, so the parent check below can tell which of the two
  // the copy's parameters were placed under.
  TRef<IVariableNameSpace> runNS = TCoreIoC::Resolve<IVariableNameSpace>();
  TRef<ITarget> copy = list->Clone(nullptr, runNS);
  // Copy and original share the target ID, so one lookup by ID could mean either of them. The copy
  // is not main although the original is.
  EXPECT_EQ(copy->GetTargetID(), list->GetTargetID());
  EXPECT_EQ(copy->GetListName(), "Default");
  EXPECT_FALSE(copy->GetIsMain());
  EXPECT_EQ(copy->GetParameters()->GetName(), "ClonedTargetParameters");
  EXPECT_EQ(copy->GetParameters()->GetParentNamespace().Get(), runNS.Get());
  EXPECT_TRUE(copy->GetParameters()->GetParamByName("P"));
  EXPECT_NE(copy->GetParameters().Get(), list->GetParameters().Get());
  // The count takes in the whole tree below the root: "a" and its child "b" make 2, though the
  // root has a single direct child.
  ASSERT_EQ(copy->GetActionCount(), 2);
  TRef<IQXAction> ca = copy->GetRootAction()->GetChildAction(0);
  // An action in the copy gets an object ID of its own but carries over the original ID. That
  // shared value leads from an action in the list to its counterpart in the copy, as
  // FindActionByOriginalID does below.
  EXPECT_NE(ca->GetObjectID(), a->GetObjectID());
  EXPECT_EQ(ca->GetOriginalActionID(), a->GetOriginalActionID());
  EXPECT_EQ(copy->FindActionByOriginalID(a->GetOriginalActionID()).Get(), ca.Get());
  EXPECT_EQ(copy->FindActionByDescription("b")->GetDescription(), "b");
  // The copy's root action gives out the copy's own parameters as its namespace, and their parent
  // is runNS. The source list's parameters play no part.
  EXPECT_EQ(copy->GetRootAction()->GetVariableNameSpace().Get(), static_cast<IVariableNameSpace*>(copy->GetParameters().Get()));
}

TEST(ActionListCollection, PushedCopyIsFoundAndTheOriginalIsWritten) {
  auto project = NewProject();
  TRef<ITarget> list = project->Lists->GetStartActionList();
  AddAction<TPlainTestAction>(list->GetRootAction(), "original");
  TRef<ITarget> copy = list->Clone(nullptr, project->Variables);
  copy->GetRootAction()->GetChildAction(0)->SetDescription("copy");
  project->Lists->PushTarget(copy);
  // While pushed, the copy hides the original under the target ID they share. GetChildren below
  // still yields the original, so pushing a copy does not change what is stored.
  EXPECT_EQ(project->Lists->GetListByTargetID(list->GetTargetID()).Get(), copy.Get());
  std::vector<TRef<ISerializable>> written;
  project->Lists->GetChildren([&](const TRef<ISerializable>& c) { written.push_back(c); });
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].Get(), list.As<ISerializable>().Get());
  project->Lists->PopTarget(copy);
  EXPECT_EQ(project->Lists->GetListByTargetID(list->GetTargetID()).Get(), list.Get());
  // Each PopTarget needs a PushTarget of its own; popping the same copy a second time fails an
  // assertion.
  EXPECT_THROW(project->Lists->PopTarget(copy), EAssertionFailed);
}

TEST(RootAction, NamespaceLinkIsWeakAndReachesOwners) {
  auto project = NewProject();
  TRef<ITarget> list = project->Lists->GetStartActionList();
  TRef<IQXAction> root = list->GetRootAction();
  TRef<TGroupTestAction> g1 = AddAction<TGroupTestAction>(root);
  TRef<TPlainTestAction> plain = AddAction<TPlainTestAction>(root);
  // g2 sits below an action without a namespace and g3 below another owner. Their counts show that
  // the walk passes through plain actions and does not stop at the first owner it meets.
  TRef<TGroupTestAction> g2 = AddAction<TGroupTestAction>(plain);
  TRef<TGroupTestAction> g3 = AddAction<TGroupTestAction>(g2);
  TRef<IVariableNameSpace> ns = TCoreIoC::Resolve<IVariableNameSpace>();
  root.As<IRootAction>()->SetVariableNameSpace(ns);
  // A count of exactly 1 also shows that attaching the actions to their parents did not trigger
  // the update.
  EXPECT_EQ(g1->Updates, 1);
  EXPECT_EQ(g2->Updates, 1);
  EXPECT_EQ(g3->Updates, 1);
  EXPECT_EQ(root->GetVariableNameSpace().Get(), ns.Get());
  ns = nullptr;  // the root action does not keep it alive
  // Once the linked namespace is gone, the root action falls back to the project's namespace
  // instead of giving null.
  EXPECT_EQ(root->GetVariableNameSpace().Get(), project->Variables.Get());
}

TEST(Parameters, TypeFixesVariableTypeAndScopeStaysParameters) {
  EnsureActionListTypes();
  TRef<TTargetParametersCollection> params = MakeObject<TTargetParametersCollection>();
  TRef<ITargetParameter> p = params->AddNewParameter("B");
  // A new parameter is a string until its type is set.
  EXPECT_EQ(p->GetParamType(), TTargetParamType::paString);
  EXPECT_EQ(p->GetVariableType(), TVariableType::btString);
  struct Case {
    TTargetParamType Param;
    TVariableType Var;
  };
  for (Case c : {Case{TTargetParamType::paInteger, TVariableType::btInteger},
                 Case{TTargetParamType::paFloat, TVariableType::btDouble},
                 Case{TTargetParamType::paBoolean, TVariableType::btBoolean},
                 Case{TTargetParamType::paDateTime, TVariableType::btDateTime}}) {
    // Setting the parameter type sets the variable type along with it. The same parameter is used
    // for each case, so it leaves the loop as paDateTime, the type the clone is checked for below.
    p->SetParamType(c.Param);
    EXPECT_EQ(p->GetVariableType(), c.Var);
  }
  // The call raises no error but has no effect: a parameter's scope stays vtParameters.
  p->SetVariableScope(TVariableScope::vtProject);
  EXPECT_EQ(p->GetVariableScope(), TVariableScope::vtParameters);
  p->SetReturnValueToVariable("R");
  p->SetDisplayOrder(4);
  TRef<ITargetParameter> clone = p->Clone().As<ITargetParameter>();
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetName(), "B");
  EXPECT_EQ(clone->GetParamType(), TTargetParamType::paDateTime);
  EXPECT_EQ(clone->GetReturnValueToVariable(), "R");
  EXPECT_EQ(clone->GetDisplayOrder(), 4);
  params->RemoveParam(p);
  EXPECT_EQ(params->GetCount(), 0);
  // Removing null has to pass without an exception, here on a collection that is already empty.
  params->RemoveParam(nullptr);
}

TEST(ParamValues, ExactNamesSharedApplyAndRoundTrip) {
  EnsureActionListTypes();
  TRef<TTargetParamValueList> values = MakeObject<TTargetParamValueList>();
  values->AddParamValue("Count", "1");
  // The arguments are the name, the value and the name of the output variable.
  values->Add(MakeObject<TTargetParamValue>("Name", "x", "Out"));
  // Unlike parameters, passed values are found by the exact letter case of their name, so "count"
  // misses "Count".
  EXPECT_EQ(values->IndexOfName("count"), -1);
  EXPECT_EQ(values->IndexOfName("Name"), 1);
  TRef<TTargetParamValueList> other = MakeObject<TTargetParamValueList>();
  other->Apply(values);
  // Apply puts the same value objects into the other list, so a change made through one list shows
  // in both.
  EXPECT_EQ(other->GetParameterValueItem(1).Get(), values->GetParameterValueItem(1).Get());
  TRef<ITargetParamValueList> back = KSXMLRoundTrip(values.As<ISerializable>(), nullptr).As<ITargetParamValueList>();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->GetCount(), 2);
  EXPECT_EQ(back->GetParameterValueItem(1)->GetOutVariableName(), "Out");
  // Two values make 0 and 1 the valid indexes. The first one past them throws instead of giving
  // null.
  EXPECT_THROW(back->GetParameterValueItem(2), EArgumentOutOfRangeException);
}

TEST(Dependencies, IndexOfIgnoresCaseAndCloneSharesValues) {
  EnsureActionListTypes();
  TRef<TTargetDependencies> deps = MakeObject<TTargetDependencies>();
  TRef<ITargetParamValueList> values = MakeObject<TTargetParamValueList>();
  values->AddParamValue("A", "1");
  deps->Add("{AB}", values, false, true);
  // A dependency may be added without any values.
  deps->Add("{CD}", nullptr, true, true);
  EXPECT_EQ(deps->IndexOf("{cd}"), 1);
  EXPECT_EQ(deps->IndexOf("{XX}"), -1);
  TRef<ITargetDependencies> clone = deps->Clone();
  ASSERT_EQ(clone->GetCount(), 2);
  // Clone makes new dependencies but shares the value objects inside them, so editing a value
  // through the clone changes the source as well.
  EXPECT_NE(clone->GetItem(0).Get(), deps->GetItem(0).Get());
  EXPECT_EQ(clone->GetItem(0)->GetParams()->GetParameterValueItem(0).Get(),
            deps->GetItem(0)->GetParams()->GetParameterValueItem(0).Get());
  TRef<TTargetDependencies> assigned = MakeObject<TTargetDependencies>();
  assigned->Assign(deps);
  // Assign goes further than Clone and shares the dependencies themselves. That is why Delete can
  // be given an item taken from deps: the object at index 0 is in both collections.
  EXPECT_EQ(assigned->GetItem(1).Get(), deps->GetItem(1).Get());
  assigned->Delete(deps->GetItem(0));
  EXPECT_EQ(assigned->GetCount(), 1);
}

// What a host asks of the lists a run is to run. Once the run has ended: a
// list with something to run (an enabled action or dependency) of which
// nothing started is named, once, whatever the engine's result said; a
// list counts as started by its own start or a dependency's. Before it: why
// a list that holds something has nothing to run.
TEST(ActionListRuns, ListsThatDidNotStartAndListsWithNothingToRun) {
  auto project = NewProject();
  TRef<ITargetCollection> lists = project->Lists;
  TRef<ITarget> work = lists->AddNewActionList("Work");
  AddAction<TPlainTestAction>(work->GetRootAction(), "step");
  TRef<ITarget> stage = lists->AddNewActionList("Stage");
  AddAction<TPlainTestAction>(stage->GetRootAction(), "stage");
  TRef<ITarget> all = lists->AddNewActionList("All");
  // All has no action of its own; an enabled dependency is enough for it to have something to run.
  all->GetDependencies()->Add(stage->GetTargetID(), nullptr, false, /*enabled=*/true);
  TRef<ITarget> idle = lists->AddNewActionList("Idle");
  AddAction<TPlainTestAction>(idle->GetRootAction(), "off")->SetEnabled(false);
  idle->GetDependencies()->Add(stage->GetTargetID(), nullptr, false, /*enabled=*/false);
  TRef<ITarget> off = lists->AddNewActionList("Off");
  off->GetDependencies()->Add(stage->GetTargetID(), nullptr, false, /*enabled=*/false);
  TRef<ITarget> empty = lists->AddNewActionList("Empty");
  // Work is asked for twice to show that it is named once. Stage is left out, though All depends
  // on it.
  const std::vector<TRef<ITarget>> asked = {work, all, idle, off, empty, work};

  // Idle and Off hold nothing enabled and Empty holds nothing at all, so none of the three is
  // reported as not started.
  EXPECT_EQ(ListsThatDidNotStart(asked, lists), (std::vector<std::string>{"\"Work\"", "\"All\""}));
  // This counts as a start of Stage. All drops out of the answer through its dependency, while
  // Work stays in until its own start.
  stage->IncRunInstance();
  EXPECT_EQ(ListsThatDidNotStart(asked, lists), (std::vector<std::string>{"\"Work\""}));
  work->IncRunInstance();
  EXPECT_TRUE(ListsThatDidNotStart(asked, lists).empty());

  EXPECT_TRUE(IsEmptyList(empty));
  // A disabled dependency still counts as content, so Off is not empty. This is the difference
  // between Off, which gets a reason below, and Empty, which gets none.
  EXPECT_FALSE(IsEmptyList(off));
  // The reason names just what a list holds: Idle has an action and a dependency, Off a dependency
  // alone. The reasons follow the order of the lists asked about and are joined by a semicolon.
  EXPECT_EQ(NothingToRun(asked),
            "the action list \"Idle\" has nothing to run: its actions are comments or disabled, and its dependencies "
            "are disabled; the action list \"Off\" has nothing to run: its dependencies are disabled");
  EXPECT_EQ(NothingToRun({work, all, empty}), "");
}
