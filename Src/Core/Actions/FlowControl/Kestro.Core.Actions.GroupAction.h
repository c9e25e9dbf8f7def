// The Action Group does nothing itself: it holds child actions together with
// a scope of local variables. Its children resolve names in the group's own
// namespace first, then up the parent chain, so a local variable hides a
// variable of the same name for the group's children only.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TGroupAction : public TQXAction,
                     public virtual IOwnsVariableNamespace,
                     public virtual IActionSearchInternals {
  KS_REFLECT(TGroupAction)

 public:
  TGroupAction();
  ~TGroupAction() override;
  static std::string GetActionName() { return "Action Group"; }
  std::string GetQuickHelpFilename() override { return "ActionGroup.html"; }
  int32_t GetHelpTopicID() override { return 508; }

  TRef<IVariableNameSpace> GetVariableNameSpace() override { return FLocals; }
  void SetParent(const TRef<IQXAction>& value) override;
  void UpdateNamespaceParent() override;
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;
  bool ActionHasVariables() override;
  TStringList GetDefinedVariables() override;
  void ResetLocalVariables() override { ResetLocalVariablesEx(true); }
  void ResetLocalVariablesEx(bool raiseErrors) override;
  void EndAction(bool actionResult) override;
  bool GetLastResult() const { return FLastResult; }
  // Local variables are searched by name ("Variable.Name") and default value
  // ("Variable: <name>.DefaultValue"); a replace of "LocalVariable.DefaultValue"
  // changes the defaults that equal the searched text as a whole.
  void DoInternalSearch(const TSearchTestStringFunc& test, const TSearchRegisterResultProc& registerResult) override;
  void DoInternalReplace(const std::string& propertyName, const std::string& searchText,
                         const std::string& replaceText, bool matchCase) override;

 protected:
  bool Execute() override { return true; }
  void HandleParentChanged() override { UpdateNamespaceParent(); }

 private:
  TRef<IVariableNameSpace> FLocals;
  bool FLastResult = false;
};

namespace Actions::Group {
void RegisterAction();
}  // namespace Actions::Group

}  // namespace Kestro::Core
