// The running program's file: the one the process was started from
// (/proc/self/exe), or, for a host that runs in the image of another
// program (then that program's file is the process's own), the file the
// host names at its start. Its folder is where the host's companions lie.
#pragma once

#include <string>

namespace Kestro::Core {

// The program's full path, links followed; empty when it cannot be read.
std::string ProgramFile();

// Names the host's own file. Call it at the start, before any other thread.
void SetProgramFile(std::string file);

}  // namespace Kestro::Core
