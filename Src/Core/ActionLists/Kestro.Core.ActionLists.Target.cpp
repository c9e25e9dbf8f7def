/*
 * Holds an action list, made of a root action, parameters and dependencies, and the ordered
 * collection of such lists. The parameters serve as the variable namespace of the root action, so
 * replacing either one means joining them again. Reading a file hands the parts to AddChildObject
 * in whatever order they come, and Loaded then connects them to the project and moves the actions
 * of an older kind of root. The collection stores each list beside a copy of its target ID, which
 * does not follow later ID changes until FixUpIds is called. A list can be replaced for a time by
 * one with the same ID through PushTarget and PopTarget.
 */
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"

#include <algorithm>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

TRef<TTargetParametersCollection> NewParameters() {
  TRef<TTargetParametersCollection> p = MakeObject<TTargetParametersCollection>();
  return p;
}

// The class name of an object, for messages.
std::string ClassNameOf(const TRef<ISerializable>& obj) {
  if (!obj) return "nil";
  // Reflection is asked first, and an object without class information falls back to its own
  // ClassName.
  IInterface* impl = obj->GetImplementation();
  if (const TClassInfo* cls = TClassInfo::Of(impl)) return cls->Name();
  if (auto* o = dynamic_cast<TInterfacedObject*>(impl)) return o->ClassName();
  return "TObject";
}

}  // namespace

// --- the action list ----------------------------------------------------------------

TTarget::TTarget()
    : FTargetID(GetObjectID()),
      FRootAction(MakeObject<TRootAction>()),
      FParameters(NewParameters()),
      FDependencies(MakeObject<TTargetDependencies>()) {
  // At this point the target ID equals the object ID. Clone and CreatePseudoTarget overwrite just
  // the target ID, and GenerateNewID makes the two equal again.
  FParameters->SetNameSpaceScope(TVariableScope::vtParameters);
  FRootAction->SetVariableNameSpace(FParameters);
}

TRef<TTarget> TTarget::CreatePseudoTarget(const std::string& targetID,
                                          const TRef<IVariableNameSpace>& variableNamespace) {
  TRef<TTarget> t = MakeObject<TTarget>();
  t->FParameters->SetParentNamespace(variableNamespace);
  t->FParameters->SetName("PseudoTargetParameters");
  t->FRootAction->SetRunCount(1);
  // Written without the monitor that SetTargetID takes, since no other code holds the new object
  // yet.
  t->FTargetID = targetID;
  t->FIsPseudo = true;
  return t;
}

TRef<IRootAction> TTarget::Root() { return FRootAction; }

void TTarget::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  // Empty parameters and dependencies are left out. Reading such a list still works, because the
  // constructor has already made empty ones.
  if (FParameters && FParameters->GetCount() > 0)
    if (TRef<ISerializable> s = FParameters.As<ISerializable>()) proc(s);
  if (FRootAction) proc(TRef<ISerializable>(FRootAction.Get()));
  if (FDependencies && FDependencies->GetCount() > 0)
    if (TRef<ISerializable> s = FDependencies.As<ISerializable>()) proc(s);
}

void TTarget::AddChildObject(const TRef<ISerializable>& child) {
  if (!child) return;
  // Must be tested before IQXAction: a root action is an action too and would otherwise be taken
  // for an old root, whose children Loaded moves elsewhere.
  if (TRef<IRootAction> root = child.As<IRootAction>()) {
    FRootAction = root;
    FRootAction->SetVariableNameSpace(FParameters);
  } else if (TRef<IQXAction> action = child.As<IQXAction>()) {
    // Only remembered here; its children are moved in Loaded, when the whole tree has been read.
    FOldRoot = action;
  } else if (TRef<ITargetParameter> param = child.As<ITargetParameter>()) {
    FParameters->AddExistingParameter(param);
  } else if (TRef<ITargetParametersCollection> params = child.As<ITargetParametersCollection>()) {
    // The root action still points at the previous collection, so it is given the new one at once.
    // The parent namespace of the new collection follows in Loaded.
    FParameters = params;
    FRootAction->SetVariableNameSpace(FParameters);
  } else if (TRef<ITargetDependencies> deps = child.As<ITargetDependencies>()) {
    FDependencies = deps;
  } else {
    TSerializableObject::AddChildObject(child);
  }
}

void TTarget::Loaded() {
  TSerializableObject::Loaded();
  TRef<ISerializable> root = GetRootObject();
  // Without a project at the root, the parameters keep the parent namespace they have.
  if (TRef<IQXProject> project = root ? root.As<IQXProject>() : nullptr) {
    TRef<IVariableNameSpace> vars = project->GetVariables();
    FParameters->SetParentNamespace(vars);
    if (vars) FParameters->SetMessageChannel(vars->GetMessageChannel());
  }
  FRootAction->SetVariableNameSpace(FParameters);
  if (FOldRoot) {
    TRef<IQXAction> oldRoot = FOldRoot;
    // Cleared before the move, so a second call of Loaded does not move the children again.
    FOldRoot = nullptr;
    std::vector<TRef<IQXAction>> children;
    // The children are collected before any is moved, because taking one out while counting would
    // shift the rest. With A, B and C, moving A puts B at 0, and i = 1 would then land on C and
    // miss B.
    for (int32_t i = 0; i < oldRoot->GetChildActionCount(); ++i) children.push_back(oldRoot->GetChildAction(i));
    for (const TRef<IQXAction>& c : children) c->SetParent(TRef<IQXAction>(FRootAction.Get()));
  }
}

void TTarget::SetRootOfTree(const TRef<ISerializable>& root) {
  ForEachActionInTree(TRef<IQXAction>(FRootAction.Get()),
                      [&](const TRef<IQXAction>& action) { action->SetRootObject(root); });
}

void TTarget::SetRootObject(const TRef<ISerializable>& root) {
  // Sets the root of the list and of its actions but leaves the parent namespace of the parameters
  // alone; SetProject and Insert set that separately.
  TSerializableObject::SetRootObject(root);
  SetRootOfTree(root);
}

std::string TTarget::GetTargetID() {
  // The string is copied while the monitor is held, so a SetTargetID on another thread cannot
  // change it halfway through the read.
  MonitorEnter();
  std::string id = FTargetID;
  MonitorExit();
  return id;
}

void TTarget::SetTargetID(const std::string& value) {
  MonitorEnter();
  FTargetID = value;
  MonitorExit();
}

std::string TTarget::GetListName() { return FName; }
void TTarget::SetListName(const std::string& value) { FName = value; }

TRef<IQXAction> TTarget::GetRootAction() { return FRootAction; }

bool TTarget::ValidateActionList(const TRef<IInterface>& AAplicationInstance,
                                 const TRef<IQXActionValidateErrorList>& AErrorList) {
  return FRootAction->InternalValidate(AAplicationInstance, AErrorList, /*validateChildActions=*/true);
}

void TTarget::Reset() {
  FRootAction->ResetBuildStatus();
  // An included list keeps its run instance through a reset; for others it starts again at 0.
  if (!FIsIncluded) FRunInstance = 0;
}

TRef<ITarget> TTarget::Clone(const TRef<ISerializable>& newRoot, const TRef<IVariableNameSpace>& variableNS) {
  // Without a new root the copy goes under the root of the original; having neither is an error,
  // raised before the monitor is entered.
  TRef<ISerializable> root = newRoot ? newRoot : FRootAction->GetRootObject();
  if (!root) throw EAssertionFailed("An action list is cloned onto a root object");
  TRef<TTarget> copy = MakeObject<TTarget>();
  MonitorEnter();
  try {
    // The copied actions get new IDs while the target ID is kept below. PushTarget depends on
    // that: it finds the list to replace by the ID of the list it is given.
    TRef<IQXAction> rootCopy = FRootAction->CloneAction(/*includeChildren=*/true, root, /*newIDs=*/true);
    copy->FRootAction = rootCopy.As<IRootAction>();
    if (!copy->FRootAction) throw EAssertionFailed("The copy of a root action is a root action");
    copy->FDependencies = FDependencies->Clone();
    copy->FParameters = FParameters->Clone();
    copy->FParameters->SetParentNamespace(variableNS);
    copy->FRootAction->SetVariableNameSpace(copy->FParameters);
    copy->FTargetID = FTargetID;
    copy->FProxy = root;
  } catch (...) {
    // The monitor is not released by leaving the scope, so an exception has to release it here
    // before it goes on.
    MonitorExit();
    throw;
  }
  MonitorExit();
  copy->TSerializableObject::SetRootObject(root);
  copy->SetRootOfTree(root);
  copy->FName = FName;
  // The copy starts with a fresh build status, whatever state the original is in.
  copy->FRootAction->ResetBuildStatus();
  return copy;
}

int32_t TTarget::GetActionCount() {
  // Counts everything below the root but not the root itself. A root with A and B, where A has two
  // children, gives 2 + 2 = 4. The std::function lets the lambda call itself.
  std::function<int32_t(const TRef<IQXAction>&)> count = [&](const TRef<IQXAction>& a) {
    int32_t n = a->GetChildActionCount();
    int32_t total = n;
    for (int32_t i = 0; i < n; ++i) total += count(a->GetChildAction(i));
    return total;
  };
  return count(TRef<IQXAction>(FRootAction.Get()));
}

void TTarget::ReloadAllCustomActionsFromPackageDefs() {
  ForEachActionInTree(TRef<IQXAction>(FRootAction.Get()), [](const TRef<IQXAction>& action) {
    if (TRef<IQXCustomUserAction> custom = action.As<IQXCustomUserAction>()) custom->ReloadFromActionDef();
  });
}

bool TTarget::HasActions() {
  // Having children is not enough: a list in which no executable child is found counts as having
  // no actions.
  return FRootAction->GetChildActionCount() > 0 && FRootAction->GetFirstExcutableChildAction();
}

TRef<IQXAction> TTarget::FindAction(const std::function<bool(const TRef<IQXAction>&)>& match) {
  TRef<IQXAction> found;
  // Walks depth first with a parent before its children, starting at the root action, which can
  // match as well. The first match ends the walk through the returned true, so of several actions
  // with one description the topmost in this order is found.
  std::function<bool(const TRef<IQXAction>&)> walk = [&](const TRef<IQXAction>& a) {
    if (match(a)) {
      found = a;
      return true;
    }
    for (int32_t i = 0; i < a->GetChildActionCount(); ++i)
      if (walk(a->GetChildAction(i))) return true;
    return false;
  };
  walk(TRef<IQXAction>(FRootAction.Get()));
  return found;
}

TRef<IQXAction> TTarget::FindActionByID(const std::string& AActionID) {
  return FindAction([&](const TRef<IQXAction>& a) { return a->GetObjectID() == AActionID; });
}

TRef<IQXAction> TTarget::FindActionByOriginalID(const std::string& AActionID) {
  return FindAction([&](const TRef<IQXAction>& a) { return a->GetOriginalActionID() == AActionID; });
}

TRef<IQXAction> TTarget::FindActionByDescription(const std::string& ADescription) {
  return FindAction([&](const TRef<IQXAction>& a) { return a->GetDescription() == ADescription; });
}

void TTarget::GenerateNewID() {
  // The object ID has to be set first, as the next line copies it. A collection that holds the
  // list still has the old key until FixUpIds.
  SetObjectID(TGUID::NewIdentity().ToString());
  SetTargetID(GetObjectID());
}

void TTarget::ResetLocalVariablesForDesignTime() { FRootAction->ResetLocalVariblesForDesignTime(); }

void TTarget::Clear() { FRootAction->RemoveChildren(); }

void TTarget::SetProject(const TRef<IQXProject>& value) {
  if (value) {
    SetRootObject(value.As<ISerializable>());
    FParameters->SetParentNamespace(value->GetVariables());
  } else {
    SetRootObject(nullptr);
    FParameters->SetParentNamespace(nullptr);
  }
}

// The list keeps its own dependencies object and has it take over the content, unlike
// AddChildObject, which replaces the object.
void TTarget::SetDependencies(const TRef<ITargetDependencies>& value) { FDependencies->Assign(value); }

// --- the collection ---------------------------------------------------------------

TTargetCollection::~TTargetCollection() {
  // Clearing removes the actions of each list, so a list that other code still holds is left
  // without them too.
  for (auto& entry : FList)
    if (entry.second) entry.second->Clear();
  FList.clear();
}

// The project is held weakly, so the collection does not keep it alive; callers must expect null
// once it is gone or when none was set.
TRef<IQXProject> TTargetCollection::Project() { return FProject ? FProject->Data() : nullptr; }

int32_t TTargetCollection::IndexOfKey(const std::string& key) const {
  // Compares the stored key and not the list's present target ID; the two differ after an ID
  // change until FixUpIds.
  for (size_t i = 0; i < FList.size(); ++i)
    if (SameTextAZ(FList[i].first, key)) return static_cast<int32_t>(i);
  return -1;
}

void TTargetCollection::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  for (const auto& entry : FList) {
    // While a list is replaced by PushTarget, the original is handed out in its place, so the
    // temporary one is not saved.
    auto pushed = FPushedTargets.find(entry.first);
    TRef<ITarget> list = pushed != FPushedTargets.end() ? pushed->second : entry.second;
    proc(TRef<ISerializable>(list.Get()));
  }
}

void TTargetCollection::AddChildObject(const TRef<ISerializable>& child) {
  TRef<ITarget> list = child ? child.As<ITarget>() : nullptr;
  if (!list) throw Exception("Attempting to add " + ClassNameOf(child) + " to ActionListCollection");
  if (SameTextAZ(list->GetListName(), "Default")) {
    // The "Default" list being read takes the place of an existing one, such as the one Reset
    // makes, and goes to the front as the main list.
    if (TRef<ITarget> old = GetListByName("Default")) RemoveActionList(old);
    Insert(list, 0);
    list->SetIsMain(true);
  } else {
    Add(list);
  }
}

void TTargetCollection::PushTarget(const TRef<ITarget>& target) {
  std::string id = target->GetTargetID();
  int32_t i = IndexOfKey(id);
  if (i < 0) throw EAssertionFailed("PushTarget: no action list with the ID " + id);
  TRef<ITarget> current = FList[static_cast<size_t>(i)].second;
  // One original is kept for each ID, so PopTarget has to be called before the same ID is pushed
  // again. The position and key in FList stay as they are.
  FPushedTargets[current->GetTargetID()] = current;
  FList[static_cast<size_t>(i)].second = target;
}

void TTargetCollection::PopTarget(const TRef<ITarget>& target) {
  std::string id = target->GetTargetID();
  auto pushed = FPushedTargets.find(id);
  if (pushed == FPushedTargets.end()) throw EAssertionFailed("PopTarget: no pushed action list with the ID " + id);
  // Both lookups come before any change, so a failed pop leaves the two containers as they were.
  int32_t i = IndexOfKey(id);
  if (i < 0) throw EAssertionFailed("PopTarget: no action list with the ID " + id);
  // A reference is taken first, because erasing the entry destroys the one the map holds.
  TRef<ITarget> original = pushed->second;
  FPushedTargets.erase(pushed);
  FList[static_cast<size_t>(i)].second = original;
}

TRef<ITarget> TTargetCollection::AddNewActionList(const std::string& AName) {
  // The name is checked here only; Add and Insert accept a list whose name is already in use.
  if (GetListByName(AName)) throw Exception("Action List : [" + AName + "] already exists");
  TRef<TTarget> list = MakeObject<TTarget>();
  list->SetListName(AName);
  if (TRef<IQXProject> project = Project()) list->SetProject(project);
  FList.emplace_back(list->GetTargetID(), TRef<ITarget>(list.Get()));
  return list;
}

void TTargetCollection::Insert(const TRef<ITarget>& value, int32_t index) {
  if (!value) return;
  // The index is clamped instead of refused: with three lists, -1 inserts at 0 and 9 inserts at 3,
  // the end.
  size_t at = index < 0 ? 0 : std::min(static_cast<size_t>(index), FList.size());
  FList.insert(FList.begin() + static_cast<std::ptrdiff_t>(at), {value->GetTargetID(), value});
  if (TRef<IQXProject> project = Project()) {
    value->SetRootObject(project.As<ISerializable>());
    value->GetParameters()->SetParentNamespace(project->GetVariables());
  }
}

void TTargetCollection::RemoveActionList(const TRef<ITarget>& value) {
  // Looks for the object itself, not its ID, and does nothing when it is absent. The removed list
  // is not cleared, so a caller can go on using it.
  auto it = std::find_if(FList.begin(), FList.end(), [&](const auto& e) { return e.second.Get() == value.Get(); });
  if (it != FList.end()) FList.erase(it);
}

TRef<ITarget> TTargetCollection::GetListByIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FList.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FList[static_cast<size_t>(index)].second;
}

TRef<ITarget> TTargetCollection::GetListByName(const std::string& name) {
  for (const auto& entry : FList)
    if (SameTextAZ(entry.second->GetListName(), name)) return entry.second;
  return nullptr;
}

TRef<ITarget> TTargetCollection::GetListByTargetID(const std::string& id) {
  int32_t i = IndexOfKey(id);
  if (i < 0) return nullptr;
  TRef<ITarget> list = FList[static_cast<size_t>(i)].second;
  // Guards against an outdated key. A list added as "A" and then renamed to "B" is found under the
  // key "A", but its ID no longer fits, so null is returned; "B" matches no key and gives null
  // too. FixUpIds makes "B" work.
  return SameTextAZ(list->GetTargetID(), id) ? list : nullptr;
}

void TTargetCollection::Swap(int32_t index1, int32_t index2) {
  if (index1 < 0 || index2 < 0 || static_cast<size_t>(index1) >= FList.size() ||
      static_cast<size_t>(index2) >= FList.size())
    throw EArgumentOutOfRangeException("List index out of bounds");
  // Key and list are exchanged as a pair, so lookups by ID still hold.
  std::swap(FList[static_cast<size_t>(index1)], FList[static_cast<size_t>(index2)]);
}

void TTargetCollection::Reset() {
  for (auto& entry : FList) entry.second->Clear();
  FList.clear();
  FPushedTargets.clear();
  // Has to follow the clearing of FList, or AddNewActionList would refuse the name if a "Default"
  // list were still there. The collection ends up with this one list.
  AddNewActionList("Default")->SetIsMain(true);
}

void TTargetCollection::SetProject(const TRef<IQXProject>& value) {
  FProject = value ? MakeObject<TWeakReference<IQXProject>>(value) : nullptr;
  for (auto& entry : FList) entry.second->SetProject(value);
}

void TTargetCollection::FixUpIds() {
  // Call this after SetTargetID or GenerateNewID on a contained list, since neither tells the
  // collection.
  for (auto& entry : FList) entry.first = entry.second->GetTargetID();
}

void TTargetCollection::Add(const TRef<ITarget>& value) {
  if (!value) return;
  if (TRef<IQXProject> project = Project()) value->SetRootObject(project.As<ISerializable>());
  FList.emplace_back(value->GetTargetID(), value);
}

KS_BEGIN_CLASS(TTarget, TSerializableObject)
  c.Attribute(SerializeAs("target"));
  c.Attribute(SerializeAsAlias("actionlist"));
  c.Attribute(SerializeClassAlias("TQXActionList"));
  c.Interfaces<ITarget>();
  // UniqueID is not stored; the identifier that is written is TargetID.
  c.Property("UniqueID", &TTarget::GetUniqueID, &TTarget::SetUniqueID).Stored(false);
  c.Property("TargetID", &TTarget::GetTargetID, &TTarget::SetTargetID);
  c.Property("Name", &TTarget::GetListName, &TTarget::SetListName);
KS_END_CLASS

KS_BEGIN_CLASS(TTargetCollection, TSerializableObject)
  c.Attribute(SerializeAs("targets"));
  c.Attribute(SerializeAsAlias("actionlists"));
  c.Attribute(SerializeClassAlias("TQXActionListCollection"));
  c.Interfaces<ITargetCollection>();
KS_END_CLASS

namespace ActionLists::Target {

void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TTarget::StaticClassInfo());
  TSerializationRegistry::RegisterClass(TTargetCollection::StaticClassInfo());
  // The parameter classes are registered here together with the lists that contain them.
  TSerializationRegistry::RegisterClass(TTargetParameter::StaticClassInfo());
  TSerializationRegistry::RegisterClass(TTargetParametersCollection::StaticClassInfo());
  // Values declared under the first type name are taken as TTargetParamType; the lambda returns
  // the text unchanged, so the names of the values must be the same in both.
  TSerializationRegistry::RegisterTypeConversion("TQXActionListParamType", "TTargetParamType",
                                                 [](const std::string& value) { return value; });
  TCoreIoCRegister::RegisterType<ITargetCollection, TTargetCollection>(false);
  TCoreIoCRegister::RegisterType<ITarget, TTarget>(false);
}

}  // namespace ActionLists::Target

}  // namespace Kestro::Core
