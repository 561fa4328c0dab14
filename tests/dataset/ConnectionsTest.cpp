// What an office's windows hold of a PostgreSQL server: a window at rest
// holds one connection (its own, which also listens for changes), and its
// background readers connect only while they read. So nine windows in ten
// of the connections a server takes open, and each works: it shows its rows
// and count, hears what another client writes, and writes itself. Tested
// on a server of its own that takes few connections.
#include "PgCluster.h"

#include "dataset/Table.h"
#include "dbengine/Driver.h"
#include "phonebook/ContactTable.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

void ensureApplication() {
  static int argc = 1;
  static char name[] = "dataset_connection_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

dbengine::Driver& driver() { return *dbengine::findDriver(QStringLiteral("postgres")); }

// Client connections to the test's database, the test's own session but.
int connectionsHeld(pgtest::Database& db) {
  return db.session()
      .value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                            "AND backend_type = 'client backend' AND pid <> pg_backend_pid()"))
      .toInt();
}

// Whether `table` shows its first rows and knows its count, as a grid
// showing it asks: read in the background, through the event loop.
bool showsItsRows(dataset::Table& table, qint64 count) {
  table.requestRecordCount();
  table.requestRows(0, 19);
  return table.isRecordCountKnown() && table.recordCount() == count && table.cachedValue(19, 0).has_value();
}

TEST(ConnectionsTest, NineWindowsInTenOfTheConnectionsAServerTakesOpenAndWork) {
  ensureApplication();
  constexpr int kServerTakes = 20;
  constexpr int kWindows = 18;  // with the test's own session, one connection is left
  pgtest::PrivateCluster cluster(kServerTakes);
  if (!cluster.started()) GTEST_SKIP() << "no PostgreSQL server could be started here";
  pgtest::Database db(cluster.server());
  const dbengine::Alias alias = db.alias();
  ASSERT_TRUE(driver().createTable(alias, QStringLiteral("tab1"), phonebook::contactTableDescription()));
  db.exec(QStringLiteral("INSERT INTO tab1 (name, tel) SELECT 'n' || i, 'tel' || i FROM generate_series(1, 100) i"));
  const dataset::StoreOpener opener = [alias](const QString&, const QString& table) {
    return driver().openTable(alias, table);
  };

  QElapsedTimer took;
  took.start();
  std::vector<std::unique_ptr<dataset::Table>> windows;
  for (int i = 0; i < kWindows; ++i) {
    auto table = std::make_unique<dataset::Table>();
    table->setObjectName(QStringLiteral("Table1"));
    phonebook::bindContactTable(*table);
    table->setStoreOpener(opener);
    ASSERT_NO_THROW(table->open()) << "window " << i;
    windows.push_back(std::move(table));
  }
  for (auto& window : windows)
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsItsRows(*window, 100); }, 60000)) << "a window shows no rows";
  std::printf("[ windows  ] %d windows open and showing in %lld ms\n", kWindows,
              static_cast<long long>(took.elapsed()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return connectionsHeld(db) == kWindows; }, 30000))
      << "windows at rest hold " << connectionsHeld(db) << " connections";

  // Another client adds a contact: every window hears it and shows it.
  db.exec(QStringLiteral("INSERT INTO tab1 (name, tel) VALUES ('new', '1')"));
  for (auto& window : windows)
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->recordCount() == 101; }, 60000)) << "a window missed the change";

  // Every window adds one, and sees the others'.
  for (int i = 0; i < kWindows; ++i) {
    windows[i]->append();
    windows[i]->FieldByName(QStringLiteral("name")).setAsString(QStringLiteral("window %1").arg(i));
    ASSERT_NO_THROW(windows[i]->Post()) << "window " << i;
  }
  for (auto& window : windows)
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->recordCount() == 101 + kWindows; }, 60000))
        << "a window missed the others' writes";
  EXPECT_TRUE(QTest::qWaitFor([&] { return connectionsHeld(db) == kWindows; }, 30000))
      << "windows at rest hold " << connectionsHeld(db) << " connections";
  std::printf("[ windows  ] all done in %lld ms\n", static_cast<long long>(took.elapsed()));
  windows.clear();
}

}  // namespace
