// Independent .dbf programs from Debian's packages read what this driver
// writes, and this driver reads what they write: python3-dbf and shapelib's
// dbfcreate, dbfadd and dbfdump. A test whose tool is absent is skipped.
#include "DbfFixture.h"

#include "dbengine/xbase/CodePage.h"

#include <QBitArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace xbasetest;
using dbengine::xbase::CodePage;

namespace {

const QStringList kNames = {"Иванов Иван Иванович", "Щукин Ёж", "O'Brien \"Jr\""};

struct Result {
  int exitCode = -1;
  QByteArray out, err;
};

Result run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  p.write(input);
  p.closeWriteChannel();
  Result r;
  if (!p.waitForFinished(30000)) return r;
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

// A Python with the dbf module: Debian's own first (a python3 earlier on
// PATH may be another installation without it).
QString pythonWithDbf() {
  for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
    QString exe = QStandardPaths::findExecutable(candidate);
    if (!exe.isEmpty() && run(exe, {"-c", "import dbf"}).exitCode == 0) return exe;
  }
  return {};
}

// Reads a table with python3-dbf; one line per live record, "name|tel".
const char* const kPythonRead = R"(
import dbf, sys
t = dbf.Table(sys.argv[1]); t.open()
for r in t:
    if not dbf.is_deleted(r):
        sys.stdout.buffer.write(('%s|%s\n' % (r.name.rstrip(), r.tel.rstrip())).encode('utf-8'))
)";

QStringList lines(const QByteArray& utf8) { return QString::fromUtf8(utf8).split(u'\n', Qt::SkipEmptyParts); }

QStringList namesOf(dbengine::TableStore& table) {
  QStringList out;
  for (const auto& r : table.fetch({}, {}, 1000)) out << r.values[0].toString();
  return out;
}

class PeerTest : public DbfTest, public ::testing::WithParamInterface<const char*> {
 protected:
  QString page() const { return QLatin1String(GetParam()); }
  QByteArray encoded(const QString& text) const { return CodePage::byName(page())->encode(text).bytes; }
};

TEST_P(PeerTest, FilesWrittenByPythonDbfOpenWithTheirTexts) {
  const QString python = pythonWithDbf();
  if (python.isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
  const char* script = R"(
import dbf, sys, datetime
t = dbf.Table(sys.argv[1], 'NAME C(40); TEL C(20); AGE N(3,0); BORN D; VIP L',
              codepage=sys.argv[2], dbf_type='db3')
t.open(dbf.READ_WRITE)
for line in sys.stdin.buffer.read().decode('utf-8').split('\n'):
    if line: t.append((line, '+7 495', 42, datetime.date(1980, 1, 2), True))
t.append(('Удалённый', '0', None, None, None))
dbf.delete(t[len(t) - 1])
t.close()
)";
  const Result made = run(python, {"-c", script, path("tab1.dbf"), page()}, kNames.join(u'\n').toUtf8());
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

  auto table = open();
  EXPECT_EQ(namesOf(*table), kNames);
  const auto first = table->fetch({}, {}, 1).value(0);
  EXPECT_EQ(first.values, QList<QVariant>({kNames[0], "+7 495", "42", QDate(1980, 1, 2), true}));
  EXPECT_EQ(table->count({0, "Щукин Ёж", false}), 1);

  // Edited here, the file still reads right there.
  const Assign edit(*table, {{"NAME", "Ёлкина Анна"}, {"TEL", "999"}});
  table->update(first, edit.values, edit.assigned);
  table->insert(edit.values, edit.assigned);
  table->remove(table->fetch({0, "Щукин Ёж", false}, {}, 1).value(0));
  const Result back = run(python, {"-c", kPythonRead, path("tab1.dbf")});
  ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
  EXPECT_EQ(lines(back.out), QStringList({"Ёлкина Анна|999", kNames[2] + "|+7 495", "Ёлкина Анна|999"}));
}

TEST_P(PeerTest, FilesWrittenByShapelibOpenWithTheirTexts) {
  const QString create = QStandardPaths::findExecutable("dbfcreate");
  const QString add = QStandardPaths::findExecutable("dbfadd");
  if (create.isEmpty() || add.isEmpty()) GTEST_SKIP() << "shapelib's tools are not installed";
  ASSERT_EQ(run(create, {path("tab1"), "-s", "NAME", "60", "-s", "TEL", "20"}).exitCode, 0);
  // dbfadd takes the field values as raw bytes: hand them over through the
  // shell's printf, so that no locale re-encodes them.
  for (const QString& name : kNames) {
    QString octal;
    for (const char c : encoded(name)) octal += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QChar(u'0'));
    const Result r = run("/bin/sh", {"-c", "\"$0\" \"$1\" \"$(printf \"$2\")\" 555", add, path("tab1.dbf"), octal});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  }
  // shapelib marks its files "the writer's ANSI code page", which names no
  // page: the alias's key decides.
  auto table = open("tab1", page());
  EXPECT_EQ(namesOf(*table), kNames);
  EXPECT_EQ(table->count({0, "Щукин", true}), 1);
}

TEST_P(PeerTest, FilesWrittenHereReadBackInPythonDbfAndDbfdump) {
  DbfBuilder b;
  b.languageDriver = CodePage::byName(page())->languageDriver();
  b.fields = {{"NAME", 'C', 100}, {"TEL", 'C', 40}};
  writeFile("tab1.dbf", b.build());
  {
    auto table = open();
    for (const QString& name : kNames) {
      const Assign a(*table, {{"NAME", name}, {"TEL", "8 (800) 1"}});
      table->insert(a.values, a.assigned);
    }
  }

  if (const QString python = pythonWithDbf(); !python.isEmpty()) {
    const Result r = run(python, {"-c", kPythonRead, path("tab1.dbf")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList expected;
    for (const QString& name : kNames) expected << name + "|8 (800) 1";
    EXPECT_EQ(lines(r.out), expected);
  }
  if (const QString dump = QStandardPaths::findExecutable("dbfdump"); !dump.isEmpty()) {
    const Result r = run(dump, {path("tab1.dbf")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString& name : kNames) EXPECT_TRUE(r.out.contains(encoded(name))) << name.toStdString();
  }
}

// A record deleted and recalled here is live again for python3-dbf, in
// its place.
TEST_P(PeerTest, ARecordRecalledHereIsLiveAgainInPythonDbf) {
  const QString python = pythonWithDbf();
  if (python.isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
  DbfBuilder b;
  b.languageDriver = CodePage::byName(page())->languageDriver();
  b.fields = {{"NAME", 'C', 60}, {"TEL", 'C', 20}};
  for (const QString& name : kNames) b.add({encoded(name), "555"});
  writeFile("tab1.dbf", b.build());
  auto table = open();
  const dbengine::Row second = table->fetch({}, {}, 2).value(1);
  table->remove(second);
  const Result gone = run(python, {"-c", kPythonRead, path("tab1.dbf")});
  ASSERT_EQ(gone.exitCode, 0) << gone.err.toStdString();
  EXPECT_EQ(lines(gone.out), QStringList({kNames[0] + "|555", kNames[2] + "|555"}));
  table->restore(second);
  const Result back = run(python, {"-c", kPythonRead, path("tab1.dbf")});
  ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
  EXPECT_EQ(lines(back.out), QStringList({kNames[0] + "|555", kNames[1] + "|555", kNames[2] + "|555"}));
}

INSTANTIATE_TEST_SUITE_P(CodePages, PeerTest, ::testing::Values("cp1251", "cp866"));

// python3-dbf's pack() moves the live records down over the deleted ones:
// the table's numbering tells of it even after records appended since
// brought the count back, and tells nothing of ordinary writes, here or in
// python3-dbf.
class PackTest : public DbfTest {};

TEST_F(PackTest, APackShowsInTheNumberingEvenWhenAppendsBringTheCountBack) {
  const QString python = pythonWithDbf();
  if (python.isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
  DbfBuilder b;
  b.fields = {{"NAME", 'C', 20}, {"TEL", 'C', 10}};
  for (int i = 0; i < 12; ++i) b.add({QByteArray("n") + QByteArray::number(i), "555"});
  writeFile("tab1.dbf", b.build());
  auto table = open();
  const QList<dbengine::Row> rows = table->fetch({}, {}, 20);
  table->remove(rows[2]);
  table->remove(rows[7]);
  EXPECT_EQ(table->count({}), 10);  // a scan passes over the deleted records
  const QVariant mark = table->numbering();

  // Ordinary writes: a record appended, one written in place, one deleted,
  // here and by python3-dbf; another connection asks.
  table->insert({QString("new"), QString("1")}, QBitArray(2, true));
  const dbengine::Row first = table->fetch({}, {}, 1).value(0);
  table->update(first, {QString("edited"), QString("2")}, QBitArray(2, true));
  table->remove(table->fetch({}, {}, 2).value(1));
  const char* const append = R"(
import dbf, sys
t = dbf.Table(sys.argv[1]); t.open(mode=dbf.READ_WRITE)
if len(sys.argv) > 2: t.pack()
for i in range(3): t.append(('appended%d' % i, '7'))
t.close()
)";
  Result r = run(python, {"-c", append, path("tab1.dbf")});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_FALSE(open()->renumberedSince(mark));
  EXPECT_FALSE(table->renumberedSince(mark));

  // A pack of the three deleted records, and three records appended.
  const qint64 records = table->numbering().toList().value(0).toLongLong();
  r = run(python, {"-c", append, path("tab1.dbf"), "pack"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(open()->numbering().toList().value(0).toLongLong(), records) << "the count tells nothing";
  EXPECT_TRUE(open()->renumberedSince(mark));
  EXPECT_TRUE(table->renumberedSince(mark));
}

// A row added here with no field given is blank byte for byte as
// python3-dbf's own blank row, for every field type of each format, and
// both programs read the file back: python3-dbf every field of every row,
// dbfdump both rows alike.
TEST(BlankRowTest, IsWhatPythonDbfWritesForEveryFieldType) {
  const QString python = pythonWithDbf();
  if (python.isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
  const char* make = R"(
import dbf, sys
t = dbf.Table(sys.argv[1], sys.argv[3], dbf_type=sys.argv[2])
t.open(dbf.READ_WRITE)
t.append()
t.close()
)";
  const char* readAll = R"(
import dbf, sys
t = dbf.Table(sys.argv[1]); t.open()
for r in t:
    sys.stdout.write('|'.join(repr(v) for v in r) + '\n')
t.close()
)";
  struct Case {
    const char* format;
    const char* fields;
  };
  const Case cases[] = {
      {"db3", "C1 C(3); N1 N(5,1); D1 D; L1 L; M1 M"},
      {"fp", "C1 C(3); N1 N(5,1); F1 F(6,2); D1 D; L1 L; M1 M; G1 G; P1 P"},
      {"vfp",
       "C1 C(3); N1 N(5,1); F1 F(6,2); D1 D; L1 L; M1 M; G1 G; P1 P; I1 I; Y1 Y; T1 T; B1 B; "
       "C2 C(3) NULL; M2 M NULL"},
  };
  const QString dump = QStandardPaths::findExecutable("dbfdump");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    QTemporaryDir dir;
    const QString file = dir.filePath("tab1.dbf");
    const Result made = run(python, {"-c", make, file, c.format, c.fields});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    dbengine::Alias alias;
    alias.name = "dbf";
    alias.keys.insert("path", dir.path());
    {
      auto table = dbengine::makeXbaseDriver()->openTable(alias, "tab1");
      table->insert(QList<QVariant>(table->fields().size()), QBitArray(int(table->fields().size())));
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const int headerLength = uchar(bytes[8]) | uchar(bytes[9]) << 8;
    const int recordLength = uchar(bytes[10]) | uchar(bytes[11]) << 8;
    EXPECT_EQ(bytes.mid(headerLength + recordLength, recordLength).toHex(' ').toStdString(),
              bytes.mid(headerLength, recordLength).toHex(' ').toStdString());

    const Result read = run(python, {"-c", readAll, file});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    const QStringList rows = lines(read.out);
    ASSERT_EQ(rows.size(), 2) << read.out.toStdString();
    EXPECT_EQ(rows[1].toStdString(), rows[0].toStdString());
    if (!dump.isEmpty()) {
      const Result dumped = run(dump, {"-m", file});
      ASSERT_EQ(dumped.exitCode, 0) << dumped.err.toStdString();
      // "Record: N" and one line per field, for each record.
      const QStringList records = QString::fromLatin1(dumped.out).split("Record: ").mid(1);
      ASSERT_EQ(records.size(), 2) << dumped.out.toStdString();
      EXPECT_EQ(records[1].section(u'\n', 1).toStdString(), records[0].section(u'\n', 1).toStdString());
    }
  }
}

}  // namespace
