// The layout of a new run-history file and the upgrades of older files.
#include <sqlite3.h>

#include "Core/Logging/Kestro.Core.Logging.ArchiveDB.h"
#include "Core/Logging/Kestro.Core.Logging.Utils.h"
#include "Core/Logging/LoggingTestSupport.h"
#include "TestSupport.h"

namespace LoggingTest {

namespace {

// Runs SQL on a file directly (fixtures of older versions).
void Sql(const std::string& file, const std::string& sql) {
  // The connection is the helper's own and is closed before it returns, so a fixture can be
  // written before a layer opens the same file.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // Copied before sqlite3_free releases the buffer; err stays null when the SQL succeeds, and a
  // std::string must not be built from null.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  // Checked last because a failing ASSERT returns from the function at once, which would skip the
  // free and the close above.
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Gives the first column of each row as text, in row order. SQL NULL becomes "<null>" so that it
// differs from an empty string, and a query without rows gives an empty vector. Comparing with a
// one-element vector therefore checks the row count as well as the value.
std::vector<std::string> Column(TLogDatabase& db, const std::string& sql) {
  std::vector<std::string> out;
  TSqlQuery q(db, sql);
  while (q.Next()) out.push_back(q.IsNull(0) ? "<null>" : q.Text(0));
  return out;
}

// A file of an old version: the log-item table as it was before the history
// table existed (Status as a number, no HasChildErrors, no OriginalActionID),
// one run with a failed and a completed action and the failed one's messages.
void WriteOldFile(const std::string& file, int version, bool withHistory) {
  // LogIDs are written out because other rows refer to them: run 1 holds list 2, which holds
  // actions 3 (failed) and 4 (completed). Both messages belong to row 3. The version is only a
  // number in the admin table, so the caller must pick one that fits the layout asked for with
  // withHistory.
  Sql(file,
      "CREATE TABLE \"P\" (LogID INTEGER PRIMARY KEY AUTOINCREMENT, ParentID INTEGER, BuildID TEXT, "
      "ActionID TEXT, Instance INTEGER, LogType INTEGER, StartTime TEXT, EndTime TEXT, Result INTEGER, "
      "ItemName TEXT, ActionName TEXT, ActionType TEXT, Status INTEGER, Hidden INTEGER);"
      "CREATE UNIQUE INDEX \"P|Xref BuildID ActionID Instance\" ON \"P\"(BuildID, ActionID, Instance);"
      "CREATE TABLE \"P:QXMessages\" (MessageID INTEGER PRIMARY KEY AUTOINCREMENT, ParentID INTEGER, "
      "Message TEXT, Tag INTEGER);"
      "CREATE TABLE \"P:QXAdmin\" (Property TEXT, IntValue INTEGER);"
      "INSERT INTO \"P:QXAdmin\" VALUES ('Version', " + std::to_string(version) + ");"
      "INSERT INTO \"P\" (LogID, BuildID, LogType, StartTime, EndTime, Result, ItemName) VALUES "
      "(1, '{B1}', 1, '2024-03-04 10:00:00.000', '2024-03-04 10:06:00.000', 0, 'Old run');"
      "INSERT INTO \"P\" (LogID, ParentID, BuildID, ActionID, Instance, LogType, Result, ItemName, ActionName, Status) "
      "VALUES (2, 1, '{B1}', '{L1}', 0, 2, 0, 'Main', NULL, NULL),"
      "(3, 2, '{B1}', '{A1}', 0, 3, 0, 'Copy files', 'Copy File', 6),"
      "(4, 2, '{B1}', '{A2}', 0, 3, 1, 'Zip', 'Zip Files', 5);"
      "INSERT INTO \"P:QXMessages\" (ParentID, Message, Tag) VALUES (3, 'disk full', 3), (3, 'gave up', 3);");
  // Adds what a later version already had. TotalActions is 77 although the run has two actions, so
  // an upgrade that filled the history again would show up as a changed number.
  if (withHistory)
    Sql(file,
        "CREATE TABLE \"P:QXBuildHistory\" (BuildID TEXT NOT NULL, LogID INTEGER, StartTime TEXT, EndTime TEXT, "
        "Result INTEGER, Deleted INTEGER, BuildAutoStarted INTEGER, BuildStopped INTEGER, StartedBy TEXT, "
        "BuildTitle TEXT, UserNotes TEXT, ErrorActionID TEXT, LastError TEXT, TotalActions INTEGER, "
        "SuccessfulActions INTEGER, SkippedActions INTEGER, ErrorActions INTEGER, IgnoredActions INTEGER);"
        "INSERT INTO \"P:QXBuildHistory\" (BuildID, LogID, StartTime, EndTime, Result, Deleted, TotalActions) "
        "VALUES ('{B1}', 1, '2024-03-04 10:00:00.000', '2024-03-04 10:06:00.000', 0, 0, 77);"
        "ALTER TABLE \"P\" ADD COLUMN HasChildErrors INTEGER;");
}

// Keeps each progress report as one string, for example "Upgrading Log File... 100 close", where
// the last word appears only if the close flag was set.
struct TProgress {
  std::vector<std::string> Reports;
  // The callback captures this, so the TProgress must outlive the layer that is given it; the
  // tests declare it first, which makes it the last to be destroyed.
  TDBProgressCallback Callback() {
    return [this](const std::string& m, int32_t p, bool close) {
      Reports.push_back(m + " " + std::to_string(p) + (close ? " close" : ""));
    };
  }
};

}  // namespace

using Schema = TScratch;

TEST_F(Schema, NewFileHoldsFourTablesAndOneVersionRow) {
  TProgress progress;
  TQXLogArchiveDBImpl layer(Path("MyProject.log5"), false, progress.Callback());
  TLogDatabase& db = *layer.Database();
  // The name filter leaves out tables SQLite keeps for itself, such as sqlite_sequence.
  EXPECT_EQ(Column(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'MyProject%' ORDER BY name"),
            (std::vector<std::string>{"MyProject", "MyProject:QXAdmin", "MyProject:QXBuildHistory",
                                      "MyProject:QXMessages"}));
  EXPECT_EQ(Column(db, "SELECT Property || '=' || IntValue FROM \"MyProject:QXAdmin\""),
            std::vector<std::string>{"Version=109"});
  for (const char* t : {"\"MyProject\"", "\"MyProject:QXMessages\"", "\"MyProject:QXBuildHistory\""})
    EXPECT_EQ(Column(db, std::string("SELECT count(*) FROM ") + t), std::vector<std::string>{"0"}) << t;
  // Every named index of the layout ("LogID Index" is the row id itself).
  EXPECT_EQ(Column(db, "SELECT name || ' ' || (SELECT group_concat(name) FROM pragma_index_info(m.name)) FROM "
                       "sqlite_master m WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{
                "MyProject:QXBuildHistory|BuildID Index BuildID",
                "MyProject:QXMessages|ParentID Index ParentID",
                "MyProject|BuildID Index BuildID",
                "MyProject|Composite LogID and ParentID LogID,ParentID",
                "MyProject|Composite ParentID and BuildID ParentID,BuildID",
                "MyProject|Composite ParentID and LogID ParentID,LogID",
                "MyProject|ParentID Index ParentID",
                "MyProject|Xref BuildID ActionID Instance BuildID,ActionID,Instance",
            }));
  EXPECT_EQ(Column(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_TRUE(progress.Reports.empty());  // a version-109 file needs no upgrade
}

TEST_F(Schema, OpeningChecksTheExtensionFirstAndFindsTablesAfterARename) {
  EXPECT_EQ(KestroTest::MessageOf([&] { TQXLogArchiveDBImpl(Path("runs.txt"), false, nullptr); }),
            "Exception: Log files must have extension : .log5");
  // A rejected name must leave nothing on disk, which shows that the extension is checked before
  // SQLite can create the file.
  EXPECT_FALSE(fs::exists(Path("runs.txt")));
  { TQXLogArchiveDBImpl layer(Path("First.log5"), false, nullptr); }
  // The braces above end the first layer before the copy. In WAL mode recent changes may sit in a
  // separate file until the last connection closes, and only the .log5 file is copied here.
  fs::copy_file(Path("First.log5"), Path("Second.log5"));
  TQXLogArchiveDBImpl copy(Path("Second.log5"), false, nullptr);
  // The base name comes from the tables inside the file, not from the file's name, so a renamed or
  // copied file still finds its data.
  EXPECT_EQ(copy.Names().Base, "First");
}

TEST_F(Schema, VersionOneFileRunsEveryStep) {
  const std::string file = Path("P.log5");
  WriteOldFile(file, 1, false);
  TProgress progress;
  TQXLogArchiveDBImpl layer(file, false, progress.Callback());
  TLogDatabase& db = *layer.Database();
  EXPECT_EQ(Column(db, "SELECT IntValue FROM \"P:QXAdmin\""), std::vector<std::string>{"109"});
  // Step 3 replaced Status: every older row reads 5.
  EXPECT_EQ(Column(db, "SELECT DISTINCT Status FROM \"P\""), std::vector<std::string>{"5"});
  // One history row for each run, not for each log item: the fixture has four items but a single
  // run.
  EXPECT_EQ(Column(db, "SELECT count(*) FROM \"P:QXBuildHistory\""), std::vector<std::string>{"1"});
  EXPECT_EQ(progress.Reports.front(), "Upgrading Log File... 0");
  EXPECT_EQ(progress.Reports.back(), "Upgrading Log File... 100 close");
}

// The fixture's two actions, one completed and one failed, give the statistics 2, 1 and 1, and
// {A1} is the failed one. The run and list rows are not counted as actions.
TEST_F(Schema, VersionSixFileRunsStepsFiveToNine) {
  const std::string file = Path("P.log5");
  WriteOldFile(file, 6, false);
  // A null progress callback is accepted even when an upgrade has to run.
  TQXLogArchiveDBImpl layer(file, false, nullptr);
  TLogDatabase& db = *layer.Database();
  // Steps 1-4 did not run: the statuses are kept.
  EXPECT_EQ(Column(db, "SELECT Status FROM \"P\" WHERE LogType = 3 ORDER BY LogID"),
            (std::vector<std::string>{"6", "5"}));
  // Step 5 made and filled the history table, with the statistics.
  EXPECT_EQ(Column(db, "SELECT BuildTitle || '|' || TotalActions || '|' || SuccessfulActions || '|' || ErrorActions "
                       "|| '|' || ErrorActionID FROM \"P:QXBuildHistory\""),
            std::vector<std::string>{"Old run|2|1|1|{A1}"});
  // The text takes its "Action Type" from the ActionName column and its "Action Name" from
  // ItemName. The failed action's messages follow in the order they were inserted, separated by
  // CRLF with none at the end.
  EXPECT_EQ(Column(db, "SELECT LastError FROM \"P:QXBuildHistory\""),
            std::vector<std::string>{"Action Type: Copy File, Action Name: Copy files\r\nError Details:\r\ndisk full\r\n"
                                     "gave up"});
  // Steps 7-9: the latest layout, without the interim column of step 6.
  EXPECT_EQ(Column(db, "SELECT count(*) FROM pragma_table_info('P') WHERE name IN ('HasChildErrors', 'OriginalActionID')"),
            std::vector<std::string>{"2"});
  // This spelling lacks an "i", so the count of two above cannot notice a leftover column of that
  // name; it needs its own query.
  EXPECT_EQ(Column(db, "SELECT count(*) FROM pragma_table_info('P') WHERE name = 'OrginalActionID'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Column(db, "SELECT IntValue FROM \"P:QXAdmin\""), std::vector<std::string>{"109"});
  // The rebuilt table keeps its rows and ids, and takes new ones after them.
  EXPECT_EQ(Column(db, "SELECT group_concat(LogID) FROM \"P\""), std::vector<std::string>{"1,2,3,4"});
}

TEST_F(Schema, Version107FileRunsStepsSevenToNineOnly) {
  const std::string file = Path("P.log5");
  WriteOldFile(file, 107, true);
  TQXLogArchiveDBImpl layer(file, false, nullptr);
  TLogDatabase& db = *layer.Database();
  // Step 5 did not run: the history row is not filled again.
  EXPECT_EQ(Column(db, "SELECT TotalActions FROM \"P:QXBuildHistory\""), std::vector<std::string>{"77"});
  EXPECT_EQ(Column(db, "SELECT IntValue FROM \"P:QXAdmin\""), std::vector<std::string>{"109"});
  // The fixture has no such column, so finding it proves that the later steps changed the table
  // and did not just raise the version number.
  EXPECT_EQ(Column(db, "SELECT count(*) FROM pragma_table_info('P') WHERE name = 'OriginalActionID'"),
            std::vector<std::string>{"1"});
}

TEST_F(Schema, VersionReadNeedsExactlyOneRow) {
  const std::string file = Path("P.log5");
  WriteOldFile(file, 109, true);
  // Both rows say 109, so it is the number of rows that is refused, not a conflict between their
  // values.
  Sql(file, "INSERT INTO \"P:QXAdmin\" VALUES ('Version', 109)");
  EXPECT_EQ(KestroTest::MessageOf([&] { TQXLogArchiveDBImpl(file, false, nullptr); }),
            "EAssertionFailed: The log file's admin table must hold exactly one version row");
}

TEST(LoggingUtils, NamesAndTitles) {
  // The folder stays, the extension goes, and spaces, hyphens and digits are kept. The old form on
  // the next line also replaces the space and the hyphen.
  EXPECT_EQ(SanitiseText("/p/My Project-1 (v2).kxp"), "/p/My Project-1 _v2_");
  EXPECT_EQ(SanitiseTextOld("/p/My Project-1 (v2).kxp"), "/p/My_Project_1__v2_");
  // Unlike the two above, this keeps the extension. Only the last dot starts it, so the dot in
  // "a.b+c" is replaced like the plus sign.
  EXPECT_EQ(SanitiseLogFileName("/p/a.b+c.log5"), "/p/a_b_c.log5");
  // One "_" a character, however many bytes it takes; a byte that starts
  // no character is one too.
  EXPECT_EQ(SanitiseLogFileName("/p/Hello w\u00f6rld \u00e9#1.rvp5"), "/p/Hello w_rld __1.rvp5");
  // The accented folder is left alone. In the name, the four-byte emoji and the lone 0xFF byte
  // each become one "_", giving "_a_".
  EXPECT_EQ(SanitiseTextOld("/p\u00e9/\U0001F600a\xff.x"), "/p\u00e9/_a_");
  // Quotes and line breaks turn into spaces, but not one for one: the quote, CR and LF after the x
  // leave two spaces, so the result can be shorter than the input.
  EXPECT_EQ(SafeSQLString("it's \"x\"\r\nend"), "it s  x  end");
  // The extension is matched without regard to case, and .log4 counts as well as .log5.
  EXPECT_TRUE(IsQXLogArchiveDB("/x/A.LOG5"));
  EXPECT_TRUE(IsQXLogArchiveDB("a.log4"));
  EXPECT_FALSE(IsQXLogArchiveDB("runs.txt"));
  // Only the extension of the last path part counts, not one in a folder's name.
  EXPECT_FALSE(IsQXLogArchiveDB("/x.log5/file"));
}

}  // namespace LoggingTest
