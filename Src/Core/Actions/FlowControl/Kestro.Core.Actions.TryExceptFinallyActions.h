// Structured error handling inside an action list: Try, Catch, Finally and
// End mark the parts of a try block (their children are the block bodies);
// Raise Exception always fails. The run engine's exception frames steer the
// run through a block and hand the block actions the error they caught; the
// block actions' own Execute checks that the block is well formed and, for
// Catch, stores the error texts in variables.
#pragma once

#include <string>

#include "Core/Actions/FlowControl/Kestro.Core.Actions.FlowControlBase.h"

namespace Kestro::Core {

// A try block whose parts are not in the order Try, Catch and/or Finally,
// End.
KS_DECLARE_EXCEPTION(EProjectStructure, Exception);

class TQXExceptionBlockAction : public TQXFlowControlAction {
  KS_REFLECT(TQXExceptionBlockAction)

 public:
  // Raises EProjectStructure when the block around this action is malformed.
  virtual void CheckProjectStructure() {}

 protected:
  bool Validate(const TRef<IQXActionValidationError>& error) override;
  // Checks the structure; a structure error is sent as an Error message.
  bool StructureOk();
};

class TQXTryAction : public TQXExceptionBlockAction,
                     public virtual IQXTryAction,
                     public virtual IQXActionNeedsRuntimeReset {
  KS_REFLECT(TQXTryAction)

 public:
  static std::string GetActionName() { return "Try"; }
  static std::string GetActionKeywords() { return "Try Catch Finally End"; }
  TQXActionType GetActionType() override { return TQXActionType::atTryAction; }
  std::string GetQuickHelpFilename() override { return "trycatchfinally.html"; }
  int32_t GetHelpTopicID() override { return 3060; }
  void GetHiddenProperties(TStringList& props) override;

  bool GetException() override { return FException; }
  // Clears the flag whatever the argument.
  void SetException(bool) override { FException = false; }
  void Reset() override { SetRetryCount(0); }
  void ResetBuildStatus() override;
  void CheckProjectStructure() override;

 protected:
  bool Execute() override;

 private:
  bool FException = false;
};

class TQXExceptAction : public TQXExceptionBlockAction, public virtual IQXCatchAction {
  KS_REFLECT(TQXExceptAction)

 public:
  static std::string GetActionName() { return "Catch"; }
  static std::string GetActionKeywords() { return "Try Catch Finally End Except"; }
  TQXActionType GetActionType() override { return TQXActionType::atCatchAction; }
  std::string GetQuickHelpFilename() override { return "trycatchfinally.html"; }
  int32_t GetHelpTopicID() override { return 3060; }

  void SetException(bool value) override { FException = value; }
  bool GetException() override { return FException; }
  void SetErrors(const std::string& errors, const std::string& errorAction) override;
  void ResetBuildStatus() override;
  void CheckProjectStructure() override;

  TVariableName ErrorsVariableName;
  TVariableName ErrorActionVariableName;
  bool AppendErrors = false;

 protected:
  bool Execute() override;
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override;

 private:
  bool FException = false;
  std::string FErrorMessage;
  std::string FErrorActionDescription;
};

class TQXFinallyAction : public TQXExceptionBlockAction, public virtual IQXFinallyAction {
  KS_REFLECT(TQXFinallyAction)

 public:
  static std::string GetActionName() { return "Finally"; }
  static std::string GetActionKeywords() { return "Try Catch Finally End"; }
  TQXActionType GetActionType() override { return TQXActionType::atFinallyAction; }
  std::string GetQuickHelpFilename() override { return "trycatchfinally.html"; }
  int32_t GetHelpTopicID() override { return 3060; }
  void CheckProjectStructure() override;

 protected:
  bool Execute() override { return StructureOk(); }
};

class TQXEndBlockAction : public TQXExceptionBlockAction, public virtual IQXEndAction {
  KS_REFLECT(TQXEndBlockAction)

 public:
  static std::string GetActionName() { return "End"; }
  static std::string GetActionKeywords() { return "Try Catch Finally End"; }
  TQXActionType GetActionType() override { return TQXActionType::atEndAction; }
  std::string GetQuickHelpFilename() override { return "trycatchfinally.html"; }
  int32_t GetHelpTopicID() override { return 3060; }

  void SetRunResult(bool value) override { FRunResult = value; }
  bool GetRunResult() override { return FRunResult; }
  void SetException(bool value) override { FException = value; }
  bool GetException() override { return FException; }
  void SetStopBuild(bool value) override { FStopBuild = value; }
  bool GetStopBuild() override { return FStopBuild; }
  void StoreErrors(const std::string& errors, const std::string& errorAction) override;
  std::string GetErrorActionDescription() override;
  void ResetBuildStatus() override;
  void CheckProjectStructure() override;

 protected:
  bool Execute() override;

 private:
  bool FRunResult = true;
  bool FException = false;
  bool FStopBuild = false;
  std::string FErrorDescription;
  std::string FErrorMessage;
};

class TQXRaiseExceptionAction : public TQXFlowControlAction {
  KS_REFLECT(TQXRaiseExceptionAction)

 public:
  std::string GetFormattedDescription() override;
  static std::string GetActionName() { return "Raise Exception"; }
  static std::string GetActionKeywords() { return "Try Catch Finally End Throw Raise"; }
  std::string GetQuickHelpFilename() override { return "RaiseException.html"; }
  int32_t GetHelpTopicID() override { return 3190; }
  bool GetIsErrorFatal() override { return false; }

  std::string ExceptionMessage = "Exception raised";

 protected:
  bool Execute() override;
};

namespace Actions::TryExceptFinally {
// Registers the five actions with the action service (category "Flow
// Control").
void RegisterActions();
}  // namespace Actions::TryExceptFinally

}  // namespace Kestro::Core
