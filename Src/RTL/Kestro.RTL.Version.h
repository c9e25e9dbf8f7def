// The library's version, and the standard-library mode every program and
// plug-in that uses it must share.
//
// The macros give the version of the headers a program is compiled with;
// KestroCoreVersion() the version of the library it runs with. The build
// reads its version from this file (CMakeLists.txt), so the soname, the
// package files and both answers agree.
//
// The library's classes hold standard containers and strings and hand them
// across its interface, so a program must lay them out as the library
// does: the standard library's default mode. A unit compiled with
// _GLIBCXX_DEBUG (checked containers of another layout) or with the old
// string ABI (_GLIBCXX_USE_CXX11_ABI=0) would link and then corrupt the
// library's objects at its first call; it is refused here instead.
// _GLIBCXX_ASSERTIONS changes no layout and is allowed.
#pragma once

#include <cstddef>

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

#if defined(_GLIBCXX_DEBUG)
#error "Kestro Core is built in the standard library's default mode: compile without _GLIBCXX_DEBUG (its containers have another layout; _GLIBCXX_ASSERTIONS is fine)"
#endif
#if defined(_GLIBCXX_USE_CXX11_ABI) && !_GLIBCXX_USE_CXX11_ABI
#error "Kestro Core is built with the standard library's C++11 string ABI: compile without _GLIBCXX_USE_CXX11_ABI=0"
#endif

extern "C" {
// The version of the library the program runs with, as KESTRO_VERSION
// spells it ("5.0.0").
const char* KestroCoreVersion() noexcept;
}
