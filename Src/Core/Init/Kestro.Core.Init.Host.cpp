#include "Core/Init/Kestro.Core.Init.Host.h"

#include <dlfcn.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <set>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Dependencies.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Service.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.IncludeProjectAction.h"
#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.Service.h"
#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.ObjectLines.h"
#include "Core/Project/Kestro.Core.Project.Validation.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassResolver.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"
#include "Core/Stepping/Kestro.Core.Stepping.LoadRules.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.ReturnCodes.h"
#include "Platform/Process/Kestro.Platform.Process.Watcher.h"
#include "Platform/Process/Kestro.Platform.Process.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core::Host {

namespace {

// Prints the entries of a validation list, one line per problem, and
// gives their number. An entry of the project as a whole (a load problem,
// which names its own file and line, or a global script) is its text
// alone, after the file and line when the entry names one; an action's
// names the file and the line: the error's own (a script's line) or else
// the line the action was read from, then its list and its description.
int PrintValidationList(const TRef<IQXActionValidateErrorList>& list, const TRef<IQXApplicationInstance>& app,
                        const std::string& prefix, const TPrintLine& print) {
  const std::string file = app->GetProjectFileName();
  TRef<IQXProjectObjectLines> lines = app->GetProject().As<IQXProjectObjectLines>();
  int count = 0;
  for (int32_t i = 0; list && i < list->GetErrorCount(); ++i) {
    TRef<IQXActionValidationError> e = list->GetValidationErrors(i);
    const std::string listName = e->GetActionListName(), action = e->GetActionDesc();
    for (int j = 0; j < e->GetErrors().Count(); ++j, ++count) {
      const std::string& error = e->GetErrors()[j];
      int32_t line = e->GetErrorLine(j);
      std::string text;
      if (listName.empty() && action.empty()) {
        text = error.substr(error.find('=') + 1);
        if (line > 0) text = FormatLoadProblem(file, {line, text});
      } else {
        if (line <= 0) line = lines && !e->GetActionID().empty() ? lines->GetObjectLine(e->GetActionID()) : 0;
        text = FormatLoadProblem(file, {line, listName + " / " + action + ": " + error});
      }
      print(prefix + text);
    }
  }
  return count;
}

// The file names of the packages that ship with the library, in the order a
// class no one registered loads them: the small one first, so that a project
// that runs programs does not load what the PDF actions link.
const char* const cShippedPackages[] = {"libKestroRunProgram.so", "libQXPDF.so"};

// Loads those of the shipped packages (file names) that are there beside
// libKestro.Core.so; gives a warning per package that cannot be loaded.
std::vector<std::string> LoadShippedPackageFiles(std::span<const char* const> names) {
  std::vector<std::string> warnings;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&InitCore), &info) == 0 || !info.dli_fname) return warnings;
  const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(info.dli_fname).parent_path());
  std::string exclusive;
  for (const char* name : names) {
    const std::string path = (folder / name).string();
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) exclusive += path + ";";
  }
  if (exclusive.empty()) return warnings;
  // The engine's plug-in loader: absolute paths only, the engine version
  // checked, errors named by file.
  TRef<ICorePackageLoaderService> loader = CorePackageLoaderService();
  loader->SetErrorCallback([&](TPackageErrorReason reason, const std::string& name, const std::string& text) {
    if (reason == TPackageErrorReason::erLoadingError) warnings.push_back(text.empty() ? name : text);
    return true;
  });
  loader->LoadPackages(false, false, exclusive, nullptr);
  loader->SetErrorCallback(nullptr);
  return warnings;
}

// An Include Project action a walk of the includes found, with what it
// includes.
struct TFoundInclude {
  TRef<IQXApplicationInstance> Includer;
  TRef<IQXAction> Action;
  TCustomIncludeProjectAction* Include = nullptr;
  std::string File;                       // empty: named through variables a run may change
  TRef<IQXApplicationInstance> Included;  // null when it could not be loaded
  std::vector<std::string> LoadFailure;   // why not, one line each (LoadFailureLines)
  bool Missing = false;                   // there is no such file
  bool FirstSeen = false;                 // the file's first include in the walk
  bool Recursive = false;                 // the file is the including project's, or that of one including it
};

using ProjectInternal::ForEachEnabledAction;

// The action as an Include Project action, null for any other. The walk of
// the includes asks every action of a project: the registered class answers
// that at a small cost, where a cast that fails searches the action's whole
// class tree; a class the registry does not know is cast.
TCustomIncludeProjectAction* AsIncludeAction(const TRef<IQXAction>& action) {
  IInterface* object = action->GetObjectImplmentation();
  if (const TClassInfo* cls = TClassInfo::Of(object))
    if (!cls->InheritsFrom(TCustomIncludeProjectAction::StaticClassInfo())) return nullptr;
  return dynamic_cast<TCustomIncludeProjectAction*>(object);
}

std::string FileKey(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
  return ec ? file : p.string();
}

// Visits each enabled Include Project action of `app`'s project and of the
// projects it includes, depth first: each included project loaded (its
// name resolved as a run resolves it, the variables the action sees (its
// list's parameters and local variables, the project's) shared where the
// action shares them, marked as included as a run marks it) and closed
// after `visit`. A project is walked into once: a file the walk has seen
// (the main project among them) is loaded for the action's own checks but
// not walked again, so that projects that include each other end the walk.
// `chain` holds the files of `app` and of the projects that include it: an
// include of one of them is recursive, as a run finds it. `chainDefines`:
// a project that includes `app` may define variables at run time; then the
// defaults of what `app` includes are judged as a project's own (a name
// nothing declares may be one of those), else as the include's reset reads
// them.
void WalkIncludes(const TRef<IQXApplicationInstance>& app, std::set<std::string>& seen,
                  std::vector<std::string>& chain, bool chainDefines,
                  const std::function<void(TFoundInclude&)>& visit) {
  TRef<IQXProject> project = app ? app->GetProject() : nullptr;
  TRef<ITargetCollection> lists = project ? project->GetActionLists() : nullptr;
  std::vector<TRef<IQXAction>> includes;
  for (int32_t i = 0, n = lists ? lists->GetCount() : 0; i < n; ++i)
    ForEachEnabledAction(lists->GetListByIndex(i)->GetRootAction(), [&](const TRef<IQXAction>& action) {
      if (AsIncludeAction(action)) includes.push_back(action);
    });
  // A project without includes costs its walk no more than this look.
  if (includes.empty()) return;
  chainDefines = chainDefines || MayDefineVariablesAtRunTime(project);
  for (const TRef<IQXAction>& action : includes) {
    TFoundInclude found;
    found.Includer = app;
    found.Action = action;
    found.Include = AsIncludeAction(action);
    found.File = found.Include->FixedProjectFile(app);
    if (!found.File.empty()) {
      struct stat st {};
      found.Missing = ::stat(found.File.c_str(), &st) != 0;
      const std::string key = FileKey(found.File);
      found.FirstSeen = seen.insert(key).second;
      found.Recursive = std::find(chain.begin(), chain.end(), key) != chain.end();
    }
    if (!found.File.empty() && !found.Missing) {
      // An instance of its own, as a host opens a project: loading it
      // changes nothing of the including instance (its channels, its
      // environment's namespace) before a run.
      TRef<IQXApplicationInstance> included = NewApplicationInstance(false);
      try {
        included->LoadProject(found.File, TProjectLogMode::DontLoad, nullptr, false, nullptr);
        included->GetProject()->SetIsIncluded(!chainDefines);
        if (found.Include->ShareHostVariableNameSpace) {
          TRef<IVariableNameSpace> seenByAction = action->GetVariableNameSpace();
          TCustomIncludeProjectAction::ShareNamespace(seenByAction ? seenByAction : app->GetVariableNameSpace(),
                                                      included->GetVariableNameSpace());
        }
        found.Included = included;
      } catch (const std::exception& e) {
        found.LoadFailure = Actions::IncludeProject::LoadFailureLines(found.File, e);
      }
    }
    visit(found);
    if (found.Included) {
      if (found.FirstSeen) {
        chain.push_back(FileKey(found.File));
        WalkIncludes(found.Included, seen, chain, chainDefines, visit);
        chain.pop_back();
      }
      found.Included->CloseProject();
    }
  }
}

// Prints one problem of an include at the action's line of the including
// file (with `prefix`); gives 1.
int PrintIncludeProblem(const TFoundInclude& found, const std::string& text, const std::string& prefix,
                        const TPrintLine& print) {
  TRef<IQXActionValidateErrorList> list = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  TRef<ITarget> owner;
  TRef<ITargetCollection> lists = found.Includer->GetProject()->GetActionLists();
  for (int32_t i = 0, n = lists ? lists->GetCount() : 0; i < n && !owner; ++i)
    ForEachEnabledAction(lists->GetListByIndex(i)->GetRootAction(), [&](const TRef<IQXAction>& action) {
      if (action == found.Action) owner = lists->GetListByIndex(i);
    });
  if (owner) list->SetActionList(owner->GetTargetID(), owner->GetListName());
  const size_t eq = text.find('=');
  list->AddActionValidationError(found.Action)->AddError(text.substr(0, eq), text.substr(eq + 1), nullptr);
  return PrintValidationList(list, found.Includer, prefix, print);
}

// Prints why an included project that is there could not be loaded: each
// error of its text at its line, then the include at its line, naming the
// file; gives the number of lines printed.
int PrintUnreadableInclude(const TFoundInclude& found, const TPrintLine& print) {
  for (size_t i = 0; i + 1 < found.LoadFailure.size(); ++i) print(found.LoadFailure[i]);
  const std::string file = AbsoluteProjectPath(found.File);
  const std::string& why = found.LoadFailure.back();
  return static_cast<int>(found.LoadFailure.size()) - 1 +
         PrintIncludeProblem(found, "ProjectFile=the included project " +
                                        (why.find(file) == std::string::npos ? file + " " : std::string()) +
                                        "cannot be loaded: " + why,
                             "", print);
}

}  // namespace

std::vector<std::string> LeftOutOnLoad(const TRef<IQXApplicationInstance>& app) {
  std::vector<std::string> lines;
  for (const TProjectLoadProblem& problem : LoadProblemsOf(app->GetProject()))
    lines.push_back(FormatLoadProblem(app->GetProjectFileName(), problem));
  return lines;
}

std::vector<std::string> LeftOutOfIncludes(const TRef<IQXApplicationInstance>& app) {
  std::vector<std::string> lines, unreadable;
  LoadProblemsOfIncludes(app, lines, unreadable);
  return lines;
}

void LoadProblemsOfIncludes(const TRef<IQXApplicationInstance>& app, std::vector<std::string>& leftOut,
                            std::vector<std::string>& unreadable) {
  std::set<std::string> seen{FileKey(app->GetProjectFileName())};
  std::vector<std::string> chain{FileKey(app->GetProjectFileName())};
  WalkIncludes(app, seen, chain, false, [&](TFoundInclude& found) {
    if (!found.FirstSeen) return;
    if (found.Included) {
      for (std::string& line : Actions::IncludeProject::LeftOutParts(found.Included)) leftOut.push_back(std::move(line));
    } else if (!found.LoadFailure.empty()) {
      PrintUnreadableInclude(found, [&](const std::string& line) { unreadable.push_back(line); });
    }
  });
}

int CheckVariableDefaults(const TRef<IQXApplicationInstance>& app, const TPrintLine& print) {
  TRef<IQXActionValidateErrorList> found = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  ValidateVariableDefaults(app->GetProject(), found);
  return PrintValidationList(found, app, "", print);
}

int CheckRunDependencies(const TRef<IQXApplicationInstance>& app, const std::vector<TRef<ITarget>>& lists,
                         const TPrintLine& print) {
  TRef<IQXActionValidateErrorList> found = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  ValidateDependencies(app->GetProject(), found, lists);
  return PrintValidationList(found, app, "", print);
}

int CheckSharedObjectNames(const TRef<IQXApplicationInstance>& app, const std::vector<TRef<ITarget>>& lists,
                           const TPrintLine& print) {
  if (lists.empty()) return 0;
  TRef<IQXActionValidateErrorList> found = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  ValidateSharedObjectNames(app->GetProject(), found, lists);
  return PrintValidationList(found, app, "", print);
}

int CheckBeforeRun(const TRef<IQXApplicationInstance>& app, const std::vector<TRef<ITarget>>& lists,
                   const TPrintLine& print, bool runWhatLoaded) {
  if (TRef<IQXApplicationLoadRules> rules = app.As<IQXApplicationLoadRules>()) rules->SetRunWhatLoaded(runWhatLoaded);
  std::vector<std::string> leftOut = LeftOutOnLoad(app), unreadable;
  LoadProblemsOfIncludes(app, leftOut, unreadable);
  for (const std::string& line : leftOut) print((runWhatLoaded ? "warning: " : "") + line);
  for (const std::string& line : unreadable) print(line);
  if (!unreadable.empty() || (!leftOut.empty() && !runWhatLoaded)) return RC_PROJECTLOADERROR;
  std::vector<TRef<ITarget>> toRun = lists;
  if (toRun.empty()) {
    TRef<ITarget> start = app->GetProject()->GetActionLists()->GetStartActionList();
    if (!start || IsEmptyList(start)) {
      print(app->GetProjectFileName() + ": the project has no action list \"Default\" to start with, or it is empty");
      return RC_INVALIDPROJECT;
    }
    toRun.push_back(start);
  }
  if (CheckVariableDefaults(app, print) > 0) return RC_INVALIDPROJECT;
  if (CheckRunDependencies(app, toRun, print) > 0) return RC_INVALIDPROJECT;
  return RC_OK;
}

int CodeOfEndedRun(const TRef<IQXApplicationInstance>& app, bool succeeded, const TPrintLine& print) {
  if (succeeded) return RC_OK;
  TRef<IQXApplicationLoadRules> rules = app ? app.As<IQXApplicationLoadRules>() : nullptr;
  const std::vector<std::string> refused = rules ? rules->GetRefusedIncludes() : std::vector<std::string>{};
  if (refused.empty()) return RC_BUILDFAILED;
  for (const std::string& line : refused) print(line);
  return RC_PROJECTLOADERROR;
}

namespace {
// The check of one project, without the projects it includes.
int CheckProjectAlone(const TRef<IQXApplicationInstance>& app, const TPrintLine& print) {
  TRef<IQXProject> project = app->GetProject();
  TRef<IQXActionValidateErrorList> warnings = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  ValidateProjectNames(project, nullptr, warnings);
  PrintValidationList(warnings, app, "warning: ", print);
  return PrintValidationList(project->ValidateProject(TRef<IInterface>(app)), app, "", print);
}

}  // namespace

int CheckProject(const TRef<IQXApplicationInstance>& app, const TPrintLine& print) {
  int errors = CheckProjectAlone(app, print);
  std::set<std::string> seen{FileKey(app->GetProjectFileName())};
  std::vector<std::string> chain{FileKey(app->GetProjectFileName())};
  WalkIncludes(app, seen, chain, false, [&](TFoundInclude& found) {
    if (found.Recursive) {
      errors += PrintIncludeProblem(found, "ProjectFile=the included project " + AbsoluteProjectPath(found.File) +
                                               " is this project or one that includes it: a project cannot include "
                                               "itself, and a run that comes here fails (Recursion detected)",
                                    "", print);
    } else if (found.File.empty()) {
      PrintIncludeProblem(found, "ProjectFile=the included project is named through variables a run may change: "
                                 "it is not checked", "warning: ", print);
    } else if (found.Missing) {
      errors += PrintIncludeProblem(found, "ProjectFile=the included project " + AbsoluteProjectPath(found.File) + " does not exist", "",
                                    print);
    } else if (!found.Included) {
      errors += PrintUnreadableInclude(found, print);
    } else {
      for (const std::string& problem : found.Include->CheckIncluded(found.Included))
        errors += PrintIncludeProblem(found, problem, "", print);
      if (found.FirstSeen) errors += CheckProjectAlone(found.Included, print);
    }
  });
  return errors;
}

void WarnLeftOutParts(const TRef<IQXApplicationInstance>& app, const TPrintLine& print) {
  TRef<IQXActionValidateErrorList> found = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  ValidateLeftOutParts(app->GetProject(), found);
  PrintValidationList(found, app, "warning: ", print);
}

void EndProgramsWithHost(const std::string& watcherImage) {
  if (!watcherImage.empty()) Platform::SetProgramWatcherImage(watcherImage);
  Platform::SetChildrenDieWithParent(true);
}

std::vector<std::string> LoadShippedPackages() { return LoadShippedPackageFiles(cShippedPackages); }

void LoadShippedPackagesOnDemand(TPrintLine warn) {
  SetMissingClassHandler([warn = std::move(warn)](const std::string& name) {
    // Each package once, in order, until the name is registered: a name
    // still missing when all are loaded is no shipped package's.
    static std::mutex lock;  // guards next
    static size_t next = 0;
    std::lock_guard<std::mutex> guard(lock);
    bool loaded = false;
    while (next < std::size(cShippedPackages)) {
      for (const std::string& warning : LoadShippedPackageFiles(std::span(cShippedPackages).subspan(next++, 1)))
        if (warn) warn(warning);
      loaded = true;
      // The lookups do not come back here (the resolution in progress).
      if (TSerializationRegistry::FindClass(name) || TSerializationRegistry::FindClassByClassName(name)) break;
    }
    return loaded;
  });
}

std::vector<std::string> LoadActionPackages(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Exception(folder + " is not a folder");
  const std::string dir = fs::absolute(folder, ec).lexically_normal().string();
  // The packages of the folder only, in name order: the options' list of
  // known packages is neither read nor changed.
  std::vector<std::string> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = LowerCaseAZ(it->path().extension().string());
    std::error_code typeEc;
    if ((ext == ".pkg" || ext == ".pkgx") && it->is_regular_file(typeEc)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::string exclusive;
  for (const std::string& file : files) exclusive += file + ";";

  std::vector<std::string> warnings;
  TRef<IQXCustomActionServices> services = TCoreCustomActions::Services();
  services->SetPackageErrorCallback([&](TPackageErrorReason, const std::string& name, const std::string& text) {
    // Errors name the file in `name`; warnings carry it in their text.
    warnings.push_back(name.empty() || text.find(name) != std::string::npos ? text : name + ": " + text);
    return true;
  });
  if (auto* impl = dynamic_cast<TQXCustomActionServices*>(services.Get())) impl->CheckFolderSafety(dir);
  if (!exclusive.empty()) services->LoadPackages(dir, false, false, exclusive);
  services->SetPackageErrorCallback(nullptr);
  return warnings;
}

}  // namespace Kestro::Core::Host
