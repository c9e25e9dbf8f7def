/*
 * Gives a block of child actions its own scope of variables. The constructor resolves one
 * namespace object, FLocals, and nearly everything else works on it: loading puts variables in,
 * walking the children hands them out again, and search, replace and reset go through the same
 * list. Whenever the parent changes, FLocals is linked to the namespace of the new parent, which
 * is how a lookup can move outward. A run adds nothing of its own beyond keeping the last result.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TGroupAction, TQXAction)
  KS_ACTION_CLASS(TGroupAction);
  c.Interfaces<IOwnsVariableNamespace, IActionSearchInternals>();
  c.Attribute(SerializeAs("action.group"));
KS_END_CLASS

TGroupAction::TGroupAction() : FLocals(TCoreIoC::Resolve<IVariableNameSpace>()) {
  FLocals->SetName("Local");
  FLocals->SetNameSpaceScope(TVariableScope::vtLocal);
}

TGroupAction::~TGroupAction() {
  // GetVariableNameSpace hands out references to FLocals, so the namespace can outlive the group;
  // its link to the parent's namespace is cut here.
  if (FLocals) FLocals->SetParentNamespace(nullptr);
}

void TGroupAction::SetParent(const TRef<IQXAction>& value) {
  TQXAction::SetParent(value);
  // The base call has to come first, because UpdateNamespaceParent reads the new parent back
  // through GetParent.
  UpdateNamespaceParent();
}

void TGroupAction::UpdateNamespaceParent() {
  TRef<IQXAction> parent = GetParent();
  // A group without a parent gets a null link, so it no longer reaches the namespace of a former
  // parent.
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
    // A variable goes to the namespace and not to the list of child actions. GetChildren hands it
    // out from FLocals again, so both directions must treat variables alike.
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
  // The reset of the whole project (before a run, and by --validate) reads
  // only the locals whose defaults read nothing outside the group: one made
  // from a project variable ("%S%") is read when the group starts, after
  // the actions that may set that variable first.
  if (!raiseErrors) {
    FLocals->ResetSelfContainedVariables(expander, MakeObject<TVariableAntiRecursion>(), false);
    return;
  }
  FLocals->ResetVariables(expander, MakeObject<TVariableAntiRecursion>(), raiseErrors, TVariableScopes(),
                          /*thisNameSpaceOnly=*/true);
}

void TGroupAction::DoInternalSearch(const TSearchTestStringFunc& test,
                                    const TSearchRegisterResultProc& registerResult) {
  for (auto& v : FLocals->Variables()) {
    const std::string name = v->GetName();
    if (test(name)) registerResult("Variable.Name", name);
    const std::string def = v->GetDefaultValue();
    if (test(def)) registerResult("Variable: " + name + ".DefaultValue", def);
  }
}

void TGroupAction::DoInternalReplace(const std::string& propertyName, const std::string& searchText,
                                     const std::string& replaceText, bool matchCase) {
  const size_t dot = propertyName.find('.');
  if (dot == std::string::npos || !SameTextAZ(propertyName.substr(0, dot), "LocalVariable") ||
      !SameTextAZ(propertyName.substr(dot + 1), "DefaultValue"))
    return;
  for (auto& v : FLocals->Variables()) {
    const std::string def = v->GetDefaultValue();
    // With matchCase off, a search for "abc" replaces the default "ABC" but leaves "abcd" alone.
    if (matchCase ? def == searchText : SameTextAZ(def, searchText)) v->SetDefaultValue(replaceText);
  }
}

void TGroupAction::EndAction(bool actionResult) {
  // Stored before the base call, so code run by the base already sees the new result through
  // GetLastResult.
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
