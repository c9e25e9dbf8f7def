/*
 * Classifies one name of a reference at a time and returns a descriptor for it. Resolve tries the
 * lookup that fits the caller's hint, then falls back through the others, so a wrong hint costs
 * extra lookups but not the result. The lookups share a position, made of the last descriptor and
 * the last namespace, and a successful lookup moves it for the next name. PushState and PopState
 * set that position aside around a nested reference and have to be paired, because each pair also
 * takes and returns one level of expression nesting.
 */
#include "Core/Variables/Kestro.Core.Variables.Resolver.h"

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.VariableNameSpace.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"

namespace Kestro::Core {

using NT = TVariableSenseASTNodeType;

bool TVariableSenseResolver::Resolve(const std::string& value, const std::string&,
                                     const TRef<IVariableAntiRecursion>& antiRecursion,
                                     TVariableSenseASTNodeType& nodeTypeHint, TRef<IDescriptor>& desc) {
  desc = nullptr;
  switch (nodeTypeHint) {
    case NT::ObjectName:
      if (TryRootMember(value, nodeTypeHint, desc)) return true;
      break;
    case NT::ObjectProperty:
      if (TryPrevMember(value, nodeTypeHint, desc)) return true;
      break;
    case NT::VariableNamespace:
      if (TryNamespace(value, antiRecursion, desc)) return true;
      break;
    case NT::VariableName:
      if (TryVariable(value, antiRecursion, desc)) return true;
      break;
    default: break;
  }
  // Reached when the hinted lookup missed or the hint has no case above. A miss in the member
  // lookups leaves the position fields as they were, so asking the previous descriptor twice does
  // no harm.
  if (FPrevDescriptor && TryPrevMember(value, nodeTypeHint, desc)) return true;
  if (nodeTypeHint != NT::ObjectName && TryRootMember(value, nodeTypeHint, desc)) return true;
  if (nodeTypeHint != NT::VariableNamespace && TryNamespace(value, antiRecursion, desc)) {
    // TryNamespace and TryVariable take no hint argument, so the corrected node type is written
    // here. The member lookups set it themselves.
    nodeTypeHint = NT::VariableNamespace;
    return true;
  }
  if (nodeTypeHint != NT::VariableName && TryVariable(value, antiRecursion, desc)) {
    nodeTypeHint = NT::VariableName;
    return true;
  }
  return false;
}

bool TVariableSenseResolver::TryRootMember(const std::string& value, TVariableSenseASTNodeType& hint,
                                           TRef<IDescriptor>& desc) {
  if (!FRootDescriptor) return false;
  TRef<IDescriptor> found;
  if (!FRootDescriptor->TryGetMember(value, found) || !found) return false;
  FPrevDescriptor = found;
  desc = found;
  hint = NT::ObjectName;
  return true;
}

bool TVariableSenseResolver::TryPrevMember(const std::string& value, TVariableSenseASTNodeType& hint,
                                           TRef<IDescriptor>& desc) {
  if (!FPrevDescriptor) return false;
  TRef<IDescriptor> found;
  if (!FPrevDescriptor->TryGetMember(value, found) || !found) return false;
  FPrevDescriptor = found;
  desc = found;
  hint = found.As<IFunctionDescriptor>() ? NT::FunctionExpression : NT::ObjectProperty;
  return true;
}

bool TVariableSenseResolver::TryNamespace(const std::string& value,
                                          const TRef<IVariableAntiRecursion>& antiRecursion,
                                          TRef<IDescriptor>& desc) {
  // Assigned on a miss too: a variable tried after a failed namespace lookup is therefore searched
  // from FVariableNamespace.
  FResolvedNamespace = FVariableNamespace ? FVariableNamespace->ResolveNamespace(value) : nullptr;
  if (!FResolvedNamespace) return false;
  desc = MakeObject<TVariableNamespaceDescriptor>(FResolvedNamespace, antiRecursion, FMaskPasswords);
  return true;
}

bool TVariableSenseResolver::TryVariable(const std::string& value,
                                         const TRef<IVariableAntiRecursion>& antiRecursion,
                                         TRef<IDescriptor>& desc) {
  // After a namespace segment the variable is looked up in that namespace, otherwise in the
  // resolver's own.
  TRef<IVariableNameSpace> from = FResolvedNamespace ? FResolvedNamespace : FVariableNamespace;
  TRef<IVariable> variable;
  if (!from || !from->TryResolveVariable(value, variable) || !variable) return false;
  desc = MakeObject<TVariableDescriptor>(variable, antiRecursion, FMaskPasswords, from);
  FPrevDescriptor = desc;
  return true;
}

TVariableSenseResolver::~TVariableSenseResolver() {
  // States still stacked, for example after a parse that ended early, hold nesting levels. Without
  // this loop the thread would keep them as used.
  for (size_t i = 0; i < FStack.size(); ++i) TExpressionNesting::Leave();
}

void TVariableSenseResolver::Reset() {
  FResolvedNamespace = nullptr;
  FPrevDescriptor = nullptr;
}

void TVariableSenseResolver::PushState() {
  // The parser saves the position around every reference it reads inside
  // another one: that nesting counts against the thread's budget.
  TExpressionNesting::Enter();
  // Stacked after Enter: should Enter throw, no entry exists without its level, and the
  // destructor's count stays right.
  FStack.push_back({FResolvedNamespace, FPrevDescriptor});
  Reset();
}

void TVariableSenseResolver::PopState() {
  // An unmatched pop changes nothing, and above all returns no level that was not taken.
  if (FStack.empty()) return;
  TExpressionNesting::Leave();
  FResolvedNamespace = std::move(FStack.back().ResolvedNamespace);
  FPrevDescriptor = std::move(FStack.back().PrevDescriptor);
  FStack.pop_back();
}

}  // namespace Kestro::Core
