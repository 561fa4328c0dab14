// Watching a table for changes others commit, on every store kind: a second
// store object on the same table writes, and the first one's watcher says
// so; reads, its own writes and a store that went away make it say nothing.
#include "StoreTest.h"
#include "dbengine/ChangeWatcher.h"
#include "dbengine/TableStore.h"

#include <QBitArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <functional>

namespace {

using dbengine::ChangeWatcher;
using dbengine::TableStore;

// Generous: every store reports well within a second (docs/dbengine.md).
constexpr int kReportedWithinMs = 5000;
// Several check intervals.
constexpr int kQuietMs = 1200;

void ensureApplication() {
  static int argc = 1;
  static char name[] = "dbengine_watch_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

QList<QVariant> contact(const QString& name, const QString& phone) { return {name, phone}; }
const QBitArray kBoth(2, true);

class WatchTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    ensureApplication();
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    addRows({{"Иванов", "1"}, {"Петров", "2"}});
    store = engine().openTable("dbf", "tab1");
    watcher = store->watchChanges();
    spy = std::make_unique<QSignalSpy>(watcher, &ChangeWatcher::changed);
    other = engine().openTable("dbf", "tab1");
  }

  bool reported() { return !spy->isEmpty() || spy->wait(kReportedWithinMs); }
  bool quiet() { return spy->isEmpty() && !spy->wait(kQuietMs); }

  // The files of the store, where it keeps its table in files.
  QStringList storeFiles() const {
    if (kind().driver == "sqlite") {
      const QString db = alias().path("path");
      return {db, db + "-wal", db + "-shm"};
    }
    if (kind().driver == "xbase") return {QDir(alias().path("path")).filePath("tab1.dbf")};
    return {};
  }

  std::unique_ptr<TableStore> store;
  ChangeWatcher* watcher = nullptr;  // the store's
  std::unique_ptr<QSignalSpy> spy;
  std::unique_ptr<TableStore> other;  // the same table, as another program has it
};

struct OutsideWrite {
  const char* name;
  std::function<void(TableStore&)> write;
};

const OutsideWrite kOutsideWrites[] = {
    {"insert", [](TableStore& s) { s.insert(contact("Сидоров", "3"), kBoth); }},
    {"update", [](TableStore& s) { s.update(s.fetch({}, {}, 1).first(), contact("Иванова", "11"), kBoth); }},
    {"delete", [](TableStore& s) { s.remove(s.fetch({}, {}, 1).first()); }},
};

TEST_P(WatchTest, AWriteThroughAnotherStoreIsReported) {
  for (const OutsideWrite& outside : kOutsideWrites) {
    SCOPED_TRACE(outside.name);
    spy->clear();
    outside.write(*other);
    EXPECT_TRUE(reported());
  }
}

TEST_P(WatchTest, NothingIsReportedWhileNothingChanges) {
  // Reads by anyone are no change.
  other->fetch({}, {}, 10);
  other->count({});
  store->fetch({}, {}, 10);
  EXPECT_TRUE(quiet());
}

TEST_P(WatchTest, TheStoresOwnWritesAreNotReported) {
  const dbengine::Row added = store->insert(contact("Сидоров", "3"), kBoth);
  const dbengine::Row changed = store->update(added, contact("Сидорова", "33"), kBoth);
  store->remove(changed);
  EXPECT_TRUE(quiet());
  other->insert(contact("Кузнецов", "4"), kBoth);
  EXPECT_TRUE(reported()) << "and still hears the others";
}

TEST_P(WatchTest, AStoreFileRemovedIsNoChangeAndNoFault) {
  const QStringList files = storeFiles();
  if (files.isEmpty()) GTEST_SKIP() << "no files: the server restart test covers a store gone";
  other.reset();
  for (const QString& file : files) QFile::remove(file);
  EXPECT_TRUE(quiet());
}

TEST_P(WatchTest, AReplacedTableFileIsReported) {
  if (kind().driver != "xbase") GTEST_SKIP() << "a replaced SQLite file is reported by the next write";
  const QString file = storeFiles().first();
  other.reset();
  // The same bytes in a new file: only its identity tells.
  ASSERT_TRUE(QFile::copy(file, file + ".new"));
  ASSERT_EQ(::rename(QFile::encodeName(file + ".new").constData(), QFile::encodeName(file).constData()), 0);
  EXPECT_TRUE(reported());
}

TEST_P(WatchTest, TheReceiverMayCloseTheStoreOnTheSignal) {
  bool closed = false;
  QObject::connect(watcher, &ChangeWatcher::changed, [&] {
    store.reset();
    closed = true;
  });
  other->insert(contact("Сидоров", "3"), kBoth);
  QDeadlineTimer deadline(kReportedWithinMs);
  while (!closed && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(closed);
  other->insert(contact("Кузнецов", "4"), kBoth);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
}

TEST_P(WatchTest, AWatcherLivesNoLongerThanItsStoreOrItsParent) {
  auto parent = std::make_unique<QObject>();
  QPointer<ChangeWatcher> byParent = other->watchChanges(parent.get());
  QPointer<ChangeWatcher> byStore = other->watchChanges();
  parent.reset();
  EXPECT_TRUE(byParent.isNull());
  other.reset();
  EXPECT_TRUE(byStore.isNull());
}

STORE_TEST_SUITE(WatchTest);

}  // namespace
