/*
 * Ties the implementation types of custom actions to the classes that run them: atScript and
 * atRuntimeScript share TQXScriptBasedAction, while atComObject gets TQXComBasedAction.
 */
#include "Core/Actions/Custom/Kestro.Core.Actions.Custom.ObjectAction.h"
#include "Core/Actions/Custom/Kestro.Core.Actions.Custom.ScriptBasedAction.h"
#include "Core/Actions/Custom/Kestro.Core.Actions.Custom.Service.h"

namespace Kestro::Core::Actions::Custom::Service {

void InitCustomActionServices() {
  SetCustomActionClass(TQXUserActionImplType::atScript, &TQXScriptBasedAction::StaticClassInfo());
  SetCustomActionClass(TQXUserActionImplType::atRuntimeScript, &TQXScriptBasedAction::StaticClassInfo());
  SetCustomActionClass(TQXUserActionImplType::atComObject, &TQXComBasedAction::StaticClassInfo());
}

}  // namespace Kestro::Core::Actions::Custom::Service
