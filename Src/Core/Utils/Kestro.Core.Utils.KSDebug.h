// A small timing facility for hosts (the engine itself does not use it).
//
// `KSDebug()` gives the process-wide `TKestroDebug`, made on first use. Its
// timers are do-nothing stopwatches (one shared instance, whatever name is
// asked for) and its result is an empty text: hosts may leave their timing
// calls in place at no cost. `TAccumilativeStopWatch` is the working
// stopwatch for a host that wants to time sections of its own: it adds up
// the time of every Start/Stop section.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Kestro::Core {

// Adds up the elapsed time of Start/Stop sections. Not thread-safe: one
// stopwatch per thread.
class TAccumilativeStopWatch {
 public:
  explicit TAccumilativeStopWatch(int32_t index = 0) : FIndex(index) {}
  virtual ~TAccumilativeStopWatch() = default;

  // Restarts the section.
  virtual void Start();
  // Ends the section: its time is added and one more section is counted.
  virtual void Stop();
  // Clears the count and the added time.
  virtual void Reset();
  // The added time in milliseconds, less the time the stopwatch itself was
  // found to cost (never below 0).
  virtual int64_t GetAccumilativeElapsedMilliseconds() const;
  int64_t GetSectionCount() const { return FSections; }
  int32_t GetIndex() const { return FIndex; }
  // Time the stopwatch itself took, in ticks, subtracted from the result.
  void SetSelfInducedTicks(int64_t ticks) { FSelfInducedTicks = ticks; }

 private:
  using Clock = std::chrono::steady_clock;
  int32_t FIndex;
  Clock::time_point FStarted{};
  bool FRunning = false;
  int64_t FAccumulatedTicks = 0;
  int64_t FSelfInducedTicks = 0;
  int64_t FSections = 0;
};

// The stopwatch the process-wide object hands out: every operation does
// nothing and the elapsed time is 0.
class TDummyTAccumilativeStopWatch : public TAccumilativeStopWatch {
 public:
  void Start() override {}
  void Stop() override {}
  void Reset() override {}
  int64_t GetAccumilativeElapsedMilliseconds() const override { return 0; }
};

class TKestroDebug {
 public:
  // The stopwatch for a name: the shared do-nothing one (kept under the key
  // "dummy") whatever name is asked for.
  TAccumilativeStopWatch& GetAccumilativeTimer(const std::string& name);
  // The timers' report: empty.
  std::string AccumilativeResult() const { return std::string(); }

 private:
  std::mutex FLock;  // guards FTimers
  std::map<std::string, std::unique_ptr<TAccumilativeStopWatch>> FTimers;
};

// The process-wide diagnostics object (made on first use, thread-safely).
TKestroDebug& KSDebug();

// A debug-output sink for hosts: writes nothing.
class TDebugLogger {
 public:
  static void OutputDebugString(const std::string&) {}
};

}  // namespace Kestro::Core
