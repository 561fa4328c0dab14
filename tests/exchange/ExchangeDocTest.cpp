// Every example of docs/exchange.md works as written: each indented
// command line that begins with "dbadmin" runs (through the shell, as a
// user types it) in a folder of its own that holds what the examples
// name: the SQLite phone book "dbf" (empty), an old .dbf table under the
// alias "oldphones", phone.vcf and a windows-1251 contacts.csv. And each
// line the docs show dbadmin printing has the shape of what it prints.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>

namespace {

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// The document's indented lines (four spaces, outside fenced blocks).
QStringList indentedLines() {
  QFile file(QStringLiteral(PHONEBOOK_SOURCE_DIR "/docs/exchange.md"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList lines;
  bool fenced = false;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
    if (line.startsWith(QLatin1String("```"))) fenced = !fenced;
    if (!fenced && line.startsWith(QLatin1String("    ")) && !line.trimmed().isEmpty()) lines << line.mid(4);
  }
  return lines;
}

const QByteArray kPhone =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иванов Иван\r\nTEL;TYPE=CELL:+7 900 111-22-33\r\nTEL:8 495 123-45-67\r\n"
    "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Петров Пётр\r\nTEL:2-34-56\r\nEND:VCARD\r\n";

struct ShellRun {
  int exitCode = -1;
  QString out, err;
};

class ExchangeDoc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    write("aliases.ini", "[dbf]\ndriver = sqlite\npath = phonebook.db\n[oldphones]\ndriver = xbase\npath = old\n");
    QDir(dir_.path()).mkpath(QStringLiteral("old"));
    ASSERT_EQ(shell(QStringLiteral("dbadmin create dbf && dbadmin create oldphones")).exitCode, 0);
    ASSERT_EQ(shell(QStringLiteral("dbadmin import oldphones phone.vcf")).exitCode, 0);
    write("contacts.csv", QStringEncoder("windows-1251")(QStringLiteral("ФИО;Телефон\r\nСидоров Сидор;3-45-67\r\n")));
  }

  void write(const char* name, const QByteArray& bytes) {
    QFile file(QDir(dir_.path()).filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  ShellRun shell(const QString& command) {
    if (!QFile::exists(QDir(dir_.path()).filePath(QStringLiteral("phone.vcf")))) write("phone.vcf", kPhone);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBENGINE_CONFIG"), QDir(dir_.path()).filePath(QStringLiteral("aliases.ini")));
    env.insert(QStringLiteral("PATH"),
               QFileInfo(QStringLiteral(DBADMIN_PATH)).absolutePath() + u':' + env.value(QStringLiteral("PATH")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir_.path());
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  QTemporaryDir dir_;
};

class ExchangeDocCommand : public ExchangeDoc, public ::testing::WithParamInterface<QString> {};

TEST_P(ExchangeDocCommand, RunsAsWritten) {
  const ShellRun run = shell(GetParam());
  EXPECT_EQ(run.exitCode, 0) << GetParam().toStdString() << "\n" << run.err.toStdString();
}

QStringList commands() { return indentedLines().filter(QRegularExpression(QStringLiteral("^dbadmin "))); }

INSTANTIATE_TEST_SUITE_P(Examples, ExchangeDocCommand, ::testing::ValuesIn(commands()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                           return "line" + std::to_string(info.index);
                         });

TEST(ExchangeDocCommands, AreFound) { EXPECT_GE(commands().size(), 8); }

// A printed line of the docs as a pattern: its numbers and file names may
// be any.
QRegularExpression shapeOf(const QString& line) {
  QString pattern = QRegularExpression::escape(line);
  pattern.replace(QRegularExpression(QStringLiteral("\\d[\\d\\\\,]*")), QStringLiteral("\\d[\\d,]*"));
  pattern.replace(QRegularExpression(QStringLiteral("[\\w-]+\\\\\\.(vcf|csv)")), QStringLiteral("[\\w-]+\\.\\1"));
  return QRegularExpression(u'^' + pattern + u'$');
}

TEST_F(ExchangeDoc, PrintsWhatTheDocsShow) {
  const QStringList printed = indentedLines().filter(QRegularExpression(QStringLiteral("^(imported|exported) ")));
  ASSERT_EQ(printed.size(), 2);
  // An import that finds rows already there and brings a contact without
  // a number, then an export.
  ASSERT_EQ(shell(QStringLiteral("dbadmin import dbf phone.vcf")).exitCode, 0);
  write("phone.vcf", kPhone + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Без номера\r\nEND:VCARD\r\n");
  ShellRun run = shell(QStringLiteral("dbadmin import dbf phone.vcf"));
  EXPECT_TRUE(shapeOf(printed[0]).match(run.out.trimmed()).hasMatch())
      << run.out.toStdString() << " is not shaped as " << printed[0].toStdString();
  run = shell(QStringLiteral("dbadmin export dbf everyone.vcf"));
  EXPECT_TRUE(shapeOf(printed[1]).match(run.out.trimmed()).hasMatch())
      << run.out.toStdString() << " is not shaped as " << printed[1].toStdString();

  // The error an unknown character set gives.
  const QStringList errors = indentedLines().filter(QRegularExpression(QStringLiteral("^dbadmin: ")));
  ASSERT_EQ(errors.size(), 1);
  write("phone.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=X-PHONE-CYRILLIC:\xC8\r\nEND:VCARD\r\n");
  run = shell(QStringLiteral("dbadmin import dbf phone.vcf"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(shapeOf(errors[0]).match(run.err.trimmed()).hasMatch())
      << run.err.toStdString() << " is not shaped as " << errors[0].toStdString();
}

}  // namespace
