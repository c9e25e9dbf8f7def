/*
 * Holds a project in memory: its action lists, variables, project objects, global scripts and the
 * source lines noted while it was read. `AfterConstruction` creates the parts and
 * `ResetAsNewProject` empties them; reading then adds content through `AddChildObject` and ends in
 * `Loaded`, while `GetChildren` hands the same content out again. `ValidateProjectIDs` repairs
 * duplicate IDs, and `ValidateProject` gathers load problems, script errors and name clashes into
 * one error list. Plain fields are guarded by `FFieldLock` and the list of global scripts by the
 * object's monitor. Side-file calls are passed on to `FProjectInfo`.
 */
#include "Core/Project/Kestro.Core.Project.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/FileSets/Kestro.Core.FileSets.List.h"
#include "Core/FileSets/Kestro.Core.FileSets.Service.h"
#include "Core/Project/Kestro.Core.Project.Validation.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Registry.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "RTL/Kestro.RTL.Blanks.h"

namespace Kestro::Core {

using ProjectInternal::IsClass;
using ProjectInternal::PropText;

namespace {

// Writes a published property by name through the class information. An object without class
// information, or without that property, is left unchanged and nothing is reported.
void SetPropText(IInterface* obj, const char* name, const std::string& value) {
  const TClassInfo* cls = TClassInfo::Of(obj);
  if (const TPropInfo* prop = cls ? cls->FindProperty(name) : nullptr) SetPropAsString(obj, prop, value);
}

// The new ID of a renamed one (letter case ignored), or empty.
std::string MappedID(const std::vector<std::pair<std::string, std::string>>& map, const std::string& id) {
  // The first matching pair wins. Empty stands for "not renamed", so callers must test for it
  // before they write the result back.
  for (const auto& m : map)
    if (SameTextAZ(m.first, id)) return m.second;
  return std::string();
}

}  // namespace

// --- global script ---------------------------------------------------------------

std::string TQXProjectGlobalScript::GetScriptLanguage() { return GuardedGet(FLock, FScriptLanguage); }
std::string TQXProjectGlobalScript::GetScript() { return GuardedGet(FLock, FScript); }
void TQXProjectGlobalScript::SetScriptLanguage(const std::string& value) { GuardedSet(FLock, FScriptLanguage, value); }
void TQXProjectGlobalScript::SetScript(const std::string& value) { GuardedSet(FLock, FScript, value); }

// --- construction -------------------------------------------------------------------

TQXProject::TQXProject() : FProjectInfo(std::make_unique<TQXProjectInfo>()) {}

// The steps run while the construction guard still counts one reference:
// the references to the project taken here must not end it.
void TQXProject::AfterConstruction() {
  {
  // `self` lives only in this inner block, so it is released before the base class finishes the
  // construction.
  TRef<IQXProject> self(static_cast<IQXProject*>(this));
  // The order matters: the three services are built on `FProjObjList`, the file-set service also
  // needs the project object service, and `ResetAsNewProject` uses the action lists, variables and
  // object list without testing them for null.
  FActionLists = TCoreIoC::Resolve<ITargetCollection>();
  FActionLists->SetProject(self);
  FVariables = TCoreIoC::Resolve<IVariableNameSpace>();
  FVariables->SetName("Project");
  FVariables->SetNameSpaceScope(TVariableScope::vtProject);
  FVariables->SetProject(TRef<IInterface>(self.Get()));
  FModified = false;
  FFileName.clear();
  FProjectID = GetObjectID();
  FProjObjList = MakeObject<TQXProjectObjectList>();
  FProjectObjectService = MakeObject<TQXProjectObjectServiceImpl>(FProjObjList, nullptr);
  FPropertySetService = MakeObject<TQXPropertySetServiceImpl>(FProjObjList, nullptr);
  FFileSetService = MakeObject<TQXFileSetServiceImpl>(FProjObjList, FProjectObjectService, nullptr);
  FCryptoAlgorithm = TCryptoAlgorithm::Blowfish;
  // Gives the project a fresh ID and sets `FModified` to true, so a newly constructed project
  // counts as modified despite the false assigned above.
  ResetAsNewProject();
  FRuntimeDefinedVariable = TCoreIoC::Resolve<IVariableNameSpace>();
  }
  TSerializableObject::AfterConstruction();
}

TQXProject::~TQXProject() {
  // Others may still hold the action lists or the variables after the project is gone, so their
  // links to it are cut here. The null tests cover a construction that ended before these fields
  // were filled.
  if (FActionLists) FActionLists->SetProject(nullptr);
  if (FVariables) {
    FVariables->Clear();
    FVariables->SetParentNamespace(nullptr);
  }
}

void TQXProject::ResetAsNewProject() {
  FActionLists->Reset();
  FVariables->Clear();
  FProjObjList->Clear();
  {
    // `FFieldLock` is a plain `std::mutex` and the getters of this class take it too, so code that
    // holds it must not call them. That is why the lock covers just the field assignments and is
    // taken anew further down.
    std::lock_guard<std::mutex> g(FFieldLock);
    FGlobalJScript.clear();
    FGlobalVBScript.clear();
    FProjectAuthor.clear();
    FProjectNotes.clear();
    FFileName.clear();
  }
  // The object ID is replaced first and then copied to `FProjectID`, so both are equal after a
  // reset. `SetProjectID` can make them differ later.
  SetObjectID(TGUID::NewIdentity().ToString());
  {
    std::lock_guard<std::mutex> g(FFieldLock);
    FProjectID = GetObjectID();
  }
  FProjectInfo->SetProjectFilename(std::string());
  // Drops the debugging information of the former project; `ProjectDebuggingInfo` makes a new one
  // on demand. Pointers it returned earlier are invalid from here on.
  FProjectDebuggingInfo.reset();
  FModified = true;
}

// --- serialization -------------------------------------------------------------------

void TQXProject::GetChildren(const TSerializeChildProc& proc) {
  // The order of the children is the base class's, then action lists, variables and global
  // scripts. `ValidateProjectIDs` walks the same sequence, so it also decides which of two objects
  // with one ID keeps it.
  TSerializableObject::GetChildren(proc);
  FActionLists->GetChildren(proc);
  if (TRef<ISerializable> ns = FVariables.As<ISerializable>()) ns->GetChildren(proc);
  std::vector<TRef<IQXProjectGlobalScript>> scripts;
  // The list is copied under the monitor and walked after it is released, so `proc` may take any
  // time and may call back into the global script methods without upsetting the loop.
  MonitorEnter();
  scripts = FGlobalScripts;
  MonitorExit();
  // Blank scripts are left out. `GetProjectGlobalScript` creates an empty script for any language
  // it is asked for, and those must not turn up as children of the project.
  for (const TRef<IQXProjectGlobalScript>& s : scripts)
    if (!HasOnlySpaces(s->GetScript()))
      if (TRef<ISerializable> obj = s.As<ISerializable>()) proc(obj);
}

void TQXProject::AddChildObject(const TRef<ISerializable>& child) {
  if (!child) return;
  // The first interface that fits decides where the child goes, so the order of these tests counts
  // for an object that has several of them. Whatever fits none goes to the base class.
  if (TRef<ITarget> list = child.As<ITarget>()) {
    FActionLists->AddChildObject(child);
  } else if (TRef<ITargetCollection> lists = child.As<ITargetCollection>()) {
    // A whole collection replaces the present one, together with any action lists added before it.
    // It has to be given its project here, as `AfterConstruction` did that for the earlier
    // collection only.
    FActionLists = lists;
    FActionLists->SetProject(TRef<IQXProject>(static_cast<IQXProject*>(this)));
  } else if (TRef<IVariableNameSpace> ns = child.As<IVariableNameSpace>()) {
    // The variables are taken over one by one and the name space object itself stays. It thus
    // keeps the name, scope and project link set in `AfterConstruction`, and references to it held
    // elsewhere stay good.
    FVariables->Clear();
    for (const TRef<IVariable>& v : ns->Variables()) FVariables->AddVariable(v);
  } else if (TRef<IVariable> v = child.As<IVariable>()) {
    FVariables->AddVariable(v);
  } else if (TRef<IQXProjectGlobalScript> s = child.As<IQXProjectGlobalScript>()) {
    MonitorEnter();
    FGlobalScripts.push_back(s);
    MonitorExit();
  } else {
    TSerializableObject::AddChildObject(child);
  }
}

void TQXProject::Loaded() {
  TSerializableObject::Loaded();
  // Passes the file name on once more after reading, so that the side file belongs to the name the
  // project has now.
  FProjectInfo->SetProjectFilename(GetFileName());
}

// --- simple properties ------------------------------------------------------------------

std::string TQXProject::GetName() { return GuardedGet(FFieldLock, FName); }
void TQXProject::SetName(const std::string& Value) { GuardedSet(FFieldLock, FName, Value); }
std::string TQXProject::GetFileName() { return GuardedGet(FFieldLock, FFileName); }
void TQXProject::SetFileName(const std::string& Value) {
  {
    // The lock ends before `FProjectInfo` is called, so no outside code runs under `FFieldLock`.
    std::lock_guard<std::mutex> g(FFieldLock);
    FFileName = Value;
  }
  FProjectInfo->SetProjectFilename(Value);
}
std::string TQXProject::GetProjectAuthor() { return GuardedGet(FFieldLock, FProjectAuthor); }
std::string TQXProject::GetProjectNotes() { return GuardedGet(FFieldLock, FProjectNotes); }
void TQXProject::SetProjectAuthor(const std::string& Value) { GuardedSet(FFieldLock, FProjectAuthor, Value); }
void TQXProject::SetProjectNotes(const std::string& Value) { GuardedSet(FFieldLock, FProjectNotes, Value); }
std::string TQXProject::GetProjectID() { return GuardedGet(FFieldLock, FProjectID); }
void TQXProject::SetProjectID(const std::string& value) {
  // An empty value is ignored, so the project keeps the ID it was given by `ResetAsNewProject`
  // rather than ending up with none.
  if (value.empty()) return;
  std::lock_guard<std::mutex> g(FFieldLock);
  FProjectID = value;
}

// Three sources count: the project's own flag, the side file and the debugging information. The
// last is asked only if it exists, so this query never creates it.
bool TQXProject::GetModified() {
  return FModified || FProjectInfo->Modified() || (FProjectDebuggingInfo && FProjectDebuggingInfo->Modified());
}

void TQXProject::SetCryptoLevel(int32_t value) {
  // Only 1 selects AES256; any other number, such as 0 or 7, gives Blowfish. A password already
  // stored is not encrypted again, so set the level before calling `SetEditPassword`.
  FCryptoAlgorithm = value == 1 ? TCryptoAlgorithm::AES256 : TCryptoAlgorithm::Blowfish;
}

std::string TQXProject::GetEncryptedEditPassword() { return GuardedGet(FFieldLock, FEncryptedEditPassword); }
void TQXProject::SetEncryptedEditPassword(const std::string& value) {
  GuardedSet(FFieldLock, FEncryptedEditPassword, value);
}

void TQXProject::SetEditPassword(const std::string& Value) {
  // An empty password is stored as an empty string and not as encrypted text. `GetEditPassword`
  // relies on this to tell "no password" without decrypting.
  SetEncryptedEditPassword(Value.empty() ? std::string() : TCryptoUtils::EncryptString(FCryptoAlgorithm, Value));
}

std::string TQXProject::GetEditPassword() {
  std::string stored = GetEncryptedEditPassword();
  // Decrypts with the algorithm in force now, which must be the one the stored text was made with.
  return stored.empty() ? std::string() : TCryptoUtils::DecryptString(FCryptoAlgorithm, stored);
}

// --- global scripts ------------------------------------------------------------------------

TRef<IQXProjectGlobalScript> TQXProject::GetProjectGlobalScript(const std::string& scriptLanguage) {
  // Finds the script of a language, ignoring letter case, or adds an empty one, so the result is
  // never null. Search and insertion happen under one hold of the monitor; otherwise two threads
  // could each add a script for the same language.
  MonitorEnter();
  try {
    for (const TRef<IQXProjectGlobalScript>& s : FGlobalScripts)
      if (SameTextAZ(s->GetScriptLanguage(), scriptLanguage)) {
        TRef<IQXProjectGlobalScript> found = s;
        MonitorExit();
        return found;
      }
    TRef<TQXProjectGlobalScript> script = MakeObject<TQXProjectGlobalScript>();
    script->SetScriptLanguage(scriptLanguage);
    FGlobalScripts.push_back(script);
    MonitorExit();
    return script;
  } catch (...) {
    // The monitor is entered and left by hand, so an exception must release it here before it
    // travels on.
    MonitorExit();
    throw;
  }
}

TRef<IQXProjectGlobalScript> TQXProject::GetProjectGlobalScript(int32_t index) {
  MonitorEnter();
  TRef<IQXProjectGlobalScript> s;
  // The test for a negative index comes first because the cast would turn -1 into a huge number.
  // The exception is thrown only after `MonitorExit`, so a bad index does not leave the monitor
  // held.
  if (index >= 0 && static_cast<size_t>(index) < FGlobalScripts.size()) s = FGlobalScripts[static_cast<size_t>(index)];
  MonitorExit();
  if (!s) throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return s;
}

int32_t TQXProject::GetProjectGlobalScriptCount() {
  MonitorEnter();
  auto n = static_cast<int32_t>(FGlobalScripts.size());
  MonitorExit();
  return n;
}

// --- action lists ------------------------------------------------------------------------------

void TQXProject::ReloadAllCustomActionsFromPackageDefs() {
  for (int32_t i = 0; i < FActionLists->GetCount(); ++i) FActionLists->GetListByIndex(i)->ReloadAllCustomActionsFromPackageDefs();
}

bool TQXProject::GetProjectHasActions() {
  // Only the start action list is asked. A project whose actions all sit in other lists gives
  // False, as does one without a start list.
  TRef<ITarget> start = FActionLists->GetStartActionList();
  return start && start->HasActions();
}

void TQXProject::ResetBuildStatus() {
  for (int32_t i = 0; i < FActionLists->GetCount(); ++i) FActionLists->GetListByIndex(i)->Reset();
}

void TQXProject::ResetLocalVariables() {
  for (int32_t i = 0; i < FActionLists->GetCount(); ++i)
    FActionLists->GetListByIndex(i)->ResetLocalVariablesForDesignTime();
}

TRef<IQXAction> TQXProject::FindActionByOriginalID(const std::string& originalID) {
  // The lists are searched in their order and the first hit ends the search; null means that no
  // list has such an action.
  for (int32_t i = 0; i < FActionLists->GetCount(); ++i)
    if (TRef<IQXAction> a = FActionLists->GetListByIndex(i)->FindActionByOriginalID(originalID)) return a;
  return nullptr;
}

// Works in two stages: first the IDs of the action lists, with the references to them, then the
// IDs of all objects reached through `GetChildren`. It changes the project as it goes and returns
// one message per renamed item; an empty result means nothing was changed.
std::vector<std::string> TQXProject::ValidateProjectIDs() {
  std::vector<std::string> messages;
  std::vector<std::string> seen;
  std::vector<std::pair<std::string, std::string>> renamed;
  for (int32_t i = 0; i < FActionLists->GetCount(); ++i) {
    TRef<ITarget> list = FActionLists->GetListByIndex(i);
    std::string id = list->GetTargetID();
    // The first list with an ID keeps it and later ones get a new one. With lists A, B, A the
    // third becomes, say, C: `renamed` holds (A, C) and `seen` ends as A, B, C.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
      list->GenerateNewID();
      std::string newID = list->GetTargetID();
      renamed.emplace_back(id, newID);
      messages.push_back("Duplicate target id [" + id + "] found. Updated to [" + newID + "] so that it is unique.");
    }
    seen.push_back(list->GetTargetID());
  }
  // References are adjusted only after all lists have been checked, because a list may depend on
  // one that comes later and is renamed later. Without a rename the whole pass is skipped.
  if (!renamed.empty()) {
    FActionLists->FixUpIds();
    for (int32_t i = 0; i < FActionLists->GetCount(); ++i) {
      TRef<ITarget> list = FActionLists->GetListByIndex(i);
      for (const TRef<ITargetDependency>& d : list->GetDependencies()->GetItems()) {
        std::string mapped = MappedID(renamed, d->GetTargetID());
        if (!mapped.empty()) d->SetTargetID(mapped);
      }
      // Actions that name an action list by ID (Run Action List, and Export
      // Log when it exports one action list) are found by their class name
      // and reached through their published properties.
      ForEachActionInTree(list->GetRootAction(), [&](const TRef<IQXAction>& action) {
        IInterface* impl = action->GetImplementation();
        bool refersToList = IsClass(impl, "TRunActionListAction") ||
                            (IsClass(impl, "TExportLogAction") && PropText(impl, "ExportFragment") == "expActionList");
        if (!refersToList) return;
        std::string mapped = MappedID(renamed, PropText(impl, "ActionListID"));
        if (!mapped.empty()) SetPropText(impl, "ActionListID", mapped);
      });
    }
  }
  // A set: a project of many actions is checked in linear time.
  std::unordered_set<std::string> seenObjects{GetObjectID()};
  // An object is checked before its children, so the first one met in walking order keeps the ID.
  // The set starts with the project's own ID, so a child that shares it is the one renamed. For a
  // project P with children X and X, the first X passes and the second gets a new GUID. The
  // message says "action" for any kind of object.
  std::function<void(const TRef<ISerializable>&)> walk = [&](const TRef<ISerializable>& node) {
    std::string id = node->GetObjectID();
    if (seenObjects.count(id) != 0) {
      std::string newID = TGUID::NewIdentity().ToString();
      node->SetObjectID(newID);
      messages.push_back("Duplicate action id [" + id + "] found. Updated to [" + newID + "] so that it is unique.");
      id = newID;
    }
    seenObjects.insert(std::move(id));
    node->GetChildren([&](const TRef<ISerializable>& child) {
      if (child) walk(child);
    });
  };
  // Starts at the children and not at the project, whose own ID is already in the set and would be
  // taken for a duplicate.
  GetChildren([&](const TRef<ISerializable>& child) {
    if (child) walk(child);
  });
  return messages;
}

void TQXProject::AddLoadProblem(int32_t line, const std::string& text) {
  std::lock_guard lock(FFieldLock);
  FLoadProblems.push_back({line, text});
}

std::vector<TProjectLoadProblem> TQXProject::GetLoadProblems() { return GuardedGet(FFieldLock, FLoadProblems); }

void TQXProject::ClearLoadProblems() {
  std::lock_guard lock(FFieldLock);
  FLoadProblems.clear();
}

void TQXProject::AddRefusedChild(int32_t line, const std::string& text) {
  std::lock_guard lock(FFieldLock);
  FRefusedChildren.push_back({line, text});
}

std::vector<TProjectLoadProblem> TQXProject::GetRefusedChildren() { return GuardedGet(FFieldLock, FRefusedChildren); }

void TQXProject::SetObjectLine(const std::string& objectID, int32_t line, std::span<const TPropertyLine> properties) {
  // The property lines of all objects lie in one growing sequence, and an object keeps only the
  // start and length of its run. With 10 entries stored, an object of 3 properties gets `First` 10
  // and `PropertyCount` 3, and the next run starts at 13.
  std::lock_guard lock(FFieldLock);
  TObjectPlace& place = FObjectLines[objectID];
  place.Line = line;
  // An object read again under the same ID leaves its earlier run unused.
  place.First = FPropertyLineCount;
  place.PropertyCount = static_cast<uint32_t>(properties.size());
  for (const TPropertyLine& property : properties) {
    // A new block is added whenever the count reaches a multiple of the block size, which includes
    // the very first entry. Entries stay where they are when the sequence grows, as only the list
    // of block pointers is reallocated.
    if (FPropertyLineCount % PropertyLinesPerBlock == 0)
      FPropertyLines.push_back(std::make_unique<TPropertyLine[]>(PropertyLinesPerBlock));
    FPropertyLines.back()[FPropertyLineCount++ % PropertyLinesPerBlock] = property;
  }
}

int32_t TQXProject::GetObjectLine(const std::string& objectID) {
  std::lock_guard lock(FFieldLock);
  auto it = FObjectLines.find(objectID);
  // 0 stands for "line not known"; `GetTextLine` and `GetPropertyLine` use it in the same way.
  return it == FObjectLines.end() ? 0 : it->second.Line;
}

void TQXProject::SetTextLine(const std::string& objectID, int32_t line) {
  std::lock_guard lock(FFieldLock);
  FTextLines[objectID] = line;
}

int32_t TQXProject::GetTextLine(const std::string& objectID) {
  std::lock_guard lock(FFieldLock);
  auto it = FTextLines.find(objectID);
  return it == FTextLines.end() ? 0 : it->second;
}

int32_t TQXProject::GetPropertyLine(const std::string& objectID, const std::string& property) {
  std::lock_guard lock(FFieldLock);
  auto it = FObjectLines.find(objectID);
  if (it == FObjectLines.end()) return 0;
  const TObjectPlace& place = it->second;
  // Scans just this object's run, comparing names without regard to letter case. The cost grows
  // with the object's own properties and not with the size of the project.
  for (size_t i = place.First; i < place.First + place.PropertyCount; ++i)
    if (const TPropertyLine& at = PropertyLineAt(i); SameTextAZ(at.Property->Name(), property)) return at.Line;
  return 0;
}

// Collects errors in a fixed order: load problems, global scripts, objects named like variables,
// each action list, then the checks of the project as a whole. A finding does not stop the later
// steps, so the caller gets them together in one list.
TRef<IQXActionValidateErrorList> TQXProject::ValidateProject(const TRef<IInterface>& AAplicationInstance) {
  TRef<IQXActionValidateErrorList> errors = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  TRef<IQXAction> firstRoot = FActionLists->GetCount() > 0 ? FActionLists->GetListByIndex(0)->GetRootAction() : nullptr;
  // What the load could not read is an error of the project as a whole.
  const std::vector<TProjectLoadProblem> problems = GetLoadProblems();
  // All load problems go into a single entry without an action, one error for each, so the entry
  // is made only if there is at least one.
  if (!problems.empty()) {
    TRef<IQXActionValidationError> entry = errors->AddActionValidationError(nullptr);
    for (const TProjectLoadProblem& p : problems)
      entry->AddError("Load", FormatLoadProblem(GetFileName(), p), nullptr);
  }
  // A global script goes in front of every script of its language: it is
  // checked once, as it stands.
  if (TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) {
    for (int32_t i = 0; i < GetProjectGlobalScriptCount(); ++i) {
      TRef<IQXProjectGlobalScript> global = GetProjectGlobalScript(i);
      if (!global || TrimControlsAndSpaces(global->GetScript()).empty()) continue;
      const std::string language = global->GetScriptLanguage();
      std::string problem;
      int32_t scriptLine = 0;
      try {
        problem = ScriptSyntaxProblem("Global " + language + " script", language, global->GetScript(),
                                      TScriptCheckKind::Global, scriptLine);
      } catch (const std::exception& e) {
        // An exception from the check becomes the text of the error, so one script that cannot be
        // checked does not end the validation of the rest.
        problem = "Global " + language + " script: " + ExceptionMessage(e);
      }
      if (problem.empty()) continue;
      TRef<IQXActionValidationError> entry = errors->AddActionValidationError(nullptr);
      entry->AddError("Script", problem, nullptr);
      // Index 0 is the error just added, the only one in this new entry. `ScriptFileLine` turns
      // the line within the script into the one to report.
      entry->SetErrorLine(0, ScriptFileLine(TRef<IQXProject>(static_cast<IQXProject*>(this)),
                                            TRef<IInterface>(global), scriptLine));
    }
  }
  std::unordered_set<std::string> named;  // each name once, however many objects share it
  for (const TRef<IProjectObject>& object : FProjObjList->Objects()) {
    std::string name = object->Get_Name();
    if (!FVariables->IsVariableDefined(name)) continue;
    // The key joins category and name, so the same name in two categories is reported twice, but
    // once within each. The line break keeps the parts apart: "AB" with "C" and "A" with "BC"
    // would otherwise give the same key.
    if (!named.insert(UpperCaseAZ(object->Get_Category() + "\n" + name)).second) continue;
    // Without an action list the entry stands without an action.
    TRef<IQXActionValidationError> entry = errors->AddActionValidationError(firstRoot);
    entry->AddError("\"" + name + "\"",
                    object->Get_Category() + " \"" + name + "\"  has the same name as a Runvale variable.", nullptr);
  }
  for (int32_t i = 0; i < FActionLists->GetCount(); ++i) {
    TRef<ITarget> list = FActionLists->GetListByIndex(i);
    // The list's ID and name are passed on before its check runs, so they are in place when the
    // check adds errors.
    errors->SetActionList(list->GetTargetID(), list->GetListName());
    list->ValidateActionList(AAplicationInstance, errors);
  }
  ValidateLeftOutParts(TRef<IQXProject>(static_cast<IQXProject*>(this)), errors);
  ValidateProjectNames(TRef<IQXProject>(static_cast<IQXProject*>(this)), errors, nullptr);
  ValidateVariableDefaults(TRef<IQXProject>(static_cast<IQXProject*>(this)), errors);
  ValidateDependencies(TRef<IQXProject>(static_cast<IQXProject*>(this)), errors);
  ValidateSharedObjectNames(TRef<IQXProject>(static_cast<IQXProject*>(this)), errors);
  return errors;
}

TRef<IQXActionValidateErrorList> TQXProject::ValidateSelectedActions(const TRef<IInterface>& AAplicationInstance,
                                                                     const std::vector<TRef<IQXAction>>& selectedActions,
                                                                     bool includeChildActions) {
  // Checks just the given actions, and their children if asked for; none of the project-wide
  // checks of `ValidateProject` run here. Null entries are skipped.
  TRef<IQXActionValidateErrorList> errors = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  for (const TRef<IQXAction>& action : selectedActions)
    if (action) action->InternalValidate(AAplicationInstance, errors, includeChildActions);
  return errors;
}

// --- side files -----------------------------------------------------------------------------------

IProjectDebuggingInfo* TQXProject::ProjectDebuggingInfo() {
  // Created at the first call with the file name of that moment. The project owns the object, so
  // the caller must not delete it.
  if (!FProjectDebuggingInfo) FProjectDebuggingInfo = std::make_unique<TProjectDebuggingInfo>(GetFileName());
  return FProjectDebuggingInfo.get();
}

void TQXProject::ProjectInfoGetWatchesList(TStringList& AList) { FProjectInfo->GetWatchesList(AList); }
void TQXProject::ProjectInfoSetWatchesList(const TStringList& AList) { FProjectInfo->SetWatchesList(AList); }
void TQXProject::ProjectInfoUpdatePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) {
  // The name space comes from the caller, while the algorithm is the project's own. Saving and
  // loading use the same field, so the level should not change between the two.
  FProjectInfo->UpdatePersistentVariables(FCryptoAlgorithm, variableNameSpace);
}
void TQXProject::ProjectInfoSavePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) {
  FProjectInfo->SavePersistentVariables(FCryptoAlgorithm, variableNameSpace);
}
void TQXProject::ProjectInfoLoadPersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) {
  FProjectInfo->LoadPersistentVariables(FCryptoAlgorithm, variableNameSpace);
}
void TQXProject::ProjectInfoSetCollapsedNodeStates(const TStringList& AList) {
  FProjectInfo->SetCollapsedNodeStates(AList);
}
void TQXProject::ProjectInfoGetCollapsedNodeStates(TStringList& AList) { FProjectInfo->GetCollapsedNodeStates(AList); }
void TQXProject::ProjectInfoActionPersistValue(const std::string& AActionID, const std::string& AValueName,
                                               const std::string& AValue) {
  FProjectInfo->ActionPersistValue(AActionID, AValueName, AValue);
}
std::string TQXProject::ProjectInfoActionRetrieveValue(const std::string& AActionID, const std::string& AValueName) {
  return FProjectInfo->ActionRetrieveValue(AActionID, AValueName);
}
void TQXProject::ProjectInfoActionClearPersistValues(const std::string& AActionID) {
  FProjectInfo->ActionClearPersistValues(AActionID);
}
void TQXProject::ProjectInfoPropertySetPersistValue(const std::string& APropSetName, const std::string& AValueName,
                                                    const std::string& AValue) {
  FProjectInfo->PropertySetPersistValue(APropSetName, AValueName, AValue);
}
std::string TQXProject::ProjectInfoPropertySetRetrieveValue(const std::string& APropSetName,
                                                            const std::string& AValueName) {
  return FProjectInfo->PropertySetRetrieveValue(APropSetName, AValueName);
}
void TQXProject::ProjectInfoPropertySetClearValues(const std::string& APropSetName) {
  FProjectInfo->PropertySetClearValues(APropSetName);
}
bool TQXProject::ProjectInfoPropertySetSectionExists(const std::string& APropSetName) {
  return FProjectInfo->PropertySetSectionExists(APropSetName);
}
void TQXProject::ProjectInfoPropertySetGetNames(const std::string& APropSetName, TStringList& ANamesSL) {
  FProjectInfo->PropertySetGetNames(APropSetName, ANamesSL);
}
void TQXProject::ProjectInfoApplyProjectProperties(double ALastBuildStart, double ALastBuildRun, bool ALastBuildState,
                                                   const std::string& ALastBuildID) {
  // Author and notes are read from the project at the time of the call; the caller supplies only
  // the figures of the last build.
  FProjectInfo->ApplyProjectProperties(GetProjectAuthor(), GetProjectNotes(), ALastBuildStart, ALastBuildRun,
                                       ALastBuildState, ALastBuildID);
}
void TQXProject::SaveProjectInfo() { FProjectInfo->Save(); }
bool TQXProject::GetProjectInfoModified() { return FProjectInfo->Modified(); }
void TQXProject::LoadProjectInfo(bool AttemptToUpgrade) { FProjectInfo->Load(AttemptToUpgrade); }
std::string TQXProject::GetProjectInfoFilename() { return FProjectInfo->GetProjectInfoFilename(); }

// --- runtime-defined variables -------------------------------------------------------------------

void TQXProject::AddRuntimeDefinedVariable(const std::string& AName, TVariableType AType,
                                           const std::string& AFormatString, const std::string& ADefaultValue,
                                           bool makeEnv, bool isMacro, bool isPersistent) {
  // Only a project included by another one may take variables this way. The test comes before
  // anything is added, so a refused call changes nothing.
  if (!FIsIncluded)
    throw Exception(
        "AddRuntimeDefinedVariable should not be called on a project which is not include another project.");
  FRuntimeDefinedVariable->AddVariable(AName, "Runtime Defined", AType, AFormatString, ADefaultValue, makeEnv,
                                       isMacro, isPersistent, /*xmlID=*/"", /*comment=*/"");
}

void TQXProject::AddRuntimeDefinedVariable(const TRef<IVariable>& variable) {
  // These variables go to a name space of their own and not to `FVariables`, so `GetChildren` does
  // not hand them out with the project's variables.
  FRuntimeDefinedVariable->AddVariable(variable);
}

// --- file-set look-ups --------------------------------------------------------------------------------

TRef<IQXFileSetList> TQXProject::GetFileSetList() {
  TRef<TQXFileSetList> list = MakeObject<TQXFileSetList>();
  for (const TRef<IProjectObject>& object : FProjObjList->Objects())
    if (SameTextAZ(object->Get_Category(), kFileSetCategory))
      if (TRef<IQXFileSet> fs = object.As<IQXFileSet>()) list->Add(fs);
  return list;
}

TRef<IQXFileSet> TQXProject::GetFileSetByName(const std::string& name) {
  TRef<IProjectObject> object = FProjObjList->GetObjectByName(name, kFileSetCategory);
  return object ? object.As<IQXFileSet>() : nullptr;
}

int32_t TQXProject::GetFileSetIndex(const std::string& name) {
  std::vector<TRef<IProjectObject>> objects = FProjObjList->Objects();
  // The index counts all project objects, not only file sets, and so suits `GetFileSetByIndex`.
  // With a different object at 0 and the file set at 1 the result is 1, although that set is first
  // in `GetFileSetList`. An object of the same name that is no file set is passed over.
  for (size_t i = 0; i < objects.size(); ++i)
    if (SameTextAZ(objects[i]->Get_Name(), name) && objects[i].As<IQXFileSet>()) return static_cast<int32_t>(i);
  return -1;
}

TRef<IQXFileSet> TQXProject::GetFileSetByIndex(int32_t index) {
  // Gives null when the object at that place is not a file set, so a loop over indexes must test
  // each result.
  TRef<IProjectObject> object = FProjObjList->GetObject(index);
  return object ? object.As<IQXFileSet>() : nullptr;
}

KS_BEGIN_CLASS(TQXProjectGlobalScript, TSerializableObject)
  c.Attribute(SerializeAs("project.globalscript"));
  c.Interfaces<IQXProjectGlobalScript>();
  c.Property("Script", TypeInfos::TScriptProperty(), &TQXProjectGlobalScript::GetScript,
             &TQXProjectGlobalScript::SetScript);
  c.Property("ScriptLanguage", &TQXProjectGlobalScript::GetScriptLanguage, &TQXProjectGlobalScript::SetScriptLanguage);
KS_END_CLASS

KS_BEGIN_CLASS(TQXProject, TSerializableObject)
  c.Attribute(SerializeAs("project"));
  c.Interfaces<IQXProject, IQXFileSetService, IGetProjectObjListPriv, IQXProjectLoadProblems, IQXProjectObjectLines>();
  c.Property("Name", &TQXProject::GetName, &TQXProject::SetName);
  // `IsCryptoLevelStored` decides whether the level is written at all. A project read without it
  // keeps Blowfish from `AfterConstruction`.
  c.Property("CryptoLevel", &TQXProject::GetCryptoLevel, &TQXProject::SetCryptoLevel)
      .Stored(&TQXProject::IsCryptoLevelStored);
  c.Property("ProjectID", &TQXProject::GetProjectID, &TQXProject::SetProjectID);
  c.Property("EncryptedEditPassword", &TQXProject::GetEncryptedEditPassword, &TQXProject::SetEncryptedEditPassword);
  c.Property("ProjectAuthor", &TQXProject::GetProjectAuthor, &TQXProject::SetProjectAuthor);
  c.Property("ProjectNotes", &TQXProject::GetProjectNotes, &TQXProject::SetProjectNotes);
KS_END_CLASS

namespace Project {

// Must run before a project is read or resolved through `TCoreIoC`. The script class is registered
// for serialization only, since `GetProjectGlobalScript` creates its objects directly.
void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TQXProject::StaticClassInfo());
  TSerializationRegistry::RegisterClass(TQXProjectGlobalScript::StaticClassInfo());
  TCoreIoCRegister::RegisterType<IQXProject, TQXProject>(false);
}

}  // namespace Project

}  // namespace Kestro::Core
