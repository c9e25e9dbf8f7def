// Each script's own current folder and umask, as a separate process has
// them. The thread that runs a script has file-system attributes of its own
// (folder, root and umask: unshare(CLONE_FS), once per thread), which the
// threads and programs it starts share or inherit, so that what a script
// changes there reaches neither another script nor the engine's threads,
// which keep the process's. The engine's thread that ran the script gets
// the folder and umask it had before the script back as the script ends
// (what the engine's own code set on that thread stays), before it runs
// anything else, when the script may have changed them: the fence sees
// every change a script's Python code makes (os.chdir, os.fchdir,
// os.umask), every reach past it (ctypes, a C extension), after which
// anything may have changed, and every thread the script starts, which
// shares them; the first of these on the script's thread notes the folder
// and umask to put back. A script that does none of them costs nothing
// here. A thread the script left running keeps sharing the script's
// attributes: the engine's thread leaves them to it, with a copy of its own.
//
// Everything here runs with the interpreter's lock held, which guards it.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestro::Platform::PythonHost {

namespace {

// The engine's folder (a descriptor of it).
int gEngineFolder = -1;
// Whether the calling thread has attributes of its own.
thread_local bool tOwnAttributes = false;
// The outermost run's scope on the calling thread while its script runs
// there with attributes of its own: what notes them before a change.
thread_local TScriptFolderScope* tScope = nullptr;

}  // namespace

void KeepEngineFolder() {
  if (gEngineFolder < 0) gEngineFolder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void FolderOrUmaskMayChange() {
  if (tScope) tScope->NoteBeforeChange();
}

TScriptFolderScope::TScriptFolderScope(const TRunContext& run) : FOutermost(run.Outer == nullptr) {
  if (!FOutermost) return;
  // Without attributes of its own (the system refuses: a seccomp filter)
  // the thread shares the process's, as before.
  if (!tOwnAttributes) tOwnAttributes = ::unshare(CLONE_FS) == 0;
  if (tOwnAttributes) tScope = this;
}

TScriptFolderScope::~TScriptFolderScope() {
  if (!FEnded) End(true);
  if (FFolder >= 0) ::close(FFolder);
}

void TScriptFolderScope::NoteBeforeChange() {
  if (FNoted) return;
  FNoted = true;
  // What the thread had before the script (the engine's, or what the
  // engine's code on this thread set since: a SetCurrentDir of a
  // JavaScript script), which its end puts back. Set and set back: no
  // other thread shares these attributes yet.
  FUmask = ::umask(0);
  ::umask(FUmask);
  FFolder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void TScriptFolderScope::End(bool threadsRun) {
  FEnded = true;
  if (tScope == this) tScope = nullptr;
  if (!FOutermost || !tOwnAttributes) return;
  // The threads keep the script's attributes; this thread takes a copy.
  if (threadsRun && ::unshare(CLONE_FS) != 0) tOwnAttributes = false;
  // Nothing noted: nothing changed them (a thread the script started would
  // have had them noted).
  if (!FNoted) return;
  ::umask(FUmask);
  // A folder that is gone leaves the thread where the script left it (one
  // that could not be opened: the engine's).
  const int folder = FFolder >= 0 ? FFolder : gEngineFolder;
  if (folder >= 0 && ::fchdir(folder) != 0) return;
}

}  // namespace Kestro::Platform::PythonHost
