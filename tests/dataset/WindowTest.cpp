// A view larger than a window: rows read on demand from any starting point
// come out right, and posts and deletes keep positions and the count without
// reading the view again.
#include "StoreTest.h"
#include "dataset/TTable.h"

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
};

TEST_P(WindowTest, OpeningReadsOneWindowAndLeavesTheCountToBeAsked) {
  const auto table = openTable();
  EXPECT_FALSE(table->RecordCountKnown());
  EXPECT_EQ(table->FieldByName("name").AsString(), nameAt(0));
  EXPECT_EQ(table->RecordCount(), kRows);
  EXPECT_TRUE(table->RecordCountKnown());
}

TEST_P(WindowTest, ASmallViewKnowsItsCountFromTheFirstWindow) {
  const auto table = openTable();
  table->setFilter("name = 'n0000*'");
  table->setFiltered(true);
  EXPECT_TRUE(table->RecordCountKnown());
  EXPECT_EQ(table->RecordCount(), 10);
}

TEST_P(WindowTest, RowsReadInAnyOrderAreTheRowsAtThosePositions) {
  const auto table = openTable();
  const int name = table->FieldByName("name").Index();
  // Jumps to the middle, scrolling both ways, the end and back.
  QList<qint64> order;
  for (qint64 row = 700; row < 760; ++row) order << row;
  for (qint64 row = 699; row > 640; --row) order << row;
  for (qint64 row = kRows - 1; row > kRows - 80; --row) order << row;
  for (qint64 row = 0; row < 10; ++row) order << row;
  QRandomGenerator random(42);
  for (int i = 0; i < 300; ++i) order << random.bounded(kRows);
  for (const qint64 row : order) ASSERT_EQ(table->Value(row, name).toString(), nameAt(int(row))) << row;
  EXPECT_TRUE(table->Value(kRows, name).isNull());
}

TEST_P(WindowTest, PostsAndDeletesKeepPositionsAndTheCount) {
  const auto table = openTable();
  table->Last();
  EXPECT_EQ(table->RecNo(), kRows - 1);
  EXPECT_EQ(table->FieldByName("name").AsString(), nameAt(kRows - 1));

  table->setRecNo(600);
  table->Delete();
  EXPECT_EQ(table->RecordCount(), kRows - 1);
  EXPECT_EQ(table->FieldByName("name").AsString(), nameAt(601));
  EXPECT_EQ(table->Value(599, 0).toString(), nameAt(599));

  table->Insert();
  table->FieldByName("name").setAsString("zz");
  table->Post();
  EXPECT_EQ(table->RecNo(), kRows - 1);
  EXPECT_EQ(table->RecordCount(), kRows);
  EXPECT_EQ(table->Value(kRows - 2, 0).toString(), nameAt(kRows - 1));
  EXPECT_EQ(table->Value(600, 0).toString(), nameAt(601));

  // Everything read afresh agrees with what the table kept up to date.
  QStringList kept;
  for (qint64 row = 0; row < table->RecordCount(); ++row) kept << table->Value(row, 0).toString();
  table->Refresh();
  EXPECT_EQ(testsupport::column(*table), kept);
}

STORE_TEST_SUITE(WindowTest);

}  // namespace
