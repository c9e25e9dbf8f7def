/*
 * Reads one logged run back from the history database. An item is built from a BuildID or from a
 * row already read, and keeps that row with the database and the table names. The run time comes
 * from the kept row, while log items and messages are queried anew on each call, through Db, which
 * raises once the log is closed. Queries for log items go through GetLogActions, which turns rows
 * into items with ReadLogItem.
 */
#include "Core/Logging/Kestro.Core.Logging.HistoryItem.h"

namespace Kestro::Core {

TQXLogItem::TQXLogItem(std::string actionID, std::string logTitle, std::string actionType, TQXActionStatus status,
                       int32_t logID, int32_t parentLogID, int32_t instance, TDateTime startTime, TDateTime endTime,
                       bool result, bool hasChildActions, bool hasMessages, TLogItemType logItemType)
    : FActionID(std::move(actionID)),
      FEndTime(endTime),
      FInstance(instance),
      FLogTitle(std::move(logTitle)),
      FResult(result),
      FStartTime(startTime),
      FLogID(logID),
      FParentLogID(parentLogID),
      FStatus(status),
      FHasChildActions(hasChildActions),
      FHasMessages(hasMessages),
      FActionType(std::move(actionType)),
      FLogItemType(logItemType) {}

// A row without an end time is no success, whatever its Result says, so an unfinished run or
// action is not shown as passed.
bool FinishedWithSuccess(TSqlQuery& q) {
  return q.Bool(q.Column("Result")) && !q.IsNull(q.Column("EndTime"));
}

TRef<IQXLogItem> ReadLogItem(TSqlQuery& q) {
  auto col = [&](const char* name) { return q.Column(name); };
  const int type = static_cast<int>(q.Int(col("LogType")));
  // The two flags are fixed, not looked up: hasChildActions false and hasMessages true tell
  // nothing about the row. Log types other than 2 become plain actions.
  return MakeInterface<IQXLogItem, TQXLogItem>(
      q.Text(col("ActionID")), q.Text(col("ItemName")), q.Text(col("ActionType")),
      static_cast<TQXActionStatus>(q.Int(col("Status"))), static_cast<int32_t>(q.Int(col("LogID"))),
      static_cast<int32_t>(q.Int(col("ParentID"))), static_cast<int32_t>(q.Int(col("Instance"))),
      q.Date(col("StartTime")), q.Date(col("EndTime")), FinishedWithSuccess(q), /*hasChildActions=*/false,
      /*hasMessages=*/true, type == 2 ? TLogItemType::liActionList : TLogItemType::liAction);
}

TBuildHistoryRow ReadBuildHistoryRow(TSqlQuery& q) {
  TBuildHistoryRow r;
  auto col = [&](const char* name) { return q.Column(name); };
  r.BuildID = q.Text(col("BuildID"));
  r.LogID = static_cast<int32_t>(q.Int(col("LogID")));
  r.StartTime = q.Date(col("StartTime"));
  r.EndTime = q.Date(col("EndTime"));
  r.Result = FinishedWithSuccess(q);
  r.BuildTitle = q.Text(col("BuildTitle"));
  r.Deleted = q.Bool(col("Deleted"));
  r.ErrorActions = static_cast<int32_t>(q.Int(col("ErrorActions")));
  r.IgnoredActions = static_cast<int32_t>(q.Int(col("IgnoredActions")));
  r.SkippedActions = static_cast<int32_t>(q.Int(col("SkippedActions")));
  r.SuccessfulActions = static_cast<int32_t>(q.Int(col("SuccessfulActions")));
  r.TotalActions = static_cast<int32_t>(q.Int(col("TotalActions")));
  return r;
}

TQXBuildHistoryItem::TQXBuildHistoryItem(const std::string& buildID, TLogDatabaseRef db, TLogTableNames names)
    : FDataBase(std::move(db)), FNames(std::move(names)) {
  const std::string id = LogGuidText(buildID);
  TSqlQuery q(Db(), "SELECT * FROM " + FNames.History + " WHERE BuildID = ?");
  q.Bind(1, id);
  int count = 0;
  // Goes on past the first row so that duplicates are counted: both no row and several rows raise,
  // with the count in the message.
  while (q.Next()) {
    if (++count == 1) FRow = ReadBuildHistoryRow(q);
  }
  if (count != 1)
    throw Exception("Invalid record count loading history item. BuildID:" + buildID +
                    " RecordCount: " + std::to_string(count));
}

TQXBuildHistoryItem::TQXBuildHistoryItem(TBuildHistoryRow row, TLogDatabaseRef db, TLogTableNames names)
    : FDataBase(std::move(db)), FNames(std::move(names)), FRow(std::move(row)) {}

TLogDatabase& TQXBuildHistoryItem::Db() {
  if (!FDataBase || !FDataBase->IsOpen()) throw EDatabaseError("Log file is closed");
  return *FDataBase;
}

TDateTime TQXBuildHistoryItem::GetRunTime() {
  // An end time of 0 stands for a run without an end: it is measured to now, so the answer, in
  // days, grows from call to call.
  TDateTime end = FRow.EndTime == 0 ? Now() : FRow.EndTime;
  return end - FRow.StartTime;
}

template <class BindFn>
TRef<IQXLogItemCollection> TQXBuildHistoryItem::GetLogActions(const std::string& sql, BindFn bind) {
  TSqlQuery q(Db(), sql);
  bind(q);
  TRef<TQXLogItemCollection> result;
  while (q.Next()) {
    // Made with the first row, so callers get a null reference, not an empty collection, when
    // nothing matches.
    if (!result) result = MakeObject<TQXLogItemCollection>();
    result->AddLogItem(ReadLogItem(q));
  }
  return TRef<IQXLogItemCollection>(result);
}

TRef<IQXLogItemCollection> TQXBuildHistoryItem::GetLogItems(int32_t parentLogID, bool includeHidden) {
  Assert(parentLogID > 0, "ParentLogID must be above 0");
  std::string sql = "SELECT * FROM " + FNames.Log + " WHERE ParentID = ? AND BuildID = ? AND LogType <> 1";
  // Rows with status 6 or 7 come through even when hidden, and a NULL in Hidden counts as visible.
  if (!includeHidden) sql += " AND ((Hidden = 0) OR (Hidden IS NULL) OR (Status = 7) OR (Status = 6))";
  sql += " ORDER BY LogID";
  return GetLogActions(sql, [&](TSqlQuery& q) { q.BindAll(parentLogID, FRow.BuildID); });
}

TRef<IQXLogItem> TQXBuildHistoryItem::GetLogItem(int32_t logID) {
  TRef<IQXLogItemCollection> items =
      GetLogActions("SELECT * FROM " + FNames.Log + " WHERE LogID = ?", [&](TSqlQuery& q) { q.Bind(1, logID); });
  if (!items || items->GetCount() != 1) return {};
  return items->GetLogItem(0);
}

TRef<IQXLogItemCollection> TQXBuildHistoryItem::GetActionsInError(int32_t limit) {
  std::string sql = "SELECT * FROM " + FNames.Log +
                    " WHERE BuildID = ? AND Result = 0 AND LogType > 2 AND Status <> 4 AND Status <> 9 ORDER BY LogID";
  // Only a limit of 1 turns the order round. With errors at LogID 5, 9 and 12, a limit of 1 gives
  // 12, the latest, a limit of 2 gives 5 and 9, and 0 or less gives all three.
  if (limit <= 0) sql += " ASC";
  else if (limit == 1) sql += " DESC LIMIT 1";
  else sql += " ASC LIMIT ?";
  return GetLogActions(sql, [&](TSqlQuery& q) {
    q.Bind(1, FRow.BuildID);
    if (limit > 1) q.Bind(2, limit);
  });
}

TRef<IQXLogItemCollection> TQXBuildHistoryItem::GetIgnoredActionsInError() {
  return GetLogActions("SELECT * FROM " + FNames.Log + " WHERE BuildID = ? AND Status = 7 AND LogType > 2 ORDER BY LogID ASC",
                       [&](TSqlQuery& q) { q.Bind(1, FRow.BuildID); });
}

TRef<IQXLogItemCollection> TQXBuildHistoryItem::GetLogsForAction(const std::string& actionID) {
  return GetLogActions(
      "SELECT * FROM " + FNames.Log + " WHERE BuildID = ? AND LogType > 2 AND ActionID = ? ORDER BY LogID ASC",
      [&](TSqlQuery& q) { q.BindAll(FRow.BuildID, LogGuidText(actionID)); });
}

// Answers an empty collection, not null, for an item without messages. Lines cut from one message
// share its tag.
TRef<IQXLogMessagesCollection> TQXBuildHistoryItem::GetMessagesForLogItem(int32_t logID) {
  TRef<TQXLogMessagesCollection> result = MakeObject<TQXLogMessagesCollection>();
  TSqlQuery q(Db(), "SELECT Message, Tag FROM " + FNames.Messages + " WHERE ParentID = ? ORDER BY MessageID");
  q.Bind(1, logID);
  while (q.Next()) {
    const std::string text = q.Text(0);
    const TStatusTag tag = static_cast<TStatusTag>(q.Int(1));
    // One item per line; CR, LF and CR LF each end a line.
    size_t start = 0;
    // Stepping one past the end takes the last line too: "a" followed by LF gives "a" and an empty
    // item, and an empty message gives one empty item.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
        result->AddLogMessageItem(MakeInterface<IQXLogMessageItem, TQXLogMessageItem>(text.substr(start, i - start), tag));
        if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
      }
    }
  }
  return TRef<IQXLogMessagesCollection>(result);
}

TRef<IQXLogItemCollection> TQXBuildHistoryItem::FindActionsWithDescription(const std::string& searchText) {
  std::string text = searchText;
  enum { Both, NamesOnly, MessagesOnly } mode = Both;
  // Only the searched text is folded, and only A to Z, so a prefix must be given here in lower
  // case. What follows the prefix is not trimmed: a space after the colon is searched for.
  auto startsWithNoCase = [&](const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (startsWithNoCase("action:")) {
    mode = NamesOnly;
    text.erase(0, 7);
  } else if (startsWithNoCase("message:")) {
    mode = MessagesOnly;
    text.erase(0, 8);
  }
  // The pattern is bound as a value: only the LIKE wildcards need escaping
  // (with 0x7F, which escapes itself too).
  std::string pattern = "%";
  // With E for 0x7F, a search for 50% becomes %50E%%. An empty search gives %%, which fits any
  // text.
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\x7F') pattern += '\x7F';
    pattern += c;
  }
  pattern += '%';
  const std::string like = " LIKE kestro_lower(?) ESCAPE char(127)";
  const std::string byName = "SELECT LogID FROM " + FNames.Log +
                             " WHERE BuildID = ? AND LogType > 2 AND kestro_lower(ItemName)" + like;
  const std::string byMessage = "SELECT L.LogID FROM " + FNames.Messages + " m, " + FNames.Log +
                                " L WHERE m.ParentID = L.LogID AND L.BuildID = ? AND kestro_lower(m.Message)" + like;
  std::string ids;
  if (mode == NamesOnly) ids = byName;
  else if (mode == MessagesOnly) ids = byMessage;
  else ids = byMessage + " UNION " + byName;
  // An action found by its name and by several messages still comes back once, because IN only
  // tests each log row against the found IDs.
  const std::string sql = "SELECT * FROM " + FNames.Log + " WHERE LogID IN (" + ids + ") ORDER BY LogID";
  return GetLogActions(sql, [&](TSqlQuery& q) {
    q.BindAll(FRow.BuildID, pattern);
    // The union holds the message query first, then the name query. Each takes the BuildID and the
    // pattern in that order, so the same two values are bound again as 3 and 4.
    if (mode == Both) q.Bind(3, FRow.BuildID).Bind(4, pattern);
  });
}

}  // namespace Kestro::Core
