#include "Core/Logging/Kestro.Core.Logging.ArchiveDB.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "Core/Utils/Kestro.Core.Utils.h"
#include "Core/Logging/Kestro.Core.Logging.Files.h"
#include "Core/Logging/Kestro.Core.Logging.HistoryItem.h"
#include "Core/Logging/Kestro.Core.Logging.UpgradeScripts.h"
#include "Core/Logging/Kestro.Core.Logging.Utils.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"

namespace Kestro::Core {

namespace {

std::string FileBaseName(const std::string& path) {
  std::filesystem::path p(path);
  return p.stem().string();
}

std::string WithExtension(const std::string& path, const std::string& ext) {
  std::filesystem::path p(path);
  p.replace_extension(ext);
  return p.string();
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool FileExists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(name, ec);
}

bool FileIsReadOnly(const std::string& name) { return access(name.c_str(), W_OK) != 0 && errno != ENOENT; }

// The clock of the commit cadence is read after every row. The cadence
// counts in seconds, so the kernel's coarse clock (a few milliseconds'
// resolution, read without asking the hardware timer) serves.
uint32_t DefaultTicks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Whether the database holds no table, index, view or trigger: nothing a
// run wrote (read through its write-ahead log too).
bool HoldsNoTable(TLogDatabase& db) {
  TSqlQuery q(db, "SELECT count(*) FROM sqlite_master");
  return q.Next() && q.Int(0) == 0;
}

// Whether the database file's header says it is in WAL mode (its read and
// write versions 2). A history always is; another program's database may
// not be, and must then not be switched.
bool HeaderSaysWal(const std::string& fileName) {
  unsigned char header[20] = {};
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, header, sizeof header);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0 &&
         header[18] == 2 && header[19] == 2;
}

// Whether a database that is not in WAL mode holds tables, none of them a
// history's: another program's file, which the history refuses. It is read
// through a read-only connection, which changes nothing and leaves nothing
// beside it, before anything opens it for writing (which would switch it to
// WAL, with its -wal and -shm files beside it). A file in WAL mode is read
// by the connection that writes, as WAL mode is what that connection sets.
bool IsAnotherProgramsDatabase(const std::string& fileName) {
  if (HeaderSaysWal(fileName)) return false;
  try {
    TLogDatabase probe(fileName, /*readOnly=*/true);
    return FindLogBaseName(probe).empty() && !HoldsNoTable(probe);
  } catch (const Exception&) {
    // A file that cannot be read as a database: the open that follows names
    // the fault as it does for every such file.
    return false;
  }
}

// Makes a new history at `fileName` whose tables take the name `base`:
// under its own name first (NewLogFileName), with the history's page size
// and in WAL mode, its tables made and its write-ahead log folded into the
// file, then renamed into place. A making cut short (a kill, a full disk)
// leaves the history's place as it was.
void MakeNewLogFile(const std::string& fileName, const std::string& base) {
  // Made whole under the lock: what a signal's end finds of it goes.
  TMadeRunFile made[4];
  const std::string newName = NewLogFileName(fileName);
  const char* const suffixes[] = {"", "-wal", "-shm", "-journal"};
  for (int i = 0; i < 4; ++i) made[i].Mark(newName + suffixes[i]);
  RemoveNewLogFile(fileName);
  CreateNewLogFile(fileName);
  try {
    {
      TLogDatabase creator(NewLogFileName(fileName), false);
      // Larger pages than SQLite's 4 KiB: a run appends thousands of rows to
      // the same few b-trees, and every page costs a write of its own when
      // the run commits. Only a new file takes a page size (before WAL).
      creator.Exec("PRAGMA page_size=16384");
      creator.Exec("PRAGMA journal_mode=WAL");
      BuildDatabase(creator, TLogTableNames(base));
      // The tables into the file itself: the write-ahead log stays behind
      // with the name. The close that follows removes the log.
      creator.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    PutNewLogFileInPlace(fileName);
  } catch (...) {
    RemoveNewLogFile(fileName);
    throw;
  }
  if (!FileExists(fileName)) throw Exception("Error creating log file!");
}

constexpr int32_t kStatusSkipped = 4, kStatusCompleted = 5, kStatusError = 6, kStatusErrorIgnored = 7,
                  kStatusCompletedSkipped = 9;

}  // namespace

// --- opening and closing ----------------------------------------------------------

TQXLogArchiveDBImpl::TQXLogArchiveDBImpl(const std::string& fileName, bool readOnly,
                                         const TDBProgressCallback& progressCallback)
    : FReadOnly(readOnly), FTickSource(&DefaultTicks) {
  FFileName = SanitiseLogFileName(fileName);
  if (!IsQXLogArchiveDB(FFileName)) throw Exception("Log files must have extension : .log5");
  const std::string base = FileBaseName(FFileName);

  // One writer per file: the lock file beside the log is held while open.
  FLockFileName = WithExtension(FFileName, ".rv5lck");
  if (!readOnly) FLockFile.Acquire(FLockFileName);
  try {
    bool makeNew = PrepareLogFile(FFileName);
    std::string tables;
    if (!makeNew) {
      if (IsAnotherProgramsDatabase(FFileName)) throw Exception("Table does not exist");
      OpenConnection(readOnly, base);
      tables = FindLogBaseName(*FDb);
      // A file that holds no table at all (a making of the history cut
      // short by an earlier version, or an empty database put there) holds
      // no run: it is made anew. One with tables of others' is not ours to
      // replace.
      if (tables.empty() && !FDb->ReadOnly() && HoldsNoTable(*FDb)) {
        FDb->Close();
        FDb.reset();
        makeNew = true;
      }
    }
    if (makeNew) {
      // Made under the lock also by a read-only open, which holds none
      // otherwise: the new file's name is one for every maker.
      TLogLockFile making;
      if (!FLockFile.Held()) making.Acquire(FLockFileName);
      // A history that was not there before is this process's own until a
      // run starts in it (one there, empty or without tables, is not).
      struct stat st {};
      if (::lstat(FFileName.c_str(), &st) != 0 && errno == ENOENT) FMadeLog.Mark(FFileName, FFileName + "-wal");
      MakeNewLogFile(FFileName, base);
      OpenConnection(readOnly, base);
      tables = FindLogBaseName(*FDb);
    }
    if (tables.empty()) throw Exception("Table does not exist");
    FNames = TLogTableNames(tables);
    PrepareHotStatements();
    try {
      TSqlQuery probe(*FDb, "SELECT LogID FROM " + FNames.Log + " LIMIT 1");
      probe.Next();
    } catch (const Exception& e) {
      FReadOnly = true;
      throw Exception("Unable to open table " + FNames.Base + "\r\n" + e.Message());
    }
    int version = GetTableVersion(*FDb, FNames);
    if (version < LatestLogVersion) {
      if (progressCallback) progressCallback("Upgrading Log File...", 0, false);
      UpgradeDatabase(version, *FDb, FNames, progressCallback);
      if (progressCallback) progressCallback("Upgrading Log File...", 100, true);
    }
    if (FDb->ReadOnly()) FReadOnly = true;
  } catch (...) {
    if (FDb) FDb->Close();
    ReleaseLockFile();
    throw;
  }
}

void TQXLogArchiveDBImpl::OpenConnection(bool readOnly, const std::string& base) {
  // The companions this open makes are this process's own until a run
  // starts (only while their log holds nothing, see TMadeRunFile).
  struct stat st {};
  const std::string wal = FFileName + "-wal";
  if (::lstat(wal.c_str(), &st) != 0 && errno == ENOENT) FMadeWal.Mark(wal, wal);
  if (::lstat((FFileName + "-shm").c_str(), &st) != 0 && errno == ENOENT) FMadeShm.Mark(FFileName + "-shm", wal);
  try {
    FDb = std::make_shared<TLogDatabase>(FFileName, readOnly);
    if (!FDb->ReadOnly()) {
      FDb->Exec("PRAGMA journal_mode=WAL");
      FDb->Exec("PRAGMA synchronous=NORMAL");
      // A run's transaction of several thousand rows and their index
      // entries stays in memory instead of spilling to the file mid-run.
      FDb->Exec("PRAGMA cache_size=-32768");
    }
    FDb->Exec("SELECT count(*) FROM sqlite_master");
  } catch (const Exception& e) {
    throw Exception("Unable to open log file " + base + "\r\n" + e.Message());
  }
  // The engine opened the file by its name: it must still be the file
  // checked before, not one put in its place meanwhile.
  CheckLogFileUnchanged(FFileName);
}

void TQXLogArchiveDBImpl::PrepareHotStatements() {
  FSql = THotStatements{};
  FSql.FindRow = TSqlStatement("SELECT LogID FROM " + FNames.Log + " WHERE BuildID = ? AND ActionID = ? AND Instance = ? LIMIT 1");
  FSql.InsertList = TSqlStatement("INSERT INTO " + FNames.Log +
                                  " (BuildID, ActionID, ParentID, LogType, StartTime, ItemName, Instance, Result) "
                                  "VALUES (?, ?, ?, 2, ?, ?, ?, 1)");
  FSql.InsertAction = TSqlStatement(
      "INSERT INTO " + FNames.Log +
      " (BuildID, ActionID, OriginalActionID, Instance, ParentID, LogType, Result, StartTime, "
      "ItemName, ActionName, ActionType, Status, Hidden) VALUES (?, ?, ?, ?, ?, 3, 1, ?, ?, ?, ?, ?, ?)");
  // The row of an action whose end came with its start: the values its end
  // would have set, written at once.
  FSql.InsertEndedAction = TSqlStatement(
      "INSERT INTO " + FNames.Log +
      " (BuildID, ActionID, OriginalActionID, Instance, ParentID, LogType, Result, StartTime, "
      "ItemName, ActionName, ActionType, Status, Hidden, EndTime) VALUES (?, ?, ?, ?, ?, 3, ?, ?, ?, ?, ?, ?, ?, ?)");
  FSql.EndAction = TSqlStatement("UPDATE " + FNames.Log +
                                 " SET EndTime = ?, Result = ?, Status = ? WHERE LogID = ? AND LogType = 3");
  FSql.EndGroupAction = TSqlStatement("UPDATE " + FNames.Log + " SET EndTime = ? WHERE LogID = ? AND LogType = 3");
  FSql.FailList = TSqlStatement("UPDATE " + FNames.Log + " SET Result = 0 WHERE LogID = ? AND LogType = 2");
  FSql.InsertMessage =
      TSqlStatement("INSERT INTO " + FNames.Messages + " (ParentID, Message, Tag) VALUES (?, ?, ?)");
}

std::string_view TQXLogArchiveDBImpl::DateText(TDateTime value) {
  if (!(value == FLastDate)) {
    LogDateTextInto(value, FLastDateText);
    FLastDate = value;
  }
  return std::string_view(FLastDateText, LogDateTextLength);
}

TQXLogArchiveDBImpl::~TQXLogArchiveDBImpl() {
  FLogIDCache.Clear();
  FBuildItemCache.clear();
  if (FDb) {
    try {
      if (FDb->InTransaction()) FDb->Commit();
    } catch (...) {
      // Closing must not raise; what the commit could not write is lost with
      // the open transaction, and every earlier commit stays.
    }
    FDb->Close();
  }
  ReleaseLockFile();
}

void TQXLogArchiveDBImpl::ReleaseLockFile() noexcept { FLockFile.Release(); }

// --- row look-ups and commits ----------------------------------------------------------

int64_t TQXLogArchiveDBImpl::GetLogIDofAction(const std::string& actionID, int32_t instanceID) {
  int64_t id = FLogIDCache.TestCache(actionID, instanceID);
  if (id >= 0) return id;
  if (instanceID < 0) return -1;
  LogGuidTextInto(actionID, FGuidText);
  TSqlQuery q(*FDb, FSql.FindRow);
  q.BindStatic(1, FCurrentBuildID).BindStatic(2, FGuidText).Bind(3, instanceID);
  if (!q.Next()) return -1;
  id = q.Int(0);
  FLogIDCache.Add(actionID, instanceID, id);
  return id;
}

int64_t TQXLogArchiveDBImpl::FindRowWithRetry(const std::string& actionID, int32_t instanceID) {
  int64_t id = GetLogIDofAction(actionID, instanceID);
  if (id >= 0) return id;
  CheckTransaction();
  return GetLogIDofAction(actionID, instanceID);
}

void TQXLogArchiveDBImpl::CheckTransaction() {
  if (FReadOnly) return;
  uint32_t tick = FTickSource();
  if (static_cast<uint32_t>(tick - FLastTickCount) > 2000) ForceCommit(tick);
}

void TQXLogArchiveDBImpl::ForceCommit(uint32_t tick) {
  if (FReadOnly || !FDb->InTransaction()) return;
  FDb->Commit();
  FDb->Begin();
  FLastTickCount = tick != 0 ? tick : FTickSource();
}

void TQXLogArchiveDBImpl::DropCachedItem(const std::string& buildID) { FBuildItemCache.erase(LowerAscii(buildID)); }

int64_t TQXLogArchiveDBImpl::InsertMessage(int64_t parentID, const std::string& text, TStatusTag tag) {
  TSqlQuery q(*FDb, FSql.InsertMessage);
  q.Bind(1, parentID).BindStatic(2, text).Bind(3, static_cast<int32_t>(tag)).Run();
  return q.LastInsertRowID();
}

// --- runs ------------------------------------------------------------------------------

void TQXLogArchiveDBImpl::Receiver_StartBuild(const std::string& messageText, TDateTime dateTime, bool isRestart,
                                              const std::string& serverProjectID, bool isAutoStart,
                                              const std::string& startedBy) {
  // From the first run on, the history and its companions hold a run.
  FMadeLog.Forget();
  FMadeWal.Forget();
  FMadeShm.Forget();
  FReadOnly = FDb->ReadOnly() || FileIsReadOnly(FFileName);
  if (FReadOnly) return;
  // A run that never ended keeps what it wrote.
  if (FDb->InTransaction()) FDb->Commit();
  std::string buildID;
  if (isRestart) {
    if (TRef<IQXBuildHistoryItem> latest = GetLatestBuildHistoryItem()) buildID = latest->GetBuildID();
  }
  if (buildID.empty()) {
    isRestart = false;  // nothing to continue: a new run
    if (FCurrentBuildID.empty() || serverProjectID.empty()) buildID = NewGUIDString();
    else buildID = FCurrentBuildID;
  }
  FCurrentBuildID = LogGuidText(buildID);
  FServerProjectID = serverProjectID;
  if (isRestart) FBuildItemCache.clear();
  FLogIDCache.Clear();
  ReserveLogIDCache();
  FCounts = {};
  try {
    if (isRestart) {
      TSqlQuery q(*FDb, "SELECT LogID FROM " + FNames.Log + " WHERE BuildID = ? AND LogType = 1");
      q.Bind(1, FCurrentBuildID);
      int rows = 0;
      while (q.Next()) {
        if (++rows == 1) FCurrentBuildLogID = q.Int(0);
      }
      if (rows != 1) throw Exception("Unable to find LogID of inserted record in StartBuild");
    } else {
      // The run's two rows are committed together, before any of its work:
      // a run cut short by a crash is still found, and reads as unfinished
      // and not successful (its result is written with its end).
      FDb->Begin();
      {
        TSqlQuery q(*FDb, "INSERT INTO " + FNames.Log +
                              " (BuildID, LogType, StartTime, ItemName, Result) VALUES (?, 1, ?, ?, 0)");
        q.BindAll(FCurrentBuildID, LogDateText(dateTime), messageText).Run();
      }
      FCurrentBuildLogID = FDb->LastInsertRowID();
      TSqlQuery h(*FDb, "INSERT INTO " + FNames.History +
                            " (BuildID, LogID, StartTime, BuildTitle, BuildAutoStarted, Deleted, StartedBy, Result) "
                            "VALUES (?, ?, ?, ?, ?, 0, ?, 0)");
      h.BindAll(FCurrentBuildID, FCurrentBuildLogID, LogDateText(dateTime), messageText, isAutoStart, startedBy)
          .Run();
      FDb->Commit();
    }
    FDb->Begin();
    FLastTickCount = FTickSource();
  } catch (...) {
    // Half a start is not kept (closing the file would commit it).
    if (FDb->InTransaction()) {
      try {
        TSqlQuery(*FDb, "ROLLBACK").Run();
      } catch (...) {
        // The file is broken; the caller's recovery deals with it.
      }
    }
    FCurrentBuildID.clear();
    FCurrentBuildLogID = -1;
    throw;
  }
}

void TQXLogArchiveDBImpl::ContinueRun(const std::string& messageText, TDateTime dateTime,
                                      const std::string& serverProjectID, bool isAutoStart,
                                      const std::string& startedBy, const TActionCounts& counts) {
  Receiver_StartBuild(messageText, dateTime, /*isRestart=*/false, serverProjectID, isAutoStart, startedBy);
  if (!Writing()) return;
  FCounts = counts;
}

void TQXLogArchiveDBImpl::ReserveLogIDCache() {
  // A project mostly runs as many actions as it did the last time: room for
  // them (and their lists) spares the cache its growing during the run. Only
  // a hint: a file that cannot tell leaves the cache to grow.
  try {
    const int32_t actions = GetActionCountOfLastGoodBuild();
    if (actions > 0) FLogIDCache.Reserve(static_cast<size_t>(actions) + static_cast<size_t>(actions) / 8 + 16);
  } catch (const Exception&) {
  }
}

void TQXLogArchiveDBImpl::UpdateRunRow(TDateTime endTime, bool result) {
  TSqlQuery q(*FDb, "UPDATE " + FNames.Log + " SET EndTime = ?, Result = ? WHERE BuildID = ? AND LogType = 1");
  q.BindAll(LogDateText(endTime), result, FCurrentBuildID).Run();
}

void TQXLogArchiveDBImpl::Receiver_EndBuild(bool buildResult, TDateTime dateTime, int32_t maxBuildHistory,
                                            bool isStopped, const std::string& actionIDInError,
                                            int32_t actionIDInErrorInst) {
  if (!Writing()) return;
  UpdateRunRow(dateTime, buildResult);
  std::string errorText = GetLastActionErrorText(actionIDInError, actionIDInErrorInst);
  {
    TSqlQuery q(*FDb, "UPDATE " + FNames.History +
                          " SET EndTime = ?, Result = ?, BuildStopped = ?, "
                          "ErrorActionID = CASE WHEN ? THEN ? ELSE ErrorActionID END, TotalActions = ?, "
                          "SuccessfulActions = ?, SkippedActions = ?, ErrorActions = ?, IgnoredActions = ?, "
                          "LastError = ? WHERE BuildID = ?");
    q.BindAll(LogDateText(dateTime), buildResult, isStopped, !actionIDInError.empty(), LogGuidText(actionIDInError),
              FCounts.Total, FCounts.Successful, FCounts.Skipped, FCounts.Error, FCounts.Ignored, errorText,
              FCurrentBuildID)
        .Run();
  }
  Assert(FDb->Changes() > 0, "The run's history row is missing");
  DropCachedItem(FCurrentBuildID);
  if (FDb->InTransaction()) FDb->Commit();
  {
    std::lock_guard<std::mutex> g(FMessageGroupStackLock);
    FMessageGroupStacks.clear();
  }
  FCurrentBuildID.clear();
  FCurrentBuildLogID = -1;
  CheckMaximumBuilds(maxBuildHistory);
}

std::string TQXLogArchiveDBImpl::GetLastActionErrorText(const std::string& actionID, int32_t instance) {
  if (actionID.empty()) return {};
  int64_t row = GetLogIDofAction(actionID, instance);
  if (row < 0) return {};
  std::vector<std::string> lines;
  {
    TSqlQuery q(*FDb, "SELECT Message FROM " + FNames.Messages + " WHERE ParentID = ? ORDER BY MessageID DESC LIMIT 20");
    q.Bind(1, row);
    while (q.Next()) lines.push_back(q.Text(0));
  }
  std::string text;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!text.empty()) text += "\r\n";
    text += *it;
  }
  TSqlQuery q(*FDb, "SELECT ItemName, ActionName FROM " + FNames.Log + " WHERE LogID = ?");
  q.Bind(1, row);
  if (q.Next()) text = "Action \"" + q.Text(0) + "\" [" + q.Text(1) + "] failed.\r\n" + text;
  return text;
}

void TQXLogArchiveDBImpl::CheckMaximumBuilds(int32_t maxBuilds) {
  if (FReadOnly) return;
  bool began = false;
  if (!FDb->InTransaction()) {
    FDb->Begin();
    began = true;
  }
  TStringList ids;
  GetBuildIDs(false, ids, true, false);
  for (int i = std::max(maxBuilds, 0); i < ids.Count(); ++i) DeleteBuildLog(ids[i]);
  if (began || FDb->InTransaction()) FDb->Commit();
}

void TQXLogArchiveDBImpl::Receiver_TerminateBuildNOW() {
  if (!Writing()) return;
  FLogIDCache.Clear();
  UpdateRunRow(0.0, false);
  {
    TSqlQuery q(*FDb, "UPDATE " + FNames.History +
                          " SET EndTime = ?, Result = 0, BuildStopped = 1, ErrorActionID = NULL, TotalActions = ?, "
                          "SuccessfulActions = ?, SkippedActions = ?, ErrorActions = ?, IgnoredActions = ?, "
                          "LastError = 'BUILD TERMINATED' WHERE BuildID = ?");
    q.BindAll(LogDateText(2.0), FCounts.Total, FCounts.Successful, FCounts.Skipped, FCounts.Error, FCounts.Ignored,
              FCurrentBuildID)
        .Run();
  }
  DropCachedItem(FCurrentBuildID);
  FCurrentBuildID.clear();
  FCurrentBuildLogID = -1;
  if (FDb->InTransaction()) FDb->Commit();
  std::lock_guard<std::mutex> g(FMessageGroupStackLock);
  FMessageGroupStacks.clear();
}

void TQXLogArchiveDBImpl::Receiver_CommitLog() {
  if (FReadOnly || !FDb->InTransaction()) return;
  FDb->Commit();
}

void TQXLogArchiveDBImpl::Receiver_SetLogTitle(const std::string& messageText) {
  if (!Writing()) return;
  const std::string title = SafeSQLString(messageText);
  {
    TSqlQuery q(*FDb, "UPDATE " + FNames.Log + " SET ItemName = ? WHERE BuildID = ? AND LogType = 1");
    q.BindAll(title, FCurrentBuildID).Run();
  }
  {
    TSqlQuery q(*FDb, "UPDATE " + FNames.History + " SET BuildTitle = ? WHERE BuildID = ?");
    q.BindAll(title, FCurrentBuildID).Run();
  }
  DropCachedItem(FCurrentBuildID);
}

void TQXLogArchiveDBImpl::Receiver_SetActionLogTitle(const std::string& actionID, int32_t instance,
                                                     const std::string& message) {
  if (!Writing()) return;
  std::string sql = "UPDATE " + FNames.Log + " SET ItemName = ? WHERE BuildID = ? AND ActionID = ? AND LogType = 3";
  if (instance >= 0) sql += " AND Instance = ?";
  TSqlQuery q(*FDb, sql);
  q.BindAll(SafeSQLString(message), FCurrentBuildID, LogGuidText(actionID));
  if (instance >= 0) q.Bind(4, instance);
  q.Run();
}

// --- action lists and actions ----------------------------------------------------------------

void TQXLogArchiveDBImpl::Receiver_StartActionList(const std::string& actionListID, const std::string& parentActionID,
                                                   const std::string& messageText, int32_t actionListInstance,
                                                   int32_t parentInstance, TDateTime dateTime) {
  if (!Writing()) return;
  int64_t parent = -1;
  if (!parentActionID.empty()) parent = GetLogIDofAction(parentActionID, parentInstance);
  if (parent < 0) parent = FCurrentBuildLogID;
  int64_t id;
  {
    LogGuidTextInto(actionListID, FGuidText);
    TSqlQuery q(*FDb, FSql.InsertList);
    q.BindStatic(1, FCurrentBuildID)
        .BindStatic(2, FGuidText)
        .Bind(3, parent)
        .BindStatic(4, DateText(dateTime))
        .BindStatic(5, messageText)
        .Bind(6, actionListInstance)
        .Run();
    id = q.LastInsertRowID();
  }
  if (id != 0) FLogIDCache.Add(actionListID, actionListInstance, id);
  CheckTransaction();
}

void TQXLogArchiveDBImpl::Receiver_EndActionList(const std::string& actionListID, int32_t instance,
                                                 TDateTime dateTime, bool result) {
  if (!Writing()) return;
  int64_t row = GetLogIDofAction(actionListID, instance);
  TSqlQuery q(*FDb, "UPDATE " + FNames.Log + " SET EndTime = ?, Result = ? WHERE LogID = ? AND LogType = 2");
  q.BindAll(LogDateText(dateTime), result, row).Run();
}

void TQXLogArchiveDBImpl::Receiver_StartAction(const std::string& actionID, const std::string& originalActionID,
                                               const std::string& actionListID, const std::string& parentActionID,
                                               const std::string& actionName, const std::string& actionType,
                                               const std::string& messageText, int32_t instance,
                                               int32_t parentInstance, int32_t actionListInstance,
                                               TQXActionStatus actionStatus, TDateTime dateTime, bool hidden,
                                               const TActionEnding* ending) {
  if (!Writing()) return;
  int64_t parent = -1;
  if (!parentActionID.empty()) {
    auto lookUp = [&] {
      int64_t id = GetLogIDofAction(parentActionID, parentInstance);
      if (id < 0) id = GetLogIDofAction(actionListID, actionListInstance);
      return id;
    };
    parent = lookUp();
    if (parent < 0) {
      CheckTransaction();
      parent = RowOrRunRow(lookUp());
    }
  } else {
    Assert(!actionListID.empty(), "An action without a parent needs its action list");
    parent = RowOrRunRow(GetLogIDofAction(actionListID, actionListInstance));
  }
  int64_t id;
  {
    LogGuidTextInto(actionID, FGuidText);
    TSqlQuery q(*FDb, ending ? FSql.InsertEndedAction : FSql.InsertAction);
    q.BindStatic(1, FCurrentBuildID).BindStatic(2, FGuidText);
    if (originalActionID.empty()) {
      q.BindNull(3);
    } else if (originalActionID == actionID) {
      q.BindStatic(3, FGuidText);
    } else {
      LogGuidTextInto(originalActionID, FOriginalGuidText);
      q.BindStatic(3, FOriginalGuidText);
    }
    q.Bind(4, instance).Bind(5, parent);
    int column = 6;
    if (ending) q.Bind(column++, ending->Result);
    // The end's time is bound as a text of its own: DateText's text lasts
    // only until its next call.
    const std::string endTime = ending ? LogDateText(ending->Time) : std::string();
    q.BindStatic(column, DateText(dateTime))
        .BindStatic(column + 1, messageText)
        .BindStatic(column + 2, actionName)
        .BindStatic(column + 3, actionType)
        .Bind(column + 4, static_cast<int32_t>(ending ? ending->Status : actionStatus))
        .Bind(column + 5, hidden);
    if (ending) q.BindStatic(column + 6, endTime);
    q.Run();
    id = q.LastInsertRowID();
  }
  if (ending) {
    CountEndedAction(static_cast<int32_t>(ending->Status));
    if (!ending->Result) {
      TSqlQuery q(*FDb, FSql.FailList);
      q.Bind(1, GetLogIDofAction(actionListID, actionListInstance)).Run();
    }
  }
  CheckTransaction();
  if (id != 0) FLogIDCache.Add(actionID, instance, id);
}

void TQXLogArchiveDBImpl::CountEndedAction(int32_t status) {
  ++FCounts.Total;
  if (status == kStatusSkipped || status == kStatusCompletedSkipped) ++FCounts.Skipped;
  else if (status == kStatusCompleted) ++FCounts.Successful;
  else if (status == kStatusError) ++FCounts.Error;
  else if (status == kStatusErrorIgnored) ++FCounts.Ignored;
}

void TQXLogArchiveDBImpl::Receiver_EndAction(const std::string& actionID, const std::string& actionListID,
                                             int32_t instance, int32_t actionListInstance, bool actionResult,
                                             TQXActionStatus actionStatus, TDateTime dateTime, bool isEndGroup) {
  if (!Writing()) return;
  const int32_t status = static_cast<int32_t>(actionStatus);
  if (!isEndGroup) CountEndedAction(status);
  int64_t row = GetLogIDofAction(actionID, instance);
  if (isEndGroup) {
    TSqlQuery q(*FDb, FSql.EndGroupAction);
    q.BindStatic(1, DateText(dateTime)).Bind(2, row).Run();
  } else {
    TSqlQuery q(*FDb, FSql.EndAction);
    q.BindStatic(1, DateText(dateTime)).Bind(2, actionResult).Bind(3, status).Bind(4, row).Run();
  }
  if (!actionResult && !isEndGroup) {
    int64_t list = GetLogIDofAction(actionListID, actionListInstance);
    TSqlQuery q(*FDb, FSql.FailList);
    q.Bind(1, list).Run();
  }
  CheckTransaction();
  std::lock_guard<std::mutex> g(FMessageGroupStackLock);
  FMessageGroupStacks.erase(row);
}

void TQXLogArchiveDBImpl::Receiver_ActionChildrenDone(const std::string& actionListID, int32_t actionListInstance,
                                                      const std::string& actionID, int32_t instance,
                                                      bool hasChildErrors) {
  if (!Writing()) return;
  if (hasChildErrors) {
    const std::string sql = "UPDATE " + FNames.Log + " SET HasChildErrors = 1 WHERE LogID = ?";
    int64_t action = GetLogIDofAction(actionID, instance);
    TSqlQuery(*FDb, sql).Bind(1, action).Run();
    int64_t list = GetLogIDofAction(actionListID, actionListInstance);
    TSqlQuery(*FDb, sql).Bind(1, list).Run();
  }
  CheckTransaction();
}

// --- messages -----------------------------------------------------------------------------

// A message row has no time of its own.
void TQXLogArchiveDBImpl::Receiver_LogMessage(const std::string& actionID, int32_t instance,
                                              const std::string& messageText, TStatusTag tag, TDateTime) {
  if (!Writing()) return;
  const int64_t row = RowOrRunRow(FindRowWithRetry(actionID, instance));
  InsertMessage(row, messageText, tag);
  CheckTransaction();
}

void TQXLogArchiveDBImpl::Receiver_LogTargetMessage(const std::string& parentActionID, int32_t parentInstance,
                                                    TStatusTag tag, const std::string& messageText) {
  if (!Writing()) return;
  int64_t row = parentActionID.empty() ? -1 : GetLogIDofAction(parentActionID, parentInstance);
  if (row < 0) row = FCurrentBuildLogID;
  InsertMessage(row, messageText, tag);
}

void TQXLogArchiveDBImpl::Receiver_StartMessageGroup(const std::string& actionID, int32_t instance,
                                                     const std::string& groupName, TMessageGroupType groupType,
                                                     TStatusTag tag) {
  if (!Writing()) return;
  const int64_t row = RowOrRunRow(FindRowWithRetry(actionID, instance));
  int64_t messageID =
      InsertMessage(row, "@STARTGROUP@" + std::to_string(static_cast<int>(groupType)) + "@" + groupName, tag);
  CheckTransaction();
  std::lock_guard<std::mutex> g(FMessageGroupStackLock);
  FMessageGroupStacks[row].push(messageID);
}

void TQXLogArchiveDBImpl::Receiver_EndMessageGroup(const std::string& actionID, int32_t instance, TStatusTag tag) {
  if (!Writing()) return;
  const int64_t row = RowOrRunRow(FindRowWithRetry(actionID, instance));
  InsertMessage(row, "@ENDGROUP", tag);
  int64_t start = -1;
  {
    std::lock_guard<std::mutex> g(FMessageGroupStackLock);
    auto it = FMessageGroupStacks.find(row);
    if (it != FMessageGroupStacks.end() && !it->second.empty()) {
      start = it->second.top();
      it->second.pop();
    }
  }
  if (start >= 0) {
    TSqlQuery q(*FDb, "UPDATE " + FNames.Messages + " SET Tag = ? WHERE MessageID = ?");
    q.BindAll(static_cast<int32_t>(tag), start).Run();
  }
  CheckTransaction();
}

// --- queries ------------------------------------------------------------------------------

int32_t TQXLogArchiveDBImpl::GetBuildCount() {
  TSqlQuery q(*FDb, "SELECT count(*) FROM " + FNames.Log + " WHERE LogType = 1");
  return q.Next() ? static_cast<int32_t>(q.Int(0)) : 0;
}

TRef<IQXBuildHistoryItem> TQXLogArchiveDBImpl::GetBuildLogByBuildID(const std::string& buildID) {
  const std::string key = LowerAscii(LogGuidText(buildID));
  auto it = FBuildItemCache.find(key);
  if (it != FBuildItemCache.end()) return it->second;
  TRef<IQXBuildHistoryItem> item = MakeInterface<IQXBuildHistoryItem, TQXBuildHistoryItem>(buildID, FDb, FNames);
  FBuildItemCache.emplace(key, item);
  return item;
}

void TQXLogArchiveDBImpl::GetBuildIDs(bool alsoGetDeletedBuilds, TStringList& buildIDList, bool byDateDESC,
                                      bool cacheBuilds) {
  buildIDList.Clear();
  std::string sql = "SELECT * FROM " + FNames.History;
  if (!alsoGetDeletedBuilds) sql += " WHERE Deleted = 0";
  // Runs that started at the same moment keep the order they were written in.
  sql += byDateDESC ? " ORDER BY StartTime DESC, rowid DESC" : " ORDER BY StartTime ASC, rowid ASC";
  std::vector<TBuildHistoryRow> rows;
  {
    TSqlQuery q(*FDb, sql);
    while (q.Next()) rows.push_back(ReadBuildHistoryRow(q));
  }
  for (TBuildHistoryRow& row : rows) {
    buildIDList.Add(row.BuildID);
    if (!cacheBuilds) continue;
    const std::string key = LowerAscii(row.BuildID);
    if (FBuildItemCache.count(key) == 0)
      FBuildItemCache.emplace(key, MakeInterface<IQXBuildHistoryItem, TQXBuildHistoryItem>(std::move(row), FDb, FNames));
  }
}

TRef<IQXBuildHistoryItem> TQXLogArchiveDBImpl::GetLatestBuildHistoryItem() {
  // The history table has no server project column; every run is a candidate.
  std::string id;
  int rows = 0;
  {
    TSqlQuery q(*FDb, "SELECT BuildID FROM " + FNames.History + " WHERE Deleted = 0 ORDER BY LogID DESC LIMIT 1");
    while (q.Next()) {
      ++rows;
      id = q.Text(0);
    }
  }
  if (rows != 1) return {};
  return GetBuildLogByBuildID(id);
}

int32_t TQXLogArchiveDBImpl::GetActionCountOfLastGoodBuild() {
  TSqlQuery q(*FDb, "SELECT TotalActions FROM " + FNames.History +
                        " WHERE Result = 1 AND BuildStopped = 0 AND EndTime IS NOT NULL ORDER BY LogID DESC LIMIT 1");
  return q.Next() ? static_cast<int32_t>(q.Int(0)) : 0;
}

namespace {

// The date bounds of the statistics: the whole to-day is included.
std::string DateBounds(TDateTime fromDate, TDateTime toDate, std::vector<std::string>& params) {
  std::string sql;
  if (fromDate > 1.0) {
    sql += " AND StartTime > ?";
    params.push_back(LogDateText(fromDate));
  }
  if (toDate > 1.0) {
    sql += " AND StartTime < ?";
    params.push_back(LogDateText(toDate + 1.0));
  }
  return sql;
}

}  // namespace

void TQXLogArchiveDBImpl::GetBuildSuccessRatio(int32_t& goodBuilds, int32_t& badBuilds, TDateTime fromDate,
                                               TDateTime toDate) {
  std::vector<std::string> params;
  const std::string bounds = DateBounds(fromDate, toDate, params);
  for (int pass = 0; pass < 2; ++pass) {
    TSqlQuery q(*FDb, "SELECT Count(*) FROM " + FNames.History +
                          " WHERE EndTime IS NOT NULL AND Result IS NOT NULL AND Result = " + (pass == 0 ? "1" : "0") +
                          bounds);
    for (size_t i = 0; i < params.size(); ++i) q.Bind(static_cast<int>(i + 1), params[i]);
    if (q.Next()) (pass == 0 ? goodBuilds : badBuilds) = static_cast<int32_t>(q.Int(0));
  }
}

std::unique_ptr<TStatsList> TQXLogArchiveDBImpl::GetBuildHistoryStats(TBuildStatsType statsType, bool showSuccess,
                                                                      bool showFail, TDateTime fromDate,
                                                                      TDateTime toDate) {
  auto list = std::make_unique<TStatsList>();
  static const char* const Days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  static const char* const Months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  switch (statsType) {
    case TBuildStatsType::bsTimeOfDay:
      for (int h = 0; h < 24; ++h) list->AddStatsObject(TStatsObj(std::to_string(h) + ":00", 0, 0));
      break;
    case TBuildStatsType::bsDayOfWeek:
      for (const char* d : Days) list->AddStatsObject(TStatsObj(d, 0, 0));
      break;
    case TBuildStatsType::bsByWeek:
      for (int w = 1; w <= 53; ++w) list->AddStatsObject(TStatsObj(std::to_string(w), 0, 0));
      break;
    case TBuildStatsType::bsByMonth:
      for (const char* m : Months) list->AddStatsObject(TStatsObj(m, 0, 0));
      break;
    case TBuildStatsType::bsByDay:
      break;
  }
  std::string filter;
  if (showSuccess && !showFail) filter = " AND Result = 1";
  else if (showFail && !showSuccess) filter = " AND Result = 0";
  std::vector<std::string> params;
  const std::string bounds = DateBounds(fromDate, toDate, params);
  TSqlQuery q(*FDb, "SELECT StartTime, Result FROM " + FNames.History +
                        " WHERE EndTime IS NOT NULL AND Result IS NOT NULL" + filter + bounds);
  for (size_t i = 0; i < params.size(); ++i) q.Bind(static_cast<int>(i + 1), params[i]);
  while (q.Next()) {
    TDateTime start = q.Date(0);
    bool ok = q.Bool(1);
    int index = -1;
    switch (statsType) {
      case TBuildStatsType::bsTimeOfDay: index = HourOf(start); break;
      case TBuildStatsType::bsDayOfWeek: index = DayOfTheWeek(start) - 1; break;
      case TBuildStatsType::bsByWeek: index = WeekOfTheYear(start) - 1; break;
      case TBuildStatsType::bsByMonth: index = MonthOf(start) - 1; break;
      case TBuildStatsType::bsByDay: {
        std::string day = FormatDateTime(FormatSettings().ShortDateFormat, start);
        index = list->IndexOf(day);
        if (index < 0) {
          list->AddStatsObject(TStatsObj(day, 0, 0));
          index = list->Count() - 1;
        }
        break;
      }
    }
    if (index < 0 || index >= list->Count()) continue;
    TStatsObj& obj = list->GetStatObject(index);
    (ok ? obj.Success : obj.Fail) += 1;
  }
  return list;
}

// --- maintenance --------------------------------------------------------------------------

void TQXLogArchiveDBImpl::ClearCache() {
  FBuildItemCache.clear();
  FLogIDCache.Clear();
}

void TQXLogArchiveDBImpl::DeleteAllData() {
  if (FReadOnly) return;
  TSqlQuery(*FDb, "DELETE FROM " + FNames.Log).Run();
  TSqlQuery(*FDb, "DELETE FROM " + FNames.Messages).Run();
  TSqlQuery(*FDb, "UPDATE " + FNames.History + " SET Deleted = 1, LogID = 0").Run();
  FBuildItemCache.clear();
}

void TQXLogArchiveDBImpl::DeleteBuildLog(const std::string& buildID) {
  if (FReadOnly) return;
  const std::string id = LogGuidText(buildID);
  TSqlQuery(*FDb, "DELETE FROM " + FNames.Messages + " WHERE ParentID IN (SELECT LogID FROM " + FNames.Log +
                      " WHERE BuildID = ?)")
      .Bind(1, id)
      .Run();
  TSqlQuery(*FDb, "DELETE FROM " + FNames.Log + " WHERE BuildID = ?").Bind(1, id).Run();
  TSqlQuery(*FDb, "UPDATE " + FNames.History + " SET Deleted = 1, LogID = 0 WHERE BuildID = ?").Bind(1, id).Run();
  DropCachedItem(id);
}

void TQXLogArchiveDBImpl::PackLogfile(const TDBProgressCallback& progressCallback) {
  if (progressCallback) progressCallback("Packing Log File...", 0, false);
  // Packing runs outside any transaction; a run in progress goes on in a new one.
  bool wasInTransaction = FDb->InTransaction();
  if (wasInTransaction) FDb->Commit();
  FDb->Exec("VACUUM");
  if (wasInTransaction) FDb->Begin();
  if (progressCallback) progressCallback("Packing Log File...", 100, false);
  ClearCache();
  if (progressCallback) progressCallback("", 100, true);
}

}  // namespace Kestro::Core
