// Run Action List calls another action list of the same project like a
// subroutine: it passes parameter values to the called list, runs it (its
// dependencies first) synchronously inside the current run through a
// dependency runner, so stepping, pausing and stopping work inside it, copies
// output variables back and succeeds or fails with the called list.
#pragma once

#include <mutex>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"

namespace Kestro::Core {

class TRunActionListAction : public TQXAction,
                             public virtual IQXRunActionListAction,
                             public virtual IActionRenameVariableReferences,
                             public virtual IActionSearchInternals {
  KS_REFLECT(TRunActionListAction)

 public:
  TRunActionListAction();
  static std::string GetActionName() { return "Run Action List"; }
  static std::string GetActionKeywords() { return "Call"; }
  TQXActionType GetActionType() override { return TQXActionType::atRunActionListAction; }
  std::string GetQuickHelpFilename() override { return "RunActionList.html"; }
  int32_t GetHelpTopicID() override { return 1650; }
  bool GetCanIgnoreFailure() override { return false; }
  bool CanRunUnderAsync() override { return true; }
  std::string GetFormattedDescription() override;

  // --- ISerializable ---
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;
  void Loaded() override;

  // --- settings ---
  std::string GetActionListID() override { return FActionListID; }
  void SetActionListID(const std::string& value) { FActionListID = value; }
  // Legacy passed values: one "name=value" line per parameter.
  TStringList GetParams() const { return FParams; }
  void SetParams(const TStringList& lines);
  TRef<ITargetParamValueList> GetTargetParamValueList() { return FParamValues; }
  // Chooses the called list by name; raises when no list has that name.
  void SetActionListByName(const std::string& name);
  bool FailIfActionListEmpty = false;
  bool ResetDependencyChain = false;

  // --- results of the last call ---
  void SetErrorsInfo(const std::string& errors, const std::string& errorAction) override;
  std::string GetErrors() override;
  std::string GetErrorActionDescription() override;

  // --- run control (any thread) ---
  void StopSignalled() override;
  bool GetCanTerminate() override;

  TStringList GetDefinedVariables() override;
  void RenameVariableReference(const TStringList& renames) override;
  // Passed values are searched as "Parameter.Value"; a replace changes the
  // values that equal the searched text as a whole.
  void DoInternalSearch(const TSearchTestStringFunc& test, const TSearchRegisterResultProc& registerResult) override;
  void DoInternalReplace(const std::string& propertyName, const std::string& searchText,
                         const std::string& replaceText, bool matchCase) override;

 protected:
  bool Execute() override;

 private:
  std::string FActionListID;
  TStringList FParams;
  std::atomic<bool> FStopSignalled{false};
  std::mutex FLock;  // guards FRunner
  TRef<ITargetDependencyRunner> FRunner;
  std::string FErrors;
  std::string FErrorActionDescription;
  TRef<ITargetParamValueList> FParamValues;
};

namespace Actions::RunActionList {
void RegisterAction();
}  // namespace Actions::RunActionList

}  // namespace Kestro::Core
