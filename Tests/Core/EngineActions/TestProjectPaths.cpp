// Paths of projects: a project loaded by a relative path gets absolute
// built-in paths, and values that actions use as paths take "\" as a folder
// separator (projects written on Windows spell them that way).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.IncludeProjectAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.SaveProjectAction.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

std::string Value(const TRef<IQXApplicationInstance>& app, const std::string& name) {
  return VarToStr(app->GetVariableNameSpace()->GetVariableValue(name));
}

// Runs the project loaded from `file` (by the name given).
std::string RunFile(const std::string& file, bool* result) {
  TTestProject p;
  p.App = NewApplicationInstance(false);
  // ASSERT macros need a void function, so a failed load is recorded here and the function carries
  // on.
  EXPECT_TRUE(p.App->LoadProject(file, TProjectLogMode::DontLoad, nullptr, false, nullptr));
  p.Project = p.App->GetProject();
  // RunProject gets the loaded project through p, so App, Project and Default must all come from
  // this one load.
  p.Default = p.Project->GetActionLists()->GetStartActionList();
  return RunProject(p, result);
}

}  // namespace

TEST(ProjectPaths, ARelativeProjectPathIsMadeAbsoluteWhenLoaded) {
  EnsureFlowEnvironment();
  TTempFolder dir;
  WriteProject(dir.File("p.rvp5"), [](const TRef<IQXProject>&) {});
  const std::string before = TPathUtils::GetCurrentDir();
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  // Relative names depend on the folder of the whole process. The guard is declared after dir, so
  // it is destroyed first: the process leaves the temporary folder before that is cleaned up, also
  // when an ASSERT returns early.
  TScopeExit back([&] { EXPECT_EQ(::chdir(before.c_str()), 0); });
  // For a folder /tmp/abc this gives "../abc/p.rvp5", which leaves the folder and enters it again.
  const std::string up = "../" + std::filesystem::path(dir.Path()).filename().string() + "/p.rvp5";
  for (const std::string& name : {std::string("p.rvp5"), std::string("./p.rvp5"), up}) {
    TRef<IQXApplicationInstance> app = NewApplicationInstance(false);
    ASSERT_TRUE(app->LoadProject(name, TProjectLogMode::DontLoad, nullptr, false, nullptr)) << name;
    // The comparison is on text, so "./" and "../abc/" must be gone from the stored name, not
    // merely lead to the same file.
    EXPECT_EQ(app->GetProjectFileName(), dir.File("p.rvp5")) << name;
    EXPECT_EQ(app->GetProject()->GetFileName(), dir.File("p.rvp5")) << name;
    EXPECT_EQ(Value(app, "PROJECTDIR"), dir.Path()) << name;
    EXPECT_EQ(Value(app, "RVPROJECT"), dir.File("p.rvp5")) << name;
  }
}

TEST(ProjectPaths, SaveProjectReadsBackslashesAsFolderSeparators) {
  EnsureFlowEnvironment();
  TTempFolder dir;
  // Made beforehand, so the result does not depend on whether saving creates missing folders.
  std::filesystem::create_directory(dir.File("out"));
  const std::string file = dir.File("host.rvp5");
  WriteProject(file, [](const TRef<IQXProject>& project) {
    auto save = AddTo<TQXSaveProjectAction>(StartRoot(project));
    save->SaveAs = true;
    // With the project in /tmp/abc this expands to /tmp/abc\out\copy.rvp5, which has to end up as
    // /tmp/abc/out/copy.rvp5.
    save->TargetPath = "%PROJECTDIR%\\out\\copy.rvp5";
  });
  bool result = false;
  const std::string lines = RunFile(file, &result);
  EXPECT_TRUE(result) << lines;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("out/copy.rvp5"))) << lines;
  // A backslash is a legal character in a POSIX file name, so an unconverted path would make one
  // oddly named file beside the temporary folder.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "\\out\\copy.rvp5"));
  EXPECT_TRUE(Has(lines, "Saved project file to " + dir.File("out/copy.rvp5"))) << lines;
}

TEST(ProjectPaths, IncludeProjectReadsBackslashesAsFolderSeparators) {
  EnsureFlowEnvironment();
  TTempFolder dir;
  std::filesystem::create_directory(dir.File("lib"));
  WriteProject(dir.File("lib/inc.rvp5"), [](const TRef<IQXProject>&) {});
  const std::string file = dir.File("host.rvp5");
  WriteProject(file, [](const TRef<IQXProject>& project) {
    // The included project is empty, so a successful run depends on finding and loading it.
    AddTo<TIncludeProjectAction>(StartRoot(project))->ProjectFile = "%PROJECTDIR%\\lib\\inc.rvp5";
  });
  bool result = false;
  const std::string lines = RunFile(file, &result);
  EXPECT_TRUE(result) << lines;
  EXPECT_TRUE(Has(lines, "Including Project: " + dir.File("lib/inc.rvp5"))) << lines;
}
