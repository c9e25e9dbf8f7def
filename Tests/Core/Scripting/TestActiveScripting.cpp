// The script engines of "JavaScript" and "VBScript" and the host they run
// on: registration and texts, event scripts with their parameters, the names
// a script does not declare, conditions, syntax checks, error positions and
// the per-action items.
#include <gtest/gtest.h>

#include <fstream>

#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Scripting/Kestro.Core.Scripting.ActiveScriptingEngine.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "Core/Scripting/ScriptingTestSupport.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "TestSupport.h"

namespace KestroTest {

// An action whose event scripts the tests set; its messages are recorded.
class TScriptHostTestAction : public TQXAction {
  KS_REFLECT(TScriptHostTestAction)

 public:
  static std::string GetActionName() { return "Script Host Test Action"; }
  std::vector<std::string> Messages;
  // Reduces each status tag to a prefix: Error becomes "E: " and any other tag "I: ". The tests
  // compare these strings whole, so a changed prefix breaks their expected texts.
  void SendMessage(const std::string& value, TStatusTag tag) override {
    Messages.push_back((tag == TStatusTag::Error ? "E: " : "I: ") + value);
  }

 protected:
  // Nothing to do here: the tests call the script engine directly, and the action only supplies
  // scripts, parameters and a place for messages.
  bool Execute() override { return true; }
};

KS_BEGIN_CLASS(TScriptHostTestAction, TQXAction)
  KS_ACTION_CLASS(TScriptHostTestAction);
  c.Attribute(SerializeAs("action.test.scripthost"));
KS_END_CLASS

namespace {

// Gives each test its own action and a JavaScript engine bound to it. A test stores script text on
// the action, runs it by name through the engine, then reads parameter values or recorded messages
// back from the action.
class ActiveScriptingTest : public ::testing::Test {
 protected:
  // The order matters: the provider is used only after the core has started, and the engine needs
  // its action before it can evaluate a script stored there.
  void SetUp() override {
    StartCore();
    Action = MakeObject<TScriptHostTestAction>();
    Engine = TCoreScripting::Provider()->GetScriptEngine("JavaScript", true);
    Engine->SetAction(TRef<IQXAction>(Action.Get()));
  }
  // The engine came from the provider and goes back to it. The check covers a SetUp that stopped
  // before the engine was fetched, since gtest calls TearDown even then.
  void TearDown() override {
    if (Engine) TCoreScripting::Provider()->ReleaseScriptEngine(Engine, false);
  }
  // Changes the script object the action itself holds, so a later run by name finds the new text.
  // The language is written on each call, which means leaving it out resets the script to
  // JavaScript.
  TRef<IQXActionScript> SetScript(const std::string& name, const std::string& text,
                                  const std::string& language = "JavaScript") {
    TRef<IQXActionScript> script = Action->GetScriptByName(name);
    script->SetScript(text);
    script->SetScriptLanguage(language);
    return script;
  }
  // Puts "|" after each message, the last included, so an expected text ends with "|" as well.
  std::string Messages() const {
    std::string all;
    for (const std::string& m : Action->Messages) all += m + "|";
    return all;
  }

  TRef<TScriptHostTestAction> Action;
  TRef<IQXActionScriptEngine> Engine;
};

TEST_F(ActiveScriptingTest, BothLanguagesAreRegisteredWithTheirTexts) {
  TStringList languages;
  TCoreScripting::Provider()->GetLanguages(languages);
  EXPECT_GE(languages.IndexOf("VBScript"), 0);
  EXPECT_GE(languages.IndexOf("JavaScript"), 0);
  // "JScript" runs on the same engine.
  const TQXScriptEngineClass* jscript = TCoreScripting::Provider()->GetEngineClass("jscript");
  // Stops the test here on a null class, because the next lines dereference it.
  ASSERT_TRUE(jscript);
  EXPECT_EQ(jscript->EngineLanguage(), "JScript");
  EXPECT_EQ(jscript->GetScriptFooter(), "};");
  const TQXScriptEngineClass* js = TCoreScripting::Provider()->GetEngineClass("javascript");
  const TQXScriptEngineClass* vb = TCoreScripting::Provider()->GetEngineClass("VBSCRIPT");
  ASSERT_TRUE(js && vb);
  TStringList params;
  // One entry carries a value and one does not. The headers below use only the part before "=", so
  // "A=1" and "B" give "(A, B)".
  params.Add("A=1");
  params.Add("B");
  EXPECT_EQ(js->GetActionDefScriptProcHeader("Run", "pre_", params), "function pre_Run(A, B) {");
  EXPECT_EQ(vb->GetActionDefScriptProcHeader("Run", "pre_", params), "Sub pre_Run(A, B)");
  EXPECT_EQ(vb->GetActionDefScriptFunctionHeader("Run", "", params), "Function Run(A, B)");
  EXPECT_EQ(js->GetScriptFooter() + js->GetScriptFunctionFooter() + js->GetCommentToken(), "};}//");
  EXPECT_EQ(vb->GetScriptFooter() + "|" + vb->GetScriptFunctionFooter() + "|" + vb->GetCommentToken(),
            "End Sub|End Function|'");
  TRef<IQXActionScriptParams> before = Action->GetScriptByName("BeforeAction")->GetParams();
  // With true as the last argument the JavaScript header renames the by-reference parameter to
  // SkipAction_, which leaves the plain name free for the script body to resolve elsewhere. The
  // VBScript header keeps the name as it is.
  EXPECT_EQ(js->GetScriptHeader("BeforeAction", before, true), "function BeforeAction(Action, SkipAction_) {");
  EXPECT_EQ(js->GetScriptHeader("BeforeAction", before, false), "function BeforeAction(Action, SkipAction) {");
  EXPECT_EQ(vb->GetScriptHeader("BeforeAction", before, true), "Sub BeforeAction(Action, SkipAction)");
}

TEST_F(ActiveScriptingTest, ByReferenceParametersTravelByNameAndComeBack) {
  // The language's name in any letter case, and its other name.
  for (const char* language : {"JavaScript", "javascript", "JScript"}) {
    SetScript("AfterAction", "if (ActionResult) Continue = 'went on';\nActionResult = !ActionResult;", language);
    TRef<IQXActionScriptParams> params = Action->GetScriptByName("AfterAction")->GetParams();
    // Both values are set anew in each round, since the parameters live on the same action and
    // still hold the previous results. Starting from true, the script writes 'went on' to Continue
    // and then turns ActionResult to false.
    params->GetParamByName("ActionResult")->SetParamValue(Variant(true));
    params->GetParamByName("Continue")->SetParamValue(Variant(false));
    Variant result;
    std::string error;
    ASSERT_TRUE(Engine->ExecuteScript("AfterAction", result, "", error)) << error << Messages();
    EXPECT_EQ(params->GetParamByName("Continue")->GetParamValue().ToString(), "went on") << language;
    EXPECT_FALSE(params->GetParamByName("ActionResult")->GetParamValue().ToBoolean()) << language;
  }
}

TEST_F(ActiveScriptingTest, AScriptHandedOverRunsAsItIsWithoutALookUpByName) {
  // The action's own script of that name says otherwise: the engine runs
  // what it was handed, parameters and language included.
  SetScript("AfterAction", "Continue = 'the action\\'s';");
  // This script object is never attached to the action. It has the same name as the action's
  // script but its own text, language and single by-reference parameter, so the result shows which
  // of the two ran.
  TRef<IQXActionScript> held = CreateScriptObject();
  held->SetName("AfterAction");
  held->SetScriptLanguage("JScript");
  held->SetScript("Continue = 'handed over';");
  held->GetParams()->AddParam("Continue", TScriptParamType::ptVar);
  Variant result;
  std::string error;
  ASSERT_TRUE(Engine->ExecuteScript(held, result, "", error)) << error << Messages();
  EXPECT_EQ(held->GetParams()->GetParamByName("Continue")->GetParamValue().ToString(), "handed over");
  // The action's own parameter must still be empty: the value went back to the script handed over
  // and not to its namesake.
  EXPECT_TRUE(Action->GetScriptByName("AfterAction")->GetParams()->GetParamByName("Continue")->GetParamValue()
                  .IsEmpty());
  // A condition's text, likewise.
  SetScript("Condition", "false");
  // The stored condition is false and the text passed in is true, so a true result can only come
  // from the text.
  EXPECT_TRUE(Engine->EvaluateScript("Condition", "2 > 1", "JavaScript"));
}

TEST_F(ActiveScriptingTest, TheGlobalScriptFollowsAndItsErrorsAreCountedFromItsOwnFirstLine) {
  SetScript("BeforeAction", "helper();");
  Variant result;
  std::string error;
  // helper() exists only in the global script passed as the third argument. Its failing statement
  // is the third line of that text, and the message gives Line: 3 without counting the event
  // script or its header.
  EXPECT_FALSE(Engine->ExecuteScript("BeforeAction", result, "var x = 1;\nfunction helper() {\n  null.boom;\n}",
                                     error));
  EXPECT_EQ(error, "TypeError\r\ncannot read property 'boom' of null");
  EXPECT_EQ(Messages(),
            "E: Error Executing script : BeforeAction|E: TypeError\r\ncannot read property 'boom' of null|"
            "E: In Project Global Script, Line: 3|");
  // Messages pile up over runs, so they are cleared before the next exact comparison.
  Action->Messages.clear();
  SetScript("BeforeAction", "var a = 1;\nundefinedThing();");
  EXPECT_FALSE(Engine->ExecuteScript("BeforeAction", result, "", error));
  // The line of the script as written (the generated header not counted).
  EXPECT_EQ(Messages(), "E: Error Executing script : BeforeAction|E: ReferenceError\r\nidentifier 'undefinedThing' "
                        "undefined|E: Line: 2|");
}

TEST_F(ActiveScriptingTest, AParameterlessScriptThatFailsFailsTheRun) {
  // OnStatusMessage-like events read from files may have no parameters: the
  // parameterless path. A syntax error there must not pass for success.
  TRef<IQXActionScript> script = SetScript("Condition", "var a = ;");
  Variant result;
  std::string error;
  EXPECT_FALSE(Engine->ExecuteScript("Condition", result, "", error));
  EXPECT_NE(error.find("SyntaxError"), std::string::npos) << error;
  EXPECT_NE(Messages().find("E: Error Executing script : Condition|"), std::string::npos) << Messages();
  SetScript("Condition", "var fine = 1;");
  // The same engine runs a correct script after the failed one, so a syntax error leaves nothing
  // behind that blocks later runs.
  EXPECT_TRUE(Engine->ExecuteScript("Condition", result, "", error)) << error;
}

TEST_F(ActiveScriptingTest, ConditionsAreExpressionsWithTheirErrorsAsText) {
  SetScript("Condition", "3 > 2 && 'a' + 'b' == 'ab'");
  EXPECT_TRUE(Engine->Evaluate("Condition"));
  SetScript("Condition", "null");
  EXPECT_FALSE(Engine->Evaluate("Condition"));
  SetScript("Condition", "nope > 1");
  // A failing condition raises an exception instead of returning false, so callers can tell an
  // error from a condition not met. Line and character count from 1: the unknown name opens the
  // text and is reported at 1, 1.
  EXPECT_EQ(MessageOf([&] { Engine->Evaluate("Condition"); }),
            "Exception: Error In Expression:\r\nReferenceError\r\nidentifier 'nope' undefined\r\nLine: 1\r\nCharacter: 1");
  // Compares the first 30 characters only, enough to show that the missing script is named.
  EXPECT_EQ(MessageOf([&] { Engine->Evaluate("Missing"); }).substr(0, 30), "Exception: Script : Missing: n");
  EXPECT_TRUE(Engine->EvaluateScript("x", "[1, 2, 3].length == 3", "JavaScript"));
}

TEST_F(ActiveScriptingTest, SyntaxChecksCompileWithoutRunning) {
  int32_t line = 0, charNo = 0;
  std::string message;
  // An endless loop makes the point: if the check ran the text, the test would never return.
  EXPECT_TRUE(Engine->CheckScriptSyntax("while (true) {}", line, charNo, message, false));
  // A line of -1 with an empty message stands for no error; 0 was the value before the call.
  EXPECT_EQ(line, -1);
  EXPECT_EQ(message, "");
  EXPECT_FALSE(Engine->CheckScriptSyntax("var a = 1;\nvar b = ;", line, charNo, message, false));
  // The faulty statement is on the second line, and lines count from 1 here too.
  EXPECT_EQ(line, 2);
  EXPECT_EQ(message, "empty expression not allowed");
}

TEST_F(ActiveScriptingTest, NamesResolveToParametersBeforeVariables) {
  // A by-reference parameter named like a name the script leaves undeclared
  // wins; an unknown name is undefined.
  SetScript("BeforeAction", "SkipAction = typeof Unknown == 'undefined';");
  Variant result;
  std::string error;
  ASSERT_TRUE(Engine->ExecuteScript("BeforeAction", result, "", error)) << error;
  EXPECT_TRUE(Action->GetScriptByName("BeforeAction")->GetParams()->GetParamByName("SkipAction")->GetParamValue()
                  .ToBoolean());
}

TEST_F(ActiveScriptingTest, ThePerActionItemsComeAndGo) {
  SetScript("Condition", "typeof WScript != 'undefined'");
  EXPECT_TRUE(Engine->Evaluate("Condition"));
  // Without an action there is no place to look up a script by name, so evaluating raises an
  // exception instead of returning a value.
  Engine->SetAction(nullptr);
  EXPECT_EQ(MessageOf([&] { Engine->Evaluate("Condition"); }),
            "Exception: No Action set in TQXActiveScriptEngine.Evaluate");
  // Binds the action again, so TearDown releases the engine in the same state as in the other
  // tests.
  Engine->SetAction(TRef<IQXAction>(Action.Get()));
}

TEST_F(ActiveScriptingTest, UseUnitFilesAreAppendedAndMissingOnesFailTheScript) {
  const std::string unit = ::testing::TempDir() + "script_host_unit.js";
  {
    // The inner block closes the stream, so the text is written to disk before the engine loads
    // the file.
    std::ofstream out(unit);
    out << "function fromUnit() { return 41; }\n";
  }
  // fromUnit() is declared only in the file. Its 41 plus 1 gives the 42 expected in Continue.
  SetScript("AfterAction", "//USEUNIT " + unit + "\nContinue = fromUnit() + 1;");
  Variant result;
  std::string error;
  ASSERT_TRUE(Engine->ExecuteScript("AfterAction", result, "", error)) << error << Messages();
  EXPECT_EQ(Action->GetScriptByName("AfterAction")->GetParams()->GetParamByName("Continue")->GetParamValue()
                .ToInteger(),
            42);
  SetScript("AfterAction", "//USEUNIT \"" + unit + ".missing\"\nContinue = 1;");
  EXPECT_FALSE(Engine->ExecuteScript("AfterAction", result, "", error));
  // The path was given in quotes, yet the error names it without them: the quotes only delimit the
  // name.
  EXPECT_EQ(error, "Unabled to load file : " + unit + ".missing");
}

TEST_F(ActiveScriptingTest, WithoutADebugManagerScriptsWithBreakPointsRunUnaffected) {
  // A cast to a reference throws if the engine is of another class, so the test cannot go on with
  // a wrong object.
  auto& engine = dynamic_cast<TQXActiveScriptEngine&>(*Engine);
  TKestroActiveScriptSite& site = engine.Scripter().Site();
  TRef<IQXActionScript> script = SetScript("BeforeAction", "var a = 1;\nSkipAction = a == 1;");
  script->AddBreakPoint(2);
  script->AddBreakPoint(3);
  Variant result;
  std::string error;
  for (bool disabled : {false, true}) {
    Engine->SetDisableDebugger(disabled);
    ASSERT_TRUE(Engine->ExecuteScript("BeforeAction", result, "", error)) << error;
    EXPECT_TRUE(script->GetParams()->GetParamByName("SkipAction")->GetParamValue().ToBoolean());
    // The switch is stored; the lines are asked only with debugging on;
    // there is no debug application and no debug document.
    EXPECT_EQ(engine.Scripter().GetDisableDebugger(), disabled);
    EXPECT_EQ(site.BreakPointLines(), disabled ? TBreakPoints() : TBreakPoints({2, 3}));
    EXPECT_EQ(site.GetApplication(), E_FAIL);
    EXPECT_EQ(site.SourceContext(), 0u);
  }
}

TEST_F(ActiveScriptingTest, TheSiteAnswersForItsItems) {
  auto& engine = dynamic_cast<TQXActiveScriptEngine&>(*Engine);
  TKestroActiveScriptSite& site = engine.Scripter().Site();
  SetScript("Condition", "true");
  ASSERT_TRUE(Engine->Evaluate("Condition"));
  TRef<IInterface> object;
  const std::string constants = "RVConstants", missing = "Nope";
  EXPECT_EQ(site.GetItemInfo(&constants, SCRIPTINFO_IUNKNOWN, object), S_OK);
  EXPECT_TRUE(object);
  EXPECT_EQ(site.GetItemInfo(&missing, SCRIPTINFO_IUNKNOWN, object), TYPE_E_ELEMENTNOTFOUND);
  // Type information is refused even for a known item, also when asked for together with the
  // object, and the object comes back empty.
  EXPECT_EQ(site.GetItemInfo(&constants, SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO, object),
            TYPE_E_ELEMENTNOTFOUND);
  EXPECT_FALSE(object);
  EXPECT_EQ(site.GetItemInfo(nullptr, SCRIPTINFO_IUNKNOWN, object), E_NOTIMPL);
  EXPECT_EQ(site.GetDocVersionString(), "12345");
}

TEST(ScriptHostObjects, ConstantsAndUserVariablesAnswerAsAutomationObjects) {
  StartCore();
  // Registered under one spelling and looked up below under two others, because constant names
  // ignore letter case.
  TDispatchWrapperRegistry::RegisterConstant("mbYes", Variant(6));
  TRef<IDispatch> constants = CreateConstantsWrapper();
  std::vector<TDispID> ids;
  for (const char* name : {"MBYES", "mbyes"}) {
    ASSERT_EQ(constants->GetIDsOfNames({name}, ids), S_OK) << name;
    Variant value;
    std::vector<Variant> none;
    EXPECT_EQ(constants->Invoke(ids[0], DISPATCH_PROPERTYGET, none, &value, nullptr), S_OK);
    EXPECT_EQ(value.ToInteger(), 6);
    // Constants can be read but not written.
    EXPECT_EQ(constants->Invoke(ids[0], DISPATCH_PROPERTYPUT, none, &value, nullptr), DISP_E_MEMBERNOTFOUND);
  }
  EXPECT_EQ(constants->GetIDsOfNames({}, ids), E_INVALIDARG);
  // Only the first name is looked up as a member. A further name would be an argument's name,
  // which is not known here, so its place in ids holds DISPID_UNKNOWN and the whole call reports
  // an unknown name.
  EXPECT_EQ(constants->GetIDsOfNames({"mbYes", "extra"}, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  // Declared before the wrapper that is given its address, so it is destroyed after it.
  TKestroActiveScriptingEngine control;
  TRef<IDispatch> vars = CreateUserVarWrapper(&control);
  std::vector<Variant> put{Variant(1)};
  // Without the owner's callbacks nothing is known and nothing is written.
  EXPECT_EQ(vars->GetIDsOfNames({"X"}, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(vars->Invoke(3, DISPATCH_PROPERTYPUT, put, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  Variant stored;
  // The owner decides which names exist: X gets id 3, and -1, the value of DISPID_UNKNOWN, marks
  // any other name as unknown.
  control.SetOnGetUserVarID([](const std::string& name, int32_t& id) { id = name == "X" ? 3 : -1; });
  control.SetOnGetUserVar([&](const std::string&, int32_t, Variant& value) { value = stored; });
  control.SetOnSetUserVar([&](const std::string&, int32_t, const Variant& value) { stored = value; });
  ASSERT_EQ(vars->GetIDsOfNames({"X"}, ids), S_OK);
  EXPECT_EQ(ids[0], 3);
  // Each of these holds the bit for a property put (4) or put by reference (8), alone or with
  // others, and each must write. For example, 5 is a put combined with a method call (1). The
  // value written is the flag itself, so 13 remains after the loop.
  for (uint16_t flags : {4, 5, 8, 9, 12, 13}) {
    std::vector<Variant> value{Variant(static_cast<int32_t>(flags))};
    EXPECT_EQ(vars->Invoke(3, flags, value, nullptr, nullptr), S_OK) << flags;
    EXPECT_EQ(stored.ToInteger(), flags);
  }
  // Method call (1), property get (2) and both together (3) read the variable. They return 13, the
  // last value written above.
  for (uint16_t flags : {1, 2, 3}) {
    Variant value;
    std::vector<Variant> none;
    EXPECT_EQ(vars->Invoke(3, flags, none, &value, nullptr), S_OK) << flags;
    EXPECT_EQ(value.ToInteger(), 13);
  }
  std::vector<Variant> none;
  // 16 has none of the read or write bits, so the call is refused although id 3 is known.
  EXPECT_EQ(vars->Invoke(3, 16, none, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  // An unknown id is refused even for a plain read, although the callbacks are set.
  EXPECT_EQ(vars->Invoke(DISPID_UNKNOWN, 2, none, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST(UseUnitParser, NamesFollowTheirLanguagesPrefix) {
  TStringList lines;
  // The comment sign before USEUNIT decides whose line it is: ' for VBScript and // for
  // JavaScript. Each parser passes over the other language's lines.
  lines.Add("'USEUNIT lib.vbs");
  lines.Add("//USEUNIT \"dir with blanks/lib.js\" trailing");
  lines.Add("//USEUNIT sub/dir/lib2.js // comment");
  // Does not count as a unit line, because the prefix must stand at the very start of the line.
  lines.Add("  //USEUNIT indented.js");
  TStringList vb, js;
  TUseUnitParser(lines, "VBScript").GetUsedUnits(vb);
  TUseUnitParser(lines, "JavaScript").GetUsedUnits(js);
  EXPECT_EQ(vb.CommaText(), "lib.vbs");
  // CommaText puts quotes round an item that contains blanks. The words after each file name,
  // "trailing" and "// comment", are dropped.
  EXPECT_EQ(js.CommaText(), "\"dir with blanks/lib.js\",sub/dir/lib2.js");
}

TEST(VBScriptEngine, EmptyScriptsSucceedAndOthersFailNamingTheLanguage) {
  StartCore();
  TRef<TScriptHostTestAction> action = MakeObject<TScriptHostTestAction>();
  TRef<IQXActionScriptEngine> engine = TCoreScripting::Provider()->GetScriptEngine("VBScript", true);
  engine->SetAction(TRef<IQXAction>(action.Get()));
  Variant result;
  std::string error;
  // The new action's BeforeAction has no text yet, so there is nothing to run and the call
  // succeeds even without an engine for the language.
  EXPECT_TRUE(engine->ExecuteScript("BeforeAction", result, "", error));
  TRef<IQXActionScript> script = action->GetScriptByName("BeforeAction");
  script->SetScript("SkipAction = True");
  script->SetScriptLanguage("VBScript");
  EXPECT_FALSE(engine->ExecuteScript("BeforeAction", result, "", error));
  EXPECT_EQ(error, "VBScript scripts cannot run on this platform: there is no VBScript engine");
  int32_t line = 0, charNo = 0;
  std::string message;
  EXPECT_FALSE(engine->CheckScriptSyntax("x = 1", line, charNo, message, false));
  // The syntax check fails for the same reason as the run, so its message is built from the error
  // text still held from that run.
  EXPECT_EQ(message, "Could not check syntax: " + error);
  // This test does not use the fixture, so it has to return the engine itself.
  TCoreScripting::Provider()->ReleaseScriptEngine(engine, false);
}

}  // namespace
}  // namespace KestroTest
