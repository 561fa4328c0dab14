// A quick measurement, not a test: the table component on a table of a
// million rows. Prints the time of each step. Build the target
// million_probe and run it; it makes its table in a temporary folder.
#include "StoreKinds.h"
#include "dataset/Table.h"
#include "dbengine/Engine.h"
#include "phonebook/ContactTable.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace {

// Builds a temporary SQLite store, fills it with generated contacts and times a fixed series of
// operations on one table. The steps depend on their order: each starts from the filter, current
// row and known count that the one before left behind. Each action returns a text that is printed
// beside its time, so a wrong result shows up next to the figure.
void step(const char* what, const std::function<QString()>& action) {
  QElapsedTimer timer;
  timer.start();
  const QString result = action();
  std::printf("%-48s %9.3f ms   %s\n", what, double(timer.nsecsElapsed()) / 1e6, result.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  // Declared before the engine and the table so that it is destroyed after them; its destructor
  // removes the folder.
  QTemporaryDir dir;
  const QString config = dir.filePath("aliases.ini");
  QFile file(config);
  file.open(QIODevice::WriteOnly);
  file.write("[dbf]\ndriver = sqlite\npath = store.db\n");
  // Closing flushes the buffered text, so the engine finds the whole file when it is given the
  // path.
  file.close();
  qputenv("DBENGINE_CONFIG", config.toLocal8Bit());
  dbengine::Engine engine(config);
  engine.createTable("dbf", "tab1", phonebook::contactTableDescription());

  QList<QStringList> data;
  data.reserve(rows);
  // Surnames repeat every 500 rows while the number after them is unique: row 1042 becomes
  // Фамилия042 Имя 1042. A million rows give 2000 of each surname.
  for (int i = 0; i < rows; ++i)
    data << QStringList{QStringLiteral("Фамилия%1 Имя %2").arg(i % 500, 3, 10, QLatin1Char('0')).arg(i),
                        QStringLiteral("+7 900 %1").arg(i, 7, 10, QLatin1Char('0'))};
  testsupport::sqliteKind().fill(engine.alias("dbf"), "tab1", data);
  data.clear();
  std::printf("%d rows\n", rows);

  dataset::Table table;
  table.setObjectName("Table1");
  table.setDatabaseName("dbf");
  table.setTableName("tab1");
  step("open + Value of the first 30 rows", [&] {
    table.open();
    QString last;
    for (int row = 0; row < 30; ++row) last = table.value(row, 0).toString();
    return last;
  });
  step("RecordCount", [&] { return QString::number(table.recordCount()); });
  step("Last", [&] {
    table.last();
    return table.FieldByName("name").AsString();
  });
  step("Value of 30 rows in the middle", [&] {
    QString last;
    for (int row = rows / 2; row < rows / 2 + 30; ++row) last = table.value(row, 0).toString();
    return last;
  });
  step("exact search + first row", [&] {
    // With a million rows this asks for number 999542, whose remainder by 500 is 42, so the name
    // exists near the end. A row count that is not a multiple of 500 breaks that match.
    table.setFilter(QStringLiteral("name = 'Фамилия042 Имя %1'").arg(rows - 458));
    table.setFiltered(true);
    return table.FieldByName("name").AsString();
  });
  step("  its RecordCount", [&] { return QString::number(table.recordCount()); });
  step("prefix search + first row", [&] {
    // Filtering is still on, so the new text applies at once. The space before the star ends the
    // surname, leaving 2000 matches.
    table.setFilter("name = 'Фамилия042 *'");
    return table.FieldByName("name").AsString();
  });
  step("  its RecordCount", [&] { return QString::number(table.recordCount()); });
  step("  its Last", [&] {
    table.last();
    return table.FieldByName("name").AsString();
  });
  step("filter off + first row", [&] {
    table.setFiltered(false);
    return table.FieldByName("name").AsString();
  });
  step("Last with the count unknown (counts)", [&] {
    table.last();
    return QString::number(table.currentRow());
  });
  step("Insert + Post", [&] {
    table.first();
    table.Insert();
    table.FieldByName("name").setAsString("Новый");
    table.Post();
    return QString::number(table.currentRow());
  });
  step("setRecNo to the middle", [&] {
    // Of a million rows this is row 500000, Фамилия000 Имя 500000.
    table.setCurrentRow(rows / 2);
    return table.FieldByName("name").AsString();
  });
  step("Delete there", [&] {
    table.Delete();
    // One row was inserted and one deleted, so the count is back at its starting value.
    return QString::number(table.recordCount());
  });
  return 0;
}
