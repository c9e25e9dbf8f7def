// Credential Delete: removes the credential stored under an application
// name; a missing credential fails the action.
#pragma once

#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredWriteAction.h"

namespace Kestro::Core {

class TWindowsCredentialDeleteAction : public TQXAction {
  KS_REFLECT(TWindowsCredentialDeleteAction)

 public:
  static std::string GetActionName() { return "Windows Cred Manager Delete"; }
  static std::string GetActionKeywords() { return "credentials delete windows"; }
  int32_t GetHelpTopicID() override { return 50102; }

  std::string Application;
  TWinCredentialType CredentialType = TWinCredentialType::Generic;

 protected:
  bool Execute() override;
  bool Validate(const TRef<IQXActionValidationError>& error) override;
};

namespace Actions::WinCredDelete {
void RegisterAction();
}  // namespace Actions::WinCredDelete

}  // namespace Kestro::Core
