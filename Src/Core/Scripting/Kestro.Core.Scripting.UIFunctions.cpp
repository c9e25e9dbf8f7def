/*
 * Prepares file and folder pickers, passes them to callbacks installed by the host and turns the
 * answer into text for the caller. The callbacks live in one guarded process-wide slot. Each
 * picker first takes a copy of them and returns false, leaving the output string alone, when the
 * one it needs is empty. The action variants only supply the action as expander and then call the
 * plain ones.
 */
#include "Core/Scripting/Kestro.Core.Scripting.UIFunctions.h"


#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetVariableAction.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

namespace {

TGuardedValue<TScriptHostHooks>& Hooks() {
  static TGuardedValue<TScriptHostHooks> hooks;
  return hooks;
}

// The text expanded through the expander, when there is one; an expansion
// that fails leaves the text as it was.
std::string Expanded(const TRef<IStringExpand>& expander, const std::string& text) {
  if (!expander) return text;
  try {
    return expander->ExpandString(text, /*raiseExceptions=*/false);
  } catch (const std::exception&) {
    // The picker still opens, at the unexpanded name.
    return text;
  }
}

// The filter's pieces between "|".
std::vector<std::string> FilterPieces(const std::string& filter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Gives one piece more than there are bars and keeps empty ones: "a||b" gives "a", "" and "b".
  // Dropping them would shift the alternation of description and pattern that CompleteFileName
  // counts on.
  for (;;) {
    size_t bar = filter.find('|', start);
    pieces.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return pieces;
    start = bar + 1;
  }
}

}  // namespace

void SetScriptHostHooks(TScriptHostHooks hooks) { Hooks().Set(std::move(hooks)); }

TScriptHostHooks ScriptHostHooks() { return Hooks().Get(); }

std::string TUIFunctions::DefaultExtFromFilter(const std::string& filter) {
  std::string pattern = "*.*";
  if (filter.find('|') != std::string::npos) {
    std::string bars = filter;
    // Splitting at ";" too isolates the first pattern of a group: "Text|*.txt;*.log" gives "Text",
    // "*.txt" and "*.log", so piece 1 leads to "txt".
    for (char& c : bars)
      if (c == ';') c = '|';
    std::vector<std::string> pieces = FilterPieces(bars);
    pattern = pieces.size() > 1 ? pieces[1] : std::string();
  }
  std::string ext = SetVariableText::ExtractFileExt(pattern);
  // The extension comes with its dot, which is cut here. The empty case is kept apart because
  // substr(1) throws on an empty string.
  return ext.empty() ? ext : ext.substr(1);
}

std::string TUIFunctions::CompleteFileName(const std::string& fileName, const std::string& filter,
                                           int32_t filterIndex) {
  // A name ending in "." has no extension either.
  const std::string ext = SetVariableText::ExtractFileExt(fileName);
  if (filter.empty() || (!ext.empty() && ext != ".")) return fileName;
  std::vector<std::string> pieces = FilterPieces(filter);
  // Pieces alternate description and pattern; the index is 1-based.
  const int64_t patternAt = int64_t{2} * filterIndex - 1;
  // With "Text|*.txt|Logs|*.log", index 2 gives position 3, and "report" becomes "report.log". An
  // index below 1 or past the last pair returns the name unchanged. The 64-bit product can't
  // overflow, however large the index.
  if (filterIndex < 1 || patternAt >= static_cast<int64_t>(pieces.size())) return fileName;
  std::string name = fileName;
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (char c : pieces[static_cast<size_t>(patternAt)])
    if (c != '*') name += c;
  return name;
}

bool TUIFunctions::BrowseForFile(const TRef<IStringExpand>& expander, const std::string& currentfileName,
                                 std::string& newfileName, const std::string& filter, const std::string& title,
                                 const std::string& defaultExt, const TOpenOptions& OpenOptions,
                                 const TOpenOptionsEx& OpenOptionsEx, int32_t HelpContext) {
  TScriptHostHooks hooks = ScriptHostHooks();
  if (!hooks.BrowseForFileMethod) return false;
  TFileDialogRequest request;
  const std::string name = Expanded(expander, currentfileName);
  // An existing folder is kept whole as the place to open in; splitting it could turn its last
  // part into a preset file name.
  if (!name.empty() && TPathUtils::DirectoryExists(name)) {
    request.InitialDir = name;
  } else {
    request.InitialDir = SetVariableText::ExtractFilePath(name);
    request.FileName = SetVariableText::ExtractFileName(name);
  }
  request.Filter = filter;
  request.Title = title;
  request.DefaultExt = defaultExt.empty() ? DefaultExtFromFilter(filter) : defaultExt;
  request.Options = OpenOptions;
  request.OptionsEx = OpenOptionsEx;
  request.HelpContext = HelpContext;
  TFileDialogAnswer answer;
  // A confirmed answer without files counts as cancelled, which also guarantees that front() below
  // has an element.
  if (!hooks.BrowseForFileMethod(request, answer) || answer.Files.empty()) return false;
  // The option asked for decides the form, not the number of files. Names are joined with CR LF,
  // none after the last, and are not completed from the filter.
  if (OpenOptions.Contains(TOpenOption::ofAllowMultiSelect)) {
    std::string all;
    for (size_t i = 0; i < answer.Files.size(); ++i) all += (i ? "\r\n" : "") + answer.Files[i];
    newfileName = all;
  } else {
    newfileName = CompleteFileName(answer.Files.front(), filter, answer.FilterIndex);
  }
  return true;
}

bool TUIFunctions::BrowseForDirectory(const TRef<IStringExpand>& expander, const std::string& currentDir,
                                      std::string& newDir, const std::string& title) {
  TScriptHostHooks hooks = ScriptHostHooks();
  if (!hooks.BrowseForDirectoryMethod) return false;
  // The hook writes into a local string, so whatever it leaves there on cancel does not reach
  // `newDir`.
  std::string chosen;
  if (!hooks.BrowseForDirectoryMethod(title, Expanded(expander, currentDir), chosen)) return false;
  newDir = chosen;
  return true;
}

bool TUIFunctions::ActionBrowseForFile(const TRef<IQXAction>& action, const std::string& currentfileName,
                                       std::string& newfileName, const std::string& filter, const std::string& title,
                                       const std::string& defaultExt, const TOpenOptions& OpenOptions,
                                       const TOpenOptionsEx& OpenOptionsEx, int32_t HelpContext) {
  // A null action means a null expander, so the preset name is used unexpanded.
  return BrowseForFile(action ? action.As<IStringExpand>() : nullptr, currentfileName, newfileName, filter, title,
                       defaultExt, OpenOptions, OpenOptionsEx, HelpContext);
}

bool TUIFunctions::ActionBrowseForDirectory(const TRef<IQXAction>& action, const std::string& currentDir,
                                            std::string& newDir, const std::string& title) {
  return BrowseForDirectory(action ? action.As<IStringExpand>() : nullptr, currentDir, newDir, title);
}

}  // namespace Kestro::Core
