// The name filter as the sqlite store answers it: exact and prefix, always
// case-sensitive, every character plain, and the same answer as
// FieldFilter::matches gives for rows in memory.
#include "SqliteFixture.h"

#include "dbengine/sql/PrefixRange.h"

using namespace dbengine;

namespace {

// Holds the store's answers against one list of names and one list of filters with their expected
// results. Fill inserts the names in list order, and expectStoreAnswers then compares fetch, count
// and the in-memory filter with each expected list, so a table must be filled before it is
// checked. The same cases run on the contact table, on NOCASE and RTRIM columns and on a UTF-16
// database. Separate tests cover number columns, the upper bound of a prefix and the query plans.
const QString kMax = QString::fromUcs4(U"\U0010FFFF");

// Names chosen around the places where a comparison could go wrong: letter
// case, SQL pattern characters, code points next to a prefix's bound.
QStringList storedNames() {
  // The order matters: rows are inserted in this sequence and the expected lists are compared in
  // it, so a name added here must also go into the right place of each case it matches.
  return {"Иванов",
          "Иванова",
          "ив",
          "Ив",
          "Ивb",
          "Иг",
          "*",
          "**",
          "a%b",
          "aXb",
          "a_b",
          "a%",
          "a\\b",
          "O'Brien",
          "[x]",
          "x\ty",
          "A",
          "a",
          "ab",
          "b",
          "😀",
          "😀a",
          "😁",
          kMax,
          kMax + "a",
          "z" + kMax,
          "z" + kMax + "q",
          QString::fromUcs4(U"z\U00010000"),
          "\uFFFF",
          "\uFFFFz",
          "\uD7FF",
          "\uD7FFa",
          "\uE000",
          "",
          "Ivan ",
          "Ivan"};
}

// A filter on the first field and the names it must find, in the order of storedNames.
struct Case {
  QString value;
  bool prefix;
  QStringList expected;
};

QList<Case> cases() {
  // A new stored name can change several of these: "a" as a prefix already finds seven names, from
  // "a%b" to "ab", but not "A".
  return {
      {"Иванов", false, {"Иванов"}},
      {"Ив", true, {"Иванов", "Иванова", "Ив", "Ивb"}},
      {"ив", true, {"ив"}},
      {"ИВ", true, {}},
      {"И", true, {"Иванов", "Иванова", "Ив", "Ивb", "Иг"}},
      {"*", false, {"*"}},
      {"*", true, {"*", "**"}},
      {"a%", false, {"a%"}},
      {"a%", true, {"a%b", "a%"}},
      {"a_", true, {"a_b"}},
      {"a_b", false, {"a_b"}},
      {"a\\", true, {"a\\b"}},
      {"O'", true, {"O'Brien"}},
      {"[", true, {"[x]"}},
      {"x\t", true, {"x\ty"}},
      {"a", false, {"a"}},
      {"A", false, {"A"}},
      {"a", true, {"a%b", "aXb", "a_b", "a%", "a\\b", "a", "ab"}},
      {"😀", true, {"😀", "😀a"}},
      {"😀", false, {"😀"}},
      {kMax, true, {kMax, kMax + "a"}},
      {"z" + kMax, true, {"z" + kMax, "z" + kMax + "q"}},
      {"z", true, {"z" + kMax, "z" + kMax + "q", QString::fromUcs4(U"z\U00010000")}},
      {"\uFFFF", true, {"\uFFFF", "\uFFFFz"}},
      {"\uD7FF", true, {"\uD7FF", "\uD7FFa"}},
      {"", false, {""}},
      {"Ivan", false, {"Ivan"}},
      {"Ivan ", false, {"Ivan "}},
      {"nobody", false, {}},
  };
}

// A UTF-16 database cannot hold U+FFFE and U+FFFF (SQLite turns them into
// U+FFFD), so its cases leave those out.
bool storableInUtf16(const QString& text) { return !text.contains(QChar(0xFFFF)); }

// The NULL row that fill adds is not among these names, so the store must leave it out of its
// answers for the lists to agree.
QStringList matchingInMemory(const FieldFilter& filter, bool utf16) {
  QStringList list;
  for (const QString& name : storedNames())
    if (filter.matches(name) && (!utf16 || storableInUtf16(name))) list << name;
  return list;
}

void expectStoreAnswers(TableStore& store, bool utf16 = false) {
  for (Case c : cases()) {
    // The check is on UTF-16 units, so U+10FFFF stays in: it is the pair DBFF DFFF and has no FFFF
    // unit.
    if (utf16 && !storableInUtf16(c.value)) continue;
    if (utf16) c.expected.removeIf([](const QString& name) { return !storableInUtf16(name); });
    const FieldFilter filter{0, c.value, c.prefix};
    const std::string label = (c.value + (c.prefix ? "*" : "")).toStdString();
    // The limit of 100 is above the 37 rows that fill can insert, so fetch returns the whole
    // answer and its size can be compared with count.
    EXPECT_EQ(names(store.fetch(filter, {}, 100)), c.expected) << label;
    EXPECT_EQ(store.count(filter), c.expected.size()) << label;
    EXPECT_EQ(matchingInMemory(filter, utf16), c.expected) << label;
  }
}

void fill(TableStore& store, bool utf16 = false) {
  for (const QString& name : storedNames())
    if (!utf16 || storableInUtf16(name)) insertRow(store, {name, "tel"});
  // A NULL name must not pass for an empty one. Since names() turns NULL into "", a wrong match
  // would show as a second "" in the case that looks for the empty text.
  insertRow(store, {QVariant(), "no name"});
}

TEST_F(SqliteFixture, FilterCasesOnTheContactTable) {
  auto store = contactTable();
  fill(*store);
  expectStoreAnswers(*store);
}

TEST_F(SqliteFixture, NocaseColumnStillComparesExactly) {
  // NOCASE treats 'a' and 'A' as equal, and the index takes over the column's collation. A
  // comparison that used it would find both names where the cases expect one.
  execSql(dbPath, "CREATE TABLE t (NAME VARCHAR(100) COLLATE NOCASE, TEL TEXT); CREATE INDEX t_name ON t (NAME)");
  auto store = open("t");
  fill(*store);
  expectStoreAnswers(*store);
}

TEST_F(SqliteFixture, RtrimColumnStillComparesExactly) {
  // RTRIM ignores trailing spaces, so under the column's own collation "Ivan" and "Ivan " would be
  // the same name; the cases expect one row for each.
  execSql(dbPath, "CREATE TABLE t (NAME TEXT COLLATE RTRIM, TEL TEXT)");
  auto store = open("t");
  fill(*store);
  expectStoreAnswers(*store);
}

TEST_F(SqliteFixture, Utf16DatabaseAnswersPrefixesToo) {
  execSql(dbPath, "PRAGMA encoding = 'UTF-16le'; CREATE TABLE t (NAME TEXT, TEL TEXT)");
  auto store = open("t");
  fill(*store, true);
  expectStoreAnswers(*store, true);
  const QString message = engineError([&] { insertRow(*store, {"a\uFFFF", "1"}); });
  EXPECT_TRUE(message.contains("UTF-16")) << message.toStdString();
}

// A number column keeps numbers, which the store compares as numbers unless
// told otherwise; the filter compares the text the row is read as.
TEST_F(SqliteFixture, NumberColumnIsFilteredByTheTextItReadsAs) {
  // INTEGER affinity keeps 1.5 as a real number, so the column mixes integers, a fraction and a
  // NULL.
  execSql(dbPath,
          "CREATE TABLE t (NAME TEXT, NUM INTEGER); CREATE INDEX t_num ON t (NUM);"
          "INSERT INTO t VALUES ('a', 1), ('b', 10), ('c', 5), ('d', 123), ('e', 2), ('f', 1.5), ('g', NULL)");
  auto store = open("t");
  const QStringList read = names(store->fetch({}, {}, 100));
  ASSERT_EQ(read.size(), 7);
  // Compared as numbers, "05" and "5.0" would both equal the 5 in row 'c'; as text neither does.
  // The prefix "1." can fit 1.5 but not 1, 10 or 123.
  for (const auto& [value, prefix] : QList<std::pair<QString, bool>>{
           {"1", true}, {"1", false}, {"05", false}, {"5.0", false}, {"1.", true}, {"", true}}) {
    const FieldFilter filter{1, value, prefix};
    QStringList expected;
    // The expected rows come from an unfiltered read put through FieldFilter::matches, so the test
    // follows whatever text the store gives for a number.
    for (const Row& row : store->fetch({}, {}, 100))
      if (filter.matches(row.values[1])) expected << row.values[0].toString();
    const std::string label = (value + (prefix ? "*" : "")).toStdString();
    EXPECT_EQ(names(store->fetch(filter, {}, 100)), expected) << label;
    EXPECT_EQ(store->count(filter), expected.size()) << label;
  }
}

TEST(PrefixUpperBound, RaisesTheLastCodePoint) {
  using sql::prefixUpperBound;
  EXPECT_EQ(prefixUpperBound("Ив"), QString("Иг"));
  // U+D7FF is the last code point before the surrogates, so the next usable one is U+E000.
  EXPECT_EQ(prefixUpperBound("a\uD7FF"), QString("a\uE000"));
  // The step past U+FFFF turns one UTF-16 unit into a surrogate pair; adding one to the unit would
  // overflow it.
  EXPECT_EQ(prefixUpperBound("a\uFFFF"), QString::fromUcs4(U"a\U00010000"));
  // U+10FFFF cannot be raised, so both are dropped and the 'a' before them becomes 'b'.
  EXPECT_EQ(prefixUpperBound("a" + kMax + kMax), QString("b"));
  EXPECT_EQ(prefixUpperBound(QString::fromUcs4(U"\U0001F600")), QString::fromUcs4(U"\U0001F601"));
  // Nothing is left to raise once the highest code point is dropped, nor in an empty prefix, so
  // there is no upper bound.
  EXPECT_FALSE(prefixUpperBound(kMax).has_value());
  EXPECT_FALSE(prefixUpperBound("").has_value());
}

TEST_F(SqliteFixture, IndexOnNameAnswersExactAndPrefixSearches) {
  auto store = contactTable();
  auto& table = sqliteOf(*store);
  for (const FieldFilter& filter : {FieldFilter{0, "Ив", false}, FieldFilter{0, "Ив", true}}) {
    const QString plan = table.queryPlan(filter).join(" | ");
    EXPECT_TRUE(plan.contains("USING INDEX tab1_NAME") || plan.contains("USING COVERING INDEX tab1_NAME"))
        << plan.toStdString();
    // The same searches continued from row 10 must still go through the name index.
    const QString fromRow = table.queryPlan(filter, {Direction::Forward, qint64(10), 0}).join(" | ");
    EXPECT_TRUE(fromRow.contains("INDEX tab1_NAME")) << fromRow.toStdString();
  }
  // With no filter, reading backward from row 10 should seek on the rowid itself and take only the
  // rows below it.
  const QString unfiltered = table.queryPlan({}, {Direction::Backward, qint64(10), 0}).join(" | ");
  EXPECT_TRUE(unfiltered.contains("INTEGER PRIMARY KEY (rowid<?)")) << unfiltered.toStdString();
}

}  // namespace
