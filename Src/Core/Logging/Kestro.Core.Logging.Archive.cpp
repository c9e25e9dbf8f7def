#include "Core/Logging/Kestro.Core.Logging.Archive.h"

#include <cstring>
#include <filesystem>

#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "Core/Logging/Kestro.Core.Logging.HistoryItem.h"
#include "Core/Logging/Kestro.Core.Logging.Utils.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

namespace fs = std::filesystem;

namespace {

std::string ReplaceCRLF(std::string text) {
  size_t p = 0;
  while ((p = text.find("\r\n", p)) != std::string::npos) text.replace(p, 2, " ");
  return text;
}

// An error of the database layer without the statement text it appends
// (a table's whole definition, when the failure came while making one).
std::string WithoutSql(std::string text) {
  const size_t sql = text.find("\r\nSQL : ");
  if (sql != std::string::npos) text.erase(sql);
  return text;
}

}  // namespace

TQXLogArchive::TQXLogArchive() = default;

TQXLogArchive::~TQXLogArchive() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FLogArchiveDBImpl.reset();
}

template <class R, class F>
R TQXLogArchive::Guarded(R fallback, F f) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FLogArchiveDBImpl) return fallback;
  // Any failure but the file's own (an export's file that cannot be
  // written, a run that is not in the file) leaves the file as it was: a
  // run being written goes on being written.
  try {
    return f(*FLogArchiveDBImpl);
  } catch (const EDatabaseError& e) {
    // The file failed: a run being written may have lost its transaction
    // with it, so it is written no further, and no recovery follows a
    // query: the run says its history could not be written.
    ++FDBErrorCount;
    if (FLogArchiveDBImpl->RunOpen()) NoteWriteError(ExceptionMessage(e));
    throw;
  }
}

template <class F>
void TQXLogArchive::Writing(F f) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FLogArchiveDBImpl || FDBErrorCount != 0) return;
  try {
    f(*FLogArchiveDBImpl);
  } catch (...) {
    WriteFailed();
    throw;
  }
}

void TQXLogArchive::WriteFailed() {
  ++FDBErrorCount;
  try {
    throw;
  } catch (const EDatabaseError&) {
    // The caller hands it to RecoverFromBrokenLogFile, which sets a damaged
    // file aside (the run goes on in the new one) or says why the history
    // could not be written.
  } catch (const std::exception& e) {
    NoteWriteError(ExceptionMessage(e));
  } catch (...) {
    NoteWriteError("an unknown error");
  }
}

void TQXLogArchive::NoteWriteError(const std::string& reason) {
  if (FWriteError.empty())
    FWriteError = "The run history " + FFileName + " could not be written: " + ReplaceCRLF(WithoutSql(reason));
}

std::string TQXLogArchive::GetErrorMessage() { return GuardedGet(FLock, FErrorMessage); }

std::string TQXLogArchive::GetFileName() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FLogArchiveDBImpl ? FLogArchiveDBImpl->FileName() : FFileName;
}

bool TQXLogArchive::GetIsOpen() { return FIsOpen.load(); }

int32_t TQXLogArchive::GetLogCount() {
  return Guarded<int32_t>(0, [](TQXLogArchiveDBImpl& db) { return db.GetBuildCount(); });
}

bool TQXLogArchive::InnerOpen(const std::string& fileName, bool readOnly, const TDBProgressCallback& progress) {
  Assert(!fileName.empty(), "AFileName is blank");
  FLogArchiveDBImpl.reset();
  FIsOpen = false;
  if (!IsQXLogArchiveDB(fileName)) {
    FErrorMessage = "Unable to delete existing log file (not a Runvale log file) : " + fileName;
    return false;
  }
  FFileName = fileName;
  try {
    FLogArchiveDBImpl = std::make_unique<TQXLogArchiveDBImpl>(fileName, readOnly, progress);
  } catch (const ELogFileLocked& e) {
    FErrorMessage = e.Message();
    throw;
  } catch (const ELogFileRefused& e) {
    FErrorMessage = e.Message();
    throw;
  } catch (const std::exception& e) {
    FErrorMessage = ExceptionMessage(e);
    throw Exception(FErrorMessage);
  }
  FIsOpen = true;
  FDBErrorCount = 0;
  return true;
}

bool TQXLogArchive::Open(const std::string& fileName, bool readOnly, TDBProgressCallback progressCallback) {
  std::unique_lock<std::recursive_mutex> g(FLock);
  FWriteError.clear();
  FRun.reset();
  try {
    return InnerOpen(fileName, readOnly, progressCallback);
  } catch (const ELogFileLocked&) {
    // Another process writes this file: it is healthy and must not be renamed
    // aside as broken. The caller gets False and the lock message.
    return false;
  } catch (const ELogFileRefused&) {
    // Not a file of this user's to use (a link, another user's file): it is
    // left where it is, and the caller gets False and the reason.
    return false;
  } catch (const std::exception& e) {
    g.unlock();
    return RecoverFromBrokenLogFile(e);
  }
}

void TQXLogArchive::Close() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FRun.reset();
  FLogArchiveDBImpl.reset();
  FIsOpen = false;
}

void TQXLogArchive::Clear() {
  Guarded<int>(0, [](TQXLogArchiveDBImpl& db) {
    db.DeleteAllData();
    return 0;
  });
}

bool TQXLogArchive::SaveAs(const std::string& fileName, bool overwriteExisting) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const std::string current = GetFileName();
  if (FBuildRunning) throw Exception("Can't close log file while running");
  FLogArchiveDBImpl.reset();
  FIsOpen = false;
  try {
    if (fileName != current) {
      std::error_code ec;
      if (!fs::exists(current, ec)) throw Exception("Error : Original log file " + current + " not found.");
      fs::copy_options opts = overwriteExisting ? fs::copy_options::overwrite_existing : fs::copy_options::none;
      if (!fs::copy_file(current, fileName, opts, ec) || ec)
        throw Exception("Error saving log file as : " + fileName + "\r\n" +
                        (ec ? ec.message() : std::string("The file exists.")));
      if (!fs::exists(fileName, ec)) throw Exception("Error saving log file as : " + fileName + ". File not copied.");
      bool opened = false;
      try {
        opened = InnerOpen(fileName, false, nullptr);
      } catch (const std::exception&) {
        opened = false;
      }
      if (!opened) throw Exception("Error opening new log file " + fileName + " : " + FErrorMessage);
    }
    FFileName = fileName;
    return true;
  } catch (...) {
    try {
      InnerOpen(current, false, nullptr);
    } catch (...) {
      // The previous file could not be opened again; the save's own error is
      // the one the caller must see.
    }
    throw;
  }
}

int32_t TQXLogArchive::GetActionCountOfLastGoodBuild() {
  return Guarded<int32_t>(0, [](TQXLogArchiveDBImpl& db) { return db.GetActionCountOfLastGoodBuild(); });
}

void TQXLogArchive::PackLogfile(TDBProgressCallback progressCallback) {
  Guarded<int>(0, [&](TQXLogArchiveDBImpl& db) {
    db.PackLogfile(progressCallback);
    return 0;
  });
}

bool TQXLogArchive::RecoverFromBrokenLogFile(const std::exception& error) {
  const std::string trace = GetStackTrace(false, false, false);
  std::vector<std::string> lines;
  bool result = false;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    const std::string fileName = FFileName;
    const std::string reason = ReplaceCRLF(WithoutSql(ExceptionMessage(error)));
    const TQXLogArchiveDBImpl::TActionCounts counts =
        FLogArchiveDBImpl ? FLogArchiveDBImpl->Counts() : TQXLogArchiveDBImpl::TActionCounts{};
    try {
      FLogArchiveDBImpl.reset();
    } catch (...) {
      // Closing a broken file may fail; the layer is forgotten either way.
      FLogArchiveDBImpl.release();
    }
    FIsOpen = false;
    // Only a file found damaged is renamed aside. A file that is sound, or
    // cannot be read now (a full disk, a file-size limit, a failing device,
    // a read-only folder), keeps its earlier runs where they are: renaming
    // it would hide them, and a fresh file would fail the same way.
    std::string finding;
    if (CheckLogDatabase(fileName, finding) != TLogFileHealth::Broken) {
      FErrorMessage = "The run history " + fileName + " could not be written: " + reason;
      FWriteError = FErrorMessage;
      lines.push_back(FErrorMessage);
      lines.push_back("The file is not damaged" + std::string(finding.empty() ? "" : " as far as it can be read (" +
                                                                                     finding + ")") +
                      ": it is left as it is, with its earlier runs.");
    } else {
      lines.push_back("An error occurred while running : " + reason);
      lines.push_back("The log file " + fs::path(fileName).filename().string() + " is corrupt.");
      lines.push_back("Stack trace :\r\n" + trace);
      fs::path p(fileName);
      std::string newName, setAsideAs;
      for (int n = 1;; ++n) {
        fs::path candidate = p;
        candidate.replace_extension("." + std::to_string(n) + p.extension().string());
        std::error_code ec;
        if (!fs::exists(candidate, ec)) {
          newName = candidate.string();
          break;
        }
      }
      lines.push_back("The corrupt log file will be renamed to " + newName);
      std::error_code ec;
      fs::rename(fileName, newName, ec);
      if (ec) {
        lines.push_back("Failed to rename log file : " + ec.message());
        // The damaged file stays in use: the run's history in it cannot be
        // trusted to be whole.
        FWriteError = "The run history " + fileName + " is damaged (" + (finding.empty() ? reason : finding) +
                      ") and could not be renamed aside: " + ec.message();
      } else {
        setAsideAs = newName;
        FSetAside.push_back("The run history " + fileName + " is damaged (" + (finding.empty() ? reason : finding) +
                            "): it was renamed to " + newName + " and a new one started");
        // The file's write-ahead log belongs to it and moves with it; left
        // behind it would be read as part of the new, empty file.
        for (const char* suffix : {"-wal", "-shm"}) {
          std::error_code ec2;
          if (fs::exists(fileName + suffix, ec2)) fs::rename(fileName + suffix, newName + suffix, ec2);
        }
      }
      FErrorMessage.clear();
      try {
        result = InnerOpen(fileName, false, nullptr);
      } catch (const std::exception&) {
        result = false;  // FErrorMessage holds the reason
      }
      if (!FErrorMessage.empty()) {
        lines.push_back("Failed to reopen log file : " + FErrorMessage);
        FWriteError = "The run history " + fileName + " could not be written: " + FErrorMessage;
      } else if (result && FRun) {
        const std::string runError = ContinueRunInNewFile(counts, setAsideAs);
        if (!runError.empty()) {
          FWriteError = "The run history " + fileName + " could not be written: " + runError;
          lines.push_back(FWriteError);
        }
      }
      lines.push_back(
          "Please send the renamed log file, with a description of the error, by e-mail to the support address of "
          "your Runvale installation.");
    }
  }
  std::string report;
  for (const std::string& l : lines) report += (report.empty() ? "" : "\r\n") + l;
  try {
    ReportGlobalError(report);
  } catch (...) {
    // No error reporter is installed: keep the report in the bug-report file.
    WriteBugReportFile(report);
  }
  return result;
}

std::string TQXLogArchive::ContinueRunInNewFile(const TQXLogArchiveDBImpl::TActionCounts& counts,
                                                const std::string& setAsideAs) {
  TLogRunRecord& run = *FRun;
  try {
    FLogArchiveDBImpl->ContinueRun(run.Title, run.StartTime, run.ServerProjectID, run.AutoStart, run.StartedBy,
                                   counts);
    // What the run wrote before stays with the file set aside; the run says
    // where.
    if (run.Started && !setAsideAs.empty())
      FLogArchiveDBImpl->Receiver_LogTargetMessage(
          {}, -1, TStatusTag::Warning,
          "The run history was found damaged while this run was written and renamed to " + setAsideAs +
              ": what the run wrote before is there");
    run.Started = FLogArchiveDBImpl->RunOpen();
    if (run.End) {
      FLogArchiveDBImpl->Receiver_EndBuild(run.End->Result, run.End->Time, FMaxEntries, run.End->Stopped,
                                           run.End->ActionIDInError, run.End->ActionIDInErrorInst);
      FRun.reset();
    }
    return {};
  } catch (const std::exception& e) {
    ++FDBErrorCount;
    return ReplaceCRLF(WithoutSql(ExceptionMessage(e)));
  }
}

std::string TQXLogArchive::GetWriteError() { return GuardedGet(FLock, FWriteError); }

std::vector<std::string> TQXLogArchive::GetSetAsideFiles() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FSetAside;
}

TRef<IQXBuildHistoryItemPrivate> TQXLogArchive::Item(const std::string& buildID) {
  TRef<IQXBuildHistoryItem> item = FLogArchiveDBImpl->GetBuildLogByBuildID(buildID);
  return item ? item.As<IQXBuildHistoryItemPrivate>() : TRef<IQXBuildHistoryItemPrivate>();
}

TRef<IQXLogItemCollection> TQXLogArchive::FindActionsWithDescription(const std::string& buildID,
                                                                     const std::string& searchText) {
  return Guarded<TRef<IQXLogItemCollection>>({}, [&](TQXLogArchiveDBImpl&) -> TRef<IQXLogItemCollection> {
    TRef<IQXBuildHistoryItemPrivate> item;
    try {
      item = Item(buildID);
    } catch (const Exception&) {
      return {};  // the run is not in the file
    }
    return item ? item->FindActionsWithDescription(searchText) : TRef<IQXLogItemCollection>();
  });
}

void TQXLogArchive::WaitForBuildFinish() {
  while (FBuildRunning && FIsOpen) FEvent.WaitFor(5);
}

void TQXLogArchive::GetBuildHistoryIDs(bool getDeletedBuilds, TStringList& ids, bool byDateDesc) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (FDBErrorCount != 0) return;  // not read from a file that failed this run
  Guarded<int>(0, [&](TQXLogArchiveDBImpl& db) {
    db.GetBuildIDs(getDeletedBuilds, ids, byDateDesc, true);
    return 0;
  });
}

TRef<IQXBuildHistoryItem> TQXLogArchive::GetBuildHistoryItemByID(const std::string& buildID) {
  return Guarded<TRef<IQXBuildHistoryItem>>({},
                                            [&](TQXLogArchiveDBImpl& db) { return db.GetBuildLogByBuildID(buildID); });
}

namespace {
[[noreturn]] void NoItem(const std::string& buildID) {
  throw Exception("Unabled to retrieve log for buildid [" + buildID + "] - log file may be corrupted");
}
}  // namespace

bool TQXLogArchive::ExportBuildLog(TExportFormat exportFormat, const std::string& buildID, const std::string& logTitle,
                                   const std::string& projectFileName, std::string& outputFileName,
                                   TQXLogExportOptions options) {
  return Guarded<bool>(false, [&](TQXLogArchiveDBImpl&) {
    TRef<IQXBuildHistoryItemPrivate> item = Item(buildID);
    if (!item) NoItem(buildID);
    return item->ExportBuildLog(exportFormat, buildID, logTitle, projectFileName, outputFileName, options);
  });
}

bool TQXLogArchive::ExportBuildLogTarget(TExportFormat exportFormat, const std::string& buildID,
                                         const std::string& logTitle, const std::string& projectFileName,
                                         const std::string& targetName, std::string& outputFileName,
                                         TQXLogExportOptions options) {
  return Guarded<bool>(false, [&](TQXLogArchiveDBImpl&) {
    TRef<IQXBuildHistoryItemPrivate> item = Item(buildID);
    if (!item) NoItem(buildID);
    return item->ExportBuildLogTarget(exportFormat, buildID, logTitle, projectFileName, targetName, outputFileName,
                                      options);
  });
}

bool TQXLogArchive::ExportBuildLogAction(TExportFormat exportFormat, const std::string& buildID,
                                         const std::string& logTitle, const std::string& projectFileName,
                                         const std::string& actionID, bool recurse, std::string& outputFileName,
                                         TQXLogExportOptions options) {
  return Guarded<bool>(false, [&](TQXLogArchiveDBImpl&) {
    TRef<IQXBuildHistoryItemPrivate> item = Item(buildID);
    if (!item) NoItem(buildID);
    return item->ExportBuildLogAction(exportFormat, buildID, logTitle, projectFileName, actionID, recurse,
                                      outputFileName, options);
  });
}

TRef<IQXBuildHistoryItem> TQXLogArchive::GetLatestBuildHistoryItem() {
  return Guarded<TRef<IQXBuildHistoryItem>>({}, [](TQXLogArchiveDBImpl& db) { return db.GetLatestBuildHistoryItem(); });
}

void TQXLogArchive::DeleteBuildLog(const std::string& buildID) {
  Guarded<int>(0, [&](TQXLogArchiveDBImpl& db) {
    db.DeleteBuildLog(buildID);
    return 0;
  });
}

#define KS_ITEM_QUERY(Type, Call)                                   \
  return Guarded<TRef<Type>>({}, [&](TQXLogArchiveDBImpl&) {        \
    TRef<IQXBuildHistoryItemPrivate> item = Item(buildID);          \
    return item ? item->Call : TRef<Type>();                        \
  })

TRef<IQXLogItemCollection> TQXLogArchive::GetLogItems(const std::string& buildID, int32_t parentLogID,
                                                      bool includeHidden) {
  KS_ITEM_QUERY(IQXLogItemCollection, GetLogItems(parentLogID, includeHidden));
}
TRef<IQXLogMessagesCollection> TQXLogArchive::GetMessagesForLogItem(const std::string& buildID, int32_t logID) {
  KS_ITEM_QUERY(IQXLogMessagesCollection, GetMessagesForLogItem(logID));
}
TRef<IQXLogItemCollection> TQXLogArchive::GetIgnoredActionsInError(const std::string& buildID) {
  KS_ITEM_QUERY(IQXLogItemCollection, GetIgnoredActionsInError());
}
TRef<IQXLogItemCollection> TQXLogArchive::GetActionsInError(const std::string& buildID, int32_t limit) {
  KS_ITEM_QUERY(IQXLogItemCollection, GetActionsInError(limit));
}
TRef<IQXLogItemCollection> TQXLogArchive::GetLastErrorAction(const std::string& buildID) {
  KS_ITEM_QUERY(IQXLogItemCollection, GetLastErrorAction());
}
TRef<IQXLogItemCollection> TQXLogArchive::GetLogsForAction(const std::string& buildID, const std::string& actionID) {
  KS_ITEM_QUERY(IQXLogItemCollection, GetLogsForAction(actionID));
}
TRef<IQXLogItem> TQXLogArchive::GetLogEntry(const std::string& buildID, int32_t actionLogID) {
  KS_ITEM_QUERY(IQXLogItem, GetLogItem(actionLogID));
}
#undef KS_ITEM_QUERY

void TQXLogArchive::GetBuildSuccessRatio(int32_t& goodBuilds, int32_t& badBuilds, TDateTime fromDate,
                                         TDateTime toDate) {
  Guarded<int>(0, [&](TQXLogArchiveDBImpl& db) {
    db.GetBuildSuccessRatio(goodBuilds, badBuilds, fromDate, toDate);
    return 0;
  });
}

std::unique_ptr<TStatsList> TQXLogArchive::GetBuildHistoryStats(TBuildStatsType statsType, bool showSuccess,
                                                                bool showFail, TDateTime fromDate, TDateTime toDate) {
  return Guarded<std::unique_ptr<TStatsList>>(nullptr, [&](TQXLogArchiveDBImpl& db) {
    return db.GetBuildHistoryStats(statsType, showSuccess, showFail, fromDate, toDate);
  });
}

// --- runs ------------------------------------------------------------------------------

void TQXLogArchive::Receiver_StartBuild(const std::string& messageText, TDateTime dateTime, bool isRestart,
                                        const std::string& serverProjectID, bool isAutoStart,
                                        const std::string& startedBy) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  struct TSetRunning {
    std::atomic<bool>& Flag;
    ~TSetRunning() { Flag = true; }
  } setRunning{FBuildRunning};
  FRun.reset();
  if (!FLogArchiveDBImpl) return;
  FDBErrorCount = 0;
  FRun.emplace();
  FRun->Title = messageText;
  FRun->ServerProjectID = serverProjectID;
  FRun->StartedBy = startedBy;
  FRun->StartTime = dateTime;
  FRun->AutoStart = isAutoStart;
  try {
    FLogArchiveDBImpl->Receiver_StartBuild(messageText, dateTime, isRestart, serverProjectID, isAutoStart, startedBy);
    FRun->Started = FLogArchiveDBImpl->RunOpen();
  } catch (...) {
    WriteFailed();
    throw;
  }
}

void TQXLogArchive::Receiver_EndBuild(bool buildResult, TDateTime dateTime, bool isStopped,
                                      const std::string& actionIDInError, int32_t actionIDInErrorInst) {
  struct TEndRun {
    TQXLogArchive& Self;
    ~TEndRun() {
      Self.FBuildRunning = false;
      Self.FEvent.SetEvent();
    }
  } endRun{*this};
  std::lock_guard<std::recursive_mutex> g(FLock);  // released before endRun signals
  if (!FLogArchiveDBImpl || FDBErrorCount != 0) {
    FRun.reset();
    return;
  }
  // Kept until the end is written, for a file found damaged meanwhile.
  if (FRun) FRun->End = TLogRunRecord::TEnd{buildResult, dateTime, isStopped, actionIDInError, actionIDInErrorInst};
  try {
    FLogArchiveDBImpl->Receiver_EndBuild(buildResult, dateTime, FMaxEntries, isStopped, actionIDInError,
                                         actionIDInErrorInst);
    FRun.reset();
  } catch (...) {
    WriteFailed();
    throw;
  }
}

void TQXLogArchive::Receiver_SetLogTitle(const std::string& messageText) {
  Writing([&](TQXLogArchiveDBImpl& db) { db.Receiver_SetLogTitle(messageText); });
}

void TQXLogArchive::Receiver_StartActionList(const std::string& actionListID, const std::string& parentActionID,
                                             const std::string& messageText, int32_t instance, int32_t parentInstance,
                                             TDateTime dateTime) {
  Writing([&](TQXLogArchiveDBImpl& db) {
    db.Receiver_StartActionList(actionListID, parentActionID, messageText, instance, parentInstance, dateTime);
  });
}

void TQXLogArchive::Receiver_LogTargetMessage(const std::string& parentActionID, int32_t parentInstance,
                                              TStatusTag tag, const std::string& messageText) {
  Writing([&](TQXLogArchiveDBImpl& db) { db.Receiver_LogTargetMessage(parentActionID, parentInstance, tag, messageText); });
}

void TQXLogArchive::Receiver_EndActionList(const std::string& actionListID, int32_t actionListInstance,
                                           TDateTime dateTime, bool result) {
  Writing([&](TQXLogArchiveDBImpl& db) { db.Receiver_EndActionList(actionListID, actionListInstance, dateTime, result); });
}

void TQXLogArchive::Receiver_StartAction(const std::string& actionID, const std::string& originalActionID,
                                         const std::string& parentActionID, const std::string& actionListID,
                                         const std::string& actionName, const std::string& actionType,
                                         const std::string& messageText, int32_t instance, int32_t parentInstance,
                                         int32_t actionListInstance, TQXActionStatus actionStatus, TDateTime dateTime,
                                         bool hidden) {
  Writing([&](TQXLogArchiveDBImpl& db) {
    db.Receiver_StartAction(actionID, originalActionID, actionListID, parentActionID, actionName, actionType,
                            messageText, instance, parentInstance, actionListInstance, actionStatus, dateTime, hidden);
  });
}

void TQXLogArchive::Receiver_StartAndEndAction(const std::string& actionID, const std::string& originalActionID,
                                               const std::string& parentActionID, const std::string& actionListID,
                                               const std::string& actionName, const std::string& actionType,
                                               const std::string& messageText, int32_t instance,
                                               int32_t parentInstance, int32_t actionListInstance,
                                               TQXActionStatus startStatus, TDateTime startTime, bool hidden,
                                               bool actionResult, TQXActionStatus endStatus, TDateTime endTime) {
  const TQXLogArchiveDBImpl::TActionEnding ending{actionResult, endStatus, endTime};
  Writing([&](TQXLogArchiveDBImpl& db) {
    db.Receiver_StartAction(actionID, originalActionID, actionListID, parentActionID, actionName, actionType,
                            messageText, instance, parentInstance, actionListInstance, startStatus, startTime, hidden,
                            &ending);
  });
}

void TQXLogArchive::Receiver_EndAction(const std::string& actionID, const std::string& actionListID, int32_t instance,
                                       int32_t actionListInstance, bool actionResult, TQXActionStatus actionStatus,
                                       TDateTime dateTime, bool isGroup) {
  Writing([&](TQXLogArchiveDBImpl& db) {
    db.Receiver_EndAction(actionID, actionListID, instance, actionListInstance, actionResult, actionStatus, dateTime,
                          isGroup);
  });
}

void TQXLogArchive::Receiver_ActionChildrenDone(const std::string& actionListID, int32_t actionListInstance,
                                                const std::string& actionID, int32_t instance, bool hasChildErrors) {
  Writing([&](TQXLogArchiveDBImpl& db) {
    db.Receiver_ActionChildrenDone(actionListID, actionListInstance, actionID, instance, hasChildErrors);
  });
}

void TQXLogArchive::Receiver_LogMessage(const std::string& actionID, int32_t instance, const std::string& messageText,
                                        TStatusTag tag, TDateTime dateTime) {
  Writing([&](TQXLogArchiveDBImpl& db) { db.Receiver_LogMessage(actionID, instance, messageText, tag, dateTime); });
}

void TQXLogArchive::Receiver_StartMessageGroup(const std::string& actionID, int32_t instance,
                                               const std::string& groupName, TMessageGroupType groupType,
                                               TStatusTag tag) {
  Writing([&](TQXLogArchiveDBImpl& db) { db.Receiver_StartMessageGroup(actionID, instance, groupName, groupType, tag); });
}

void TQXLogArchive::Receiver_EndMessageGroup(const std::string& actionID, int32_t instance, TStatusTag tag) {
  Writing([&](TQXLogArchiveDBImpl& db) { db.Receiver_EndMessageGroup(actionID, instance, tag); });
}

void TQXLogArchive::Receiver_CommitLog() {
  Writing([](TQXLogArchiveDBImpl& db) { db.Receiver_CommitLog(); });
}

void TQXLogArchive::Receiver_SetActionLogTitle(const std::string& actionID, int32_t instance,
                                               const std::string& message) {
  Writing([&](TQXLogArchiveDBImpl& db) { db.Receiver_SetActionLogTitle(actionID, instance, message); });
}

void TQXLogArchive::Receiver_TerminateBuildNOW() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FRun.reset();  // cut short where it is: not carried into another file
  Writing([](TQXLogArchiveDBImpl& db) { db.Receiver_TerminateBuildNOW(); });
}

void TQXLogArchive::RegisterTypes() { TCoreIoCRegister::RegisterType<IQXLogArchive, TQXLogArchive>(false); }

}  // namespace Kestro::Core
