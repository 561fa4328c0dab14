// The table's signals, as a grid's model consumes them: a mirror of the view
// kept only from the signals must match the table after every operation, and
// every position signalled must be valid for RecordCount() at that moment.
#include "StoreTest.h"
#include "dataset/TTable.h"

#include <QSignalSpy>

using testsupport::column;

namespace {

class SignalsTest : public testsupport::StoreTest {};

// Follows the table's signals like a model does and checks each one.
class Mirror {
 public:
  explicit Mirror(TTable& table) : table_(table) {
    QObject::connect(&table, &TTable::viewReset, [this] { names_ = read(0, table_.RecordCount()); });
    QObject::connect(&table, &TTable::rowsInserted, [this](qint64 first, qint64 count) {
      EXPECT_GE(first, 0);
      EXPECT_LE(first, names_.size());
      const QStringList added = read(first, count);
      for (qint64 i = 0; i < count; ++i) names_.insert(first + i, added[i]);
      EXPECT_EQ(names_.size(), table_.RecordCount()) << "rowsInserted(" << first << ")";
    });
    QObject::connect(&table, &TTable::rowsRemoved, [this](qint64 first, qint64 count) {
      EXPECT_GE(first, 0);
      EXPECT_LE(first + count, names_.size());
      names_.remove(first, count);
      EXPECT_EQ(names_.size(), table_.RecordCount()) << "rowsRemoved(" << first << ")";
    });
    QObject::connect(&table, &TTable::rowChanged, [this](qint64 row) {
      ASSERT_GE(row, 0);
      ASSERT_LT(row, names_.size());
      names_[row] = read(row, 1).first();
    });
    QObject::connect(&table, &TTable::currentChanged, [this](qint64, qint64 current) {
      EXPECT_EQ(current, table_.RecNo());
      EXPECT_LT(current, table_.RecordCount());
      EXPECT_EQ(current < 0, table_.RecordCount() == 0);
    });
    QObject::connect(&table, &TTable::recordCountChanged,
                     [this](qint64 count) { EXPECT_EQ(count, table_.RecordCount()); });
  }

  const QStringList& names() const { return names_; }

 private:
  QStringList read(qint64 first, qint64 count) {
    QStringList names;
    for (qint64 row = first; row < first + count; ++row) names << table_.Value(row, 0).toString();
    return names;
  }

  TTable& table_;
  QStringList names_;
};

TEST_P(SignalsTest, AMirrorFollowingTheSignalsMatchesTheViewAfterEveryOperation) {
  addNumberedRows(120);
  TTable table;
  table.setObjectName("Table1");
  table.setDatabaseName("dbf");
  table.setTableName("tab1");
  Mirror mirror(table);
  table.Open();

  auto name = [&](const QString& text) { table.FieldByName("name").setAsString(text); };
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"insert in the middle", [&] { table.setRecNo(60); table.Insert(); }},
      {"set a value", [&] { name("new1"); }},
      {"post it to the end", [&] { table.Post(); }},
      {"insert and cancel", [&] { table.setRecNo(3); table.Insert(); name("x"); table.Cancel(); }},
      {"append and post", [&] { table.Append(); name("new2"); table.Post(); }},
      {"insert, move away unmodified", [&] { table.setRecNo(10); table.Insert(); table.Next(); }},
      {"edit and post", [&] { table.setRecNo(7); table.Edit(); name("edited"); table.Post(); }},
      {"delete in the middle", [&] { table.setRecNo(50); table.Delete(); }},
      {"delete the last", [&] { table.Last(); table.Delete(); }},
      {"delete while inserting", [&] { table.setRecNo(5); table.Insert(); name("y"); table.Delete(); }},
      {"filter on", [&] { table.setFilter("name = 'n0001*'"); table.setFiltered(true); }},
      {"post a row outside the filter", [&] { table.Insert(); name("outside"); table.Post(); }},
      {"post a row inside the filter", [&] { table.Insert(); name("n0001x"); table.Post(); }},
      {"edit a row out of the filter", [&] { table.First(); table.Edit(); name("gone"); table.Post(); }},
      {"filter off", [&] { table.setFiltered(false); }},
      {"refresh", [&] { table.Last(); table.Refresh(); }},
      {"filter to nothing, insert, cancel", [&] {
         table.setFilter("name = 'none'");
         table.setFiltered(true);
         table.Insert();
         table.Cancel();
       }},
      {"close", [&] { table.Close(); }},
  };
  for (const auto& [what, step] : steps) {
    step();
    EXPECT_EQ(mirror.names(), table.Active() ? column(table) : QStringList()) << what;
  }
}

TEST_P(SignalsTest, InsertAndPostSignalRowsStateAndCurrentInOrder) {
  addRows({{"a", "1"}, {"b", "2"}});
  const auto table = openTable();
  table->RecordCount();  // as a grid would, before any change
  QStringList log;
  QObject::connect(table.get(), &TTable::rowsInserted,
                   [&](qint64 first, qint64 count) { log << QString("inserted %1+%2").arg(first).arg(count); });
  QObject::connect(table.get(), &TTable::rowsRemoved,
                   [&](qint64 first, qint64 count) { log << QString("removed %1+%2").arg(first).arg(count); });
  QObject::connect(table.get(), &TTable::rowChanged, [&](qint64 row) { log << QString("changed %1").arg(row); });
  QObject::connect(table.get(), &TTable::currentChanged,
                   [&](qint64 from, qint64 to) { log << QString("current %1>%2").arg(from).arg(to); });
  QObject::connect(table.get(), &TTable::recordCountChanged, [&](qint64 count) { log << QString("count %1").arg(count); });
  QSignalSpy states(table.get(), &TTable::stateChanged);

  table->Insert();
  table->FieldByName("name").setAsString("c");
  table->Post();
  EXPECT_EQ(log, (QStringList{"inserted 0+1", "count 3", "current 0>0", "changed 0", "removed 0+1", "inserted 2+1",
                              "current 0>2"}));
  ASSERT_EQ(states.count(), 2);
  EXPECT_EQ(states[0][0].value<TDataSetState>(), TDataSetState::dsInsert);
  EXPECT_EQ(states[1][0].value<TDataSetState>(), TDataSetState::dsBrowse);
}

STORE_TEST_SUITE(SignalsTest);

}  // namespace
