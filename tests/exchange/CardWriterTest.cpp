// The kinds of numbers as libphonenumber tells them, and the cards written
// from them: UID, typed TELs, the rows without a number, read back.
#include "exchange/PhoneKind.h"
#include "exchange/VCard.h"

#include <gtest/gtest.h>
#include <QBuffer>

namespace {

using exchange::ContactCard;
using exchange::PhoneKind;
using exchange::PhoneKinds;

// The flags expected are mobile, home and work, in this order. They are independent: "Work: +7 916
// 123-45-67" is a mobile by its digits and a work number by its text, so it sets the first and the
// third. Text that is no number sets none.
TEST(PhoneKinds, TellsMobilesByTheNumberingPlanAndHomeOrWorkByTheText) {
  const struct {
    const char* region;
    const char* number;
    PhoneKind kind;
  } cases[] = {
      {"", "+7 900 111-22-33", {true, false, false}},
      {"", "8 (916) 123-45-67", {true, false, false}},
      {"", "9161234567", {true, false, false}},
      {"", "8 (495) 123-45-67", {false, false, false}},
      {"", "+7 (495) 123-45-67 доб. 12", {false, false, false}},
      {"", "дом. 8 495 123-45-67", {false, true, false}},
      {"", "+7 495 123-45-67 (раб.)", {false, false, true}},
      {"", "Work: +7 916 123-45-67", {true, false, true}},
      {"", "12-34-56", {false, false, false}},
      {"", "не номер", {false, false, false}},
      {"", "+44 7911 123456", {true, false, false}},
      {"", "+1 650 253 0000", {false, false, false}},  // fixed line or mobile: no telling
      // Without a country code, the region decides.
      {"UA", "050 123 4567", {true, false, false}},
      {"", "050 123 4567", {false, false, false}},
      {"de", "0151 12345678", {true, false, false}},
  };
  for (const auto& c : cases) {
    const PhoneKinds kinds{QString::fromLatin1(c.region)};
    EXPECT_EQ(kinds.kindOf(QString::fromUtf8(c.number)), c.kind) << c.region << " " << c.number;
  }
  // An unknown region is refused by the constructor already, before a number is asked about.
  EXPECT_THROW(PhoneKinds(QStringLiteral("XX")), dbengine::DatabaseError);
}

// The list form has to give one kind for each number, at the number's own position.
TEST(PhoneKinds, ManyAtOnceAsOneByOne) {
  QStringList numbers;
  // Every third number is a landline, the others mobiles, so a shifted result would show: 3 gives
  // "8 (495) 103-45-67", 4 gives "+7 904 111-22-33".
  for (int i = 0; i < 3000; ++i)
    numbers << (i % 3 ? QStringLiteral("+7 9%1 111-22-33").arg(i % 100, 2, 10, QLatin1Char('0'))
                      : QStringLiteral("8 (495) %1-45-67").arg(100 + i % 900));
  const PhoneKinds kinds;
  const QList<PhoneKind> many = kinds.kindsOf(numbers);
  ASSERT_EQ(many.size(), numbers.size());
  for (qsizetype i = 0; i < numbers.size(); ++i) EXPECT_EQ(many[i], kinds.kindOf(numbers[i])) << i;
}

// Gives the bytes of the cards as one file. The flush comes before the buffer is read, so that
// nothing the writer may still hold is missing.
QByteArray written(const QList<ContactCard>& cards, exchange::VCardVersion version) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  exchange::VCardWriter writer(buffer, version);
  const PhoneKinds kinds;
  // The writer takes the kinds as a list parallel to the card's phones.
  for (const ContactCard& card : cards) writer.write(card, kinds.kindsOf(card.phones));
  writer.flush();
  return buffer.data();
}

ContactCard card(const QString& name, const QStringList& phones, int withoutNumber) {
  return ContactCard{name, phones, withoutNumber, exchange::contactUid(name)};
}

// The number given twice is written twice, since each TEL stands for a row. The versions differ
// for a number of no special kind: 3.0 writes a bare TEL, 4.0 says TYPE=voice.
TEST(VCardWriter, WritesAPersonsCardWithItsUidAndTypedNumbers) {
  const ContactCard ivanov = card(QStringLiteral("Иванов Иван Иванович"),
                                  {QStringLiteral("+7 900 111-22-33"), QStringLiteral("8 (495) 123-45-67"),
                                   QStringLiteral("дом. 8 495 765-43-21"), QStringLiteral("+7 900 111-22-33")},
                                  0);
  EXPECT_EQ(written({ivanov}, exchange::VCardVersion::V30),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иванов Иван Иванович\r\nN:Иванов;Иван;Иванович;;\r\n"
            "UID:urn:uuid:610f60dd-7942-5d74-b00b-3071046f76f1\r\n"
            "TEL;TYPE=CELL:+7 900 111-22-33\r\nTEL:8 (495) 123-45-67\r\nTEL;TYPE=VOICE,HOME:дом. 8 495 765-43-21\r\n"
            "TEL;TYPE=CELL:+7 900 111-22-33\r\nEND:VCARD\r\n");
  EXPECT_EQ(written({ivanov}, exchange::VCardVersion::V40),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Иванов Иван Иванович\r\nN:Иванов;Иван;Иванович;;\r\n"
            "UID:urn:uuid:610f60dd-7942-5d74-b00b-3071046f76f1\r\n"
            "TEL;VALUE=text;TYPE=cell:+7 900 111-22-33\r\nTEL;VALUE=text;TYPE=voice:8 (495) 123-45-67\r\n"
            "TEL;VALUE=text;TYPE=voice,home:дом. 8 495 765-43-21\r\nTEL;VALUE=text;TYPE=cell:+7 900 111-22-33\r\n"
            "END:VCARD\r\n");
}

// Whatever a person's rows hold, reading the card gives each back.
TEST(VCardWriter, ACardReadsBackAsTheRowsItStandsFor) {
  // The last argument counts the rows without a number: none, one, two, and one beside two equal
  // numbers.
  const QList<ContactCard> cards = {
      card(QStringLiteral("Только номер"), {QStringLiteral("1")}, 0),
      card(QStringLiteral("Без номера"), {}, 1),
      card(QStringLiteral("Дважды без номера"), {}, 2),
      card(QStringLiteral("Номер и пустой"), {QStringLiteral("1"), QStringLiteral("1")}, 1),
  };
  for (const auto version : {exchange::VCardVersion::V30, exchange::VCardVersion::V40}) {
    const QByteArray file = written(cards, version);
    // Two of the four cards carry the property. A card with no TEL already stands for one row
    // without a number, so "Без номера" does without it; two such rows, or one beside numbers,
    // have to be spelled out.
    EXPECT_EQ(file.count("X-PHONEBOOK-ROWS-WITHOUT-NUMBER:"), 2) << file.toStdString();
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    exchange::VCardReader reader(buffer, QStringLiteral("test.vcf"));
    // One Card serves for all the reads, so phones left over from the card before would fail the
    // comparison.
    exchange::Card read;
    for (const ContactCard& expected : cards) {
      ASSERT_TRUE(reader.next(read));
      EXPECT_EQ(read.name, expected.name);
      EXPECT_EQ(read.phones, expected.phones);
      // A card without phones counts as one row even where the reader reports 0: for "Без номера"
      // the maximum of 0 and 1 is 1, for "Дважды без номера" 2 stays 2.
      EXPECT_EQ(std::max(read.rowsWithoutNumber, read.phones.isEmpty() ? 1 : 0), expected.withoutNumber)
          << expected.name.toStdString();
    }
    EXPECT_FALSE(reader.next(read));
  }
}

TEST(VCardReader, RefusesACountOfRowsWithoutANumberThatIsNone) {
  // Not a number, below the range, and one past its upper end of 10000.
  for (const char* value : {"many", "-1", "10001"}) {
    QBuffer buffer;
    buffer.setData(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:А\r\nX-PHONEBOOK-ROWS-WITHOUT-NUMBER:") + value +
                   "\r\nEND:VCARD\r\n");
    buffer.open(QIODevice::ReadOnly);
    exchange::VCardReader reader(buffer, QStringLiteral("test.vcf"));
    exchange::Card read;
    try {
      reader.next(read);
      ADD_FAILURE() << value << " was taken";
    } catch (const exchange::FormatError& error) {
      // The property stands on the fourth line of the card, after BEGIN, VERSION and FN.
      EXPECT_EQ(error.line(), 4);
      EXPECT_TRUE(error.reason().contains(QLatin1String("is no count from 0 to 10000")))
          << error.message().toStdString();
    }
  }
}

}  // namespace
