// Credential actions: Write stores a user name and a secret under an
// application name in the credential store, Read fetches them into two
// variables, Delete removes them (Kestro.Platform.CredentialManager.h).
//
// The secret never appears in clear: the Write action stores it enciphered
// in the project file (property "SecretToken"; a plain "Secret" of an older
// file is still read), and no message shows it.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

enum class TWinCredentialType : uint8_t { Generic = 0, DomainPassword = 1 };
enum class TWinCredentialPersistence : uint8_t { Session = 0, LocalMachine = 1, Enterprise = 2 };
KS_ENUM_INFO(TWinCredentialType, "Generic", "DomainPassword")
KS_ENUM_INFO(TWinCredentialPersistence, "Session", "LocalMachine", "Enterprise")

// The check every credential action makes of its text properties: an empty
// value adds "<name> is required" under `name` to `error` (when given).
// Returns whether the value is set.
bool RequireCredentialProperty(const TRef<IQXActionValidationError>& error, const std::string& value,
                               const char* name);

class TWindowsCredentialWriteAction : public TQXAction {
  KS_REFLECT(TWindowsCredentialWriteAction)

 public:
  static std::string GetActionName() { return "Windows Cred Manager Write"; }
  static std::string GetActionKeywords() { return "credentials read windows"; }
  int32_t GetHelpTopicID() override { return 50100; }
  void GetHiddenProperties(TStringList& props) override;

  std::string Application;
  std::string UserName;
  std::string Secret;
  TWinCredentialType CredentialType = TWinCredentialType::Generic;
  TWinCredentialPersistence Persistence = TWinCredentialPersistence::LocalMachine;

 protected:
  bool Execute() override;
  bool Validate(const TRef<IQXActionValidationError>& error) override;
};

namespace Actions::WinCredWrite {
void RegisterAction();
}  // namespace Actions::WinCredWrite

}  // namespace Kestro::Core
