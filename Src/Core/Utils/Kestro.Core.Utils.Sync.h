// Small synchronisation helpers over the objects' own locks.
#pragma once

namespace Kestro::Core {

class TWeakReferencedObject;

// False when `obj` is null; else a non-blocking attempt to take the object's
// own lock (true when taken; the caller then releases it with MonitorExit).
bool SafeMonitorTryEnter(TWeakReferencedObject* obj) noexcept;

}  // namespace Kestro::Core
