// Each script's own current folder and umask, as a separate process has
// them. The thread that runs a script has file-system attributes of its own
// (folder, root and umask: unshare(CLONE_FS), once per thread), which the
// threads and programs it starts share or inherit, so that what a script
// changes there reaches neither another script nor the engine's threads,
// which keep the process's. The engine's thread that ran the script gets
// the engine's folder and umask (as the interpreter found them) back as the
// script ends, before it runs anything else, when the script may have
// changed them: the fence sees every change a script's Python code makes
// (os.chdir, os.fchdir, os.umask) and counts it here, as it counts a reach
// past it (ctypes, a C extension), after which anything may have changed.
// A thread the script left running keeps sharing the script's attributes:
// the engine's thread leaves them to it, with a copy of its own.
//
// Everything here runs with the interpreter's lock held, which guards it.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Kestro::Platform::PythonHost {

namespace {

// The engine's folder (a descriptor of it) and umask.
int gEngineFolder = -1;
mode_t gEngineUmask = 022;
// Counts the changes scripts may have made to their folder or umask.
unsigned long gChanges = 0;
// Whether the calling thread has attributes of its own.
thread_local bool tOwnAttributes = false;

}  // namespace

void KeepEngineFolderAndUmask() {
  if (gEngineFolder >= 0) return;
  gEngineFolder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Read, not set and set back: the engine's threads may create files
  // meanwhile.
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) gEngineUmask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
}

void FolderOrUmaskMayChange() { ++gChanges; }

TScriptFolderScope::TScriptFolderScope(const TRunContext& run) : FOutermost(run.Outer == nullptr), FChanges(gChanges) {
  if (!FOutermost || tOwnAttributes) return;
  // Without attributes of its own (the system refuses: a seccomp filter)
  // the thread shares the process's, as before.
  tOwnAttributes = ::unshare(CLONE_FS) == 0;
}

TScriptFolderScope::~TScriptFolderScope() {
  if (!FEnded) End(true);
}

void TScriptFolderScope::End(bool threadsRun) {
  FEnded = true;
  if (!FOutermost || !tOwnAttributes) return;
  // The threads keep the script's attributes; this thread takes a copy.
  if (threadsRun && ::unshare(CLONE_FS) != 0) tOwnAttributes = false;
  if (!threadsRun && gChanges == FChanges) return;
  ::umask(gEngineUmask);
  // A folder that is gone leaves the thread where the script left it.
  if (gEngineFolder >= 0 && ::fchdir(gEngineFolder) != 0) return;
}

}  // namespace Kestro::Platform::PythonHost
