// The global namespace manager: the Environment namespace captured once and
// restored on reload, the built-in variables of Application and the two name
// tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceExpander.h"
#include "Core/Variables/VariablesTestSupport.h"

namespace Kestro::Core::Testing {
namespace {

using Platform::TProcessEnvironment;

// Each test gets its own manager, built from an explicit list of entries instead of the shared
// service, so what counts as the start environment is settled before the test body runs. The two
// KESTRO_TEST_ names also stand in the real process environment, because the tests check live
// reads and the write-back of a reload against it.
class GlobalNamespacesTest : public VariablesTest {
 protected:
  void SetUp() override {
    VariablesTest::SetUp();
    // Both names have to be set before Entries() is read below. Set later, they would be missing
    // from the captured values, and a reload would have no "bar" to put back.
    TProcessEnvironment::Set("KESTRO_TEST_GLOBAL", "bar");
    TProcessEnvironment::Set("KESTRO_TEST_EMPTY", "");
    // The manager is built over the process environment plus two entries
    // without a name before the "=" (a process environment may hold them),
    // which the C library's own calls cannot add.
    std::vector<std::string> entries = TProcessEnvironment::Entries();
    entries.push_back("=C:=C:\\work");
    entries.push_back("=::=::\\");
    Manager = MakeObject<TGlobalVariablesNamespaceManager>(entries);
  }
  // The process environment outlives a test, so the names are removed here. The base class is torn
  // down last, the reverse of the order in SetUp.
  void TearDown() override {
    TProcessEnvironment::Remove("KESTRO_TEST_GLOBAL");
    TProcessEnvironment::Remove("KESTRO_TEST_EMPTY");
    VariablesTest::TearDown();
  }

  TRef<TGlobalVariablesNamespaceManager> Manager;
};

TEST_F(GlobalNamespacesTest, NameTests) {
  // Case does not matter to either name test, as "errorcount" and "RvProject" show. RVVERSION and
  // SYSDIR are variables of Application too and are still not protected, so being built in is not
  // what decides it.
  const std::pair<const char*, bool> protectedNames[] = {
      {"errorcount", true}, {"RUNTYPE", true}, {"RvProject", true}, {"RVVERSION", false}, {"SYSDIR", false}};
  for (const auto& [name, expected] : protectedNames) EXPECT_EQ(IsProtectedVariable(name), expected) << name;
  const std::pair<const char*, bool> reserved[] = {
      {"LOCAL", true}, {"environment", true}, {"Application", true}, {"Project", true}, {"Parameters", false}};
  for (const auto& [name, expected] : reserved) EXPECT_EQ(IsReservedWord(name), expected) << name;
}

TEST_F(GlobalNamespacesTest, EnvironmentIsCapturedWithoutNamelessEntries) {
  const auto& captured = Manager->EnvironmentStartValues();
  // The two nameless entries part ways here: the start values keep the one for drive C and drop
  // "=::=::\". The captured list is therefore not a plain copy of the entries handed in.
  EXPECT_NE(std::find(captured.begin(), captured.end(), "=C:=C:\\work"), captured.end());
  EXPECT_EQ(std::find(captured.begin(), captured.end(), "=::=::\\"), captured.end());
  TRef<IVariableNameSpace> env = Manager->GetEnvironmentVariableNamespace();
  EXPECT_EQ(env->GetName(), "Environment");
  EXPECT_EQ(env->GetNameSpaceScope(), TVariableScope::vtEnvironment);
  TRef<IVariable> v = env->GetVariable("KESTRO_TEST_GLOBAL");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetGroupName(), "Environment");
  EXPECT_EQ(v->GetVariableType(), TVariableType::btString);
  EXPECT_EQ(v->GetAsString(), "bar");
  // The nameless entry that stays in the start values must not turn into a variable with an empty
  // name.
  for (const TRef<IVariable>& each : env->Variables()) EXPECT_FALSE(each->GetName().empty());
  // A name with an empty value keeps it.
  std::string value = "x";
  // The text starts as "x" so that the check below proves TryGet wrote the empty value. Its result
  // tells a name that is set but empty from one that is not set.
  EXPECT_TRUE(TProcessEnvironment::TryGet("KESTRO_TEST_EMPTY", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(env->GetVariable("KESTRO_TEST_EMPTY"));
}

TEST_F(GlobalNamespacesTest, ReloadPutsTheCapturedEnvironmentBack) {
  // The reload is applied to a clone, the form in which an application instance holds the
  // namespace.
  TRef<IVariableNameSpace> env = Manager->GetEnvironmentVariableNamespace()->ThreadSafeClone();
  TRef<IVariable> linked = MakeObject<TVariable>();
  linked->SetName("KESTRO_TEST_GLOBAL");
  // With this flag on, the text set next also lands in the process environment under the
  // variable's name. The environment changes although nothing is written through env.
  linked->SetMakeEnv(true);
  linked->SetAsString("x");
  EXPECT_EQ(TProcessEnvironment::Get("KESTRO_TEST_GLOBAL"), "x");
  EXPECT_EQ(env->GetVariable("KESTRO_TEST_GLOBAL")->GetAsString(), "x");  // reads the live environment
  TProcessEnvironment::Set("KESTRO_TEST_ADDED_LATER", "1");

  // The reload works from the start values: "bar" returns to both the process and the namespace. A
  // name that was not captured gets no variable.
  Manager->ReloadEnvironmentVariables(env);
  EXPECT_EQ(TProcessEnvironment::Get("KESTRO_TEST_GLOBAL"), "bar");
  EXPECT_EQ(env->GetVariable("KESTRO_TEST_GLOBAL")->GetAsString(), "bar");
  EXPECT_FALSE(env->GetVariable("KESTRO_TEST_ADDED_LATER"));
  EXPECT_EQ(TProcessEnvironment::Get("KESTRO_TEST_ADDED_LATER"), "1");  // names added since stay
  // TearDown removes just the two names of SetUp, so this one has to be dropped here.
  TProcessEnvironment::Remove("KESTRO_TEST_ADDED_LATER");
}

TEST_F(GlobalNamespacesTest, BuiltInVariablesAndTheirTypes) {
  TRef<IVariableNameSpace> app = Manager->GetSystemVariableNamespace();
  EXPECT_EQ(app->GetName(), "Application");
  EXPECT_EQ(app->GetNameSpaceScope(), TVariableScope::vtSystem);
  // Type is checked on the variant and Text on its string form, so a Boolean is expected as "True"
  // or "False" and an integer as its digits.
  struct Row {
    const char* Name;
    TVarType Type;
    std::string Text;
  };
  char cwd[4096];
  // A fatal check, because the table below builds a string from this buffer, which holds nothing
  // usable if the call fails.
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // Values that depend on the machine are worked out in place. RVISELEVATED is an integer, -1 for
  // effective user id 0 and 0 for others, while IS64BITOS is a Boolean taken from the pointer size
  // of the test program.
  const Row rows[] = {
      {"ISINTERACTIVE", varBoolean, "True"},
      {"ISINCLUDEDPROJECT", varBoolean, "False"},
      {"ISAUTORUN", varBoolean, "False"},
      {"ISCONSOLE", varBoolean, "False"},
      {"ERRORCOUNT", varInteger, "0"},
      {"IGNOREDERRORS", varInteger, "0"},
      {"RVRUNERRORS", varInteger, "0"},
      {"RVIGNOREDRUNERRORS", varInteger, "0"},
      {"RUNTYPE", varInteger, "0"},
      {"RVISELEVATED", varInteger, ::geteuid() == 0 ? "-1" : "0"},
      {"IS64BITOS", varBoolean, sizeof(void*) == 8 ? "True" : "False"},
      {"RVVERSION", varUString, "5.0.0.0"},
      {"DOSCMD", varUString, "/bin/sh"},
      {"SYSDIR", varUString, "/usr/bin"},
      {"RVSTARTINGDIR", varUString, cwd},
      {"RUNVALEDIR", varUString, TPathUtils::GetAppPath()},
      {"RVPROJECT", varUString, ""},
      {"PROJECTDIR", varUString, ""},
  };
  for (const auto& row : rows) {
    TRef<IVariable> v = app->GetVariable(row.Name);
    ASSERT_TRUE(v) << row.Name;
    EXPECT_EQ(v->GetVariableScope(), TVariableScope::vtSystem) << row.Name;
    EXPECT_EQ(v->GetAsVariant().VarType(), row.Type) << row.Name;
    EXPECT_EQ(v->GetAsString(), row.Text) << row.Name;
  }
  // The table covers 18 of the 29 variables, so the count catches one added or lost outside it.
  // The reload test and the option text test expect the same number and have to change with it.
  EXPECT_EQ(app->GetCount(), 29);
  EXPECT_EQ(app->GetVariable("SYSDIR")->GetGroupName(), "System");
  EXPECT_EQ(app->GetVariable("SYSDIR")->GetComment(), "The Windows System Directory, eg. \"D:\\WINNT\\System32\"");
  EXPECT_EQ(app->GetVariable("RVVERSION")->GetComment(), "The version of Runvale this project is running under");
}

TEST_F(GlobalNamespacesTest, ReloadSystemVariablesRestoresTheInitialValues) {
  TRef<IVariableNameSpace> clone = Manager->GetSystemVariableNamespace()->ThreadSafeClone();
  clone->SetVariableValue("RVPROJECT", Variant("/work/p.rvp5"));
  clone->SetVariableValue("ERRORCOUNT", Variant(int32_t(3)));
  // The writes above went to the clone alone: the manager's own RVPROJECT is still empty, so a
  // clone shares no variables with it.
  EXPECT_EQ(VarToStr(Manager->GetSystemVariableNamespace()->GetVariableValue("RVPROJECT")), "");
  Manager->ReloadSystemVariables(clone);
  EXPECT_EQ(VarToStr(clone->GetVariableValue("RVPROJECT")), "");
  EXPECT_EQ(VarToStr(clone->GetVariableValue("ERRORCOUNT")), "0");
  // The count shows that the reload neither drops variables nor adds them a second time.
  EXPECT_EQ(clone->GetCount(), 29);
}

TEST_F(GlobalNamespacesTest, ServiceIsOneSharedManager) {
  TRef<IGlobalVariableNameSpaceManager> a = TCoreGlobalVariableNamespaceManager::Service();
  TRef<IGlobalVariableNameSpaceManager> b = TCoreGlobalVariableNamespaceManager::Service();
  EXPECT_EQ(a, b);
  a->Lock();
  a->Unlock();
  // A chain as application instances build it: project -> Application clone
  // -> Environment clone.
  TRef<IVariableNameSpace> env = a->GetEnvironmentVariableNamespace()->ThreadSafeClone();
  TRef<IVariableNameSpace> app = a->GetSystemVariableNamespace()->ThreadSafeClone();
  app->SetParentNamespace(env);
  TRef<IVariableNameSpace> project = NewNamespace("Project", TVariableScope::vtProject, app);
  // The first look-up has no namespace name and finds ERRORCOUNT one level up. The second names
  // Environment and has to walk two levels, past Application, to reach it.
  EXPECT_TRUE(project->ResolveVariable("ERRORCOUNT"));
  EXPECT_TRUE(project->ResolveVariable("Environment", "PATH"));
}

TEST_F(GlobalNamespacesTest, OptionTextsExpandAgainstTheGlobalNamespaces) {
  // The shared manager, as option texts see it.
  TRef<IGlobalVariableNameSpaceManager> shared = TCoreGlobalVariableNamespaceManager::Service();
  auto expander = MakeObject<TGlobalNamespaceExpander>();
  EXPECT_EQ(expander->ExpandGlobal("", true, false), "");
  std::string path = TProcessEnvironment::Get("PATH");
  // One text draws on both namespaces: ERRORCOUNT and DOSCMD come from Application, PATH from
  // Environment. The brackets and bars between the references are copied as they are.
  EXPECT_EQ(expander->ExpandGlobal("[%ERRORCOUNT%|%DOSCMD%|%PATH%]", true, false), "[0|/bin/sh|" + path + "]");
  EXPECT_EQ(expander->ExpandGlobal("%RUNTYPE%", true, true), "0");
  std::vector<TGlobalVariableInfo> all = expander->GetGlobalVariables();
  // Only a lower bound is possible: the 29 built-in variables are certain, while the number of
  // environment variables differs by machine. The built-in ones come first in the list.
  ASSERT_GE(all.size(), 29u);
  EXPECT_EQ(all.front().Scope, TVariableScope::vtSystem);
  EXPECT_EQ(all.back().Scope, TVariableScope::vtEnvironment);
  // Without this flag the loop would also pass if PATH were missing from the list.
  bool sawPath = false;
  for (const auto& info : all)
    if (info.Name == "PATH") {
      sawPath = true;
      EXPECT_EQ(info.TypeName, "String");
    }
  EXPECT_TRUE(sawPath);
}

}  // namespace
}  // namespace Kestro::Core::Testing
