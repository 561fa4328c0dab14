// A quick measurement, not a test: the table component on a PostgreSQL table
// of a million rows, on a cluster of its own. Prints the time of each step
// and the server's plans for the two searches. Build pg_million_probe and
// run it: pg_million_probe [rows].
#include "PgCluster.h"

#include "dataset/TTable.h"
#include "dbengine/Driver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace {

void step(const char* what, const std::function<QString()>& action) {
  QElapsedTimer timer;
  timer.start();
  const QString result = action();
  std::printf("%-40s %9.3f ms   %s\n", what, double(timer.nsecsElapsed()) / 1e6, result.toUtf8().constData());
}

void plan(pgtest::Session& session, const QString& where) {
  std::printf("plan for %s:\n", where.toUtf8().constData());
  for (const QString& line : session.column("EXPLAIN SELECT * FROM tab1 WHERE " + where + " ORDER BY id LIMIT 30"))
    std::printf("  %s\n", line.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  pgtest::PrivateCluster cluster;
  if (!cluster.started()) return 1;
  pgtest::Database db(cluster.server());
  dbengine::findDriver("postgres")->createContactTable(db.alias(), "tab1");
  db.exec(QStringLiteral("INSERT INTO tab1 (name, tel) SELECT 'Фамилия' || lpad((i % 500)::text, 3, '0') || ' Имя ' || i, "
                         "'+7 900 ' || lpad(i::text, 7, '0') FROM generate_series(0, %1) i")
              .arg(rows - 1));
  db.exec("VACUUM ANALYZE tab1");
  std::printf("%d rows\n", rows);

  QTemporaryDir dir;
  const QString config = dir.filePath("aliases.ini");
  QFile file(config);
  file.open(QIODevice::WriteOnly);
  file.write(QStringLiteral("[dbf]\ndriver = postgres\nhost = %1\nport = %2\nuser = %3\ndbname = %4\n")
                 .arg(cluster.server().host, cluster.server().port, cluster.server().user, db.name())
                 .toUtf8());
  file.close();
  qputenv("DBENGINE_CONFIG", config.toLocal8Bit());

  TTable table;
  table.setObjectName("Table1");
  table.setDatabaseName("dbf");
  table.setTableName("tab1");
  step("open + Value of the first 30 rows", [&] {
    table.Open();
    QString last;
    for (int row = 0; row < 30; ++row) last = table.Value(row, 0).toString();
    return last;
  });
  step("RecordCount", [&] { return QString::number(table.RecordCount()); });
  step("Last", [&] {
    table.Last();
    return table.FieldByName("name").AsString();
  });
  step("Value of 30 rows in the middle", [&] {
    QString last;
    for (int row = rows / 2; row < rows / 2 + 30; ++row) last = table.Value(row, 0).toString();
    return last;
  });
  step("exact search + first row", [&] {
    table.setFilter(QStringLiteral("name = 'Фамилия042 Имя %1'").arg(rows - 458));
    table.setFiltered(true);
    return table.FieldByName("name").AsString();
  });
  step("  its RecordCount", [&] { return QString::number(table.RecordCount()); });
  step("prefix search + first row", [&] {
    table.setFilter("name = 'Фамилия042 *'");
    return table.FieldByName("name").AsString();
  });
  step("  its RecordCount", [&] { return QString::number(table.RecordCount()); });
  step("  its Last", [&] {
    table.Last();
    return table.FieldByName("name").AsString();
  });
  step("Post of an edit", [&] {
    table.Edit();
    table.FieldByName("tel").setAsString("+7 900 0000000");
    table.Post();
    return table.FieldByName("tel").AsString();
  });
  step("unfiltered again + first row", [&] {
    table.setFiltered(false);
    return table.FieldByName("name").AsString();
  });
  plan(db.session(), QStringLiteral("name COLLATE \"C\" = 'Фамилия042 Имя 1'"));
  plan(db.session(), QStringLiteral("name COLLATE \"C\" LIKE 'Фамилия042 %'"));
  return 0;
}
