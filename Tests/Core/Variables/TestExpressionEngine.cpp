// The name resolver and the expression engine over real namespaces and
// variables: precedence of names, typed results, re-expansion of string
// variables with the anti-recursion guard, masking, defaults, function
// arguments, and what is kept of a text whose reference cannot be read.
#include <gtest/gtest.h>

#include "Core/Variables/ExpressionTestSupport.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Root.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"
#include "Core/Variables/Kestro.Core.Variables.Resolver.h"

using namespace Kestro::Core;
using namespace Kestro::Core::ExpressionTesting;
using NT = TVariableSenseASTNodeType;

namespace {

// Fixture for driving the engine and its resolver directly. The inherited Var helper declares
// variables, by default in Local, and Engine() then wires a guard, root and resolver into a new
// engine. Guard and Resolver are replaced by each Engine() call, so a test that uses either one
// must have called Engine() first, and must not keep using an older engine with the newer guard.
class EngineTest : public ExpressionTest {
 protected:
  // A pipeline as the expander builds it, kept for inspection.
  TRef<TExpressionEngine> Engine(bool mask = false, const TRef<IExpressionEngineOptions>& options = nullptr) {
    // The same guard goes into the engine here and is passed again with each expansion, so a test
    // can look at it after the call.
    Guard = NewVariableAntiRecursion();
    TRef<IRootDescriptor> root = TRootDescriptorFactory::For_Runtime(Project);
    Resolver = MakeObject<TVariableSenseResolver>(Local, root, mask);
    return MakeObject<TExpressionEngine>(options, Resolver, Local, root, Guard, mask);
  }
  // The engine is built before the Guard argument is read, so the call gets the new guard and not
  // the one of an earlier engine. A null result and a kept text are different failures, which is
  // why callers look at both ok and the descriptor.
  TRef<IDescriptor> TryExpand(const std::string& text, bool& ok, std::string& error) {
    TRef<IDescriptor> d;
    ok = Engine()->TryExpand(text, Guard, d, error);
    return d;
  }

  TRef<IVariableAntiRecursion> Guard;
  TRef<TVariableSenseResolver> Resolver;
};

}  // namespace

// The local variable and the project namespace share one name. Without a hint the namespace wins,
// and its name matches in any case; a VariableName hint turns the choice round.
TEST_F(EngineTest, ResolverPrefersNamespaceUnlessHintedVariable) {
  Var("Project", "the variable");
  Engine();
  NT hint = NT::Unknown;
  TRef<IDescriptor> d;
  ASSERT_TRUE(Resolver->Resolve("project", "", Guard, hint, d));
  EXPECT_EQ(hint, NT::VariableNamespace);
  EXPECT_EQ(d->GetObjectTypeName(), "namespace");
  // The first call left the resolver inside the Project namespace. Without the reset the next name
  // would be taken as a segment following it.
  Resolver->Reset();
  // The hint goes in as a wish and comes back as what was found, so it has to be set again before
  // each call.
  hint = NT::VariableName;
  ASSERT_TRUE(Resolver->Resolve("Project", "", Guard, hint, d));
  EXPECT_EQ(hint, NT::VariableName);
  EXPECT_EQ(d->ToString(), "the variable");
}

TEST_F(EngineTest, ResolverPrefersRootObjectsAndFollowsPreviousSegment) {
  Project->AddPropertySet("Foo")->Properties = {{"Version", "1.2"}};
  Var("Foo", "variable");
  Engine();
  NT hint = NT::Unknown;
  TRef<IDescriptor> d;
  ASSERT_TRUE(Resolver->Resolve("Foo", "", Guard, hint, d));
  EXPECT_EQ(hint, NT::ObjectName);
  EXPECT_EQ(d->GetObjectTypeName(), "propertyset");
  hint = NT::Unknown;
  // No variable is called Version, so this succeeds only because the previous segment was the
  // property set Foo.
  ASSERT_TRUE(Resolver->Resolve("Version", "", Guard, hint, d));
  EXPECT_EQ(hint, NT::ObjectProperty);
  EXPECT_EQ(d->ToString(), "1.2");
  // Saved and restored around a nested reference; an extra pop changes nothing.
  Resolver->PushState();
  hint = NT::Unknown;
  // The pushed state starts with no previous segment, so Version has nothing to be a member of.
  EXPECT_FALSE(Resolver->Resolve("Version", "", Guard, hint, d));
  Resolver->PopState();
  Resolver->PopState();
  hint = NT::Unknown;
  // ToUpper is a function of the text "1.2", which shows that the state saved after Version is
  // back.
  EXPECT_TRUE(Resolver->Resolve("ToUpper", "", Guard, hint, d));
  EXPECT_EQ(hint, NT::FunctionExpression);
}

// Resolving Project narrows the next lookup to that namespace, so X gives "project X". The failed
// lookup of Nowhere drops this, and X is then searched from the start of the chain, where the
// local one comes first.
TEST_F(EngineTest, FailedNamespaceAttemptStartsVariablesFromTheChainAgain) {
  Var("X", "project X", TVariableType::btString, ProjectNS);
  Var("X", "local X");
  Engine();
  NT hint = NT::VariableNamespace;
  TRef<IDescriptor> d;
  ASSERT_TRUE(Resolver->Resolve("Project", "", Guard, hint, d));
  hint = NT::VariableName;
  ASSERT_TRUE(Resolver->Resolve("X", "", Guard, hint, d));
  EXPECT_EQ(d->ToString(), "project X");
  hint = NT::VariableNamespace;
  EXPECT_FALSE(Resolver->Resolve("Nowhere", "", Guard, hint, d));
  hint = NT::VariableName;
  ASSERT_TRUE(Resolver->Resolve("X", "", Guard, hint, d));
  EXPECT_EQ(d->ToString(), "local X");
  EXPECT_EQ(Expand("%Project.X%|%X%|$(Local.X)"), "project X|local X|local X");
}

// A text that is exactly one reference keeps the type of its value, while anything around it makes
// the result a string: "%N%" is an integer, " %N%" with one leading space is not. A variant is
// typed by its content, so "7" reads as an integer. A doubled dollar is an escape only before a
// bracket: "a$$(b" gives "a$(b", but "$x $$ y$" stays as it is.
TEST_F(EngineTest, TextsAndTypedResults) {
  Var("N", "42", TVariableType::btInteger);
  TRef<IVariable> f = Var("F", "42", TVariableType::btInteger);
  // A format string turns the number into text: 42 becomes "042" and the result type changes from
  // integer to string.
  f->SetFormatString("%.3d");
  Var("D", "2.5", TVariableType::btDouble);
  Var("B", "true", TVariableType::btBoolean);
  Var("V", "7", TVariableType::btVariant);
  struct Case {
    std::string text, typeName, expected;
  } cases[] = {
      {"", "string", ""},
      {"abc", "string", "abc"},
      {"%N%", "integer", "42"},
      {" %N%", "string", " 42"},
      {"$(N)", "integer", "42"},
      {"%F%", "string", "042"},
      {"%D%", "float", "2.5"},
      {"%B%", "boolean", "True"},
      {"%V%", "integer", "7"},
      {"a%%b", "string", "a%b"},
      {"a$$(b", "string", "a$(b"},
      {"$x $$ y$", "string", "$x $$ y$"},
      {"\xC3\xA9%N%\xF0\x9F\x98\x80%N%", "string", "\xC3\xA9" "42\xF0\x9F\x98\x80" "42"},
      {"%RV%", "project", "C:\\Work\\Build"},
      {"%RV.Path%", "string", "C:\\Work\\"},
      {"%D.Round%", "integer", "2"},
  };
  for (const Case& c : cases) {
    bool ok = false;
    std::string error;
    TRef<IDescriptor> d = TryExpand(c.text, ok, error);
    EXPECT_TRUE(ok) << c.text << ": " << error;
    // Stops the test here, since the descriptor is dereferenced below.
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->GetObjectTypeName(), c.typeName) << c.text;
    EXPECT_EQ(d->ToString(), c.expected) << c.text;
  }
}

// Outer leads to S and S to T, so two further expansions give "[x1y]". The exclamation mark
// returns the stored text. A member works on the stored text too, so ToUpper also raises the
// letter inside the reference and gives "X%T%Y".
TEST_F(EngineTest, StringVariablesAreExpandedAgainUnlessMarked) {
  Var("T", "1", TVariableType::btInteger);
  Var("S", "x%T%y");
  Var("Outer", "[%S%]");
  EXPECT_EQ(Expand("%S%"), "x1y");
  EXPECT_EQ(Expand("%!S%"), "x%T%y");
  EXPECT_EQ(Expand("%Outer%"), "[x1y]");
  EXPECT_EQ(Expand("%S.ToUpper%"), "X%T%Y");
}

TEST_F(EngineTest, ReferenceCyclesAreStoppedByTheGuard) {
  Var("A", "%A%");
  Var("P", "<%Q%>");
  Var("Q", "(%P%)");
  // One variable that refers to itself, and a pair that refer to each other. Unlike an unknown
  // name, a cycle yields no descriptor at all, even with plain text around the reference.
  for (const char* text : {"%A%", "x %P% y"}) {
    bool ok = true;
    std::string error;
    TRef<IDescriptor> d = TryExpand(text, ok, error);
    EXPECT_FALSE(ok) << text;
    EXPECT_FALSE(d) << text;
    EXPECT_NE(error.find("Recursive Variable reference found : "), std::string::npos) << error;
  }
  bool ok = true;
  std::string error;
  // This call builds a new guard, so the one checked below is the guard that has just met the
  // cycle.
  TryExpand("%A%", ok, error);
  EXPECT_EQ(error, "Recursive Variable reference found : A");
  // The guard is balanced again afterwards.
  EXPECT_TRUE(Guard->TryPushVariable("local.a"));
}

TEST_F(EngineTest, LongChainsFailWithTheDepthMessage) {
  // Each variable refers to the next and the last holds "end", so reading from V0 passes the limit
  // by a margin without any cycle.
  const int n = TExpressionNesting::MaxDepth + 20;
  for (int i = 0; i < n; ++i) Var("V" + std::to_string(i), "%V" + std::to_string(i + 1) + "%");
  Var("V" + std::to_string(n), "end");
  bool ok = true;
  std::string error;
  TRef<IDescriptor> d = TryExpand("%V0%", ok, error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, TExpressionNesting::TooDeepMessage());
  // A chain within the limit expands.
  EXPECT_EQ(Expand("%V" + std::to_string(n - 30) + "%"), "end");
}

TEST_F(EngineTest, PasswordsAreMaskedOnlyWhenAsked) {
  Var("P", "secret", TVariableType::btPassword);
  TRef<IDescriptor> d = Engine()->ExpandExpression("[%P%]", Guard, true);
  EXPECT_EQ(d->ToString(), "[secret]");
  // Masking is fixed when the engine is built, not chosen per call. The number of stars does not
  // follow the length of the value: six letters give five stars, and the result of a member gives
  // four.
  d = Engine(true)->ExpandExpression("[%P%] %P.ToUpper%", Guard, true);
  EXPECT_EQ(d->ToString(), "[*****] ****");
}

// Var sets the default and SetAsString the current value. Defaults mode gives "default" for the
// string but still 2 for the integer, whose default is 1.
TEST_F(EngineTest, DefaultsModeReadsDefaultsOfStringsOnly) {
  TRef<IVariable> s = Var("S", "default");
  s->SetAsString("current");
  TRef<IVariable> n = Var("N", "1", TVariableType::btInteger);
  n->SetAsString("2");
  // One engine serves all the calls, because the test is about whether the mode is left behind in
  // it.
  auto engine = Engine();
  EXPECT_EQ(engine->ExpandExpressionDefaults("%S%/%N%", Guard, true)->ToString(), "default/2");
  EXPECT_EQ(engine->ExpandExpression("%S%/%N%", Guard, true)->ToString(), "current/2");
  // A nested defaults expansion leaves defaults mode off when it returns.
  TRef<IDescriptor> d;
  std::string error;
  ASSERT_TRUE(engine->TryExpandDefaults("%S%", Guard, d, error));
  EXPECT_EQ(engine->ExpandExpression("%S%", Guard, true)->ToString(), "current");
}

// In "a%X%" the argument has two pieces, "a" and the value 3. The last one counts, so the call is
// SubString(3,2) and gives "cd", positions counting from 1. In "(,2)" the list ends at the empty
// first argument, and the whole text comes back.
TEST_F(EngineTest, FunctionArgumentsTakeTheLastPieceAndStopAtAnEmptyOne) {
  Var("S", "abcdef");
  Var("X", "3");
  Var("Two", "2");
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"%S.SubString(2,3)%", "bcd"},
      {"%S.SubString(a%X%,2)%", "cd"},
      {"%S.SubString(%X%,%Two%)%", "cd"},
      {"%S.SubString[$(X), 1]%", "c"},
      {"%S.SubString('2',\"3\")%", "bcd"},
      {"%S.SubString(,2)%", "abcdef"},
      {"%S.SubString(2,3).ToUpper%", "BCD"},
      {"%S.Trim.SubString(2,3).ToUpper%", "BCD"},
      {"%S.SubString(%%)%", "error: Unknown node type passed to GetValueOf IASTFunctionParameterNode."},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandOrError(c.text), c.expected) << c.text;
}

// References before the failing one are already replaced, and everything from it on is kept
// verbatim, later valid references included: the last %S% in the third case stays unexpanded. The
// call reports failure but still hands back a descriptor with this text.
TEST_F(EngineTest, FailingReferenceKeepsTheTextAsWritten) {
  Var("S", "val");
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"x %Nope% y", "x %Nope% y"},
      {"%Nope%", "%Nope%"},
      {"%S% and %Nope% tail %S%", "val and %Nope% tail %S%"},
      {"a %S", "a %S"},
      {"a $(S", "a $(S"},
      {"a %S%%", "a val%"},
      {"100% done", "100% done"},
      {"abc %", "abc %"},
      {"%Project.Nope% x", "%Project.Nope% x"},
      {"%RV.Nope% x", "%RV.Nope% x"},
      {"%S.SubString(1 2)% x", "%S.SubString(1 2)% x"},
      {"\xF0\x9F\x98\x80 %Nope% \xC3\xA9", "\xF0\x9F\x98\x80 %Nope% \xC3\xA9"},
      // The closing sign taken into quoted text that never ends.
      {"%S.SubString(1,'2)%", "%S.SubString(1,'2)%"},
      {"%S% %RV.Name.SubString(1,'x)%", "val %RV.Name.SubString(1,'x)%"},
  };
  for (const Case& c : cases) {
    bool ok = true;
    std::string error;
    TRef<IDescriptor> d = TryExpand(c.text, ok, error);
    EXPECT_FALSE(ok) << c.text;
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->ToString(), c.expected) << c.text;
    // A search from the end that may only match at position 0 is a test for the prefix.
    EXPECT_EQ(error.rfind("[Expression Error]: ", 0), 0u) << error;
  }
}

// The last argument decides between an exception and the kept text for the same failure.
TEST_F(EngineTest, ParseErrorsRaiseInvalidExpressionWhenAsked) {
  auto engine = Engine();
  EXPECT_THROW(engine->ExpandExpression("x %Nope% y", Guard, true), EInvalidExpressionException);
  TRef<IDescriptor> d = engine->ExpandExpression("x %Nope% y", Guard, false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ToString(), "x %Nope% y");
}

// The variable object passed in is the one read. The project's X gives "outer" although a lookup
// by name from Local would find "inner". Both calls share one guard, so the first must leave it
// balanced.
TEST_F(EngineTest, ExpandVariableUsesTheOverriddenVariableWhenReentered) {
  TRef<IVariable> outer = Var("X", "outer", TVariableType::btString, ProjectNS);
  TRef<IVariable> inner = Var("X", "inner");
  auto engine = Engine();
  EXPECT_EQ(engine->ExpandVariable(inner, Guard)->ToString(), "inner");
  EXPECT_EQ(engine->ExpandVariable(outer, Guard)->ToString(), "outer");
}

TEST_F(EngineTest, ExpanderCallbackRestoresTheParser) {
  Var("S", "d%T%")->SetAsString("c%T%");
  Var("T", "1")->SetAsString("2");
  auto engine = Engine();
  TVariableExpanderFunc expand = engine->ExpanderFunc();
  EXPECT_EQ(expand(false, nullptr, Guard, "<%S%>", true), "<c%T%>");  // a value stored is data
  // The first argument selects defaults, and it holds for nested references too: the default
  // "d%T%" is read with T's default 1, not its current 2.
  EXPECT_EQ(expand(true, nullptr, Guard, "<%S%>", true), "<d1>");
  EXPECT_EQ(expand(false, nullptr, Guard, "<%Nope%>", false), "<%Nope%>");
  EXPECT_THROW(expand(false, nullptr, Guard, "<%Nope%>", true), EInvalidExpressionException);
  // Checked after a defaults call and a throwing call on the same engine: T must give its current
  // value again.
  EXPECT_EQ(engine->ExpandExpression("%T%", Guard, true)->ToString(), "2");
}

TEST_F(EngineTest, DeeplyNestedTextsInLongChainsDoNotExhaustTheStack) {
  // Every variable's text nests references as deep as the parser allows and
  // refers to the next variable at the innermost level.
  Var("S", "abc");
  // The chain is longer than the depth limit, while each text stays two levels under the parser's
  // own nesting limit. The failure must therefore come from the chain, reached with many parser
  // levels open in each text.
  const int n = TExpressionNesting::MaxDepth + 5;
  for (int i = 0; i < n; ++i) {
    std::string text = "%V" + std::to_string(i + 1) + "%";
    // Wraps from the inside out: one round for V0 gives "%S.SubString(1,%V1%)%", and the next puts
    // that in as the length argument of another call.
    for (int level = 0; level < TVariableSenseParser::MaxNestingDepth - 2; ++level)
      text = "%S.SubString(1," + text + ")%";
    Var("V" + std::to_string(i), text);
  }
  Var("V" + std::to_string(n), "2");
  bool ok = true;
  std::string error;
  TryExpand("%V0%", ok, error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, TExpressionNesting::TooDeepMessage());
}
