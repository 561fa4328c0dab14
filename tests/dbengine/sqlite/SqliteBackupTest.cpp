// The online backup of an SQLite database while another connection writes.
#include "SqliteFixture.h"
#include "dbengine/sqlite/Backup.h"

namespace {

class SqliteBackup : public SqliteFixture {
 protected:
  // Rows enough for several of the backup's steps.
  void fill(int rows) {
    contactTable();
    execSql(dbPath, QStringLiteral("WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < %1) "
                                   "INSERT INTO tab1 SELECT printf('Контакт с длинным именем %08d', n), n FROM i")
                        .arg(rows));
  }
};

// A write after every step of the copy, by another connection: the copy
// is still of one moment (the rows before the first write) and ends after
// as many steps as the database has, where each write started it over.
TEST_F(SqliteBackup, EndsThoughEveryStepIsFollowedByAWrite) {
  fill(100000);
  auto writer = open();
  int steps = 0;
  const QString target = dir.filePath("copy.db");
  const bool whole = dbengine::sqlite::backupDatabase(dbPath, target, [&](int, int) {
    insertRow(*writer, {QStringLiteral("Пишущий"), QString::number(steps)});
    return ++steps < 1000;
  });
  ASSERT_TRUE(whole) << "stopped after " << steps << " steps: each write started the copy over";
  EXPECT_LT(steps, 100);
  writeConfig("[copy]\ndriver = sqlite\npath = copy.db\n");
  EXPECT_EQ(engine().openTable("copy", "tab1")->count({}), 100000);
}

// A stop (an interrupt) ends the copy between two steps and leaves no file.
TEST_F(SqliteBackup, AStopLeavesNoFile) {
  fill(100000);
  const QString target = dir.filePath("copy.db");
  int steps = 0;
  EXPECT_FALSE(dbengine::sqlite::backupDatabase(dbPath, target, [&](int, int) { return ++steps < 2; }));
  EXPECT_EQ(steps, 2);
  EXPECT_FALSE(QFileInfo::exists(target));
}

}  // namespace
