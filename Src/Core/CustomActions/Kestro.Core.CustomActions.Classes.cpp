/*
 * Fills three implementation-type slots with the runtime classes that later carry out such
 * actions. Both script kinds share one class, so a change to TQXScriptBasedAction affects atScript
 * and atRuntimeScript definitions alike.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.ObjectAction.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.ScriptBasedAction.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Service.h"

namespace Kestro::Core::Actions::Custom::Service {

void InitCustomActionServices() {
  SetCustomActionClass(TQXUserActionImplType::atScript, &TQXScriptBasedAction::StaticClassInfo());
  SetCustomActionClass(TQXUserActionImplType::atRuntimeScript, &TQXScriptBasedAction::StaticClassInfo());
  SetCustomActionClass(TQXUserActionImplType::atComObject, &TQXComBasedAction::StaticClassInfo());
}

}  // namespace Kestro::Core::Actions::Custom::Service
