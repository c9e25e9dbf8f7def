// Export Log to File: writes the run history of the current run, or of one
// of its action lists or actions, to a file as XML, HTML or text while the
// run goes on. The application instance does the export; this action chooses
// what to export and with which options.
#pragma once

#include <atomic>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"
#include "RTL/Kestro.RTL.TypeInfo.h"

namespace Kestro::Core {

// What an Export Log action exports.
enum class TExportFragment : uint8_t { expFull = 0, expActionList = 1, expAction = 2 };
KS_ENUM_INFO(TExportFragment, "expFull", "expActionList", "expAction")

class TCustomExportLogAction : public TQXAction {
  KS_REFLECT(TCustomExportLogAction)

 public:
  // Format, columns, style and theme start from the log options page.
  TCustomExportLogAction();

  static std::string GetActionKeywords() { return "Report"; }
  std::string GetQuickHelpFilename() override { return "ExportLog.html"; }
  int32_t GetHelpTopicID() override { return 1340; }
  std::string GetFormattedDescription() override;
  void GetHiddenProperties(TStringList& props) override;
  void Loaded() override;
  void AfterConstruction() override;
  // Also ends the export's wait for its output (a named pipe nobody reads,
  // a socket that takes nothing): the export then fails.
  void TerminateAction() override;

  // The export options of the properties, without the XML root.
  TQXLogExportOptions ExportOptions() const;

  std::string OutputFile;
  TExportFormat ExportFormat = TExportFormat::efXML;
  bool IncludeOutput = false;
  bool ErrorActionsOnly = false;
  bool IncludeActionType = false;
  bool IncludeActionStartTime = false;
  bool IncludeActionEndTime = false;
  bool IncludeActionRunTime = false;
  bool IncludeHiddenActions = false;
  bool IncludeSummary = false;
  bool IncludeHeading = false;
  bool IncludeLineNumbers = false;
  bool IncludeSearch = false;
  TStringList OtherParameters;
  std::string TemplateFile;
  TExportFragment ExportFragment = TExportFragment::expFull;
  std::string ActionListID;
  std::string FragmentActionID;
  bool RecursiveActions = true;
  bool NoHeaderForFragment = false;
  bool ExportFromRoot = false;
  bool ExportFromParentTarget = false;
  TLogExportHTMLStyle HTMLStyle = TLogExportHTMLStyle::Flat;
  TLogExportHtmlTheme HTMLTheme = TLogExportHtmlTheme::Dark;

  // Older files name the fragment's action "ActionID"; it is read, never
  // written.
  std::string GetActionIDProperty() const { return FragmentActionID; }
  void SetActionIDProperty(const std::string& value) { FragmentActionID = value; }

 protected:
  bool Execute() override;
  bool Validate(const TRef<IQXActionValidationError>& error) override;

 private:
  bool Export(const std::string& outputFile, const std::string& templateFile);

  // Set by a terminate: the export's waits for its output end.
  std::atomic<bool> FOutputWaitEnded{false};
};

class TExportLogAction : public TCustomExportLogAction {
  KS_REFLECT(TExportLogAction)

 public:
  static std::string GetActionName() { return "Export Log to File"; }
};

namespace Actions::ExportLog {
void RegisterActions();
}  // namespace Actions::ExportLog

}  // namespace Kestro::Core
