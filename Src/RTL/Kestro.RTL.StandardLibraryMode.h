// The standard-library mode every program and plug-in that uses the library
// must share, refused at compile time otherwise. Every API header includes
// this one, so a unit that includes any of them is checked.
//
// The library's classes hold standard containers and strings and hand them
// across its interface, so a program must lay them out as the library
// does: the standard library's default mode. A unit compiled with
// _GLIBCXX_DEBUG (checked containers of another layout) or with the old
// string ABI (_GLIBCXX_USE_CXX11_ABI=0) would link and then corrupt the
// library's objects at its first call; it is refused here instead.
// _GLIBCXX_ASSERTIONS changes no layout and is allowed.
#pragma once

// The string ABI's macro is the standard library's configuration's: read
// it as the unit's other headers will.
#include <cstddef>

#if defined(_GLIBCXX_DEBUG)
#error "Kestro Core is built in the standard library's default mode: compile without _GLIBCXX_DEBUG (its containers have another layout; _GLIBCXX_ASSERTIONS is fine)"
#endif
#if defined(_GLIBCXX_USE_CXX11_ABI) && !_GLIBCXX_USE_CXX11_ABI
#error "Kestro Core is built with the standard library's C++11 string ABI: compile without _GLIBCXX_USE_CXX11_ABI=0"
#endif
