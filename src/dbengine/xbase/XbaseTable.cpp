#include "dbengine/xbase/XbaseTable.h"

#include "dbengine/Error.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace dbengine::xbase {

namespace {

// How long a write waits for another program's write to finish.
constexpr int kLockWaitMs = 10000;
// Reads start small, for windows near the start, and grow to this.
constexpr qint64 kFirstBlockBytes = 16 * 1024;
constexpr qint64 kMaxBlockBytes = 1024 * 1024;

const CodePage& pageOf(const DbfHeader& header, const CodePage& fallback) {
  if (CodePage::namesNone(header.languageDriver)) return fallback;
  if (const CodePage* page = CodePage::byLanguageDriver(header.languageDriver)) return *page;
  throw EngineError(QStringLiteral("the header names language driver 0x%1, whose code page "
                                   "this program does not support")
                        .arg(QString::number(header.languageDriver, 16).toUpper().rightJustified(2, u'0')));
}

// The size is taken after the header: another program appends its records
// before the count that makes them part of the table, so the file then
// holds every record the header counts. Taken before, an append in between
// would make the file look damaged.
DbfHeader readHeader(DbfFile& file) {
  QByteArray head(kFixedHeaderSize, '\0');
  head.resize(file.readAt(0, head.data(), head.size()));
  const HeaderCounts counts = parseCounts(head);
  if (counts.headerLength > head.size()) {
    head.resize(counts.headerLength);
    head.resize(file.readAt(0, head.data(), head.size()));
  }
  return parseHeader(head, file.size());
}

}  // namespace

// Holds the file's write lock, and tells what the file was as it was taken:
// its header and record count, and, for the watchers, its change stamp.
class XbaseTable::WriteLock {
 public:
  explicit WriteLock(XbaseTable& table) : table_(table), file_(*table.file_) {
    // Writes hold the lock for a few milliseconds, so a waiter polls often
    // and at a steady pace: a waiter that backed off further each time could
    // lose every turn to busier writers and starve.
    QDeadlineTimer deadline(kLockWaitMs);
    while (!file_.tryLockExclusive()) {
      if (deadline.hasExpired()) throw BusyError(QStringLiteral("The table file %1").arg(file_.path()));
      QThread::usleep(500 + QRandomGenerator::global()->bounded(1000));
    }
    try {
      look();
    } catch (...) {
      unlock();
      throw;
    }
    watched_ = table_.isWatched();
    if (watched_) table_.ownWrite(true, DbfFile::changeStamp(status_, header_));
  }
  ~WriteLock() {
    if (watched_) table_.ownWrite(false, stampNow());
    unlock();
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  qint64 recordCount() const { return count_; }
  // The header's bytes at `offset`, as the lock found them or this write
  // left them.
  QByteArrayView headerAt(int offset, int size) const { return QByteArrayView(header_).sliced(offset, size); }
  // Writes `bytes` into the header at `offset`.
  void writeHeader(int offset, const QByteArray& bytes) {
    file_.writeAt(offset, bytes.constData(), bytes.size());
    header_.replace(offset, bytes.size(), bytes);
  }

 private:
  // One read of the header and one of the file's status serve the checks,
  // the count and the stamp.
  void look() {
    header_ = QByteArray(kFixedHeaderSize, '\0');
    header_.resize(file_.readAt(0, header_.data(), header_.size()));
    status_ = file_.status();  // after the header, as readHeader explains
    // A file removed or replaced since the open (a backup restored over
    // it) is no longer the table: writing it would lose the row unseen.
    if (!file_.stillAtPath(status_))
      table_.fail(QStringLiteral("The table file %1 was removed or replaced by another program; "
                                 "open the table again")
                      .arg(file_.path()));
    count_ = table_.checkedCount(header_, status_.size);
    if (table_.cutPastRecords(count_, status_.size)) status_ = file_.status();
  }

  // The stamp after this write: the file's status now and the header as
  // written. Should another program that appends without locking have
  // raised the count meanwhile, the stamp differs from the file, and the
  // watcher reports the change.
  std::optional<QByteArray> stampNow() {
    try {
      return DbfFile::changeStamp(file_.status(), header_);
    } catch (const EngineError&) {
      return std::nullopt;
    }
  }

  void unlock() {
    try {
      file_.unlock();
    } catch (const EngineError&) {
      // Closing the file releases the lock in any case.
    }
  }

  XbaseTable& table_;
  DbfFile& file_;
  QByteArray header_;
  DbfFile::Status status_;
  qint64 count_ = 0;
  bool watched_ = false;
};

XbaseTable::XbaseTable(QString name, std::unique_ptr<DbfFile> file, const CodePage& fallback, QString context)
    : name_(std::move(name)),
      fallback_(&fallback),
      context_(std::move(context)),
      file_(std::move(file)),
      header_(readHeader(*file_)),
      codec_(std::make_unique<RecordCodec>(header_, pageOf(header_, fallback))) {}

// The open file itself, whatever name it was reached by.
QString XbaseTable::identity() {
  const DbfFile::Status status = file_->status();
  return QStringLiteral("xbase:%1:%2").arg(status.device).arg(status.inode);
}

// The engine would read its configuration and list the folder again, and
// could find another file there by now: the reads beside this table must
// read the file it found.
TableStore::Reopener XbaseTable::reopener() const {
  return
      [name = name_, path = file_->path(), fallback = fallback_, context = context_]() -> std::unique_ptr<TableStore> {
        try {
          return std::make_unique<XbaseTable>(name, DbfFile::open(path), *fallback, context);
        } catch (const EngineError& e) {
          if (context.isEmpty()) throw;
          throw EngineError(QStringLiteral("%1: %2").arg(context, e.message()));
        }
      };
}

bool XbaseTable::movedAway() {
  try {
    return !file_->stillAtPath();
  } catch (const EngineError&) {
    return true;  // the open file cannot tell what it is
  }
}

void XbaseTable::fail(const QString& message) const { throw EngineError(message); }

qint64 XbaseTable::recordCount() {
  QByteArray fixed(kFixedHeaderSize, '\0');
  fixed.resize(file_->readAt(0, fixed.data(), fixed.size()));
  return checkedCount(fixed, file_->size());
}

qint64 XbaseTable::checkedCount(const QByteArray& fixed, qint64 fileSize) const {
  const HeaderCounts now = parseCounts(fixed);
  if (now.headerLength != header_.counts.headerLength || now.recordLength != header_.counts.recordLength)
    fail(QStringLiteral("The structure of %1 was changed by another program; open the table again").arg(file_->path()));
  const qint64 count = now.recordCount;
  if (header_.recordOffset(count + 1) > fileSize)
    fail(QStringLiteral("%1 is damaged: its header counts %2 records, more than the file holds")
             .arg(file_->path(), QString::number(count)));
  return count;
}

template <typename Visit, typename GoOn>
void XbaseTable::scan(qint64 first, qint64 last, Direction direction, Visit&& visit, GoOn goOn) {
  const qint64 length = header_.counts.recordLength;
  qint64 block = std::max<qint64>(1, kFirstBlockBytes / length);
  const qint64 maxBlock = std::max<qint64>(1, kMaxBlockBytes / length);
  QByteArray buffer;
  const bool forward = direction == Direction::Forward;
  qint64 next = forward ? first : last;  // the next record to visit
  while (forward ? next <= last : next >= first) {
    if (interrupted_) fail(QStringLiteral("The read of %1 was interrupted").arg(file_->path()));
    if (!goOn(next)) return;
    const qint64 n = std::min(block, forward ? last - next + 1 : next - first + 1);
    const qint64 start = forward ? next : next - n + 1;
    buffer.resize(n * length);
    if (file_->readAt(header_.recordOffset(start), buffer.data(), buffer.size()) != buffer.size())
      fail(QStringLiteral("%1 ends in the middle of its records").arg(file_->path()));
    for (qint64 i = 0; i < n; ++i) {
      const qint64 k = forward ? i : n - 1 - i;
      if (!visit(start + k, buffer.constData() + k * length)) return;
    }
    next = forward ? start + n : start - 1;
    block = std::min(block * 2, maxBlock);
  }
}

template <typename Visit, typename GoOn>
void XbaseTable::scanVisible(const FieldFilter& filter, const Seek& seek, Visit&& visit, GoOn goOn) {
  interrupted_ = false;
  const qint64 count = recordCount();
  const RecordCodec::Matcher matcher = codec_->matcher(filter);
  if (matcher.matchesNothing()) return;
  const bool forward = seek.direction == Direction::Forward;
  qint64 first = 1, last = count;
  if (seek.from) {
    const qint64 from = recnoOf(*seek.from);
    if (forward)
      first = std::max<qint64>(1, from + 1);
    else
      last = std::min(count, from - 1);
  }
  scan(
      first, last, seek.direction,
      [&](qint64 recno, const char* record) {
        if (record[0] == kDeletedFlag) {
          sawDeleted(recno);
          return true;
        }
        if (!matcher.matches(record)) return true;
        return visit(recno, record);
      },
      goOn);
}

qint64 XbaseTable::count(const FieldFilter& filter, const Seek& seek) {
  qint64 n = 0;
  scanVisible(filter, seek, [&](qint64, const char*) {
    ++n;
    return true;
  });
  return n;
}

namespace {

// The block check of a pass given until `deadline`: past it, notes in
// `pass` that it stops before record `next`. The first block is read
// whatever the time, so that every pass gets somewhere.
auto stopsAt(std::chrono::steady_clock::time_point deadline, Direction direction, PassSoFar& pass) {
  return [deadline, forward = direction == Direction::Forward, &pass, first = true](qint64 next) mutable {
    if (std::exchange(first, false) || std::chrono::steady_clock::now() < deadline) return true;
    pass.whole = false;
    pass.resumeFrom = QVariant(forward ? next - 1 : next + 1);
    return false;
  };
}

}  // namespace

PassSoFar XbaseTable::countWithin(const FieldFilter& filter, const Seek& seek, std::chrono::microseconds budget) {
  PassSoFar pass{0, true, std::nullopt};
  scanVisible(
      filter, seek,
      [&](qint64, const char*) {
        ++pass.rows;
        return true;
      },
      stopsAt(std::chrono::steady_clock::now() + budget, seek.direction, pass));
  return pass;
}

QList<Row> XbaseTable::fetch(const FieldFilter& filter, const Seek& seek, int limit) {
  QList<Row> rows;
  if (limit <= 0) return rows;
  visitRows(filter, seek, [&](Row row) {
    rows.append(std::move(row));
    return rows.size() < limit;
  });
  return rows;
}

void XbaseTable::visitRows(const FieldFilter& filter, const Seek& seek, const RowTaker& take) {
  visitRowsUntil(filter, seek, take, EveryBlock{});
}

PassSoFar XbaseTable::visitRowsWithin(const FieldFilter& filter, const Seek& seek, const RowTaker& take,
                                      std::chrono::microseconds budget) {
  PassSoFar pass{0, true, std::nullopt};
  visitRowsUntil(
      filter, seek,
      [&](Row row) {
        ++pass.rows;
        return take(std::move(row));
      },
      stopsAt(std::chrono::steady_clock::now() + budget, seek.direction, pass));
  return pass;
}

template <typename GoOn>
void XbaseTable::visitRowsUntil(const FieldFilter& filter, const Seek& seek, const RowTaker& take, GoOn goOn) {
  qint64 skip = std::max<qint64>(0, seek.skip);
  scanVisible(
      filter, seek,
      [&](qint64 recno, const char* record) {
        if (skip > 0) {
          --skip;
          return true;
        }
        return take(makeRow(recno, record));
      },
      goOn);
}

std::optional<Row> XbaseTable::read(const RowId& id) {
  const qint64 recno = recnoOf(id);
  if (recno < 1 || recno > recordCount()) return std::nullopt;
  const QByteArray record = readRecord(recno);
  if (record[0] == kDeletedFlag) {
    sawDeleted(recno);
    return std::nullopt;
  }
  return makeRow(recno, record.constData());
}

void XbaseTable::sawDeleted(qint64 recno) {
  if (std::find(deletedSeen_.begin(), deletedSeen_.end(), recno) != deletedSeen_.end()) return;
  deletedSeen_[nextDeletedSeen_] = recno;
  nextDeletedSeen_ = (nextDeletedSeen_ + 1) % kDeletedSeen;
}

// [count, recno, bytes, recno, bytes...]: the deleted records seen that are
// still deleted.
QVariant XbaseTable::numbering() {
  const qint64 count = recordCount();
  QVariantList mark{count};
  for (const qint64 recno : deletedSeen_) {
    if (recno < 1 || recno > count) continue;
    const QByteArray record = readRecord(recno);
    if (record[0] == kDeletedFlag) mark << recno << record;
  }
  return mark;
}

bool XbaseTable::renumberedSince(const QVariant& then) {
  const QVariantList mark = then.toList();
  if (mark.isEmpty()) return false;
  const qint64 count = recordCount();
  if (count < mark[0].toLongLong()) return true;
  for (qsizetype i = 1; i + 1 < mark.size(); i += 2) {
    const qint64 recno = mark[i].toLongLong();
    if (recno > count || readRecord(recno) != mark[i + 1].toByteArray()) return true;
  }
  return false;
}

Row XbaseTable::insert(const QList<QVariant>& values, const QBitArray& assigned) {
  checkWritable();
  QByteArray record = codec_->blankRecord();
  codec_->encode(record, values, assigned);

  WriteLock lock(*this);
  const qint64 count = lock.recordCount();
  if (count >= std::numeric_limits<quint32>::max())
    fail(QStringLiteral("%1 holds as many records as a .dbf file can").arg(file_->path()));
  // The record and the end marker reach the disk before the count that
  // makes them part of the table.
  const QByteArray tail = record + kEndOfFile;
  file_->writeAt(header_.recordOffset(count + 1), tail.constData(), tail.size());
  file_->sync();
  lock.writeHeader(kDateAt, encodeDateAndCount(QDate::currentDate(), quint32(count + 1)));
  file_->sync();
  return makeRow(count + 1, record.constData());
}

Row XbaseTable::update(const Row& original, const QList<QVariant>& values, const QBitArray& assigned) {
  checkWritable();
  const qint64 recno = recnoOf(original.id);
  QByteArray record = original.version.toByteArray();
  if (record.size() != codec_->recordLength()) throw ConflictError();
  codec_->encode(record, values, assigned);

  WriteLock lock(*this);
  checkUnchanged(lock, original, recno);
  file_->writeAt(header_.recordOffset(recno), record.constData(), record.size());
  writeDate(lock);
  file_->sync();
  return makeRow(recno, record.constData());
}

void XbaseTable::remove(const Row& original) {
  checkWritable();
  const qint64 recno = recnoOf(original.id);
  WriteLock lock(*this);
  checkUnchanged(lock, original, recno);
  file_->writeAt(header_.recordOffset(recno), &kDeletedFlag, 1);
  writeDate(lock);
  file_->sync();
  sawDeleted(recno);
}

Row XbaseTable::restore(const Row& removed) {
  checkWritable();
  const qint64 recno = recnoOf(removed.id);
  const QByteArray live = removed.version.toByteArray();
  if (live.size() == codec_->recordLength() && live[0] != kDeletedFlag) {
    QByteArray deleted = live;
    deleted[0] = kDeletedFlag;
    WriteLock lock(*this);
    if (recno >= 1 && recno <= lock.recordCount()) {
      const QByteArray now = readRecord(recno);
      if (now == live) return makeRow(recno, live.constData());  // brought back by another program
      if (now == deleted) {
        file_->writeAt(header_.recordOffset(recno), live.constData(), 1);
        writeDate(lock);
        file_->sync();
        return makeRow(recno, live.constData());
      }
    }
  }
  // The record is gone (the file packed) or holds another row now. The
  // fields read as missing (a memo's, an empty date) are left blank.
  QBitArray read(removed.values.size());
  for (qsizetype i = 0; i < removed.values.size(); ++i) read.setBit(i, !removed.values[i].isNull());
  return insert(removed.values, read);
}

void XbaseTable::checkUnchanged(const WriteLock& lock, const Row& original, qint64 recno) {
  const bool present = recno >= 1 && recno <= lock.recordCount();
  if (!present || readRecord(recno) != original.version.toByteArray()) throw ConflictError();
}

// What lies past the records and their end marker is no part of the table:
// the remains of a load that was killed before it raised the count. Every
// writer writes past the count as if nothing were there (a new record, a
// load), so the one that holds the lock may as well cut it off.
bool XbaseTable::cutPastRecords(qint64 count, qint64 fileSize) {
  const qint64 end = header_.recordOffset(count + 1);
  if (fileSize <= end + 1) return false;
  file_->truncate(end + 1);
  file_->writeAt(end, &kEndOfFile, 1);
  file_->sync();
  return true;
}

void XbaseTable::writeHeader(quint32 recordCount) {
  const QByteArray bytes = encodeDateAndCount(QDate::currentDate(), recordCount);
  file_->writeAt(kDateAt, bytes.constData(), bytes.size());
}

void XbaseTable::writeDate(WriteLock& lock) {
  // The count is left alone: a program that appends without locking
  // may have just raised it.
  const QByteArray date = encodeDateAndCount(QDate::currentDate(), 0).first(kDateSize);
  // Only the day's first write changes it. Written again unchanged, it would
  // have the sync write a second block of the file: the header's.
  if (lock.headerAt(kDateAt, kDateSize) != date) lock.writeHeader(kDateAt, date);
}

QByteArray XbaseTable::readRecord(qint64 recno) {
  QByteArray record(codec_->recordLength(), '\0');
  if (file_->readAt(header_.recordOffset(recno), record.data(), record.size()) != record.size())
    fail(QStringLiteral("%1 ends in the middle of its records").arg(file_->path()));
  return record;
}

Row XbaseTable::makeRow(qint64 recno, const char* record) const {
  Row row;
  row.id = QVariant(recno);
  row.version = QByteArray(record, codec_->recordLength());
  row.values = codec_->decode(record);
  return row;
}

qint64 XbaseTable::recnoOf(const RowId& id) const {
  bool ok = false;
  const qint64 recno = id.toLongLong(&ok);
  if (!ok) fail(QStringLiteral("'%1' is not a row of table %2").arg(id.toString(), name_));
  return recno;
}

void XbaseTable::checkWritable() const {
  if (!file_->writable()) fail(QStringLiteral("The table file %1 is read-only").arg(file_->path()));
}

}  // namespace dbengine::xbase
