// One open run-history file: opening, creating and upgrading it, writing the
// run log row by row, the queries about past runs, statistics, deletion of
// old runs and packing. Not thread-safe: the archive service calls it only
// under its own lock (history items it hands out take the connection's lock).
//
// Writes go into one transaction per run, committed when more than 2000 ms
// have passed since the last commit, at the end of a run, and on request.
// The run's row and summary row are committed before that transaction opens,
// so a run cut short by a crash reads back as a run without an end.
//
// Only one process writes a file at a time: a lock file "<file>.rv5lck"
// beside it is held (flock) while the file is open for writing.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stack>
#include <string>
#include <unordered_map>

#include "Core/Logging/Kestro.Core.Logging.Files.h"
#include "Core/Logging/Kestro.Core.Logging.IdCache.h"
#include "Core/Logging/Kestro.Core.Logging.TableGenerator.h"

namespace Kestro::Core {

class TQXLogArchiveDBImpl {
 public:
  // Opens or creates the file: a missing or empty file, or a database that
  // holds no table, is made anew under a name of its own and renamed into
  // place (MakeNewLogFile). Raises Exception with the texts
  // "Log files must have extension : .log5", "Error creating log file!",
  // "Log file is locked by another Runvale instance", "Unable to open log
  // file <base>\r\n<error>", "Unable to open table <base>\r\n<error>",
  // "Table does not exist" (a database with tables of others'), or an
  // upgrade's error; ELogFileLocked and
  // ELogFileRefused (Kestro.Core.Logging.Files.h) when the lock or the file
  // may not be used.
  TQXLogArchiveDBImpl(const std::string& fileName, bool readOnly, const TDBProgressCallback& progressCallback);
  ~TQXLogArchiveDBImpl();
  TQXLogArchiveDBImpl(const TQXLogArchiveDBImpl&) = delete;
  TQXLogArchiveDBImpl& operator=(const TQXLogArchiveDBImpl&) = delete;

  const std::string& FileName() const { return FFileName; }
  const TLogTableNames& Names() const { return FNames; }
  const TLogDatabaseRef& Database() const { return FDb; }

  // Queries.
  int32_t GetBuildCount();
  TRef<IQXBuildHistoryItem> GetBuildLogByBuildID(const std::string& buildID);
  void GetBuildIDs(bool alsoGetDeletedBuilds, TStringList& buildIDList, bool byDateDESC, bool cacheBuilds);
  TRef<IQXBuildHistoryItem> GetLatestBuildHistoryItem();
  int32_t GetActionCountOfLastGoodBuild();
  void GetBuildSuccessRatio(int32_t& goodBuilds, int32_t& badBuilds, TDateTime fromDate, TDateTime toDate);
  std::unique_ptr<TStatsList> GetBuildHistoryStats(TBuildStatsType statsType, bool showSuccess, bool showFail,
                                                   TDateTime fromDate, TDateTime toDate);

  // Maintenance.
  void ClearCache();
  void DeleteAllData();
  void DeleteBuildLog(const std::string& buildID);
  void PackLogfile(const TDBProgressCallback& progressCallback);

  // Writing. Every write but the start of a run does nothing while no run is
  // current or the file is read-only.
  void Receiver_StartBuild(const std::string& messageText, TDateTime dateTime, bool isRestart,
                           const std::string& serverProjectID, bool isAutoStart, const std::string& startedBy);
  // How an action ended, for a start written together with its end.
  struct TActionEnding {
    bool Result;
    TQXActionStatus Status;
    TDateTime Time;
  };
  void Receiver_EndBuild(bool buildResult, TDateTime dateTime, int32_t maxBuildHistory, bool isStopped,
                         const std::string& actionIDInError, int32_t actionIDInErrorInst);
  void Receiver_SetLogTitle(const std::string& messageText);
  void Receiver_StartActionList(const std::string& actionListID, const std::string& parentActionID,
                                const std::string& messageText, int32_t actionListInstance, int32_t parentInstance,
                                TDateTime dateTime);
  void Receiver_LogTargetMessage(const std::string& parentActionID, int32_t parentInstance, TStatusTag tag,
                                 const std::string& messageText);
  void Receiver_EndActionList(const std::string& actionListID, int32_t instance, TDateTime dateTime, bool result);
  void Receiver_StartAction(const std::string& actionID, const std::string& originalActionID,
                            const std::string& actionListID, const std::string& parentActionID,
                            const std::string& actionName, const std::string& actionType,
                            const std::string& messageText, int32_t instance, int32_t parentInstance,
                            int32_t actionListInstance, TQXActionStatus actionStatus, TDateTime dateTime, bool hidden,
                            const TActionEnding* ending = nullptr);
  void Receiver_EndAction(const std::string& actionID, const std::string& actionListID, int32_t instance,
                          int32_t actionListInstance, bool actionResult, TQXActionStatus actionStatus,
                          TDateTime dateTime, bool isEndGroup);
  void Receiver_ActionChildrenDone(const std::string& actionListID, int32_t actionListInstance,
                                   const std::string& actionID, int32_t instance, bool hasChildErrors);
  void Receiver_LogMessage(const std::string& actionID, int32_t instance, const std::string& messageText,
                           TStatusTag tag, TDateTime dateTime);
  void Receiver_StartMessageGroup(const std::string& actionID, int32_t instance, const std::string& groupName,
                                  TMessageGroupType groupType, TStatusTag tag);
  void Receiver_EndMessageGroup(const std::string& actionID, int32_t instance, TStatusTag tag);
  void Receiver_CommitLog();
  void Receiver_SetActionLogTitle(const std::string& actionID, int32_t instance, const std::string& message);
  void Receiver_TerminateBuildNOW();

  // The run's action totals so far.
  struct TActionCounts {
    int32_t Total = 0, Successful = 0, Skipped = 0, Error = 0, Ignored = 0;
  };
  const TActionCounts& Counts() const { return FCounts; }
  // Whether a run is being written (started, its end not yet written).
  bool RunOpen() const { return !FCurrentBuildID.empty(); }
  // Starts in this file a run whose earlier rows are in another file (one
  // found damaged while the run was written): the totals go on from
  // `counts`, and the rows the rest of the run refers to that this file
  // lacks are the run's own row here (RowOrRunRow).
  void ContinueRun(const std::string& messageText, TDateTime dateTime, const std::string& serverProjectID,
                   bool isAutoStart, const std::string& startedBy, const TActionCounts& counts);

  // The clock of the commit cadence (milliseconds); tests may replace it.
  using TTickSource = uint32_t (*)();
  void SetTickSource(TTickSource source) { FTickSource = source; }

 private:
  // Opens FDb on the file and checks it is still the one checked before;
  // raises "Unable to open log file <base>\r\n<error>".
  void OpenConnection(bool readOnly, const std::string& base);
  bool Writing() const { return !FReadOnly && !FCurrentBuildID.empty(); }
  int64_t GetLogIDofAction(const std::string& actionID, int32_t instanceID);
  // Looks the row up; on a miss commits and looks again.
  int64_t FindRowWithRetry(const std::string& actionID, int32_t instanceID);
  // `row`, or for a row not found (-1) the run's own row. A record whose
  // action or parent row is not in the file (left in a file set aside, or
  // come out of order) is kept under the run rather than lost, and the rest
  // of the run is written as usual.
  int64_t RowOrRunRow(int64_t row) const { return row < 0 ? FCurrentBuildLogID : row; }
  void CheckTransaction();
  void ForceCommit(uint32_t tick);
  void CheckMaximumBuilds(int32_t maxBuilds);
  std::string GetLastActionErrorText(const std::string& actionID, int32_t instance);
  int64_t InsertMessage(int64_t parentID, const std::string& text, TStatusTag tag);
  void DropCachedItem(const std::string& buildID);
  void UpdateRunRow(TDateTime endTime, bool result);
  // Counts an ended action in the run's totals by its status.
  void CountEndedAction(int32_t status);
  // Sizes the action-row cache for the run that starts.
  void ReserveLogIDCache();
  void ReleaseLockFile() noexcept;

  // The statements every action writes, made once per file.
  struct THotStatements {
    TSqlStatement FindRow, InsertList, InsertAction, InsertEndedAction, EndAction, EndGroupAction, FailList, InsertMessage;
  };
  void PrepareHotStatements();
  // The timestamp text of `value`; the last one is kept, since the rows of a
  // run come in bursts of the same moment. Valid until the next call.
  std::string_view DateText(TDateTime value);

  std::string FFileName;
  TLogTableNames FNames;
  THotStatements FSql;
  TLogDatabaseRef FDb;
  TLogLockFile FLockFile;
  std::string FLockFileName;
  // The history and its companions where this process made them, until the
  // first run starts in it (see TMadeRunFile).
  TMadeRunFile FMadeLog, FMadeWal, FMadeShm;
  std::unordered_map<std::string, TRef<IQXBuildHistoryItem>> FBuildItemCache;  // lower-cased build id
  TLogIdCache FLogIDCache;
  bool FReadOnly = false;
  std::string FServerProjectID;
  std::string FCurrentBuildID;
  int64_t FCurrentBuildLogID = -1;
  uint32_t FLastTickCount = 0;
  TTickSource FTickSource;
  TDateTime FLastDate = std::numeric_limits<double>::quiet_NaN();  // of FLastDateText
  char FLastDateText[LogDateTextLength] = {};
  std::string FGuidText, FOriginalGuidText;  // reused for the GUIDs of one row
  TActionCounts FCounts;
  std::mutex FMessageGroupStackLock;  // guards FMessageGroupStacks
  std::map<int64_t, std::stack<int64_t>> FMessageGroupStacks;  // log id -> open group start message ids
};

}  // namespace Kestro::Core
