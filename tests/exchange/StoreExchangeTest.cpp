// Imports, exports and their round trips on every kind of store, through
// the stores' own bulk loads and whole-table reads.
#include "StoreTest.h"
#include "exchange/Exchange.h"
#include "phonebook/ContactTable.h"
#include "phonebook/Trim.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <vector>

namespace {

using exchange::Format;
using exchange::FormatError;

class StoreExchange : public testsupport::StoreTest {
 protected:
  std::unique_ptr<dbengine::TableStore> store(const QString& table = QStringLiteral("tab1")) {
    return engine().openTable(QStringLiteral("dbf"), table);
  }

  exchange::ImportSummary import(const QByteArray& file, Format format, bool skipBad = false,
                                 const QString& table = QStringLiteral("tab1"),
                                 const exchange::ProgressFn& progress = {},
                                 dbengine::LoadAccess access = dbengine::LoadAccess::Shared,
                                 bool keepDuplicates = false) {
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    exchange::ImportOptions options;
    options.format = format;
    options.skipBad = skipBad;
    options.access = access;
    options.keepDuplicates = keepDuplicates;
    return exchange::importContacts(buffer, QStringLiteral("in.file"), *store(table), options, progress);
  }

  QByteArray exported(Format format, exchange::VCardVersion version = exchange::VCardVersion::V30) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    exchange::ExportOptions options;
    options.format = format;
    options.version = version;
    // EXPECT_GE records a failure and goes on; the ASSERT form returns without a value and would
    // not compile in a function that returns bytes.
    EXPECT_GE(exchange::exportContacts(*store(), buffer, options), 0);
    return buffer.data();
  }

  // The names of the table's indexes as the store lists them; none for .dbf.
  QStringList indexes(const QString& table = QStringLiteral("tab1")) {
    QStringList names;
    const dbengine::Alias a = alias();
    if (kind().driver == QLatin1String("sqlite")) {
      sqlite3* db = nullptr;
      sqlite3_open_v2(a.path(QStringLiteral("path")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1 ORDER BY name", -1,
                         &stmt, nullptr);
      const QByteArray name = table.toUtf8();
      sqlite3_bind_text(stmt, 1, name.constData(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(stmt) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      sqlite3_finalize(stmt);
      sqlite3_close(db);
    } else if (kind().driver == QLatin1String("postgres")) {
      std::vector<QByteArray> storage;
      std::vector<const char*> keys, values;
      for (auto it = a.keys.cbegin(); it != a.keys.cend(); ++it) {
        storage.push_back(it.key().toUtf8());
        storage.push_back(it.value().toUtf8());
      }
      for (std::size_t i = 0; i < storage.size(); i += 2) {
        keys.push_back(storage[i].constData());
        values.push_back(storage[i + 1].constData());
      }
      keys.push_back(nullptr);
      values.push_back(nullptr);
      PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
      const QByteArray name = table.toLower().toUtf8();
      const char* params[] = {name.constData()};
      PGresult* result = PQexecParams(conn, "SELECT indexname FROM pg_indexes WHERE tablename = $1 ORDER BY 1", 1,
                                      nullptr, params, nullptr, nullptr, 0);
      for (int r = 0; r < PQntuples(result); ++r) names << QString::fromUtf8(PQgetvalue(result, r, 0));
      PQclear(result);
      PQfinish(conn);
    }
    return names;
  }

  // The bytes of the table's .dbf file, or nothing for other kinds.
  QByteArray dbfBytes() {
    // Always reads tab1. Other kinds give an empty array before and after, so there a byte
    // comparison passes trivially and the row checks carry the test.
    QFile file(QDir(dir()).filePath(QStringLiteral("tables/tab1.dbf")));
    return kind().driver == QLatin1String("xbase") && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

// 120 characters, which are 240 bytes in UTF-8, against the 100 kept in kStored: the cut must
// count characters. This constant has to stay above kVCards and kStored, since globals in one file
// are initialized in order.
const QString kLongName = QString(120, QChar(u'Щ'));

// As phones give them: several numbers, none, escapes, blanks, a name
// wider than the field.
const QByteArray kVCards =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:  Иванов Иван Иванович \r\nTEL;TYPE=CELL:+7 900 111-22-33\r\n"
    "TEL;TYPE=HOME: 8 (495) 123-45-67\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=windows-1251:\xCF\xE5\xF2\xF0\xEE\xE2;\xCF\xB8\xF2\xF0\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Smith\\, John\\; Jr.\r\nTEL;VALUE=uri:tel:+1-555-0100\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" +
    kLongName.toUtf8() + "\r\nTEL:1\r\nEND:VCARD\r\n";

// What the four cards must become: the first has two numbers and so fills two rows, the second has
// none and keeps an empty one, the third loses its escapes and the "tel:" prefix, and the fourth
// is cut from 120 characters to 100.
const QList<QStringList> kStored = {{"Иванов Иван Иванович", "+7 900 111-22-33"},
                                    {"Иванов Иван Иванович", "8 (495) 123-45-67"},
                                    {"Петров Пётр", ""},
                                    {"Smith, John; Jr.", "+1-555-0100"},
                                    {kLongName.left(100), "1"}};

// The rows are 2 + 1 + 1 + 1 = 5 for 4 contacts, because a contact without a number still takes a
// row.
TEST_P(StoreExchange, ImportStoresEachNumberAsARowTrimmedAndCut) {
  const exchange::ImportSummary summary = import(kVCards, Format::VCard);
  EXPECT_EQ(summary.contacts, 4);
  EXPECT_EQ(summary.rows, 5);
  EXPECT_EQ(summary.withoutNumber, 1);
  EXPECT_EQ(storedRows(), kStored);
}

// vCard -> store -> vCard -> store, and CSV likewise, end with the same rows.
TEST_P(StoreExchange, RoundTripsKeepEveryRow) {
  import(kVCards, Format::VCard);
  const struct {
    Format format;
    exchange::VCardVersion version;
  } ways[] = {
      {Format::VCard, exchange::VCardVersion::V30}, {Format::VCard, exchange::VCardVersion::V40}, {Format::Csv, {}}};
  int n = 0;
  for (const auto& way : ways) {
    const QString table = QStringLiteral("copy%1").arg(++n);
    ASSERT_TRUE(engine().createTable(QStringLiteral("dbf"), table, phonebook::contactTableDescription()));
    const QByteArray file = exported(way.format, way.version);
    const exchange::ImportSummary summary = import(file, way.format, false, table);
    EXPECT_EQ(summary.rows, kStored.size());
    EXPECT_EQ(storedRows(table), kStored) << file.toStdString();
  }
}

// What vCard cannot write: a CR (alone or before a LF) inside a text comes
// back as a line feed, and outer spaces and control characters are trimmed
// on reading as phones' stray ones are.
QStringList carriedByVCard(const QStringList& row) {
  QStringList out;
  for (QString text : row)
    out << phonebook::Trim(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n'));
  return out;
}

// Every text the store holds comes back from its export exactly, CSV
// without exception: texts the formats escape, quote or mark, and texts
// that the readers would take otherwise from other programs' files (a
// number that looks like a URI, Gmail's " ::: ", a spreadsheet's
// apostrophe, a row just like the header, a blank row).
TEST_P(StoreExchange, ExportThenImportGivesBackTheSameRows) {
  QList<QStringList> rows = {{"Иванов Иван", "+7 900 111-22-33"},
                             {"", ""},
                             {"Один", ""},
                             {"Один", "1"},
                             {"tel:+123", "tel:+123"},
                             {"'=x", "'+1"},
                             {"''y", "'-"},
                             {"'обычный", "'"},
                             {"=SUM(A1)", "-A1+1"},
                             {"@me", "+7 (495) 123-45-67"},
                             {"Smith, John; Jr. \\ x", "1 ::: 2"},
                             {"ФИО", "Телефон"},
                             {"Строка\rс CR", "a\r\nb"},
                             {"Перевод\nстроки", "x"},
                             {"  снаружи  ", " 2 "},
                             {"\tТаб", "3\t"},
                             {"внутри\x01", "\"5\""},
                             {"   ", ""}};
  if (kind().anyCharacter)
    rows += QList<QStringList>{{QChar(0xFEFF) + QStringLiteral("метка"), "6"},  // (a char literal would lose it)
                               {QChar(0xFEFF) + QStringLiteral("ФИО"), "Телефон"},
                               {"Смайлик 😀", "7"}};
  addRows(rows);
  const QList<QStringList> stored = storedRows();  // as the store keeps them (a .dbf drops trailing spaces)
  ASSERT_EQ(stored.size(), rows.size());
  // A vCard export gathers a person's rows (their numbers first): the
  // same rows come back, those of a person next to each other; one card
  // per row and CSV keep the order too.
  const struct {
    Format format;
    exchange::VCardVersion version;
    bool onePerRow;
  } ways[] = {{Format::Csv, {}, false},
              {Format::VCard, exchange::VCardVersion::V30, false},
              {Format::VCard, exchange::VCardVersion::V40, false},
              {Format::VCard, exchange::VCardVersion::V30, true}};
  int n = 0;
  for (const auto& way : ways) {
    const QString table = QStringLiteral("back%1").arg(++n);
    SCOPED_TRACE(table.toStdString());
    ASSERT_TRUE(engine().createTable(QStringLiteral("dbf"), table, phonebook::contactTableDescription()));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    exchange::ExportOptions options;
    options.format = way.format;
    options.version = way.version;
    options.onePerRow = way.onePerRow;
    ASSERT_GE(exchange::exportContacts(*store(), buffer, options), 0);
    import(buffer.data(), way.format, false, table);
    QList<QStringList> expected = stored, back = storedRows(table);
    if (way.format == Format::VCard) std::transform(expected.begin(), expected.end(), expected.begin(), carriedByVCard);
    if (way.format == Format::VCard && !way.onePerRow) {
      std::sort(expected.begin(), expected.end());
      std::sort(back.begin(), back.end());
    }
    ASSERT_EQ(back.size(), expected.size()) << buffer.data().toStdString();
    for (qsizetype i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], expected[i]) << "row " << i;
  }
}

// An error anywhere, even after thousands of good contacts (more than one
// block of the load on its way to the store), changes nothing; --skip-bad
// stores the rest and lists what it left out.
TEST_P(StoreExchange, AnImportIsAllOrNothing) {
  addRows({{"Был", "0"}});
  const QByteArray before = dbfBytes();
  QByteArray file;
  for (int i = 0; i < 10000; ++i)
    file += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Контакт " + QByteArray::number(i) + "\r\nTEL:" + QByteArray::number(i) +
            "\r\nEND:VCARD\r\n";
  const qint64 badLine = 10000 * 5 + 3;
  file += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN;CHARSET=no-such-set:x\r\nEND:VCARD\r\n";
  file += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Последний\r\nEND:VCARD\r\n";
  try {
    import(file, Format::VCard);
    FAIL() << "imported a file with an error";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.line(), badLine);
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("in.file, line %1: unknown character set").arg(badLine)))
        << error.message().toStdString();
  }
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"Был", "0"}}));
  EXPECT_EQ(dbfBytes(), before) << "the .dbf file is not as it was";

  const exchange::ImportSummary summary = import(file, Format::VCard, /*skipBad=*/true);
  EXPECT_EQ(summary.contacts, 10001);
  EXPECT_EQ(summary.skipped, 1);
  ASSERT_EQ(summary.skippedList.size(), 1);
  EXPECT_TRUE(summary.skippedList[0].contains(QStringLiteral("line %1").arg(badLine)));
  EXPECT_EQ(store()->count({}), 10002);

  // A file that ends inside a card: with --skip-bad what came before is stored.
  const exchange::ImportSummary cut =
      import("BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\n", Format::VCard, /*skipBad=*/true);
  EXPECT_EQ(cut.contacts, 1);
  EXPECT_EQ(cut.skipped, 1);
  EXPECT_EQ(store()->count({}), 10003);
}

TEST_P(StoreExchange, ACancelledImportChangesNothing) {
  const QByteArray before = dbfBytes();
  QByteArray file = "ФИО,Телефон\r\n";
  for (int i = 0; i < 20000; ++i) file += "Имя " + QByteArray::number(i) + "," + QByteArray::number(i) + "\r\n";
  int calls = 0;
  const exchange::ImportSummary summary =
      import(file, Format::Csv, false, QStringLiteral("tab1"), [&](const exchange::Progress& p) {
        EXPECT_GT(p.rows, 0);
        return ++calls < 1;
      });
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(store()->count({}), 0);
  EXPECT_EQ(dbfBytes(), before);
}

// A cancel that comes while the load is committed, the table's index being
// built again over every row, still stores nothing and leaves the indexes
// as they were; one that comes once the store's commit has begun is too
// late, and the summary says so, every row stored.
TEST_P(StoreExchange, ACancelDuringTheCommitStoresNothingAndALaterOneIsTooLate) {
  const QStringList before = indexes();
  const QByteArray dbf = dbfBytes();
  QByteArray file = "ФИО,Телефон\r\n";
  for (int i = 0; i < 50000; ++i) file += "Имя " + QByteArray::number(i) + "," + QByteArray::number(i) + "\r\n";
  // The load's commit asks as the reading did, with the whole file read.
  int asked = 0;
  exchange::ImportSummary summary = import(
      file, Format::Csv, false, QStringLiteral("tab1"),
      [&](const exchange::Progress& p) { return p.done < p.total || ++asked < 1; }, dbengine::LoadAccess::Exclusive);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_FALSE(summary.cancelTooLate);
  EXPECT_GE(asked, 1);
  EXPECT_EQ(store()->count({}), 0);
  EXPECT_EQ(indexes(), before);
  EXPECT_EQ(dbfBytes(), dbf);

  // Asked again once the rows are in the table (another connection sees
  // them, so the load is one that lets readers read): a cancel then is too
  // late.
  const auto other = store();
  summary = import(file, Format::Csv, false, QStringLiteral("tab1"),
                   [&](const exchange::Progress&) { return other->count({}) == 0; });
  EXPECT_FALSE(summary.cancelled);
  EXPECT_TRUE(summary.cancelTooLate);
  EXPECT_EQ(store()->count({}), 50000);
  EXPECT_EQ(indexes(), before);
}

// A store that cannot hold a character refuses that contact only: named
// by its line, or skipped with --skip-bad.
TEST_P(StoreExchange, AContactTheStoreRefusesIsNamedOrSkipped) {
  if (kind().anyCharacter) GTEST_SKIP() << "this store holds every character";
  const QByteArray file = "ФИО,Телефон\r\nПервый,1\r\nСмайлик 😀,2\r\nТретий,3\r\n";
  try {
    import(file, Format::Csv);
    FAIL() << "a character the store lacks was imported";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.line(), 3) << error.message().toStdString();
    EXPECT_TRUE(error.message().contains(QStringLiteral("the store refused"))) << error.message().toStdString();
  }
  // The contact before the refused one was acceptable, but it must not stay either.
  EXPECT_EQ(store()->count({}), 0);
  const exchange::ImportSummary summary = import(file, Format::Csv, true);
  EXPECT_EQ(summary.rows, 2);
  EXPECT_EQ(summary.skipped, 1);
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"Первый", "1"}, {"Третий", "3"}}));
}

// A load that may keep readers waiting builds an empty table's indexes
// after the rows: they are all there afterwards, and after a failed load.
TEST_P(StoreExchange, AnExclusiveLoadKeepsTheTablesIndexes) {
  const QStringList before = indexes();
  if (kind().driver != QLatin1String("xbase")) {
    ASSERT_FALSE(before.isEmpty());
  }
  EXPECT_THROW(import(kVCards + "BEGIN:VCARD\r\n", Format::VCard, false, QStringLiteral("tab1"), {},
                      dbengine::LoadAccess::Exclusive),
               FormatError);
  EXPECT_EQ(indexes(), before);
  EXPECT_EQ(store()->count({}), 0);
  EXPECT_EQ(import(kVCards, Format::VCard, false, QStringLiteral("tab1"), {}, dbengine::LoadAccess::Exclusive).rows,
            kStored.size());
  EXPECT_EQ(indexes(), before);
  EXPECT_EQ(storedRows(), kStored);
  // Into a table with rows, nothing is set aside either way.
  EXPECT_EQ(
      import(kVCards, Format::VCard, false, QStringLiteral("tab1"), {}, dbengine::LoadAccess::Exclusive, true).rows,
      kStored.size());
  EXPECT_EQ(indexes(), before);
  EXPECT_EQ(store()->count({dbengine::FieldFilter{0, QStringLiteral("Петров Пётр"), false}}), 2);
}

STORE_TEST_SUITE(StoreExchange);

}  // namespace
