/*
 * Gives each test a fresh store and the means to fill it and read it back. SetUp() has the kind
 * prepare the store, writes the returned keys as the alias "dbf", points the environment at that
 * file and lets the engine create tab1; the helpers work through that alias, so the file must be
 * written first. Rows are added by the kind's own fill when it has one, else through the engine,
 * and are read back through the engine.
 */
#include "StoreTest.h"

#include "dataset/Table.h"
#include "dbengine/Error.h"
#include "phonebook/ContactTable.h"

#include <QBitArray>
#include <QFile>

namespace testsupport {

namespace {

const char kConfigVariable[] = "DBENGINE_CONFIG";

}  // namespace

void StoreTest::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  QString skip;
  const QString keys = kind().prepare(dir(), skip);
  // A skip here leaves before any configuration exists. The test body does not run but TearDown()
  // does, where unsetting a variable that was never set does no harm.
  if (!skip.isEmpty()) GTEST_SKIP() << kind().name.toStdString() << ": " << skip.toStdString();
  QFile config(configPath());
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  // For SQLite the file reads "[dbf]", "driver = sqlite", "path = store.db". Both arguments are
  // put in at once, so a percent sign in the keys is not taken for a place marker.
  config.write(QStringLiteral("[dbf]\ndriver = %1\n%2").arg(kind().driver, keys).toUtf8());
  config.close();
  qputenv(kConfigVariable, configPath().toLocal8Bit());
  ASSERT_TRUE(
      engine().createTable(QStringLiteral("dbf"), QStringLiteral("tab1"), phonebook::contactTableDescription()));
}

void StoreTest::TearDown() { qunsetenv(kConfigVariable); }

QString StoreTest::configPath() const { return dir_.filePath(QStringLiteral("aliases.ini")); }

bool StoreTest::createTable(const QString& table, const QList<Column>& columns) {
  QString skip;
  if (kind().createTable)
    kind().createTable(alias(), table, columns, skip);
  else
    skip = QStringLiteral("this kind cannot make tables of its own");
  if (skip.isEmpty()) return true;
  // GTEST_SKIP() returns without a value, which a bool function cannot do, so a lambda takes that
  // return.
  [&] { GTEST_SKIP() << skip.toStdString(); }();
  return false;
}

bool StoreTest::storedOrRefused(dataset::Table& table, const std::function<void()>& write) {
  try {
    write();
    return true;
  } catch (const dbengine::EngineError& error) {
    // A refusal fails the test for a kind that claims to hold every character. Exceptions other
    // than EngineError pass through to the test.
    EXPECT_FALSE(kind().anyCharacter) << "refused: " << error.message().toStdString()
                                      << " (a kind whose store holds every character must store it)";
    EXPECT_NE(table.state(), dataset::Table::State::Browsing) << "a refused row stays pending";
    // Comes after the state check, because cancelling ends the pending state.
    table.cancel();
    return false;
  }
}

void StoreTest::addRows(const QList<QStringList>& rows, const QString& table) {
  if (kind().fill) {
    kind().fill(alias(), table, rows);
    return;
  }
  const auto store = engine().openTable(QStringLiteral("dbf"), table);
  const qsizetype fieldCount = store->fields().size();
  for (const QStringList& row : rows) {
    QList<QVariant> values;
    for (qsizetype i = 0; i < fieldCount; ++i) values << QVariant(row.value(i));
    store->insert(values, QBitArray(int(fieldCount), true));
  }
}

void StoreTest::addNumberedRows(int count, const QString& prefix, const QString& table) {
  QList<QStringList> rows;
  rows.reserve(count);
  // Five digits with leading zeros: row 7 is "n00007" with "tel7". Text order thus equals number
  // order up to 99999.
  for (int i = 0; i < count; ++i)
    rows << QStringList{prefix + QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("tel%1").arg(i)};
  addRows(rows, table);
}

QList<QStringList> StoreTest::storedRows(const QString& table) {
  const auto store = engine().openTable(QStringLiteral("dbf"), table);
  QList<QStringList> rows;
  for (const dbengine::Row& row : store->fetch({}, {}, 1'000'000)) {
    QStringList texts;
    for (const QVariant& value : row.values) texts << value.toString();
    rows << texts;
  }
  return rows;
}

std::unique_ptr<dataset::Table> StoreTest::boundTable(const QString& table) {
  auto result = std::make_unique<dataset::Table>();
  result->setObjectName(QStringLiteral("Table1"));
  result->setDatabaseName(QStringLiteral("dbf"));
  result->setTableName(table);
  return result;
}

std::unique_ptr<dataset::Table> StoreTest::openTable(const QString& table) {
  auto result = boundTable(table);
  result->open();
  return result;
}

QStringList column(dataset::Table& table, const QString& field) {
  const int index = table.FieldByName(field).index();
  QStringList values;
  const qint64 count = table.recordCount();
  for (qint64 row = 0; row < count; ++row) values << table.value(row, index).toString();
  return values;
}

// GoogleTest accepts only letters, digits and underscores here and wants each suffix unique, so
// kind names must keep to that.
std::string kindName(const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name.toStdString(); }

}  // namespace testsupport
