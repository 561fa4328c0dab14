// The sqlite driver on real database files: opening, fields, windows of rows
// in natural order, writes and their failures.
#include "SqliteFixture.h"

#include "dbengine/sqlite/SqliteTable.h"

#include <QFileInfo>
#include <algorithm>

using namespace dbengine;

namespace {

using Fixture = SqliteFixture;

TEST_F(Fixture, ContactTableHasNameAndTelWithWidths) {
  auto store = contactTable();
  ASSERT_EQ(store->fields().size(), 2);
  EXPECT_EQ(store->fields()[0].name, "NAME");
  EXPECT_EQ(store->fields()[0].width, 100);
  EXPECT_EQ(store->fields()[1].name, "TEL");
  EXPECT_EQ(store->fields()[1].width, 40);
  EXPECT_TRUE(store->fields()[0].text);
  EXPECT_EQ(store->name(), "tab1");
}

// createTable() answers true when it made the table and false when one was already there. The
// second call spells the name TAB1, so the match ignores letter case, and the count of 1 shows
// that the row written in between was not lost to a new table.
TEST_F(Fixture, CreateContactTableFindsAnExistingTableAndKeepsItsRows) {
  EXPECT_TRUE(engine().createTable("dbf", "tab1", phonebook::contactTableDescription()));
  insertRow(*open(), {"Иванов", "1"});
  EXPECT_FALSE(engine().createTable("dbf", "TAB1", phonebook::contactTableDescription()));
  EXPECT_EQ(open()->count({}), 1);
}

TEST_F(Fixture, WidthComesFromTheDeclaredType) {
  struct Case {
    const char* type;
    int width;
  };
  // Only a single number in parentheses after one of the plain character type names gives a width,
  // in any letter case and with spaces allowed. Everything else gives 0: no number, two numbers as
  // in DECIMAL(10,5), and the two-word types even though they carry a number.
  const Case cases[] = {{"VARCHAR(100)", 100},
                        {"varchar ( 7 )", 7},
                        {"CHAR(1)", 1},
                        {"Character(20)", 20},
                        {"NVARCHAR(5)", 5},
                        {"nvarchar(12)", 12},
                        {"TEXT", 0},
                        {"VARCHAR", 0},
                        {"INTEGER", 0},
                        {"DECIMAL(10,5)", 0},
                        {"VARYING CHARACTER(255)", 0},
                        {"", 0},
                        {"NATIVE CHARACTER(70)", 0}};
  QStringList columns;
  // Each case becomes a column of its own, c0 to c12. The empty type yields "c11 " with nothing
  // after it, which SQLite accepts as a column without a declared type.
  for (size_t i = 0; i < std::size(cases); ++i) columns << QString("c%1 %2").arg(i).arg(cases[i].type);
  execSql(dbPath, QString("CREATE TABLE t (%1)").arg(columns.join(", ")));
  auto store = open("t");
  ASSERT_EQ(store->fields().size(), qsizetype(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each width is checked twice, once through the opened table and once on declaredWidth()
    // alone, so a failure shows whether the parsing or the reading of the schema is at fault.
    EXPECT_EQ(store->fields()[i].width, cases[i].width) << cases[i].type;
    EXPECT_EQ(sqlite::declaredWidth(cases[i].type), cases[i].width) << cases[i].type;
  }
}

TEST_F(Fixture, MissingDatabaseFileIsAnErrorAndIsNotCreated) {
  const QString message = engineError([&] { open(); });
  EXPECT_TRUE(message.contains("Alias 'dbf'")) << message.toStdString();
  EXPECT_TRUE(message.contains("does not exist")) << message.toStdString();
  // SQLite by default creates a missing file when it opens one, so a mistyped path could leave an
  // empty database behind. The failed open must leave nothing on disk.
  EXPECT_FALSE(QFileInfo::exists(dbPath));
}

TEST_F(Fixture, MissingTableNamesAliasAndTable) {
  // The unrelated table makes the database file exist, so the failure below can only be about the
  // missing table and not about the file.
  execSql(dbPath, "CREATE TABLE other (x)");
  const QString message = engineError([&] { open("tab1"); });
  EXPECT_TRUE(message.contains("Alias 'dbf'")) << message.toStdString();
  EXPECT_TRUE(message.contains("'tab1'")) << message.toStdString();
  EXPECT_TRUE(message.contains("does not exist")) << message.toStdString();
}

TEST_F(Fixture, AliasWithoutPathIsAnError) {
  writeConfig("[dbf]\ndriver = sqlite\n");
  const QString message = engineError([&] { open(); });
  EXPECT_TRUE(message.contains("'path'")) << message.toStdString();
}

TEST_F(Fixture, FileThatIsNoDatabaseCarriesSqliteText) {
  QFile file(dbPath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // SQLite checks the header when it first reads the file, not when it opens it, so this error
  // comes later than the one for a missing file. SQLite's own wording has to survive into the
  // message.
  file.write(QByteArray(4096, 'x'));
  file.close();
  const QString message = engineError([&] { open(); });
  EXPECT_TRUE(message.contains("not a database")) << message.toStdString();
}

TEST_F(Fixture, ValuesAreTextAndNullStaysNull) {
  // One column for each storage class: integer, real, blob and null. The blob's bytes 41 42 43 are
  // the ASCII codes of ABC, which is why it reads back as that text.
  execSql(dbPath,
          "CREATE TABLE t (a INTEGER, b REAL, c, d TEXT);"
          "INSERT INTO t VALUES (42, 1.5, x'414243', NULL)");
  auto store = open("t");
  const QList<Row> rows = store->fetch({}, {}, 10);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].values[0], QVariant(QString("42")));
  EXPECT_EQ(rows[0].values[1], QVariant(QString("1.5")));
  EXPECT_EQ(rows[0].values[2], QVariant(QString("ABC")));
  EXPECT_TRUE(rows[0].values[3].isNull());
  // A row read as text can be updated: the check compares what was read.
  const Row updated = store->update(rows[0], {"43", "2.5", "x", QVariant()}, allFields(4));
  EXPECT_EQ(updated.values[0], QVariant(QString("43")));
}

// Ten rows with gaps in their rowids, so that positions and ids differ.
class Windows : public SqliteFixture {
 protected:
  void SetUp() override {
    SqliteFixture::SetUp();
    store = contactTable();
    for (int i = 0; i < 14; ++i) ids << insertRow(*store, {QString("r%1").arg(i), "t"}).id;
    // Rows go from the highest index down, so that takeAt() does not shift the positions still to
    // be removed. Each row is read again first because remove() takes a whole row, not an id.
    for (int i : {13, 7, 3, 0}) store->remove(*store->read(ids.takeAt(i)));
    // Left: r1 r2 r4 r5 r6 r8 r9 r10 r11 r12
  }
  std::unique_ptr<TableStore> store;
  // Ids of the ten rows left, in rowid order. The index is not the number in the name: ids[0] is
  // r1, ids[2] is r4, ids[5] is r8 and ids[8] is r11.
  QList<RowId> ids;
};

TEST_F(Windows, ForwardFromTheFirstRowInRowidOrder) {
  EXPECT_EQ(names(store->fetch({}, {}, 3)), QStringList({"r1", "r2", "r4"}));
  // Without an anchor the skip counts from the first row: eight are passed over and only r11 and
  // r12 remain, so a window may hold fewer rows than asked for.
  EXPECT_EQ(names(store->fetch({}, {Direction::Forward, std::nullopt, 8}, 5)), QStringList({"r11", "r12"}));
  EXPECT_EQ(names(store->fetch({}, {Direction::Forward, ids[2], 0}, 2)), QStringList({"r5", "r6"}));
  // The anchor row itself is not part of the window. After r4 the skip of 3 passes r5, r6 and r8,
  // and the window starts at r9.
  EXPECT_EQ(names(store->fetch({}, {Direction::Forward, ids[2], 3}, 2)), QStringList({"r9", "r10"}));
  EXPECT_EQ(store->count({}), 10);
  // A count ignores the skip: seven rows follow r4, and the 5 given here takes nothing off.
  EXPECT_EQ(store->count({}, {Direction::Forward, ids[2], 5}), 7);
}

TEST_F(Windows, BackwardFromTheLastRowInReverseOrder) {
  EXPECT_EQ(names(store->fetch({}, {Direction::Backward, std::nullopt, 0}, 3)), QStringList({"r12", "r11", "r10"}));
  // Going backward from r8, the skip of 1 passes r6, and the rows come in the direction of travel:
  // r5, r4, r2.
  EXPECT_EQ(names(store->fetch({}, {Direction::Backward, ids[5], 1}, 3)), QStringList({"r5", "r4", "r2"}));
  EXPECT_EQ(store->count({}, {Direction::Backward, ids[5], 0}), 5);
  EXPECT_TRUE(store->fetch({}, {Direction::Backward, ids[0], 0}, 3).isEmpty());
}

TEST_F(Windows, FilterAppliesToWindowsAndCounts) {
  const FieldFilter prefix{0, "r1", true};  // r1 r10 r11 r12
  EXPECT_EQ(store->count(prefix), 4);
  // The skip counts matching rows only. After r1 the matches are r10, r11 and r12, so a skip of 1
  // drops r10 and not r2, the next row in the table.
  EXPECT_EQ(names(store->fetch(prefix, {Direction::Forward, ids[0], 1}, 5)), QStringList({"r11", "r12"}));
  EXPECT_EQ(names(store->fetch(prefix, {Direction::Backward, std::nullopt, 0}, 2)), QStringList({"r12", "r11"}));
  EXPECT_EQ(store->count(prefix, {Direction::Backward, ids[8], 0}), 2);
}

// Rows visited are the rows fetch() returns, in the direction of travel,
// across the windows the visit reads them in, until the visitor stops.
TEST_F(Windows, VisitingTakesTheRowsFetchReturnsUntilTheVisitorStops) {
  // Collects rows until stopAfter are held. The visitor returns true to go on and false to stop,
  // and the row on which it returns false is still collected.
  const auto visited = [&](const FieldFilter& filter, const Seek& seek, int stopAfter) {
    QList<Row> rows;
    store->visitRows(filter, seek, [&](Row row) {
      rows << std::move(row);
      return rows.size() < stopAfter;
    });
    return names(rows);
  };
  EXPECT_EQ(visited({}, {Direction::Forward, ids[2], 1}, 100),
            names(store->fetch({}, {Direction::Forward, ids[2], 1}, 100)));
  EXPECT_EQ(visited({}, {Direction::Backward, ids[5], 1}, 2), QStringList({"r5", "r4"}));
  EXPECT_EQ(visited({0, "r1", true}, {}, 100), QStringList({"r1", "r10", "r11", "r12"}));

  // Ten rows are too few to show faults where one window joins the next, such as a row given twice
  // or left out. 600 more bring the table to 610, and the visits below must match the full list in
  // both directions.
  std::unique_ptr<BulkInsert> load = store->beginBulkInsert(allFields(2), LoadAccess::Shared);
  for (int i = 0; i < 600; ++i) load->append({QString("b%1").arg(i), "t"});
  load->commit();
  const QStringList all = names(store->fetch({}, {}, 1000));
  ASSERT_EQ(all.size(), 610);
  EXPECT_EQ(visited({}, {}, 1000), all);
  EXPECT_EQ(visited({}, {}, 300), all.first(300));
  QStringList backward = all;
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(visited({}, {Direction::Backward, std::nullopt, 0}, 1000), backward);
}

TEST_F(Windows, ReadFindsTheStoredRowOrNothing) {
  EXPECT_EQ(store->read(ids[1])->values[0], QVariant(QString("r2")));
  EXPECT_FALSE(store->read(qint64(4)).has_value());  // the deleted r3 (rowids count from 1)
  // An id of the wrong type finds no row; it is not an error.
  EXPECT_FALSE(store->read(QVariant("not an id")).has_value());
}

TEST_F(Fixture, InsertLeavesUnassignedFieldsToTheirDefaults) {
  execSql(dbPath, "CREATE TABLE t (NAME TEXT, TEL TEXT DEFAULT 'none')");
  auto store = open("t");
  QBitArray nameOnly(2);
  nameOnly.setBit(0);
  // The bit array decides what is written, not the value list: the bit for TEL is clear, so
  // "ignored" is dropped and the column's default is stored. The returned row shows that default.
  const Row row = store->insert({"Петров", "ignored"}, nameOnly);
  EXPECT_EQ(row.values, QList<QVariant>({QString("Петров"), QString("none")}));
  // With no bit set at all a row is still added, with NAME null since it has no default.
  const Row empty = store->insert({QVariant(), QVariant()}, QBitArray(2));
  EXPECT_TRUE(empty.values[0].isNull());
  EXPECT_EQ(store->count({}), 2);
}

TEST_F(Fixture, UpdateKeepsUnassignedFieldsAndIdentity) {
  auto store = contactTable();
  const Row row = insertRow(*store, {"Сидоров", "123"});
  QBitArray telOnly(2);
  telOnly.setBit(1);
  // The null given for NAME does not clear it, because its bit is not set. The final read goes
  // through a newly opened store, which shows that the update was committed.
  const Row updated = store->update(row, {QVariant(), "456"}, telOnly);
  EXPECT_EQ(updated.id, row.id);
  EXPECT_EQ(updated.values, QList<QVariant>({QString("Сидоров"), QString("456")}));
  EXPECT_EQ(open()->read(row.id)->values, updated.values);
}

TEST_F(Fixture, RefusedInsertChangesNothingAndCarriesSqliteText) {
  execSql(dbPath, "CREATE TABLE t (NAME TEXT NOT NULL, TEL TEXT)");
  auto store = open("t");
  const QString message = engineError([&] { insertRow(*store, {QVariant(), "1"}); });
  EXPECT_TRUE(message.contains("NOT NULL constraint failed")) << message.toStdString();
  EXPECT_TRUE(message.contains("table 't'")) << message.toStdString();
  EXPECT_EQ(store->count({}), 0);
  insertRow(*store, {"a", "1"});  // the failed write left no transaction open
  EXPECT_EQ(store->count({}), 1);
}

TEST_F(Fixture, ConflictingUpdateAndDeleteAreRefused) {
  auto mine = contactTable();
  auto theirs = open();
  const Row row = insertRow(*mine, {"Иванов", "1"});
  // From here on, row holds values that are no longer stored. Both update() and remove() compare
  // the row they are given with the stored one and refuse when it differs, so the "2" written here
  // has to survive.
  theirs->update(*theirs->read(row.id), {"Иванов", "2"}, allFields(2));

  const QString message = engineError([&] { mine->update(row, {"Иванов", "3"}, allFields(2)); });
  EXPECT_TRUE(message.contains("changed or deleted by another user")) << message.toStdString();
  engineError([&] { mine->remove(row); });
  EXPECT_EQ(mine->read(row.id)->values[1], QVariant(QString("2")));

  theirs->remove(*theirs->read(row.id));
  // A row deleted meanwhile is a conflict too, and the refused update must not bring it back: the
  // count stays 0.
  engineError([&] { mine->update(row, {"x", "y"}, allFields(2)); });
  EXPECT_EQ(mine->count({}), 0);
}

TEST_F(Fixture, ChangeOfLetterCaseInANocaseColumnIsAConflict) {
  execSql(dbPath, "CREATE TABLE t (NAME TEXT COLLATE NOCASE, TEL TEXT COLLATE NOCASE)");
  auto mine = open("t");
  auto theirs = open("t");
  const Row row = insertRow(*mine, {"abc", "x"});
  // Under NOCASE SQLite finds 'abc' and 'ABC' equal, so a conflict check that used the column's
  // own collation would miss this change and overwrite it.
  theirs->update(row, {"ABC", "x"}, allFields(2));
  engineError([&] { mine->update(row, {"abd", "x"}, allFields(2)); });
  EXPECT_EQ(theirs->read(row.id)->values[0], QVariant(QString("ABC")));
}

TEST_F(Fixture, QuotedTableAndColumnNames) {
  // The names hold a double quote, which SQL writes doubled inside quoted names. A column called
  // rowid hides SQLite's built-in name for the row's number, so rows must be identified through
  // another of its names.
  execSql(dbPath, R"(CREATE TABLE "we""ird tab" ("na""me" TEXT, "rowid" TEXT))");
  auto store = open("we\"ird tab");
  const Row row = insertRow(*store, {"a\"b", "hidden rowid"});
  EXPECT_EQ(store->read(row.id)->values, row.values);
  EXPECT_EQ(store->count({0, "a\"b", false}), 1);
  store->remove(row);
  EXPECT_EQ(store->count({}), 0);
}

// SQLite's names ignore the case of ASCII letters only; the store is known
// by the name the schema keeps.
TEST_F(Fixture, ATableIsFoundInAnyCaseOfItsLatinLettersAndKnownByItsStoredName) {
  execSql(dbPath, R"(CREATE TABLE "Mixed Tab" (a TEXT); CREATE TABLE "Таблица" (a TEXT))");
  EXPECT_EQ(open("mIXED tAB")->name(), "Mixed Tab");
  EXPECT_EQ(open("Таблица")->name(), "Таблица");
  // The Cyrillic letters differ only in case, but SQLite does not fold them, so this is a
  // different name and the open must fail.
  engineError([&] { open("таблица"); });
}

TEST_F(Fixture, ExistingJournalModeIsKept) {
  execSql(dbPath, "CREATE TABLE other (x)");
  ASSERT_TRUE(engine().createTable("dbf", "tab1", phonebook::contactTableDescription()));
  // WAL mode is recorded in the database file itself, so a new plain connection would report it
  // had createTable() switched the existing file over.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath).constData(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "delete");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(Fixture, NewDatabaseIsInWalMode) {
  ASSERT_TRUE(engine().createTable("dbf", "tab1", phonebook::contactTableDescription()));
  QFile file(dbPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray header = file.read(20);
  EXPECT_EQ(header[18], 2);  // file format write version 2 = WAL
}

// The second connection that reads beside the window's maps a small file:
// another program that shrinks the file under it (a VACUUM after a mass
// delete) or grows it again must cost neither a crash nor a wrong answer.
TEST_F(Fixture, AReopenedTableReadsAFileThatAnotherProgramShrinksAndGrows) {
  const auto table = contactTable();
  // The names run from n00001 to n20000. The checkpoint moves the rows from the WAL into the
  // database file and empties the WAL; without it the file size taken below would not reflect
  // them.
  execSql(dbPath,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
          "INSERT INTO tab1 (NAME, TEL) SELECT printf('n%05d', i), 'tel' || i FROM n; "
          "PRAGMA wal_checkpoint(TRUNCATE)");
  const TableStore::Reopener reopen = table->reopener();
  ASSERT_TRUE(reopen);
  const auto beside = reopen();
  EXPECT_EQ(beside->count({}, {}), 20000);
  EXPECT_EQ(names(beside->fetch({0, "n19990", false}, {}, 5)), QStringList{"n19990"});
  const qint64 before = QFileInfo(dbPath).size();
  execSql(dbPath, "DELETE FROM tab1 WHERE rowid > 10; VACUUM; PRAGMA wal_checkpoint(TRUNCATE)");
  // The file must really shrink, to under a tenth, so that much of what the second connection
  // could have mapped now lies past the end of the file. That connection was opened before the
  // change and is not reopened.
  ASSERT_LT(QFileInfo(dbPath).size(), before / 10);
  EXPECT_EQ(beside->count({}, {}), 10);
  EXPECT_TRUE(beside->fetch({0, "n19990", false}, {}, 5).isEmpty());
  EXPECT_EQ(names(beside->fetch({}, {Direction::Backward, {}, 0}, 1)), QStringList{"n00010"});
  execSql(dbPath,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
          "INSERT INTO tab1 (NAME, TEL) SELECT printf('m%05d', i), 'tel' || i FROM n; "
          "PRAGMA wal_checkpoint(TRUNCATE)");
  // The ten rows kept plus 30000 new ones. This load is larger than the first, and the prefix "m"
  // counts the new rows alone, since the old names begin with n.
  EXPECT_EQ(beside->count({}, {}), 30010);
  EXPECT_EQ(beside->count({0, "m", true}, {}), 30000);
}

}  // namespace
