// TQXAction: the process runner an action starts its programs with, and the
// plain wait of an action's thread.
#include "Core/Actions/Kestro.Core.Actions.Base.h"

#include <chrono>
#include <thread>

namespace Kestro::Core {

TRef<IProcess> TQXAction::CreateProcess() { return TProcess::NewProcess(); }

void TQXAction::Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace Kestro::Core
