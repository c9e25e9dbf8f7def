/*
 * Looks up a stored credential by application name and type and puts its user name and secret into
 * two variables. Execute expands the three text properties, checks that both target variables
 * exist, reads the credential and only then stores the values. A failure at one of these steps
 * ends the action with false, before either variable is changed.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredReadAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Platform/Credentials/Kestro.Platform.CredentialManager.h"

namespace Kestro::Core {

using Kestro::Platform::ICredential;
using Kestro::Platform::TCredentialManager;
using Kestro::Platform::TCredentialType;

KS_BEGIN_CLASS(TWindowsCredentialReadAction, TQXAction)
  using A = TWindowsCredentialReadAction;
  KS_ACTION_CLASS(TWindowsCredentialReadAction);
  c.Attribute(SerializeAs("action.windows.cred.read"));
  c.Property("Application", &A::Application, &A::Application).Attribute(TExpandedTextAttribute());
  // The variable names are expanded texts too, so the name of the target can itself come from an
  // expression.
  c.Property("UserNameVariable", &A::UserNameVariable, &A::UserNameVariable).Attribute(TExpandedTextAttribute())
      .Attribute(TVariableToWriteAttribute());
  c.Property("SecretVariable", &A::SecretVariable, &A::SecretVariable).Attribute(TExpandedTextAttribute())
      .Attribute(TVariableToWriteAttribute());
  c.Property("CredentialType", &A::CredentialType, &A::CredentialType).Default(TWinCredentialType::Generic);
KS_END_CLASS

bool TWindowsCredentialReadAction::Validate(const TRef<IQXActionValidationError>& error) {
  bool ok = TQXAction::Validate(error);
  // Each check is called before ok is tested, so one pass reports all the missing properties
  // instead of stopping at the first.
  ok = RequireCredentialProperty(error, Application, "Application") && ok;
  ok = RequireCredentialProperty(error, UserNameVariable, "UserNameVariable") && ok;
  ok = RequireCredentialProperty(error, SecretVariable, "SecretVariable") && ok;
  return ok;
}

bool TWindowsCredentialReadAction::Execute() {
  try {
    std::string application, userVariable, secretVariable;
    if (!TryExpandExpression("ApplicationName", Application, application, false)) return false;
    if (!TryExpandExpression("UserNameVariable", UserNameVariable, userVariable, false)) return false;
    if (!TryExpandExpression("SecretVariable", SecretVariable, secretVariable, false)) return false;
    // Tested on the expanded names and before the store is read, so an undefined secret variable
    // cannot leave the user name stored alone.
    for (const std::string* name : {&userVariable, &secretVariable}) {
      if (!IsVariableDefined(*name)) {
        SendMessage("Variable not defined : " + *name, TStatusTag::Error);
        return false;
      }
    }
    // Adding 1 turns the zero-based enum into the platform's value, for example DomainPassword
    // from 1 to 2.
    TRef<ICredential> credential = TCredentialManager::ReadCredential(
        application, static_cast<TCredentialType>(static_cast<uint32_t>(CredentialType) + 1));
    // A read that finds nothing fails with its cause: a store that cannot be
    // reached, or no such credential in it.
    if (!credential) {
      // An empty text here is taken to mean that the store was reached but holds no such
      // credential; otherwise the text itself is the error message.
      const std::string unreachable = TCredentialManager::StoreUnreachable();
      SendMessage(unreachable.empty() ? "No credential found : " + application : unreachable, TStatusTag::Error);
      return false;
    }
    // What the store holds came from outside the project; the secret is a
    // password wherever it goes (one argument, never syntax).
    StoreVariable(userVariable, Variant(credential->UserName()), TTextKind::Outside);
    StoreVariable(secretVariable, Variant(credential->Secret()), TTextKind::Secret);
    // The type is looked at after the secret is stored, and another type than btPassword only
    // warns: the action still succeeds.
    if (GetVariableType(secretVariable) != TVariableType::btPassword)
      SendMessage("Variable " + secretVariable +
                      " is not a password variable: the secret can be seen wherever its value is shown",
                  TStatusTag::Warning);
    SendMessage("Credential retrevied : " + application, TStatusTag::Success);
    return true;
  } catch (const std::exception& e) {
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
}

namespace Actions::WinCredRead {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Windows", &TWindowsCredentialReadAction::StaticClassInfo(),
                                                          "HWINCREDREAD");
}
}  // namespace Actions::WinCredRead

}  // namespace Kestro::Core
