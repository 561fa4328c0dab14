// What the address books people use read of a vCard export: Debian 12's
// python3-vobject, khard (over a vdir, one card a file, as vdirsyncer keeps
// them), abook's import, and Evolution's own parser (libebook, through the
// small program ebook_read). Each must see every person once, under the
// person's UID where it shows UIDs, with every number, a mobile as one.
// A reader that is not installed here is skipped.
#include "StoreTest.h"
#include "exchange/ContactCard.h"
#include "exchange/Exchange.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Five rows for three people. Иванов's three rows stand apart, so the tests below see one card for
// him only if the export joins rows by name and not just neighbours. The expected lists hold these
// names and numbers literally, so a change here has to be made in every test.
const QList<QStringList> kRows = {
    {"Иванов Иван Иванович", "+7 900 111-22-33"},     {"Петров Пётр", "8 (916) 000-11-22"},
    {"Иванов Иван Иванович", "8 (495) 123-45-67"},    {"Сидорова Анна", "раб. 8 (812) 555-66-77"},
    {"Иванов Иван Иванович", "дом. 8 495 765-43-21"},
};

// An exit code of -1 stays when the program did not finish, so the tests' check for 0 fails then
// and does not skip.
struct Run {
  int exitCode = -1;
  QString out;
};

// Runs `program` if it is installed; nothing otherwise.
std::optional<Run> runIfThere(const QString& program, const QStringList& args,
                              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  // The path is looked up as given, not searched for in PATH, so callers pass full paths.
  if (!QFile::exists(program)) return std::nullopt;
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, args);
  // False on a failed start as well as after 60 seconds. An installed program that hangs is thus a
  // failure, not a skip.
  if (!process.waitForFinished(60000)) return Run{};
  // Error output follows standard output in one string: a warning from a reader becomes an extra
  // line in the exact comparisons below, and Python's import error can be found there.
  return Run{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

// Without the "urn:uuid:" that the expected lines put before it.
QString uid(const char* name) { return exchange::contactUid(QString::fromUtf8(name)).toString(QUuid::WithoutBraces); }

class Readers : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before the store is used.
    if (IsSkipped()) return;
    addRows(kRows);
    QFile file(path("all.vcf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    auto table = engine().openTable(QStringLiteral("dbf"), QStringLiteral("tab1"));
    // The count is of rows, 5, not of the 3 cards. The file is closed when SetUp returns, so the
    // readers find it complete.
    ASSERT_EQ(exchange::exportContacts(*table, file, exchange::ExportOptions{}), kRows.size());
  }
  QString path(const QString& name) const { return QDir(dir()).filePath(name); }
  QByteArray exported() const {
    QFile file(path("all.vcf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_P(Readers, Vobject) {
  // Prints one line a card: name, UID, then TYPE=number for each TEL. A number with no TYPE begins
  // with a bare "=", as "=8 (495) 123-45-67" does.
  const QString script = QStringLiteral(
      "import sys, vobject\n"
      "for c in vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()):\n"
      "    tels = ['%s=%s' % (','.join(t.params.get('TYPE', [])), t.value) for t in c.contents.get('tel', [])]\n"
      "    print('|'.join([c.fn.value, c.uid.value] + tels))\n");
  const auto run = runIfThere(QStringLiteral("/usr/bin/python3"), {"-c", script, path("all.vcf")});
  // Python may be there without the module. This has to come before the exit code check, which the
  // failed import would not pass.
  if (!run || run->out.contains(QLatin1String("No module named 'vobject'"))) GTEST_SKIP() << "no python3-vobject";
  ASSERT_EQ(run->exitCode, 0) << run->out.toStdString();
  EXPECT_EQ(run->out.split(u'\n', Qt::SkipEmptyParts),
            (QStringList{"Иванов Иван Иванович|urn:uuid:" + uid("Иванов Иван Иванович") +
                             "|CELL=+7 900 111-22-33|=8 (495) 123-45-67|VOICE,HOME=дом. 8 495 765-43-21",
                         "Петров Пётр|urn:uuid:" + uid("Петров Пётр") + "|CELL=8 (916) 000-11-22",
                         "Сидорова Анна|urn:uuid:" + uid("Сидорова Анна") + "|VOICE,WORK=раб. 8 (812) 555-66-77"}));
}

TEST_P(Readers, KhardOverAVdir) {
  // One card a file, named by its UID, as vdirsyncer keeps them.
  QDir(dir()).mkpath(QStringLiteral("vdir"));
  const QByteArray all = exported();
  for (qsizetype at = 0; (at = all.indexOf("BEGIN:VCARD", at)) >= 0;) {
    // 11 is the length of "END:VCARD" and its CRLF, so each file keeps its last line ending and
    // the next search starts just past this card.
    const qsizetype end = all.indexOf("END:VCARD\r\n", at) + 11;
    const QByteArray card = all.mid(at, end - at);
    const QString name =
        QRegularExpression(QStringLiteral("UID:urn:uuid:([0-9a-f-]+)")).match(QString::fromUtf8(card)).captured(1);
    QFile file(path(QStringLiteral("vdir/%1.vcf").arg(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(card);
    at = end;
  }
  QFile config(path("khard.conf"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(QStringLiteral("[addressbooks]\n[[phones]]\npath = %1\n[general]\ndefault_action = list\n")
                   .arg(path("vdir"))
                   .toUtf8());
  // Closing writes out the buffered text; khard, a separate process, could otherwise read an empty
  // file.
  config.close();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Both variables point into the test's directory, so that the settings of whoever runs the test
  // stay out of it.
  environment.insert(QStringLiteral("HOME"), dir());
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir());
  const auto list = runIfThere(QStringLiteral("/usr/bin/khard"), {"-c", path("khard.conf"), "list", "-p"}, environment);
  if (!list) GTEST_SKIP() << "no khard";
  ASSERT_EQ(list->exitCode, 0) << list->out.toStdString();
  EXPECT_FALSE(list->out.contains(QLatin1String("UID"))) << list->out.toStdString();
  QStringList people = list->out.split(u'\n', Qt::SkipEmptyParts);
  // Sorted because the order of files in a directory is not fixed. The lines begin with the UID,
  // so the expected order is that of the UIDs: other names in kRows may need another order here.
  people.sort();
  EXPECT_EQ(people, (QStringList{"urn:uuid:" + uid("Иванов Иван Иванович") + "\tИван Иванович Иванов\tphones",
                                 "urn:uuid:" + uid("Петров Пётр") + "\tПётр Петров\tphones",
                                 "urn:uuid:" + uid("Сидорова Анна") + "\tАнна Сидорова\tphones"}));
  // Not checked for being there: the same program has just run above.
  const auto phones =
      runIfThere(QStringLiteral("/usr/bin/khard"), {"-c", path("khard.conf"), "phone", "-p"}, environment);
  ASSERT_EQ(phones->exitCode, 0) << phones->out.toStdString();
  QStringList numbers = phones->out.split(u'\n', Qt::SkipEmptyParts);
  // Here the number leads, so "+" sorts before "8", and both before the Cyrillic "дом." and
  // "раб.".
  numbers.sort();
  EXPECT_EQ(
      numbers,
      (QStringList{"+7 900 111-22-33\tИван Иванович Иванов\tCELL", "8 (495) 123-45-67\tИван Иванович Иванов\tvoice",
                   "8 (916) 000-11-22\tПётр Петров\tCELL", "дом. 8 495 765-43-21\tИван Иванович Иванов\tVOICE, HOME",
                   "раб. 8 (812) 555-66-77\tАнна Сидорова\tVOICE, WORK"}));
}

TEST_P(Readers, Abook) {
  const auto run = runIfThere(
      QStringLiteral("/usr/bin/abook"),
      {"--convert", "--informat", "vcard", "--infile", path("all.vcf"), "--outformat", "abook", "--outfile", "-"});
  if (!run) GTEST_SKIP() << "no abook";
  ASSERT_EQ(run->exitCode, 0) << run->out.toStdString();
  // Each person's section, without its number in brackets.
  const QString out = run->out;
  // Whatever abook writes before the first person is cut off, so its own "=" lines cannot get into
  // the comparison.
  const qsizetype first = out.indexOf(QLatin1String("\n[0]"));
  ASSERT_GE(first, 0) << out.toStdString();
  // Keeping only lines with "=" drops the "[0]", "[1]" headings.
  EXPECT_EQ(out.mid(first).trimmed().split(u'\n', Qt::SkipEmptyParts).filter(QRegularExpression(QStringLiteral("="))),
            (QStringList{"name=Иванов Иван Иванович", "phone=дом. 8 495 765-43-21", "mobile=+7 900 111-22-33",
                         "name=Петров Пётр", "mobile=8 (916) 000-11-22", "name=Сидорова Анна",
                         "workphone=раб. 8 (812) 555-66-77"}))
      << out.toStdString();
}

#ifdef EBOOK_READ_PATH
TEST_P(Readers, EvolutionsParser) {
  const auto run = runIfThere(QStringLiteral(EBOOK_READ_PATH), {path("all.vcf")});
  // No skip here: the path is set at build time, so a missing program is a failure.
  ASSERT_TRUE(run);
  ASSERT_EQ(run->exitCode, 0) << run->out.toStdString();
  // The count in tels= shows a number that was lost or doubled even if the named fields look
  // right.
  EXPECT_EQ(
      run->out.split(u'\n', Qt::SkipEmptyParts),
      (QStringList{"Иванов Иван Иванович|urn:uuid:" + uid("Иванов Иван Иванович") +
                       "|mobile=+7 900 111-22-33|home=дом. 8 495 765-43-21|other=8 (495) 123-45-67|tels=3",
                   "Петров Пётр|urn:uuid:" + uid("Петров Пётр") + "|mobile=8 (916) 000-11-22|tels=1",
                   "Сидорова Анна|urn:uuid:" + uid("Сидорова Анна") + "|business=раб. 8 (812) 555-66-77|tels=1"}));
}
#endif

// One store kind, so each test runs once; the readers see only the exported file.
INSTANTIATE_TEST_SUITE_P(Stores, Readers, ::testing::Values(::testsupport::sqliteKind()), ::testsupport::kindName);

}  // namespace
