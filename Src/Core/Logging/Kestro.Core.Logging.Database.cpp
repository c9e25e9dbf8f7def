/*
 * Opens a SQLite file, runs parameterised statements on it and turns stored text to dates and
 * GUIDs and back. A TSqlQuery takes the connection's recursive mutex, gets a handle from the
 * TLogDatabase cache, is bound, stepped and read, and on destruction gives the handle back reset
 * before the lock goes. Exec and Close drop the whole cache and raise the generation number, by
 * which a TSqlStatement learns that its handle is gone. Failures pass through one text builder
 * that adds the operating system's reason, and are then thrown. CheckLogDatabase stands apart,
 * with its own connection and a result instead of an exception.
 */
#include "Core/Logging/Kestro.Core.Logging.Database.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only a to z are shifted, 'a' (97) becoming 'A' (65); bytes of multi-byte UTF-8 characters
    // must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

namespace {

// Why the files of `db` cannot grow, when that is so: the file system has no
// room left (ENOSPC), or a file is at the process's file-size limit (EFBIG).
// SQLite keeps the errno of a failed write with the file, out of reach once
// the statement has ended, so the state is looked at instead.
int GrowthRefusal(sqlite3* db) {
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  // In-memory and temporary databases have no file name, so there is nothing to look at.
  if (!file || !*file) return 0;
  const std::string name = file;
  constexpr uint64_t kRoom = 64 * 1024;  // a few of the log's pages
  const size_t slash = name.rfind('/');
  // "runs.db" gives ".", "/runs.db" gives "/", and "/var/runs.db" gives "/var".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  struct statvfs fsStat {};
  // Read-only file systems are left out because they may report no free blocks without being full.
  if (::statvfs(folder.c_str(), &fsStat) == 0 && !(fsStat.f_flag & ST_RDONLY) &&
      static_cast<uint64_t>(fsStat.f_bavail) * fsStat.f_frsize < kRoom)
    return ENOSPC;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    for (const char* suffix : {"", "-wal", "-journal"}) {
      struct stat st {};
      // With a limit of 1000000, a file of 940000 bytes counts as full, since 940000 + 65536 is
      // 1005536. The side files are tested too, as a write may land in them rather than in the
      // main file.
      if (::stat((name + suffix).c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) + kRoom > limit.rlim_cur)
        return EFBIG;
    }
  return 0;
}

}  // namespace

std::string LogDatabaseErrorText(sqlite3* db, int rc) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xff is 10, SQLITE_IOERR.
  const int primary = rc & 0xff;
  if (primary != SQLITE_FULL && primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY &&
      primary != SQLITE_PERM)
    return text;
  int system = primary == SQLITE_FULL || primary == SQLITE_IOERR ? GrowthRefusal(db) : 0;
  // The connection's own errno is only the second choice, for when the look at the disk and the
  // limit explained nothing.
  if (system == 0 && db) system = sqlite3_system_errno(db);
  // SQLite reports a full disk as SQLITE_FULL and forgets the errno.
  if (primary == SQLITE_FULL && system == 0) system = ENOSPC;
  if (system != 0) text += " (" + std::string(std::strerror(system)) + ")";
  return text;
}

TLogFileHealth CheckLogDatabase(const std::string& fileName, std::string& detail) {
  detail.clear();
  sqlite3* db = nullptr;
  // Must run while db is still open, because the text is read from that handle. Only the two codes
  // that speak of the content give Broken; a lock or an I/O error gives Unknown.
  auto fail = [&](int rc) {
    detail = LogDatabaseErrorText(db, rc);
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? TLogFileHealth::Broken : TLogFileHealth::Unknown;
  };
  TLogFileHealth health = TLogFileHealth::Sound;
  int rc = sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    // The argument stops the check after ten problems, which bounds the length of detail on a
    // badly damaged file.
    rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check(10)", -1, &stmt, nullptr);
  }
  if (rc != SQLITE_OK) {
    health = fail(rc);
  } else {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* row = sqlite3_column_text(stmt, 0);
      const std::string text = row ? reinterpret_cast<const char*>(row) : "";
      // A sound database yields the single row "ok"; other rows each describe one problem and are
      // joined with "; ".
      if (text == "ok") continue;
      health = TLogFileHealth::Broken;
      detail += (detail.empty() ? "" : "; ") + text;
    }
    if (rc != SQLITE_DONE) health = fail(rc);
  }
  // Reached on success and failure alike: a failed open can still leave a handle to close, and
  // SQLite accepts null in both calls.
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return health;
}

void LogDateTextInto(TDateTime value, char (&buf)[LogDateTextLength]) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  // "yyyy-mm-dd hh:nn:ss.zzz", written digit by digit (this runs for every row).
  auto put = [&buf](int at, int v, int width) {
    // Fills from the right, so short values get leading zeros: 7 with width 3 becomes "007".
    // Digits beyond the width are dropped, and a negative value would give characters below '0'.
    for (int i = width - 1; i >= 0; --i, v /= 10) buf[at + i] = static_cast<char>('0' + v % 10);
  };
  if (y < 0 || y > 9999) y = 0;
  put(0, y, 4);
  buf[4] = '-';
  put(5, mo, 2);
  buf[7] = '-';
  put(8, d, 2);
  buf[10] = ' ';
  put(11, h, 2);
  buf[13] = ':';
  put(14, mi, 2);
  buf[16] = ':';
  put(17, s, 2);
  buf[19] = '.';
  put(20, ms, 3);
}

std::string LogDateText(TDateTime value) {
  char buf[LogDateTextLength];
  LogDateTextInto(value, buf);
  return std::string(buf, sizeof buf);
}

TDateTime LogDateValue(std::string_view text) {
  if (text.empty()) return 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // sscanf needs a terminating NUL, which a string_view does not promise.
  std::string t(text);
  int n = std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms);
  // The date alone is enough: "2024-03-05" reads three fields and the time stays at midnight.
  if (n < 3) return 0;
  TDateTime out = 0;
  if (!TryEncodeDateTime(y, mo, d, h, mi, s, ms, out)) return 0;
  return out;
}

// Trims blanks and tabs, then adds whichever brace is missing, so " ab12 " and "{ab12}" both
// become "{AB12}". The id must not point into s, which is cleared before id is read.
void LogGuidTextInto(std::string_view id, std::string& s) {
  s.clear();
  size_t b = 0, e = id.size();
  while (b < e && (id[b] == ' ' || id[b] == '\t')) ++b;
  while (e > b && (id[e - 1] == ' ' || id[e - 1] == '\t')) --e;
  if (b == e) return;
  s.reserve(e - b + 2);
  if (id[b] != '{') s += '{';
  for (size_t i = b; i < e; ++i) {
    char c = id[i];
    s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  if (id[e - 1] != '}') s += '}';
}

std::string LogGuidText(std::string_view id) {
  std::string s;
  LogGuidTextInto(id, s);
  return s;
}

std::string QuoteIdent(std::string_view name) {
  std::string s = "\"";
  for (char c : name) {
    // A name such as a"b becomes "a""b", so an inner quote cannot end the identifier early.
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
  return s;
}

// --- TLogDatabase ---------------------------------------------------------------

TLogDatabase::TLogDatabase(const std::string& fileName, bool readOnly) : FFileName(fileName), FReadOnly(readOnly) {
  // SQLite's allocation statistics take a process-wide lock on every
  // allocation; nothing here reads them. This only takes effect before
  // SQLite's first use in the process (later it is refused, harmlessly).
  static const bool statisticsOff = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)statisticsOff;
  // Every use of the connection holds FMutex, so SQLite's own per-call
  // locking is not needed.
  // Never through a link: the log may lie in a folder other users write to.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  int rc = sqlite3_open_v2(fileName.c_str(), &FDb, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Copy the text before closing, since it belongs to the handle. The close has to happen here
    // because a constructor that throws never gets its destructor run.
    std::string msg = LogDatabaseErrorText(FDb, rc);
    sqlite3_close_v2(FDb);
    FDb = nullptr;
    throw EDatabaseError(msg);
  }
  sqlite3_extended_result_codes(FDb, 1);
  // Searches fold letter case beyond ASCII through this function.
  sqlite3_create_function_v2(
      FDb, "kestro_lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* ctx, int, sqlite3_value** argv) {
        // Ask for the text before the byte count: the call may convert the value, and the count
        // then refers to the converted form.
        const unsigned char* p = sqlite3_value_text(argv[0]);
        if (!p) {
          sqlite3_result_null(ctx);
          return;
        }
        std::string lower = UnicodeLowerCase(
            std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
        // SQLITE_TRANSIENT makes SQLite take a copy, as lower is destroyed on return.
        sqlite3_result_text64(ctx, lower.data(), lower.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      },
      nullptr, nullptr, nullptr);
  // A write that meets the lock of a reader in another process waits a little
  // instead of failing at once.
  sqlite3_busy_timeout(FDb, 5000);
  // SQLite may fall back to read-only when the file is write-protected, even though writing was
  // asked for.
  if (sqlite3_db_readonly(FDb, "main") == 1) FReadOnly = true;
}

TLogDatabase::~TLogDatabase() { Close(); }

// Callers hold FMutex. Being recursive, it does not keep out the same thread, so a thread must end
// its own queries before Exec or Close; their handles die here.
void TLogDatabase::FinalizeStatements() noexcept {
  for (auto& [sql, stmt] : FStatements) sqlite3_finalize(stmt);
  FStatements.clear();
  ++FGeneration;  // every TSqlStatement's handle is gone with them
}

void TLogDatabase::Close() noexcept {
  std::lock_guard<std::recursive_mutex> g(FMutex);
  FinalizeStatements();
  if (FDb) {
    sqlite3_close_v2(FDb);
    FDb = nullptr;
  }
}

bool TLogDatabase::IsOpen() {
  std::lock_guard<std::recursive_mutex> g(FMutex);
  return FDb != nullptr;
}

void TLogDatabase::Raise(int rc, const std::string& sql) {
  std::string msg = LogDatabaseErrorText(FDb, rc);
  if (!sql.empty()) msg += "\r\nSQL : " + sql;
  throw EDatabaseError(msg);
}

// Needs FMutex held. Equal texts share one handle, so two live queries with the same SQL on one
// thread would disturb each other's position and bindings.
sqlite3_stmt* TLogDatabase::Prepare(const std::string& sql) {
  if (!FDb) throw EDatabaseError("Log file is closed");
  auto it = FStatements.find(sql);
  if (it != FStatements.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(FDb, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) Raise(rc, sql);
  FStatements.emplace(sql, stmt);
  return stmt;
}

sqlite3_stmt* TLogDatabase::Prepare(TSqlStatement& statement) {
  // A handle made at generation 1 is refused once Exec has moved the counter to 2. When the
  // database is closed, the call falls through to the text overload, which raises.
  if (statement.FOwner == this && statement.FGeneration == FGeneration && FDb) return statement.FStmt;
  statement.FStmt = Prepare(statement.FSql);
  statement.FOwner = this;
  statement.FGeneration = FGeneration;
  return statement.FStmt;
}

void TLogDatabase::Exec(const std::string& sql) {
  std::lock_guard<std::recursive_mutex> g(FMutex);
  if (!FDb) throw EDatabaseError("Log file is closed");
  // Schema changes invalidate cached statements; drop them first.
  if (!FStatements.empty()) FinalizeStatements();
  char* err = nullptr;
  // May hold several statements separated by semicolons; it stops at the first failure, and
  // earlier ones stay done unless a transaction surrounds them.
  int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    sqlite3_free(err);  // the connection's text is the same, read with the system's reason
    std::string msg = LogDatabaseErrorText(FDb, rc);
    throw EDatabaseError(msg + "\r\nSQL : " + sql);
  }
}

int64_t TLogDatabase::LastInsertRowID() {
  std::lock_guard<std::recursive_mutex> g(FMutex);
  return FDb ? sqlite3_last_insert_rowid(FDb) : 0;
}

int TLogDatabase::Changes() {
  std::lock_guard<std::recursive_mutex> g(FMutex);
  return FDb ? sqlite3_changes(FDb) : 0;
}

bool TLogDatabase::InTransaction() {
  std::lock_guard<std::recursive_mutex> g(FMutex);
  // SQLite is asked rather than a flag kept here, because some errors make it roll back by itself.
  return FDb && sqlite3_get_autocommit(FDb) == 0;
}

// The lock is released when this temporary query ends. A caller that wants other threads kept out
// of the transaction must hold Mutex() until the commit.
void TLogDatabase::Begin() { TSqlQuery(*this, "BEGIN").Run(); }

void TLogDatabase::Commit() {
  std::lock_guard<std::recursive_mutex> g(FMutex);
  if (!FDb) throw EDatabaseError("Log file is closed");
  sqlite3_stmt* stmt = Prepare("COMMIT");
  int rc = sqlite3_step(stmt);
  // Makes the cached COMMIT ready for its next use, whether or not this one succeeded.
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    // Taken before the rollback, which would replace the connection's error text.
    std::string msg = LogDatabaseErrorText(FDb, rc);
    // A commit that cannot finish leaves nothing half-open: roll back so the
    // connection stays usable.
    if (sqlite3_get_autocommit(FDb) == 0) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    throw EQXLogErrorException(msg);
  }
}

bool TLogDatabase::TableExists(const std::string& name) {
  TSqlQuery q(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  q.Bind(1, name);
  return q.Next();
}

// --- TSqlQuery -----------------------------------------------------------------

TSqlQuery::TSqlQuery(TLogDatabase& db, const std::string& sql) : FDb(db), FGuard(db.FMutex) {
  // FGuard is already locked here, and if Prepare throws, its destructor releases the lock.
  FStmt = FDb.Prepare(sql);
}

TSqlQuery::TSqlQuery(TLogDatabase& db, TSqlStatement& statement) : FDb(db), FGuard(db.FMutex) {
  FStmt = FDb.Prepare(statement);
}

TSqlQuery::~TSqlQuery() {
  if (FStmt) {
    sqlite3_reset(FStmt);
    // A reset keeps the bindings, so they are cleared separately; otherwise the next user of the
    // cached handle would inherit them, including BindStatic pointers to dead text.
    sqlite3_clear_bindings(FStmt);
  }
}

void TSqlQuery::Fail(int rc) {
  const char* sql = sqlite3_sql(FStmt);
  FDb.Raise(rc, sql ? sql : "");
}

TSqlQuery& TSqlQuery::Bind(int index, int64_t value) {
  // Binding is only possible before the first step; SQLite refuses it on a running statement, and
  // Fail raises.
  int rc = sqlite3_bind_int64(FStmt, index, value);
  if (rc != SQLITE_OK) Fail(rc);
  return *this;
}

TSqlQuery& TSqlQuery::Bind(int index, std::string_view value) {
  // A view whose data pointer is null binds NULL, while an empty std::string binds empty text.
  int rc = sqlite3_bind_text64(FStmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) Fail(rc);
  return *this;
}

TSqlQuery& TSqlQuery::BindStatic(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(FStmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) Fail(rc);
  return *this;
}

TSqlQuery& TSqlQuery::BindNull(int index) {
  int rc = sqlite3_bind_null(FStmt, index);
  if (rc != SQLITE_OK) Fail(rc);
  return *this;
}

TSqlQuery& TSqlQuery::BindOptional(int index, const std::string& value) {
  return value.empty() ? BindNull(index) : Bind(index, value);
}

bool TSqlQuery::Next() {
  int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  // Stop stepping after false: a further step would start the statement over.
  if (rc == SQLITE_DONE) return false;
  Fail(rc);
}

void TSqlQuery::Run() {
  while (Next()) {
  }
}

bool TSqlQuery::IsNull(int col) { return sqlite3_column_type(FStmt, col) == SQLITE_NULL; }

// NULL reads as 0, so use IsNull where the difference matters.
int64_t TSqlQuery::Int(int col) { return sqlite3_column_int64(FStmt, col); }

std::string TSqlQuery::Text(int col) {
  const unsigned char* p = sqlite3_column_text(FStmt, col);
  if (!p) return {};
  // The length comes from SQLite, so text with embedded NULs is kept whole.
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(FStmt, col)));
}

int TSqlQuery::Column(std::string_view name) {
  int n = sqlite3_column_count(FStmt);
  for (int i = 0; i < n; ++i)
    if (AsciiEqualNoCase(sqlite3_column_name(FStmt, i), name)) return i;
  return -1;
}

int TSqlQuery::ColumnCount() { return sqlite3_column_count(FStmt); }

int64_t TSqlQuery::LastInsertRowID() { return sqlite3_last_insert_rowid(sqlite3_db_handle(FStmt)); }

}  // namespace Kestro::Core
