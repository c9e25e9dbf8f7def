/*
 * Compiles the version text into the library, so callers see the version it was built with.
 */
#include "RTL/Kestro.RTL.Version.h"

extern "C" const char* KestroCoreVersion() noexcept { return KESTRO_VERSION; }
