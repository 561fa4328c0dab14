// A quick measurement, not a test: the postgres driver on a table of a
// million rows, on a cluster of its own. Prints the time of each step and
// the server's plans for the two searches. Build pg_million_probe and run
// it: pg_million_probe [rows].
#include "PgCluster.h"

#include "dbengine/Driver.h"
#include "phonebook/ContactTable.h"

#include <QBitArray>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>

namespace {

// Times one action and prints the string it returns beside the time, so a wrong row shows up too.
// The clock is read before printf writes anything.
void step(const char* what, const std::function<QString()>& action) {
  QElapsedTimer timer;
  timer.start();
  const QString result = action();
  std::printf("%-40s %9.3f ms   %s\n", what, double(timer.nsecsElapsed()) / 1e6, result.toUtf8().constData());
}

// The condition goes into the statement as it stands, so it must be finished SQL. Plain EXPLAIN
// plans the query without running it.
void plan(pgtest::Session& session, const QString& where) {
  std::printf("plan for %s:\n", where.toUtf8().constData());
  for (const QString& line : session.column("EXPLAIN SELECT * FROM tab1 WHERE " + where + " ORDER BY id LIMIT 30"))
    std::printf("  %s\n", line.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  // Declared before the database and the store, the cluster is destroyed after both.
  pgtest::PrivateCluster cluster;
  if (!cluster.started()) return 1;
  pgtest::Database db(cluster.server());
  dbengine::findDriver("postgres")->createTable(db.alias(), "tab1", phonebook::contactTableDescription());
  // The series runs from 0 to rows - 1. Row 42 becomes 'Фамилия042 Имя 42' with '+7 900 0000042',
  // and the 500 surnames repeat in turn.
  db.exec(
      QStringLiteral("INSERT INTO tab1 (name, tel) SELECT 'Фамилия' || lpad((i % 500)::text, 3, '0') || ' Имя ' || i, "
                     "'+7 900 ' || lpad(i::text, 7, '0') FROM generate_series(0, %1) i")
          .arg(rows - 1));
  // Gives the planner fresh statistics after the bulk load; without them the plans and times could
  // mislead.
  db.exec("VACUUM ANALYZE tab1");
  std::printf("%d rows\n", rows);

  // What the table component asks of the store for each step of the user's.
  std::unique_ptr<dbengine::TableStore> store;
  // Backward with no starting row and nothing skipped: fetching one row gives the last.
  const dbengine::Seek last{dbengine::Direction::Backward, std::nullopt, 0};
  step("open + first 30 rows", [&] {
    store = dbengine::findDriver("postgres")->openTable(db.alias(), "tab1");
    return store->fetch({}, {}, 30).last().values[0].toString();
  });
  step("count", [&] { return QString::number(store->count({})); });
  step("last row", [&] { return store->fetch({}, last, 1).value(0).values[0].toString(); });
  step("30 rows from the middle (skip)", [&] {
    return store->fetch({}, {dbengine::Direction::Forward, std::nullopt, rows / 2}, 30).value(0).values[0].toString();
  });
  const struct {
    const char* what;
    // Field 0 is the name, and true asks for a prefix. With a million rows the exact name ends in
    // 999542, whose remainder by 500 is 42, so it exists; the prefix with 042 matches 2000 rows.
    dbengine::FieldFilter filter;
  } searches[] = {
      {"exact search", {0, QStringLiteral("Фамилия042 Имя %1").arg(rows - 458), false}},
      {"prefix search", {0, QStringLiteral("Фамилия042 "), true}},
      {"prefix search of every row", {0, QStringLiteral("Фамилия"), true}},
  };
  for (const auto& search : searches) {
    std::printf("%s\n", search.what);
    step("  first 30 rows", [&] { return store->fetch(search.filter, {}, 30).value(0).values[0].toString(); });
    step("  count", [&] { return QString::number(store->count(search.filter)); });
    step("  last row", [&] { return store->fetch(search.filter, last, 1).value(0).values[0].toString(); });
  }
  // Only bit 1 is set, so the empty QVariant merely holds the name's place.
  step("update of one row", [&] {
    const dbengine::Row row = store->fetch({}, {}, 1).value(0);
    QBitArray tel(2);
    tel.setBit(1);
    return store->update(row, {QVariant(), QStringLiteral("+7 900 0000000")}, tel).values[1].toString();
  });
  // PostgreSQL uses an index for a text comparison only when the collations agree, so the
  // condition names its own.
  plan(db.session(), QStringLiteral("name COLLATE \"C\" = 'Фамилия042 Имя 1'"));
  plan(db.session(), QStringLiteral("name COLLATE \"C\" LIKE 'Фамилия042 %'"));
  return 0;
}
