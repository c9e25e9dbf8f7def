// Run Action List through the run engine: a nested list after the caller's
// dependencies, errors for a missing or empty list, stop inside the called
// list, parameters passed in.
#include <gtest/gtest.h>

#include <sstream>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitActionListAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.RunActionListAction.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

TRef<TRunActionListAction> AddCall(const TRef<IQXAction>& parent, const TRef<ITarget>& list) {
  auto a = AddTo<TRunActionListAction>(parent);
  a->SetActionListID(list ? list->GetTargetID() : "");
  return a;
}

}  // namespace

// The start list depends on B and calls C: B runs first (without the
// dependency lines of a nested call), then C inside the call.
TEST(RunActionList, DependenciesThenTheNestedList) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto lists = p.Project->GetActionLists();
  TRef<ITarget> b = lists->AddNewActionList("B");
  TRef<ITarget> c = lists->AddNewActionList("C");
  auto inB = p.Add("in B", false, b);
  auto inC = p.Add("in C", false, c);
  p.Default->GetDependencies()->Add(b->GetTargetID(), nullptr, false, true);
  auto call = AddCall(Root(p), c);
  bool result = false;
  std::string lines = RunProject(
      p, &result, {{inB->GetObjectID(), "InB"}, {inC->GetObjectID(), "InC"}, {call->GetObjectID(), "RAL"}});
  EXPECT_TRUE(result) << lines;
  EXPECT_EQ(lines,
            "1401 BuildStart auto=0 restart=0\n"
            "1405 LogTitle Unsaved Project\n"
            "1414 ListStart B instance=1\n"
            "141E ActionStart InB bsReady\n"
            "1423 Status Information Echo in B\n"
            "141F ActionEnd InB result=1 bsCompleted\n"
            "142A ChildrenDone InB result=1\n"
            "1415 ListEnd B result=1\n"
            "1414 ListStart Default instance=1\n"
            "141E ActionStart RAL bsReady\n"
            "1423 Status Information Running Action List : C\n"
            "1414 ListStart C instance=1\n"
            "141E ActionStart InC bsReady\n"
            "1423 Status Information Echo in C\n"
            "141F ActionEnd InC result=1 bsCompleted\n"
            "142A ChildrenDone InC result=1\n"
            "1415 ListEnd C result=1\n"
            "141F ActionEnd RAL result=1 bsCompleted\n"
            "142A ChildrenDone RAL result=1\n"
            "1415 ListEnd Default result=1\n"
            "1402 BuildEnd error= instance=0 result=1 stopped=0\n");
}

// A called list runs its dependencies inside the call before itself, also
// when it holds no action (or only a comment) but those dependencies: then
// nothing runs between its start and end, and it is no empty list, even for
// a call that fails on one.
TEST(RunActionList, CalledListRunsItsDependenciesFirstWithOrWithoutActions) {
  EnsureFlowEnvironment();
  for (const std::string holds : {"action", "nothing", "comment"}) {
    TTestProject p;
    auto lists = p.Project->GetActionLists();
    TRef<ITarget> b = lists->AddNewActionList("B");
    TRef<ITarget> c = lists->AddNewActionList("C");
    auto inB = p.Add("in B", false, b);
    auto inC = holds == "action" ? p.Add("in C", false, c) : nullptr;
    if (holds == "comment") p.AddComment(c);
    c->GetDependencies()->Add(b->GetTargetID(), nullptr, false, true);
    auto call = AddCall(Root(p), c);
    call->FailIfActionListEmpty = true;
    auto after = p.Add("after");
    std::vector<std::pair<std::string, std::string>> names = {
        {call->GetObjectID(), "RAL"}, {inB->GetObjectID(), "InB"}, {after->GetObjectID(), "After"}};
    if (inC) names.push_back({inC->GetObjectID(), "InC"});
    bool result = false;
    std::string lines = RunProject(p, &result, names);
    EXPECT_TRUE(result) << holds << "\n" << lines;
    std::string run;
    std::istringstream in(lines);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("1414", 0) == 0 || l.rfind("1415", 0) == 0 || l.rfind("141F", 0) == 0 || Has(l, "Echo"))
        run += l + "\n";
    EXPECT_EQ(run,
              "1414 ListStart Default instance=1\n"
              "1414 ListStart B instance=1\n"
              "1423 Status Information Echo in B\n"
              "141F ActionEnd InB result=1 bsCompleted\n"
              "1415 ListEnd B result=1\n"
              "1414 ListStart C instance=1\n" +
                  std::string(holds == "action" ? "1423 Status Information Echo in C\n"
                                                  "141F ActionEnd InC result=1 bsCompleted\n"
                                                : "") +
                  "1415 ListEnd C result=1\n"
                  "141F ActionEnd RAL result=1 bsCompleted\n"
                  "1423 Status Information Echo after\n"
                  "141F ActionEnd After result=1 bsCompleted\n"
                  "1415 ListEnd Default result=1\n")
        << holds;
  }
}

TEST(RunActionList, MissingEmptyAndFailingLists) {
  EnsureFlowEnvironment();
  struct TCase {
    // 0 none chosen, 1 unknown ID, 2 empty, 3 empty and must fail, 4 failing list, 5 a dependency of the
    // called list is missing, 6 an out variable the caller does not have
    int kind;
    bool result;
    const char* message;
  };
  const TCase cases[] = {
      {0, false, "1423 Status Error No Action List selected"},
      {1, false, "1423 Status Error Action List : {X} not found in project!"},
      {2, true, "1423 Status Information Action List Has No Actions"},
      {3, false, "1423 Status Error Action List Has No Actions"},
      {4, false, "1423 Status Error boom"},
      {5, false,
       "1423 Status Error Action List [{00000000-0000-0000-0000-0000000000AA}] not found in Action List Collection "
       "provided"},
      {6, false,
       "1423 Status Error Unable to set out variable [NoSuchVar]. [NoSuchVar] does not exist in ["},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    TRef<ITarget> other = p.Project->GetActionLists()->AddNewActionList("Other");
    if (c.kind == 4) p.Add("boom", true, other);
    if (c.kind >= 5) p.Add("in other", false, other);
    if (c.kind == 5) other->GetDependencies()->Add("{00000000-0000-0000-0000-0000000000AA}", nullptr, false, true);
    auto call = AddCall(Root(p), c.kind == 0 ? nullptr : other);
    if (c.kind == 1) call->SetActionListID("{X}");
    if (c.kind == 6) {
      other->GetParameters()->AddNewParameter("R");
      call->GetTargetParamValueList()->AddParamValue("R", "x");
      call->GetTargetParamValueList()->GetParameterValueItem(0)->SetOutVariableName("NoSuchVar");
    }
    call->FailIfActionListEmpty = c.kind == 3;
    p.Add("after");
    bool result = !c.result;
    std::string lines = RunProject(p, &result);
    EXPECT_EQ(result, c.result) << lines;
    EXPECT_TRUE(Has(lines, c.message)) << lines;
    EXPECT_EQ(Has(lines, "Echo after"), c.result) << lines;
    // A failed call is a failure, never a stop: nothing stopped the run.
    EXPECT_TRUE(Has(lines, "stopped=0\n")) << lines;
    EXPECT_EQ(Has(lines, "Echo in other"), c.kind == 6) << lines;
    if (c.kind == 4) {
      EXPECT_EQ(call->GetErrors(), "boom");
    }
    // The call's errors name the reason.
    // A dependency that cannot be resolved is an error escaping the call.
    EXPECT_EQ(Has(lines, "1423 Status Error An Unhandled Exception occured in Action : "), c.kind == 5) << lines;
    if (c.kind >= 5) {
      EXPECT_FALSE(call->GetErrors().empty());
      EXPECT_TRUE(Has(lines, "1423 Status Error " + call->GetErrors() + "\n")) << call->GetErrors();
    }
  }
}

// A Stop Run inside the called list stops the caller's list too, with the
// chosen result.
TEST(RunActionList, StopRunInsideTheCalledListStopsTheRun) {
  EnsureFlowEnvironment();
  for (bool chosen : {true, false}) {
    TTestProject p;
    TRef<ITarget> c = p.Project->GetActionLists()->AddNewActionList("C");
    AddTo<TQXStopBuildAction>(c->GetRootAction())->BuildResult = chosen;
    p.Add("not in C", false, c);
    AddCall(Root(p), c);
    p.Add("not after");
    bool result = !chosen;
    std::string lines = RunProject(p, &result);
    EXPECT_EQ(result, chosen) << lines;
    EXPECT_TRUE(Has(lines, "stopped=1")) << lines;
    EXPECT_FALSE(Has(lines, "Echo not")) << lines;
  }
}

TEST(RunActionList, LegacyParameterLinesBecomePassedValues) {
  EnsureFlowEnvironment();
  auto a = MakeObject<TRunActionListAction>();
  TStringList lines;
  lines.Add("Count=5");
  lines.Add("Name=x=y");
  lines.Add("Count=6");
  a->SetParams(lines);
  auto values = a->GetTargetParamValueList()->ToList();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0]->GetVariableName(), "Count");
  EXPECT_EQ(values[0]->GetValue(), "5");
  EXPECT_EQ(values[0]->GetOutVariableName(), "");
  EXPECT_EQ(values[1]->GetValue(), "x=y");
  EXPECT_EQ(values[2]->GetValue(), "5");  // the value of the first line with that name
  values[0]->SetOutVariableName("Out");
  TStringList renames;
  renames.Add("OUT=Result");
  a->RenameVariableReference(renames);
  EXPECT_EQ(values[0]->GetOutVariableName(), "Result");
  EXPECT_EQ(a->GetDefinedVariables().Count(), 3);

  // Passed values are searched and replaced as "Parameter.Value".
  std::vector<std::string> found;
  a->DoInternalSearch([](const std::string& t) { return t.find('=') != std::string::npos; },
                      [&](const std::string& prop, const std::string& text) { found.push_back(prop + ":" + text); });
  EXPECT_EQ(found, std::vector<std::string>{"Parameter.Value:x=y"});
  struct TCase {
    const char* path;
    const char* search;
    bool matchCase;
    const char* second;  // the second value afterwards
  };
  for (const TCase& c : {TCase{"Parameter.Value", "X=Y", true, "x=y"}, TCase{"Parameter.Name", "x=y", false, "x=y"},
                         TCase{"PARAMETER.value", "X=Y", false, "new"}}) {
    values[1]->SetValue("x=y");
    a->DoInternalReplace(c.path, c.search, "new", c.matchCase);
    EXPECT_EQ(values[1]->GetValue(), c.second) << c.path << " " << c.search;
    EXPECT_EQ(values[0]->GetValue(), "5");
  }
}

// Scripts choose the called list by name.
TEST(RunActionList, SetActionListByName) {
  EnsureFlowEnvironment();
  TTestProject p;
  TRef<ITarget> c = p.Project->GetActionLists()->AddNewActionList("C");
  auto a = AddTo<TRunActionListAction>(Root(p));
  a->SetRootObject(p.Project.As<ISerializable>());
  a->SetActionListByName("C");
  EXPECT_EQ(a->GetActionListID(), c->GetTargetID());
  try {
    a->SetActionListByName("Nope");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to find Action List: Nope");
  }
  EXPECT_EQ(a->GetActionListID(), c->GetTargetID());
  EXPECT_TRUE(TRunActionListAction::StaticClassInfo().FindMethod("SetActionListByName"));
}

// A stop from the host while the called list waits ends both lists at once.
TEST(RunActionList, HostStopInsideTheCalledList) {
  EnsureFlowEnvironment();
  TTestProject p;
  TRef<ITarget> c = p.Project->GetActionLists()->AddNewActionList("C");
  std::atomic<bool> started{false};
  TEvent release;
  auto wait = p.Add("waiting", false, c);
  wait->SetCanTerminate(true);
  wait->Work = [&](TProbeAction& a) {
    started = true;
    release.WaitFor(60000);
    return !a.GetStopSignalled();
  };
  AddCall(Root(p), c);
  p.Add("not after");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.Runner.ResetForRun();
  host.Runner.Run();
  rec.WaitFor("141E");
  while (!started) std::this_thread::yield();
  host.Runner.Stop();
  release.SetEvent();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_FALSE(host.Runner.RunResult()) << lines;
  EXPECT_FALSE(Has(lines, "Echo not after")) << lines;
  EXPECT_TRUE(Has(lines, "1415 ListEnd C result=0")) << lines;
  EXPECT_TRUE(Has(lines, "stopped=1")) << lines;
}
