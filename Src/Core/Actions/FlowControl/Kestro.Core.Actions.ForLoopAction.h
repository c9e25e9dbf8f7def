// The For loop counts an integer from a start to an end value (both
// inclusive) in steps, running its children once per value. Bounds held in
// variables are read again on every pass, and the loop value is read back
// from the loop variable on every use, so a child that changes the variable
// changes the iteration.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.BaseIterator.h"

namespace Kestro::Core {

class TQXForLoop : public TQXBaseIterator {
  KS_REFLECT(TQXForLoop)

 public:
  TQXForLoop();
  static std::string GetActionName() { return "For Loop"; }
  std::string GetQuickHelpFilename() override { return "ForLoop.html"; }
  int32_t GetHelpTopicID() override { return 5020; }
  std::string GetStatusText() override;
  std::string GetFormattedDescription() override;

  Variant GetCurrentValue() override;
  bool NoMoreIterations() override;
  bool BeforeFirstIteration() override;
  void AfterEachIteration() override;

  int32_t FromValue = 0;
  int32_t ToValue = 0;
  int32_t StepValue = 1;
  bool UseFromVariable = false;
  bool UseToVariable = false;
  bool UseStepVariable = false;
  TVariableName FromVariable;
  TVariableName ToVariable;
  TVariableName StepVariable;
  bool SubtractOneFromVar = false;
  bool LoopValueInLogTitle = true;

 private:
  void ReadBounds();
  int64_t ReadVariable(const std::string& name);
  int64_t LoopValue();
  void SetLoopValue(int64_t value);

  int64_t FStart = 0;
  int64_t FEnd = 0;
  int64_t FStep = 1;
  int64_t FValue = 0;
};

namespace Actions::ForLoop {
void RegisterAction();
}  // namespace Actions::ForLoop

}  // namespace Kestro::Core
