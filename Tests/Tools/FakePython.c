// A stand-in for another build of the interpreter's shared library, with
// the soname of the one the host was built with and the few names the
// host's check of a library reads before it binds to one: Py_Version (where
// FAKE_HEX_VERSION is defined; libraries before 3.11 have none),
// Py_GetVersion, Py_InitializeFromConfig (how the host tells that a program
// has its interpreter already) and, for FAKE_DEBUG, _Py_RefTotal, which
// only a debug build exports. The host never calls into it further: where
// it did, the library ends the program.
#include <stdlib.h>

#ifdef FAKE_HEX_VERSION
const unsigned long Py_Version = FAKE_HEX_VERSION;
#endif

const char* Py_GetVersion(void) { return FAKE_VERSION " (fake, for the host's tests) [none]"; }

void Py_InitializeFromConfig(void) { abort(); }

#ifdef FAKE_DEBUG
long _Py_RefTotal;
#endif
