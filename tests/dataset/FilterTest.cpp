// Filtering: the expression, the matching rules, and the order of effects
// of setting Filter and Filtered.
#include "StoreTest.h"
#include "dataset/Table.h"
#include "dbengine/Error.h"

using testsupport::column;

namespace {

// Fixture whose store holds one row per entry of names(), each with tel "t". The tests compare
// whole columns, so their expected lists follow the order in which the rows were added.
class FilterTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check rows would
    // be added to a store that was not prepared.
    if (IsSkipped()) return;
    QList<QStringList> rows;
    for (const QString& name : names()) rows << QStringList{name, "t"};
    addRows(rows);
  }

  // Near misses for the matcher: other letter case, literal asterisks, quotes, a backslash, an
  // empty name, and characters that SQL LIKE or GLOB patterns treat specially (%, _, [). A name
  // added here must also go into each expected list whose expression matches it.
  static QStringList names() {
    return {"Иванов Иван Иванович",
            "Иванова",
            "иванов",
            "Ив",
            "Ив*",
            "Петров",
            "*",
            "**",
            "a*",
            "a*b",
            "O'Brien",
            "O''Brien",
            "100%",
            "10",
            "a_b",
            "axb",
            "[x]",
            "x",
            "",
            "x\\y",
            "%"};
  }

  std::unique_ptr<dataset::Table> filtered(const QString& expression) {
    auto table = openTable();
    table->setFilter(expression);
    table->setFiltered(true);
    return table;
  }
};

// One expression and the names it must leave visible, in stored order.
struct MatchCase {
  const char* expression;
  QStringList visible;
};

// One asterisk at the end makes the rest a prefix; otherwise the whole value must be equal, case
// included. '**' is thus the prefix "*" and finds "*" and "**", while a lone '*' finds only the
// name "*". A doubled quote stands for one quote, and a blank expression filters nothing.
TEST_P(FilterTest, RowsMatchExactlyOrByPrefix) {
  const MatchCase cases[] = {
      {"name = 'Ив*'", {"Иванов Иван Иванович", "Иванова", "Ив", "Ив*"}},
      {"name = 'ив*'", {"иванов"}},
      {"name = 'Иванова'", {"Иванова"}},
      {"name = 'Иванов'", {}},
      {"name = 'иванова'", {}},
      {"name = 'Ив'", {"Ив"}},
      {"name = '*'", {"*"}},
      {"name = '**'", {"*", "**"}},
      {"name = 'a**'", {"a*", "a*b"}},
      {"name = 'a*'", {"a*", "a*b", "a_b", "axb"}},
      {"name = 'O''Brien'", {"O'Brien"}},
      {"name = 'O''''Brien'", {"O''Brien"}},
      {"name = 'O''*'", {"O'Brien", "O''Brien"}},
      {"name = '%'", {"%"}},
      {"name = '10%'", {}},
      {"name = '10*'", {"100%", "10"}},
      {"name = 'a_b'", {"a_b"}},
      {"name = 'a_*'", {"a_b"}},
      {"name = '[x]'", {"[x]"}},
      {"name = '[*'", {"[x]"}},
      {"name = 'x\\y'", {"x\\y"}},
      {"name = ''", {""}},
      {"NAME='x'", {"x"}},
      {"  Name\t=\n 'x'  ", {"x"}},
      {"", names()},
      {"   ", names()},
  };
  for (const MatchCase& c : cases) {
    const auto table = filtered(QString::fromUtf8(c.expression));
    QStringList expected = c.visible;
    EXPECT_EQ(column(*table), expected) << c.expression;
    // Checked apart from the rows, so a count that disregarded the filter fails even when the rows
    // are right.
    EXPECT_EQ(table->recordCount(), expected.size()) << c.expression;
  }
}

TEST_P(FilterTest, MalformedExpressionThrowsAndKeepsThePreviousFilter) {
  // In "name = 'x''" the last two quotes read as one escaped quote, so the string never closes.
  const char* malformed[] = {"name",        "name =",      "name = 'x",   "name = x",       "name == 'x'",
                             "= 'x'",       "'x'",         "name = 'x''", "name = 'x' 'y'", "name = 'x' and tel = 'y'",
                             "name <> 'x'", "1name = 'x'", "name = \"x\""};
  // One table serves the whole loop, so each refusal must leave it fit for the next expression.
  const auto table = filtered("name = 'x'");
  for (const char* expression : malformed) {
    try {
      table->setFilter(QString::fromUtf8(expression));
      ADD_FAILURE() << "accepted: " << expression;
    } catch (const dbengine::DatabaseError& error) {
      EXPECT_TRUE(error.message().startsWith("Table1: Invalid filter expression")) << error.message().toStdString();
    }
    EXPECT_EQ(table->Filter(), "name = 'x'");
    EXPECT_EQ(column(*table), QStringList{"x"});
  }
}

TEST_P(FilterTest, UnknownFieldIsNamedAndThePreviousFilterStays) {
  const auto table = filtered("name = 'x'");
  try {
    table->setFilter("phone = 'x'");
    ADD_FAILURE() << "accepted";
  } catch (const dbengine::DatabaseError& error) {
    EXPECT_EQ(error.message(), "Table1: Field 'phone' not found");
  }
  EXPECT_EQ(table->Filter(), "name = 'x'");
  EXPECT_EQ(column(*table), QStringList{"x"});

  // The field is looked up when the filter is set, not when it is applied, so the error comes with
  // Filtered off too.
  table->setFiltered(false);
  EXPECT_THROW(table->setFilter("phone = 'x'"), dbengine::DatabaseError);
  EXPECT_EQ(table->Filter(), "name = 'x'");
}

TEST_P(FilterTest, FilterTakesEffectOnlyWhileFiltered) {
  const auto table = openTable();
  table->setFilter("name = 'x'");
  EXPECT_EQ(table->recordCount(), names().size());
  table->setFiltered(true);
  EXPECT_EQ(column(*table), QStringList{"x"});
  table->setFilter("name = 'Ив*'");
  EXPECT_EQ(column(*table), (QStringList{"Иванов Иван Иванович", "Иванова", "Ив", "Ив*"}));
  table->setFiltered(false);
  EXPECT_EQ(table->Filter(), "name = 'Ив*'");
  EXPECT_EQ(table->recordCount(), names().size());
}

// Each step first leaves row 0, since otherwise a setter that did nothing would pass.
TEST_P(FilterTest, SettingEitherMovesToTheFirstRowEvenWhenUnchanged) {
  const auto table = openTable();
  table->setCurrentRow(5);
  table->setFiltered(false);
  EXPECT_EQ(table->currentRow(), 0);

  table->setFilter("name = 'Ив*'");
  table->setFiltered(true);
  table->last();
  table->setFiltered(true);
  EXPECT_EQ(table->currentRow(), 0);
  table->last();
  table->setFilter("name = 'Ив*'");
  EXPECT_EQ(table->currentRow(), 0);
  table->last();
  // Of the four matches "a*" was stored first, so it becomes current.
  table->setFilter("name = 'a*'");
  EXPECT_EQ(table->currentRow(), 0);
  EXPECT_EQ(table->FieldByName("name").AsString(), "a*");
}

TEST_P(FilterTest, PendingRowIsCompletedBeforeTheFilterChanges) {
  const auto table = openTable();
  table->Insert();
  table->FieldByName("name").setAsString("posted first");
  // Even a malformed expression completes the pending row before failing.
  EXPECT_THROW(table->setFilter("name ="), dbengine::DatabaseError);
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(storedRows().last().first(), "posted first");

  table->Insert();  // unmodified: dropped
  table->setFiltered(true);
  // The malformed expression was refused, so the filter is still empty and turning Filtered on
  // hides nothing: 21 names and the posted one make 22.
  EXPECT_EQ(table->recordCount(), names().size() + 1);
  EXPECT_EQ(storedRows().size(), names().size() + 1);
}

TEST_P(FilterTest, RowsThatNoLongerMatchLeaveTheFilteredView) {
  const auto table = filtered("name = 'Ив*'");
  table->Insert();
  table->FieldByName("name").setAsString("Сидоров");
  table->Post();  // stored, but not one of the visible rows
  EXPECT_EQ(column(*table), (QStringList{"Иванов Иван Иванович", "Иванова", "Ив", "Ив*"}));
  EXPECT_EQ(storedRows().last().first(), "Сидоров");

  table->Insert();
  table->FieldByName("name").setAsString("Ивлев");
  table->Post();
  EXPECT_EQ(column(*table), (QStringList{"Иванов Иван Иванович", "Иванова", "Ив", "Ив*", "Ивлев"}));
  // A posted row that matches stays current in the filtered view.
  EXPECT_EQ(table->FieldByName("name").AsString(), "Ивлев");

  table->first();
  table->edit();
  table->FieldByName("name").setAsString("Петров-Иванов");
  table->Post();
  EXPECT_EQ(column(*table), (QStringList{"Иванова", "Ив", "Ив*", "Ивлев"}));
  // The renamed row no longer starts with "Ив" and leaves the view, so row 0 is now the next
  // match, "Иванова", and the count falls from 5 to 4.
  EXPECT_EQ(table->currentRow(), 0);
  EXPECT_EQ(table->recordCount(), 4);
}

STORE_TEST_SUITE(FilterTest);

}  // namespace
