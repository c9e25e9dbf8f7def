// FileSet Delete Files: deletes the files the current list of a named file
// set holds, and, with PurgeFolders, listed directories with everything
// below them.
//
// Deleting never leaves what was listed: a listed symbolic link is removed
// as a link (never what it points to), and a purge never descends through a
// link. As users of file sets expect, a file without write permission for
// its owner (read-only) is not deleted as a listed file; inside a purged
// directory its permission is set first and it is deleted.
//
// A recursive set lists a folder before what it holds: what a purge removed
// is done, not a failure when its own entry comes. Without PurgeFolders a
// listed folder is named and kept, the other entries are still deleted, and
// the action fails at the end unless IgnoreDeleteFailures is set.
#pragma once

#include "Core/FileSets/Kestro.Core.FileSets.FileSetBaseAction.h"

namespace Kestro::Core {

class TQXFileSetDeleteAction : public TFileSetBaseAction {
  KS_REFLECT(TQXFileSetDeleteAction)

 public:
  static std::string GetActionName() { return "FileSet Delete Files"; }

  bool IgnoreDeleteFailures = false;
  bool LogEachFileDelete = false;
  bool PurgeFolders = false;

  // The pause before the one retry of a directory that could not be
  // removed.
  uint32_t RetryDelayMs = 1000;

 protected:
  bool DoFileSetOperation(const TRef<IQXFileSet>& fileSet) override;

 private:
  // Deletes what `dir` holds, depth first; false with errno set on the
  // first failure.
  bool DelTree(const std::string& dir, bool log, int64_t& counter, bool clearAttributes);
  bool RemoveDirectory(const std::string& dir);
};

namespace Actions::FileSetDelete {
void RegisterAction();
}

}  // namespace Kestro::Core
