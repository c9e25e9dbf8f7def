#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TGroupAction, TQXAction)
  KS_ACTION_CLASS(TGroupAction);
  c.Interfaces<IOwnsVariableNamespace>();
  c.Attribute(SerializeAs("action.group"));
KS_END_CLASS

TGroupAction::TGroupAction() : FLocals(TCoreIoC::Resolve<IVariableNameSpace>()) {
  FLocals->SetName("Local");
  FLocals->SetNameSpaceScope(TVariableScope::vtLocal);
}

TGroupAction::~TGroupAction() {
  if (FLocals) FLocals->SetParentNamespace(nullptr);
}

void TGroupAction::SetParent(const TRef<IQXAction>& value) {
  TQXAction::SetParent(value);
  UpdateNamespaceParent();
}

void TGroupAction::UpdateNamespaceParent() {
  TRef<IQXAction> parent = GetParent();
  FLocals->SetParentNamespace(parent ? parent->GetVariableNameSpace() : nullptr);
}

void TGroupAction::GetChildren(const TSerializeChildProc& proc) {
  // Local variables come before the child actions.
  for (auto& v : FLocals->Variables())
    if (auto s = v.As<ISerializable>()) proc(s);
  TQXAction::GetChildren(proc);
}

void TGroupAction::AddChildObject(const TRef<ISerializable>& child) {
  if (auto v = child.As<IVariable>()) {
    FLocals->AddVariable(v);
    return;
  }
  TQXAction::AddChildObject(child);
}

bool TGroupAction::ActionHasVariables() { return !FLocals->Variables().empty(); }

TStringList TGroupAction::GetDefinedVariables() {
  TStringList names;
  for (auto& v : FLocals->Variables()) names.Add(v->GetName());
  return names;
}

void TGroupAction::ResetLocalVariablesEx(bool raiseErrors) {
  if (FLocals->Variables().empty()) return;
  TVariableExpanderFunc expander = [this](bool useDefault, const TRef<IVariableNameSpace>& ns,
                                          const TRef<IVariableAntiRecursion>& guard, const std::string& value,
                                          bool raise) { return ExpandExpressionFunc(useDefault, ns, guard, value, raise); };
  FLocals->ResetVariables(expander, MakeObject<TVariableAntiRecursion>(), raiseErrors, TVariableScopes(),
                          /*thisNameSpaceOnly=*/true);
}

void TGroupAction::EndAction(bool actionResult) {
  FLastResult = actionResult;
  TQXAction::EndAction(actionResult);
}

namespace Actions::Group {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Flow Control", &TGroupAction::StaticClassInfo(),
                                                          "HACTION_GROUP");
}
}  // namespace Actions::Group

}  // namespace Kestro::Core
