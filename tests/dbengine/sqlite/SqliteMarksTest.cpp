// The reads that walk the rowids: marks taken while counting and the reads
// that start from them, and a window next to a known row under a prefix
// not counted yet. Every window is the one SQL gives, whatever the seek,
// and a change to the table by anyone drops the marks. The plans show a
// jump into a large view answered by a step along the rowids instead of
// sorting the view.
#include "SqliteFixture.h"

#include <optional>

using namespace dbengine;

namespace {

constexpr int kRows = 2000;

// Every other row "Иванов N" (a prefix half the table passes), a few
// "Орлов N" (a rare prefix), many rows named exactly "Иванов", gaps in the
// rowids where rows were deleted, and a few rows far beyond the others
// (farther than a walk next to a row goes).
void fill(const QString& path) {
  execSql(path, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO tab1 (NAME, TEL) SELECT CASE WHEN i % 2 = 0 THEN 'Иванов ' || i "
                               "WHEN i % 97 = 0 THEN 'Орлов ' || i WHEN i % 3 = 0 THEN 'Иванов' "
                               "ELSE 'Петров ' || i END, i FROM n; "
                               "DELETE FROM tab1 WHERE rowid % 13 = 0; "
                               "INSERT INTO tab1 (rowid, NAME, TEL) VALUES (100000, 'Ивкин', '1'), "
                               "(250000, 'Орлова', '2'), (900000, 'Петров', '3'), (-50000, 'Иванов', '4');")
                    .arg(kRows));
}

struct View {
  FieldFilter filter;
  QString where;  // the same rows in SQL
};

QList<View> views() {
  return {{FieldFilter{}, "1"},
          {FieldFilter{0, "Ив", true}, "NAME >= 'Ив' AND NAME < 'Иг'"},
          {FieldFilter{0, "Ор", true}, "NAME >= 'Ор' AND NAME < 'Ос'"},
          {FieldFilter{0, "Иванов", false}, "NAME = 'Иванов'"}};
}

// The rowids of the view in natural order, straight from SQL.
QList<qint64> rowIdsBySql(const QString& path, const QString& where) {
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  sqlite3_stmt* stmt = nullptr;
  QList<qint64> ids;
  if (sqlite3_prepare_v2(db, ("SELECT rowid FROM tab1 WHERE " + where + " ORDER BY rowid").toUtf8().constData(), -1,
                         &stmt, nullptr) == SQLITE_OK)
    while (sqlite3_step(stmt) == SQLITE_ROW) ids << sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ids;
}

QList<qint64> idsOf(const QList<Row>& rows) {
  QList<qint64> ids;
  for (const Row& row : rows) ids << row.id.toLongLong();
  return ids;
}

// The window a seek reads, worked out from every row of the view in order.
QList<qint64> expectedWindow(const QList<qint64>& view, const Seek& seek, int limit) {
  const bool forward = seek.direction == Direction::Forward;
  qint64 start = 0;
  if (seek.from) {
    const qint64 from = seek.from->toLongLong();
    const qint64 upTo = std::count_if(view.cbegin(), view.cend(), [&](qint64 id) { return id <= from; });
    const qint64 below = std::count_if(view.cbegin(), view.cend(), [&](qint64 id) { return id < from; });
    start = forward ? upTo + seek.skip : below - 1 - seek.skip;
  } else {
    start = forward ? seek.skip : view.size() - 1 - seek.skip;
  }
  QList<qint64> window;
  for (qint64 at = start; at >= 0 && at < view.size() && window.size() < limit; at += forward ? 1 : -1)
    window << view[at];
  return window;
}

std::string describe(const FieldFilter& filter, qint64 every, const Seek& seek) {
  return QStringLiteral("filter '%1'%2, every %3, %4 from %5 skip %6")
      .arg(filter.value, filter.prefix ? "*" : "")
      .arg(every)
      .arg(seek.direction == Direction::Forward ? "forward" : "backward",
           seek.from ? seek.from->toString() : QStringLiteral("the end"))
      .arg(seek.skip)
      .toStdString();
}

// Rows of the view, rows outside it, deleted and unknown rowids.
QList<std::optional<RowId>> fromsIn(const QList<qint64>& view) {
  return {std::nullopt, view.first(),        view[view.size() / 2], view.last(),  view[view.size() - 2], qint64(13),
          qint64(0),    qint64(view[1] - 1), qint64(1'000'000),     qint64(2000), qint64(-1'000'000)};
}

TEST_F(SqliteFixture, WindowsNextToARowBeforeACountAreTheSqlOnes) {
  contactTable();
  fill(dbPath);
  for (const View& v : views()) {
    const QList<qint64> view = rowIdsBySql(dbPath, v.where);
    ASSERT_GT(view.size(), 3);
    auto store = open();
    for (const Direction direction : {Direction::Forward, Direction::Backward})
      for (const std::optional<RowId>& from : fromsIn(view))
        for (const int limit : {1, 5, 3000}) {
          const Seek seek{direction, from, 0};
          ASSERT_EQ(idsOf(store->fetch(v.filter, seek, limit)), expectedWindow(view, seek, limit))
              << describe(v.filter, 0, seek) << ", " << limit << " rows";
        }
  }
}

TEST_F(SqliteFixture, MarkedReadsGiveTheSqlWindows) {
  contactTable();
  fill(dbPath);
  for (const View& v : views()) {
    const FieldFilter& filter = v.filter;
    const QList<qint64> view = rowIdsBySql(dbPath, v.where);
    ASSERT_GT(view.size(), 3);
    const QList<std::optional<RowId>> froms = fromsIn(view);
    for (const qint64 every : {qint64(1), qint64(7), qint64(100)}) {
      auto store = open();
      const ViewMarks marks = store->countMarked(filter, every);
      ASSERT_EQ(marks.count, view.size());
      ASSERT_EQ(marks.ids.size(), (view.size() + every - 1) / every);
      for (qsizetype i = 0; i < marks.ids.size(); ++i) ASSERT_EQ(marks.ids[i].toLongLong(), view[i * every]);
      for (const Direction direction : {Direction::Forward, Direction::Backward})
        for (const std::optional<RowId>& from : froms)
          for (const qint64 skip : {0, 1, 6, 7, 99, 100, 101, 450, 999, 5000}) {
            const Seek seek{direction, from, skip};
            ASSERT_EQ(idsOf(store->fetch(filter, seek, 5)), expectedWindow(view, seek, 5))
                << describe(filter, every, seek);
          }
    }
  }
}

TEST_F(SqliteFixture, AChangeByAnyoneDropsTheMarks) {
  contactTable();
  fill(dbPath);
  const FieldFilter filter{0, "Ив", true};
  const Seek middle{Direction::Forward, std::nullopt, 500};
  auto store = open();
  store->countMarked(filter, 10);
  ASSERT_EQ(idsOf(store->fetch(filter, middle, 5)), rowIdsBySql(dbPath, "NAME LIKE 'Ив%'").mid(500, 5));
  // Another connection deletes rows before the middle; then this table
  // adds one at the end and changes the first.
  execSql(dbPath, "DELETE FROM tab1 WHERE rowid IN (SELECT rowid FROM tab1 WHERE NAME LIKE 'Ив%' LIMIT 3)");
  auto reference = open();
  EXPECT_EQ(idsOf(store->fetch(filter, middle, 5)), idsOf(reference->fetch(filter, middle, 5)));
  store->countMarked(filter, 10);
  insertRow(*store, {"Ивлев", "1"});
  const Row first = store->fetch(filter, Seek{}, 1).value(0);
  store->update(first, {"Петров", "2"}, allFields(2));
  EXPECT_EQ(idsOf(store->fetch(filter, middle, 5)), idsOf(reference->fetch(filter, middle, 5)));
  const Seek nearEnd{Direction::Backward, std::nullopt, 0};
  EXPECT_EQ(names(store->fetch(filter, nearEnd, 1)), QStringList{"Ивлев"});
}

TEST_F(SqliteFixture, AJumpIntoALargeViewStepsAlongTheRowIds) {
  contactTable();
  fill(dbPath);
  auto store = open();
  auto& table = sqliteOf(*store);
  const FieldFilter common{0, "Ив", true};
  const FieldFilter rare{0, "Ор", true};
  // The whole table is counted when the window opens (its largest rowid
  // would only bound the count, here far too high).
  store->count({});
  // Before the view is counted the index answers, as for any search.
  EXPECT_TRUE(table.queryPlan(common, {Direction::Forward, qint64(10), 0}).join(" | ").contains("INDEX tab1_NAME"));

  // Marking lists the rowids from the index alone.
  const ViewMarks marks = store->countMarked(common, 100);
  ASSERT_GT(marks.count, 500);
  const QString marking = table.markingPlan(common).join(" | ");
  EXPECT_TRUE(marking.contains("COVERING INDEX tab1_NAME")) << marking.toStdString();
  // A step from a row and a jump into the middle: a search along the rowids
  // from a mark, with nothing to sort.
  for (const Seek& seek : {Seek{Direction::Forward, qint64(1000), 0}, Seek{Direction::Forward, std::nullopt, 550},
                           Seek{Direction::Backward, std::nullopt, 420}}) {
    const QString plan = table.queryPlan(common, seek).join(" | ");
    EXPECT_TRUE(plan.contains("SEARCH tab1 USING INTEGER PRIMARY KEY (rowid")) << plan.toStdString();
    EXPECT_FALSE(plan.contains("TEMP B-TREE")) << plan.toStdString();
    EXPECT_FALSE(plan.contains("tab1_NAME")) << plan.toStdString();
  }
  // A rare prefix keeps its index even when counted: walking the rowids
  // would read the whole table for a few rows.
  store->count(rare);
  const QString rarePlan = table.queryPlan(rare, {Direction::Forward, qint64(10), 0}).join(" | ");
  EXPECT_TRUE(rarePlan.contains("INDEX tab1_NAME")) << rarePlan.toStdString();
}

}  // namespace
