// The expression expander end to end: property texts expanded against a
// namespace chain of local, project, Application and Environment namespaces
// and a project with a file set, with every entry point, and the error texts
// of failing texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "Core/Variables/ExpressionTestSupport.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Platform/FilesTestSupport.h"

using namespace Kestro::Core;
using namespace Kestro::Core::ExpressionTesting;

namespace {

// The chain a run works on: Local -> Project -> Application -> Environment
// (clones of the global namespaces).
class ExpanderTest : public ExpressionTest {
 protected:
  void SetUp() override {
    ExpressionTest::SetUp();
    TRef<IGlobalVariableNameSpaceManager> manager = TCoreGlobalVariableNamespaceManager::Service();
    Environment = manager->GetEnvironmentVariableNamespace()->ThreadSafeClone();
    Application = manager->GetSystemVariableNamespace()->ThreadSafeClone();
    Application->SetParentNamespace(Environment);
    ProjectNS->SetParentNamespace(Application);
    Project->AddFileSet("Files", {"a.txt", "b.txt"});
  }
  std::string Safe(const std::string& text) {
    return TExpressionExpander::SafeExpandExpression(Project, Local, text, true);
  }

  TRef<IVariableNameSpace> Environment;
  TRef<IVariableNameSpace> Application;
};


}  // namespace

TEST_F(ExpanderTest, ExpandsAgainstEveryNamespaceOfTheChain) {
  Var("L", "local");
  Var("X", "local X");
  Var("X", "project X", TVariableType::btString, ProjectNS);
  Var("Ver", "1.2.3", TVariableType::btString, ProjectNS);
  Var("My.Dotted", "dotted");
  Var("ProgramFiles(x86)", "pf");
  Var("Stamp", "2024-03-05 14:07:09", TVariableType::btDateTime);
  Var("Mixed", "[%L%]", TVariableType::btVariant);
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"plain text", "plain text"},
      {"%L%", "local"},
      {"$(Local.L)", "local"},
      {"%X%|%Project.X%", "local X|project X"},
      {"v%Ver%-%ERRORCOUNT%", "v1.2.3-0"},
      {"%Application.DOSCMD%", "/bin/sh"},
      {"%ISINTERACTIVE%", "True"},
      {"%Environment.PATH%", path},
      {"$(Environment.PATH)", path},
      {"%RV.Name% in %RV.Path%", "C:\\Work\\Build in C:\\Work\\"},
      {"%Files.AllFiles(double,comma)%", "\"a.txt\",\"b.txt\""},
      {"%Files.Count% files, first %Files.File(0)%", "2 files, first a.txt"},
      {"%Ver.SubString(1,1)%.x", "1.x"},
      {"50%% of $$(L)", "50% of $(L)"},
      {"%My.Dotted%/%ProgramFiles(x86)%/$(ProgramFiles(x86))", "dotted/pf/pf"},
      {"%Stamp.Format(yyyy-mm-dd)% %Stamp.Format('hh:nn')%", "2024-03-05 14:07"},
      {"%Mixed%", "[local]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandOrError(c.text), c.expected) << c.text;
}

// What a check finds in a text, read as the run reads it: each unknown name
// once, also those after the first failing reference (where the run
// stops), and the place where a text cannot be read at all, in UTF-16
// units from 1; escaped forms are text.
TEST_F(ExpanderTest, ParseProblemsNameEachUnknownNameAndWhereATextCannotBeRead) {
  Var("L", "local");
  auto found = [&](const std::string& text) {
    std::string s;
    for (const TExpressionExpander::TProblem& p : TExpressionExpander::ParseProblems(Project, Local, text))
      s += (s.empty() ? "" : "|") + (p.UnknownName ? "name " + p.Name : "text") + "@" + std::to_string(p.Character);
    return s;
  };
  EXPECT_EQ(found("%L% and 50%% of $$(date -I)"), "");
  EXPECT_EQ(found("%Typo4% then %Typo5%"), "name Typo4@2|name Typo5@15");
  EXPECT_EQ(found("%Typo% and $(Typo2) and %typo%"), "name Typo@2|name Typo2@14");
  EXPECT_EQ(found("\xC3\xA9 %Nope% x"), "name Nope@4");
  EXPECT_EQ(found("echo today is $(date -I)"), "text@21");
  EXPECT_EQ(found("%Nope% then $(date -I)"), "name Nope@2|text@19");
  const std::vector<TExpressionExpander::TProblem> problems =
      TExpressionExpander::ParseProblems(Project, Local, "echo today is $(date -I)");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].Message, "Expected . or ) but got \" \". [echo today is $(date\xE2\x80\xB8 -I)]");
}

TEST_F(ExpanderTest, ErrorTextsOfFailingTexts) {
  Var("S", "abc");
  Var("A", "%A%");
  Var("Big", "3e10", TVariableType::btDouble);
  struct Case {
    std::string text, error;
  } cases[] = {
      {"%Big.Floor%", "Invalid floating point operation"},
      {"[%Big.Ceil%]", "Invalid floating point operation"},
      {"abc %", "[Expression Error]: Empty Variable Reference. [abc \xE2\x80\xB8%]"},
      {"x %Nope% y", "[Expression Error]: Variable\\Object \"Nope\" does not exist! [x %Nope\xE2\x80\xB8% y]"},
      {"%Project.Nope%", "[Expression Error]: Variable\\Object \"Nope\" does not exist! [%Project.Nope\xE2\x80\xB8%]"},
      {"%S.Length%", "[Expression Error]: Variable\\Object \"S.Length\" does not exist! [%S.Length\xE2\x80\xB8%]"},
      {"%Project%", "[Expression Error]: Expected . but got \"%\". [%Project\xE2\x80\xB8%]"},
      // Both errors of the unclosed reference, joined.
      {"%S",
       "[Expression Error]: Expected . or % but got \"EOF\". [%S\xE2\x80\xB8]|"
       "[Expression Error]: Expected % or . or ( but got \"EOF\". [%S\xE2\x80\xB8]"},
      {"%RV.Nope%", "[Expression Error]: Property \"Nope\" does not exist! [%RV.\xE2\x80\xB8Nope%]"},
      {"%A%", "Recursive Variable reference found : A"},
      {"%Files.AllFiles(double,comma,x)%",
       "No known definition of AllFiles takes [3] argument(s). AllFiles function is defined as "
       "AllFiles(quoteChr : TFileSetQuoteType = None; sepType: TFileSetSepType = None)."},
      {"%Files.File(x)%",
       "Invalid FileSet index. The fileset contains [2] items, the requested index [x] is invalid."},
      {"%Files.File(0).ToUpper%",
       "No known definition of File takes [0] argument(s). File function is defined as File(fileIndex : integer; "
       "quoteChr : TFileSetQuoteType = None)."},
      {"%S.SubString(%%)%", "Unknown node type passed to GetValueOf IASTFunctionParameterNode."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { TExpressionExpander::ExpandExpression(Project, Local, c.text, true); }), c.error)
        << c.text;
}

TEST_F(ExpanderTest, WithoutRaisingTheTextIsKept) {
  Var("S", "abc");
  EXPECT_EQ(Expand("x %Nope% y"), "x %Nope% y");
  EXPECT_EQ(Expand("%S% then %Nope% and %S%"), "abc then %Nope% and %S%");
  EXPECT_EQ(Expand("ends with %"), "ends with %");
  // An error raised while evaluating leaves no text at all, also when the
  // text is that one reference (whose value is computed when read).
  EXPECT_EQ(Expand("x %Files.File(9)% y"), "");
  EXPECT_EQ(Expand("%Files.File(9)%"), "");
  EXPECT_EQ(Expand("%Files.AllFiles(double,c'omma)% %%Loop%"), "%Files.AllFiles(double,c'omma)% %%Loop%");
}

TEST_F(ExpanderTest, EntryPointsAndTheNamespaceAssertion) {
  EXPECT_EQ(TExpressionExpander::ExpandExpressionDefault(nullptr, nullptr, "", false), "");
  // The Default form does not insist on a namespace: nothing resolves.
  EXPECT_EQ(TExpressionExpander::ExpandExpressionDefault(nullptr, nullptr, "a %X% b", false), "a %X% b");
  const std::string need = "Need a variable namespace";
  EXPECT_EQ(ErrorOf([] { TExpressionExpander::ExpandExpression(nullptr, nullptr, "x", false); }), need);
  EXPECT_EQ(ErrorOf([] { TExpressionExpander::SafeExpandExpression(nullptr, nullptr, "x", false); }), need);
  EXPECT_EQ(ErrorOf([] {
              TExpressionExpander::ExpandExpressionWithOptions(TExpressionExpander::CreateOptions(), nullptr,
                                                               nullptr, "x", false);
            }),
            need);
  EXPECT_THROW(TExpressionExpander::ExpandExpression(nullptr, nullptr, "x", false), EAssertionFailed);
  // No project: no project objects, variables still resolve.
  Var("L", "local");
  EXPECT_EQ(TExpressionExpander::ExpandExpression(nullptr, Local, "%L%", true), "local");
  EXPECT_EQ(TExpressionExpander::ExpandExpression(nullptr, Local, "%RV%", false), "%RV%");
}

TEST_F(ExpanderTest, PasswordsAreMaskedBySafeExpansionOnly) {
  Var("P", "secret", TVariableType::btPassword);
  EXPECT_EQ(ExpandOrError("[%P%]"), "[secret]");
  EXPECT_EQ(Safe("[%P%]"), "[*****]");
  EXPECT_EQ(Safe("[%P.ToUpper%]"), "[****]");
  EXPECT_EQ(ExpandOrError("[%P.ToUpper%]"), "[SECRET]");
}

// A value handed over from outside the project is its text as written
// wherever the project uses it, in every reference form; set by the project
// again, it is the project's text and is expanded. A value set into a
// password is data: never read as an expression, also when set by the
// project.
TEST_F(ExpanderTest, HandedOverValuesAndPasswordsAreNeverReadAsExpressions) {
  Var("Version", "1.2.3", TVariableType::btString, ProjectNS);
  Var("Who", "", TVariableType::btString, ProjectNS);
  Var("Any", "", TVariableType::btVariant, ProjectNS);
  Var("Pw", "", TVariableType::btPassword, ProjectNS);
  for (const std::string text : {"50% done", "$(date", "100%", "%Version%", "a %% b", "$(Version)", "%"}) {
    ProjectNS->SetVariableText("Who", text);
    ProjectNS->SetVariableText("Any", text);
    EXPECT_EQ(ExpandOrError("%Who%"), text);
    EXPECT_EQ(ExpandOrError("<%Who%|$(Any)>"), "<" + text + "|" + text + ">");
  }
  ProjectNS->SetVariableValue("Who", Variant("v1.2.3 --fast"));
  // In pieces: the project's text, a value it made, one from outside, and
  // a text in which the parser finds no reference at all.
  ProjectNS->SetVariableText("Any", "a\"b");
  const auto pieces = TExpressionExpander::ExpandExpressionPieces(Project, Local, "x \"%Who%\" %Any%!");
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[1].Text, "v1.2.3 --fast");
  EXPECT_TRUE(pieces[1].IsValue() && !pieces[1].FromOutside());
  EXPECT_EQ(pieces[3].Text, "a\"b");
  EXPECT_TRUE(pieces[3].IsValue() && pieces[3].FromOutside());
  EXPECT_FALSE(pieces[4].IsValue());
  const auto plain = TExpressionExpander::ExpandExpressionPieces(Project, Local, "echo $! $$");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].Text, "echo $! $$");
  for (const std::string password : {"Pa%ss%w0rd", "Zz$(Version)9", "se%cret2", "%Version%"}) {
    ProjectNS->SetVariableValue("Pw", Variant(password));
    EXPECT_EQ(ExpandOrError("--password=%Pw%"), "--password=" + password);
  }
}

// A watch sees a value from outside the project read at any depth (also
// inside a project text that refers to it: a default not yet read), and
// nothing else.
TEST_F(ExpanderTest, AWatchSeesOutsideValuesReadAtAnyDepth) {
  Var("Who", "", TVariableType::btString, ProjectNS);
  Var("Msg", "Hi %Who%", TVariableType::btString, ProjectNS);
  Var("Plain", "p", TVariableType::btString, ProjectNS);
  ProjectNS->SetVariableText("Who", "50% done");
  const struct {
    const char* text;
    bool seen;
  } cases[] = {{"<%Who%>", true}, {"<%Msg%>", true}, {"<%Plain%>", false}, {"plain", false}};
  for (const auto& c : cases) {
    TOutsideValueWatch watch;
    ExpandOrError(c.text);
    EXPECT_EQ(watch.Seen(), c.seen) << c.text;
  }
  TOutsideValueWatch outer;
  {
    TOutsideValueWatch inner;
    ExpandOrError("%Who%");
  }
  EXPECT_TRUE(outer.Seen());
}

// An error never quotes a secret, whole or cut by the caret: a text that
// holds one (a password's text written in another variable's default, read
// as an expression) is shown masked, and the name read in it is not shown.
TEST_F(ExpanderTest, ExpressionErrorsNeverQuoteASecret) {
  TSecretTexts::Clear();
  Var("Pw", "", TVariableType::btPassword, ProjectNS);
  ProjectNS->SetVariableValue("Pw", Variant("Pa%ss%w0rd"));
  EXPECT_EQ(ExpandOrError("%Pw%"), "Pa%ss%w0rd");  // read in clear: noted as a secret
  Var("Copy", "Pa%ss%w0rd", TVariableType::btString, ProjectNS);
  EXPECT_EQ(ExpandOrError("%Copy%"),
            "error: [Expression Error]: Variable\\Object \"*****\" does not exist! [*****]");
  EXPECT_EQ(ExpandOrError("x %Nope% y"),
            "error: [Expression Error]: Variable\\Object \"Nope\" does not exist! [x %Nope\xE2\x80\xB8% y]");
  TSecretTexts::Clear();
}

// A password's default is the project's text, read where the password is
// used, on every road (directly, in the default form, through a default
// that refers to it, after the variables it refers to are reset); what is
// read is data, never read again, and a secret as much as the text as
// written. Handed over or set, a password is its text as written. An error
// met in reading one quotes none of it.
TEST_F(ExpanderTest, APasswordTheProjectWroteIsReadWhereItIsUsed) {
  TSecretTexts::Clear();
  Var("T", "t", TVariableType::btString, ProjectNS);
  Var("Pw", "%T%-pw", TVariableType::btPassword, ProjectNS);
  Var("Pct", "ab%%cd", TVariableType::btPassword, ProjectNS);
  Var("Base", "pre-%Pw%|%Pct%", TVariableType::btString, ProjectNS);
  ProjectNS->ResetVariables(Testing::ExpanderOf(ProjectNS), NewVariableAntiRecursion(), true, TVariableScopes(),
                            true);
  EXPECT_EQ(ExpandOrError("%Pw% %Pct% %Base% $(Pw)"), "t-pw ab%cd pre-t-pw|ab%cd t-pw");
  EXPECT_EQ(TExpressionExpander::ExpandExpressionDefault(Project, Local, "%Pw%", true), "t-pw");
  EXPECT_EQ(Safe("%Pw% %Base%"), "***** pre-*****|*****");
  EXPECT_EQ(TSecretTexts::Mask("t-pw, ab%cd, %T%-pw, ab%%cd"), "*****, *****, *****, *****");
  ProjectNS->SetVariableText("Pw", "%T%-pw");
  ProjectNS->SetVariableValue("Pct", Variant("ab%%cd"));
  EXPECT_EQ(ExpandOrError("%Pw% %Pct%"), "%T%-pw ab%%cd");
  Var("Bad", "%Nope%-x7", TVariableType::btPassword, ProjectNS);
  EXPECT_EQ(ExpandOrError("[%Bad%]"),
            "error: [Expression Error]: Variable\\Object \"*****\" does not exist! [*****]");
  TSecretTexts::Clear();
}

// A member of a password reads the password as a reference does, and a
// text it makes (at any depth of a chain) is a secret, as the password is;
// a truth it tells of it is not. The value a script or package code asks the
// namespace for is the password as read; handed over, as written.
TEST_F(ExpanderTest, MembersAndReadersOfAPasswordTakeItAsRead) {
  TSecretTexts::Clear();
  Var("T", "tango", TVariableType::btString, ProjectNS);
  Var("Pw", "%T%-pw7x", TVariableType::btPassword, ProjectNS);
  Var("Pct", " ab%%cd ", TVariableType::btPassword, ProjectNS);
  ProjectNS->ResetVariables(Testing::ExpanderOf(ProjectNS), NewVariableAntiRecursion(), true, TVariableScopes(),
                            true);
  EXPECT_EQ(ExpandOrError("%Pw.ToUpper% %Pct.Trim% %Pw.SubString(7,4)% %Pw.Contains(pw7)% %Pct.Trim.ToUpper%"),
            "TANGO-PW7X ab%cd pw7x True AB%CD");
  EXPECT_EQ(TSecretTexts::Mask("TANGO-PW7X; ab%cd; pw7x; True; AB%CD; tango"),
            "*****; *****; *****; True; *****; tango");
  EXPECT_EQ(Local->GetVariableValue("Pw").ToString(), "tango-pw7x");
  EXPECT_EQ(Local->GetVariableValue("Pct").ToString(), " ab%cd ");
  ProjectNS->SetVariableText("Pw", "%T%-pw7x");
  EXPECT_EQ(Local->GetVariableValue("Pw").ToString(), "%T%-pw7x");
  EXPECT_EQ(ExpandOrError("%Pw.ToUpper%"), "%T%-PW7X");
  TSecretTexts::Clear();
}

// An environment value is data, as a value handed over is: inserted as
// written by every form that reads it, never read as an expression, so a
// reference in it neither hands a password over nor fails the text, and
// the masking form shows it as it stands (a password's own text in it is
// masked where the text is shown).
TEST_F(ExpanderTest, EnvironmentValuesAreInsertedAsWritten) {
  Var("Version", "1.2.3", TVariableType::btString, ProjectNS);
  Var("DeployPw", "s3cr3t-pw", TVariableType::btPassword, ProjectNS);
  const std::string values[] = {
      "50% done", "100%", "+%Y-%m-%d %H:%M", "a%%b", "v%Version% at 5%", "%Nope% $(date",
      "fix: see %DeployPw%", "see $(DeployPw)", "fix %PATH% handling", "$(x)", "$$(x) %%",
  };
  for (const std::string& value : values) {
    KestroTest::TScopedEnv env("KESTRO_TEST_ENV_DATA", value);
    Var("KESTRO_TEST_ENV_DATA", value, TVariableType::btString, Environment);
    for (const char* form : {"[%KESTRO_TEST_ENV_DATA%]", "[%Environment.KESTRO_TEST_ENV_DATA%]",
                             "[$(Environment.KESTRO_TEST_ENV_DATA)]", "[$(KESTRO_TEST_ENV_DATA)]"}) {
      EXPECT_EQ(ExpandOrError(form), "[" + value + "]") << value << " by " << form;
      EXPECT_EQ(Safe(form), "[" + value + "]") << value << " by " << form;
    }
  }
  KestroTest::TScopedEnv env("KESTRO_TEST_ENV_DATA", "it is s3cr3t-pw");
  Var("KESTRO_TEST_ENV_DATA", "it is s3cr3t-pw", TVariableType::btString, Environment);
  EXPECT_EQ(ExpandOrError("%DeployPw%"), "s3cr3t-pw");
  // What is shown of the text (a message, a Parameters line) masks it.
  EXPECT_EQ(TSecretTexts::Mask(ExpandOrError("[%KESTRO_TEST_ENV_DATA%]")), "[it is *****]");
  TSecretTexts::Clear();
}

TEST_F(ExpanderTest, MaskingTravelsIntoVariablesThatReferToPasswords) {
  Var("P", "secret", TVariableType::btPassword, ProjectNS);
  Var("Ref", "<%P%>", TVariableType::btString, ProjectNS);
  Var("Outer", "[%Ref%]", TVariableType::btString, ProjectNS);
  Testing::AddVar(Local, "Macro", "(%P%)", TVariableType::btString, true);
  Local->ResetVariables(Testing::ExpanderOf(Local), NewVariableAntiRecursion(), true, TVariableScopes(), false);
  EXPECT_EQ(ExpandOrError("%Ref%|%Outer%|%Macro%"), "<secret>|[<secret>]|(secret)");
  EXPECT_EQ(Safe("%Ref%|%Outer%|%Macro%"), "<*****>|[<*****>]|(*****)");
  EXPECT_EQ(Safe("$(Ref)"), "<*****>");
  EXPECT_EQ(Safe("%Ref.ToUpper%").find("SECRET"), std::string::npos);
}

// A default is read once: the reset reads it into the value, and every text
// that takes the value (an action's text, another variable's default, a
// macro's default) takes it as read, never reading it again. A value set
// later is the project's text again, read where it is used.
TEST_F(ExpanderTest, ADefaultIsReadOnce) {
  Var("x", "X", TVariableType::btString, ProjectNS);
  const struct {
    std::string written, reads;
  } cases[] = {
      {"p%%q", "p%q"}, {"c$$(x)", "c$(x)"}, {"a$$$(x)", "a$$X"}, {"a$$$$(x)", "a$$$(x)"}, {"5%%-%x%", "5%-X"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    Var("Def" + n, cases[i].written, TVariableType::btString, ProjectNS);
    Var("Via" + n, "%Def" + n + "%", TVariableType::btString, ProjectNS);
    Var("Any" + n, "[$(Via" + n + ")]", TVariableType::btVariant, ProjectNS);
    Testing::AddVar(ProjectNS, "Mac" + n, "<%Def" + n + "%>", TVariableType::btString, true);
  }
  ProjectNS->ResetVariables(Testing::ExpanderOf(ProjectNS), NewVariableAntiRecursion(), true, TVariableScopes(),
                            true);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i), reads = cases[i].reads;
    EXPECT_EQ(ExpandOrError("%Def" + n + "%|%Via" + n + "%|%Any" + n + "%|%Mac" + n + "%"),
              reads + "|" + reads + "|[" + reads + "]|<" + reads + ">")
        << cases[i].written;
  }
  ProjectNS->SetVariableValue("Via0", Variant("%x%%%"));
  EXPECT_EQ(ExpandOrError("%Via0%"), "%x%%%");
}

// A value stored into a variable is data by every road that stores one: it
// reaches every use as it stands, never read as an expression again (the
// password it names is never read in), and the variable says so. Whether it
// is besides a value from outside the project is up to the road.
TEST_F(ExpanderTest, AValueStoredByAnyRoadIsData) {
  const std::string value = "50% \"a b\" $(x) %DeployPw%";
  Var("x", "X", TVariableType::btString, ProjectNS);
  Var("DeployPw", "s3cr3t-pw", TVariableType::btPassword, ProjectNS);
  const struct {
    const char* road;
    TVariableType type;
    std::function<void(const TRef<IVariable>&)> store;
    bool fromOutside;
  } roads[] = {
      {"SetAsString", TVariableType::btString, [&](const TRef<IVariable>& v) { v->SetAsString(value); }, false},
      {"SetAsVariant", TVariableType::btVariant,
       [&](const TRef<IVariable>& v) { v->SetAsVariant(Variant(value)); }, false},
      {"SetVariableValue", TVariableType::btString,
       [&](const TRef<IVariable>& v) { ProjectNS->SetVariableValue(v->GetName(), Variant(value)); }, false},
      {"AppendToVariable", TVariableType::btString,
       [&](const TRef<IVariable>& v) { ProjectNS->AppendToVariable(v->GetName(), "", Variant(value)); }, false},
      {"HandVariableText", TVariableType::btString,
       [&](const TRef<IVariable>& v) { ProjectNS->HandVariableText(v->GetName(), value, false); }, false},
      {"SetVariableText", TVariableType::btString,
       [&](const TRef<IVariable>& v) { ProjectNS->SetVariableText(v->GetName(), value); }, true},
      {"a password's SetAsString", TVariableType::btPassword,
       [&](const TRef<IVariable>& v) { v->SetAsString(value); }, true},
  };
  int n = 0;
  for (const auto& road : roads) {
    const std::string name = "Stored" + std::to_string(n++);
    TRef<IVariable> v = Var(name, "", road.type, ProjectNS);
    road.store(v);
    EXPECT_EQ(ExpandOrError("<%" + name + "%>"), "<" + value + ">") << road.road;
    EXPECT_EQ(ExpandOrError("<$(" + name + ")>"), "<" + value + ">") << road.road;
    EXPECT_TRUE(v.As<IVariableInternals>()->GetIsData()) << road.road;
    const auto pieces = TExpressionExpander::ExpandExpressionPieces(Project, Local, "%" + name + "%");
    ASSERT_EQ(pieces.size(), 1u) << road.road;
    EXPECT_EQ(pieces[0].FromOutside(), road.fromOutside) << road.road;
  }
}

TEST_F(ExpanderTest, DefaultFormReadsDefaults) {
  Var("A", "%B%");
  Var("B", "bdef")->SetAsString("bcur");
  EXPECT_EQ(TExpressionExpander::ExpandExpressionDefault(Project, Local, "%A%", true), "bdef");
  EXPECT_EQ(ExpandOrError("%A%"), "bcur");
}

TEST_F(ExpanderTest, OptionsChooseTheReferenceForms) {
  Var("A", "1");
  auto with = [&](bool ignoreDollar, bool ignorePercent) {
    TRef<IExpressionExpanderOptions> options = TExpressionExpander::CreateOptions();
    options->SetIgnoreDollarExpressions(ignoreDollar);
    options->SetIgnorePercentExpressions(ignorePercent);
    return TExpressionExpander::ExpandExpressionWithOptions(options, Project, Local, "$(A)-%A%", true);
  };
  EXPECT_EQ(with(false, false), "1-1");
  EXPECT_EQ(with(false, false), ExpandOrError("$(A)-%A%"));
  EXPECT_EQ(with(true, false), "$(A)-1");
  EXPECT_EQ(with(false, true), "1-%A%");
  EXPECT_EQ(with(true, true), "$(A)-%A%");
}

TEST_F(ExpanderTest, NamespacesExpandDefaultsThroughTheExpander) {
  Var("A", "%B%x", TVariableType::btString, ProjectNS);
  Var("B", "1", TVariableType::btString, ProjectNS);
  Var("C", "%RV.Name%/%ERRORCOUNT%", TVariableType::btString, ProjectNS);
  Local->ResetVariables(Testing::ExpanderOf(Local), NewVariableAntiRecursion(), true, TVariableScopes(), false);
  EXPECT_EQ(ExpandOrError("%A%"), "1x");
  EXPECT_EQ(ProjectNS->ResolveVariable("C")->GetAsString(), "C:\\Work\\Build/0");
  // A macro is expanded on every read, and its cycle is caught.
  Testing::AddVar(Local, "M", "<%B%>", TVariableType::btString, true);
  ProjectNS->SetVariableValue("B", Variant("2"));
  EXPECT_EQ(ExpandOrError("%M%"), "<2>");
  Testing::AddVar(Local, "Loop", "%Loop%", TVariableType::btString, true);
  EXPECT_NE(ExpandOrError("%Loop%").find("Reset variable caught recursive variable reference Loop"),
            std::string::npos);
}

TEST_F(ExpanderTest, RepeatedCallsGiveTheSameResult) {
  Var("N", "1", TVariableType::btInteger);
  const std::string text = "%N% and %Files.AllFiles(none,space)%";
  EXPECT_EQ(ExpandOrError(text), "1 and a.txt b.txt");
  EXPECT_EQ(ExpandOrError(text), "1 and a.txt b.txt");
  // Nothing is cached: changes between calls are seen.
  Local->SetVariableValue("N", Variant(2));
  Project->FileSets->Sets.clear();
  EXPECT_EQ(Expand(text), "2 and %Files.AllFiles(none,space)%");
}

TEST_F(ExpanderTest, HostileTextsGiveErrorsNotCrashes) {
  Var("S", "abc");
  // References nested deeper than the parser reads.
  std::string deep = "x";
  for (int i = 0; i < 80; ++i) deep = "%S.SubString(1," + deep + ")%";
  EXPECT_NE(ExpandOrError(deep).find("nested more than"), std::string::npos);
  EXPECT_EQ(Expand(deep), deep);
  // A long text with many references, and one that never closes.
  std::string longText, expected;
  for (int i = 0; i < 20000; ++i) {
    longText += "text \xC3\xA9 %S% ";
    expected += "text \xC3\xA9 abc ";
  }
  EXPECT_EQ(ExpandOrError(longText), expected);
  std::string unclosed = longText + "%S.SubString(1,2" + std::string(100000, 'y');
  EXPECT_EQ(Expand(unclosed), expected + "%S.SubString(1,2" + std::string(100000, 'y'));
  EXPECT_EQ(ExpandOrError(std::string(200000, '%')), std::string(100000, '%'));
}

TEST_F(ExpanderTest, ConcurrentExpansionsAreIndependent) {
  Var("S", "x%T%y");
  Var("T", "1");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (TExpressionExpander::ExpandExpression(Project, Local, "[%S%|%Files.Count%]", false) != "[x1y|2]")
          ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(TExpressionNesting::Depth(), 0);
}

// A variable whose name is also the name of a member of its value, of a
// project object or of a namespace reads the same in both reference forms.
TEST_F(ExpanderTest, BothReferenceFormsGiveTheSameValueForEveryName) {
  const char* names[] = {"Length", "Trim", "Day", "Round", "Format", "Files", "RV", "Application", "Plain"};
  for (const char* name : names) Var(name, std::string("value of ") + name);
  for (const char* name : names) {
    std::string n(name);
    EXPECT_EQ(ExpandOrError("$(" + n + ")"), "value of " + n) << n;
    EXPECT_EQ(ExpandOrError("$(" + n + ")"), ExpandOrError("%" + n + "%")) << n;
  }
  // Environment.X reads the namespace's value, not the live process
  // environment, in both forms.
  const char* live = std::getenv("PATH");
  ASSERT_NE(live, nullptr);
  const std::string saved = live;
  const std::string inNamespace = ExpandOrError("%Environment.PATH%");
  ::setenv("PATH", "/changed/after/the/clone", 1);
  const std::string dollar = ExpandOrError("$(Environment.PATH)");
  const std::string percent = ExpandOrError("%Environment.PATH%");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(percent, inNamespace);
  EXPECT_EQ(dollar, percent);
}

// Texts of plain %NAME% references are read without the parser: each must
// read exactly as its $(NAME) form, which the parser reads.
TEST_F(ExpanderTest, PlainReferencesReadAsTheirParsedForm) {
  Var("A", "alpha");
  Var("N", "42", TVariableType::btInteger);
  Var("F", "7", TVariableType::btInteger)->SetFormatString("%.3d");
  Var("Nested", "<%A%|%N%>");
  Var("R", "%R%");
  Var("P", "secret", TVariableType::btPassword, ProjectNS);
  Var("Up", "up", TVariableType::btString, ProjectNS);
  const std::string texts[] = {"a %A% b %N% c", "%A%%N%", "%N%", "%F%", "\xC3\xA9 %A% \xC3\xBC",
                               "%Nested%", "[%P%] %Up%", "50%% of %A%", "%A% and %Missing%", "%R%",
                               "\xFF%A%\xFE", "%A", "x %A% y %"};
  for (const std::string& text : texts) {
    std::string parsed = text;
    for (const char* name : {"A", "N", "F", "Nested", "P", "Up", "R"}) {
      const std::string ref = std::string("%") + name + "%";
      for (size_t at = parsed.find(ref); at != std::string::npos; at = parsed.find(ref))
        parsed.replace(at, ref.size(), std::string("$(") + name + ")");
    }
    auto safe = [this](const std::string& t) {
      try {
        return Safe(t);
      } catch (const Exception& e) {
        return "error: " + e.Message();
      }
    };
    // Error messages quote the text as written: compare only that both fail.
    auto same = [&](const std::string& plainForm, const std::string& parsedForm) {
      if (parsedForm.rfind("error: ", 0) == 0)
        EXPECT_EQ(plainForm.rfind("error: ", 0), 0u) << text << " gave " << plainForm;
      else
        EXPECT_EQ(plainForm, parsedForm) << text;
    };
    same(ExpandOrError(text), ExpandOrError(parsed));
    same(safe(text), safe(parsed));
  }
  EXPECT_EQ(ExpandOrError("a %A% b %N% c"), "a alpha b 42 c");
  EXPECT_EQ(Safe("[%P%] %Up%"), "[*****] up");
}

TEST_F(ExpanderTest, TriggerFileCountIsZeroBeforeAListIsLoaded) {
  EXPECT_EQ(ExpandOrError("%QXTriggerFiles.Count%"), "0");
  EXPECT_EQ(ExpandOrError("$(QXTriggerFiles.Count)"), "0");
}
