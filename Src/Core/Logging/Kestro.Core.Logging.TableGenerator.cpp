/*
 * Builds, recognises and rebuilds the SQLite tables of a run-history file, mostly by joining DDL
 * text and running it inside a transaction. SQL text takes the quoted names of TLogTableNames,
 * while existence and column queries take the unquoted ones. BuildDatabase and RestructureLogTable
 * share the same DDL helpers, so a new file and a rebuilt one get the same columns. LogColumns
 * must list the columns of LogTableColumnsDDL in the same order, because RestructureLogTable
 * compares a file with the first and creates the second.
 */
#include "Core/Logging/Kestro.Core.Logging.TableGenerator.h"

#include <vector>

namespace Kestro::Core {

namespace {

// The log-item columns of version 109, in order.
const char* const LogColumns[] = {"LogID",    "ParentID",  "BuildID",    "ActionID", "OriginalActionID", "Instance",
                                  "LogType",  "StartTime", "EndTime",    "Result",   "ItemName",         "ActionName",
                                  "ActionType", "Status",  "Hidden",     "HasChildErrors"};

std::string LogTableColumnsDDL() {
  return "(LogID INTEGER PRIMARY KEY AUTOINCREMENT, ParentID INTEGER, BuildID TEXT, ActionID TEXT, "
         "OriginalActionID TEXT, Instance INTEGER, LogType INTEGER, StartTime TEXT, EndTime TEXT, Result INTEGER, "
         "ItemName TEXT, ActionName TEXT, ActionType TEXT, Status INTEGER, Hidden INTEGER, HasChildErrors INTEGER)";
}

std::string LogIndicesDDL(const TLogTableNames& n) {
  // Every index of the log-item table that the schema names, in its order.
  // "LogID Index" is the table's row id itself.
  const std::string& t = n.Base;
  struct TIndex {
    const char* Name;
    const char* Columns;
    bool Unique;
  };
  // SQLite treats nulls as distinct, so the unique index does not stop rows that have a null in
  // one of its three columns.
  static const TIndex Indices[] = {
      {"Xref BuildID ActionID Instance", "(BuildID, ActionID, Instance)", true},
      {"BuildID Index", "(BuildID)", false},
      {"ParentID Index", "(ParentID)", false},
      {"Composite LogID and ParentID", "(LogID, ParentID)", false},
      {"Composite ParentID and LogID", "(ParentID, LogID)", false},
      {"Composite ParentID and BuildID", "(ParentID, BuildID)", false},
  };
  std::string ddl;
  for (const TIndex& i : Indices)
    ddl += std::string(i.Unique ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ") +
           TLogTableNames::Index(t, i.Name) + " ON " + n.Log + i.Columns + ";";
  return ddl;
}

std::string OtherTablesDDL(const TLogTableNames& n) {
  return "CREATE TABLE IF NOT EXISTS " + n.Messages +
         " (MessageID INTEGER PRIMARY KEY AUTOINCREMENT, ParentID INTEGER, Message TEXT, Tag INTEGER);"
         "CREATE INDEX IF NOT EXISTS " +
         TLogTableNames::Index(n.MessagesName(), "ParentID Index") + " ON " + n.Messages + "(ParentID);" +
         "CREATE TABLE IF NOT EXISTS " + n.History +
         " (BuildID TEXT NOT NULL, LogID INTEGER, StartTime TEXT, EndTime TEXT, Result INTEGER, Deleted INTEGER, "
         "BuildAutoStarted INTEGER, BuildStopped INTEGER, StartedBy TEXT, BuildTitle TEXT, UserNotes TEXT, "
         "ErrorActionID TEXT, LastError TEXT, TotalActions INTEGER, SuccessfulActions INTEGER, "
         "SkippedActions INTEGER, ErrorActions INTEGER, IgnoredActions INTEGER);"
         "CREATE INDEX IF NOT EXISTS " +
         TLogTableNames::Index(n.HistoryName(), "BuildID Index") + " ON " + n.History + "(BuildID);";
}

std::vector<std::string> TableColumns(TLogDatabase& db, const std::string& table) {
  std::vector<std::string> cols;
  TSqlQuery q(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
  q.Bind(1, table);
  while (q.Next()) cols.push_back(q.Text(0));
  return cols;
}

}  // namespace

// Base is declared first and therefore initialised first. The other names must read the member,
// since the parameter has been moved from by then.
TLogTableNames::TLogTableNames(std::string base)
    : Base(std::move(base)),
      Log(QuoteIdent(Base)),
      Messages(QuoteIdent(Base + ":QXMessages")),
      Admin(QuoteIdent(Base + ":QXAdmin")),
      History(QuoteIdent(Base + ":QXBuildHistory")) {}

// The joined name is quoted as a whole, so `table` must come unquoted: "Run" and "BuildID Index"
// give the identifier Run|BuildID Index.
std::string TLogTableNames::Index(const std::string& table, const std::string& name) {
  return QuoteIdent(table + "|" + name);
}

std::string FindLogBaseName(TLogDatabase& db) {
  // The 8 characters cut off are ":QXAdmin", so "Run:QXAdmin" (11 characters) gives "Run".
  TSqlQuery q(db,
              "SELECT substr(name, 1, length(name) - 8) FROM sqlite_master WHERE type = 'table' "
              "AND name LIKE '%:QXAdmin' ORDER BY name");
  while (q.Next()) {
    std::string base = q.Text(0);
    // An admin table without its log-item table is passed over; of several complete sets, the
    // first by name wins.
    if (db.TableExists(base)) return base;
  }
  return {};
}

void BuildDatabase(TLogDatabase& db, const TLogTableNames& names) {
  bool newAdmin = !db.TableExists(names.AdminName());
  std::string ddl = "BEGIN;";
  if (!db.TableExists(names.Base)) ddl += "CREATE TABLE " + names.Log + " " + LogTableColumnsDDL() + ";" + LogIndicesDDL(names);
  ddl += OtherTablesDDL(names);
  if (newAdmin) ddl += "CREATE TABLE " + names.Admin + " (Property TEXT, IntValue INTEGER);";
  // The transaction is still open after this call, so that the version row below is committed
  // together with the tables.
  db.Exec(ddl);
  if (newAdmin) {
    TSqlQuery q(db, "INSERT INTO " + names.Admin + " VALUES('Version', ?)");
    q.Bind(1, LatestLogVersion).Run();
  }
  db.Exec("COMMIT");
}

int GetTableVersion(TLogDatabase& db, const TLogTableNames& names) {
  TSqlQuery q(db, "SELECT * FROM " + names.Admin + " WHERE Property = 'Version'");
  int rows = 0;
  int version = 0;
  while (q.Next()) {
    // Column 1 is IntValue, the second column of the admin table. Further rows are only counted,
    // for the check below.
    if (++rows == 1) version = static_cast<int>(q.Int(1));
  }
  Assert(rows == 1, "The log file's admin table must hold exactly one version row");
  return version;
}

void RestructureLogTable(TLogDatabase& db, const TLogTableNames& names, const TDBProgressCallback& progress) {
  std::vector<std::string> current = TableColumns(db, names.Base);
  std::vector<std::string> target(std::begin(LogColumns), std::end(LogColumns));
  bool othersMissing = !db.TableExists(names.MessagesName()) || !db.TableExists(names.HistoryName());
  // Only names and their order are compared, not column types. A missing messages or history table
  // also leads to the full rebuild.
  if (current == target && !othersMissing) return;
  std::string common;
  for (const std::string& c : target)
    for (const std::string& have : current)
      if (have == c) common += (common.empty() ? "" : ", ") + QuoteIdent(c);
  const std::string tmp = QuoteIdent(names.Base + "|rebuild");
  // No transaction may be open on entry, since SQLite does not nest BEGIN.
  std::string ddl = "BEGIN;";
  ddl += "DROP TABLE IF EXISTS " + tmp + ";";
  ddl += "CREATE TABLE " + tmp + " " + LogTableColumnsDDL() + ";";
  // LogID is copied like any other shared column, so ParentID links and messages still point at
  // the right rows.
  if (!common.empty()) ddl += "INSERT INTO " + tmp + " (" + common + ") SELECT " + common + " FROM " + names.Log + ";";
  ddl += "DROP TABLE " + names.Log + ";";
  ddl += "ALTER TABLE " + tmp + " RENAME TO " + names.Log + ";";
  // Dropping the old table removed its indices too; they can be made again only now that the new
  // table bears the final name.
  ddl += LogIndicesDDL(names);
  ddl += OtherTablesDDL(names);
  ddl += "COMMIT;";
  try {
    db.Exec(ddl);
  } catch (...) {
    try {
      db.Exec("ROLLBACK");
    } catch (...) {
      // The failed statement may already have ended the transaction; the
      // original error is the one to report.
    }
    throw;
  }
  if (progress) progress("Upgrading Log File...", 100, false);
}

}  // namespace Kestro::Core
