// The find on every kind of store, with its index and without: the same
// rows for the same query, whatever answers it; the index made only on
// request, kept current as other programs (sqlite3, psql, python3-dbf)
// write the table the way an older program does, its columns untouched;
// and a store opened and searched changes nothing.
#include "StoreTest.h"

#include "dbengine/Error.h"
#include "find/QueryText.h"

#include <QBitArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

namespace {

using dbengine::FindIndexInfo;
using dbengine::FindQuery;

const QList<QStringList> kRows = {
    {"Иванов Сергей Петрович", "+7 (916) 700-80-90"},
    {"ИВАНОВА Анна", "8 916 700 80 91"},
    {"Пётр Ёлкин", "8-812-555-12-34"},
    {"Петр Елкин", "555-12-34"},
    {"O'Brien Ann", "+44 20 7946 0958"},
    {"John 100% Smith_Jr", "12345"},
    {"back\\slash Name", "+1 (555) 010-99"},
    {"Ольга Сергеевна Кузнецова", "89031234567"},
    {"Без номера", ""},
    {"", "9167008090"},
};
// Letters a store that keeps cp1251 cannot hold.
const QList<QStringList> kOtherLetters = {{"Émile Zoë", "33 1 23"}, {"ŁUKASZ Żak", "48 22 1"}};

class FindTest : public testsupport::StoreTest {
 protected:
  std::unique_ptr<dbengine::TableStore> open() { return engine().openTable("dbf", "tab1"); }

  // The names of the rows `typed` finds, sorted (an empty name as "-").
  QStringList found(dbengine::TableStore& store, const QString& typed) {
    const find::QueryText query = find::readQuery(typed);
    EXPECT_TRUE(query.isQuery()) << typed.toStdString();
    return found(store, query.storeQuery(0, 1));
  }
  QStringList found(dbengine::TableStore& store, const FindQuery& query) {
    QStringList names;
    store.find(query, [&](dbengine::Row row) {
      EXPECT_TRUE(query.matches(row.values));
      const QString name = row.values.value(0).toString();
      names << (name.isEmpty() ? QStringLiteral("-") : name);
      return true;
    });
    names.sort();
    return names;
  }
  bool canIndex(dbengine::TableStore& store) { return store.findIndex().state != FindIndexInfo::State::Unusable; }
};

FindQuery words(const QStringList& list) {
  FindQuery query;
  query.nameField = 0;
  query.numberField = 1;
  query.words = list;
  return query;
}

TEST_P(FindTest, FindsTheSameRowsWithTheIndexAndWithout) {
  addRows(kRows);
  if (kind().anyCharacter) addRows(kOtherLetters);
  struct Case {
    QString typed;
    QStringList names;
  };
  const QList<Case> cases = {
      {"иванов", {"ИВАНОВА Анна", "Иванов Сергей Петрович"}},
      {"ИВАНОВ сергей", {"Иванов Сергей Петрович"}},
      {"серг", {"Иванов Сергей Петрович", "Ольга Сергеевна Кузнецова"}},
      {"петрович иванов", {"Иванов Сергей Петрович"}},
      {"ёлкин", {"Петр Елкин", "Пётр Ёлкин"}},
      {"ЕЛКИН пЁтр", {"Петр Елкин", "Пётр Ёлкин"}},
      {"o'brien", {"O'Brien Ann"}},
      {"ann", {"O'Brien Ann"}},
      {"анна ann", {}},
      {"100% smith_jr", {"John 100% Smith_Jr"}},
      {"back\\slash", {"back\\slash Name"}},
      {"кузнецова ольга", {"Ольга Сергеевна Кузнецова"}},
      {"ов", {"ИВАНОВА Анна", "Иванов Сергей Петрович", "Ольга Сергеевна Кузнецова"}},
      {"нет такого", {}},
      {"8 916 700-80-90", {"-", "Иванов Сергей Петрович"}},
      {"+7 916 700 80 9", {"-", "ИВАНОВА Анна", "Иванов Сергей Петрович"}},
      {"555-12-34", {"Петр Елкин", "Пётр Ёлкин"}},
      {"(555)", {"back\\slash Name", "Петр Елкин", "Пётр Ёлкин"}},
      {"89031234567", {"Ольга Сергеевна Кузнецова"}},
      {"999", {}},
  };
  QList<Case> all = cases;
  if (kind().anyCharacter) {
    all.append(Case{"émile ZOË", {"Émile Zoë"}});
    all.append(Case{"łukasz żAK", {"ŁUKASZ Żak"}});
  }
  // Pattern characters and quotes are taken as they stand, by every store.
  const QList<std::pair<QStringList, QStringList>> literal = {
      {{"%"}, {"John 100% Smith_Jr"}},
      {{"_"}, {"John 100% Smith_Jr"}},
      {{"\\"}, {"back\\slash Name"}},
      {{"'"}, {"O'Brien Ann"}},
      {{"%smith"}, {}},
      {{"h_j"}, {"John 100% Smith_Jr"}},
      {{"100_"}, {}},
      {{"1__"}, {}},
      {{"\"", "'"}, {}},
      {{QString(150, u'я')}, {}},
      {{"a'; drop table tab1; --"}, {}},
  };

  auto store = open();
  for (const bool indexed : {false, true}) {
    if (indexed) {
      if (!canIndex(*store)) {
        EXPECT_EQ(kind().driver, "xbase");
        break;
      }
      store->createFindIndex(0, 1);
      ASSERT_EQ(store->findIndex().state, FindIndexInfo::State::Built);
    } else {
      EXPECT_NE(store->findIndex().state, FindIndexInfo::State::Built);
    }
    for (const Case& c : all)
      EXPECT_EQ(found(*store, c.typed), c.names) << c.typed.toStdString() << (indexed ? " (index)" : " (scan)");
    for (const auto& [list, names] : literal)
      EXPECT_EQ(found(*store, words(list)), names)
          << list.join(u' ').left(40).toStdString() << (indexed ? " (index)" : " (scan)");
  }
  EXPECT_EQ(open()->fields().size(), 2);  // the index added no column
}

// A row whose name is the longest a word may be, and stops asked for.
TEST_P(FindTest, StopsWhenTheCallerHasEnoughAndTakesEveryLengthOfWord) {
  QList<QStringList> rows;
  for (int i = 0; i < 300; ++i)
    rows << QStringList{QStringLiteral("Сидоров %1").arg(i), QStringLiteral("100 %1").arg(i)};
  rows << QStringList{QString(100, u'ж'), "1"};
  addRows(rows);
  auto store = open();
  for (const bool indexed : {false, true}) {
    if (indexed && !canIndex(*store)) break;
    if (indexed) store->createFindIndex(0, 1);
    int taken = 0;
    FindQuery query = words({"сидоров"});
    query.atMost = 10;
    store->find(query, [&](dbengine::Row) { return ++taken < 10; });
    EXPECT_EQ(taken, 10);
    EXPECT_EQ(found(*store, words({QString(100, u'ж')})), QStringList{QString(100, u'ж')});
    EXPECT_EQ(found(*store, words({QString(101, u'ж')})), QStringList{});
    EXPECT_EQ(found(*store, "сидоров 29").size(), 13);  // 29, 129, 229, 290..299
  }
}

// The program that wrote the table before: SQL as it would send it, or a
// .dbf record appended by python3-dbf. Empty when its tool is not here.
QString outsideWrite(const testsupport::StoreKind& kind, const dbengine::Alias& alias, const QString& sql,
                     const QStringList& dbfRow, QString& skip) {
  QProcess p;
  if (kind.driver == "sqlite") {
    const QString tool = QStandardPaths::findExecutable("sqlite3");
    if (tool.isEmpty()) return skip = "sqlite3 is not installed", QString();
    p.start(tool, {"-bail", alias.path("path"), sql});
  } else if (kind.driver == "postgres") {
    const QString tool = QStandardPaths::findExecutable("psql");
    if (tool.isEmpty()) return skip = "psql is not installed", QString();
    p.start(tool, {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", alias.value("host"), "-p", alias.value("port"), "-U",
                   alias.value("user"), "-d", alias.value("dbname"), "-c", sql});
  } else {
    QString python;
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")})
      if (python.isEmpty()) python = QStandardPaths::findExecutable(candidate);
    if (python.isEmpty()) return skip = "python3 is not installed", QString();
    const char* script = R"(
import dbf, sys
t = dbf.Table(sys.argv[1], codepage='cp1251')
t.open(dbf.READ_WRITE)
t.append((sys.argv[2], sys.argv[3]))
t.close()
)";
    p.start(python, {"-c", script, QDir(alias.path("path")).filePath("tab1.dbf"), dbfRow.value(0), dbfRow.value(1)});
  }
  if (!p.waitForFinished(60000)) return "did not finish";
  if (kind.driver == "xbase" && p.readAllStandardError().contains("No module named 'dbf'"))
    return skip = "python3-dbf is not installed", QString();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString()
                                                                     : QString::fromUtf8(p.readAllStandardError());
}

// What other programs write reaches the index through the store itself,
// and their own statements (a positional insert, an update, a delete, a
// replace) keep working with the index in place.
TEST_P(FindTest, TheIndexFollowsWhatOlderProgramsWrite) {
  addRows(kRows);
  auto store = open();
  const bool indexed = canIndex(*store);
  if (indexed) store->createFindIndex(0, 1);
  QString skip;
  const auto write = [&](const QString& sql, const QStringList& dbfRow = {}) {
    const QString error = outsideWrite(kind(), alias(), sql, dbfRow, skip);
    EXPECT_EQ(error, QString()) << sql.toStdString();
  };
  const bool sqlite = kind().driver == "sqlite", postgres = kind().driver == "postgres";
  // The table "dbadmin create" made has an identity column on PostgreSQL.
  const QString values =
      postgres ? "VALUES (DEFAULT, 'Новиков Олег', '+7 999 111-22-33')" : "VALUES ('Новиков Олег', '+7 999 111-22-33')";
  write("INSERT INTO tab1 " + values, {"Новиков Олег", "+7 999 111-22-33"});
  if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
  EXPECT_EQ(found(*store, "новиков"), QStringList{"Новиков Олег"});
  EXPECT_EQ(found(*store, "9991112233"), QStringList{"Новиков Олег"});
  if (sqlite || postgres) {
    write("UPDATE tab1 SET NAME = 'Новикова Ольга', TEL = '8 (999) 444-55-66' WHERE NAME = 'Новиков Олег'");
    write("DELETE FROM tab1 WHERE NAME = 'Пётр Ёлкин'");
    EXPECT_EQ(found(*store, "новиков"), QStringList{"Новикова Ольга"});
    EXPECT_EQ(found(*store, "оле"), QStringList{});
    EXPECT_EQ(found(*store, "ольга"), (QStringList{"Новикова Ольга", "Ольга Сергеевна Кузнецова"}));
    EXPECT_EQ(found(*store, "444-55"), QStringList{"Новикова Ольга"});
    EXPECT_EQ(found(*store, "1112233"), QStringList{});
    EXPECT_EQ(found(*store, "ёлкин"), QStringList{"Петр Елкин"});
  }
  if (sqlite) {
    // A row replaced under its rowid, and one moved to another rowid.
    write(
        "INSERT OR REPLACE INTO tab1 (rowid, NAME, TEL) SELECT rowid, 'Заменённый', '000' FROM tab1 "
        "WHERE NAME = 'Петр Елкин'");
    write("UPDATE tab1 SET rowid = 1000 WHERE NAME = 'O''Brien Ann'");
    EXPECT_EQ(found(*store, "елкин"), QStringList{});
    EXPECT_EQ(found(*store, "заменен"), QStringList{"Заменённый"});
    EXPECT_EQ(found(*store, "brien"), QStringList{"O'Brien Ann"});
  }
  if (indexed) {
    EXPECT_EQ(store->findIndex().state, FindIndexInfo::State::Built);
  }
  EXPECT_EQ(open()->fields().size(), 2);
}

// Everything in the store's folder, byte for byte.
QMap<QString, QByteArray> filesIn(const QString& dir) {
  QMap<QString, QByteArray> files;
  QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly))
      files[f.fileName()] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
  }
  return files;
}

// Opening the table and finding in it write nothing: no index appears, no
// file changes (the configuration and the store's files alike).
TEST_P(FindTest, OpeningAndFindingChangeNoFile) {
  addRows(kRows);
  for (const bool indexed : {false, true}) {
    if (indexed) {
      auto store = open();
      if (!canIndex(*store)) break;
      store->createFindIndex(0, 1);
    }
    const auto before = filesIn(dir());
    {
      auto store = open();
      EXPECT_EQ(found(*store, "иванов").size(), 2);
      EXPECT_EQ(found(*store, "916").size(), 3);
      const FindIndexInfo::State none =
          kind().driver == "xbase" ? FindIndexInfo::State::Unusable : FindIndexInfo::State::None;
      EXPECT_EQ(store->findIndex().state, indexed ? FindIndexInfo::State::Built : none) << kind().name.toStdString();
    }
    EXPECT_EQ(filesIn(dir()), before) << (indexed ? "with the index" : "without it");
  }
}

TEST_P(FindTest, TheIndexIsDroppedOnRequestAndMadeAgain) {
  addRows(kRows);
  auto store = open();
  if (!canIndex(*store)) {
    EXPECT_THROW(store->createFindIndex(0, 1), dbengine::EngineError);
    EXPECT_FALSE(store->dropFindIndex());
    EXPECT_EQ(found(*store, "иванов").size(), 2);
    return;
  }
  EXPECT_FALSE(store->dropFindIndex());
  store->createFindIndex(0, 1);
  store->createFindIndex(0, 1);  // in place of the one there
  const FindIndexInfo info = store->findIndex();
  EXPECT_EQ(info.state, FindIndexInfo::State::Built);
  EXPECT_EQ(info.nameField.toUpper(), "NAME");
  EXPECT_EQ(info.numberField.toUpper(), "TEL");
  EXPECT_GT(store->findIndexSize(), 0);
  EXPECT_TRUE(store->dropFindIndex());
  EXPECT_EQ(store->findIndex().state, FindIndexInfo::State::None);
  EXPECT_EQ(found(*store, "иванов").size(), 2);
  addRows({{"Иванов Третий", "1"}});  // written with no index: nothing to keep
  store->createFindIndex(0, 1);
  EXPECT_EQ(found(*store, "иванов").size(), 3);
  EXPECT_THROW(store->createFindIndex(0, 0), dbengine::EngineError);
}

STORE_TEST_SUITE(FindTest);

}  // namespace
