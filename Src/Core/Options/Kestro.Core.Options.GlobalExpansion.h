// Expansion against the global namespaces, as seen from below the
// variables layer.
//
// Option texts are expanded against the two global namespaces (Application,
// with Environment as its parent) without a project. The options layer sits
// below the variables layer, so it reaches that work through this service,
// which the variables layer registers in the service container under
// `IGlobalNamespaceExpander` (built over the global namespace manager and
// TExpressionExpander). While nothing is registered, resolving it raises the
// container's resolution error.
#pragma once

#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"

namespace Kestro::Core {

// One variable seen through the global namespaces.
struct TGlobalVariableInfo {
  std::string Name;
  TVariableScope Scope = TVariableScope::vtSystem;
  TVariableType VariableType = TVariableType::btVariant;
  // The name of the variable's type, as variable listings show it.
  std::string TypeName;
  bool IsMacro = false;
  std::string DefaultValue;
};

class IGlobalNamespaceExpander : public virtual IInterface {
 public:
  KS_INTERFACE(IGlobalNamespaceExpander, "{E9DCE4A7-5658-4265-950F-95550CE08F2E}")
  // Takes thread-safe clones of the Application and the Environment
  // namespaces of the global namespace manager, makes the Environment clone
  // the parent of the Application clone and expands `text` against the
  // Application clone without a project: with TExpressionExpander's
  // ExpandExpression, or ExpandExpressionDefault when `useDefaultValues`
  // (variables then yield their default values). `raiseExceptions` is the
  // expander's flag.
  virtual std::string ExpandGlobal(const std::string& text, bool raiseExceptions, bool useDefaultValues) = 0;
  // With the same two clones: every variable of AllVariables of the
  // Application clone with an empty scope filter (Application variables,
  // then Environment variables they do not hide), in that order.
  virtual std::vector<TGlobalVariableInfo> GetGlobalVariables() = 0;
};

}  // namespace Kestro::Core
