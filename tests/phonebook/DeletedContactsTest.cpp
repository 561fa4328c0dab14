// Deleted contacts brought back on a real contact table of every store
// kind: the newest first, each once, current again; on a .dbf file in its
// old place; another program's deletes left alone.
#include "ContactsTest.h"
#include "dataset/Table.h"
#include "phonebook/Commands.h"
#include "phonebook/DeletedContacts.h"

using phonebook::deleteContact;
using phonebook::DeletedContacts;
using testsupport::column;

namespace {

class DeletedContactsTest : public ContactsTest {};

TEST_P(DeletedContactsTest, TheNewestComesBackFirstAndBecomesCurrent) {
  const QList<QStringList> four = {{"Иванов", "1"}, {"Петров", "2"}, {"Сидоров", "3"}, {"Орлов", "4"}};
  addRows(four);
  const auto table = contacts();
  DeletedContacts deleted(*table);
  int changed = 0;
  QObject::connect(&deleted, &DeletedContacts::changed, [&] { ++changed; });
  table->setCurrentRow(1);
  deleteContact(*table);  // Петров
  table->setCurrentRow(2);
  deleteContact(*table);  // Орлов
  EXPECT_EQ(deleted.count(), 2);
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(column(*table), QStringList({"Иванов", "Сидоров"}));

  deleted.restoreLast();
  EXPECT_EQ(table->FieldByName("name").AsString(), "Орлов");
  EXPECT_EQ(table->FieldByName("tel").AsString(), "4");
  deleted.restoreLast();
  EXPECT_EQ(table->FieldByName("name").AsString(), "Петров");
  EXPECT_TRUE(deleted.isEmpty());
  EXPECT_EQ(changed, 4);
  deleted.restoreLast();  // nothing left: nothing happens
  EXPECT_EQ(table->recordCount(), 4);

  QList<QStringList> rows = storedRows();
  if (kind().driver == "xbase") {
    EXPECT_EQ(rows, four);  // each record recalled in its place
  } else {
    std::sort(rows.begin(), rows.end());
    QList<QStringList> expected = four;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
  EXPECT_EQ(column(*table).size(), 4);
}

TEST_P(DeletedContactsTest, OnlyThisTablesStoredDeletesAreKept) {
  addRows({{"Иванов", "1"}, {"Петров", "2"}});
  const auto table = contacts();
  DeletedContacts deleted(*table);
  // A new row dropped before it was stored is nothing to bring back.
  table->append();
  deleteContact(*table);
  EXPECT_TRUE(deleted.isEmpty());
  // Another program's delete is seen, and not kept.
  const auto other = contacts();
  deleteContact(*other);
  table->refresh();
  EXPECT_EQ(column(*table), QStringList{"Петров"});
  EXPECT_TRUE(deleted.isEmpty());
  // A row edited, then deleted, comes back as it was stored.
  table->edit();
  table->FieldByName("tel").setAsString("999");
  deleteContact(*table);
  ASSERT_EQ(deleted.count(), 1);
  deleted.restoreLast();
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"Петров", "2"}}));
}

// Brought back under a search that hides it, the row is stored and the
// view stays as it was.
TEST_P(DeletedContactsTest, ARowTheFilterHidesComesBackUnseen) {
  addRows({{"Иванов", "1"}, {"Петров", "2"}});
  const auto table = contacts();
  DeletedContacts deleted(*table);
  deleteContact(*table);  // Иванов
  phonebook::searchContacts(*table, "Петров");
  deleted.restoreLast();
  EXPECT_EQ(column(*table), QStringList{"Петров"});
  EXPECT_EQ(table->FieldByName("name").AsString(), "Петров");
  phonebook::searchContacts(*table, "");
  QStringList names = column(*table);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, QStringList({"Иванов", "Петров"}));
}

STORE_TEST_SUITE(DeletedContactsTest);

}  // namespace
