// Two real tables on one store: what the second one writes reaches the first
// when it is told the store changed, precisely (the rows shown and the count
// re-read, the same contact current) and calmly (a view following the
// signals is never reset, and what it shows stays true).
#include "StoreTest.h"
#include "ViewMirror.h"
#include "dataset/Table.h"
#include "dbengine/Error.h"

#include "dbengine/ChangeWatcher.h"

#include <QBitArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <functional>
#include <utility>

using testsupport::column;

namespace {

constexpr int kRows = 200;

QString nameAt(int i) { return QStringLiteral("n%1").arg(i, 5, 10, QLatin1Char('0')); }

// The event loop the store's watcher and the table's deferred re-read need.
void ensureApplication() {
  static int argc = 1;
  static char name[] = "refresh_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

void runEvents() {
  ensureApplication();
  QCoreApplication::processEvents();
}

class RefreshTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ensureApplication();
    addNumberedRows(kRows);
    mine = boundTable();
    mirror = std::make_unique<ViewMirror>(*mine);
    mine->open();
    resets = std::make_unique<QSignalSpy>(mine.get(), &dataset::Table::viewReset);
    theirs = openTable();
  }

  // The first table's row `row` name.
  QString shown(qint64 row) { return mine->value(row, 0).toString(); }
  QString currentName() { return mine->FieldByName("name").AsString(); }

  // Runs the event loop until the first table's re-read, made in the
  // background, is told.
  void settle() {
    runEvents();
    QElapsedTimer waited;
    waited.start();
    while (mine->isRefreshing() && waited.elapsed() < 10000) QTest::qWait(1);
    EXPECT_FALSE(mine->isRefreshing()) << "the re-read never came back";
  }

  // `write` on the other table, then the first one told.
  void outside(const std::function<void(dataset::Table&)>& write) {
    write(*theirs);
    mine->storeChanged();
    settle();
  }

  // The mirror agrees with the table on the count and on every row the
  // re-read covered (`from`..`to`), and nothing was reset. Rows off screen
  // that changed are not told one by one (only that rows came or went):
  // a view reads them again when it shows them.
  void expectCalm(qint64 from, qint64 to) {
    EXPECT_EQ(resets->count(), 0) << "a re-read never resets the view";
    ASSERT_EQ(mirror->names().size(), mine->recordCount());
    for (qint64 row = from; row < to && row < mine->recordCount(); ++row)
      EXPECT_EQ(mirror->names().at(row), shown(row)) << "row " << row;
  }

  // Every row as the store holds it, as a fresh table reads them.
  QStringList storedNames() {
    QStringList names;
    for (const QStringList& row : storedRows()) names << row.value(0);
    return names;
  }

  std::unique_ptr<dataset::Table> mine;
  std::unique_ptr<ViewMirror> mirror;
  std::unique_ptr<QSignalSpy> resets;
  std::unique_ptr<dataset::Table> theirs;
};

void editRow(dataset::Table& table, int row, const QString& name) {
  table.setCurrentRow(row);
  table.edit();
  table.FieldByName("name").setAsString(name);
  table.Post();
}

void deleteRow(dataset::Table& table, int row) {
  table.setCurrentRow(row);
  table.Delete();
}

void appendRow(dataset::Table& table, const QString& name) {
  table.append();
  table.FieldByName("name").setAsString(name);
  table.Post();
}

// Each case: the current row of the first table is row 10, the rows shown
// those around it; the other table, showing the same, writes. The cases run
// one after another on the same store.
TEST_P(RefreshTest, WhatAnotherTableWritesShowsWithTheSameContactCurrent) {
  enum class Current { Same, Next, Changed };
  struct Case {
    const char* what;
    std::function<void(dataset::Table&)> write;
    int countChange;
    Current current;  // the same contact, the one after it, or it as changed
    qint64 currentRow;
  };
  const Case cases[] = {
      {"insert", [](dataset::Table& t) { appendRow(t, "new"); }, +1, Current::Same, 10},
      {"delete of the current row", [](dataset::Table& t) { deleteRow(t, 10); }, -1, Current::Next, 10},
      {"change of the current row", [](dataset::Table& t) { editRow(t, 10, "changed"); }, 0, Current::Changed, 10},
      {"delete of a row shown above", [](dataset::Table& t) { deleteRow(t, 3); }, -1, Current::Same, 9},
      {"insert among the rows shown",
       [](dataset::Table& t) {
         deleteRow(t, 3);
         appendRow(t, "new2");
       },
       0, Current::Same, 9},
      {"delete of a row off screen", [](dataset::Table& t) { deleteRow(t, 150); }, -1, Current::Same, 10},
      {"change of a row off screen", [](dataset::Table& t) { editRow(t, 150, "far"); }, 0, Current::Same, 10},
      {"nothing", [](dataset::Table&) {}, 0, Current::Same, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mine->setCurrentRow(10);
    for (qint64 row = 0; row < 30; ++row) shown(row);  // what a grid shows
    const qint64 count = mine->recordCount();
    const QString same = shown(10);
    const QString next = shown(11);
    theirs->refresh();
    outside(c.write);
    EXPECT_EQ(mine->recordCount(), count + c.countChange);
    EXPECT_EQ(currentName(), c.current == Current::Same ? same : c.current == Current::Next ? next : "changed");
    EXPECT_EQ(mine->currentRow(), c.currentRow);
    expectCalm(0, 30);
    EXPECT_EQ(column(*mine), storedNames());
  }
  EXPECT_TRUE(storedNames().contains("far"));
}

// A pending row is never posted, cancelled or lost by a re-read: it waits,
// and runs once the row is posted or cancelled.
TEST_P(RefreshTest, APendingRowIsLeftAloneAndTheReReadFollowsIt) {
  struct Case {
    const char* what;
    std::function<void(dataset::Table&)> write;
    std::function<void(dataset::Table&)> end;  // how the first table ends its row
    bool postFails;
    QString current;
  };
  const Case cases[] = {
      {"an outside change of the row edited", [](dataset::Table& t) { editRow(t, 10, "theirs"); },
       [](dataset::Table& t) { t.cancel(); }, true, "theirs"},
      {"an outside delete of the row edited", [](dataset::Table& t) { deleteRow(t, 10); },
       [](dataset::Table& t) { t.cancel(); }, true, nameAt(11)},
      {"an outside insert while editing", [](dataset::Table& t) { appendRow(t, "new"); },
       [](dataset::Table& t) { t.Post(); }, false, "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mine->setCurrentRow(10);
    mine->edit();
    mine->FieldByName("name").setAsString("mine");
    const qint64 before = mine->recordCount();
    outside(c.write);
    EXPECT_EQ(mine->state(), dataset::Table::State::Editing);
    EXPECT_EQ(currentName(), "mine");
    EXPECT_EQ(mine->currentRow(), 10);
    EXPECT_EQ(mine->recordCount(), before) << "nothing moves under a pending row";
    if (c.postFails) {
      bool failed = false;
      try {
        mine->Post();
      } catch (const dbengine::EngineError&) {
        failed = true;
      }
      EXPECT_TRUE(failed) << "another program's write is never overwritten";
      EXPECT_EQ(mine->state(), dataset::Table::State::Editing);
    }
    c.end(*mine);
    settle();
    EXPECT_EQ(mine->state(), dataset::Table::State::Browsing);
    EXPECT_EQ(currentName(), c.current);
    EXPECT_EQ(column(*mine), storedNames());
    expectCalm(0, 30);
  }
}

TEST_P(RefreshTest, AnInsertPendingInTheViewWaitsAndIsPostedByTheUserAlone) {
  mine->setCurrentRow(5);
  mine->Insert();
  mine->FieldByName("name").setAsString("typed");
  outside([](dataset::Table& t) { appendRow(t, "theirs"); });
  EXPECT_EQ(mine->state(), dataset::Table::State::Inserting);
  EXPECT_EQ(currentName(), "typed");
  EXPECT_EQ(mine->recordCount(), kRows + 1);
  EXPECT_EQ(storedNames().size(), kRows + 1) << "the re-read posts nothing";
  mine->Post();
  settle();
  EXPECT_EQ(currentName(), "typed");
  EXPECT_EQ(column(*mine), storedNames());
  EXPECT_EQ(mine->recordCount(), kRows + 2);
  expectCalm(mine->recordCount() - 30, mine->recordCount());
}

TEST_P(RefreshTest, TheFilterInForceStaysInForce) {
  mine->setFilter("name = 'n001*'");
  mine->setFiltered(true);
  resets->clear();
  mine->setCurrentRow(40);
  outside([](dataset::Table& t) {
    appendRow(t, "n001zz");
    appendRow(t, "other");
    deleteRow(t, 100);  // n00100, the filtered view's first row
  });
  EXPECT_EQ(mine->recordCount(), 100);
  EXPECT_EQ(currentName(), nameAt(140));
  EXPECT_EQ(mine->currentRow(), 39);
  EXPECT_EQ(shown(99), "n001zz");
  EXPECT_EQ(column(*mine).first(), nameAt(101));
  expectCalm(20, 60);  // the rows shown; the others are read again when shown
}

// A burst of outside inserts while the user scrolls: every re-read keeps the
// contact the user moved to, and the view ends as the store holds it.
TEST_P(RefreshTest, ABurstOfOutsideInsertsWhileTheUserScrolls) {
  mine->recordCount();
  int added = 0;
  for (int step = 0; step < 20; ++step) {
    QList<QStringList> rows;
    for (int i = 0; i < 50; ++i) rows << QStringList{QStringLiteral("b%1").arg(added++, 4, 10, QLatin1Char('0')), "t"};
    addRows(rows);
    mine->moveBy(7);
    const QString at = currentName();
    mine->storeChanged();
    settle();
    EXPECT_EQ(currentName(), at);
    EXPECT_EQ(mine->recordCount(), kRows + added);
  }
  EXPECT_EQ(mine->currentRow(), 140);
  EXPECT_EQ(column(*mine), storedNames());
  expectCalm(110, 170);
  EXPECT_EQ(mirror->names().mid(kRows), storedNames().mid(kRows)) << "the inserted rows as the view was told them";
}

// The re-read's result comes back after the user moved on: it is dropped
// (telling it would move the current row back, or rows under a pending
// one) and the re-read is planned again from what is shown now.
TEST_P(RefreshTest, AReReadOutdatedWhenItComesBackIsDroppedAndPlannedAgain) {
  struct Case {
    const char* what;
    std::function<void(dataset::Table&)> act;  // what the user does before the result is back
    std::function<void(dataset::Table&)> end;
    QString current;
  };
  const Case cases[] = {
      {"moved to another row", [](dataset::Table& t) { t.setCurrentRow(20); }, [](dataset::Table&) {}, nameAt(20)},
      {"began editing",
       [](dataset::Table& t) {
         t.edit();
         t.FieldByName("name").setAsString("mine");
       },
       [](dataset::Table& t) { t.Post(); }, "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mine->setCurrentRow(10);
    for (qint64 row = 0; row < 30; ++row) shown(row);
    const qint64 before = mine->recordCount();
    theirs->refresh();
    deleteRow(*theirs, 0);
    mine->storeChanged();
    ASSERT_TRUE(mine->isRefreshing());
    c.act(*mine);
    settle();
    EXPECT_EQ(mine->currentRow(), c.current == "mine" ? 10 : 19);
    EXPECT_EQ(currentName(), c.current);
    EXPECT_EQ(mine->recordCount(), before - (c.current == "mine" ? 0 : 1));
    c.end(*mine);
    settle();
    EXPECT_EQ(mine->state(), dataset::Table::State::Browsing);
    EXPECT_EQ(currentName(), c.current);
    EXPECT_EQ(mine->recordCount(), before - 1);
    EXPECT_EQ(column(*mine), storedNames());
    expectCalm(0, 30);
  }
}

// An empty search on the full list reads it again: the pending row is
// completed first, then the view moves to its first row.
TEST_P(RefreshTest, AnEmptySearchShowsWhatOthersAdded) {
  mine->recordCount();
  mine->setCurrentRow(20);
  mine->edit();
  mine->FieldByName("name").setAsString("edited");
  theirs->Insert();
  theirs->FieldByName("name").setAsString("new");
  theirs->Post();
  mine->setFiltered(false);
  EXPECT_EQ(mine->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(mine->currentRow(), 0);
  EXPECT_EQ(mine->recordCount(), kRows + 1);
  EXPECT_EQ(column(*mine), storedNames());
  EXPECT_TRUE(storedNames().contains("edited"));
  EXPECT_EQ(resets->count(), 0);
  EXPECT_EQ(mirror->names().size(), kRows + 1);
}

// Every row deleted elsewhere, then rows added: the view empties and fills
// again, the first row current.
TEST_P(RefreshTest, NothingChangesWhenTheViewIsEmptiedOrFilledFromEmpty) {
  mine->recordCount();
  const auto store = engine().openTable("dbf", "tab1");
  while (store->count({}) > 0)
    for (const dbengine::Row& row : store->fetch({}, {}, 100)) store->remove(row);
  mine->storeChanged();
  settle();
  EXPECT_EQ(mine->recordCount(), 0);
  EXPECT_EQ(mine->currentRow(), -1);
  EXPECT_TRUE(mine->isEmpty());
  addRows({{"a", "1"}, {"b", "2"}});
  mine->storeChanged();
  settle();
  EXPECT_EQ(mine->recordCount(), 2);
  EXPECT_EQ(mine->currentRow(), 0);
  EXPECT_EQ(currentName(), "a");
  expectCalm(0, 2);
}

// Nobody calls storeChanged() here: the store's watcher tells the table of
// the other table's post by itself, and the window shows it.
TEST_P(RefreshTest, AnotherTablesPostReachesTheTableByItself) {
  mine->setCurrentRow(10);
  mine->recordCount();
  QSignalSpy counts(mine.get(), &dataset::Table::recordCountChanged);
  appendRow(*theirs, "new");
  QElapsedTimer sincePost;
  sincePost.start();
  ASSERT_TRUE(counts.wait(10000)) << "the change never reached the table";
  std::printf("[ latency  ] %s: %lld ms from the commit to the view\n", qPrintable(kind().name),
              static_cast<long long>(sincePost.elapsed()));
  EXPECT_EQ(mine->recordCount(), kRows + 1);
  EXPECT_EQ(shown(kRows), "new");
  EXPECT_EQ(currentName(), nameAt(10));
  expectCalm(0, 30);

  // While a row is pending, the change waits for it.
  mine->edit();
  mine->FieldByName("name").setAsString("mine");
  deleteRow(*theirs, 0);
  QTest::qWait(2 * dbengine::CheckingWatcher::kIntervalMs);
  EXPECT_EQ(mine->recordCount(), kRows + 1);
  EXPECT_EQ(mine->state(), dataset::Table::State::Editing);
  mine->Post();
  settle();
  EXPECT_EQ(mine->recordCount(), kRows);
  EXPECT_EQ(currentName(), "mine");
  EXPECT_EQ(mine->currentRow(), 9);
  EXPECT_EQ(column(*mine), storedNames());
}

// Another program gives every row another id: a table editor rebuilds the
// SQLite table (new table, copy, drop, rename: the rowids come out
// numbered afresh), python3-dbf packs the .dbf file (the live records move
// down over the deleted ones). Fails the test when the program fails.
void renumberRows(const testsupport::StoreKind& kind, const dbengine::Alias& alias) {
  QProcess program;
  if (kind.driver == QLatin1String("sqlite")) {
    const QString path = alias.path(QStringLiteral("path"));
    program.start(QStringLiteral("sqlite3"),
                  {path, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'tab1'")});
    ASSERT_TRUE(program.waitForFinished(10000));
    QString create = QString::fromUtf8(program.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(create.startsWith(QLatin1String("CREATE TABLE"))) << create.toStdString();
    create.replace(QRegularExpression(QStringLiteral("^CREATE TABLE\\s+\"?tab1\"?")),
                   QStringLiteral("CREATE TABLE tab1_new"));
    program.start(QStringLiteral("sqlite3"),
                  {path, QStringLiteral("BEGIN; %1; INSERT INTO tab1_new (NAME, TEL) SELECT NAME, TEL FROM tab1; "
                                        "DROP TABLE tab1; ALTER TABLE tab1_new RENAME TO tab1; COMMIT;")
                             .arg(create)});
  } else {
    const QString path = QDir(alias.path(QStringLiteral("path"))).filePath(QStringLiteral("tab1.dbf"));
    program.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import dbf, sys\n"
                                  "table = dbf.Table(sys.argv[1], codepage='cp1251')\n"
                                  "table.open(mode=dbf.READ_WRITE)\n"
                                  "table.pack()\n"
                                  "table.close()\n"),
                   path});
  }
  ASSERT_TRUE(program.waitForFinished(20000));
  ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// After another program renumbered the rows (below the current one, some
// were deleted), the window's refresh keeps the same contact current and
// "Удалить" deletes that one; a Delete or an edit of a row whose stored
// values are no longer those shown, before the table learns of it, fails
// as a conflict and touches nothing.
TEST_P(RefreshTest, RowsRenumberedByAnotherProgramKeepTheSameContactCurrent) {
  if (kind().driver == QLatin1String("postgres")) GTEST_SKIP() << "a server's rows keep their keys";
  for (const int row : {150, 40, 5, 2}) deleteRow(*theirs, row);
  mine->storeChanged();
  settle();
  mine->setCurrentRow(10);
  for (qint64 row = 0; row < 30; ++row) shown(row);  // what a grid shows
  const QString same = currentName();
  const qint64 count = mine->recordCount();
  const qsizetype resetsBefore = resets->count();

  renumberRows(kind(), alias());
  if (HasFatalFailure()) return;
  // Before the table learns of it: what it shows is not what is stored at
  // those ids any more.
  EXPECT_THROW(mine->Delete(), dbengine::ConflictError);
  mine->edit();
  mine->FieldByName("tel").setAsString("edited");
  EXPECT_THROW(mine->Post(), dbengine::ConflictError);
  mine->cancel();
  EXPECT_EQ(storedNames().size(), count);
  EXPECT_TRUE(storedNames().contains(same));

  mine->storeChanged();
  settle();
  EXPECT_EQ(currentName(), same);
  EXPECT_EQ(mine->currentRow(), 10);
  EXPECT_EQ(mine->recordCount(), count);
  EXPECT_EQ(resets->count(), resetsBefore);
  EXPECT_EQ(column(*mine), storedNames());
  mine->Delete();
  EXPECT_FALSE(storedNames().contains(same));
  EXPECT_EQ(storedNames().size(), count - 1);
  EXPECT_EQ(column(*mine), storedNames());

  // The current row off the rows shown, renumbered again, found again; a
  // refresh the user asks for reads as the notice does.
  theirs->refresh();
  deleteRow(*theirs, 3);
  mine->storeChanged();
  settle();
  mine->setCurrentRow(120);
  const QString far = currentName();
  for (qint64 row = 0; row < 30; ++row) shown(row);
  mine->setVisibleRows(0, 30);
  renumberRows(kind(), alias());
  if (HasFatalFailure()) return;
  mine->refresh();
  EXPECT_EQ(currentName(), far);
  mine->edit();
  mine->FieldByName("tel").setAsString("edited");
  mine->Post();
  EXPECT_EQ(column(*mine), storedNames());
  EXPECT_EQ(column(*mine, "TEL").at(mine->currentRow()), "edited");
}

// Runs `program` with `arguments`; fails the test when it fails.
void runProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  ASSERT_TRUE(process.waitForFinished(20000)) << program.toStdString();
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// psql's arguments for running `statements` in the alias's database, each
// on its own (VACUUM runs outside a transaction).
QStringList psqlArguments(const dbengine::Alias& alias, const QStringList& statements) {
  QStringList arguments{"-X", "-q",
                        "-v", "ON_ERROR_STOP=1",
                        "-h", alias.value("host"),
                        "-p", alias.value("port"),
                        "-U", alias.value("user"),
                        "-d", alias.value("dbname")};
  for (const QString& statement : statements) arguments << "-c" << statement;
  return arguments;
}

// Another program renumbers the rows and then adds `added` contacts, so that
// nothing a count or a size could tell shows the renumbering: python3-dbf
// packs the file and appends records (the record count no lower than
// before); Python's sqlite3 module rebuilds the table (new table, copy,
// drop, rename) and inserts rows; on PostgreSQL a VACUUM FULL of a table
// without a key moves the rows to other places (ctids), keeping what each
// was written by (xmin), and a session inserts rows.
void renumberAndAdd(const testsupport::StoreKind& kind, const dbengine::Alias& alias, int added) {
  if (kind.driver == QLatin1String("sqlite")) {
    runProgram(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import re, sqlite3, sys\n"
                        "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                        "create = db.execute(\"SELECT sql FROM sqlite_master WHERE name = 'tab1'\").fetchone()[0]\n"
                        "create = re.sub(r'^CREATE TABLE\\s+\"?tab1\"?', 'CREATE TABLE tab1_new', create)\n"
                        "db.executescript('BEGIN; ' + create + '; INSERT INTO tab1_new (NAME, TEL) '\n"
                        "    'SELECT NAME, TEL FROM tab1; DROP TABLE tab1; '\n"
                        "    'ALTER TABLE tab1_new RENAME TO tab1; COMMIT;')\n"
                        "for i in range(int(sys.argv[2])):\n"
                        "    db.execute('INSERT INTO tab1 (NAME, TEL) VALUES (?, ?)', ('added%d' % i, 't'))\n"
                        "db.close()\n"),
         alias.path(QStringLiteral("path")), QString::number(added)});
  } else if (kind.driver == QLatin1String("xbase")) {
    runProgram(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import dbf, sys\n"
                               "table = dbf.Table(sys.argv[1], codepage='cp1251')\n"
                               "table.open(mode=dbf.READ_WRITE)\n"
                               "table.pack()\n"
                               "for i in range(int(sys.argv[2])):\n"
                               "    table.append(('added%d' % i, 't'))\n"
                               "table.close()\n"),
                QDir(alias.path(QStringLiteral("path"))).filePath(QStringLiteral("tab1.dbf")), QString::number(added)});
  } else {
    runProgram(QStringLiteral("psql"),
               psqlArguments(alias, {QStringLiteral("VACUUM FULL tab1"),
                                     QStringLiteral("INSERT INTO tab1 (name, tel) "
                                                    "SELECT 'added' || i, 't' FROM generate_series(0, %1) AS i")
                                         .arg(added - 1)}));
  }
}

// The renumberings a window may learn of late, or of which a count tells
// nothing: a Delete or an edit before the table has seen it is refused with
// the conflict message and touches nothing; once the table reads again, the
// same contact is current, and "Удалить" and an edit reach that one. On
// PostgreSQL the table is one without a key, whose rows are known by their
// places.
TEST_P(RefreshTest, ARenumberingSeenLateOrHiddenByNewRowsKeepsTheSameContact) {
  if (kind().driver == QLatin1String("postgres")) {
    // The identity column goes, and its key with it; the tables open again.
    runProgram(QStringLiteral("psql"), psqlArguments(alias(), {QStringLiteral("ALTER TABLE tab1 DROP COLUMN id")}));
    if (HasFatalFailure()) return;
    mine->close();
    mine->open();
    theirs = openTable();
  }
  for (const int row : {150, 40, 5, 2}) deleteRow(*theirs, row);
  mine->storeChanged();
  settle();
  mine->setCurrentRow(10);
  for (qint64 row = 0; row < 30; ++row) shown(row);
  const QString same = currentName();
  const QString tel = mine->FieldByName("tel").AsString();
  const QStringList before = storedNames();
  const qsizetype resetsBefore = resets->count();

  renumberAndAdd(kind(), alias(), 6);
  if (HasFatalFailure()) return;
  const QStringList after = storedNames();
  ASSERT_EQ(after.size(), before.size() + 6);
  EXPECT_THROW(mine->Delete(), dbengine::ConflictError);
  mine->edit();
  mine->FieldByName("tel").setAsString("edited");
  EXPECT_THROW(mine->Post(), dbengine::ConflictError);
  mine->cancel();
  EXPECT_EQ(storedNames(), after) << "nothing touched";
  EXPECT_FALSE(column(*openTable(), "TEL").contains("edited"));

  mine->storeChanged();
  settle();
  EXPECT_EQ(currentName(), same);
  EXPECT_EQ(mine->FieldByName("tel").AsString(), tel);
  EXPECT_EQ(mine->currentRow(), 10);
  EXPECT_EQ(mine->recordCount(), after.size());
  EXPECT_EQ(resets->count(), resetsBefore);
  EXPECT_EQ(column(*mine), storedNames());
  mine->edit();
  mine->FieldByName("tel").setAsString("edited");
  mine->Post();
  EXPECT_EQ(currentName(), same);
  mine->Delete();
  QStringList expected = after;
  expected.removeOne(same);
  EXPECT_EQ(storedNames(), expected) << "the same contact deleted, and no other";
  EXPECT_FALSE(column(*openTable(), "TEL").contains("edited"));
  EXPECT_EQ(column(*mine), storedNames());
}

// A store that, once, lets another program write right after its first
// read: what a window opening while another desktop commits may meet.
class WriteAfterFirstFetch final : public dbengine::TableStore {
 public:
  WriteAfterFirstFetch(std::unique_ptr<dbengine::TableStore> store, std::function<void()> write)
      : store_(std::move(store)), write_(std::move(write)) {}
  QString name() const override { return store_->name(); }
  const QList<dbengine::FieldDesc>& fields() const override { return store_->fields(); }
  dbengine::ChangeWatcher* watchChanges(QObject* parent) override { return store_->watchChanges(parent); }
  qint64 count(const dbengine::FieldFilter& filter, const dbengine::Seek& seek) override {
    return store_->count(filter, seek);
  }
  dbengine::ViewMarks countMarked(const dbengine::FieldFilter& filter, qint64 every) override {
    return store_->countMarked(filter, every);
  }
  bool takesMarks() const override { return store_->takesMarks(); }
  FilteredRead filteredRead() const override { return store_->filteredRead(); }
  QList<dbengine::Row> fetch(const dbengine::FieldFilter& filter, const dbengine::Seek& seek, int limit) override {
    QList<dbengine::Row> rows = store_->fetch(filter, seek, limit);
    if (write_) std::exchange(write_, {})();
    return rows;
  }
  std::optional<dbengine::Row> read(const dbengine::RowId& id) override { return store_->read(id); }
  Reopener reopener() const override { return store_->reopener(); }
  void interrupt() override { store_->interrupt(); }
  dbengine::Row insert(const QList<QVariant>& values, const QBitArray& assigned) override {
    return store_->insert(values, assigned);
  }
  dbengine::Row update(const dbengine::Row& original, const QList<QVariant>& values,
                       const QBitArray& assigned) override {
    return store_->update(original, values, assigned);
  }
  void remove(const dbengine::Row& original) override { store_->remove(original); }

 private:
  std::unique_ptr<dbengine::TableStore> store_;
  std::function<void()> write_;
};

// Another program's change committed just after the table read its first
// rows, before the table's open returned, shows as any other does.
TEST_P(RefreshTest, AChangeRightAfterTheFirstReadIsNotMissed) {
  auto table = boundTable();
  const dataset::StoreOpener open = table->storeOpener();
  // The other program: a store of its own, written from within the
  // table's first read, on the thread the table's store runs on.
  const std::unique_ptr<dbengine::TableStore> outsider = engine().openTable("dbf", "tab1");
  std::atomic<bool> written = false;
  table->setStoreOpener([&](const QString& alias, const QString& name) -> std::unique_ptr<dbengine::TableStore> {
    return std::make_unique<WriteAfterFirstFetch>(open(alias, name), [&] {
      if (written.exchange(true)) return;
      const dbengine::Row first = outsider->fetch({}, {}, 1).at(0);
      QList<QVariant> values = first.values;
      values[0] = QStringLiteral("changed");
      QBitArray assigned(int(values.size()));
      assigned.setBit(0);
      outsider->update(first, values, assigned);
    });
  });
  table->open();
  ASSERT_TRUE(written);
  EXPECT_TRUE(QTest::qWaitFor([&] { return table->value(0, 0).toString() == QLatin1String("changed"); }, 10000))
      << "the change never reached the table";
}

// A .dbf file replaced under the table (a backup restored): the watcher
// tells the table, which keeps reading the file it opened and moves nothing
// by itself; the user's next write says the file was replaced, and the row
// stays pending.
TEST_P(RefreshTest, AFileReplacedUnderTheTableLosesNothingAndTheNextWriteSaysSo) {
  if (kind().driver != "xbase") GTEST_SKIP() << "a replaced SQLite file is met by the next write; a server has no file";
  const QString file = QDir(alias().path("path")).filePath("tab1.dbf");
  ASSERT_TRUE(QFile::exists(file));
  const QString backup = file + ".backup";
  ASSERT_TRUE(QFile::copy(file, backup));
  mine->setCurrentRow(10);
  mine->recordCount();
  mine->edit();
  mine->FieldByName("name").setAsString("mine");
  appendRow(*theirs, "after the backup");
  ASSERT_EQ(std::rename(backup.toLocal8Bit().constData(), file.toLocal8Bit().constData()), 0);
  QTest::qWait(2 * dbengine::CheckingWatcher::kIntervalMs);
  mine->cancel();  // the re-read waited for the row, and runs now
  QTest::qWait(dbengine::CheckingWatcher::kIntervalMs);
  settle();
  EXPECT_EQ(currentName(), nameAt(10));
  EXPECT_EQ(resets->count(), 0);
  mine->edit();
  mine->FieldByName("name").setAsString("mine");
  bool refused = false;
  try {
    mine->Post();
  } catch (const dbengine::EngineError& error) {
    refused = error.message().contains("replaced");
  }
  EXPECT_TRUE(refused) << "the next step says the file was replaced";
  EXPECT_EQ(mine->state(), dataset::Table::State::Editing);
  EXPECT_EQ(currentName(), "mine");
}

// A write refused because the store's file was removed asks for the table
// to be opened again: once the file is back, the table is, by itself, and
// the refused new row is stored there by the next Post, once; another
// program's rows in the file put back show.
TEST_P(RefreshTest, AfterAWriteRefusedForARemovedFileTheTableOpensTheFileOnceItIsBack) {
  if (kind().driver == "postgres") GTEST_SKIP() << "a server's table has no file to remove";
  const QString file =
      kind().driver == "xbase" ? QDir(alias().path("path")).filePath("tab1.dbf") : alias().path("path");
  const QString saved = dir() + "/saved";
  theirs.reset();
  appendRow(*openTable(), "in the backup");
  ASSERT_TRUE(QFile::copy(file, saved));
  ASSERT_TRUE(QFile::remove(file));

  mine->append();
  mine->FieldByName("name").setAsString("new");
  QString refusal;
  try {
    mine->Post();
  } catch (const dbengine::EngineError& error) {
    refusal = error.message();
  }
  EXPECT_TRUE(refusal.contains("open the table again")) << refusal.toStdString();
  EXPECT_EQ(mine->state(), dataset::Table::State::Inserting);
  // Still gone: the next write is refused again, and nothing is made in its place.
  EXPECT_THROW(mine->Post(), dbengine::EngineError);
  EXPECT_FALSE(QFile::exists(file));

  ASSERT_TRUE(QFile::rename(saved, file));
  mine->Post();
  EXPECT_EQ(mine->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(currentName(), "new");
  QStringList names;
  for (const QStringList& row : storedRows()) names << row.value(0);
  EXPECT_EQ(names.count("new"), 1);
  EXPECT_EQ(names.count("in the backup"), 1);
  EXPECT_EQ(names.size(), kRows + 2);
  settle();  // what else the file holds shows with the re-read that waited for the row
  EXPECT_EQ(mine->recordCount(), kRows + 2);
  EXPECT_EQ(column(*mine).count("in the backup"), 1);
}

// The same when the file comes back while nothing is pending: the store's
// notice (or the window's activation) opens the table again, and the view
// shows the file put back without a step of the user's.
TEST_P(RefreshTest, AfterARefusedDeleteTheFilePutBackShowsByItself) {
  if (kind().driver == "postgres") GTEST_SKIP() << "a server's table has no file to remove";
  const QString file =
      kind().driver == "xbase" ? QDir(alias().path("path")).filePath("tab1.dbf") : alias().path("path");
  const QString saved = dir() + "/saved";
  ASSERT_TRUE(QFile::copy(file, saved));
  ASSERT_TRUE(QFile::remove(file));
  EXPECT_THROW(mine->Delete(), dbengine::EngineError);
  EXPECT_EQ(mine->recordCount(), kRows);
  {
    // Another program writes the file before it is put back.
    ASSERT_TRUE(QFile::rename(saved, file));
    appendRow(*openTable(), "written meanwhile");
  }
  mine->storeChanged();
  settle();
  EXPECT_EQ(mine->recordCount(), kRows + 1);
  EXPECT_EQ(shown(kRows), "written meanwhile");
  mine->Delete();  // and it writes there
  EXPECT_EQ(storedRows().size(), kRows);
}

STORE_TEST_SUITE(RefreshTest);

}  // namespace
