// What the built-in action tests share: the run environment with every
// action of the engine registered.
#pragma once

#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"

namespace KestroTest {

// The flow-control environment, then the registration of the built-in
// actions (which registers once, whatever the number of calls).
inline void EnsureBuiltIns() {
  EnsureFlowEnvironment();
  Kestro::Core::Actions::Register::RegisterCoreActions();
}

}  // namespace KestroTest
