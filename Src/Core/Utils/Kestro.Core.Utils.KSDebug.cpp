/*
 * Measures sections by adding up the steady-clock ticks between Start and Stop, and hands out one
 * shared do-nothing stopwatch through the process-wide object.
 */
#include "Core/Utils/Kestro.Core.Utils.KSDebug.h"

namespace Kestro::Core {

void TAccumilativeStopWatch::Start() {
  // A second Start without a Stop moves the starting point, so the time since the first one is
  // lost.
  FStarted = Clock::now();
  FRunning = true;
}

void TAccumilativeStopWatch::Stop() {
  if (!FRunning) return;
  FRunning = false;
  FAccumulatedTicks += (Clock::now() - FStarted).count();
  ++FSections;
}

void TAccumilativeStopWatch::Reset() {
  FRunning = false;
  FSections = 0;
  FAccumulatedTicks = 0;
  // The self-cost is cleared too, so it must be set again after a Reset.
  FSelfInducedTicks = 0;
}

int64_t TAccumilativeStopWatch::GetAccumilativeElapsedMilliseconds() const {
  // A section still running is not included until Stop adds it.
  const int64_t ticks = FSelfInducedTicks > FAccumulatedTicks ? 0 : FAccumulatedTicks - FSelfInducedTicks;
  // Ticks of the steady clock, converted by its own period.
  return ticks * 1000 * Clock::period::num / Clock::period::den;
}

TAccumilativeStopWatch& TKestroDebug::GetAccumilativeTimer(const std::string&) {
  std::lock_guard<std::mutex> lock(FLock);
  auto& timer = FTimers["dummy"];
  if (!timer) timer = std::make_unique<TDummyTAccumilativeStopWatch>();
  return *timer;
}

TKestroDebug& KSDebug() {
  static TKestroDebug instance;
  return instance;
}

}  // namespace Kestro::Core
