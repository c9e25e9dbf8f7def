// If Variable Defined: runs its children only when a variable of the given
// name resolves (or, inverted, when it does not); can fail instead.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TQXIfVariableDefined : public TQXAction, public virtual IDecisionAction {
  KS_REFLECT(TQXIfVariableDefined)

 public:
  static std::string GetActionName() { return "If Variable Defined"; }
  TQXActionType GetActionType() override { return TQXActionType::atIfThenAction; }
  std::string GetQuickHelpFilename() override { return "IfVariableDefined.html"; }
  int32_t GetHelpTopicID() override { return 5190; }
  std::string GetFormattedDescription() override { return GetActionName() + " [" + QXVariable + "]"; }
  bool TestResult() override { return FResult; }
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;

  TVariableName QXVariable;
  bool FailIfNotDefined = false;
  bool Invert = false;

 protected:
  bool Execute() override;

 private:
  bool FResult = false;
};

namespace Actions::IfVariableDefined {
void RegisterAction();
}  // namespace Actions::IfVariableDefined

}  // namespace Kestro::Core
