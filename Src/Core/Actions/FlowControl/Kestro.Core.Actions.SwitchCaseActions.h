// Switch expands one value and offers it to its children, which must be
// Case actions, Else actions or comments. The first Case whose value matches
// runs its children and then leaves the Switch; a trailing Else runs when no
// Case matched.
#pragma once

#include <string>

#include "Core/Actions/FlowControl/Kestro.Core.Actions.FlowControlBase.h"

namespace Kestro::Core {

class TQXSwitchAction : public TQXFlowControlAction, public virtual IQXSwitchAction {
  KS_REFLECT(TQXSwitchAction)

 public:
  static std::string GetActionName() { return "Switch"; }
  TQXActionType GetActionType() override { return TQXActionType::atSwitchAction; }
  std::string GetQuickHelpFilename() override { return "SwitchCase.html"; }
  int32_t GetHelpTopicID() override { return 3020; }
  bool GetIsErrorFatal() override { return false; }
  std::string GetFormattedDescription() override { return "Switch [" + SwitchValue + "]"; }

  bool TestValue(const std::string& value, bool useRegex) override;
  bool CaseFound() override { return FCaseFound; }

  std::string SwitchValue;
  bool AllowBlankValue = false;

 protected:
  bool Execute() override;

 private:
  std::string FExpandedValue;
  bool FCaseFound = false;
};

class TQXCaseAction : public TQXFlowControlAction {
  KS_REFLECT(TQXCaseAction)

 public:
  TQXCaseAction();
  static std::string GetActionName() { return "Case"; }
  TQXActionType GetActionType() override { return TQXActionType::atCaseAction; }
  std::string GetQuickHelpFilename() override { return "SwitchCase.html"; }
  int32_t GetHelpTopicID() override { return 3030; }
  std::string GetFormattedDescription() override { return "Case [" + CaseValue + "]"; }

  std::string CaseValue;
  bool UseRegex = false;

 protected:
  bool Execute() override;
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;

 private:
  bool FMatch = false;
};

namespace Actions::SwitchCase {
void RegisterAction();
}  // namespace Actions::SwitchCase

}  // namespace Kestro::Core
