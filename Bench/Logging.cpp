// Run-log messages written per second: a run of 10,000 actions, each with a
// start, one status message and an end, posted on an instance's channel and
// written by the log receiver through the archive into a new log file;
// against the baseline of a bare SQLite loop that inserts the same rows
// (list, actions, messages) in one transaction into a file made by the
// archive (so with its schema, indexes and page size), with the archive's
// pragmas and statements. Between the two, the same run written straight
// into the archive shows the share of the channel and the receiver. An
// older baseline, a loop into two tables without indexes, is kept beside.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Core/Logging/Kestro.Core.Logging.Archive.h"
#include "Core/Logging/Kestro.Core.Logging.TableGenerator.h"
#include "Core/Logging/Kestro.Core.Logging.Receiver.h"
#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "RTL/Kestro.RTL.Sync.h"

using namespace Kestro::Core;
namespace fs = std::filesystem;

namespace {

// Five benchmarks send one workload, a run with a single list of kActions actions, through
// different depths of the logging stack, so that comparing their times shows what each layer
// costs. PostRun feeds a channel for the logged and the post-only runs, where another party takes
// the messages off; the other three write on the calling thread, through the archive or with plain
// SQLite statements. Each iteration builds its objects, and its new file where it needs one, while
// the timer is paused. The channel runs end their timed part by waiting for the export request,
// which PostRun therefore has to post last.
constexpr int kActions = 10000;
// With 10,000 actions this is 30,004. PostRun posts 30,005 messages, because the closing export
// request is a marker and not counted as a log line.
constexpr int64_t kMessages = 3LL * kActions + 4;  // run and list start and end, 3 per action

const std::string kList = "{11111111-1111-1111-1111-111111111111}";

// The messages of one logged run: its start, one list of kActions actions
// (start, a status line and end each), the list's and the run's end and the
// export request that marks the end of the stream.
void PostRun(TChannelHelper& q, const std::vector<std::string>& ids) {
  q.PostMessage(TCoreBuildStartMessage("/p/Bench.kxp", "", "bench", false, false));
  q.PostMessage(TCoreActionListStartMessage(kList, kList, 0, "Main", "", 0, false));
  for (int n = 0; n < kActions; ++n) {
    // The same ID serves as the action's ID and its original ID. Each action is ended before the
    // next one starts, so the actions never overlap or nest.
    q.PostMessage(TCoreActionStartMessage(ids[n], 0, 0, "TCopyFileAction", "Copy File", "", "Copy files", ids[n],
                                          TQXActionStatus::bsRunning, false, "", 0, kList, kList, 0, false, false));
    q.PostMessage(TCoreActionStatusMessage(ids[n], 0, "TCopyFileAction", kList, kList, 0, TStatusTag::Information,
                                           "Copied 12 files to /srv/out", false, false));
    q.PostMessage(TCoreActionEndMessage(ids[n], 0, "Copy files", ids[n], TQXActionStatus::bsCompleted, true,
                                        TCoreEndActionMessageSubType::msNone, "", 0, kList, kList, 0, false));
  }
  q.PostMessage(TCoreActionListEndMessage(kList, kList, 0, "Main", false, true));
  q.PostMessage(TCoreBuildEndMessage("", 0, true, false));
  // The name has to equal the one BM_LoggedRun passes to WaitForExportReady. Posted any earlier,
  // the request would let the waiting side stop the clock with messages still queued behind it.
  q.PostMessage(TCoreBuildExportLogMessage("bench"));
}

// Builds a distinct ID in GUID form by padding n to twelve digits: 42 gives
// "{AAAAAAAA-0000-0000-0000-000000000042}". That is 38 characters, well within the buffer.
std::string ActionID(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{AAAAAAAA-0000-0000-0000-%012d}", n);
  return buf;
}

// The process ID in the name keeps two benchmark processes running at once out of each other's
// files.
fs::path BenchFolder() { return fs::temp_directory_path() / ("kestro-bench-log-" + std::to_string(getpid())); }

// Removes the file and its SQLite companions; the folder goes with the last one.
void RemoveFile(const fs::path& file) {
  std::error_code ec;
  // In WAL mode SQLite may keep "-wal" and "-shm" files beside the database. A leftover one must
  // not meet a new database of the same name. With the error code overload, a file that isn't
  // there is no problem and nothing is thrown.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
  fs::remove(file.parent_path(), ec);  // only when empty
}

// Returns a path at which no file exists yet, so every iteration starts from an empty database
// instead of appending to the previous one's rows.
std::string FreshFile(const char* name) {
  fs::path dir = BenchFolder();
  fs::create_directories(dir);
  fs::path file = dir / name;
  RemoveFile(file);
  // RemoveFile also deletes the folder when it is empty, as it is on the first call, so the folder
  // has to be made again before SQLite can create a file in it.
  fs::create_directories(dir);
  return file.string();
}

// The owner a log receiver is built on, reduced to one channel. The channel is created with the
// object, so a new owner per iteration also means a queue with nothing left over from the last
// run.
class TOwner : public TWeakReferencedObject, public IQXLogReceiverOwner {
 public:
  TRef<IMessageChannel> Channel = TMessageChannelFactory::CreateChannel();
  TRef<IMessageChannel> GetActionMessageChannel() override { return Channel; }
  bool GetDisableSaveLogtoArchive() override { return false; }
};

// Times the whole path from posting to the receiver's report that the export request was reached.
// The receiver can already be writing while the posts are still going on, so drain_ms is only what
// remained after the last post, not the full cost of writing.
void BM_LoggedRun(benchmark::State& state) {
  double postMs = 0, drainMs = 0;
  std::vector<std::string> ids;
  // The IDs are formatted once before the loop, so string building is not part of the measured
  // time.
  for (int n = 0; n < kActions; ++n) ids.push_back(ActionID(n));
  for (auto _ : state) {
    state.PauseTiming();
    TRef<IQXLogArchive> archive = MakeInterface<IQXLogArchive, TQXLogArchive>();
    if (!archive->Open(FreshFile("Bench.log5"), false, nullptr)) state.SkipWithError("open failed");
    TRef<TOwner> owner = MakeObject<TOwner>();
    TRef<IQXLogReceiver> receiver = NewLogReceiver(TRef<IQXLogReceiverOwner>(owner));
    // The archive is attached before the first message is posted, so the receiver has its
    // destination from the start of the run.
    receiver->SetArchive(archive);
    TChannelHelper q = owner->Channel->GetQueue();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();

    PostRun(q, ids);
    auto t1 = std::chrono::steady_clock::now();
    receiver->WaitForExportReady("bench");
    auto t2 = std::chrono::steady_clock::now();
    postMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    drainMs += std::chrono::duration<double, std::milli>(t2 - t1).count();

    state.PauseTiming();
    // The receiver goes before the archive it writes to. Both are released with the timer paused,
    // so teardown is not measured.
    receiver = nullptr;
    archive = nullptr;
    state.ResumeTiming();
  }
  RemoveFile(BenchFolder() / "Bench.log5");
  state.SetItemsProcessed(state.iterations() * kMessages);
  // The sums run over all iterations, so dividing by their number gives the mean milliseconds for
  // one run.
  state.counters["post_ms"] = postMs / static_cast<double>(state.iterations());
  state.counters["drain_ms"] = drainMs / static_cast<double>(state.iterations());
}

// The channel and a dispatcher alone: the same records posted the same way
// to a target that drops them.
class TNullTarget : public TMessageTarget {
 public:
  // Ignores every message except the export request. As PostRun posts that one last, its arrival
  // means the earlier ones have been through the dispatcher, provided the channel keeps the
  // posting order.
  void DefaultHandler(const TKSMessageHeader& m) override {
    if (m.MsgID == TCoreBuildExportLogMessage::ID) Done.SetEvent();
  }
  TEvent Done{true, false};
};

// Measures the queue and dispatch cost with no database behind it. The timed part lasts until the
// target has seen the export request, while post_ms covers only the posting loop.
void BM_PostOnly(benchmark::State& state) {
  std::vector<std::string> ids;
  double postMs = 0;
  for (int n = 0; n < kActions; ++n) ids.push_back(ActionID(n));
  for (auto _ : state) {
    state.PauseTiming();
    TRef<TOwner> owner = MakeObject<TOwner>();
    TNullTarget target;
    auto dispatcher = TMessageDispatcherFactory::CreateDispatcher();
    dispatcher->SetTarget(&target);
    dispatcher->SetChannel(owner->Channel);
    TChannelHelper q = owner->Channel->GetQueue();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    PostRun(q, ids);
    postMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    target.Done.WaitFor(INFINITE);
    state.PauseTiming();
    // The target is a local handed over by address, so the dispatcher is cut off from the channel
    // and then from the target before either goes out of scope.
    dispatcher->SetChannel(nullptr);
    dispatcher->SetTarget(nullptr);
    state.ResumeTiming();
  }
  state.counters["post_ms"] = postMs / static_cast<double>(state.iterations());
}

// The same run written straight into the archive on this thread: the share
// of the database layer without the channel and the receiver's thread.
void BM_ArchiveWrites(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int n = 0; n < kActions; ++n) ids.push_back(ActionID(n));
  // One timestamp is taken for all records, which keeps clock reads out of the timed loop.
  const TDateTime when = Now();
  for (auto _ : state) {
    state.PauseTiming();
    TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
    if (!a->Open(FreshFile("Direct.log5"), false, nullptr)) state.SkipWithError("open failed");
    state.ResumeTiming();
    // The calls follow the order of PostRun's messages: run, list, then start, message and end for
    // each action, and finally the two ends.
    a->Receiver_StartBuild("/p/Bench.kxp", when, false, "", false, "bench");
    a->Receiver_StartActionList(kList, "", "Main", 0, 0, when);
    for (int n = 0; n < kActions; ++n) {
      a->Receiver_StartAction(ids[n], ids[n], "", kList, "Copy File", "TCopyFileAction", "Copy files", 0, 0, 0,
                              TQXActionStatus::bsRunning, when, false);
      a->Receiver_LogMessage(ids[n], 0, "Copied 12 files to /srv/out", TStatusTag::Information, when);
      a->Receiver_EndAction(ids[n], kList, 0, 0, true, TQXActionStatus::bsCompleted, when, false);
    }
    a->Receiver_EndActionList(kList, 0, when, true);
    a->Receiver_EndBuild(true, when, false, "", 0);
    state.PauseTiming();
    a = nullptr;
    state.ResumeTiming();
  }
  RemoveFile(BenchFolder() / "Direct.log5");
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Gives a lower reference point: prepared statements, a single transaction and two tables that
// have no index beyond their integer primary key.
void BM_BareSqliteInsertLoop(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int n = 0; n < kActions; ++n) ids.push_back(ActionID(n));
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open(FreshFile("Bare.db").c_str(), &db);
    // The journal mode is set before BEGIN because SQLite cannot change into or out of WAL inside
    // a transaction. With WAL and synchronous=NORMAL, commits do not each wait for a sync to disk.
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE L (LogID INTEGER PRIMARY KEY AUTOINCREMENT, ParentID INTEGER, BuildID TEXT, ActionID TEXT,"
             " OriginalActionID TEXT, Instance INTEGER, LogType INTEGER, StartTime TEXT, EndTime TEXT, Result INTEGER,"
             " ItemName TEXT, ActionName TEXT, ActionType TEXT, Status INTEGER, Hidden INTEGER, HasChildErrors INTEGER);"
             "CREATE TABLE M (MessageID INTEGER PRIMARY KEY AUTOINCREMENT, ParentID INTEGER, Message TEXT, Tag INTEGER);");
    state.ResumeTiming();
    sqlite3_stmt *insertLog = nullptr, *insertMessage = nullptr, *endAction = nullptr;
    // Instance, Result, Status and Hidden are literals, so they take no parameter number. Nine
    // parameters remain, and number 4 is ParentID although it stands fifth in the column list.
    sqlite3_prepare_v2(db,
                       "INSERT INTO L (BuildID, ActionID, OriginalActionID, Instance, ParentID, LogType, Result, "
                       "StartTime, ItemName, ActionName, ActionType, Status, Hidden) VALUES (?,?,?,0,?,?,1,?,?,?,?,3,0)",
                       -1, &insertLog, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO M (ParentID, Message, Tag) VALUES (?,?,0)", -1, &insertMessage, nullptr);
    sqlite3_prepare_v2(db, "UPDATE L SET EndTime = ?, Result = 1, Status = 5 WHERE LogID = ?", -1, &endAction, nullptr);
    const char* when = "2024-03-04 10:00:00.000";
    Exec(db, "BEGIN");
    // Inserts one row into L and returns its LogID, which callers use as the parent of further
    // rows. The types passed are 1 for the run, 2 for the list and 3 for an action.
    auto insertRow = [&](const std::string& id, int64_t parent, int type, const char* name) {
      // SQLITE_STATIC makes SQLite keep the pointer without copying, so each text must stay alive
      // until the step is done. The temporary string made from "" for the run row meets this,
      // since every call binds all nine parameters anew before stepping.
      sqlite3_bind_text(insertLog, 1, "{B}", -1, SQLITE_STATIC);
      sqlite3_bind_text(insertLog, 2, id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insertLog, 3, id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(insertLog, 4, parent);
      sqlite3_bind_int(insertLog, 5, type);
      sqlite3_bind_text(insertLog, 6, when, -1, SQLITE_STATIC);
      sqlite3_bind_text(insertLog, 7, name, -1, SQLITE_STATIC);
      sqlite3_bind_text(insertLog, 8, "Copy File", -1, SQLITE_STATIC);
      sqlite3_bind_text(insertLog, 9, "TCopyFileAction", -1, SQLITE_STATIC);
      sqlite3_step(insertLog);
      // A statement that has been stepped must be reset before new values can be bound to it.
      // Reset leaves the old bindings in place.
      sqlite3_reset(insertLog);
      return sqlite3_last_insert_rowid(db);
    };
    // In the new table the run gets LogID 1 with parent 0, the list gets 2 with parent 1, and the
    // actions get 3 to 10,002, all with parent 2.
    int64_t run = insertRow("", 0, 1, "Run");
    int64_t list = insertRow(kList, run, 2, "Main");
    for (int n = 0; n < kActions; ++n) {
      int64_t row = insertRow(ids[n], list, 3, "Copy files");
      sqlite3_bind_int64(insertMessage, 1, row);
      sqlite3_bind_text(insertMessage, 2, "Copied 12 files to /srv/out", -1, SQLITE_STATIC);
      sqlite3_step(insertMessage);
      sqlite3_reset(insertMessage);
      sqlite3_bind_text(endAction, 1, when, -1, SQLITE_STATIC);
      sqlite3_bind_int64(endAction, 2, row);
      sqlite3_step(endAction);
      sqlite3_reset(endAction);
    }
    // The commit falls inside the timed part, so the cost of making the rows permanent counts.
    Exec(db, "COMMIT");
    // Statements have to be finalized before sqlite3_close, which otherwise returns busy and
    // leaves the connection open.
    sqlite3_finalize(insertLog);
    sqlite3_finalize(insertMessage);
    sqlite3_finalize(endAction);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  RemoveFile(BenchFolder() / "Bare.db");
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// The file the archive makes, written by a bare loop with the archive's own
// pragmas and statements.
void BM_BareSqliteSameSchema(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int n = 0; n < kActions; ++n) ids.push_back(ActionID(n));
  for (auto _ : state) {
    state.PauseTiming();
    std::string file = FreshFile("Same.log5");
    {
      // Opening the archive is what creates the tables. The inner scope releases it again before
      // the file is opened by other means.
      TRef<IQXLogArchive> archive = MakeInterface<IQXLogArchive, TQXLogArchive>();
      if (!archive->Open(file, false, nullptr)) state.SkipWithError("open failed");
    }
    std::string base;
    {
      TLogDatabase db(file, true);
      // The table names depend on a base name stored with the file, so it is read back here and
      // turned into the names used in the SQL below. The scope closes this connection before the
      // bare one opens.
      base = FindLogBaseName(db);
    }
    const TLogTableNames names(base);
    sqlite3* db = nullptr;
    // Without the create flag, the open works only on the file the archive has just made. NOMUTEX
    // drops SQLite's lock on the connection, which is allowed because only this thread uses it.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // A negative cache_size is in KiB, so -32768 allows a page cache of 32 MiB.
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768;");
    state.ResumeTiming();
    sqlite3_stmt *insertList = nullptr, *insertAction = nullptr, *insertMessage = nullptr, *endAction = nullptr;
    auto prepare = [&](const std::string& sql, sqlite3_stmt** statement) {
      // The persistent flag tells SQLite that the statement will be kept and reused many times, so
      // it avoids spending its small lookaside memory on it.
      sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
    };
    prepare("INSERT INTO " + names.Log +
                " (BuildID, ActionID, ParentID, LogType, StartTime, ItemName, Instance, Result) "
                "VALUES (?, ?, ?, 2, ?, ?, ?, 1)",
            &insertList);
    prepare("INSERT INTO " + names.Log +
                " (BuildID, ActionID, OriginalActionID, Instance, ParentID, LogType, Result, StartTime, "
                "ItemName, ActionName, ActionType, Status, Hidden) VALUES (?, ?, ?, ?, ?, 3, 1, ?, ?, ?, ?, ?, ?)",
            &insertAction);
    // The LogType condition confines the update to action rows; the list row, written with type 2,
    // could not be changed by it.
    prepare("UPDATE " + names.Log + " SET EndTime = ?, Result = ?, Status = ? WHERE LogID = ? AND LogType = 3",
            &endAction);
    prepare("INSERT INTO " + names.Messages + " (ParentID, Message, Tag) VALUES (?, ?, ?)", &insertMessage);
    const char* build = "{BBBBBBBB-0000-0000-0000-000000000001}";
    const char* when = "2024-03-04 10:00:00.000";
    Exec(db, "BEGIN");
    sqlite3_bind_text(insertList, 1, build, -1, SQLITE_STATIC);
    sqlite3_bind_text(insertList, 2, kList.c_str(), -1, SQLITE_STATIC);
    // This loop writes no run row, so the list's parent is the fixed number 1 and not an ID
    // returned by an insert.
    sqlite3_bind_int64(insertList, 3, 1);
    sqlite3_bind_text(insertList, 4, when, -1, SQLITE_STATIC);
    sqlite3_bind_text(insertList, 5, "Main", -1, SQLITE_STATIC);
    sqlite3_bind_int(insertList, 6, 0);
    sqlite3_step(insertList);
    sqlite3_reset(insertList);
    // The row ID is read straight after the insert because it belongs to the connection's latest
    // insert. For an action, reading it after the message insert would give the message's ID, and
    // the end update would look for the wrong row.
    const int64_t list = sqlite3_last_insert_rowid(db);
    for (int n = 0; n < kActions; ++n) {
      sqlite3_bind_text(insertAction, 1, build, -1, SQLITE_STATIC);
      sqlite3_bind_text(insertAction, 2, ids[n].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insertAction, 3, ids[n].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(insertAction, 4, 0);
      sqlite3_bind_int64(insertAction, 5, list);
      sqlite3_bind_text(insertAction, 6, when, -1, SQLITE_STATIC);
      sqlite3_bind_text(insertAction, 7, "Copy files", -1, SQLITE_STATIC);
      sqlite3_bind_text(insertAction, 8, "Copy File", -1, SQLITE_STATIC);
      sqlite3_bind_text(insertAction, 9, "TCopyFileAction", -1, SQLITE_STATIC);
      sqlite3_bind_int(insertAction, 10, 3);
      sqlite3_bind_int(insertAction, 11, 0);
      sqlite3_step(insertAction);
      sqlite3_reset(insertAction);
      const int64_t row = sqlite3_last_insert_rowid(db);
      sqlite3_bind_int64(insertMessage, 1, row);
      sqlite3_bind_text(insertMessage, 2, "Copied 12 files to /srv/out", -1, SQLITE_STATIC);
      sqlite3_bind_int(insertMessage, 3, 0);
      sqlite3_step(insertMessage);
      sqlite3_reset(insertMessage);
      sqlite3_bind_text(endAction, 1, when, -1, SQLITE_STATIC);
      sqlite3_bind_int(endAction, 2, 1);
      sqlite3_bind_int(endAction, 3, 5);
      sqlite3_bind_int64(endAction, 4, row);
      sqlite3_step(endAction);
      sqlite3_reset(endAction);
    }
    Exec(db, "COMMIT");
    for (sqlite3_stmt* statement : {insertList, insertAction, insertMessage, endAction}) sqlite3_finalize(statement);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  RemoveFile(BenchFolder() / "Same.log5");
  // The rate is per logged message, not per SQL statement: the loop steps 30,001 statements but is
  // credited with kMessages, so its items per second can be set beside those of the logged run.
  state.SetItemsProcessed(state.iterations() * kMessages);
}

}  // namespace

// The CPU column counts every thread of the process: in the logged run most
// of the work is done on the receiver's thread. post_ms is the time the
// poster took, drain_ms the time the receiver needed after the last post.
BENCHMARK(BM_BareSqliteInsertLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BareSqliteSameSchema)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ArchiveWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PostOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
// Wall-clock time has to drive the measurement, because the posting thread mostly waits during the
// drain and its own CPU time would leave that out.
BENCHMARK(BM_LoggedRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
// The names must be the full registered ones. Google Benchmark appends "/process_time" for
// MeasureProcessCPUTime and "/real_time" for UseRealTime, so changing those options on a benchmark
// means changing its name here too.
KESTRO_BENCH_RATIOS_MAIN(
    {"BM_LoggedRun/process_time/real_time", "BM_BareSqliteSameSchema/process_time/real_time", 1.5},
    {"BM_ArchiveWrites/process_time/real_time", "BM_BareSqliteSameSchema/process_time/real_time", 0},
    {"BM_LoggedRun/process_time/real_time", "BM_BareSqliteInsertLoop/process_time/real_time", 0},
    {"BM_PostOnly/process_time/real_time", "BM_BareSqliteSameSchema/process_time/real_time", 0})
