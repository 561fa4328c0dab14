// On every kind of store: the export's cards give the same rows back on
// import, and an import leaves out the rows already in the table, by
// either of the ways ExistingRows looks.
#include "StoreTest.h"
#include "exchange/ExistingRows.h"

#include <QBuffer>

namespace {

using exchange::Format;

class CardExchange : public testsupport::StoreTest {
 protected:
  std::unique_ptr<dbengine::TableStore> store() { return engine().openTable(QStringLiteral("dbf"), "tab1"); }

  QByteArray exported(bool onePerRow = false) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    exchange::ExportOptions options;
    options.onePerRow = onePerRow;
    EXPECT_GE(exchange::exportContacts(*store(), buffer, options), 0);
    return buffer.data();
  }

  exchange::ImportSummary import(const QByteArray& file, bool keepDuplicates = false, Format format = Format::VCard) {
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    exchange::ImportOptions options;
    options.format = format;
    options.keepDuplicates = keepDuplicates;
    return exchange::importContacts(buffer, QStringLiteral("in.vcf"), *store(), options);
  }

  void empty() {
    auto table = store();
    for (const dbengine::Row& row : table->fetch({}, {}, 1000)) table->remove(row);
  }
};

const QList<QStringList> kRows = {{"Иванов Иван", "+7 900 111-22-33"},
                                  {"Петров Пётр", ""},
                                  {"Иванов Иван", "8 495 123-45-67"},
                                  {"Сидоров", "3"},
                                  {"Петров Пётр", "4"},
                                  {"Иванов Иван", "+7 900 111-22-33"},
                                  {"Петров Пётр", ""},
                                  {"", "5"}};

TEST_P(CardExchange, ABackupOfCardsRestoresEveryRow) {
  addRows(kRows);
  const QByteArray cards = exported();
  EXPECT_EQ(cards.count("BEGIN:VCARD"), 4) << cards.toStdString();
  EXPECT_EQ(cards.count("UID:urn:uuid:"), 4);
  const QByteArray rows = exported(true);
  EXPECT_EQ(rows.count("BEGIN:VCARD"), kRows.size());
  EXPECT_EQ(rows.count("UID:"), 0);

  empty();
  exchange::ImportSummary summary = import(cards);
  EXPECT_EQ(summary.rows, kRows.size());
  EXPECT_EQ(summary.contacts, 4);
  // The same rows, each person's together, in the order of their first rows.
  EXPECT_EQ(storedRows(), (QList<QStringList>{{"Иванов Иван", "+7 900 111-22-33"},
                                              {"Иванов Иван", "8 495 123-45-67"},
                                              {"Иванов Иван", "+7 900 111-22-33"},
                                              {"Петров Пётр", "4"},
                                              {"Петров Пётр", ""},
                                              {"Петров Пётр", ""},
                                              {"Сидоров", "3"},
                                              {"", "5"}}));
  empty();
  EXPECT_EQ(import(rows).rows, kRows.size());
  EXPECT_EQ(storedRows(), kRows);
}

// Importing the same file again stores nothing new; rows repeated inside
// the file are stored as often as they repeat; --keep-duplicates stores all.
TEST_P(CardExchange, AnImportLeavesOutTheRowsAlreadyThere) {
  const QByteArray file =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иванов Иван\r\nTEL:1\r\nTEL:1\r\nTEL:2\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Без номера\r\nEND:VCARD\r\n";
  exchange::ImportSummary summary = import(file);
  EXPECT_EQ(summary.rows, 4);
  EXPECT_EQ(summary.alreadyThere, 0);
  EXPECT_EQ(summary.rowsBefore, 0);

  summary = import(file);
  EXPECT_EQ(summary.rows, 0);
  EXPECT_EQ(summary.contacts, 0);
  EXPECT_EQ(summary.alreadyThere, 4);
  EXPECT_EQ(summary.rowsBefore, 4);

  // Trimmed and exact: other spaces count for nothing, another letter case
  // or number does.
  summary = import(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN: Иванов Иван \r\nTEL: 2 \r\nTEL:3\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:иванов иван\r\nTEL:1\r\nEND:VCARD\r\n",
      false);
  EXPECT_EQ(summary.rows, 2);
  EXPECT_EQ(summary.alreadyThere, 1);

  summary = import(file, true);
  EXPECT_EQ(summary.rows, 4);
  EXPECT_EQ(summary.alreadyThere, 0);
  EXPECT_EQ(store()->count({}), 10);

  // CSV as vCard.
  summary = import("ФИО,Телефон\r\nИванов Иван,2\r\nНовый,7\r\n", false, Format::Csv);
  EXPECT_EQ(summary.rows, 1);
  EXPECT_EQ(summary.alreadyThere, 1);
}

// A small file into a large indexed table asks the index; a large file, or
// a .dbf table, reads the table once. Both tell the same rows.
TEST_P(CardExchange, LooksUpOrReadsOnceAndTellsTheSameEitherWay) {
  addNumberedRows(4000);
  auto table = store();
  const exchange::ContactFields fields = exchange::contactFields(*table);
  exchange::ExistingRows small(*table, fields, 100);
  exchange::ExistingRows large(*table, fields, 10'000'000);
  exchange::ExistingRows pipe(*table, fields, -1);
  const bool indexed = table->filteredRead() != dbengine::TableStore::FilteredRead::Scan;
  EXPECT_EQ(small.way(), indexed ? exchange::ExistingRows::Way::Lookups : exchange::ExistingRows::Way::HashSet);
  EXPECT_EQ(large.way(), exchange::ExistingRows::Way::HashSet);
  EXPECT_EQ(pipe.way(), exchange::ExistingRows::Way::HashSet);
  const QList<QStringList> probes = {{"n00000", "tel0"},    {"n03999", "tel3999"}, {"n00001", "tel2"},
                                     {"n04000", "tel4000"}, {"N00000", "tel0"},    {"n00000", ""}};
  const QList<bool> there = {true, true, false, false, false, false};
  for (qsizetype i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(small.contains(probes[i][0], probes[i][1]), there[i]) << probes[i].join(u' ').toStdString();
    EXPECT_EQ(large.contains(probes[i][0], probes[i][1]), there[i]) << probes[i].join(u' ').toStdString();
  }
}

STORE_TEST_SUITE(CardExchange);

}  // namespace
