/*
 * Holds the one TCoreIoC method that is not a template, a plain forward to TIocContainer.
 */
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

void TCoreIoC::ReleaseSingletons() { TIocContainer::ReleaseSingletons(); }

}  // namespace Kestro::Core
