/*
 * Guards a non-blocking lock attempt against a null object; every successful attempt needs its own
 * release.
 */
#include "Core/Utils/Kestro.Core.Utils.Sync.h"

#include <system_error>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"

namespace Kestro::Core {

bool SafeMonitorTryEnter(TWeakReferencedObject* obj) noexcept {
  if (!obj) return false;
  return obj->MonitorTryEnter();
}

}  // namespace Kestro::Core
