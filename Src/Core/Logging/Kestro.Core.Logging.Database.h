// One open run-history file over SQLite: the connection, its lock, a cache of
// prepared statements, and the conversions of the stored values.
//
// Every statement is prepared once and run with bound parameters; no value is
// ever written into SQL text. Only table and index names, which come from the
// file itself, are put into the text, always as quoted identifiers.
//
// The connection is shared: the database layer owns it, and the history items
// it hands out hold it too, so an item outlives the archive's file safely.
// After `Close` every use raises EDatabaseError "Log file is closed".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.h"

namespace Kestro::Core {

// The timestamp text of a date-time, fixed width so that text order is time
// order: "yyyy-mm-dd hh:nn:ss.zzz".
std::string LogDateText(TDateTime value);
constexpr size_t LogDateTextLength = 23;
// The same text written into `out` (no terminating NUL).
void LogDateTextInto(TDateTime value, char (&out)[LogDateTextLength]);
// The date-time of a timestamp text; 0 for an empty or unreadable text.
TDateTime LogDateValue(std::string_view text);
// A GUID as stored: upper case, in braces. Empty stays empty.
std::string LogGuidText(std::string_view id);
// The same text written into `out`, whose storage is reused.
void LogGuidTextInto(std::string_view id, std::string& out);
// `name` as a quoted SQL identifier (double quotes, inner ones doubled).
std::string QuoteIdent(std::string_view name);

class TLogDatabase;

// SQLite's text for a failed call with result code `rc` (`db` may be null),
// followed by the system's reason when the failure came from the file system
// ("disk I/O error (File too large)", "database or disk is full (No space
// left on device)"): SQLite's own words do not tell a full disk from a
// damaged file.
std::string LogDatabaseErrorText(sqlite3* db, int rc);

// What a check of a log file found. Only a Broken file may be set aside as
// damaged: a file that cannot be read now (a full disk, a failing device, a
// read-only folder, a lock) may hold sound runs.
enum class TLogFileHealth {
  Sound,    // opens and PRAGMA integrity_check finds nothing
  Broken,   // not a database, or damaged
  Unknown,  // could not be checked
};
// Checks the file on a connection of its own, read-only; `detail` gets what
// the check found or why it could not be made.
TLogFileHealth CheckLogDatabase(const std::string& fileName, std::string& detail);

// A statement text whose prepared form is kept at hand: a query made from it
// skips the search of the database's statement cache by text. The handle
// stays valid until the database finalizes its statements (schema work,
// closing), after which the next query prepares it again.
class TSqlStatement {
 public:
  TSqlStatement() = default;
  explicit TSqlStatement(std::string sql) : FSql(std::move(sql)) {}
  const std::string& Sql() const { return FSql; }

 private:
  friend class TLogDatabase;
  std::string FSql;
  const TLogDatabase* FOwner = nullptr;
  sqlite3_stmt* FStmt = nullptr;
  uint64_t FGeneration = 0;
};

// One statement run under the database's lock. The statement is reset and its
// bindings cleared when the query ends.
class TSqlQuery {
 public:
  TSqlQuery(TLogDatabase& db, const std::string& sql);
  TSqlQuery(TLogDatabase& db, TSqlStatement& statement);
  ~TSqlQuery();
  TSqlQuery(const TSqlQuery&) = delete;
  TSqlQuery& operator=(const TSqlQuery&) = delete;

  // Parameters are numbered from 1.
  TSqlQuery& Bind(int index, int64_t value);
  TSqlQuery& Bind(int index, int32_t value) { return Bind(index, static_cast<int64_t>(value)); }
  TSqlQuery& Bind(int index, bool value) { return Bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  TSqlQuery& Bind(int index, std::string_view value);
  TSqlQuery& Bind(int index, const std::string& value) { return Bind(index, std::string_view(value)); }
  TSqlQuery& Bind(int index, const char* value) { return Bind(index, std::string_view(value)); }
  // Binds the text without copying it: `value` must stay unchanged until
  // the query ends.
  TSqlQuery& BindStatic(int index, std::string_view value);
  TSqlQuery& BindNull(int index);
  // Null when `value` is empty.
  TSqlQuery& BindOptional(int index, const std::string& value);
  // Binds every argument in order from parameter 1.
  template <class... A>
  TSqlQuery& BindAll(const A&... args) {
    int i = 0;
    (Bind(++i, args), ...);
    return *this;
  }

  // Steps once: true when a row is there.
  bool Next();
  // Steps to the end (statements without rows).
  void Run();

  bool IsNull(int col);
  int64_t Int(int col);
  bool Bool(int col) { return Int(col) != 0; }
  std::string Text(int col);
  TDateTime Date(int col) { return LogDateValue(Text(col)); }
  // The column number of `name` (ignoring A-Z case); -1 when absent.
  int Column(std::string_view name);
  int ColumnCount();
  // The row id of the connection's last insert (read under the query's lock).
  int64_t LastInsertRowID();

 private:
  [[noreturn]] void Fail(int rc);
  TLogDatabase& FDb;
  std::unique_lock<std::recursive_mutex> FGuard;
  sqlite3_stmt* FStmt = nullptr;
};

class TLogDatabase {
 public:
  // Opens (or creates) the file. Raises EDatabaseError with SQLite's text.
  TLogDatabase(const std::string& fileName, bool readOnly);
  ~TLogDatabase();
  TLogDatabase(const TLogDatabase&) = delete;
  TLogDatabase& operator=(const TLogDatabase&) = delete;

  const std::string& FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly; }
  // Finalizes the statements and closes the connection; later uses raise.
  void Close() noexcept;
  bool IsOpen();
  // Runs statements without parameters (schema work).
  void Exec(const std::string& sql);
  int64_t LastInsertRowID();
  int Changes();
  bool InTransaction();
  void Begin();
  void Commit();
  // Whether a table of this name exists.
  bool TableExists(const std::string& name);

  // The lock of every use of the connection; a history item takes it for
  // each query, the database layer for each write.
  std::recursive_mutex& Mutex() { return FMutex; }

 private:
  friend class TSqlQuery;
  sqlite3_stmt* Prepare(const std::string& sql);
  sqlite3_stmt* Prepare(TSqlStatement& statement);
  void FinalizeStatements() noexcept;
  [[noreturn]] void Raise(int rc, const std::string& sql);

  std::string FFileName;
  bool FReadOnly = false;
  std::recursive_mutex FMutex;  // guards FDb, FStatements and every statement's use
  sqlite3* FDb = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> FStatements;  // prepared once per text
  uint64_t FGeneration = 1;  // counts the finalizations of FStatements
};

using TLogDatabaseRef = std::shared_ptr<TLogDatabase>;

}  // namespace Kestro::Core
