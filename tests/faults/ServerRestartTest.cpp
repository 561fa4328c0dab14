// The PostgreSQL server stopped and started again under an open Table1: each
// operation meanwhile fails with a clear message and keeps what the user
// typed; once the server is back the same table goes on without a restart.
#include "PgCluster.h"
#include "dataset/Table.h"
#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "phonebook/Commands.h"
#include "phonebook/ContactTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

namespace {

QString errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const dbengine::EngineError& e) {
    return e.message();
  }
  return {};
}

QList<QStringList> rowsOf(dataset::Table& table) {
  QList<QStringList> rows;
  for (qint64 row = 0; row < table.recordCount(); ++row)
    rows << QStringList{table.value(row, 0).toString(), table.value(row, 1).toString()};
  return rows;
}

TEST(ServerRestart, OperationsFailClearlyWhileTheServerIsDownAndWorkWhenItIsBack) {
  // The table's watcher listens from the event loop.
  int argc = 1;
  char name0[] = "faults_tests";
  char* argv[] = {name0, nullptr};
  std::unique_ptr<QCoreApplication> application;
  if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);
  pgtest::PrivateCluster cluster;
  ASSERT_TRUE(cluster.started());
  pgtest::Database db(cluster.server());
  QTemporaryDir dir;
  const QString config = dir.filePath("aliases.ini");
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[dbf]\ndriver = postgres\n");
  const dbengine::Alias alias = db.alias();
  for (auto it = alias.keys.cbegin(); it != alias.keys.cend(); ++it)
    file.write(QStringLiteral("%1 = %2\n").arg(it.key(), it.value()).toUtf8());
  file.close();
  qputenv("DBENGINE_CONFIG", config.toLocal8Bit());
  ASSERT_TRUE(dbengine::Engine(config).createTable("dbf", "tab1", phonebook::contactTableDescription()));

  dataset::Table table;
  table.setObjectName("Table1");
  phonebook::bindContactTable(table);
  table.open();
  QString name = "Иванов", phone = "1";
  phonebook::addContact(table, name, phone);
  table.first();
  table.edit();
  table.FieldByName("tel").setAsString("11");

  ASSERT_TRUE(cluster.stop());
  const QString refused = errorOf([&] { table.Post(); });
  EXPECT_TRUE(refused.contains("PostgreSQL server")) << refused.toStdString();
  EXPECT_EQ(table.state(), dataset::Table::State::Editing);
  EXPECT_EQ(table.FieldByName("tel").AsString(), "11");
  name = "Петров", phone = "2";
  EXPECT_FALSE(errorOf([&] { phonebook::addContact(table, name, phone); }).isEmpty());
  EXPECT_EQ(name, "Петров") << "the boxes keep what the user typed";
  EXPECT_FALSE(errorOf([&] { table.refresh(); }).isEmpty());

  ASSERT_TRUE(cluster.start());
  table.Post();
  phonebook::addContact(table, name, phone);
  EXPECT_TRUE(name.isEmpty() && phone.isEmpty());
  const QList<QStringList> expected = {{"Иванов", "11"}, {"Петров", "2"}};
  EXPECT_EQ(rowsOf(table), expected);
  dataset::Table again;
  again.setObjectName("Table1");
  phonebook::bindContactTable(again);
  again.open();
  EXPECT_EQ(rowsOf(again), expected);

  // The first table listens again since the restart: the other's post
  // shows in it by itself.
  QSignalSpy counts(&table, &dataset::Table::recordCountChanged);
  name = "Сидоров", phone = "3";
  phonebook::addContact(again, name, phone);
  EXPECT_TRUE(counts.wait(30000));
  EXPECT_EQ(rowsOf(table), rowsOf(again));
  qunsetenv("DBENGINE_CONFIG");
}

}  // namespace
