// Script, event and control-event definitions: their elements, the
// standard scripts of each base type, the merge of scripts read from a file
// and the cached syntax check.
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Actions.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Scripts.h"
#include "Core/CustomActions/Definitions/PackagesTestSupport.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroPackagesTest;
using KestroTest::MessageOf;

namespace {

// Each test starts from the base fixture's SetUp, which releases the singletons and registers the
// definition classes again. No script engine provider is registered until a test calls
// UseCheckingProvider.
class ScriptsTest : public PackagesTest {};

std::vector<std::string> ScriptNames(IQXUserActionDef& def) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < def.GetScriptCount(); ++i) names.push_back(def.GetScript(i)->GetName());
  return names;
}

// Writes a script's parameters as one comparable string, in order, with "*" after each in-out one:
// an in parameter Context and an in-out HideWindow give "Context,HideWindow*". A script without
// parameters gives an empty string.
std::string Params(IQXUserScriptDef& script) {
  std::string text;
  auto params = script.GetParams();
  for (int32_t i = 0; i < params->GetCount(); ++i) {
    auto p = params->GetParam(i);
    text += (text.empty() ? "" : ",") + p->GetName() + (p->GetParamType() == TQXEventParamType::ptInOut ? "*" : "");
  }
  return text;
}

}  // namespace

TEST_F(ScriptsTest, StandardScriptsFollowKindAndBaseType) {
  auto def = MakeObject<TQXUserActionDef>("");
  // Before a kind or base type is set, a definition holds just the standalone common script.
  EXPECT_EQ(ScriptNames(*def), std::vector<std::string>{"CommonScript"});
  EXPECT_EQ(def->GetScript(0)->GetScriptType(), TQXScriptType::stStandalone);
  EXPECT_EQ(def->GetScript(0)->GetScriptCode(),
            "#Any script in here is available to the other script events for this action");

  // No reset call is needed between these setters and the next check: changing the kind and base
  // type is enough to bring in the matching scripts.
  def->SetActionImplType(TQXUserActionImplType::atScript);
  def->SetBaseType(TQXUserActionBaseType::ExecuteProgramAction);
  EXPECT_EQ(ScriptNames(*def),
            (std::vector<std::string>{"OnValidate", "GetExecutablePath", "GetStartDir", "GetEnvironmentBlock",
                                      "GetCommandLine", "BeforeExecute", "OnInterpretResult", "OnSuccess", "OnFailure",
                                      "OnStdOut", "OnStdErr", "OnLoaded", "OnPropertiesChanged", "OnRenameVariables",
                                      "CommonScript"}));
  // The lookup ignores case, so "beforeexecute" finds BeforeExecute. Passing false gives the
  // definition's own script; true, used further down, gives a copy.
  auto before = def->FindScript("beforeexecute", false);
  EXPECT_EQ(Params(*before),
            "Context,CommandLine,RedirectStdOut*,RedirectStdErr*,LiveCapture*,HideWindow*,WaitForCompletion*");
  EXPECT_EQ(before->GetScriptType(), TQXScriptType::stFunction);
  EXPECT_EQ(def->FindScript("OnStdOut", false)->GetScriptType(), TQXScriptType::stProcedure);
  EXPECT_EQ(Params(*def->FindScript("OnInterpretResult", false)), "Context,iRes");

  // A new base type replaces the previous set instead of adding to it: the 15 scripts of
  // ExecuteProgramAction give way to 8 here.
  def->SetBaseType(TQXUserActionBaseType::IteratorAction);
  EXPECT_EQ(def->GetScriptCount(), 8);
  EXPECT_EQ(Params(*def->FindScript("OnGetCurrentValue", false)), "Context,IteratorList,CurrentIteration");
  def->SetBaseType(TQXUserActionBaseType::DecisionAction);
  EXPECT_EQ(Params(*def->FindScript("OnRenameVariables", false)), "Properties,List");

  // A copy is a separate script.
  auto copy = def->FindScript("OnExecute", true);
  copy->SetScriptCode("changed");
  EXPECT_EQ(def->FindScript("OnExecute", false)->GetScriptCode(), "");

  // The object kinds hold no scripts.
  def->SetActionImplType(TQXUserActionImplType::atComObject);
  EXPECT_EQ(def->GetScriptCount(), 0);
}

TEST_F(ScriptsTest, CommonScriptMentionsUIEventsOnlyForPowerShell) {
  auto def = MakeObject<TQXUserActionDef>("");
  def->SetScriptLanguage("PowerShell");
  // The language has to be set first, because the reset builds the common script's text from the
  // language in force at that moment.
  def->ResetDefaultScripts();
  EXPECT_TRUE(def->GetCommonScriptText().ends_with("however not the UI events!"));
  // Language names compare without regard to case.
  def->SetScriptLanguage("powershell");
  def->ResetDefaultScripts();
  EXPECT_TRUE(def->GetCommonScriptText().ends_with("however not the UI events!"));
  def->SetScriptLanguage("JavaScript");
  def->ResetDefaultScripts();
  EXPECT_TRUE(def->GetCommonScriptText().ends_with("for this action"));
}

TEST_F(ScriptsTest, FileScriptsMergeIntoStandardOnes) {
  // The file overrides one standard script and brings two names that are not in the standard set,
  // so the six standard scripts grow to eight.
  auto def = MakeObject<TQXUserActionDef>("");
  def->LoadFromXML(Element(R"(<action name="A" type="Script" base="Standard Action"><scripts>
      <script name="OnExecute" scripttype="1"><scriptcode><![CDATA[return a &amp;&amp; b;]]></scriptcode></script>
      <script name="Helper1" scripttype="1"><scriptcode><![CDATA[function h() {}]]></scriptcode></script>
      <script name="onvalidate" scripttype="2"/>
    </scripts></action>)"));
  auto onExecute = def->FindScript("OnExecute", false);
  // CDATA keeps "&amp;" as literal characters, so the XML parser hands over "a &amp;&amp; b". The
  // loader decodes the entities once more, which gives "a && b".
  EXPECT_EQ(onExecute->GetScriptCode(), "return a && b;");
  // The file gives OnExecute and Helper1 the same scripttype, 1. OnExecute stays a function
  // because a standard script keeps its own type and parameters on a merge, while Helper1 has no
  // standard counterpart and becomes a procedure.
  EXPECT_EQ(onExecute->GetScriptType(), TQXScriptType::stFunction);
  EXPECT_EQ(Params(*onExecute), "Context");
  auto helper = def->FindScript("Helper1", false);
  EXPECT_EQ(helper->GetScriptType(), TQXScriptType::stProcedure);
  EXPECT_EQ(Params(*helper), "");
  // Names merge exactly: "onvalidate" is a script of its own, with the
  // standard parameters of its name.
  EXPECT_EQ(def->GetScriptCount(), 8);
  // Index 7 is the last of the eight: scripts that match no standard name are appended in file
  // order, Helper1 and then "onvalidate".
  EXPECT_EQ(Params(*def->GetScript(7)), "Context");

  EXPECT_EQ(MessageOf([&] {
              MakeObject<TQXUserActionDef>("")->LoadFromXML(
                  Element(R"(<action type="Script"><scripts><script name="X" scripttype="one"/></scripts></action>)"));
            }),
            "EConvertError: 'one' is not a valid integer value");
}

TEST_F(ScriptsTest, EventElementRoundTrip) {
  TRef<IQXUserActionEventDef> event = TCoreIoC::Resolve<IQXUserActionEventDef>();
  event->SetName("OnCopied");
  // The angle brackets, quotes and line break are there to put the escaping of the written element
  // to the test.
  event->SetDescription("Runs <after> \"copy\"\nline two");
  event->AddParam("Source", TQXEventParamType::ptIn);
  event->AddParam("Result", TQXEventParamType::ptInOut);
  // Parameter names are unique without regard to case, so "source" collides with "Source". The
  // message carries the name as it was passed in.
  EXPECT_EQ(MessageOf([&] { event->AddParam("source", TQXEventParamType::ptIn); }),
            "Exception: Parameter : source - already exists!");
  // Inserting puts the new parameter ahead of the given one, so the order is Source, Middle,
  // Result. The move to index 2 then makes it Source, Result, Middle.
  auto inserted = event->InsertParam(event->GetParam(1), "Middle", TQXEventParamType::ptIn);
  EXPECT_EQ(event->IndexOfParam(inserted), 1);
  event->MoveParam(inserted, 2);
  EXPECT_EQ(event->GetParam(2)->GetName(), "Middle");

  auto copy = TCoreIoC::Resolve<IQXUserActionEventDef>();
  copy->LoadFromXML(Element(event->GetXML()));
  EXPECT_EQ(copy->GetName(), "OnCopied");
  EXPECT_EQ(copy->GetDescription(), "Runs <after> \"copy\"\r\nline two");
  ASSERT_EQ(copy->GetParamCount(), 3);
  EXPECT_EQ(copy->GetParam(1)->GetParamType(), TQXEventParamType::ptInOut);
  // Loading turned the lone line feed of the description into CR LF. The expected text is
  // therefore the original XML with that one character replaced; everything else must survive
  // unchanged.
  EXPECT_EQ(copy->GetXML(), event->GetXML().replace(event->GetXML().find("\nline"), 1, "\r\n"));

  // A parameter without a type is skipped; two of one name raise.
  auto partial = TCoreIoC::Resolve<IQXUserActionEventDef>();
  partial->LoadFromXML(Element(R"(<event name="E"><parameter name="A" type="in"/><parameter name="B"/></event>)"));
  EXPECT_EQ(partial->GetParamCount(), 1);
  EXPECT_EQ(
      MessageOf([&] {
        TCoreIoC::Resolve<IQXUserActionEventDef>()->LoadFromXML(Element(
            R"(<event name="E"><parameter name="Value" type="in"/><parameter name="value" type="inout"/></event>)"));
      }),
      "Exception: Parameter : value - already exists!");

  // Validate appends to the list and does not clear it, so the three events share one list. The
  // valid name "Fine" adds nothing.
  TStringList messages;
  for (const char* name : {"", "Has Space", "Fine"}) {
    auto e = TCoreIoC::Resolve<IQXUserActionEventDef>();
    e->SetName(name);
    e->Validate(messages);
  }
  EXPECT_EQ(messages.Text(), "Event name is blank\r\nEvent names cannot contain spaces\r\n");
}

TEST_F(ScriptsTest, ControlEventParametersKeepQuotedItems) {
  TRef<IQXUserActionControlEventDef> event = TCoreIoC::Resolve<IQXUserActionControlEventDef>();
  event->SetName("OnClick");
  event->SetControlName("btnGo");
  event->GetParameters().Add("a b");
  event->GetParameters().Add("c");
  event->SetScriptCode("go();");
  TXmlDocument document = NewXMLDocument();
  // With an empty node as parent, the event's element becomes the root of the document, which is
  // where the next check and the reload read it.
  event->SaveToXML(document, TXmlNode());
  // An item with a space is quoted, so that reading the list back gives the two items "a b" and
  // "c" and not three.
  EXPECT_EQ(document.DocumentElement().GetAttribute("parameters"), "\"a b\",c");

  auto copy = TCoreIoC::Resolve<IQXUserActionControlEventDef>();
  copy->LoadFromXML(document.DocumentElement());
  EXPECT_EQ(copy->GetParameters().Count(), 2);
  EXPECT_EQ(copy->GetParameters()[0], "a b");
  EXPECT_EQ(copy->GetControlName(), "btnGo");
  EXPECT_EQ(copy->GetScriptCode(), "go();");
}

TEST_F(ScriptsTest, SyntaxCheckIsCachedUntilTheCodeChanges) {
  auto provider = UseCheckingProvider();
  TRef<IQXUserScriptDef> script = TCoreIoC::Resolve<IQXUserScriptDef>();
  script->SetName("OnExecute");
  script->SetScriptCode("x = 1;\n  @@");
  TStringList messages;
  script->Validate(messages, "JavaScript");
  script->Validate(messages, "JavaScript");  // a failed check is repeated
  ASSERT_EQ(messages.Count(), 2);
  EXPECT_EQ(messages[0], "OnExecute script error at line 3, char 3: unexpected @@");
  EXPECT_TRUE(provider->Last->FDisableDebugger);
  // An engine is given back after a failed check too, so lent and released counts match.
  EXPECT_EQ(provider->Lent, provider->Released);

  script->SetScriptCode("x = 2;");
  messages.Clear();
  script->Validate(messages, "JavaScript");
  // The count is read after the first passing check, so an equal count later shows that the second
  // Validate asked for no engine.
  const int lent = provider->Lent;
  script->Validate(messages, "JavaScript");  // a passed check is kept
  EXPECT_EQ(provider->Lent, lent);
  EXPECT_EQ(messages.Count(), 0);

  // A language without an engine: the provider's error once, then valid.
  auto other = TCoreIoC::Resolve<IQXUserScriptDef>();
  other->SetName("S");
  other->SetScriptCode("@@");
  // The provider raises for Perl, and Validate turns the exception into a message without script
  // name or position. Unlike a syntax error, this outcome is kept: the second call adds nothing,
  // although the code holds "@@".
  other->Validate(messages, "Perl");
  other->Validate(messages, "Perl");
  EXPECT_EQ(messages.Text(), "No script engine registered for language : Perl\r\n");
}

TEST_F(ScriptsTest, ControlEventsInPowerShellPagesAreNotChecked) {
  auto provider = UseCheckingProvider();
  TRef<IQXUserActionControlEventDef> event = TCoreIoC::Resolve<IQXUserActionControlEventDef>();
  event->SetName("OnChange");
  event->SetControlName("edtPath");
  event->SetScriptCode("@@");
  TStringList messages;
  event->Validate(messages, "PowerShell");
  EXPECT_EQ(provider->Lent, 0);
  // New code ensures that no result kept from the PowerShell call can answer for the VBScript one.
  event->SetScriptCode("@@ again");
  event->Validate(messages, "VBScript");
  EXPECT_EQ(messages.Text(), "edtPathOnChange script error at line 2, char 1: unexpected @@\r\n");
}

TEST_F(ScriptsTest, FramesComeFromTheLanguagesEngineClass) {
  // The provider has to be registered before the reset below, since the comment token that opens
  // the common script comes from the language's engine class.
  UseCheckingProvider();
  auto def = MakeObject<TQXUserActionDef>("");
  def->SetActionImplType(TQXUserActionImplType::atScript);
  def->SetScriptLanguage("VBScript");
  def->ResetDefaultScripts();
  EXPECT_EQ(def->GetCommonScriptText(), "'Any script in here is available to the other script events for this action");
  auto onExecute = def->FindScript("OnExecute", false);
  EXPECT_EQ(onExecute->GetHeader("VBScript", ""), "Function OnExecute(Context)");
  EXPECT_EQ(onExecute->GetFooter("VBScript"), "End Function");
  auto onLoaded = def->FindScript("OnRenameVariables", false);
  // The prefix goes directly before the script's name, and the lower-case "javascript" still finds
  // the engine class.
  EXPECT_EQ(onLoaded->GetHeader("javascript", "My"), "function MyOnRenameVariables(Properties, List) {");
  EXPECT_EQ(onLoaded->GetFooter("JavaScript"), "}");
  // Standalone code and languages without an engine class have no frame.
  EXPECT_EQ(def->FindScript("CommonScript", false)->GetHeader("VBScript", ""), "");
  EXPECT_EQ(onExecute->GetHeader("Perl", ""), "");

  // A control event is framed as a procedure named after control and event,
  // and its check sees the frame around the code.
  auto provider = TCoreScripting::Provider().As<TCheckingProvider>();
  TRef<IQXUserActionControlEventDef> event = TCoreIoC::Resolve<IQXUserActionControlEventDef>();
  event->SetName("OnChange");
  event->SetControlName("edtPath");
  event->GetParameters().Add("Sender");
  event->SetScriptCode("x = 1");
  TStringList messages;
  event->Validate(messages, "VBScript");
  // Last is the engine lent most recently, and Checked holds each text it was given, so this also
  // shows that one Validate makes one check.
  ASSERT_EQ(provider->Last->Checked.size(), 1u);
  EXPECT_EQ(provider->Last->Checked[0], "Sub edtPathOnChange(Sender)\r\nx = 1\r\nEnd Sub");
}
