// The options page of run logs ("Logging", section "Runvale\Logging", in
// the machine-wide file): how the host shows a log and what a log export
// contains by default. New export-log actions and the log transformer take
// their defaults from it through LogOptions.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

// The names stand in the order of the numbers that LoadOptions uses as defaults: format 1 is
// efHTML, theme 2 is Unset, style 0 is Flat and style 2 is Custom. The options file holds these
// numbers, so existing values must keep their places and a new one belongs at the end.
KS_ENUM_INFO(TExportFormat, "efXML", "efHTML", "efText")
KS_ENUM_INFO(TLogExportHtmlTheme, "Dark", "Light", "Unset")
KS_ENUM_INFO(TLogExportHTMLStyle, "Flat", "Tree", "Custom")

class IQXLogOptions : public virtual IInterface {
 public:
  // LogOptions hands the page out in this form, so an option that its callers need has to be
  // declared here as well as in TQXLogOptions.
  KS_INTERFACE(IQXLogOptions, "{BBE1D952-4CD2-454B-B32F-5AD15629E9A0}")
  virtual void SetLogHistoryCount(int32_t value) = 0;
  virtual int32_t GetLogHistoryCount() = 0;
  virtual void SetConfirmDeleteRunLog(bool value) = 0;
  virtual bool GetConfirmDeleteRunLog() = 0;
  virtual void SetConfirmClearLogFile(bool value) = 0;
  virtual bool GetConfirmClearLogFile() = 0;
  virtual void SetIncludeActionOutput(bool value) = 0;
  virtual bool GetIncludeActionOutput() = 0;
  virtual void SetOnlyIncludeErrorAction(bool value) = 0;
  virtual bool GetOnlyIncludeErrorAction() = 0;
  virtual TExportFormat GetDefExportFormat() = 0;
  virtual void SetDefExportFormat(TExportFormat value) = 0;
  // LoadOptions replaces Unset with the host's theme, so after a load this does not answer Unset
  // unless a setter has put it back.
  virtual TLogExportHtmlTheme GetDefLogExportHtmlTheme() = 0;
  virtual void SetDefLogExportHtmlTheme(TLogExportHtmlTheme value) = 0;
  // A stored style is returned whatever the template is; the template matters only when
  // LoadOptions finds no style in the file.
  virtual TLogExportHTMLStyle GetDefLogExportHtmlStyle() = 0;
  virtual void SetDefLogExportHtmlStyle(TLogExportHTMLStyle value) = 0;
  virtual bool GetIncludeActionEndTime() = 0;
  virtual bool GetIncludeActionRunTime() = 0;
  virtual bool GetIncludeActionStartTime() = 0;
  virtual bool GetIncludeActionType() = 0;
  virtual bool GetIncludeHeading() = 0;
  virtual bool GetIncludeSummary() = 0;
  // The list itself, owned by the page.
  virtual TStringList& GetOtherXMLOptions() = 0;
  virtual bool GetIncludeLineNumbers() = 0;
  virtual bool GetIncludeSearch() = 0;
  virtual void SetIncludeActionEndTime(bool value) = 0;
  virtual void SetIncludeActionRunTime(bool value) = 0;
  virtual void SetIncludeActionStartTime(bool value) = 0;
  virtual void SetIncludeActionType(bool value) = 0;
  virtual void SetIncludeHeading(bool value) = 0;
  virtual void SetIncludeSummary(bool value) = 0;
  virtual void SetIncludeLineNumbers(bool value) = 0;
  virtual void SetIncludeSearch(bool value) = 0;
  // Replaces the items when the list's text (lines joined by CR LF) differs.
  virtual void SetOtherXMLOptions(const TStringList& value) = 0;
  // An empty name is possible and counts as the default stylesheet when LoadOptions chooses a
  // style.
  virtual std::string GetDefaultHTMLExportTemplate() = 0;
  virtual void SetDefaultHTMLExportTemplate(const std::string& value) = 0;
  // The lasting form of the switch. SetLiveLoggingForThisRun changes the same value without
  // marking the page as modified.
  virtual void SetLiveLogging(bool value) = 0;
  virtual bool GetLiveLogging() = 0;
  virtual bool GetAutoCollapse() = 0;
  virtual void SetAutoCollapse(bool value) = 0;
  virtual bool GetShowMessagesError() = 0;
  virtual bool GetShowMessagesInfo() = 0;
  virtual bool GetShowMessagesSuccess() = 0;
  virtual bool GetShowMessagesWarning() = 0;
  virtual void SetShowMessagesError(bool value) = 0;
  virtual void SetShowMessagesInfo(bool value) = 0;
  virtual void SetShowMessagesSuccess(bool value) = 0;
  virtual void SetShowMessagesWarning(bool value) = 0;
  virtual void SetShowHiddenActions(bool value) = 0;
  virtual void SetShowMessageHierarchy(bool value) = 0;
  virtual bool GetShowHiddenActions() = 0;
  virtual bool GetShowMessageHierarchy() = 0;
  virtual bool GetSwitchToLiveLoggingTabIfEnabled() = 0;
  virtual void SetSwitchToLiveLoggingTabIfEnabled(bool value) = 0;
  // Sets live logging for this process only: the page stays unmodified.
  virtual void SetLiveLoggingForThisRun(bool value) = 0;
};

// Holds the values behind IQXLogOptions: LoadOptions fills the fields, the accessors read and
// change them, and SaveOptions writes them out. A new option needs a field, an accessor pair here
// and in the interface, a read in LoadOptions, a write under the same key in SaveOptions and a
// Property line in the class block of the .cpp. Without the write, a changed value would be gone
// after the next load.
class TQXLogOptions : public TQXOptionsObject, public IQXLogOptions {
  KS_REFLECT(TQXLogOptions)
 public:
  // Serves three places that must agree: the field's initial value, the default for an absent key,
  // and the comparison in LoadOptions that decides between Flat and Custom.
  static constexpr const char* DefaultHTMLExportTemplate = "ConvertLogToHTML.xsl";

  TQXLogOptions();
  // Static because LogOptions needs the name and the category before it has a page. The virtual
  // forms below return the same strings, so the lookup and the page's own answer stay in step.
  static std::string GetName() { return "Logging"; }
  static std::string GetCategory() { return "Runvale"; }
  std::string GetOptionsName() override { return GetName(); }
  std::string GetOptionsCategory() override { return GetCategory(); }
  // The section in the options file, with a single backslash once compiled. It is written out in
  // full rather than built from GetCategory and GetName, so renaming either of those does not move
  // the stored values.
  std::string GetOptionKey() override { return "Runvale\\Logging"; }
  // Reads every key; an unset theme follows the host's theme (section
  // "IDEDesignTime", "Theme" 1 = light, else dark; light when that cannot
  // be read); the style defaults to Flat for the default stylesheet (or
  // none) and to Custom for any other.
  void LoadOptions(const TRef<IQXOptionsReader>& reader) override;
  // Writes every field, not just the changed ones, so defaults that LoadOptions filled in become
  // stored values too.
  void SaveOptions(const TRef<IQXOptionsWriter>& writer) override;

  // Plain values go through SetOption and GetOption instead of touching the field, which keeps
  // locking in one place. Both accessors of a pair must name the same field: most fields are bool,
  // so the compiler would not notice a mix-up.
  void SetLogHistoryCount(int32_t value) override { SetOption(FLogHistoryCount, value); }
  int32_t GetLogHistoryCount() override { return GetOption(FLogHistoryCount); }
  void SetConfirmDeleteRunLog(bool value) override { SetOption(FConfirmDeleteRunLog, value); }
  bool GetConfirmDeleteRunLog() override { return GetOption(FConfirmDeleteRunLog); }
  void SetConfirmClearLogFile(bool value) override { SetOption(FConfirmClearLogFile, value); }
  bool GetConfirmClearLogFile() override { return GetOption(FConfirmClearLogFile); }
  void SetIncludeActionOutput(bool value) override { SetOption(FIncludeActionOutput, value); }
  bool GetIncludeActionOutput() override { return GetOption(FIncludeActionOutput); }
  void SetOnlyIncludeErrorAction(bool value) override { SetOption(FOnlyIncludeErrorAction, value); }
  bool GetOnlyIncludeErrorAction() override { return GetOption(FOnlyIncludeErrorAction); }
  TExportFormat GetDefExportFormat() override { return GetOption(FDefExportFormat); }
  void SetDefExportFormat(TExportFormat value) override { SetOption(FDefExportFormat, value); }
  TLogExportHtmlTheme GetDefLogExportHtmlTheme() override { return GetOption(FDefExportHtmlTheme); }
  // Passing Unset is the way back to the host's theme: SaveOptions stores it as it is, and the
  // next LoadOptions resolves it anew.
  void SetDefLogExportHtmlTheme(TLogExportHtmlTheme value) override { SetOption(FDefExportHtmlTheme, value); }
  TLogExportHTMLStyle GetDefLogExportHtmlStyle() override { return GetOption(FDefExportHtmlStyle); }
  void SetDefLogExportHtmlStyle(TLogExportHTMLStyle value) override { SetOption(FDefExportHtmlStyle, value); }
  bool GetIncludeActionEndTime() override { return GetOption(FIncludeActionEndTime); }
  bool GetIncludeActionRunTime() override { return GetOption(FIncludeActionRunTime); }
  bool GetIncludeActionStartTime() override { return GetOption(FIncludeActionStartTime); }
  bool GetIncludeActionType() override { return GetOption(FIncludeActionType); }
  bool GetIncludeHeading() override { return GetOption(FIncludeHeading); }
  bool GetIncludeSummary() override { return GetOption(FIncludeSummary); }
  // The page's own list, handed out as is: unlike the other values it is not
  // read under the page's lock.
  TStringList& GetOtherXMLOptions() override { return FOtherXMLOptions; }
  bool GetIncludeLineNumbers() override { return GetOption(FIncludeLineNumbers); }
  bool GetIncludeSearch() override { return GetOption(FIncludeSearch); }
  void SetIncludeActionEndTime(bool value) override { SetOption(FIncludeActionEndTime, value); }
  void SetIncludeActionRunTime(bool value) override { SetOption(FIncludeActionRunTime, value); }
  void SetIncludeActionStartTime(bool value) override { SetOption(FIncludeActionStartTime, value); }
  void SetIncludeActionType(bool value) override { SetOption(FIncludeActionType, value); }
  void SetIncludeHeading(bool value) override { SetOption(FIncludeHeading, value); }
  void SetIncludeSummary(bool value) override { SetOption(FIncludeSummary, value); }
  void SetIncludeLineNumbers(bool value) override { SetOption(FIncludeLineNumbers, value); }
  void SetIncludeSearch(bool value) override { SetOption(FIncludeSearch, value); }
  // Edits that are to be saved should come through here or AssignOtherXMLOptions, which set
  // FModfied. A change made directly in the list from GetOtherXMLOptions does not pass through
  // that code.
  void SetOtherXMLOptions(const TStringList& value) override;
  // The same from the list's text form (lines separated by line breaks).
  void AssignOtherXMLOptions(const std::string& text);
  std::string GetDefaultHTMLExportTemplate() override { return GetOption(FDefaultHTMLExportTemplate); }
  // Changes the template alone. The export style keeps its value, so a caller that switches from
  // the default stylesheet to its own has to set the style as well.
  void SetDefaultHTMLExportTemplate(const std::string& value) override {
    SetOption(FDefaultHTMLExportTemplate, value);
  }
  void SetLiveLogging(bool value) override { SetOption(FLiveLogging, value); }
  bool GetLiveLogging() override { return GetOption(FLiveLogging); }
  bool GetAutoCollapse() override { return GetOption(FAutoCollapse); }
  void SetAutoCollapse(bool value) override { SetOption(FAutoCollapse, value); }
  bool GetShowMessagesError() override { return GetOption(FShowMessagesError); }
  bool GetShowMessagesInfo() override { return GetOption(FShowMessagesInfo); }
  bool GetShowMessagesSuccess() override { return GetOption(FShowMessagesSuccess); }
  bool GetShowMessagesWarning() override { return GetOption(FShowMessagesWarning); }
  void SetShowMessagesError(bool value) override { SetOption(FShowMessagesError, value); }
  void SetShowMessagesInfo(bool value) override { SetOption(FShowMessagesInfo, value); }
  void SetShowMessagesSuccess(bool value) override { SetOption(FShowMessagesSuccess, value); }
  void SetShowMessagesWarning(bool value) override { SetOption(FShowMessagesWarning, value); }
  void SetShowHiddenActions(bool value) override { SetOption(FShowHiddenActions, value); }
  void SetShowMessageHierarchy(bool value) override { SetOption(FShowMessageHierarchy, value); }
  bool GetShowHiddenActions() override { return GetOption(FShowHiddenActions); }
  bool GetShowMessageHierarchy() override { return GetOption(FShowMessageHierarchy); }
  bool GetSwitchToLiveLoggingTabIfEnabled() override { return GetOption(FSwitchToLiveLoggingTabIfEnabled); }
  void SetSwitchToLiveLoggingTabIfEnabled(bool value) override { SetOption(FSwitchToLiveLoggingTabIfEnabled, value); }
  // GuardedSet receives just the lock, the field and the value, so the write is guarded but
  // FModfied is not involved.
  void SetLiveLoggingForThisRun(bool value) override { GuardedSet(FPageLock, FLiveLogging, value); }

  // The list's stored form: TAB-delimited, double-quoted where needed.
  std::string GetOtherXMLOptionsText() const;
  // Meant for text that is already stored: it replaces the items without comparing them and
  // without setting FModfied.
  void SetOtherXMLOptionsText(const std::string& value);

 private:
  // The initialisers describe a page that has not been loaded yet. LoadOptions assigns every field
  // below, and for an absent key it uses the default written in its own read call, not the value
  // here.
  bool FConfirmClearLogFile = true;
  bool FConfirmDeleteRunLog = true;
  bool FIncludeActionOutput = true;
  bool FOnlyIncludeErrorAction = false;
  // LoadOptions also falls back to 25 when the key is absent.
  int32_t FLogHistoryCount = 25;
  // Matches the number 1 that LoadOptions uses for an absent key.
  TExportFormat FDefExportFormat = TExportFormat::efHTML;
  // Holds only until the first load, because the host's theme is not consulted during
  // construction. A file without the key then gives Light if the host's Theme is 1 or absent, and
  // Dark for any other number.
  TLogExportHtmlTheme FDefExportHtmlTheme = TLogExportHtmlTheme::Dark;
  // Fits the initial template below: LoadOptions derives Flat for the default stylesheet too.
  TLogExportHTMLStyle FDefExportHtmlStyle = TLogExportHTMLStyle::Flat;
  std::string FDefaultHTMLExportTemplate = DefaultHTMLExportTemplate;
  bool FIncludeActionRunTime = true;
  bool FIncludeActionStartTime = false;
  bool FIncludeActionEndTime = false;
  bool FIncludeActionType = false;
  bool FIncludeSummary = true;
  bool FIncludeHeading = true;
  bool FIncludeLineNumbers = true;
  bool FIncludeSearch = true;
  // Keeps its items in memory as separate strings; the constructor sets the delimiter and quote
  // used when they are turned into the stored form and back.
  TStringList FOtherXMLOptions;
  bool FAutoCollapse = true;
  // One field serves both the lasting setter and the one for this run, so GetLiveLogging reports
  // whichever wrote last, and a new LoadOptions replaces either.
  bool FLiveLogging = false;
  bool FShowMessagesError = false;
  bool FShowMessagesInfo = false;
  bool FShowMessagesSuccess = false;
  bool FShowMessagesWarning = false;
  bool FShowMessageHierarchy = false;
  bool FShowHiddenActions = false;
  bool FSwitchToLiveLoggingTabIfEnabled = true;

  // Uses no state of the page and always answers Light or Dark, never Unset, so LoadOptions can
  // store the result without a further check.
  static TLogExportHtmlTheme HostTheme();
};

// Registers the page with the image "LOGOPT".
void RegisterLogOptions();
// The live page; null when missing or when it does not offer IQXLogOptions.
TRef<IQXLogOptions> LogOptions();

}  // namespace Kestro::Core
