#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.DefineAction.h"

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.BaseAction.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXPropertySetDefineAction, TQXAction)
  using A = TQXPropertySetDefineAction;
  KS_ACTION_CLASS(TQXPropertySetDefineAction);
  c.Attribute(SerializeAs("action.propertyset.define"));
  c.Property("PropertySetName", &A::GetPropertySetName, &A::SetPropertySetName);
  c.Property("ExcludedProperties", &A::GetExcludedProperties, &A::SetExcludedProperties);
KS_END_CLASS

namespace {

// Removes `set` itself from the project's objects, never another set of
// its name (another define action of that name, a copy of this one too,
// keeps its own).
void UnRegisterOwn(const TRef<IProjectObjectService>& service, const TRef<IPropertySet>& set) {
  if (service && set) service->UnRegisterObject(TRef<IProjectObject>(set.Get()));
}

}  // namespace

std::string TQXPropertySetDefineAction::GetFormattedDescription() {
  return GetActionName() + " [ " + FPropertySetName + " ]";
}

void TQXPropertySetDefineAction::SetPropertySetName(const std::string& value) {
  if (value.empty()) return;
  TRef<IProjectObjectService> service = GetProjectObjectService();
  if (!service) {
    FPropertySetName = value;
    if (FPropertySet) FPropertySet->Set_Name(value);
    return;
  }
  // A name given on edit that another set has takes the prefix; a file being
  // read is never renamed: its actions name the sets as it defines them.
  if (!SameTextAZ(value, FPropertySetName) && !GetObjectStates().Contains(osReading) &&
      service->IsDuplicateObject(value, kPropertySetObjectCategory)) {
    if (TRef<IPropertySet> set = FPropertySet) {
      UnRegisterOwn(service, set);
      FPropertySet = nullptr;
      SetPropertySetName("Copy_of_" + value);
      FPropertySet = set;
      set->Set_Name(FPropertySetName);
      service->RegisterObject(TRef<IProjectObject>(set.Get()));
    } else {
      SetPropertySetName("Copy_of_" + value);
    }
    return;
  }
  FPropertySetName = value;
  if (FPropertySet) FPropertySet->Set_Name(value);
}

void TQXPropertySetDefineAction::SetPropertySet(const TRef<IPropertySet>& set) {
  TRef<IProjectObjectService> service = GetProjectObjectService();
  UnRegisterOwn(service, FPropertySet);
  FPropertySet = set;
  if (!set) return;
  set->Set_Name(FPropertySetName);
  if (service) service->RegisterObject(TRef<IProjectObject>(set.Get()));
}

void TQXPropertySetDefineAction::BeforeDestruction() {
  try {
    if (FPropertySet) UnRegisterOwn(GetProjectObjectService(), FPropertySet);
  } catch (const std::exception&) {
    // The project is going away with the action; nothing is left to tidy.
  }
  TQXAction::BeforeDestruction();
}

void TQXPropertySetDefineAction::GetChildren(const TSerializeChildProc& proc) {
  TQXAction::GetChildren(proc);
  if (FPropertySet)
    if (auto stored = FPropertySet.As<ISerializable>()) proc(stored);
}

void TQXPropertySetDefineAction::AddChildObject(const TRef<ISerializable>& child) {
  if (auto set = child.As<IPropertySet>())
    SetPropertySet(set);
  else
    TQXAction::AddChildObject(child);
}

void TQXPropertySetDefineAction::ApplyExcluded() {
  if (!FPropertySet) return;
  TRef<IStringsObject> excluded = FPropertySet->Get_ExcludedProperties();
  if (!excluded) return;
  excluded->Clear();
  for (int i = 0; i < FExcludedProperties.Count(); ++i) excluded->Add(FExcludedProperties[i]);
}

void TQXPropertySetDefineAction::Loaded() {
  TQXAction::Loaded();
  if (!FPropertySet) return;
  FPropertySet->Set_Name(FPropertySetName);
  // Registered once (registering is of the object itself), also beside
  // another set of its name.
  if (TRef<IProjectObjectService> service = GetProjectObjectService())
    service->RegisterObject(TRef<IProjectObject>(FPropertySet.Get()));
  ApplyExcluded();
}

bool TQXPropertySetDefineAction::Execute() {
  if (FPropertySetName.empty()) {
    SendMessage("Property set name is blank", TStatusTag::Error);
    return false;
  }
  if (!FPropertySet) {
    SendMessage("Property set object is nil - have you set the property set name?", TStatusTag::Error);
    return false;
  }
  if (FPropertySetName.find(' ') != std::string::npos) {
    SendMessage("PropertySet names cannot contain spaces.", TStatusTag::Error);
    return false;
  }
  // From here on the name means this set.
  BindProjectObject(GetVariableNameSpace(), TRef<IProjectObject>(FPropertySet.Get()));
  ApplyExcluded();
  return true;
}

namespace Actions::PropertySetDefine {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction(
      "Property Sets", &TQXPropertySetDefineAction::StaticClassInfo(), "PROPSETDEFINE");
}
}  // namespace Actions::PropertySetDefine

}  // namespace Kestro::Core
