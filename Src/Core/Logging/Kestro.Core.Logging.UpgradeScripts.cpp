/*
 * Brings an older run-history file up to the latest layout, step by step, with plain SQL.
 * UpgradeDatabase compares each step with the version it was given, and most steps store their own
 * number when done, so a later failure leaves the last stored version in the admin row. The column
 * helpers work on the log-item table alone; RestructureLogTable does the full rebuilds and creates
 * missing tables. FillStatistics then derives the run summaries from the log items, so it needs
 * both the history and messages tables in place.
 */
#include "Core/Logging/Kestro.Core.Logging.UpgradeScripts.h"

#include <vector>

namespace Kestro::Core {

namespace {

bool HasColumn(TLogDatabase& db, const std::string& table, const std::string& column) {
  TSqlQuery q(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  q.BindAll(table, column);
  return q.Next();
}

// Drops a column; the indices that use it go first, since SQLite refuses to
// drop an indexed column (the upgrade recreates the indices it needs).
void DropColumn(TLogDatabase& db, const TLogTableNames& n, const std::string& column) {
  // The names are collected first and the query is closed by its scope, because SQLite refuses to
  // drop an index while a statement is still reading. Origin 'c' limits the list to indices made
  // by CREATE INDEX; those belonging to a constraint cannot be dropped by name.
  std::vector<std::string> indices;
  {
    TSqlQuery q(db,
                "SELECT il.name FROM pragma_index_list(?) il, pragma_index_info(il.name) ii "
                "WHERE ii.name = ? AND il.origin = 'c'");
    q.BindAll(n.Base, column);
    while (q.Next()) indices.push_back(q.Text(0));
  }
  for (const std::string& idx : indices) db.Exec("DROP INDEX " + QuoteIdent(idx));
  db.Exec("ALTER TABLE " + n.Log + " DROP COLUMN " + QuoteIdent(column));
}

void AddColumn(TLogDatabase& db, const TLogTableNames& n, const std::string& column, const std::string& type) {
  // A column that an earlier step's rebuild already made is kept as it is.
  if (HasColumn(db, n.Base, column)) return;
  db.Exec("ALTER TABLE " + n.Log + " ADD COLUMN " + QuoteIdent(column) + " " + type);
}

void SetVersion(TLogDatabase& db, const TLogTableNames& n, int version) {
  TSqlQuery q(db, "UPDATE " + n.Admin + " SET IntValue = ? WHERE Property = 'Version'");
  q.Bind(1, version).Run();
}

// Replaces a column by one of another type, keeping each row's value.
void RetypeColumn(TLogDatabase& db, const TLogTableNames& n, const std::string& column, const std::string& type) {
  // SQLite cannot change a column's type in place, so the values go through a second column:
  // Status is copied to StatusNew, dropped, added again with the new type and filled back. The
  // column ends up last in the table.
  const std::string temp = column + "New";
  AddColumn(db, n, temp, type);
  db.Exec("UPDATE " + n.Log + " SET " + QuoteIdent(temp) + " = " + QuoteIdent(column));
  DropColumn(db, n, column);
  AddColumn(db, n, column, type);
  db.Exec("UPDATE " + n.Log + " SET " + QuoteIdent(column) + " = " + QuoteIdent(temp));
  DropColumn(db, n, temp);
}

// Counts and the last error of every run-history row, from the log items.
void FillStatistics(TLogDatabase& db, const TLogTableNames& n) {
  // Rows are kept by rowid, since the index on BuildID in the history table is not unique. A null
  // Result is read as false, so such a run is also searched for an error.
  struct Row {
    int64_t rowid;
    std::string buildID;
    bool result;
  };
  std::vector<Row> rows;
  {
    TSqlQuery q(db, "SELECT rowid, BuildID, Result FROM " + n.History + " ORDER BY rowid");
    while (q.Next()) rows.push_back({q.Int(0), q.Text(1), q.IsNull(2) ? false : q.Bool(2)});
  }
  // The order must match the bindings of the UPDATE below: successful, error, skipped, ignored.
  // Counts of 10, 2, 3 and 1 give TotalActions 16.
  const int statuses[4] = {5, 6, 4, 7};
  for (const Row& r : rows) {
    int64_t counts[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      TSqlQuery q(db, "SELECT Count(*) FROM " + n.Log + " WHERE BuildID = ? AND Status = ?");
      q.BindAll(r.buildID, statuses[i]);
      if (q.Next()) counts[i] = q.Int(0);
    }
    std::string errorID, lastError;
    bool haveError = false;
    if (!r.result) {
      int64_t logID = 0;
      {
        // The highest LogID is the failed action that was logged last; its messages are appended
        // below in the order they were written.
        TSqlQuery q(db, "SELECT ActionID, ItemName, ActionName, LogID FROM " + n.Log +
                            " WHERE BuildID = ? AND Status = 6 ORDER BY LogID DESC LIMIT 1");
        q.Bind(1, r.buildID);
        if (q.Next()) {
          haveError = true;
          errorID = q.Text(0);
          lastError = "Action Type: " + q.Text(2) + ", Action Name: " + q.Text(1) + "\r\nError Details:";
          logID = q.Int(3);
        }
      }
      if (haveError) {
        TSqlQuery q(db, "SELECT Message FROM " + n.Messages + " WHERE ParentID = ? ORDER BY MessageID ASC");
        q.Bind(1, logID);
        while (q.Next()) lastError += "\r\n" + q.Text(0);
      }
    }
    // When no failed action was found, the CASE expressions keep the ErrorActionID and LastError
    // already stored, instead of replacing them with empty text.
    TSqlQuery u(db, "UPDATE " + n.History +
                        " SET SuccessfulActions = ?, ErrorActions = ?, SkippedActions = ?, IgnoredActions = ?, "
                        "TotalActions = ?, ErrorActionID = CASE WHEN ? THEN ? ELSE ErrorActionID END, "
                        "LastError = CASE WHEN ? THEN ? ELSE LastError END WHERE rowid = ?");
    u.BindAll(counts[0], counts[1], counts[2], counts[3], counts[0] + counts[1] + counts[2] + counts[3], haveError,
              errorID, haveError, lastError, r.rowid)
        .Run();
  }
}

}  // namespace

void UpgradeDatabase(int version, TLogDatabase& db, const TLogTableNames& n, const TDBProgressCallback& progress) {
  if (version < 2) {
    RetypeColumn(db, n, "Status", "TEXT");
    SetVersion(db, n, 2);
  }
  if (version < 3) {
    RetypeColumn(db, n, "Instance", "INTEGER");
    SetVersion(db, n, 3);
  }
  if (version < 4) {
    if (HasColumn(db, n.Base, "Status")) DropColumn(db, n, "Status");
    // Old status values are not carried over: each existing row takes the default 5, which
    // FillStatistics counts as successful.
    AddColumn(db, n, "Status", "INTEGER DEFAULT 5");
    SetVersion(db, n, 4);
  }
  if (version <= 5) {
    try {
      db.Exec("DROP INDEX " + TLogTableNames::Index(n.Base, "Xref BuildID ActionID Instance"));
    } catch (const EDatabaseError&) {
      // The index may be missing (an earlier step dropped it with its column).
    }
    // Creating the unique index fails if two rows share instance, action and run; the upgrade then
    // stops before version 6 is stored.
    try {
      db.Exec("CREATE UNIQUE INDEX " + TLogTableNames::Index(n.Base, "Xref BuildID ActionID Instance") + " ON " +
              n.Log + "(Instance, ActionID, BuildID)");
    } catch (const EDatabaseError& e) {
      throw Exception("Could not upgrade table index : \r\n\r\n" + e.Message());
    }
    SetVersion(db, n, 6);
  }
  if (version < 7) {
    // Must come first: the rebuild also creates the history table that the INSERT fills, with one
    // row for each log item of LogType 1.
    RestructureLogTable(db, n, progress);
    TSqlQuery q(db, "INSERT INTO " + n.History +
                        " (BuildID, LogID, StartTime, EndTime, Result, BuildTitle, Deleted) "
                        "SELECT BuildID, LogID, StartTime, EndTime, Result, ItemName, 0 FROM " +
                        n.Log + " WHERE LogType = 1");
    q.Run();
    FillStatistics(db, n);
    SetVersion(db, n, 7);
  }
  if (version < 107) {
    AddColumn(db, n, "OrginalActionID", "TEXT");
    db.Exec("UPDATE " + n.Log + " SET OrginalActionID = ActionID");
  }
  // This step and the one before store no version. If the upgrade stops here, the next attempt
  // repeats them, and AddColumn skips a column that is already there.
  if (version < 108) AddColumn(db, n, "HasChildErrors", "INTEGER DEFAULT 0");
  if (version < 109) {
    RestructureLogTable(db, n, progress);  // to the version-109 layout
    // Finds the columns already equal and returns without a second progress report.
    RestructureLogTable(db, n, progress);  // to the latest layout (the same)
    SetVersion(db, n, LatestLogVersion);
  }
}

}  // namespace Kestro::Core
