/*
 * Forwards the release of singletons to TIocContainer, holding no state itself.
 */
#include "Core/Utils/Kestro.Core.IoC.h"

namespace Kestro::Core {

void TCoreIoC::ReleaseSingletons() { TIocContainer::ReleaseSingletons(); }

}  // namespace Kestro::Core
