// The sleep a script asks the engine for (`Action.Sleep`, the global
// `Sleep`): a stop of the script cuts it short and ends the script at the
// call, so that the call never returns as if it had slept its time.
#pragma once

#include <cstdint>

namespace Kestro::Core {

// The description of a script that its stop ended (the text every script
// host gives an interrupted script).
inline constexpr const char* cScriptSleepStoppedText = "Script execution interrupted.";

// Sleeps `milliseconds`, or less when the calling thread's script is stopped
// meanwhile (see SleepUnlessScriptStopped); then raises Exception with
// cScriptSleepStoppedText. Without a script on the thread it just sleeps.
void ScriptSleep(uint32_t milliseconds);

}  // namespace Kestro::Core
