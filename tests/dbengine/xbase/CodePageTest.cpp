// The code pages decode and encode exactly, agree with the system's iconv,
// and name what they cannot hold.
#include "dbengine/xbase/CodePage.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

using dbengine::xbase::CodePage;
using dbengine::xbase::describeCharacter;

namespace {

// Each name becomes one run of every TEST_P below, so a page added here has to pass both the full
// round trip and the comparison with iconv.
const char* const kPages[] = {"cp437", "cp850", "cp852", "cp866", "cp1250", "cp1251", "cp1252"};

// Byte 0 is left out, which gives 255 bytes. The counter is an int because an 8-bit one could
// never reach 256 and end the loop.
QByteArray allBytes() {
  QByteArray bytes;
  for (int b = 1; b < 256; ++b) bytes += char(b);
  return bytes;
}

class CodePageTest : public ::testing::TestWithParam<const char*> {
 protected:
  // byName() returns null for a name it does not know, so kPages may hold only known names.
  const CodePage& page() const { return *CodePage::byName(QLatin1String(GetParam())); }
};

TEST_P(CodePageTest, EveryByteSurvivesARoundTrip) {
  const QByteArray bytes = allBytes();
  const QString text = page().decode(bytes.constData(), bytes.size());
  // Two bytes that decoded to one character, such as a shared replacement character, would make
  // this set smaller than 255.
  QSet<QChar> distinct(text.begin(), text.end());
  EXPECT_EQ(distinct.size(), 255);
  const CodePage::Encoded back = page().encode(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.bytes, bytes);
  // Addresses are compared: the lookup by driver byte must give the very object that byName()
  // gave.
  EXPECT_EQ(CodePage::byLanguageDriver(page().languageDriver()), &page());
}

// The defined bytes of each page decode as iconv decodes them. (Bytes that
// iconv leaves undefined map to C1 controls of the same value.)
TEST_P(CodePageTest, AgreesWithIconv) {
  const QString iconv = QStandardPaths::findExecutable(QStringLiteral("iconv"));
  if (iconv.isEmpty()) GTEST_SKIP() << "iconv is not installed";
  QByteArray defined;
  for (int b = 0x80; b < 0x100; ++b) {
    const char c = char(b);
    const QChar u = page().decode(&c, 1).at(0);
    // In the cp125x pages a byte that decodes to U+0080..U+009F is skipped, since iconv would fail
    // on it: in cp1252, 0x81 is dropped but 0x80 (U+20AC) stays. The cp437 and cp8xx pages keep
    // all 128 high bytes.
    if (u.unicode() < 0x80 || u.unicode() >= 0xA0 || QString(GetParam()).startsWith("cp8") ||
        QString(GetParam()) == "cp437")
      defined += c;
  }
  QProcess process;
  process.start(iconv,
                {QStringLiteral("-f"), QString(GetParam()).toUpper(), QStringLiteral("-t"), QStringLiteral("UTF-8")});
  process.write(defined);
  // iconv reads until end of input; with the channel left open it would not exit and the wait
  // below would time out.
  process.closeWriteChannel();
  ASSERT_TRUE(process.waitForFinished(10000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), page().decode(defined.constData(), defined.size()));
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePageTest, ::testing::ValuesIn(kPages));

TEST(CodePage, CyrillicPagesHoldTheRussianAlphabet) {
  const QString alphabet = QString::fromUtf8("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя№");
  for (const char* name : {"cp866", "cp1251"}) {
    const CodePage& page = *CodePage::byName(QLatin1String(name));
    const CodePage::Encoded encoded = page.encode(alphabet);
    ASSERT_TRUE(encoded.ok()) << name;
    EXPECT_EQ(page.decode(encoded.bytes.constData(), encoded.bytes.size()), alphabet);
  }
  // Fixed bytes catch a table that is wrong the same way in both directions, which a round trip
  // cannot show.
  EXPECT_EQ(CodePage::byName(QStringLiteral("cp1251"))->encode(u"Ив").bytes, QByteArray("\xC8\xE2"));
  EXPECT_EQ(CodePage::byName(QStringLiteral("cp866"))->encode(u"Ив").bytes, QByteArray("\x88\xA2"));
}

TEST(CodePage, ReportsTheFirstCharacterItCannotHold) {
  const CodePage::Encoded e = CodePage::byName(QStringLiteral("cp1252"))->encode(u"Müller Ж€");
  // Counted from 0, 'Ж' is at 7; cp1252 holds the 'ü' before it.
  EXPECT_EQ(e.badIndex, 7);
  EXPECT_EQ(describeCharacter(u"Müller Ж€", e.badIndex), QString::fromUtf8("'Ж' (U+0416)"));
  // Index 0 is a real failure position, not a sign of success.
  EXPECT_EQ(CodePage::byName(QStringLiteral("cp866"))->encode(u"€").badIndex, 0);
  // The emoji takes two UTF-16 units, at 1 and 2, which must be reported as one code point.
  EXPECT_EQ(describeCharacter(QString::fromUtf8("a\xF0\x9F\x98\x80"), 1),
            QString::fromUtf8("'\xF0\x9F\x98\x80' (U+1F600)"));
}

TEST(CodePage, NamesAndLanguageDrivers) {
  for (const char* name : {"cp866", "866", "CP866", "ibm866", "cp-866", " CP866 "})
    EXPECT_EQ(CodePage::byName(QLatin1String(name)), CodePage::byName(QStringLiteral("cp866"))) << name;
  EXPECT_EQ(CodePage::byName(QStringLiteral("windows-1251"))->name(), "cp1251");
  EXPECT_EQ(CodePage::byName(QStringLiteral("koi8-r")), nullptr);
  EXPECT_EQ(CodePage::byName(QStringLiteral("cp932")), nullptr);
  EXPECT_EQ(CodePage::byLanguageDriver(0x26)->name(), "cp866");
  EXPECT_EQ(CodePage::byLanguageDriver(0x64)->name(), "cp852");
  EXPECT_EQ(CodePage::byLanguageDriver(0xC8)->name(), "cp1250");
  EXPECT_EQ(CodePage::byLanguageDriver(0x13), nullptr);
  // These bytes leave the choice to the alias's key, unlike 0x13, which names an unsupported page
  // and makes opening fail.
  EXPECT_TRUE(CodePage::namesNone(0x00));
  EXPECT_TRUE(CodePage::namesNone(0x57));
}

}  // namespace
