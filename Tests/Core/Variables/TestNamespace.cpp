// Namespaces: look-ups along the chain, ordering, proxies, copies, the
// dependency-ordered reset and the change messages.
#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "Core/Variables/VariablesTestSupport.h"

namespace Kestro::Core::Testing {
namespace {

// The fixture holds a short chain, Local with Project as its parent. A look-up starts at the
// namespace that is asked and moves on to the parent, so a variable in Local hides one of the same
// name in Project. Tests that need the system or environment scope hang a further namespace above
// Project or build a chain of their own.
class NamespaceTest : public VariablesTest {
 protected:
  void SetUp() override {
    VariablesTest::SetUp();
    // Project has to exist first, since Local takes it as its parent.
    Project = NewNamespace("Project", TVariableScope::vtProject);
    Local = NewNamespace("Local", TVariableScope::vtLocal, Project);
  }

  // The order of the list is kept, so comparing the names checks the sorting as well as the
  // content.
  static std::vector<std::string> Names(const TVariableList& list) {
    std::vector<std::string> names;
    for (const auto& v : list) names.push_back(v->GetName());
    return names;
  }

  // The third argument lets errors come out as exceptions, and scopes in skip are left alone. The
  // final false makes the reset cover the parents of ns too; with true, as other tests pass it,
  // the parents keep their current values.
  void Reset(const TRef<IVariableNameSpace>& ns, TVariableScopes skip = {}) {
    ns->ResetVariables(ExpanderOf(ns), NewVariableAntiRecursion(), true, skip, false);
  }

  TRef<IVariableNameSpace> Project, Local;
};

TEST_F(NamespaceTest, LookupsFoldOnlyAToZ) {
  auto foo = AddVar(Local, "Foo", "1");
  EXPECT_EQ(Local->ResolveVariable("FOO"), foo);
  EXPECT_EQ(Local->ResolveVariable("foo"), foo);
  auto cafe = AddVar(Local, "café", "2");
  // C, A and F fold to lower case and "é" matches itself byte for byte. "CAFÉ" on the next line
  // fails because "É" and "é" are different characters that are not folded together.
  EXPECT_EQ(Local->ResolveVariable("CAFé"), cafe);
  EXPECT_FALSE(Local->ResolveVariable("CAFÉ"));
  // Adding a name that differs only in case replaces the variable already there: the count stays
  // at 2, "café" and the new "FOO", and "foo" now finds the new object.
  auto replacement = AddVar(Local, "FOO", "3");
  EXPECT_EQ(Local->GetCount(), 2);
  EXPECT_EQ(Local->ResolveVariable("foo"), replacement);
  EXPECT_EQ(Local->ResolveNamespace("PROJECT"), Project);
  EXPECT_FALSE(Local->ResolveNamespace("Application"));
}

TEST_F(NamespaceTest, ChainLookupsAndOverrides) {
  AddVar(Local, "B", "lb");
  auto localA = AddVar(Local, "a", "la");
  auto projectA = AddVar(Project, "A", "pa");
  AddVar(Project, "C", "pc");
  // The list runs over the whole chain, with Project's "A" left out because Local's "a" hides it.
  EXPECT_EQ(Names(Local->AllVariables({})), (std::vector<std::string>{"a", "B", "C"}));
  // Here the set names the scopes to include, and an empty set means no filter. In a reset the
  // same type of set names the scopes to skip. With Local out of the picture, Project's "A" is no
  // longer hidden.
  EXPECT_EQ(Names(Local->AllVariables({TVariableScope::vtProject})), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(Local->ResolveVariable("A"), localA);
  // A look-up that gives a namespace name or a scope reaches a variable that the plain look-up
  // above cannot see.
  EXPECT_EQ(Local->ResolveVariable("Project", "A"), projectA);
  EXPECT_EQ(Local->ResolveVariable(TVariableScope::vtProject, "a"), projectA);
  EXPECT_FALSE(Local->ResolveVariable("Nowhere", "A"));
  // Overriding is asked of the inner namespace and looks outwards; overridden is asked of the
  // outer one and is told where to start looking from, here Local.
  EXPECT_TRUE(Local->IsVariableOverriding("a"));
  EXPECT_FALSE(Local->IsVariableOverriding("B"));
  EXPECT_TRUE(Project->IsVariableOverridden(Local, "A"));
  EXPECT_FALSE(Project->IsVariableOverridden(Local, "C"));
  TRef<IVariable> overridden;
  EXPECT_TRUE(Local->TryFindOverridden(localA, overridden));
  EXPECT_EQ(overridden, projectA);
  EXPECT_EQ(Local->GetRootVariableNamespace(), Project);
  EXPECT_EQ(Local->GetVariableType("C"), TVariableType::btVariant);
  // An unknown name reads as an empty value and raises nothing, unlike an unknown reference inside
  // a text that is being expanded.
  EXPECT_EQ(VarToStr(Local->GetVariableValue("nothing")), "");
  EXPECT_EQ(VarToStr(Local->GetVariableValue("c")), "pc");
}

TEST_F(NamespaceTest, VariablesSortByFoldedNameThenUtf16Units) {
  // In UTF-8 the bytes EF BC 81 sort before F0 9F 98 80, so a plain byte comparison of the names
  // would put the last two the other way round.
  for (const char* name : {"b", "A", "\xEF\xBC\x81", "😀", "a1"}) AddVar(Local, name, "");
  // U+FF01 and U+1F600: a surrogate (D83D) comes before FF01 in UTF-16.
  EXPECT_EQ(Names(Local->Variables()), (std::vector<std::string>{"A", "a1", "b", "😀", "\xEF\xBC\x81"}));
  TStringList groups;
  Local->AddVariable("G1", "Tools", TVariableType::btString, "", "", false, false, false, "", "");
  Local->AddVariable("G2", "TOOLS", TVariableType::btString, "", "", false, false, false, "", "");
  // Group names are gathered without regard to case, so "Tools" and "TOOLS" count as one group.
  Local->GetVariableGroupNames(groups);
  EXPECT_EQ(groups.Count(), 1);
}

TEST_F(NamespaceTest, ErrorsOfBadCalls) {
  try {
    Local->AddVariable(TRef<IVariable>());
    // FAIL ends the test at once, so a call that raises nothing is reported here and the later
    // cases do not run.
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Assertion failure");
  }
  try {
    // A namespace that is its own parent would send a look-up for an unknown name round in
    // circles, so the call has to refuse it.
    Local->SetParentNamespace(Local);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Variable Namespace assigned as it's own parent!");
  }
  try {
    // A system variable belongs in a namespace of scope vtSystem, and the chain of this fixture
    // ends at Project.
    Local->AddSystemVariable("S", "1", "");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Application Variable Namespace not found");
  }
  auto v = AddVar(Project, "V", "");
  try {
    // The chain has no namespace of the scope asked for. The call raises an error and does not
    // fall back on Local.
    Local->InsertProxyOf(v, TVariableScope::vtSystem);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid namespace was choosen for overriding proxy variable into.");
  }
  EXPECT_ANY_THROW(Local->SetProject(TRef<IInterface>()));
}

TEST_F(NamespaceTest, SystemVariablesGoToTheApplicationNamespace) {
  auto app = NewNamespace("Application", TVariableScope::vtSystem);
  Project->SetParentNamespace(app);
  // The call is made on Local and the variable lands two levels up. No type is given: the text "0"
  // makes it an Integer, as the check on the variant shows.
  Local->AddSystemVariable("COUNTER", "0", "a counter");
  TRef<IVariable> v = app->GetVariable("counter");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetVariableScope(), TVariableScope::vtSystem);
  EXPECT_EQ(v->GetAsVariant().VarType(), varInteger);
  EXPECT_EQ(v->GetComment(), "a counter");
}

// A system variable's default is the engine's or a plug-in's text (a path,
// the environment's text): data from outside the project, which a reset
// takes as it stands, never as references to read.
TEST_F(NamespaceTest, ASystemVariablesDefaultIsDataAlsoAfterAReset) {
  auto app = NewNamespace("Application", TVariableScope::vtSystem);
  Project->SetParentNamespace(app);
  AddVar(Project, "Pw", "s3cr3t", TVariableType::btString);
  // The default holds what an expansion would react to: two references to an existing password and
  // a "%" that stands alone. If a reset expanded it, "s3cr3t" would appear in the text.
  Local->AddSystemVariable("TOOLDIR", "/srv/x%Pw%y 50% $(Pw)", "");
  TRef<IVariable> v = app->GetVariable("TOOLDIR");
  ASSERT_TRUE(v);
  auto internals = v.As<IVariableInternals>();
  for (const char* when : {"as added", "after a reset"}) {
    EXPECT_EQ(v->GetAsString(), "/srv/x%Pw%y 50% $(Pw)") << when;
    EXPECT_TRUE(internals->GetIsData()) << when;
    EXPECT_TRUE(internals->GetIsWrittenText()) << when;
    // The reset at the end of the first pass is what the second pass checks, under the name "after
    // a reset".
    v->Reset(ExpanderOf(app), NewVariableAntiRecursion(), true);
  }
}

// AddVariable has the value before it adds the variable: a macro's is made
// at each read, whatever its type (an Integer macro "%S%" is an Integer once
// read); a default a variable's type cannot hold as written fails and adds
// nothing.
TEST_F(NamespaceTest, AddingATypedVariableWhoseDefaultIsAReference) {
  AddVar(Project, "S", "5", TVariableType::btString);
  TRef<IVariable> m;
  ASSERT_NO_THROW(m = AddVar(Project, "M", "%S%", TVariableType::btInteger, /*isMacro=*/true));
  EXPECT_EQ(m->GetAsVariant(ExpanderOf(Project), NewVariableAntiRecursion(), true).ToInt64(), 5);
  // S changes without any reset, so the 7 read next can only come from expanding "%S%" again.
  Project->SetVariableValue("S", Variant("7"));
  EXPECT_EQ(m->GetAsVariant(ExpanderOf(Project), NewVariableAntiRecursion(), true).ToInt64(), 7);
  // The same default without the macro flag has to be an Integer at once. "%S%" is not a number,
  // so the call raises an error although S itself holds one.
  EXPECT_THROW(AddVar(Project, "N", "%S%", TVariableType::btInteger), EVariableTypeException);
  EXPECT_FALSE(Project->ContainsVariable("N"));
}

TEST_F(NamespaceTest, ProxiesAreInsertedAndRemoved) {
  auto projectA = AddVar(Project, "A", "p");
  auto localA = AddVar(Local, "A", "l");
  // This namespace is not linked to the chain, so Local can reach param through the proxy and in
  // no other way.
  auto outsider = NewNamespace("Other", TVariableScope::vtProject);
  auto param = AddVar(outsider, "A", "param");
  // The proxy takes the place of Local's own "A", and the variable it pushed out is returned. A
  // caller that wants it back later has to keep this reference.
  TRef<IVariable> displaced = Local->InsertProxyOf(param, TVariableScope::vtLocal);
  EXPECT_EQ(displaced, localA);
  TRef<IVariable> proxy = Local->GetVariable("A");
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(proxy->GetIsProxy());
  EXPECT_EQ(VarToStr(Local->GetVariableValue("A")), "param");
  param->SetAsString("changed");
  // This reset passes over the proxy, so param keeps "changed". The full reset below goes through
  // the proxy and puts the variable behind it back to its default, "param".
  Local->ResetNonProxyVariables(ExpanderOf(Local), NewVariableAntiRecursion(), true, {}, true);
  EXPECT_EQ(param->GetAsString(), "changed");
  Local->ResetVariables(ExpanderOf(Local), NewVariableAntiRecursion(), true, {}, true);
  EXPECT_EQ(param->GetAsString(), "param");
  Local->RemoveProxies();
  // Removing the proxy does not bring the displaced variable back. Local has no "A" any more, and
  // the look-up falls through to the one in Project.
  EXPECT_FALSE(Local->GetVariable("A"));
  EXPECT_EQ(Local->ResolveVariable("A"), projectA);
}

TEST_F(NamespaceTest, ThreadSafeCloneIsIndependentAndCopyShares) {
  auto a = AddVar(Local, "A", "1");
  // A clone has variables and an ID of its own but keeps the name and the parent. A copy holds the
  // same variable objects, so a write through it shows in the original, as the next lines check in
  // turn.
  TRef<IVariableNameSpace> clone = Local->ThreadSafeClone();
  TRef<IVariableNameSpace> copy = Local->Copy();
  EXPECT_EQ(clone->GetName(), "Local");
  EXPECT_EQ(clone->GetParentNamespace(), Project);
  EXPECT_NE(clone->GetID(), Local->GetID());
  clone->SetVariableValue("A", Variant("clone"));
  EXPECT_EQ(a->GetAsString(), "1");
  copy->SetVariableValue("A", Variant("copy"));
  EXPECT_EQ(a->GetAsString(), "copy");
  EXPECT_EQ(copy->GetVariable("A"), a);

  auto target = NewNamespace("Target", TVariableScope::vtProject);
  // Assign takes over the name and the scope along with the variables, which are shared as in a
  // copy: "a" is the same object in both.
  target->Assign(Local);
  EXPECT_EQ(target->GetName(), "Local");
  EXPECT_EQ(target->GetNameSpaceScope(), TVariableScope::vtLocal);
  EXPECT_EQ(target->GetVariable("a"), a);
}

// --- reset order ----------------------------------------------------------------------

TEST_F(NamespaceTest, ResetFollowsDependencies) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> Defaults;
    const char* Name;
    const char* Expected;
  };
  // In the fourth case C has to be reset first, then B, then A, the reverse of the name order:
  // "c", "c", "cc". In the last case "%%" stands for a plain percent sign, so A depends on nothing
  // and B's value does not appear.
  const Case cases[] = {
      {{{"A", "%B%x"}, {"B", "1"}}, "A", "1x"},
      {{{"Z", "%B%x"}, {"B", "1"}}, "Z", "1x"},
      {{{"A", "$(B)x"}, {"B", "1"}}, "A", "1x"},
      {{{"A", "%B%%C%"}, {"B", "%C%"}, {"C", "c"}}, "A", "cc"},
      {{{"A", "%%B%%"}, {"B", "1"}}, "A", "%B%"},
  };
  for (const auto& c : cases) {
    // Every case gets a fresh namespace, so that variables of an earlier case cannot satisfy a
    // reference.
    auto ns = NewNamespace("Project", TVariableScope::vtProject);
    for (const auto& [name, value] : c.Defaults) AddVar(ns, name, value, TVariableType::btString);
    Reset(ns);
    EXPECT_EQ(ns->GetVariable(c.Name)->GetAsString(), c.Expected) << c.Defaults.front().second;
  }
}

TEST_F(NamespaceTest, ResetReportsCyclesAndMissingParentheses) {
  // Each of the two needs the other to be reset first, so no order exists and the reset has to
  // give up with an error.
  AddVar(Project, "A", "%B%");
  AddVar(Project, "B", "%A%");
  try {
    Reset(Project);
    FAIL();
  } catch (const EQXVariableRecursionException& e) {
    EXPECT_EQ(e.Message(),
              "Infinite loop in TQXVariablesNameSpace.ResetVariables - probably a recursive variable reference!");
  }
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  // Adding the variable accepts the open "$(". The missing parenthesis is found when the reset
  // looks for references, and the message quotes the text that follows the "$(".
  AddVar(ns, "A", "$(B");
  try {
    Reset(ns);
    FAIL();
  } catch (const EVariableException& e) {
    EXPECT_EQ(e.Message(), "Missing end ) after : B");
  }
}

TEST_F(NamespaceTest, EnvironmentValuesAreNeverOrderedAsReferences) {
  // The environment's values are the system's texts: a "$(" without its ")"
  // (a shell function's body that bash exported) and two values that name
  // each other fail no reset, raising or not, and come back as written.
  // The project below them still orders its own defaults.
  auto env = NewNamespace("Environment", TVariableScope::vtEnvironment);
  auto project = NewNamespace("Project", TVariableScope::vtProject, env);
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"KESTRO_TEST_ORDER_DATE", "$(date"},
      {"KESTRO_TEST_ORDER_ARITH", "$((1+2"},
      {"BASH_FUNC_kestro_test%%", "() {  v=$(uname -r | sed 's/ (x.*//'\n}"},
      {"KESTRO_TEST_ORDER_A", "%KESTRO_TEST_ORDER_B%"},
      {"KESTRO_TEST_ORDER_B", "%KESTRO_TEST_ORDER_A%"}};
  for (const auto& [name, text] : entries)
    env->AddVariable(name, "Environment", TVariableType::btString, "", text, false, false, false, "", "");
  // Added before the variable it refers to, so the result "<y>" shows that the project's own
  // defaults are still expanded properly.
  AddVar(project, "Z", "<%Y%>", TVariableType::btString);
  AddVar(project, "Y", "y", TVariableType::btString);
  for (const bool raise : {false, true}) {
    // The values are changed before each pass, otherwise the check after the reset would pass even
    // if the reset had skipped them.
    for (const auto& [name, text] : entries) env->SetVariableValue(name, Variant("changed"));
    ASSERT_NO_THROW(
        project->ResetVariables(ExpanderOf(project), NewVariableAntiRecursion(), raise, TVariableScopes{}, false))
        << raise;
    for (const auto& [name, text] : entries) EXPECT_EQ(env->ResolveVariable(name)->GetAsString(), text) << name;
    EXPECT_EQ(project->GetVariable("Z")->GetAsString(), "<y>");
  }
  // Values of an Environment namespace are kept in the process environment and would still be
  // there in later tests.
  for (const auto& [name, text] : entries) Platform::TProcessEnvironment::Remove(name);
}

TEST_F(NamespaceTest, DollarReferencesAndDependencyLists) {
  // An odd run of "$" before "(" opens a reference with its last "$" and keeps the others: five
  // give four and then "%x%". An even run opens none and loses one: four give three. Parentheses
  // inside a reference are counted, so "$(F(1))" ends at the second ")".
  const std::pair<const char*, const char*> rewrites[] = {
      {"$(B)x", "%B%x"},     {"$(F(1))", "%F(1)%"},       {"$$(B)", "$(B)"},
      {"a$(B)c$(D)", "a%B%c%D%"}, {"$(B", "%B"},          {"é$(😀)", "é%😀%"},
      // A run of "$" pairs up from the left: one left over opens a reference.
      {"a$$$(x)", "a$$%x%"}, {"$$$$(x)", "$$$(x)"},       {"$$$$$(x)", "$$$$%x%"},
  };
  for (const auto& [in, out] : rewrites) {
    std::string text = in;
    // With false an unclosed "$(B" is still rewritten, to "%B", and nothing is raised. The call
    // further down passes true and gets the error instead.
    TVariableNamespace::FixDollarReferences(text, false);
    EXPECT_EQ(text, out) << in;
  }
  // The text is never closed and is longer than the part a message quotes, so the cut can be
  // checked. Characters outside the basic plane make a count in bytes or code points give a
  // different result.
  std::string long_ = "$(é😀abcdefghijklmnopqrstuvwxyz";
  try {
    TVariableNamespace::FixDollarReferences(long_, true);
    FAIL();
  } catch (const EVariableException& e) {
    // 20 UTF-16 units: "é", the two halves of "😀", then 17 letters.
    EXPECT_EQ(e.Message(), "Missing end ) after : é😀abcdefghijklmnopq");
  }
  std::vector<std::string> deps;
  // Read from the left: "%A%" gives A, "%%" is a plain percent sign, "%Project.B%" gives Project.B
  // with its namespace prefix, and the last "%%" is a plain sign again.
  TVariableNamespace::BuildVariableDependancyList("x%A%y%%z%Project.B%%%", deps);
  EXPECT_EQ(deps, (std::vector<std::string>{"A", "Project.B"}));
}

TEST_F(NamespaceTest, LargeNamespacesAndLongChainsReset) {
  // More than a thousand variables, the last depending on every step of a
  // chain that runs against the name order.
  const int n = 1500;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "V%04d", i);
    char next[24];
    // In the format "%%" prints one percent sign, so V0000 gets the default "%V0001%", V0001 gets
    // "%V0002%" and so on. V1499, the last one, gets "end".
    std::snprintf(next, sizeof next, "%%V%04d%%", i + 1);
    AddVar(Project, name, i + 1 < n ? next : "end", TVariableType::btString);
  }
  Reset(Project);
  // The text "end" has to travel from V1499 through 1499 references to get here. A reset in name
  // order would meet each variable before the one it reads.
  EXPECT_EQ(Project->GetVariable("V0000")->GetAsString(), "end");
  EXPECT_EQ(Project->GetVariable("V0750")->GetAsString(), "end");
}

TEST_F(NamespaceTest, ResetSkipsSystemScopeAndFilteredScopes) {
  auto app = NewNamespace("Application", TVariableScope::vtSystem);
  Project->SetParentNamespace(app);
  auto sys = AddVar(app, "S", "%P%");
  auto p = AddVar(Project, "P", "%L%");
  auto l = AddVar(Local, "L", "l");
  l->SetAsString("changed");
  // Project is skipped and Local is not, so L goes from "changed" back to its default while P is
  // left as it was added.
  Reset(Local, {TVariableScope::vtProject});
  // A read without an expander returns what is stored. An unexpanded "%P%" therefore means that no
  // reset has touched the variable.
  EXPECT_EQ(VarToStr(sys->GetAsVariant()), "%P%");
  EXPECT_EQ(VarToStr(p->GetAsVariant()), "%L%");
  EXPECT_EQ(l->GetAsString(), "l");
  Reset(Local);
  EXPECT_EQ(VarToStr(sys->GetAsVariant()), "%P%");
  EXPECT_EQ(VarToStr(p->GetAsVariant()), "l");  // the outer namespace is reset first
}

// --- values and messages -------------------------------------------------------------------

TEST_F(NamespaceTest, ChangesAreAnnouncedWithPasswordsMasked) {
  auto channel = MakeObject<RecordingChannel>();
  Project->SetMessageChannel(TRef<IMessageChannel>(channel.Get()));
  // The channel was set on Project. Local has none of its own and uses the one of its parent.
  EXPECT_EQ(Local->GetMessageChannel(), TRef<IMessageChannel>(channel.Get()));
  AddVar(Local, "Pwd", "secret", TVariableType::btPassword);
  AddVar(Local, "Name", "n", TVariableType::btString);

  // A set is announced with five asterisks and a reset, further down, with four. Neither follows
  // the length of the password, which has ten characters here and six in the default.
  Local->SetVariableValue("Pwd", Variant("new secret"));
  // The message carries the name as the variable stores it, "Name", not as the caller wrote it.
  Local->SetVariableValue("name", Variant("m"));
  auto messages = channel->Taken();
  // Just the two sets are announced: adding the variables above sent nothing, although the channel
  // was already in place.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].Name, "Pwd");
  EXPECT_EQ(VarToStr(messages[0].Value), "*****");
  EXPECT_FALSE(messages[0].IsReset);
  EXPECT_EQ(messages[0].ProjectID, "{OWNER}");
  EXPECT_EQ(messages[1].Name, "Name");
  EXPECT_EQ(VarToStr(messages[1].Value), "m");
  EXPECT_EQ(messages[1].VariableScope, TVariableScope::vtLocal);

  Reset(Local);
  messages = channel->Taken();
  ASSERT_EQ(messages.size(), 2u);
  // A reset announces in name order, so "Name" now comes before "Pwd", the reverse of the sets
  // above.
  EXPECT_EQ(VarToStr(messages[0].Value), "n");
  EXPECT_EQ(VarToStr(messages[1].Value), "****");
  EXPECT_TRUE(messages[1].IsReset);
  for (const auto& m : messages) EXPECT_EQ(VarToStr(m.Value).find("secret"), std::string::npos);
}

TEST_F(NamespaceTest, AVariableWhoseDefaultRefersToAPasswordIsMaskedInMessages) {
  auto channel = MakeObject<RecordingChannel>();
  Project->SetMessageChannel(TRef<IMessageChannel>(channel.Get()));
  AddVar(Project, "P", "s3cret", TVariableType::btPassword);
  // Ref reads the password directly, and Deeper reads it through Ref and in the "$(" form. Plain
  // reads a harmless variable, which shows that a reference alone does not cause masking.
  AddVar(Local, "Ref", "<%P%>", TVariableType::btString);
  AddVar(Local, "Deeper", "[$(Ref)]", TVariableType::btString);
  AddVar(Local, "Plain", "<%Ref2%>", TVariableType::btString);
  AddVar(Local, "Ref2", "x", TVariableType::btString);
  Reset(Local);
  auto messages = channel->Taken();
  ASSERT_FALSE(messages.empty());
  for (const auto& m : messages) {
    EXPECT_EQ(VarToStr(m.Value).find("s3cret"), std::string::npos) << m.Name;
    if (m.Name == "Plain") {
      EXPECT_EQ(VarToStr(m.Value), "<x>");
    }
  }
  EXPECT_EQ(Local->GetVariableValue("Ref").ToString(), "<s3cret>");  // the value itself is unchanged
  Local->AppendToVariable("Ref", ",", Variant("more"));
  // The new value has nothing to do with the password and is masked all the same, because the
  // decision rests on what the variable's default refers to.
  Local->SetVariableValue("Deeper", Variant("anything"));
  messages = channel->Taken();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(VarToStr(messages[0].Value), "*****");
  EXPECT_EQ(VarToStr(messages[1].Value), "*****");
}

TEST_F(NamespaceTest, DisabledChannelStoresWithoutMessagesOrMacros) {
  auto channel = MakeObject<RecordingChannel>();
  // With the channel off, a set has nobody to tell about new macro values, so it does not work
  // them out either.
  channel->Enabled = false;
  Local->SetMessageChannel(TRef<IMessageChannel>(channel.Get()));
  auto v = AddVar(Local, "V", "1");
  AddVar(Local, "M", "<%V%>", TVariableType::btVariant, true);
  // Expanding M would raise this count, so an equal count after the set proves that the macro was
  // not evaluated.
  int before = ExpansionCount();
  Local->SetVariableValue("V", Variant("2"));
  EXPECT_EQ(v->GetAsString(), "2");
  EXPECT_TRUE(channel->Taken().empty());
  EXPECT_EQ(ExpansionCount(), before);
  Reset(Local);
  EXPECT_EQ(channel->Taken().size(), 2u);  // resets announce whatever the flag
}

TEST_F(NamespaceTest, SettingReevaluatesMacrosAndReportsTheirErrors) {
  auto channel = MakeObject<RecordingChannel>();
  Local->SetMessageChannel(TRef<IMessageChannel>(channel.Get()));
  AddVar(Local, "V", "1");
  AddVar(Local, "M", "<%V%>", TVariableType::btVariant, true);
  AddVar(Local, "Broken", "%Missing%", TVariableType::btVariant, true);
  Local->SetVariableValue("V", Variant("2"));
  auto messages = channel->Taken();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].Name, "V");
  // The changed variable is announced first, then the macros in name order. Broken fails before
  // M's turn comes; its error text becomes the value in its message, the set goes through and M is
  // still evaluated.
  EXPECT_EQ(messages[1].Name, "Broken");
  EXPECT_EQ(VarToStr(messages[1].Value), "Error : Unknown variable Missing");
  EXPECT_EQ(messages[2].Name, "M");
  EXPECT_EQ(VarToStr(messages[2].Value), "<2>");
}

// A variable that counts the reads of its name and of its macro flag.
class CountedVariable : public TVariable {
 public:
  // The counter is static, so one number covers all the objects of this class in both namespaces.
  static std::atomic<int> Reads;
  std::string GetName() override {
    ++Reads;
    return TVariable::GetName();
  }
  bool GetIsMacro() override {
    ++Reads;
    return TVariable::GetIsMacro();
  }
};
std::atomic<int> CountedVariable::Reads{0};

// A set re-evaluates the macros of the chain without reading the other
// variables (it costs the same however many the project has), and follows
// which variables are macros: one added, one made a macro, one removed, one
// hidden by a plain variable of the same name nearer in the chain.
TEST_F(NamespaceTest, ASetReadsOnlyTheMacrosAndFollowsWhichVariablesAreMacros) {
  auto channel = MakeObject<RecordingChannel>();
  Local->SetMessageChannel(TRef<IMessageChannel>(channel.Get()));
  // The typed references are kept because the test later changes plain[0] directly, after it has
  // been added.
  std::vector<TRef<CountedVariable>> plain;
  for (int i = 0; i < 200; ++i) {
    plain.push_back(MakeObject<CountedVariable>());
    // Even numbers go to Project and odd ones to Local, so both levels of the chain are full of
    // plain variables. P0, used below, is in Project.
    plain.back()->SetName("P" + std::to_string(i));
    (i % 2 ? Local : Project)->AddVariable(TRef<IVariable>(plain.back().Get()));
  }
  AddVar(Project, "V", "1");
  AddVar(Project, "M", "<%V%>", TVariableType::btVariant, true);
  auto setNames = [&](const std::string& value) {
    // Messages left from earlier steps are thrown away first, so the result holds what this one
    // set announced, in the order it was sent.
    channel->Taken();
    Local->SetVariableValue("V", Variant(value));
    std::vector<std::string> names;
    for (const auto& m : channel->Taken()) names.push_back(m.Name + "=" + VarToStr(m.Value));
    return names;
  };
  EXPECT_EQ(setNames("2"), (std::vector<std::string>{"V=2", "M=<2>"}));
  // Counting starts after one set has already run. Reads made while adding the variables, or once
  // on the first set, are not held against the ten sets that follow.
  CountedVariable::Reads = 0;
  for (int i = 0; i < 10; ++i) setNames(std::to_string(i));
  EXPECT_EQ(CountedVariable::Reads, 0) << "a set read variables that are no macros";

  plain[0]->SetDefaultValue("(%V%)");
  // The default is set before the flag, so the variable already has its text when it becomes a
  // macro. P0 then shows up in name order after M.
  plain[0]->SetIsMacro(true);
  EXPECT_EQ(setNames("3"), (std::vector<std::string>{"V=3", "M=<3>", "P0=(3)"}));
  AddVar(Local, "L", "[%V%]", TVariableType::btVariant, true);
  EXPECT_EQ(setNames("4"), (std::vector<std::string>{"V=4", "L=[4]", "M=<4>", "P0=(4)"}));
  Project->RemoveVariable("M");
  EXPECT_EQ(setNames("5"), (std::vector<std::string>{"V=5", "L=[5]", "P0=(5)"}));
  // Local's plain "p0" hides Project's P0, since names ignore case. P0 is still a macro, but a set
  // made from Local no longer evaluates it.
  AddVar(Local, "p0", "plain");
  EXPECT_EQ(setNames("6"), (std::vector<std::string>{"V=6", "L=[6]"}));
  // The flag is cleared while P0 is still hidden. When "p0" is then removed, P0 is visible again
  // but stays out of the messages because it is no macro any more.
  plain[0]->SetIsMacro(false);
  Local->RemoveVariable("p0");
  EXPECT_EQ(setNames("7"), (std::vector<std::string>{"V=7", "L=[7]"}));
}

TEST_F(NamespaceTest, AppendJoinsTextsAddsNumbersAndKeepsPasswords) {
  auto channel = MakeObject<RecordingChannel>();
  Local->SetMessageChannel(TRef<IMessageChannel>(channel.Get()));
  auto list = AddVar(Local, "List", "", TVariableType::btString);
  // The separator is left out while the current value is empty: the first append gives "a" and the
  // second "a;é", with no ";" in front.
  Local->AppendToVariable("List", ";", Variant("a"));
  Local->AppendToVariable("List", ";", Variant("é"));
  EXPECT_EQ(list->GetAsString(), "a;é");
  auto n = AddVar(Local, "N", "5", TVariableType::btString);
  // The appended value is a number and the existing text reads as one, so the two are added: "5"
  // and 3 give "8", not "53".
  Local->AppendToVariable("N", "", Variant(int32_t(3)));
  EXPECT_EQ(n->GetAsString(), "8");
  auto pwd = AddVar(Local, "Pwd", "default", TVariableType::btPassword);
  // The current value is made to differ from the default, so the result shows that an append
  // builds on the former.
  pwd->SetAsString("current");
  channel->Taken();
  Local->AppendToVariable("Pwd", "-", Variant("more"));
  EXPECT_EQ(pwd->GetAsString(NewVariableAntiRecursion(), true), "current-more");
  auto messages = channel->Taken();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(VarToStr(messages[0].Value), "*****");
  Local->AppendToVariable("Unknown", ";", Variant("x"));  // nothing happens
}

// A text appended to is data, as every value stored is; it is a value from
// outside the project when either part was one.
TEST_F(NamespaceTest, AppendedTextIsDataFromOutsideWhenEitherPartIs) {
  struct Case {
    const char* existing;
    bool existingWritten;
    const char* appended;
    bool appendedWritten;
    bool written;
  };
  const Case cases[] = {
      {"50% done", true, "!", false, true},
      {"50% done", true, "%Other%", false, true},
      {"Hi %Other%", false, "50% done", true, true},
      {"plain", false, "50% done", true, true},
      {"plain", false, "more %Other%", false, false},
  };
  for (const Case& c : cases) {
    // A new variable for every case, removed again at the end of the loop, so that no flag is
    // carried over from the case before.
    auto v = AddVar(Local, "Text", "", TVariableType::btString);
    // The two calls store the same characters. SetVariableText also marks them as written text,
    // which SetVariableValue does not do.
    if (c.existingWritten)
      Local->SetVariableText("Text", c.existing);
    else
      Local->SetVariableValue("Text", Variant(c.existing));
    Local->AppendToVariable("Text", "", Variant(c.appended), c.appendedWritten);
    EXPECT_EQ(v->GetAsString(), std::string(c.existing) + c.appended);
    // No variable named Other exists, so reading the value back unchanged shows that the stored
    // "%Other%" is not taken for a reference.
    EXPECT_EQ(Local->GetVariableValue("Text").ToString(), std::string(c.existing) + c.appended);
    EXPECT_TRUE(v.As<IVariableInternals>()->GetIsData()) << c.existing << " + " << c.appended;
    EXPECT_EQ(v.As<IVariableInternals>()->GetIsWrittenText(), c.written) << c.existing << " + " << c.appended;
    Local->RemoveVariable("Text");
  }
  auto pwd = AddVar(Local, "Pwd", "", TVariableType::btPassword);
  Local->AppendToVariable("Pwd", "", Variant("a%b"), true);
  EXPECT_TRUE(pwd.As<IVariableInternals>()->GetIsData());  // a value set into a password is data
}

// A value handed over before the reset stands in for its variable's
// default at every reset: defaults made from it read it, as written
// (quotes, "%" and "$(" in it are characters), at any depth.
TEST_F(NamespaceTest, AHandedValueStandsInForItsDefaultAtEveryReset) {
  AddVar(Project, "ConnStr", "user:%Pw%@host", TVariableType::btString);
  AddVar(Project, "UserUrl", "%User%@host", TVariableType::btString);
  AddVar(Project, "Deeper", "<%UserUrl%>", TVariableType::btString);
  AddVar(Project, "Pw", "", TVariableType::btPassword);
  AddVar(Project, "User", "nobody", TVariableType::btString);
  // The second text combines quotes, a lone "%", an open "$(" and a reference to an existing
  // variable. Any of them would change the result or fail the reset if the handed text were
  // expanded.
  for (const std::string user : {"bob", "it's \"x\" 50% $(date %Pw%"}) {
    Project->HandVariableText("Pw", "p%w$(x\"q", true);
    Project->HandVariableText("User", user, true);
    // The second round shows that a reset does not use up the handed value: it takes the place of
    // the default again.
    for (int round = 0; round < 2; ++round) {
      Reset(Project);
      EXPECT_EQ(Project->GetVariable("User")->GetAsString(), user);
      EXPECT_EQ(Project->GetVariable("UserUrl")->GetAsString(), user + "@host");
      EXPECT_EQ(Project->GetVariable("Deeper")->GetAsString(), "<" + user + "@host>");
      EXPECT_EQ(Project->GetVariable("ConnStr")->GetAsString(), "user:p%w$(x\"q@host");
      EXPECT_TRUE(Project->GetVariable("User").As<IVariableInternals>()->GetIsWrittenText());
      EXPECT_EQ(Project->GetVariable("User").As<IVariableInternals>()->GetHandedText(), user);
    }
  }
  // A copy (a thread's clone) keeps what was handed over.
  TRef<IVariableNameSpace> clone = Project->ThreadSafeClone();
  Reset(clone);
  EXPECT_EQ(clone->GetVariable("UserUrl")->GetAsString(), "it's \"x\" 50% $(date %Pw%@host");
  // A value handed as a text (not as written) stays one at every reset, in
  // the namespace and in a copy (a thread's clone): read where it is used.
  AddVar(Project, "Nick", "bo", TVariableType::btString);
  Project->HandVariableText("User", "%Nick%", false);
  // The list, and with it the clone, is complete before the loop starts. The clone is therefore
  // taken after the handing and before either namespace is reset.
  for (const TRef<IVariableNameSpace>& ns : {TRef<IVariableNameSpace>(Project), Project->ThreadSafeClone()}) {
    Reset(ns);
    auto user = ns->GetVariable("User").As<IVariableInternals>();
    EXPECT_EQ(user->GetHandedText(), "%Nick%");
    EXPECT_FALSE(user->GetIsWrittenText());
  }
  // A value its type cannot take is refused when handed, and nothing is kept.
  auto count = AddVar(Project, "Count", "1", TVariableType::btInteger);
  // "abc" is no Integer. The error comes from this call and not from a later reset, and the empty
  // handed text below shows that the default stays in force.
  EXPECT_ANY_THROW(Project->HandVariableText("Count", "abc", true));
  EXPECT_FALSE(count.As<IVariableInternals>()->GetHandedText());
}

// The reset of a whole project reads only the locals whose defaults read
// nothing outside their namespace; the others wait for the reset of their
// group, after an earlier action may have set what they read.
TEST_F(NamespaceTest, ASelfContainedResetLeavesLocalsThatReadOutside) {
  AddVar(Project, "S", "abc", TVariableType::btString);
  auto l = AddVar(Local, "L", "", TVariableType::btInteger);
  auto a = AddVar(Local, "A", "a", TVariableType::btString);
  auto b = AddVar(Local, "B", "<%A%>", TVariableType::btString);
  auto c = AddVar(Local, "C", "%B%-%S%", TVariableType::btString);
  l->SetDefaultValue("%S%");  // added empty: an Integer cannot hold "%S%" as its value
  // Each text is moved away from its default, so the checks can tell a variable that was reset
  // from one that was left alone.
  a->SetAsString("set");
  b->SetAsString("set");
  c->SetAsString("set");
  Reset(Project);
  // A reads nothing and B reads A, so both are reset. C reads S in Project as well as B and is
  // left alone. L is left too, which is why nothing is raised although S holds "abc" and L is an
  // Integer.
  ASSERT_NO_THROW(Local->ResetSelfContainedVariables(ExpanderOf(Local), NewVariableAntiRecursion(), false));
  EXPECT_EQ(a->GetAsString(), "a");
  EXPECT_EQ(b->GetAsString(), "<a>");
  EXPECT_EQ(c->GetAsString(), "set");
  // The full reset does include L, and "abc" cannot become an Integer.
  EXPECT_ANY_THROW(Local->ResetVariables(ExpanderOf(Local), NewVariableAntiRecursion(), true, {}, true));
  Project->SetVariableValue("S", Variant("5"));
  // The last argument keeps the reset inside Local. If Project were reset as well, S would return
  // to "abc" and L would fail again. C now reads B and S: "<a>" and "5" give "<a>-5".
  Local->ResetVariables(ExpanderOf(Local), NewVariableAntiRecursion(), true, {}, true);
  EXPECT_EQ(l->GetAsVariant().ToInt64(), 5);
  EXPECT_EQ(c->GetAsString(), "<a>-5");
}

TEST_F(NamespaceTest, EnvironmentNamespaceKeepsNamesThatDifferOnlyInCase) {
  auto env = NewNamespace("Environment", TVariableScope::vtEnvironment);
  // In the other scopes the second of these adds would replace the first. Here both stay, as
  // separate variables with separate values.
  auto upper = env->AddVariable("KESTRO_TEST_CASE", "", TVariableType::btString, "", "U", false, false, false, "", "");
  auto lower = env->AddVariable("kestro_test_case", "", TVariableType::btString, "", "l", false, false, false, "", "");
  EXPECT_EQ(env->GetCount(), 2);
  EXPECT_EQ(env->GetVariable("kestro_test_case"), lower);
  EXPECT_EQ(env->GetVariable("KESTRO_TEST_CASE"), upper);
  EXPECT_EQ(env->GetVariable("Kestro_Test_Case"), upper);  // no exact match: the first one added
  EXPECT_EQ(lower->GetAsString(), "l");
  EXPECT_EQ(upper->GetAsString(), "U");
  // The removal takes the exact match and leaves the lower-case variable, which then answers to
  // the mixed-case name on the next line.
  env->RemoveVariable("KESTRO_TEST_CASE");
  EXPECT_EQ(env->GetVariable("Kestro_Test_Case"), lower);
  Platform::TProcessEnvironment::Remove("KESTRO_TEST_CASE");
  // RemoveVariable above took just the upper-case name out of the namespace, so both spellings are
  // cleared from the process by hand.
  Platform::TProcessEnvironment::Remove("kestro_test_case");
}

}  // namespace
}  // namespace Kestro::Core::Testing
