/*
 * Collects validation failures as entries, each pairing one action's identity with the errors
 * found for it. A walk first names the current action list with SetActionList, then adds an entry
 * per failing action and fills it through AddError. The list and the caller hold the same entry,
 * so errors added after AddActionValidationError returns still show up in the list.
 */
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"

#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"

namespace Kestro::Core {

TQXActionValidationError::TQXActionValidationError(std::string actionID, std::string actionDesc,
                                                   std::string actionListID, std::string actionListName,
                                                   int32_t imageIndex)
    : FActionID(std::move(actionID)),
      FActionDesc(std::move(actionDesc)),
      FActionListID(std::move(actionListID)),
      FActionListName(std::move(actionListName)),
      FImageIndex(imageIndex) {}

void TQXActionValidationError::AddError(const std::string& name, const std::string& message,
                                        const TRef<IInterface>& optionsObject) {
  FErrors.Add(name + "=" + message);
  TRef<IQXOptionsObject> page = optionsObject.As<IQXOptionsObject>();
  // The empty string keeps FErrorOptions level with FErrors, so one index finds both a message and
  // its options page.
  FErrorOptions.Add(page ? page->GetOptionsName() : std::string());
}

std::string TQXActionValidationError::GetErrorOptionsName(int32_t index) { return FErrorOptions[index]; }

void TQXActionValidationError::SetErrorLine(int32_t index, int32_t line) {
  if (index < 0 || index >= FErrors.Count()) return;
  if (FErrorLines.size() <= static_cast<size_t>(index)) FErrorLines.resize(static_cast<size_t>(index) + 1, 0);
  FErrorLines[static_cast<size_t>(index)] = line;
}

int32_t TQXActionValidationError::GetErrorLine(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < FErrorLines.size() ? FErrorLines[static_cast<size_t>(index)] : 0;
}

// All three go together; a leftover line or page name would attach itself to the next error at
// that index.
void TQXActionValidationError::ClearErrors() {
  FErrors.Clear();
  FErrorOptions.Clear();
  FErrorLines.clear();
}

// Entries copy these values when created, so a change affects later entries only. Clear leaves
// them in force.
void TQXActionValidateErrorList::SetActionList(const std::string& actionListID, const std::string& actionListName) {
  FActionListID = actionListID;
  FActionListName = actionListName;
}

TRef<IQXActionValidationError> TQXActionValidateErrorList::AddActionValidationError(const TRef<IQXAction>& action) {
  // An error of the project as a whole (a project without action lists has
  // no action to hang it on) stands without an action.
  TRef<IQXActionValidationError> entry =
      action ? MakeInterface<IQXActionValidationError, TQXActionValidationError>(
                   action->GetObjectID(), action->GetDescription(), FActionListID, FActionListName,
                   action->GetImageIndex())
             : MakeInterface<IQXActionValidationError, TQXActionValidationError>(
                   std::string(), std::string(), FActionListID, FActionListName, 0);
  FErrors.push_back(entry);
  return entry;
}

void TQXActionValidateErrorList::Remove(const TRef<IQXActionValidationError>& error) {
  for (auto it = FErrors.begin(); it != FErrors.end(); ++it)
    if (SameObject(*it, error)) {
      // Erasing invalidates the iterator, so the loop ends here. Later entries move down one
      // index.
      FErrors.erase(it);
      return;
    }
}

TRef<IQXActionValidationError> TQXActionValidateErrorList::GetValidationErrors(int32_t index) {
  if (index < 0 || index >= GetErrorCount()) return nullptr;
  return FErrors[static_cast<size_t>(index)];
}

namespace Validation::ErrorList {
void RegisterTypes() {
  TCoreIoCRegister::RegisterType<IQXActionValidateErrorList, TQXActionValidateErrorList>(false);
}
}  // namespace Validation::ErrorList

}  // namespace Kestro::Core
