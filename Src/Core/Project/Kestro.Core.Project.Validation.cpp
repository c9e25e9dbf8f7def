#include "Core/Project/Kestro.Core.Project.Validation.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.ObjectLines.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.Exceptions.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace ProjectInternal {

std::string PropText(IInterface* obj, const char* name) {
  const TClassInfo* cls = TClassInfo::Of(obj);
  const TPropInfo* prop = cls ? cls->FindProperty(name) : nullptr;
  return prop ? GetPropAsString(obj, prop) : std::string();
}

bool IsClass(IInterface* obj, const char* className) {
  const TClassInfo* cls = TClassInfo::Of(obj);
  return cls && SameTextAZ(cls->Name(), className);
}

void ForEachEnabledAction(const TRef<IQXAction>& action, const std::function<void(const TRef<IQXAction>&)>& proc) {
  if (!action || !action->GetEnabled()) return;
  proc(action);
  for (int32_t i = 0, n = action->GetChildActionCount(); i < n; ++i) ForEachEnabledAction(action->GetChildAction(i), proc);
}

}  // namespace ProjectInternal

using ProjectInternal::ForEachEnabledAction;
using ProjectInternal::IsClass;
using ProjectInternal::PropText;

namespace {

bool HasText(const std::string& s) { return !TrimControlsAndSpaces(s).empty(); }

// A name that is an expression: its value is known only at run time.
bool IsComputedName(const std::string& name) {
  return name.find('%') != std::string::npos || name.find("$(") != std::string::npos;
}

// Calls `proc` for every enabled action of every list of the project, after
// naming the list to `list` (which may be null).
void ForEachEnabledActionOf(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& list,
                            const std::function<void(const TRef<IQXAction>&)>& proc) {
  TRef<ITargetCollection> lists = project->GetActionLists();
  for (int32_t i = 0, n = lists ? lists->GetCount() : 0; i < n; ++i) {
    TRef<ITarget> target = lists->GetListByIndex(i);
    if (list) list->SetActionList(target->GetTargetID(), target->GetListName());
    ForEachEnabledAction(target->GetRootAction(), proc);
  }
}

// Whether a script of the action runs: one with text under an event the
// action raises. Events nobody wrote are not made to find out.
bool HasScript(const TRef<IQXAction>& action) {
  for (int32_t i = 0, n = action->GetScriptCount(); i < n; ++i)
    if (TRef<IQXActionScript> script = action->GetMadeScript(i);
        script && action->GetScriptRaised(i) && HasText(script->GetScript()))
      return true;
  return false;
}

// What an error about a script under no event of `action` says of its
// events. Made only for such an error: every action of a project is
// checked for one before a run.
std::string ScriptEventsText(const TRef<IQXAction>& action) {
  if (ActionClassIsComment(TClassInfo::Of(action->GetImplementation()))) return "this action runs no scripts";
  std::string raised;
  for (int32_t i = 0, n = action->GetScriptCount(); i < n; ++i)
    if (action->GetScriptRaised(i)) raised += (raised.empty() ? "" : ", ") + action->GetScriptName(i);
  return "its events: " + raised;
}

// How an error says that `id`, the text of `property`, names no list; where
// a list has that name, that the property holds a list's ID, not its name.
std::string NoListMessage(const TRef<ITargetCollection>& lists, const std::string& id, const std::string& property) {
  std::string message = "\"" + id + "\" is the ID of no action list of the project";
  if (TRef<ITarget> named = lists->GetListByName(id))
    message += " (" + property + " holds a list's ID: the list named " + id + " has the ID " + named->GetTargetID() +
               ")";
  return message;
}

// Names in double quotes, joined as a sentence joins them: "A", "B" and "C".
std::string QuotedNames(const std::vector<std::string>& names) {
  std::string text;
  for (size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + ("\"" + names[k] + "\"");
  return text;
}

// The line of the file an object was read from: the line of its property
// `property` where the load recorded one, else the object's own; 0 when the
// load recorded neither.
int32_t ObjectLine(const TRef<IQXProject>& project, const TRef<IInterface>& object, const char* property) {
  const TRef<IQXProjectObjectLines> lines = project.As<IQXProjectObjectLines>();
  const TRef<ISerializable> serializable = lines ? object.As<ISerializable>() : nullptr;
  if (!serializable) return 0;
  const int32_t line = lines->GetPropertyLine(serializable->GetObjectID(), property);
  return line > 0 ? line : lines->GetObjectLine(serializable->GetObjectID());
}

// Errors of the project as a whole: one entry of the list, made at the
// first error, each error at the line it names (none for 0). Counts the
// errors also without a list.
class TProjectErrors {
 public:
  explicit TProjectErrors(const TRef<IQXActionValidateErrorList>& errors) : FErrors(errors) {}
  void Add(const std::string& name, const std::string& message, int32_t line) {
    ++FCount;
    if (!FErrors) return;
    if (!FEntry) {
      FErrors->SetActionList(std::string(), std::string());
      FEntry = FErrors->AddActionValidationError(nullptr);
    }
    FEntry->AddError(name, message, nullptr);
    if (line > 0) FEntry->SetErrorLine(FEntry->GetErrors().Count() - 1, line);
  }
  int Count() const { return FCount; }

 private:
  TRef<IQXActionValidateErrorList> FErrors;
  TRef<IQXActionValidationError> FEntry;
  int FCount = 0;
};

// One problem of an action: the name it is shown under, its message, and
// the published property whose line in the file it stands on.
struct TFound {
  std::string Name, Message, Property;
};

// The problems of one text the run expands: unknown names go to `names`
// (unless a Define Variable action defines them), texts that cannot be read
// to `unreadable`.
void CheckText(const TRef<IQXProject>& project, const TRef<IVariableNameSpace>& ns, const std::string& property,
               const std::string& text, const std::unordered_set<std::string>& defined, std::vector<TFound>& names,
               std::vector<TFound>& unreadable) {
  std::vector<TExpressionExpander::TProblem> problems;
  try {
    problems = TExpressionExpander::ParseProblems(project, ns, text);
  } catch (const std::exception&) {
    // Reading the text reads the values of the variables it names; one
    // that cannot be read now (a variable mirrored into the environment,
    // an Integer, that a failed reset left without its value there) is no
    // fault of the text: the reset's own slip is named with the defaults.
    return;
  }
  for (TExpressionExpander::TProblem& problem : problems) {
    if (!problem.UnknownName) {
      unreadable.push_back({property,
                            "\"" + text + "\" cannot be expanded: at character " + std::to_string(problem.Character) +
                                ": " + problem.Message + " " + ExpansionEscapesHint,
                            property});
      continue;
    }
    // A name a Define Variable action defines is known at run time.
    if (defined.count(UpperCaseAZ(problem.Name)) != 0) continue;
    names.push_back({property, std::move(problem.Message), property});
  }
}

// Calls `proc` with every text the action's published properties hold, as
// the run expands them, unless the action is set to take its texts as
// written: the texts the file holds (a text made from others, such as a
// description made from the settings, is met in those).
void ForEachExpandedText(IInterface* impl, const std::function<void(const std::string&, const std::string&)>& proc) {
  const bool expands = !SameTextAZ(PropText(impl, "DoExpandExpression"), "False") &&
                       !SameTextAZ(PropText(impl, "ExpandExpressionBeforeSetting"), "False");
  if (const TClassInfo* cls = expands ? TClassInfo::Of(impl) : nullptr)
    for (const TPropInfo* prop : cls->Properties()) {
      const TTypeKind kind = prop->PropType().Kind();
      if (kind != TTypeKind::tkString || !prop->IsReadable() || !prop->IsWritable() || !prop->IsStored(impl))
        continue;
      proc(prop->Name(), GetPropAsString(impl, prop));
    }
}

// Each problem stands on its property's line in the file, where the load
// recorded one (else on the action's line).
void AddEntry(const TRef<IQXActionValidateErrorList>& list, const TRef<IQXAction>& action,
              const std::vector<TFound>& found, const TRef<IQXProjectObjectLines>& lines) {
  if (!list || found.empty()) return;
  TRef<IQXActionValidationError> entry = list->AddActionValidationError(action);
  for (const TFound& problem : found) {
    entry->AddError(problem.Name, problem.Message, nullptr);
    if (const int32_t line = lines ? lines->GetPropertyLine(action->GetObjectID(), problem.Property) : 0; line > 0)
      entry->SetErrorLine(entry->GetErrors().Count() - 1, line);
  }
}

// What of the project may define a name at run time that its file does not
// declare: `unspelt` when something may define names the file does not
// spell out (a script that runs, a Define Variable whose name is an
// expression), `includes` when it includes a project (whose variables
// defined at run time become its own), and the names Define Variable
// actions define as written (in upper case).
void ScanRunTimeNames(const TRef<IQXProject>& project, bool& unspelt, bool& includes,
                      std::unordered_set<std::string>& defined) {
  unspelt = includes = false;
  for (int32_t i = 0; i < project->GetProjectGlobalScriptCount(); ++i)
    if (TRef<IQXProjectGlobalScript> global = project->GetProjectGlobalScript(i); global && HasText(global->GetScript()))
      unspelt = true;
  ForEachEnabledActionOf(project, nullptr, [&](const TRef<IQXAction>& action) {
    IInterface* impl = action->GetImplementation();
    if (HasScript(action)) unspelt = true;
    if (IsClass(impl, "TIncludeProjectAction")) includes = true;
    if (IsClass(impl, "TQXDefineVariableAction")) {
      const std::string stored = PropText(impl, "QXVariable");
      const std::string name(TrimControlsAndSpaces(stored));
      if (IsComputedName(name))
        unspelt = true;
      else
        defined.insert(UpperCaseAZ(name));
    }
  });
}

}  // namespace

bool MayDefineVariablesAtRunTime(const TRef<IQXProject>& project) {
  if (!project) return false;
  bool unspelt = false, includes = false;
  std::unordered_set<std::string> defined;
  ScanRunTimeNames(project, unspelt, includes, defined);
  return unspelt || !defined.empty();
}

void ValidateProjectNames(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors,
                          const TRef<IQXActionValidateErrorList>& warnings) {
  if (!project) return;
  TRef<ITargetCollection> lists = project->GetActionLists();
  // What may define a name at run time that the file does not spell out
  // (an included project among it), and the names Define Variable actions
  // define as written.
  bool unspelt = false, includes = false;
  std::unordered_set<std::string> defined;
  ScanRunTimeNames(project, unspelt, includes, defined);
  const bool runTimeNames = unspelt || includes;
  const TRef<IQXActionValidateErrorList>& target = runTimeNames ? warnings : errors;
  if (!target && !errors) return;
  const TRef<IQXProjectObjectLines> lines = project.As<IQXProjectObjectLines>();

  const std::function<void(const TRef<IQXAction>&)> check = [&](const TRef<IQXAction>& action) {
    if (action.As<IRootAction>()) return;
    IInterface* impl = action->GetImplementation();
    TRef<IVariableNameSpace> ns = action->GetVariableNameSpace();
    std::vector<TFound> names, unreadable;
    if (IsClass(impl, "TRunActionListAction")) {
      const std::string id = PropText(impl, "ActionListID");
      if (!id.empty() && !lists->GetListByTargetID(id))
        names.push_back({"Action List", NoListMessage(lists, id, "ActionListID"), "ActionListID"});
    }
    if (IsClass(impl, "TSetVariableAction")) {
      const std::string name = PropText(impl, "VariableName");
      if (HasText(name) && !IsComputedName(name) && !(ns && ns->IsVariableDefined(name)) &&
          defined.count(UpperCaseAZ(name)) == 0)
        names.push_back({"Variable Name",
                         "variable \"" + name +
                             "\" is declared in no scope of the project (a project variable, a parameter or local "
                             "variable of the list, a built-in)",
                         "VariableName"});
    }
    ForEachExpandedText(impl, [&](const std::string& property, const std::string& text) {
      CheckText(project, ns, property, text, defined, names, unreadable);
    });
    AddEntry(target, action, names, lines);
    AddEntry(errors, action, unreadable, lines);
  };
  for (int32_t i = 0, n = lists ? lists->GetCount() : 0; i < n; ++i) {
    TRef<ITarget> list = lists->GetListByIndex(i);
    if (target) target->SetActionList(list->GetTargetID(), list->GetListName());
    if (errors) errors->SetActionList(list->GetTargetID(), list->GetListName());
    // Both lists learn each action list's name: an entry names its list.
    ForEachEnabledAction(list->GetRootAction(), check);
  }
}

namespace {

// A namespace whose defaults the reset at a run's start orders, with the
// action list it belongs to (none for the project's own variables).
struct TDefaultsNamespace {
  TRef<IVariableNameSpace> Namespace;
  std::string ListName;
};

// The project's namespaces of defaults: its own, and those of each list
// (the parameters, the local variables of the list and of its groups),
// each once. A namespace is followed up its chain as far as the project's.
std::vector<TDefaultsNamespace> DefaultsNamespaces(const TRef<IQXProject>& project) {
  std::vector<TDefaultsNamespace> found;
  std::unordered_set<std::string> seen;
  auto add = [&](TRef<IVariableNameSpace> ns, const std::string& listName) {
    for (; ns; ns = ns->GetParentNamespace()) {
      const TVariableScope scope = ns->GetNameSpaceScope();
      if (scope != TVariableScope::vtProject && scope != TVariableScope::vtParameters &&
          scope != TVariableScope::vtLocal)
        return;
      if (seen.insert(ns->GetID()).second)
        found.push_back({ns, scope == TVariableScope::vtProject ? std::string() : listName});
    }
  };
  add(project->GetVariables(), std::string());
  std::function<void(const TRef<IQXAction>&, const std::string&)> walk = [&](const TRef<IQXAction>& action,
                                                                              const std::string& listName) {
    if (!action) return;
    add(action->GetVariableNameSpace(), listName);
    for (int32_t i = 0, n = action->GetChildActionCount(); i < n; ++i) walk(action->GetChildAction(i), listName);
  };
  TRef<ITargetCollection> lists = project->GetActionLists();
  for (int32_t i = 0, n = lists ? lists->GetCount() : 0; i < n; ++i) {
    TRef<ITarget> list = lists->GetListByIndex(i);
    add(list->GetParameters(), list->GetListName());
    walk(list->GetRootAction(), list->GetListName());
  }
  return found;
}

// How an error names one or more variables of the namespace:
// variable "A", variables "A" and "B", parameter "P" of action list "L" ...
std::string VariablesTitle(const TDefaultsNamespace& ns, const std::vector<std::string>& names) {
  const bool many = names.size() > 1;
  std::string title;
  if (ns.Namespace.As<ITargetParametersCollection>())
    title = many ? "parameters " : "parameter ";
  else if (ns.Namespace->GetNameSpaceScope() == TVariableScope::vtLocal)
    title = many ? "local variables " : "local variable ";
  else
    title = many ? "variables " : "variable ";
  title += QuotedNames(names);
  if (!ns.ListName.empty()) title += " of action list \"" + ns.ListName + "\"";
  return title;
}

// The groups of variables that refer to each other round a cycle: the
// strongly connected parts (of two or more) of the graph of references.
// `references[i]` holds the indexes variable i's default refers to.
std::vector<std::vector<size_t>> ReferenceCycles(const std::vector<std::vector<size_t>>& references) {
  const size_t n = references.size(), none = static_cast<size_t>(-1);
  std::vector<size_t> index(n, none), low(n, 0), stack;
  std::vector<bool> onStack(n, false);
  std::vector<std::vector<size_t>> cycles;
  size_t next = 0;
  std::function<void(size_t)> visit = [&](size_t v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    onStack[v] = true;
    for (size_t w : references[v]) {
      if (index[w] == none) {
        visit(w);
        low[v] = std::min(low[v], low[w]);
      } else if (onStack[w]) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] != index[v]) return;
    std::vector<size_t> part;
    size_t w;
    do {
      w = stack.back();
      stack.pop_back();
      onStack[w] = false;
      part.push_back(w);
    } while (w != v);
    if (part.size() > 1) {
      std::sort(part.begin(), part.end());
      cycles.push_back(std::move(part));
    }
  };
  for (size_t v = 0; v < n; ++v)
    if (index[v] == none) visit(v);
  std::sort(cycles.begin(), cycles.end());
  return cycles;
}

}  // namespace

namespace {

// The reset of one namespace's defaults, replayed on copies of its
// variables so that the project's own values stay as they are: each
// variable takes its default as the reset gives it, after the variables of
// the same namespace its default reads, so that a default made from
// another variable (`N = %S%` beside `S = abc`, N an Integer) is read with
// the value the reset gives that variable. Gives, for each variable, the
// reset's own error where it cannot take its default (an Integer "abc", a
// Boolean "maybe"), every one of them rather than the first the reset meets.
//
// A variable is left unjudged (no error) where its default cannot be read
// at all (a "$(" without its ")", named as such), where it reads a variable
// left unjudged or that failed (that slip is named at the variable it
// reads, once), or a variable of a cycle (named as a cycle). A list's
// parameters and local variables are reset when their list or group
// starts: a default of theirs that reads a variable of an outer namespace
// (a project variable an action may set before then) is left to that reset.
// The project's variables are reset before anything runs: what their
// defaults read outside the namespace (the environment, the built-in
// variables) has the value it has now.
class TDefaultsReplay {
 public:
  // `strict`: a reference to a name nothing defines fails the reset, as
  // it fails the reset of an included project's variables.
  TDefaultsReplay(const TRef<IQXProject>& project, const TRef<IVariableNameSpace>& ns, const TVariableList& variables,
                  bool strict)
      : FProject(project), FNamespace(ns), FVariables(variables), FStrict(strict),
        FStates(variables.size(), TState::Pending), FSlips(variables.size()) {
    FCopies = TCoreIoC::Resolve<IVariableNameSpace>();
    FCopies->SetName(ns->GetName());
    FCopies->SetNameSpaceScope(ns->GetNameSpaceScope());
    FCopies->SetParentNamespace(ns->GetParentNamespace());
    FCopies->SetProject(TRef<IInterface>(project));
    for (const TRef<IVariable>& v : variables) {
      if (v->GetIsProxy()) continue;  // another project's variable: never reset here
      TRef<IVariable> copy = v->Clone();
      copy->SetMakeEnv(false);  // a copy's value never reaches the environment
      FCopies->AddVariable(copy);
    }
    for (size_t i = 0; i < variables.size(); ++i) Replay(i);
  }

  // The reset's error for variable `i`; empty when it takes its default or
  // is left unjudged.
  const std::string& Slip(size_t i) const { return FSlips[i]; }

 private:
  enum class TState { Pending, Replaying, Reset, Unjudged };

  // The variable of this namespace a reference reads ("Name" or
  // "Name.Member"); npos when none.
  size_t OwnVariable(const std::string& reference) const {
    for (const std::string& name : {reference, reference.substr(0, reference.find('.'))})
      if (TRef<IVariable> v = FNamespace->GetVariable(name))
        for (size_t k = 0; k < FVariables.size(); ++k)
          if (SameObject(FVariables[k], v)) return k;
    return std::string::npos;
  }

  // Whether the reference reads a variable of an outer namespace.
  bool ReadsOuter(const std::string& reference) const {
    TRef<IVariable> v;
    return FNamespace->TryResolveVariable(reference, v) ||
           FNamespace->TryResolveVariable(reference.substr(0, reference.find('.')), v);
  }

  // Gives the copy of variable `i` its default; whether it holds the value
  // the reset gives it.
  bool Replay(size_t i) {
    if (FStates[i] != TState::Pending) return FStates[i] == TState::Reset;
    FStates[i] = TState::Replaying;  // met again while replaying: a cycle
    const TRef<IVariable>& variable = FVariables[i];
    TRef<IVariable> copy = variable->GetIsProxy() ? nullptr : FCopies->GetVariable(variable->GetName());
    bool judged = static_cast<bool>(copy);
    try {
      const std::string text = variable->GetDefaultValue();
      for (const std::string& reference : TVariableNamespace::DefaultReferences(text, true)) {
        if (!judged) break;
        if (const size_t k = OwnVariable(reference); k != std::string::npos)
          judged = k == i || Replay(k);  // naming itself, it reads the value it had
        else if (FNamespace->GetNameSpaceScope() != TVariableScope::vtProject && ReadsOuter(reference))
          judged = false;
      }
    } catch (const std::exception&) {
      judged = false;  // named as a "$(" without its ")"
    }
    if (!judged) {
      FStates[i] = TState::Unjudged;
      return false;
    }
    try {
      const TRef<IQXProject> project = FProject;
      copy->Reset(
          [project](bool useDefault, const TRef<IVariableNameSpace>& ns, const TRef<IVariableAntiRecursion>& guard,
                    const std::string& value, bool raise) {
            return useDefault ? TExpressionExpander::ExpandExpressionDefault(project, ns, value, guard, raise)
                              : TExpressionExpander::ExpandExpression(project, ns, value, guard, raise);
          },
          MakeInterface<IVariableAntiRecursion, TVariableAntiRecursion>(), /*raiseExceptions=*/FStrict);
      // A password keeps its default for the run to read where it is used:
      // read here as the run will (an error quotes none of it, the reset
      // noted it as a secret).
      if (copy->GetIsPassword())
        TExpressionExpander::ExpandExpression(FProject, FCopies, copy->GetDefaultValue(),
                                              MakeInterface<IVariableAntiRecursion, TVariableAntiRecursion>(),
                                              /*raiseExceptions=*/true);
    } catch (const EVariableResetException& e) {
      FSlips[i] = e.Message();
    } catch (const std::exception& e) {
      FSlips[i] = ExceptionMessage(e);
    }
    FStates[i] = FSlips[i].empty() ? TState::Reset : TState::Unjudged;
    return FStates[i] == TState::Reset;
  }

  TRef<IQXProject> FProject;
  TRef<IVariableNameSpace> FNamespace;
  const TVariableList& FVariables;
  bool FStrict;
  TRef<IVariableNameSpace> FCopies;
  std::vector<TState> FStates;
  std::vector<std::string> FSlips;
};

int32_t DefaultLine(const TRef<IQXProject>& project, const TRef<IVariable>& variable) {
  return ObjectLine(project, TRef<IInterface>(variable), "DefaultValue");
}

}  // namespace

int32_t VariableDefaultLine(const TRef<IQXProject>& project, const std::string& name) {
  if (!project) return 0;
  for (const TDefaultsNamespace& ns : DefaultsNamespaces(project))
    if (TRef<IVariable> v = ns.Namespace->GetVariable(name))
      if (const int32_t line = DefaultLine(project, v); line > 0) return line;
  return 0;
}

std::string VariablesResetError(const TRef<IQXProject>& project, const std::string& fileName,
                                const std::exception& error) {
  if (const auto* reset = dynamic_cast<const EVariableResetException*>(&error))
    return FormatLoadProblem(fileName, {VariableDefaultLine(project, reset->VariableName()),
                                        "variable \"" + reset->VariableName() + "\" cannot be reset: " +
                                            reset->Message()});
  // The reset stopped at a slip of a default: each slip, at its line.
  TRef<IQXActionValidateErrorList> slips = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  std::string named;
  if (project && ValidateVariableDefaults(project, slips) > 0)
    for (int32_t i = 0; i < slips->GetErrorCount(); ++i) {
      TRef<IQXActionValidationError> entry = slips->GetValidationErrors(i);
      for (int j = 0; j < entry->GetErrors().Count(); ++j) {
        const std::string& text = entry->GetErrors()[j];
        named += (named.empty() ? "" : "; ") +
                 FormatLoadProblem(fileName, {entry->GetErrorLine(j), text.substr(text.find('=') + 1)});
      }
    }
  return named.empty() ? "Cannot reset the variables of " + fileName + ": " + ExceptionMessage(error) : named;
}

int ValidateVariableDefaults(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors) {
  if (!project) return 0;
  TProjectErrors found(errors);
  auto add = [&](const TRef<IVariable>& v, const std::string& name, const std::string& message) {
    found.Add(name, message, DefaultLine(project, v));
  };
  for (const TDefaultsNamespace& ns : DefaultsNamespaces(project)) {
    // The variables as the reset orders them, with the references of each.
    TVariableList variables;
    for (const TRef<IVariable>& v : ns.Namespace->Variables())
      if (v->GetVariableScope() != TVariableScope::vtSystem) variables.push_back(v);
    std::unordered_map<std::string, size_t> position;
    for (size_t i = 0; i < variables.size(); ++i) position.emplace(variables[i]->GetName(), i);
    std::vector<std::vector<size_t>> references(variables.size());
    for (size_t i = 0; i < variables.size(); ++i) {
      const std::string name = variables[i]->GetName(), text = variables[i]->GetDefaultValue();
      try {
        TVariableNamespace::DefaultReferences(text, true);
      } catch (const std::exception& e) {
        // The text after the "$(" is not quoted from a password.
        const std::string after = variables[i]->GetIsPassword() ? std::string() : " (" + ExceptionMessage(e) + ")";
        add(variables[i], name,
            VariablesTitle(ns, {name}) + ": its default has a \"$(\" without its \")\"" + after +
                "; a literal \"$(\" is written \"$$(\"");
      }
      // A variable that names itself is no cycle: the reset leaves its place.
      for (const std::string& reference : TVariableNamespace::DefaultReferences(text, false))
        if (auto it = position.find(reference); it != position.end() && it->second != i)
          references[i].push_back(it->second);
    }
    // Each default the reset cannot give its variable, not only the first
    // it meets.
    // The variables of an included project are reset as the include
    // starts it, where a reference to a name nothing defines fails.
    const bool strict = project->GetIsIncluded() && ns.Namespace->GetNameSpaceScope() == TVariableScope::vtProject;
    const TDefaultsReplay replay(project, ns.Namespace, variables, strict);
    for (size_t i = 0; i < variables.size(); ++i)
      if (const std::string& slip = replay.Slip(i); !slip.empty())
        add(variables[i], variables[i]->GetName(), VariablesTitle(ns, {variables[i]->GetName()}) + " cannot be reset: " + slip);
    for (const std::vector<size_t>& cycle : ReferenceCycles(references)) {
      std::vector<std::string> names;
      for (size_t k : cycle) names.push_back(variables[k]->GetName());
      add(variables[cycle.front()], names.front(),
          VariablesTitle(ns, names) + " refer to each other in their defaults: no order can reset them");
    }
  }
  return found.Count();
}

namespace {

// The project's action lists in their order, and the position of the list
// a TargetID names, as a run looks it up (`none` when no list has it).
class TListPositions {
 public:
  static constexpr size_t none = static_cast<size_t>(-1);
  explicit TListPositions(const TRef<ITargetCollection>& lists) : FLists(lists) {
    for (int32_t i = 0, n = lists->GetCount(); i < n; ++i) All.push_back(lists->GetListByIndex(i));
  }
  size_t operator()(const std::string& id) const {
    const TRef<ITarget> list = FLists->GetListByTargetID(id);
    for (size_t k = 0; list && k < All.size(); ++k)
      if (SameObject(All[k], list)) return k;
    return none;
  }
  std::vector<TRef<ITarget>> All;

 private:
  TRef<ITargetCollection> FLists;
};

}  // namespace

int ValidateDependencies(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors,
                         const std::vector<TRef<ITarget>>& from) {
  const TRef<ITargetCollection> lists = project ? project->GetActionLists() : nullptr;
  if (!lists) return 0;
  const TListPositions listOf(lists);
  const std::vector<TRef<ITarget>>& all = listOf.All;
  const size_t none = TListPositions::none;
  auto dependenciesOf = [](const TRef<ITarget>& list) {
    const TRef<ITargetDependencies> dependencies = list->GetDependencies();
    return dependencies ? dependencies->GetItems() : std::vector<TRef<ITargetDependency>>();
  };

  // The lists a run of `from` reaches: their dependencies, and the lists
  // their enabled Run Action List actions name, as far as they lead.
  std::vector<bool> reached(all.size(), from.empty());
  std::vector<size_t> pending;
  auto reach = [&](size_t k) {
    if (k == none || reached[k]) return;
    reached[k] = true;
    pending.push_back(k);
  };
  for (const TRef<ITarget>& list : from)
    if (list) reach(listOf(list->GetTargetID()));
  while (!pending.empty()) {
    const size_t k = pending.back();
    pending.pop_back();
    for (const TRef<ITargetDependency>& dependency : dependenciesOf(all[k]))
      if (dependency) reach(listOf(dependency->GetTargetID()));
    ForEachEnabledAction(all[k]->GetRootAction(), [&](const TRef<IQXAction>& action) {
      if (IInterface* impl = action->GetImplementation(); IsClass(impl, "TRunActionListAction"))
        reach(listOf(PropText(impl, "ActionListID")));
    });
  }

  TProjectErrors found(errors);
  // What each list depends on, with the dependency of each edge.
  std::vector<std::vector<size_t>> needs(all.size());
  std::vector<std::vector<TRef<ITargetDependency>>> edges(all.size());
  for (size_t k = 0; k < all.size(); ++k) {
    if (!reached[k]) continue;
    for (const TRef<ITargetDependency>& dependency : dependenciesOf(all[k])) {
      if (!dependency) continue;
      const std::string id = dependency->GetTargetID();
      if (const size_t m = listOf(id); m != none) {
        needs[k].push_back(m);
        edges[k].push_back(dependency);
        continue;
      }
      found.Add("Dependency",
                "action list " + QuotedNames({all[k]->GetListName()}) + " depends on a list that is not there: " +
                    NoListMessage(lists, id, "targetid") + "; no run of it can start" +
                    (dependency->GetEnabled() ? "" : " (the dependency is disabled, but a run looks its list up)"),
                ObjectLine(project, TRef<IInterface>(dependency), "TargetID"));
    }
  }
  // A cycle stands at the line of its first list's dependency on the next.
  auto addCycle = [&](const std::vector<size_t>& cycle) {
    std::vector<std::string> names;
    for (size_t k : cycle) names.push_back(all[k]->GetListName());
    const size_t first = cycle.front();
    int32_t line = 0;
    for (size_t e = 0; e < needs[first].size() && line == 0; ++e)
      if (std::find(cycle.begin(), cycle.end(), needs[first][e]) != cycle.end())
        line = ObjectLine(project, TRef<IInterface>(edges[first][e]), "TargetID");
    const bool one = cycle.size() == 1;
    found.Add("Dependency",
              one ? "action list " + QuotedNames(names) +
                        " depends on itself, so its dependencies can never all run before it"
                  : "action lists " + QuotedNames(names) +
                        " depend on each other round a cycle, so none of them can have its dependencies run before it",
              line);
  };
  for (size_t k = 0; k < all.size(); ++k)
    if (std::find(needs[k].begin(), needs[k].end(), k) != needs[k].end()) addCycle({k});
  for (const std::vector<size_t>& cycle : ReferenceCycles(needs)) addCycle(cycle);
  return found.Count();
}

namespace {

// The actions that define a project object, by class, with the property
// that names it and the object's category.
struct TObjectDefine {
  const char* ClassName;
  const char* Property;
  const char* Category;
};
constexpr TObjectDefine cObjectDefines[] = {
    {"TQXFileSetDefineAction", "FileSetName", "FileSetObject"},
    {"TQXListDefineAction", "ListName", "ListObject"},
    {"TQXPropertySetDefineAction", "PropertySetName", "PropertySetObject"},
};

// The categories a text names objects of (%Name.Member%).
constexpr const char* cTextObjectCategories[] = {"PropertySetObject", "FileSetObject"};

std::string ObjectKey(const std::string& category, const std::string& name) {
  return UpperCaseAZ(category) + '\n' + UpperCaseAZ(name);
}

// One action that uses a shared name, with the names bound before it in its
// list (as far as the list itself decides).
struct TSharedNameUse {
  TRef<IQXAction> Action;
  std::string Category, Name, Property;
  std::unordered_set<std::string> Bound;
};

// A Run Action List of a list: the list it runs and the names bound before
// it in the caller.
struct TListCall {
  size_t Target;
  std::unordered_set<std::string> Bound;
};

// Walks a list's enabled actions in the order a run meets them, noting the
// names its defines bind, the uses of shared names and the lists it runs.
class TSharedNameWalk {
 public:
  TSharedNameWalk(const std::unordered_map<std::string, int32_t>& shared, const TListPositions& listOf)
      : FShared(shared), FListOf(listOf) {}

  void Walk(const TRef<IQXAction>& action, std::unordered_set<std::string>& bound) {
    if (!action || !action->GetEnabled()) return;
    IInterface* impl = action->GetImplementation();
    if (!action.As<IRootAction>()) Visit(action, impl, bound);
    // The branches of a parallel group run side by side, each in a scope of
    // its own: what one binds is seen by the rest of that branch only.
    const bool branches =
        IsClass(impl, "TQXParallelGroupAction") && !SameTextAZ(PropText(impl, "DisableAsync"), "True");
    for (int32_t i = 0, n = action->GetChildActionCount(); i < n; ++i) {
      if (!branches) {
        Walk(action->GetChildAction(i), bound);
        continue;
      }
      std::unordered_set<std::string> branch = bound;
      Walk(action->GetChildAction(i), branch);
    }
  }

  std::vector<TSharedNameUse> Uses;
  std::vector<TListCall> Calls;

 private:
  void Use(const TRef<IQXAction>& action, const char* category, const std::string& name, const std::string& property,
           const std::unordered_set<std::string>& bound) {
    if (FShared.count(ObjectKey(category, name)) != 0) Uses.push_back({action, category, name, property, bound});
  }

  void Visit(const TRef<IQXAction>& action, IInterface* impl, std::unordered_set<std::string>& bound) {
    // A name a text reads (%Out.Count%).
    ForEachExpandedText(impl, [&](const std::string& property, const std::string& text) {
      std::vector<std::string> references;
      try {
        references = TVariableNamespace::DefaultReferences(text, false);
      } catch (const std::exception&) {
        return;  // a text the run cannot read is named by the check of texts
      }
      for (const std::string& reference : references)
        for (const char* category : cTextObjectCategories)
          Use(action, category, reference.substr(0, reference.find('.')), property, bound);
    });
    const TObjectDefine* define = nullptr;
    for (const TObjectDefine& d : cObjectDefines)
      if (IsClass(impl, d.ClassName)) define = &d;
    if (define) {
      bound.insert(ObjectKey(define->Category, PropText(impl, define->Property)));
      return;
    }
    // An action that names an object by the property a define names it by.
    for (const TObjectDefine& d : cObjectDefines)
      if (const TClassInfo* cls = TClassInfo::Of(impl); cls && cls->FindProperty(d.Property))
        Use(action, d.Category, PropText(impl, d.Property), d.Property, bound);
    if (IsClass(impl, "TRunActionListAction"))
      if (const size_t target = FListOf(PropText(impl, "ActionListID")); target != TListPositions::none)
        Calls.push_back({target, bound});
  }

  const std::unordered_map<std::string, int32_t>& FShared;
  const TListPositions& FListOf;
};

}  // namespace

int ValidateSharedObjectNames(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors,
                              const std::vector<TRef<ITarget>>& from) {
  const TRef<ITargetCollection> lists = project ? project->GetActionLists() : nullptr;
  if (!lists) return 0;
  const TListPositions listOf(lists);
  const std::vector<TRef<ITarget>>& all = listOf.All;
  // The names more than one action defines, disabled ones among them: the
  // project registers an object for each.
  std::unordered_map<std::string, int32_t> shared;
  for (const TRef<ITarget>& list : all)
    ForEachActionInTree(TRef<IQXAction>(list->GetRootAction().Get()), [&](const TRef<IQXAction>& action) {
      IInterface* impl = action->GetImplementation();
      for (const TObjectDefine& d : cObjectDefines)
        if (IsClass(impl, d.ClassName)) ++shared[ObjectKey(d.Category, PropText(impl, d.Property))];
    });
  std::erase_if(shared, [](const auto& entry) { return entry.second < 2; });
  if (shared.empty()) return 0;

  const size_t none = TListPositions::none;
  std::vector<TSharedNameWalk> walks;
  for (const TRef<ITarget>& list : all) {
    walks.emplace_back(shared, listOf);
    std::unordered_set<std::string> bound;
    walks.back().Walk(TRef<IQXAction>(list->GetRootAction().Get()), bound);
  }
  // The dependencies of a list, as far as they lead: they run before it, in
  // the scope of the list that runs it.
  auto dependenciesOf = [&](size_t k) {
    std::vector<size_t> found;
    std::vector<size_t> pending{k};
    while (!pending.empty()) {
      const size_t at = pending.back();
      pending.pop_back();
      const TRef<ITargetDependencies> dependencies = all[at]->GetDependencies();
      if (!dependencies) continue;
      for (const TRef<ITargetDependency>& d : dependencies->GetItems())
        if (const size_t m = d && d->GetEnabled() ? listOf(d->GetTargetID()) : none;
            m != none && std::find(found.begin(), found.end(), m) == found.end()) {
          found.push_back(m);
          pending.push_back(m);
        }
    }
    return found;
  };
  // What may be bound as each list starts, for runs that start with
  // `starts` (every list no Run Action List runs when empty): in those lists,
  // nothing (their first run is their own); in the others, whatever a list
  // that runs them may have bound before it does. `reached` says which lists
  // such a run reaches.
  struct TEntries {
    std::vector<bool> Reached;
    std::vector<std::unordered_set<std::string>> Bound;
  };
  auto entriesFor = [&](const std::vector<TRef<ITarget>>& starts) {
    TEntries e{std::vector<bool>(all.size(), starts.empty()),
               std::vector<std::unordered_set<std::string>>(all.size())};
    std::vector<bool> start(all.size(), false);
    for (const TRef<ITarget>& list : starts)
      if (const size_t k = list ? listOf(list->GetTargetID()) : none; k != none) {
        e.Reached[k] = start[k] = true;
        for (size_t d : dependenciesOf(k)) e.Reached[d] = start[d] = true;
      }
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t k = 0; k < all.size(); ++k) {
        if (!e.Reached[k]) continue;
        for (const TListCall& call : walks[k].Calls) {
          std::vector<size_t> targets = dependenciesOf(call.Target);
          targets.push_back(call.Target);
          // A copy: the list may run itself.
          std::vector<std::string> passed(call.Bound.begin(), call.Bound.end());
          passed.insert(passed.end(), e.Bound[k].begin(), e.Bound[k].end());
          for (size_t t : targets) {
            if (!e.Reached[t]) e.Reached[t] = changed = true;
            if (start[t]) continue;
            for (const std::string& name : passed) changed = e.Bound[t].insert(name).second || changed;
          }
        }
      }
    }
    return e;
  };
  // A use fails where nothing binds its name before it in its list, nor as
  // its list starts.
  auto fails = [&](const TEntries& e, size_t k, const TSharedNameUse& use) {
    const std::string key = ObjectKey(use.Category, use.Name);
    return e.Reached[k] && use.Bound.count(key) == 0 && e.Bound[k].count(key) == 0;
  };
  const TEntries anyRun = entriesFor({});
  const TEntries entries = from.empty() ? anyRun : entriesFor(from);

  int count = 0;
  const TRef<IQXProjectObjectLines> lines = project.As<IQXProjectObjectLines>();
  for (size_t k = 0; k < all.size(); ++k) {
    if (!entries.Reached[k]) continue;
    if (errors) errors->SetActionList(all[k]->GetTargetID(), all[k]->GetListName());
    for (const TSharedNameUse& use : walks[k].Uses) {
      // Given the lists a run starts with, only what the judgement of the
      // project as a whole passes.
      if (!fails(entries, k, use) || (!from.empty() && fails(anyRun, k, use))) continue;
      const std::string key = ObjectKey(use.Category, use.Name);
      ++count;
      AddEntry(errors, use.Action,
               {{use.Property,
                 "the " + ProjectObjectKindText(use.Category) + " \"" + use.Name + "\" is defined by " +
                     std::to_string(shared.at(key)) +
                     " actions of the project, and none of them runs before this action in its action list or in a "
                     "list that runs it: the run fails here, not knowing which one is meant",
                 use.Property}},
               lines);
    }
  }
  return count;
}

void ValidateLeftOutParts(const TRef<IQXProject>& project, const TRef<IQXActionValidateErrorList>& errors) {
  if (!project || !errors) return;
  if (TRef<IQXProjectLoadProblems> loaded = project.As<IQXProjectLoadProblems>()) {
    const std::vector<TProjectLoadProblem> refused = loaded->GetRefusedChildren();
    errors->SetActionList(std::string(), std::string());
    TRef<IQXActionValidationError> entry = refused.empty() ? nullptr : errors->AddActionValidationError(nullptr);
    for (size_t i = 0; i < refused.size(); ++i) {
      entry->AddError("Load", refused[i].Text, nullptr);
      entry->SetErrorLine(static_cast<int32_t>(i), refused[i].Line);
    }
  }
  TRef<IQXProjectObjectLines> lines = project.As<IQXProjectObjectLines>();
  ForEachEnabledActionOf(project, errors, [&](const TRef<IQXAction>& action) {
    std::vector<TRef<IQXActionScript>> unraised = action->GetDroppedScripts();
    for (int32_t i = 0, n = action->GetScriptCount(); i < n; ++i)
      if (!action->GetScriptRaised(i))
        if (TRef<IQXActionScript> script = action->GetMadeScript(i)) unraised.push_back(script);
    TRef<IQXActionValidationError> entry;
    std::string events;
    for (const TRef<IQXActionScript>& script : unraised) {
      if (!HasText(script->GetScript())) continue;
      if (!entry) {
        entry = errors->AddActionValidationError(action);
        events = ScriptEventsText(action);
      }
      entry->AddError("Script", "\"" + script->GetName() + "\" is no event of this action, so the script never runs (" +
                                    events + ")",
                      nullptr);
      // The script's name is the slip: its own line, else the script's.
      if (TRef<ISerializable> object = lines ? script.As<ISerializable>() : nullptr) {
        const int32_t nameLine = lines->GetPropertyLine(object->GetObjectID(), "name");
        entry->SetErrorLine(entry->GetErrors().Count() - 1,
                            nameLine > 0 ? nameLine : lines->GetObjectLine(object->GetObjectID()));
      }
    }
  });
}

}  // namespace Kestro::Core
