/*
 * Writes a user name and a secret to the credential store under an application name. Validate
 * requires the three texts, Execute expands them and passes them on with the type and persistence.
 * The secret takes its own path through expansion, so that neither its text nor an error quoting
 * it reaches a message. RequireCredentialProperty also serves the Read and Delete actions.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredWriteAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Platform/Credentials/Kestro.Platform.CredentialManager.h"

namespace Kestro::Core {

using Kestro::Platform::TCredentialManager;
using Kestro::Platform::TCredentialPersistence;
using Kestro::Platform::TCredentialType;

KS_BEGIN_CLASS(TWindowsCredentialWriteAction, TQXAction)
  using A = TWindowsCredentialWriteAction;
  KS_ACTION_CLASS(TWindowsCredentialWriteAction);
  c.Attribute(SerializeAs("action.windows.cred.write"));
  c.Property("Application", &A::Application, &A::Application).Attribute(TExpandedTextAttribute());
  c.Property("UserName", &A::UserName, &A::UserName).Attribute(TExpandedTextAttribute());
  // The secret is stored enciphered under "SecretToken"; "Secret" is still
  // accepted from files that carry it in clear, and never written.
  c.Property("Secret", &A::Secret, &A::Secret).Stored(false).Attribute(TExpandedTextAttribute());
  // Both properties work on the one field Secret, so a value loaded in clear is written back under
  // SecretToken at the next save.
  c.Property("SecretToken", &A::Secret, &A::Secret).Attribute(SerializeEncrypted());
  c.Property("CredentialType", &A::CredentialType, &A::CredentialType).Default(TWinCredentialType::Generic);
  c.Property("Persistence", &A::Persistence, &A::Persistence).Default(TWinCredentialPersistence::LocalMachine);
KS_END_CLASS

bool RequireCredentialProperty(const TRef<IQXActionValidationError>& error, const std::string& value,
                               const char* name) {
  // Only an empty text fails; a value of blanks passes. The text is checked as entered, so an
  // expression that expands to nothing passes as well.
  if (!value.empty()) return true;
  if (error) error->AddError(name, std::string(name) + " is required", nullptr);
  return false;
}

void TWindowsCredentialWriteAction::GetHiddenProperties(TStringList& props) {
  TQXAction::GetHiddenProperties(props);
  // SecretToken is hidden because it shows the same field as Secret, which stays visible for
  // editing.
  props.Add("SecretToken");
}

bool TWindowsCredentialWriteAction::Validate(const TRef<IQXActionValidationError>& error) {
  bool ok = TQXAction::Validate(error);
  // The helper comes first in each line so that every missing property gets its own error.
  ok = RequireCredentialProperty(error, Application, "Application") && ok;
  ok = RequireCredentialProperty(error, UserName, "UserName") && ok;
  ok = RequireCredentialProperty(error, Secret, "Secret") && ok;
  return ok;
}

bool TWindowsCredentialWriteAction::Execute() {
  try {
    std::string application, user, secret;
    if (!TryExpandExpression("ApplicationName", Application, application, false)) return false;
    if (!TryExpandExpression("UserNameVariable", UserName, user, false)) return false;
    // Expanded here rather than through TryExpandExpression: the reason of
    // a failure quotes the text, which is the secret.
    try {
      secret = ExpandExpression(Secret, true);
      // The expanded text is registered, not the stored one, since an expression such as a
      // variable reference differs from the secret it yields.
      TSecretTexts::Add(secret);  // an enciphered property's value, however it was set
    } catch (const std::exception&) {
      // This inner handler has to catch the failure itself: the outer one sends e.what(), which
      // can quote the secret.
      SendMessage("Error expanding SecretVariable : the value is not a valid expression (not shown: it holds the "
                  "secret)",
                  TStatusTag::Error);
      return false;
    }
    // Both enums start at 0 and the platform's values one higher: LocalMachine goes from 1 to 2,
    // Enterprise from 2 to 3.
    TCredentialManager::WriteCredential(application, user, secret,
                                        static_cast<TCredentialPersistence>(static_cast<uint32_t>(Persistence) + 1),
                                        static_cast<TCredentialType>(static_cast<uint32_t>(CredentialType) + 1));
    SendMessage("Wrote credentials for [" + application + "] to credential manager", TStatusTag::Success);
    return true;
  } catch (const std::exception& e) {
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
}

namespace Actions::WinCredWrite {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Windows", &TWindowsCredentialWriteAction::StaticClassInfo(),
                                                          "HWINCREDWRITE");
}
}  // namespace Actions::WinCredWrite

}  // namespace Kestro::Core
