// Stack/Queue define: owns one list object (its child object in project
// files) and makes it known to the project's object service under the
// action's list name; when it runs, the name means its list from then on
// (see Kestro.Core.Variables.ObjectScope.h), so that the other stack/queue
// actions find it.
#pragma once

#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.Lists.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TQXListDefineAction : public TQXAction {
  KS_REFLECT(TQXListDefineAction)

 public:
  static std::string GetActionName() { return "Stack/Queue define"; }
  std::string GetQuickHelpFilename() override { return "Plugins\\StackAndQueues.html"; }
  int32_t GetHelpTopicID() override { return 7000; }

  void AfterConstruction() override;
  void BeforeDestruction() override;
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;

  std::string GetListName() const { return FListName; }
  // Set on edit, a name that another list of the project already has gets
  // "Copy_of_" in front until it is unique; read from a file, a name is
  // taken as it stands.
  void SetListName(const std::string& value);
  TRef<IQXList> GetListObject() const { return FList; }
  void SetListObject(const TRef<IQXList>& value);
  bool GetIsStack() const;
  void SetIsStack(bool value);
  bool GetIsQueue() const { return !GetIsStack(); }
  void SetIsQueue(bool value) { SetIsStack(!value); }

 protected:
  bool Execute() override;
  std::string GetFormattedDescription() override;
  void HandleParentChanged() override;

 private:
  void RegisterOwnList();

  std::string FListName;
  TRef<IQXList> FList;
};

namespace Actions::ListDefine {
void RegisterAction();
}  // namespace Actions::ListDefine

}  // namespace Kestro::Core
