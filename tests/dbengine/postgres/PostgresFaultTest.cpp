// A server that is not there at start, goes away while a table is open, or
// drops the connection: the operation fails with a clear message and the
// next one works once the server is back.
#include "PgCluster.h"

#include "dbengine/Driver.h"
#include "dbengine/Engine.h"
#include "dbengine/Error.h"

#include <QFile>
#include <QTemporaryDir>
#include <thread>

namespace {

using dbengine::EngineError;
using pgtest::all;
using pgtest::values;

QString messageOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const EngineError& error) {
    return error.message();
  }
  return {};
}

TEST(PostgresFault, ServerUnreachableAtOpenFailsTheStartWithTheEnginesError) {
  QTemporaryDir dir;  // a socket folder with no server in it
  const QString config = dir.filePath("aliases.ini");
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral("[dbf]\ndriver = postgres\nhost = %1\nport = 5999\ndbname = phonebook\n")
                 .arg(dir.path())
                 .toUtf8());
  file.close();
  const QString message = messageOf([&] { dbengine::Engine(config).openTable("dbf", "tab1"); });
  EXPECT_TRUE(message.startsWith("Alias 'dbf', table 'tab1': cannot connect to the PostgreSQL server: "))
      << message.toStdString();
  EXPECT_TRUE(message.contains(dir.path())) << message.toStdString();
}

TEST(PostgresFault, ServerStoppedAndRestartedWhileTheTableIsOpen) {
  pgtest::PrivateCluster cluster;
  ASSERT_TRUE(cluster.started());
  pgtest::Database db(cluster.server());
  db.exec("CREATE TABLE tab1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text, tel text)");
  const auto store = dbengine::findDriver("postgres")->openTable(db.alias(), "tab1");
  store->insert(values({"Ann", "1"}), all(2));

  // Restarted while idle: the dropped connection is re-made unnoticed.
  ASSERT_TRUE(cluster.stop());
  ASSERT_TRUE(cluster.start());
  EXPECT_EQ(store->count({}), 1);
  store->insert(values({"Bob", "2"}), all(2));

  ASSERT_TRUE(cluster.stop());
  for (const auto& operation : std::vector<std::function<void()>>{
           [&] { store->count({}); },
           [&] { store->fetch({}, {}, 10); },
           [&] {
             store->insert(values({"Cid", "3"}), all(2));
           },
       }) {
    const QString message = messageOf(operation);
    EXPECT_TRUE(message.startsWith("Alias 'dbf', table 'tab1': cannot connect to the PostgreSQL server: "))
        << message.toStdString();
  }
  ASSERT_TRUE(cluster.start());
  const QList<dbengine::Row> rows = store->fetch({}, {}, 10);
  ASSERT_EQ(rows.size(), 2);
  store->update(rows[1], values({"Bob", "22"}), all(2));
  store->insert(values({"Cid", "3"}), all(2));
  EXPECT_EQ(pgtest::allRows(*store), QList<QStringList>({{"Ann", "1"}, {"Bob", "22"}, {"Cid", "3"}}));
}

class PostgresConnectionLossTest : public pgtest::PostgresTest {};

TEST_F(PostgresConnectionLossTest, ConnectionDroppedDuringAWriteFailsClearlyAndTheNextWorks) {
  exec("CREATE TABLE tab1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text, tel text)");
  // A write that waits long enough for its connection to be cut.
  exec(
      "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN IF NEW.name = 'slow' THEN PERFORM pg_sleep(30); END IF; RETURN NEW; END$$; "
      "CREATE TRIGGER slow BEFORE INSERT ON tab1 FOR EACH ROW EXECUTE FUNCTION slow()");
  const auto store = open("tab1", {{"application_name", "victim"}});
  store->insert(values({"Ann", "1"}), all(2));

  pgtest::Session killer(server(), db().name());
  const auto cut = [&] {
    // Waits until the server process is gone, its socket closed.
    killer.exec("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE application_name = 'victim'");
  };
  // Cut while idle: the next read and write run on a fresh connection.
  cut();
  EXPECT_EQ(store->count({}), 1);
  cut();
  store->insert(values({"Bob", "2"}), all(2));

  std::thread cutter([&] {
    for (int i = 0; i < 200 && killer.value("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'victim' "
                                            "AND wait_event = 'PgSleep'") != "1";
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cut();
  });
  const QString message = messageOf([&] { store->insert(values({"slow", "3"}), all(2)); });
  cutter.join();
  EXPECT_TRUE(
      message.startsWith("Alias 'dbf', table 'tab1': lost the connection to the PostgreSQL server, "
                         "the change may not have been saved: "))
      << message.toStdString();
  EXPECT_EQ(store->count({}), 2);
  store->insert(values({"Cid", "4"}), all(2));
  EXPECT_EQ(store->count({}), 3);
}

}  // namespace
