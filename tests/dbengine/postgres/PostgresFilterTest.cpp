// The name filter on PostgreSQL: exact and case-sensitive in every
// collation, and answered by an index where one fits.
#include "PgCluster.h"

#include <QBitArray>
#include <QElapsedTimer>
#include <QThread>

namespace {

using dbengine::FieldFilter;
using pgtest::allRows;

// A database whose own collation is a linguistic one, where 'a' < 'B' and
// a case-insensitive collation can be made.
class PostgresFilterTest : public pgtest::PostgresTest {
 protected:
  // PostgreSQL lets a new database take a locale provider or locale unlike its template's only
  // when it is copied from template0.
  QString databaseOptions() const override {
    return QStringLiteral("LOCALE_PROVIDER icu ICU_LOCALE 'ru-RU' LOCALE 'C.UTF-8' TEMPLATE template0");
  }
  // A skip raised in the base SetUp returns only from that function, so IsSkipped has to be asked
  // here before exec needs a database.
  void SetUp() override {
    PostgresTest::SetUp();
    if (IsSkipped()) return;
    // Strength level 2 ignores case but keeps accents apart, and only a nondeterministic collation
    // may call texts with different bytes equal. In such a column a plain = would find 'иванов
    // иван' for 'Иванов Иван'.
    exec("CREATE COLLATION anycase (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
  }
};

// Tables that differ in the name column's collation and in the index on it.
struct Layout {
  const char* table;
  const char* definition;
  const char* index;  // empty: none
};

// AnIndexAnswersTheSearch picks layouts by position, so a new one belongs at the end, or the
// numbers there must change too.
const Layout kLayouts[] = {
    {"no_index", "name text", ""},
    {"c_index", "name varchar(200)", "(name COLLATE \"C\")"},
    {"pattern_index", "name text", "(name text_pattern_ops)"},
    {"own_collation_index", "name text", "(name)"},
    {"column_in_c", "name text COLLATE \"C\"", "(name)"},
    {"anycase_column", "name text COLLATE anycase", "(name COLLATE \"C\")"},
};

// Doubles each single quote, so O'Brien becomes 'O''Brien'. Backslashes pass through unchanged,
// which relies on the server reading them literally in ordinary literals, as
// standard_conforming_strings has it.
QString sqlLiteral(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

TEST_F(PostgresFilterTest, MatchesExactlyWhateverTheCollationAndIndex) {
  const QStringList names = {
      "Иванов Иван",
      "иванов иван",
      "ИВАНОВ",
      "Иванова",
      "Ив",
      "Ивa",
      "Ива",
      "100%",
      "1000",
      "a_b",
      "axb",
      "a\\b",
      "a\\\\b",
      "O'Brien",
      "o'brien",
      "😀 smile",
      "😀",
      "😁",
      "*",
      "**",
      "",
      " Ив",
      "Ёж",
      "ёж",
      "Еж",
      QString(100000, QChar(u'Ж')),
      "a\u07FF",
      "a\u07FFz",
      "a\u0800",
  };
  struct Case {
    QString value;
    bool prefix;
  };
  const Case cases[] = {
      {"Иванов Иван", false},
      {"иванов иван", false},
      {"Ив", true},
      {"ив", true},
      {"ИВ", true},
      {"Ива", true},
      {"Ив", false},
      {"100%", true},
      {"100", true},
      {"a_", true},
      {"a_b", false},
      {"a\\", true},
      {"a\\\\", true},
      {"O'", true},
      {"😀", true},
      {"😀", false},
      {"*", false},
      {"*", true},
      {"", false},
      {"Ё", true},
      {"е", true},
      {QString(50000, QChar(u'Ж')), true},
      {"Иванов", false},
      {"nobody", true},
      {"a\u07FF", true},
  };
  for (const Layout& layout : kLayouts) {
    exec(QStringLiteral("CREATE TABLE %1 (id serial PRIMARY KEY, %2)").arg(layout.table, layout.definition));
    if (*layout.index) exec(QStringLiteral("CREATE INDEX ON %1 %2").arg(layout.table, layout.index));
    QStringList rows;
    // The name of 100000 letters goes only into the table without an index: varchar(200) would
    // refuse it, and a btree limits the size of its entries.
    for (const QString& name : names)
      if (name.size() < 1000 || !*layout.index) rows << QStringLiteral("(%1)").arg(sqlLiteral(name));
    rows << "(NULL)";
    exec(QStringLiteral("INSERT INTO %1 (name) VALUES %2").arg(layout.table, rows.join(',')));
    const auto store = open(layout.table);
    const QList<QStringList> stored = allRows(*store);
    for (const Case& c : cases) {
      SCOPED_TRACE(QStringLiteral("%1: %2%3").arg(layout.table, c.value.left(20), c.prefix ? "*" : "").toStdString());
      const FieldFilter filter{1, c.value, c.prefix};
      QList<QStringList> expected;
      // FieldFilter::matches, applied in memory to the rows read back, is the yardstick for the
      // server's answer, order included. NULL, shown as "<null>", matches no filter, not even the
      // exact empty text.
      for (const QStringList& row : stored)
        if (row[1] != "<null>" && filter.matches(row[1])) expected << row;
      EXPECT_EQ(allRows(*store, filter), expected);
      EXPECT_EQ(store->count(filter), expected.size());
    }
  }
}

// Index scans the server counted on the index, once the driver's session
// has ended and reported them.
qint64 indexScans(pgtest::Session& session, const QString& index, qint64 atLeast) {
  QElapsedTimer waited;
  waited.start();
  qint64 scans = 0;
  do {
    // Statistics read once may be kept for the rest of a transaction; dropping the snapshot makes
    // each round see fresh figures.
    session.exec("SELECT pg_stat_clear_snapshot()");
    scans = session
                .value(QStringLiteral("SELECT idx_scan FROM pg_stat_user_indexes WHERE indexrelname = %1")
                           .arg(sqlLiteral(index)))
                .toLongLong();
    // With atLeast 0 the first reading is returned at once, which gives the caller its baseline.
    // Otherwise the loop gives up after ten seconds and returns the last count, so the caller's
    // assertion fails instead of hanging.
    if (scans >= atLeast) break;
    QThread::msleep(50);
  } while (waited.elapsed() < 10000);
  return scans;
}

TEST_F(PostgresFilterTest, AnIndexAnswersTheSearch) {
  struct Case {
    const Layout& layout;
    bool prefix;
  };
  // The index in the database's own collation is tried only with an exact search: its linguistic
  // order does not keep the names of one byte prefix together.
  const Case cases[] = {
      {kLayouts[1], false}, {kLayouts[1], true}, {kLayouts[2], false}, {kLayouts[2], true}, {kLayouts[3], false},
      {kLayouts[4], false}, {kLayouts[4], true}, {kLayouts[5], false}, {kLayouts[5], true},
  };
  for (const Layout& layout : kLayouts) {
    if (!*layout.index) continue;
    exec(QStringLiteral("CREATE TABLE %1 (id serial PRIMARY KEY, %2)").arg(layout.table, layout.definition));
    // With this many rows, and the ANALYZE below, an index scan is clearly cheaper to the planner
    // than reading the whole table.
    exec(QStringLiteral("INSERT INTO %1 (name) SELECT 'Name ' || md5(i::text) FROM generate_series(1, 20000) i")
             .arg(layout.table));
    exec(QStringLiteral("CREATE INDEX %1_name ON %1 %2").arg(layout.table, layout.index));
    exec(QStringLiteral("ANALYZE %1").arg(layout.table));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.layout.table, c.prefix ? "prefix" : "exact").toStdString());
    const QString index = QStringLiteral("%1_name").arg(c.layout.table);
    const qint64 before = indexScans(db().session(), index, 0);
    const QString wanted =
        db().session().value(QStringLiteral("SELECT name FROM %1 WHERE id = 777").arg(c.layout.table));
    {
      // The store lives only in this block, so that its session is over before the scans are
      // counted again.
      const auto store = open(c.layout.table);
      // Nine characters are "Name " and four hex digits of the hash. That is one of 65536 prefixes
      // for 20000 rows, so the prefix search stays about as selective as the exact one.
      const FieldFilter filter{1, c.prefix ? wanted.left(9) : wanted, c.prefix};
      EXPECT_GE(store->fetch(filter, {}, 30).size(), 1);
    }
    EXPECT_GT(indexScans(db().session(), index, before + 1), before);
  }
}

}  // namespace
