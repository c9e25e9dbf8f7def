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

std::string ExistingFolderProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Kestro::Core::SysErrorMessage(errno) + " (" + path + ")";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  return std::string();
}

std::string TemporaryFolder() {
  std::string temp = TProcessEnvironment::GetAbsolutePath(WindowsFacts::TempEnv);
  return !temp.empty() && ExistingFolderProblem(temp).empty() ? temp : std::string(WindowsFacts::TempDefault);
}

std::string MakePrivateFolder(const std::string& base, const std::string& below) {
  if (base.empty() || base[0] != '/') return "no such folder is known";
  if (std::string problem = ExistingFolderProblem(base); !problem.empty()) return problem;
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

std::string UserHomeFolder(std::string* why) {
  // A HOME the caller set is the home, even when it is missing: the user
  // database's entry is taken only when HOME is unset (or not an absolute
  // path), so that a run never writes below another home than the one it
  // was handed.
  std::string home = TProcessEnvironment::GetAbsolutePath("HOME");
  std::string source = "$HOME";
  if (home.empty()) {
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
    source = "the user database's entry";
  }
  if (home.empty()) {
    if (why) *why = "The user has no home folder";
    return std::string();
  }
  // Nothing is ever made above the home folder: one that does not exist (as
  // the home Debian gives system users, kept absent on purpose) is no home.
  if (std::string problem = ExistingFolderProblem(home); !problem.empty()) {
    if (why) *why = "The home folder (" + source + ") cannot be used: " + problem;
    return std::string();
  }
  return home;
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
  list.push_back({TemporaryFolder(), tempName});
  return list;
}

}  // namespace Kestro::Platform
