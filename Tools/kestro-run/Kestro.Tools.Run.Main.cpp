// kestro-run: loads a project file and runs it through the run engine the
// way any host does, printing the run's messages as they come and ending
// with the run's return code.
//
//   kestro-run [options] <project-file>
//
// RunProject is a sequence of named steps, each a function of its own that
// gives the code to end with or lets the next go on: the project file is
// checked, the engine started, the project loaded with its history, what
// the command line asks of it checked, and then the project is validated
// or run (the run loop: Kestro.Tools.Run.RunLoop.h; the history and the
// export: Kestro.Tools.Run.History.h; RESULT: Kestro.Tools.Run.Report.h).
//
// Return codes are the library's (texts from HostReturnCodeToText): 0 OK,
// 1 BUILDFAILED, 2 INVALIDARGS, 3 FILENOTFOUND, 5 LOGFILEPROBLEM (the run
// succeeded, its history could not be written), 6 INVALIDPROJECT,
// 7 PROJTHREADEXCEPTION, 8 RUNABORTED, 9 PROJECTLOADERROR, 10 INITERROR,
// 11 VALIDATIONERROR, 14 ERRORSETTINGVARIABLE, 15 UNHANDLEDEXCEPTION (also
// a run reported as a success in which a list asked for never started),
// 30 LOGEXPORTFAILED (the run succeeded, --export-log could not write its
// log; 8 where a stop or terminate ended its wait for the output).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Init/Kestro.Core.Init.Host.h"
#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.AssemblyCache.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHostReg.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonHost.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassResolver.h"
#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.FileNames.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Project/Kestro.Core.Project.Validation.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.LoadRules.h"
#include "Core/Stepping/Kestro.Core.Stepping.ProjectRunner.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.ReturnCodes.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "Core/Variables/Kestro.Core.Variables.Exceptions.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Tools/kestro-run/Kestro.Tools.Run.BuildInputs.h"
#include "Tools/kestro-run/Kestro.Tools.Run.CrashReport.h"
#include "Tools/kestro-run/Kestro.Tools.Run.History.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Host.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Options.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Report.h"
#include "Tools/kestro-run/Kestro.Tools.Run.RunLoop.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Signals.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Streams.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Transcript.h"

using namespace Kestro::Core;
using namespace Kestro::Tools;

// The leak checker's check, where the host is built with one.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

// What the steps of a run hand on to each other, from the command line's
// options to the run's end.
struct TRunContext {
  explicit TRunContext(const TRunOptions& options) : Options(options) {}

  const TRunOptions& Options;
  // A project that cannot be loaded fails a check as any other problem of
  // the project does, and a run with the load error's own code.
  int LoadError = RC_PROJECTLOADERROR;
  std::string ProjectFormat;  // the format the project is read as, by its name
  TRef<IQXApplicationInstance> App;
  TRef<IQXProject> Project;
  TRef<ITargetCollection> Lists;
  std::vector<std::string> Problems;  // what the load could not read, one line each
  size_t SetAsideReported = 0;                // damaged logs already named
  // What --validate finds wrong in what the command line asks of the
  // project; a run fails on the first of them instead.
  std::vector<std::string> HostErrors;
  std::vector<TRef<ITarget>> Asked;    // the lists to run (the start list without --list)
  std::vector<std::string> TargetIDs;  // the IDs of the lists named by --list
  std::string ResetError;              // the variables' reset failed (--validate only)
};

// A step of the run before it starts: gives the code to end the host with,
// or nothing to go on with the next.
using TRunStep = std::optional<int> (*)(TRunContext& run);

// Puts the variables back at their defaults; gives the error, naming the
// project file and the variable, when that fails (empty when it does not).
std::string ResetProjectVariables(const TRef<IQXApplicationInstance>& app) {
  try {
    app->ResetVariables();
    return {};
  } catch (const std::exception& e) {
    return VariablesResetError(app->GetProject(), app->GetProjectFileName(), e);
  }
}

// A run of lists whose dependencies cannot run (one names no list, or lists
// depend on each other round a cycle) would fail, or run them without their
// dependencies: it is not started, and each problem is named with its file
// and line. Gives the code the run ends with, RC_OK when it may start.
int RefuseBrokenDependencies(const TRef<IQXApplicationInstance>& app, const std::vector<TRef<ITarget>>& asked) {
  const int broken = Host::CheckRunDependencies(app, asked, [](const std::string& line) { PrintError(line); });
  if (broken == 0) return RC_OK;
  return Fail(RC_INVALIDPROJECT, "Cannot run the project: " + std::to_string(broken) +
                                     " problem(s) of the dependencies of the action lists it runs (named above)");
}

// The project file is there, a regular file, named as a project file and
// not empty.
std::optional<int> CheckProjectFile(TRunContext& run) {
  const TRunOptions& options = run.Options;
  struct stat st {};
  if (::stat(options.ProjectFile.c_str(), &st) != 0)
    return Fail(RC_FILENOTFOUND, "File : " + options.ProjectFile + " - does not exist!");
  if (!S_ISREG(st.st_mode)) return Fail(RC_FILENOTFOUND, options.ProjectFile + " is not a file");
  run.LoadError = options.Validate ? RC_VALIDATIONERROR : RC_PROJECTLOADERROR;
  run.ProjectFormat = ProjectFormatOf(options.ProjectFile);
  if (run.ProjectFormat.empty())
    return Fail(run.LoadError, "Cannot load the project: " + options.ProjectFile +
                                   " is not named as a project file; the formats are " + ProjectFormats);
  if (st.st_size == 0) return Fail(run.LoadError, "Cannot load the project: " + options.ProjectFile + " is empty");
  return std::nullopt;
}

// The engine, managed code where there is some, and the action packages
// (shipped ones on demand, --packages at once).
std::optional<int> StartEngine(TRunContext& run) {
  try {
    InitCore();
  } catch (const std::exception& e) {
    return Fail(RC_INITERROR, std::string("Start-up failed: ") + e.what());
  }
  // .NET actions (on Mono) and the script languages; a project that needs
  // none of them runs without. Nothing here takes a lock or reads an
  // options file: that waits for the first .NET action.
  try {
    QXRegister();
  } catch (const std::exception& e) {
    std::fprintf(HostErr(), "kestro-run: warning: .NET actions cannot run: %s\n", e.what());
  }
  Host::LoadShippedPackagesOnDemand(
      [](const std::string& warning) { std::fprintf(HostErr(), "kestro-run: %s\n", warning.c_str()); });
  if (!run.Options.PackageFolder.empty()) {
    try {
      for (const std::string& warning : Host::LoadActionPackages(run.Options.PackageFolder))
        std::fprintf(HostErr(), "kestro-run: %s\n", warning.c_str());
    } catch (const std::exception& e) {
      return Fail(RC_INVALIDARGS, std::string("--packages ") + e.what());
    }
  }
  return std::nullopt;
}

// What the command line hands the run besides the project: options that
// exclude each other, and the build server's input files.
std::optional<int> CheckHostInputs(TRunContext& run) {
  const TRunOptions& options = run.Options;
  if (!options.ExportLog.empty() && !options.RecordRun)
    return Fail(RC_INVALIDARGS, "--export-log needs the run history (not --log none)");
  if (!options.ExportLog.empty() && options.Validate)
    return Fail(RC_INVALIDARGS, "--export-log needs a run; --validate only checks the project");
  if (const std::string error = ExportNameError(options); !error.empty()) return Fail(RC_INVALIDARGS, error);
  std::string error;
  std::vector<std::string> warnings;
  if (!LoadBuildInputs(options, error, warnings)) return Fail(RC_INVALIDARGS, error);
  for (const std::string& warning : warnings) std::fprintf(HostErr(), "kestro-run: warning: %s\n", warning.c_str());
  return std::nullopt;
}

// A history that another project file of the folder maps to as well would
// take the runs of both (and each run would refuse the other's as another
// instance's): the run is refused before the history is opened, naming
// both files and the history.
std::optional<int> RefuseSharedHistory(TRunContext& run) {
  if (!run.Options.RecordRun || run.Options.Validate) return std::nullopt;
  const std::string project = AbsoluteProjectPath(run.Options.ProjectFile);
  std::string log, names;
  for (const std::string& other : OtherProjectsOfHistory(project, log))
    names += (names.empty() ? "" : ", ") + other;
  if (names.empty()) return std::nullopt;
  return Fail(RC_PROJECTLOADERROR,
              "Cannot open the run history " + log + " for " + project + ": it is the history of " + names +
                  " too (a history's name keeps only the letters A-Z and a-z, the digits, blanks, \"-\" and \"_\" "
                  "of its project's name); rename one of them, or run with --log none");
}

// The locks of files that another process held while this one waited for
// them, each said once on standard error (the waits come on any thread: an
// included project is loaded by the run's).
std::mutex gLockWaitsLock;  // guards gLockWaits
std::vector<TFileMutex::TWait> gLockWaits;

// How long a wait for another process's lock on a file lasts before it is
// said: a wait that ends sooner (another run reading the same project) is
// not worth a line.
constexpr int32_t cSayLockWaitAfterMs = 500;

// What the file whose lock is waited for is, for the line that says so:
// the options files by their role (any process of the user's may hold
// them), a project as what another run holds, any other file by its name.
std::string LockedFileText(const std::string& fileName) {
  auto same = [&fileName](std::string (*name)()) {
    try {
      return name() == fileName;
    } catch (const std::exception&) {
      return false;  // a user without a configuration folder has no options file
    }
  };
  if (same(GetProductUserIniFileName)) return "of the user's options file " + fileName + ", which another process holds";
  if (same(GetProductIniFileName)) return "of the machine's options file " + fileName + ", which another process holds";
  if (!ProjectFormatOf(fileName).empty()) return "held by another run of " + fileName;
  return "of " + fileName + ", which another process holds";
}

// Says what a wait for another process's lock on a file waits for, once it
// has lasted cSayLockWaitAfterMs.
void SayLockWait(const TFileMutex::TWait& wait) {
  {
    std::lock_guard<std::mutex> g(gLockWaitsLock);
    for (const TFileMutex::TWait& said : gLockWaits)
      if (said.LockFile == wait.LockFile) return;
    gLockWaits.push_back(wait);
  }
  const std::string upTo = wait.TimeOutMs % 1000 == 0 ? std::to_string(wait.TimeOutMs / 1000) + " s"
                                                      : std::to_string(wait.TimeOutMs) + " ms";
  PrintError("waiting for the lock " + wait.LockFile + " " + LockedFileText(wait.FileName) + " (up to " + upTo + ")");
}

// The error of a load that failed, as the end line gives it. A project that
// another run kept locked is named with the lock waited for: the project is
// sound, and a later run may load it. The format the file was read as is
// named only for a fault of the file's content, not for a lock that could
// not be had or a file that could not be opened.
std::string LoadErrorText(const std::string& message, const std::string& projectFile, const std::string& how) {
  const bool lockFailed = message.starts_with("Timed out waiting ") || message.starts_with("Cannot Create Mutex");
  if (lockFailed && message.find("ms for lock on file " + projectFile) != std::string::npos) {
    std::lock_guard<std::mutex> g(gLockWaitsLock);
    for (const TFileMutex::TWait& wait : gLockWaits)
      if (wait.FileName == projectFile)
        return "Cannot load the project now: another run of " + projectFile + " held its lock " + wait.LockFile +
               " for " + std::to_string(wait.TimeOutMs) + " ms; run it again once that run has ended";
  }
  const bool aboutContent =
      !lockFailed && !message.starts_with("Cannot open file ") && !message.starts_with("Cannot open the project file ");
  return "Cannot load the project: " + message + (aboutContent ? " (" + how + ")" : "");
}

// Loads the project (its run history is opened once the checks have let the
// run start: OpenHistory); a load that fails is named with what the file
// was read as.
std::optional<int> LoadProject(TRunContext& run) {
  const TRunOptions& options = run.Options;
  TFileMutex::SetWaitNotice(cSayLockWaitAfterMs, SayLockWait);
  run.App = NewApplicationInstance(false);
  // A package-defined action whose package is not loaded is left out and
  // named; the rest of the project runs.
  run.App->SetQXAPDefnNotFoundProc([](const std::string& name, bool&) {
    std::fprintf(HostErr(), "kestro-run: warning: the action type of \"%s\" is defined by no loaded package: the "
                            "action is left out\n", name.c_str());
  });
  try {
    run.App->LoadProject(options.ProjectFile, TProjectLogMode::DontLoad, nullptr, false, nullptr);
  } catch (const EQXProjectLoadException& e) {
    const std::string how = "read as " + run.ProjectFormat + ", by the file's extension";
    // Errors of the text stand each on its line, as the file's other
    // problems do.
    if (const std::vector<TProjectLoadProblem>& errors = e.SyntaxErrors(); !errors.empty()) {
      for (const TProjectLoadProblem& error : errors)
        PrintError(FormatLoadProblem(AbsoluteProjectPath(options.ProjectFile), error));
      return Fail(run.LoadError, "Cannot load the project: its text has " + std::to_string(errors.size()) +
                                     " error(s), named above (" + how + ")");
    }
    // The whole message: it may quote the file's bytes, a NUL among them.
    return Fail(run.LoadError, LoadErrorText(std::string(TrimRightControlsAndSpaces(e.Message())),
                                             AbsoluteProjectPath(options.ProjectFile), how));
  } catch (const std::exception& e) {
    return Fail(run.LoadError, "Cannot load the project: " + ExceptionMessage(e));
  }
  PauseForTest("loaded");
  run.Project = run.App->GetProject();
  run.Lists = run.Project->GetActionLists();
  return std::nullopt;
}

// Names each part that the load of the project or of a project it includes
// could not read, and gives the error that refuses the run for them.
std::string RefuseLeftOutParts(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) std::fprintf(HostErr(), "kestro-run: %s\n", problem.c_str());
  return "Cannot run the project: " + std::to_string(problems.size()) +
         " part(s) of it could not be loaded (named above); --run-what-loaded runs the rest";
}

// What the load could not read is named with its file and line (by the
// validation with --validate, which fails on it). A project that did not
// load whole is not run (a run would report success having left work out),
// unless --run-what-loaded asks for it. The projects it includes under names
// a run cannot change are part of it; one named otherwise is refused the
// same way when the run includes it (see RunAndReport). One of those that
// cannot be read at all refuses the run whatever --run-what-loaded says,
// as the project itself would: the run would do everything before the
// include and then fail.
std::optional<int> RefuseIncompleteLoad(TRunContext& run) {
  const TRunOptions& options = run.Options;
  if (TRef<IQXApplicationLoadRules> rules = run.App.As<IQXApplicationLoadRules>())
    rules->SetRunWhatLoaded(options.RunWhatLoaded);
  run.Problems = Host::LeftOutOnLoad(run.App);
  if (options.Validate) return std::nullopt;
  std::vector<std::string> unreadable;
  Host::LoadProblemsOfIncludes(run.App, run.Problems, unreadable);
  if (!unreadable.empty()) {
    for (const std::string& problem : run.Problems)
      std::fprintf(HostErr(), "kestro-run: %s%s\n", options.RunWhatLoaded ? "warning: " : "", problem.c_str());
    for (const std::string& line : unreadable) std::fprintf(HostErr(), "kestro-run: %s\n", line.c_str());
    return Fail(RC_PROJECTLOADERROR, "Cannot run the project: a project it includes cannot be read (named above)");
  }
  if (run.Problems.empty()) return std::nullopt;
  if (!options.RunWhatLoaded) return Fail(RC_PROJECTLOADERROR, RefuseLeftOutParts(run.Problems));
  for (const std::string& problem : run.Problems)
    std::fprintf(HostErr(), "kestro-run: warning: %s\n", problem.c_str());
  return std::nullopt;
}

// The export never replaces the project or its run history.
std::optional<int> RefuseExportOverProject(TRunContext& run) {
  if (const std::string error = ExportTargetError(run.Options, run.App); !error.empty())
    return Fail(RC_INVALIDARGS, error);
  return std::nullopt;
}

// The lists to run: by name or by ID, in the order given. A list that holds
// no action and depends on none gives the run nothing to do.
std::optional<int> FindAskedLists(TRunContext& run) {
  const TRunOptions& options = run.Options;
  for (const std::string& wanted : options.Lists) {
    TRef<ITarget> list = run.Lists->GetListByName(wanted);
    for (int32_t i = 0; !list && i < run.Lists->GetCount(); ++i)
      if (run.Lists->GetListByIndex(i)->GetTargetID() == wanted) list = run.Lists->GetListByIndex(i);
    if (!list) {
      if (!options.Validate) return Fail(RC_INVALIDARGS, "Unknown action list: " + wanted);
      run.HostErrors.push_back("--list " + wanted + ": the project has no action list of that name or ID");
    } else if (IsEmptyList(list)) {
      const std::string error = "--list " + wanted + ": the action list \"" + list->GetListName() +
                                "\" is empty (no action, no dependency): there is nothing to run";
      if (!options.Validate) return Fail(RC_INVALIDPROJECT, error);
      run.HostErrors.push_back(error);
    } else if (options.Validate && !NothingToRun({list}).empty()) {
      run.HostErrors.push_back("--list " + wanted + ": " + NothingToRun({list}));
    } else {
      run.Asked.push_back(list);
    }
  }
  // Without --list the run starts at "Default". A project always has that
  // list (one is made when the file has none), so an empty one without
  // dependencies is a project without a start. --validate does not ask for
  // it: the lists of a project without a start are run by name.
  if (options.Lists.empty() && !options.Validate && (run.Problems.empty() || options.RunWhatLoaded)) {
    TRef<ITarget> start = run.Lists->GetStartActionList();
    if (!start || IsEmptyList(start))
      return Fail(RC_INVALIDPROJECT,
                  "The project has no action list \"Default\" to start with, or it is empty; name the lists to run "
                  "with --list");
    run.Asked.push_back(start);
  }
  if (!options.Lists.empty())
    for (const TRef<ITarget>& list : run.Asked) run.TargetIDs.push_back(list->GetTargetID());
  return std::nullopt;
}

// Variables take the command line's values, then start from their default
// values, each value handed over standing in for its variable's default.
// Defaults the reset cannot read (a "$(" without its ")", a value its type
// cannot read, defaults that refer to each other) are slips of the project:
// a run names every one with its file and line and is not started;
// --validate counts them among its errors. Nor does a run start whose lists
// have dependencies that cannot run. A reset that fails otherwise fails the
// same way, named.
std::optional<int> SetVariables(TRunContext& run) {
  const TRunOptions& options = run.Options;
  // The values are handed over before the defaults are checked and reset:
  // each stands in for its variable's default, and a default made from one
  // ("user:%Pw%@host") reads it, in the run as in --validate.
  // Each value is held as written: never expanded again.
  std::vector<THandedValue> handed;
  for (const auto& [name, value] : options.Variables) handed.push_back({name, value, true});
  std::string setError;
  auto failed = [&](const THandedValue& value, const std::exception* refusal) {
    const std::string found = refusal ? refusal->what() : "the project has no variable of that name";
    if (options.Validate) {
      run.HostErrors.push_back("--set " + value.Name + ": " + found);
      return true;
    }
    setError = refusal ? "Cannot set variable " + value.Name + ": " + found : "Unknown variable: " + value.Name;
    return false;
  };
  if (TRef<IVariableNameSpace> ns = run.App->GetVariableNameSpace())
    HandVariableValues(*ns, handed, true, failed);
  else
    for (const THandedValue& value : handed)
      if (!failed(value, nullptr)) break;
  if (!setError.empty()) return Fail(RC_ERRORSETTINGVARIABLE, setError);
  if (!options.Validate)
    if (const int slips = Host::CheckVariableDefaults(run.App, [](const std::string& line) { PrintError(line); }); slips > 0)
      return Fail(RC_INVALIDPROJECT, "Cannot run the project: " + std::to_string(slips) +
                                         " variable default(s) cannot be reset (named above)");
  if (const int refused = options.Validate ? RC_OK : RefuseBrokenDependencies(run.App, run.Asked); refused != RC_OK)
    return refused;
  run.ResetError = ResetProjectVariables(run.App);
  if (!run.ResetError.empty() && !options.Validate) return Fail(RC_INVALIDPROJECT, run.ResetError);
  return std::nullopt;
}

// The run goes into the project's run history unless the history is off.
// It is opened once every check has let the run start: a run refused before
// it starts leaves no history behind (nor does --validate, which runs
// nothing: a locked or unwritable history does not fail a check). A history
// that cannot be opened is named with its file.
std::optional<int> OpenHistory(TRunContext& run) {
  const TRunOptions& options = run.Options;
  if (!options.RecordRun || options.Validate) return std::nullopt;
  TRef<IQXApplicationLogFiles> logFiles = run.App.As<IQXApplicationLogFiles>();
  if (!logFiles) return std::nullopt;
  try {
    logFiles->OpenProjectLog(TProjectLogMode::UseConfig, nullptr);
  } catch (const std::exception& e) {
    return Fail(RC_PROJECTLOADERROR, "Cannot open the run history " + LogFileName(run.App) + ": " + ExceptionMessage(e) +
                                         " (--log none runs without recording)");
  }
  for (const std::string& warning : logFiles->GetLogFileWarnings())
    std::fprintf(HostErr(), "kestro-run: warning: %s\n", warning.c_str());
  if (TRef<IQXLogArchive> archive = run.App->GetLogFile()) ReportSetAsideLogs(*archive, run.SetAsideReported);
  return std::nullopt;
}

// --validate: checks the project and ends, never running it: 0 when it is
// sound, 11 when not (also when it cannot be loaded at all). Warnings (a
// name a script may still define at run time) do not fail the check. What
// the command line asks of the project that it does not hold (a list to
// run, a variable to set) counts with the project's own errors.
int ValidateOnly(const TRunContext& run) {
  for (const std::string& error : run.HostErrors) PrintError(error);
  const auto print = [](const std::string& line) { PrintError(line); };
  int errors = static_cast<int>(run.HostErrors.size()) + Host::CheckProject(run.App, print);
  // The lists asked for run on their own first, also those another list
  // runs.
  if (!run.Options.Lists.empty()) errors += Host::CheckSharedObjectNames(run.App, run.Asked, print);
  // A failed reset of the variables that the check of their defaults does
  // not explain is an error of its own.
  if (!run.ResetError.empty() && ValidateVariableDefaults(run.Project, nullptr) == 0) {
    PrintError(run.ResetError);
    ++errors;
  }
  if (errors > 0) return Fail(RC_VALIDATIONERROR, "Validation found " + std::to_string(errors) + " error(s)");
  TTranscriptWriter out(HostOut(), run.Options.Format);
  PrintResult(out, RC_OK);
  return RC_OK;
}

// A success is only reported for a run that did what it was asked: the
// engine's own result does not say whether the lists asked for ran at all.
// A run that ended early on purpose (a stop) need not have run them. Gives
// the error that turns the success into a failure, empty when there is none.
std::string CheckAskedListsRan(const TRunContext& run, TRunEnd& end) {
  if (end.Code != RC_OK || end.StoppedInRun) return {};
  const std::vector<std::string> notStarted = ListsThatDidNotStart(run.Asked, run.Lists);
  if (notStarted.empty()) {
    // A list asked for that had nothing to run fails the run as an empty one does.
    std::string nothing = NothingToRun(run.Asked);
    if (!nothing.empty()) end.Code = RC_INVALIDPROJECT;
    return nothing;
  }
  std::string names;
  for (const std::string& name : notStarted) names += (names.empty() ? "" : ", ") + name;
  end.Code = RC_UNHANDLEDEXCEPTION;
  return "the engine reported success but never started the action list(s) asked for: " + names;
}

// Runs the project with the transcript's writers in place, then waits for
// its history, exports its log where asked and prints RESULT: the run's own
// code, or the first of a history that could not be written (5) and an
// export that failed (30) for a run that succeeded.
int RunAndReport(TRunContext& run) {
  const TRunOptions& options = run.Options;
  TTranscriptWriter out(HostOut(), options.Format);
  TChannelTranscript channels(out, run.App->GetActionMessageChannel(), run.App->GetVariableMessageChannel());
  ShowStreamRecordsIn(&channels);
  TRef<IProjectRunnerMessageSubscriber> subscriber(MakeObject<TRunMessageTranscript>(channels));
  ProjectRunnerMessageService()->SubScribe(subscriber, 0);
  TRef<IProjectRunnerMessageSubscriber> completion(MakeObject<TRunCompletionSignals>());
  ProjectRunnerMessageService()->SubScribe(completion, 0);

  TRunEnd end = DriveRun(options, run.App, run.TargetIDs, out, channels);
  std::string notRunError = CheckAskedListsRan(run, end);
  ProjectRunnerMessageService()->UnSubScribe(subscriber);
  ShowStreamRecordsIn(nullptr);
  ProjectRunnerMessageService()->UnSubScribe(completion);
  channels.Detach();
  try {
    CoreAssemblyCache()->BuildFinished();
  } catch (const std::exception& e) {
    std::fprintf(HostErr(), "kestro-run: warning: %s\n", e.what());
  }
  bool exportEnded = false;
  std::string exportError = WaitForHistoryAndExport(options, run.App, exportEnded);
  if (end.WorkerFailed)
    std::fprintf(HostErr(), "kestro-run: the run failed: %s\n", TSecretTexts::Mask(end.WorkerError).c_str());
  if (!notRunError.empty()) notRunError = PrintError(notRunError);
  // A run whose history could not be written (a full disk, a file-size
  // limit, an I/O error) does not end as a success: the history would not
  // show it.
  std::string historyError;
  if (TRef<IQXLogArchive> archive = options.RecordRun ? run.App->GetLogFile() : nullptr) {
    ReportSetAsideLogs(*archive, run.SetAsideReported);
    historyError = TSecretTexts::Mask(archive->GetWriteError());
  }
  if (!historyError.empty()) std::fprintf(HostErr(), "kestro-run: %s\n", historyError.c_str());
  int code = end.Code;
  // A run that failed where an included project was refused, having loaded
  // only in part, fails as such a project run on its own does.
  std::string refusedError;
  if (code == RC_BUILDFAILED) {
    std::vector<std::string> refused;
    code = Host::CodeOfEndedRun(run.App, false, [&refused](const std::string& line) { refused.push_back(line); });
    if (code == RC_PROJECTLOADERROR) refusedError = PrintError(RefuseLeftOutParts(refused));
  }
  if (!historyError.empty() && code == RC_OK) code = RC_LOGFILEPROBLEM;
  // An export whose wait for its output a stop or terminate ended ends as
  // a stopped run does.
  if (!exportError.empty() && code == RC_OK) code = exportEnded ? RC_RUNABORTED : RC_LOGEXPORTFAILED;
  std::string errors;
  for (const std::string* error : {&refusedError, &notRunError, &historyError, &exportError})
    if (!error->empty()) errors += (errors.empty() ? "" : "; ") + *error;
  PrintResult(out, code, end.HostEnd.empty() ? errors : end.HostEnd);
  return code;
}

// Loads the project, checks what the command line asks of it, and checks
// it (--validate) or runs it.
int RunProject(const TRunOptions& options) {
  TRunContext run{options};
  for (TRunStep step : {CheckProjectFile, StartEngine, CheckHostInputs, RefuseSharedHistory, LoadProject,
                        RefuseIncompleteLoad, RefuseExportOverProject, FindAskedLists, SetVariables, OpenHistory})
    if (const std::optional<int> code = step(run)) return *code;
  if (options.Validate) return ValidateOnly(run);
  Host::WarnLeftOutParts(run.App, [](const std::string& line) { PrintError(line); });
  return RunAndReport(run);
}

// Where the host is built with the leak checker, it checks at the exit
// once everything the exit does for the host has been done (what scripts
// left open ends then, and frees what it held), but before the libraries'
// destructors run: one of them (gnutls's, which the PDF plug-in brings)
// gives this thread a block of thread-local storage of its own as it runs,
// and the checker of the toolchain CI builds with reads the bounds of such
// a block from the 16 bytes before it whenever the allocator put it 16
// bytes past the start of a page (which depends on how much was allocated
// before, down to the size of the environment), and then scans memory that
// is not there. Registered as the host starts, the check runs after every
// exit function registered later and before the libraries' destructors; a
// leak is the same leak then as after them.
void CheckLeaks() { __lsan_do_leak_check(); }

}  // namespace

int Kestro::Tools::RunHost(int argc, char** argv) {
  if (__lsan_do_leak_check) std::atexit(&CheckLeaks);
  // The process keeps the name it was started by (kestro-run, whose first
  // image executes this one), for ps, pgrep -x and killall.
  ::prctl(PR_SET_NAME, "kestro-run");
  TakeStandardStreams();
  // Ctrl-C, SIGTERM and SIGHUP wait (blocked since the first image started,
  // or, where this image was started itself, since before the libraries
  // started) until their handlers, which need the transcript's format, are
  // in place: before the options are read, which may wait as long as a
  // --set-file's writer keeps it waiting (a named pipe). The grace period
  // is read with the rest of the options, before any run can be terminated.
  const TTranscriptFormat format = TranscriptFormatOf(argc, argv);
  // The last words of a host ended before its run, by a signal or a limit.
  auto endBeforeRun = [format](const std::string& why) {
    std::string result = ResultLine(RC_RUNABORTED, why).Format(format);
    if (result.empty() || result.back() != '\n') result += '\n';
    return TLimitEnd{"kestro-run: " + why + "\n", std::move(result)};
  };
  {
    TLimitEnd end = endBeforeRun("ended by a signal before the run started");
    CatchRunSignals(std::move(end.ErrorLine), std::move(end.ResultLine));
  }
  // The limits count from the start, and bound the wait for the options'
  // files too.
  const TRunLimits limits = RunLimitsOf(argc, argv);
  auto limitEnd = [&endBeforeRun](const char* option, long long ms) {
    return endBeforeRun(std::string("ended by ") + option + " " + std::to_string(ms) +
                        " before the run started");
  };
  const std::string limitError =
      StartRunLimits(limits.StopAfterMs, limitEnd("--stop-after-ms", limits.StopAfterMs), limits.TerminateAfterMs,
                     limitEnd("--terminate-after-ms", limits.TerminateAfterMs));
  TRunOptions options;
  std::string error;
  const TParseOutcome outcome = ParseRunOptions(argc, argv, options, error);
  SetTerminateGrace(options.TerminateGraceMs);
  SetErrorFormat(options.Format);
  ShowStreamRecords(options.Format);
  ReportCrashes([&](const std::string& why) { return ResultLine(RC_UNHANDLEDEXCEPTION, why).Format(options.Format); });
  switch (outcome) {
    case TParseOutcome::Help:
      PrintRunUsage(HostOut());
      ReleaseStandardStreams();
      return HostStreamFailed() ? RC_LOGFILEPROBLEM : RC_OK;
    case TParseOutcome::Error:
      Fail(RC_INVALIDARGS, error, "Try 'kestro-run --help' for more information.");
      ReleaseStandardStreams();
      return RC_INVALIDARGS;
    case TParseOutcome::Run: break;
  }
  if (!limitError.empty()) {
    Fail(RC_INITERROR, "Start-up failed: " + limitError);
    ReleaseStandardStreams();
    return RC_INITERROR;
  }
  // The programs of a run end with the host, even when it is killed: each
  // is started to be killed when the host goes.
  // The watcher that kills them then is the small program beside the host.
  Host::EndProgramsWithHost(Kestro::Core::TPathUtils::GetAppPath() + "kestro-run-watcher");
  int code;
  try {
    code = RunProject(options);
  } catch (const std::exception& e) {
    code = Fail(RC_UNHANDLEDEXCEPTION, std::string("Unexpected error: ") + e.what());
  }
  // Nothing the shut-down looks up loads a plug-in.
  SetMissingClassHandler(nullptr);
  try {
    ShutDownCore();
    IocContainerCleanUp();
  } catch (const std::exception&) {
    // The run's code stands; shut-down problems do not change it.
  }
  // A transcript that could not be written whole is no success.
  ReleaseStandardStreams();
  if (HostStreamFailed() && code == RC_OK) code = RC_LOGFILEPROBLEM;
  return code;
}
