#include "Core/FileSets/Kestro.Core.FileSets.FileSetDeleteAction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXFileSetDeleteAction, TFileSetBaseAction)
  using A = TQXFileSetDeleteAction;
  KS_ACTION_CLASS(TQXFileSetDeleteAction);
  c.Attribute(SerializeAs("action.fileset.deletefiles"));
  c.Property("IgnoreDeleteFailures", &A::IgnoreDeleteFailures, &A::IgnoreDeleteFailures);
  c.Property("LogEachFileDelete", &A::LogEachFileDelete, &A::LogEachFileDelete);
  c.Property("PurgeFolders", &A::PurgeFolders, &A::PurgeFolders);
  c.PropertyAliases({"IgnoreDeleteFailures=Ignore delete failures", "LogEachFileDelete=Log each file deleted",
                     "FileSetName=FileSet name"});
  c.PropertyHelp({"IgnoreDeleteFailures=Do not fail the action or stop deleting files if a file fails to be deleted",
                  "LogEachFileDelete=Write the filename to the log for each file as it's being deleted",
                  "FileSetName=The name of the FileSet to use"});
KS_END_CLASS

namespace {

// Deletes a file, or a link as a link. Without `clearAttributes` a file its
// owner may not write is refused (EACCES).
bool DeleteEntry(const std::string& path, bool clearAttributes) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    if (!clearAttributes) {
      errno = EACCES;
      return false;
    }
    // Never through a link that took the file's place meanwhile.
    if (fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0) return false;
  }
  return unlink(path.c_str()) == 0;
}

}  // namespace

bool TQXFileSetDeleteAction::RemoveDirectory(const std::string& dir) {
  if (rmdir(dir.c_str()) == 0) return true;
  SendMessage(std::string(std::strerror(errno)) + " : Retrying...", TStatusTag::Warning);
  Sleep(RetryDelayMs);
  return rmdir(dir.c_str()) == 0;
}

bool TQXFileSetDeleteAction::DelTree(const std::string& dir, bool log, int64_t& counter, bool clearAttributes) {
  // O_NOFOLLOW: a link that took the folder's place is never followed.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return errno == ENOENT;
  DIR* d = fdopendir(dirFd);
  if (!d) {
    const int error = errno;
    close(dirFd);
    errno = error;
    return false;
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, is a real directory
  {
    TScopeExit closeDir([d] { closedir(d); });
    const int fd = dirfd(d);
    while (const dirent* e = readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        isDir = fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      entries.emplace_back(n, isDir);
    }
  }
  for (const auto& [name, isDir] : entries) {
    const std::string path = dir + "/" + name;
    if (!isDir) {
      if (!DeleteEntry(path, clearAttributes)) return false;
      if (log) SendMessage("Deleted: " + path, TStatusTag::Information);
      ++counter;
      continue;
    }
    if (log) SendMessage("Recursing directory [" + path + "]", TStatusTag::Information);
    if (!DelTree(path, log, counter, clearAttributes)) return false;
    if (log) SendMessage("Removing directory [" + path + "]", TStatusTag::Information);
    if (!RemoveDirectory(path)) return false;
  }
  return true;
}

namespace {

// Whether `entry` lies below one of the `folders` (paths as the file set
// lists them).
bool IsBelowAny(const std::set<std::string>& folders, const std::string& entry) {
  if (folders.empty()) return false;
  for (size_t slash = entry.rfind('/'); slash != std::string::npos && slash > 0; slash = entry.rfind('/', slash - 1))
    if (folders.count(entry.substr(0, slash)) || folders.count(entry.substr(0, slash + 1))) return true;
  return false;
}

}  // namespace

bool TQXFileSetDeleteAction::DoFileSetOperation(const TRef<IQXFileSet>& fileSet) {
  StartMessageGroup("Files deleted", TMessageGroupType::gtMessages, TStatusTag::Information);
  TScopeExit close([this] { EndMessageGroup(TStatusTag::Information); });
  int64_t count = 0;
  // The folders this action purged: a listed entry below one of them that is
  // gone went with its folder, as asked. One gone for another reason is still
  // a failure, as for "rm" without "-f".
  std::set<std::string> purged;
  // A listed folder left in place without PurgeFolders: the other entries
  // are still deleted, and the action fails at the end (the set asked for
  // the folder to go), unless failures are ignored.
  bool folderKept = false;
  const int32_t n = fileSet->GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const std::string entry = fileSet->GetFileName(i);
    struct stat st {};
    const bool isFolder = lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (isFolder && !PurgeFolders) {
      SendMessage("Not deleted: " + entry + " is a folder and PurgeFolders is off",
                  IgnoreDeleteFailures ? TStatusTag::Information : TStatusTag::Error);
      folderKept = true;
      continue;
    }
    bool ok = false;
    bool goneWithFolder = false;
    errno = 0;
    if (isFolder) {
      int64_t inner = 0;
      purged.insert(entry);
      ok = DelTree(entry, LogEachFileDelete, inner, true) && RemoveDirectory(entry);
    } else {
      ok = DeleteEntry(entry, false);
      if (!ok && errno == ENOENT && IsBelowAny(purged, entry)) ok = goneWithFolder = true;
    }
    if (ok) {
      // A purge logged what it removed, and a folder's files are not counted.
      if (goneWithFolder) continue;
      if (!isFolder) ++count;
      if (LogEachFileDelete) SendMessage("Deleted: " + entry, TStatusTag::Information);
      continue;
    }
    const std::string text = std::strerror(errno != 0 ? errno : EIO);
    const std::string message = "Delete failed (" + text + ") : " + entry;
    if (!IgnoreDeleteFailures) {
      SendMessage(message, TStatusTag::Error);
      return false;
    }
    SendMessage(message, TStatusTag::Information);
  }
  close.Dismiss();
  EndMessageGroup(TStatusTag::Information);
  const std::string deleted = "Deleted " + std::to_string(count) + " files.";
  if (folderKept && !IgnoreDeleteFailures) {
    SendMessage(deleted, TStatusTag::Information);
    return false;
  }
  SendMessage(deleted, TStatusTag::Success);
  return true;
}

namespace Actions::FileSetDelete {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("File Sets", &TQXFileSetDeleteAction::StaticClassInfo(),
                                                          "FILESETDELETE");
}
}  // namespace Actions::FileSetDelete

}  // namespace Kestro::Core
