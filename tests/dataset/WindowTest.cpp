// A view larger than a window: rows read on demand from any starting point
// come out right, and posts and deletes keep positions and the count without
// reading the view again.
#include "StoreTest.h"
#include "ViewMirror.h"
#include "dataset/StoredRows.h"
#include "dataset/Table.h"

#include <QRandomGenerator>

namespace {

class WindowTest : public testsupport::StoreTest {
 protected:
  static constexpr int kRows = 1234;

  void SetUp() override {
    StoreTest::SetUp();
    if (!IsSkipped()) addNumberedRows(kRows);
  }

  static QString nameAt(int i) { return QStringLiteral("n%1").arg(i, 5, 10, QLatin1Char('0')); }

  void randomRun(int windowRows = 0);
};

TEST_P(WindowTest, OpeningReadsOneWindowAndLeavesTheCountToBeAsked) {
  const auto table = openTable();
  EXPECT_FALSE(table->isRecordCountKnown());
  EXPECT_EQ(table->FieldByName("name").AsString(), nameAt(0));
  EXPECT_EQ(table->recordCount(), kRows);
  EXPECT_TRUE(table->isRecordCountKnown());
}

TEST_P(WindowTest, ASmallViewKnowsItsCountFromTheFirstWindow) {
  const auto table = openTable();
  table->setFilter("name = 'n0000*'");
  table->setFiltered(true);
  // A store that scans to filter reads the first window in the background,
  // or here, where nothing serves events, when the view is first asked.
  EXPECT_FALSE(table->isEmpty());
  EXPECT_TRUE(table->isRecordCountKnown());
  EXPECT_EQ(table->recordCount(), 10);
}

TEST_P(WindowTest, RowsReadInAnyOrderAreTheRowsAtThosePositions) {
  const auto table = openTable();
  const int name = table->FieldByName("name").index();
  // Jumps to the middle, scrolling both ways, the end and back.
  QList<qint64> order;
  for (qint64 row = 700; row < 760; ++row) order << row;
  for (qint64 row = 699; row > 640; --row) order << row;
  for (qint64 row = kRows - 1; row > kRows - 80; --row) order << row;
  for (qint64 row = 0; row < 10; ++row) order << row;
  QRandomGenerator random(42);
  for (int i = 0; i < 300; ++i) order << random.bounded(kRows);
  for (const qint64 row : order) ASSERT_EQ(table->value(row, name).toString(), nameAt(int(row))) << row;
  EXPECT_TRUE(table->value(kRows, name).isNull());
}

// A read planned, sent, and applied after a row left: its positions no
// longer hold, so it is dropped and a read planned afresh lands right.
TEST_P(WindowTest, AReadPlannedBeforeTheRowsMovedIsDropped) {
  const auto store = engine().openTable("dbf", "tab1");
  dataset::StoredRows rows;
  rows.reset({}, store->fetch({}, {}, rows.windowRows()));
  const std::optional<dataset::StoredRows::Read> stale = rows.needed(700);
  ASSERT_TRUE(stale);
  const QList<dbengine::Row> staleRows = store->fetch(stale->filter, stale->seek, stale->limit);
  store->remove(*rows.find(0));
  rows.removeAt(0);
  rows.apply(*stale, staleRows);
  EXPECT_EQ(rows.find(700), nullptr);
  const dbengine::Row* row = rows.row(*store, 700);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->values.value(0).toString(), nameAt(701));
  EXPECT_EQ(rows.count(*store), kRows - 1);
}

TEST_P(WindowTest, PostsAndDeletesKeepPositionsAndTheCount) {
  const auto table = openTable();
  table->last();
  EXPECT_EQ(table->currentRow(), kRows - 1);
  EXPECT_EQ(table->FieldByName("name").AsString(), nameAt(kRows - 1));

  table->setCurrentRow(600);
  table->Delete();
  EXPECT_EQ(table->recordCount(), kRows - 1);
  EXPECT_EQ(table->FieldByName("name").AsString(), nameAt(601));
  EXPECT_EQ(table->value(599, 0).toString(), nameAt(599));

  table->Insert();
  table->FieldByName("name").setAsString("zz");
  table->Post();
  EXPECT_EQ(table->currentRow(), kRows - 1);
  EXPECT_EQ(table->recordCount(), kRows);
  EXPECT_EQ(table->value(kRows - 2, 0).toString(), nameAt(kRows - 1));
  EXPECT_EQ(table->value(600, 0).toString(), nameAt(601));

  // Everything read afresh agrees with what the table kept up to date.
  QStringList kept;
  for (qint64 row = 0; row < table->recordCount(); ++row) kept << table->value(row, 0).toString();
  table->refresh();
  EXPECT_EQ(testsupport::column(*table), kept);
}

// Random edits, jumps and filters on a view larger than the cache: after
// each, the view equals the store read afresh, the count kept up to date is
// the true one, and a model following the signals agrees. `windowRows`, when
// given, is the table's read size (else the table's own).
void WindowTest::randomRun(int windowRows) {
  struct Filter {
    QString expression;
    QString value;
    bool prefix;
  };
  const Filter filters[] = {{"", "", false},
                            {"name = 'n00*'", "n00", true},
                            {"name = 'x*'", "x", true},
                            {"name = 'n01111'", "n01111", false}};
  const auto bound = boundTable();
  dataset::Table& table = *bound;
  if (windowRows) table.setWindowRows(windowRows);
  ViewMirror mirror(table);
  table.open();
  const Filter* filter = &filters[0];
  QRandomGenerator random(7);
  int added = 0;
  auto newName = [&] { return (random.bounded(2) ? "x" : "n00") + QString::number(++added); };
  for (int step = 0; step < 150; ++step) {
    const qint64 count = table.recordCount();
    const qint64 somewhere = count ? random.bounded(count) : 0;
    QString what;
    switch (random.bounded(8)) {
      case 0:
        what = "insert and post";
        table.setCurrentRow(somewhere);
        table.Insert();
        table.FieldByName("name").setAsString(newName());
        table.Post();
        break;
      case 1:
        what = "delete";
        if (count == 0) break;
        table.setCurrentRow(somewhere);
        table.Delete();
        break;
      case 2:
        what = "edit and post";
        if (count == 0) break;
        table.setCurrentRow(somewhere);
        table.edit();
        table.FieldByName("name").setAsString(newName());
        table.Post();
        break;
      case 3:
        what = "insert, then move away";
        table.setCurrentRow(somewhere);
        table.Insert();
        if (random.bounded(2)) table.FieldByName("name").setAsString(newName());
        table.moveBy(qint64(random.bounded(7)) - 3);
        break;
      case 4:
        what = "filter";
        filter = &filters[random.bounded(int(std::size(filters)))];
        table.setFilter(filter->expression);
        table.setFiltered(true);
        break;
      case 5:
        what = "last";
        table.last();
        break;
      case 6:
        what = "read a few rows far away";
        for (int i = 0; i < 5; ++i) table.value(random.bounded(count + 1), 0);
        break;
      default:
        what = "append and post";
        table.append();
        table.FieldByName("name").setAsString(newName());
        table.Post();
        break;
    }
    QStringList expected;
    for (const QStringList& row : storedRows()) {
      const QString& name = row.first();
      if (filter->expression.isEmpty() || (filter->prefix ? name.startsWith(filter->value) : name == filter->value))
        expected << name;
    }
    ASSERT_EQ(table.recordCount(), expected.size()) << step << ": " << what.toStdString();
    ASSERT_EQ(mirror.names(), expected) << step << ": " << what.toStdString();
    ASSERT_EQ(testsupport::column(table), expected) << step << ": " << what.toStdString();
    if (!expected.isEmpty()) {
      ASSERT_EQ(table.FieldByName("name").AsString(), expected.at(table.currentRow()));
    }
  }
}

TEST_P(WindowTest, ARandomRunKeepsTheViewTrueToTheStore) { randomRun(); }

// The fewest rows a table reads at a time: every read is short of a screen
// and most rows come from the store in several pieces.
TEST_P(WindowTest, ARandomRunWithTheSmallestWindowKeepsTheViewTrueToTheStore) {
  dataset::Table table;
  table.setWindowRows(1);
  ASSERT_EQ(table.windowRows(), 8);
  randomRun(table.windowRows());
}

STORE_TEST_SUITE(WindowTest);

}  // namespace
