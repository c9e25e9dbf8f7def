// The run-history log of one application instance (IQXLogArchive): one lock
// around every call into the open file, an error count that stops the writes
// of a run after its first failure, the run-in-progress flag, save-as, and
// the recovery of a broken file (renamed aside, a fresh file opened; a file
// that is not damaged is never renamed).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "Core/Logging/Kestro.Core.Logging.ArchiveDB.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::Core {

// The run an archive is writing, as far as it came: when its file is found
// damaged while it runs, the run goes on in the new file (its start, and its
// end when that came too), so that the run is in the history a run reads
// afterwards.
struct TLogRunRecord {
  std::string Title, ServerProjectID, StartedBy;
  TDateTime StartTime = 0;
  bool AutoStart = false;
  bool Started = false;  // its start is in the file
  struct TEnd {
    bool Result;
    TDateTime Time;
    bool Stopped;
    std::string ActionIDInError;
    int32_t ActionIDInErrorInst;
  };
  std::optional<TEnd> End;
};

class TQXLogArchive : public TInterfacedObject, public IQXLogArchive {
 public:
  TQXLogArchive();
  ~TQXLogArchive() override;

  std::string GetErrorMessage() override;
  std::string GetFileName() override;
  int32_t GetLogCount() override;
  int32_t GetMaxEntries() override { return FMaxEntries.load(); }
  void SetMaxEntries(int32_t value) override { FMaxEntries = value <= 0 ? 1 : value; }
  bool Open(const std::string& fileName, bool readOnly, TDBProgressCallback progressCallback) override;
  void Close() override;
  void Clear() override;
  bool SaveAs(const std::string& fileName, bool overwriteExisting) override;
  bool GetIsOpen() override;
  int32_t GetActionCountOfLastGoodBuild() override;
  void PackLogfile(TDBProgressCallback progressCallback) override;
  bool RecoverFromBrokenLogFile(const std::exception& error) override;
  std::string GetWriteError() override;
  std::vector<std::string> GetSetAsideFiles() override;
  TRef<IQXLogItemCollection> FindActionsWithDescription(const std::string& buildID,
                                                        const std::string& searchText) override;
  void WaitForBuildFinish() override;
  void GetBuildHistoryIDs(bool getDeletedBuilds, TStringList& ids, bool byDateDesc) override;
  TRef<IQXBuildHistoryItem> GetBuildHistoryItemByID(const std::string& buildID) override;
  bool ExportBuildLog(TExportFormat exportFormat, const std::string& buildID, const std::string& logTitle,
                      const std::string& projectFileName, std::string& outputFileName,
                      TQXLogExportOptions options) override;
  bool ExportBuildLogTarget(TExportFormat exportFormat, const std::string& buildID, const std::string& logTitle,
                            const std::string& projectFileName, const std::string& targetName,
                            std::string& outputFileName, TQXLogExportOptions options) override;
  bool ExportBuildLogAction(TExportFormat exportFormat, const std::string& buildID, const std::string& logTitle,
                            const std::string& projectFileName, const std::string& actionID, bool recurse,
                            std::string& outputFileName, TQXLogExportOptions options) override;
  TRef<IQXBuildHistoryItem> GetLatestBuildHistoryItem() override;
  void DeleteBuildLog(const std::string& buildID) override;
  TRef<IQXLogItemCollection> GetLogItems(const std::string& buildID, int32_t parentLogID, bool includeHidden) override;
  TRef<IQXLogMessagesCollection> GetMessagesForLogItem(const std::string& buildID, int32_t logID) override;
  TRef<IQXLogItemCollection> GetIgnoredActionsInError(const std::string& buildID) override;
  TRef<IQXLogItemCollection> GetActionsInError(const std::string& buildID, int32_t limit) override;
  TRef<IQXLogItemCollection> GetLastErrorAction(const std::string& buildID) override;
  TRef<IQXLogItemCollection> GetLogsForAction(const std::string& buildID, const std::string& actionID) override;
  TRef<IQXLogItem> GetLogEntry(const std::string& buildID, int32_t actionLogID) override;
  void GetBuildSuccessRatio(int32_t& goodBuilds, int32_t& badBuilds, TDateTime fromDate, TDateTime toDate) override;
  std::unique_ptr<TStatsList> GetBuildHistoryStats(TBuildStatsType statsType, bool showSuccess, bool showFail,
                                                   TDateTime fromDate, TDateTime toDate) override;

  void Receiver_StartBuild(const std::string& messageText, TDateTime dateTime, bool isRestart,
                           const std::string& serverProjectID, bool isAutoStart,
                           const std::string& startedBy) override;
  void Receiver_EndBuild(bool buildResult, TDateTime dateTime, bool isStopped, const std::string& actionIDInError,
                         int32_t actionIDInErrorInst) override;
  void Receiver_SetLogTitle(const std::string& messageText) override;
  void Receiver_StartActionList(const std::string& actionListID, const std::string& parentActionID,
                                const std::string& messageText, int32_t instance, int32_t parentInstance,
                                TDateTime dateTime) override;
  void Receiver_LogTargetMessage(const std::string& parentActionID, int32_t parentInstance, TStatusTag tag,
                                 const std::string& messageText) override;
  void Receiver_EndActionList(const std::string& actionListID, int32_t actionListInstance, TDateTime dateTime,
                              bool result) override;
  void Receiver_StartAction(const std::string& actionID, const std::string& originalActionID,
                            const std::string& parentActionID, const std::string& actionListID,
                            const std::string& actionName, const std::string& actionType,
                            const std::string& messageText, int32_t instance, int32_t parentInstance,
                            int32_t actionListInstance, TQXActionStatus actionStatus, TDateTime dateTime,
                            bool hidden) override;
  void Receiver_EndAction(const std::string& actionID, const std::string& actionListID, int32_t instance,
                          int32_t actionListInstance, bool actionResult, TQXActionStatus actionStatus,
                          TDateTime dateTime, bool isGroup) override;
  // The start of an action and its end, when both are known: one row
  // written once, as the two calls above write it in two steps.
  void Receiver_StartAndEndAction(const std::string& actionID, const std::string& originalActionID,
                                  const std::string& parentActionID, const std::string& actionListID,
                                  const std::string& actionName, const std::string& actionType,
                                  const std::string& messageText, int32_t instance, int32_t parentInstance,
                                  int32_t actionListInstance, TQXActionStatus startStatus, TDateTime startTime,
                                  bool hidden, bool actionResult, TQXActionStatus endStatus, TDateTime endTime);
  void Receiver_ActionChildrenDone(const std::string& actionListID, int32_t actionListInstance,
                                   const std::string& actionID, int32_t instance, bool hasChildErrors) override;
  void Receiver_LogMessage(const std::string& actionID, int32_t instance, const std::string& messageText,
                           TStatusTag tag, TDateTime dateTime) override;
  void Receiver_StartMessageGroup(const std::string& actionID, int32_t instance, const std::string& groupName,
                                  TMessageGroupType groupType, TStatusTag tag) override;
  void Receiver_EndMessageGroup(const std::string& actionID, int32_t instance, TStatusTag tag) override;
  void Receiver_CommitLog() override;
  void Receiver_SetActionLogTitle(const std::string& actionID, int32_t instance, const std::string& message) override;
  void Receiver_TerminateBuildNOW() override;

  // Registers the archive (a new one per resolution) with the service container.
  static void RegisterTypes();

 private:
  bool InnerOpen(const std::string& fileName, bool readOnly, const TDBProgressCallback& progress);
  // Runs `f` (a query or a maintenance step) on the open file under the
  // lock; counts a database error and raises every error again. `fallback`
  // when closed.
  template <class R, class F>
  R Guarded(R fallback, F f);
  // Runs a write of the run under the lock, skipped while the error count is
  // not 0; a failure goes through WriteFailed and is raised again.
  template <class F>
  void Writing(F f);
  // In a catch block, for a write of the run that failed: counts it (the
  // rest of the run is not written) and, unless it is a database error,
  // which goes to the recovery, notes it as the write error.
  void WriteFailed();
  // The write error, when none is noted yet: the file and `reason`.
  void NoteWriteError(const std::string& reason);
  TRef<IQXBuildHistoryItemPrivate> Item(const std::string& buildID);

  // Under FLock, on a file just opened after the damaged one was set aside:
  // the run goes on there. Gives the error that stopped it, or empty.
  std::string ContinueRunInNewFile(const TQXLogArchiveDBImpl::TActionCounts& counts, const std::string& setAsideAs);

  std::optional<TLogRunRecord> FRun;  // under FLock
  std::string FFileName;
  std::string FErrorMessage;
  std::string FWriteError;              // since the last Open
  std::vector<std::string> FSetAside;   // every damaged file renamed aside
  std::atomic<int32_t> FMaxEntries{25};
  std::recursive_mutex FLock;  // guards FFileName, FErrorMessage, FWriteError, FSetAside, FLogArchiveDBImpl, FDBErrorCount
  std::unique_ptr<TQXLogArchiveDBImpl> FLogArchiveDBImpl;
  TEvent FEvent{/*manualReset*/ false, /*initialState*/ false};
  std::atomic<bool> FBuildRunning{false};
  std::atomic<bool> FIsOpen{false};  // mirrors FLogArchiveDBImpl for lock-free readers
  int32_t FDBErrorCount = 0;
};

}  // namespace Kestro::Core
