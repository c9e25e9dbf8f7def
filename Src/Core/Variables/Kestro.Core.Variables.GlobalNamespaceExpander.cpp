/*
 * Expands a text, or lists the variables it may refer to, against private clones of the
 * process-wide Application and Environment namespaces. Each call with work to do builds its own
 * chain and drops it on return, so it sees the manager's variables as they are at that moment and
 * changes nothing in them. Look-ups start at Application and go on to Environment.
 */
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceExpander.h"

#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"

namespace Kestro::Core {

namespace {

// Thread-safe clones of the two global namespaces, Environment the parent of
// Application. The Environment clone is kept here: a parent is held weakly.
struct TGlobalChain {
  TRef<IVariableNameSpace> Environment;
  TRef<IVariableNameSpace> Application;

  TGlobalChain() {
    TRef<IGlobalVariableNameSpaceManager> manager = TCoreGlobalVariableNamespaceManager::Service();
    Environment = manager->GetEnvironmentVariableNamespace()->ThreadSafeClone();
    Application = manager->GetSystemVariableNamespace()->ThreadSafeClone();
    // The manager's Application namespace has no parent to copy, so without this link no
    // environment variable would resolve.
    Application->SetParentNamespace(Environment);
  }
};

}  // namespace

std::string TGlobalNamespaceExpander::ExpandGlobal(const std::string& text, bool raiseExceptions,
                                                   bool useDefaultValues) {
  if (text.empty()) return std::string();
  TGlobalChain chain;
  return useDefaultValues ? TExpressionExpander::ExpandExpressionDefault(nullptr, chain.Application, text, raiseExceptions)
                          : TExpressionExpander::ExpandExpression(nullptr, chain.Application, text, raiseExceptions);
}

std::vector<TGlobalVariableInfo> TGlobalNamespaceExpander::GetGlobalVariables() {
  TGlobalChain chain;
  std::vector<TGlobalVariableInfo> result;
  // An empty scope set means no filter. Application is walked first and names are compared in
  // lower case, so its SYSDIR hides an environment variable named SysDir.
  for (const TRef<IVariable>& v : chain.Application->AllVariables(TVariableScopes{})) {
    TGlobalVariableInfo info;
    info.Name = v->GetName();
    info.Scope = v->GetVariableScope();
    info.VariableType = v->GetVariableType();
    info.TypeName = v->GetVariableTypeName();
    info.IsMacro = v->GetIsMacro();
    info.DefaultValue = v->GetDefaultValue();
    result.push_back(std::move(info));
  }
  return result;
}

namespace Variables::GlobalNamespaceExpander {

void RegisterTypes() { TCoreIoCRegister::RegisterType<IGlobalNamespaceExpander, TGlobalNamespaceExpander>(true); }

}  // namespace Variables::GlobalNamespaceExpander

}  // namespace Kestro::Core
