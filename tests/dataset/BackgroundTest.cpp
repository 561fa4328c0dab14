// Reads for the views in the background: rows and the count arrive through
// the event loop; an answer for a view that has changed since is never
// shown; a failure waits for the next operation and is thrown there once;
// closing while reads are under way ends cleanly.
//
// Where the store can be held busy by another connection (an SQLite file in
// exclusive locking mode, a PostgreSQL table locked by another session), the
// reads are made to be under way for real while the view changes.
#include "StoreTest.h"
#include "dataset/Table.h"
#include "dbengine/Error.h"
#include "dbengine/postgres/Connection.h"
#include "dbengine/sql/SqlText.h"
#include "dbengine/sqlite/Connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

QString nameAt(int i) { return QStringLiteral("n%1").arg(i, 5, 10, QLatin1Char('0')); }

// Another connection that keeps every reader of the store waiting while it
// lives.
class StoreLock {
 public:
  virtual ~StoreLock() = default;
};

// On a database in rollback-journal mode (see useRollbackJournal): in WAL
// mode readers never wait for a writer.
class SqliteLock : public StoreLock {
 public:
  explicit SqliteLock(const dbengine::Alias& alias)
      : connection_(alias.path(QStringLiteral("path")), dbengine::sqlite::Connection::Mode::OpenExisting,
                    QStringLiteral("lock")) {
    connection_.exec(QStringLiteral("BEGIN EXCLUSIVE"), QStringLiteral("lock"));
  }
  ~SqliteLock() override { connection_.exec(QStringLiteral("ROLLBACK"), QStringLiteral("unlock")); }

 private:
  dbengine::sqlite::Connection connection_;
};

class PostgresLock : public StoreLock {
 public:
  explicit PostgresLock(const dbengine::Alias& alias) : connection_(alias, QStringLiteral("lock")) {
    const QString schema = alias.value(QStringLiteral("schema"));
    const QString table = (schema.isEmpty() ? QString() : dbengine::sql::quoteIdentifier(schema) + u'.') +
                          dbengine::sql::quoteIdentifier(QStringLiteral("tab1"));
    connection_.write(QStringLiteral("BEGIN"));
    connection_.write(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table));
  }
  ~PostgresLock() override { connection_.write(QStringLiteral("ROLLBACK")); }

 private:
  dbengine::postgres::Connection connection_;
};

class BackgroundTest : public testsupport::StoreTest {
 protected:
  static constexpr int kRows = 1234;

  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    addNumberedRows(kRows);
    if (kind().driver == QLatin1String("sqlite")) {
      dbengine::sqlite::Connection connection(alias().path(QStringLiteral("path")),
                                              dbengine::sqlite::Connection::Mode::OpenExisting,
                                              QStringLiteral("setup"));
      connection.exec(QStringLiteral("PRAGMA journal_mode = DELETE"), QStringLiteral("setup"));
    }
  }

  // A lock on the store, or null for a kind that cannot be held busy.
  std::unique_ptr<StoreLock> lockStore() {
    if (kind().driver == QLatin1String("sqlite")) return std::make_unique<SqliteLock>(alias());
    if (kind().driver == QLatin1String("postgres")) return std::make_unique<PostgresLock>(alias());
    return nullptr;
  }

  // The view rows `first`..`last` as read in the background, once they are.
  static QStringList readInBackground(dataset::Table& table, qint64 first, qint64 last) {
    table.requestRows(first, last);
    const auto allIn = [&] {
      for (qint64 row = first; row <= last; ++row)
        if (!table.cachedValue(row, 0)) return false;
      return true;
    };
    const bool arrived = QTest::qWaitFor(allIn, 10000);
    EXPECT_TRUE(arrived) << "rows " << first << ".." << last << " never arrived";
    QStringList names;
    for (qint64 row = first; row <= last; ++row) names << table.cachedValue(row, 0).value_or(QVariant()).toString();
    return names;
  }

  // The file that holds the table, for a kind that keeps it in one.
  QString storeFile() const {
    const QString path = alias().path(QStringLiteral("path"));
    return kind().driver == QLatin1String("xbase") ? QDir(path).filePath(QStringLiteral("tab1.dbf")) : path;
  }

  // Reads a row in the background, so that the background's own store is
  // open before a lock is taken.
  static void openBackgroundStore(dataset::Table& table) { readInBackground(table, 300, 301); }
};

QStringList names(int first, int last, int step = 1) {
  QStringList list;
  for (int i = first; i <= last; i += step) list << nameAt(i);
  return list;
}

TEST_P(BackgroundTest, RowsAndTheCountArriveWhileTheTableStaysWhereItIs) {
  const auto table = openTable();
  QSignalSpy counts(table.get(), &dataset::Table::recordCountChanged);
  EXPECT_FALSE(table->cachedValue(700, 0).has_value());
  EXPECT_EQ(table->recordCountSoFar(), table->windowRows());
  table->requestRecordCount();
  EXPECT_EQ(readInBackground(*table, 700, 720), names(700, 720));
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->isRecordCountKnown(); }, 10000));
  EXPECT_EQ(table->recordCountSoFar(), kRows);
  ASSERT_EQ(counts.size(), 1);
  EXPECT_EQ(counts.first().first().toLongLong(), kRows);
  EXPECT_EQ(table->currentRow(), 0);
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(table->cachedValue(kRows, 0), QVariant());  // past the end: nothing to read
}

// The worker serves requests in order, so once a read asked for after the
// change has arrived, whatever was under way before it has come back too.
TEST_P(BackgroundTest, AReadArrivingAfterTheViewChangedIsDropped) {
  // The cases change the store one after the other: the first deletes
  // n00003, the second renames n00506.
  QStringList edited = names(501, 521);
  edited[5] = QStringLiteral("edited");
  const struct {
    const char* what;
    std::function<void(dataset::Table&)> change;
    qint64 first;  // then the view's rows first..first + 20 are `expected`
    QStringList expected;
  } cases[] = {
      {"a row before it deleted",
       [](dataset::Table& t) {
         t.setCurrentRow(3);
         t.Delete();
       },
       500, names(501, 521)},
      {"a row in it edited",
       [](dataset::Table& t) {
         t.setCurrentRow(505);
         t.edit();
         t.FieldByName("name").setAsString("edited");
         t.Post();
       },
       500, edited},
      {"a new filter",
       [](dataset::Table& t) {
         t.setFilter("name = 'n01*'");
         t.setFiltered(true);
       },
       100, names(1100, 1120)},
  };
  for (const auto& c : cases) {
    const auto table = openTable();
    table->requestRows(500, 520);
    QCoreApplication::processEvents();  // the request goes out
    c.change(*table);
    readInBackground(*table, 200, 210);  // behind whatever was under way
    EXPECT_EQ(readInBackground(*table, c.first, c.first + 20), c.expected) << c.what;
  }
}

TEST_P(BackgroundTest, ACountForAViewThatChangedNeverShows) {
  const auto table = openTable();
  QSignalSpy counts(table.get(), &dataset::Table::recordCountChanged);
  openBackgroundStore(*table);
  // Counted, perhaps, but not back before the view changes: the answer
  // comes through the event loop.
  table->requestRecordCount();
  table->setFilter("name = 'n01*'");
  table->setFiltered(true);
  table->requestRecordCount();
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->isRecordCountKnown(); }, 10000));
  EXPECT_EQ(table->recordCount(), 234);
  QTest::qWait(50);
  ASSERT_EQ(counts.size(), 1);
  EXPECT_EQ(counts.first().first().toLongLong(), 234);
  EXPECT_FALSE(table->hasBackgroundError());
}

// Where a scan filters, an exact name's count waits for the view's first
// rows and counts only those after them; either way the count is the view's.
TEST_P(BackgroundTest, AnExactSearchIsCountedWhetherItsFirstRowsReachTheEndOrNot) {
  addRows(QList<QStringList>(170, {QStringLiteral("dup"), QStringLiteral("1")}));  // past a window of 50
  addRows({{nameAt(500), QStringLiteral("again")}});                               // well within one
  const auto table = openTable();
  for (const auto& [name, count] : {std::pair(QStringLiteral("dup"), 170), std::pair(nameAt(500), 2)}) {
    table->setFilter(QStringLiteral("name = '%1'").arg(name));
    table->setFiltered(true);
    table->requestRecordCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isRecordCountKnown(); }, 10000)) << name.toStdString();
    EXPECT_EQ(table->recordCount(), count) << name.toStdString();
    EXPECT_EQ(table->FieldByName("name").AsString(), name);
    table->setFiltered(false);
  }
  EXPECT_FALSE(table->hasBackgroundError());
}

TEST_P(BackgroundTest, ABackgroundFailureIsThrownOnceByTheNextOperation) {
  const auto table = openTable();
  // The background opens its own store where the window's found the table,
  // and another program has moved it away: a file renamed, a server's table
  // renamed.
  const bool server = kind().driver == QLatin1String("postgres");
  const QString file = storeFile();
  const auto renameTable = [&](const QString& from, const QString& to) {
    if (!server) {
      ASSERT_TRUE(QFile::rename(from, to));
      return;
    }
    const QString schema = alias().value(QStringLiteral("schema"));
    const QString prefix = schema.isEmpty() ? QString() : dbengine::sql::quoteIdentifier(schema) + u'.';
    dbengine::postgres::Connection(alias(), QStringLiteral("rename"))
        .write(QStringLiteral("ALTER TABLE %1%2 RENAME TO %3").arg(prefix, from, to));
  };
  const QString name = server ? QStringLiteral("tab1") : file;
  const QString away = server ? QStringLiteral("away") : file + QStringLiteral(".away");
  renameTable(name, away);
  table->requestRows(700, 720);
  table->requestRecordCount();
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->hasBackgroundError(); }, 10000));
  // Further requests rest until the failure is out.
  table->requestRows(800, 820);
  QTest::qWait(20);
  EXPECT_FALSE(table->cachedValue(700, 0).has_value());
  try {
    table->next();
    ADD_FAILURE() << "no error";
  } catch (const dbengine::EngineError& error) {
    const QString expected = server ? QStringLiteral("does not exist") : file;
    EXPECT_TRUE(error.message().contains(expected)) << error.message().toStdString();
  }
  EXPECT_EQ(table->currentRow(), 0);
  renameTable(away, name);
  table->next();
  EXPECT_EQ(table->currentRow(), 1);
  EXPECT_FALSE(table->hasBackgroundError());
  EXPECT_EQ(readInBackground(*table, 800, 820), names(800, 820));
}

// The configuration read at the open names the table the window shows; an
// edit of it counts at the next open, and the background reads that same
// table meanwhile, never another the alias names by now.
TEST_P(BackgroundTest, TheBackgroundReadsTheTableTheWindowOpenedWhateverTheAliasNamesSince) {
  const auto table = openTable();
  QFile config(configPath());
  ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
  config.write("[other]\ndriver = sqlite\npath = other.db\n");
  config.close();
  table->requestRecordCount();
  EXPECT_EQ(readInBackground(*table, 700, 720), names(700, 720));
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->isRecordCountKnown() || table->hasBackgroundError(); }, 10000));
  EXPECT_FALSE(table->hasBackgroundError());
  EXPECT_EQ(table->recordCountSoFar(), kRows);
}

TEST_P(BackgroundTest, ClosingOrDestroyingWhileReadsAreUnderWayEndsCleanly) {
  for (const bool destroy : {false, true}) {
    auto table = openTable();
    table->setForegroundTime(std::chrono::microseconds::zero());  // every read goes to the background
    // Both background stores open before the lock; then a view whose
    // count is still to come.
    openBackgroundStore(*table);
    table->requestRecordCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isRecordCountKnown(); }, 10000));
    table->setFilter("name = 'n0*'");
    table->setFiltered(true);
    QSignalSpy read(table.get(), &dataset::Table::rowsRead);
    QSignalSpy counted(table.get(), &dataset::Table::recordCountChanged);
    {
      // Under a lock the reads surely wait on the store when the table goes.
      const std::unique_ptr<StoreLock> lock = lockStore();
      table->requestRows(900, 920);
      table->requestRecordCount();
      QCoreApplication::processEvents();
      if (destroy)
        table.reset();
      else
        table->close();
    }
    QTest::qWait(20);
    if (destroy) continue;
    EXPECT_EQ(read.size(), 0);
    EXPECT_EQ(counted.size(), 0);
    EXPECT_FALSE(table->Active());
    table->open();
    EXPECT_EQ(readInBackground(*table, 900, 920), names(900, 920));
  }
}

// A new view is counted and told afresh, even when its count is the old
// view's: a grid resets with the view and waits for the signal.
TEST_P(BackgroundTest, ANewViewsCountIsToldEvenWhenItIsTheOldOnes) {
  const auto table = openTable();
  table->requestRecordCount();
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->isRecordCountKnown(); }, 10000));
  QSignalSpy counts(table.get(), &dataset::Table::recordCountChanged);
  table->setFilter("name = 'n0*'");  // every row
  table->setFiltered(true);
  table->requestRecordCount();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !counts.isEmpty(); }, 10000));
  EXPECT_EQ(counts.last().first().toLongLong(), kRows);
}

// The end of the view right after the count went to the background: the
// table waits for that count instead of making its own, lands on the last
// row, and the count's own answer, when it comes, changes nothing more.
TEST_P(BackgroundTest, MovingToTheEndWhileTheCountIsUnderWayTakesThatCount) {
  const auto table = openTable();
  QSignalSpy counts(table.get(), &dataset::Table::recordCountChanged);
  table->requestRecordCount();
  QCoreApplication::processEvents();  // the request goes out
  table->last();
  EXPECT_EQ(table->currentRow(), kRows - 1);
  EXPECT_EQ(table->FieldByName("name").AsString(), nameAt(kRows - 1));
  QTest::qWait(50);
  ASSERT_EQ(counts.size(), 1);
  EXPECT_EQ(counts.first().first().toLongLong(), kRows);
  // A count left from another view is never taken for this one.
  table->setFilter("name = 'n00*'");
  table->setFiltered(true);
  table->requestRecordCount();
  QCoreApplication::processEvents();
  table->last();
  EXPECT_EQ(table->FieldByName("name").AsString(), nameAt(999));
  EXPECT_EQ(table->recordCount(), 1000);
}

// A search on a store that must scan for it (a .dbf file) or ask a server
// returns before any row is read; a scan in the background shows the first
// matches one read after another. An SQLite index gives the first window
// with the search. Either way the commands see the view they would see had
// the search read it: a Delete right after it deletes the first match, and
// an empty result is empty.
TEST_P(BackgroundTest, ASearchThatScansShowsItsRowsAsTheyComeAndTheCommandsWaitForThem) {
  const bool scans = kind().driver == QLatin1String("xbase");
  const bool waits = scans || kind().driver == QLatin1String("postgres");
  const auto search = [](dataset::Table& table, const QString& prefix) {
    table.setFilter(QStringLiteral("name = '%1*'").arg(prefix));
    table.setFiltered(true);
  };
  const auto openInBackground = [this] {
    std::unique_ptr<dataset::Table> table = openTable();
    table->setForegroundTime(std::chrono::microseconds::zero());
    return table;
  };
  {
    const auto table = openInBackground();
    QSignalSpy read(table.get(), &dataset::Table::rowsRead);
    search(*table, QStringLiteral("n0123"));  // n01230..n01233, at the end of the table
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_EQ(table->cachedValue(0, 0).has_value(), !waits);
    table->requestRecordCount();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return table->cachedValue(3, 0).has_value() && table->isRecordCountKnown(); }, 10000));
    if (scans) {
      ASSERT_GE(read.size(), 2);
      EXPECT_EQ(read.first(), QVariantList({0LL, 1LL})) << "the first match alone comes first";
    }
    EXPECT_EQ(table->cachedValue(0, 0), QVariant(nameAt(1230)));
    EXPECT_EQ(table->cachedValue(4, 0), QVariant());  // the view ends there
    EXPECT_EQ(table->recordCount(), 4);
  }
  {
    const auto table = openTable();
    search(*table, QStringLiteral("n0123"));
    table->Delete();  // before anything came back
    EXPECT_EQ(table->FieldByName("name").AsString(), nameAt(1231));
    EXPECT_EQ(table->recordCount(), 3);
    search(*table, QStringLiteral("nobody"));
    EXPECT_TRUE(table->isEmpty());
    EXPECT_EQ(table->recordCount(), 0);
    EXPECT_THROW(table->Delete(), std::exception);
  }
  {
    const auto table = openTable();
    QSignalSpy moved(table.get(), &dataset::Table::currentChanged);
    search(*table, QStringLiteral("nobody"));
    table->requestRecordCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isRecordCountKnown(); }, 10000));
    EXPECT_EQ(table->currentRow(), -1);
    EXPECT_EQ(table->recordCountSoFar(), 0);
    ASSERT_FALSE(moved.isEmpty());
    EXPECT_EQ(moved.last().at(1).toLongLong(), -1);
  }
  if (scans) {
    // A grid asks again for the rows it draws blank at every paint: a scan
    // under way is left to finish, not started over, or it never would.
    addNumberedRows(30000, QStringLiteral("m"));
    const auto table = openInBackground();
    search(*table, QStringLiteral("m2999"));  // the last ten of the file
    for (int pass = 0; pass < 200000 && !table->cachedValue(9, 0); ++pass) {
      table->requestRows(0, 9);
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(table->cachedValue(9, 0), QVariant(QStringLiteral("m29999")));
  }
  if (scans) {
    // Nor does the scan wait for the window's thread between the parts it
    // hands over: while that thread is busy, the scan reads every row wanted,
    // and one pass of the event loop shows them all.
    const auto table = openInBackground();
    QSignalSpy read(table.get(), &dataset::Table::rowsRead);
    search(*table, QStringLiteral("n0123"));  // n01231..n01233: n01230 was deleted above
    QCoreApplication::processEvents();        // the request goes out
    QTest::qSleep(500);
    QCoreApplication::processEvents();
    EXPECT_GE(read.size(), 2) << "the first match alone comes first";
    EXPECT_EQ(table->cachedValue(2, 0), QVariant(nameAt(1233)));
    EXPECT_EQ(table->recordCount(), 3);
  }
}

// The window's thread reads a scanned view for a moment before the
// background goes on (Table::setForegroundTime). Whatever that moment, a
// view and its count come out the same: all of it in the background, a
// pass cut short after its first block or so and taken up by the
// background where it stopped, or all of it at once. The window of 2,000
// rows is more than the first blocks hold, so a pass cut short has found
// some of them.
TEST_P(BackgroundTest, WhatTheWindowsThreadReadsAtOnceTheBackgroundTakesUpWhereItStopped) {
  addNumberedRows(20000, QStringLiteral("m"));
  using std::chrono::microseconds;
  for (const std::optional<microseconds> time :
       {std::optional(microseconds::zero()), std::optional(microseconds(1)), std::optional<microseconds>()}) {
    SCOPED_TRACE(testing::Message() << (time ? time->count() : -1) << " us at once (-1: as set by default)");
    const auto table = openTable();
    if (time) table->setForegroundTime(*time);
    table->setWindowRows(2000);
    table->requestRecordCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isRecordCountKnown(); }, 10000));
    EXPECT_EQ(table->recordCount(), kRows + 20000);
    table->setFilter(QStringLiteral("name = 'n0*'"));
    table->setFiltered(true);
    table->requestRecordCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isRecordCountKnown(); }, 10000));
    EXPECT_EQ(table->recordCount(), kRows);
    EXPECT_EQ(readInBackground(*table, 0, kRows - 1), names(0, kRows - 1));
  }
}

// A .dbf file this small is searched whole in that moment: the first pass
// of the event loop after the search shows its rows and its count, in one
// part, with no hand-over to the background and back.
TEST_P(BackgroundTest, ASmallFileIsSearchedAtOnce) {
  if (kind().driver != QLatin1String("xbase")) GTEST_SKIP() << "only a store that scans reads a search at once";
  const auto table = openTable();
  QSignalSpy read(table.get(), &dataset::Table::rowsRead);
  table->setFilter(QStringLiteral("name = 'n012*'"));  // n01200..n01233
  table->setFiltered(true);
  table->requestRecordCount();
  QCoreApplication::processEvents();
  EXPECT_EQ(read.size(), 1);
  EXPECT_TRUE(table->isRecordCountKnown());
  EXPECT_EQ(table->recordCount(), 34);
  EXPECT_EQ(table->cachedValue(33, 0), QVariant(nameAt(1233)));
}

STORE_TEST_SUITE(BackgroundTest);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
