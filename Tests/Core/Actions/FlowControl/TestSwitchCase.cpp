// Switch and Case through the run engine: the first matching Case runs and
// leaves the Switch, later Cases are not tested, Else runs when none matched.
#include <gtest/gtest.h>

#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.IfThenAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.SwitchCaseActions.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Builds Switch blocks from Case, Else and probe actions, runs each project through the engine and
// reads the outcome from the recorded lines and the run result. A Case is attached directly to its
// Switch, and probes are then moved below a Case or Else so that their echo tells which branch
// ran. The tests cover the choice of a branch, the comparison rules and the messages for blocks
// that are badly built.
TRef<TQXCaseAction> AddCase(const TRef<IQXAction>& sw, const std::string& value, bool regex = false) {
  auto c = AddTo<TQXCaseAction>(sw);
  c->CaseValue = value;
  c->UseRegex = regex;
  return c;
}

}  // namespace

TEST(SwitchCase, FirstMatchOnlyAndCasesWithoutChildren) {
  EnsureFlowEnvironment();
  TTestProject p;
  AddVariable(p, "V", "Abc");
  auto sw = AddTo<TQXSwitchAction>(Root(p));
  sw->SwitchValue = "%V%";
  AddCase(TRef<IQXAction>(sw), "x");
  AddCase(TRef<IQXAction>(sw), "ABC");
  // "abc" equals "Abc" without regard to case just as "ABC" does. It is still reported as not
  // matching, because an earlier Case has already matched.
  AddCase(TRef<IQXAction>(sw), "abc");
  p.Add("after");
  bool result = false;
  std::string lines = RunProject(p, &result);
  EXPECT_TRUE(result) << lines;
  EXPECT_TRUE(Has(lines, "1423 Status Information Switch value: Abc\n")) << lines;
  EXPECT_TRUE(Has(lines, "1423 Status Information Case [x] doesn't match")) << lines;
  EXPECT_TRUE(Has(lines, "1423 Status Success Case [ABC] matches")) << lines;
  EXPECT_TRUE(Has(lines, "1423 Status Information Case [abc] doesn't match")) << lines;
  EXPECT_TRUE(Has(lines, "Echo after")) << lines;
}

TEST(SwitchCase, MatchedCaseRunsItsChildrenAndLeavesTheSwitch) {
  EnsureFlowEnvironment();
  struct TCase {
    const char* value;
    const char* ran;
  };
  // "beta" finds BETA without regard to case, "build-42" fits the regular expression, and "zzz"
  // falls to Else. "a.c" would fit "a.*" as a pattern, but that Case does not use regular
  // expressions, so Else runs for it too.
  for (const TCase& c : {TCase{"beta", "B"}, TCase{"build-42", "R"}, TCase{"zzz", "E"}, TCase{"a.c", "E"}}) {
    TTestProject p;
    auto sw = AddTo<TQXSwitchAction>(Root(p));
    sw->SwitchValue = c.value;
    p.Add("A")->SetParent(TRef<IQXAction>(AddCase(TRef<IQXAction>(sw), "alpha")));
    p.Add("B")->SetParent(TRef<IQXAction>(AddCase(TRef<IQXAction>(sw), "BETA")));
    p.Add("R")->SetParent(TRef<IQXAction>(AddCase(TRef<IQXAction>(sw), "^build-\\d+$", true)));
    // Not a regular expression: compared as text.
    p.Add("D")->SetParent(TRef<IQXAction>(AddCase(TRef<IQXAction>(sw), "a.*")));
    // Else is added after the Cases because it has to be the last child of the Switch.
    p.Add("E")->SetParent(TRef<IQXAction>(AddTo<TQXElseAction>(TRef<IQXAction>(sw))));
    p.Add("after");
    bool result = false;
    std::string lines = RunProject(p, &result);
    EXPECT_TRUE(result) << lines;
    // Each echo must be present exactly when its name is the expected one, which checks both the
    // branch that ran and the four that did not. The line break keeps a name from matching the
    // start of a longer text.
    for (const char* name : {"A", "B", "R", "D", "E"})
      EXPECT_EQ(Has(lines, std::string("Echo ") + name + "\n"), std::string(name) == c.ran) << c.value << "\n" << lines;
    EXPECT_TRUE(Has(lines, "Echo after")) << lines;
  }
}

TEST(SwitchCase, BadStructureAndValues) {
  EnsureFlowEnvironment();
  {
    TTestProject p;
    auto sw = AddTo<TQXSwitchAction>(Root(p));
    sw->SwitchValue = "x";
    AddCase(TRef<IQXAction>(sw), "x");
    p.Add("stray")->SetParent(TRef<IQXAction>(sw));
    // The result starts as the opposite of what is expected, so the check cannot pass on the
    // initial value.
    bool result = true;
    std::string lines = RunProject(p, &result);
    EXPECT_FALSE(result);
    EXPECT_TRUE(Has(lines, "1423 Status Error Only Case or Else Actions may be child actions of the Switch Action"))
        << lines;
    // The Case comes first and would match "x", yet it is not tested: the children are checked
    // before the first comparison.
    EXPECT_FALSE(Has(lines, "Case [x]")) << lines;
  }
  {
    TTestProject p;
    AddTo<TQXSwitchAction>(Root(p));
    bool result = true;
    std::string lines = RunProject(p, &result);
    EXPECT_FALSE(result);
    EXPECT_TRUE(Has(lines, "1423 Status Error SwitchValue is empty")) << lines;
  }
  {
    TTestProject p;
    auto sw = AddTo<TQXSwitchAction>(Root(p));
    // The same empty value that fails in the block above is accepted with this flag, even though
    // the Switch has no children.
    sw->AllowBlankValue = true;
    bool result = false;
    std::string lines = RunProject(p, &result);
    EXPECT_TRUE(result) << lines;
  }
  {
    TTestProject p;
    auto sw = AddTo<TQXSwitchAction>(Root(p));
    sw->SwitchValue = "q";
    AddTo<TQXElseAction>(TRef<IQXAction>(sw));
    // This Case would match "q", but its place after the Else fails the run.
    AddCase(TRef<IQXAction>(sw), "q");
    bool result = true;
    std::string lines = RunProject(p, &result);
    EXPECT_FALSE(result);
    EXPECT_TRUE(Has(lines, "1423 Status Error Error : Else must be the last child of Switch!")) << lines;
  }
  {
    TTestProject p;
    // The Case sits directly under the root action, so its parent is not a Switch.
    AddCase(Root(p), "orphan");
    bool result = true;
    std::string lines = RunProject(p, &result);
    EXPECT_FALSE(result);
    EXPECT_TRUE(Has(lines, "1423 Status Error Error : Parent Action not Switch Action!")) << lines;
  }
}
