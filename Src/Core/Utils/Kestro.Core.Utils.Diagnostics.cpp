/*
 * Keeps one process-wide logger reference, which starts as a do-nothing logger made on first use;
 * reading and replacing it take the same mutex, and a null is swapped for a do-nothing logger
 * first.
 */
#include "Core/Utils/Kestro.Core.Utils.Diagnostics.h"

#include <mutex>

namespace Kestro::Core {

namespace {
std::mutex gLogLock;  // guards the logger in LogSlot()
TRef<ILogger>& LogSlot() {
  static TRef<ILogger> slot = MakeInterface<ILogger, TNullLogger>();
  return slot;
}
}  // namespace

TRef<ILogger> TDiagnostics::_Log() {
  std::lock_guard<std::mutex> guard(gLogLock);
  return LogSlot();
}

void TDiagnostics::SetLog(TRef<ILogger> logger) {
  if (!logger) logger = MakeInterface<ILogger, TNullLogger>();
  std::lock_guard<std::mutex> guard(gLogLock);
  LogSlot() = std::move(logger);
}

}  // namespace Kestro::Core
