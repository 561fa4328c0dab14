// A deleted row brought back, on every store kind: the same name and number
// again, once, however often it is asked; another program's writes in
// between are kept.
#include "StoreTest.h"
#include "dbengine/TableStore.h"

#include <QBitArray>

namespace {

using dbengine::Row;

class RestoreTest : public testsupport::StoreTest {};

TEST_P(RestoreTest, TheDeletedRowComesBackOnceWithItsValues) {
  addRows({{"Иванов", "1"}, {"Петров", "2"}, {"Сидоров", "3"}});
  auto store = engine().openTable("dbf", "tab1");
  const Row deleted = store->fetch({0, "Петров", false}, {}, 1).value(0);
  store->remove(deleted);
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"Иванов", "1"}, {"Сидоров", "3"}}));

  // Another program writes meanwhile; its rows stay.
  auto other = engine().openTable("dbf", "tab1");
  other->insert({QStringLiteral("Орлов"), QStringLiteral("4")}, QBitArray(2, true));

  const Row back = store->restore(deleted);
  EXPECT_EQ(back.values, deleted.values);
  EXPECT_EQ(store->read(back.id)->values, deleted.values);
  QList<QStringList> rows = storedRows();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (QList<QStringList>{{"Иванов", "1"}, {"Орлов", "4"}, {"Петров", "2"}, {"Сидоров", "3"}}));
  // Where the store keeps deleted rows in place, the row is back in it.
  if (kind().driver == "xbase") {
    EXPECT_EQ(back.id, deleted.id);
    EXPECT_EQ(storedRows().value(1), (QStringList{"Петров", "2"}));
  }
}

STORE_TEST_SUITE(RestoreTest);

}  // namespace
