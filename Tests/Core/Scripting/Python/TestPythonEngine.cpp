// The "Python" engine as the provider lends it: its texts, its evaluation,
// the package-definition path, stops through the engine, and an interpreter
// that starts only with the first script.
#include <gtest/gtest.h>

#include <thread>

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Scripts.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonEngine.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonHost.h"
#include "TestSupport.h"

namespace KestroTest {
namespace {

using namespace Kestro::Core;

class PythonEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The initializer of a local static runs once per process, so the core is set up and the
    // engine registered before the first test only, in that order. Later tests reuse that state.
    static bool started = [] {
      InitCore();
      PythonEngine::RegisterScriptEngine();
      return true;
    }();
    (void)started;
  }
  // Asks in lower case, while another test looks the class up as "PYTHON" and reads its name as
  // "Python": the lookup ignores case. A test that borrows an engine gives it back through
  // ReleaseScriptEngine.
  static TRef<IQXActionScriptEngine> Borrow() { return TCoreScripting::Provider()->GetScriptEngine("python", false); }
  // Turns an exception into its message so that a test can compare it as text. If nothing is
  // raised, the marker text comes back, which matches no expected message and so fails the
  // comparison readably.
  static std::string RaisedBy(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return ExceptionMessage(e);
    }
    return "(nothing raised)";
  }
};

TEST_F(PythonEngineTest, LendingAnEngineDoesNotStartTheInterpreterItsFirstScriptDoes) {
  // Whether the interpreter runs is a state of the whole process, so this test means something
  // only when no earlier test has run a script.
  if (PythonHost::IsInterpreterStarted()) GTEST_SKIP() << "an earlier test of this process ran Python";
  TRef<IQXActionScriptEngine> engine = Borrow();
  EXPECT_FALSE(PythonHost::IsInterpreterStarted());
  EXPECT_TRUE(engine->EvaluateScript("", "True", "Python"));
  EXPECT_TRUE(PythonHost::IsInterpreterStarted());
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, true);
}

TEST_F(PythonEngineTest, GeneratedTextsAndClassOperations) {
  const TQXScriptEngineClass* cls = TCoreScripting::Provider()->GetEngineClass("PYTHON");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->EngineLanguage(), "Python");
  EXPECT_FALSE(cls->CanBeCached());
  EXPECT_EQ(cls->GetCommentToken(), "#");
  EXPECT_EQ(cls->GetScriptFooter(), "");
  EXPECT_EQ(cls->GetScriptFunctionFooter(), "");
  TRef<IQXActionScript> script = CreateScriptObject();
  // Without parameters the parentheses stay empty. The notice stands behind a "#", so to Python it
  // is a comment on the def line.
  EXPECT_EQ(cls->GetScriptHeader("OnStart", script->GetParams(), false),
            "def OnStart(): #NOTE : Iron Python causes memory leaks, we recommend not using Python until further "
            "notice");
  script->GetParams()->AddParam("Action", TScriptParamType::ptConst);
  script->GetParams()->AddParam("Result", TScriptParamType::ptVar);
  EXPECT_EQ(cls->GetScriptHeader("BeforeAction", script->GetParams(), true),
            "def BeforeAction(Action, Result): #NOTE : Iron Python causes memory leaks, we recommend not using "
            "Python until further notice");
  TStringList params;
  // The header takes only the part before "=", so "Name=1" becomes Name, and "Count", which has no
  // "=", is used whole.
  params.Add("Name=1");
  params.Add("Count");
  // The second argument is put directly before the name: "Pkg_" and "Run" give Pkg_Run, and an
  // empty one leaves Run.
  EXPECT_EQ(cls->GetActionDefScriptProcHeader("Run", "Pkg_", params), "def Pkg_Run(Name, Count):");
  EXPECT_EQ(cls->GetActionDefScriptFunctionHeader("Run", "", params), "def Run(Name, Count):");

  // Never pooled: a released engine is not lent again.
  TRef<IQXActionScriptEngine> first = Borrow();
  EXPECT_FALSE(first->GetCanCache());
  TCoreScripting::Provider()->ReleaseScriptEngine(first, true);
  TRef<IQXActionScriptEngine> second = Borrow();
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(RaisedBy([&] { second->AddItem("x", Variant(), true); }), "AddITem not implemented on this script engine");
  TCoreScripting::Provider()->ReleaseScriptEngine(second, true);
  // An unregistered language raises an error that names it, rather than giving back a null engine.
  EXPECT_EQ(RaisedBy([] { TCoreScripting::Provider()->GetScriptEngine("PowerShell", false); }),
            "No script engine registered for language : PowerShell");
}

TEST_F(PythonEngineTest, ASyntaxCheckCompilesTheTextAsARunDoesAndRunsNoneOfIt) {
  using namespace std::string_literals;
  struct Case {
    std::string Text;
    int32_t Line;  // 0: the text compiles
    const char* Message;
  };
  const Case cases[] = {
      {"import sys\nsys.modules['checked'] = sys\n", 0, ""},
      {"a = 1\nb = (", 2, "'(' was never closed"},
      {"a = 1\r\nb = )\r\n", 2, "unmatched ')'"},
      {"if a:\nb = 1", 2, "expected an indented block after 'if' statement on line 1"},
      {"a = 1\nb = 2\0c"s, 2, "source code cannot contain null bytes"},
  };
  TRef<IQXActionScriptEngine> engine = Borrow();
  for (const Case& c : cases) {
    // Starting at -1 shows that the check itself writes the 0 expected for a text that compiles.
    // The column is not compared.
    int32_t line = -1, column = -1;
    std::string message;
    EXPECT_EQ(engine->CheckScriptSyntax(c.Text, line, column, message, false), c.Line == 0) << c.Text;
    EXPECT_EQ(line, c.Line) << c.Text;
    EXPECT_EQ(message, c.Message) << c.Text;
  }
  // The first text was compiled, never run.
  EXPECT_TRUE(engine->EvaluateScript("", "'checked' not in __import__('sys').modules", "Python"));
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, false);

  // A run does not frame an event script or a package's script in the
  // procedure of its header, and evaluates a condition as "Result = <text>":
  // the checks compile the same texts.
  TRef<IQXActionScriptParams> params = CreateScriptObject()->GetParams();
  params->AddParam("Result", TScriptParamType::ptVar);
  int32_t scriptLine = 0;
  // These lines are not indented, so they would not compile below a def line; the empty answer
  // shows that they are checked as they stand.
  EXPECT_EQ(ScriptSyntaxProblem("BeforeAction script", "Python", "Result = 1\nif Result:\n  pass",
                                TScriptCheckKind::Event, scriptLine, "BeforeAction", params),
            "");
  EXPECT_EQ(ScriptSyntaxProblem("Condition script", "Python", "1 <", TScriptCheckKind::Condition, scriptLine),
            "Condition script: invalid syntax (script line 1)");
  // "pass" is a valid statement by itself but "Result = pass" is not, so this error appears only
  // if the condition is checked as an assignment.
  EXPECT_EQ(ScriptSyntaxProblem("Condition script", "Python", "pass", TScriptCheckKind::Condition, scriptLine),
            "Condition script: invalid syntax (script line 1)");
  EXPECT_EQ(ScriptSyntaxProblem("Global Python script", "Python", "def f():\n  return (", TScriptCheckKind::Global,
                                scriptLine),
            "Global Python script: '(' was never closed (script line 2)");
  // The line is also handed back as a number and agrees with the message: the open parenthesis is
  // on the second line of the text.
  EXPECT_EQ(scriptLine, 2);
  TRef<TQXUserScriptDef> def = MakeObject<TQXUserScriptDef>("Run");
  def->SetScriptType(TQXScriptType::stProcedure);
  def->SetScriptCode("Total = 1\n");
  TStringList messages;
  def->Validate(messages, "Python");
  EXPECT_EQ(messages.Count(), 0) << messages.Text();
  def->SetScriptCode("Total = (\n");
  def->Validate(messages, "Python");
  // The character position counts from 1: in "Total = (" the parenthesis is the ninth character.
  // The list was still empty after the first Validate, so this is its only entry.
  EXPECT_EQ(messages.Text(), "Run script error at line 1, char 9: '(' was never closed\r\n");
}

TEST_F(PythonEngineTest, AnExpressionIsTrueUnlessItIsFalseNoneOrFails) {
  struct Case {
    const char* Expression;
    bool Value;
  };
  // This differs from Python's own truth test, under which 0 and [] are false. Here only the
  // values False and None count as false, and the text 'False' is true.
  const Case cases[] = {{"0", true},     {"'False'", true}, {"[]", true},    {"1 == 1", true},
                        {"False", false}, {"None", false},   {"1 > 2", false}};
  for (const Case& c : cases) {
    TRef<IQXActionScriptEngine> engine = Borrow();
    EXPECT_EQ(engine->EvaluateScript("Condition", c.Expression, "Python"), c.Value) << c.Expression;
    TCoreScripting::Provider()->ReleaseScriptEngine(engine, false);
  }
  TRef<IQXActionScriptEngine> engine = Borrow();
  // A failing expression raises an error instead of counting as false, and the message does not
  // mention the division by zero.
  EXPECT_EQ(RaisedBy([&] { engine->EvaluateScript("Condition", "1 / 0", "Python"); }),
            "Failed to evaluate script.\r\n");
  // The same engine object serves a later run.
  EXPECT_TRUE(engine->EvaluateScript("Condition", "2 > 1", "Python"));
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, false);
}

TEST_F(PythonEngineTest, APackageDefinitionsScriptGetsItsParametersAndGivesBackItsResult) {
  TRef<IQXUserScriptDef> def = MakeObject<TQXUserScriptDef>("Run");
  def->GetParams()->AddParam("Count", TQXEventParamType::ptIn)->SetValue(Variant(int32_t{2}));
  def->GetParams()->AddParam("Total", TQXEventParamType::ptInOut)->SetValue(Variant(int32_t{10}));
  // With Base 3 and Extra 1 from the common scripts, Total becomes 10 + 2 * 3 + 1 = 17. Count is
  // an input only, so the 99 set here is not written back and it stays 2.
  def->SetScriptCode("Total = Total + Count * Base + Extra\nCount = 99\nResult = 'done'\n");
  TRef<IQXActionScriptEngine> engine = Borrow();
  Variant result;
  // The action's common script, CR LF, then the package's common script run
  // straight into the code.
  ASSERT_TRUE(engine->ExecuteScript(def, result, true, "Base = 3", "Extra = 1\n"));
  EXPECT_EQ(def->GetParams()->FindParam("Total")->GetValue().ToInteger(), 17);
  EXPECT_EQ(def->GetParams()->FindParam("Count")->GetValue().ToInteger(), 2);
  // Result was not added as a parameter, yet its value comes back here, and as the text the script
  // set rather than turned into a boolean.
  EXPECT_EQ(result.VarType(), varUString);
  EXPECT_EQ(result.ToString(), "done");

  // A package common script whose last line has no line break (a trailing
  // comment) does not swallow the code's first line.
  def->SetScriptCode("Total = 5\nResult = 'joined'\n");
  ASSERT_TRUE(engine->ExecuteScript(def, result, true, "", "Extra = 1  # no line break after this"));
  EXPECT_EQ(def->GetParams()->FindParam("Total")->GetValue().ToInteger(), 5);
  EXPECT_EQ(result.ToString(), "joined");

  def->SetScriptCode("Total = 0\nResult = False\nraise ValueError('no')\n");
  // Clears the text left by the run before, so that what is checked below comes from the failing
  // run.
  result = Variant();
  EXPECT_FALSE(engine->ExecuteScript(def, result, false, "", ""));
  // The script set Total to 0 and Result to False before it raised, but neither is taken over:
  // Total keeps the 5 of the previous run, and the result is boolean true.
  EXPECT_EQ(def->GetParams()->FindParam("Total")->GetValue().ToInteger(), 5);
  EXPECT_EQ(result.VarType(), varBoolean);
  EXPECT_TRUE(result.ToBoolean());
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, false);
}

// An interrupt that comes while no script runs (the action terminated
// between two of its scripts, or as its script starts) stops the next script
// the engine runs for that action, and is dropped once the engine serves
// another action.
TEST_F(PythonEngineTest, InterruptScriptBetweenScriptsStopsTheActionsNextScriptOnly) {
  TRef<IQXActionScriptEngine> engine = Borrow();
  engine->InterruptScript();
  // The loop has no end of its own, so this returns only because the earlier interrupt was kept
  // for it. The exec call is needed because a condition must be an expression, and a while loop is
  // a statement.
  EXPECT_EQ(RaisedBy([&] { engine->EvaluateScript("", "exec('while True: pass')", "Python"); }),
            "Failed to evaluate script.\r\n");
  // The stop above was used up by the script it ended. The sleep gives a leftover stop time to
  // strike, and since sleep returns None, an undisturbed run evaluates to true.
  EXPECT_TRUE(engine->EvaluateScript("", "__import__('time').sleep(0.3) is None", "Python"));
  engine->InterruptScript();
  // Setting the action, even to null, drops the pending interrupt, so the sleep below runs to its
  // end.
  engine->SetAction(nullptr);
  EXPECT_TRUE(engine->EvaluateScript("", "__import__('time').sleep(0.3) is None", "Python"));
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, false);
}

TEST_F(PythonEngineTest, InterruptScriptStopsARunningScriptFromAnotherThread) {
  TRef<IQXActionScriptEngine> engine = Borrow();
  // Written by the worker and read here only after join, so the string needs no lock.
  std::string raised;
  std::thread worker([&] {
    raised = RaisedBy([&] { engine->EvaluateScript("", "exec('while True: pass')", "Python"); });
  });
  while (!engine->IsRunning()) std::this_thread::yield();
  // The wait above makes sure that the engine already reports a run, so this tests a stop during a
  // run and not one kept for the next script.
  engine->InterruptScript();
  worker.join();
  EXPECT_EQ(raised, "Failed to evaluate script.\r\n");
  // The running state must also end when a script was stopped, and the evaluation below shows that
  // no stop is left over for the next one.
  EXPECT_FALSE(engine->IsRunning());
  EXPECT_TRUE(engine->EvaluateScript("", "True", "Python"));
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, false);
}

}  // namespace
}  // namespace KestroTest
