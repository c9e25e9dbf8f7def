// Variable actions: Set Variable's modifiers and forced types, password
// masking and storage, Append, Reset, If Variable Defined and Define
// Variable, one run through the real engine, and the registration routine.
#include <gtest/gtest.h>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.AppendToVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.DefineVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.IFVariableDefined.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ResetVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetVariableAction.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

using M = TQXSetVariableModifier;
using F = TQXSetVariableForceType;

// Runs `a` directly (outside the engine) with a recording context.
TRef<Testing::TRecordingActionContext> RunAction(const TRef<TQXAction>& a, bool expected) {
  // The context is attached with StartAction before DoExecute, so what the action logs lands in
  // `ctx`, and it is returned so the caller can read the messages afterwards. EXPECT_EQ does not
  // stop the test, so EndAction still runs after a mismatch; it receives the expected result, not
  // the one DoExecute gave.
  auto ctx = MakeObject<Testing::TRecordingActionContext>();
  a->StartAction(TRef<IQXActionContext>(ctx));
  EXPECT_EQ(a->DoExecute(), expected);
  a->EndAction(expected);
  return ctx;
}

// A variable that keeps whatever type it is given.
void AddVariant(TTestProject& p, const std::string& name, const std::string& value = "") {
  // btVariant matters to the tests that check types: after 41 is incremented, Value must report
  // varInt64 rather than text.
  Root(p)->GetVariableNameSpace()->AddVariable(name, "", TVariableType::btVariant, "", value, false, false, false, "",
                                               "");
}

// Returns the raw Variant, so a test can check its VarType as well as its text; VariableText
// serves where the text alone matters.
Variant Value(TTestProject& p, const std::string& name) { return Root(p)->GetVariableNameSpace()->GetVariableValue(name); }

// A Set Variable action in the project that sets `variable` to `value`.
TRef<TSetVariableAction> SetVariableTo(TTestProject& p, const std::string& variable, const std::string& value) {
  // The action is added under the same root object whose namespace holds the test variables.
  // Modifier and ForceType are left as they are, so a caller that needs them sets them before
  // RunAction.
  auto a = AddTo<TSetVariableAction>(Root(p));
  a->VariableName = variable;
  a->NewValue = value;
  return a;
}

}  // namespace

TEST(SetVariable, ModifiersAndTypes) {
  // Called first in each test that runs actions or registers them. LoneReference and
  // ValueEqualsDefault do without it, as they only call free functions.
  EnsureFlowEnvironment();
  struct TCase {
    std::string input;
    M modifier;
    F force;
    TVarType type;
    std::string stored;
    // Compared with the first Information line only. An empty text skips the comparison, as in the
    // row that increments "abc".
    std::string message;  // the modifier's line (empty: none)
  };
  // With ftDefault the text decides the type: "007" becomes the integer 7 and loses its zeros,
  // "1e3" becomes the double 1000, and "TRUE" becomes a Boolean that reads back as "True". With
  // ftString the characters are kept, so "12" stays text. Edge cases among the modifiers: a bare
  // pair of double quotes survives smStripQuotes, smAddQuotes replaces double quotes around a
  // value with single ones, and the dot in "/tmp/d.x/file" belongs to a directory, so
  // smRemoveFileExt leaves that path alone.
  const TCase cases[] = {
      {"41", M::smIncrement, F::ftDefault, varInt64, "42", "Value incremented."},
      {"41", M::smDeincrement, F::ftDefault, varInt64, "40", "Value decremented."},
      {"abc", M::smIncrement, F::ftDefault, varUString, "abc", ""},
      {"-653268", M::smIncrement, F::ftDefault, varInt64, "-653267", "Value incremented."},
      {"TRUE", M::smNone, F::ftDefault, varBoolean, "True", ""},
      {"false", M::smNone, F::ftDefault, varBoolean, "False", ""},
      {"007", M::smNone, F::ftDefault, varInt64, "7", ""},
      {"-989898999", M::smNone, F::ftDefault, varInt64, "-989898999", ""},
      {"1e3", M::smNone, F::ftDefault, varDouble, "1000", ""},
      {"", M::smNone, F::ftDefault, varUString, "", ""},
      {"  x y  ", M::smTrim, F::ftDefault, varUString, "x y", "Value trimmed."},
      {"  x ", M::smTrimLeft, F::ftString, varUString, "x ", "Value left trimmed."},
      {"  x ", M::smTrimRight, F::ftString, varUString, "  x", "Value right trimmed."},
      {"\"\"", M::smStripQuotes, F::ftString, varUString, "\"\"", "Quotes stripped from value."},
      {"'word'", M::smStripQuotes, F::ftString, varUString, "word", "Quotes stripped from value."},
      {"\"a\"", M::smAddQuotes, F::ftString, varUString, "'a'", "Quoted value."},
      {"a", M::smAddDoubleQuotes, F::ftString, varUString, "\"a\"", "Double quoted value."},
      {"/tmp/dir/file.tar.gz", M::smExtractFileName, F::ftString, varUString, "file.tar.gz",
       "Extracted filename from value."},
      {"/tmp/dir/file.txt", M::smExtractFilePath, F::ftString, varUString, "/tmp/dir/",
       "Extracted file path from value."},
      {"/tmp/dir/file.txt", M::smExtractFileExt, F::ftString, varUString, ".txt",
       "Extracted file extension from value."},
      {"/tmp/d.x/file", M::smRemoveFileExt, F::ftString, varUString, "/tmp/d.x/file",
       "Removed file extension from value."},
      {"/tmp/dir/file.txt", M::smRemoveFileExt, F::ftString, varUString, "/tmp/dir/file",
       "Removed file extension from value."},
      {"C:\\dir\\f.txt", M::smExtractFileDrive, F::ftString, varUString, "C:", "Extracted file drive from value."},
      {"/tmp/dir", M::smIncludeTrailingBackSlash, F::ftString, varUString, "/tmp/dir/",
       "Included trailing path delimiter on value."},
      {"/tmp/dir/", M::smExcludeTrailingBackSlash, F::ftString, varUString, "/tmp/dir",
       "Excluded trailing path delimiter on value."},
      {"MiXed", M::smLowerCase, F::ftString, varUString, "mixed", "Converted value to lower case."},
      {"MiXed", M::smUpperCase, F::ftString, varUString, "MIXED", "Converted value to upper case."},
      {"12", M::smNone, F::ftString, varUString, "12", ""},
      {"12", M::smNone, F::ftInteger, varInt64, "12", ""},
      {"2.5", M::smNone, F::ftFloat, varDouble, "2.5", ""},
      {"true", M::smNone, F::ftBoolean, varBoolean, "True", ""},
  };
  for (const TCase& c : cases) {
    // A new project for each row keeps one row's variable from affecting the next.
    TTestProject p;
    // No row expects "old" as its result, so a row can only pass if the action really wrote the
    // variable.
    AddVariant(p, "V", "old");
    auto a = SetVariableTo(p, "V", c.input);
    a->Modifier = c.modifier;
    a->ForceType = c.force;
    auto ctx = RunAction(TRef<TQXAction>(a), true);
    Variant v = Value(p, "V");
    // The mask drops the flag bits of the variant type, so only the base type is compared.
    EXPECT_EQ(v.VarType() & varTypeMask, c.type & varTypeMask) << c.input << " " << static_cast<int>(c.modifier);
    EXPECT_EQ(VarToStr(v), c.stored) << c.input << " " << static_cast<int>(c.modifier);
    // The modifier logs its line before the line that reports the new value, which is why front()
    // is the one to compare. ASSERT_FALSE leaves the test when the list is empty, because front()
    // on an empty vector is undefined.
    auto info = ctx->Messages(TStatusTag::Information);
    if (!c.message.empty()) {
      ASSERT_FALSE(info.empty());
      EXPECT_EQ(info.front(), c.message) << c.input;
    }
    // Exactly one Success line is expected in each row, including the one where the increment
    // could not be applied.
    EXPECT_EQ(ctx->Messages(TStatusTag::Success), std::vector<std::string>{"Success"});
  }
}

// A modifier that cannot be applied is not a failure: the action returns true, stores "abc"
// unchanged and logs a warning in place of the modifier's Information line.
TEST(SetVariable, IncrementOfATextWarns) {
  EnsureFlowEnvironment();
  TTestProject p;
  AddVariable(p, "V");
  auto a = SetVariableTo(p, "V", "abc");
  a->Modifier = M::smDeincrement;
  auto ctx = RunAction(TRef<TQXAction>(a), true);
  EXPECT_EQ(ctx->Messages(TStatusTag::Warning),
            std::vector<std::string>{"Value not decremented as it does not seem to be an integer"});
  EXPECT_EQ(ctx->Messages(TStatusTag::Information), std::vector<std::string>{"Variable V set to: abc"});
}

// Each failure logs two errors in a fixed order: first the variable and value concerned, then the
// reason. With an empty variable name the first line has two spaces after the colon, since the
// name between them is missing.
TEST(SetVariable, Failures) {
  EnsureFlowEnvironment();
  struct TCase {
    std::string variable;
    std::string value;
    F force;
    std::vector<std::string> errors;
  };
  // A forced type is strict: "4.5" as an integer is refused, not rounded, and "x" is not taken as
  // a Boolean.
  const TCase cases[] = {
      {"V", "4.5", F::ftInteger, {"Unable to Set Variable : V to : 4.5", "'4.5' is not a valid integer value"}},
      {"", "1", F::ftDefault, {"Unable to Set Variable :  to : 1", "No Variable specified"}},
      {"Missing", "1", F::ftDefault, {"Unable to Set Variable : Missing to : 1", "Variable Missing no longer defined."}},
      {"V", "x", F::ftBoolean, {"Unable to Set Variable : V to : x", "'x' is not a valid boolean value"}},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    AddVariable(p, "V", "keep");
    auto a = SetVariableTo(p, c.variable, c.value);
    a->ForceType = c.force;
    auto ctx = RunAction(TRef<TQXAction>(a), false);
    EXPECT_EQ(ctx->Messages(TStatusTag::Error), c.errors) << c.value;
    // A failed set must leave V as it was. In the rows that name another variable, this also shows
    // that V was not written by mistake.
    EXPECT_EQ(VariableText(p, "V"), "keep");
  }
}

TEST(SetVariable, ApplyToExistingAndExpansion) {
  EnsureFlowEnvironment();
  // The steps share one project and build on each other, so their order matters: V goes from
  // "quiet" to "QUIET", then 7, "[7]" and finally "[%Other%]".
  TTestProject p;
  AddVariant(p, "V", "quiet");
  AddVariant(p, "Other", "7");
  auto up = AddTo<TSetVariableAction>(Root(p));
  up->VariableName = "V";
  up->NewValue = "ignored";
  // With ApplyToExisting the modifier works on the variable's current value, so "quiet" becomes
  // "QUIET" and NewValue plays no part. The description likewise names the modifier and the
  // variable, not NewValue.
  up->ApplyToExisting = true;
  up->Modifier = M::smUpperCase;
  RunAction(TRef<TQXAction>(up), true);
  EXPECT_EQ(VariableText(p, "V"), "QUIET");
  EXPECT_EQ(up->GetFormattedDescription(), "Set Variable [ UpperCase variable V ]");

  auto ref = AddTo<TSetVariableAction>(Root(p));
  ref->VariableName = "V";
  // A value that is a single reference gives a typed result: V ends up as the integer 7, not the
  // text "7".
  ref->NewValue = "%Other%";
  RunAction(TRef<TQXAction>(ref), true);
  EXPECT_EQ(VarToStr(Value(p, "V")), "7");
  EXPECT_EQ(Value(p, "V").VarType() & varTypeMask, varInt64 & varTypeMask);

  // Characters around the reference make the result text, with the reference expanded inside it:
  // "[%Other%]" gives "[7]".
  ref->NewValue = "[%Other%]";
  RunAction(TRef<TQXAction>(ref), true);
  EXPECT_EQ(VariableText(p, "V"), "[7]");

  // With expansion off, the same NewValue is stored character for character.
  ref->DoExpandExpression = false;
  RunAction(TRef<TQXAction>(ref), true);
  EXPECT_EQ(VariableText(p, "V"), "[%Other%]");
}

// A value that is one reference alone is found in one pass, whatever its
// length: either opening with either closing, a name without "%.!)".
TEST(SetVariable, LoneReference) {
  // Each pair holds a value and the name expected from it; an empty name means the value is not a
  // lone reference. "%A% " fails because of the space after the closing sign, and "%%" because it
  // has no name. "$($(x)" gives "$(x", since "$" and "(" are allowed inside a name. The last two
  // pairs are about a million characters long, one closed and one left open.
  const std::pair<std::string, std::string> cases[] = {
      {"%A%", "A"},   {"$(A)", "A"}, {"%A)", "A"},  {"$(A%", "A"},   {"%a b%", "a b"}, {"$($(x)", "$(x"},
      {"%%", ""},     {"$()", ""},   {"%A.B%", ""}, {"%A!%", ""},    {"x%A%", ""},     {"%A% ", ""},
      {"%A", ""},     {"(A)", ""},   {"$A)", ""},   {"%A%B%", ""},   {"", ""},         {"%", ""},
      {"%" + std::string(1000000, 'x') + "%", std::string(1000000, 'x')}, {"$(" + std::string(1000000, 'x'), ""}};
  // The message shows at most 20 characters, so a failure in a long case does not flood the
  // output.
  for (const auto& [value, name] : cases) EXPECT_EQ(SetVariableText::LoneReference(value), name) << value.substr(0, 20);
}

// A value of any length is set or refused with an error; none takes the
// action's stack.
TEST(SetVariable, ALongValueIsSetOrRefused) {
  EnsureFlowEnvironment();
  // About 30,000 characters filled a thread's stack of 8 MB when each took
  // a level of recursion.
  const size_t length = 200000;
  const std::string x(length, 'x');
  // A closed reference is accepted at this length. One that is never closed is refused, as is "%"
  // followed by a long run of opening brackets, which would nest as deep as the text is long.
  const struct {
    std::string value;
    bool set;
  } cases[] = {{"%" + x + "%", true}, {"$(" + x + ")", true}, {"%" + x, false}, {"$(" + x, false},
               {"%" + std::string(length, '('), false}, {"%" + std::string(length, '['), false}};
  for (const auto& c : cases) {
    TTestProject p;
    AddVariable(p, "V", "keep");
    auto ctx = RunAction(TRef<TQXAction>(SetVariableTo(p, "V", c.value)), c.set);
    const std::vector<std::string> errors = ctx->Messages(TStatusTag::Error);
    if (c.set) {
      EXPECT_TRUE(errors.empty()) << c.value.substr(0, 3);
    } else {
      // ASSERT rather than EXPECT, because errors[1] is read on the next line.
      ASSERT_EQ(errors.size(), 2u) << c.value.substr(0, 3);
      // Searching backwards from position 0 can only match at the start, so this tests for a
      // prefix without scanning the rest of a long message.
      EXPECT_EQ(errors[1].rfind("[Expression Error]: ", 0), 0u) << errors[1].substr(0, 100);
      EXPECT_EQ(VariableText(p, "V"), "keep");
    }
  }
}

TEST(SetVariable, EncryptDecryptRoundTrip) {
  EnsureFlowEnvironment();
  TTestProject p;
  AddVariable(p, "V");
  auto a = AddTo<TSetVariableAction>(Root(p));
  // Both runs use this one action, so encryption and decryption work with the same root object.
  a->SetRootObject(p.Project.As<ISerializable>());
  a->VariableName = "V";
  a->NewValue = "plain text";
  a->Modifier = M::smEncrypt;
  // Forcing a string keeps the encrypted text from being read as a number or Boolean, as ftDefault
  // would do with text of that form.
  a->ForceType = F::ftString;
  RunAction(TRef<TQXAction>(a), true);
  // Taken before the second run overwrites the variable. The inequality check matters because two
  // modifiers that did nothing would also pass the round trip.
  const std::string enc = VariableText(p, "V");
  EXPECT_NE(enc, "plain text");
  a->NewValue = enc;
  a->Modifier = M::smDecrypt;
  RunAction(TRef<TQXAction>(a), true);
  EXPECT_EQ(VariableText(p, "V"), "plain text");
}

// A password never appears in the log, the description or the stored
// properties: it is written encrypted as Token.
TEST(SetVariable, PasswordIsMaskedAndStoredAsToken) {
  EnsureFlowEnvironment();
  TTestProject p;
  AddVariable(p, "Pwd");
  auto a = AddTo<TSetVariableAction>(Root(p));
  a->SetRootObject(p.Project.As<ISerializable>());
  a->VariableName = "Pwd";
  a->NewValue = "s3cret";
  a->ForceType = F::ftPassword;
  auto ctx = RunAction(TRef<TQXAction>(a), true);
  // Masking concerns only what is shown or saved; the variable itself receives the clear text.
  EXPECT_EQ(VariableText(p, "Pwd"), "s3cret");
  for (const auto& m : ctx->AllMessages()) EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
  EXPECT_EQ(ctx->Messages(TStatusTag::Information), std::vector<std::string>{"Variable Pwd set to (password): ****"});
  EXPECT_EQ(a->GetFormattedDescription(), "Set Variable Pwd to [ ***** ]");

  const TClassInfo& ci = TSetVariableAction::StaticClassInfo();
  // `obj` is the same instance as `a`, so the IsStored calls further down see later changes to
  // ForceType.
  IInterface* obj = static_cast<IQXAction*>(a.Get());
  // Only one of the two properties is stored at a time, and ForceType decides which: Token for a
  // password, NewValue otherwise.
  EXPECT_FALSE(ci.FindProperty("NewValue")->IsStored(obj));
  EXPECT_TRUE(ci.FindProperty("Token")->IsStored(obj));
  const std::string token = a->GetToken();
  EXPECT_EQ(token.find("s3cret"), std::string::npos);
  // A second action stands for one being loaded. It gets the same root object as `a` before
  // SetToken, which decodes the token and fills NewValue.
  auto loaded = MakeObject<TSetVariableAction>();
  loaded->SetParent(Root(p));
  loaded->SetRootObject(p.Project.As<ISerializable>());
  loaded->SetToken(token);
  EXPECT_EQ(loaded->NewValue, "s3cret");

  // A failing password set does not show the value either.
  a->ForceType = F::ftPassword;
  // The missing variable makes the run fail. An ordinary failure quotes the value in its first
  // error line, so the password has to be masked there too.
  a->VariableName = "Missing";
  ctx = RunAction(TRef<TQXAction>(a), false);
  for (const auto& m : ctx->AllMessages()) EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;

  // Leaving the password type swaps the two stored properties back.
  a->ForceType = F::ftString;
  EXPECT_TRUE(ci.FindProperty("NewValue")->IsStored(obj));
  EXPECT_FALSE(ci.FindProperty("Token")->IsStored(obj));
}

// A password variable set with any forced type keeps its value out of the
// messages; the variable still receives it.
TEST(SetVariable, PasswordVariableIsMaskedWhateverTheForcedType) {
  EnsureFlowEnvironment();
  // The masking here follows from the variable's type, not from ForceType. The forced type only
  // adds the word in brackets, and ftDefault adds none.
  const std::pair<F, std::string> cases[] = {{F::ftDefault, "Variable Pwd set to: ****"},
                                             {F::ftString, "Variable Pwd set to (string): ****"},
                                             {F::ftInteger, "Variable Pwd set to (integer): ****"}};
  for (const auto& [force, message] : cases) {
    TTestProject p;
    Root(p)->GetVariableNameSpace()->AddVariable("Pwd", "", TVariableType::btPassword, "", "", false, false, false,
                                                 "", "");
    auto a = AddTo<TSetVariableAction>(Root(p));
    a->VariableName = "Pwd";
    // Digits, so that the ftInteger row can convert the value and succeed.
    a->NewValue = "4711";
    a->ForceType = force;
    auto ctx = RunAction(TRef<TQXAction>(a), true);
    EXPECT_EQ(VariableText(p, "Pwd"), "4711") << message;
    EXPECT_EQ(ctx->Messages(TStatusTag::Information), std::vector<std::string>{message});
    for (const auto& m : ctx->AllMessages()) EXPECT_EQ(m.find("4711"), std::string::npos) << m;
  }
}

TEST(AppendToVariable, SeparatorsAndErrors) {
  EnsureFlowEnvironment();
  // The variable starts as "a" and "b" is appended, so the text between them in each result is the
  // separator itself.
  const std::pair<TAppendSeparator, std::string> cases[] = {
      {TAppendSeparator::sepCRLF, "a\r\nb"}, {TAppendSeparator::sepTab, "a\tb"}, {TAppendSeparator::sepNone, "ab"}};
  for (auto& [sep, expected] : cases) {
    TTestProject p;
    AddVariable(p, "V", "a");
    AddVariable(p, "B", "b");
    auto a = AddTo<TAppendToVariableAction>(Root(p));
    a->VariableName = "V";
    // The reference is expanded before it is appended: with a tab, "a" and "%B%" give "a", a tab
    // and "b".
    a->NewValue = "%B%";
    a->Separator = sep;
    auto ctx = RunAction(TRef<TQXAction>(a), true);
    EXPECT_EQ(VariableText(p, "V"), expected);
    EXPECT_EQ(ctx->Messages(TStatusTag::Success), std::vector<std::string>{"Value appended to variable : V"});
  }
  // This project has no variables, so the append must fail. It does not create the missing
  // variable.
  TTestProject p;
  auto a = AddTo<TAppendToVariableAction>(Root(p));
  a->VariableName = "Nope";
  a->NewValue = "x";
  auto ctx = RunAction(TRef<TQXAction>(a), false);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error),
            (std::vector<std::string>{"Unable to Append to Variable : Nope to : x",
                                      "Variable Nope is not defined or in scope."}));
  // Older settings map onto the separator after loading.
  auto old = MakeObject<TAppendToVariableAction>();
  // The older properties take effect only through Loaded(), which turns them into VariableName and
  // Separator.
  old->SetTheVariable("W");
  old->SeparateWithTAB = true;
  old->Loaded();
  EXPECT_EQ(old->VariableName, "W");
  EXPECT_EQ(old->Separator, TAppendSeparator::sepTab);
  // Both flags are set before Loaded() runs again, and CRLF wins over TAB.
  old->SeparateWithCRLF = true;
  old->SeparateWithTAB = true;
  old->Loaded();
  EXPECT_EQ(old->Separator, TAppendSeparator::sepCRLF);
  // A new action with nothing filled in is not valid.
  EXPECT_FALSE(MakeObject<TAppendToVariableAction>()->Validate(nullptr));
}

TEST(ResetVariable, RestoresTheDefault) {
  EnsureFlowEnvironment();
  TTestProject p;
  AddVariable(p, "V", "start");
  // Changes the current value but not the default "start", so the reset has something to restore.
  Root(p)->GetVariableNameSpace()->SetVariableValue("V", Variant(std::string("changed")));
  auto a = AddTo<TQXResetVariableAction>(Root(p));
  a->QXVariable = "V";
  RunAction(TRef<TQXAction>(a), true);
  EXPECT_EQ(VariableText(p, "V"), "start");
  // The same action is pointed at an unknown name. As in Set Variable, a general error comes first
  // and the reason second.
  a->QXVariable = "Missing";
  auto ctx = RunAction(TRef<TQXAction>(a), false);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error),
            (std::vector<std::string>{"An error occured. The variable could not reset : ",
                                      "Variable Missing is not defined."}));
}

// A value handed to the run stands in for the default: the reset gives it
// back as it was handed (a password's too), not the project's default.
TEST(ResetVariable, GivesAHandedValueBack) {
  EnsureFlowEnvironment();
  TTestProject p;
  AddVariable(p, "V", "start");
  auto ns = Root(p)->GetVariableNameSpace();
  ns->AddVariable("Pw", "", TVariableType::btPassword, "", "placeholder", false, false, false, "", "");
  // The handed text contains a lone percent sign and a reference to a variable that exists.
  // Getting it back unchanged shows that the reset does not expand it.
  ns->HandVariableText("V", "50% %Pw% handed", true);
  ns->HandVariableText("Pw", "s3%cret", true);
  // Both variables are overwritten first; otherwise the checks at the end would pass without any
  // reset.
  ns->SetVariableValue("V", Variant(std::string("changed")));
  ns->SetVariableValue("Pw", Variant(std::string("changed")));
  auto a = AddTo<TQXResetVariableAction>(Root(p));
  for (const char* name : {"V", "Pw"}) {
    a->QXVariable = name;
    RunAction(TRef<TQXAction>(a), true);
  }
  EXPECT_EQ(VariableText(p, "V"), "50% %Pw% handed");
  EXPECT_EQ(VariableText(p, "Pw"), "s3%cret");
}

TEST(IfVariableDefined, ResultsTable) {
  EnsureFlowEnvironment();
  struct TCase {
    std::string name;
    bool invert, failIfNot;
    // `testResult` is true when being defined differs from `invert`. `result`, what DoExecute
    // returns, is false only when the test fails and `failIfNot` is set. For example, "Nope"
    // without either flag gives a false test but a successful run that is skipped.
    bool result, testResult;
    TQXActionStatus status;
  };
  const TCase cases[] = {
      {"V", false, false, true, true, TQXActionStatus::bsCompleted},
      {"Nope", false, false, true, false, TQXActionStatus::bsCompletedSkipped},
      {"Nope", true, false, true, true, TQXActionStatus::bsCompleted},
      {"V", true, false, true, false, TQXActionStatus::bsCompletedSkipped},
      {"Nope", false, true, false, false, TQXActionStatus::bsError},
      {"V", true, true, false, false, TQXActionStatus::bsError},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    AddVariable(p, "V", "1");
    auto a = AddTo<TQXIfVariableDefined>(Root(p));
    a->QXVariable = c.name;
    a->Invert = c.invert;
    a->FailIfNotDefined = c.failIfNot;
    // RunAction is not used here, because the test result, next action and status are read between
    // DoExecute and EndAction.
    auto ctx = MakeObject<Testing::TRecordingActionContext>();
    a->StartAction(TRef<IQXActionContext>(ctx));
    EXPECT_EQ(a->DoExecute(), c.result) << c.name << c.invert << c.failIfNot;
    EXPECT_EQ(a->TestResult(), c.testResult);
    // Starts as naFirstChild, so in the rows with a false test the action has to change it to
    // naParentNextSibling, which passes over its children.
    TQXNextAction next = TQXNextAction::naFirstChild;
    a->GetNextActionSource(TQXNextActionSourceState::nsBeforeChildren, next);
    EXPECT_EQ(next, c.testResult ? TQXNextAction::naFirstChild : TQXNextAction::naParentNextSibling);
    // The skipped status is already in place before EndAction is called.
    if (c.status == TQXActionStatus::bsCompletedSkipped) {
      EXPECT_EQ(a->GetActionStatus(), c.status);
    }
    a->EndAction(c.result);
  }
}

TEST(DefineVariable, DefinesAndUpdates) {
  EnsureFlowEnvironment();
  TTestProject p;
  // Gives each run a new context, so its messages come from that run alone, and attaches the
  // project in which the action defines the variable.
  auto ctxFor = [&] {
    auto ctx = MakeObject<Testing::TRecordingActionContext>();
    ctx->Project = p.Project;
    return ctx;
  };
  // One action runs four times on the same project, and each step relies on the value and default
  // left by the one before.
  auto a = AddTo<TQXDefineVariableAction>(Root(p));
  a->QXVariable = "NewVar";
  a->DefaultValue = "first";
  auto ctx = ctxFor();
  a->StartAction(TRef<IQXActionContext>(ctx));
  EXPECT_TRUE(a->DoExecute());
  a->EndAction(true);
  // Read from the project, not from the root object's namespace, because the action defines a
  // project variable.
  TRef<IVariableNameSpace> ns = p.Project->GetVariables();
  EXPECT_EQ(VarToStr(ns->GetVariableValue("NewVar")), "first");
  EXPECT_EQ(ctx->Messages(TStatusTag::Success),
            (std::vector<std::string>{"New project variable NewVar defined.", "Default value : first"}));

  // Changed value: kept; only the default is replaced.
  ns->SetVariableValue("NewVar", Variant(std::string("changed")));
  // The value "changed" differs from the old default "first", so it counts as set on purpose and
  // survives, while the default becomes "second".
  a->DefaultValue = "second";
  ctx = ctxFor();
  a->StartAction(TRef<IQXActionContext>(ctx));
  EXPECT_TRUE(a->DoExecute());
  a->EndAction(true);
  EXPECT_EQ(VarToStr(ns->GetVariableValue("NewVar")), "changed");
  EXPECT_EQ(ns->ResolveVariable("NewVar")->GetDefaultValue(), "second");
  EXPECT_EQ(ctx->Messages(TStatusTag::Warning), std::vector<std::string>{"Warning: Variable NewVar is already defined."});

  // Unchanged value follows the new default.
  ns->SetVariableValue("NewVar", Variant(std::string("second")));
  a->DefaultValue = "third";
  ctx = ctxFor();
  a->StartAction(TRef<IQXActionContext>(ctx));
  EXPECT_TRUE(a->DoExecute());
  a->EndAction(true);
  EXPECT_EQ(VarToStr(ns->GetVariableValue("NewVar")), "third");

  // Turns the warning of the earlier runs into an error, and DoExecute returns false.
  a->FailIfAlreadyDefined = true;
  ctx = ctxFor();
  a->StartAction(TRef<IQXActionContext>(ctx));
  EXPECT_FALSE(a->DoExecute());
  a->EndAction(false);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error), std::vector<std::string>{"Error: Variable NewVar is already defined."});
}

// An integer is compared with the default as a number: 5 equals "5" and 6 does not. When the
// default is not a number, as with "abc", an integer counts as equal, and so does Null.
TEST(DefineVariable, ValueEqualsDefault) {
  EXPECT_TRUE(VariableValueEqualsDefault(Variant(std::string("a")), "a"));
  EXPECT_FALSE(VariableValueEqualsDefault(Variant(std::string("b")), "a"));
  EXPECT_TRUE(VariableValueEqualsDefault(Variant(int64_t{5}), "5"));
  EXPECT_FALSE(VariableValueEqualsDefault(Variant(int64_t{6}), "5"));
  EXPECT_TRUE(VariableValueEqualsDefault(Variant(int64_t{6}), "abc"));
  EXPECT_TRUE(VariableValueEqualsDefault(Variant::Null(), "abc"));
}

// "Hello world" through the real engine: Set Variable gives a value that a
// later action's text expands.
TEST(VariableActions, SetVariableThroughTheEngine) {
  EnsureFlowEnvironment();
  TTestProject p;
  AddVariable(p, "Greeting");
  auto set = AddTo<TSetVariableAction>(Root(p));
  set->VariableName = "Greeting";
  set->NewValue = "hello world";
  // The recorder is attached to the channel before the host runs, so that it does not miss the
  // action's messages.
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  // Maps the object's generated ID to a fixed name for the recorded lines.
  rec.Names = {{set->GetObjectID(), "Set"}};
  TTestHost host(p);
  host.RunToEnd();
  // Waits before the lines are read, so the checks below do not run on an incomplete recording.
  rec.WaitFor("1402");
  const std::string lines = Join(rec.Lines());
  // The recording also holds other lines of the run, so the checks search the joined text instead
  // of comparing all of it.
  EXPECT_NE(lines.find("Status Information Variable Greeting set to: hello world"), std::string::npos) << lines;
  EXPECT_NE(lines.find("result=1"), std::string::npos) << lines;
  EXPECT_EQ(VariableText(p, "Greeting"), "hello world");
}

TEST(RegisterCoreActions, RegistersOnceInOrder) {
  EnsureFlowEnvironment();
  Actions::Register::RegisterCoreActions();
  // A copy taken after the first call. The second call must leave the list equal to it, with no
  // duplicates and no change of order.
  auto first = ActionNamesByCategory();
  Actions::Register::RegisterCoreActions();
  EXPECT_EQ(ActionNamesByCategory(), first);
  // Vectors compare element by element, so this fixes the order of registration as well as the
  // names. A new action in this category has to be added here at its place.
  EXPECT_EQ(first["Variables"],
            (std::vector<std::string>{"Append To Variable", "Set Variable", "If Variable Defined",
                                      "Reset Variable to Default", "Define Variable (Deprecated)"}));
  EXPECT_FALSE(first["Flow Control"].empty());
  EXPECT_EQ(first["Misc"], std::vector<std::string>{"Comment"});
}
