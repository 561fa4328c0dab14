// The postgres driver's table: fields, name resolution, natural order,
// windows and writes.
#include "PgCluster.h"

#include "dbengine/Driver.h"
#include "dbengine/Error.h"
#include "phonebook/ContactTable.h"

#include <QBitArray>
#include <algorithm>

namespace {

using dbengine::Direction;
using dbengine::EngineError;
using dbengine::FieldFilter;
using dbengine::Row;
using dbengine::Seek;
using pgtest::all;
using pgtest::allRows;
using pgtest::values;

class PostgresTableTest : public pgtest::PostgresTest {
 protected:
  // Gives the driver's own answer: true when the table was made, false when it was there already.
  // The extra keys go into the alias, as a schema does.
  bool createContactTable(const QMap<QString, QString>& extra = {}) {
    return dbengine::findDriver(QStringLiteral("postgres"))
        ->createTable(db().alias(extra), QStringLiteral("tab1"), phonebook::contactTableDescription());
  }
  // The first column of each row.
  static QStringList firsts(const QList<Row>& rows) {
    QStringList out;
    for (const Row& row : rows) out << row.values.value(0).toString();
    return out;
  }
};

TEST_F(PostgresTableTest, ContactTableHasNameAndTelAndAnIndexInByteOrder) {
  ASSERT_TRUE(createContactTable());
  EXPECT_FALSE(createContactTable());
  const auto store = open();
  ASSERT_EQ(store->fields().size(), 2);
  EXPECT_EQ(store->fields()[0].name, "name");
  EXPECT_EQ(store->fields()[0].width, 100);
  EXPECT_EQ(store->fields()[1].name, "tel");
  EXPECT_EQ(store->fields()[1].width, 40);
  EXPECT_TRUE(store->fields()[0].text);
  // indcollation counts from zero, so this looks at the collation of each index's leading column.
  // Exactly one index of the table may lead with a column in "C".
  EXPECT_EQ(value("SELECT count(*) FROM pg_index i WHERE i.indrelid = 'tab1'::regclass "
                  "AND i.indcollation[0] = 'pg_catalog.\"C\"'::regcollation"),
            "1");
  const Row row = store->insert(values({"Иванов Иван Иванович", "+7 495 123-45-67"}), all(2));
  EXPECT_FALSE(row.id.isNull());
  EXPECT_EQ(row.values, values({"Иванов Иван Иванович", "+7 495 123-45-67"}));
}

TEST_F(PostgresTableTest, ContactTableGoesIntoTheSchemaKey) {
  exec("CREATE SCHEMA office");
  ASSERT_TRUE(createContactTable({{"schema", "office"}}));
  // to_regclass gives NULL for a missing table where a cast to regclass would raise an error, so
  // both outcomes can be compared as the text "t".
  EXPECT_EQ(value("SELECT to_regclass('office.tab1') IS NOT NULL"), "t");
  EXPECT_EQ(value("SELECT to_regclass('public.tab1') IS NULL"), "t");
}

TEST_F(PostgresTableTest, FieldsAndWidthsComeFromTheCatalog) {
  exec(
      "CREATE TABLE tab1 (n integer PRIMARY KEY, v varchar(30), c char(7), t text, d numeric(8,2), "
      "gone text, \"Mixed Case\" varchar)");
  // A dropped column keeps its entry in the catalog, only marked as dropped. The fields must pass
  // over it, or every later field would be off by one.
  exec("ALTER TABLE tab1 DROP COLUMN gone");
  const auto store = open();
  struct Expected {
    const char* name;
    int width;
    bool text;
  };
  // Width is the declared length in characters and 0 where there is none: text, a varchar without
  // a length, and also numeric(8,2), whose figures are digits and not a width. That scale is why
  // 12.5 comes back below as 12.50.
  const Expected expected[] = {{"n", 0, false}, {"v", 30, true}, {"c", 7, true},
                               {"t", 0, true},  {"d", 0, false}, {"Mixed Case", 0, true}};
  ASSERT_EQ(store->fields().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(store->fields()[i].name, expected[i].name);
    EXPECT_EQ(store->fields()[i].width, expected[i].width);
    EXPECT_EQ(store->fields()[i].text, expected[i].text);
  }
  // Fields of other types are written and read as text.
  const Row row = store->insert(values({"5", "v", "c", "t", "12.5", "m"}), all(6));
  // A char(n) value reads without its padding.
  EXPECT_EQ(row.values, values({"5", "v", "c", "t", "12.50", "m"}));
}

TEST_F(PostgresTableTest, TableNameResolvesAsAnUnquotedNameDoes) {
  exec(
      "CREATE SCHEMA office; CREATE TABLE public.tab1 (v text); CREATE TABLE office.tab1 (v text); "
      "INSERT INTO public.tab1 VALUES ('public'); INSERT INTO office.tab1 VALUES ('office'); "
      "CREATE TABLE \"Quoted\" (v text)");
  struct Case {
    const char* table;
    QMap<QString, QString> keys;
    const char* row;
  };
  // Unquoted names fold to lower case, so TAB1 and OFFICE mean tab1 and office. The last case
  // names no schema: the connection's options put office first on the search path, and the table
  // is found there.
  const Case cases[] = {
      {"tab1", {}, "public"},
      {"TAB1", {}, "public"},
      {"tab1", {{"schema", "office"}}, "office"},
      {"tab1", {{"schema", "OFFICE"}}, "office"},
      {"tab1", {{"options", "-c search_path=office,public"}}, "office"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const auto store = open(c.table, c.keys);
    EXPECT_EQ(allRows(*store), (QList<QStringList>{{c.row}}));
  }
  // A quoted name with capitals is not what the unquoted name means.
  EXPECT_THROW(open("Quoted"), EngineError);
}

TEST_F(PostgresTableTest, MissingTableFailsNamingAliasAndTable) {
  exec("CREATE SCHEMA office; CREATE TABLE public.tab1 (v text)");
  // FAIL returns from the test at once, so the second half runs only if the first open threw.
  try {
    open("tab1", {{"schema", "office"}});
    FAIL() << "opened a table that is not there";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.message(), "Alias 'dbf', table 'tab1': no table tab1 in schema office");
  }
  try {
    open("tab2");
    FAIL() << "opened a table that is not there";
  } catch (const EngineError& error) {
    // Without a schema key the message quotes the search path that was looked through, here the
    // server's default.
    EXPECT_EQ(error.message(), "Alias 'dbf', table 'tab2': no table tab2 on the search path (\"$user\", public)");
  }
}

TEST_F(PostgresTableTest, NaturalOrderIsKeyOrderAndWindowsSeekBothWays) {
  exec("CREATE TABLE tab1 (k integer PRIMARY KEY, v text)");
  // Stored out of key order, and with keys whose text order differs.
  exec("INSERT INTO tab1 VALUES (30, 'c'), (4, 'a'), (100, 'e'), (9, 'b'), (50, 'd'), (7, 'ab')");
  const auto store = open();
  const QList<Row> every = store->fetch({}, {}, 100);
  // Compared as texts the keys would run 100, 30, 4, 50, 7, 9, so this order shows that they are
  // compared as integers, although ids are passed about as texts.
  EXPECT_EQ(firsts(every), QStringList({"4", "7", "9", "30", "50", "100"}));
  EXPECT_EQ(every[1].id, QVariant(QStringLiteral("7")));

  // `from` is exclusive and need not exist; without it the walk begins at the end the direction
  // starts from. Skip is applied after it, then the limit. Forward from 9 with skip 1 leaves 30,
  // 50, 100, drops 30 and returns 50, 100. The count heeds neither skip nor limit, so it is 3.
  struct Case {
    Direction direction;
    std::optional<QString> from;
    qint64 skip;
    int limit;
    QStringList keys;
    qint64 count;
  };
  const Case cases[] = {
      {Direction::Forward, std::nullopt, 0, 2, {"4", "7"}, 6},
      {Direction::Forward, std::nullopt, 4, 5, {"50", "100"}, 6},
      {Direction::Forward, "9", 0, 2, {"30", "50"}, 3},
      {Direction::Forward, "9", 1, 10, {"50", "100"}, 3},
      {Direction::Forward, "8", 0, 1, {"9"}, 4},  // from a key no row has (any more)
      {Direction::Backward, std::nullopt, 0, 2, {"100", "50"}, 6},
      {Direction::Backward, std::nullopt, 5, 3, {"4"}, 6},
      {Direction::Backward, "30", 0, 10, {"9", "7", "4"}, 3},
      {Direction::Backward, "30", 2, 10, {"4"}, 3},
      {Direction::Forward, "100", 0, 10, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 from %2 skip %3")
                     .arg(c.direction == Direction::Forward ? "forward" : "backward", c.from.value_or("end"))
                     .arg(c.skip)
                     .toStdString());
    Seek seek{c.direction, std::nullopt, c.skip};
    if (c.from) seek.from = QVariant(*c.from);
    EXPECT_EQ(firsts(store->fetch({}, seek, c.limit)), c.keys);
    EXPECT_EQ(store->count({}, seek), c.count);
  }
  // Field 1 is v, where 'a' (key 4) and 'ab' (key 7) match. Backward from 7 the row itself is left
  // out and only 4 remains, so filter and seek hold together.
  const FieldFilter startsWithA{1, "a", true};
  EXPECT_EQ(store->count(startsWithA), 2);
  EXPECT_EQ(firsts(store->fetch(startsWithA, {Direction::Backward, QVariant("7"), 0}, 10)), QStringList{"4"});
}

TEST_F(PostgresTableTest, KeyOfSeveralColumnsOrdersAndIdentifiesRows) {
  exec("CREATE TABLE tab1 (a integer, b text, v text, PRIMARY KEY (a, b))");
  exec("INSERT INTO tab1 VALUES (2, 'x', 'v3'), (1, 'y', 'v2'), (1, 'x', 'v1'), (3, 'a', 'v4')");
  const auto store = open();
  const QList<Row> every = store->fetch({}, {}, 10);
  ASSERT_EQ(every.size(), 4);
  // The id of a key of several columns is the list of their texts in key order. In that order the
  // rows run (1,x), (1,y), (2,x), (3,a).
  EXPECT_EQ(every[1].id, QVariant(QStringList{"1", "y"}));
  EXPECT_EQ(allRows(*store).value(3), QStringList({"3", "a", "v4"}));
  // The key must be compared as a whole, first a and then b. After (1,y) come (2,x) and (3,a),
  // though x and a both sort before y; a test of each column by itself would lose both rows.
  const Seek after{Direction::Forward, every[1].id, 0};
  EXPECT_EQ(firsts(store->fetch({}, after, 10)), QStringList({"2", "3"}));
  // Before (2,x) stand (1,x) and (1,y), the second again with the greater b.
  EXPECT_EQ(store->count({}, {Direction::Backward, every[2].id, 0}), 2);
  // The bits tell which fields to write. The empty texts given for a and b must be passed over, or
  // the update would try to put '' into an integer key.
  QBitArray onlyV(3);
  onlyV.setBit(2);
  const Row changed = store->update(every[1], values({"", "", "new"}), onlyV);
  EXPECT_EQ(changed.values, values({"1", "y", "new"}));
  store->remove(every[0]);
  EXPECT_FALSE(store->read(every[0].id));
  EXPECT_EQ(store->read(every[1].id)->values, changed.values);
}

TEST_F(PostgresTableTest, WritesReturnTheStoredRowAndLeaveUnassignedFieldsAlone) {
  exec(
      "CREATE TABLE tab1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
      "name varchar(100), tel varchar(40) DEFAULT 'none', note text)");
  const auto store = open();
  ASSERT_EQ(store->fields().size(), 3);  // the identity key is the row's number, no field
  QBitArray nameOnly(3);
  nameOnly.setBit(0);
  // A field without its bit must be left out of the statement altogether: sent as NULL, it would
  // override the default 'none', and sent as given, it would store "ignored".
  const Row added = store->insert(values({"Ann", "ignored", "ignored"}), nameOnly);
  EXPECT_EQ(added.values, QList<QVariant>({"Ann", "none", QVariant()}));
  QBitArray noteOnly(3);
  noteOnly.setBit(2);
  const Row edited = store->update(added, values({"ignored", "ignored", "friend"}), noteOnly);
  EXPECT_EQ(edited.id, added.id);
  // The edit leaves the key alone, so the id stays the same while the version moves on.
  EXPECT_NE(edited.version, added.version);
  EXPECT_EQ(edited.values, QList<QVariant>({"Ann", "none", "friend"}));
  EXPECT_EQ(store->read(added.id)->values, edited.values);
  // Nothing assigned: nothing written, the row as it is comes back.
  EXPECT_EQ(store->update(edited, values({"", "", ""}), QBitArray(3)).values, edited.values);
  // With no bit set there is no column to name, yet a row must be made: tel takes its default, the
  // others NULL, and the identity its next number.
  const Row blank = store->insert({QVariant(), QVariant(), QVariant()}, QBitArray(3));
  EXPECT_EQ(blank.values, QList<QVariant>({QVariant(), "none", QVariant()}));
  store->remove(edited);
  EXPECT_FALSE(store->read(edited.id));
  // The row left over is the blank one; Ann's was removed just before.
  EXPECT_EQ(store->count({}), 1);
}

TEST_F(PostgresTableTest, TextsAreStoredExactlyOrRefusedWhole) {
  exec("CREATE TABLE tab1 (k serial PRIMARY KEY, v text)");
  const auto store = open();
  QBitArray valueOnly(2);
  valueOnly.setBit(1);
  // The texts probe quotes and backslashes, the characters that mean something in a pattern,
  // control characters, letters outside the BMP that take two UTF-16 units, a size far beyond one
  // page, and an empty text that must not turn into NULL.
  const QString texts[] = {
      "O'Brien \"Jr\" \\ back",
      "100% _under_ [x] *",
      "tab\there\x01\x1f end",
      QString::fromUtf8("😀 𝄞 beyond the BMP"),
      QString(100000, QChar(u'Я')) + "end",
      "",
  };
  for (const QString& text : texts) {
    const Row row = store->insert({QVariant(), text}, valueOnly);
    EXPECT_EQ(store->read(row.id)->values.value(1).toString(), text);
    // All the texts differ, so an exact filter must count one row each time. A pattern character
    // taken as such, or a cut value, would show here.
    EXPECT_EQ(store->count({1, text, false}), 1) << text.left(40).toStdString();
  }
  const qint64 before = store->count({});
  // PostgreSQL keeps no zero character in a text, and half a surrogate pair has no UTF-8 form.
  // Either must be refused outright and not stored cut short or with a replacement character.
  const QString refused[] = {QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"),
                             QStringLiteral("lone ") + QChar(0xD800)};
  for (const QString& text : refused) {
    try {
      store->insert({QVariant(), text}, valueOnly);
      ADD_FAILURE() << "stored a text PostgreSQL cannot hold";
    } catch (const EngineError& error) {
      EXPECT_TRUE(error.message().contains("cannot store")) << error.message().toStdString();
    }
    // Searching for such a text is no error: no row can hold it, so the count is zero.
    EXPECT_EQ(store->count({1, text, false}), 0);
  }
  EXPECT_EQ(store->count({}), before);
}

TEST_F(PostgresTableTest, ServerRefusalCarriesTheServersText) {
  exec("CREATE TABLE tab1 (k serial PRIMARY KEY, v varchar(3) CHECK (v <> 'bad'))");
  const auto store = open();
  QBitArray valueOnly(2);
  valueOnly.setBit(1);
  struct Case {
    const char* value;
    const char* text;
  };
  // A BEFORE INSERT trigger that returns NULL makes the server drop the row without any error. The
  // driver can notice it only by getting no row back, and must then report a failure of its own.
  exec(
      "CREATE FUNCTION drop_it() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN IF NEW.v = 'dro' THEN RETURN NULL; END IF; RETURN NEW; END$$; "
      "CREATE TRIGGER drop_it BEFORE INSERT ON tab1 FOR EACH ROW EXECUTE FUNCTION drop_it()");
  // 'bad' and 'dro' are three characters long and fit varchar(3), so they get as far as the check
  // and the trigger; 'toolong' is stopped by the length.
  const Case cases[] = {{"toolong", "value too long for type character varying(3)"},
                        {"bad", "violates check constraint"},
                        {"dro", "the server stored no row"}};
  for (const Case& c : cases) {
    try {
      store->insert({QVariant(), QString(c.value)}, valueOnly);
      ADD_FAILURE() << "the server took " << c.value;
    } catch (const EngineError& error) {
      EXPECT_TRUE(error.message().startsWith("Alias 'dbf', table 'tab1': ")) << error.message().toStdString();
      EXPECT_TRUE(error.message().contains(c.text)) << error.message().toStdString();
    }
  }
  EXPECT_EQ(store->count({}), 0);
}

TEST_F(PostgresTableTest, TableWithoutPrimaryKeyEditsAndDeletesTheRightRow) {
  exec("CREATE TABLE tab1 (name text, tel text)");
  exec("INSERT INTO tab1 VALUES ('Twin', '1'), ('Twin', '1'), ('Other', '2')");
  const auto store = open();
  QList<Row> rows = store->fetch({}, {}, 10);
  ASSERT_EQ(rows.size(), 3);
  // Two equal rows: each edit and delete touches exactly one.
  const Row edited = store->update(rows[1], values({"Twin", "changed"}), all(2));
  EXPECT_EQ(edited.values, values({"Twin", "changed"}));
  EXPECT_EQ(store->read(edited.id)->values, edited.values);
  // Only rows[1] was edited, so its twin still has tel 1. A write that looked for the row by its
  // values would have changed both and left 0.
  EXPECT_EQ(value("SELECT count(*) FROM tab1 WHERE tel = '1'"), "1");
  // The row as now stored is the one to write again; the old reading is stale.
  const Row again = store->update(edited, values({"Twin", "again"}), all(2));
  EXPECT_EQ(again.values, values({"Twin", "again"}));
  // The update that gave `again` replaced the row version `edited` stood for, so a write based on
  // it must throw and not overwrite the newer values.
  EXPECT_THROW(store->update(edited, values({"Twin", "lost"}), all(2)), EngineError);
  // Both edits were made to the other twin, so the first reading of this one still holds and can
  // be used to delete it.
  store->remove(rows[0]);
  EXPECT_EQ(allRows(*store, FieldFilter{0, "Twin", false}), (QList<QStringList>{{"Twin", "again"}}));
  // Deleting a row that is already gone is reported as an error and not passed over as done.
  EXPECT_THROW(store->remove(rows[0]), EngineError);
  store->remove(again);
  EXPECT_EQ(allRows(*store), (QList<QStringList>{{"Other", "2"}}));
  // Windows run in the table's physical order.
  store->insert(values({"New", "3"}), all(2));
  rows = store->fetch({}, {}, 10);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(firsts(store->fetch({}, {Direction::Forward, rows[0].id, 0}, 10)), QStringList{"New"});
  EXPECT_EQ(firsts(store->fetch({}, {Direction::Backward, std::nullopt, 0}, 10)), QStringList({"New", "Other"}));
}

// A VACUUM FULL or a CLUSTER writes the rows of a table without a key to
// other places of a new file, each keeping its xmin, which the rows of one
// load share: a row read before is known by a place that now holds another
// row or none, and a write of it is refused, touching nothing. The table's
// numbering tells of the rewrite; ordinary writes and a plain VACUUM leave
// it as it was.
TEST_F(PostgresTableTest, TableWithoutPrimaryKeyRewrittenElsewhereRefusesWritesOfRowsReadBefore) {
  for (const char* rewrite : {"VACUUM FULL tab1", "CLUSTER tab1 USING tab1_name"}) {
    SCOPED_TRACE(rewrite);
    exec("DROP TABLE IF EXISTS tab1");
    exec("CREATE TABLE tab1 (name text, tel text)");
    exec("CREATE INDEX tab1_name ON tab1 (name)");
    // One INSERT gives all twenty rows the same xmin, so after a rewrite xmin cannot tell them
    // apart. The padded numbers make the order by name, which CLUSTER uses, agree with the order
    // of insertion.
    exec("INSERT INTO tab1 SELECT 'n' || lpad(i::text, 2, '0'), 't' || i FROM generate_series(0, 19) AS i");
    const auto store = open();
    // The first four rows are deleted to leave a gap at the start. Without it the rewrite could
    // put the others back at the very places they had, and nothing would have moved.
    const QList<Row> deleted = store->fetch({}, {}, 4);
    for (const Row& row : deleted) store->remove(row);
    QList<QStringList> stored = allRows(*store);
    const QList<Row> read = store->fetch({}, {}, 20);
    ASSERT_EQ(read.size(), 16);
    // The mark has to be taken before the VACUUM and the insert, since the first check is that
    // these two do not count as renumbering.
    const QVariant mark = store->numbering();
    ASSERT_FALSE(mark.isNull());
    exec("VACUUM tab1");
    store->insert(values({"new", "1"}), all(2));
    EXPECT_FALSE(store->renumberedSince(mark));

    exec(rewrite);
    EXPECT_TRUE(store->renumberedSince(mark));
    EXPECT_THROW(store->remove(read[5]), dbengine::ConflictError);
    EXPECT_THROW(store->update(read[6], values({"edited", "2"}), all(2)), dbengine::ConflictError);
    // Writing back the very values that were read is refused as well: the place may belong to
    // another row now, which would be overwritten with them.
    EXPECT_THROW(store->update(read[7], read[7].values, all(2)), dbengine::ConflictError);
    // `stored` was read before the insert, so the new row is added by hand. Both lists are then
    // sorted, because the rewrite and the reused place change the physical order but must not
    // change the contents.
    stored << QStringList{"new", "1"};
    std::sort(stored.begin(), stored.end());
    QList<QStringList> now = allRows(*store);  // the new row went to a place the VACUUM freed
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, stored) << "nothing touched";
    // The rows as read now are written.
    store->remove(store->fetch({}, {}, 1).value(0));
    // Sixteen rows were left after the deletions, one was inserted and one has just been removed:
    // 16 + 1 - 1.
    EXPECT_EQ(value("SELECT count(*) FROM tab1"), "16");
  }
}

// Each partition or child table numbers its rows' places from the start, so
// a place alone names a row in every one of them at once.
class TableWithChildren : public PostgresTableTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TableWithChildren, WithoutPrimaryKeyTellsItsRowsApart) {
  // The parameter is a const char*, and comparing it with a literal directly would compare
  // addresses; QByteArray compares the characters.
  if (QByteArray(GetParam()) == "partitioned") {
    exec("CREATE TABLE tab1 (name text, tel text) PARTITION BY LIST (tel)");
    exec("CREATE TABLE tab1_a PARTITION OF tab1 FOR VALUES IN ('1')");
    exec("CREATE TABLE tab1_b PARTITION OF tab1 FOR VALUES IN ('2')");
    exec("INSERT INTO tab1 VALUES ('A', '1'), ('B', '2')");
  } else {
    exec("CREATE TABLE tab1 (name text, tel text)");
    exec("CREATE TABLE tab1_child () INHERITS (tab1)");
    exec("INSERT INTO tab1 VALUES ('A', '1')");
    exec("INSERT INTO tab1_child VALUES ('B', '2')");
  }
  const auto store = open();
  QStringList walked;
  // Walks the table in windows of one row, each starting after the id of the last, until a window
  // comes back empty. A and B are each the first row of their own table, so with the place alone
  // as id the step after A could pass over B.
  for (QList<Row> window = store->fetch({}, {}, 1); !window.isEmpty();
       window = store->fetch({}, {Direction::Forward, window[0].id, 0}, 1))
    walked << window[0].values[0].toString();
  EXPECT_EQ(walked, QStringList({"A", "B"}));
  const QList<Row> rows = store->fetch({}, {}, 10);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(store->read(rows[1].id)->values, rows[1].values);
  // tel keeps its value, so in the partitioned table the row stays in its partition. The query
  // below then shows that B, at the same place in the other table, was not renamed with it.
  const Row edited = store->update(rows[0], values({"A2", "1"}), all(2));
  EXPECT_EQ(value("SELECT string_agg(name, ',' ORDER BY name) FROM tab1"), "A2,B");
  store->remove(edited);
  EXPECT_EQ(allRows(*store), (QList<QStringList>{{"B", "2"}}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TableWithChildren, ::testing::Values("partitioned", "inheriting"));

}  // namespace
