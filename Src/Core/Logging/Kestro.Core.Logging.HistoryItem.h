// One logged run read back from its log file: the run's summary, the queries
// over its log tree, and its text and XML exports. Items share the open
// file's connection; once the archive closes the file, every query raises
// EDatabaseError "Log file is closed".
#pragma once

#include <string>
#include <vector>

#include "Core/Logging/Kestro.Core.Logging.TableGenerator.h"

namespace Kestro::Core {

class TQXLogItem : public TInterfacedObject, public IQXLogItem {
 public:
  TQXLogItem(std::string actionID, std::string logTitle, std::string actionType, TQXActionStatus status,
             int32_t logID, int32_t parentLogID, int32_t instance, TDateTime startTime, TDateTime endTime,
             bool result, bool hasChildActions, bool hasMessages, TLogItemType logItemType);
  std::string GetLogTitle() override { return FLogTitle; }
  TDateTime GetStartTime() override { return FStartTime; }
  TDateTime GetEndTime() override { return FEndTime; }
  TDateTime GetRunTime() override { return FEndTime - FStartTime; }
  std::string GetActionID() override { return FActionID; }
  int32_t GetInstance() override { return FInstance; }
  bool GetResult() override { return FResult; }
  int32_t GetLogID() override { return FLogID; }
  TQXActionStatus GetStatus() override { return FStatus; }
  bool GetHasChildActions() override { return FHasChildActions; }
  bool GetHasMessages() override { return FHasMessages; }
  std::string GetActionType() override { return FActionType; }
  TLogItemType GetLogItemType() override { return FLogItemType; }
  int32_t GetParentLogID() override { return FParentLogID; }

 private:
  std::string FActionID;
  TDateTime FEndTime;
  int32_t FInstance;
  std::string FLogTitle;
  bool FResult;
  TDateTime FStartTime;
  int32_t FLogID;
  int32_t FParentLogID;
  TQXActionStatus FStatus;
  bool FHasChildActions;
  bool FHasMessages;
  std::string FActionType;
  TLogItemType FLogItemType;
};

class TQXLogItemCollection : public TInterfacedObject, public IQXLogItemCollection {
 public:
  void AddLogItem(const TRef<IQXLogItem>& item) { FLogItems.push_back(item); }
  int32_t GetCount() override { return static_cast<int32_t>(FLogItems.size()); }
  TRef<IQXLogItem> GetLogItem(int32_t index) override { return FLogItems.at(static_cast<size_t>(index)); }
  void* GetImplementation() override { return this; }

 private:
  std::vector<TRef<IQXLogItem>> FLogItems;  // in insertion order
};

class TQXLogMessageItem : public TInterfacedObject, public IQXLogMessageItem {
 public:
  TQXLogMessageItem(std::string text, TStatusTag statusTag) : FText(std::move(text)), FStatusTag(statusTag) {}
  std::string GetText() override { return FText; }
  TStatusTag GetStatusTag() override { return FStatusTag; }

 private:
  std::string FText;
  TStatusTag FStatusTag;
};

class TQXLogMessagesCollection : public TInterfacedObject, public IQXLogMessagesCollection {
 public:
  void AddLogMessageItem(const TRef<IQXLogMessageItem>& item) { FMessageItems.push_back(item); }
  int32_t GetCount() override { return static_cast<int32_t>(FMessageItems.size()); }
  TRef<IQXLogMessageItem> GetLogMessageItem(int32_t index) override {
    return FMessageItems.at(static_cast<size_t>(index));
  }
  void* GetImplementation() override { return this; }

 private:
  std::vector<TRef<IQXLogMessageItem>> FMessageItems;
};

// The run-history row of one run.
struct TBuildHistoryRow {
  std::string BuildID;
  int32_t LogID = 0;
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;  // 0 while the run has no end
  bool Result = false;
  std::string BuildTitle;
  bool Deleted = false;
  int32_t ErrorActions = 0, IgnoredActions = 0, SkippedActions = 0, SuccessfulActions = 0, TotalActions = 0;
};

// The result of the run or node at the query's current row: what has no end
// time (still running, or cut short by a crash) has not succeeded, whatever
// its stored result says (earlier files stored success at the start).
bool FinishedWithSuccess(TSqlQuery& q);

// Reads the run-history row at the query's current row (a "SELECT *").
TBuildHistoryRow ReadBuildHistoryRow(TSqlQuery& q);

class TQXBuildHistoryItem : public TInterfacedObject, public IQXBuildHistoryItemPrivate {
 public:
  // Loads the run's row; raises "Invalid record count loading history item.
  // BuildID:<id> RecordCount: <n>" unless exactly one row is there.
  TQXBuildHistoryItem(const std::string& buildID, TLogDatabaseRef db, TLogTableNames names);
  // From a row already read.
  TQXBuildHistoryItem(TBuildHistoryRow row, TLogDatabaseRef db, TLogTableNames names);

  std::string GetBuildTitle() override { return FRow.BuildTitle; }
  TDateTime GetStartTime() override { return FRow.StartTime; }
  TDateTime GetEndTime() override { return FRow.EndTime; }
  TDateTime GetRunTime() override;
  std::string GetBuildID() override { return FRow.BuildID; }
  bool GetResult() override { return FRow.Result; }
  int32_t GetLogID() override { return FRow.LogID; }
  bool GetDeleted() override { return FRow.Deleted; }
  int32_t GetTotalActions() override { return FRow.TotalActions; }
  int32_t GetErrorActions() override { return FRow.ErrorActions; }
  int32_t GetSuccessfulActions() override { return FRow.SuccessfulActions; }
  int32_t GetSkippedActions() override { return FRow.SkippedActions; }
  int32_t GetIgnoredErrors() override { return FRow.IgnoredActions; }

  TRef<IQXLogItemCollection> GetLogItems(int32_t parentLogID, bool includeHidden) override;
  TRef<IQXLogItem> GetLogItem(int32_t logID) override;
  TRef<IQXLogMessagesCollection> GetMessagesForLogItem(int32_t logID) override;
  TRef<IQXLogItemCollection> GetLastErrorAction() override { return GetActionsInError(1); }
  TRef<IQXLogItemCollection> GetActionsInError(int32_t limit) override;
  TRef<IQXLogItemCollection> GetIgnoredActionsInError() override;
  TRef<IQXLogItemCollection> FindActionsWithDescription(const std::string& searchText) override;
  TRef<IQXLogItemCollection> GetLogsForAction(const std::string& actionID) override;
  bool ExportBuildLog(TExportFormat exportFormat, const std::string& buildID, const std::string& logTitle,
                      const std::string& projectFileName, std::string& outputFileName,
                      TQXLogExportOptions options) override;
  bool ExportBuildLogTarget(TExportFormat exportFormat, const std::string& buildID, const std::string& logTitle,
                            const std::string& projectFileName, const std::string& targetID,
                            std::string& outputFileName, TQXLogExportOptions options) override;
  bool ExportBuildLogAction(TExportFormat exportFormat, const std::string& buildID, const std::string& logTitle,
                            const std::string& projectFileName, const std::string& actionID, bool recurse,
                            std::string& outputFileName, TQXLogExportOptions options) override;

 private:
  // The open connection, or EDatabaseError "Log file is closed".
  TLogDatabase& Db();
  // Runs a node query (parameters bound by `bind`); null when no row.
  template <class BindFn>
  TRef<IQXLogItemCollection> GetLogActions(const std::string& sql, BindFn bind);
  bool Export(TExportFormat format, const std::string& logTitle, const std::string& projectFileName,
              const std::string& targetID, const std::string& actionID, bool recurse, std::string& outputFileName,
              TQXLogExportOptions options);

  TLogDatabaseRef FDataBase;
  TLogTableNames FNames;
  TBuildHistoryRow FRow;
};

// A node from the query's current row (a "SELECT *" of the log-item table).
TRef<IQXLogItem> ReadLogItem(TSqlQuery& q);

}  // namespace Kestro::Core
