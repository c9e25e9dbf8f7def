// Append To Variable: adds text to the end of a variable's value, with an
// optional line break or tab between.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

enum class TAppendSeparator : uint8_t { sepNone = 0, sepCRLF, sepTab };
KS_ENUM_INFO(TAppendSeparator, "sepNone", "sepCRLF", "sepTab")

class TAppendToVariableAction : public TQXAction {
  KS_REFLECT(TAppendToVariableAction)

 public:
  static std::string GetActionName() { return "Append To Variable"; }
  static std::string GetActionKeywords() { return "Assign Modify Set Variable"; }
  std::string GetQuickHelpFilename() override { return "Plugins\\AppendVariable.html"; }
  void GetHiddenProperties(TStringList& props) override;
  std::string GetFormattedDescription() override { return GetActionName() + "[" + VariableName + "]"; }
  void Loaded() override;
  bool Validate(const TRef<IQXActionValidationError>& error) override;

  TVariableName VariableName;
  std::string NewValue;
  TAppendSeparator Separator = TAppendSeparator::sepNone;
  bool ExpandVariables = true;

  // Settings of older files: read, never written.
  void SetTheVariable(const std::string& value) { VariableName = value; }
  std::string GetTheVariable() { return VariableName; }
  bool SeparateWithCRLF = false;
  bool SeparateWithTAB = false;

 protected:
  bool Execute() override;
};

namespace Actions::AppendToVariable {
void RegisterAction();
}  // namespace Actions::AppendToVariable

}  // namespace Kestro::Core
