// TQXAction: the process runner an action starts its programs with, and the
// wait of an action's thread (a stop of the script that runs on it ends it).
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.ScriptSleep.h"

#include <chrono>
#include <thread>

namespace Kestro::Core {

TRef<IProcess> TQXAction::CreateProcess() { return TProcess::NewProcess(); }

// A script that asks its action to sleep ends the sleep, and the script,
// when it is stopped.
void TQXAction::Sleep(uint32_t milliseconds) { ScriptSleep(milliseconds); }

}  // namespace Kestro::Core
