// Reset Variable to Default: gives a variable its default value again.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TQXResetVariableAction : public TQXAction {
  KS_REFLECT(TQXResetVariableAction)

 public:
  static std::string GetActionName() { return "Reset Variable to Default"; }
  std::string GetQuickHelpFilename() override { return "ResetVariable.html"; }
  int32_t GetHelpTopicID() override { return 5250; }
  std::string GetFormattedDescription() override { return "Reset variable " + QXVariable + " to default"; }

  TVariableName QXVariable;

 protected:
  bool Execute() override;
};

namespace Actions::ResetVariable {
void RegisterAction();
}  // namespace Actions::ResetVariable

}  // namespace Kestro::Core
