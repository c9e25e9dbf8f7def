// The running program's file: the one the process was started from
// (/proc/self/exe). Its folder is where the host's companions lie.
#pragma once

#include <string>

namespace Kestro::Core {

// The program's full path, links followed; empty when it cannot be read.
std::string ProgramFile();

}  // namespace Kestro::Core
