// The postgres driver's watcher: told by the table's trigger, checking the
// statistics of a table made without one until dbadmin watch adds it,
// deaf to other tables, and listening again after the server restarted.
#include "PgCluster.h"

#include "dbengine/Driver.h"
#include "dbengine/postgres/PostgresWatcher.h"
#include "phonebook/ContactTable.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

using dbengine::ChangeWatcher;
using dbengine::Driver;
using dbengine::postgres::PostgresWatcher;
using pgtest::all;
using pgtest::values;

// Generous waits; the figures themselves are in docs/postgres.md.
constexpr int kReportedWithinMs = 5000;
constexpr int kStatisticsWithinMs = 15000;
constexpr int kQuietMs = 1200;

void ensureApplication() {
  static int argc = 1;
  static char name[] = "dbengine_postgres_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

Driver& driver() { return *dbengine::findDriver(QStringLiteral("postgres")); }

// The phone book's table, as dbadmin create makes it.
bool createContactTable(const dbengine::Alias& alias, const QString& table) {
  return driver().createTable(alias, table, phonebook::contactTableDescription());
}

PostgresWatcher* watcherOf(dbengine::TableStore& store) { return qobject_cast<PostgresWatcher*>(store.watchChanges()); }

class PostgresWatchTest : public pgtest::PostgresTest {
 protected:
  void SetUp() override {
    ensureApplication();
    PostgresTest::SetUp();
  }
};

TEST_F(PostgresWatchTest, ATableMadeElsewhereIsCheckedUntilDbadminWatchGivesItTheTrigger) {
  // A name that needs quoting in every statement that names it.
  const QString table = QStringLiteral("o'hara \"x\"; tab");
  exec(R"(CREATE TABLE "o'hara ""x""; tab" (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text, tel text))");
  const auto store = open(table);
  const auto other = open(table);
  PostgresWatcher* checking = watcherOf(*store);
  ASSERT_NE(checking, nullptr);
  EXPECT_FALSE(checking->notified());
  QSignalSpy checked(checking, &ChangeWatcher::changed);
  other->insert(values({"Ann", "1"}), all(2));
  EXPECT_TRUE(checked.wait(kStatisticsWithinMs)) << "the statistics of the table's rows moved";

  EXPECT_EQ(driver().prepareWatching(db().alias(), table), Driver::WatchSetup::Installed);
  EXPECT_EQ(driver().prepareWatching(db().alias(), table), Driver::WatchSetup::AlreadyInstalled);
  PostgresWatcher* notified = watcherOf(*store);
  EXPECT_TRUE(notified->notified());
  QSignalSpy told(notified, &ChangeWatcher::changed);
  other->insert(values({"Bob", "2"}), all(2));
  EXPECT_TRUE(told.wait(kReportedWithinMs));
}

TEST_F(PostgresWatchTest, OnlyTheWatchedTablesChangesAreReportedTruncateIncluded) {
  ASSERT_TRUE(createContactTable(db().alias(), "tab1"));
  ASSERT_TRUE(createContactTable(db().alias(), "tab2"));
  const auto store = open("tab1");
  PostgresWatcher* watcher = watcherOf(*store);
  EXPECT_TRUE(watcher->notified()) << "dbadmin create gives the table its trigger";
  EXPECT_TRUE(watcher->sharesTheStoresConnection()) << "it listens on the store's own connection";
  QSignalSpy spy(watcher, &ChangeWatcher::changed);
  open("tab2")->insert(values({"Ann", "1"}), all(2));
  exec("NOTIFY dbengine_0; NOTIFY tab1");
  EXPECT_FALSE(spy.wait(kQuietMs));
  exec("TRUNCATE tab1");
  EXPECT_TRUE(spy.wait(kReportedWithinMs));
}

TEST(PostgresWatchRestart, TheWatcherListensAgainAfterTheServerRestarted) {
  ensureApplication();
  pgtest::PrivateCluster cluster;
  ASSERT_TRUE(cluster.started());
  pgtest::Database db(cluster.server());
  ASSERT_TRUE(createContactTable(db.alias(), "tab1"));
  const auto store = driver().openTable(db.alias(), "tab1");
  auto* watcher = qobject_cast<PostgresWatcher*>(store->watchChanges());
  ASSERT_NE(watcher, nullptr);
  QSignalSpy spy(watcher, &ChangeWatcher::changed);

  ASSERT_TRUE(cluster.stop());
  EXPECT_FALSE(spy.wait(kQuietMs)) << "a server gone is no change";
  ASSERT_TRUE(cluster.start());
  // Notifications may have been lost meanwhile: listening again, the
  // watcher says the table may have changed.
  EXPECT_TRUE(spy.wait(30000));
  spy.clear();
  driver().openTable(db.alias(), "tab1")->insert(values({"Ann", "1"}), all(2));
  EXPECT_TRUE(spy.wait(kReportedWithinMs));
  EXPECT_EQ(store->count({}), 1) << "the store goes on over its own fresh connection";
  // Which listens again: the watcher lets its own connection go, and
  // still hears the others.
  EXPECT_TRUE(QTest::qWaitFor([&] { return watcher->sharesTheStoresConnection(); }, kReportedWithinMs));
  spy.clear();
  driver().openTable(db.alias(), "tab1")->insert(values({"Bob", "2"}), all(2));
  EXPECT_TRUE(spy.wait(kReportedWithinMs));
}

}  // namespace
