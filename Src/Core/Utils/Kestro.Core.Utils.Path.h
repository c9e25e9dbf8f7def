// Path routines of the engine.
//
// Two kinds of path meet here. Project files and scripts carry Windows-form
// paths ("C:\dir\file.txt", "\\server\share", "..\lib"); the string routines
// below (`CompressRelativePath`, `ExtractRelativePath`, `GetParentDir`,
// `IsPathRooted`, `IsRelativePath`) give their exact Windows results for
// those. File access on Linux needs native paths ("/home/u/proj"): the same
// routines work on them with "/" as the separator whenever a path holds no
// backslash and no drive letter, and `ExpandRelativePath` joins a relative
// Windows-form path onto a native folder as a native path.
//
// Folder getters map the Windows special folders to XDG and system folders
// (see Kestro.Platform.WindowsFacts.h); folder results that "carry a
// trailing separator" end with "/".
#pragma once

#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

class TPathUtils {
 public:
  TPathUtils() = delete;

  // The Windows folder and the system folder (fixed answers on Linux).
  static std::string GetSysDirectory();
  static std::string GetWinDirectory();
  // The temporary folder without a trailing separator ("/" stays "/"):
  // $TMPDIR when it names an existing folder, else /tmp; never made. Raises
  // Exception "Unable to find/create temporary path: " + path when even that
  // folder does not exist.
  static std::string GetTemporaryPath();
  // The user's application-data folder ($XDG_CONFIG_HOME, else
  // <home>/.config), no trailing separator. Raises "Unable to get
  // Application Data folder path for user : " + reason when the variable's
  // folder or the home folder does not exist: neither is ever made.
  static std::string GetUserAppDataFolder();
  // Folders with a trailing separator.
  static std::string GetMyDocumentsFolder();
  static std::string GetCommonFilesFolder();
  static std::string GetCommonAppDataFolder();
  static std::string GetCommonDocumentsFolder();
  // The folder of the running program (the host), with a trailing separator.
  static std::string GetAppPath();
  // The registered path of an executable ("App Paths" in the registry
  // store); empty when none is registered.
  static std::string GetAppPathForApplication(const std::string& executable);
  // Looks `executable` up in the folders of `path` (a ':'-separated list),
  // or in $PATH when `path` is empty. A name with a separator is tested as
  // it is. True and the full name when found; false and "" otherwise.
  static bool SearchPath(const std::string& path, const std::string& executable, std::string& fullPath);
  // The path names an existing folder (links followed).
  static bool DirectoryExists(const std::string& directory);
  // One trailing separator dropped, then everything up to and including the
  // last separator; a path without one is returned whole; "" gives "".
  static std::string GetParentDir(const std::string& dir);
  // Linux has no short names: the path unchanged.
  static std::string GetShortPath(const std::string& path);
  // Windows rule: a letter (or one of the six characters between 'Z' and
  // 'a') followed by ":\" at the start, or two backslashes anywhere. Native
  // rule: a leading "/".
  static bool IsPathRooted(const std::string& path);
  // Not UNC and begins with ".\", or does not start at a drive, a backslash
  // or (native) a "/".
  static bool IsRelativePath(const std::string& path);
  // The full form of `fileName` as seen from the folder `relativeTo` (the
  // current folder when `relativeTo` is empty), with "." and ".." resolved.
  // Computed from the texts alone: the process's current folder is neither
  // read (unless needed as the base) nor changed. `allowUNC` has no effect
  // on Linux (there are no mapped drive letters). An empty `fileName` gives "".
  static std::string ExpandRelativePath(const std::string& fileName, const std::string& relativeTo,
                                        bool allowUNC = false);
  // `ExpandRelativePath` against the process's current folder.
  static std::string ExpandFileName(const std::string& fileName);
  // `filePath` without a leading `basePath` (letters A-Z compared without
  // case); `filePath` when it does not begin with it.
  static std::string ExtractRelativePath(const std::string& filePath, const std::string& basePath);
  // The canonical form of `path` (combined with `basePath` when that is not
  // empty); see the source for the exact rules.
  static std::string CompressRelativePath(const std::string& basePath, const std::string& path);
  static std::string CompressRelativePath(const std::string& path);

  // The path to open for a value that a project uses as a file or folder
  // path. Projects written on Windows separate folders with "\": every "\"
  // is a folder separator here ("%PROJECTDIR%\out\a.txt" names a.txt in the
  // folder out). Stored values keep the form they were written in; only the
  // path that is opened is converted, by every action that takes a path.
  static std::string LocalPath(const std::string& path);

  // --- helpers shared by the file routines ----------------------------------
  // True when the text is a Windows-form path: it holds a backslash or starts
  // with a drive ("X:").
  static bool IsWindowsFormPath(std::string_view path);
  // `dir` + separator + `name`, with exactly one separator between them.
  static std::string Combine(const std::string& dir, const std::string& name);
  // The text with one trailing separator ensured / removed.
  static std::string IncludeTrailingSeparator(const std::string& dir);
  static std::string ExcludeTrailingSeparator(const std::string& dir);
  // Creates a folder with all missing parents (made with `mode`, less the
  // creation mask); true when it exists after.
  static bool ForceDirectories(const std::string& dir, unsigned mode = 0777);
  // The process's current folder.
  static std::string GetCurrentDir();
};

}  // namespace Kestro::Core
