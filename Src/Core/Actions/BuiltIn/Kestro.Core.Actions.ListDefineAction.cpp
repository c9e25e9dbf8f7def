#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListDefineAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXListDefineAction, TQXAction)
  using A = TQXListDefineAction;
  KS_ACTION_CLASS(TQXListDefineAction);
  c.Attribute(SerializeAs("action.stack-queue.define"));
  c.Property("ListName", &A::GetListName, &A::SetListName);
  c.Property("IsStack", &A::GetIsStack, &A::SetIsStack).Stored(false);
  c.Property("IsQueue", &A::GetIsQueue, &A::SetIsQueue).Stored(false);
KS_END_CLASS

void TQXListDefineAction::AfterConstruction() {
  TQXAction::AfterConstruction();
  FList = MakeInterface<IQXList, TQXListObject>();
}

void TQXListDefineAction::BeforeDestruction() {
  // The list leaves the project with the action that owns it; another list
  // that has the same name is left alone.
  try {
    TRef<IProjectObjectService> service = GetProjectObjectService();
    if (service && FList) service->UnRegisterObject(FList.As<IProjectObject>());
  } catch (const std::exception&) {
    // Nothing may escape destruction; a project that is going away takes
    // its object list with it.
  }
  TQXAction::BeforeDestruction();
}

void TQXListDefineAction::GetChildren(const TSerializeChildProc& proc) {
  TQXAction::GetChildren(proc);
  if (FList)
    if (TRef<ISerializable> list = FList.As<ISerializable>()) proc(list);
}

void TQXListDefineAction::AddChildObject(const TRef<ISerializable>& child) {
  if (TRef<IQXList> list = child.As<IQXList>()) {
    SetListObject(list);
    return;
  }
  TQXAction::AddChildObject(child);
}

void TQXListDefineAction::RegisterOwnList() {
  TRef<IProjectObjectService> service = GetProjectObjectService();
  // Registering is of the object itself: once only, whatever its name.
  if (!service || !FList || FList->GetName().empty()) return;
  service->RegisterObject(FList.As<IProjectObject>());
}

void TQXListDefineAction::SetListObject(const TRef<IQXList>& value) {
  TRef<IProjectObjectService> service = GetProjectObjectService();
  if (FList && service) service->UnRegisterObject(FList.As<IProjectObject>());
  FList = value;
  if (!FList) return;
  FList->SetName(FListName);
  RegisterOwnList();
}

void TQXListDefineAction::SetListName(const std::string& value) {
  if (value.empty() || value == FListName) return;
  TRef<IProjectObjectService> service = GetProjectObjectService();
  // The list is registered under its name: it leaves under the old one.
  if (service && FList) service->UnRegisterObject(FList.As<IProjectObject>());
  std::string name = value;
  // A name given on edit that another list has takes the prefix; a file
  // being read is never renamed: its actions name the lists as it defines
  // them.
  if (service && !GetObjectStates().Contains(osReading))
    while (service->IsDuplicateObject(name, cListObjectCategory)) name = "Copy_of_" + name;
  FListName = name;
  if (FList) FList->SetName(name);
  RegisterOwnList();
}

void TQXListDefineAction::HandleParentChanged() {
  TQXAction::HandleParentChanged();
  // An action placed into a project's action list belongs to that project,
  // and a list named before makes itself known there.
  if (!GetRootObject())
    if (TRef<IQXAction> parent = GetParent())
      if (TRef<ISerializable> root = parent->GetRootObject()) SetRootObject(root);
  RegisterOwnList();
}

bool TQXListDefineAction::GetIsStack() const { return FList && FList->GetListType() == TQXListType::ltStack; }

void TQXListDefineAction::SetIsStack(bool value) {
  if (FList) FList->SetListType(value ? TQXListType::ltStack : TQXListType::ltQueue);
}

std::string TQXListDefineAction::GetFormattedDescription() {
  if (!FList) return GetActionName() + " [ " + FListName + " ]";
  return std::string(GetIsStack() ? "Define stack [" : "Define queue [") + FListName + "]";
}

bool TQXListDefineAction::Execute() {
  if (FListName.empty()) {
    SendMessage("List name is blank", TStatusTag::Error);
    return false;
  }
  if (!FList) {
    SendMessage("List object is nil - have you set the list name?", TStatusTag::Error);
    return false;
  }
  if (FListName.find(' ') != std::string::npos) {
    SendMessage("List names cannot contain spaces.", TStatusTag::Error);
    return false;
  }
  // From here on the name means this list.
  BindProjectObject(GetVariableNameSpace(), FList.As<IProjectObject>());
  FList->ClearList();
  SendMessage(std::string(GetIsStack() ? "Stack [" : "Queue [") + FListName + "] defined", TStatusTag::Information);
  return true;
}

namespace Actions::ListDefine {
void RegisterAction() {
  Actions::Lists::RegisterTypes();
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Stacks & Queues", &TQXListDefineAction::StaticClassInfo(),
                                                          "QDEFINE");
}
}  // namespace Actions::ListDefine

}  // namespace Kestro::Core
