/*
 * Keeps the designer flag in one process-wide atomic, set with release order, read with acquire
 * order and not reset here.
 */
#include "Core/Utils/Kestro.Core.Utils.Constants.h"

#include <atomic>

namespace Kestro::Core {

namespace {
std::atomic<bool> gIsIDE{false};
}

void SetIsIDE() { gIsIDE.store(true, std::memory_order_release); }

bool _ISIDE() { return gIsIDE.load(std::memory_order_acquire); }

}  // namespace Kestro::Core
