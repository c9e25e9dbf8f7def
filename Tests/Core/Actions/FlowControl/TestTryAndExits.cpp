// Try blocks, Raise Exception, Exit Action List and Stop Run, run end to end
// through the project runner, stepper and target runner.
#include <gtest/gtest.h>

#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.CommentAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitActionListAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitLoopAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ForLoopAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.TryExceptFinallyActions.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Runs try blocks, exits, retries and stops from start to finish and judges them by the recorded
// message lines, the run result and the state left in the actions. This helper keeps the project
// alive beyond a run, so a test builds the tree first, calls Run, and can then still read
// variables and action statuses. The recorder and host live for one call of Run. Other tests skip
// the run and question the structure check or a bare target runner directly.
struct TFlowRun {
  TTestProject P;
  TFlowRun() { EnsureFlowEnvironment(); }
  // Runs the project to its end and answers the recorded lines.
  std::string Run(const std::vector<std::pair<std::string, std::string>>& names, bool* result = nullptr) {
    // The recorder is attached before the host starts so that the first lines are not lost, and
    // the 1402 line is awaited before the lines are joined.
    TChannelRecorder rec(P.App->GetActionMessageChannel());
    rec.Names = names;
    TTestHost host(P);
    host.RunToEnd();
    rec.WaitFor("1402");
    if (result) *result = host.Runner.RunResult();
    return Join(rec.Lines());
  }
};

// Creates the probe directly below the given parent, so that call order is child order. The text
// is what its "Echo" line shows, which lets tests recognise it without mapping its ID to a name.
TRef<TProbeAction> Probe(const TRef<IQXAction>& parent, const std::string& text) {
  auto a = AddTo<TProbeAction>(parent);
  a->Text = text;
  return a;
}

}  // namespace

TEST(TryBlock, CatchHandlesTheErrorAndTheRunSucceeds) {
  TFlowRun r;
  r.P.App->GetProject();
  AddVariable(r.P, "E");
  auto root = Root(r.P);
  auto tryA = AddTo<TQXTryAction>(root);
  auto raise = AddTo<TQXRaiseExceptionAction>(tryA);
  raise->ExceptionMessage = "boom";
  // Catch and End are siblings of the Try, not its children; the engine pairs them by their order
  // under the same parent.
  auto catchA = AddTo<TQXExceptAction>(root);
  catchA->ErrorsVariableName = "E";
  auto y = Probe(catchA, "Y");
  auto end = AddTo<TQXEndBlockAction>(root);
  auto z = Probe(root, "Z");
  bool result = false;
  std::string lines = r.Run({{tryA->GetObjectID(), "Try"},
                             {raise->GetObjectID(), "Raise"},
                             {catchA->GetObjectID(), "Catch"},
                             {y->GetObjectID(), "Y"},
                             {end->GetObjectID(), "End"},
                             {z->GetObjectID(), "Z"}},
                            &result);
  // The whole text is compared, so an extra, missing or misplaced message fails the test. The
  // turning point is in the ChildrenDone lines: Raise ends with result 0, but the Try around it
  // reports 1, and the run moves on to the Catch.
  EXPECT_EQ(lines,
            "1401 BuildStart auto=0 restart=0\n"
            "1405 LogTitle Unsaved Project\n"
            "1414 ListStart Default instance=1\n"
            "141E ActionStart Try bsReady\n"
            "141F ActionEnd Try result=1 bsCompleted\n"
            "141E ActionStart Raise bsReady\n"
            "1423 Status Error boom\n"
            "141F ActionEnd Raise result=0 bsError\n"
            "142A ChildrenDone Raise result=0\n"
            "142A ChildrenDone Try result=1\n"
            "141E ActionStart Catch bsReady\n"
            "141F ActionEnd Catch result=1 bsCompleted\n"
            "141E ActionStart Y bsReady\n"
            "1423 Status Information Echo Y\n"
            "141F ActionEnd Y result=1 bsCompleted\n"
            "142A ChildrenDone Y result=1\n"
            "142A ChildrenDone Catch result=1\n"
            "141E ActionStart End bsReady\n"
            "141F ActionEnd End result=1 bsCompleted\n"
            "142A ChildrenDone End result=1\n"
            "141E ActionStart Z bsReady\n"
            "1423 Status Information Echo Z\n"
            "141F ActionEnd Z result=1 bsCompleted\n"
            "142A ChildrenDone Z result=1\n"
            "1415 ListEnd Default result=1\n"
            // A handled error did not fail the run: no error action.
            "1402 BuildEnd error= instance=0 result=1 stopped=0\n");
  EXPECT_TRUE(result);
  EXPECT_EQ(VariableText(r.P, "E"), "boom");
  // The error is counted although the Catch handled it and the run succeeded.
  EXPECT_EQ(VarToStr(r.P.App->GetVariableNameSpace()->GetVariableValue("ERRORCOUNT")), "1");
}

TEST(TryBlock, CatchWithoutErrorIsSkippedAndAppendJoinsWithALineBreak) {
  // With an empty variable the message is stored alone, "boom"; with "x" in it the two are joined
  // as "x\r\nboom". No line break may be put in front when there was nothing before.
  for (const char* before : {"", "x"}) {
    TFlowRun r;
    AddVariable(r.P, "E", before);
    auto root = Root(r.P);
    // The first block has no error: its Catch's children never run.
    AddTo<TQXTryAction>(root);
    auto quietCatch = AddTo<TQXExceptAction>(root);
    auto never = Probe(quietCatch, "never");
    AddTo<TQXEndBlockAction>(root);
    auto tryA = AddTo<TQXTryAction>(root);
    AddTo<TQXRaiseExceptionAction>(tryA)->ExceptionMessage = "boom";
    auto catchA = AddTo<TQXExceptAction>(root);
    catchA->ErrorsVariableName = "E";
    catchA->AppendErrors = true;
    AddTo<TQXEndBlockAction>(root);
    bool result = false;
    std::string lines = r.Run({{never->GetObjectID(), "Never"}}, &result);
    EXPECT_TRUE(result) << lines;
    EXPECT_EQ(lines.find("Never"), std::string::npos) << lines;
    // The skip is visible in the status as well: the first Catch was passed over, not run with its
    // children left out.
    EXPECT_EQ(quietCatch->GetActionStatus(), TQXActionStatus::bsCompletedSkipped);
    EXPECT_EQ(VariableText(r.P, "E"), std::string(before).empty() ? "boom" : "x\r\nboom");
  }
}

TEST(TryBlock, FinallyRunsAndTheErrorStillFailsTheList) {
  TFlowRun r;
  auto root = Root(r.P);
  auto tryA = AddTo<TQXTryAction>(root);
  AddTo<TQXRaiseExceptionAction>(tryA)->ExceptionMessage = "boom";
  auto fin = AddTo<TQXFinallyAction>(root);
  auto f = Probe(fin, "F");
  AddTo<TQXEndBlockAction>(root);
  auto z = Probe(root, "Z");
  bool result = true;
  std::string lines = r.Run({{f->GetObjectID(), "F"}, {z->GetObjectID(), "Z"}}, &result);
  EXPECT_FALSE(result);
  EXPECT_NE(lines.find("Echo F"), std::string::npos) << lines;
  // Finally does not handle the error. Its child runs, but the error is still pending after the
  // End, so the next action is not reached.
  EXPECT_EQ(lines.find("Echo Z"), std::string::npos) << lines;
}

TEST(TryBlock, StructureErrors) {
  EnsureFlowEnvironment();
  struct TCase {
    std::vector<int> kinds;  // 0 Try, 1 Catch, 2 Finally, 3 End, 4 comment
    // Counts positions in "kinds", starting at zero, and must not point at a comment, for which no
    // block action is stored.
    int checked;             // index of the action whose structure is checked
    const char* error;       // empty: well formed
  };
  // Each faulty row breaks one rule for the action that is checked: {0, 3} has no handler between
  // Try and End, {0, 1} has no End, and in {3, 2} the Finally follows an End. The rows with an
  // empty message are well formed; {0, 4, 1, 4, 2, 3} shows that comments between the parts do not
  // separate them.
  const TCase cases[] = {
      {{0, 3}, 0, "Next Sibling Action not Catch or Finally"},
      {{0, 2, 1, 3}, 0, "Catch Action must be before Finally Action"},
      {{0, 1}, 0, "No Matching End Action Found"},
      {{0, 2}, 0, "No Matching End Action Found"},
      {{1, 3}, 0, "Previous Sibling not Try Action"},
      {{3}, 0, "Previous Sibling not Catch or Finally Action"},
      {{3, 2}, 1, "Previous Sibling not Try or Except Action"},
      {{0, 4, 1, 4, 2, 3}, 0, ""},
      {{0, 1, 3}, 2, ""},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    std::vector<TRef<TQXExceptionBlockAction>> actions;
    for (int k : c.kinds) {
      switch (k) {
        case 0: actions.push_back(AddTo<TQXTryAction>(Root(p))); break;
        case 1: actions.push_back(AddTo<TQXExceptAction>(Root(p))); break;
        case 2: actions.push_back(AddTo<TQXFinallyAction>(Root(p))); break;
        case 3: actions.push_back(AddTo<TQXEndBlockAction>(Root(p))); break;
        // The null entry keeps the positions in "actions" equal to those in "kinds".
        default: AddTo<TCommentAction>(Root(p)); actions.push_back(nullptr); break;
      }
    }
    std::string error;
    // The check is called directly, without a run. When it does not throw, the text stays empty,
    // so one comparison serves both faulty and well-formed rows.
    try {
      actions[c.checked]->CheckProjectStructure();
    } catch (const EProjectStructure& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(TryBlock, MalformedBlockFailsTheRunWithItsMessage) {
  TFlowRun r;
  AddTo<TQXTryAction>(Root(r.P));
  // The End follows the Try at once. The fault shows up as an error line in the run, with the same
  // text that the direct structure check gives.
  AddTo<TQXEndBlockAction>(Root(r.P));
  bool result = true;
  std::string lines = r.Run({}, &result);
  EXPECT_FALSE(result);
  EXPECT_NE(lines.find("1423 Status Error Next Sibling Action not Catch or Finally"), std::string::npos) << lines;
}

TEST(RaiseException, ExpandsItsMessageAndAnEmptyOneLogsNothing) {
  TFlowRun r;
  AddVariable(r.P, "V", "1");
  auto raise = AddTo<TQXRaiseExceptionAction>(Root(r.P));
  raise->ExceptionMessage = "bad %V%";
  bool result = true;
  std::string lines = r.Run({{raise->GetObjectID(), "Raise"}}, &result);
  EXPECT_FALSE(result);
  // One search over two adjacent lines proves that the expanded message is logged just before the
  // action ends with an error.
  EXPECT_NE(lines.find("1423 Status Error bad 1\n141F ActionEnd Raise result=0 bsError"), std::string::npos) << lines;

  // A second project keeps the lines and variables of the first run out of this check.
  TFlowRun e;
  auto quiet = AddTo<TQXRaiseExceptionAction>(Root(e.P));
  quiet->ExceptionMessage = "";
  lines = e.Run({{quiet->GetObjectID(), "Raise"}}, &result);
  EXPECT_FALSE(result);
  // Not a single status line may appear, although the action still fails the run: an empty message
  // silences the log, not the error.
  EXPECT_EQ(lines.find("1423"), std::string::npos) << lines;
  EXPECT_EQ(quiet->GetFormattedDescription(), "Raise Exception []");
}

TEST(ExitActionList, InsideATryRunsTheFinallyThenLeavesTheList) {
  TFlowRun r;
  auto root = Root(r.P);
  auto tryA = AddTo<TQXTryAction>(root);
  // The exit is no error, so the run succeeds. It still has to pass through the Finally of the
  // block that it leaves, and then goes to the end of the list without reaching Z.
  AddTo<TQXExitActionListAction>(tryA);
  auto fin = AddTo<TQXFinallyAction>(root);
  Probe(fin, "F");
  AddTo<TQXEndBlockAction>(root);
  Probe(root, "Z");
  bool result = false;
  std::string lines = r.Run({}, &result);
  EXPECT_TRUE(result);
  EXPECT_NE(lines.find("1423 Status Success Current Action List exited"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Echo F"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Echo Z"), std::string::npos) << lines;
  EXPECT_NE(lines.find("1415 ListEnd Default result=1"), std::string::npos) << lines;
}

TEST(StopRun, EndsTheRunWithTheChosenResult) {
  for (bool chosen : {true, false}) {
    TFlowRun r;
    auto stop = AddTo<TQXStopBuildAction>(Root(r.P));
    stop->BuildResult = chosen;
    auto after = Probe(Root(r.P), "after");
    // Starting from the opposite value proves that the result comes from the run.
    bool result = !chosen;
    std::string lines = r.Run({{after->GetObjectID(), "After"}}, &result);
    EXPECT_EQ(result, chosen) << lines;
    // The chosen result also decides the status tag of the message: a stop with failure is logged
    // as an error.
    EXPECT_NE(lines.find(std::string("1423 Status ") + (chosen ? "Success" : "Error") + " Run Stopped"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("After"), std::string::npos) << lines;
    // The run counts as stopped for both results, which sets it apart from a run that simply
    // reached its end.
    EXPECT_NE(lines.find(std::string("result=") + (chosen ? "1" : "0") + " stopped=1"), std::string::npos) << lines;
    EXPECT_EQ(stop->GetFormattedDescription(), chosen ? "Stop Run [Success]" : "Stop Run [Failure]");
  }
}

TEST(ExitLoop, OutsideALoopFails) {
  TFlowRun r;
  auto exitLoop = AddTo<TExitLoopAction>(Root(r.P));
  bool result = true;
  std::string lines = r.Run({{exitLoop->GetObjectID(), "Exit"}}, &result);
  EXPECT_FALSE(result);
  // The two lines are searched as one string, so the message has to come directly before the
  // failing end of the action.
  EXPECT_NE(lines.find("1423 Status Error No loop found.. the Exit Loop action must be inside a loop or iterator.\n"
                       "141F ActionEnd Exit result=0 bsError"),
            std::string::npos)
      << lines;
}

// Entered again (a loop's next pass), a Try that was retried before starts
// a new block with all its retries.
TEST(TryBlock, EachEntryOfARetriedBlockRetriesAfresh) {
  TFlowRun r;
  auto loop = AddTo<TQXForLoop>(Root(r.P));
  loop->FromValue = 1;
  loop->ToValue = 2;
  // The loop is given no variable name, and this setting allows that.
  loop->SetVariableNotCompulsory(true);
  const TRef<IQXAction> body(loop);
  auto tryA = AddTo<TQXTryAction>(body);
  // One retry means at most two runs of the block for each entry.
  tryA->SetMaxRetryAttempts(1);
  auto failing = Probe(tryA, "failing");
  failing->Fail = true;
  auto catchA = AddTo<TQXExceptAction>(body);
  Probe(catchA, "caught");
  AddTo<TQXEndBlockAction>(body);
  Probe(Root(r.P), "after");
  bool result = false;
  std::string lines = r.Run({}, &result);
  EXPECT_TRUE(result) << lines;
  // Two passes of the loop with two runs each make four failures. If the attempts used in the
  // first pass were carried over, the second pass would run the block just once and the total
  // would be three.
  EXPECT_EQ(Occurrences(lines, "1423 Status Error failing"), 4u) << lines;
  EXPECT_EQ(Occurrences(lines, "Retrying Try block (try 2 of 2)..."), 2u) << lines;
  // Each pass uses up its retry and then reaches the Catch once. The error is handled there, so
  // the loop goes on to its second pass and the run succeeds.
  EXPECT_EQ(Occurrences(lines, "Echo caught"), 2u) << lines;
  EXPECT_EQ(Occurrences(lines, "Echo after"), 1u) << lines;
}

// A Try with MaxRetryAttempts runs its block at most 1 + MaxRetryAttempts
// times, saying so before each retry, then hands the error to its Catch.
TEST(TryBlock, RetriesTheBlockAtMostMaxRetryAttemptsTimesThenCatches) {
  TFlowRun r;
  auto root = Root(r.P);
  auto tryA = AddTo<TQXTryAction>(root);
  // Two retries allow three runs, which is why the messages below count "of 3".
  tryA->SetMaxRetryAttempts(2);
  int runs = 0;
  auto body = Probe(tryA, "body");
  // Succeeds on the tenth run at last, so a block retried without end ends.
  body->Work = [&runs](TProbeAction& a) {
    ++runs;
    if (runs >= 10) return true;
    a.SendMessage("failed", TStatusTag::Error);
    return false;
  };
  auto catchA = AddTo<TQXExceptAction>(root);
  auto caught = Probe(catchA, "caught");
  AddTo<TQXEndBlockAction>(root);
  bool result = false;
  std::string lines = r.Run({}, &result);
  EXPECT_EQ(runs, 3) << lines;
  // The first run is not announced. Messages start with the second try, and the total of two below
  // rules out a further one.
  EXPECT_EQ(Occurrences(lines, "1423 Status Information Retrying Try block (try 2 of 3)...\n"), 1u) << lines;
  EXPECT_EQ(Occurrences(lines, "1423 Status Information Retrying Try block (try 3 of 3)...\n"), 1u) << lines;
  EXPECT_EQ(Occurrences(lines, "Retrying Try block"), 2u) << lines;
  EXPECT_EQ(Occurrences(lines, "Echo caught"), 1u) << lines;
  // The Catch receives the error after the last try, so the run as a whole succeeds.
  EXPECT_TRUE(result) << lines;
}

// Exit Loop outside a loop fails; with its failure ignored the run goes on
// as after any other ignored failure.
TEST(ExitLoop, OutsideALoopWithItsFailureIgnoredTheRunGoesOn) {
  TFlowRun r;
  auto exitLoop = AddTo<TExitLoopAction>(Root(r.P));
  exitLoop->SetIgnoreFailure(true);
  Probe(Root(r.P), "after");
  bool result = false;
  std::string lines = r.Run({{exitLoop->GetObjectID(), "Exit"}}, &result);
  EXPECT_TRUE(result) << lines;
  // The ignored failure turns into result 1 with a status of its own, and the BuildEnd line below
  // names no error action.
  EXPECT_NE(lines.find("141F ActionEnd Exit result=1 bsErrorIgnored"), std::string::npos) << lines;
  // Without a loop to leave, the exit request must not linger, or this probe would be skipped.
  EXPECT_NE(lines.find("Echo after"), std::string::npos) << lines;
  EXPECT_NE(lines.find("1415 ListEnd Default result=1\n1402 BuildEnd error= instance=0 result=1 stopped=0"),
            std::string::npos)
      << lines;
}

// Exit Loop inside try blocks inside a loop still runs each block's Finally
// and End, innermost first, then continues after the loop; a Catch without
// an error is passed over.
TEST(ExitLoop, InsideTryBlocksRunsTheirFinallyAndEndThenLeavesTheLoop) {
  // Both places of the loop matter: with an action after it the run continues there, and as the
  // last action it has to lead straight to the end of the list.
  for (bool loopIsLast : {false, true}) {
    TFlowRun r;
    auto loop = AddTo<TQXForLoop>(Root(r.P));
    loop->FromValue = 1;
    // Three passes are possible, so a single "Echo in try" further down proves that the loop was
    // left during the first.
    loop->ToValue = 3;
    loop->SetVariableNotCompulsory(true);
    const TRef<IQXAction> body(loop);
    auto outer = AddTo<TQXTryAction>(body);
    // The inner Try and its Catch, Finally and End are children of the outer Try, whose own
    // Finally and End lie in the loop body. Leaving the loop therefore crosses two blocks.
    auto inner = AddTo<TQXTryAction>(TRef<IQXAction>(outer));
    Probe(inner, "in try");
    AddTo<TExitLoopAction>(TRef<IQXAction>(inner));
    Probe(inner, "never");
    auto innerCatch = AddTo<TQXExceptAction>(TRef<IQXAction>(outer));
    // Every probe that must not run has a text starting with "never", so the single search for
    // "Echo never" at the end covers them all.
    Probe(innerCatch, "never caught");
    auto innerFinally = AddTo<TQXFinallyAction>(TRef<IQXAction>(outer));
    Probe(innerFinally, "inner finally");
    AddTo<TQXEndBlockAction>(TRef<IQXAction>(outer));
    Probe(outer, "never after inner");
    auto outerFinally = AddTo<TQXFinallyAction>(body);
    Probe(outerFinally, "outer finally");
    AddTo<TQXEndBlockAction>(body);
    Probe(body, "never in loop");
    if (!loopIsLast) Probe(Root(r.P), "after loop");
    bool result = false;
    std::string lines = r.Run({}, &result);
    EXPECT_TRUE(result) << lines;
    size_t at = 0;
    const std::vector<std::string> order = loopIsLast
        ? std::vector<std::string>{"Echo in try", "Echo inner finally", "Echo outer finally", "1415 ListEnd"}
        : std::vector<std::string>{"Echo in try", "Echo inner finally", "Echo outer finally", "Echo after loop",
                                   "1415 ListEnd"};
    // Each search starts where the previous step was found, which enforces the order. The
    // assertion stops at the first missing step, because a search starting from npos could find
    // nothing more.
    for (const std::string& step : order) {
      at = lines.find(step, at);
      ASSERT_NE(at, std::string::npos) << step << " in order, loop last " << loopIsLast << "\n" << lines;
    }
    EXPECT_EQ(Occurrences(lines, "Echo in try"), 1u) << lines;
    EXPECT_FALSE(Has(lines, "Echo never")) << lines;
  }
}

// What a runner keeps beside its run: the instance's log receiver, a frame
// stack that can be replaced, the exit-list and error flags that a reset
// clears, and the Finally that the innermost block having one would run.
TEST(TargetRunner, AccessorsAndTheFinallyOfTheInnermostBlockThatHasOne) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto root = Root(p);
  // Try (with a Try, Catch, End inside), Finally, End.
  auto outer = AddTo<TQXTryAction>(root);
  auto outerFinally = AddTo<TQXFinallyAction>(root);
  AddTo<TQXEndBlockAction>(root);
  auto inner = AddTo<TQXTryAction>(TRef<IQXAction>(outer));
  AddTo<TQXExceptAction>(TRef<IQXAction>(outer));
  AddTo<TQXEndBlockAction>(TRef<IQXAction>(outer));

  // A receiver with the least behaviour the interface demands. The test compares its identity and
  // does not use it to handle log data.
  struct TReceiver : TInterfacedObject, IQXLogReceiver {
    void SetArchive(const TRef<IQXLogArchive>&) override {}
    TRef<IQXLogArchive> GetArchive() override { return nullptr; }
    bool GetFinished() override { return true; }
    void WaitForExportReady(const std::string&) override {}
    int64_t GetRunStartsHandled() override { return 0; }
    void WaitForRunStartsHandled(int64_t) override {}
  };
  p.App->SetLogReceiver(TRef<IQXLogReceiver>(MakeObject<TReceiver>()));
  // The runner is created without a host and runs nothing, so it must report neither completion
  // nor a current action.
  auto runner = MakeObject<TTargetRunner>(p.App, p.App->GetVariableNameSpace(),
                                          MakeInterface<ITargetDependencyChain, TTargetDependencyChain>(), nullptr,
                                          nullptr);
  EXPECT_TRUE(runner->GetLogReciever());
  EXPECT_EQ(runner->GetLogReciever().Get(), p.App->GetLogReceiver().Get());
  EXPECT_FALSE(runner->GetRunCompleted());
  EXPECT_FALSE(runner->GetCurrentAction());

  // The test keeps its own reference to the stack, so it can push frames and watch the depth while
  // the runner works on the same object.
  auto frames = MakeInterface<IQXActionExceptionBlockStack, TQXActionExceptionBlockStack>();
  runner->SetExceptionBlockStack(frames);
  EXPECT_EQ(runner->GetExceptionBlockStack().Get(), frames.Get());
  // The outer block is pushed first, so the inner one lies on top and is looked at first.
  frames->PushTry(TRef<IQXAction>(outer));
  frames->PushTry(TRef<IQXAction>(inner));
  // The inner block has no Finally: its frame goes, the outer one stays.
  EXPECT_TRUE(SameObject(runner->SkipToAnyFinally(), TRef<IQXAction>(outerFinally)));
  EXPECT_EQ(frames->Depth(), 1);
  frames->Pop();
  // Now the block without a Finally is alone on the stack. The search drops its frame, finds
  // nothing further and answers null, leaving the stack empty.
  frames->PushTry(TRef<IQXAction>(inner));
  EXPECT_FALSE(runner->SkipToAnyFinally());
  EXPECT_EQ(frames->Depth(), 0);

  runner->SetExitActionList(true);
  runner->SetExceptionOccurred(true);
  // The frame is pushed so that Reset has something to clear: besides the two flags it must also
  // empty the stack that was handed in from outside.
  frames->PushTry(TRef<IQXAction>(outer));
  EXPECT_TRUE(runner->GetExitActionList());
  EXPECT_TRUE(runner->GetExceptionOccurred());
  runner->Reset();
  EXPECT_FALSE(runner->GetExitActionList());
  EXPECT_FALSE(runner->GetExceptionOccurred());
  EXPECT_EQ(frames->Depth(), 0);

  // The receiver is looked up through the application instance, so without an instance there is
  // none to return.
  runner->SetApplication(nullptr);
  EXPECT_FALSE(runner->GetLogReciever());
}

// An action's end message needs the list it ran in: a runner that lost its
// list while an action ran fails the run with the text that names the
// message.
TEST(TargetRunner, EndMessageWithoutAListFailsItsAssertion) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto a = p.Add("takes the list away");
  a->Work = [](TProbeAction& self) {
    // The action's context is the target runner itself. Clearing its list from within the action
    // means that it is gone when the runner comes to send the end message.
    self.GetActionContext().As<ITargetRunner>()->SetTarget(nullptr);
    // The probe reports success, so the failure below stems from the end message and not from the
    // action.
    return true;
  };
  TTestHost host(p);
  // This variant returns the failure's text, so that the test can compare it.
  const std::string failure = host.RunToEndReportingFailure();
  EXPECT_EQ(failure, "ActionList is nil in SendEndActionMessage");
}
