/*
 * Holds one process-wide drain in an atomic, so any thread may replace or read it.
 */
#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.ManagedHost.h"

#include <atomic>

namespace Kestro::Platform {

namespace {
std::atomic<TStandardStreamsDrain> gStandardStreamsDrain{nullptr};
}  // namespace

void SetStandardStreamsDrain(TStandardStreamsDrain drain) noexcept { gStandardStreamsDrain.store(drain); }

// Null until a drain has been set, so test the result before calling it.
TStandardStreamsDrain StandardStreamsDrain() noexcept { return gStandardStreamsDrain.load(); }

}  // namespace Kestro::Platform
