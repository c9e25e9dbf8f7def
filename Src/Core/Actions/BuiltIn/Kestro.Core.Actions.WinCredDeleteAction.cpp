/*
 * Removes one stored credential, found by its expanded application name and its type. Validate
 * insists on an application name, Execute expands it and asks TCredentialManager to delete the
 * entry, and an exception on the way becomes an error message and a failed action.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredDeleteAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Platform/Credentials/Kestro.Platform.CredentialManager.h"

namespace Kestro::Core {

using Kestro::Platform::TCredentialManager;
using Kestro::Platform::TCredentialType;

KS_BEGIN_CLASS(TWindowsCredentialDeleteAction, TQXAction)
  using A = TWindowsCredentialDeleteAction;
  KS_ACTION_CLASS(TWindowsCredentialDeleteAction);
  c.Attribute(SerializeAs("action.windows.cred.delete"));
  c.Property("Application", &A::Application, &A::Application).Attribute(TExpandedTextAttribute());
  c.Property("CredentialType", &A::CredentialType, &A::CredentialType).Default(TWinCredentialType::Generic);
KS_END_CLASS

bool TWindowsCredentialDeleteAction::Validate(const TRef<IQXActionValidationError>& error) {
  const bool ok = TQXAction::Validate(error);
  // RequireCredentialProperty stands before ok, as && would skip it after a failed base check and
  // its error would not be reported.
  return RequireCredentialProperty(error, Application, "Application") && ok;
}

bool TWindowsCredentialDeleteAction::Execute() {
  try {
    std::string application;
    if (!TryExpandExpression("ApplicationName", Application, application, false)) return false;
    // The action's enum starts at 0 and the platform's values are reached by adding 1: Generic
    // goes from 0 to 1, DomainPassword from 1 to 2.
    TCredentialManager::DeleteCredential(application,
                                         static_cast<TCredentialType>(static_cast<uint32_t>(CredentialType) + 1));
    SendMessage("Deleted credentials for [" + application + "] from credential manager", TStatusTag::Success);
    return true;
  } catch (const std::exception& e) {
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
}

namespace Actions::WinCredDelete {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction(
      "Windows", &TWindowsCredentialDeleteAction::StaticClassInfo(), "HWINCREDDELETE");
}
}  // namespace Actions::WinCredDelete

}  // namespace Kestro::Core
