// The run-history log of one project, as the rest of the engine sees it.
//
// Interface-only: the run engine (application instance) and the built-in
// actions include this header and reach the implementations through the
// service container, which the logging library fills when it loads:
//   IQXLogArchive              a new archive per resolution
//   IQXBuildHistoryCollection  a new collection per resolution
//   IQXLogReceiverFactory      shared; makes the one log receiver of an instance
//   IQXLogTransformerFactory   shared; makes the HTML renderers of log exports
// Nothing here needs the logging library at link time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"

namespace Kestro::Core {

// A database error: raised by the run-history database for a failed
// statement, a damaged or foreign file, a full disk or a locked file.
KS_DECLARE_EXCEPTION(EDatabaseError, Exception);
// A failed commit of the run history.
KS_DECLARE_EXCEPTION(EQXLogErrorException, EDatabaseError);

// File errors of a log export's HTML rendering.
KS_DECLARE_EXCEPTION(ExportIOException, Exception);

class IStringExpand;

// Reports progress of long log-file work (upgrades, packing); the last
// report of a task has `closeMessage` true.
using TDBProgressCallback =
    std::function<void(const std::string& progressMessage, int32_t progressPercent, bool closeMessage)>;

enum class TLogItemType : uint8_t { liAction = 0, liActionList = 1 };

enum class TBuildStatsType : uint8_t { bsTimeOfDay = 0, bsDayOfWeek = 1, bsByDay = 2, bsByWeek = 3, bsByMonth = 4 };

// One bucket of run statistics.
struct TStatsObj {
  std::string Item;
  int32_t Success = 0;
  int32_t Fail = 0;
  TStatsObj(std::string item, int32_t success, int32_t fail) : Item(std::move(item)), Success(success), Fail(fail) {}
};

// Buckets of run statistics in order, each found by its item text.
class TStatsList {
 public:
  void AddStatsObject(TStatsObj item) { FItems.push_back(std::move(item)); }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TStatsObj& GetStatObject(int32_t index) { return FItems.at(static_cast<size_t>(index)); }
  const TStatsObj& GetStatObject(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
  // The position of the bucket named `item` (exact), or -1.
  int32_t IndexOf(const std::string& item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].Item == item) return static_cast<int32_t>(i);
    return -1;
  }

 private:
  std::vector<TStatsObj> FItems;
};

// One node of a run's log tree: an action list run or an action run.
class IQXLogItem : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogItem, "{8AE03CBF-AF39-4C77-9B05-0E793BA2BC15}")
  virtual std::string GetLogTitle() = 0;
  virtual TDateTime GetStartTime() = 0;
  virtual TDateTime GetEndTime() = 0;
  virtual TDateTime GetRunTime() = 0;
  virtual std::string GetActionID() = 0;
  virtual int32_t GetInstance() = 0;
  virtual bool GetResult() = 0;
  virtual int32_t GetLogID() = 0;
  virtual TQXActionStatus GetStatus() = 0;
  virtual bool GetHasChildActions() = 0;
  virtual bool GetHasMessages() = 0;
  virtual std::string GetActionType() = 0;
  virtual TLogItemType GetLogItemType() = 0;
  virtual int32_t GetParentLogID() = 0;
};

class IQXLogItemCollection : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogItemCollection, "{139D207A-3E29-4F43-98A5-D42CE6226EFA}")
  virtual int32_t GetCount() = 0;
  virtual TRef<IQXLogItem> GetLogItem(int32_t index) = 0;
  virtual void* GetImplementation() = 0;
};

class IQXLogMessageItem : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogMessageItem, "{DF1A39D7-318D-4E55-9B30-019DF473751E}")
  virtual std::string GetText() = 0;
  virtual TStatusTag GetStatusTag() = 0;
};

class IQXLogMessagesCollection : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogMessagesCollection, "{5D1F2A2B-D923-445F-BB7E-32258812700C}")
  virtual int32_t GetCount() = 0;
  virtual TRef<IQXLogMessageItem> GetLogMessageItem(int32_t index) = 0;
  virtual void* GetImplementation() = 0;
};

// The summary of one logged run.
class IQXBuildHistoryItem : public virtual IInterface {
 public:
  KS_INTERFACE(IQXBuildHistoryItem, "{90944ED3-B783-454C-921D-AF0B25F84131}")
  virtual std::string GetBuildTitle() = 0;
  virtual TDateTime GetStartTime() = 0;
  virtual TDateTime GetEndTime() = 0;
  // End minus start; a run without an end yet counts up to now.
  virtual TDateTime GetRunTime() = 0;
  virtual std::string GetBuildID() = 0;
  virtual bool GetResult() = 0;
  virtual int32_t GetLogID() = 0;
  virtual bool GetDeleted() = 0;
  virtual int32_t GetTotalActions() = 0;
  virtual int32_t GetErrorActions() = 0;
  virtual int32_t GetSuccessfulActions() = 0;
  virtual int32_t GetSkippedActions() = 0;
  virtual int32_t GetIgnoredErrors() = 0;
};

// The queries and exports of one logged run. Every call raises EDatabaseError
// "Log file is closed" once the archive that made the item has closed its file.
class IQXBuildHistoryItemPrivate : public virtual IQXBuildHistoryItem {
 public:
  KS_INTERFACE(IQXBuildHistoryItemPrivate, "{0552D47B-7405-4218-9CFF-E9F52FBAEAC9}")
  // Null when the node has no children.
  virtual TRef<IQXLogItemCollection> GetLogItems(int32_t parentLogID, bool includeHidden) = 0;
  virtual TRef<IQXLogItem> GetLogItem(int32_t logID) = 0;
  // Never null.
  virtual TRef<IQXLogMessagesCollection> GetMessagesForLogItem(int32_t logID) = 0;
  virtual TRef<IQXLogItemCollection> GetLastErrorAction() = 0;
  virtual TRef<IQXLogItemCollection> GetActionsInError(int32_t limit) = 0;
  virtual TRef<IQXLogItemCollection> GetIgnoredActionsInError() = 0;
  virtual TRef<IQXLogItemCollection> FindActionsWithDescription(const std::string& searchText) = 0;
  virtual TRef<IQXLogItemCollection> GetLogsForAction(const std::string& actionID) = 0;
  virtual bool ExportBuildLog(TExportFormat exportFormat, const std::string& buildID, const std::string& logTitle,
                              const std::string& projectFileName, std::string& outputFileName,
                              TQXLogExportOptions options) = 0;
  virtual bool ExportBuildLogTarget(TExportFormat exportFormat, const std::string& buildID,
                                    const std::string& logTitle, const std::string& projectFileName,
                                    const std::string& targetID, std::string& outputFileName,
                                    TQXLogExportOptions options) = 0;
  virtual bool ExportBuildLogAction(TExportFormat exportFormat, const std::string& buildID,
                                    const std::string& logTitle, const std::string& projectFileName,
                                    const std::string& actionID, bool recurse, std::string& outputFileName,
                                    TQXLogExportOptions options) = 0;
};

// The run-history log of one application instance: one log file, its runs,
// their exports, and the writes of the log receiver. Thread-safe.
class IQXLogArchive : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogArchive, "{E3DF782E-D8E0-4A6C-9DAB-336752078D52}")
  virtual std::string GetErrorMessage() = 0;
  virtual std::string GetFileName() = 0;
  virtual int32_t GetLogCount() = 0;
  virtual int32_t GetMaxEntries() = 0;
  virtual void SetMaxEntries(int32_t value) = 0;
  virtual bool Open(const std::string& fileName, bool readOnly, TDBProgressCallback progressCallback) = 0;
  virtual void Close() = 0;
  virtual void Clear() = 0;
  virtual bool SaveAs(const std::string& fileName, bool overwriteExisting) = 0;
  virtual bool GetIsOpen() = 0;
  virtual int32_t GetActionCountOfLastGoodBuild() = 0;
  virtual void PackLogfile(TDBProgressCallback progressCallback) = 0;
  // After a failed open or write: a file found damaged is renamed aside and
  // a fresh one opened (True when that worked); a file that is sound, or
  // cannot be checked now (a full disk, an I/O error), is closed and left
  // as it is, and GetWriteError says why (False).
  virtual bool RecoverFromBrokenLogFile(const std::exception& error) = 0;
  // Why the run history could not be written since the last Open (the file
  // and the system's reason), or empty.
  virtual std::string GetWriteError() = 0;
  // One text per damaged file renamed aside by this archive: the file, what
  // was wrong and its new name.
  virtual std::vector<std::string> GetSetAsideFiles() = 0;
  virtual TRef<IQXLogItemCollection> FindActionsWithDescription(const std::string& buildID,
                                                                const std::string& searchText) = 0;
  virtual void WaitForBuildFinish() = 0;
  virtual void GetBuildHistoryIDs(bool getDeletedBuilds, TStringList& ids, bool byDateDesc) = 0;
  virtual TRef<IQXBuildHistoryItem> GetBuildHistoryItemByID(const std::string& buildID) = 0;
  virtual bool ExportBuildLog(TExportFormat exportFormat, const std::string& buildID, const std::string& logTitle,
                              const std::string& projectFileName, std::string& outputFileName,
                              TQXLogExportOptions options) = 0;
  virtual bool ExportBuildLogTarget(TExportFormat exportFormat, const std::string& buildID,
                                    const std::string& logTitle, const std::string& projectFileName,
                                    const std::string& targetName, std::string& outputFileName,
                                    TQXLogExportOptions options) = 0;
  virtual bool ExportBuildLogAction(TExportFormat exportFormat, const std::string& buildID,
                                    const std::string& logTitle, const std::string& projectFileName,
                                    const std::string& actionID, bool recurse, std::string& outputFileName,
                                    TQXLogExportOptions options) = 0;
  virtual TRef<IQXBuildHistoryItem> GetLatestBuildHistoryItem() = 0;
  virtual void DeleteBuildLog(const std::string& buildID) = 0;
  virtual TRef<IQXLogItemCollection> GetLogItems(const std::string& buildID, int32_t parentLogID,
                                                 bool includeHidden) = 0;
  virtual TRef<IQXLogMessagesCollection> GetMessagesForLogItem(const std::string& buildID, int32_t logID) = 0;
  virtual TRef<IQXLogItemCollection> GetIgnoredActionsInError(const std::string& buildID) = 0;
  virtual TRef<IQXLogItemCollection> GetActionsInError(const std::string& buildID, int32_t limit) = 0;
  virtual TRef<IQXLogItemCollection> GetLastErrorAction(const std::string& buildID) = 0;
  virtual TRef<IQXLogItemCollection> GetLogsForAction(const std::string& buildID, const std::string& actionID) = 0;
  virtual TRef<IQXLogItem> GetLogEntry(const std::string& buildID, int32_t actionLogID) = 0;
  virtual void GetBuildSuccessRatio(int32_t& goodBuilds, int32_t& badBuilds, TDateTime fromDate,
                                    TDateTime toDate) = 0;
  // Owned by the caller; null when the archive is closed.
  virtual std::unique_ptr<TStatsList> GetBuildHistoryStats(TBuildStatsType statsType, bool showSuccess,
                                                           bool showFail, TDateTime fromDate, TDateTime toDate) = 0;
  // Writes of the log receiver.
  virtual void Receiver_StartBuild(const std::string& messageText, TDateTime dateTime, bool isRestart,
                                   const std::string& serverProjectID, bool isAutoStart,
                                   const std::string& startedBy) = 0;
  virtual void Receiver_EndBuild(bool buildResult, TDateTime dateTime, bool isStopped,
                                 const std::string& actionIDInError, int32_t actionIDInErrorInst) = 0;
  virtual void Receiver_SetLogTitle(const std::string& messageText) = 0;
  virtual void Receiver_StartActionList(const std::string& actionListID, const std::string& parentActionID,
                                        const std::string& messageText, int32_t instance, int32_t parentInstance,
                                        TDateTime dateTime) = 0;
  virtual void Receiver_LogTargetMessage(const std::string& parentActionID, int32_t parentInstance, TStatusTag tag,
                                         const std::string& messageText) = 0;
  virtual void Receiver_EndActionList(const std::string& actionListID, int32_t actionListInstance,
                                      TDateTime dateTime, bool result) = 0;
  virtual void Receiver_StartAction(const std::string& actionID, const std::string& originalActionID,
                                    const std::string& parentActionID, const std::string& actionListID,
                                    const std::string& actionName, const std::string& actionType,
                                    const std::string& messageText, int32_t instance, int32_t parentInstance,
                                    int32_t actionListInstance, TQXActionStatus actionStatus, TDateTime dateTime,
                                    bool hidden) = 0;
  virtual void Receiver_EndAction(const std::string& actionID, const std::string& actionListID, int32_t instance,
                                  int32_t actionListInstance, bool actionResult, TQXActionStatus actionStatus,
                                  TDateTime dateTime, bool isGroup) = 0;
  virtual void Receiver_ActionChildrenDone(const std::string& actionListID, int32_t actionListInstance,
                                           const std::string& actionID, int32_t instance, bool hasChildErrors) = 0;
  virtual void Receiver_LogMessage(const std::string& actionID, int32_t instance, const std::string& messageText,
                                   TStatusTag tag, TDateTime dateTime) = 0;
  virtual void Receiver_StartMessageGroup(const std::string& actionID, int32_t instance,
                                          const std::string& groupName, TMessageGroupType groupType,
                                          TStatusTag tag) = 0;
  virtual void Receiver_EndMessageGroup(const std::string& actionID, int32_t instance, TStatusTag tag) = 0;
  virtual void Receiver_CommitLog() = 0;
  virtual void Receiver_SetActionLogTitle(const std::string& actionID, int32_t instance,
                                          const std::string& message) = 0;
  virtual void Receiver_TerminateBuildNOW() = 0;
};

// Turns the run-log messages of one application instance into archive writes.
class IQXLogReceiver : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogReceiver, "{FE3F7392-D8B9-470A-8F39-5DCD108E0A74}")
  virtual void SetArchive(const TRef<IQXLogArchive>& value) = 0;
  virtual TRef<IQXLogArchive> GetArchive() = 0;
  // True while no run is in progress.
  virtual bool GetFinished() = 0;
  // Returns once the export request of `sourceID`, posted before the call,
  // has been reached: every message posted before the call has been handed
  // to the archive. Returns as well when the request never comes.
  virtual void WaitForExportReady(const std::string& sourceID) = 0;
  // How many run starts the receiver has handled (written, or passed over
  // when the run is not archived).
  virtual int64_t GetRunStartsHandled() = 0;
  // Returns once at least `count` run starts have been handled: the run
  // engine waits for its run's start, so that a crash at any later moment
  // leaves a run in the history.
  virtual void WaitForRunStartsHandled(int64_t count) = 0;
};

// What the log receiver needs of the application instance that owns it: the
// channel its run-log messages are posted on, and whether runs are archived.
class IQXLogReceiverOwner : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogReceiverOwner, "{3A1E3C0B-5B9E-4C7A-9E55-1D6C2B0F4A11}")
  virtual TRef<IMessageChannel> GetActionMessageChannel() = 0;
  virtual bool GetDisableSaveLogtoArchive() = 0;
};

// Makes log receivers (a shared registration in the service container). The
// receiver refers to its owner weakly: the owner must be a weak-referenced
// object (TWeakReferencedObject).
class IQXLogReceiverFactory : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogReceiverFactory, "{6C0D5E2A-8F43-4B7E-A1D2-93E4C7B5F860}")
  virtual TRef<IQXLogReceiver> NewLogReceiver(const TRef<IQXLogReceiverOwner>& owner) = 0;
};

// Renders an XML log export to HTML with an XSLT 1.0 stylesheet.
class IQXLogTransformer : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogTransformer, "{CF1E6360-E480-4AB8-98CD-ABD63BD2203D}")
  // `otherXMLParameters` holds name=value lines; names and values are
  // expanded through `expander` when one is given.
  virtual bool Transform(const TRef<IStringExpand>& expander, const std::string& outputFile,
                         const std::string& templateFile, const TStringList* otherXMLParameters,
                         TQXLogExportOptions options, TLogExportHtmlTheme theme, TLogExportHTMLStyle style,
                         TExportFormat format, const std::string& xmlFile) = 0;
};

// Makes log transformers (a shared registration in the service container).
class IQXLogTransformerFactory : public virtual IInterface {
 public:
  KS_INTERFACE(IQXLogTransformerFactory, "{0E3B6F55-2C47-4D8A-9A61-57C3E1F2B9D4}")
  // A transformer for the given application instance (may be null).
  virtual TRef<IQXLogTransformer> CreateLogTransformer(const TRef<IInterface>& appInstance) = 0;
};

// The facade over the archive that the application instance hands to hosts.
class IQXBuildHistoryCollection : public virtual IInterface {
 public:
  KS_INTERFACE(IQXBuildHistoryCollection, "{FBC31EF6-BC56-4455-B8B0-4A18C8446F2D}")
  virtual TRef<IQXLogArchive> GetLogArchive() = 0;
  virtual void SetLogArchive(const TRef<IQXLogArchive>& value) = 0;
  virtual void DeleteBuildLog(const std::string& buildLogID) = 0;
  virtual int32_t GetCount() = 0;
  virtual TRef<IQXBuildHistoryItem> GetBuildHistoryItemByID(const std::string& index) = 0;
  virtual void ClearHistory() = 0;
};

}  // namespace Kestro::Core
