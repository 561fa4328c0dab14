// Times the xbase driver on a large table against one plain read of the
// file: xbase_probe [RECORDS] [FOLDER]. Not a test: it prints figures.
#include "dbengine/xbase/CodePage.h"
#include "dbengine/xbase/DbfHeader.h"
#include "dbengine/xbase/XbaseDriver.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace dbengine;

namespace {

// The index is part of the text, so no two rows share a name and an exact search can match one row
// at most.
QString nameOf(qint64 i) {
  // One row in a hundred begins with "Ив"; the rest spread over other names.
  return i % 100 == 0 ? QStringLiteral("Иванов %1 Иван Иванович").arg(i)
                      : QStringLiteral("Петров %1 Пётр Петрович").arg(i);
}

// Builds the table by hand instead of inserting through the driver. Each record is 141 bytes: a
// one-byte flag, 100 for NAME and 40 for TEL, so the padding below must agree with the widths in
// fields.
void writeTable(const QString& path, qint64 records) {
  QList<xbase::FieldDescriptor> fields = {{"NAME", 'C', 0, 100, 0}, {"TEL", 'C', 0, 40, 0}};
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  QByteArray header = xbase::buildHeader(0x03, 0xC9, fields, QDate::currentDate());
  // Bytes 4 to 7 of a dbf header hold the record count. mid(3, 4) skips the three date bytes and
  // takes just the count.
  header.replace(4, 4, xbase::encodeDateAndCount(QDate::currentDate(), quint32(records)).mid(3, 4));
  file.write(header);
  const xbase::CodePage& page = *xbase::CodePage::byName(QStringLiteral("cp1251"));
  QByteArray block;
  for (qint64 i = 0; i < records; ++i) {
    block += ' ';
    // Padding is done after encoding because the field width is in bytes, not characters.
    // leftJustified does not cut longer text, so a name over 100 bytes would shift all that
    // follows.
    block += page.encode(nameOf(i)).bytes.leftJustified(100, ' ');
    block += QByteArray::number(1000000 + i).leftJustified(40, ' ');
    // Flushes once the block passes 4 MiB, here after 29747 records (4194327 bytes); exchange
    // leaves the block empty for the next batch.
    if (block.size() > (1 << 22)) file.write(std::exchange(block, {}));
  }
  // Writes the last partial block and the end-of-file byte that closes a dbf file.
  file.write(block + char(0x1A));
}

double plainRead(const QString& path) {
  QElapsedTimer t;
  t.start();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  std::vector<char> buffer(1 << 20);
  qint64 total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += n;
  ::close(fd);
  return double(t.nsecsElapsed()) / 1e6;
}

// The median of five runs, in milliseconds.
double timeIt(const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    f();
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  // The middle of five sorted values, so up to two slow runs do not move the result.
  return ms[2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
  QTemporaryDir tmp;
  const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();
  const QString path = folder + QStringLiteral("/tab1.dbf");
  // A table already in FOLDER is reused as it is, whatever RECORDS says.
  if (!QFile::exists(path)) writeTable(path, records);

  Alias alias;
  alias.name = QStringLiteral("dbf");
  alias.keys.insert(QStringLiteral("path"), folder);
  auto driver = makeXbaseDriver();
  std::unique_ptr<TableStore> table;

  plainRead(path);  // the file now sits in the page cache, as for every figure below
  const double read = timeIt([&] { plainRead(path); });
  // The table from the fifth run stays open and serves all the timings below.
  const double open = timeIt([&] { table = driver->openTable(alias, QStringLiteral("tab1")); });
  qint64 n = 0;
  const double count = timeIt([&] { n = table->count({}); });
  // With 1000000 records this is row 500001, a "Петров" name, which lies about halfway through the
  // file.
  const QString exactName = nameOf(records / 2 + 1);
  const FieldFilter exact{0, exactName, false}, prefix{0, QStringLiteral("Ив"), true};
  qint64 exactHits = 0, prefixHits = 0;
  const double exactMs = timeIt([&] {
    exactHits = table->count(exact);
    table->fetch(exact, {}, 1);
  });
  const double prefixMs = timeIt([&] {
    prefixHits = table->count(prefix);
    table->fetch(prefix, {}, 50);
  });
  const double last = timeIt([&] { table->fetch({}, {Direction::Backward, {}, 0}, 50); });
  // Needs n from the count timing above: the start position is half the visible rows.
  const double middle = timeIt([&] { table->fetch({}, {Direction::Forward, {}, n / 2}, 50); });

  std::printf("records %lld, file %.1f MB\n", static_cast<long long>(n), double(QFile(path).size()) / 1e6);
  std::printf("plain read of the file   %8.2f ms\n", read);
  std::printf("open                     %8.3f ms\n", open);
  std::printf("count of visible rows    %8.2f ms (%.2fx read)\n", count, count / read);
  std::printf("exact search (count+row) %8.2f ms (%.2fx read), %lld hit\n", exactMs, exactMs / read,
              static_cast<long long>(exactHits));
  std::printf("prefix search (count+50) %8.2f ms (%.2fx read), %lld hits\n", prefixMs, prefixMs / read,
              static_cast<long long>(prefixHits));
  std::printf("last 50 rows             %8.3f ms\n", last);
  std::printf("50 rows from the middle  %8.2f ms\n", middle);
  return 0;
}
