/*
 * Runs another project as a single action of the current one. Execute loads it, gives its lists
 * fresh IDs, hands over parameters, counters and flags, resets its variables, runs one list and
 * brings results back. What one run needs lives in a TIncludedRun passed between the helpers,
 * while FRunner is shared with StopSignalled and TerminateAction under FLock. The order is fixed:
 * proxies come before parameter values, and both come before the reset. A scope guard armed after
 * loading undoes the temporary changes.
 */
#include "Core/EngineActions/Kestro.Core.EngineActions.IncludeProjectAction.h"

#include <filesystem>
#include <functional>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Dependencies.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Parameters.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.RunActionListAction.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Project/Kestro.Core.Project.Info.h"
#include "Core/Project/Kestro.Core.Project.Validation.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.LoadRules.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"

namespace Kestro::Core {

// --- parameters ----------------------------------------------------------------------------------

KS_BEGIN_CLASS(TProjectParameter, TSerializableObject)
  c.Attribute(SerializeAs("projectparameter"));
  c.Interfaces<IProjectParameter>();
  using P = TProjectParameter;
  c.Property("Name", &P::GetName, &P::SetName);
  c.Property("StrValue", &P::GetValue, &P::SetValue);
  // Saved projects hold the property under exactly this name, so a different spelling would lose
  // the out-variable stored in existing files.
  c.Property("OutOutVariableName", &P::GetOutVariableName, &P::SetOutVariableName);
  // Read from a file but not written back; Loaded moves its text into the value that StrValue
  // holds.
  c.Property("Value", &P::GetLegacyValue, &P::SetLegacyValue).Stored(false);
KS_END_CLASS

KS_BEGIN_CLASS(TProjectParameterCollection, TSerializableObject)
  c.Attribute(SerializeAs("projectparametercollection"));
  c.Interfaces<IProjectParameterCollection>();
KS_END_CLASS

void TProjectParameter::Assign(const TRef<IProjectParameter>& source) {
  // A null source leaves this parameter as it was.
  if (!source) return;
  FName = source->GetName();
  FValue = source->GetValue();
  FOutVariableName = source->GetOutVariableName();
}

void TProjectParameter::Loaded() {
  TSerializableObject::Loaded();
  // A value read through StrValue wins. The lines read under the old property name are used only
  // when that value is empty.
  if (!FValue.empty() || FLegacyValue.Count() == 0) return;
  std::string text = FLegacyValue.Text();
  // Removes a single line break from the end and keeps those inside: "a\r\nb\r\n" becomes
  // "a\r\nb". The two-character break is tested first, because testing for one character would
  // leave the "\r" behind.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
    text.resize(text.size() - 2);
  else if (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  FValue = text;
}

TRef<IProjectParameter> TProjectParameterCollection::GetParamByIndex(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  return FItems[static_cast<size_t>(index)];
}

void TProjectParameterCollection::SetParamByIndex(int32_t index, const TRef<IProjectParameter>& parameter) {
  // Differs from the getter, which answers null: a write outside 0 to Count() - 1 throws, because
  // there is no slot to fill. Use Add to lengthen the list.
  if (index < 0 || index >= Count())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  FItems[static_cast<size_t>(index)] = parameter;
}

void TProjectParameterCollection::Add(const TRef<IProjectParameter>& parameter) {
  // A null is ignored. Otherwise the object itself is kept and not a copy, so a change made
  // through the caller's reference shows in the collection.
  if (parameter) FItems.push_back(parameter);
}

TRef<IProjectParameter> TProjectParameterCollection::Add(const std::string& name, const std::string& value,
                                                         const std::string& outVariableName) {
  TRef<IProjectParameter> p = MakeInterface<IProjectParameter, TProjectParameter>();
  p->SetName(name);
  p->SetValue(value);
  p->SetOutVariableName(outVariableName);
  FItems.push_back(p);
  // Returns the object just stored, so the caller can go on changing it; Loaded of the include
  // action relies on this to replace a value afterwards.
  return p;
}

void TProjectParameterCollection::Assign(const TRef<IProjectParameterCollection>& source) {
  // Emptied before the null test, so a null source gives an empty collection and not an unchanged
  // one.
  FItems.clear();
  if (!source) return;
  for (int32_t i = 0; i < source->Count(); ++i) {
    TRef<IProjectParameter> p = MakeInterface<IProjectParameter, TProjectParameter>();
    p->Assign(source->GetParamByIndex(i));
    FItems.push_back(p);
  }
}

void TProjectParameterCollection::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  // Reports the parameters as child objects in list order. AddChildObject is the counterpart that
  // collects them again, appending them in the order they arrive.
  for (const auto& p : FItems)
    if (auto s = p.As<ISerializable>()) proc(s);
}

void TProjectParameterCollection::AddChildObject(const TRef<ISerializable>& child) {
  if (TRef<IProjectParameter> p = child.As<IProjectParameter>()) {
    FItems.push_back(p);
    return;
  }
  TSerializableObject::AddChildObject(child);
}

// --- the action ----------------------------------------------------------------------------------

KS_BEGIN_CLASS(TCustomIncludeProjectAction, TQXAction)
  KS_ACTION_CLASS(TCustomIncludeProjectAction);
  // Renaming and searching get interfaces of their own because the parameters are child objects,
  // which the plain properties of this class do not cover.
  c.Interfaces<IQXIncludeProjectAction, IActionRenameVariableReferences, IActionSearchInternals>();
  using A = TCustomIncludeProjectAction;
  c.Property("ProjectFile", &A::ProjectFile, &A::ProjectFile).Attribute(TExpandedTextAttribute());
  // Decides how values travel. When on, the included project works on the host's variables through
  // proxies; when off, results come back through the out variables that UpdateOutputVariables
  // sets.
  c.Property("ShareHostVariableNameSpace", &A::ShareHostVariableNameSpace, &A::ShareHostVariableNameSpace)
      .Default(true);
  c.Property("RunActionList", &A::RunActionList, &A::RunActionList).Attribute(TExpandedTextAttribute());
  c.Property("FailIfUndefinedVars", &A::FailIfUndefinedVars, &A::FailIfUndefinedVars).Default(false);
  c.Property("LogParameters", &A::LogParameters, &A::LogParameters).Default(false);
  // Holds old "name=value" text that is read but not written back; Loaded turns it into parameter
  // objects.
  c.Property("Parameters", &A::GetLegacyParameters, &A::SetLegacyParameters).Stored(false);
  c.PropertyAliases({"[Include Project]", "ProjectFile=Project File",
                     "ShareHostVariableNameSpace=Share Host Variable NameSpace",
                     "ReloadEnvironmentVars=Reload Environment Variables",
                     "FailIfUndefinedVars=Fail if Undefined Variables",
                     "RunActionList=Run Action List", "Parameters=Set Variables"});
  c.PropertyHelp({"ProjectFile=The Runvale Project File to include",
                  "ShareHostVariableNameSpace=Specifies that the host project and the Included project will share one "
                  "variable namespace",
                  "ReloadEnvironmentVars=Forces Runvale to reload the environment variables before executing the "
                  "included project, environment variables are usually only loaded at startup.",
                  "FailIfUndefinedVars=The action will fail if any variables to be set do not exist in the included "
                  "project. Otherwise, a warning will be shown but the project will execute.",
                  "RunActionList=Only run the selected Action List of the specified project",
                  "Parameters=If the variables namespace is not shared, it is possible to define individual variables "
                  "to set in the included project. Specify the name of any variables in the included project, and the "
                  "values to set them to."});
KS_END_CLASS

KS_BEGIN_CLASS(TIncludeProjectAction, TCustomIncludeProjectAction)
  KS_ACTION_CLASS(TIncludeProjectAction);
  c.Attribute(SerializeAs("action.project.include"));
KS_END_CLASS

TCustomIncludeProjectAction::TCustomIncludeProjectAction()
    : FParameters(MakeInterface<IProjectParameterCollection, TProjectParameterCollection>()) {
  SetCanTerminate(false);
}

std::string TCustomIncludeProjectAction::GetFormattedDescription() {
  if (!RunActionList.empty()) return GetActionName() + " - [ " + ProjectFile + " : " + RunActionList + " ]";
  return GetActionName() + " - [ " + ProjectFile + " ]";
}

void TCustomIncludeProjectAction::GetChildren(const TSerializeChildProc& proc) {
  TQXAction::GetChildren(proc);
  // The collection is passed on as one child, and it reports the parameters itself.
  if (auto s = FParameters.As<ISerializable>()) proc(s);
}

void TCustomIncludeProjectAction::AddChildObject(const TRef<ISerializable>& child) {
  // Accepts two layouts. A whole collection replaces the one made by the constructor, while a
  // parameter that arrives on its own is appended to the current collection.
  if (TRef<IProjectParameterCollection> collection = child.As<IProjectParameterCollection>()) {
    FParameters = collection;
    return;
  }
  if (TRef<IProjectParameter> p = child.As<IProjectParameter>()) {
    FParameters->Add(p);
    return;
  }
  TQXAction::AddChildObject(child);
}

void TCustomIncludeProjectAction::Loaded() {
  TQXAction::Loaded();
  TRef<IProjectParameter> last;
  // Splits a line at its first "=", so "Url=a=b" gives the name Url with the value "a=b". A line
  // without "=" replaces the value of the parameter before it: "X=" followed by "hello" ends as X
  // with "hello". Such a line ahead of the first parameter is dropped.
  for (int i = 0; i < FLegacyParameters.Count(); ++i) {
    const std::string line = FLegacyParameters[i];
    const size_t eq = line.find('=');
    if (eq != std::string::npos)
      last = FParameters->Add(line.substr(0, eq), line.substr(eq + 1), "");
    else if (last)
      last->SetValue(line);
  }
  // Emptied so that a second Loaded would not add the same parameters again.
  FLegacyParameters.Clear();
}

std::string TCustomIncludeProjectAction::GetProjectFileName() {
  return TPathUtils::LocalPath(ExpandExpression(ProjectFile, false));
}

// Execute fills FErrors when the included run fails, so callers see the errors of the included
// project. While it is empty, the answer of the base class stands. The description of the failed
// action below works the same way.
std::string TCustomIncludeProjectAction::GetErrors() { return FErrors.empty() ? TQXAction::GetErrors() : FErrors; }

std::string TCustomIncludeProjectAction::GetErrorActionDescription() {
  return FErrorActionDescription.empty() ? TQXAction::GetErrorActionDescription() : FErrorActionDescription;
}

void TCustomIncludeProjectAction::StopSignalled() {
  TQXAction::StopSignalled();
  // Execute sets and clears FRunner under this lock, so the runner cannot be dropped between the
  // null test and the calls on its target.
  std::lock_guard lock(FLock);
  if (!FRunner) return;
  TRef<IStepperTarget> target = FRunner->GetDebugTarget();
  if (target && target->GetStepState()->CanStop()) target->InteruptWithStop();
}

void TCustomIncludeProjectAction::TerminateAction() {
  TQXAction::TerminateAction();
  std::lock_guard lock(FLock);
  if (!FRunner) return;
  TRef<IStepperTarget> target = FRunner->GetDebugTarget();
  if (!target) return;
  TRef<ISteppingTargetState> state = target->GetStepState();
  // Tries the narrower request first: end the action now running inside the included project, or
  // failing that, stop the run. If the state allows neither, nothing is sent, and Execute still
  // reports a terminated run because it asks IsTerminateRequested.
  if (state->CanTerminateAction())
    target->InteruptWithTerminateAction();
  else if (state->CanStop())
    target->InteruptWithStop();
}

namespace {

// Replaces every reference to `oldName` written as %name% or $(name)
// (letter case ignored) by the same form of `newName`.
std::string RenameReferences(const std::string& text, const std::string& oldName, const std::string& newName) {
  // Searches in a lower-cased copy but takes the output from the original, which relies on both
  // having the same length. Renaming Foo to Bar turns "%foo% $(FOO)" into "%Bar% $(Bar)";
  // "%foobar%" stays, because no "%" follows the old name.
  std::string out;
  const std::string lowered = LowerCaseAZ(text);
  const std::string lowOld = LowerCaseAZ(oldName);
  size_t i = 0;
  while (i < text.size()) {
    // The order of the tests keeps the positions valid. Since i is below the size, i + 1 is at
    // most the size, which compare accepts, and the closing character is read only after the
    // length test. In the second form a matching "$(" guarantees that i + 2 is valid as well.
    if (text[i] == '%' && lowered.compare(i + 1, lowOld.size(), lowOld) == 0 && i + 1 + lowOld.size() < text.size() &&
        text[i + 1 + lowOld.size()] == '%') {
      out += "%" + newName + "%";
      // Skips the name and its two percent signs; the "$(" and ")" form has three extra
      // characters. The inserted name is not scanned again, so a new name that contains the old
      // one cannot be replaced twice within a call.
      i += lowOld.size() + 2;
    } else if (text.compare(i, 2, "$(") == 0 && lowered.compare(i + 2, lowOld.size(), lowOld) == 0 &&
               i + 2 + lowOld.size() < text.size() && text[i + 2 + lowOld.size()] == ')') {
      out += "$(" + newName + ")";
      i += lowOld.size() + 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool IsParameterValuePath(const std::string& path) {
  // Accepts the path under which DoInternalSearch registers its hits, in any letter case. The
  // split is at the first dot, so "Parameter.Value.X" is refused.
  const size_t dot = path.find('.');
  return dot != std::string::npos && SameTextAZ(path.substr(0, dot), "Parameter") &&
         SameTextAZ(path.substr(dot + 1), "Value");
}

}  // namespace

void TCustomIncludeProjectAction::RenameVariableReference(const TStringList& renames) {
  for (int32_t p = 0; p < FParameters->Count(); ++p) {
    TRef<IProjectParameter> param = FParameters->GetParamByIndex(p);
    // The renames are applied one after another to text already changed, so their order counts:
    // with a=b followed by b=c, a reference to a ends as c.
    for (int i = 0; i < renames.Count(); ++i) {
      const std::string oldName = renames.Names(i);
      const std::string newName = renames.ValueFromIndex(i);
      // An empty old name would match the "%%" in a value and insert the new name there.
      if (oldName.empty()) continue;
      if (SameTextAZ(param->GetName(), oldName)) param->SetName(newName);
      param->SetValue(RenameReferences(param->GetValue(), oldName, newName));
      if (SameTextAZ(param->GetOutVariableName(), oldName)) param->SetOutVariableName(newName);
    }
  }
}

void TCustomIncludeProjectAction::DoInternalSearch(const TSearchTestStringFunc& test,
                                                   const TSearchRegisterResultProc& registerResult) {
  for (int32_t p = 0; p < FParameters->Count(); ++p) {
    const std::string value = FParameters->GetParamByIndex(p)->GetValue();
    // The hit carries the value but no parameter index, which is why DoInternalReplace finds its
    // parameters by comparing values.
    if (test(value)) registerResult("Parameter.Value", value);
  }
}

void TCustomIncludeProjectAction::DoInternalReplace(const std::string& propertyName, const std::string& searchText,
                                                    const std::string& replaceText, bool matchCase) {
  if (!IsParameterValuePath(propertyName)) return;
  for (int32_t p = 0; p < FParameters->Count(); ++p) {
    TRef<IProjectParameter> param = FParameters->GetParamByIndex(p);
    const std::string value = param->GetValue();
    // Compares the search text with the whole value and not with parts of it, and changes each
    // parameter whose value matches.
    if (matchCase ? value == searchText : SameTextAZ(value, searchText)) param->SetValue(replaceText);
  }
}

// --- running ---------------------------------------------------------------------------------------

struct TCustomIncludeProjectAction::TIncludedRun {
  // The fields below belong to one call of Execute, so repeated runs do not mix and the clean-up
  // can tell what was changed.
  TRef<IQXActionContext> Context;
  TRef<IQXApplicationInstance> Host;
  TRef<IQXApplicationInstance> Included;
  TRef<IQXProject> Project;
  TRef<IStepper> Stepper;
  bool SteppingInto = false;
  // Decides who ends the project: when true it is released through the stepper, when false Execute
  // closes it.
  bool OpenedByStepper = false;
  std::string File;
  TRef<ITarget> NamedList;  // the list RunActionList names, when it exists
  TRef<ITargetParamValueList> ListValues;
  // The parameters for variables of the included project; each value is
  // held as written when it is data from outside the project
  // (TOutsideValueWatch).
  std::vector<THandedValue> VariablesToSet;
  // Those handed to the included project's own variables before its reset,
  // withdrawn after the run.
  std::vector<THandedValue> Handed;
  // The executing code uses this reference; FRunner holds the same object for stop and terminate.
  TRef<ITargetDependencyRunner> Runner;
  TRef<ITarget> Target;
  std::string SavedEntryListID;
  // Kept apart from the saved ID because an empty entry list ID may be a genuine value to put
  // back.
  bool EntrySaved = false;
  // Re-identification of the included lists.
  std::map<std::string, std::string> NewIDs;   // old = new
  // The mirror of NewIDs, which lets RestoreListIDs use the same kind of lookup in the other
  // direction.
  std::map<std::string, std::string> OldIDs;   // new = old
  std::vector<std::pair<TRef<IQXAction>, std::string>> RootIDs;
  std::vector<std::pair<TRef<ITarget>, std::string>> ListObjectIDs;
  bool Reidentified = false;
  // Variables the shared proxies displaced.
  std::vector<TRef<IVariable>> Displaced;
};

bool TCustomIncludeProjectAction::IsPassword(const TRef<IVariableNameSpace>& ns, const std::string& name) {
  // A null namespace or an undefined name counts as no password; the type is asked for only when
  // the variable exists.
  return ns && ns->IsVariableDefined(name) && ns->GetVariableType(name) == TVariableType::btPassword;
}

namespace {
std::string CanonicalPath(const std::string& file) {
  if (file.empty()) return {};
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists and keeps the rest, so a
  // missing file still gets a comparable name. If an error is reported, the name comes back as
  // given.
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
  return ec ? file : p.string();
}

// Every action of a tree, depth first.
void ForEachAction(const TRef<IQXAction>& action, const std::function<void(const TRef<IQXAction>&)>& fn) {
  // The null test ends the recursion and also covers a list without a root action. An action is
  // handed over before its children.
  if (!action) return;
  fn(action);
  for (int32_t i = 0; i < action->GetChildActionCount(); ++i) ForEachAction(action->GetChildAction(i), fn);
}
}  // namespace

// Compares real paths (a project named through a link or a relative path is
// still itself), and walks the including projects too: a project that
// includes a project that includes it would otherwise load again and again
// until the call depth ran out.
bool TCustomIncludeProjectAction::IsRecursive(const std::string& file, const TRef<IQXApplicationInstance>& host) {
  const std::string target = CanonicalPath(file);
  // If A includes B and B tries to include A, the host B does not match but its parent A does, and
  // the include is refused.
  for (TRef<IQXApplicationInstance> a = host; a; a = a->GetParent()) {
    const std::string own = a->GetProjectFileName();
    // Equal names are settled without going to the file system. A project without a file name is
    // kept out of the second comparison.
    if (own == file || (!own.empty() && CanonicalPath(own) == target)) return true;
  }
  return false;
}

// An included project is held to the rule of the project that includes
// it: one that loaded in part (an action class no package registers, a
// misspelt property, a value its property does not know) would run with that
// work left out, or an If with its operator at the default, and could end as
// a success. It is refused, each part named with the included file and its
// line, unless the host runs what loaded; then each part is a warning.
bool TCustomIncludeProjectAction::AcceptLeftOutParts(TIncludedRun& run) {
  TRef<IQXApplicationLoadRules> rules = run.Host.As<IQXApplicationLoadRules>();
  const std::vector<std::string> leftOut = Actions::IncludeProject::LeftOutParts(run.Included);
  if (leftOut.empty()) return true;
  // A host that does not offer the load rules is treated as strict, so a part left out then
  // refuses the include.
  const bool runWhatLoaded = rules && rules->GetRunWhatLoaded();
  for (const std::string& line : leftOut) SendMessage(line, runWhatLoaded ? TStatusTag::Warning : TStatusTag::Error);
  if (runWhatLoaded) return true;
  SendMessage("Cannot run the included project " + run.Included->GetProjectFileName() + ": " +
                  std::to_string(leftOut.size()) + " part(s) of it could not be loaded (named above)",
              TStatusTag::Error);
  // Passes the refusal to the host's load rules, so that it is known there and not just in the
  // log.
  if (rules) rules->NoteRefusedInclude(leftOut);
  return false;
}

void TCustomIncludeProjectAction::ReidentifyLists(TIncludedRun& run) {
  TRef<ITargetCollection> lists = run.Project->GetActionLists();
  if (!lists) return;
  const std::string instanceID = GetInstanceID();
  for (int32_t i = 0; i < lists->GetCount(); ++i) {
    TRef<ITarget> list = lists->GetListByIndex(i);
    list->SetParentInstanceID(instanceID);
    list->SetIsIncluded(true);
    // With a run count of 2 the lists get run instance 3.
    list->SetRunInstance(GetRunCount() + 1);
    if (TRef<IQXAction> root = list->GetRootAction()) {
      // The old ID is noted before it is replaced, because RestoreListIDs has no other source for
      // it.
      run.RootIDs.emplace_back(root, root->GetObjectID());
      root->SetObjectID(TGUID::NewIdentity().ToString());
    }
    list->Reset();
    const std::string oldID = list->GetTargetID();
    run.ListObjectIDs.emplace_back(list, list->GetObjectID());
    list->GenerateNewID();
    // Filled after GenerateNewID because both IDs are needed. If T1 became T9, NewIDs maps T1 to
    // T9 and OldIDs maps T9 to T1.
    run.NewIDs[oldID] = list->GetTargetID();
    run.OldIDs[list->GetTargetID()] = oldID;
  }
  // Set as soon as the lists carry new IDs and before the references are changed, so the clean-up
  // restores them even if a later step fails.
  run.Reidentified = true;
  lists->FixUpIds();
  // Needs a pass of its own after the loop above: a list may depend on or call a list that comes
  // later, whose new ID did not exist yet. IDs missing from the table are left as they are.
  auto remap = [&](const std::map<std::string, std::string>& table) {
    for (int32_t i = 0; i < lists->GetCount(); ++i) {
      TRef<ITarget> list = lists->GetListByIndex(i);
      if (TRef<ITargetDependencies> deps = list->GetDependencies())
        for (auto& d : deps->GetItems())
          if (auto it = table.find(d->GetTargetID()); it != table.end()) d->SetTargetID(it->second);
      ForEachAction(list->GetRootAction(), [&](const TRef<IQXAction>& a) {
        if (auto* ral = dynamic_cast<TRunActionListAction*>(a->GetObjectImplmentation()))
          if (auto it = table.find(ral->GetActionListID()); it != table.end()) ral->SetActionListID(it->second);
      });
    }
  };
  remap(run.NewIDs);
}

void TCustomIncludeProjectAction::RestoreListIDs(TIncludedRun& run) {
  // Makes the call harmless when the lists were never changed, as after a refused load, or when
  // they have been restored already.
  if (!run.Reidentified) return;
  run.Reidentified = false;
  TRef<ITargetCollection> lists = run.Project->GetActionLists();
  if (!lists) return;
  for (int32_t i = 0; i < lists->GetCount(); ++i) {
    TRef<ITarget> list = lists->GetListByIndex(i);
    // Puts back the list's own target ID first, then the references to it in dependencies and in
    // Run Action List actions. An ID that is not in the table stays.
    if (auto it = run.OldIDs.find(list->GetTargetID()); it != run.OldIDs.end()) list->SetTargetID(it->second);
    if (TRef<ITargetDependencies> deps = list->GetDependencies())
      for (auto& d : deps->GetItems())
        if (auto it = run.OldIDs.find(d->GetTargetID()); it != run.OldIDs.end()) d->SetTargetID(it->second);
    ForEachAction(list->GetRootAction(), [&](const TRef<IQXAction>& a) {
      if (auto* ral = dynamic_cast<TRunActionListAction*>(a->GetObjectImplmentation()))
        if (auto it = run.OldIDs.find(ral->GetActionListID()); it != run.OldIDs.end())
          ral->SetActionListID(it->second);
    });
  }
  // Object IDs go back through the references saved with them and need no lookup.
  for (auto& [list, id] : run.ListObjectIDs) list->SetObjectID(id);
  for (auto& [root, id] : run.RootIDs) root->SetObjectID(id);
  run.ListObjectIDs.clear();
  run.RootIDs.clear();
  lists->FixUpIds();
}

bool TCustomIncludeProjectAction::SplitParameters(TIncludedRun& run) {
  run.ListValues = MakeInterface<ITargetParamValueList, TTargetParamValueList>();
  const std::string listName = std::string(TrimControlsAndSpaces(RunActionList));
  if (!listName.empty())
    if (TRef<ITargetCollection> lists = run.Project->GetActionLists()) run.NamedList = lists->GetListByName(listName);
  // Decides where a parameter goes. If the named list has a parameter Config, then Config=Release
  // is passed to the list, while Version=1.2 is kept for a variable of the included project.
  // Without a named list the values go to variables.
  TRef<ITargetParametersCollection> listParams = run.NamedList ? run.NamedList->GetParameters() : nullptr;
  if (LogParameters && FParameters->Count() == 0)
    SendMessage("No parameters set for included project.", TStatusTag::Information);
  bool ok = true;
  for (int32_t i = 0; i < FParameters->Count(); ++i) {
    TRef<IProjectParameter> p = FParameters->GetParamByIndex(i);
    const std::string rawName = p->GetName();
    if (TrimControlsAndSpaces(rawName).empty()) continue;
    std::string name, value;
    bool fromOutside = false;
    try {
      name = ExpandExpression(rawName, true);
      // fromOutside is kept with the value, so that data from outside the project is later stored
      // as written and not expanded once more.
      value = ExpandTextToStore(p->GetValue(), fromOutside);
    } catch (const std::exception& e) {
      // One bad expression makes the result false, but the loop goes on, so a single run names all
      // parameters that could not be expanded.
      SendMessage("Error expanding variables in Parameter :" + rawName + " : " + ExceptionMessage(e),
                  TStatusTag::Error);
      ok = false;
      continue;
    }
    bool secret;
    if (listParams && listParams->GetParamByName(name)) {
      auto listValue = MakeInterface<ITargetParamValue, TTargetParamValue>(name, value);
      listValue->SetValueIsWritten(fromOutside);
      run.ListValues->Add(listValue);
      secret = listParams->GetParamByName(name)->GetVariableType() == TVariableType::btPassword;
    } else {
      // A name written as an expression can expand to nothing, which the blank test above could
      // not see.
      if (!TrimControlsAndSpaces(name).empty()) run.VariablesToSet.push_back({name, value, fromOutside});
      secret = IsPassword(run.Included->GetVariableNameSpace(), name);
    }
    // A password's value never reaches the log in clear.
    if (LogParameters) SendMessage("[" + rawName + "] set to [" + (secret ? "*****" : value) + "]", TStatusTag::Information);
  }
  return ok;
}

// Before the included project's reset, each value is handed to its
// variable to stand in for the variable's default, so that a default made
// from it ("user:%Pw%@host") reads the value passed, whether the namespace
// is shared or not. A name that is the host's variable (a proxy of it in a
// shared namespace) is set instead: the host's variable must not keep a
// handed value beyond this run, and the included project's reset leaves it
// as it is.
bool TCustomIncludeProjectAction::SetParameterVariables(TIncludedRun& run) {
  TRef<IVariableNameSpace> ns = run.Included->GetVariableNameSpace();
  std::vector<THandedValue> hostVariables;
  for (const THandedValue& v : run.VariablesToSet) {
    TRef<IVariable> variable;
    // In the included namespace a proxy stands for a variable of the host, so this test separates
    // the host's variables from the project's own.
    if (ns->TryResolveVariable(v.Name, variable) && variable && variable->GetIsProxy())
      hostVariables.push_back(v);
    else
      run.Handed.push_back(v);
  }
  bool ok = true;
  // The return value tells the caller whether to go on. A refused value marks the failure and
  // continues, so that further problems are reported too; an undefined name stops the work under
  // FailIfUndefinedVars and is otherwise just a warning.
  auto failed = [&](const THandedValue& v, const std::exception* refusal) {
    if (refusal) {
      SendMessage("Error Setting Variable in Included project! : " + ExceptionMessage(*refusal), TStatusTag::Error);
      ok = false;
      return true;
    }
    if (FailIfUndefinedVars) {
      SendMessage("Error - Variable : [" + v.Name + "] does not exist in the included project", TStatusTag::Error);
      ok = false;
      return false;
    }
    SendMessage("Warning -  Variable : [" + v.Name + "] does not exist in the included project", TStatusTag::Warning);
    return true;
  };
  // The host's variables are touched only if handing over the others was not stopped, so a
  // parameter rejected as undefined does not leave them changed.
  if (HandVariableValues(*ns, run.Handed, false, failed))
    SetVariableValues(*ns, hostVariables, false,
                      [&](const THandedValue& v) { SetVariableValueOrText(*ns, v.Name, Variant(v.Text), v.AsWritten); },
                      failed);
  return ok;
}

std::vector<TRef<IVariable>> TCustomIncludeProjectAction::ShareNamespace(const TRef<IVariableNameSpace>& includer,
                                                                        const TRef<IVariableNameSpace>& included) {
  std::vector<TRef<IVariable>> displaced;
  if (!included || !includer) return displaced;
  TVariableScopes scopes;
  scopes.Include(TVariableScope::vtLocal);
  scopes.Include(TVariableScope::vtParameters);
  scopes.Include(TVariableScope::vtProject);
  // The host's variables enter the included project at project scope. If both define Version, the
  // proxy takes the name and the project's own Version is returned as displaced, for Execute to
  // put back after the run.
  for (const TRef<IVariable>& v : includer->AllVariables(scopes))
    if (TRef<IVariable> old = included->InsertProxyOf(v, TVariableScope::vtProject)) displaced.push_back(old);
  return displaced;
}

std::string TCustomIncludeProjectAction::FixedProjectFile(const TRef<IQXApplicationInstance>& includer) {
  TRef<IVariableNameSpace> ns = includer ? includer->GetVariableNameSpace() : nullptr;
  TRef<IVariableNameSpace> builtIn = ns ? ns->GetParentNamespace() : nullptr;
  if (!builtIn) return {};
  try {
    // Expanding against the parent of the project's namespace leaves the project's variables out.
    // Exceptions are needed here, because an unresolved expression must be told apart from a real
    // file name.
    return TPathUtils::LocalPath(includer->ExpandExpression(ProjectFile, builtIn, /*raiseExceptions=*/true));
  } catch (const std::exception&) {
    return {};  // it reads a variable of the project: known at run time only
  }
}

std::vector<std::string> TCustomIncludeProjectAction::CheckIncluded(const TRef<IQXApplicationInstance>& included) {
  std::vector<std::string> problems;
  TRef<IQXProject> project = included->GetProject();
  TRef<ITargetCollection> lists = project ? project->GetActionLists() : nullptr;
  const std::string file = included->GetProjectFileName();
  const std::string listName = std::string(TrimControlsAndSpaces(RunActionList));
  TRef<ITarget> list;
  // A name that contains an expression is known only at run time, so it is not checked and reports
  // no problem. Parameter names below are treated the same way.
  const bool fixedList = listName.find('%') == std::string::npos && listName.find("$(") == std::string::npos;
  if (!listName.empty() && fixedList) {
    list = lists ? lists->GetListByName(listName) : nullptr;
    // The text before "=" names the property at fault; the parameter problems below use the same
    // form.
    if (!list) problems.push_back("RunActionList=the included project " + file + " has no action list \"" + listName + "\"");
  }
  TRef<ITargetParametersCollection> listParams = list ? list->GetParameters() : nullptr;
  TRef<IVariableNameSpace> ns = included->GetVariableNameSpace();
  for (int32_t i = 0; i < FParameters->Count(); ++i) {
    const std::string name = std::string(TrimControlsAndSpaces(FParameters->GetParamByIndex(i)->GetName()));
    if (name.empty() || name.find('%') != std::string::npos || name.find("$(") != std::string::npos) continue;
    // The two places tested are those SplitParameters sends values to: a parameter of the list or
    // a variable of the project.
    if ((listParams && listParams->GetParamByName(name)) || (ns && ns->IsVariableDefined(name))) continue;
    problems.push_back("Parameters=the included project " + file + " has no variable \"" + name +
                       "\" for the parameter passed");
  }
  return problems;
}

void TCustomIncludeProjectAction::ShareVariables(TIncludedRun& run) {
  TRef<IVariableNameSpace> included = run.Included->GetVariableNameSpace();
  TRef<IVariableNameSpace> own = GetVariableNameSpace();
  if (!included || !own) return;
  run.Displaced = ShareNamespace(own, included);
  // These two are carried over by value, so the included project continues from the host's
  // figures. Execute copies them back after the run.
  for (const char* name : {"IGNOREDERRORS", "ERRORCOUNT"})
    if (own->IsVariableDefined(name)) included->SetVariableValue(name, own->GetVariableValue(name));
}

bool TCustomIncludeProjectAction::StartRunner(TIncludedRun& run) {
  const std::string listName = ExpandExpression(RunActionList, true);
  run.Runner->SetDebugger(run.Stepper);
  run.Runner->SetApplication(run.Included);
  run.Runner->SetProject(run.Project);
  run.Runner->SetEnableBreakPoints(run.SteppingInto);
  // The function captures this action, so the runner must not call it after the action is gone;
  // the clean-up in Execute drops the runner before Execute returns.
  run.Runner->SetSyncMethod([this](const std::function<void()>& m) { Synchronize(m); });
  TRef<ITargetCollection> lists = run.Project->GetActionLists();
  if (!listName.empty()) {
    run.Target = lists ? lists->GetListByName(listName) : nullptr;
    if (!run.Target) {
      SendMessage("Action List [" + listName + "] not found in project", TStatusTag::Error);
      return false;
    }
  } else {
    // Without a list name the included project runs its own start list.
    run.Target = lists ? lists->GetStartActionList() : nullptr;
    if (!run.Target) {
      SendMessage("Action List [] not found in project", TStatusTag::Error);
      return false;
    }
  }
  run.Runner->SetTarget(run.Target);
  run.Target->SetParentInstanceID(GetInstanceID());
  run.Target->IncRunInstance();
  // Counts on from the including run, so a host at depth 2 runs the included list at depth 3 and
  // nesting is measured across projects.
  run.Runner->SetCallDepth(run.Context->GetCallDepth() + 1);
  run.Runner->SetParamValues(run.ListValues);
  // The entry list is changed on the included project itself, so the old ID is saved first, and
  // the mark is set before the change for the clean-up to rely on.
  run.SavedEntryListID = run.Included->GetEntryActionListID();
  run.EntrySaved = true;
  run.Included->SetEntryActionListID(run.Target->GetTargetID());
  TRef<IQXAction> root = run.Target->GetRootAction();
  // A list without actions still runs when it depends on other lists.
  if ((!root || !root->GetFirstExcutableChildAction()) && !HasEnabledDependency(run.Target)) {
    // Having nothing to run is a warning and not a failure. The answer true lets Execute continue
    // with its result and the copying back.
    SendMessage("Action List [" + run.Target->GetListName() + "] has no runnable actions", TStatusTag::Warning);
    return true;
  }
  // Continues in the step mode the host's stepper is in. Execute reads the run result as soon as
  // this method returns.
  run.Stepper->ProcessCommands(run.Runner->GetDebugTarget(), run.Stepper->GetStepMode(), nullptr);
  return true;
}

bool TCustomIncludeProjectAction::UpdateOutputVariables(TIncludedRun& run) {
  bool ok = true;
  TRef<IVariableNameSpace> own = GetVariableNameSpace();
  // Values come back from the parameters of the list that ran, so a value passed to a plain
  // variable has no out value.
  TRef<ITargetParametersCollection> params = run.Target ? run.Target->GetParameters() : nullptr;
  for (int32_t i = 0; i < FParameters->Count(); ++i) {
    TRef<IProjectParameter> p = FParameters->GetParamByIndex(i);
    const std::string out = p->GetOutVariableName();
    if (TrimControlsAndSpaces(out).empty()) continue;
    // Takes the first obstacle found; an empty reason means the value can be set.
    std::string reason;
    TRef<ITargetParameter> param = params ? params->GetParamByName(p->GetName()) : nullptr;
    if (!param)
      reason = "[" + p->GetName() + "] does not exist in [" + (run.Target ? run.Target->GetListName() : "") +
               "] namespace.";
    else if (!own)
      reason = "Failed to retrieve the Action List runners namespace.";
    else if (!own->IsVariableDefined(out))
      reason = "[" + out + "] does not exist in [" + own->GetName() + "] namespace.";
    // One missing variable does not keep the others from being set, but it makes the action fail.
    if (!reason.empty()) {
      SendMessage("Unable to set out variable [" + out + "]. " + reason, TStatusTag::Error);
      ok = false;
      continue;
    }
    Variant value = SetFromParameter(own, out, param);
    std::string shown = value.IsEmpty() || value.IsNull() ? "_UnableToConvert_" : VarToStr(value);
    // Masked if either side is a password, because the value may pass from a secret parameter to
    // an ordinary variable or the other way round.
    if (IsPassword(own, out) || param->GetVariableType() == TVariableType::btPassword) shown = "*****";
    SendMessage("Out variable [" + out + "] was set to [" + shown + "].", TStatusTag::Success);
  }
  return ok;
}

bool TCustomIncludeProjectAction::Execute() {
  // Cleared at the start so that a repeated run, for example in a loop, does not report the errors
  // of the run before it.
  FErrors.clear();
  FErrorActionDescription.clear();
  TIncludedRun run;
  run.Context = GetActionContext();
  run.Host = run.Context ? run.Context->GetApplicationInstance().As<IQXApplicationInstance>() : nullptr;
  if (!run.Host) throw Exception("Unable to get app instance from context!");
  if (!TryExpandExpression("Project", ProjectFile, run.File, true)) return false;
  run.File = TPathUtils::LocalPath(run.File);
  // Tested before anything is loaded, since loading first would already repeat the include.
  if (IsRecursive(run.File, run.Host)) {
    SendMessage("Recursion detected, a project cannot include itself. Use Run Action List to run a different target.",
                TStatusTag::Error);
    return false;
  }
  SendMessage("Including Project: " + run.File, TStatusTag::Information);

  run.Stepper = run.Context->GetStepper().As<IStepper>();
  // A run in the background does not step into the included project, whatever mode the stepper is
  // in.
  run.SteppingInto =
      !run.Context->GetIsAsync() && run.Stepper && run.Stepper->GetStepMode() == TSteppingMode::SteppingInto;
  try {
    // A host that shows included projects opens them itself while the user
    // steps; a host without that hook gets an instance of its own.
    if (run.SteppingInto)
      run.OpenedByStepper = run.Stepper->OpenProject(run.Included, run.File, run.Host, false,
                                                     ShareHostVariableNameSpace);
    if (!run.OpenedByStepper) {
      run.Included = NewApplicationInstance(false);
      if (!run.Included->LoadProject(run.File, TProjectLogMode::DontLoad, run.Host, ShareHostVariableNameSpace,
                                     nullptr))
        run.Included = nullptr;
    }
    if (!run.Included || !run.Included->GetProject()) throw Exception("Failed to load project: " + run.File);
    run.Project = run.Included->GetProject();
    run.Project->SetIsIncluded(true);
    run.Included->SetIsInteractive(run.Host->GetIsInteractive());
  } catch (const std::exception& e) {
    const std::vector<std::string> lines = Actions::IncludeProject::LoadFailureLines(run.File, e);
    // The last line gets the prefix below and the lines before it are sent as they are.
    // LoadFailureLines returns at least one line, so back() is valid here.
    for (size_t i = 0; i + 1 < lines.size(); ++i) SendMessage(lines[i], TStatusTag::Error);
    SendMessage("Project Load Failed : " + lines.back(), TStatusTag::Error);
    // The scope guard does not exist yet, so an instance created here must be closed by hand. One
    // opened by the stepper is not closed here.
    if (run.Included && !run.OpenedByStepper) run.Included->CloseProject();
    return false;
  }

  bool result = false;
  bool started = false;
  // Armed once loading has succeeded, so it runs on each later return and on exceptions. The
  // runner goes first, under the lock, so that stop and terminate cannot reach it; the project is
  // given up last, because the steps in between still use it.
  TScopeExit cleanUp([&] {
    {
      std::lock_guard lock(FLock);
      if (FRunner) {
        // Detached before the reference is dropped, so a runner still held elsewhere does not keep
        // pointing at a project that is about to close.
        FRunner->SetApplication(nullptr);
        FRunner->SetProject(nullptr);
        FRunner->SetDebugger(nullptr);
      }
      FRunner = nullptr;
    }
    run.Runner = nullptr;
    if (run.EntrySaved) run.Included->SetEntryActionListID(run.SavedEntryListID);
    // A project the host keeps after the run resets to its own defaults
    // when it runs again.
    if (TRef<IVariableNameSpace> ns = run.Included->GetVariableNameSpace()) WithdrawHandedValues(*ns, run.Handed);
    if (run.OpenedByStepper) {
      // When the stepper answers false, the project goes on without this run: its IDs are put back
      // and its tie to the host is cut.
      if (!run.Stepper->ReleaseProject(run.Included, run.Host)) {
        RestoreListIDs(run);
        run.Included->SetParentApplication(nullptr, false);
      }
    } else {
      RestoreListIDs(run);
      run.Included->CloseProject();
    }
  });

  if (!AcceptLeftOutParts(run)) {
    run.Project->SetIsIncluded(false);
    return false;
  }
  ReidentifyLists(run);
  TRef<IVariableNameSpace> own = GetVariableNameSpace();
  // An undefined variable, or one whose text is not a boolean, counts as false.
  auto hostFlag = [&](const char* name) {
    if (!own || !own->IsVariableDefined(name)) return false;
    bool b = false;
    return TryStrToBool(VarToStr(own->GetVariableValue(name)), b) && b;
  };
  bool isConsole = false, isAutoBuild = false, isInteractive = false;
  if (own) {
    // Held over the three reads, so that the flags come from one state of the namespace.
    own->Lock();
    TScopeExit unlock([&] { own->Unlock(); });
    isConsole = hostFlag("ISCONSOLE");
    isAutoBuild = hostFlag("ISAUTORUN");
    isInteractive = hostFlag("ISINTERACTIVE");
  }

  if (!SplitParameters(run)) return false;
  TRef<IVariableNameSpace> includedNs = run.Included->GetVariableNameSpace();
  // Used in both directions. If the host has counted 2 errors, the included project starts at 2;
  // if it adds 1, the host receives 3 afterwards. A counter that is missing on either side is
  // skipped.
  auto copyCounters = [&](const TRef<IVariableNameSpace>& from, const TRef<IVariableNameSpace>& to) {
    if (!from || !to) return;
    for (const char* name : {"RVIGNOREDRUNERRORS", "RVRUNERRORS"})
      if (from->IsVariableDefined(name) && to->IsVariableDefined(name))
        to->SetVariableValue(name, from->GetVariableValue(name));
  };
  copyCounters(own, includedNs);
  // Has to come before SetParameterVariables, which recognises the host's variables by their
  // proxies.
  if (ShareHostVariableNameSpace) ShareVariables(run);
  if (run.OpenedByStepper) run.Stepper->ProjectReady(run.Included);
  // What the included project learns of its include is in place before its
  // reset, so that a default made from it reads this include's values.
  {
    TRef<IQXApplicationVariables> app = run.Included.As<IQXApplicationVariables>();
    auto setFlag = [&](const char* name, const std::string& value) {
      if (!app || !includedNs->IsVariableDefined(name)) return;
      // Set as the default as well as the current value, because the reset below goes back to
      // defaults and would otherwise drop the flag.
      app->SetApplicationVariableDefaultValue(name, value);
      app->SetApplicationVariable(name, Variant(value));
    };
    setFlag("ISINCLUDEDPROJECT", BooleanText(true));
    setFlag("ISCONSOLE", BooleanText(isConsole));
    setFlag("ISAUTORUN", BooleanText(isAutoBuild));
    setFlag("ISINTERACTIVE", BooleanText(isInteractive));
    setFlag("RVCALLINGPROJECT", run.Host->GetProjectFileName());
    setFlag("RVCALLINGTARGETID", run.Context->GetCurrentActionListID());
  }
  if (!SetParameterVariables(run)) return false;
  try {
    // Proxies are left out because resetting one would reset the variable of the host behind it.
    run.Included->ResetNonProxyVariables();
  } catch (const std::exception& e) {
    SendMessage("The included project was unable to reset its variables: " +
                    VariablesResetError(run.Project, run.Included->GetProjectFileName(), e),
                TStatusTag::Error);
    return false;
  }

  {
    auto r = MakeObject<TTargetDependencyRunner>(run.Host, run.Stepper, run.Context->GetRunningList(), includedNs,
                                                 nullptr, TRef<IQXAction>(static_cast<IQXAction*>(this)));
    run.Runner = TRef<ITargetDependencyRunner>(r.Get());
    // Published after it has been built; from here on a stop or a terminate is passed on to the
    // included run.
    std::lock_guard lock(FLock);
    FRunner = run.Runner;
  }
  try {
    started = StartRunner(run);
  } catch (...) {
    run.Project->SetIsIncluded(false);
    throw;
  }
  if (!started) {
    run.Project->SetIsIncluded(false);
    return false;
  }

  TRef<IStepperTarget> target = run.Runner->GetDebugTarget();
  const bool terminated = IsTerminateRequested();
  // A terminated run counts as failed even if its target reports success.
  result = target->GetRunResult() && !terminated;
  if (result) {
    SendMessage("Included project successfully run", TStatusTag::Success);
  } else {
    FErrors = run.Runner->GetErrors();
    FErrorActionDescription = run.Runner->GetErrorActionDescription();
    if (terminated) {
      SendMessage("Included project was terminated", TStatusTag::Error);
    } else {
      SendMessage("Included project reported a failure", TStatusTag::Error);
      SendMessage("Error Action : " + FErrorActionDescription, TStatusTag::Error);
      SendMessage("Errors  : " + FErrors, TStatusTag::Error);
    }
  }
  // Done after a failed run too, so the errors counted inside reach the host.
  copyCounters(includedNs, own);
  if (ShareHostVariableNameSpace) {
    for (const char* name : {"IGNOREDERRORS", "ERRORCOUNT"})
      if (includedNs->IsVariableDefined(name)) SetVariable(name, includedNs->GetVariableValue(name));
    // Taken while the namespace is still as the run left it, before the proxies are removed.
    run.Project->ProjectInfoUpdatePersistentVariables(includedNs);
    // The proxies have to go first, since the displaced variables added back on the next line have
    // the same names.
    includedNs->RemoveProxies();
    for (const TRef<IVariable>& v : run.Displaced) includedNs->AddVariable(v);
    // Variables defined at run time in the included project become the
    // host project's.
    if (TRef<IVariableNameSpace> defined = run.Project->GetRuntimeDefinedVariables()) {
      TRef<IQXProject> hostProject = run.Host->GetProject();
      for (const TRef<IVariable>& v : defined->Variables()) {
        if (!hostProject) break;
        // A host variable of the same name is kept as it is.
        if (!hostProject->GetVariables()->ContainsVariable(v->GetName())) hostProject->GetVariables()->AddVariable(v);
        // When the host is itself an included project, the variable is noted there as well and
        // moves up another level when that include ends.
        if (hostProject->GetIsIncluded()) hostProject->AddRuntimeDefinedVariable(v);
      }
      // Emptied so that a project kept open does not hand over the same variables again after its
      // next run.
      defined->Clear();
    }
  } else {
    run.Project->ProjectInfoUpdatePersistentVariables(includedNs);
  }
  // Its information file is written only where the run stored something in
  // it: an included project that keeps nothing gets no file.
  try {
    TRef<IQXProjectInfoState> info = run.Project.As<IQXProjectInfoState>();
    // A project that cannot tell whether its information changed is saved to be on the sure side.
    if (!info || info->GetProjectInfoModified()) run.Project->SaveProjectInfo();
  } catch (const std::exception& e) {
    // Failing to write the information file is a warning and leaves the result of the run
    // unchanged.
    SendMessage(ExceptionMessage(e), TStatusTag::Warning);
  }
  run.Project->SetIsIncluded(false);
  // Runs after a success without sharing; a shared run has already worked on the host's variables
  // through proxies. A missing out variable can still turn the result to false here.
  if (result && !ShareHostVariableNameSpace) result = UpdateOutputVariables(run);
  return result;
}

namespace Actions::IncludeProject {
std::vector<std::string> LeftOutParts(const TRef<IQXApplicationInstance>& included) {
  std::vector<std::string> lines;
  // An empty list means the project loaded whole, which is how AcceptLeftOutParts reads it.
  for (const TProjectLoadProblem& problem : LoadProblemsOf(included->GetProject()))
    lines.push_back(FormatLoadProblem(included->GetProjectFileName(), problem));
  return lines;
}

std::vector<std::string> LoadFailureLines(const std::string& file, const std::exception& error) {
  std::vector<std::string> lines;
  // The pointer form of the cast gives null for other exceptions, which then take the single-line
  // branch.
  const auto* load = dynamic_cast<const EQXProjectLoadException*>(&error);
  if (load && !load->SyntaxErrors().empty()) {
    const std::string name = AbsoluteProjectPath(file);
    for (const TProjectLoadProblem& problem : load->SyntaxErrors()) lines.push_back(FormatLoadProblem(name, problem));
    // The summary is put last because Execute adds its prefix to the last line. Two syntax errors
    // give three lines, the third saying "2 error(s)".
    lines.push_back("the text of " + name + " has " + std::to_string(load->SyntaxErrors().size()) +
                    " error(s), named above");
  } else {
    lines.push_back(ExceptionMessage(error));
  }
  return lines;
}

void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TProjectParameter::StaticClassInfo());
  TSerializationRegistry::RegisterClass(TProjectParameterCollection::StaticClassInfo());
}

void RegisterAction() {
  // Called first so that the action is not offered before its parameter objects can be read.
  RegisterTypes();
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Flow Control", &TIncludeProjectAction::StaticClassInfo(),
                                                          "INCLUDEPROJECT");
}
}  // namespace Actions::IncludeProject

}  // namespace Kestro::Core
