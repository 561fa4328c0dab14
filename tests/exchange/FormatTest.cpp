// The vCard and CSV readers and writers on files as phones and address
// books write them, made here from the formats' documents (RFC 2425/2426
// for vCard 2.1 and 3.0, RFC 6350 for 4.0, RFC 4180 for CSV).
#include "exchange/Csv.h"
#include "exchange/VCard.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QMap>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

using exchange::Card;
using exchange::CardReader;
using exchange::FormatError;

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// name|phone1|phone2 per contact
QStringList flatten(const QList<Card>& cards) {
  // Each card becomes one entry, with the name first: name "A" with phones 1 and 2 gives "A|1|2".
  // A card without phones has no bar, and one with neither name nor phones gives an empty string,
  // so the list still has one entry per card.
  QStringList out;
  for (const Card& card : cards) out << (QStringList{card.name} + card.phones).join(u'|');
  return out;
}

// One Card is handed to every next() call and copied into the list, so this relies on next()
// replacing what the previous contact left there. A FormatError passes straight through, and the
// cards gathered up to then are lost with it.
QList<Card> readAll(CardReader& reader) {
  QList<Card> cards;
  Card card;
  while (reader.next(card)) cards << card;
  return cards;
}

QStringList readVCard(const QByteArray& bytes) {
  // Declared before the reader, which works on this buffer by reference, so that the buffer is
  // destroyed after it.
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  // The refusal tests look for this name at the start of every error message, so changing it here
  // breaks them.
  exchange::VCardReader reader(buffer, QStringLiteral("test.vcf"));
  return flatten(readAll(reader));
}

// The options hold the encoding, then the delimiter. Left empty, or with 0 as the delimiter, they
// leave the choice to the reader, which is what the parameterized cases exercise.
QStringList readCsv(const QByteArray& bytes, exchange::CsvReader::Options options = {}) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  exchange::CsvReader reader(buffer, QStringLiteral("test.csv"), options);
  return flatten(readAll(reader));
}

QByteArray encoded(const char* charset, const QString& text) {
  // Encodings such as windows-1251 and KOI8-R are not among Qt's built-in converters, so Qt needs
  // its ICU support for them. The result turns into bytes in the return statement, while the
  // encoder still exists.
  QStringEncoder encoder(charset);
  return encoder(text);
}

// One input file and the contacts expected from it, in the form flatten() gives. The vCard and the
// CSV suites share it.
struct Case {
  const char* what;
  QByteArray file;
  QStringList contacts;
};

// Googletest finds this overload through the namespace of Case and shows the label of a failing
// case instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class VCardRead : public ::testing::TestWithParam<Case> {};

TEST_P(VCardRead, GivesTheContacts) {
  const Case& c = GetParam();
  EXPECT_EQ(readVCard(c.file), c.contacts) << c.what;
}

// The first line is far longer than 75 octets, while the two folded ones are a space and 74
// characters, 75 in all. Unfolded, the value is 300 + 74 + 74 = 448 characters, which the reader
// has to pass over to reach END:VCARD.
const QByteArray kPhoto = "PHOTO;ENCODING=b;TYPE=JPEG:" + QByteArray(300, 'A') + "\r\n " + QByteArray(74, 'B') +
                          "\r\n " + QByteArray(74, 'C') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Formats, VCardRead,
    ::testing::Values(
        Case{"3.0 as Apple writes it: groups, labels, a folded BASE64 photo",
             "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.0//EN\r\nN:Иванов;Иван;Иванович;;\r\n"
             "FN:Иван Иванович Иванов\r\nitem1.TEL;type=pref:+7 (900) 111-22-33\r\nitem1.X-ABLabel:_$!<Mobile>!$_\r\n"
             "TEL;type=HOME;type=VOICE:8 495 123-45-67\r\n" +
                 kPhoto + "END:VCARD\r\n",
             {"Иван Иванович Иванов|+7 (900) 111-22-33|8 495 123-45-67"}},
        Case{"2.1 from an Android phone: QUOTED-PRINTABLE with a soft line break",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE="
             "D0=B2;"
             "=D0=9F=D1=91=D1=82=D1=80;;;\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D1=91=D1=82=D1=80 "
             "=D0=9F=\r\n"
             "=D0=B5=D1=82=D1=80=D0=BE=D0=B2\r\nTEL;CELL:+79001112233\r\nTEL;HOME:84951234567\r\nEND:VCARD\r\n",
             {"Пётр Петров|+79001112233|84951234567"}},
        Case{"2.1 from Outlook: windows-1251 QUOTED-PRINTABLE, bare parameters",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nN;LANGUAGE=ru;CHARSET=windows-1251;QUOTED-PRINTABLE:=D1=E8=E4=EE=F0=EE=E2;"
             "=D1=E5=F0=E3=E5=E9\r\nTEL;WORK;VOICE:(495) 222-33-44\r\nEND:VCARD\r\n",
             {"Сидоров Сергей|(495) 222-33-44"}},
        Case{"2.1 with 8-bit KOI8-R text",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=KOI8-R:" + encoded("KOI8-R", QStringLiteral("Кузнецова Анна")) +
                 "\r\nTEL:101\r\nEND:VCARD\r\n",
             {"Кузнецова Анна|101"}},
        Case{"2.1 without CHARSET in windows-1251",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + encoded("windows-1251", QStringLiteral("Попов;Олег")) +
                 "\r\nTEL:5\r\nEND:VCARD\r\n",
             {"Попов Олег|5"}},
        Case{"2.1 unfolding keeps the space that begins the next line",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Анна\r\n Смирнова\r\nEND:VCARD\r\n",
             {"Анна Смирнова"}},
        Case{"4.0 as Thunderbird and RFC 6350 write it: tel: URIs",
             "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Jane "
             "Doe\r\nN:Doe;Jane;;;\r\nTEL;VALUE=uri;TYPE=\"voice,cell\":tel:+1-555-555-5555\r\n"
             "TEL;VALUE=TEXT;TYPE=work:+1 555 0100\r\nEND:VCARD\r\n",
             {"Jane Doe|+1-555-555-5555|+1 555 0100"}},
        Case{"3.0 folded inside a UTF-8 character (folding counts octets)",
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xD0\x98\xD0\xB2\xD0\r\n \xB0\xD0\xBD\r\nTEL:1\r\n\t2\r\nEND:VCARD\r\n",
             {"Иван|12"}},
        Case{"3.0 escapes in FN and TEL (RFC 2426 5.1)",
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Smith\\, John\\; Jr.\\nSecond\\\\line\r\nTEL:1\\,2\r\nEND:VCARD\r\n",
             {"Smith, John; Jr.\nSecond\\line|1,2"}},
        Case{"no FN: N put together, surname first, suffix last, lists joined",
             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Stevenson;John;Philip,Paul;Dr.;Jr.\r\nTEL:7\r\nEND:VCARD\r\n",
             {"Stevenson John Philip Paul Jr.|7"}},
        Case{"Gmail 3.0 with several numbers, no number, LF line ends and blank lines",
             "BEGIN:VCARD\nVERSION:3.0\nFN:Один\nN:;Один;;;\nTEL;TYPE=CELL:111\nTEL;TYPE=WORK:222\nEND:VCARD\n\n"
             "BEGIN:VCARD\nVERSION:3.0\nFN:Без номера\nEMAIL;TYPE=INTERNET:a@b.c\nEND:VCARD\n",
             {"Один|111|222", "Без номера"}},
        Case{"Evolution 3.0: X- properties, parameter lists, a byte order mark",
             "\xEF\xBB\xBF"
             "BEGIN:VCARD\r\nVERSION:3.0\r\nX-EVOLUTION-FILE-AS:Орлов\\, Илья\r\nFN:Илья Орлов\r\n"
             "TEL;TYPE=WORK,VOICE;X-EVOLUTION-UI-SLOT=1:+7 812 000\r\nNOTE:line one\\nline two\r\nEND:VCARD\r\n",
             {"Илья Орлов|+7 812 000"}},
        Case{"a card inside a card (2.1 AGENT) is passed over",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Secretary\r\nTEL:9\r\nEND:"
             "VCARD\r\nTEL:1\r\n"
             "END:VCARD\r\n",
             {"Boss|1"}},
        Case{"an iPhone's export: CR CR LF line ends, a folded photo",
             QByteArray("BEGIN:VCARD\r\r\nVERSION:3.0\r\r\nN:Орлова;Анна;;;\r\r\nFN:Анна Орлова\r\r\n"
                        "TEL;type=CELL;type=VOICE;type=pref:+7 900 000-00-01\r\r\n"
                        "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\r\n SkZJRgAB\r\r\n AQAAAQ\r\r\n"
                        "TEL;type=HOME;type=VOICE:8 495 000-00-02\r\r\nEND:VCARD\r\r\n"),
             {"Анна Орлова|+7 900 000-00-01|8 495 000-00-02"}},
        Case{"lone CR line ends, a folded name",
             "BEGIN:VCARD\rVERSION:3.0\rFN:Анна\r  Орлова\rTEL:1\rEND:VCARD\r",
             {"Анна Орлова|1"}},
        Case{"names and numbers trimmed; a card with neither is kept empty",
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:  Петров \t\r\nTEL: 12 "
             "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n",
             {"Петров|12", ""}}));

struct Bad {
  const char* what;
  QByteArray file;
  qint64 line;
  // Only a part of the message, so the wording around it may change without breaking the case.
  const char* says;
};

void PrintTo(const Bad& c, std::ostream* out) { *out << c.what; }

class VCardRefuse : public ::testing::TestWithParam<Bad> {};

TEST_P(VCardRefuse, NamesTheFileAndTheLine) {
  const Bad& c = GetParam();
  try {
    readVCard(c.file);
    // FAIL() records the failure and returns from the test, so the handler below does not see it.
    // An exception of another type is not caught here and fails the test as well.
    FAIL() << c.what << ": read without an error";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.line(), c.line) << error.message().toStdString();
    // The number inside the text is checked as well as line(), so the two cannot drift apart.
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("test.vcf, line %1: ").arg(c.line)))
        << error.message().toStdString();
    EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.says))) << error.message().toStdString();
  }
}

// Inputs with NUL bytes carry an explicit length, since a QByteArray made from a plain literal
// ends at the first NUL. Raw NULs and decoded ones give different messages: "MQAy" is harmless as
// text but decodes to 31 00 32, so it is caught only after BASE64 decoding. The size limits differ
// too: 1024 KiB for the value of a name, but 64 KiB for a line in which no ':' has turned up.
INSTANTIATE_TEST_SUITE_P(
    Hostile, VCardRefuse,
    ::testing::Values(
        Bad{"binary junk",
            QByteArray("\x7F"
                       "ELF\x02\x01\x01\x00\x00\x00",
                       10) +
                QByteArray(200, '\x90'),
            1, "NUL byte"},
        Bad{"text that is no vCard", "hello\r\nworld\r\n", 1, "no vCard property"},
        Bad{"a card never ended", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\n", 1, "no END:VCARD"},
        Bad{"a charset no one knows", "BEGIN:VCARD\r\nVERSION:2.1\r\n\r\nFN;CHARSET=X-NOSUCH-8:abc\r\nEND:VCARD\r\n", 4,
            "unknown character set 'X-NOSUCH-8'"},
        Bad{"a NUL byte in a name", QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\0B\r\nEND:VCARD\r\n", 38), 3,
            "NUL byte"},
        Bad{"a NUL byte through QUOTED-PRINTABLE",
            "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:A=00B\r\nEND:VCARD\r\n", 3,
            "the value of FN holds a NUL character"},
        Bad{"a NUL byte through BASE64", "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL;ENCODING=b:MQAy\r\nEND:VCARD\r\n", 3,
            "the value of TEL holds a NUL character"},
        Bad{"3.0 text that is not UTF-8", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xC8\xE2\xE0\xED\r\nEND:VCARD\r\n", 3,
            "not valid UTF-8"},
        Bad{"a name of two megabytes", "BEGIN:VCARD\r\nFN:" + QByteArray(2 << 20, 'x') + "\r\nEND:VCARD\r\n", 2,
            "longer than 1024 KiB"},
        Bad{"a line of a megabyte with no ':'", QByteArray(1 << 20, 'x'), 1, "longer than 64 KiB"},
        Bad{"UTF-16 as Outlook may save it",
            QByteArray("\xFF\xFE"
                       "B\0E\0G\0",
                       8),
            1, "UTF-16"}));

// After an error inside a card, reading goes on with the next card.
TEST(VCardReader, GoesOnAfterABadCard) {
  QBuffer buffer;
  buffer.setData(
      "BEGIN:VCARD\r\nFN;CHARSET=nonesuch:x\r\nTEL:1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\nTEL:2\r\nEND:VCARD\r\n");
  buffer.open(QIODevice::ReadOnly);
  exchange::VCardReader reader(buffer, QStringLiteral("f.vcf"));
  Card card;
  EXPECT_THROW(reader.next(card), FormatError);
  // An assertion that stops the test, because the checks below would otherwise look at a card that
  // was not filled.
  ASSERT_TRUE(reader.next(card));
  EXPECT_EQ(card.name, QStringLiteral("B"));
  // The line of the card's BEGIN:VCARD. Lines passed over after the error still count, otherwise
  // this would be less than 5.
  EXPECT_EQ(card.line, 5);
  EXPECT_FALSE(reader.next(card));
}

// A device that gives a card whose NOTE is one line of a gigabyte, made as
// it is read, so that the test itself holds none of it.
class HugeLine : public QIODevice {
 public:
  // The device opens itself, so a test can hand it to a reader at once.
  HugeLine(QByteArray head, qint64 size, QByteArray tail)
      : head_(std::move(head)), size_(size), tail_(std::move(tail)) {
    open(QIODevice::ReadOnly);
  }
  // A sequential device cannot seek or tell its full length, so a reader has to get through the
  // long line by reading forward.
  bool isSequential() const override { return true; }

 protected:
  // Treats head, filler and tail as one stream with at_ as the position in it. One call may cross
  // from one part into the next, and at_ carries over between calls, so each object can be read
  // through only once.
  qint64 readData(char* data, qint64 max) override {
    qint64 n = 0;
    while (n < max && at_ < total()) {
      if (at_ < head_.size()) {
        data[n++] = head_[at_++];
      } else if (at_ < head_.size() + size_) {
        // Bounded by the room left in the caller's buffer and by the filler still to come; without
        // the second bound the x's would run over the tail. With the 31-byte head of the NOTE test
        // and max 16384, the first call copies 31 bytes and then sets 16353.
        const qint64 run = std::min(max - n, head_.size() + size_ - at_);
        std::memset(data + n, 'x', size_t(run));
        n += run;
        at_ += run;
      } else {
        // The position less the two parts before it: at head size + size_ the index is 0, the
        // first byte of the tail.
        data[n++] = tail_[at_++ - head_.size() - size_];
      }
    }
    return n;
  }
  // QIODevice declares this pure virtual, so even a read-only device has to define it; -1 reports
  // an error.
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  qint64 total() const { return head_.size() + size_ + tail_.size(); }
  QByteArray head_;
  qint64 size_;
  QByteArray tail_;
  qint64 at_ = 0;
};

TEST(VCardReader, PassesOverAGigabyteLineOfAPropertyItDoesNotKeep) {
  // The NOTE is 1073741824 bytes, far over the 1024 KiB at which a name is refused, yet no error
  // is expected. The reader has to drop the value piece by piece and still notice where the line
  // ends, or it would miss the FN and TEL after it.
  HugeLine device("BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:", qint64(1) << 30, "\r\nFN:After\r\nTEL:1\r\nEND:VCARD\r\n");
  exchange::VCardReader reader(device, QStringLiteral("huge.vcf"));
  Card card;
  ASSERT_TRUE(reader.next(card));
  EXPECT_EQ(card.name, QStringLiteral("After"));
  EXPECT_EQ(card.phones, QStringList{QStringLiteral("1")});
}

TEST(CsvReader, RefusesAGigabyteLineEarly) {
  HugeLine device("ФИО,Телефон\r\n", qint64(1) << 30, "\r\n");
  // Made outside the try block: the constructor has to succeed on this input, and the error has to
  // come from next().
  exchange::CsvReader reader(device, QStringLiteral("huge.csv"), {});
  Card card;
  try {
    reader.next(card);
    FAIL() << "read a record of a gigabyte";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.line(), 2);
    EXPECT_TRUE(error.fatal());
    // 4 << 20 is 4 MiB of a stream of more than 1 GiB. The bound leaves room for reading ahead in
    // blocks but fails a reader that takes in the whole line before measuring it.
    EXPECT_LT(reader.bytesRead(), 4 << 20) << "refused only after reading far past the limit";
  }
}

// --- Writing vCards ----------------------------------------------------------

TEST(VCardWriter, FoldsAt75OctetsNeverInsideACharacterAndReadsBack) {
  // Each Ж takes two octets, so the name needs folding, and its tail holds the characters that
  // vCard text escapes. After "N:", 36 letters end at octet 74, and a blind cut at 75 would halve
  // the next one.
  const QString name = QString(60, QChar(u'Ж')) + QStringLiteral(", ; \\ end\nnext");
  for (const auto version : {exchange::VCardVersion::V30, exchange::VCardVersion::V40}) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
      exchange::VCardWriter writer(buffer, version);
      writer.write(name, QStringLiteral("+7 (900) 1;2,3"));
      // An empty number must not come back as an empty phone: the last check expects the bare name
      // without a bar.
      writer.write(QStringLiteral("Без Номера"), QString());
      // Flushed before the buffer is looked at, and the block ends the writer's life before that
      // too.
      writer.flush();
    }
    const QByteArray file = buffer.data();
    for (const QByteArray& line : file.split('\n')) {
      // The file ends with a line break, so split() gives an empty last piece, which has no '\r'
      // to check.
      if (line.isEmpty()) continue;
      EXPECT_TRUE(line.endsWith('\r'));
      // Splitting at '\n' leaves the '\r' on the line. The limit of 75 does not count the line
      // break, hence the - 1.
      EXPECT_LE(line.size() - 1, 75) << line.data();
      // A fresh decoder for each line, so that no state carries over and hides a split character.
      // The '\r' still on the line helps: half a character followed by it is an error, not merely
      // unfinished input.
      QStringDecoder utf8(QStringDecoder::Utf8);
      (void)utf8(line);
      EXPECT_FALSE(utf8.hasError()) << "a line ends inside a UTF-8 character: " << line.toHex().data();
    }
    EXPECT_TRUE(file.contains(version == exchange::VCardVersion::V40 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n"));
    // The first word goes into the surname field and the second into the given name, which matches
    // the surname-first order in which the reader puts N together.
    EXPECT_TRUE(file.contains("N:Без;Номера;;;\r\n"));
    EXPECT_EQ(readVCard(file), (QStringList{name + QStringLiteral("|+7 (900) 1;2,3"), QStringLiteral("Без Номера")}));
  }
}

// --- CSV -----------------------------------------------------------------------

class CsvRead : public ::testing::TestWithParam<Case> {};

TEST_P(CsvRead, GivesTheContacts) {
  const Case& c = GetParam();
  // Read without options, so each case also tests that the encoding and the delimiter are found.
  EXPECT_EQ(readCsv(c.file), c.contacts) << c.what;
}

// With a header, columns are chosen by title; without one, the first two are name and phone. In
// the last case ';' wins because every record has exactly one outside quotes, while a comma stands
// outside quotes only in the first. The quote in 5" disk is plain text, since it does not begin
// its cell. Name parts come out surname first whatever the column order, and " ::: " parts several
// numbers in one cell.
INSTANTIATE_TEST_SUITE_P(
    Formats, CsvRead,
    ::testing::Values(
        Case{"ours: UTF-8 with a BOM, a Russian header, CRLF",
             "\xEF\xBB\xBF\xD0\xA4\xD0\x98\xD0\x9E,Телефон\r\nИванов Иван,+7 900\r\n",
             {"Иванов Иван|+7 900"}},
        Case{"Excel in Russian: windows-1251, ';', phone first",
             encoded("windows-1251", QStringLiteral("Телефон;ФИО\r\n12-34;Петров Пётр\r\n")),
             {"Петров Пётр|12-34"}},
        Case{"RFC 4180: quotes, doubled quotes, a line break inside quotes",
             "Name,Phone\r\n\"Smith, \"\"Jo\"\"\r\nJr.\",\"555\"\r\nlast,1\n",
             {"Smith, \"Jo\"\r\nJr.|555", "last|1"}},
        Case{"Gmail: Name and numbers of one kind in one cell",
             "Name,Given Name,Family Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value\n"
             "Anna Orlova,Anna,Orlova,Mobile,+7 111 ::: +7 222,Work,+7 333\n",
             {"Anna Orlova|+7 111|+7 222|+7 333"}},
        Case{"Outlook: first, middle and last names, several phone columns",
             "\"First Name\",\"Middle Name\",\"Last Name\",\"Business Phone\",\"Home Phone\",\"Mobile Phone\"\r\n"
             "\"Иван\",\"Петрович\",\"Сидоров\",\"\",\"495 1\",\"900 2\"\r\n\"Без\",\"\",\"Номера\",\"\",\"\",\"\"\r\n",
             {"Сидоров Иван Петрович|495 1|900 2", "Номера Без"}},
        Case{"Thunderbird: Display Name, Work Phone, Mobile Number",
             "First Name,Last Name,Display Name,Nickname,Primary Email,Work Phone,Home Phone,Fax Number,Pager "
             "Number,Mobile Number\n"
             "Ilya,Orlov,Ilya Orlov,,i@o.ru,812 1,,,,921 2\n",
             {"Ilya Orlov|812 1|921 2"}},
        Case{"no header: the first two columns, tab-delimited",
             "Козлов\t8 800\textra\nЛебедев\t\t\n",
             {"Козлов|8 800", "Лебедев"}},
        Case{"a cell made safe from spreadsheets loses its apostrophe", "ФИО,Телефон\n'=cmd,'@x\n", {"=cmd|@x"}},
        Case{"Outlook: the numbers of the assistant, the manager and the spouse are not the contact's",
             "\"First Name\",\"Last Name\",\"Mobile Phone\",\"Assistant's Phone\",\"Manager's Name\",\"Manager's "
             "Phone\",\"Spouse\",\"Spouse Phone\",\"Business Phone\"\r\n"
             "\"Иван\",\"Сидоров\",\"900 1\",\"900 2\",\"Петров\",\"900 3\",\"Анна\",\"900 4\",\"495 5\"\r\n",
             {"Сидоров Иван|900 1|495 5"}},
        Case{"no header, ';' as a spreadsheet in Russian saves it, a comma inside a name",
             "Иванов, Иван;+7 495 111-11-11\r\nПетров Пётр;+7 495 222-22-22\r\nСидоров, Сидор;\r\n",
             {"Иванов, Иван|+7 495 111-11-11", "Петров Пётр|+7 495 222-22-22", "Сидоров, Сидор"}},
        Case{"the delimiter is told by every line, not by quotes or the first line alone",
             "5\" disk, two;4\n\"a,b\";\"c\"\n\"line\nbreak, and \"\"more\"\"\";2\nx;3\n",
             {"5\" disk, two|4", "a,b|c", "line\nbreak, and \"more\"|2", "x|3"}}));

// Today's Google Contacts export: "File As" (mostly empty) and the name
// parts; the first name column that holds something gives the name.
TEST(CsvReader, TakesTheNameOfAGoogleContactsExport) {
  const QStringList header =
      QStringLiteral(
          "First Name,Middle Name,Last Name,Phonetic First Name,Phonetic Middle Name,Phonetic "
          "Last Name,Name Prefix,Name Suffix,Nickname,File As,Organization Name,Organization "
          "Title,Organization Department,Birthday,Notes,Photo,Labels,E-mail 1 - Label,E-mail 1 - "
          "Value,Phone 1 - Label,Phone 1 - Value,Phone 2 - Label,Phone 2 - Value")
          .split(u',');
  // Lays the cells out in header order, with an empty cell for each column not given. A mistyped
  // title therefore vanishes silently, and values must hold no comma or quote, because nothing is
  // quoted here.
  const auto row = [&](const QMap<QString, QString>& cells) {
    QStringList out;
    for (const QString& column : header) out << cells.value(column);
    return out.join(u',') + QStringLiteral("\r\n");
  };
  QString file = header.join(u',') + QStringLiteral("\r\n");
  file += row({{"First Name", "Иван"},
               {"Middle Name", "Петрович"},
               {"Last Name", "Сидоров"},
               {"Labels", "* myContacts"},
               {"Phone 1 - Label", "Mobile"},
               {"Phone 1 - Value", "+7 900 111-22-33 ::: +7 900 444-55-66"},
               {"Phone 2 - Label", "Home"},
               {"Phone 2 - Value", "+7 495 000-00-00"}});
  file += row({{"File As", "ООО Ромашка"}, {"Organization Name", "ООО Ромашка"}, {"Phone 1 - Value", "+7 495 1"}});
  file += row({{"Nickname", "Кузя"}, {"Phone 1 - Value", "2"}});
  // Has both a first name and a "File As"; the expected "Анна" shows that the name parts win.
  // "File As" gives the name only in the row above that has no parts.
  file += row({{"First Name", "Анна"}, {"File As", "Аня"}, {"Phone 1 - Value", "3"}});
  const QStringList contacts = {"Сидоров Иван Петрович|+7 900 111-22-33|+7 900 444-55-66|+7 495 000-00-00",
                                "ООО Ромашка|+7 495 1", "Кузя|2", "Анна|3"};
  EXPECT_EQ(readCsv(file.toUtf8()), contacts);
  // A mark left in the text would stick to the first title, which would then no longer read "First
  // Name".
  EXPECT_EQ(readCsv("\xEF\xBB\xBF" + file.toUtf8()), contacts) << "with a byte order mark";
}

TEST(CsvReader, RefusesAFileWhoseLinesAgreeOnNoDelimiter) {
  try {
    // The lines hold 1, 2 and 0 semicolons and 1, 0 and 1 commas, so neither character divides
    // them all alike.
    readCsv("Иванов, Иван;1\nПетров;2;3\nСидоров,4\n");
    FAIL() << "read a file without a delimiter of its own";
  } catch (const FormatError& error) {
    // The message has to name the option with which the user can settle the delimiter.
    EXPECT_TRUE(error.message().contains(QStringLiteral("--delimiter"))) << error.message().toStdString();
  }
  // One column has no delimiter to agree on; a given delimiter is taken as it is.
  EXPECT_EQ(readCsv("Иванов\nПетров\n"), (QStringList{"Иванов", "Петров"}));
  // With ';' given, uneven lines are accepted: the third cell of the second line is ignored, and
  // the last line, having no ';', is a name without a number.
  EXPECT_EQ(readCsv("Иванов, Иван;1\nПетров;2;3\nСидоров,4\n", {{}, ';'}),
            (QStringList{"Иванов, Иван|1", "Петров|2", "Сидоров,4"}));
}

// Two of our exports joined into one file: the second header is no contact.
TEST(CsvReader, PassesOverTheHeaderOfAJoinedFile) {
  QByteArray file;
  for (const char* name : {"Первый", "Второй"}) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    exchange::CsvWriter writer(buffer);
    writer.write(QString::fromUtf8(name), QStringLiteral("1"));
    writer.flush();
    file += buffer.data();
  }
  EXPECT_EQ(readCsv(file), (QStringList{"Первый|1", "Второй|1"}));
}

TEST(CsvReader, DetectsAndTakesTheEncodingAndDelimiter) {
  // In windows-1251 the letter Ё is the byte A8, which cannot begin a UTF-8 character, so the text
  // cannot pass for UTF-8.
  const QByteArray cp1251 = encoded("windows-1251", QStringLiteral("Ёлкин;1\r\n"));
  {
    QBuffer buffer;
    buffer.setData(cp1251);
    buffer.open(QIODevice::ReadOnly);
    exchange::CsvReader reader(buffer, QStringLiteral("t.csv"), {});
    // Asked before any next(), so both answers have to be ready without a record having been read.
    EXPECT_EQ(reader.encoding(), QByteArray("windows-1251"));
    EXPECT_EQ(reader.delimiter(), ';');
  }
  // KOI8-R has to be named, since its bytes also make letters in windows-1251 and give no error
  // there. The 0 still leaves the delimiter to be found.
  EXPECT_EQ(readCsv(encoded("KOI8-R", QStringLiteral("Ёлкин,1\n")), {"KOI8-R", 0}), QStringList{"Ёлкин|1"});
  // Without the option this line would be in doubt, as it holds two semicolons and one comma. The
  // given ',' makes it two cells.
  EXPECT_EQ(readCsv("a;b,c;d\n", {{}, ','}), QStringList{"a;b|c;d"});
  EXPECT_THROW(readCsv("a,b\n", {"no-such-encoding", 0}), FormatError);
}

TEST(CsvReader, RefusesWhatIsNoCsv) {
  const struct {
    QByteArray file;
    qint64 line;
    const char* says;
  } cases[] = {
      {"ФИО,Телефон\r\nok,1\r\n\"never closed,2\r\nmore\r\n", 3, "no closing quote"},
      {QByteArray("a,b\n\0\0,c\n", 9), 2, "NUL byte"},
      {"\xFF\xFE"
       "a\0,\0",
       1, "UTF-16"},
  };
  for (const auto& c : cases) {
    try {
      readCsv(c.file);
      // Not FAIL(), which would return from the test and leave the remaining cases untried.
      ADD_FAILURE() << c.says << ": read without an error";
    } catch (const FormatError& error) {
      EXPECT_EQ(error.line(), c.line) << error.message().toStdString();
      EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.says))) << error.message().toStdString();
    }
  }
  // C8 E2 is valid windows-1251 but not UTF-8. Once UTF-8 is named, the reader must refuse the
  // bytes and not fall back to the other encoding.
  EXPECT_THROW(readCsv("ФИО,Телефон\n\xC8\xE2,1\n", {"UTF-8", 0}), FormatError);
}

TEST(CsvWriter, WritesWhatSpreadsheetsAndTheReaderTakeBack) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    exchange::CsvWriter writer(buffer, ';');
    // The name holds the delimiter, a quote and a line break, each of which forces quoting. The
    // phone begins with '+' but is an ordinary number, so it has to be written without an
    // apostrophe.
    writer.write(QStringLiteral("Smith; \"J\"\nNext"), QStringLiteral("+7 (495) 123-45-67"));
    writer.write(QStringLiteral("=SUM(A1)"), QStringLiteral("-A1+1"));
    writer.flush();
  }
  const QByteArray file = buffer.data();
  EXPECT_TRUE(file.startsWith("\xEF\xBB\xBF\xD0\xA4\xD0\x98\xD0\x9E;\xD0\xA2")) << file.data();
  EXPECT_TRUE(file.contains("\"Smith; \"\"J\"\"\nNext\";+7 (495) 123-45-67\r\n")) << file.data();
  // Cells that a spreadsheet could take for a formula get an apostrophe in front, and "-A1+1"
  // shows that this covers the phone column too.
  EXPECT_TRUE(file.contains("'=SUM(A1);'-A1+1\r\n")) << file.data();
  // No delimiter is given, so the reader has to find the ';' itself, and it has to take off the
  // apostrophes the writer added.
  EXPECT_EQ(readCsv(file), (QStringList{"Smith; \"J\"\nNext|+7 (495) 123-45-67", "=SUM(A1)|-A1+1"}));
}

}  // namespace
