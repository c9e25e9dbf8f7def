// The global script functions: what every script can call without a
// prefix (file names, versions, INI files, programs, the clipboard, dialogs,
// enciphering, dates), the named constants scripts see, and the methods
// scripts may call on the current action.
//
// `RegisterScriptFunctions` (once, by the registration of the built-in
// actions) registers, in this order: the command-line builder's methods and
// constants; the action methods (SendLogMessage as a script procedure,
// ExpandExpression as a script function, then SetLogTitle, SetVariable,
// ChildActions, Parent, SendProgress, Sleep, Echo, SendIntegerMetric,
// SendStringMetric, EncryptString, DecryptString); this wrapper as a global
// wrapper; the constants (log formats, message-box buttons, icons, default
// buttons and results, tree scopes, file modes, tristate, message status).
//
// Functions that need the host's user interface go through the host hooks
// (Kestro.Core.Scripting.UIFunctions.h). `EncryptString` / `DecryptString`
// use the default algorithm with the built-in key, which only hides a text:
// stored projects rely on it. Scripts that need secrecy use the
// `_EncryptStringWithKey` / `_DecryptStringWithKey` forms with a key of
// their own.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

class TGlobalScriptFunctionsWrapper : public TGlobalWrapper {
  KS_REFLECT(TGlobalScriptFunctionsWrapper)
 public:
  // --- the host's user interface ---
  // The chosen folder, "" when cancelled (or without a host).
  std::string BrowseForDirectory(const std::string& CurrentDir, const std::string& Title);
  // The chosen file, "" when cancelled (or without a host).
  std::string BrowseForFile(const std::string& InitialFile, const std::string& Filter, const std::string& Title,
                            const std::string& DefaultExt);
  // The MR code of the button pressed.
  int32_t MessageBox(const std::string& Text, const std::string& Title, int32_t Style);
  // Text as a string in a box captioned "Runvale" with an OK button.
  void alert(const Variant& Text);
  void QXSetCaption(const std::string& value);
  void SetEstimatedProgressTotal(int32_t value);
  void SetBuildStatusMethod(const std::string& value);
  void SetBuildStatusMethodEx(const std::string& value, bool setColour, int32_t colour, bool setBold, bool isBold);
  void SaveProject();
  std::string GetClipBoardText();
  void CopyToClipBoard(const std::string& value);

  // --- system ---
  std::string GetErrorMessage(int32_t ErrorCode);
  void Sleep(int32_t milliseconds);
  // Not available on this platform: raises.
  void SetImpersonationLevel(const Variant& proxy);
  std::string NewGUIDString();

  // --- versions: the parts of "major.minor.release.build" ---
  std::string ExtractMajorVer(const std::string& value);
  std::string ExtractMinorVer(const std::string& value);
  std::string ExtractReleaseVer(const std::string& value);
  std::string ExtractBuildVer(const std::string& value);

  // --- INI files ---
  std::string GetValueFromIniFile(const std::string& AIniFile, const std::string& ASection, const std::string& AKey,
                                  const std::string& ADefault);
  void SetValueInIniFile(const std::string& AIniFile, const std::string& ASection, const std::string& AKey,
                         const std::string& AValue);

  // --- paths and files ---
  std::string ExpandRelativePath(const std::string& filePath, const std::string& directory);
  std::string ExtractRelativePath(const std::string& filePath, const std::string& basePath);
  std::string CanonicalizePath(const std::string& filePath);
  std::string CanonicalizePathWithBase(const std::string& basePath, const std::string& filePath);
  std::string ExtractFilePath(const std::string& FileName);
  std::string ExtractFileName(const std::string& FileName);
  std::string ExtractFileDrive(const std::string& FileName);
  std::string ExtractFileExt(const std::string& FileName);
  std::string ChangeFileExt(const std::string& FileName, const std::string& Extension);
  std::string IncludeTrailingPathDelimiter(const std::string& S);
  std::string ExcludeTrailingPathDelimiter(const std::string& S);
  std::string ExpandFileName(const std::string& FileName);
  // Linux maps no drives: the same as ExpandFileName.
  std::string ExpandUNCFileName(const std::string& FileName);
  bool FileExists(const std::string& FileName);
  std::string GetCurrentDir();
  bool SetCurrentDir(const std::string& Dir);
  // A strings object loaded with the file's lines; raises "File [name] not
  // found" for a missing file.
  Variant FileToStringsObject(const std::string& fileName);
  Variant CreateFileReader();

  // --- dates ---
  std::string QXFormatDateTime(const std::string& format, const Variant& value);
  Variant StrToDate(const std::string& strDate);
  Variant StrToDateTime(const std::string& strDate);

  // --- programs: the output lines joined with CR LF; raises "Error running
  // process, exit code: <n>" when the exit code is not 0 ---
  std::string ScriptRunProcess(const std::string& AppPath, const std::string& AppParams, bool HideWin,
                               bool MustWait, const std::string& startDir);
  std::string RunProcess(const std::string& AppPath, const std::string& AppParams, bool HideWin, bool MustWait,
                         const std::string& startDir);

  // --- enciphering ---
  std::string DecryptString(const std::string& Value);
  std::string EncryptString(const std::string& Value);
  // Scripts call these `_DecryptStringWithKey` and `_EncryptStringWithKey`.
  std::string DecryptStringWithKey(int32_t algorithm, const std::string& Value, const std::string& Key);
  std::string EncryptStringWithKey(int32_t algorithm, const std::string& Value, const std::string& Key);
};

// Registers everything scripts see of this unit (see above).
void RegisterScriptFunctions();

}  // namespace Kestro::Core
