// Define Variable (kept for older projects): defines a project variable at
// run time, or updates the default and options of one already defined.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

class TQXDefineVariableAction : public TQXAction {
  KS_REFLECT(TQXDefineVariableAction)

 public:
  static std::string GetActionName() { return "Define Variable (Deprecated)"; }
  std::string GetQuickHelpFilename() override { return "DefineVariable.html"; }
  int32_t GetHelpTopicID() override { return 5240; }
  std::string GetFormattedDescription() override { return GetActionName() + " [ Project : " + QXVariable + "]"; }

  std::string QXVariable;
  std::string DefaultValue;
  bool EnvironmentVariable = false;
  bool Macro = false;
  bool Persistent = false;
  bool FailIfAlreadyDefined = false;
  bool SetDefaultIfUndefined = true;
  bool SetOptionsIfDefined = false;
  bool ExpandExpressionBeforeSetting = false;
  TVariableType BasicType = TVariableType::btVariant;
  std::string FormatString;

 protected:
  bool Execute() override;
};

// Whether a variable's value still equals its default text (values that
// cannot be compared with a text count as equal).
bool VariableValueEqualsDefault(const Variant& value, const std::string& defaultText);

namespace Actions::DefineVariable {
void RegisterAction();
}  // namespace Actions::DefineVariable

}  // namespace Kestro::Core
