// The results of validating actions: one entry per action that failed
// (`TQXActionValidationError`, its error lines "name=message" with the options
// page each refers to) in a list (`TQXActionValidateErrorList`). The walk
// over the actions is TQXAction::InternalValidate; each resolve of
// IQXActionValidateErrorList from the service container gives a new list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"

namespace Kestro::Core {

class TQXActionValidationError : public TInterfacedObject, public virtual IQXActionValidationError {
 public:
  TQXActionValidationError(std::string actionID, std::string actionDesc, std::string actionListID,
                           std::string actionListName, int32_t imageIndex);
  std::string GetActionID() override { return FActionID; }
  std::string GetActionListID() override { return FActionListID; }
  std::string GetActionDesc() override { return FActionDesc; }
  std::string GetActionListName() override { return FActionListName; }
  TStringList& GetErrors() override { return FErrors; }
  // Appends "name=message"; the options page's name when the object is an
  // options page, else "".
  void AddError(const std::string& name, const std::string& message, const TRef<IInterface>& optionsObject) override;
  // An index out of range raises the list's index error.
  std::string GetErrorOptionsName(int32_t index) override;
  // An index out of range is ignored (set) or gives 0 (get).
  void SetErrorLine(int32_t index, int32_t line) override;
  int32_t GetErrorLine(int32_t index) override;
  void ClearErrors() override;
  int32_t GetImageIndex() override { return FImageIndex; }

 private:
  TStringList FErrors;
  TStringList FErrorOptions;
  std::vector<int32_t> FErrorLines;  // by error index; shorter when the last errors have none
  std::string FActionID;
  std::string FActionDesc;
  std::string FActionListID;
  std::string FActionListName;
  int32_t FImageIndex;
};

class TQXActionValidateErrorList : public TInterfacedObject, public virtual IQXActionValidateErrorList {
 public:
  ~TQXActionValidateErrorList() override { FErrors.clear(); }
  int32_t GetErrorCount() override { return static_cast<int32_t>(FErrors.size()); }
  void Clear() override { FErrors.clear(); }
  void SetActionList(const std::string& actionListID, const std::string& actionListName) override;
  TRef<IQXActionValidationError> AddActionValidationError(const TRef<IQXAction>& action) override;
  void Remove(const TRef<IQXActionValidationError>& error) override;
  // Null for an index out of range.
  TRef<IQXActionValidationError> GetValidationErrors(int32_t index) override;

 private:
  std::vector<TRef<IQXActionValidationError>> FErrors;
  std::string FActionListID;
  std::string FActionListName;
};

namespace Validation::ErrorList {
// Registers TQXActionValidateErrorList for IQXActionValidateErrorList, a new
// list per resolve (InitCore).
void RegisterTypes();
}  // namespace Validation::ErrorList

}  // namespace Kestro::Core
