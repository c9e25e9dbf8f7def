#include "Platform/System/Kestro.Platform.PrivateFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "Platform/System/Kestro.Platform.WindowsFacts.h"

namespace Kestro::Platform {

namespace {

// Checks that an existing `path` is a private folder of ours (narrowing its
// mode when others may enter it); "" or the reason.
std::string CheckPrivate(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Kestro::Core::SysErrorMessage(errno);
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
    return "its mode cannot be narrowed: " + Kestro::Core::SysErrorMessage(errno);
  return std::string();
}

}  // namespace

std::string MakePrivateFolder(const std::string& base, const std::string& below) {
  if (base.empty() || base[0] != '/') return "no such folder is known";
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0) return Kestro::Core::SysErrorMessage(errno) + " (" + base + ")";
  if (!S_ISDIR(st.st_mode)) return base + " is not a folder";
  std::string path = base;
  size_t pos = 0;
  while (pos < below.size()) {
    size_t next = below.find('/', pos);
    if (next == std::string::npos) next = below.size();
    if (next > pos) {
      path += "/" + below.substr(pos, next - pos);
      // Check first; create only what is missing, then check what was made.
      struct stat part {};
      if (::lstat(path.c_str(), &part) != 0) {
        if (errno != ENOENT) return Kestro::Core::SysErrorMessage(errno) + " (" + path + ")";
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
          return Kestro::Core::SysErrorMessage(errno) + " (" + path + ")";
      }
      std::string reason = CheckPrivate(path);
      if (!reason.empty()) return path + ": " + reason;
    }
    pos = next + 1;
  }
  return std::string();
}

std::string FirstPrivateFolder(const std::vector<TPrivateFolderCandidate>& candidates, const std::string& what) {
  std::string refused;
  for (const TPrivateFolderCandidate& c : candidates) {
    if (c.Base.empty()) continue;
    std::string reason = MakePrivateFolder(c.Base, c.Below);
    if (reason.empty()) return c.Below.empty() ? c.Base : c.Base + "/" + c.Below;
    refused += (refused.empty() ? "" : "; ") + c.Base + "/" + c.Below + ": " + reason;
  }
  throw Kestro::Core::EOSError("No private folder for " + what + " can be used (" +
                               (refused.empty() ? std::string("none is known") : refused) + ")");
}

std::string UserHomeFolder() {
  std::string home = TProcessEnvironment::GetAbsolutePath("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

std::vector<TPrivateFolderCandidate> PrivateFolderCandidates(const std::string& runtimeName,
                                                             const std::string& purpose,
                                                             const std::string& tempName) {
  std::vector<TPrivateFolderCandidate> list;
  list.push_back({TProcessEnvironment::GetAbsolutePath("XDG_RUNTIME_DIR"), runtimeName});
  std::string cache = TProcessEnvironment::GetAbsolutePath("XDG_CACHE_HOME");
  if (!cache.empty()) {
    list.push_back({cache, "kestro/" + purpose});
  } else if (std::string home = UserHomeFolder(); !home.empty()) {
    // An existing ".cache" is left as the user has it; a missing one is made
    // private.
    struct stat st {};
    if (::stat((home + "/.cache").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      list.push_back({home + "/.cache", "kestro/" + purpose});
    else
      list.push_back({home, ".cache/kestro/" + purpose});
  }
  std::string temp = TProcessEnvironment::GetAbsolutePath(WindowsFacts::TempEnv);
  if (temp.empty()) temp = WindowsFacts::TempDefault;
  list.push_back({temp, tempName});
  return list;
}

}  // namespace Kestro::Platform
