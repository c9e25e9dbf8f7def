// What scripts need of the host program's user interface, and the file and
// folder pickers that scripts and property pages use.
//
// Host hooks: a host program with a user interface assigns the hooks it can
// serve (`SetScriptHostHooks`, before runs start); a run without a host (the
// command line, a service) leaves them empty. What the global script
// functions do without a hook:
//   caption, status and progress functions: nothing;
//   SaveProject, GetClipBoardText, CopyToClipBoard, MessageBox, alert: raise
//     "This function is not available when running from the command line."
//     (an unattended run must never wait on a box nobody can answer);
//   BrowseForFile, BrowseForDirectory: answer "cancelled".
//
// `TUIFunctions` prepares a picker (expansion of the preset name, the
// initial folder, the default extension from the filter), asks the host's
// hook, and completes a typed name with the chosen filter's extension.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "RTL/Kestro.RTL.TypeInfo.h"

namespace Kestro::Core {

// Options of the open-file dialog.
enum class TOpenOption : uint8_t {
  ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate, ofAllowMultiSelect,
  ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt, ofShareAware, ofNoReadOnlyReturn,
  ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames, ofOldStyleDialog, ofNoDereferenceLinks,
  ofEnableIncludeNotify, ofEnableSizing, ofDontAddToRecent, ofForceShowHidden
};
using TOpenOptions = TSet<TOpenOption>;
enum class TOpenOptionEx : uint8_t { ofExNoPlacesBar };
using TOpenOptionsEx = TSet<TOpenOptionEx>;

// The options of a picker that the caller does not choose.
inline const TOpenOptions cDefaultOpenOptions{TOpenOption::ofHideReadOnly, TOpenOption::ofEnableSizing};

// What the host's open-file dialog is asked to show.
struct TFileDialogRequest {
  std::string FileName;    // the preset file name (no folder)
  std::string InitialDir;  // the folder the dialog opens in
  std::string Filter;      // "description|pattern|description|pattern..."
  std::string Title;
  std::string DefaultExt;  // without the dot; "" for none
  TOpenOptions Options;
  TOpenOptionsEx OptionsEx;
  int32_t HelpContext = 0;
};

// What the host's open-file dialog answers when the user confirms.
struct TFileDialogAnswer {
  std::vector<std::string> Files;  // one, or several with ofAllowMultiSelect
  int32_t FilterIndex = 1;         // 1-based, into the filter's pairs
};

struct TScriptHostHooks {
  std::function<void(const std::string& value)> SetCaptionMethod;
  std::function<void(const std::string& value)> QXCopyToClipBoardMethod;
  std::function<std::string()> QXGetClipBoardTextMethod;
  std::function<void()> SaveProjectFromScriptMethod;
  std::function<void(int32_t value)> SetEstimatedProgressTotalMethod;
  std::function<void(const std::string& value)> SetBuildStatusMethod;
  std::function<void(const std::string& value, bool setColour, uint32_t colour, bool setBold, bool isBold)>
      SetBuildStatusMethodEx;
  // A message box with a style of the MB constants; answers the MR code of
  // the button pressed.
  std::function<int32_t(const std::string& text, const std::string& title, int32_t style)> MessageBoxMethod;
  // True when the user confirmed.
  std::function<bool(const TFileDialogRequest& request, TFileDialogAnswer& answer)> BrowseForFileMethod;
  // A folder picker that opens at `folder`; true and `chosen` when the user
  // confirmed.
  std::function<bool(const std::string& title, const std::string& folder, std::string& chosen)>
      BrowseForDirectoryMethod;
};

// Replaces the hooks (thread-safe); an empty hook is unassigned.
void SetScriptHostHooks(TScriptHostHooks hooks);
// A copy of the current hooks (thread-safe).
TScriptHostHooks ScriptHostHooks();

// The error of a function that needs the interactive host.
inline constexpr const char* cNeedsInteractiveHost =
    "This function is not available when running from the command line.";

class TUIFunctions {
 public:
  TUIFunctions() = delete;
  // `expander` may be null; expansion errors are not raised. On cancel (or
  // without a host) `newfileName` is left as it was.
  static bool BrowseForFile(const TRef<IStringExpand>& expander, const std::string& currentfileName,
                            std::string& newfileName, const std::string& filter, const std::string& title,
                            const std::string& defaultExt, const TOpenOptions& OpenOptions,
                            const TOpenOptionsEx& OpenOptionsEx, int32_t HelpContext);
  static bool BrowseForDirectory(const TRef<IStringExpand>& expander, const std::string& currentDir,
                                 std::string& newDir, const std::string& title);
  // The same with the action's own expansion.
  static bool ActionBrowseForFile(const TRef<IQXAction>& action, const std::string& currentfileName,
                                  std::string& newfileName, const std::string& filter, const std::string& title,
                                  const std::string& defaultExt, const TOpenOptions& OpenOptions,
                                  const TOpenOptionsEx& OpenOptionsEx, int32_t HelpContext);
  static bool ActionBrowseForDirectory(const TRef<IQXAction>& action, const std::string& currentDir,
                                       std::string& newDir, const std::string& title);

  // The default extension a filter gives (without the dot): its first
  // pattern's extension; ";" counts as "|"; "*" for a filter without "|".
  static std::string DefaultExtFromFilter(const std::string& filter);
  // A chosen name without an extension gets the extension of the chosen
  // filter's pattern (its text without "*"), a trailing "." dropped first.
  static std::string CompleteFileName(const std::string& fileName, const std::string& filter, int32_t filterIndex);
};

}  // namespace Kestro::Core
