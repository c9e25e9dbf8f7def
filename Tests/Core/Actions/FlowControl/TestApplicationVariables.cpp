// The application instance's variables: the Application namespace by name,
// the reader hook for new projects, and what a reset of the variables puts
// back (persistent values, named objects).
#include <gtest/gtest.h>

#include <atomic>

#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// A named project object that counts its resets.
class TCountingObject : public TInterfacedObject, public IProjectObject {
 public:
  std::string Get_Category() override { return "ListObject"; }
  std::string Get_Name() override { return "Counted"; }
  void Set_Name(const std::string&) override {}
  void Reset() override { ++Resets; }
  std::atomic<int> Resets{0};
};

struct TLoaded {
  TTempFolder Dir;
  TRef<IQXApplicationInstance> App;
  TRef<IQXApplicationVariables> Vars;
  TRef<TCountingObject> Object = MakeObject<TCountingObject>();

  TLoaded() {
    EnsureFlowEnvironment();
    const std::string file = Dir.File("p.rvp5");
    {
      TRef<IQXApplicationInstance> maker = NewApplicationInstance(false);
      maker->NewProject();
      maker->GetProject()->GetVariables()->AddVariable("P", "", TVariableType::btString, "", "default", false, false,
                                                      /*isPersistent=*/true, "", "");
      EXPECT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(maker->GetProject(), file, nullptr));
    }
    App = NewApplicationInstance(false);
    EXPECT_TRUE(App->LoadProject(file, TProjectLogMode::DontLoad, nullptr, false, nullptr));
    Vars = App.As<IQXApplicationVariables>();
    App->GetProject().As<IGetProjectObjListPriv>()->GetProjectObjList()->AddObject(TRef<IProjectObject>(Object));
  }
  std::string Value(const std::string& name) { return VarToStr(App->GetVariableNameSpace()->GetVariableValue(name)); }
};

}  // namespace

TEST(ApplicationVariables, DefaultsAndValuesByName) {
  TLoaded t;
  ASSERT_TRUE(t.Vars);
  EXPECT_EQ(t.Vars->GetVariableDefaultValue("PROJECTDIR"), t.Dir.Path());
  t.Vars->SetApplicationVariableDefaultValue("PROJECTDIR", "/elsewhere");
  EXPECT_EQ(t.Vars->GetVariableDefaultValue("PROJECTDIR"), "/elsewhere");
  EXPECT_EQ(t.Value("PROJECTDIR"), t.Dir.Path());  // the value is not touched
  t.Vars->SetApplicationVariable("PROJECTDIR", Variant("/now"));
  EXPECT_EQ(t.Value("PROJECTDIR"), "/now");
  // An unknown name gets no default and reads as empty.
  t.Vars->SetApplicationVariableDefaultValue("NO_SUCH_VARIABLE", "x");
  EXPECT_EQ(t.Vars->GetVariableDefaultValue("NO_SUCH_VARIABLE"), "");
  t.Vars->SetProjectApplicationVars("/a/b/c.rvx5");
  EXPECT_EQ(t.Value("PROJECTDIR"), "/a/b");
  EXPECT_EQ(t.Value("PROJECTFILE"), "c");
  EXPECT_EQ(t.Vars->GetVariableDefaultValue("RVPROJECTEXT"), ".rvx5");
}

TEST(ApplicationVariables, ANewProjectTakesTheInstancesFileName) {
  TLoaded t;
  TRef<IQXProject> made = TCoreIoC::Resolve<IQXProject>();
  t.Vars->ProjectObjectCreated(made.As<ISerializable>());
  EXPECT_EQ(made->GetFileName(), t.App->GetProjectFileName());
  // Other objects are left alone.
  t.Vars->ProjectObjectCreated(nullptr);
}

// A reset puts the persistent variables back at their stored values and
// empties the named objects; both forms of the reset do.
TEST(ApplicationVariables, ResetsReloadPersistentValuesAndResetObjects) {
  TLoaded t;
  TRef<IQXProject> project = t.App->GetProject();
  TRef<IVariable> p = project->GetVariables()->GetVariable("P");
  ASSERT_TRUE(p);
  p->SetAsString("kept");
  project->ProjectInfoUpdatePersistentVariables(project->GetVariables());
  p->SetAsString("changed during a run");
  t.App->ResetVariables();
  EXPECT_EQ(t.Value("P"), "kept");
  EXPECT_EQ(t.Object->Resets, 1);
  p->SetAsString("changed again");
  t.App->ResetNonProxyVariables();
  EXPECT_EQ(t.Value("P"), "kept");
  EXPECT_EQ(t.Object->Resets, 2);
}
