// The custom-action contract answered by managed objects: a managed action
// class that implements an interface of the managed contract assembly
// ("QX80CustomActionInterfaces") answers the engine interface of the same
// name (`QueryInterface` on its managed object), and the calls go to the
// class's implementation of that interface, explicit ones included.
// Contexts and other engine objects reach the managed code as typed faces
// over the engine objects.
#pragma once

namespace Kestro::Core {

// Registers the adapters with the managed runtime (idempotent).
void RegisterManagedActionAdapters();

}  // namespace Kestro::Core
