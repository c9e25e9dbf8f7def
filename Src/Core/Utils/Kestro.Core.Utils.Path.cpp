#include "Core/Utils/Kestro.Core.Utils.Path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "RTL/Kestro.RTL.ProgramFile.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"
#include "Platform/System/Kestro.Platform.PrivateFolders.h"
#include "Platform/System/Kestro.Platform.WindowsFacts.h"

namespace Kestro::Core {

namespace Facts = Kestro::Platform::WindowsFacts;

namespace {

bool IsDriveStart(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

bool IsUNC(std::string_view p) { return p.size() >= 2 && p[0] == '\\' && p[1] == '\\'; }

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> SplitParts(std::string_view path, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(sep, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// An absolute path from an environment variable; "" when unset or relative.
std::string AbsoluteEnv(const char* name) { return Kestro::Platform::TProcessEnvironment::GetAbsolutePath(name); }

// A folder from its environment variable, else from its default below the
// home folder; raises `prefix` + reason when neither can be had. The folder
// the variable names, or the home folder, must exist: what is made later is
// made only below it, never it or its parents.
std::string HomeBasedFolder(const char* env, const char* belowHome, const std::string& prefix) {
  std::string dir = AbsoluteEnv(env);
  if (!dir.empty()) {
    dir = TPathUtils::ExcludeTrailingSeparator(dir);
    if (std::string problem = Kestro::Platform::ExistingFolderProblem(dir); !problem.empty())
      throw Exception(prefix + "$" + env + " cannot be used: " + problem);
    return dir;
  }
  std::string why;
  std::string home = Kestro::Platform::UserHomeFolder(&why);
  if (home.empty()) throw Exception(prefix + why);
  return TPathUtils::Combine(home, belowHome);
}

std::string MachineFolder(const char* env, const char* def) {
  std::string dir = AbsoluteEnv(env);
  return TPathUtils::IncludeTrailingSeparator(dir.empty() ? std::string(def) : dir);
}

// Resolves "." and ".." in a path whose first `fixedParts` parts form its
// root (which ".." never leaves); `prefix` is written before the parts.
std::string NormalizeParts(const std::string& prefix, const std::vector<std::string>& parts, char sep,
                           bool trailing) {
  std::vector<std::string> stack;
  for (const auto& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(part);
  }
  std::string out = prefix;
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += sep;
    out += stack[i];
  }
  if (trailing && !stack.empty()) out += sep;
  return out;
}

// A Windows-form path made full against `base` (pure text: no file-system
// look-ups).
std::string ExpandWindowsForm(std::string fileName, std::string base) {
  for (char& c : fileName)
    if (c == '/') c = '\\';
  for (char& c : base)
    if (c == '/') c = '\\';
  std::string full;
  if (IsUNC(fileName) || (IsDriveStart(fileName) && fileName.size() >= 3 && fileName[2] == '\\')) {
    full = fileName;
  } else if (IsDriveStart(fileName)) {
    // "X:rel": relative to the base when the base is on that drive.
    if (IsDriveStart(base) && UpperAZ(base[0]) == UpperAZ(fileName[0]))
      full = TPathUtils::IncludeTrailingSeparator(base) + fileName.substr(2);
    else
      full = fileName.substr(0, 2) + "\\" + fileName.substr(2);
  } else if (!fileName.empty() && fileName[0] == '\\') {
    // Rooted on the base's drive (or share).
    if (IsDriveStart(base)) {
      full = base.substr(0, 2) + fileName;
    } else if (IsUNC(base)) {
      auto parts = SplitParts(base, '\\');
      std::string root = "\\\\" + (parts.size() > 0 ? parts[0] : "") + (parts.size() > 1 ? "\\" + parts[1] : "");
      full = root + fileName;
    } else {
      full = fileName;
    }
  } else {
    full = base.empty() ? fileName : TPathUtils::IncludeTrailingSeparator(base) + fileName;
  }
  bool trailing = !full.empty() && full.back() == '\\';
  if (IsUNC(full)) {
    auto parts = SplitParts(full.substr(2), '\\');
    // The server and share are the root.
    std::string root = "\\\\";
    size_t fixed = std::min<size_t>(2, parts.size());
    for (size_t i = 0; i < fixed; ++i) root += parts[i] + (i + 1 < fixed ? "\\" : "");
    std::vector<std::string> rest(parts.begin() + static_cast<ptrdiff_t>(fixed), parts.end());
    std::string tail = NormalizeParts("", rest, '\\', trailing);
    if (tail.empty()) return trailing && fixed == 2 ? root + "\\" : root;
    return root + "\\" + tail;
  }
  if (IsDriveStart(full)) {
    std::string drive = full.substr(0, 2);
    auto parts = SplitParts(full.substr(2), '\\');
    return NormalizeParts(drive + "\\", parts, '\\', trailing);
  }
  // No drive and no base on a drive: keep it relative, resolved as text.
  auto parts = SplitParts(full, '\\');
  std::string prefix = !full.empty() && full[0] == '\\' ? "\\" : "";
  return NormalizeParts(prefix, parts, '\\', trailing);
}

std::string NormalizeNative(const std::string& full) {
  bool trailing = full.size() > 1 && full.back() == '/';
  auto parts = SplitParts(full, '/');
  return NormalizeParts("/", parts, '/', trailing);
}

}  // namespace

// --- folders ------------------------------------------------------------------

std::string TPathUtils::GetSysDirectory() { return Facts::SystemDirectory; }
std::string TPathUtils::GetWinDirectory() { return Facts::WindowsDirectory; }

std::string TPathUtils::GetTemporaryPath() {
  // Only a folder that exists is taken, and none is made: a missing $TMPDIR
  // is passed over for /tmp, and a missing /tmp is an error.
  std::string dir = Kestro::Platform::TemporaryFolder();
  if (dir.size() > 1) dir = ExcludeTrailingSeparator(dir);
  if (!DirectoryExists(dir)) throw Exception("Unable to find/create temporary path: " + dir);
  return dir;
}

std::string TPathUtils::GetUserAppDataFolder() {
  return HomeBasedFolder(Facts::UserAppDataEnv, Facts::UserAppDataDefault,
                         "Unable to get Application Data folder path for user : ");
}

std::string TPathUtils::GetMyDocumentsFolder() {
  return IncludeTrailingSeparator(
      HomeBasedFolder(Facts::DocumentsEnv, Facts::DocumentsDefault, "Error getting My Documents folder : "));
}

std::string TPathUtils::GetCommonFilesFolder() {
  return MachineFolder(Facts::CommonFilesEnv, Facts::CommonFilesDefault);
}

std::string TPathUtils::GetCommonAppDataFolder() {
  return MachineFolder(Facts::CommonAppDataEnv, Facts::CommonAppDataDefault);
}

std::string TPathUtils::GetCommonDocumentsFolder() {
  return MachineFolder(Facts::CommonDocumentsEnv, Facts::CommonDocumentsDefault);
}

std::string TPathUtils::GetAppPath() {
  const std::string exe = ProgramFile();
  if (exe.empty()) return IncludeTrailingSeparator(GetCurrentDir());
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string TPathUtils::GetAppPathForApplication(const std::string& executable) {
  std::string value;
  if (!RegGetString(HKEY_LOCAL_MACHINE,
                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + executable + "\\", value))
    return {};
  return value;
}

bool TPathUtils::SearchPath(const std::string& path, const std::string& executable, std::string& fullPath) {
  fullPath.clear();
  if (executable.empty()) return false;
  auto isFile = [](const std::string& f) {
    struct stat st;
    return ::stat(f.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  if (executable.find('/') != std::string::npos) {
    if (!isFile(executable)) return false;
    fullPath = ExpandFileName(executable);
    return true;
  }
  std::string list = path;
  if (list.empty()) {
    list = Kestro::Platform::TProcessEnvironment::Get("PATH");
  }
  for (const auto& dir : SplitParts(list, ':')) {
    std::string candidate = Combine(dir, executable);
    if (isFile(candidate)) {
      fullPath = ExpandFileName(candidate);
      return true;
    }
  }
  return false;
}

bool TPathUtils::DirectoryExists(const std::string& directory) {
  struct stat st;
  return !directory.empty() && directory.find('\0') == std::string::npos && ::stat(directory.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// --- path text ----------------------------------------------------------------

std::string TPathUtils::LocalPath(const std::string& path) {
  std::string local = path;
  for (char& c : local)
    if (c == '\\') c = '/';
  return local;
}

bool TPathUtils::IsWindowsFormPath(std::string_view path) {
  return path.find('\\') != std::string_view::npos || IsDriveStart(path);
}

std::string TPathUtils::GetParentDir(const std::string& dir) {
  if (dir.empty()) return {};
  char sep = IsWindowsFormPath(dir) ? '\\' : '/';
  std::string d = dir;
  if (d.back() == sep) d.pop_back();
  size_t p = d.rfind(sep);
  if (p == std::string::npos) return dir;
  return d.substr(0, p + 1);
}

std::string TPathUtils::GetShortPath(const std::string& path) { return path; }

bool TPathUtils::IsPathRooted(const std::string& path) {
  // "^[a-zA-z]\:\\|\\\\": the class A-z also admits [ \ ] ^ _ and `.
  if (path.size() >= 3 && path[0] >= 'A' && path[0] <= 'z' && path[1] == ':' && path[2] == '\\') return true;
  if (path.find("\\\\") != std::string::npos) return true;
  return !path.empty() && path[0] == '/';
}

bool TPathUtils::IsRelativePath(const std::string& path) {
  if (IsUNC(path)) return false;
  if (StartsWith(path, ".\\")) return true;
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return false;
  return !IsDriveStart(path);
}

std::string TPathUtils::GetCurrentDir() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::string TPathUtils::ExpandRelativePath(const std::string& fileName, const std::string& relativeTo,
                                           bool /*allowUNC*/) {
  if (fileName.empty()) return {};
  std::string base = relativeTo;
  bool fileIsWindowsAbsolute = IsUNC(fileName) || IsDriveStart(fileName);
  bool baseIsWindows = IsUNC(base) || IsDriveStart(base);
  if (fileIsWindowsAbsolute || baseIsWindows) return ExpandWindowsForm(fileName, base);
  if (fileName[0] == '/') return NormalizeNative(fileName);
  // A native base: a relative Windows-form name ("..\lib\a.txt") is taken
  // with "/" as its separator.
  std::string name = fileName;
  if (name.find('/') == std::string::npos)
    for (char& c : name)
      if (c == '\\') c = '/';
  if (base.empty() || base[0] != '/') base = Combine(GetCurrentDir(), base);
  return NormalizeNative(Combine(base, name));
}

std::string TPathUtils::ExpandFileName(const std::string& fileName) {
  return ExpandRelativePath(fileName, GetCurrentDir());
}

std::string TPathUtils::ExtractRelativePath(const std::string& filePath, const std::string& basePath) {
  if (StartsTextAZ(basePath, filePath)) return filePath.substr(basePath.size());
  return filePath;
}

std::string TPathUtils::CompressRelativePath(const std::string& path) { return CompressRelativePath("", path); }

// Canonical form of a path:
//  - With a base: a UNC base has its "\\" taken off (and restored on the
//    result) and the path is appended to it; a rooted path that does not
//    begin with the base is returned unchanged; any other path is appended
//    to the base. The base depth is the number of parts of the base (1
//    without a base).
//  - The parts are resolved on a stack: ".." pops (never the first part),
//    "." is skipped. A result with fewer parts than the base depth gives the
//    combined path unchanged. So does a result that does not begin with the
//    base when the path was rooted or the base is a UNC share (a relative
//    path may reach a sibling of the base: C: with ..\c is C:\c).
//  - The trailing separator is kept; "C:" becomes "C:\".
// Native paths ("/a/b") use "/" and keep their root.
std::string TPathUtils::CompressRelativePath(const std::string& basePath, const std::string& path) {
  if (path.empty()) return path;
  const bool windows = IsWindowsFormPath(path) || IsWindowsFormPath(basePath) ||
                       (path.find('/') == std::string::npos && basePath.find('/') == std::string::npos);
  const char sep = windows ? '\\' : '/';
  std::string p = path;
  std::string base = basePath;
  bool unc = false;
  bool baseUnc = false;
  bool rooted = false;
  size_t baseDepth = 1;
  if (!base.empty()) {
    if (windows && IsUNC(base)) {
      base = base.substr(2);
      unc = baseUnc = true;
      p = (!p.empty() && p[0] == '\\') ? base + p : base + "\\" + p;
    } else if (IsPathRooted(p)) {
      if (!StartsWith(p, base)) return p;
      rooted = true;
    } else {
      p = (base.back() == sep ? base : base + sep) + p;
    }
    baseDepth = SplitParts(base, sep).size();
    if (!windows && base[0] == '/') ++baseDepth;  // the root counts as a part
  }
  // The combined path, as the caller would see it.
  const std::string combined = baseUnc ? "\\\\" + p : p;
  if (windows && IsUNC(p)) {
    p = p.substr(2);
    unc = true;
  }
  const bool nativeRoot = !windows && p[0] == '/';
  std::vector<std::string> stack;
  if (nativeRoot) stack.emplace_back();  // the root, never popped
  for (auto& part : SplitParts(p, sep)) {
    if (part == "..") {
      if (stack.size() > 1) stack.pop_back();
    } else if (part != ".") {
      stack.push_back(std::move(part));
    }
  }
  if (stack.size() < baseDepth) return combined;
  std::string result;
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) result += sep;
    result += stack[i];
  }
  if (nativeRoot && stack.size() == 1) result = "/";
  if (p.back() == sep && (result.empty() || result.back() != sep)) result += sep;
  if (!result.empty() && result.back() == ':') result += sep;
  if (unc) result = "\\\\" + result;
  if (!basePath.empty() && (rooted || baseUnc)) {
    std::string fullBase = baseUnc ? "\\\\" + base : base;
    if (!StartsWith(result, fullBase)) return combined;
  }
  return result;
}

// --- helpers --------------------------------------------------------------------

std::string TPathUtils::Combine(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char sep = IsWindowsFormPath(dir) ? '\\' : '/';
  std::string d = dir;
  while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  if (d.back() == '/' || d.back() == '\\') return d + name;
  return d + sep + name;
}

std::string TPathUtils::IncludeTrailingSeparator(const std::string& dir) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir;
  return dir + (IsWindowsFormPath(dir) ? '\\' : '/');
}

std::string TPathUtils::ExcludeTrailingSeparator(const std::string& dir) {
  std::string d = dir;
  if (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  return d;
}

bool TPathUtils::ForceDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  if (CreateFolders(ExcludeTrailingSeparator(dir), mode) != 0) return false;
  return DirectoryExists(dir);
}

}  // namespace Kestro::Core
