// Actions that end something early: Exit Action List leaves the current
// action list, Stop Run ends the whole run with a chosen result, Abort Run
// fails without a message. Their Execute only reports and returns a result;
// the run engine recognises them by their action type and performs the jump,
// passing through the Finally and End actions of open try blocks.
#pragma once

#include <string>

#include "Core/Actions/FlowControl/Kestro.Core.Actions.FlowControlBase.h"

namespace Kestro::Core {

class TQXExitActionListAction : public TQXAction {
  KS_REFLECT(TQXExitActionListAction)

 public:
  static std::string GetActionName() { return "Exit Action List"; }
  TQXActionType GetActionType() override { return TQXActionType::atExitActionListAction; }
  std::string GetQuickHelpFilename() override { return "ExitActionList.html"; }
  int32_t GetHelpTopicID() override { return 3040; }

 protected:
  bool Execute() override;
  // The run engine chooses where the run goes on.
  void GetNextActionSource(TQXNextActionSourceState, TQXNextAction& next) override { next = TQXNextAction::naNone; }
};

class TQXStopBuildAction : public TQXFlowControlAction {
  KS_REFLECT(TQXStopBuildAction)

 public:
  std::string GetFormattedDescription() override;
  static std::string GetActionName() { return "Stop Run"; }
  static std::string GetActionKeywords() { return "Terminate Kill Abort"; }
  TQXActionType GetActionType() override { return TQXActionType::atStopAction; }
  std::string GetQuickHelpFilename() override { return "StopBuild.html"; }
  int32_t GetHelpTopicID() override { return 2910; }
  bool GetIsErrorFatal() override { return false; }

  bool BuildResult = false;

 protected:
  bool Execute() override;
  void GetNextActionSource(TQXNextActionSourceState, TQXNextAction& next) override { next = TQXNextAction::naNone; }
};

// Defined but not registered: projects cannot create or load it.
class TQXAbortBuildAction : public TQXFlowControlAction {
  KS_REFLECT(TQXAbortBuildAction)

 public:
  static std::string GetActionName() { return "Abort Run"; }
  int32_t GetHelpTopicID() override { return 0; }

  std::string AbortMessage;

 protected:
  bool Execute() override { return false; }
};

namespace Actions::ExitActionList {
// Registers Exit Action List and Stop Run with the action service.
void RegisterAction();
}  // namespace Actions::ExitActionList

}  // namespace Kestro::Core
