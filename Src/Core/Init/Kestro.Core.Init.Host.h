// What a host checks and sets up around a run, so that a host of its own
// refuses what kestro-run refuses and runs what it runs. kestro-run makes
// these same calls.
//
// Before a run, after LoadProject:
//   - LeftOutOnLoad: what the load could not read (an action class no
//     loaded package registers, a misspelt property, a value that names
//     none of its property's values). LoadProject reads such a project in
//     part and does not raise; the run would leave that work out (or read a
//     comparison with its operator left at its default) and could still end
//     as a success. kestro-run refuses such a project (code 9,
//     RC_PROJECTLOADERROR) unless told to run what loaded.
//   - CheckVariableDefaults: defaults the reset at the run's start cannot
//     read (code 6, RC_INVALIDPROJECT).
//   - CheckRunDependencies: dependencies of the lists to run that name no
//     list, or lists that depend on each other round a cycle (code 6); a
//     run started anyway fails inside the engine or runs a list without
//     what it depends on.
//   - CheckBeforeRun: the three above, in kestro-run's order, giving the
//     code kestro-run ends with (RC_OK: the run may start); what the load
//     of the projects it includes left out counts as its own.
//   - CheckProject: the whole check of kestro-run --validate.
//   - CodeOfEndedRun: once the run has ended, the code kestro-run ends
//     with for it (an included project refused during the run among it).
//   - WarnLeftOutParts: what the file holds that the run leaves out (the
//     scripts it will never run), as warnings.
// Each problem is one line handed to `print` ("file:line: text").
//
// Set-up, once, after InitCore:
//   - EndProgramsWithHost: the programs a run starts (and their process
//     groups) are killed when the host ends, however it ends (kill -9 too).
//   - LoadShippedPackages / LoadShippedPackagesOnDemand: the plug-in
//     packages installed beside the library (libKestroRunProgram.so, the
//     action "Run Program"; libQXPDF.so, the PDF actions).
//   - LoadActionPackages: the action-definition packages of a folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core::Host {

using TPrintLine = std::function<void(const std::string&)>;

// What the load of the instance's project left out, one line each with the
// project file and the line ("file:line: text"); empty when it read the
// whole file.
std::vector<std::string> LeftOutOnLoad(const TRef<IQXApplicationInstance>& app);

// The same for the projects the instance's project includes, and those they
// include, where an enabled Include Project action names its project by a
// name a run cannot change (plain text, or only the built-in and
// environment variables such as %PROJECTDIR%), resolved as the run
// resolves it. An included project named through the project's own
// variables is held to the same rule when a run includes it: the Include
// Project action refuses it unless the host runs what loaded
// (IQXApplicationLoadRules, which CheckBeforeRun sets).
std::vector<std::string> LeftOutOfIncludes(const TRef<IQXApplicationInstance>& app);

// The two at once, in one walk of the includes (each file loaded once):
// what their loads left out is added to `leftOut` as LeftOutOfIncludes gives
// it; an included project (named as above) whose file is there but cannot be
// read at all (errors of its text, an XML document that does not parse, a
// damaged archive) is added to `unreadable`: each error of its text at its
// line ("file:line: text"), then the Include Project action that names it,
// at its line in the including file. A run would run everything before that
// action and then fail: the run is refused (code 9, whatever the host
// decides about parts left out), as a main project that cannot be read is.
void LoadProblemsOfIncludes(const TRef<IQXApplicationInstance>& app, std::vector<std::string>& leftOut,
                            std::vector<std::string>& unreadable);

// Checks the defaults of the project's variables as the reset at a run's
// start reads them (a "$(" without its ")", a value its type cannot read,
// defaults that refer to each other), prints each slip; gives their number.
int CheckVariableDefaults(const TRef<IQXApplicationInstance>& app, const TPrintLine& print);

// Checks the dependencies of `lists` and of the lists they reach (a
// dependency that names no list, lists that depend on each other), prints
// each problem; gives their number.
int CheckRunDependencies(const TRef<IQXApplicationInstance>& app, const std::vector<TRef<ITarget>>& lists,
                         const TPrintLine& print);

// The checks a run of `lists` (the project's start list "Default" when
// empty) must pass, in order, each problem printed: an included project
// that cannot be read at all (RC_PROJECTLOADERROR), what the load left out
// (RC_PROJECTLOADERROR; printed as warnings and passed when
// `runWhatLoaded`), a start list that is missing or empty, the variables'
// defaults and the lists' dependencies (RC_INVALIDPROJECT). Gives the code
// of the first that fails, RC_OK when the run may start.
int CheckBeforeRun(const TRef<IQXApplicationInstance>& app, const std::vector<TRef<ITarget>>& lists,
                   const TPrintLine& print, bool runWhatLoaded = false);

// The code a run that has ended ends the host with, as kestro-run ends:
// RC_OK when it succeeded (`succeeded`: the runner's RunResult), else
// RC_BUILDFAILED; but a failed run in which the Include Project action
// refused an included project that loaded only in part (one named through
// variables, so that the checks before the run could not see it) gives
// RC_PROJECTLOADERROR, as that project refused before the run would, each
// part it left out printed ("file:line: text").
int CodeOfEndedRun(const TRef<IQXApplicationInstance>& app, bool succeeded, const TPrintLine& print);

// Checks the loaded project as kestro-run --validate does: prints its
// warnings (prefixed "warning: ": a name a script may still define at run
// time), then its errors; gives the number of errors. Then the same for each
// project it includes under a name a run cannot change (see
// LeftOutOfIncludes), and those they include, each file once, with what the
// Include Project action asks of it: an included file that is missing or
// cannot be read, a list to run it does not have, a parameter passed that
// names none of its variables; the including project's variables count as
// its own where the action shares them. An include named through the
// project's own variables is a warning (not checked).
int CheckProject(const TRef<IQXApplicationInstance>& app, const TPrintLine& print);

// Checks, for a run that starts with `lists`, each use of a name that
// several define actions share (two lists that each define the file set
// "Out") that such a run fails on while CheckProject, which judges the
// project as a whole, passes it: a list asked for that other lists also run
// starts on its own, with no define of the name run before it. Prints each;
// gives their number (kestro-run --validate with --list adds these).
int CheckSharedObjectNames(const TRef<IQXApplicationInstance>& app, const std::vector<TRef<ITarget>>& lists,
                           const TPrintLine& print);

// Prints, as warnings ("warning: "), what the file holds that the run
// leaves out: the scripts it will never run and the objects their parents
// did not take.
void WarnLeftOutParts(const TRef<IQXApplicationInstance>& app, const TPrintLine& print);

// From now on every program a run starts is handed to a watcher process
// that kills it, with its process group, when the host ends (a crash and
// kill -9 included). The watcher is `watcherImage` where one is given and
// can be executed (kestro-run gives its kestro-run-watcher), else a fork
// of the host. Call it once, before the first run.
void EndProgramsWithHost(const std::string& watcherImage = {});

// Loads each plug-in package shipped beside libKestro.Core.so (kestro-run's
// "Run Program", action.kestrorun.program, in libKestroRunProgram.so; the
// PDF actions' libQXPDF.so). Gives a warning per package that is there but
// cannot be loaded (a missing one is not an error).
std::vector<std::string> LoadShippedPackages();

// Loads the shipped packages when a project names a class that is not
// registered, one at a time in the order above until it is, each once,
// handing their warnings to `warn`: a host whose projects use none of their
// actions never loads them and what they link.
void LoadShippedPackagesOnDemand(TPrintLine warn);

// Loads the action-definition packages (".pkg", ".pkgx") of `folder`, in
// name order, and the plug-ins they name from beside them. Gives one
// warning per problem (a folder others may write, a package that cannot be
// read, a duplicate action type); raises when `folder` is not a folder.
std::vector<std::string> LoadActionPackages(const std::string& folder);

}  // namespace Kestro::Core::Host
