// dbadmin's import, export, copy and backup, run as the real program on
// real stores: .dbf files in cp866 and cp1251, an SQLite file and a
// database on the PostgreSQL test cluster.
#include "StoreKinds.h"
#include "dbengine/Engine.h"
#include "dbengine/xbase/CodePage.h"
#include "dbengine/xbase/DbfHeader.h"
#include "dbengine/xbase/RecordCodec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QBitArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

using namespace dbengine::xbase;

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Rows that are easy to damage on the way: the letter Ё, an empty number and a name with a comma
// in it. Tests compare whole lists, so the order counts too.
const QList<QStringList> kOldRows = {{"Иванов Иван Иванович", "2-34-56"},
                                     {"Ёжиков Пётр", "8 (812) 000-00-00"},
                                     {"Щукина Анна-Мария", ""},
                                     {"Smith, John", "+1 555"}};

// Gives each test a temporary folder with an aliases.ini and runs dbadmin there as a separate
// process. The results are then read through the engine in the test's own process, so a check does
// not rest on what dbadmin says about itself.
class DbadminExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // This only names the stores; a test creates those it needs, by dbadmin or by writeOldTable.
    QString config = QStringLiteral(
        "[sq]\ndriver = sqlite\npath = sq.db\n"
        "[old866]\ndriver = xbase\npath = old866\n"
        "[old1251]\ndriver = xbase\npath = old1251\n"
        "[back]\ndriver = xbase\npath = back\n");
    QString skip;
    // A non-empty skip means there is no PostgreSQL to use. The tests then leave out the pg alias
    // and still run on the file stores.
    pgKeys_ = testsupport::postgresKind().prepare(dir_.path(), skip);
    havePostgres_ = skip.isEmpty();
    if (havePostgres_) config += QStringLiteral("[pg]\ndriver = postgres\n") + pgKeys_;
    QFile file(path(QStringLiteral("aliases.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(config.toUtf8());
  }

  QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  // A CSV file of `rows` contacts "Контакт <i>" with the numbers <i>.
  static QByteArray numberedCsv(int rows) {
    // The heading is a line too: the text has one more line end than it has contacts.
    QByteArray csv = "ФИО,Телефон\r\n";
    for (int i = 0; i < rows; ++i) csv += "Контакт " + QByteArray::number(i) + "," + QByteArray::number(i) + "\r\n";
    return csv;
  }
  void writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Reads aliases.ini anew on each call, so aliases a test has appended are known.
  dbengine::Engine engine() const { return dbengine::Engine(path(QStringLiteral("aliases.ini"))); }

  struct Result {
    int exitCode;
    QString out;
    QString err;
    // The exact bytes, for checks such as the byte order mark, which decoding into a QString may
    // drop.
    QByteArray rawOut;
  };

  Result run(const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(dir_.path());
    process.start(DBADMIN_PATH, args);
    process.write(input);
    // Closing the channel gives the program the end of its input; without it an import from "-"
    // would go on waiting, even where the input is empty.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    const QByteArray out = process.readAllStandardOutput();
    return {process.exitCode(), QString::fromUtf8(out), QString::fromUtf8(process.readAllStandardError()), out};
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBENGINE_CONFIG"), path(QStringLiteral("aliases.ini")));
    return env;
  }

  // A .dbf file as an old installation left it: its code page named in
  // the header, one record deleted.
  void writeOldTable(const QString& folder, const char* codePage) {
    const CodePage& page = *CodePage::byName(QString::fromLatin1(codePage));
    QList<FieldDescriptor> fields = {{"NAME", 'C', 0, 40, 0}, {"TEL", 'C', 0, 20, 0}};
    const QByteArray header = buildHeader(0x03, page.languageDriver(), fields, QDate(1999, 12, 31));
    // The header is parsed back to get the field layout that the codec encodes by.
    const DbfHeader parsed = parseHeader(header, header.size());
    const RecordCodec codec(parsed, page);
    QByteArray records;
    QList<QStringList> rows = kOldRows;
    // The deleted record stands second, between live ones, so a reader that fails to skip it
    // spoils both the count and the order.
    rows.insert(1, {"Удалённый", "0"});
    for (int i = 0; i < rows.size(); ++i) {
      QByteArray record = codec.blankRecord();
      codec.encode(record, {rows[i][0], rows[i][1]}, QBitArray(2, true));
      // The first byte of a .dbf record is its deletion flag; the fields follow it.
      if (i == 1) record[0] = kDeletedFlag;
      records += record;
    }
    QDir().mkpath(path(folder));
    QFile file(path(folder + QStringLiteral("/TAB1.DBF")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes = header + records + kEndOfFile;
    // Bytes 1 to 7 of the header hold the date in three bytes and the record count in four. The
    // count takes in the deleted record, so it is 5 for the four rows of kOldRows.
    bytes.replace(1, 7, encodeDateAndCount(QDate(1999, 12, 31), quint32(rows.size())));
    file.write(bytes);
  }

  // Rows come in the order the store reads them, as pairs of name and number.
  QList<QStringList> rows(const QString& alias, const QString& table = QStringLiteral("tab1")) {
    QList<QStringList> out;
    engine().openTable(alias, table)->readAll([&](const QList<QVariant>& values) {
      out << QStringList{values.value(0).toString(), values.value(1).toString()};
      return true;
    });
    return out;
  }

  bool havePostgres_ = false;
  QString pgKeys_;
  QTemporaryDir dir_;
};

// An old installation's TAB1.DBF, in either code page, moves to SQLite and
// PostgreSQL and back to a .dbf with every row, in order.
TEST_F(DbadminExchange, CopyMovesAPhoneBookBetweenStoresAndBack) {
  for (const char* page : {"cp866", "cp1251"}) {
    SCOPED_TRACE(page);
    // "cp866" without its first two letters makes the alias "old866".
    const QString old = QStringLiteral("old") + QString::fromLatin1(page).mid(2);
    writeOldTable(old, page);
    // Clears what the first code page left, so that the second pass also copies into tables that
    // do not exist yet and gets the same "(created)" message.
    QFile::remove(path(QStringLiteral("sq.db")));
    QDir(path(QStringLiteral("back"))).removeRecursively();

    Result r = run({"copy", old, "sq"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Four of the five records: the deleted one is neither copied nor counted.
    EXPECT_EQ(r.out,
              QStringLiteral("copied 4 rows from 'tab1' of alias '%1' to 'tab1' of alias 'sq' (created)\n").arg(old));
    EXPECT_EQ(rows(QStringLiteral("sq")), kOldRows);

    QString last = QStringLiteral("sq");
    if (havePostgres_) {
      // The PostgreSQL database outlives a pass, so each code page gets a table of its own,
      // t_cp866 or t_cp1251.
      const QString table = QStringLiteral("t_") + QString::fromLatin1(page);
      r = run({"copy", "sq", "pg", "--to-table", table});
      ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
      EXPECT_EQ(rows(QStringLiteral("pg"), table), kOldRows);
      r = run({"copy", "pg", "back", "--table", table, "--to-table", "tab1"});
    } else {
      r = run({"copy", "sq", "back"});
    }
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(rows(QStringLiteral("back")), kOldRows);

    // A target with rows is refused unless --append.
    r = run({"copy", old, "back"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("already holds rows; give --append")) << r.err.toStdString();
    r = run({"copy", old, "back", "--append"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(rows(QStringLiteral("back")), kOldRows + kOldRows);
  }
}

TEST_F(DbadminExchange, ImportAndExportThroughFilesAndStandardStreams) {
  ASSERT_EQ(run({"create", "sq"}).exitCode, 0);
  // Two contacts make three rows: "Один" has two numbers, and "Два" gets one row with an empty
  // number.
  const QByteArray vcards =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Один\r\nTEL:1\r\nTEL:2\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Два\r\nEND:VCARD\r\n";
  Result r = run({"import", "sq", "-", "--format", "vcf"}, vcards);
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out,
            QStringLiteral(
                "imported 2 contacts (3 rows) from standard input; 1 without a number, stored with an empty one\n"));

  r = run({"export", "sq", "-", "--format", "csv", "--delimiter", ";"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  // Standard output carries the file alone, from its byte order mark on; the report goes to
  // standard error, so the output can be piped.
  EXPECT_EQ(r.rawOut, QStringLiteral("\uFEFFФИО;Телефон\r\nОдин;1\r\nОдин;2\r\nДва;\r\n").toUtf8());
  EXPECT_EQ(r.err, QStringLiteral("exported 3 rows to standard output\n"));

  r = run({"export", "sq", "out.vcf", "--vcard", "4.0", "--one-per-row"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  QFile out(path("out.vcf"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  // With --one-per-row the two contacts give three cards, one for each row.
  EXPECT_EQ(out.readAll().count("VERSION:4.0\r\n"), 3);

  // A bad file: the message names it and the line, nothing is stored.
  QFile bad(path("bad.csv"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // The second line is a good row and the quote opened on the third never closes. The row count
  // checked below stays 3, so the good row must not be stored either.
  bad.write("ФИО,Телефон\r\nА,1\r\n\"Б,2\r\n");
  bad.close();
  r = run({"import", "sq", "bad.csv"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            QStringLiteral("dbadmin: bad.csv, line 3: the quoted field that begins here has no closing quote\n"));
  EXPECT_EQ(rows(QStringLiteral("sq")).size(), 3);

  // No such file was made: the name's ending tells no format, and that is what gets reported.
  r = run({"import", "sq", "phones.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("give --format vcf or --format csv")) << r.err.toStdString();
}

// Two aliases that reach one store by other paths: a link to the folder.
void addAliasesThroughALink(const QString& dir, bool postgres, const QString& pgKeys) {
  // "same" links to the folder it lies in, so same/sq.db is sq.db under another path. A comparison
  // of path texts would take them for two stores.
  ASSERT_TRUE(QFile::link(dir, QDir(dir).filePath("same")));
  QFile file(QDir(dir).filePath("aliases.ini"));
  ASSERT_TRUE(file.open(QIODevice::Append));
  QByteArray more = "[sq2]\ndriver = sqlite\npath = same/sq.db\n[back2]\ndriver = xbase\npath = same/back\n";
  // For PostgreSQL the second alias repeats the same connection keys under another name.
  if (postgres) more += "[pg2]\ndriver = postgres\n" + pgKeys.toUtf8();
  file.write(more);
}

TEST_F(DbadminExchange, CopyRefusesTwoAliasesOfOneStore) {
  addAliasesThroughALink(dir_.path(), havePostgres_, pgKeys_);
  // A flat list of pairs: an alias at each even position, the other name of its store right after
  // it.
  QStringList pairs = {"sq", "sq2", "back", "back2"};
  if (havePostgres_)
    pairs << "pg"
          << "pg2";
  for (qsizetype i = 0; i < pairs.size(); i += 2) {
    SCOPED_TRACE(pairs[i].toStdString());
    ASSERT_EQ(run({"create", pairs[i]}).exitCode, 0);
    ASSERT_EQ(run({"import", pairs[i], "-", "--format", "csv"}, "ФИО,Телефон\nОдин,1\nДва,2\n").exitCode, 0);
    QElapsedTimer timer;
    timer.start();
    // With --append the copy cannot be refused merely because the target holds rows, which leaves
    // the sameness of the tables as the reason.
    const Result r = run({"copy", pairs[i], pairs[i + 1], "--append"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("are one table of one store"))) << r.err.toStdString();
    // A copy that opened the table twice could wait for a lock it holds itself and fail only after
    // a timeout; the time limit tells that from a refusal up front.
    EXPECT_LT(timer.elapsed(), 5000) << "waited for its own lock";
    EXPECT_EQ(rows(pairs[i]).size(), 2);
    // Another table of the same store is another table.
    const Result other = run({"copy", pairs[i], pairs[i + 1], "--to-table", "other"});
    EXPECT_EQ(other.exitCode, 0) << other.err.toStdString();
  }
}

// An export never writes over a store the engine knows, however it is
// named, and replaces an existing file only when told (--force); a stream
// (a device, a pipe) is written into.
TEST_F(DbadminExchange, ExportNeverWritesOverAStoreAndReplacesAFileOnlyWhenTold) {
  // PostgreSQL is left out, as a file name given to an export cannot reach its tables.
  addAliasesThroughALink(dir_.path(), false, {});
  ASSERT_EQ(run({"create", "sq"}).exitCode, 0);
  ASSERT_EQ(run({"create", "back"}).exitCode, 0);
  ASSERT_EQ(run({"import", "sq", "-", "--format", "csv"}, "ФИО,Телефон\nОдин,1\n").exitCode, 0);
  const auto bytes = [&](const QString& name) {
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  // Taken before the attempts, to show afterwards that neither store changed by a byte.
  const QByteArray database = bytes("sq.db"), table = bytes("back/tab1.dbf");
  ASSERT_TRUE(QFile::link(path("sq.db"), path("link.csv")));
  // The database by its own name, through the linked folder and through a link to the file itself,
  // then the table of an alias other than the one exported.
  for (const QString target : {"sq.db", "same/sq.db", "link.csv", "back/tab1.dbf", "same/back/tab1.dbf"}) {
    for (const QString command : {"export", "backup"}) {
      SCOPED_TRACE((command + u' ' + target).toStdString());
      QStringList args = {command, "sq", target, "--format", "csv"};
      // Even --force, which allows replacing a file, must not open the way to a store.
      if (command == QLatin1String("export")) args << "--force";
      const Result r = run(args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(r.err.contains(QStringLiteral("is part of the store of alias"))) << r.err.toStdString();
    }
  }
  EXPECT_EQ(bytes("sq.db"), database);
  EXPECT_EQ(bytes("back/tab1.dbf"), table);
  EXPECT_EQ(rows("sq").size(), 1);

  QFile mine(path("mine.csv"));
  ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
  mine.write("mine");
  mine.close();
  Result r = run({"export", "sq", "mine.csv"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("exists already; give --force to replace it"))) << r.err.toStdString();
  EXPECT_EQ(bytes("mine.csv"), QByteArray("mine"));
  r = run({"export", "sq", "mine.csv", "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(bytes("mine.csv").contains("Один,1"));
  // (Never /dev/null here: a dbadmin that replaced files would replace it.)
  r = run({"export", "sq", "/dev/stdout", "--format", "vcf"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.rawOut.contains("FN:Один")) << r.rawOut.toStdString();
}

// An import into a .dbf file killed midway leaves what it appended past
// the header's count; the next writer that holds the write lock, a single
// insert or another load, cuts the file back to its records and end marker.
TEST_F(DbadminExchange, TheBytesOfAKilledImportAreCutByTheNextWriter) {
  // Enough rows for the import to be still running when it is killed.
  writeFile("many.csv", numberedCsv(200000));
  ASSERT_EQ(run({"create", "back"}).exitCode, 0);
  ASSERT_EQ(run({"import", "back", "-", "--format", "csv"}, "ФИО,Телефон\nБыл,1\n").exitCode, 0);
  const QString dbf = path("back/tab1.dbf");
  // The size with one row and nothing left over, from which both passes reckon the expected size.
  const qint64 whole = QFileInfo(dbf).size();
  QFile header(dbf);
  ASSERT_TRUE(header.open(QIODevice::ReadOnly));
  const DbfHeader parsed = parseHeader(header.read(4096), whole);
  const qint64 recordLength = parsed.counts.recordLength;
  for (const char* next : {"insert", "load"}) {
    SCOPED_TRACE(next);
    QProcess killed;
    killed.setProcessEnvironment(environment());
    killed.setWorkingDirectory(dir_.path());
    killed.start(DBADMIN_PATH, {"import", "back", "many.csv"});
    ASSERT_TRUE(killed.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    // Waits until at least 4 MiB have been appended, for 20 seconds at most. Killing sooner might
    // leave nothing to cut.
    while (QFileInfo(dbf).size() < whole + (4 << 20) && timer.elapsed() < 20000 && killed.state() == QProcess::Running)
      QThread::msleep(2);
    killed.kill();
    killed.waitForFinished();
    // Over 1 MiB has to be left behind, or the checks below would pass with nothing to clean up.
    ASSERT_GT(QFileInfo(dbf).size(), whole + (1 << 20)) << "the import ended before it could be killed";
    // The killed import's records are in the file but not in the header's count, so readers do not
    // see them: one row in the first pass, two in the second, after the insert.
    ASSERT_EQ(rows("back").size(), next == std::string("insert") ? 1 : 2);
    if (next == std::string("insert"))
      engine().openTable("back", "tab1")->insert({QStringLiteral("Новый"), QStringLiteral("2")}, QBitArray(2, true));
    else
      ASSERT_EQ(run({"import", "back", "-", "--format", "csv"}, "ФИО,Телефон\nЕщё,3\n").exitCode, 0);
    const qint64 added = next == std::string("insert") ? 1 : 2;  // the second also holds the first's row
    // An exact size: the file with one row plus one record for each row added since, two by the
    // end of the second pass. A single byte left from the killed import would show.
    EXPECT_EQ(QFileInfo(dbf).size(), whole + added * recordLength) << "the appended bytes are still there";
    EXPECT_EQ(rows("back").size(), next == std::string("insert") ? 2 : 3);
  }
}

// SIGTERM (as Ctrl+C's SIGINT) ends a command that waits on a pipe or a
// FIFO at once, with the status of a cancel, storing and leaving nothing:
// an import from a writer that sends nothing, an export into a pipe nobody
// reads and into a FIFO nobody opens.
TEST_F(DbadminExchange, AnInterruptEndsACommandWaitingOnAPipe) {
  ASSERT_EQ(run({"create", "sq"}).exitCode, 0);
  // The exports must outgrow a pipe to get stuck. These rows make some 500 kB of CSV, while a
  // Linux pipe holds 64 kB by default.
  ASSERT_EQ(run({"import", "sq", "-", "--format", "csv"}, numberedCsv(20000)).exitCode, 0);
  for (const char* fifo : {"quiet.csv", "unread.csv", "unopened.csv"})
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(fifo)).constData(), 0600), 0);
  // Held open for reading and never read: the export fills it and waits.
  const int unread = ::open(QFile::encodeName(path("unread.csv")).constData(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(unread, 0);
  const struct {
    const char* what;
    QStringList args;
  } cases[] = {
      {"an import from standard input that stays quiet", {"import", "sq", "-", "--format", "csv"}},
      {"an import from a FIFO nobody writes", {"import", "sq", "quiet.csv"}},
      {"an export into a FIFO nobody reads", {"export", "sq", "unread.csv"}},
      {"an export into a FIFO nobody opens", {"export", "sq", "unopened.csv"}},
      {"an export into standard output nobody reads", {"export", "sq", "-", "--format", "vcf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(dir_.path());
    process.start(DBADMIN_PATH, c.args);  // its standard input stays open, and nothing reads its output
    ASSERT_TRUE(process.waitForStarted());
    // Time for the program to start and reach the point where it waits.
    QThread::msleep(500);
    ASSERT_EQ(process.state(), QProcess::Running) << "it did not wait";
    QElapsedTimer timer;
    timer.start();
    process.terminate();
    const bool ended = process.waitForFinished(2000);
    // Killed before the assertion can leave the test, so that no process is left behind.
    if (!ended) process.kill();
    ASSERT_TRUE(ended) << "still running 2 s after SIGTERM";
    // 130 is 128 plus 2, the number of SIGINT: the shell's status for a command ended by Ctrl+C,
    // expected for SIGTERM as well.
    EXPECT_EQ(process.exitCode(), 130) << process.readAllStandardError().toStdString();
    EXPECT_LT(timer.elapsed(), 1000);
  }
  ::close(unread);
  // The rows from the start and no others: the interrupted imports stored nothing.
  EXPECT_EQ(rows("sq").size(), 20000);
}

// A NUL character, which SQLite stores, has no place in a vCard or CSV
// file: a backup or export into one is refused naming the row, and leaves no
// file; the SQLite backup keeps it.
TEST_F(DbadminExchange, ABackupThatCouldNotBeRestoredIsRefusedNamingTheRow) {
  ASSERT_EQ(run({"create", "sq"}).exitCode, 0);
  {
    // The rows go in through the engine, since a CSV import could not bring the NUL. The block
    // closes the table before dbadmin opens the store.
    auto table = engine().openTable("sq", "tab1");
    for (const QString& name : {QStringLiteral("Первый"), QStringLiteral("Ива") + QChar(0) + QStringLiteral("нов")})
      table->insert({name, QStringLiteral("1")}, QBitArray(2, true));
  }
  for (const QStringList& args :
       {QStringList{"backup", "sq", "nul.vcf"}, QStringList{"backup", "sq", "nul.csv"},
        QStringList{"export", "sq", "nul.vcf"}, QStringList{"export", "sq", "-", "--format", "csv"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const Result r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    // The message writes the NUL as \0, so the row can be recognised in a terminal.
    EXPECT_TRUE(r.err.contains(QStringLiteral("('Ива\\0нов', '1'): it holds a NUL character"))) << r.err.toStdString();
    // For the export to standard output this looks for a file that is really named "-".
    EXPECT_FALSE(QFileInfo::exists(path(args[2]))) << "a file was left";
  }
  const Result r = run({"backup", "sq", "nul.db"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// A backup made while another program imports holds whole imports only:
// each import adds ten rows in one transaction.
TEST_F(DbadminExchange, BackupIsOneMomentWhileAnotherProcessWrites) {
  // Ten rows for each import make a torn one visible: a row count that is no multiple of ten.
  QByteArray ten = "ФИО,Телефон\r\n";
  for (int i = 0; i < 10; ++i) ten += "Пишущий " + QByteArray::number(i) + "," + QByteArray::number(i) + "\r\n";
  QFile tenFile(path("ten.csv"));
  ASSERT_TRUE(tenFile.open(QIODevice::WriteOnly));
  tenFile.write(ten);
  tenFile.close();
  // A table of this size makes each backup take a while, so that imports can fall into the middle
  // of it.
  writeFile("many.csv", numberedCsv(30000));

  QStringList aliases = {"sq", "back"};
  if (havePostgres_) aliases << "pg";
  for (const QString& alias : aliases) {
    SCOPED_TRACE(alias.toStdString());
    ASSERT_EQ(run({"create", alias}).exitCode, 0);
    ASSERT_EQ(run({"import", alias, "many.csv"}).exitCode, 0);
    QProcess writer;
    writer.setProcessEnvironment(environment());
    writer.setWorkingDirectory(dir_.path());
    // Twenty imports in a row, each a process of its own. Without --keep-duplicates the second and
    // later ones would find their rows already there and add nothing. The first failure ends the
    // loop with status 1, which is checked at the end.
    writer.start("/bin/sh", {"-c", QStringLiteral("for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do "
                                                  "'%1' import %2 ten.csv --keep-duplicates >/dev/null || exit 1; done")
                                       .arg(DBADMIN_PATH, alias)});
    ASSERT_TRUE(writer.waitForStarted());
    for (int i = 0; i < 4; ++i) {
      // The SQLite store is backed up by turns as a database (0 and 2) and as CSV (1 and 3), the
      // others as CSV each time.
      const bool sqlite = alias == QLatin1String("sq") && i % 2 == 0;
      const QString file = QStringLiteral("backup-%1-%2.%3").arg(alias).arg(i).arg(sqlite ? "db" : "csv");
      const Result r = run({"backup", alias, file});
      ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
      qint64 count = 0;
      if (sqlite) {
        // The backup is opened as a store through a config of its own, as aliases.ini does not
        // name it.
        QFile ini(path("backup.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[b]\ndriver = sqlite\npath = %1\n").arg(file).toUtf8());
        ini.close();
        count = dbengine::Engine(path("backup.ini")).openTable("b", "tab1")->count({});
      } else {
        QFile csv(path(file));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        // Less one for the heading line.
        count = csv.readAll().count("\r\n") - 1;
      }
      EXPECT_GE(count, 30000);
      // The table starts with 30000 rows and grows by tens, so 30040 is a whole state and 30043
      // would hold three rows of an unfinished import.
      EXPECT_EQ(count % 10, 0) << "the backup holds part of an import: " << count;
    }
    ASSERT_TRUE(writer.waitForFinished(120000));
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    // 30000 and twenty times ten: the backups made the writer lose none of its imports.
    EXPECT_EQ(rows(alias).size(), 30200);
    // The name with number 1 is a CSV file for each alias, so it exists from the loop above, and a
    // backup must refuse to replace it.
    EXPECT_EQ(run({"backup", alias, QStringLiteral("backup-%1-1.csv").arg(alias)}).exitCode, 1) << "overwrote a backup";
  }
}

}  // namespace
