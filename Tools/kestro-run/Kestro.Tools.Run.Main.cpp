// kestro-run: loads a project file and runs it through the run engine the
// way any host does, printing the run's messages as they come and ending
// with the run's return code.
//
//   kestro-run [options] <project-file>
//
// Return codes are the library's (texts from HostReturnCodeToText): 0 OK,
// 1 BUILDFAILED, 2 INVALIDARGS, 3 FILENOTFOUND, 5 LOGFILEPROBLEM (the run
// succeeded, its history could not be written), 6 INVALIDPROJECT,
// 7 PROJTHREADEXCEPTION, 8 RUNABORTED, 9 PROJECTLOADERROR, 10 INITERROR,
// 11 VALIDATIONERROR, 14 ERRORSETTINGVARIABLE, 15 UNHANDLEDEXCEPTION (also
// a run reported as a success in which a list asked for never started),
// 30 LOGEXPORTFAILED (the run succeeded, --export-log could not write its
// log).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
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
#include "Core/Stepping/Kestro.Core.Stepping.ProjectRunner.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.ReturnCodes.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Core/Variables/Kestro.Core.Variables.Exceptions.h"
#include "Platform/Process/Kestro.Platform.Process.h"
#include "Platform/Process/Kestro.Platform.Process.Watcher.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Tools/kestro-run/Kestro.Tools.Run.BuildInputs.h"
#include "Tools/kestro-run/Kestro.Tools.Run.CrashReport.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Host.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Options.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Packages.h"
#include "Tools/kestro-run/Kestro.Tools.Run.ProgramAction.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Signals.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Streams.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Transcript.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Validate.h"

using namespace Kestro::Core;
using namespace Kestro::Tools;

// The leak checker's check, where the host is built with one.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

TTranscriptLine ResultLine(int code, const std::string& error) {
  TTranscriptLine line{"RESULT", std::to_string(code), HostReturnCodeToText(code), {}};
  if (!error.empty()) line.Text("error", error);
  return line;
}

// The transcript's last line: the code, its name and, for an error before
// the run, the error. What reached the host's standard streams before it
// is an output record; what comes after it goes to standard error.
void WriteResult(TTranscriptWriter& out, int code, const std::string& error = {}) {
  EndStreamRecords();
  out.Write(ResultLine(code, error));
  out.Flush();
}

// The same once the threads that Python scripts left running are held: what
// they wrote before it is an output record; they write nothing after it.
void PrintResult(TTranscriptWriter& out, int code, const std::string& error = {}) {
  PythonHost::HoldScriptThreads(200);
  WriteResult(out, code, error);
}

// Errors before the run also go to standard output, as the RESULT record
// with the error, so that a reader of the transcript (whose last line is
// always the RESULT line) learns why there is no run.
TTranscriptFormat gErrorFormat = TTranscriptFormat::Text;
bool gRunStarted = false;

// One line on standard error. Line breaks inside the message become
// spaces; other control characters and bytes that are not UTF-8 (a damaged
// project file's content quoted in a load error) are escaped. Gives the
// line's text, masked and without its line breaks.
std::string PrintError(const std::string& message) {
  std::string text = TSecretTexts::Mask(message);  // an error may quote a password
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::string line = "kestro-run: ";
  AppendEscaped(line, text, TEscapeStyle::Message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), HostErr());
  return text;
}

// The error's line, then the code.
int Fail(int code, const std::string& message) {
  const std::string text = PrintError(message);
  if (!gRunStarted) {
    TTranscriptWriter out(HostOut(), gErrorFormat);
    PrintResult(out, code, text);
  }
  return code;
}

// Records the end of a run that the host gives up, as the run would have
// posted it (a stopped run that failed), behind what the run posted before:
// the history's own writer writes it, and what the run's thread, still
// running, posts later is dropped. Waits at most `waitMs` for the writer,
// which that thread may keep waiting (it may hold the history).
void RecordGivenUpRun(const TRef<IQXApplicationInstance>& app, int waitMs) {
  TRef<IMessageChannel> channel = app->GetActionMessageChannel();
  if (!channel) return;
  TRef<IQXLogReceiver> receiver = app->GetLogReceiver();
  channel->GetQueue().PostMessage(TCoreBuildEndMessage("", 0, /*buildResult=*/false, /*buildStopped=*/true));
  channel->SetEnabled(false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (receiver && !receiver->GetFinished() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Ends the host at once when a terminated run does not end within its grace
// period (a script that swallows the stop, or one in a call nothing ends):
// every program the host started and everything they started is killed,
// the run's end is recorded (a stopped run, with what it posted before),
// and RESULT is printed with the stopped code. Nothing else is waited for:
// not the threads that scripts left running, nor what scripts left open.
[[noreturn]] void EndAfterGrace(TTranscriptWriter& out, TChannelTranscript& channels,
                                const TRef<IQXApplicationInstance>& app, long long graceMs) {
  const pid_t self = ::getpid();
  for (int round = 0; round < 3; ++round)
    Kestro::Platform::KillFoundProcesses(Kestro::Platform::FindProcessTree(self, 0));
  std::fprintf(HostErr(), "kestro-run: the terminated run did not end within %lld ms: ending the host\n", graceMs);
  RecordGivenUpRun(app, 1000);
  channels.Flush(1000);
  WriteResult(out, RC_RUNABORTED);
  ::_exit(RC_RUNABORTED);
}

// What ends a run that the host can no longer run soundly: a watcher of
// programs that ended while the host runs (killed, or its socket shut
// down), which can no longer end the run's programs with the host; or a
// script that left the process with a resource limit it needs lowered for
// good, which the system kills at that limit (CPU time) or which can no
// longer allocate, open files or start programs. The host says so, kills
// what it started and fails the run, which ends at once as a terminated
// one, its history finished as a failed run. Gives the run's error, empty
// while the run can go on.
std::string NoticeHostEnd() {
  std::string error;
  if (const std::string why = Kestro::Platform::WhyProgramWatcherEnded(); !why.empty())
    error = "the watcher of programs ended: " + why;
  else
    error = PythonHost::WhyProcessEnds();
  if (error.empty()) return {};
  PrintError(error + "; ending the run and its programs");
  Kestro::Platform::KillStartedPrograms();
  return error;
}

// The run history's file: the one the instance opened (or tried to), else
// the one the project's settings name.
std::string LogFileName(const TRef<IQXApplicationInstance>& app) {
  if (TRef<IQXLogArchive> archive = app->GetLogFile())
    if (std::string name = archive->GetFileName(); !name.empty()) return name;
  TRef<IQXApplicationLogFiles> files = app.As<IQXApplicationLogFiles>();
  return files ? SanitiseLogFileName(files->GetLogFileName(TProjectFileVersion::pfInvalid, TProjectLogMode::UseConfig))
               : std::string();
}

// Names on standard error each damaged log file the archive renamed aside
// since the last call (`reported` counts those already named).
void ReportSetAsideLogs(IQXLogArchive& archive, size_t& reported) {
  const std::vector<std::string> setAside = archive.GetSetAsideFiles();
  for (; reported < setAside.size(); ++reported)
    std::fprintf(HostErr(), "kestro-run: warning: %s\n", TSecretTexts::Mask(setAside[reported]).c_str());
}

// Whether `file` names one of `guarded` (the same path once made absolute
// and links followed, or the same existing file under another name).
bool NamesAnyOf(const std::string& file, const std::vector<std::string>& guarded) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(file, ec), ec);
  struct stat targetStat {};
  const bool targetExists = ::stat(file.c_str(), &targetStat) == 0;
  for (const std::string& g : guarded) {
    if (g.empty()) continue;
    if (fs::weakly_canonical(fs::absolute(g, ec), ec) == target) return true;
    struct stat st {};
    if (targetExists && ::stat(g.c_str(), &st) == 0 && st.st_dev == targetStat.st_dev && st.st_ino == targetStat.st_ino)
      return true;
  }
  return false;
}

// Puts the variables back at their defaults; gives the error, naming the
// project file and the variable, when that fails (empty when it does not).
std::string ResetProjectVariables(const TRef<IQXApplicationInstance>& app) {
  try {
    app->ResetVariables();
    return {};
  } catch (const EVariableResetException& e) {
    // At the line of the variable, where it has one.
    const int32_t line = VariableDefaultLine(app->GetProject(), e.VariableName());
    return FormatLoadProblem(app->GetProjectFileName(),
                             {line, "variable \"" + e.VariableName() + "\" cannot be reset: " + e.Message()});
  } catch (const std::exception& e) {
    return "Cannot reset the variables of " + app->GetProjectFileName() + ": " + ExceptionMessage(e);
  }
}

// A list without actions and without dependencies: running it does nothing.
bool IsEmptyList(const TRef<ITarget>& list) {
  TRef<ITargetDependencies> dependencies = list->GetDependencies();
  return list->GetActionCount() == 0 && (!dependencies || dependencies->GetCount() == 0);
}

// The lists asked for that have something to run (an action, or a list
// they depend on) of which nothing started: a run that did not do what it
// was asked, whatever the engine's result says. A list's start counts its
// run instance, which the run's reset set to 0.
std::vector<std::string> ListsThatDidNotStart(const std::vector<TRef<ITarget>>& asked,
                                              const TRef<ITargetCollection>& lists) {
  std::vector<std::string> names;
  for (const TRef<ITarget>& list : asked) {
    TRef<IQXAction> root = list->GetRootAction();
    bool work = root && root->GetFirstExcutableChildAction();
    bool started = list->GetRunInstance() > 0;
    if (TRef<ITargetDependencies> dependencies = list->GetDependencies())
      for (const TRef<ITargetDependency>& dependency : dependencies->GetItems()) {
        if (!dependency || !dependency->GetEnabled()) continue;
        work = true;
        TRef<ITarget> needed = lists->GetListByTargetID(dependency->GetTargetID());
        started = started || (needed && needed->GetRunInstance() > 0);
      }
    const std::string name = "\"" + list->GetListName() + "\"";
    if (work && !started && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// --validate: checks the project and ends, never running it: 0 when it is
// sound, 11 when not (also when it cannot be loaded at all). Warnings (a
// name a script may still define at run time) do not fail the check.
// `hostErrors`: what the command line asks of the project that it does not
// hold (a list to run, a variable to set), counted with the project's own.
int ValidateOnly(const TRef<IQXApplicationInstance>& app, const TRunOptions& options,
                 const std::vector<std::string>& hostErrors, const std::string& resetError) {
  for (const std::string& error : hostErrors) PrintError(error);
  int errors = static_cast<int>(hostErrors.size()) + CheckProject(app, [](const std::string& line) { PrintError(line); });
  // A failed reset of the variables that the check of their defaults does
  // not explain is an error of its own.
  if (!resetError.empty() && ValidateVariableDefaults(app->GetProject(), nullptr) == 0) {
    PrintError(resetError);
    ++errors;
  }
  if (errors > 0) return Fail(RC_VALIDATIONERROR, "Validation found " + std::to_string(errors) + " error(s)");
  TTranscriptWriter out(HostOut(), options.Format);
  PrintResult(out, RC_OK);
  return RC_OK;
}

int RunProject(const TRunOptions& options) {
  struct stat st {};
  if (::stat(options.ProjectFile.c_str(), &st) != 0)
    return Fail(RC_FILENOTFOUND, "File : " + options.ProjectFile + " - does not exist!");
  if (!S_ISREG(st.st_mode)) return Fail(RC_FILENOTFOUND, options.ProjectFile + " is not a file");
  // A project that cannot be loaded fails a check as any other problem of
  // the project does, and a run with the load error's own code.
  const int loadError = options.Validate ? RC_VALIDATIONERROR : RC_PROJECTLOADERROR;
  const std::string projectFormat = ProjectFormatOf(options.ProjectFile);
  if (projectFormat.empty())
    return Fail(loadError, "Cannot load the project: " + options.ProjectFile +
                               " is not named as a project file; the formats are " + ProjectFormats);
  if (st.st_size == 0) return Fail(loadError, "Cannot load the project: " + options.ProjectFile + " is empty");

  try {
    InitCore();
    TKestroRunProgramAction::Register();
  } catch (const std::exception& e) {
    return Fail(RC_INITERROR, std::string("Start-up failed: ") + e.what());
  }
  // Managed code and the managed script languages; a project that needs
  // none of them runs without.
  try {
    QXRegister();
  } catch (const std::exception& e) {
    std::fprintf(HostErr(), "kestro-run: warning: managed code is not available: %s\n", e.what());
  }
  LoadShippedPackagesOnDemand(HostErr());
  if (!options.PackageFolder.empty()) {
    try {
      for (const std::string& warning : LoadActionPackages(options.PackageFolder))
        std::fprintf(HostErr(), "kestro-run: %s\n", warning.c_str());
    } catch (const std::exception& e) {
      return Fail(RC_INVALIDARGS, e.what());
    }
  }

  if (!options.ExportLog.empty() && !options.RecordRun)
    return Fail(RC_INVALIDARGS, "--export-log needs the run history (not --log none)");
  if (!options.ExportLog.empty() && options.Validate)
    return Fail(RC_INVALIDARGS, "--export-log needs a run; --validate only checks the project");
  {
    std::string error;
    std::vector<std::string> warnings;
    if (!LoadBuildInputs(options, error, warnings)) return Fail(RC_INVALIDARGS, error);
    for (const std::string& warning : warnings)
      std::fprintf(HostErr(), "kestro-run: warning: %s\n", warning.c_str());
  }
  TRef<IQXApplicationInstance> app = NewApplicationInstance(false);
  // A package-defined action whose package is not loaded is left out and
  // named; the rest of the project runs.
  app->SetQXAPDefnNotFoundProc([](const std::string& name, bool&) {
    std::fprintf(HostErr(), "kestro-run: warning: the action type of \"%s\" is defined by no loaded package: the "
                            "action is left out\n", name.c_str());
  });
  try {
    // The run goes into the project's log file unless the history is off.
    // --validate runs nothing, so it records nothing either: the history is
    // not even opened (a locked or unwritable one does not fail a check).
    const bool record = options.RecordRun && !options.Validate;
    app->LoadProject(options.ProjectFile, record ? TProjectLogMode::UseConfig : TProjectLogMode::DontLoad, nullptr,
                     false, nullptr);
  } catch (const EQXProjectLoadException& e) {
    const std::string how = "read as " + projectFormat + ", by the file's extension";
    // Errors of the text stand each on its line, as the file's other
    // problems do.
    if (const std::vector<TProjectLoadProblem>& errors = e.SyntaxErrors(); !errors.empty()) {
      for (const TProjectLoadProblem& error : errors)
        PrintError(FormatLoadProblem(AbsoluteProjectPath(options.ProjectFile), error));
      return Fail(loadError, "Cannot load the project: its text has " + std::to_string(errors.size()) +
                                 " error(s), named above (" + how + ")");
    }
    // The whole message: it may quote the file's bytes, a NUL among them.
    return Fail(loadError,
                "Cannot load the project: " + std::string(TrimRightControlsAndSpaces(e.Message())) + " (" + how + ")");
  } catch (const std::exception& e) {
    const Exception* own = dynamic_cast<const Exception*>(&e);
    const std::string message = own ? own->Message() : std::string(e.what());
    // The project was read; its run history could not be opened.
    if (options.RecordRun && !options.Validate && app->GetProject())
      return Fail(RC_PROJECTLOADERROR, "Cannot open the run history " + LogFileName(app) + ": " + message +
                                           " (--log none runs without recording)");
    return Fail(loadError, "Cannot load the project: " + message);
  }
  if (TRef<IQXApplicationLogFiles> logFiles = app.As<IQXApplicationLogFiles>())
    for (const std::string& warning : logFiles->GetLogFileWarnings())
      std::fprintf(HostErr(), "kestro-run: warning: %s\n", warning.c_str());
  size_t setAsideReported = 0;
  if (TRef<IQXLogArchive> archive = options.RecordRun ? app->GetLogFile() : nullptr)
    ReportSetAsideLogs(*archive, setAsideReported);
  PauseForTest("loaded");
  TRef<IQXProject> project = app->GetProject();
  // What the load could not read is named with its file and line (by the
  // validation with --validate, which fails on it).
  // A project that did not load whole is not run (a run would report
  // success having left work out), unless --run-what-loaded asks for it.
  const std::vector<TProjectLoadProblem> problems = LoadProblemsOf(project);
  const bool refuse = !problems.empty() && !options.RunWhatLoaded && !options.Validate;
  if (!options.Validate)
    for (const TProjectLoadProblem& problem : problems)
      std::fprintf(HostErr(), "kestro-run: %s%s\n", refuse ? "" : "warning: ",
                   FormatLoadProblem(app->GetProjectFileName(), problem).c_str());
  if (refuse)
    return Fail(RC_PROJECTLOADERROR, "Cannot run the project: " + std::to_string(problems.size()) +
                                         " part(s) of it could not be loaded (named above); --run-what-loaded runs "
                                         "the rest");
  TRef<ITargetCollection> lists = project->GetActionLists();

  // The export never replaces the project or its run history.
  if (!options.ExportLog.empty()) {
    const std::string log = LogFileName(app);
    const std::vector<std::string> guarded = {
        options.ProjectFile, log, log + "-wal", log + "-shm", log + "-journal",
        // where a new history is made before it takes its place
        log + "-new", log + "-new-wal", log + "-new-shm", log + "-new-journal",
        std::filesystem::path(log).replace_extension(".rv5lck").string()};
    if (NamesAnyOf(options.ExportLog, guarded))
      return Fail(RC_INVALIDARGS, "--export-log " + options.ExportLog +
                                      " names the project file or its run history; export to another file");
  }

  // What --validate finds wrong in what the command line asks of the
  // project; a run fails on the first of them instead.
  std::vector<std::string> hostErrors;
  // The lists to run: by name or by ID, in the order given. A list that holds
  // no action and depends on none gives the run nothing to do.
  std::vector<TRef<ITarget>> asked;
  for (const std::string& wanted : options.Lists) {
    TRef<ITarget> list = lists->GetListByName(wanted);
    for (int32_t i = 0; !list && i < lists->GetCount(); ++i)
      if (lists->GetListByIndex(i)->GetTargetID() == wanted) list = lists->GetListByIndex(i);
    if (!list) {
      if (!options.Validate) return Fail(RC_INVALIDARGS, "Unknown action list: " + wanted);
      hostErrors.push_back("--list " + wanted + ": the project has no action list of that name or ID");
    } else if (IsEmptyList(list)) {
      const std::string error = "--list " + wanted + ": the action list \"" + list->GetListName() +
                                "\" is empty (no action, no dependency): there is nothing to run";
      if (!options.Validate) return Fail(RC_INVALIDPROJECT, error);
      hostErrors.push_back(error);
    } else {
      asked.push_back(list);
    }
  }
  // Without --list the run starts at "Default". A project always has that
  // list (one is made when the file has none), so an empty one without
  // dependencies is a project without a start. --validate does not ask for
  // it: the lists of a project without a start are run by name.
  if (options.Lists.empty() && !options.Validate && (problems.empty() || options.RunWhatLoaded)) {
    TRef<ITarget> start = lists->GetStartActionList();
    if (!start || IsEmptyList(start))
      return Fail(RC_INVALIDPROJECT,
                  "The project has no action list \"Default\" to start with, or it is empty; name the lists to run "
                  "with --list");
    asked.push_back(start);
  }
  std::vector<std::string> targetIDs;
  if (!options.Lists.empty())
    for (const TRef<ITarget>& list : asked) targetIDs.push_back(list->GetTargetID());

  // Variables start from their default values, then take the command
  // line's values. Defaults the reset cannot put in order (a "$(" without
  // its ")", defaults that refer to each other) are slips of the project: a
  // run names each with its file and line and is not started; --validate
  // counts them among its errors. A reset that fails otherwise fails the
  // same way, named.
  if (!options.Validate)
    if (const int slips = CheckVariableDefaults(app, [](const std::string& line) { PrintError(line); }); slips > 0)
      return Fail(RC_INVALIDPROJECT, "Cannot run the project: " + std::to_string(slips) +
                                         " variable default(s) cannot be reset (named above)");
  const std::string resetError = ResetProjectVariables(app);
  if (!resetError.empty() && !options.Validate) return Fail(RC_INVALIDPROJECT, resetError);
  TRef<IVariableNameSpace> ns = app->GetVariableNameSpace();
  for (const auto& [name, value] : options.Variables) {
    std::string error, found;
    if (!ns || !ns->GetVariable(name)) {
      error = "Unknown variable: " + name;
      found = "the project has no variable of that name";
    } else {
      try {
        ns->SetVariableText(name, value);  // the value as written: never expanded again
      } catch (const std::exception& e) {
        error = "Cannot set variable " + name + ": " + e.what();
        found = e.what();
      }
    }
    if (error.empty()) continue;
    if (!options.Validate) return Fail(RC_ERRORSETTINGVARIABLE, error);
    hostErrors.push_back("--set " + name + ": " + found);
  }

  if (options.Validate) return ValidateOnly(app, options, hostErrors, resetError);
  WarnLeftOutParts(app, [](const std::string& line) { PrintError(line); });

  TTranscriptWriter out(HostOut(), options.Format);
  TChannelTranscript channels(out, app->GetActionMessageChannel(), app->GetVariableMessageChannel());
  ShowStreamRecordsIn(&channels);
  TRef<IProjectRunnerMessageSubscriber> subscriber(MakeObject<TRunMessageTranscript>(channels));
  ProjectRunnerMessageService()->SubScribe(subscriber, 0);
  TRef<IProjectRunnerMessageSubscriber> completion(MakeObject<TRunCompletionSignals>());
  ProjectRunnerMessageService()->SubScribe(completion, 0);

  int code = RC_OK;
  bool stoppedByHost = false;
  bool workerFailed = false;
  std::string workerError, hostEnd, notRunError;
  {
    TProjectRunner runner;
    bool completed = false;
    runner.Init(TRef<IStepper>(MakeObject<TStepper>()));
    runner.SetProject(app, project);
    runner.SetOnCompleted([&](TProjectRunner&) { completed = true; });
    runner.ResetForRun();
    if (!targetIDs.empty()) runner.SetTargetsToRun(app, targetIDs);

    const auto started = std::chrono::steady_clock::now();
    int handledInterrupts = 0;
    bool stopSent = false, terminateSent = false, terminationHandled = false;
    // The run is to end once the host has terminated its current action
    // (every terminate comes with a stop); from then on the grace period
    // runs.
    bool stopAsked = false, terminateAsked = false;
    long long endingAtMs = -1, settleMs = 0;
    constexpr long long cWatcherLookMs = 10;
    long long nextWatcherLookMs = 0;
    gRunStarted = true;
    SetSignalPhase(TSignalPhase::Running);
    runner.Run();
    while (!completed) {
      try {
        runner.WaitAndPump(10);
      } catch (const std::exception& e) {
        // The run's command worker failed: the run ends without its
        // completion notice.
        workerFailed = true;
        workerError = e.what();
        break;
      }
      // A signal that comes once the run has completed changes nothing: the
      // run's end is already on its way to the history.
      if (completed) break;
      const auto elapsedMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      const int interrupts = RunInterrupts();
      // A terminate stops the run and ends its current action; every
      // program the run's actions and scripts started is killed with it at
      // once, whatever holds the run's threads up (a script's programs
      // would otherwise live on until the host ends), with what each
      // started, also out of its group.
      auto terminate = [&] {
        if (!stopAsked) runner.Stop();
        runner.TerminateAction();
        Kestro::Platform::KillStartedPrograms(Kestro::Platform::TKillReach::Descendants);
        stoppedByHost = stopAsked = terminateAsked = true;
      };
      // Each is done before it is said: standard error may be an output
      // that takes nothing.
      if (interrupts > handledInterrupts) {
        handledInterrupts = interrupts;
        stoppedByHost = true;
        if (interrupts >= 2) {
          terminate();
        } else {
          runner.Stop();
          stopAsked = true;
        }
        std::fprintf(HostErr(), interrupts == 1
                                    ? "kestro-run: stopping (press Ctrl-C again to terminate the current action)\n"
                                    : "kestro-run: terminating the current action\n");
      }
      if (RunTerminated() && !terminationHandled) {
        terminationHandled = true;
        terminate();
        std::fprintf(HostErr(),
                     "kestro-run: ended by a signal: stopping the run and terminating the current action\n");
      }
      if (options.StopAfterMs >= 0 && !stopSent && elapsedMs >= options.StopAfterMs) {
        stopSent = stoppedByHost = stopAsked = true;
        runner.Stop();
      }
      if (options.TerminateAfterMs >= 0 && !terminateSent && elapsedMs >= options.TerminateAfterMs) {
        // As Ctrl-C twice: the run stops, and its current action ends now.
        terminateSent = true;
        terminate();
      }
      // The watcher is looked at every cWatcherLookMs at most: a look is a
      // system call, and the loop comes round for every message of the run
      // (a script's error line among them).
      if (hostEnd.empty() && elapsedMs >= nextWatcherLookMs) {
        nextWatcherLookMs = elapsedMs + cWatcherLookMs;
        if (!(hostEnd = NoticeHostEnd()).empty()) terminate();
      }
      if (terminateAsked && endingAtMs < 0) {
        endingAtMs = elapsedMs;
        // From now on nothing waits longer than the grace period for an
        // output that takes nothing (a signal set it already).
        GiveUpStalledOutputAfter(options.TerminateGraceMs);
      }
      if (endingAtMs >= 0 && elapsedMs - endingAtMs >= options.TerminateGraceMs + settleMs) {
        // A transcript whose reader stopped reading holds the run's last
        // records (and with them the run's end) up: its writes are given
        // up, and the run gets a moment to end and record its end.
        if (settleMs == 0 && GiveUpStalledOutput()) {
          settleMs = 2000;
          continue;
        }
        EndAfterGrace(out, channels, app, options.TerminateGraceMs);
      }
    }
    // From here a signal is noted and ignored: the run has ended, and its
    // history and RESULT are written as they are.
    SetSignalPhase(TSignalPhase::AfterRun);
    PauseForTest("finished");
    DrainStreamRecords();
    // Everything posted before the end is delivered before the transcript
    // closes.
    channels.Flush(10000);
    const bool result = runner.RunResult();
    const bool stoppedInRun = runner.RunStopped();
    runner.Shutdown();
    if (hostEnd.empty()) hostEnd = NoticeHostEnd();
    if (workerFailed)
      code = RC_PROJTHREADEXCEPTION;
    // A run whose watcher ended fails, however far it got: the host could
    // no longer promise that its programs end with it; so does one a script
    // left unable to go on.
    else if (!hostEnd.empty())
      code = RC_RUNABORTED;
    // A stop that reached the run made it fail; one that came too late to
    // change it leaves the success the history records. One that came
    // before the run completed counts also where the run ended (a program
    // that died of the same signal failed) before this loop saw it.
    else if ((stoppedByHost || RunSignalled()) && !result)
      code = RC_RUNABORTED;
    else
      code = result ? RC_OK : RC_BUILDFAILED;
    // A success is only reported for a run that did what it was asked: the
    // engine's own result does not say whether the lists asked for ran at
    // all. A run that ended early on purpose (a stop) need not have run them.
    if (code == RC_OK && !stoppedInRun) {
      const std::vector<std::string> notStarted = ListsThatDidNotStart(asked, lists);
      if (!notStarted.empty()) {
        std::string names;
        for (const std::string& name : notStarted) names += (names.empty() ? "" : ", ") + name;
        notRunError = "the engine reported success but never started the action list(s) asked for: " + names;
        code = RC_UNHANDLEDEXCEPTION;
      }
    }
  }
  ProjectRunnerMessageService()->UnSubScribe(subscriber);
  ShowStreamRecordsIn(nullptr);
  ProjectRunnerMessageService()->UnSubScribe(completion);
  channels.Detach();
  try {
    CoreAssemblyCache()->BuildFinished();
  } catch (const std::exception& e) {
    std::fprintf(HostErr(), "kestro-run: warning: %s\n", e.what());
  }
  // The log receiver writes on its own thread: wait until it has written
  // everything the run posted, then export when asked.
  std::string exportError;
  if (TRef<IQXLogReceiver> receiver = app->GetLogReceiver()) {
    const std::string barrier = "kestro-run";
    app->GetActionMessageChannel()->GetQueue().PostMessage(TCoreBuildExportLogMessage(barrier));
    receiver->WaitForExportReady(barrier);
    if (!options.ExportLog.empty()) {
      const std::string& file = options.ExportLog;
      // The format follows the ending in any letter case (Report.HTML).
      const std::string lower = LowerCaseAZ(file);
      auto endsWith = [&](std::string_view ext) { return lower.ends_with(ext); };
      const TExportFormat format = endsWith(".html") || endsWith(".htm") ? TExportFormat::efHTML
                                   : endsWith(".txt")                    ? TExportFormat::efText
                                                                         : TExportFormat::efXML;
      const TQXLogExportOptions exportOptions =
          eoIncludeActionOutput | eoIncludeXMLRoot | eoIncludeSummary | eoIncludeHeading | eoIncludeActionType |
          eoIncludeActionRunTime;
      try {
        if (!app->ExportCurrentLog(nullptr, file, format, TLogExportHTMLStyle::Tree, TLogExportHtmlTheme::Light,
                                   exportOptions, nullptr, "", barrier, /*waitForCompletion=*/false))
          throw Exception("the export wrote nothing");
      } catch (const std::exception& e) {
        exportError = PrintError("Cannot export the log to " + file + ": " + e.what());
      }
    }
  }
  if (workerFailed)
    std::fprintf(HostErr(), "kestro-run: the run failed: %s\n", TSecretTexts::Mask(workerError).c_str());
  if (!notRunError.empty()) notRunError = PrintError(notRunError);
  // A run whose history could not be written (a full disk, a file-size
  // limit, an I/O error) does not end as a success: the history would not
  // show it.
  std::string historyError;
  if (TRef<IQXLogArchive> archive = options.RecordRun ? app->GetLogFile() : nullptr) {
    ReportSetAsideLogs(*archive, setAsideReported);
    historyError = TSecretTexts::Mask(archive->GetWriteError());
  }
  if (!historyError.empty()) std::fprintf(HostErr(), "kestro-run: %s\n", historyError.c_str());
  if (!historyError.empty() && code == RC_OK) code = RC_LOGFILEPROBLEM;
  if (!exportError.empty() && code == RC_OK) code = RC_LOGEXPORTFAILED;
  std::string errors;
  for (const std::string* error : {&notRunError, &historyError, &exportError})
    if (!error->empty()) errors += (errors.empty() ? "" : "; ") + *error;
  PrintResult(out, code, hostEnd.empty() ? errors : hostEnd);
  return code;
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
  {
    const std::string why = "ended by a signal before the run started";
    std::string result = ResultLine(RC_RUNABORTED, why).Format(format);
    if (result.empty() || result.back() != '\n') result += '\n';
    CatchRunSignals("kestro-run: " + why + "\n", std::move(result));
  }
  TRunOptions options;
  std::string error;
  const TParseOutcome outcome = ParseRunOptions(argc, argv, options, error);
  SetTerminateGrace(options.TerminateGraceMs);
  gErrorFormat = options.Format;
  ShowStreamRecords(options.Format);
  ReportCrashes([&](const std::string& why) { return ResultLine(RC_UNHANDLEDEXCEPTION, why).Format(options.Format); });
  switch (outcome) {
    case TParseOutcome::Help:
      PrintRunUsage(HostOut());
      ReleaseStandardStreams();
      return HostStreamFailed() ? RC_LOGFILEPROBLEM : RC_OK;
    case TParseOutcome::Error:
      Fail(RC_INVALIDARGS, error);
      std::fprintf(HostErr(), "Try 'kestro-run --help' for more information.\n");
      ReleaseStandardStreams();
      return RC_INVALIDARGS;
    case TParseOutcome::Run: break;
  }
  // The programs of a run end with the host, even when it is killed: each
  // is started to be killed when the host goes.
  // The watcher that kills them then is the small program beside the host.
  Kestro::Platform::SetProgramWatcherImage(Kestro::Core::TPathUtils::GetAppPath() + "kestro-run-watcher");
  Kestro::Platform::SetChildrenDieWithParent(true);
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
