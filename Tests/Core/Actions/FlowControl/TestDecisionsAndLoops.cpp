// If .. Then, Else, If Prev Action Failed, the For and While loops with Exit Loop,
// as comparison tables and as whole runs through the run engine.
#include <gtest/gtest.h>

#include <atomic>

#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.CommentAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ExitLoopAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ForLoopAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.IfThenAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.WhileAction.h"
#include "Core/Actions/Support/ActionsTestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

TEST(IfThen, ComparisonTable) {
  using O = TQXIfOperator;
  using T = TQXIfComparisonType;
  struct TCase {
    const char* l;
    O op;
    const char* r;
    bool result;
    T type;
  };
  // The operands choose the comparison. "10" and "9" are both integers, so 10 < 9 is False; "9a"
  // is not, so "10" < "9a" compares text and is True because "1" sorts before "9". Equality, CSV
  // membership, starts and ends, and patterns ignore letter case, while the substring operators
  // respect it. A blank after a comma belongs to the CSV member, so "ab" is not found in "x, ab".
  const TCase cases[] = {
      {"", O::coEqual, "", true, T::ctString},
      {"10", O::coLessThan, "9", false, T::ctInteger},
      {"10", O::coLessThan, "9a", true, T::ctString},
      {"1.5", O::coEqual, "1.50", true, T::ctFloat},
      {"yes", O::coEqual, "YES", true, T::ctString},
      {"true", O::coEqual, "TRUE", true, T::ctBoolean},
      {"false", O::coLessThan, "True", true, T::ctBoolean},
      {"-3", O::coGreaterThanOrEqual, "-3", true, T::ctInteger},
      {"abc", O::coNotEqual, "ABC", false, T::ctString},
      {"ab", O::coIsSubstring, "xaby", true, T::ctString},
      {"AB", O::coIsSubstring, "xaby", false, T::ctString},
      {"AB", O::coNotSubstring, "xaby", true, T::ctString},
      {"ab", O::coIsCSVMember, "x, ab", false, T::ctString},
      {"AB", O::coIsCSVMember, "x,ab", true, T::ctString},
      {"q", O::coNotCSVMember, "x,ab,", true, T::ctString},
      {"Hello World", O::coStartsWith, "hello", true, T::ctString},
      {"Hello World", O::coNotEndsWith, "WORLD", false, T::ctString},
      {"build-123", O::coRegExpMatch, "BUILD-\\d+", true, T::ctString},
      {"build-x", O::coNotRegExpMatch, "\\d", true, T::ctString},
  };
  for (const TCase& c : cases) {
    T type = T::ctString;
    EXPECT_EQ(EvaluateIfTerm(c.l, c.op, c.r, type), c.result) << c.l << " " << IfOperatorText(c.op) << " " << c.r;
    EXPECT_EQ(type, c.type) << c.l << " " << IfOperatorText(c.op) << " " << c.r;
  }
  T type = T::ctString;
  try {
    // The opening bracket is never closed, so the pattern cannot be compiled. Only the start of
    // the message is compared; the details after it are left open.
    EvaluateIfTerm("a", O::coRegExpMatch, "(", type);
    ADD_FAILURE() << "an invalid pattern must raise";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not evaluate expression \"(\" : ", 0), 0u) << e.what();
  }
}

// Every operator's text reads back as that operator, blanks around it
// ignored, and so do the two older texts; any other text names no operator
// (read as "=" it would turn the condition round): it raises, naming itself,
// and a stored operator list holding it is refused whole.
TEST(IfThen, OperatorTexts) {
  // Relies on the operators being numbered without gaps from 0 and on coNotEndsWith being the
  // last; an operator added after it would not be covered.
  for (int i = 0; i <= static_cast<int>(TQXIfOperator::coNotEndsWith); ++i) {
    const auto op = static_cast<TQXIfOperator>(i);
    EXPECT_EQ(IfOperatorFromText(" " + IfOperatorText(op) + " "), op) << IfOperatorText(op);
  }
  EXPECT_EQ(IfOperatorText(TQXIfOperator::coNotEqual), "<>");
  EXPECT_EQ(IfOperatorFromText("matches RegExp"), TQXIfOperator::coRegExpMatch);
  EXPECT_EQ(IfOperatorFromText("does not match RegExp"), TQXIfOperator::coNotRegExpMatch);
  for (const char* unknown : {"!=", "==", "ne", "IS IN", "", "=<", "is  in"}) {
    TQXIfOperator op = TQXIfOperator::coGreaterThan;
    EXPECT_FALSE(TryIfOperatorFromText(unknown, op)) << unknown;
    try {
      IfOperatorFromText(unknown);
      ADD_FAILURE() << "\"" << unknown << "\" must raise";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("\"" + std::string(unknown) + "\" is no operator of If .. Then (\"=\", \"<>\"", 0),
                0u)
          << e.what();
    }
    auto a = MakeObject<TQXIfThenAction>();
    // Stores a valid list of two operators first, so there is something a refused list could
    // damage.
    a->SetOperatorsStorageString("<\r\n>\r\n");
    // The first line is valid and only the second is not. The old list must still be there
    // afterwards, so all lines have to be read before any operator is replaced.
    EXPECT_THROW(a->SetOperatorsStorageString(std::string("<>\r\n") + unknown + "\r\n"), EConvertError) << unknown;
    EXPECT_EQ(a->GetOperatorsStorageString(), "<\r\n>\r\n") << unknown;
  }
  auto a = MakeObject<TQXIfThenAction>();
  EXPECT_EQ(a->GetTermCount(), 1);
  // Storing two operators makes the action grow from one term to two; both sides of the terms
  // start out empty, which gives two blank lines.
  a->SetOperatorsStorageString("<\r\n>\r\n");
  EXPECT_EQ(a->GetTermCount(), 2);
  EXPECT_EQ(a->GetLHSStorageString(), "\r\n\r\n");
  // Each term gets one side only, so the description shows where empty values stand: `[x] < []`
  // for term 0 and `[] > [y]` for term 1.
  a->SetLHS(0, "x");
  a->SetRHS(1, "y");
  a->TermJoiner = TQXIfTermJoiner::jwAnd;
  EXPECT_EQ(a->GetFormattedDescription(), "If [x] < []  and  [] > [y]");
  // The published views of the two sides: one line per term, padded,
  // read-only and never written to a project file.
  for (const char* name : {"LHSValues", "RHSValues"}) {
    const TPropInfo* prop = TQXIfThenAction::StaticClassInfo().FindProperty(name);
    ASSERT_NE(prop, nullptr) << name;
    EXPECT_TRUE(prop->IsReadable());
    EXPECT_FALSE(prop->IsWritable()) << name;
    EXPECT_FALSE(prop->IsStored(static_cast<IQXAction*>(a.Get()))) << name;
    TStringList values = prop->GetStrings(static_cast<IQXAction*>(a.Get()));
    ASSERT_EQ(values.Count(), 2) << name;
    // "x" was set on the left of term 0 and "y" on the right of term 1, so each view has one
    // filled and one empty line.
    const bool left = std::string(name) == "LHSValues";
    EXPECT_EQ(values[0], left ? "x" : "");
    EXPECT_EQ(values[1], left ? "" : "y");
  }
  // There is no term 5, and the call changes nothing. Deleting term 0 then moves the term with "y"
  // to index 0, and with a single term left the joiner is no longer shown.
  a->DeleteTerm(5);
  a->DeleteTerm(0);
  EXPECT_EQ(a->GetFormattedDescription(), "If [] > [y]");
  EXPECT_EQ(a->GetLHSValues().Count(), 1);
  EXPECT_EQ(a->GetRHSValues()[0], "y");
}

TEST(IfThen, BranchesAndElseThroughTheEngine) {
  EnsureFlowEnvironment();
  // "1" makes the condition `%A% = 1` True and "2" makes it False, so one pass covers each branch,
  // with a new project every time.
  for (const char* value : {"1", "2"}) {
    TTestProject p;
    AddVariable(p, "A", value);
    auto ifA = AddTo<TQXIfThenAction>(Root(p));
    ifA->SetValue1("%A%");
    ifA->SetValue2("1");
    p.Add("then")->SetParent(TRef<IQXAction>(ifA));
    // A comment between If and Else must not separate them: Else still finds the decision before
    // it.
    AddTo<TCommentAction>(Root(p));
    auto elseA = AddTo<TQXElseAction>(Root(p));
    p.Add("else")->SetParent(TRef<IQXAction>(elseA));
    p.Add("after");
    // Starts as the opposite of what is expected, so a result that was never written cannot pass.
    bool result = false;
    std::string lines = RunProject(p, &result);
    const bool taken = std::string(value) == "1";
    EXPECT_TRUE(result) << lines;
    // The expression is logged as it was entered, with `%A%`, before the line that shows the
    // expanded value.
    EXPECT_TRUE(Has(lines, "1423 Status Information Expression:\n1423 Status Information      If ( %A% = 1 ) \n"
                           "1423 Status Information Expanded Values:\n"))
        << lines;
    EXPECT_TRUE(Has(lines, std::string("1423 Status Information      ") + value + " = 1  [integer comparison evaluates " +
                               (taken ? "true]" : "false]")))
        << lines;
    EXPECT_TRUE(Has(lines, taken ? "1423 Status Success Expression evaluated True - child actions will be run"
                                 : "1423 Status Success Expression evaluated False - child actions will be skipped"))
        << lines;
    EXPECT_EQ(Has(lines, "Echo then"), taken) << lines;
    EXPECT_EQ(Has(lines, "Echo else"), !taken) << lines;
    EXPECT_TRUE(Has(lines, "Echo after")) << lines;
    // A condition that is False is no failure. The run succeeds, and only the status tells a
    // skipped If from one whose children ran.
    EXPECT_EQ(ifA->GetActionStatus(), taken ? TQXActionStatus::bsCompleted : TQXActionStatus::bsCompletedSkipped);
  }
}

TEST(IfThen, ShortCircuitSkipsAnUndefinedSecondTermAndBadTermsFail) {
  EnsureFlowEnvironment();
  {
    TTestProject p;
    auto ifA = AddTo<TQXIfThenAction>(Root(p));
    // The action already has one term at index 0, so this becomes the second; the two lines below
    // fill in the first.
    ifA->AddTerm("%UNDEFINED_VAR%", TQXIfOperator::coEqual, "1");
    ifA->SetLHS(0, "a");
    // "a" = "A" is True because case is ignored. With the joiner left at its default that settles
    // the result, so the second term is neither expanded nor logged and its undefined variable
    // raises no error.
    ifA->SetRHS(0, "A");
    bool result = false;
    std::string lines = RunProject(p, &result);
    EXPECT_TRUE(result) << lines;
    EXPECT_FALSE(Has(lines, "Error")) << lines;
    EXPECT_FALSE(Has(lines, "Term 2")) << lines;
  }
  {
    TTestProject p;
    auto ifA = AddTo<TQXIfThenAction>(Root(p));
    ifA->SetValue1("a");
    ifA->SetOperator(TQXIfOperator::coRegExpMatch);
    // The same invalid pattern as in the table, now in a run: the exception becomes an error line
    // of the action and the run fails.
    ifA->SetValue2("(");
    bool result = true;
    std::string lines = RunProject(p, &result);
    EXPECT_FALSE(result);
    EXPECT_TRUE(Has(lines, "1423 Status Error Error : Could not evaluate expression \"(\"")) << lines;
  }
  {
    // Long values are shown shortened in the term line.
    TTestProject p;
    auto ifA = AddTo<TQXIfThenAction>(Root(p));
    // The 40 characters are cut to the first 30 plus "...", 33 in all, while the right side with
    // exactly 33 characters is shown in full.
    ifA->SetValue1(std::string(40, 'x'));
    ifA->SetValue2(std::string(33, 'y'));
    std::string lines = RunProject(p);
    EXPECT_TRUE(Has(lines, "      " + std::string(30, 'x') + "... = " + std::string(33, 'y') + "  [string")) << lines;
  }
}

TEST(IfPrevFailed, LooksPastCommentsAndDisabledActions) {
  EnsureFlowEnvironment();
  for (bool fail : {true, false}) {
    TTestProject p;
    auto first = p.Add("first", fail);
    // Without this a failing first action would end the run before the check is reached.
    first->SetIgnoreFailure(true);
    AddTo<TCommentAction>(Root(p));
    // The comment and this disabled action stand between `first` and the check, and neither may be
    // taken for the previous action.
    p.Add("disabled")->SetEnabled(false);
    auto check = AddTo<TQXIfPrevFailedAction>(Root(p));
    p.Add("handler")->SetParent(TRef<IQXAction>(check));
    bool result = false;
    std::string lines = RunProject(p, &result);
    // The run succeeds in both passes, since the failure of `first` is ignored.
    EXPECT_TRUE(result) << lines;
    EXPECT_EQ(Has(lines, "Echo handler"), fail) << lines;
    EXPECT_TRUE(Has(lines, fail ? "Previous action failed, child actions will be run"
                                : "Previous action succeeded, child actions will not be run"))
        << lines;
  }
}

TEST(Else, WithoutADecisionBeforeItFails) {
  EnsureFlowEnvironment();
  TTestProject p;
  // Else is the first child of the root, so there is no sibling before it to take a decision from.
  auto elseA = AddTo<TQXElseAction>(Root(p));
  p.Add("inside")->SetParent(TRef<IQXAction>(elseA));
  bool result = true;
  std::string lines = RunProject(p, &result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(Has(lines, "Error : Previous Sibling Action must be an \"If Then\" Action, or the Parent Action must be "
                         "a Switch Action!"))
      << lines;
  EXPECT_FALSE(Has(lines, "Echo inside")) << lines;
}

TEST(ForLoop, CountsInStepsWithInclusiveBounds) {
  EnsureFlowEnvironment();
  struct TCase {
    int from, to, step;
    const char* seen;
  };
  // The end value belongs to the loop: 0 to 6 in steps of 3 gives 0, 3 and 6. A negative step
  // counts down, so 5 to 1 by -2 gives 5, 3 and 1. From 1 to 0 by 1 is past the end at once and
  // makes no pass, which is still a success by default.
  const TCase cases[] = {{1, 5, 1, "12345"}, {5, 1, -2, "531"}, {1, 0, 1, ""}, {0, 6, 3, "036"}};
  for (const TCase& c : cases) {
    TTestProject p;
    AddVariable(p, "I");
    std::string seen;
    auto loop = AddTo<TQXForLoop>(Root(p));
    loop->SetQXVariable("I");
    loop->FromValue = c.from;
    loop->ToValue = c.to;
    loop->StepValue = c.step;
    auto body = p.Add("body");
    body->SetParent(TRef<IQXAction>(loop));
    // The body reads the variable and not a counter of the loop, so the test also proves that the
    // value is set before the children run.
    body->Work = [&seen](TProbeAction& a) {
      seen += a.GetVariableAsString("I");
      return true;
    };
    bool result = false;
    std::string lines = RunProject(p, &result);
    EXPECT_TRUE(result) << lines;
    EXPECT_EQ(seen, c.seen) << c.from << ".." << c.to << " step " << c.step << "\n" << lines;
  }
}

TEST(ForLoop, NoIterationsCanFailAndBoundsComeFromVariables) {
  EnsureFlowEnvironment();
  {
    TTestProject p;
    auto loop = AddTo<TQXForLoop>(Root(p));
    loop->FromValue = 1;
    loop->ToValue = 0;
    // Counting from 1 to 0 makes no pass, which this setting turns from a success into a failure.
    loop->SetFailIfNoIterations(true);
    bool result = true;
    std::string lines = RunProject(p, &result);
    EXPECT_FALSE(result) << lines;
  }
  {
    TTestProject p;
    AddVariable(p, "I");
    AddVariable(p, "N", "4");
    std::string seen;
    auto loop = AddTo<TQXForLoop>(Root(p));
    loop->SetQXVariable("I");
    loop->FromValue = 1;
    loop->UseToVariable = true;
    loop->ToVariable = "N";
    // "N" holds 4 and one is taken off, so the loop runs from 1 to 3. This suits a variable that
    // holds a count when counting starts at 0.
    loop->SubtractOneFromVar = true;
    auto body = p.Add("body");
    body->SetParent(TRef<IQXAction>(loop));
    body->Work = [&seen](TProbeAction& a) {
      seen += a.GetVariableAsString("I");
      return true;
    };
    bool result = false;
    std::string lines = RunProject(p, &result);
    EXPECT_TRUE(result) << lines;
    EXPECT_EQ(seen, "123") << lines;
    EXPECT_TRUE(Has(lines, "1423 Status Success Looping with I set to 1")) << lines;
  }
  {
    TTestProject p;
    auto loop = AddTo<TQXForLoop>(Root(p));
    loop->UseToVariable = true;
    // The name is never defined in this project, so the loop fails with an error instead of
    // treating the bound as 0.
    loop->ToVariable = "MISSING";
    bool result = true;
    std::string lines = RunProject(p, &result);
    EXPECT_FALSE(result);
    EXPECT_TRUE(Has(lines, "Variable not defined : MISSING")) << lines;
  }
}

// A child that moves the loop variable past the end ends the loop; Exit Loop
// inside an If .. Then leaves the loop at once, even with step 0.
TEST(ForLoop, ChildrenSteerTheLoop) {
  EnsureFlowEnvironment();
  {
    TTestProject p;
    AddVariable(p, "I");
    int passes = 0;
    auto loop = AddTo<TQXForLoop>(Root(p));
    loop->SetQXVariable("I");
    loop->FromValue = 1;
    loop->ToValue = 10;
    auto body = p.Add("body");
    body->SetParent(TRef<IQXAction>(loop));
    body->Work = [&passes](TProbeAction& a) {
      // The loop goes on from the variable's current value. After 100 is written in the second
      // pass, the next value lies beyond 10, so there is no third pass.
      if (++passes == 2) a.SetVariable("I", Variant(int64_t(100)));
      return true;
    };
    bool result = false;
    std::string lines = RunProject(p, &result);
    EXPECT_TRUE(result) << lines;
    EXPECT_EQ(passes, 2) << lines;
  }
  {
    TTestProject p;
    AddVariable(p, "I");
    AddVariable(p, "C", "0");
    auto loop = AddTo<TQXForLoop>(Root(p));
    loop->SetQXVariable("I");
    loop->FromValue = 1;
    loop->ToValue = 10;
    // With step 0 the variable stays at 1 and never passes 10, so the Exit Loop below is what ends
    // this run.
    loop->StepValue = 0;
    auto count = p.Add("count");
    count->SetParent(TRef<IQXAction>(loop));
    count->Work = [](TProbeAction& a) {
      // The variable "C" counts the passes; it is read as text, converted and written back as an
      // integer.
      a.SetVariable("C", Variant(int64_t(std::stoi(a.GetVariableAsString("C")) + 1)));
      return true;
    };
    auto ifA = AddTo<TQXIfThenAction>(TRef<IQXAction>(loop));
    // In the third pass "C" reaches 3 and Exit Loop runs inside the If. Passes 1 and 2 get as far
    // as "in-loop-after", pass 3 does not, hence two echoes and a final "C" of 3.
    ifA->SetValue1("%C%");
    ifA->SetValue2("3");
    AddTo<TExitLoopAction>(TRef<IQXAction>(ifA));
    auto inLoopAfter = p.Add("in-loop-after");
    inLoopAfter->SetParent(TRef<IQXAction>(loop));
    p.Add("after-loop");
    bool result = false;
    std::string lines = RunProject(p, &result);
    EXPECT_TRUE(result) << lines;
    EXPECT_EQ(VariableText(p, "C"), "3") << lines;
    // The pass that exits skips the rest of the loop's children.
    EXPECT_EQ(Occurrences(lines, "Echo in-loop-after"), 2u) << lines;
    EXPECT_TRUE(Has(lines, "Echo after-loop")) << lines;
  }
}

// The While loop repeats while its condition holds: the engine evaluates the
// condition before every pass.
TEST(WhileLoop, RepeatsWhileItsConditionHolds) {
  EnsureFlowEnvironment();
  TRef<Testing::TFakeScriptEngineProvider> scripting = Testing::UseFakeScripting();
  scripting->Reset();
  struct TCase {
    int start;  // the counter's value before the loop
    int passes;
    const char* status;
  };
  // From 0 the condition holds at 0, 1 and 2 and fails at 3, which gives three passes. From 5 it
  // fails at the first check, so the body never runs.
  for (const TCase& c : {TCase{0, 3, "3 Iterations"}, TCase{5, 0, ""}}) {
    TTestProject p;
    AddVariable(p, "N", std::to_string(c.start));
    auto loop = AddTo<TWhileAction>(Root(p));
    loop->AddConditionScript()->SetScript("N < 3");
    // The fake engine finds the callback by the script's text, so the key must equal the text
    // given to SetScript. The callback refers to `p`, which lives for one pass only, so each pass
    // has to store a new one before it runs.
    scripting->Scripts["N < 3"] = [&p](const TRef<IQXActionScript>&, Variant&) {
      return std::stoi(VariableText(p, "N")) < 3;
    };
    int passes = 0;
    auto body = p.Add("body");
    body->SetParent(TRef<IQXAction>(loop));
    body->Work = [&passes](TProbeAction& a) {
      ++passes;
      a.SetVariable("N", Variant(int64_t(std::stoi(a.GetVariableAsString("N")) + 1)));
      return true;
    };
    p.Add("after");
    bool result = false;
    std::string lines = RunProject(p, &result);
    EXPECT_TRUE(result) << lines;
    EXPECT_EQ(passes, c.passes) << lines;
    EXPECT_EQ(loop->GetIterations(), c.passes);
    // The status text is compared only for a loop that made at least one pass.
    if (c.passes > 0) {
      EXPECT_EQ(loop->GetStatusText(), c.status);
    }
    EXPECT_TRUE(Has(lines, "Echo after")) << lines;
    EXPECT_EQ(loop->GetFormattedDescription(), "While Loop [ N < 3 ]");
  }
  scripting->Reset();
}

// Without a condition only Exit Loop ends the loop; it leaves from inside a
// group and skips the rest of that pass.
TEST(WhileLoop, ExitLoopEndsAnEndlessLoop) {
  EnsureFlowEnvironment();
  TTestProject p;
  AddVariable(p, "C", "0");
  auto loop = AddTo<TWhileAction>(Root(p));
  // No condition script is added, so the brackets in the description stay empty.
  EXPECT_EQ(loop->GetFormattedDescription(), "While Loop []");
  auto count = p.Add("count");
  count->SetParent(TRef<IQXAction>(loop));
  count->Work = [](TProbeAction& a) {
    a.SetVariable("C", Variant(int64_t(std::stoi(a.GetVariableAsString("C")) + 1)));
    return true;
  };
  // The group puts one more level between Exit Loop and the loop; the exit has to pass through
  // both the If and the group.
  auto group = AddTo<TGroupAction>(TRef<IQXAction>(loop));
  auto ifA = AddTo<TQXIfThenAction>(TRef<IQXAction>(group));
  ifA->SetValue1("%C%");
  // Exit comes in the fourth pass, after "count" has raised "C" to 4. "rest" has run three times
  // by then, while the status counts the pass that was broken off as well and reads "4
  // Iterations".
  ifA->SetValue2("4");
  AddTo<TExitLoopAction>(TRef<IQXAction>(ifA));
  auto rest = p.Add("rest");
  rest->SetParent(TRef<IQXAction>(loop));
  p.Add("after");
  bool result = false;
  std::string lines = RunProject(p, &result);
  EXPECT_TRUE(result) << lines;
  EXPECT_EQ(VariableText(p, "C"), "4") << lines;
  EXPECT_EQ(Occurrences(lines, "Echo rest"), 3u) << lines;
  EXPECT_TRUE(Has(lines, "Echo after")) << lines;
  EXPECT_EQ(loop->GetStatusText(), "4 Iterations");
}

// A loop that never ends by itself ends when the host stops the run.
TEST(WhileLoop, HostStopEndsALoopThatNeverEnds) {
  EnsureFlowEnvironment();
  TTestProject p;
  auto loop = AddTo<TWhileAction>(Root(p));
  // Atomic because the body counts on the run's thread while the test reads the value on its own.
  std::atomic<int> passes{0};
  TEvent running;
  auto body = p.Add("body");
  body->SetParent(TRef<IQXAction>(loop));
  body->Work = [&](TProbeAction&) {
    // Signals in the third pass, so the stop comes when the loop has shown that it repeats and not
    // before it has begun.
    if (++passes == 3) running.SetEvent();
    return true;
  };
  p.Add("after");
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  TTestHost host(p);
  // The steps are taken one by one here, because RunProject waits for the end of the run and
  // leaves no moment for a stop.
  host.Runner.ResetForRun();
  host.Runner.Run();
  running.WaitFor(INFINITE);
  host.Runner.Stop();
  // Stop only asks for the end; the run has to be pumped to completion before its result and lines
  // are read.
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_FALSE(host.Runner.RunResult());
  // The loop may have logged a great deal by then, so a failure prints only the last 2000
  // characters.
  EXPECT_TRUE(Has(lines, "stopped=1")) << lines.substr(lines.size() > 2000 ? lines.size() - 2000 : 0);
  EXPECT_FALSE(Has(lines, "Echo after"));
  // More than three passes are possible, since the loop goes on between the signal and the stop.
  EXPECT_GE(passes.load(), 3);
}

// The designer's lines come from the metadata of each class of the action,
// the base's first; the action-name category line names the action itself.
TEST(ForLoop, DesignerListsGatherEveryClassLevel) {
  EnsureFlowEnvironment();
  TRef<TQXForLoop> loop = MakeObject<TQXForLoop>();
  const std::string category = "[" + loop->InternalGetActionName() + "]";
  TStringList alias;
  // An old line shows that the call replaces the content of the list and does not add to it.
  alias.Add("stale line");
  loop->GetPropertyAlias(alias);
  // The other lines are located relative to this one, so the test does not depend on how many
  // lines the action base contributes.
  const int iterator = alias.IndexOf("QXVariable=Loop Value Variable");
  // Guards the accesses up to three lines before it.
  ASSERT_GE(iterator, 3);
  EXPECT_EQ(alias[0], "[Behaviour]");
  EXPECT_EQ(alias[iterator - 3], "ActionComment=Comment");
  EXPECT_EQ(alias[iterator - 2], category);  // the action base's
  // Each class level adds its own category line, so the same text stands twice in a row and is not
  // merged.
  EXPECT_EQ(alias[iterator - 1], category);  // the loop base's
  EXPECT_EQ(alias[iterator + 1], "FailIfNoIterations=Fail if no iterations");
  EXPECT_EQ(alias[iterator + 2], "[For Loop]");
  EXPECT_EQ(alias[alias.Count() - 1], "SubtractOneFromVar=Subtract One From To Variable");
  EXPECT_LT(alias.IndexOf("stale line"), 0);

  TStringList help;
  loop->GetPropertyHelp(help);
  EXPECT_EQ(help[0].substr(0, 12), "Description=");
  // "FromValue" is the first of the loop's own lines, so the line before it must be the last one
  // of its base class.
  const int own = help.IndexOf("FromValue=From Value (integer)");
  // Also rules out index 0, which would make `own - 1` invalid.
  ASSERT_GT(own, 0);
  EXPECT_EQ(help[own - 1], "FailIfNoIterations=Fail the action if no iterations will be performed");
  EXPECT_EQ(help[help.Count() - 1], "SubtractOneFromVar=Subtracts 1 From the value of the To variable");
}
