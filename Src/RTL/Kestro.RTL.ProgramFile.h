// The running program's file: the one the process was started from
// (/proc/self/exe). Its folder is where the host's companions lie. And the
// file that holds the engine's code, whose folder holds what the library
// reads beside itself.
#pragma once

#include <string>

namespace Kestro::Core {

// The program's full path, links followed; empty when it cannot be read.
std::string ProgramFile();

// The file that holds this code: the shared library as it was loaded, or
// the program where the engine's code is linked into it (a test program);
// empty when neither can be read.
std::string LibraryFile();

}  // namespace Kestro::Core
