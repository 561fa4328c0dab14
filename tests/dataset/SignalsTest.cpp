// The table's signals, as a grid's model consumes them: a mirror of the view
// kept only from the signals must match the table after every operation, and
// every position signalled must be valid for recordCount() at that moment.
#include "StoreTest.h"
#include "ViewMirror.h"
#include "dataset/Table.h"

#include <QSignalSpy>

using testsupport::column;

namespace {

// Adds nothing to the fixture; a type of its own gives these parameterised tests their own suite
// name, which the macro at the end of the namespace takes.
class SignalsTest : public testsupport::StoreTest {};

TEST_P(SignalsTest, AMirrorFollowingTheSignalsMatchesTheViewAfterEveryOperation) {
  addNumberedRows(120);
  const auto bound = boundTable();
  dataset::Table& table = *bound;
  // Built before open(), so the mirror also hears the signals that opening sends; connected later,
  // it would start without the rows already there.
  ViewMirror mirror(table);
  table.open();

  auto name = [&](const QString& text) { table.FieldByName("name").setAsString(text); };
  // The steps share one table and run in this order, each starting from the rows, current row and
  // filter the one before left. "set a value" needs the insert begun above it, and "post it to the
  // end" needs both, so steps can't be reordered or dropped singly.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"insert in the middle",
       [&] {
         table.setCurrentRow(60);
         table.Insert();
       }},
      {"set a value", [&] { name("new1"); }},
      {"post it to the end", [&] { table.Post(); }},
      {"insert and cancel",
       [&] {
         table.setCurrentRow(3);
         table.Insert();
         name("x");
         table.cancel();
       }},
      {"append and post",
       [&] {
         table.append();
         name("new2");
         table.Post();
       }},
      {"insert, move away unmodified",
       [&] {
         table.setCurrentRow(10);
         table.Insert();
         // No field is set before the move, so this covers leaving an untouched new row, where the
         // steps around it write a name first.
         table.next();
       }},
      {"edit and post",
       [&] {
         table.setCurrentRow(7);
         table.edit();
         name("edited");
         table.Post();
       }},
      {"delete in the middle",
       [&] {
         table.setCurrentRow(50);
         table.Delete();
       }},
      {"delete the last",
       [&] {
         table.last();
         table.Delete();
       }},
      {"delete while inserting",
       [&] {
         table.setCurrentRow(5);
         table.Insert();
         name("y");
         table.Delete();
       }},
      {"filter on",
       [&] {
         // The filter stays on for the next three steps. Of the names they write, "n0001x" fits
         // the pattern, while "outside" and "gone" do not, so a row is posted into the view,
         // posted outside it and edited out of it.
         table.setFilter("name = 'n0001*'");
         table.setFiltered(true);
       }},
      {"post a row outside the filter",
       [&] {
         table.Insert();
         name("outside");
         table.Post();
       }},
      {"post a row inside the filter",
       [&] {
         table.Insert();
         name("n0001x");
         table.Post();
       }},
      {"edit a row out of the filter",
       [&] {
         table.first();
         table.edit();
         name("gone");
         table.Post();
       }},
      {"filter off", [&] { table.setFiltered(false); }},
      {"refresh",
       [&] {
         table.last();
         table.refresh();
       }},
      {"filter to nothing, insert, cancel",
       [&] {
         table.setFilter("name = 'none'");
         table.setFiltered(true);
         table.Insert();
         table.cancel();
       }},
      {"close", [&] { table.close(); }},
  };
  for (const auto& [what, step] : steps) {
    step();
    // The last step closes the table; its rows are then not read, and the mirror must be empty.
    EXPECT_EQ(mirror.names(), table.Active() ? column(table) : QStringList()) << what;
  }
}

TEST_P(SignalsTest, InsertAndPostSignalRowsStateAndCurrentInOrder) {
  addRows({{"a", "1"}, {"b", "2"}});
  const auto table = openTable();
  table->recordCount();  // as a grid would, before any change
  QStringList log;
  // The handlers write to one list, so the order between different signals is checked as well as
  // their values.
  QObject::connect(table.get(), &dataset::Table::rowsInserted,
                   [&](qint64 first, qint64 count) { log << QString("inserted %1+%2").arg(first).arg(count); });
  QObject::connect(table.get(), &dataset::Table::rowsRemoved,
                   [&](qint64 first, qint64 count) { log << QString("removed %1+%2").arg(first).arg(count); });
  QObject::connect(table.get(), &dataset::Table::rowChanged,
                   [&](qint64 row) { log << QString("changed %1").arg(row); });
  QObject::connect(table.get(), &dataset::Table::currentChanged,
                   [&](qint64 from, qint64 to) { log << QString("current %1>%2").arg(from).arg(to); });
  QObject::connect(table.get(), &dataset::Table::recordCountChanged,
                   [&](qint64 count) { log << QString("count %1").arg(count); });
  QSignalSpy states(table.get(), &dataset::Table::stateChanged);

  table->Insert();
  table->FieldByName("name").setAsString("c");
  table->Post();
  // With a and b stored, the insert makes row 0 of three. "current 0>0" is sent although the index
  // stays, since another row now stands there. Posting takes the row from 0 and puts it at 2,
  // after a and b; the total is still 3, so no second count follows.
  EXPECT_EQ(log, (QStringList{"inserted 0+1", "count 3", "current 0>0", "changed 0", "removed 0+1", "inserted 2+1",
                              "current 0>2"}));
  // Stops the test here on a wrong count, as the lines below index both entries.
  ASSERT_EQ(states.count(), 2);
  EXPECT_EQ(states[0][0].value<dataset::Table::State>(), dataset::Table::State::Inserting);
  EXPECT_EQ(states[1][0].value<dataset::Table::State>(), dataset::Table::State::Browsing);
}

// A view may read rows from its handlers: one repainting its last row while
// a posted row leaves the place where it was begun must still read what the
// store holds there, and the view must match the store afterwards.
TEST_P(SignalsTest, ReadingTheLastRowWhileAPostedRowMovesKeepsTheViewTrue) {
  addNumberedRows(120);
  const auto table = openTable();
  QStringList readLast;
  // Runs inside Post(), after the row has left its first place and before the test sees the
  // finished view.
  QObject::connect(table.get(), &dataset::Table::rowsRemoved,
                   [&](qint64, qint64) { readLast << table->value(table->recordCount() - 1, 0).toString(); });
  table->Insert();
  table->FieldByName("name").setAsString("new");
  table->Post();
  QStringList expected;
  for (const QStringList& row : storedRows()) expected << row.value(0);
  EXPECT_EQ(column(*table), expected);
  // One entry means a single removal was signalled, and its value is the last numbered row, not
  // the posted one.
  EXPECT_EQ(readLast, QStringList{"n00119"});
  table->last();
  // Already on the last row, so next() must leave the current row where it is.
  table->next();
  EXPECT_EQ(table->currentRow(), table->recordCount() - 1);
  EXPECT_EQ(table->FieldByName("name").AsString(), "new");
}

// TEST_P bodies run only for the parameters a suite instantiation supplies.
STORE_TEST_SUITE(SignalsTest);

}  // namespace
