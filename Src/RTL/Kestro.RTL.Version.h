// The library's version.
//
// The macros give the version of the headers a program is compiled with;
// KestroCoreVersion() the version of the library it runs with. The build
// reads its version from this file (CMakeLists.txt), so the soname, the
// package files and both answers agree.
#pragma once

#include "RTL/Kestro.RTL.StandardLibraryMode.h"

#define KESTRO_VERSION_MAJOR 5
#define KESTRO_VERSION_MINOR 0
#define KESTRO_VERSION_PATCH 0
#define KESTRO_VERSION_STRINGIFY_(x) #x
#define KESTRO_VERSION_STRINGIFY(x) KESTRO_VERSION_STRINGIFY_(x)
// "5.0.0"
#define KESTRO_VERSION                                       \
  KESTRO_VERSION_STRINGIFY(KESTRO_VERSION_MAJOR) "."         \
  KESTRO_VERSION_STRINGIFY(KESTRO_VERSION_MINOR) "."         \
  KESTRO_VERSION_STRINGIFY(KESTRO_VERSION_PATCH)
// One number that orders versions: 50000 for 5.0.0.
#define KESTRO_VERSION_NUMBER (KESTRO_VERSION_MAJOR * 10000 + KESTRO_VERSION_MINOR * 100 + KESTRO_VERSION_PATCH)

extern "C" {
// The version of the library the program runs with, as KESTRO_VERSION
// spells it ("5.0.0").
const char* KestroCoreVersion() noexcept;
}
