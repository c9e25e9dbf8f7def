// Credential Read: fetches the user name and the secret stored under an
// application name into two variables. A secret variable that is not a
// password variable draws a warning, as its value then shows in watches and
// variable messages.
#pragma once

#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredWriteAction.h"

namespace Kestro::Core {

class TWindowsCredentialReadAction : public TQXAction {
  KS_REFLECT(TWindowsCredentialReadAction)

 public:
  static std::string GetActionName() { return "Windows Cred Manager Read"; }
  static std::string GetActionKeywords() { return "redentials read windows"; }
  int32_t GetHelpTopicID() override { return 50101; }

  std::string Application;
  TVariableName UserNameVariable;
  TVariableName SecretVariable;
  TWinCredentialType CredentialType = TWinCredentialType::Generic;

 protected:
  bool Execute() override;
  bool Validate(const TRef<IQXActionValidationError>& error) override;
};

namespace Actions::WinCredRead {
void RegisterAction();
}  // namespace Actions::WinCredRead

}  // namespace Kestro::Core
