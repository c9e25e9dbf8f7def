/*
 * Publishes the log page's properties, moves its values between memory and an options store, and
 * gives other code access to the live page. LoadOptions fills the fields from a reader and works
 * out an export theme and style where the store has none; SaveOptions writes the same keys back.
 * The extra XML list travels in two text forms, tab-delimited for storage and line-based for
 * edits. Loading and saving hold FPageLock and call the list's text methods, which take it again,
 * so the lock has to be recursive.
 */
#include "Core/Options/Kestro.Core.Options.Logging.h"

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

using L = TQXLogOptions;

// The strings below are published property names, separate from the keys in the options file:
// DefLogExportHtmlTheme is stored as DefExportHtmlTheme, DefLogExportHtmlStyle as
// DefExportHtmlStyle and OtherXMLOptions as IncludeOtherXMLOptions. Renaming one side leaves the
// other as it was.
KS_BEGIN_CLASS(TQXLogOptions, TQXOptionsObject)
  c.Interfaces<IQXLogOptions>();
  c.Property("ConfirmClearLogFile", &L::GetConfirmClearLogFile, &L::SetConfirmClearLogFile);
  c.Property("ConfirmDeleteRunLog", &L::GetConfirmDeleteRunLog, &L::SetConfirmDeleteRunLog);
  c.Property("IncludeActionOutput", &L::GetIncludeActionOutput, &L::SetIncludeActionOutput);
  c.Property("OnlyIncludeErrorAction", &L::GetOnlyIncludeErrorAction, &L::SetOnlyIncludeErrorAction);
  c.Property("LogHistoryCount", &L::GetLogHistoryCount, &L::SetLogHistoryCount);
  c.Property("DefExportFormat", &L::GetDefExportFormat, &L::SetDefExportFormat);
  c.Property("DefLogExportHtmlTheme", &L::GetDefLogExportHtmlTheme, &L::SetDefLogExportHtmlTheme);
  c.Property("DefLogExportHtmlStyle", &L::GetDefLogExportHtmlStyle, &L::SetDefLogExportHtmlStyle);
  c.Property("DefaultHTMLExportTemplate", &L::GetDefaultHTMLExportTemplate, &L::SetDefaultHTMLExportTemplate);
  c.Property("IncludeActionRunTime", &L::GetIncludeActionRunTime, &L::SetIncludeActionRunTime);
  c.Property("IncludeActionStartTime", &L::GetIncludeActionStartTime, &L::SetIncludeActionStartTime);
  c.Property("IncludeActionEndTime", &L::GetIncludeActionEndTime, &L::SetIncludeActionEndTime);
  c.Property("IncludeActionType", &L::GetIncludeActionType, &L::SetIncludeActionType);
  c.Property("IncludeSummary", &L::GetIncludeSummary, &L::SetIncludeSummary);
  c.Property("IncludeHeading", &L::GetIncludeHeading, &L::SetIncludeHeading);
  c.Property("IncludeLineNumbers", &L::GetIncludeLineNumbers, &L::SetIncludeLineNumbers);
  c.Property("IncludeSearch", &L::GetIncludeSearch, &L::SetIncludeSearch);
  c.Property("OtherXMLOptions", &L::GetOtherXMLOptions, &L::SetOtherXMLOptions);
  c.Property("AutoCollapse", &L::GetAutoCollapse, &L::SetAutoCollapse);
  c.Property("LiveLogging", &L::GetLiveLogging, &L::SetLiveLogging);
  c.Property("ShowMessagesError", &L::GetShowMessagesError, &L::SetShowMessagesError);
  c.Property("ShowMessagesInfo", &L::GetShowMessagesInfo, &L::SetShowMessagesInfo);
  c.Property("ShowMessagesSuccess", &L::GetShowMessagesSuccess, &L::SetShowMessagesSuccess);
  c.Property("ShowMessagesWarning", &L::GetShowMessagesWarning, &L::SetShowMessagesWarning);
  c.Property("ShowMessageHierarchy", &L::GetShowMessageHierarchy, &L::SetShowMessageHierarchy);
  c.Property("ShowHiddenActions", &L::GetShowHiddenActions, &L::SetShowHiddenActions);
  c.Property("SwitchToLiveLoggingTabIfEnabled", &L::GetSwitchToLiveLoggingTabIfEnabled,
             &L::SetSwitchToLiveLoggingTabIfEnabled);
KS_END_CLASS

namespace {

// Both directions of the stored form depend on these two settings: with another delimiter, text
// saved earlier would split into different items on the next load.
void SetupDelimited(TStringList& list) {
  list.SetDelimiter('\t');
  list.SetQuoteChar('"');
}

}  // namespace

// Done at construction so that the list is ready before the first LoadOptions parses into it.
TQXLogOptions::TQXLogOptions() { SetupDelimited(FOtherXMLOptions); }

// Items Show=1 and Hide=2 come out as one string with a TAB between them, which
// SetOtherXMLOptionsText splits again.
std::string TQXLogOptions::GetOtherXMLOptionsText() const {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  return FOtherXMLOptions.DelimitedText();
}

// Leaves FModfied alone, since LoadOptions uses it to take in a value that is already stored.
void TQXLogOptions::SetOtherXMLOptionsText(const std::string& value) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  FOtherXMLOptions.SetDelimitedText(value);
}

// Builds one text from the items and leaves the comparison, the lock and the flag to
// AssignOtherXMLOptions. Items a and b become a, CR LF, b, CR LF.
void TQXLogOptions::SetOtherXMLOptions(const TStringList& value) {
  // A copy, because the line break settings changed below must not alter the caller's list.
  TStringList lines(value);
  lines.SetLineBreak("\r\n");
  lines.SetTrailingLineBreak(true);
  AssignOtherXMLOptions(lines.Text());
}

void TQXLogOptions::AssignOtherXMLOptions(const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  // Equal text returns before the flag is set, so assigning the same items again does not mark the
  // page as changed.
  if (FOtherXMLOptions.Text() == text) return;
  FOtherXMLOptions.SetText(text);
  FModfied = true;
}

// LoadOptions calls this with the page lock held, and the store takes its file lock inside, so the
// order is page first, file second. Code that needs both locks must keep that order to avoid a
// deadlock.
TLogExportHtmlTheme TQXLogOptions::HostTheme() {
  try {
    // A separate reader on the user's file, so the reader given to LoadOptions keeps its current
    // section for the reads that follow.
    TRef<IQXOptionsReader> reader = NewOptionsReader(ktUser);
    // A TQXOptionsStore raises on a read without a section. Passing true would erase the section
    // from the copy shared by the whole process.
    reader->SetKey("IDEDesignTime", false);
    // An absent Theme reads as 1 and gives Light; a stored 0 or 2 gives Dark.
    return reader->ReadInteger("Theme", 1) == 1 ? TLogExportHtmlTheme::Light : TLogExportHtmlTheme::Dark;
  } catch (...) {
    // A failure to open or read the user's file ends here, so it cannot stop the page from
    // loading.
    return TLogExportHtmlTheme::Light;
  }
}

void TQXLogOptions::LoadOptions(const TRef<IQXOptionsReader>& reader) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  TQXOptionsObject::LoadOptions(reader);
  FConfirmClearLogFile = reader->ReadBool("ConfirmClearLogFile", true);
  FConfirmDeleteRunLog = reader->ReadBool("ConfirmDeleteRunLog", true);
  FIncludeActionOutput = reader->ReadBool("IncludeActionOutput", true);
  FOnlyIncludeErrorAction = reader->ReadBool("OnlyIncludeErrorAction", false);
  FIncludeActionRunTime = reader->ReadBool("IncludeActionRunTime", true);
  FIncludeActionStartTime = reader->ReadBool("IncludeActionStartTime", true);
  FIncludeActionEndTime = reader->ReadBool("IncludeActionEndTime", true);
  FIncludeActionType = reader->ReadBool("IncludeActionType", true);
  FIncludeSummary = reader->ReadBool("IncludeSummary", true);
  FIncludeHeading = reader->ReadBool("IncludeHeading", true);
  FIncludeLineNumbers = reader->ReadBool("IncludeLineNumbers", true);
  FIncludeSearch = reader->ReadBool("IncludeSearch", true);
  // Goes through the text setter so that the stored string is split into items.
  SetOtherXMLOptionsText(reader->ReadString("IncludeOtherXMLOptions", ""));
  FLogHistoryCount = reader->ReadInteger("LogHistoryCount", 25);
  FLiveLogging = reader->ReadBool("LiveLogging", false);
  FAutoCollapse = reader->ReadBool("AutoCollapse", true);
  FShowMessagesError = reader->ReadBool("ShowMessagesError", true);
  FShowMessagesInfo = reader->ReadBool("ShowMessagesInfo", true);
  FShowMessagesSuccess = reader->ReadBool("ShowMessagesSuccess", true);
  FShowMessagesWarning = reader->ReadBool("ShowMessagesWarning", true);
  FShowMessageHierarchy = reader->ReadBool("ShowMessageHierarchy", true);
  FShowHiddenActions = reader->ReadBool("ShowHiddenActions", false);
  FSwitchToLiveLoggingTabIfEnabled = reader->ReadBool("SwitchToLiveLoggingTabIfEnabled", true);
  // Enums are stored as numbers, so renumbering an enum changes the meaning of files already
  // saved.
  FDefExportFormat = static_cast<TExportFormat>(reader->ReadInteger("DefExportFormat", 1));
  FDefExportHtmlTheme = static_cast<TLogExportHtmlTheme>(reader->ReadInteger("DefExportHtmlTheme", 2));
  // With no stored theme the default 2 is Unset and is replaced at once; a stored 0 or 1 skips
  // HostTheme. The next SaveOptions writes the resolved theme, so later loads no longer consult
  // the host.
  if (FDefExportHtmlTheme == TLogExportHtmlTheme::Unset) FDefExportHtmlTheme = HostTheme();
  FDefaultHTMLExportTemplate = reader->ReadString("DefaultHTMLExportTemplate", DefaultHTMLExportTemplate);
  // Has to follow the template's read, because the style's default depends on it.
  bool standard =
      FDefaultHTMLExportTemplate.empty() || SameTextAZ(FDefaultHTMLExportTemplate, DefaultHTMLExportTemplate);
  // Without a stored style, ConvertLogToHTML.xsl gives 0 and MyLog.xsl gives 2. A stored 1 is kept
  // in both cases.
  FDefExportHtmlStyle = static_cast<TLogExportHTMLStyle>(reader->ReadInteger("DefExportHtmlStyle", standard ? 0 : 2));
}

// The writer must already stand on a section: values go out before the base class is called, and a
// TQXOptionsStore without one raises. Each key must match its read in LoadOptions, or the next
// load would fall back to the default.
void TQXLogOptions::SaveOptions(const TRef<IQXOptionsWriter>& writer) {
  // Held throughout, so that no change made under this lock falls between two writes.
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  writer->WriteBool("ConfirmClearLogFile", FConfirmClearLogFile);
  writer->WriteBool("ConfirmDeleteRunLog", FConfirmDeleteRunLog);
  writer->WriteBool("IncludeActionOutput", FIncludeActionOutput);
  writer->WriteBool("OnlyIncludeErrorAction", FOnlyIncludeErrorAction);
  writer->WriteInteger("LogHistoryCount", FLogHistoryCount);
  writer->WriteInteger("DefExportFormat", static_cast<int32_t>(FDefExportFormat));
  writer->WriteInteger("DefExportHtmlTheme", static_cast<int32_t>(FDefExportHtmlTheme));
  writer->WriteInteger("DefExportHtmlStyle", static_cast<int32_t>(FDefExportHtmlStyle));
  writer->WriteString("DefaultHTMLExportTemplate", FDefaultHTMLExportTemplate);
  writer->WriteBool("IncludeActionRunTime", FIncludeActionRunTime);
  writer->WriteBool("IncludeActionStartTime", FIncludeActionStartTime);
  writer->WriteBool("IncludeActionEndTime", FIncludeActionEndTime);
  writer->WriteBool("IncludeActionType", FIncludeActionType);
  writer->WriteBool("IncludeSummary", FIncludeSummary);
  writer->WriteBool("IncludeHeading", FIncludeHeading);
  writer->WriteBool("IncludeLineNumbers", FIncludeLineNumbers);
  writer->WriteBool("IncludeSearch", FIncludeSearch);
  writer->WriteString("IncludeOtherXMLOptions", GetOtherXMLOptionsText());
  writer->WriteBool("AutoCollapse", FAutoCollapse);
  writer->WriteBool("LiveLogging", FLiveLogging);
  writer->WriteBool("ShowMessagesError", FShowMessagesError);
  writer->WriteBool("ShowMessagesInfo", FShowMessagesInfo);
  writer->WriteBool("ShowMessagesSuccess", FShowMessagesSuccess);
  writer->WriteBool("ShowMessagesWarning", FShowMessagesWarning);
  writer->WriteBool("ShowMessageHierarchy", FShowMessageHierarchy);
  writer->WriteBool("ShowHiddenActions", FShowHiddenActions);
  writer->WriteBool("SwitchToLiveLoggingTabIfEnabled", FSwitchToLiveLoggingTabIfEnabled);
  TQXOptionsObject::SaveOptions(writer);
}

void RegisterLogOptions() { OptionsService()->RegisterOptions(TQXOptionsObjectClass::Of<TQXLogOptions>(), "LOGOPT"); }

// Asks the service on each call and keeps no pointer here, so callers should test each result for
// null.
TRef<IQXLogOptions> LogOptions() {
  return OptionsService()->GetOptions(TQXLogOptions::GetCategory(), TQXLogOptions::GetName()).As<IQXLogOptions>();
}

}  // namespace Kestro::Core
