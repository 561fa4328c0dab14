// Several clients on one table at once: every new row lands, and no write
// overwrites a change it has not seen.
#include "PgCluster.h"

#include "dbengine/Error.h"

#include <QBitArray>
#include <QSet>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using dbengine::EngineError;
using dbengine::Row;
using pgtest::all;
using pgtest::allRows;
using pgtest::values;

class PostgresClientsTest : public pgtest::PostgresTest {};

TEST_F(PostgresClientsTest, ConcurrentInsertsFromManyConnectionsAllLand) {
  exec("CREATE TABLE tab1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text, tel text)");
  constexpr int kClients = 8;
  constexpr int kRowsEach = 40;
  std::vector<std::unique_ptr<dbengine::TableStore>> stores;
  // All stores are opened before the first thread starts, and each thread uses only the store at
  // its own index, so the vector is never changed while shared.
  for (int client = 0; client < kClients; ++client) stores.push_back(open());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int client = 0; client < kClients; ++client)
    threads.emplace_back([&, client] {
      for (int i = 0; i < kRowsEach; ++i) {
        try {
          stores[client]->insert(values({QStringLiteral("client %1 row %2").arg(client).arg(i), "tel"}), all(2));
        } catch (const EngineError&) {
          ++failures;
        }
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  const auto reader = open();
  EXPECT_EQ(reader->count({}), kClients * kRowsEach);
  QSet<QString> names, ids;
  // Asks for 321 rows where 320 are expected, so the limit itself cannot hide a surplus row.
  for (const Row& row : reader->fetch({}, {}, kClients * kRowsEach + 1)) {
    names.insert(row.values[0].toString());
    ids.insert(row.id.toString());
  }
  // The count alone would miss one row stored twice in place of another; 320 distinct names and
  // 320 distinct ids rule that out.
  EXPECT_EQ(names.size(), kClients * kRowsEach);
  EXPECT_EQ(ids.size(), kClients * kRowsEach);
}

// Both layouts: rows found by key, and by ctid in a table without one.
class LostUpdateTest : public PostgresClientsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LostUpdateTest, WriteOfARowChangedOrDeletedByAnotherClientFailsAndChangesNothing) {
  const bool keyed = QByteArray(GetParam()) == "keyed";
  exec(keyed ? "CREATE TABLE tab1 (id serial PRIMARY KEY, name text, tel text)"
             : "CREATE TABLE tab1 (name text, tel text)");
  // The texts follow the table's columns, so the keyed layout has the id in front. In both layouts
  // tel comes last, which withTel relies on.
  const QStringList columns = keyed ? QStringList{"1", "Ann", "1"} : QStringList{"Ann", "1"};
  exec(keyed ? "INSERT INTO tab1 VALUES (1, 'Ann', '1')" : "INSERT INTO tab1 VALUES ('Ann', '1')");
  const auto mine = open();
  const auto theirs = open();
  const int fields = int(mine->fields().size());
  const auto withTel = [&](const char* tel) {
    QStringList texts = columns;
    texts.last() = tel;
    return values(texts);
  };
  const Row read = mine->fetch({}, {}, 1).value(0);
  const Row theirRead = theirs->fetch({}, {}, 1).value(0);
  // From here on the reading held by mine is stale: it says tel '1' while the table says 'theirs'.
  theirs->update(theirRead, withTel("theirs"), all(fields));

  // Passes only if the write throws ConflictError with this exact message; another exception type
  // escapes and fails the test.
  const auto expectRefused = [&](const std::function<void()>& write) {
    try {
      write();
      ADD_FAILURE() << "a stale write went through";
    } catch (const dbengine::ConflictError& error) {
      EXPECT_EQ(error.message(),
                "Alias 'dbf', table 'tab1': The row was changed or deleted by another user since it was read");
    }
  };
  expectRefused([&] { mine->update(read, withTel("mine"), all(fields)); });
  expectRefused([&] { mine->remove(read); });
  // No field is marked as assigned here, yet the stale reading must still be refused instead of
  // passing as an update with nothing to do.
  expectRefused([&] { mine->update(read, withTel("mine"), QBitArray(fields)); });
  EXPECT_EQ(value("SELECT tel FROM tab1"), "theirs");

  // The row is fetched again because theirRead dates from before the update above and would itself
  // be stale.
  theirs->remove(theirs->fetch({}, {}, 1).value(0));
  const Row reread = read;
  // The row is now gone altogether. An update must report the conflict and must not bring the row
  // back, which the final count of 0 confirms.
  expectRefused([&] { mine->update(reread, withTel("mine"), all(fields)); });
  expectRefused([&] { mine->remove(reread); });
  EXPECT_EQ(value("SELECT count(*) FROM tab1"), "0");
}

INSTANTIATE_TEST_SUITE_P(Layouts, LostUpdateTest, ::testing::Values("keyed", "keyless"));

TEST_F(PostgresClientsTest, OfManyClientsEditingTheSameReadingExactlyOneWins) {
  exec("CREATE TABLE tab1 (id serial PRIMARY KEY, name text, tel text); INSERT INTO tab1 VALUES (1, 'Ann', '0')");
  constexpr int kClients = 6;
  std::vector<std::unique_ptr<dbengine::TableStore>> stores;
  std::vector<Row> readings;
  for (int client = 0; client < kClients; ++client) {
    stores.push_back(open());
    // Every reading is taken before any thread writes, so all six clients start from the same row
    // with tel '0'.
    readings.push_back(stores.back()->fetch({}, {}, 1).value(0));
  }
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int client = 0; client < kClients; ++client)
    threads.emplace_back([&, client] {
      try {
        // Each client writes its own number as tel, 0 to 5, against that common reading. The first
        // to get through makes the other five readings stale.
        stores[client]->update(readings[client], values({"1", "Ann", QString::number(client)}), all(3));
        ++wins;
      } catch (const EngineError&) {
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wins, 1);
  // The losers must not have added rows in place of their refused updates.
  EXPECT_EQ(allRows(*open()).size(), 1);
}

}  // namespace
