// The three commands on a real contact table, through the texts of the
// window's input boxes.
#include "ContactsTest.h"
#include "dataset/Table.h"
#include "dbengine/Error.h"
#include "phonebook/Commands.h"
#include "phonebook/ContactTable.h"

using phonebook::addContact;
using phonebook::deleteContact;
using phonebook::searchContacts;
using testsupport::column;

namespace {

// Wraps the successful Add that many of these tests need. Tests that expect a refusal call
// addContact directly instead, because they must look at the input texts afterwards.
class CommandsTest : public ContactsTest {
 protected:
  // Takes the texts by value because addContact empties the strings it is given. The caller's own
  // strings and the const case tables stay intact, and the copies show that a successful Add
  // cleared both inputs.
  void add(dataset::Table& table, QString name, QString phone) {
    addContact(table, name, phone);
    EXPECT_TRUE(name.isEmpty());
    EXPECT_TRUE(phone.isEmpty());
  }
};

TEST_P(CommandsTest, BindingOpensTheContactTableUnfiltered) {
  addRows({{"a", "1"}});
  const auto table = contacts();
  EXPECT_EQ(table->DatabaseName(), "dbf");
  EXPECT_EQ(table->TableName(), "tab1");
  EXPECT_EQ(table->Filter(), "");
  EXPECT_FALSE(table->Filtered());
  EXPECT_EQ(column(*table), QStringList{"a"});
}

// Only the ends are trimmed: the two spaces inside "Петров  Пётр" survive. Blank inputs still
// store a row of two empty texts, and a repeated contact becomes a second row.
TEST_P(CommandsTest, AddStoresTrimmedTextsAndEmptiesTheInputs) {
  struct Case {
    QString name, phone, storedName, storedPhone;
  };
  const Case cases[] = {
      {"Иванов Иван Иванович", "123-45-67", "Иванов Иван Иванович", "123-45-67"},
      {"  Петров  Пётр \t", "\t+7 (999) 000 ", "Петров  Пётр", "+7 (999) 000"},
      {"", "", "", ""},
      {"   ", " \t\r\n", "", ""},
      {"Иванов Иван Иванович", "123-45-67", "Иванов Иван Иванович", "123-45-67"},  // repeated: stored again
  };
  const auto table = contacts();
  QList<QStringList> expected;
  for (const Case& c : cases) {
    add(*table, c.name, c.phone);
    EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
    // The row just added must be the current one, since the field is read without moving the
    // cursor.
    EXPECT_EQ(table->FieldByName("name").AsString(), c.storedName);
    expected << QStringList{c.storedName, c.storedPhone};
  }
  EXPECT_EQ(storedRows(), expected);
  EXPECT_EQ(table->recordCount(), expected.size());
}

// The edited row has to reach the store before the new one is inserted, otherwise the typed
// "edited" would be lost.
TEST_P(CommandsTest, AddPostsAPendingEditFirst) {
  addRows({{"a", "1"}});
  const auto table = contacts();
  table->edit();
  table->FieldByName("tel").setAsString("edited");
  add(*table, "b", "2");
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"a", "edited"}, {"b", "2"}}));
}

TEST_P(CommandsTest, RefusedAddKeepsTheInputsAndThePendingRow) {
  // When createTable returns false the test ends here with nothing checked.
  if (!createTable("strict", {{"NAME", 0, "NOT NULL"}, {"TEL", 0, "UNIQUE"}})) return;
  addRows({{"a", "1"}}, "strict");
  const auto table = contacts("strict");
  QString name = " b ", phone = " 1 ";
  EXPECT_THROW(addContact(*table, name, phone), dbengine::EngineError);
  EXPECT_EQ(name, " b ");
  EXPECT_EQ(phone, " 1 ");
  // The refused row stays open and holds the trimmed "b" and "1", while the inputs keep their
  // spaces. The store still has only the first contact.
  EXPECT_EQ(table->state(), dataset::Table::State::Inserting);
  EXPECT_EQ(table->FieldByName("name").AsString(), "b");
  EXPECT_EQ(table->FieldByName("tel").AsString(), "1");
  EXPECT_EQ(storedRows("strict"), (QList<QStringList>{{"a", "1"}}));

  // The next Add posts nothing new for the refused row: it is refused again.
  EXPECT_THROW(addContact(*table, name, phone), dbengine::EngineError);
  phone = "2";
  // The user fixes the phone in the grid's pending row and adds another.
  table->FieldByName("tel").setAsString("3");
  // The pending row now reads b/3 and the inputs b/2, so they are two contacts: the pending one is
  // posted first, then the new one, which gives the order 3, 2.
  add(*table, name, phone);
  EXPECT_EQ(storedRows("strict"), (QList<QStringList>{{"a", "1"}, {"b", "3"}, {"b", "2"}}));
}

// The user corrects the boxes after a refused Add and adds again: the row
// that Add left pending takes the corrected texts, and only the corrected
// contact is stored (the refused one was stored too, on a server, and on a
// .dbf file every later Add failed on the character no longer typed). A
// pending row that is not that Add's, or that the grid changed since, is
// completed first, as always.
TEST_P(CommandsTest, ACorrectedAddStoresOnlyTheCorrectedContact) {
  // The refused name holds a character no 8-bit code page has; a store that
  // holds every character refuses it by a check.
  QString table = QStringLiteral("tab1");
  if (kind().anyCharacter) {
    table = QStringLiteral("checked");
    if (!createTable(table, {{"NAME", 0, "CHECK (NAME NOT LIKE '%中%')"}, {"TEL"}})) return;
  }
  const auto t = contacts(table);
  phonebook::UnfinishedAdd unfinished;
  QString name = QStringLiteral("Ли 中"), phone = QStringLiteral("1");
  EXPECT_THROW(addContact(*t, name, phone, &unfinished), dbengine::EngineError);
  EXPECT_THROW(addContact(*t, name, phone, &unfinished), dbengine::EngineError);
  name = QStringLiteral(" Ли Мин ");
  addContact(*t, name, phone, &unfinished);
  EXPECT_TRUE(name.isEmpty());
  EXPECT_EQ(t->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(storedRows(table), (QList<QStringList>{{"Ли Мин", "1"}}));

  // Refused again, then the pending row corrected in the grid: that row is
  // the user's now, and is posted before the boxes' contact.
  name = QStringLiteral("中"), phone = QStringLiteral("2");
  EXPECT_THROW(addContact(*t, name, phone, &unfinished), dbengine::EngineError);
  t->FieldByName("name").setAsString("Ван");
  name = QStringLiteral("Ли");
  addContact(*t, name, phone, &unfinished);
  EXPECT_EQ(storedRows(table), (QList<QStringList>{{"Ли Мин", "1"}, {"Ван", "2"}, {"Ли", "2"}}));

  // A row the grid began is no Add's.
  name = QStringLiteral("中"), phone = QStringLiteral("3");
  EXPECT_THROW(addContact(*t, name, phone, &unfinished), dbengine::EngineError);
  t->cancel();
  t->Insert();
  t->FieldByName("name").setAsString("中");
  t->FieldByName("tel").setAsString("3");
  name = QStringLiteral("Ли");
  EXPECT_THROW(addContact(*t, name, phone, &unfinished), dbengine::EngineError);
  EXPECT_EQ(t->FieldByName("name").AsString(), QStringLiteral("中"));
  EXPECT_EQ(storedRows(table).size(), 3);
}

// A table without one of the fields refuses the Add before anything
// changes: no half contact is left pending for a later action to store.
TEST_P(CommandsTest, AddToATableWithoutAFieldChangesNothing) {
  if (!createTable("no_tel", {{"NAME"}, {"PHONE"}})) return;
  const auto table = contacts("no_tel");
  QString name = "NewGuy", phone = "1";
  try {
    addContact(*table, name, phone);
    ADD_FAILURE() << "no error";
  } catch (const dbengine::DatabaseError& error) {
    EXPECT_EQ(error.message(), "Table1: Field 'tel' not found");
  }
  EXPECT_EQ(name, "NewGuy");
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
  EXPECT_EQ(table->recordCount(), 0);
  // A search is a later action that could post a row left pending, so both run before the store is
  // checked for being empty.
  searchContacts(*table, "x");
  searchContacts(*table, "");
  EXPECT_TRUE(storedRows("no_tel").isEmpty());
}

// An Add refused by the store leaves its row pending; once the store takes
// it, the same Add again stores the contact once.
TEST_P(CommandsTest, ARetriedAddStoresTheContactOnce) {
  if (!createTable("unique_tel", {{"NAME"}, {"TEL", 0, "UNIQUE"}})) return;
  addRows({{"old", "1"}}, "unique_tel");
  const auto table = contacts("unique_tel");
  QString name = " new ", phone = "1";
  EXPECT_THROW(addContact(*table, name, phone), dbengine::EngineError);
  // A second table on the same stored data deletes "old", the row it opens on, which frees the
  // phone "1" while the first table still holds its refused row.
  const auto other = contacts("unique_tel");
  deleteContact(*other);
  // The trimmed inputs equal the pending row, new/1, so posting that row completes this Add and no
  // second row follows.
  add(*table, name, phone);
  EXPECT_EQ(storedRows("unique_tel"), (QList<QStringList>{{"new", "1"}}));
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
}

TEST_P(CommandsTest, DeleteRemovesTheCurrentContactOrDropsTheNewRow) {
  addRows({{"a", "1"}, {"b", "2"}});
  const auto table = contacts();
  // With a new row open, the first delete only discards it and both contacts stay stored. The next
  // two remove "a" and then "b", and the fourth meets an empty table.
  table->Insert();
  deleteContact(*table);
  EXPECT_EQ(storedRows().size(), 2);
  deleteContact(*table);
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"b", "2"}}));
  deleteContact(*table);
  try {
    deleteContact(*table);
    ADD_FAILURE() << "no error";
  } catch (const dbengine::DatabaseError& error) {
    EXPECT_EQ(error.message(), "Table1: Cannot perform this operation on an empty dataset");
  }
  EXPECT_EQ(table->state(), dataset::Table::State::Browsing);
}

// Matching is case-sensitive and covers the whole name unless the text ends in a star after other
// characters: "Ив*" finds two names, "O'" finds none, and a lone "*" finds the contact named "*".
TEST_P(CommandsTest, SearchNarrowsToANameOrAPrefixAndBlankWidensAgain) {
  addRows({{"Иванов", "1"}, {"Иванова", "2"}, {"иванов", "3"}, {"Петров", "4"}, {"O'Brien", "5"}, {"*", "6"}});
  const auto table = contacts();
  struct Case {
    QString search;
    QStringList visible;
  };
  const Case cases[] = {
      {"Иванов", {"Иванов"}},
      {"Петров", {"Петров"}},  // replaces the previous filter
      {"  Ив*\t", {"Иванов", "Иванова"}},
      {"O'Brien", {"O'Brien"}},
      {"O'", {}},
      {"*", {"*"}},
      {"   ", {"Иванов", "Иванова", "иванов", "Петров", "O'Brien", "*"}},
      {"", {"Иванов", "Иванова", "иванов", "Петров", "O'Brien", "*"}},
  };
  for (const Case& c : cases) {
    // Moving to the last row first makes the row check below meaningful: the search itself has to
    // bring the cursor back to row 0, or to -1 when nothing matches.
    table->last();
    searchContacts(*table, c.search);
    EXPECT_EQ(column(*table), c.visible) << c.search.toStdString();
    EXPECT_EQ(table->currentRow(), c.visible.isEmpty() ? -1 : 0);
  }
  // A blank search leaves the expression of the last one.
  EXPECT_FALSE(table->Filtered());
  EXPECT_EQ(table->Filter(), "name = '*'");
}

TEST_P(CommandsTest, TheFilterStaysInForceAcrossAddAndDelete) {
  addRows({{"Иванов", "1"}, {"Петров", "2"}});
  const auto table = contacts();
  searchContacts(*table, "Ив*");
  add(*table, "Ивлев", "3");
  // This name does not fit "Ив*", so it is stored but stays out of the visible rows.
  add(*table, "Сидоров", "4");
  EXPECT_EQ(column(*table), (QStringList{"Иванов", "Ивлев"}));
  table->first();
  deleteContact(*table);
  EXPECT_EQ(column(*table), QStringList{"Ивлев"});
  EXPECT_TRUE(table->Filtered());
  // Two rows to start with, two added and one deleted leave three, counting those the filter
  // hides.
  EXPECT_EQ(storedRows().size(), 3);
}

TEST(NameFilterExpression, QuotesTheValueAndDoublesItsQuotes) {
  EXPECT_EQ(phonebook::nameFilterExpression("Иванов"), "name = 'Иванов'");
  EXPECT_EQ(phonebook::nameFilterExpression("O'Brien"), "name = 'O''Brien'");
  // Two quotes double to four, and the enclosing pair makes six.
  EXPECT_EQ(phonebook::nameFilterExpression("''"), "name = ''''''");
  // Text that looks like QString::arg placeholders must come through unchanged.
  EXPECT_EQ(phonebook::nameFilterExpression("%1 %2"), "name = '%1 %2'");
}

STORE_TEST_SUITE(CommandsTest);

}  // namespace
