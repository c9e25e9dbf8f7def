// Save Project and Include Project run through the run engine against
// project files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Parameters.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.DefineVariableAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetVariableAction.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.DelayAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.IncludeProjectAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.RunActionListAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.SaveProjectAction.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/Stepping/Kestro.Core.Stepping.LoadRules.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

void EnsureEnvironment() {
  EnsureFlowEnvironment();
  static std::once_flag once;
  std::call_once(once, [] {
    Actions::SetVariable::RegisterAction();
    Actions::DefineVariable::RegisterAction();
  });
}

// Breaks the run before the first action of the start list.
void BreakAtFirstAction(TProjectRunner& runner, TTestProject& p) {
  TRef<IQXAction> first = p.Default->GetRootAction()->GetChildAction(0);
  first->CreateBreakPoint();
  first->GetBreakPoint()->SetEnabled(true);
  runner.ProjectTask()->SetEnableBreakPoints(true);
}

// Pumps until the run announced its next action `n` times in all (each
// time it waits for the user).
void PumpUntilPaused(TProjectRunner& runner, TChannelRecorder& rec, int n) {
  auto paused = [&] {
    int count = 0;
    for (const std::string& l : rec.Lines()) count += l.rfind("1421", 0) == 0;
    return count;
  };
  while (paused() < n) runner.WaitAndPump(10);
}

void Define(const TRef<IQXProject>& project, const std::string& name, const std::string& value = "") {
  project->GetVariables()->AddVariable(name, "", TVariableType::btString, "", value, false, false, false, "", "");
}

TRef<TSetVariableAction> AddSet(const TRef<IQXAction>& parent, const std::string& name, const std::string& value) {
  auto a = AddTo<TSetVariableAction>(parent);
  a->VariableName = name;
  a->NewValue = value;
  return a;
}

// Makes the test project the one loaded from `file`.
void LoadInto(TTestProject& p, const std::string& file) {
  p.App = NewApplicationInstance(false);
  ASSERT_TRUE(p.App->LoadProject(file, TProjectLogMode::DontLoad, nullptr, false, nullptr));
  p.Project = p.App->GetProject();
  p.Default = p.Project->GetActionLists()->GetStartActionList();
}

}  // namespace

// --- Save Project ------------------------------------------------------------------------------

TEST(SaveProject, CopyNeedsATextFormatExtensionAndAName) {
  EnsureEnvironment();
  TTempFolder dir;
  struct TCase {
    std::string target;
    const char* error;  // empty: saved
  };
  const TCase cases[] = {
      {dir.File("out.RVP5"), "Error : The project file extension must be either .rvp5 or .rvz5"},
      {dir.File("out.rvx5"), "Error : The project file extension must be either .rvp5 or .rvz5"},
      {"", "Project Save Path is empty"},
      {dir.File("copy.rvp5"), ""},
      {dir.File("copy.rvz5"), ""},
  };
  for (const TCase& c : cases) {
    TTestProject p;
    auto save = AddTo<TQXSaveProjectAction>(Root(p));
    save->SaveAs = true;
    save->TargetPath = c.target;
    p.Add("after");
    bool result = false;
    std::string lines = RunProject(p, &result);
    if (*c.error) {
      EXPECT_FALSE(result) << c.target;
      EXPECT_TRUE(Has(lines, std::string("1423 Status Error ") + c.error)) << lines;
      EXPECT_FALSE(!c.target.empty() && std::filesystem::exists(c.target)) << c.target;
      continue;
    }
    EXPECT_TRUE(result) << lines;
    EXPECT_TRUE(Has(lines, "1423 Status Success Saved project file to " + c.target)) << lines;
    EXPECT_EQ(save->GetFormattedDescription(), "Save copy of project as " + c.target);
    // The copy reads back with the actions it had.
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(c.target)->LoadFromFile(c.target);
    TRef<IQXAction> first = StartRoot(back)->GetChildAction(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetActionTypeID(), save->GetActionTypeID());
  }
}

// In place the project keeps its own format and its information file is
// written; a copy leaves that file alone.
TEST(SaveProject, InPlaceKeepsTheFormatAndWritesTheInformationFile) {
  EnsureEnvironment();
  TTempFolder dir;
  const std::string file = dir.File("host.rvx5");
  WriteProject(file, [](const TRef<IQXProject>& project) {
    AddTo<TQXSaveProjectAction>(StartRoot(project));
  });
  TTestProject p;
  LoadInto(p, file);
  const std::string info = p.Project->GetProjectInfoFilename();
  std::filesystem::remove(info);
  p.Add("added at run time");
  bool result = false;
  std::string lines = RunProject(p, &result);
  EXPECT_TRUE(result) << lines;
  EXPECT_TRUE(Has(lines, "Saved project file to " + file)) << lines;
  // Still XML (in the default file encoding, UTF-16), now with the action
  // added before the run.
  std::string xmlRoot;
  for (char ch : std::string("<runvale>")) xmlRoot += std::string(1, ch) + '\0';
  EXPECT_NE(ReadBytes(file).find(xmlRoot), std::string::npos);
  EXPECT_EQ(StartRoot(TProjectReaderFactory::CreateReader(file)->LoadFromFile(file))->GetChildActionCount(), 2);
  EXPECT_TRUE(std::filesystem::exists(info)) << info;

  // The application instance saves through the same writers and can attach
  // the project to the new file.
  const std::string moved = dir.File("moved.rvp5");
  EXPECT_TRUE(p.App->SaveProject(moved, true));
  EXPECT_EQ(p.App->GetProjectFileName(), moved);
  EXPECT_EQ(p.Project->GetFileName(), moved);
  EXPECT_EQ(VarToStr(p.App->GetVariableNameSpace()->GetVariableValue("RVPROJECT")), moved);
  EXPECT_EQ(StartRoot(TProjectReaderFactory::CreateReader(moved)->LoadFromFile(moved))->GetChildActionCount(), 2);
}

TEST(SaveProject, AWriteFailureIsReported) {
  EnsureEnvironment();
  TTempFolder dir;
  TTestProject p;
  auto save = AddTo<TQXSaveProjectAction>(Root(p));
  save->SaveAs = true;
  save->TargetPath = dir.File("no-such-folder/copy.rvp5");
  bool result = true;
  std::string lines = RunProject(p, &result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(Has(lines, "1423 Status Error An error occured saving the project file to " + save->TargetPath + ":"))
      << lines;
}

// --- Include Project ---------------------------------------------------------------------------

namespace {

struct TIncludeFixture {
  TTempFolder Dir;
  TTestProject Host;
  std::string HostFile;

  TIncludeFixture() {
    EnsureEnvironment();
    HostFile = Dir.File("host.rvp5");
  }
  // Saves the host (with what the test added) and reloads it, so that it
  // has a file name of its own.
  void SaveAndLoadHost(const std::function<void(const TRef<IQXProject>&)>& fill) {
    WriteProject(HostFile, fill);
    LoadInto(Host, HostFile);
  }
  TRef<TIncludeProjectAction> Include(const TRef<IQXProject>& project, const std::string& file) {
    auto a = AddTo<TIncludeProjectAction>(StartRoot(project));
    a->ProjectFile = file;
    return a;
  }
};

}  // namespace

TEST(IncludeProject, SharedVariablesAreTheHostsOwn) {
  TIncludeFixture f;
  const std::string inc = f.Dir.File("inc.rvp5");
  WriteProject(inc, [](const TRef<IQXProject>& project) {
    Define(project, "X", "1");
    AddSet(StartRoot(project), "X", "7");
    AddSet(StartRoot(project), "Caller", "%RVCALLINGPROJECT%");
    auto define = AddTo<TQXDefineVariableAction>(StartRoot(project));
    define->QXVariable = "Made";
    define->DefaultValue = "there";
  });
  const std::string before = ReadBytes(inc);
  f.SaveAndLoadHost([&](const TRef<IQXProject>& project) {
    Define(project, "X", "0");
    Define(project, "Caller");
    f.Include(project, inc);
  });
  bool result = false;
  std::string lines = RunProject(f.Host, &result);
  EXPECT_TRUE(result) << lines;
  EXPECT_TRUE(Has(lines, "1423 Status Information Including Project: " + inc)) << lines;
  EXPECT_TRUE(Has(lines, "1423 Status Success Included project successfully run")) << lines;
  EXPECT_EQ(VariableText(f.Host, "X"), "7");
  EXPECT_EQ(VariableText(f.Host, "Caller"), f.HostFile);
  // A variable defined at run time in the included project is the host's now.
  EXPECT_EQ(VariableText(f.Host, "Made"), "there");
  // The included file is left as it was.
  EXPECT_EQ(ReadBytes(inc), before);
}

// An included project whose list holds no action but depends on others runs
// them (enabled ones only), as it does before a list with actions.
TEST(IncludeProject, ListOfDependenciesOnlyRunsThem) {
  TIncludeFixture f;
  const std::string inc = f.Dir.File("inc.rvp5");
  WriteProject(inc, [](const TRef<IQXProject>& project) {
    Define(project, "X", "1");
    Define(project, "Y", "1");
    auto lists = project->GetActionLists();
    TRef<ITarget> stage = lists->AddNewActionList("Stage");
    TRef<ITarget> off = lists->AddNewActionList("Off");
    AddSet(stage->GetRootAction(), "X", "7");
    AddSet(off->GetRootAction(), "Y", "7");
    TRef<ITarget> start = lists->GetStartActionList();
    start->GetDependencies()->Add(stage->GetTargetID(), nullptr, false, true);
    start->GetDependencies()->Add(off->GetTargetID(), nullptr, false, false);
  });
  f.SaveAndLoadHost([&](const TRef<IQXProject>& project) {
    Define(project, "X", "0");
    Define(project, "Y", "0");
    f.Include(project, inc);
  });
  bool result = false;
  std::string lines = RunProject(f.Host, &result);
  EXPECT_TRUE(result) << lines;
  EXPECT_FALSE(Has(lines, "has no runnable actions")) << lines;
  // The included list starts after its dependency ended.
  EXPECT_TRUE(Has(lines, "1415 ListEnd Stage result=1\n1414 ListStart Default ")) << lines;
  EXPECT_FALSE(Has(lines, "Variable Y set to")) << lines;
  EXPECT_EQ(VariableText(f.Host, "X"), "7");
}

// Without sharing, parameters set the included project's variables or are
// passed to the named list's parameters; out variables come back.
TEST(IncludeProject, ParametersAndOutVariablesWithoutSharing) {
  for (bool failIfUndefined : {false, true}) {
    TIncludeFixture f;
    const std::string inc = f.Dir.File("inc.rvp5");
    WriteProject(inc, [](const TRef<IQXProject>& project) {
      Define(project, "V");
      TRef<ITarget> sub = project->GetActionLists()->AddNewActionList("Sub");
      sub->GetParameters()->AddNewParameter("P");
      AddSet(sub->GetRootAction(), "Seen", "%V%/%P%");
      Define(project, "Seen");
    });
    f.SaveAndLoadHost([&](const TRef<IQXProject>& project) {
      Define(project, "Back");
      Define(project, "Who");
      AddSet(StartRoot(project), "Who", "host");
      auto a = f.Include(project, inc);
      a->ShareHostVariableNameSpace = false;
      a->RunActionList = "Sub";
      a->LogParameters = true;
      a->FailIfUndefinedVars = failIfUndefined;
      a->GetParameters()->Add("V", "%Who%", "");
      a->GetParameters()->Add("P", "passed", "Back");
      a->GetParameters()->Add("Nope", "x", "");
    });
    bool result = false;
    std::string lines = RunProject(f.Host, &result);
    EXPECT_TRUE(Has(lines, "1423 Status Information [V] set to [host]")) << lines;
    if (failIfUndefined) {
      EXPECT_FALSE(result) << lines;
      EXPECT_TRUE(Has(lines, "1423 Status Error Error - Variable : [Nope] does not exist in the included project"))
          << lines;
      continue;
    }
    EXPECT_TRUE(result) << lines;
    EXPECT_TRUE(Has(lines, "1423 Status Warning Warning -  Variable : [Nope] does not exist in the included project"))
        << lines;
    EXPECT_TRUE(Has(lines, "Variable Seen set to: host/passed")) << lines;
    EXPECT_TRUE(Has(lines, "1423 Status Success Out variable [Back] was set to [passed].")) << lines;
    EXPECT_EQ(VariableText(f.Host, "Back"), "passed");
  }
}

TEST(IncludeProject, RefusesRecursionAndReportsBadFilesAndLists) {
  TIncludeFixture f;
  const std::string empty = f.Dir.File("empty.rvp5");
  WriteProject(empty, [](const TRef<IQXProject>&) {});
  const std::string back = f.Dir.File("back.rvp5");  // includes the host again
  WriteProject(back, [&](const TRef<IQXProject>& project) { f.Include(project, f.HostFile); });
  const std::string damaged = f.Dir.File("damaged.rvp5");
  std::ofstream(damaged) << "project\nbegin\n  target\n";
  struct TCase {
    std::string file;
    std::string list;
    bool result;
    std::string message;
  };
  const std::string recursion =
      "1423 Status Error Recursion detected, a project cannot include itself. Use Run Action List to run a different "
      "target.";
  const TCase cases[] = {
      {f.HostFile, "", false, recursion},
      // Through a relative path and another project that includes the host.
      {"%PROJECTDIR%/./host.rvp5", "", false, recursion},
      {back, "", false, recursion},
      {f.Dir.File("missing.rvp5"), "", false, "1423 Status Error Project Load Failed : "},
      {damaged, "", false, "1423 Status Error Project Load Failed : "},
      {empty, "Nope", false, "1423 Status Error Action List [Nope] not found in project"},
      {empty, "", true, "1423 Status Warning Action List [Default] has no runnable actions"},
      {"", "", false, "1423 Status Error Project is empty"},
  };
  for (const TCase& c : cases) {
    TIncludeFixture g;
    g.HostFile = f.HostFile;
    g.SaveAndLoadHost([&](const TRef<IQXProject>& project) {
      auto a = g.Include(project, c.file);
      a->RunActionList = c.list;
    });
    bool result = !c.result;
    std::string lines = RunProject(g.Host, &result);
    EXPECT_EQ(result, c.result) << c.file << "\n" << lines;
    EXPECT_TRUE(Has(lines, c.message)) << c.file << "\n" << lines;
  }
}

// A host without a hook to open projects still steps into an included
// project: it gets an instance of its own.
TEST(IncludeProject, StepIntoWithoutAnOpenHookLoadsTheProjectItself) {
  TIncludeFixture f;
  const std::string inc = f.Dir.File("inc.rvp5");
  WriteProject(inc, [](const TRef<IQXProject>& project) { AddSet(StartRoot(project), "X", "5"); });
  f.SaveAndLoadHost([&](const TRef<IQXProject>& project) {
    Define(project, "X");
    f.Include(project, inc);
  });
  TChannelRecorder rec(f.Host.App->GetActionMessageChannel());
  TTestHost host(f.Host);
  BreakAtFirstAction(host.Runner, f.Host);
  host.Runner.ResetForRun();
  // Break at the Include Project action, step into the included project,
  // then run the rest.
  host.Runner.Run();
  PumpUntilPaused(host.Runner, rec, 1);
  host.Runner.StepInto();
  PumpUntilPaused(host.Runner, rec, 2);
  host.Runner.Run();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_FALSE(Has(lines, "Failed to load project")) << lines;
  EXPECT_TRUE(Has(lines, "Included project successfully run")) << lines;
  EXPECT_EQ(VariableText(f.Host, "X"), "5");
}

TEST(IncludeProject, ParametersRoundTripAndRenameAndSearch) {
  EnsureEnvironment();
  auto a = MakeObject<TIncludeProjectAction>();
  a->GetParameters()->Add("Name", "%Old% and $(old) but not %Older%", "old");
  TStringList renames;
  renames.Add("old=New");
  a->RenameVariableReference(renames);
  TRef<IProjectParameter> p = a->GetParameters()->GetParamByIndex(0);
  EXPECT_EQ(p->GetValue(), "%New% and $(New) but not %Older%");
  EXPECT_EQ(p->GetOutVariableName(), "New");
  std::vector<std::string> found;
  a->DoInternalSearch([](const std::string& t) { return t.find("New") != std::string::npos; },
                      [&](const std::string& prop, const std::string& text) { found.push_back(prop + "=" + text); });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], "Parameter.Value=%New% and $(New) but not %Older%");
  a->DoInternalReplace("parameter.VALUE", "%NEW% AND $(NEW) BUT NOT %OLDER%", "x", false);
  EXPECT_EQ(p->GetValue(), "x");
  a->DoInternalReplace("Parameter.Value", "X", "y", true);
  EXPECT_EQ(p->GetValue(), "x");

  // Older files: parameter lines, a continuation line replacing the value,
  // and a parameter whose value is held as lines.
  TStringList legacy;
  legacy.Add("A=1");
  legacy.Add("B=2");
  legacy.Add("two");
  auto b = MakeObject<TIncludeProjectAction>();
  b->SetLegacyParameters(legacy);
  b->Loaded();
  ASSERT_EQ(b->GetParameters()->Count(), 2);
  EXPECT_EQ(b->GetParameters()->GetParamByIndex(1)->GetValue(), "two");
  auto lp = MakeObject<TProjectParameter>();
  TStringList lines;
  lines.Add("first");
  lines.Add("second");
  lp->SetLegacyValue(lines);
  lp->Loaded();
  EXPECT_EQ(lp->GetValue(), "first\r\nsecond");
}

// A stop from the host while the included project runs ends both projects'
// lists at once.
TEST(IncludeProject, HostStopInsideTheIncludedProject) {
  TIncludeFixture f;
  const std::string inc = f.Dir.File("inc.rvp5");
  WriteProject(inc, [](const TRef<IQXProject>& project) {
    AddTo<TQXDelayAction>(StartRoot(project))->Delay = 3600000;
    AddSet(StartRoot(project), "X", "ran");
  });
  f.SaveAndLoadHost([&](const TRef<IQXProject>& project) {
    Define(project, "X");
    f.Include(project, inc);
  });
  f.Host.Add("after");
  TChannelRecorder rec(f.Host.App->GetActionMessageChannel());
  TTestHost host(f.Host);
  host.Runner.ResetForRun();
  host.Runner.Run();
  rec.WaitFor("1423 Status Information Delay 1 hour");
  host.Runner.Stop();
  host.PumpUntilCompleted();
  rec.WaitFor("1402");
  std::string lines = Join(rec.Lines());
  EXPECT_FALSE(host.Runner.RunResult()) << lines;
  EXPECT_TRUE(Has(lines, "1423 Status Error Included project reported a failure")) << lines;
  EXPECT_TRUE(Has(lines, "stopped=1")) << lines;
  EXPECT_FALSE(Has(lines, "Echo after")) << lines;
  EXPECT_NE(VariableText(f.Host, "X"), "ran");
}

namespace {

// An interactive host that opens the projects it is stepped into itself and
// keeps them afterwards (it does not take them back).
class TShowingRunner : public TProjectRunner {
 public:
  TRef<IQXApplicationInstance> Opened;
  bool Ready = false;
  // Each list's TargetID, object ID and root action object ID as loaded.
  std::vector<std::string> LoadedIDs;

  static std::vector<std::string> IDs(const TRef<IQXApplicationInstance>& app) {
    std::vector<std::string> ids;
    TRef<ITargetCollection> lists = app->GetProject()->GetActionLists();
    for (int32_t i = 0; i < lists->GetCount(); ++i) {
      TRef<ITarget> list = lists->GetListByIndex(i);
      ids.push_back(list->GetTargetID() + " " + list->GetObjectID() + " " + list->GetRootAction()->GetObjectID());
    }
    return ids;
  }

 protected:
  TRef<IQXApplicationInstance> DebuggerOnOpenProject(const std::string& file,
                                                     const TRef<IQXApplicationInstance>& parent, bool,
                                                     bool hookNamespace) override {
    Opened = NewApplicationInstance(false);
    Opened->LoadProject(file, TProjectLogMode::DontLoad, parent, hookNamespace, nullptr);
    LoadedIDs = IDs(Opened);
    return Opened;
  }
  bool DebuggerOnReleaseProject(const std::string&, const std::string&) override { return false; }
  void DebuggerOnProjectReady(const TRef<IQXApplicationInstance>& app) override { Ready = app == Opened; }
};

// Runs the host project with `runner`, stepping into its first action (the
// include); gives the run's messages.
std::string RunSteppingIntoTheInclude(TShowingRunner& runner, TTestProject& host) {
  TChannelRecorder rec(host.App->GetActionMessageChannel());
  int completed = 0;
  runner.Init(TRef<IStepper>(MakeObject<TStepper>()));
  runner.SetProject(host.App, host.Project);
  runner.SetOnCompleted([&](TProjectRunner&) { ++completed; });
  BreakAtFirstAction(runner, host);
  runner.ResetForRun();
  runner.Run();
  PumpUntilPaused(runner, rec, 1);
  runner.StepInto();
  PumpUntilPaused(runner, rec, 2);
  runner.Run();
  while (completed == 0) runner.WaitAndPump(50);
  rec.WaitFor("1402");
  return Join(rec.Lines());
}

}  // namespace

// Stepped into, the host opens the included project; a project the host
// keeps gets its own list identities back and no longer names the host as
// its parent.
TEST(IncludeProject, StepIntoThroughTheHostsOpenHook) {
  TIncludeFixture f;
  const std::string inc = f.Dir.File("inc.rvp5");
  WriteProject(inc, [](const TRef<IQXProject>& project) {
    TRef<ITarget> other = project->GetActionLists()->AddNewActionList("Other");
    AddSet(other->GetRootAction(), "X", "5");
    auto call = AddTo<TRunActionListAction>(StartRoot(project));
    call->SetActionListID(other->GetTargetID());
  });
  f.SaveAndLoadHost([&](const TRef<IQXProject>& project) {
    Define(project, "X");
    f.Include(project, inc);
  });
  TShowingRunner runner;
  const std::string lines = RunSteppingIntoTheInclude(runner, f.Host);
  EXPECT_TRUE(runner.RunResult()) << lines;
  EXPECT_TRUE(Has(lines, "Included project successfully run")) << lines;
  EXPECT_EQ(VariableText(f.Host, "X"), "5");
  ASSERT_TRUE(runner.Opened);
  EXPECT_TRUE(runner.Ready);
  EXPECT_FALSE(runner.Opened->GetParent());
  EXPECT_EQ(TShowingRunner::IDs(runner.Opened), runner.LoadedIDs);
  TRef<ITargetCollection> lists = runner.Opened->GetProject()->GetActionLists();
  // With its own identities back, the call in the kept project names the "Other" list by that list's ID.
  auto* call = dynamic_cast<TRunActionListAction*>(
      lists->GetStartActionList()->GetRootAction()->GetChildAction(0)->GetObjectImplmentation());
  ASSERT_TRUE(call);
  EXPECT_EQ(call->GetActionListID(), lists->GetListByName("Other")->GetTargetID());
  runner.Shutdown();
}

// A host that keeps the project it opened for an include gets it back with
// its own defaults: the parameters passed stand in for them during the
// include only.
TEST(IncludeProject, AProjectTheHostKeepsResetsToItsOwnDefaultsAfterwards) {
  TIncludeFixture f;
  const std::string inc = f.Dir.File("inc.rvp5");
  WriteProject(inc, [](const TRef<IQXProject>& project) {
    Define(project, "V", "own");
    Define(project, "Made", "<%V%>");
    Define(project, "Seen");
    AddSet(StartRoot(project), "Seen", "%Made%");
  });
  f.SaveAndLoadHost([&](const TRef<IQXProject>& project) {
    auto a = f.Include(project, inc);
    a->ShareHostVariableNameSpace = false;
    a->GetParameters()->Add("V", "passed", "");
  });
  TShowingRunner runner;
  const std::string lines = RunSteppingIntoTheInclude(runner, f.Host);
  EXPECT_TRUE(runner.RunResult()) << lines;
  EXPECT_TRUE(Has(lines, "Variable Seen set to: <passed>")) << lines;
  ASSERT_TRUE(runner.Opened);
  runner.Opened->ResetNonProxyVariables();
  TRef<IVariableNameSpace> kept = runner.Opened->GetVariableNameSpace();
  EXPECT_EQ(VarToStr(kept->GetVariableValue("V")), "own");
  EXPECT_EQ(VarToStr(kept->GetVariableValue("Made")), "<own>");
  runner.Shutdown();
}

// An included project that loaded in part is refused for any host, each
// part named with the included file and line, and noted for the host; a
// host that runs what loaded gets the parts as warnings, and the run.
TEST(IncludeProject, AProjectReadInPartIsRefusedUnlessTheHostRunsWhatLoaded) {
  for (bool runWhatLoaded : {false, true}) {
    TIncludeFixture f;
    const std::string inc = f.Dir.File("inc.rvp5");
    std::ofstream(inc) << "project\nbegin\n  target\n  begin\n    name = Default\n    rootaction\n    begin\n"
                          "      action.comment\n      begin\n        descripton = x\n      end\n    end\n  end\nend\n";
    f.SaveAndLoadHost([&](const TRef<IQXProject>& project) { f.Include(project, inc); });
    TRef<IQXApplicationLoadRules> rules = f.Host.App.As<IQXApplicationLoadRules>();
    ASSERT_TRUE(rules);
    rules->SetRunWhatLoaded(runWhatLoaded);
    bool result = !runWhatLoaded;
    const std::string lines = RunProject(f.Host, &result);
    const std::string part = inc + ":10: ";
    EXPECT_EQ(result, runWhatLoaded) << lines;
    EXPECT_TRUE(Has(lines, std::string("1423 Status ") + (runWhatLoaded ? "Warning " : "Error ") + part)) << lines;
    const std::vector<std::string> refused = rules->GetRefusedIncludes();
    ASSERT_EQ(refused.size(), runWhatLoaded ? 0u : 1u);
    if (!runWhatLoaded) {
      EXPECT_EQ(refused[0].rfind(part, 0), 0u) << refused[0];
    }
  }
}

// The side files keep what the designer shows beside the project: collapsed
// nodes and breakpoints come back when the saved project is loaded again.
TEST(SaveProject, SideFilesKeepCollapsedNodesAndBreakpoints) {
  EnsureEnvironment();
  TTempFolder dir;
  TTestProject p;
  auto kept = p.Add("kept");
  auto plain = p.Add("plain");
  kept->SetNodeCollapsed(true);
  kept->CreateBreakPoint();
  kept->GetBreakPoint()->SetEnabled(true);
  const std::string file = dir.File("side.rvp5");
  ASSERT_TRUE(p.App->SaveProject(file, true));
  auto app = NewApplicationInstance(false);
  ASSERT_TRUE(app->LoadProject(file, TProjectLogMode::DontLoad, nullptr, false, nullptr));
  TRef<IQXAction> root = StartRoot(app->GetProject());
  ASSERT_EQ(root->GetChildActionCount(), 2);
  TRef<IQXAction> first = root->GetChildAction(0), second = root->GetChildAction(1);
  EXPECT_TRUE(first->GetNodeCollapsed());
  EXPECT_FALSE(second->GetNodeCollapsed());
  ASSERT_TRUE(first->GetBreakPoint());
  EXPECT_TRUE(first->GetBreakPoint()->GetEnabled());
  EXPECT_FALSE(second->GetBreakPoint());
}
