// The loop base driven as the run engine drives it: execute the action, ask
// it for the next one, run that, and so on.
#include <gtest/gtest.h>

#include "Core/Actions/Kestro.Core.Actions.BaseIterator.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Actions/TestActionClasses.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/VariablesTestSupport.h"

namespace Kestro::Core::Testing {

// Counts 1..Count (the count known in advance).
class TCountingIterator : public TQXBaseIterator {
  KS_REFLECT(TCountingIterator)
 public:
  // No test gives the loop a description, so this name is what Drive() records for it, in contrast
  // to "Body" for its child.
  static std::string GetActionName() { return "Counting Loop"; }
  int32_t Count = 3;
  // Makes BeforeFirstIteration() answer false, which fails the loop even though its count has
  // already been set.
  bool Refuse = false;
  // Iterations are numbered from 1, so the first value is "item1" and, with Count 3, the last is
  // "item3".
  Variant GetCurrentValue() override { return Variant(std::string("item") + std::to_string(GetCurrentIteration())); }
  // Setting the count here is what makes it known to the base, so status texts read "Iteration 2
  // of 3" and a Count of 0 ends the loop at once.
  bool BeforeFirstIteration() override {
    SetIterationCount(Count);
    return !Refuse;
  }
};
KS_BEGIN_CLASS(TCountingIterator, TQXBaseIterator)
  KS_ACTION_CLASS(TCountingIterator);
KS_END_CLASS

namespace {

class IteratorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureVariableTypesRegistered();
    ExpressionExpander::RegisterTypes();
    Scripts = UseFakeScripting();
    // The provider is one object for the whole process. Without the reset, scripts from an earlier
    // test would remain, including lambdas that hold references to that test's dead locals.
    Scripts->Reset();
    Project = MakeObject<TTestProject>();
    Project->Variables = NewNamespace("Project", TVariableScope::vtProject);
    AddVar(Project->Variables, "Item", "", TVariableType::btString);
    AddVar(Project->Variables, "Secret", "", TVariableType::btPassword);
    Root = MakeObject<TScriptedTestAction>();
    Root->SetRootObject(Project->AsRoot());
    Loop = MakeObject<TCountingIterator>();
    Loop->SetRootObject(Project->AsRoot());
    Loop->SetExpandActionLogTitle(false);
    Loop->SetQXVariable("Item");
    Loop->SetParent(AsAction(Root));
    Context = MakeObject<TRecordingActionContext>();
  }
  static TRef<IQXAction> AsAction(const TRef<TQXAction>& a) { return TRef<IQXAction>(static_cast<IQXAction*>(a.Get())); }
  TRef<TScriptedTestAction> AddBody() {
    TRef<TScriptedTestAction> body = MakeObject<TScriptedTestAction>();
    body->SetDescription("Body");
    body->SetExpandActionLogTitle(false);
    body->Work = [](TScriptedTestAction&) { return true; };
    body->SetParent(AsAction(TRef<TQXAction>(Loop.Get())));
    return body;
  }
  // Runs from the loop action to the end; returns the descriptions run and
  // the loop's status texts seen while its body ran.
  std::string Drive(int limit = 50) {
    // Starts at the loop and follows GetNextAction() until it returns null, an action fails or
    // Root has run. The limit turns a loop that never ends into a wrong string instead of a hang;
    // three iterations with one body need only 7 steps.
    std::string order;
    TRef<IQXAction> current = AsAction(TRef<TQXAction>(Loop.Get()));
    TRef<IQXActionContext> ctx(Context);
    while (current && limit-- > 0) {
      current->StartAction(ctx);
      bool ok = current->DoExecute();
      current->EndAction(ok);
      // A failed action is marked with "!", so "Counting Loop !Counting Loop" means the loop's
      // second pass failed.
      order += (order.empty() ? "" : " ") + std::string(ok ? "" : "!") + current->GetDescription();
      if (!ok) break;
      if (SameObject(current, AsAction(Root))) break;
      // Taken after the action has run but before the next one is chosen, because choosing it may
      // move the loop on. A failing action adds no entry, as the run has stopped by then.
      StatusTexts.push_back(Loop->GetStatusText());
      current = current->GetNextAction(ctx, current);
    }
    return order;
  }
  TRef<TFakeScriptEngineProvider> Scripts;
  TRef<TTestProject> Project;
  TRef<TScriptedTestAction> Root;
  TRef<TCountingIterator> Loop;
  TRef<TRecordingActionContext> Context;
  // One entry per successful step, in the same order as the names Drive() returns. Drive() doesn't
  // clear it, so a second run in the same test appends.
  std::vector<std::string> StatusTexts;
};

TEST_F(IteratorRun, ThreeKnownIterations) {
  AddBody();
  // Four loop passes for three iterations: the last pass finds no further item and ends the loop.
  EXPECT_EQ(Drive(), "Counting Loop Body Counting Loop Body Counting Loop Body Counting Loop");
  auto info = Context->Messages(TStatusTag::Information);
  EXPECT_EQ(info, (std::vector<std::string>{"Variable Item set to item1", "Variable Item set to item2",
                                             "Variable Item set to item3"}));
  EXPECT_EQ(Context->Messages(TStatusTag::Success), std::vector<std::string>{"No more items found - iteration ended"});
  EXPECT_EQ(Project->Variables->GetVariableValue("Item").ToString(), "item3");
  // With one body the steps alternate loop, body, loop, body, so index 3 is the second body.
  EXPECT_EQ(StatusTexts[3], "Iteration 2 of 3");  // while the second body runs
  EXPECT_EQ(Loop->GetStatusText(), "Completed x 3");
  EXPECT_EQ(Loop->GetActionType(), TQXActionType::atIteratorAction);
}

TEST_F(IteratorRun, ALoopWithoutChildrenRunsItselfOncePerIteration) {
  // The first pass initialises, each later pass ends one iteration.
  EXPECT_EQ(Drive(), "Counting Loop Counting Loop Counting Loop Counting Loop");
  EXPECT_EQ(Context->Messages(TStatusTag::Information).size(), 3u);
}

TEST_F(IteratorRun, NothingToIterate) {
  Loop->Count = 0;
  EXPECT_EQ(Drive(), "Counting Loop");
  EXPECT_EQ(Project->Variables->GetVariableValue("Item").ToString(), "");
  EXPECT_EQ(Loop->GetStatusText(), "Completed x 0");
  // The same loop object is run again, so its state from the finished run has to be reset first;
  // the context keeps its own record, which is cleared separately.
  Loop->ResetBuildStatus();
  Loop->SetFailIfNoIterations(true);
  Context->ClearCalls();
  EXPECT_EQ(Drive(), "!Counting Loop");
  EXPECT_EQ(Context->Messages(TStatusTag::Error),
            std::vector<std::string>{"Failing because there are no iterations to perform."});
}

TEST_F(IteratorRun, LoopVariableRules) {
  Loop->SetQXVariable("");
  Loop->GetScriptByName("OnFirstRun")->SetScript("first");
  bool firstRan = false;
  // The assignment's value, true, doubles as the script's success answer.
  Scripts->Scripts["first"] = [&](const TRef<IQXActionScript>&, Variant&) { return firstRan = true; };
  EXPECT_EQ(Drive(), "!Counting Loop");
  // The script ran although the loop failed, so the missing variable doesn't stop OnFirstRun from
  // being executed.
  EXPECT_TRUE(firstRan);
  EXPECT_EQ(Context->Messages(TStatusTag::Error), std::vector<std::string>{"No variable has been set for the iterator."});

  Loop->ResetBuildStatus();
  Context->ClearCalls();
  Loop->SetQXVariable("Missing");
  Drive();
  EXPECT_EQ(Context->Messages(TStatusTag::Error),
            std::vector<std::string>{"Iterator variable Missing has not been defined."});

  // A password loop variable's value is masked.
  Loop->ResetBuildStatus();
  Context->ClearCalls();
  Loop->SetQXVariable("Secret");
  // One iteration gives exactly one Information message to compare.
  Loop->Count = 1;
  Drive();
  EXPECT_EQ(Context->Messages(TStatusTag::Information), std::vector<std::string>{"Variable Secret set to *****"});

  Loop->ResetBuildStatus();
  Context->ClearCalls();
  // The variable is still the valid "Secret", so the refusal is the only reason left for this run
  // to fail.
  Loop->Refuse = true;
  EXPECT_EQ(Drive(), "!Counting Loop");
  EXPECT_EQ(Context->Messages(TStatusTag::Error), std::vector<std::string>{"The iterator could not be initialised."});
}

TEST_F(IteratorRun, ExitLoopLeavesAfterTheCurrentPass) {
  TRef<TScriptedTestAction> body = AddBody();
  body->Work = [this](TScriptedTestAction&) {
    Loop->ExitLoop();
    return true;
  };
  // The body still completes, but the loop isn't visited again, so the remaining two iterations
  // never start.
  EXPECT_EQ(Drive(), "Counting Loop Body");
  EXPECT_FALSE(Loop->GetExitLoopCalled());  // cleared by the after-children step
}

TEST_F(IteratorRun, ABeforeEachIterationScriptErrorFailsTheLoop) {
  AddBody();
  Loop->GetScriptByName("OnBeforeEachIteration")->SetScript("broken");
  // The engine reports the script's own error text, which the message
  // quotes.
  Scripts->Scripts["broken"] = [](const TRef<IQXActionScript>&, Variant&) -> bool {
    // The fake engine catches this exception type and returns its text as the script's error,
    // which the context hands to the action through ScriptFailed().
    throw Exception("'x' is undefined (line 3)");
  };
  // The body is absent: the script's failure keeps it from running, and the loop reports the
  // failure on its next pass.
  EXPECT_EQ(Drive(), "Counting Loop !Counting Loop");
  auto errors = Context->Messages(TStatusTag::Error);
  // ASSERT rather than EXPECT, since the indexing below would read past the end of a shorter list.
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0], std::string(54, '-'));
  EXPECT_EQ(errors[1], "Error in OnBeforeEachIteration : 'x' is undefined (line 3)");
  EXPECT_EQ(errors[2], "Iterator stopped after 1 iterations");
  EXPECT_EQ(errors[3], std::string(54, '-'));
  EXPECT_EQ(errors[4], "Script error : ");
}

TEST_F(IteratorRun, AFirstRunScriptFailingWithoutTextLeavesTheTextEmpty) {
  AddBody();
  Loop->GetScriptByName("OnFirstRun")->SetScript("quiet");
  // Returning false without raising leaves the engine's error text empty, so nothing follows the
  // colon in the message.
  Scripts->Scripts["quiet"] = [](const TRef<IQXActionScript>&, Variant&) { return false; };
  Drive();
  auto errors = Context->Messages(TStatusTag::Error);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[1], "Error in OnFirstRun : ");
}

TEST(IteratorStatusText, CutsLongTexts) {
  struct {
    bool Done;
    int32_t Iteration;
    bool Known;
    int32_t Count;
    // The count alone can force the short form: iteration 999 of 1000 is already cut. An unknown
    // count is left out, and a finished loop reports its count, 3, rather than the iteration, 5.
    const char* Expected;
  } cases[] = {{false, 1000, true, 2000, "1000/2000"}, {false, 999, true, 1000, "999/1000"},
               {false, 9, true, 10, "Iteration 9 of 10"}, {false, 4, false, 0, "Iteration 4"},
               {true, 5, true, 3, "Completed x 3"}};
  for (const auto& c : cases)
    EXPECT_EQ(GetIteratorStatusText(c.Done, c.Iteration, c.Known, c.Count), c.Expected) << c.Expected;
}

}  // namespace
}  // namespace Kestro::Core::Testing
