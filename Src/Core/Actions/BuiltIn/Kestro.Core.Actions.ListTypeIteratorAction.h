// Stack/Queue Iterator: takes the next item of a named list into a variable
// and runs its children, again and again until the list is empty.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TStackQueueIteratorAction : public TQXAction,
                                  public virtual IQXIteratorAction,
                                  public virtual IQXActionNeedsRuntimeReset {
  KS_REFLECT(TStackQueueIteratorAction)

 public:
  static std::string GetActionName() { return "Stack/Queue Iterator"; }
  std::string GetQuickHelpFilename() override { return "Plugins\\StackAndQueues.html"; }
  int32_t GetHelpTopicID() override { return 7080; }

  std::string ListName;
  bool ExpandVariables = false;
  TVariableName QXVariable;
  bool FailIfNoIterations = false;
  bool VariableNotCompulsory = false;

  // --- IQXIteratorAction, IQXActionNeedsRuntimeReset ---
  void ExitLoop() override { FDone = true; }
  bool IsLoopAction() override { return true; }
  void Reset() override;
  // Before the children: leaves the loop when the list was empty, and runs
  // the iterator again at once when no child would run. After them: runs
  // the iterator again for the next item.
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;

 protected:
  bool Execute() override;
  std::string GetFormattedDescription() override;

 private:
  bool FDone = false;
  int32_t FTaken = 0;  // items taken in the current pass over the list
};

namespace Actions::ListIterator {
void RegisterAction();
}  // namespace Actions::ListIterator

}  // namespace Kestro::Core
