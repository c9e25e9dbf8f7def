// The text and XML exports of a logged run (part of the history item unit).
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "Core/Logging/Kestro.Core.Logging.HistoryItem.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.System.h"
#include "Core/Utils/Kestro.Core.Utils.TextFileBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"

namespace Kestro::Core {

namespace {

const char* StatusText(int status) {
  switch (status) {
    case 3: return "Running";
    case 4:
    case 9: return "Skipped";
    case 6: return "Error";
    case 7: return "Error Ignored";
    default: return "Completed";
  }
}

const char* TagText(int tag) {
  switch (tag) {
    case 0: return "Information";
    case 1: return "Success";
    case 2: return "Warning";
    case 3: return "Error";
    case 4: return "Debug";
    default: return "Unknown";
  }
}

struct TLogRow {
  int64_t LogID = 0;
  std::string ActionID, OriginalActionID, ItemName, ActionName, ActionType;
  int32_t Instance = 0, LogType = 0, Status = 0;
  TDateTime StartTime = 0, EndTime = 0;
  bool EndTimeSet = false, Result = false, Hidden = false, HasChildErrors = false;
};

TLogRow ReadRow(TSqlQuery& q) {
  TLogRow r;
  r.LogID = q.Int(q.Column("LogID"));
  r.ActionID = q.Text(q.Column("ActionID"));
  r.OriginalActionID = q.Text(q.Column("OriginalActionID"));
  r.ItemName = q.Text(q.Column("ItemName"));
  r.ActionName = q.Text(q.Column("ActionName"));
  r.ActionType = q.Text(q.Column("ActionType"));
  r.Instance = static_cast<int32_t>(q.Int(q.Column("Instance")));
  r.LogType = static_cast<int32_t>(q.Int(q.Column("LogType")));
  r.Status = static_cast<int32_t>(q.Int(q.Column("Status")));
  r.StartTime = q.Date(q.Column("StartTime"));
  int endCol = q.Column("EndTime");
  r.EndTimeSet = !q.IsNull(endCol);
  r.EndTime = q.Date(endCol);
  r.Result = FinishedWithSuccess(q);
  r.Hidden = q.Bool(q.Column("Hidden"));
  r.HasChildErrors = q.Bool(q.Column("HasChildErrors"));
  return r;
}

// The value goes in as it stands, so text that may hold quotes or markup must pass through Esc
// first; the trailing space separates the next attribute.
std::string Attr(const std::string& name, const std::string& value) { return name + "=\"" + value + "\" "; }
std::string Esc(const std::string& text) { return EscapeForXML(text, /*escapeQuotes=*/true, /*asCData=*/false); }
std::string XmlDate(TDateTime value) { return FormatDateTime("yyyymmddhhnnss", value); }

// Whole hours, minutes and seconds of a span (hours are not limited to a day).
void SplitSpan(TDateTime span, int64_t& h, int64_t& m, int64_t& s) {
  // A TDateTime span counts days. It is rounded to whole seconds before it is split, so that the
  // three parts agree: 1.5 days is 129600 seconds, giving 36 hours, 0 minutes and 0 seconds.
  int64_t total = static_cast<int64_t>(std::llround(span * 86400.0));
  if (total < 0) total = 0;
  h = total / 3600;
  m = (total / 60) % 60;
  s = total % 60;
}

// Writes the log tree below given rows as indented text or nested XML. It keeps references to the
// database and the table names, so both must outlive it; the caller closes the output.
class TExportWriter {
 public:
  TExportWriter(TLogDatabase& db, const TLogTableNames& names, bool xml, TQXLogExportOptions options,
                TRef<IBufferedTextFileBuilder> out)
      : FDb(db), FNames(names), FXml(xml), FOptions(options), FOut(std::move(out)) {}

  // Goes down the tree depth first. Each id stands for a parent whose children are written, except
  // in the first call of an action export, where it names the row itself; the recursion passes
  // firstCall as false, so deeper rows are found by ParentID.
  void Walk(const std::vector<int64_t>& ids, int n, bool firstCall, bool actionLevel, bool recurse) {
    for (int64_t id : ids) {
      // The rows are read whole and the query ends with this block, so a deep tree does not keep
      // one open statement for each level.
      std::vector<TLogRow> rows;
      {
        const bool own = firstCall && actionLevel;
        TSqlQuery q(FDb, own ? "SELECT * FROM " + FNames.Log + " WHERE LogID = ?"
                             : "SELECT * FROM " + FNames.Log + " WHERE ParentID = ? ORDER BY LogID");
        q.Bind(1, id);
        while (q.Next()) rows.push_back(ReadRow(q));
      }
      if (rows.empty()) continue;
      const bool childErrorsFlag = rows.front().HasChildErrors;
      struct TEntry {
        const TLogRow* Row;
        bool HasText;
      };
      // Entries point into rows, which must therefore stay unchanged until the loop below is done.
      // An entry without text is not written, but its children are still visited.
      std::vector<TEntry> entries;
      for (const TLogRow& row : rows) {
        if (row.LogType == 2) {
          if (recurse) entries.push_back({&row, true});
          continue;
        }
        const bool errorLike = row.Status == 6 || row.Status == 7;
        bool suppressed = !Has(eoIncludeHiddedActions) && row.Hidden && !errorLike && !childErrorsFlag;
        if (Has(eoErrorActionsOnly) && !errorLike) suppressed = true;
        // With errors only, an action that did not fail is still entered, without text, because a
        // failed one may lie below it. An action dropped just for being hidden takes its whole
        // subtree with it.
        if (!suppressed) entries.push_back({&row, true});
        else if (Has(eoErrorActionsOnly)) entries.push_back({&row, false});
      }
      for (const TEntry& e : entries) {
        if (e.HasText) WriteEntry(*e.Row, n);
        if (e.HasText && Has(eoIncludeActionOutput) && e.Row->LogType != 2) WriteMessages(*e.Row, n);
        if (recurse) Walk({e.Row->LogID}, n + 2, false, actionLevel, recurse);
        // WriteEntry leaves the element open; it is closed after the messages and children, which
        // are thereby nested in it. An entry without text opened none, so it closes none.
        if (FXml && e.HasText) FOut->WriteLine(Indent(n + 2) + (e.Row->LogType == 2 ? "</actionlist>" : "</action>"));
      }
      FOut->Flush();
    }
  }

 private:
  bool Has(TQXLogExportOption o) const { return (FOptions & o) != 0; }
  // A negative count gives no indent; cast to size_t unclamped it would ask for a huge string.
  static std::string Indent(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

  // Writes the text line, or the XML opening tag alone, which Walk closes. Lists carry the start,
  // end and run time in any case, actions only as the options ask. A row without an end is
  // measured up to now.
  void WriteEntry(const TLogRow& row, int n) {
    const bool list = row.LogType == 2;
    if (!FXml) {
      FOut->WriteLine(FormatDateTime("[hh:nn:ss]", row.StartTime) + Indent(n + 2) +
                      (list ? "Action List : " + row.ItemName
                            : "Action : " + row.ItemName + " [" + StatusText(row.Status) + "]"));
      return;
    }
    const TDateTime end = row.EndTimeSet ? row.EndTime : Now();
    std::string tag = Indent(n + 2) + (list ? "<actionlist " : "<action ");
    tag += Attr("name", Esc(row.ItemName));
    if (!list) tag += Attr("actionname", Esc(row.ActionName));
    if (!list && Has(eoIncludeActionType)) tag += Attr("actiontype", Esc(row.ActionType));
    tag += Attr("datetime", XmlDate(DateOf(row.StartTime)));
    if (list || Has(eoIncludeActionStartTime)) tag += Attr("starttime", XmlDate(row.StartTime));
    if (list || Has(eoIncludeActionEndTime)) tag += Attr("endtime", XmlDate(end));
    if (list || Has(eoIncludeActionRunTime)) tag += Attr("runtime", XmlDate(end - row.StartTime));
    if (!list) {
      tag += Attr("status", std::to_string(row.Status));
      tag += Attr("statusText", StatusText(row.Status));
      tag += Attr("actionid", Esc(row.ActionID));
      tag += Attr("originalactionid", Esc(row.OriginalActionID));
    }
    tag += Attr("instanceid", Esc(row.ActionID) + std::to_string(row.Instance));
    tag += Attr("result", row.Result ? "1" : "0");
    tag += Attr("childerrors", row.HasChildErrors ? "1" : "0");
    FOut->WriteLine(tag + ">");
  }

  // Writes the messages of one row. Texts that start with @STARTGROUP@ or @ENDGROUP are group
  // markers: in XML they open and close a messagegroup element, in text the marker is cut off and
  // the rest is written like a message.
  void WriteMessages(const TLogRow& row, int n) {
    TSqlQuery q(FDb, "SELECT Message, Tag FROM " + FNames.Messages + " WHERE ParentID = ? ORDER BY MessageID");
    q.Bind(1, row.LogID);
    if (!FXml) {
      while (q.Next()) {
        std::string text = q.Text(0);
        // The marker has 12 characters and the two after it go as well, so a text of 14 or fewer
        // ends up empty and is skipped.
        if (text.rfind("@STARTGROUP@", 0) == 0) text.erase(0, std::min<size_t>(14, text.size()));
        else if (text.rfind("@ENDGROUP", 0) == 0) text.erase(0, 9);
        if (text.empty()) continue;
        size_t start = 0;
        // The loop runs one step past the last character so that the last line is written too. In
        // "a", CR, LF, "b" the CR at 1 writes "a" and steps over the LF, start becomes 3, and i =
        // 4 writes "b".
        for (size_t i = 0; i <= text.size(); ++i) {
          if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            FOut->WriteLine(Indent(n + 12) + text.substr(start, i - start));
            if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
          }
        }
      }
      return;
    }
    // The column of the enclosing element: with n = 0 it starts at 2, a message or a group is
    // written at 4, and a message in that group at 6.
    int indent = n + 2;
    bool open = false;
    int textsInOpen = 0;
    // Counts the open messagegroup elements. An end marker without a start writes no closing tag,
    // and groups still open after the last message are closed there, so that the tags balance.
    int groups = 0;
    // Must run before each group marker and after the last message, since a message element may
    // not reach across a group's tags. A single text is closed on its own line; after several, the
    // closing tags get lines of their own.
    auto closeMessage = [&] {
      if (!open) return;
      if (textsInOpen == 1) FOut->WriteLine("]]></message>");
      else {
        FOut->WriteLine("]]>");
        FOut->WriteLine(Indent(indent) + "</message>");
      }
      open = false;
      textsInOpen = 0;
      indent -= 2;
    };
    while (q.Next()) {
      const std::string text = q.Text(0);
      const int tag = static_cast<int>(q.Int(1));
      if (text.rfind("@STARTGROUP@", 0) == 0) {
        closeMessage();
        indent += 2;
        const std::string name = text.size() > 14 ? text.substr(14) : std::string();
        FOut->WriteLine(Indent(indent) + "<messagegroup " + Attr("title", Esc(name)) +
                        Attr("status", std::to_string(tag)) + Attr("statusText", TagText(tag)) + " " +
                        Attr("id", TSystemUtils::NewGUIDString()) + ">");
        ++groups;
      } else if (text.rfind("@ENDGROUP", 0) == 0) {
        closeMessage();
        if (groups > 0) {
          FOut->WriteLine(Indent(indent) + "</messagegroup>");
          --groups;
        }
        indent -= 2;
      } else {
        // Consecutive messages share one element. It carries the status of the first; a later one
        // adds just its text, after a line break.
        if (!open) {
          indent += 2;
          FOut->Write(Indent(indent) + "<message " + Attr("status", std::to_string(tag)) +
                      Attr("statusText", TagText(tag)) + " ><![CDATA[");
          open = true;
        } else {
          FOut->Write("\r\n");
        }
        FOut->Write(EscapeForXML(text, false, /*asCData=*/true));
        ++textsInOpen;
      }
    }
    closeMessage();
    while (groups-- > 0) FOut->WriteLine(Indent(indent) + "</messagegroup>");
  }

  TLogDatabase& FDb;
  const TLogTableNames& FNames;
  bool FXml;
  TQXLogExportOptions FOptions;
  TRef<IBufferedTextFileBuilder> FOut;
};

// mkstemp makes the file, for this user alone, and writes the chosen name over the X's in templ.
// The empty file stays after the close, holding the name, and the caller must remove it when it is
// not wanted.
std::string NewTemporaryFileName(const std::string& prefix) {
  std::string templ = TPathUtils::IncludeTrailingSeparator(TPathUtils::GetTemporaryPath()) + prefix + "XXXXXX";
  int fd = mkstemp(templ.data());
  if (fd < 0) throw Exception("Unable to create a temporary file in " + TPathUtils::GetTemporaryPath());
  ::close(fd);
  return templ;
}

}  // namespace

bool TQXBuildHistoryItem::ExportBuildLog(TExportFormat exportFormat, const std::string&, const std::string& logTitle,
                                         const std::string& projectFileName, std::string& outputFileName,
                                         TQXLogExportOptions options) {
  return Export(exportFormat, logTitle, projectFileName, {}, {}, true, outputFileName, options);
}

bool TQXBuildHistoryItem::ExportBuildLogTarget(TExportFormat exportFormat, const std::string&,
                                               const std::string& logTitle, const std::string& projectFileName,
                                               const std::string& targetID, std::string& outputFileName,
                                               TQXLogExportOptions options) {
  return Export(exportFormat, logTitle, projectFileName, targetID, {}, true, outputFileName, options);
}

bool TQXBuildHistoryItem::ExportBuildLogAction(TExportFormat exportFormat, const std::string&,
                                               const std::string& logTitle, const std::string& projectFileName,
                                               const std::string& actionID, bool recurse,
                                               std::string& outputFileName, TQXLogExportOptions options) {
  return Export(exportFormat, logTitle, projectFileName, {}, actionID, recurse, outputFileName, options);
}

// Settles the output file, finds the starting rows, and lets TExportWriter walk down from them
// between header and footer. Should a target and an action ID both be given, the target wins.
bool TQXBuildHistoryItem::Export(TExportFormat format, const std::string& logTitle, const std::string& projectFileName,
                                 const std::string& targetID, const std::string& actionID, bool recurse,
                                 std::string& outputFileName, TQXLogExportOptions options) {
  if (format == TExportFormat::efHTML) throw EArgumentOutOfRangeException("HTML not supported at this level!");
  if (format != TExportFormat::efXML && format != TExportFormat::efText)
    throw EArgumentOutOfRangeException("Unexpected export format at this level!");
  const bool xml = format == TExportFormat::efXML;
  // Raises on a closed log before a temporary file is made or the output touched.
  TLogDatabase& db = Db();
  // A temporary file made here for the caller goes again when the export
  // fails.
  struct TRemoveUnlessKept {
    // Null unless the name was made here, so a file the caller named is not removed. Being
    // declared before the output, this object is destroyed after it.
    const std::string* File;
    bool Keep = false;
    ~TRemoveUnlessKept() {
      if (File && !Keep) ::unlink(File->c_str());
    }
  } madeHere{xml && outputFileName.empty() ? &outputFileName : nullptr};
  if (madeHere.File) outputFileName = NewTemporaryFileName("QX");
  {
    // Only a file is replaced: a folder of that name (even an empty one)
    // stays, and the export fails.
    std::error_code ec;
    if (std::filesystem::is_directory(outputFileName, ec))
      throw Exception("Unable to export the build history to " + outputFileName + ": it is a folder");
  }
  const TDateTime end = FRow.EndTime == 0 ? Now() : FRow.EndTime;
  const TDateTime runTime = end - FRow.StartTime;

  // Holds one ID for each matching row. When nothing matches it stays empty, and at most the
  // header and footer are written.
  std::vector<int64_t> start;
  bool actionLevel = false;
  if (!targetID.empty()) {
    // Walk selects by ParentID. XML therefore starts at the list's parent, so that the list gets
    // its own element; text starts at the list and writes only what lies below it.
    TSqlQuery q(db, std::string("SELECT ") + (xml ? "ParentID" : "LogID") + " FROM " + FNames.Log +
                        " WHERE BuildID = ? AND ActionID = ? AND LogType = 2");
    q.BindAll(FRow.BuildID, LogGuidText(targetID));
    while (q.Next()) start.push_back(q.Int(0));
  } else if (!actionID.empty()) {
    TSqlQuery q(db, "SELECT LogID FROM " + FNames.Log + " WHERE BuildID = ? AND ActionID = ? AND LogType = 3");
    q.BindAll(FRow.BuildID, LogGuidText(actionID));
    while (q.Next()) start.push_back(q.Int(0));
    // Makes the first Walk fetch the action's own row by LogID instead of its children.
    actionLevel = true;
  } else {
    start.push_back(FRow.LogID);
  }

  // The export replaces the file only once it is written whole: a failure
  // (a full disk, a file-size limit) leaves the old file, or none.
  TRef<IBufferedTextFileBuilder> out = CreateReplacingTextFileBuilder(outputFileName, 131072, TEncoding::UTF8());
  int64_t h, m, s;
  SplitSpan(runTime, h, m, s);
  // The option also governs the header and footer of the text export. Without it the XML has no
  // enclosing root element.
  if (options & eoIncludeXMLRoot) {
    if (xml) {
      out->WriteLine("<?xml version = \"1.0\" encoding=\"UTF-8\"?>");
      char elapsed[64];
      // Each part has at least two digits: 36 hours give 36h00m00s, and 100 hours keep all three
      // digits.
      std::snprintf(elapsed, sizeof elapsed, "%.2lldh%.2lldm%.2llds", static_cast<long long>(h),
                    static_cast<long long>(m), static_cast<long long>(s));
      std::string root = "<qx6log " + Attr("computerName", Esc(TSystemUtils::GetComputerName())) +
                         Attr("ipAddress", Esc(TSystemUtils::GetIPAddress())) +
                         Attr("datetime", XmlDate(DateOf(FRow.StartTime))) + Attr("starttime", XmlDate(FRow.StartTime)) +
                         Attr("endtime", XmlDate(end)) + Attr("runtime", XmlDate(runTime)) +
                         Attr("elapsedtime", elapsed) + Attr("result", FRow.Result ? "1" : "0") +
                         Attr("filename", Esc(projectFileName));
      root += "projectname=\"" + Esc(logTitle.empty() ? FRow.BuildTitle : logTitle) + "\">";
      out->WriteLine(root);
    } else {
      out->WriteLine("Runvale Project : " + projectFileName);
      out->WriteLine("Start Time : " + FormatDateTime(FormatSettings().ShortDateFormat, FRow.StartTime) + " " +
                     FormatDateTime(FormatSettings().ShortTimeFormat, FRow.StartTime));
    }
  }
  TExportWriter writer(db, FNames, xml, options, out);
  writer.Walk(start, 0, true, actionLevel, recurse);
  if (options & eoIncludeXMLRoot) {
    if (xml) out->WriteLine("</qx6log>");
    else {
      out->WriteLine("");
      out->WriteLine(Format("Elapsed Time : %d hrs, %d min, %d sec.", {static_cast<int64_t>(h), static_cast<int64_t>(m),
                                                                      static_cast<int64_t>(s)}));
    }
  }
  // Keep is set after the close, so that an error raised while closing still removes the temporary
  // file.
  out->Close();
  madeHere.Keep = true;
  return true;
}

}  // namespace Kestro::Core
