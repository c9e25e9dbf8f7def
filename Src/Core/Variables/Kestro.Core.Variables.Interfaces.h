// Variable interfaces and enumerations.
//
// The expression front end (lexer, parser, syntax tree) sits below the
// variables layer and sees variables only through these declarations, so
// this header must stay free of anything but declarations. The variables
// layer completes `IVariable` here with the rest of its operations.
#pragma once

#include <cstdint>
#include <string>

#include "Kestro.Core.RTL.Interfaces.h"
#include "Kestro.Core.Types.h"

namespace Kestro::Core {

// The scope's name without its two-letter prefix ("Local" ... "Invalid").
constexpr const char* VariableScopeDisplayName(TVariableScope scope) {
  switch (scope) {
    case TVariableScope::vtLocal: return "Local";
    case TVariableScope::vtParameters: return "Parameters";
    case TVariableScope::vtProject: return "Project";
    case TVariableScope::vtSystem: return "System";
    case TVariableScope::vtEnvironment: return "Environment";
    case TVariableScope::vtInvalid: return "Invalid";
  }
  return "";
}

class IVariableNameSpace;

// The stack of lower-cased keys shared by one expansion chain; a key already
// on it is a recursive reference.
class IVariableAntiRecursion : public virtual IInterface {
 public:
  KS_INTERFACE(IVariableAntiRecursion, "{24810E90-97E6-47AB-982C-19846B087873}")
  virtual bool TryPushVariable(const std::string& variable) = 0;
  virtual bool TryPopVariable(const std::string& variable) = 0;
};

class IVariable : public virtual IInterface {
 public:
  KS_INTERFACE(IVariable, "{18417AFA-4066-41BA-A71C-F51F8429E329}")
  virtual std::string GetName() = 0;
  virtual TVariableScope GetVariableScope() = 0;
};

}  // namespace Kestro::Core
