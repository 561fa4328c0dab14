// What other sessions and other databases can put in the driver's way:
// locks held for long, a schema whose name has capitals and spaces, char(n)
// padding, bytes that are no UTF-8 in a SQL_ASCII database.
#include "PgCluster.h"

#include "dbengine/Driver.h"
#include "dbengine/Error.h"

#include <QBitArray>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <ostream>

// Texts in failures as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using dbengine::BusyError;
using dbengine::EngineError;
using dbengine::FieldFilter;
using dbengine::Row;
using pgtest::all;
using pgtest::allRows;
using pgtest::values;

class PostgresEdgeCasesTest : public pgtest::PostgresTest {};

// --- locks held by another session ---------------------------------------------

// A short wait for the test's sake, through libpq's options as an alias may
// give them.
const QMap<QString, QString> kShortWait = {{"options", "-c lock_timeout=200"}};

TEST_F(PostgresEdgeCasesTest, ALockHeldByAnotherSessionEndsTheWaitWithTheBusyMessage) {
  exec(
      "CREATE TABLE tab1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text, tel text); "
      "INSERT INTO tab1 (name, tel) VALUES ('Ann', '1')");
  const auto store = open("tab1", kShortWait);
  const Row ann = store->fetch({}, {}, 1).value(0);
  pgtest::Session other(server(), db().name());
  struct Case {
    const char* lock;
    std::function<void()> use;
  };
  const Case cases[] = {
      {"BEGIN; UPDATE tab1 SET tel = 'theirs'",
       [&] {
         store->update(ann, values({"Ann", "mine"}), all(2));
       }},
      {"BEGIN; DELETE FROM tab1", [&] { store->remove(ann); }},
      {"BEGIN; LOCK TABLE tab1 IN EXCLUSIVE MODE",
       [&] {
         store->insert(values({"Bob", "2"}), all(2));
       }},
      {"BEGIN; LOCK TABLE tab1 IN ACCESS EXCLUSIVE MODE",
       [&] {
         store->fetch({0, "Ann", false}, {}, 10);
       }},
      {"BEGIN; LOCK TABLE tab1 IN ACCESS EXCLUSIVE MODE", [&] { store->count({}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    other.exec(c.lock);
    QElapsedTimer waited;
    waited.start();
    try {
      c.use();
      ADD_FAILURE() << "went through a lock another session holds";
    } catch (const BusyError& error) {
      EXPECT_EQ(error.message(),
                "Alias 'dbf', table 'tab1': the table or the row stays locked by another program; try again later");
    }
    EXPECT_LT(waited.elapsed(), 5000);
    other.exec("ROLLBACK");
  }
  // Nothing was written, and the session goes on working.
  EXPECT_EQ(allRows(*store), (QList<QStringList>{{"Ann", "1"}}));
  EXPECT_NO_THROW(store->update(ann, values({"Ann", "mine"}), all(2)));
}

TEST_F(PostgresEdgeCasesTest, EverySessionWaitsTenSecondsForALockUnlessTheServerSaysOtherwise) {
  // The defaults the session was given show in what it stores.
  exec(
      "CREATE TABLE tab1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, lock text DEFAULT "
      "current_setting('lock_timeout'), "
      "statement text DEFAULT current_setting('statement_timeout'))");
  const auto defaults = open();
  EXPECT_EQ(defaults->insert(values({"", ""}), QBitArray(2)).values, values({"10s", "11s"}));
  exec(QStringLiteral("ALTER DATABASE %1 SET lock_timeout = '3s'").arg(db().name()));
  const auto database = open();
  EXPECT_EQ(database->insert(values({"", ""}), QBitArray(2)).values, values({"3s", "4s"}));
  const auto alias = open("tab1", {{"options", "-c lock_timeout=250 -c statement_timeout=0"}});
  EXPECT_EQ(alias->insert(values({"", ""}), QBitArray(2)).values, values({"250ms", "1250ms"}));
}

// A load or a whole-table read lasts as long as the table is large: the
// statement timeout the session gives itself (the lock timeout and a second)
// must not cut it off, while one the alias sets stays in force. The client
// pauses longer than that timeout in the middle of each, with the server's
// side of the statement still running (COPY's data beyond the socket's
// buffers).
TEST_F(PostgresEdgeCasesTest, ALoadOrAWholeReadOutlastsTheSessionsOwnStatementTimeout) {
  exec(
      "CREATE TABLE tab1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text, tel text); "
      "INSERT INTO tab1 (name, tel) SELECT 'Имя ' || g, repeat('7', 30) FROM generate_series(1, 200000) g");
  const QMap<QString, QString> shortOwnTimeout = {{"options", "-c lock_timeout=100"}};  // statement: 1.1 s
  constexpr int kPauseMs = 1600;
  const auto store = open("tab1", shortOwnTimeout);

  qint64 read = 0;
  store->readAll([&](const QList<QVariant>&) {
    if (read++ == 0) QThread::msleep(kPauseMs);
    return true;
  });
  EXPECT_EQ(read, 200000);

  QBitArray assigned(3);
  assigned.setBit(1);
  assigned.setBit(2);
  for (const dbengine::LoadAccess access : {dbengine::LoadAccess::Shared, dbengine::LoadAccess::Exclusive}) {
    const auto load = store->beginBulkInsert(assigned, access);
    load->append(values({"", "Первый", "1"}));
    QThread::msleep(kPauseMs);
    load->append(values({"", "Второй", "2"}));
    EXPECT_TRUE(load->commit());
  }
  EXPECT_EQ(value("SELECT count(*) FROM tab1"), "200004");

  // A statement timeout the alias names is the user's, and stays.
  const auto bounded = open("tab1", {{"options", "-c lock_timeout=100 -c statement_timeout=1000"}});
  const auto load = bounded->beginBulkInsert(assigned, dbengine::LoadAccess::Shared);
  load->append(values({"", "Третий", "3"}));
  QThread::msleep(kPauseMs);
  EXPECT_THROW(
      {
        load->append(values({"", "Четвёртый", "4"}));
        load->commit();
      },
      EngineError);
  EXPECT_EQ(value("SELECT count(*) FROM tab1"), "200004");
}

// --- names and padding -------------------------------------------------------------

TEST_F(PostgresEdgeCasesTest, TheSchemaIsTakenAsWrittenOrAsItsNameReadsUnquoted) {
  exec(
      "CREATE SCHEMA \"Mixed Case\"; CREATE TABLE \"Mixed Case\".tab1 (v text); "
      "INSERT INTO \"Mixed Case\".tab1 VALUES ('mixed')");
  EXPECT_EQ(allRows(*open("tab1", {{"schema", "Mixed Case"}})), (QList<QStringList>{{"mixed"}}));
  // dbadmin create finds the schema by the same rule.
  exec("CREATE SCHEMA \"Make Here\"");
  const dbengine::Alias makeHere = db().alias({{"schema", "Make Here"}});
  EXPECT_TRUE(dbengine::findDriver("postgres")->createTable(makeHere, "tab1", {{{"NAME", 10, true}}, {}}));
  EXPECT_EQ(value("SELECT count(*) FROM \"Make Here\".tab1"), "0");
  try {
    open("tab1", {{"schema", "Other Case"}});
    FAIL() << "opened a table that is not there";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.message(), "Alias 'dbf', table 'tab1': no table tab1 in schema Other Case");
  }
}

// A char(n) value is what it holds without its padding, as the server's own
// comparisons and casts take it: it reads so, and a search finds it so.
TEST_F(PostgresEdgeCasesTest, ACharFieldReadsAndIsFoundWithoutItsPadding) {
  exec(
      "CREATE TABLE tab1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name char(20), tel char(10)); "
      "CREATE INDEX ON tab1 (name); "
      "INSERT INTO tab1 (name, tel) VALUES ('Иванов', '1'), ('Иванова', '2'), ('Петров', '3')");
  const auto store = open();
  EXPECT_EQ(store->fields().value(0).width, 20);
  EXPECT_EQ(allRows(*store), (QList<QStringList>{{"Иванов", "1"}, {"Иванова", "2"}, {"Петров", "3"}}));
  struct Case {
    FieldFilter filter;
    QStringList names;
  };
  const Case cases[] = {
      {{0, "Иванов", false}, {"Иванов"}},
      {{0, "Иван", true}, {"Иванов", "Иванова"}},
      {{0, "Иванов", true}, {"Иванов", "Иванова"}},
      {{0, "Иванов ", false}, {}},
      {{0, "Иванов ", true}, {}},
      {{1, "2", false}, {"Иванова"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.value.toStdString() + (c.filter.prefix ? "*" : ""));
    QStringList found;
    for (const Row& row : store->fetch(c.filter, {}, 10)) {
      found << row.values[0].toString();
      EXPECT_TRUE(c.filter.matches(row.values[c.filter.field]));
    }
    EXPECT_EQ(found, c.names);
    EXPECT_EQ(store->count(c.filter), c.names.size());
  }
  const Row added = store->insert(values({"Сидоров", "4"}), all(2));
  EXPECT_EQ(added.values, values({"Сидоров", "4"}));
  EXPECT_TRUE(FieldFilter({0, "Сидоров", false}).matches(added.values[0]));
}

// --- bytes that are no UTF-8 -------------------------------------------------------

// A SQL_ASCII database keeps whatever bytes a client sent, a name in cp1251
// among them; the driver shows them with U+FFFD and must not write that back.
class SqlAsciiDatabase : public PostgresEdgeCasesTest {
 protected:
  QString databaseOptions() const override {
    return "TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'";
  }
  QString storedName() { return value("SELECT encode(name::bytea, 'hex') FROM tab1 WHERE id = 1"); }
};

TEST_F(SqlAsciiDatabase, ANameInAnotherCodePageKeepsItsBytesThroughEdits) {
  exec(
      "CREATE TABLE tab1 (id int PRIMARY KEY, name text, tel text); "
      "INSERT INTO tab1 VALUES (1, E'\\xC8\\xE2\\xE0\\xED\\xEE\\xE2', '1')");
  const auto store = open();
  const Row row = store->fetch({}, {}, 1).value(0);
  EXPECT_TRUE(row.values[1].toString().contains(QChar::ReplacementCharacter));
  QBitArray telOnly(3);
  telOnly.setBit(2);
  Row edited = store->update(row, values({"1", "", "2"}), telOnly);
  EXPECT_EQ(storedName(), "c8e2e0edeee2");
  edited = store->update(edited, {edited.values[0], edited.values[1], QString("3")}, all(3));
  EXPECT_EQ(storedName(), "c8e2e0edeee2");
  EXPECT_EQ(value("SELECT tel FROM tab1"), "3");
  edited = store->update(edited, values({"1", "Иванов", "4"}), all(3));
  EXPECT_EQ(edited.values, values({"1", "Иванов", "4"}));
  store->remove(edited);
  EXPECT_EQ(value("SELECT count(*) FROM tab1"), "0");
}

}  // namespace
