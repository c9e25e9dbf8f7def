// Whole runs through the real project runner, stepper, project task,
// dependency runner and target runner, with probe actions.
#include <gtest/gtest.h>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Stepping/Kestro.Core.Stepping.RunnerThread.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Stepping/RunSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "RTL/Kestro.RTL.Unicode.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\n";
  return s;
}

}  // namespace

TEST(Run, SuccessfulListGivesTheTranscript) {
  TTestProject p;
  auto echo = p.Add("hello");
  auto comment = p.AddComment();
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  rec.Names = {{echo->GetObjectID(), "Echo"}, {comment->GetObjectID(), "Comment"}};
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  EXPECT_EQ(Join(rec.Lines()),
            "1401 BuildStart auto=0 restart=0\n"
            "1405 LogTitle Unsaved Project\n"
            "1414 ListStart Default instance=1\n"
            "141E ActionStart Echo bsReady\n"
            "1423 Status Information Echo hello\n"
            "141F ActionEnd Echo result=1 bsCompleted\n"
            "142A ChildrenDone Echo result=1\n"
            // The action framework's steering passes over the comment.
            "1415 ListEnd Default result=1\n"
            "1402 BuildEnd error= instance=0 result=1 stopped=0\n");
  EXPECT_TRUE(host.Runner.RunResult());
  EXPECT_EQ(host.Completed, 1);
}

TEST(Run, FailingActionEndsTheListAndCountsTheError) {
  TTestProject p;
  auto fail = p.Add("boom", /*fail=*/true);
  auto after = p.Add("never");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  rec.Names = {{fail->GetObjectID(), "Fail"}, {after->GetObjectID(), "After"}};
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  EXPECT_EQ(Join(rec.Lines()),
            "1401 BuildStart auto=0 restart=0\n"
            "1405 LogTitle Unsaved Project\n"
            "1414 ListStart Default instance=1\n"
            "141E ActionStart Fail bsReady\n"
            "1423 Status Error boom\n"
            "141F ActionEnd Fail result=0 bsError\n"
            "142A ChildrenDone Fail result=0\n"
            "1415 ListEnd Default result=0\n"
            "1402 BuildEnd error=Fail instance=1 result=0 stopped=0\n");
  EXPECT_FALSE(host.Runner.RunResult());
  TRef<IVariableNameSpace> ns = p.App->GetVariableNameSpace();
  EXPECT_EQ(VarToStr(ns->GetVariableValue("ERRORCOUNT")), "1");
  EXPECT_EQ(VarToStr(ns->GetVariableValue("RVRUNERRORS")), "1");
}

TEST(Run, IgnoredFailureCountsAndTheRunGoesOn) {
  TTestProject p;
  auto fail = p.Add("boom", /*fail=*/true);
  fail->SetIgnoreFailure(true);
  auto after = p.Add("after");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  EXPECT_TRUE(host.Runner.RunResult());
  EXPECT_EQ(fail->GetActionStatus(), TQXActionStatus::bsErrorIgnored);
  EXPECT_EQ(after->GetActionStatus(), TQXActionStatus::bsCompleted);
  TRef<IVariableNameSpace> ns = p.App->GetVariableNameSpace();
  for (const char* name : {"ERRORCOUNT", "IGNOREDERRORS", "RVRUNERRORS", "RVIGNOREDRUNERRORS"})
    EXPECT_EQ(VarToStr(ns->GetVariableValue(name)), "1") << name;
}

// Nothing runnable is still a whole run: started and ended (the run history
// records it), every time it runs. A start list
// that holds something of which nothing can run (comments, disabled actions,
// disabled dependencies) is announced as a list that ran nothing, so hosts
// and the history see that it was asked for; an empty list is not.
TEST(Run, StartListWithNothingToRunIsAWholeRunAnnouncedWhenItHoldsSomething) {
  struct TCase {
    const char* Name;
    std::function<void(TTestProject&)> Fill;
    bool Announced;
  };
  const TCase cases[] = {
      {"empty", [](TTestProject&) {}, false},
      {"comment", [](TTestProject& p) { p.AddComment(); }, true},
      {"disabled action", [](TTestProject& p) { p.Add("off")->SetEnabled(false); }, true},
      {"disabled dependency",
       [](TTestProject& p) {
         TRef<ITarget> b = p.Project->GetActionLists()->AddNewActionList("B");
         p.Add("in B", false, b);
         p.Default->GetDependencies()->Add(b->GetTargetID(), nullptr, false, /*enabled=*/false);
       },
       true},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    c.Fill(p);
    TChannelRecorder rec(p.App->GetActionMessageChannel());
    TTestHost host(p);
    const std::string run = std::string("1401 BuildStart auto=0 restart=0\n"
                                        "1405 LogTitle Unsaved Project\n") +
                            (c.Announced ? "1414 ListStart Default instance=1\n"
                                           "1415 ListEnd Default result=1\n"
                                         : "") +
                            "1402 BuildEnd error= instance=0 result=1 stopped=0\n";
    host.RunToEnd();
    rec.WaitFor("1402");
    ASSERT_EQ(Join(rec.Lines()), run) << c.Name;
    host.RunToEnd();
    rec.WaitFor("1402", 2);
    EXPECT_EQ(Join(rec.Lines()), run + run) << c.Name;
    EXPECT_EQ(host.Completed, 2) << c.Name;
    EXPECT_TRUE(host.Runner.RunResult()) << c.Name;
  }
}

// Chosen lists run in the order chosen, whatever the start list holds (no
// action, a comment only, or actions of its own, which do not run). A chosen
// list that holds nothing runnable (a comment, a disabled action) is
// announced and runs nothing; an empty one is passed over. The run's start
// is announced before the first list that is.
TEST(Run, ChosenListsRunWhateverTheStartListHolds) {
  for (const std::string start : {"empty", "comment", "action"}) {
    TTestProject p;
    if (start == "comment") p.AddComment();
    if (start == "action") p.Add("in Default");
    auto lists = p.Project->GetActionLists();
    TRef<ITarget> a = lists->AddNewActionList("A");
    TRef<ITarget> b = lists->AddNewActionList("B");
    TRef<ITarget> c = lists->AddNewActionList("C");
    TRef<ITarget> d = lists->AddNewActionList("D");
    TRef<ITarget> e = lists->AddNewActionList("E");
    p.AddComment(a);
    p.Add("in B", false, b);
    p.Add("in C", false, c);
    p.Add("off in D", false, d)->SetEnabled(false);
    TChannelRecorder rec(p.App->GetActionMessageChannel());
    TTestHost host(p);
    EXPECT_TRUE(host.Runner
                    .SetTargetsToRun(p.App, {e->GetTargetID(), a->GetTargetID(), c->GetTargetID(),
                                             d->GetTargetID(), b->GetTargetID()})
                    .empty());
    host.RunToEnd();
    rec.WaitFor("1402");
    std::vector<std::string> run;
    for (auto& l : rec.Lines())
      if (l.rfind("1401", 0) == 0 || l.rfind("1414", 0) == 0 || l.rfind("1415", 0) == 0 || l.rfind("1402", 0) == 0)
        run.push_back(l);
    EXPECT_EQ(run, (std::vector<std::string>{"1401 BuildStart auto=0 restart=0", "1414 ListStart A instance=1",
                                             "1415 ListEnd A result=1", "1414 ListStart C instance=1",
                                             "1415 ListEnd C result=1",
                                             "1414 ListStart D instance=1", "1415 ListEnd D result=1",
                                             "1414 ListStart B instance=1", "1415 ListEnd B result=1",
                                             "1402 BuildEnd error= instance=0 result=1 stopped=0"}))
        << start;
    EXPECT_TRUE(host.Runner.RunResult()) << start;
  }
}

// A dependency that holds nothing runnable (a comment) is announced like any
// list that ran, and the list that needs it runs after it.
TEST(Run, DependencyWithNothingToRunIsAnnouncedAndTheRunGoesOn) {
  TTestProject p;
  TRef<ITarget> d = p.Project->GetActionLists()->AddNewActionList("D");
  p.AddComment(d);
  p.Add("in Default");
  p.Default->GetDependencies()->Add(d->GetTargetID(), nullptr, false, true);
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  std::vector<std::string> lists;
  for (auto& l : rec.Lines())
    if (l.rfind("1414", 0) == 0 || l.rfind("1415", 0) == 0 || l.rfind("1402", 0) == 0) lists.push_back(l);
  EXPECT_EQ(lists, (std::vector<std::string>{"1414 ListStart D instance=1", "1415 ListEnd D result=1",
                                             "1414 ListStart Default instance=1", "1415 ListEnd Default result=1",
                                             "1402 BuildEnd error= instance=0 result=1 stopped=0"}));
  EXPECT_TRUE(host.Runner.RunResult());
}

TEST(Run, SecondRunAfterResetStartsAfresh) {
  TTestProject p;
  p.Add("boom", true);
  TTestHost host(p);
  host.RunToEnd();
  host.RunToEnd();
  TRef<IVariableNameSpace> ns = p.App->GetVariableNameSpace();
  EXPECT_EQ(VarToStr(ns->GetVariableValue("ERRORCOUNT")), "1");  // counters reset for every run
  EXPECT_EQ(host.Completed, 2);
}

TEST(Run, RunnerErrorsBeforeInit) {
  TProjectRunner r;
  EXPECT_THROW(r.Run(), EProjectRunnerException);
  r.Init(TRef<IStepper>(MakeObject<TStepper>()));
  EXPECT_THROW(r.Init(TRef<IStepper>(MakeObject<TStepper>())), EProjectRunnerException);
}

TEST(Run, DependenciesRunFirstDeepestFirstAndOncePerChain) {
  TTestProject p;
  auto lists = p.Project->GetActionLists();
  TRef<ITarget> b = lists->AddNewActionList("B");
  TRef<ITarget> c = lists->AddNewActionList("C");
  TRef<ITarget> d = lists->AddNewActionList("D");
  p.Add("in B", false, b);
  p.Add("in C", false, c);
  auto inD = p.Add("in D", false, d);
  p.Add("in Default");
  // Default depends on B and C; both depend on D, which runs once.
  p.Default->GetDependencies()->Add(b->GetTargetID(), nullptr, false, true);
  p.Default->GetDependencies()->Add(c->GetTargetID(), nullptr, false, true);
  b->GetDependencies()->Add(d->GetTargetID(), nullptr, false, true);
  c->GetDependencies()->Add(d->GetTargetID(), nullptr, false, true);
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  std::vector<std::string> lists_;
  for (auto& l : rec.Lines())
    if (l.rfind("1414", 0) == 0 || l.rfind("1415", 0) == 0) lists_.push_back(l);
  EXPECT_EQ(lists_, (std::vector<std::string>{"1414 ListStart D instance=1", "1415 ListEnd D result=1",
                                              "1414 ListStart B instance=1", "1415 ListEnd B result=1",
                                              "1414 ListStart C instance=1", "1415 ListEnd C result=1",
                                              "1414 ListStart Default instance=1", "1415 ListEnd Default result=1"}));
  EXPECT_EQ(inD->GetRunCount(), 1);
  EXPECT_TRUE(host.Runner.RunResult());
}

// A list a run has run (chosen, or as a dependency) is not run again, as a
// later chosen list's dependency (its ID in any letter case) or chosen
// again: each list runs at most once per run. The next run starts with none
// run: a dependency runs in every run.
TEST(Run, ListsRunOncePerRunAsDependencies) {
  struct TCase {
    const char* name;
    std::vector<std::string> chosen;  // by name; none: the start list
    std::vector<std::string> run;     // the lists each run runs, in order
  };
  const TCase cases[] = {
      {"chosen, then a dependency", {"A", "B", "C"}, {"A", "B", "C"}},
      {"a dependency, then a dependency", {"B", "C"}, {"A", "B", "C"}},
      {"a dependency, then chosen", {"B", "A"}, {"A", "B"}},
      {"a dependency, then chosen between", {"B", "A", "C"}, {"A", "B", "C"}},
      {"chosen twice", {"A", "A", "B"}, {"A", "B"}},
      {"the start list", {}, {"A", "B", "Default"}},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    auto lists = p.Project->GetActionLists();
    // Each list, Default too, runs one action.
    for (const char* name : {"A", "B", "C"}) p.Add(std::string("in ") + name, false, lists->AddNewActionList(name));
    p.Add("in Default");
    TRef<ITarget> a = lists->GetListByName("A"), b = lists->GetListByName("B"), cc = lists->GetListByName("C");
    b->GetDependencies()->Add(a->GetTargetID(), nullptr, false, true);
    // C names A's ID in other letters, as a hand-written file may.
    const std::string id = a->GetTargetID();
    cc->GetDependencies()->Add(LowerCaseAZ(id) != id ? LowerCaseAZ(id) : UpperCaseAZ(id), nullptr, false, true);
    p.Default->GetDependencies()->Add(b->GetTargetID(), nullptr, false, true);
    p.Default->GetDependencies()->Add(a->GetTargetID(), nullptr, false, true);
    TChannelRecorder rec(p.App->GetActionMessageChannel());
    TTestHost host(p);
    std::vector<std::string> ids;
    for (const std::string& name : c.chosen) ids.push_back(lists->GetListByName(name)->GetTargetID());
    if (!ids.empty()) {
      ASSERT_TRUE(host.Runner.SetTargetsToRun(p.App, ids).empty()) << c.name;
    }
    for (int round = 1; round <= 2; ++round) {
      const size_t from = rec.Lines().size();
      host.RunToEnd();
      rec.WaitFor("1402", round);
      std::vector<std::string> run;
      const std::vector<std::string> lines = rec.Lines();
      for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind("1414 ListStart ", 0) == 0) run.push_back(lines[i].substr(15, lines[i].find(' ', 15) - 15));
      EXPECT_EQ(run, c.run) << c.name << ", run " << round;
      EXPECT_TRUE(host.Runner.RunResult()) << c.name;
    }
  }
}

// A list that holds no action (or only a comment) but depends on others runs
// them, enabled ones only and in order, then announces its own start and end
// with nothing between: as the start list, as a chosen list (followed by
// another), and as a dependency of such a list. A failing dependency ends the
// run with its failure before the list itself.
TEST(Run, ListsOfDependenciesOnlyRunTheirDependencies) {
  struct TCase {
    const char* name;
    bool chosen;  // the lists run by name, not as the start list
    bool comment;  // the list holds a comment
    bool fail;  // its first dependency fails
    std::vector<std::string> run;
  };
  const std::string start = "1401 BuildStart auto=0 restart=0";
  const std::string ok = "1402 BuildEnd error= instance=0 result=1 stopped=0";
  const std::vector<std::string> parts = {"1414 ListStart P1 instance=1", "in P1", "1415 ListEnd P1 result=1",
                                          "1414 ListStart P2 instance=1", "in P2", "1415 ListEnd P2 result=1",
                                          "1414 ListStart Mid instance=1", "1415 ListEnd Mid result=1"};
  auto concat = [](std::vector<std::vector<std::string>> pieces) {
    std::vector<std::string> all;
    for (auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
  };
  const TCase cases[] = {
      {"start list", false, false, false,
       concat({{start}, parts, {"1414 ListStart Default instance=1", "1415 ListEnd Default result=1", ok}})},
      {"start list with a comment", false, true, false,
       concat({{start}, parts, {"1414 ListStart Default instance=1", "1415 ListEnd Default result=1", ok}})},
      {"chosen lists", true, false, false,
       concat({{start}, parts,
                {"1414 ListStart All instance=1", "1415 ListEnd All result=1", "1414 ListStart C instance=1",
                 "in C", "1415 ListEnd C result=1", ok}})},
      {"failing dependency", false, false, true,
       {start, "1414 ListStart P1 instance=1", "boom", "1415 ListEnd P1 result=0",
        "1402 BuildEnd error=Fail instance=1 result=0 stopped=0"}},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    auto lists = p.Project->GetActionLists();
    TRef<ITarget> p1 = lists->AddNewActionList("P1");
    TRef<ITarget> p2 = lists->AddNewActionList("P2");
    TRef<ITarget> mid = lists->AddNewActionList("Mid");
    TRef<ITarget> off = lists->AddNewActionList("Off");
    TRef<ITarget> after = lists->AddNewActionList("C");
    auto first = p.Add(c.fail ? "boom" : "in P1", c.fail, p1);
    p.Add("in P2", false, p2);
    p.Add("in Off", false, off);
    p.Add("in C", false, after);
    mid->GetDependencies()->Add(p2->GetTargetID(), nullptr, false, true);
    // The start list runs its own action only when it is not the list run.
    TRef<ITarget> all = p.Default;
    if (c.chosen) {
      p.Add("in Default");
      all = lists->AddNewActionList("All");
    }
    if (c.comment) p.AddComment(all);
    all->GetDependencies()->Add(p1->GetTargetID(), nullptr, false, true);
    all->GetDependencies()->Add(mid->GetTargetID(), nullptr, false, true);
    all->GetDependencies()->Add(off->GetTargetID(), nullptr, false, /*enabled=*/false);
    TChannelRecorder rec(p.App->GetActionMessageChannel());
    rec.Names = {{first->GetObjectID(), "Fail"}};
    TTestHost host(p);
    if (c.chosen) {
      ASSERT_TRUE(host.Runner.SetTargetsToRun(p.App, {all->GetTargetID(), after->GetTargetID()}).empty());
    }
    host.RunToEnd();
    rec.WaitFor("1402");
    std::vector<std::string> run;
    for (auto& l : rec.Lines()) {
      if (l.rfind("1401", 0) == 0 || l.rfind("1414", 0) == 0 || l.rfind("1415", 0) == 0 || l.rfind("1402", 0) == 0)
        run.push_back(l);
      // What the actions said, without the tag.
      for (const char* said : {"1423 Status Information Echo ", "1423 Status Error "})
        if (l.rfind(said, 0) == 0) run.push_back(l.substr(std::string(said).size()));
    }
    EXPECT_EQ(run, c.run) << c.name;
    EXPECT_EQ(host.Runner.RunResult(), !c.fail) << c.name;
    EXPECT_EQ(host.Completed, 1) << c.name;
  }
}

// A dependency cycle runs the start list alone and says why, though no
// action speaks for the start list.
TEST(Run, CircularDependenciesRunTheListAloneWithAMessage) {
  TTestProject p;
  TRef<ITarget> b = p.Project->GetActionLists()->AddNewActionList("B");
  p.Add("in B", false, b);
  p.Add("in Default");
  p.Default->GetDependencies()->Add(b->GetTargetID(), nullptr, false, true);
  b->GetDependencies()->Add(p.Default->GetTargetID(), nullptr, false, true);
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  std::string lines;
  for (auto& l : rec.Lines())
    for (const char* kind : {"1418", "1414", "1415", "1402"})
      if (l.rfind(kind, 0) == 0) lines += l + "\n";
  EXPECT_EQ(lines,
            "1418 ListStatus Information Circular reference found in Action List [Default]\n"
            "1414 ListStart Default instance=1\n"
            "1415 ListEnd Default result=1\n"
            "1402 BuildEnd error= instance=0 result=1 stopped=0\n");
  EXPECT_TRUE(host.Runner.RunResult());
}

TEST(Run, MissingDependencyEndsTheWorkerWithNotification99ThenTwenty) {
  TTestProject p;
  p.Add("never");
  p.Default->GetDependencies()->Add("{00000000-0000-0000-0000-0000000000AA}", nullptr, false, true);
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  const std::string failure = host.RunToEndReportingFailure();
  EXPECT_EQ(failure,
            "Action List [{00000000-0000-0000-0000-0000000000AA}] not found in Action List Collection provided");
  rec.WaitFor("1402");
  EXPECT_EQ(rec.Lines().back(), "1402 BuildEnd error= instance=0 result=0 stopped=1");
}

TEST(Run, AutomaticStartIsReportedAsSuchAndNotAsARestart) {
  TTestProject p;
  p.Add("x");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.Runner.ResetForRun();
  host.Runner.ProjectTask()->SetupForRun();
  host.Runner.ProjectTask()->SetIsAutoBuild(true);
  host.Runner.Run();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  EXPECT_EQ(rec.Lines().front(), "1401 BuildStart auto=1 restart=0");
}

TEST(Run, BranchesRunListsOnThreadsOfTheirOwnWithTheLimit) {
  TTestProject p;
  auto lists = p.Project->GetActionLists();
  std::vector<TRef<ITarget>> branches;
  std::atomic<int> inside{0}, peak{0};
  for (int b = 0; b < 3; ++b) {
    TRef<ITarget> list = lists->AddNewActionList("Branch" + std::to_string(b));
    for (int i = 0; i < 3; ++i) {
      auto a = p.Add("b", false, list);
      a->Work = [&](TProbeAction&) {
        int now = ++inside;
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --inside;
        return true;
      };
    }
    branches.push_back(list);
  }
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  auto token = NewCancellationToken();
  TAsyncBranchSet set(2);
  for (auto& list : branches)
    set.Add("Branch", BranchRunnerFactory(p.Project, list, p.App, p.Project->GetVariables(), nullptr), token);
  set.Start();
  set.WaitForAll();
  for (size_t i = 0; i < set.Count(); ++i) EXPECT_TRUE(set.Branch(i).GetRunResult());
  EXPECT_LE(set.PeakRunning(), 2);
  EXPECT_LE(peak.load(), 2);
  rec.WaitFor("1415 ListEnd Branch");
  EXPECT_EQ(branches[0]->GetRootAction()->GetChildAction(0)->GetRunCount(), 1);
}

namespace {
int CountLines(TChannelRecorder& rec, const std::string& prefix) {
  int n = 0;
  for (auto& l : rec.Lines())
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}
}  // namespace

TEST(Run, BreakpointPausesThenStepOverAndRunFinishTheList) {
  TTestProject p;
  std::atomic<int> ran[3] = {0, 0, 0};
  std::vector<TRef<TProbeAction>> actions;
  for (int i = 0; i < 3; ++i) {
    auto a = p.Add("a" + std::to_string(i));
    a->Work = [&ran, i](TProbeAction&) {
      ++ran[i];
      return true;
    };
    actions.push_back(a);
  }
  actions[1]->CreateBreakPoint();
  actions[1]->GetBreakPoint()->SetEnabled(true);
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.Runner.ProjectTask()->SetEnableBreakPoints(true);
  host.Runner.ResetForRun();
  host.Runner.Run();
  // Paused before the second action: the run announces a pause.
  while (CountLines(rec, "1403") < 1) host.Runner.WaitAndPump(10);
  EXPECT_EQ(ran[0].load(), 1);
  EXPECT_EQ(ran[1].load(), 0);
  host.Runner.StepOver();
  while (CountLines(rec, "1403") < 2) host.Runner.WaitAndPump(10);
  EXPECT_EQ(ran[1].load(), 1);
  EXPECT_EQ(ran[2].load(), 0);
  host.Runner.Run();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  EXPECT_EQ(ran[2].load(), 1);
  EXPECT_TRUE(host.Runner.RunResult());
  EXPECT_EQ(CountLines(rec, "1404"), 2);  // continued twice
  EXPECT_EQ(rec.Lines().back(), "1402 BuildEnd error= instance=0 result=1 stopped=0");
}

TEST(Run, StopWhilePausedEndsTheRunAsStopped) {
  TTestProject p;
  p.Add("a0");
  auto a1 = p.Add("a1");
  a1->CreateBreakPoint();
  a1->GetBreakPoint()->SetEnabled(true);
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.Runner.ProjectTask()->SetEnableBreakPoints(true);
  host.Runner.ResetForRun();
  host.Runner.Run();
  while (CountLines(rec, "1403") < 1) host.Runner.WaitAndPump(10);
  host.Runner.Stop();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  EXPECT_EQ(rec.Lines().back(), "1402 BuildEnd error= instance=0 result=0 stopped=1");
  EXPECT_FALSE(host.Runner.RunResult());
}

// After ResetForRun the host's state says at once that a step may be taken,
// on a project's first run and on a run after another alike, and the step
// is taken: the run waits before the start list's first action, then runs
// to its end.
TEST(Run, StepAfterResetForRunIsTakenAsTheStateSays) {
  struct TCase {
    const char* Name;
    bool Into;       // StepInto (before a list call), else StepOver
    bool RunBefore;  // a whole run comes first
  };
  for (const TCase& c : {TCase{"into, first run", true, false}, TCase{"into, after a run", true, true},
                         TCase{"over, first run", false, false}, TCase{"over, after a run", false, true}}) {
    SCOPED_TRACE(c.Name);
    TTestProject p;
    std::atomic<int> ran{0};
    auto first = p.Add("first");
    first->Kind = c.Into ? TQXActionType::atRunActionListAction : TQXActionType::atStandardAction;
    first->Work = [&ran](TProbeAction&) {
      ++ran;
      return true;
    };
    TTestHost host(p);
    if (c.RunBefore) host.RunToEnd();
    host.Runner.Pump();  // the host knows the state as it stands
    const int ranBefore = ran.load();
    host.Runner.ResetForRun();
    // At once, before the host pumps again.
    ASSERT_TRUE(c.Into ? host.Runner.State().CanStepInto() : host.Runner.State().CanStepOver());
    if (c.Into)
      host.Runner.StepInto();
    else
      host.Runner.StepOver();
    // A step that is taken leaves the run waiting before the action; one
    // dropped leaves it stopped, and nothing more comes.
    for (int i = 0; i < 1000 && !host.Runner.State().IsWaiting(); ++i) host.Runner.WaitAndPump(10);
    ASSERT_TRUE(host.Runner.State().IsWaiting());
    EXPECT_EQ(ran.load(), ranBefore);
    host.Runner.Run();
    host.PumpUntilCompleted();
    EXPECT_EQ(ran.load(), ranBefore + 1);
    EXPECT_TRUE(host.Runner.RunResult());
  }
}

TEST(Run, BeforeScriptInALanguageWithoutEngineFailsTheAction) {
  Kestro::Core::Testing::UseFakeScripting();
  TTestProject p;
  auto a = p.Add("x");
  TRef<IQXActionScript> before = a->GetScriptByName("BeforeAction");
  ASSERT_TRUE(before);
  before->SetScriptLanguage("Klingon");
  before->SetScript("do something");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  auto lines = rec.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "1423 Status Error No script engine was available for language : Klingon"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "1423 Status Error Error in BeforeScript : Klingon, This Action did not execute."),
            lines.end());
  EXPECT_FALSE(host.Runner.RunResult());
}

TEST(Run, StopBetweenActionsReachesTheNextActionBeforeItExecutes) {
  TTestProject p;
  auto first = p.Add("first");
  auto second = p.Add("second");
  std::atomic<bool> secondRan{false};
  second->Work = [&](TProbeAction&) {
    secondRan = true;
    return true;
  };
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  rec.Names = {{first->GetObjectID(), "First"}, {second->GetObjectID(), "Second"}};
  auto token = NewCancellationToken();
  TTargetRunnerThread thread(
      "Branch", BranchRunnerFactory(p.Project, p.Default, p.App, p.Project->GetVariables(), nullptr), token);
  // The stop comes when the first action has ended and the second has not
  // started: no action executes at that moment.
  first->OnEnd = [&](TProbeAction&) { thread.StopSignalled(); };
  thread.Start();
  thread.WaitForEnd();
  EXPECT_FALSE(secondRan.load());
  EXPECT_FALSE(thread.GetRunResult());
  rec.WaitFor("1415");
  auto lines = rec.Lines();
  auto at = std::find(lines.begin(), lines.end(), "141E ActionStart Second bsReady");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), "1423 Status Error Stop signalled.");
  EXPECT_EQ(*(at + 2), "141F ActionEnd Second result=0 bsError");
  // Given once, though the stop was asked for only once and the action
  // took it when it was about to execute.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "1423 Status Error Stop signalled."), 1);
}

// A host stops a run from a thread of its own (a signal's, a watchdog's)
// while its main thread pumps: the stop reads the runner's state, which
// the pumping thread writes as the run's states come in.
TEST(Run, StopFromAnotherThreadWhileTheHostPumpsEndsTheRunAsStopped) {
  TTestProject p;
  auto first = p.Add("first");
  auto second = p.Add("second");
  std::atomic<bool> secondRan{false};
  second->Work = [&](TProbeAction&) {
    secondRan = true;
    return true;
  };
  std::mutex lock;  // guards started and released
  std::condition_variable changed;
  bool started = false, released = false;
  first->Work = [&](TProbeAction&) {
    std::unique_lock<std::mutex> guard(lock);
    started = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
    return true;
  };
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.Runner.ResetForRun();
  host.Runner.Run();
  std::thread watchdog([&] {
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return started; });
    }
    // The run is under way once the pumping thread has heard so.
    while (!host.Runner.State().CanStop()) std::this_thread::yield();
    host.Runner.Stop();
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  });
  host.PumpUntilCompleted();
  watchdog.join();
  rec.WaitFor("1402");
  EXPECT_FALSE(secondRan.load());
  // The stop may reach the first action before or after its work ends
  // (which names it as the run's error or not): the run ends as stopped.
  const std::string end = rec.Lines().back();
  EXPECT_TRUE(end.starts_with("1402 BuildEnd ")) << end;
  EXPECT_TRUE(end.ends_with(" result=0 stopped=1")) << end;
  EXPECT_FALSE(host.Runner.RunResult());
}

// Stop may come from any thread while the run's states come in on the
// pumping thread: a thread that asks for a stop over and over, through runs
// in a row, reads the runner's state while the pumping thread writes it
// (ThreadSanitizer reports it where Stop reads the state without its lock).
TEST(Run, StopAskedOverAndOverFromAnotherThreadWhileStatesComeIn) {
  TTestProject p;
  for (int i = 0; i < 3; ++i) p.Add("step");
  TTestHost host(p);
  // Relaxed: the flag orders nothing between the threads, so that only the
  // runner's own locks order Stop's reads after the pumping thread's writes.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done.load(std::memory_order_relaxed)) {
      host.Runner.Stop();
      std::this_thread::yield();
    }
  });
  constexpr int runs = 10;
  for (int run = 0; run < runs; ++run) host.RunToEnd();
  done.store(true, std::memory_order_relaxed);
  stopper.join();
  EXPECT_EQ(host.Completed, runs);
}

namespace {
// Takes its time over every record, as a host that writes each one to a
// slow output does; keeps the last record of the action channel and the
// last value of "Counter" it was told of.
class TSlowTarget : public TMessageTarget {
 public:
  void DefaultHandler(const TKSMessageHeader& message) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> guard(FLock);
    if (message.MsgID != TCoreVariableChangeMessage::ID) {
      FLastRecord = message.MsgID;
      return;
    }
    auto& change = static_cast<const TCoreVariableChangeMessage&>(message);
    if (change.Name == "Counter") FLastCounter = VarToStr(change.Value);
  }
  std::pair<uint32_t, std::string> Seen() {
    std::lock_guard<std::mutex> guard(FLock);
    return {FLastRecord, FLastCounter};
  }

 private:
  std::mutex FLock;  // guards the two fields below
  uint32_t FLastRecord = 0;
  std::string FLastCounter;
};
}  // namespace

// Every record of a run and every change of its variables reach a host's
// targets before the host hears that the run completed, however slowly they
// take them: the host may let its dispatchers go then and lose nothing.
// Twice, so that the second run's records are not taken for the first's.
TEST(Run, EveryRecordAndVariableChangeIsDeliveredBeforeTheRunCompletes) {
  TTestProject p;
  p.Project->GetVariables()->AddVariable("Counter", "", TVariableType::btString, "", "", false, false, false, "",
                                         "");
  TRef<IVariableNameSpace> ns = p.App->GetVariableNameSpace();
  constexpr int actions = 12;
  for (int i = 1; i <= actions; ++i)
    p.Add("step")->Work = [ns, i](TProbeAction&) {
      ns->SetVariableValue("Counter", i);
      return true;
    };
  TSlowTarget target;
  TRef<IMessageDispatcher> records = TMessageDispatcherFactory::CreateDispatcher();
  records->SetTarget(&target);
  records->SetChannel(p.App->GetActionMessageChannel());
  TRef<IMessageDispatcher> changes = TMessageDispatcherFactory::CreateDispatcher();
  changes->SetTarget(&target);
  changes->SetChannel(p.App->GetVariableMessageChannel());
  TTestHost host(p);
  std::vector<std::pair<uint32_t, std::string>> seen;
  host.Runner.SetOnCompleted([&](TProjectRunner&) {
    seen.push_back(target.Seen());
    ++host.Completed;
  });
  host.RunToEnd();
  ns->SetVariableValue("Counter", 0);
  host.RunToEnd();
  records->SetChannel(nullptr);
  changes->SetChannel(nullptr);
  records->SetTarget(nullptr);
  changes->SetTarget(nullptr);
  const std::pair<uint32_t, std::string> whole{TCoreBuildEndMessage::ID, std::to_string(actions)};
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], whole);
  EXPECT_EQ(seen[1], whole);
}

namespace {
// A package-defined action whose work is a script, as the package layer
// makes them.
class TPackageProbe : public TProbeAction, public IQXBaseUserAction, public IQXScriptBasedAction {
 public:
  void SetScriptDebuggerEnable(bool value) override { DebuggerEnabled.push_back(value); }
  std::vector<bool> DebuggerEnabled;
};
}  // namespace

TEST(Run, PackageActionsAreNamedByTypeIDAndTakeTheScriptDebuggerSwitch) {
  TTestProject p;
  auto plain = p.Add("plain");
  auto package = MakeObject<TPackageProbe>();
  package->SetActionTypeID("{0C2A7E0B-8A9E-4C55-9E51-7A6B0F6C1D21}");
  package->SetParent(p.Default->GetRootAction());
  // Another of the same class names its own type.
  auto other = MakeObject<TPackageProbe>();
  other->SetActionTypeID("{5D1F3B2A-6C4E-4F70-8A9B-0C1D2E3F4A5B}");
  other->SetParent(p.Default->GetRootAction());
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.Runner.ProjectTask()->SetEnableScriptDebugger(true);
  host.RunToEnd();
  host.Runner.ProjectTask()->SetEnableScriptDebugger(false);
  host.RunToEnd();
  rec.WaitFor("1402");
  while (rec.StartClassNames().size() < 6) std::this_thread::yield();
  auto names = rec.StartClassNames();
  EXPECT_NE(names[0].find("TProbeAction"), std::string::npos);
  EXPECT_EQ(names[1], "{0C2A7E0B-8A9E-4C55-9E51-7A6B0F6C1D21}");
  EXPECT_EQ(names[2], "{5D1F3B2A-6C4E-4F70-8A9B-0C1D2E3F4A5B}");
  EXPECT_EQ(names[3], names[0]);
  EXPECT_EQ(package->DebuggerEnabled, (std::vector<bool>{true, false}));
  EXPECT_EQ(other->DebuggerEnabled, (std::vector<bool>{true, false}));
}

TEST(Run, AnActionMarksTheRunsProjectModifiedOnlyDuringTheRun) {
  TTestProject p;
  auto a = p.Add("x");
  a->Work = [](TProbeAction& self) {
    self.SetProjectModified();
    return true;
  };
  ASSERT_FALSE(p.App->GetModified());
  a->SetProjectModified();  // outside a run: nothing
  EXPECT_FALSE(p.App->GetModified());
  TTestHost host(p);
  host.RunToEnd();
  EXPECT_TRUE(host.Runner.RunResult());
  EXPECT_TRUE(p.App->GetModified());
}

TEST(Run, SelectionRunsCopiesOfTheChosenActionsAndLeavesTheProjectAsItWas) {
  TTestProject p;
  std::vector<TRef<TProbeAction>> actions;
  for (int i = 0; i < 3; ++i) actions.push_back(p.Add("a" + std::to_string(i)));
  const int32_t lists = p.Project->GetActionLists()->GetCount();
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  host.Runner.ResetForRun();
  host.Runner.ProjectTask()->SetupForRunSelected(p.Default, {TRef<IQXAction>(actions[2].Get())}, false);
  EXPECT_TRUE(host.Runner.ProjectTask()->SetupDone());
  host.Runner.Run();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  auto lines = rec.Lines();
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("1414 ListStart Select Actions instance=1"));
  EXPECT_TRUE(has("1423 Status Information Echo a2"));
  EXPECT_FALSE(has("1423 Status Information Echo a0"));
  EXPECT_FALSE(has("1423 Status Information Echo a1"));
  // A copy ran, sharing the selected action's run-time data (so the run
  // shows on the action); the others did not run.
  EXPECT_EQ(actions[2]->GetRunCount(), 1);
  EXPECT_EQ(actions[0]->GetRunCount(), 0);
  EXPECT_EQ(lines.back(), "1402 BuildEnd error= instance=0 result=1 stopped=0");
  EXPECT_TRUE(host.Runner.RunResult());
  // The project holds only its own lists again and runs as before.
  EXPECT_EQ(p.Project->GetActionLists()->GetCount(), lists);
  host.RunToEnd();
  EXPECT_EQ(actions[0]->GetRunCount(), 1);
  EXPECT_EQ(actions[1]->GetRunCount(), 1);
}

TEST(Run, ProjectExportsAsKSXMLWithTheNamespacesAskedFor) {
  TTestProject p;
  p.Add("exported action");
  auto text = [&](bool env, bool system) {
    TRef<IKSXMLWriter> writer = p.App->ExportProjectAsXML(env, system).As<IKSXMLWriter>();
    EXPECT_TRUE(writer);
    return writer ? writer->SaveAsXMLString() : std::string();
  };
  const std::string bare = text(false, false);
  EXPECT_NE(bare.find("<KSXML"), std::string::npos) << bare;
  EXPECT_NE(bare.find("exported action"), std::string::npos) << bare;
  const char* envName = ">PATH<";  // every process has one
  EXPECT_EQ(bare.find(envName), std::string::npos);
  EXPECT_EQ(bare.find("RVPROJECTDIR"), std::string::npos);
  EXPECT_NE(text(true, false).find(envName), std::string::npos);
  EXPECT_NE(text(false, true).find("RVPROJECTDIR"), std::string::npos);
}

namespace {
class TNamedObject : public TInterfacedObject, public IProjectObject {
 public:
  TNamedObject(std::string name, std::string category) : FName(std::move(name)), FCategory(std::move(category)) {}
  std::string Get_Category() override { return FCategory; }
  std::string Get_Name() override { return FName; }
  void Set_Name(const std::string& value) override { FName = value; }
  void Reset() override {}

 private:
  std::string FName, FCategory;
};
}  // namespace

TEST(Run, InstanceListsAndFindsTheProjectsNamedObjectsByCategory) {
  TRef<IQXApplicationInstance> bare = NewApplicationInstance(false);
  EXPECT_EQ(bare->GetObjectList("FileSetObject")->Get_Count(), 0);
  EXPECT_FALSE(bare->GetRegisteredObject("Sources", "FileSetObject"));

  TTestProject p;
  TRef<IProjectObjectService> service = p.Project->GetProjectObjectService();
  ASSERT_TRUE(service);
  TRef<IProjectObject> sources = MakeInterface<IProjectObject, TNamedObject>("Sources", "FileSetObject");
  TRef<IProjectObject> list = MakeInterface<IProjectObject, TNamedObject>("Names", "ListObject");
  TRef<IProjectObject> outputs = MakeInterface<IProjectObject, TNamedObject>("Outputs", "fileSETobject");
  for (const auto& o : {sources, list, outputs}) service->RegisterObject(o);

  TRef<IProjectObjectList> fileSets = p.App->GetObjectList("FileSetObject");
  ASSERT_EQ(fileSets->Get_Count(), 2);
  EXPECT_EQ(fileSets->ProjectObjects(0).Get(), sources.Get());
  EXPECT_EQ(fileSets->ProjectObjects(1).Get(), outputs.Get());
  EXPECT_EQ(p.App->GetRegisteredObject("names", "LISTOBJECT").Get(), list.Get());
  EXPECT_FALSE(p.App->GetRegisteredObject("Names", "FileSetObject"));
}

// A terminate during an action's pause before a retry ends the pause at once
// (as a stop does), with no further attempt; the run ends interrupted.
TEST(Run, TerminateDuringARetryPauseEndsItAtOnce) {
  TTestProject p;
  auto failing = p.Add("boom", /*fail=*/true);
  failing->SetMaxRetryAttempts(2);
  failing->SetRtryPauseInterval(3600000);  // an hour: only the terminate ends it
  auto after = p.Add("after");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  rec.Names = {{failing->GetObjectID(), "Failing"}, {after->GetObjectID(), "After"}};
  TTestHost host(p);
  host.Runner.ResetForRun();
  host.Runner.Run();
  rec.WaitFor("1423 Status Warning Retrying action (1 of 2)...");
  host.Runner.TerminateAction();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  const std::vector<std::string> recorded = rec.Lines();
  const std::string lines = Join(recorded);
  EXPECT_NE(lines.find("1423 Status Error Terminating..."), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Retrying action (2 of 2)"), std::string::npos) << lines;
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "1423 Status Error boom"), 1) << lines;
  EXPECT_NE(lines.find("141F ActionEnd Failing result=0 bsError"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("After"), std::string::npos) << lines;
  EXPECT_FALSE(host.Runner.RunResult());
}
