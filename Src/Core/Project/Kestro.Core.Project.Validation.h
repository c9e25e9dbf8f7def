// The checks of a project that need no run and that the project alone
// decides: the names its actions use, the texts the run expands, and the
// scripts its actions never raise. TQXProject::ValidateProject runs them
// beside the actions' own checks; a host may run them on their own (to warn
// before a run, or to learn what would only be a warning).
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"

namespace Kestro::Core {

// The names that the project alone decides, checked without running it:
// the action list a Run Action List names by its ID (ActionListID holds the
// list's targetid), the variable a Set Variable sets, and every %Name% and
// $(Name) reference in the published texts of the actions, each unknown
// name once per text. A name counts as defined when the action's namespace
// defines it (the project variables, the list's parameters and local
// variables, a group's local variables, the built-in and environment
// variables), or when a Define Variable action of the project defines it by
// a name as written. Disabled actions and what they hold are not checked,
// as they do not run.
//
// A name that nothing defines goes to `errors` when the project alone
// decides it. It goes to `warnings` instead when the project holds
// something that may still define names, or change the name an action
// uses, at run time: a script that runs (a global script or any action's
// script of an event it raises, conditions among them: a script may set an
// action's properties, such as the list a Run Action List runs, by name),
// an Include Project action (the included project's variables), or a
// Define Variable action whose name is itself an expression.
//
// A text the run cannot read at all (a "$(" that opens no reference, as in
// a shell's "$(date -I)"; a reference left open) goes to `errors` always,
// at the place the run's parser stops, whatever else the project holds:
// no script changes how a text reads. Either list may be null.
void ValidateProjectNames(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors,
                          const TRef<IQXActionValidateErrorList>& warnings);

// Whether running the project may define variables its file does not
// declare before it includes another: a script that runs (a global script,
// an action's script), a Define Variable action. The defaults of a project
// it includes may read such a variable.
bool MayDefineVariablesAtRunTime(const TRef<IQXProject>& project);

// The defaults of the project's variables (its own, the lists' parameters,
// the local variables of lists and groups), read as the reset at a run's
// start (or a list's or group's start) reads them: a default with a "$("
// without its ")", a default its variable's type cannot read (an Integer
// "abc", a Boolean "maybe", a list parameter's among them, and a default
// made from another variable of the same namespace whose value the reset
// makes, `N = %S%` beside `S = abc`), and variables whose defaults refer to
// each other round a cycle (no order can reset them; `A = %B%` beside
// `B = %A%`) go to `errors`, every one of them and each once (a default that
// reads a variable with a slip of its own is not named again), each as an
// entry of the project as a whole at the line of the variable in the file
// and naming the variable(s). A parameter's or local variable's default
// that reads a variable outside its own namespace is read only when its
// list or group starts, and is not judged here. The variables of a project
// marked as included (GetIsIncluded) are read as the include's reset reads
// them: a reference to a name nothing defines fails it. The project's
// variables keep their values (the reset is replayed on copies). Gives the
// number of errors found.
int ValidateVariableDefaults(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors);

// The dependencies of the project's action lists as a run resolves them
// before a list starts, disabled ones included (the run looks their lists up
// as well, though it never runs them): a dependency whose TargetID names no
// list of the project (the run cannot start the list that has it), and
// lists that depend on each other round a cycle, a list on itself among them
// (a run of any list that reaches the cycle runs that list without its
// dependencies). Each goes to `errors` as an entry of the project as a whole
// at the line of the dependency, naming the lists; a cycle once.
// `from`: only the lists these reach are checked (through their
// dependencies and the lists their enabled Run Action List actions name); all
// lists when it is empty. Gives the number of errors found.
int ValidateDependencies(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors,
                         const std::vector<TRef<ITarget>>& from = {});

// The uses of a project object's name that more than one action defines
// (two lists that each define the file set "Out"), where no define of it
// can have run before: an action that names the object (by the property
// its define names it by: FileSetName, ListName, PropertySetName) or a text
// the run expands that reads it (%Out.Count%), with no define of the name
// before it in its list (in the order a run meets them; in a branch of a
// parallel group, before it in the branch or before the group) nor before
// any Run Action List (or dependency) that runs its list. Such a run fails
// at that action (see Kestro.Core.Variables.ObjectScope.h). A name one
// action defines is never judged: it means that action's object everywhere.
// Judged for the project as a whole (`from` empty), a list that no Run
// Action List runs starts with nothing bound, and a list that one runs with
// what its callers may have bound before they run it. `from`: the lists a
// run starts with (each with nothing bound as it starts, called elsewhere
// or not); only what they reach is judged, and only the uses that the
// judgement of the project as a whole passes are named (the two checks
// together name each use once). Each use goes to `errors` on its action, at
// the line of the property that names it. Gives the number of errors found.
int ValidateSharedObjectNames(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors,
                              const std::vector<TRef<ITarget>>& from = {});

// The line of the project's file the default of the variable `name` was
// read from, else the variable's own line: the project's own variable of
// that name, else the first parameter or local variable of a list that has
// it; 0 when no such variable has a line the load recorded.
int32_t VariableDefaultLine(const TRef<IQXProject>& project, const std::string& name);

// The error of a reset of the project's variables that failed, naming the
// project file `fileName`: at the line of the variable's default
// ("file:line: variable "X" cannot be reset: why") where the reset names
// the variable, else each slip of the defaults (ValidateVariableDefaults)
// at its line, "; " between them, else "Cannot reset the variables of
// file: why".
std::string VariablesResetError(const TRef<IQXProject>& project, const std::string& fileName,
                                const std::exception& error);

// What the file holds that the run leaves out although the project loads:
// every child object its parent did not take when the file was read (a
// variable inside an action list: IQXProjectLoadProblems::GetRefusedChildren),
// each at its line as an entry of the project as a whole; and every script
// with text that an enabled action holds under a name it never raises (a
// misspelt event, an event of another kind of action, any script on a
// Comment): the run never runs it. Each script goes to `errors` at the line
// of its name in the file, with the events the action does raise.
void ValidateLeftOutParts(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors);

namespace ProjectInternal {
// The text of a published property of an object; empty when it has none.
std::string PropText(IInterface* obj, const char* name);
// Whether the object's class has that name (letter case A-Z ignored).
bool IsClass(IInterface* obj, const char* className);
// Calls `proc` for every enabled action under `action` (itself included),
// leaving out a disabled action with all it holds, as a run leaves it out.
void ForEachEnabledAction(const TRef<IQXAction>& action, const std::function<void(const TRef<IQXAction>&)>& proc);
}  // namespace ProjectInternal

}  // namespace Kestro::Core
