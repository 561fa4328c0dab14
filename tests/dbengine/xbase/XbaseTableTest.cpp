// The table interface on real .dbf files: windows, counts, the name filter,
// writes and what they leave in the file.
#include "DbfFixture.h"

#include "dbengine/xbase/CodePage.h"
#include "phonebook/ContactTable.h"

#include <QDate>
#include <chrono>

using namespace xbasetest;
using dbengine::Direction;
using dbengine::EngineError;
using dbengine::FieldDesc;
using dbengine::FieldFilter;
using dbengine::Row;
using dbengine::Seek;
using dbengine::TableStore;

namespace {

// One byte per letter, so the builder's padding, which counts bytes, gives each field its right
// width: the 7 letters of "Сидоров" become 7 bytes and 23 spaces in NAME.
QByteArray cp1251(const QString& text) {
  return dbengine::xbase::CodePage::byName(QStringLiteral("cp1251"))->encode(text).bytes;
}

// Takes the first field of each row in the order fetch returned them, so comparing the list also
// checks the direction of the window. A row without values would give an empty string.
QStringList names(const QList<Row>& rows) {
  QStringList out;
  for (const Row& r : rows) out << r.values.value(0).toString();
  return out;
}

// Row ids are record numbers counted from 1, deleted records included, so they show which physical
// records a window took.
QList<qint64> ids(const QList<Row>& rows) {
  QList<qint64> out;
  for (const Row& r : rows) out << r.id.toLongLong();
  return out;
}

// Where the header says the file's records begin and how long each is.
struct Layout {
  int headerLength, recordLength;
  // Counts the records in the file whether or not they are flagged as deleted, so it can be larger
  // than what count({}) returns.
  quint32 count;
  QDate date;
};
// Reads the fixed start of the header, so the file must have at least 12 bytes. Numbers are stored
// low byte first: for the contact layout bytes 8 and 9 are 97 and 0, which gives a header of 97
// bytes, and bytes 10 and 11 give a record length of 46.
Layout layoutOf(const QByteArray& file) {
  // Going through unsigned char matters where plain char is signed: a byte such as 0xC9 would
  // otherwise widen to a negative number and spoil the combined value.
  auto u = [&](int i) { return quint32(static_cast<unsigned char>(file[i])); };
  return {int(u(8) | u(9) << 8), int(u(10) | u(11) << 8), u(4) | u(5) << 8 | u(6) << 16 | u(7) << 24,
          QDate(1900 + int(u(1)), int(u(2)), int(u(3)))};
}

// Every write must leave the header's count and date, the file's length and
// its end marker consistent with the records.
void expectConsistent(const QByteArray& file, quint32 records) {
  // The file must have been written by the driver today, because the date is compared with the
  // current one; a file straight from DbfBuilder carries 2001-02-03.
  const Layout l = layoutOf(file);
  EXPECT_EQ(l.count, records);
  EXPECT_EQ(l.date, QDate::currentDate());
  // The last 1 is the end marker. Eleven contact records need 97 + 11 * 46 + 1 = 604 bytes, so
  // leftover bytes behind the records fail here even when the count is right.
  ASSERT_EQ(file.size(), l.headerLength + qint64(records) * l.recordLength + 1);
  EXPECT_EQ(file.back(), char(0x1A));
}

class XbaseTableTest : public DbfTest {
 protected:
  // Ten records n0..n9; n3 and n7 deleted.
  void writeNumbered() {
    // Record numbers run one ahead of the names: n3 is record 4 and n7 is record 8. Eight of the
    // ten records stay live, which the counts in the tests below rely on.
    DbfBuilder b = contactFile();
    for (int i = 0; i < 10; ++i)
      b.add({"n" + QByteArray::number(i), "t" + QByteArray::number(i)}, i == 3 || i == 7 ? '*' : ' ');
    writeFile("tab1.dbf", b.build());
  }
};

// Also covers a table with no records: it opens with all its fields, counts zero and returns an
// empty window instead of failing.
TEST_F(XbaseTableTest, FieldsComeFromTheDescriptors) {
  DbfBuilder b;
  b.fields = {{"NAME", 'C', 100}, {"TEL", 'C', 40}, {"AGE", 'N', 3}, {"BORN", 'D', 8}};
  writeFile("tab1.dbf", b.build());
  auto table = open();
  ASSERT_EQ(table->fields().size(), 4);
  EXPECT_EQ(table->fields()[0].name, "NAME");
  EXPECT_EQ(table->fields()[0].width, 100);
  EXPECT_TRUE(table->fields()[0].text);
  EXPECT_EQ(table->fields()[1].width, 40);
  EXPECT_FALSE(table->fields()[2].text);
  EXPECT_EQ(table->count({}), 0);
  EXPECT_TRUE(table->fetch({}, {}, 10).isEmpty());
}

TEST_F(XbaseTableTest, WindowsBothWaysSkipDeletedRecords) {
  writeNumbered();
  auto table = open();
  EXPECT_EQ(table->count({}), 8);

  const QList<Row> first = table->fetch({}, {}, 3);
  EXPECT_EQ(names(first), QStringList({"n0", "n1", "n2"}));
  EXPECT_EQ(ids(first), QList<qint64>({1, 2, 3}));
  const QList<Row> next = table->fetch({}, {Direction::Forward, first.back().id, 0}, 3);
  EXPECT_EQ(names(next), QStringList({"n4", "n5", "n6"}));
  EXPECT_EQ(names(table->fetch({}, {Direction::Forward, next.back().id, 1}, 10)), QStringList({"n9"}));

  const QList<Row> last = table->fetch({}, {Direction::Backward, {}, 0}, 2);
  EXPECT_EQ(names(last), QStringList({"n9", "n8"}));
  EXPECT_EQ(names(table->fetch({}, {Direction::Backward, last.back().id, 0}, 3)), QStringList({"n6", "n5", "n4"}));
  EXPECT_EQ(names(table->fetch({}, {Direction::Backward, {}, 5}, 10)), QStringList({"n2", "n1", "n0"}));
  EXPECT_EQ(names(table->fetch({}, {Direction::Forward, {}, 6}, 10)), QStringList({"n8", "n9"}));

  EXPECT_EQ(table->count({}, {Direction::Forward, QVariant(qint64(5)), 0}), 4);
  EXPECT_EQ(table->count({}, {Direction::Backward, QVariant(qint64(5)), 0}), 3);
  EXPECT_EQ(table->read(QVariant(qint64(4))), std::nullopt);
  EXPECT_EQ(table->read(QVariant(qint64(11))), std::nullopt);
  EXPECT_EQ(table->read(QVariant(qint64(5)))->values.value(1).toString(), "t4");
}

// A count cut short by its time says how far it got: what it counted and
// what count() finds from where it stopped make the whole count, in each
// direction, under a filter and without one. 3,000 records take several of
// the scan's blocks, the first of which is read whatever the time; every
// seventh record is deleted.
TEST_F(XbaseTableTest, ACountCutShortByItsTimeIsWholeWithTheRestFromWhereItStopped) {
  DbfBuilder b = contactFile();
  for (int i = 0; i < 3000; ++i) b.add({(i % 3 == 0 ? "a" : "b") + QByteArray::number(i), "t"}, i % 7 == 5 ? '*' : ' ');
  writeFile("tab1.dbf", b.build());
  auto table = open();
  using std::chrono::microseconds;
  for (const FieldFilter& filter : {FieldFilter{}, FieldFilter{0, QStringLiteral("a"), true}})
    for (const Direction direction : {Direction::Forward, Direction::Backward})
      for (const microseconds budget : {microseconds(0), microseconds(1), microseconds(20), microseconds(1'000'000)}) {
        SCOPED_TRACE(testing::Message() << "prefix " << filter.active() << ", forward "
                                        << (direction == Direction::Forward) << ", " << budget.count() << " us");
        const qint64 all = table->count(filter, Seek{direction, {}, 0});
        const dbengine::PassSoFar part = table->countWithin(filter, Seek{direction, {}, 0}, budget);
        if (budget.count() == 0) {
          EXPECT_FALSE(part.whole);
          EXPECT_GT(part.rows, 0);
        }
        if (budget.count() == 1'000'000) {
          EXPECT_TRUE(part.whole);
        }
        if (part.whole) {
          EXPECT_EQ(part.rows, all);
        } else {
          ASSERT_TRUE(part.resumeFrom.has_value());
          EXPECT_EQ(part.rows + table->count(filter, Seek{direction, part.resumeFrom, 0}), all);
        }
      }
}

TEST_F(XbaseTableTest, ValuesAreReadWithoutPadding) {
  DbfBuilder b;
  b.fields = {{"NAME", 'C', 12}, {"SUM", 'N', 8, 2}, {"RATE", 'F', 6, 1}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
  b.add({"  lead", "  -12.50", "   1.5", "19991231", "T"});
  b.records.append(" ab" + QByteArray(10, '\0') + QByteArray(8 + 6 + 8, ' ') + "?");
  writeFile("tab1.dbf", b.build());
  auto table = open();
  const QList<Row> rows = table->fetch({}, {}, 10);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].values, QList<QVariant>({"  lead", "-12.50", "1.5", QDate(1999, 12, 31), true}));
  EXPECT_EQ(rows[1].values[0], "ab");
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(rows[1].values[i].isNull()) << i;
}

// The filter compares encoded bytes; it must agree with the plain test on
// decoded values for every case the search can produce.
TEST_F(XbaseTableTest, FilterMatchesExactlyAndByPrefixRespectingCase) {
  DbfBuilder b = contactFile();
  const QStringList stored = {"Иванов", "Иванова", "иванов", "Ив", "*", "Ив*", "Петров", "", " Иванов", "Иванов Иван"};
  for (const QString& name : stored) b.add({cp1251(name), "1"});
  b.add({cp1251("Иванов"), "deleted"}, '*');
  writeFile("tab1.dbf", b.build());
  auto table = open();

  struct Case {
    QString value;
    bool prefix;
    QStringList expected;
  };
  const QList<Case> cases = {
      {"Иванов", false, {"Иванов"}},
      // Up to eight bytes, exactly eight, and more, whose first eight agree.
      {"Иванова", false, {"Иванова"}},
      {"Иванов И", true, {"Иванов Иван"}},
      {"Иванов Иван", false, {"Иванов Иван"}},
      {"Иванов Ивн", true, {}},
      {"Ив", true, {"Иванов", "Иванова", "Ив", "Ив*", "Иванов Иван"}},
      {"ив", true, {"иванов"}},
      {"Ив", false, {"Ив"}},
      {"*", false, {"*"}},
      {"Ив*", false, {"Ив*"}},
      {"Иванов ", true, {"Иванов Иван"}},
      {"Иванов ", false, {}},
      {" Ив", true, {" Иванов"}},
      {"Ива中", true, {}},
      {"", false, {""}},
      {QString(31, u'x'), true, {}},
  };
  for (const Case& c : cases) {
    const FieldFilter filter{0, c.value, c.prefix};
    QStringList reference;
    for (const QString& name : stored)
      if (filter.matches(name)) reference << name;
    EXPECT_EQ(reference, c.expected) << c.value.toStdString();
    EXPECT_EQ(names(table->fetch(filter, {}, 100)), c.expected) << c.value.toStdString();
    EXPECT_EQ(table->count(filter), c.expected.size()) << c.value.toStdString();
    QStringList backward = c.expected;
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(names(table->fetch(filter, {Direction::Backward, {}, 0}, 100)), backward);
  }
  // A filter on a field other than a C field decodes the values.
  EXPECT_EQ(names(table->fetch({1, "deleted", false}, {}, 10)), QStringList());
}

// A short last field leaves fewer bytes to the record's end than a word.
TEST_F(XbaseTableTest, FilterMatchesAShortFieldAtTheEndOfTheRecord) {
  // KIND starts at byte 31 of a 34-byte record, so only three bytes are left. The last record is
  // the critical one, since just the end marker follows it in the file.
  DbfBuilder b;
  b.fields = {{"NAME", 'C', 30}, {"KIND", 'C', 3}};
  for (const char* kind : {"ab", "abc", "a", "b"}) b.add({"x", kind});
  writeFile("tab1.dbf", b.build());
  auto table = open();
  EXPECT_EQ(table->count({1, "ab", false}), 1);
  // The prefix matches "ab" and "abc", while the exact search one line up must see the padding
  // space after "ab" and turn "abc" away.
  EXPECT_EQ(table->count({1, "ab", true}), 2);
  EXPECT_EQ(table->count({1, "abc", false}), 1);
  EXPECT_EQ(table->count({1, "a", true}), 3);
  // Four characters cannot fit a field of three, so the answer is zero even though "abc" agrees as
  // far as it goes.
  EXPECT_EQ(table->count({1, "abcd", true}), 0);
}

TEST_F(XbaseTableTest, InsertAppendsAndKeepsHeaderAndEndMarkerConsistent) {
  writeNumbered();
  auto table = open();
  const Row row = table->insert(Assign(*table, {{"NAME", "Сидоров"}, {"TEL", "+7 495"}}).values,
                                Assign(*table, {{"NAME", "Сидоров"}, {"TEL", "+7 495"}}).assigned);
  // The two deleted records keep their numbers and their space is not reused, so the new row is
  // number 11 and not 9.
  EXPECT_EQ(row.id.toLongLong(), 11);
  EXPECT_EQ(row.values, QList<QVariant>({"Сидоров", "+7 495"}));
  QByteArray file = readFile("tab1.dbf");
  expectConsistent(file, 11);
  const Layout l = layoutOf(file);
  // The eleventh record starts at 97 + 10 * 46 = 557. Comparing all its 46 bytes checks the
  // deletion flag, the encoding and the space padding together.
  EXPECT_EQ(file.mid(l.headerLength + 10 * l.recordLength, l.recordLength),
            " " + cp1251("Сидоров").leftJustified(30, ' ') + QByteArray("+7 495").leftJustified(15, ' '));

  // Only NAME given: TEL is blank.
  const Assign nameOnly(*table, {{"NAME", "Ким"}});
  table->insert(nameOnly.values, nameOnly.assigned);
  file = readFile("tab1.dbf");
  expectConsistent(file, 12);
  // Within a record TEL starts at 31, after the flag and the 30 bytes of NAME. The layout read
  // before is still valid, because an append changes neither the header length nor the record
  // length.
  EXPECT_EQ(file.mid(l.headerLength + 11 * l.recordLength + 31, 15), QByteArray(15, ' '));
  // Blank text reads as an empty string, unlike a blank number, date or logical, which reads as
  // null.
  EXPECT_EQ(table->read(QVariant(qint64(12)))->values[1], "");
  EXPECT_EQ(names(table->fetch({}, {Direction::Backward, {}, 0}, 2)), QStringList({"Ким", "Сидоров"}));
}

// A new record's fields that were not given are blank: spaces for text,
// zeros for fields stored as binary numbers.
TEST_F(XbaseTableTest, NewRecordsLeaveOtherFieldsBlank) {
  for (const quint8 version : {quint8(0x30), quint8(0x83)}) {
    DbfBuilder b;
    b.version = version;
    b.fields = {{"NAME", 'C', 6}, {"N", 'N', 3}, {"M", 'M', 10}, {"I", 'I', 4}, {"B", 'B', 8}, {"_NULLFLAGS", '0', 1}};
    writeFile("tab1.dbf", b.build());
    auto table = open();
    const Assign a(*table, {{"NAME", "x"}});
    table->insert(a.values, a.assigned);
    const QByteArray file = readFile("tab1.dbf");
    const QByteArray binaryB = version == 0x30 ? QByteArray(8, '\0') : QByteArray(8, ' ');
    EXPECT_EQ(file.mid(layoutOf(file).headerLength, layoutOf(file).recordLength),
              " x     " + QByteArray(3 + 10, ' ') + QByteArray(4, '\0') + binaryB + QByteArray(1, '\0'))
        << int(version);
  }
}

// Memo, general, picture and blob fields of 4 bytes (Visual FoxPro's) hold
// a binary block number, blank as zeros, as does a varbinary; those of 10
// bytes hold it as text. A blank logical is '?', and so is one cleared.
TEST_F(XbaseTableTest, NewRecordsAreBlankAsTheFormatsOwnWritersLeaveThem) {
  struct Case {
    quint8 version;
    char type;
    int length;
    QByteArray blank;
  };
  // The blank follows from type and length together: M is four zero bytes at length 4 and ten
  // spaces at length 10. A writer that looked at the type alone would fail one of these rows.
  const QList<Case> cases = {
      {0x30, 'M', 4, QByteArray(4, '\0')},  {0x30, 'G', 4, QByteArray(4, '\0')},
      {0x30, 'P', 4, QByteArray(4, '\0')},  {0x32, 'W', 4, QByteArray(4, '\0')},
      {0x32, 'Q', 6, QByteArray(6, '\0')},  {0x30, 'L', 1, "?"},
      {0xF5, 'M', 10, QByteArray(10, ' ')}, {0xF5, 'G', 10, QByteArray(10, ' ')},
      {0x83, 'M', 10, QByteArray(10, ' ')}, {0x83, 'L', 1, "?"},
      {0x03, 'D', 8, QByteArray(8, ' ')},   {0x03, 'N', 5, QByteArray(5, ' ')},
  };
  for (const Case& c : cases) {
    DbfBuilder b;
    b.version = c.version;
    b.fields = {{"NAME", 'C', 6}, {"X", c.type, c.length}};
    writeFile("tab1.dbf", b.build());
    auto table = open();
    const Assign a(*table, {{"NAME", "x"}});
    table->insert(a.values, a.assigned);
    const QByteArray file = readFile("tab1.dbf");
    // X starts at byte 7, after the flag and the six bytes of NAME. Both sides are turned into hex
    // so that zero bytes and spaces can be told apart in a failure message.
    EXPECT_EQ(file.mid(layoutOf(file).headerLength + 7, c.length).toHex().toStdString(), c.blank.toHex().toStdString())
        << int(c.version) << ' ' << c.type;
  }
  DbfBuilder b;
  b.fields = {{"NAME", 'C', 6}, {"OK", 'L', 1}};
  b.add({"x", "T"});
  writeFile("tab1.dbf", b.build());
  auto table = open();
  // An empty value that is marked as assigned clears the field. Leaving OK out of the list would
  // keep the stored 'T'.
  const Assign cleared(*table, {{"OK", ""}});
  table->update(*table->read(QVariant(qint64(1))), cleared.values, cleared.assigned);
  const QByteArray file = readFile("tab1.dbf");
  EXPECT_EQ(file[layoutOf(file).headerLength + 7], '?');
  EXPECT_TRUE(table->read(QVariant(qint64(1)))->values[1].isNull());
}

TEST_F(XbaseTableTest, UpdateAndRemoveKeepOtherFieldsAndTheMemoFile) {
  DbfBuilder b;
  b.version = 0x83;
  b.fields = {{"NAME", 'C', 20},  {"AGE", 'N', 3},  {"BORN", 'D', 8}, {"VIP", 'L', 1},
              {"NOTES", 'M', 10}, {"TEL", 'C', 10}, {"ODD", 'B', 8}};
  b.add({"Old", " 42", "19800101", "T", "        17", "555", QByteArray("\x01\x02\0\xff\x7f\0\0\x1a", 8)});
  b.add({"Other", "  7", "20000229", "F", "        18", "556", QByteArray(8, '\xee')});
  writeFile("tab1.dbf", b.build());
  const QByteArray memo = QByteArray("\x19\0\0\0", 4) + QByteArray(508, 'm') + "memo text" + char(0x1A);
  writeFile("tab1.dbt", memo);
  const QByteArray before = readFile("tab1.dbf");
  const Layout l = layoutOf(before);

  auto table = open();
  const Row row = *table->read(QVariant(qint64(1)));
  EXPECT_TRUE(row.values[4].isNull());  // the memo's text is not read
  const Assign edit(*table, {{"NAME", "Новое имя"}, {"TEL", "999"}});
  const Row stored = table->update(row, edit.values, edit.assigned);
  EXPECT_EQ(stored.values[0], "Новое имя");
  EXPECT_EQ(stored.values[1], "42");

  QByteArray after = readFile("tab1.dbf");
  expectConsistent(after, 2);
  QByteArray expected = before;
  EXPECT_EQ(layoutOf(after).date, QDate::currentDate());  // the date of last update
  expected.replace(1, 3, after.mid(1, 3));
  expected.replace(l.headerLength + 1, 20, cp1251("Новое имя").leftJustified(20, ' '));
  expected.replace(l.headerLength + 1 + 20 + 3 + 8 + 1 + 10, 10, QByteArray("999").leftJustified(10, ' '));
  EXPECT_EQ(after, expected);

  // The file as another program left it on an earlier day: the next write
  // dates it today again.
  QFile file(path("tab1.dbf"));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.seek(1));
  ASSERT_EQ(file.write(before.mid(1, 3)), 3);
  file.close();
  table->remove(*table->read(QVariant(qint64(2))));
  after = readFile("tab1.dbf");
  EXPECT_EQ(layoutOf(after).date, QDate::currentDate());
  expectConsistent(after, 2);
  EXPECT_EQ(after[l.headerLength + l.recordLength], '*');
  EXPECT_EQ(after.mid(l.headerLength + l.recordLength + 1), expected.mid(l.headerLength + l.recordLength + 1));
  EXPECT_EQ(table->count({}), 1);
  EXPECT_EQ(table->read(QVariant(qint64(2))), std::nullopt);
  EXPECT_EQ(readFile("tab1.dbt"), memo);

  // Writing a field this driver cannot store is refused and changes nothing.
  const Assign memoEdit(*table, {{"NOTES", "text"}});
  EXPECT_THROW(table->update(stored, memoEdit.values, memoEdit.assigned), EngineError);
  EXPECT_EQ(readFile("tab1.dbf"), after);
}

// A record deleted here comes back by its deletion flag alone, the file as
// it was before the delete; once the file holds something else there (the
// record packed away, or written by another program), the values come back
// as a new record and the other program's record is kept.
TEST_F(XbaseTableTest, ADeletedRecordIsRecalledInPlaceOrAppendedWhenItIsGone) {
  writeNumbered();
  auto table = open();
  const QByteArray before = readFile("tab1.dbf");
  const Layout l = layoutOf(before);
  const Row five = *table->read(QVariant(qint64(6)));
  table->remove(five);
  EXPECT_EQ(table->count({}), 7);

  const Row back = table->restore(five);
  EXPECT_EQ(back.id, five.id);
  EXPECT_EQ(back.values, five.values);
  EXPECT_EQ(back.version, five.version);
  QByteArray after = readFile("tab1.dbf");
  expectConsistent(after, 10);
  EXPECT_EQ(after.mid(l.headerLength), before.mid(l.headerLength));
  EXPECT_EQ(table->count({}), 8);
  // Asked again, or after another program brought it back itself: nothing more.
  EXPECT_EQ(table->restore(five).id, five.id);
  EXPECT_EQ(readFile("tab1.dbf"), after);

  // Deleted again, then packed away by another program: its place holds
  // the next record now.
  table->remove(five);
  DbfBuilder packed = contactFile();
  for (int i = 0; i < 10; ++i)
    if (i != 3 && i != 5 && i != 7) packed.add({"n" + QByteArray::number(i), "t" + QByteArray::number(i)});
  writeFile("tab1.dbf", packed.build());
  auto reopened = open();
  const Row appended = reopened->restore(five);
  EXPECT_EQ(appended.id.toLongLong(), 8);
  EXPECT_EQ(appended.values, five.values);
  expectConsistent(readFile("tab1.dbf"), 8);
  EXPECT_EQ(names(reopened->fetch({}, {}, 20)), QStringList({"n0", "n1", "n2", "n4", "n6", "n8", "n9", "n5"}));

  // A deleted record another program wrote over (its TEL changed) is its
  // own now: the row comes back as a new record, and that one stays deleted.
  const Row nine = *reopened->read(QVariant(qint64(7)));
  reopened->remove(nine);
  QByteArray file = readFile("tab1.dbf");
  const int tel = layoutOf(file).headerLength + 6 * layoutOf(file).recordLength + 1 + 30;
  file.replace(tel, 2, "x9");
  writeFile("tab1.dbf", file);
  const Row nineBack = reopened->restore(nine);
  EXPECT_EQ(nineBack.id.toLongLong(), 9);
  EXPECT_EQ(reopened->read(QVariant(qint64(7))), std::nullopt);
  EXPECT_EQ(nineBack.values, nine.values);
}

TEST_F(XbaseTableTest, RefusedValuesNameTheFieldAndChangeNothing) {
  DbfBuilder b = contactFile();
  b.languageDriver = 0x03;  // cp1252
  b.fields.append({"AGE", 'N', 3});
  b.fields.append({"BORN", 'D', 8});
  writeFile("tab1.dbf", b.build());
  const QByteArray before = readFile("tab1.dbf");
  auto table = open();

  // The message is searched for as a part of the error text, so a case may give only the piece
  // that matters to it.
  struct Case {
    QString field;
    QVariant value;
    std::string message;
  };
  // The smiley takes two UTF-16 units but must be reported as one character with its full number,
  // U+1F600. Date and number texts are checked for meaning as well as length: "12a" fits the three
  // places of AGE and is still refused.
  const QList<Case> cases = {
      {"NAME", "Жуков", "Field 'NAME': the character 'Ж' (U+0416) cannot be stored in this table's code page cp1252"},
      {"NAME", QString::fromUtf8("smile \xF0\x9F\x98\x80"), "'\xF0\x9F\x98\x80' (U+1F600)"},
      {"NAME", QString(31, u'x'), "Field 'NAME': the value has 31 characters; the field holds at most 30"},
      {"AGE", "1000", "Field 'AGE': the value has 4 characters; the field holds at most 3"},
      {"AGE", "12a", "Field 'AGE': '12a' is not a number"},
      {"BORN", "2001-02-30", "Field 'BORN': '2001-02-30' is not a date"},
  };
  for (const Case& c : cases) {
    const Assign a(*table, {{c.field, c.value}});
    try {
      table->insert(a.values, a.assigned);
      ADD_FAILURE() << "accepted " << c.value.toString().toStdString();
    } catch (const EngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Not even the date has changed, so a value has to be refused before anything is written to the
  // header or the records.
  EXPECT_EQ(readFile("tab1.dbf"), before);

  // What fits is stored: the full width, and Latin-1 letters the page holds.
  const Assign fits(*table, {{"NAME", QString(29, u'x') + u'é'}, {"AGE", "-12"}, {"BORN", "2001-02-28"}});
  // Exactly 30 characters. The last one takes one byte in cp1252, though it would take two in
  // UTF-8, so the limit applies to the encoded text. TEL was not given and comes back empty.
  const Row row = table->insert(fits.values, fits.assigned);
  EXPECT_EQ(row.values, QList<QVariant>({QString(29, u'x') + u'é', "", "-12", QDate(2001, 2, 28)}));
}

TEST_F(XbaseTableTest, ChangesBySomeoneElseAreDetected) {
  writeNumbered();
  auto mine = open();
  auto theirs = open();
  const Row row = *mine->read(QVariant(qint64(1)));
  const Assign edit(*mine, {{"NAME", "mine"}});
  const Assign other(*theirs, {{"NAME", "theirs"}});

  const Row changed = theirs->update(*theirs->read(QVariant(qint64(1))), other.values, other.assigned);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0)
        mine->update(row, edit.values, edit.assigned);
      else
        mine->remove(row);
      ADD_FAILURE() << "stale write accepted";
    } catch (const EngineError& e) {
      EXPECT_STREQ(e.what(), "The row was changed or deleted by another user since it was read");
    }
  }
  theirs->remove(changed);
  EXPECT_THROW(mine->update(changed, edit.values, edit.assigned), EngineError);
  EXPECT_EQ(mine->read(QVariant(qint64(1))), std::nullopt);

  // Appends by the other show up at the next fetch.
  theirs->insert(other.values, other.assigned);
  EXPECT_EQ(mine->count({}), 8);
  EXPECT_EQ(names(mine->fetch({}, {Direction::Backward, {}, 0}, 1)), QStringList({"theirs"}));
}

// A crash during an append leaves a record, or part of one, after the
// counted ones; the table opens with every earlier record, and the next
// append takes the place of the lost one.
TEST_F(XbaseTableTest, AnAppendCutOffByACrashLeavesEarlierRecordsIntact) {
  writeNumbered();
  QByteArray file = readFile("tab1.dbf");
  file.chop(1);  // the end marker, overwritten by the append
  // The first tail is a record cut short after 5 bytes. The second is a complete record of 46
  // bytes with its end marker, which only the header's count of 10 gives away as not finished.
  for (const QByteArray& tail : {QByteArray(" half"), QByteArray(" " + QByteArray(45, 'z') + "\x1a")}) {
    writeFile("tab1.dbf", file + tail);
    auto table = open();
    EXPECT_EQ(table->count({}), 8);
    EXPECT_EQ(names(table->fetch({}, {Direction::Backward, {}, 0}, 1)), QStringList({"n9"}));
  }
  auto table = open();
  const Assign a(*table, {{"NAME", "after"}});
  EXPECT_EQ(table->insert(a.values, a.assigned).id.toLongLong(), 11);
  // The file still ended in the second tail before this append. The length check shows that the
  // new record was written over it and not behind it.
  expectConsistent(readFile("tab1.dbf"), 11);
  EXPECT_EQ(names(table->fetch({}, {Direction::Backward, {}, 0}, 2)), QStringList({"after", "n9"}));
}

TEST_F(XbaseTableTest, CodePageComesFromTheHeaderOrTheAlias) {
  const QString name = "Щукин Ёж";
  struct Case {
    quint8 languageDriver;
    QString aliasKey;
    QString page;
  };
  const QList<Case> cases = {
      {0xC9, "", "cp1251"}, {0x65, "cp1251", "cp866"}, {0x26, "", "cp866"},
      {0x00, "", "cp1251"}, {0x00, "cp866", "cp866"},  {0x57, "IBM866", "cp866"},
  };
  for (const Case& c : cases) {
    DbfBuilder b = contactFile();
    b.languageDriver = c.languageDriver;
    b.add({dbengine::xbase::CodePage::byName(c.page)->encode(name).bytes, "1"});
    writeFile("tab1.dbf", b.build());
    auto table = open("tab1", c.aliasKey);
    EXPECT_EQ(names(table->fetch({}, {}, 1)), QStringList({name})) << int(c.languageDriver);
    EXPECT_EQ(table->count({0, name, false}), 1);
  }

  DbfBuilder b = contactFile();
  b.languageDriver = 0x13;  // Shift-JIS
  writeFile("tab1.dbf", b.build());
  EXPECT_NE(openError().find("language driver 0x13"), std::string::npos) << openError();
  EXPECT_THROW(open("tab1", "koi8"), EngineError);
}

// dBase 7 headers carry 48-byte field descriptors after a language driver
// name; writes touch only records and the count and date.
TEST_F(XbaseTableTest, OpensAndEditsDbase7Files) {
  // Built by hand, as DbfBuilder writes descriptors of 32 bytes. The descriptors start at 68, and
  // two of them with the closing byte make a header of 68 + 96 + 1 = 165 bytes, which still fits
  // in the single length byte set below.
  QByteArray h(68 + 2 * 48 + 1, '\0');
  h[0] = 0x04;
  h[1] = char(124), h[2] = 1, h[3] = 1;
  h[4] = 1;
  h[8] = char(h.size());
  h[10] = 1 + 40 + 12;
  h[29] = char(0xC9);
  h.replace(32, 8, "DBWINUS0");
  const QByteArray longName = "A_FIELD_NAME_OF_TWENTY_CHARS";
  h.replace(68, longName.size(), longName);
  // In these descriptors the name takes the first 32 bytes, and the type and length follow at 32
  // and 33. The name used above has 28 characters, more than the older layout can hold.
  h[68 + 32] = 'C', h[68 + 33] = 40;
  h.replace(68 + 48, 3, "TEL");
  h[68 + 48 + 32] = 'C', h[68 + 48 + 33] = 12;
  h[h.size() - 1] = 0x0D;
  writeFile("tab1.dbf", h + " " + cp1251("Ёлкин").leftJustified(40, ' ') + "123         " + char(0x1A));

  auto table = open();
  ASSERT_EQ(table->fields().size(), 2);
  EXPECT_EQ(table->fields()[0].name, QString::fromLatin1(longName));
  EXPECT_EQ(table->fields()[0].width, 40);
  EXPECT_EQ(table->fetch({}, {}, 5).value(0).values, QList<QVariant>({"Ёлкин", "123"}));
  const Assign a(*table, {{"TEL", "456"}});
  table->insert(a.values, a.assigned);
  const QByteArray file = readFile("tab1.dbf");
  expectConsistent(file, 2);
  // Bytes 1 to 7 hold the date and the count, which an insert changes. From byte 8 on the header
  // must be the same, including the language driver name and the descriptors.
  EXPECT_EQ(file.left(68 + 2 * 48 + 1).mid(8), h.mid(8));
}

TEST_F(XbaseTableTest, TheFileIsFoundWhateverItsLetterCase) {
  EXPECT_NE(openError().find("table 'tab1' not found: there is no file tab1.dbf in"), std::string::npos) << openError();
  DbfBuilder b = contactFile();
  b.add({"upper", "1"});
  writeFile("TAB1.DBF", b.build());
  EXPECT_EQ(names(open()->fetch({}, {}, 1)), QStringList({"upper"}));
  writeFile("Tab1.Dbf", b.build());
  EXPECT_NE(openError().find("ambiguous"), std::string::npos) << openError();
  b.records.clear();
  b.add({"exact", "1"});
  writeFile("tab1.dbf", b.build());
  EXPECT_EQ(names(open()->fetch({}, {}, 1)), QStringList({"exact"}));
  EXPECT_NE(openError("../tab1").find("is not a table name"), std::string::npos);
}

TEST_F(XbaseTableTest, CreatesAnEmptyContactTableOnce) {
  dbengine::Alias a = alias();
  // Nothing in the test creates this folder, so createTable has to make both levels of it.
  a.keys[QStringLiteral("path")] = path("sub/dir");
  ASSERT_TRUE(driver_->createTable(a, "tab1", phonebook::contactTableDescription()));
  EXPECT_FALSE(driver_->createTable(a, "tab1", phonebook::contactTableDescription()));
  // An existing table counts as present in any letter case, so no second file appears that would
  // later make the name ambiguous.
  EXPECT_FALSE(driver_->createTable(a, "TAB1", phonebook::contactTableDescription()));

  const QByteArray file = readFile("sub/dir/tab1.dbf");
  EXPECT_EQ(file[0], char(0x03));
  EXPECT_EQ(file[29], char(0xC9));
  expectConsistent(file, 0);
  auto table = driver_->openTable(a, "tab1");
  ASSERT_EQ(table->fields().size(), 2);
  EXPECT_EQ(table->fields()[0].name, "NAME");
  EXPECT_EQ(table->fields()[0].width, 100);
  EXPECT_EQ(table->fields()[1].name, "TEL");
  EXPECT_EQ(table->fields()[1].width, 40);
  // Lower-case names work because Assign compares field names without regard to case.
  const Assign row(*table, {{"name", "Ёлкин"}, {"tel", "1"}});
  table->insert(row.values, row.assigned);
  // Opens the file a second time while the first table is still open, so the new row must already
  // be in the file and not held back until closing.
  EXPECT_EQ(driver_->openTable(a, "tab1")->count({0, "Ёлкин", false}), 1);
}

// A .dbf field has a name of at most 10 characters and 1 to 254 of text:
// a description that does not fit is refused, not cut to fit.
TEST_F(XbaseTableTest, CreateRefusesFieldsADbfFileCannotHold) {
  struct Case {
    FieldDesc field;
    const char* message;
  };
  const QList<Case> cases = {
      {{"ELEVENCHARS", 10, true}, "'ELEVENCHARS' cannot name a field"},
      {{"ИМЯ", 10, true}, "'ИМЯ' cannot name a field"},
      {{"1ST", 10, true}, "'1ST' cannot name a field"},
      {{"NOTE", 0, true}, "field 'NOTE' needs a width of 1 to 254"},
      {{"NOTE", 255, true}, "field 'NOTE' needs a width of 1 to 254"},
  };
  for (const Case& c : cases) {
    try {
      // The first field is valid, so the bad one has to be found before the file is created; the
      // check after the catch makes sure nothing is left behind.
      driver_->createTable(alias(), "tab1", {{{"NAME", 10, true}, c.field}, {}});
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const EngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(QFile::exists(path("tab1.dbf"))) << c.message;
  }
  // Both limits are allowed values: a name of ten characters and a width of 254. The lower-case
  // name is stored in capitals.
  ASSERT_TRUE(driver_->createTable(alias(), "tab1", {{{"name", 10, true}, {"TEN_CHARS_", 254, true}}, {}}));
  // The list is copied because the table opened here is destroyed at the end of the statement.
  const auto fields = open()->fields();
  EXPECT_EQ(fields.value(0).name, "NAME");
  EXPECT_EQ(fields.value(1).name, "TEN_CHARS_");
  EXPECT_EQ(fields.value(1).width, 254);
}

// A backup restored over the file, or the file removed, while the table is
// open: a write would go to a file nobody sees any more, so it is refused.
TEST_F(XbaseTableTest, AFileReplacedOrRemovedWhileOpenIsNotWrittenBlindly) {
  writeNumbered();
  const QByteArray backup = readFile("tab1.dbf");
  for (const bool replace : {true, false}) {
    auto table = open();
    const Row row = *table->read(QVariant(qint64(1)));
    ASSERT_TRUE(QFile::remove(path("tab1.dbf")));
    if (replace) writeFile("tab1.dbf", backup);
    const Assign a(*table, {{"NAME", "lost?"}});
    for (int write = 0; write < 3; ++write) {
      try {
        if (write == 0) table->insert(a.values, a.assigned);
        if (write == 1) table->update(row, a.values, a.assigned);
        if (write == 2) table->remove(row);
        ADD_FAILURE() << "write " << write << " accepted";
      } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("was removed or replaced by another program; open the table again"),
                  std::string::npos)
            << e.what();
      }
    }
    EXPECT_EQ(QFile::exists(path("tab1.dbf")), replace);
    if (replace) {
      EXPECT_EQ(readFile("tab1.dbf"), backup);
    }
    writeFile("tab1.dbf", backup);
    EXPECT_EQ(open()->insert(a.values, a.assigned).id.toLongLong(), 11);
    writeFile("tab1.dbf", backup);
  }
}

TEST_F(XbaseTableTest, AReadOnlyFileOpensAndRefusesWrites) {
  writeNumbered();
  QFile::setPermissions(path("tab1.dbf"), QFile::ReadOwner);
  // Some users can write in spite of the permissions, and then the refusal cannot be tested.
  // Opening the file this way changes nothing in it.
  if (QFile(path("tab1.dbf")).open(QIODevice::ReadWrite)) GTEST_SKIP() << "running as root: permissions do not apply";
  auto table = open();
  // Opening must fall back to reading only, so the table can still be used; the refusal comes at
  // the first write.
  EXPECT_EQ(table->count({}), 8);
  const Assign a(*table, {{"NAME", "x"}});
  try {
    table->insert(a.values, a.assigned);
    ADD_FAILURE() << "write accepted";
  } catch (const EngineError& e) {
    EXPECT_NE(std::string(e.what()).find("is read-only"), std::string::npos);
  }
}

}  // namespace
