/*
 * Holds the entries that make one action list depend on others, and judges from them whether a
 * list can run or did run. Each entry has a value list of its own, filled from the caller's, while
 * the value objects in it are shared. Entries and their values reach the serializer as child
 * objects, through GetChildren and AddChildObject. The free functions change nothing: NothingToRun
 * looks at what is enabled, ListsThatDidNotStart at the run instances left by a run.
 */
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Dependencies.h"

#include <algorithm>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// --- one dependency -------------------------------------------------------------

TTargetDependency::TTargetDependency() : FParams(MakeObject<TTargetParamValueList>()) {}

TTargetDependency::TTargetDependency(const std::string& targetID, const TRef<ITargetParamValueList>& params,
                                     bool resetDependencyChain, bool enabled)
    : FTargetID(targetID),
      FParams(MakeObject<TTargetParamValueList>()),
      FResetDependencyChain(resetDependencyChain),
      FEnabled(enabled) {
  // Applying `params` instead of keeping the pointer lets this entry's list be cleared without
  // emptying the caller's. Clone relies on this when it passes FParams.
  if (params) FParams->Apply(params);
}

void TTargetDependency::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  for (const TRef<ITargetParamValue>& v : FParams->ToList())
    if (TRef<ISerializable> s = v.As<ISerializable>()) proc(s);
}

void TTargetDependency::AddChildObject(const TRef<ISerializable>& child) {
  // Takes back what GetChildren handed out: a parameter value joins FParams, and the base class
  // handles other kinds of child.
  if (TRef<ITargetParamValue> v = child.As<ITargetParamValue>())
    FParams->Add(v);
  else
    TSerializableObject::AddChildObject(child);
}

void TTargetDependency::SetParams(const TRef<ITargetParamValueList>& params) {
  // The list object stays the same, so a caller that holds the result of GetParams sees the new
  // values. Null leaves it empty.
  FParams->Clear();
  if (params) FParams->Apply(params);
}

TRef<ITargetDependency> TTargetDependency::Clone() {
  return MakeObject<TTargetDependency>(FTargetID, FParams, FResetDependencyChain, FEnabled);
}

// --- the list -------------------------------------------------------------------

void TTargetDependencies::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  for (const TRef<ITargetDependency>& d : FItems)
    if (TRef<ISerializable> s = d.As<ISerializable>()) proc(s);
}

void TTargetDependencies::AddChildObject(const TRef<ISerializable>& child) {
  if (TRef<ITargetDependency> d = child.As<ITargetDependency>())
    FItems.push_back(d);
  else
    TSerializableObject::AddChildObject(child);
}

TRef<ITargetDependency> TTargetDependencies::GetItem(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FItems.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

void TTargetDependencies::SetItem(int32_t index, const TRef<ITargetDependency>& dependency) {
  if (index < 0 || static_cast<size_t>(index) >= FItems.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  FItems[static_cast<size_t>(index)] = dependency;
}

void TTargetDependencies::Assign(const TRef<ITargetDependencies>& otherList) {
  // The result is built aside because GetItems returns the live vector: clearing FItems first
  // would lose everything when a list is assigned to itself. Duplicates are judged by object, not
  // by TargetID, so [A, B, A] becomes [A, B], while two entries for the same target both stay.
  std::vector<TRef<ITargetDependency>> items;
  if (otherList)
    for (const TRef<ITargetDependency>& d : otherList->GetItems())
      if (std::none_of(items.begin(), items.end(), [&](const auto& x) { return x.Get() == d.Get(); }))
        items.push_back(d);
  FItems = std::move(items);
}

int32_t TTargetDependencies::IndexOf(const std::string& key) {
  // Add accepts a TargetID that is already present, so several entries can match; the lowest index
  // wins.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameTextAZ(FItems[i]->GetTargetID(), key)) return static_cast<int32_t>(i);
  return -1;
}

void TTargetDependencies::Delete(const TRef<ITargetDependency>& dependency) {
  // Matches the object itself, so a clone with equal settings removes nothing. An unknown entry is
  // ignored.
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& d) { return d.Get() == dependency.Get(); });
  if (it != FItems.end()) FItems.erase(it);
}

void TTargetDependencies::Add(const std::string& targetID, const TRef<ITargetParamValueList>& params,
                              bool resetDependencyChain, bool enabled) {
  FItems.push_back(MakeObject<TTargetDependency>(targetID, params, resetDependencyChain, enabled));
}

TRef<ITargetDependencies> TTargetDependencies::Clone() {
  TRef<TTargetDependencies> copy = MakeObject<TTargetDependencies>();
  // Entries are cloned one by one, so enabling or retargeting one in the copy leaves the source
  // alone; a change inside a value object shows in both.
  for (const TRef<ITargetDependency>& d : FItems) copy->FItems.push_back(d->Clone());
  return copy;
}

bool HasEnabledDependency(const TRef<ITarget>& list) {
  TRef<ITargetDependencies> dependencies = list ? list->GetDependencies() : nullptr;
  if (!dependencies) return false;
  for (const TRef<ITargetDependency>& d : dependencies->GetItems())
    if (d && d->GetEnabled()) return true;
  return false;
}

namespace {

bool ListHasActionToRun(const TRef<ITarget>& list) {
  TRef<IQXAction> root = list->GetRootAction();
  return root && root->GetFirstExcutableChildAction();
}

}  // namespace

bool IsEmptyList(const TRef<ITarget>& list) {
  if (!list) return true;
  TRef<ITargetDependencies> dependencies = list->GetDependencies();
  // Disabled dependencies count as content here. A list holding only those is therefore not empty,
  // and NothingToRun can explain it.
  return list->GetActionCount() == 0 && (!dependencies || dependencies->GetCount() == 0);
}

std::string NothingToRun(const std::vector<TRef<ITarget>>& asked) {
  std::string lines;
  for (const TRef<ITarget>& list : asked) {
    // The null test comes first because the later checks use the list. What gets past this line
    // holds something but can run none of it.
    if (!list || IsEmptyList(list) || ListHasActionToRun(list) || HasEnabledDependency(list)) continue;
    const bool actions = list->GetActionCount() > 0;
    TRef<ITargetDependencies> dependencies = list->GetDependencies();
    // A count above 0 is enough to call them disabled, since a list with an enabled dependency was
    // skipped above.
    const bool disabled = dependencies && dependencies->GetCount() > 0;
    std::string why = actions ? "its actions are comments or disabled" : "";
    // With both kinds present the reason reads "its actions are comments or disabled, and its
    // dependencies are disabled"; with dependencies alone it is "its dependencies are disabled".
    if (disabled) why += std::string(actions ? ", and its" : "its") + " dependencies are disabled";
    const std::string line = "the action list \"" + list->GetListName() + "\" has nothing to run: " + why;
    if (lines.find(line) == std::string::npos) lines += (lines.empty() ? "" : "; ") + line;
  }
  return lines;
}

std::vector<std::string> ListsThatDidNotStart(const std::vector<TRef<ITarget>>& asked,
                                              const TRef<ITargetCollection>& lists) {
  std::vector<std::string> names;
  for (const TRef<ITarget>& list : asked) {
    // `work` and `started` begin with the list itself, and its enabled direct dependencies can
    // only turn them true. A list without actions at run instance 0, whose one enabled dependency
    // has run instance 1, ends with both true and is not named.
    bool work = ListHasActionToRun(list);
    bool started = list->GetRunInstance() > 0;
    if (TRef<ITargetDependencies> dependencies = list->GetDependencies())
      for (const TRef<ITargetDependency>& dependency : dependencies->GetItems()) {
        if (!dependency || !dependency->GetEnabled()) continue;
        work = true;
        // A dependency for which no list is found still counts as work but never as a start, so it
        // can cause the list to be named.
        TRef<ITarget> needed = lists->GetListByTargetID(dependency->GetTargetID());
        started = started || (needed && needed->GetRunInstance() > 0);
      }
    const std::string name = "\"" + list->GetListName() + "\"";
    if (work && !started && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// Params is not among the properties because the values are passed on as children.
KS_BEGIN_CLASS(TTargetDependency, TSerializableObject)
  c.Attribute(SerializeAs("target.dependency"));
  c.Interfaces<ITargetDependency>();
  c.Property("TargetID", &TTargetDependency::GetTargetID, &TTargetDependency::SetTargetID);
  c.Property("Enabled", &TTargetDependency::GetEnabled, &TTargetDependency::SetEnabled);
  c.Property("ResetDependencyChain", &TTargetDependency::GetResetDependencyChain,
             &TTargetDependency::SetResetDependencyChain);
KS_END_CLASS

KS_BEGIN_CLASS(TTargetDependencies, TSerializableObject)
  c.Attribute(SerializeAs("target.dependencies"));
  c.Interfaces<ITargetDependencies>();
KS_END_CLASS

namespace ActionLists::Dependencies {

void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TTargetDependencies::StaticClassInfo());
  TSerializationRegistry::RegisterClass(TTargetDependency::StaticClassInfo());
}

}  // namespace ActionLists::Dependencies

}  // namespace Kestro::Core
