// The layout of a run-history file: four tables named from one base name,
// their columns and indices at schema version 109, the building of a new
// file, the reading of the version, and the rebuilding of a table to the
// latest layout (used by the upgrades).
//
//   log items    "<base>"                   one row per run, action list run, action run
//   messages     "<base>:QXMessages"        message lines of the log items
//   admin        "<base>:QXAdmin"           one row ('Version', 109)
//   run history  "<base>:QXBuildHistory"    one summary row per run
//
// Index names are prefixed with their table's name and "|", because SQLite
// index names are shared by the whole file.
#pragma once

#include <string>

#include "Core/Logging/Kestro.Core.Logging.Database.h"

namespace Kestro::Core {

inline constexpr int LatestLogVersion = 109;

// The table names of one file. The quoted forms are ready for SQL text.
struct TLogTableNames {
  std::string Base;  // unquoted
  std::string Log, Messages, Admin, History;  // quoted identifiers
  explicit TLogTableNames(std::string base = std::string());
  std::string MessagesName() const { return Base + ":QXMessages"; }
  std::string AdminName() const { return Base + ":QXAdmin"; }
  std::string HistoryName() const { return Base + ":QXBuildHistory"; }
  // The quoted name of the index `name` of table `table` (unquoted).
  static std::string Index(const std::string& table, const std::string& name);
};

// The base name of the tables in an existing file: the table that has an
// admin partner. Empty when the file holds no run-history tables.
std::string FindLogBaseName(TLogDatabase& db);

// Creates the four tables of version 109 that are missing, with their
// indices, and the admin row ('Version', 109) when the admin table is new.
void BuildDatabase(TLogDatabase& db, const TLogTableNames& names);

// The schema version in the admin row. Raises EAssertionFailed when there is
// not exactly one 'Version' row.
int GetTableVersion(TLogDatabase& db, const TLogTableNames& names);

// Rebuilds the log-item table to the version-109 layout when its columns
// differ (columns kept by name; others dropped; missing ones null), creates
// the other tables when missing, and recreates the indices. Reports
// "Upgrading Log File..." when it rebuilds; does nothing when the layout is
// already the latest.
void RestructureLogTable(TLogDatabase& db, const TLogTableNames& names, const TDBProgressCallback& progress);

}  // namespace Kestro::Core
