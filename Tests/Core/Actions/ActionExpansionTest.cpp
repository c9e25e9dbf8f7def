// Breakpoints, expansion through the action's variables, variable listings,
// encryption with the project's algorithm and persisted values.
#include <gtest/gtest.h>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Actions/Kestro.Core.Actions.PluginAPI.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Actions/TestActionClasses.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/VariablesTestSupport.h"

namespace Kestro::Core::Testing {
namespace {

// One break point class goes through its settings in turn: none, a pass count, a condition, both
// together, a condition that raises, then an unknown language. The stages share one fake provider,
// so the engine counts checked further down also cover the stages before them.
TEST(BreakPoints, PassCountsAndConditions) {
  TRef<TFakeScriptEngineProvider> scripts = UseFakeScripting();
  scripts->Reset();
  TRef<IQXAction> action = MakeInterface<IQXAction, TScriptedTestAction>();

  TRef<IActionBreakPoint> plain = MakeInterface<IActionBreakPoint, TActionBreakPoint>();
  EXPECT_TRUE(plain->GetEnabled());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(plain->Evaluate(action));

  TRef<IActionBreakPoint> counted = MakeInterface<IActionBreakPoint, TActionBreakPoint>();
  // A pass count is a threshold, not a period. With 3, evaluations one and two answer false, the
  // third answers true, and so does the fourth.
  counted->SetPassCount(3);
  std::vector<bool> answers;
  for (int i = 0; i < 4; ++i) answers.push_back(counted->Evaluate(action));
  EXPECT_EQ(answers, (std::vector<bool>{false, false, true, true}));
  // Reset clears the evaluations counted so far but keeps the pass count, so the next evaluation
  // is again the first of three and answers false.
  counted->Reset();
  EXPECT_FALSE(counted->Evaluate(action));

  // A condition is asked of the script engine, which is always handed back.
  scripts->Condition = [](const std::string& expression) { return expression == "x > 1"; };
  TRef<IActionBreakPoint> conditional = MakeInterface<IActionBreakPoint, TActionBreakPoint>();
  conditional->SetCondition("x > 0");
  EXPECT_FALSE(conditional->Evaluate(action));
  conditional->SetCondition("x > 1");
  EXPECT_TRUE(conditional->Evaluate(action));
  // Two conditional evaluations give two loans. The seven plain and counted evaluations before
  // them therefore borrowed no engine.
  EXPECT_EQ(scripts->Lent(), 2);
  EXPECT_EQ(scripts->Released(), 2);
  // A pass count replaces the condition's answer.
  conditional->SetCondition("never");
  conditional->SetPassCount(2);
  // The count starts afresh here, so the first evaluation answers false and the second reaches 2
  // and answers true, although the script engine says false to "never".
  conditional->Reset();
  EXPECT_FALSE(conditional->Evaluate(action));
  EXPECT_TRUE(conditional->Evaluate(action));
  // A condition that raises reaches the caller; the engine still goes back.
  scripts->Condition = [](const std::string&) -> bool { throw Exception("syntax error"); };
  // The pass count of 2 is still set, yet the exception comes out: the condition is run even when
  // the count decides the answer.
  EXPECT_THROW(conditional->Evaluate(action), Exception);
  // The two counters are compared with each other rather than with a number, so the check holds
  // however many engines the pass count stage borrowed.
  EXPECT_EQ(scripts->Lent(), scripts->Released());
  // An unknown language: the provider's failure.
  conditional->SetConditionLang("Klingon");
  EXPECT_THROW(conditional->Evaluate(action), Exception);

  // The clone takes over the condition, its language and the pass count. The source was never
  // given an action ID, so the clone's is empty as well.
  TRef<IActionBreakPoint> clone = conditional->Clone();
  EXPECT_EQ(clone->GetCondition(), "never");
  EXPECT_EQ(clone->GetConditionLang(), "Klingon");
  EXPECT_EQ(clone->GetPassCount(), 2);
  EXPECT_EQ(clone->GetActionID(), "");
}

TEST(BreakPoints, ListFindsByExactActionID) {
  TRef<IQXAction> action = MakeInterface<IQXAction, TScriptedTestAction>();
  TRef<IActionBreakPointList> list = MakeInterface<IActionBreakPointList, TActionBreakPointList>();
  TRef<IActionBreakPoint> bp = list->AddNewBreakPoint();
  std::string id = action->GetObjectID();
  // The changed ID differs from the real one in letter case alone and must not match. This works
  // only while object IDs contain at least one capital letter.
  bp->SetActionID(LowerCaseAZ(id));
  EXPECT_FALSE(list->GetByAction(action));
  bp->SetActionID(id);
  EXPECT_TRUE(SameObject(list->GetByAction(action), bp));
  TRef<IActionBreakPointList> other = MakeInterface<IActionBreakPointList, TActionBreakPointList>();
  // AddList shares the break points instead of cloning them: the second list returns the very same
  // object, so a change made through one list shows in the other.
  other->AddList(list);
  EXPECT_TRUE(SameObject(other->GetByIndex(0), bp));
  EXPECT_EQ(other->IndexOf(bp), 0);
  other->Remove(bp);
  EXPECT_EQ(other->GetCount(), 0);
  // An index outside the list raises; it does not return a null reference.
  EXPECT_THROW(other->GetByIndex(0), Exception);

  // A break point made by the action itself carries the action's object ID from the start.
  // Assigning another replaces it, and clearing leaves a null reference.
  action->CreateBreakPoint();
  EXPECT_EQ(action->GetBreakPoint()->GetActionID(), id);
  action->AssignBreakPoint(bp);
  EXPECT_TRUE(SameObject(action->GetBreakPoint(), bp));
  action->ClearBreakPoint();
  EXPECT_FALSE(action->GetBreakPoint());
}

// An action list's root: carries the list's namespace.
class TTestRootAction : public TQXAction, public virtual IRootAction {
 public:
  void SetVariableNameSpace(const TRef<IVariableNameSpace>& value) override { FNameSpace = value; }
  TRef<IVariableNameSpace> GetVariableNameSpace() override { return FNameSpace; }

 private:
  TRef<IVariableNameSpace> FNameSpace;
};

// The action is tied to a project but has no parent action, so its variables come from the project
// until a test sets a parent. Each test gets a new project, action and context.
class ActionVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureVariableTypesRegistered();
    ExpressionExpander::RegisterTypes();
    Project = MakeObject<TTestProject>();
    Project->Variables = NewNamespace("Project", TVariableScope::vtProject);
    AddVar(Project->Variables, "Empty", "", TVariableType::btString);
    AddVar(Project->Variables, "Dir", "/srv/build", TVariableType::btString);
    AddVar(Project->Variables, "When", "2024-01-02", TVariableType::btDateTime);
    Action = MakeObject<TScriptedTestAction>();
    Action->SetRootObject(Project->AsRoot());
    Context = MakeObject<TRecordingActionContext>();
    // The run is opened here because messages sent outside a run are dropped, and the tests read
    // error messages back from Context. TearDown closes the run again.
    Action->StartAction(TRef<IQXActionContext>(Context));
  }
  void TearDown() override { Action->EndAction(true); }
  TRef<TTestProject> Project;
  TRef<TScriptedTestAction> Action;
  TRef<TRecordingActionContext> Context;
};

// The last argument says whether an empty result counts as a failure. Failures come back as false
// plus one error message that names the property being expanded, here Folder.
TEST_F(ActionVariables, TryExpandExpressionReportsItsFailures) {
  std::string out;
  EXPECT_TRUE(Action->TryExpandExpression("Folder", "%Dir%/out", out, true));
  EXPECT_EQ(out, "/srv/build/out");
  EXPECT_FALSE(Action->TryExpandExpression("Folder", "%Empty%", out, true));
  EXPECT_TRUE(Action->TryExpandExpression("Folder", "%Empty%", out, false));
  EXPECT_EQ(out, "");
  // An undefined variable fails even where an empty result is allowed, so of the four calls two
  // report an error.
  EXPECT_FALSE(Action->TryExpandExpression("Folder", "%Nope%", out, false));
  auto errors = Context->Messages(TStatusTag::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Folder is empty");
  // Searching backwards from position 0 makes this a test for the prefix alone; the expander's own
  // wording after it is left open.
  EXPECT_EQ(errors[1].rfind("Error expanding Folder : ", 0), 0u) << errors[1];
  EXPECT_EQ(Action->ExpandExpression("", true), "");
  // The form for scripts takes a list of variants and expands the first. An empty list gives an
  // empty string instead of raising.
  EXPECT_EQ(Action->ExpandExpressionFromScript({Variant(std::string("%Dir%"))}).ToString(), "/srv/build");
  EXPECT_EQ(Action->ExpandExpressionFromScript({}).ToString(), "");
}

// Variable names are matched without regard to case, so "dir" finds "Dir". An empty name counts as
// undefined, and an unknown one reads as an empty string.
TEST_F(ActionVariables, NamespaceChainAndVariableOperations) {
  // A detached action in a project sees the project's variables.
  EXPECT_TRUE(Action->IsVariableDefined("dir"));
  EXPECT_FALSE(Action->IsVariableDefined(""));
  EXPECT_EQ(Action->GetVariableAsString("Dir"), "/srv/build");
  EXPECT_EQ(Action->GetVariableValue("Unknown").ToString(), "");
  std::string value;
  EXPECT_TRUE(Action->ResolveVariable("Dir", value));
  EXPECT_EQ(value, "/srv/build");
  // The write goes through to the project's own variable. It changes the current value only; the
  // default stays at "/srv/build".
  Action->SetVariable("Dir", Variant(std::string("/tmp")));
  EXPECT_EQ(Project->Variables->GetVariableValue("Dir").ToString(), "/tmp");
  EXPECT_EQ(Action->GetVariableDefaultValue("Dir"), "/srv/build");

  // Under a root action, the action list's namespace (with the project's
  // behind it).
  TRef<TTestRootAction> root = MakeObject<TTestRootAction>();
  // Dir now exists twice, as "/local" here and "/tmp" in the project. Once the parent is set, the
  // nearer namespace wins.
  TRef<IVariableNameSpace> local = NewNamespace("Local", TVariableScope::vtLocal, Project->Variables);
  AddVar(local, "Dir", "/local", TVariableType::btString);
  AddVar(local, "Macro", "%Dir%", TVariableType::btString, /*isMacro=*/true);
  root->SetVariableNameSpace(local);
  Action->SetParent(TRef<IQXAction>(static_cast<IQXAction*>(root.Get())));
  EXPECT_EQ(Action->ExpandExpression("%Dir%", true), "/local");

  TStringList list;
  // The empty scope and type sets filter nothing. Macro is missing because macros are not
  // editable, while When shows that the project's variables are listed through the local
  // namespace.
  Action->GetVariablesList(list, /*editableVarsOnly=*/true, TVariableScopes(), /*includeTypeInfo=*/true,
                           TVariableTypes());
  EXPECT_GE(list.IndexOf("Dir"), 0);
  EXPECT_LT(list.IndexOf("Macro"), 0);
  EXPECT_EQ(VariableTypeOfLine(list, list.IndexOf("When")), TVariableType::btDateTime);
  // The same list object is filled again. A count of 1 shows that the earlier lines are cleared
  // first and that only When passes the type filter.
  Action->GetVariablesList(list, false, TVariableScopes(), false, TVariableTypes{TVariableType::btDateTime});
  EXPECT_EQ(list.Count(), 1);
  TStringList dates;
  Action->GetDateTimeVariables(dates, true);
  EXPECT_EQ(dates.Count(), 1);
  TStringList pairs;
  Action->GetVariablesNameDefaultValuePairs(pairs);
  // Each line has the form name=default, so a variable with an empty default still appears, ending
  // in the equals sign.
  EXPECT_GE(pairs.IndexOf("Empty="), 0);
}

TEST_F(ActionVariables, EncipheringFollowsTheProjectsAlgorithm) {
  std::string aes = Action->EncryptString("secret");
  EXPECT_NE(aes, "secret");
  EXPECT_EQ(Action->DecryptString(aes), "secret");
  EXPECT_EQ(Action->EncryptString(""), "");
  // The algorithm is read from the project at each call, so the switch takes effect at once
  // without restarting the action.
  Project->Algorithm = TCryptoAlgorithm::Blowfish;
  std::string blowfish = Action->EncryptString("secret");
  EXPECT_NE(blowfish, aes);
  EXPECT_EQ(Action->DecryptString(blowfish), "secret");
  // Text made with a caller's key differs from text made without one and is read back with the
  // same key.
  std::string keyed = Action->EncryptStringWithKey("secret", "my key");
  EXPECT_NE(keyed, blowfish);
  EXPECT_EQ(Action->DecryptStringWithKey(keyed, "my key"), "secret");
}

// Values are stored in the project under the original action ID, a bar and the property name.
// Description is saved too, although this test does not register it.
TEST_F(ActionVariables, DynamicPropertiesPersistThroughTheProject) {
  Action->RegisterDynamicProperty("Folder");
  Action->RegisterDynamicProperty("MaxRetryAttempts");
  Action->Folder = "/out";
  Action->SetMaxRetryAttempts(4);
  EXPECT_TRUE(Action->SaveDynamicProperties());
  std::string id = Action->GetOriginalActionID();
  EXPECT_EQ(Project->Persisted[id + "|Folder"], "/out");
  EXPECT_EQ(Project->Persisted[id + "|Description"], "Scripted Test Action");
  // Both values are changed after saving, so the checks below pass only if loading really
  // overwrites them.
  Action->Folder = "changed";
  Action->SetMaxRetryAttempts(0);
  Action->LoadDynamicProperties();
  EXPECT_EQ(Action->Folder, "/out");
  EXPECT_EQ(Action->GetMaxRetryAttempts(), 4u);
  // Deleting the action takes its stored values with it, Description included, which leaves the
  // project's map empty.
  Action->BeforeDeletion();
  EXPECT_TRUE(Project->Persisted.empty());
}

TEST_F(ActionVariables, EditorsOfVariableNamesAndPropertyPages) {
  std::string stored = "old";
  // The editor reads and writes the local string through these two closures, so the checks can
  // look at the string directly.
  TEditorValue value{[&] { return stored; }, [&](const std::string& v) { stored = v; }};
  TVariablesListPropertyEditor editor(TRef<IInterface>(static_cast<IQXAction*>(Action.Get())), value);
  std::vector<std::string> offered;
  editor.GetValues([&](const std::string& name) { offered.push_back(name); });
  ASSERT_FALSE(offered.empty());
  editor.SetValue("DIR");
  EXPECT_EQ(stored, "DIR");  // as given
  // A name that is not offered is replaced by the first one offered, which is why the list must
  // not be empty above.
  editor.SetValue("nosuch");
  EXPECT_EQ(stored, offered[0]);
  // Without an action there are no names to offer, so even "Dir" ends as an empty string.
  TVariablesListPropertyEditor none(nullptr, value);
  none.SetValue("Dir");
  EXPECT_EQ(stored, "");

  stored = "Runtime";
  TShowActionPropertiesEditor show(value);
  show.Edit();  // no host callback: nothing
  std::string shown;
  SetQXShowActionPropertiesMethod([&](const std::string& page) { shown = page; });
  show.Edit();
  // The callback is global and captures a local by reference, so it must be removed before this
  // test ends.
  SetQXShowActionPropertiesMethod(nullptr);
  EXPECT_EQ(shown, "Runtime");
  // This editor only opens a page; setting a value through it leaves the stored text as it was.
  show.SetValue("changed");
  EXPECT_EQ(show.GetValue(), "Runtime");
}

}  // namespace
}  // namespace Kestro::Core::Testing
