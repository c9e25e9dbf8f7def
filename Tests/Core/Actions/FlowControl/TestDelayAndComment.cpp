// Delay and Comment: descriptions, the sliced wait on a clock that never
// sleeps, and a stop during a long Delay through the real run engine.
#include <gtest/gtest.h>

#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.CommentAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.DelayAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Actions/Support/ActionsTestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

// Exercises Delay, Comment and the variables of a group at two levels. Some tests create an action
// on its own and call its methods directly, with a fake clock and a recording context where the
// action has to execute. The others build a small project, attach a recorder to the application's
// message channel, run the project through a test host and compare the recorded lines. In those
// the recorder has to exist before the run starts, and the lines are read after the 1402 line,
// which ends the run.
TEST(Delay, Descriptions) {
  EnsureFlowEnvironment();
  // The text uses the largest unit that divides the delay evenly, singular for exactly one.
  // 7200000 is two whole hours, 90000 is one and a half minutes and so falls back to 90 seconds,
  // and 1500 is not even whole seconds and stays in milliseconds. Zero divides by everything, yet
  // must read 0ms.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "Delay 0ms"},           {7200000, "Delay 2 hours"}, {3600000, "Delay 1 hour"},
      {60000, "Delay 1 minute"},  {120000, "Delay 2 minutes"}, {1500, "Delay 1500ms"},
      {3000, "Delay 3 seconds"},  {1000, "Delay 1 second"},   {90000, "Delay 90 seconds"},
  };
  for (auto& [ms, text] : cases) {
    auto d = MakeObject<TQXDelayAction>();
    d->Delay = ms;
    EXPECT_EQ(d->GetFormattedDescription(), text) << ms;
  }
}

TEST(Delay, WaitsInSlicesAndReportsProgress) {
  EnsureFlowEnvironment();
  struct TCase {
    uint32_t delay;
    std::vector<int32_t> progress;
    const char* lastMessage;
  };
  // The expected numbers fit slices of 100 ms. A delay of 1000 moves by 10 percent per slice; a
  // delay of 150 reports 100/150 = 66.7, rounded to 67, and then 100 after the shorter last slice.
  const TCase cases[] = {
      {1000, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, "Delay expired, continuing run"},
      {150, {0, 67, 100}, "Delay expired, continuing run"},
      // Nothing to wait for: it returns after its first two messages.
      {0, {0}, "Delay 0ms"},
  };
  for (const TCase& c : cases) {
    auto d = MakeObject<TQXDelayAction>();
    d->Delay = c.delay;
    // The clock has to be replaced before DoExecute, otherwise the test would depend on real time.
    d->SetClock(std::make_shared<TFakeWaitClock>());
    auto ctx = MakeObject<Testing::TRecordingActionContext>();
    // No run engine is involved here, so the test itself brackets DoExecute with StartAction,
    // which supplies the context, and EndAction.
    d->StartAction(TRef<IQXActionContext>(ctx));
    EXPECT_TRUE(d->DoExecute());
    d->EndAction(true);
    std::vector<int32_t> progress;
    std::string last;
    // Progress values are collected in call order, while each message overwrites the one before,
    // so that the final message remains.
    for (auto& call : ctx->Calls()) {
      if (call.Op == "SendProgress") progress.push_back(call.Number);
      if (call.Op == "SendMessage") last = call.Text;
    }
    EXPECT_EQ(progress, c.progress) << c.delay;
    EXPECT_EQ(last, c.lastMessage) << c.delay;
  }
}

// A stop from the host during a Delay of an hour ends the wait at once: the
// action is terminated, the list fails and the run is reported stopped.
TEST(Delay, HostStopEndsTheWaitAtOnce) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto d = AddTo<TQXDelayAction>(Root(p));
  d->Delay = 3600000;
  auto after = p.Add("after");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  // Lines show these names in place of the object IDs. The capital in "After" matters: the check
  // below looks for that name, not for the probe's own text "after".
  rec.Names = {{d->GetObjectID(), "Delay"}, {after->GetObjectID(), "After"}};
  TTestHost host(p);
  host.Runner.ResetForRun();
  host.Runner.Run();
  // Stop must arrive while the Delay is executing. Its description is logged at the start of the
  // wait, so this line proves that the action has begun.
  rec.WaitFor("1423 Status Information Delay 1 hour");
  host.Runner.Stop();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_NE(lines.find("1423 Status Error Action Terminated by user"), std::string::npos) << lines;
  EXPECT_NE(lines.find("141F ActionEnd Delay result=0 bsError"), std::string::npos) << lines;
  // Searching for both lines as one string also proves that BuildEnd directly follows ListEnd, and
  // that the stopped Delay is named as the error action.
  EXPECT_NE(lines.find("1415 ListEnd Default result=0\n1402 BuildEnd error=Delay instance=1 result=0 stopped=1"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("After"), std::string::npos) << lines;
  EXPECT_FALSE(host.Runner.RunResult());
}

TEST(Comment, IsNeverRunAndIsDrawnInItsColour) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto c = AddTo<TCommentAction>(Root(p));
  EXPECT_EQ(c->GetActionTextColor(), 8421376u);
  EXPECT_EQ(c->GetActionType(), TQXActionType::atCommentAction);
  p.Add("after");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  // With the ID mapped to a name, a start or end message for the comment action would put
  // "Comment" in the lines; its absence shows that the engine passed over it.
  rec.Names = {{c->GetObjectID(), "Comment"}};
  TTestHost host(p);
  host.RunToEnd();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_EQ(lines.find("Comment"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Echo after"), std::string::npos) << lines;
  EXPECT_TRUE(host.Runner.RunResult());
}

// A group's local variable hides a project variable of the same name for the
// group's children only, and starts from its default on every run.
TEST(ActionGroup, LocalVariablesHideOuterOnesForTheChildrenOnly) {
  EnsureFlowEnvironment();
  TTestProject p;
  AddVariable(p, "X", "project");
  auto group = AddTo<TGroupAction>(Root(p));
  group->GetVariableNameSpace()->AddVariable("X", "", TVariableType::btString, "", "local", false, false, false, "",
                                             "");
  // Both strings grow over the two runs, so a single comparison at the end covers each run's
  // value.
  std::string inside, outside;
  auto in = p.Add("in");
  // The probe is moved below the group, while "out" stays beside the group and runs after it.
  in->SetParent(TRef<IQXAction>(group));
  in->Work = [&inside](TProbeAction& a) {
    inside += a.GetVariableAsString("X");
    // This write must reach the group's own X. If it leaked, "outside" would contain "changed"; if
    // it outlived the run, "inside" would be "localchanged" instead of "locallocal".
    a.SetVariable("X", Variant(std::string("changed")));
    return true;
  };
  auto out = p.Add("out");
  out->Work = [&outside](TProbeAction& a) {
    outside += a.GetVariableAsString("X");
    return true;
  };
  for (int run = 0; run < 2; ++run) {
    TChannelRecorder rec(p.App->GetActionMessageChannel());
    TTestHost host(p);
    host.RunToEnd();
    rec.WaitFor("1402");
    EXPECT_TRUE(host.Runner.RunResult());
  }
  EXPECT_EQ(inside, "locallocal");
  EXPECT_EQ(outside, "projectproject");
  EXPECT_TRUE(group->ActionHasVariables());
  EXPECT_EQ(group->GetDefinedVariables().Text(), "X\r\n");
}

// A group's local variables are searched by name and default value; a
// replace changes the defaults that equal the searched text.
TEST(ActionGroup, SearchAndReplaceLocalVariables) {
  EnsureFlowEnvironment();
  auto g = MakeObject<TGroupAction>();
  g->GetVariableNameSpace()->AddVariable("Path", "", TVariableType::btString, "", "/tmp/Out", false, false, false, "",
                                         "");
  std::vector<std::string> found;
  g->DoInternalSearch([](const std::string& t) { return t.find("Path") == 0 || t.find("/tmp") == 0; },
                      [&](const std::string& prop, const std::string& text) { found.push_back(prop + ":" + text); });
  EXPECT_EQ(found, (std::vector<std::string>{"Variable.Name:Path", "Variable: Path.DefaultValue:/tmp/Out"}));
  // The last argument asks for a case-sensitive match, so "/TMP/OUT" does not equal "/tmp/Out" and
  // the default stays. The second call passes false and does replace it, and also shows that the
  // property name is matched without regard to case.
  g->DoInternalReplace("LocalVariable.DefaultValue", "/TMP/OUT", "/srv", true);
  EXPECT_EQ(g->GetVariableNameSpace()->GetVariable("Path")->GetDefaultValue(), "/tmp/Out");
  g->DoInternalReplace("localvariable.defaultvalue", "/TMP/OUT", "/srv", false);
  EXPECT_EQ(g->GetVariableNameSpace()->GetVariable("Path")->GetDefaultValue(), "/srv");
}
