/*
 * Turns a sleep cut short by a script stop into an exception that unwinds the caller.
 */
#include "Core/Actions/Kestro.Core.Actions.ScriptSleep.h"

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

void ScriptSleep(uint32_t milliseconds) {
  if (SleepUnlessScriptStopped(milliseconds)) throw Exception(cScriptSleepStoppedText);
}

}  // namespace Kestro::Core
