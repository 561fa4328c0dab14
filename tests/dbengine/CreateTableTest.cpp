// The engine's create-table on every kind of store: a table is made as its
// description says, once, and a description the engine cannot honour is
// refused before any store is touched.
#include "StoreTest.h"

#include "dbengine/Error.h"

#include <QBitArray>

namespace {

using dbengine::EngineError;
using dbengine::FieldDesc;
using dbengine::TableDescription;

// Creates tables through the engine under one alias, then opens them as stores to see what was
// really made. One test makes tables, asks for the same one again, and writes and counts rows in
// it; the other runs through faulty descriptions and expects an EngineError and no table left
// behind.
class CreateTableTest : public testsupport::StoreTest {
 protected:
  std::unique_ptr<dbengine::TableStore> open(const QString& table) { return engine().openTable("dbf", table); }
};

TEST_P(CreateTableTest, MakesTheFieldsOfTheDescriptionOnce) {
  const TableDescription places{{{"CITY", 30, true}, {"ZIP", 6, true}, {"NOTE", 200, true}}, "ZIP"};
  ASSERT_TRUE(engine().createTable("dbf", "places", places));
  // The name in another case is the same table, and asking for it again returns false instead of
  // throwing.
  EXPECT_FALSE(engine().createTable("dbf", "PLACES", places));
  // A description without a search field makes a table all the same.
  EXPECT_TRUE(engine().createTable("dbf", "plain", {{{"WORD", 10, true}}, {}}));

  auto store = open("places");
  ASSERT_EQ(store->fields().size(), 3);
  for (int i = 0; i < 3; ++i) {
    // Names are compared in upper case, so a store may keep them in another case.
    EXPECT_EQ(store->fields()[i].name.toUpper(), places.fields[i].name);
    EXPECT_EQ(store->fields()[i].width, places.fields[i].width);
    EXPECT_TRUE(store->fields()[i].text);
  }
  QBitArray all(3, true);
  // The note fills its field to the full width of 200, so a store that cut it short would be
  // noticed below.
  store->insert({"Тверь", "170000", QString(200, u'x')}, all);
  store->insert({"Тула", "300000", ""}, all);
  // Field 1 is ZIP. The exact filter finds only 300000, and the prefix "1" only 170000.
  EXPECT_EQ(store->count({1, "300000", false}), 1);
  EXPECT_EQ(store->count({1, "1", true}), 1);
  // A second store object reads the row, so the value comes from the table and not from the object
  // that wrote it.
  EXPECT_EQ(open("places")->fetch({}, {}, 10).value(0).values.value(2), QString(200, u'x'));
  EXPECT_EQ(open("plain")->fields().size(), 1);
}

TEST_P(CreateTableTest, RefusesADescriptionItCannotHonourAndMakesNothing) {
  struct Case {
    TableDescription description;
    const char* message;
  };
  // A blank name counts as none, and "City" repeats "CITY", the message quoting the second
  // spelling.
  const QList<Case> cases = {
      {{{}, {}}, "at least one field"},
      {{{{"A", 5, true}, {" ", 5, true}}, {}}, "a field has no name"},
      {{{{"CITY", 5, true}, {"City", 5, true}}, {}}, "field 'City' is named twice"},
      {{{{"CITY", 5, true}, {"N", 5, false}}, {}}, "only text fields"},
      {{{{"CITY", 5, true}}, "ZIP"}, "the search field 'ZIP' is not one of the table's fields"},
  };
  for (const Case& c : cases) {
    try {
      engine().createTable("dbf", "bad", c.description);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const EngineError& e) {
      EXPECT_TRUE(e.message().contains("Alias 'dbf', table 'bad': ")) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << e.message().toStdString();
    }
    EXPECT_THROW(open("bad"), EngineError) << c.message;
  }
}

STORE_TEST_SUITE(CreateTableTest);

}  // namespace
