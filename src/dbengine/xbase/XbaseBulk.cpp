// The .dbf table's bulk load and its whole-table read.
//
// A load holds the file's write lock from begin to end, so that the new
// records land in one run after the last one. They are written past the
// header's count, which alone makes them part of the table: commit writes
// the end-of-file marker, syncs, then raises the count and syncs again, the
// order of a single append. A rollback (or a failure before the count is
// written) cuts the file back to its old size and puts back the bytes that
// followed the last record, so the file is as it was.
#include "dbengine/Error.h"
#include "dbengine/xbase/XbaseTable.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <limits>

namespace dbengine::xbase {

namespace {

// How long a load or a whole-table read waits for another program's write.
constexpr int kLockWaitMs = 10000;
// Records are written and read in blocks of about this size.
constexpr qint64 kBlockBytes = 1024 * 1024;
// What follows the last record (an end marker, a few stray bytes) is kept
// to be put back, up to this much.
constexpr qint64 kMaxTailBytes = 64 * 1024;

enum class Lock { Write, Read };

// Takes the file's write or read lock, waiting as a single write does.
void lockFile(DbfFile& file, Lock kind = Lock::Write) {
  QDeadlineTimer deadline(kLockWaitMs);
  while (!(kind == Lock::Read ? file.tryLockShared() : file.tryLockExclusive())) {
    if (deadline.hasExpired())
      throw EngineError(
          QStringLiteral("The table file %1 stays locked by another program; try again later").arg(file.path()));
    QThread::usleep(500 + QRandomGenerator::global()->bounded(1000));
  }
  if (!file.stillAtPath()) {
    file.unlock();
    throw EngineError(
        QStringLiteral("The table file %1 was removed or replaced by another program; open the table again")
            .arg(file.path()));
  }
}

void unlockFile(DbfFile& file) {
  try {
    file.unlock();
  } catch (const EngineError&) {
    // Closing the file releases the lock in any case.
  }
}

}  // namespace

class XbaseTable::BulkAppend final : public BulkInsert {
 public:
  BulkAppend(XbaseTable& table, const QBitArray& assigned) : table_(table), assigned_(assigned) {
    table_.checkWritable();
    lockFile(*table_.file_);
    locked_ = true;
    try {
      oldCount_ = table_.recordCount();
      start_ = table_.header_.recordOffset(oldCount_ + 1);
      table_.cutPastRecords(oldCount_, table_.file_->size());
      oldSize_ = table_.file_->size();
      // What follows the last record (its end marker, or nothing) is kept,
      // and a rollback ends the file there.
      const qint64 tail = std::clamp<qint64>(oldSize_ - start_, 0, kMaxTailBytes);
      tail_.resize(tail);
      tail_.resize(table_.file_->readAt(start_, tail_.data(), tail));
      next_ = start_;
    } catch (...) {
      release();
      throw;
    }
  }

  ~BulkAppend() override {
    try {
      rollback();
    } catch (const EngineError&) {
      // The header was never raised: the table holds its old records only.
    }
  }

  void append(const QList<QVariant>& values) override {
    if (!locked_) table_.fail(QStringLiteral("the load has already ended"));
    // One record buffer for every row: a blank copied in, the values over it.
    if (blank_.isEmpty()) {
      blank_ = table_.codec_->blankRecord();
      record_ = blank_;
      record_.detach();
    }
    std::memcpy(record_.data(), blank_.constData(), size_t(blank_.size()));
    table_.codec_->encode(record_, values, assigned_);
    const QByteArray& record = record_;
    if (oldCount_ + added_ + 1 > std::numeric_limits<quint32>::max())
      table_.fail(QStringLiteral("%1 holds as many records as a .dbf file can").arg(table_.file_->path()));
    buffer_ += record;
    ++added_;
    if (buffer_.size() >= kBlockBytes) flush();
  }

  // The records reach the disk first (a sync of a large load takes a
  // while); the count that makes them the table's is the commit itself.
  bool commit(const KeepGoing& keepGoing) override {
    if (!locked_) table_.fail(QStringLiteral("the load has already ended"));
    buffer_ += kEndOfFile;
    flush();
    DbfFile& file = *table_.file_;
    file.sync();
    if (keepGoing && !keepGoing()) {
      rollback();
      return false;
    }
    table_.writeHeader(quint32(oldCount_ + added_));
    committed_ = true;
    file.sync();
    release();
    return true;
  }

  void rollback() override {
    if (!locked_) return;
    buffer_.resize(0);  // keeps its room for the next block
    if (written_ && !committed_) {
      DbfFile& file = *table_.file_;
      try {
        file.truncate(std::min(oldSize_, start_ + tail_.size()));
        if (!tail_.isEmpty()) file.writeAt(start_, tail_.constData(), tail_.size());
        file.sync();
      } catch (...) {
        release();
        throw;
      }
    }
    release();
  }

 private:
  void flush() {
    if (buffer_.isEmpty()) return;
    written_ = true;
    table_.file_->writeAt(next_, buffer_.constData(), buffer_.size());
    next_ += buffer_.size();
    buffer_.resize(0);  // keeps its room for the next block
  }
  void release() {
    if (!locked_) return;
    locked_ = false;
    unlockFile(*table_.file_);
  }

  XbaseTable& table_;
  QBitArray assigned_;
  bool locked_ = false;
  bool written_ = false;
  bool committed_ = false;
  qint64 oldCount_ = 0;
  qint64 oldSize_ = 0;
  qint64 start_ = 0;  // where the first new record goes
  qint64 next_ = 0;   // where the next block goes
  qint64 added_ = 0;
  QByteArray tail_;  // the bytes after the last record before the load
  QByteArray blank_, record_;
  QByteArray buffer_;
};

std::unique_ptr<BulkInsert> XbaseTable::beginBulkInsert(const QBitArray& assigned, LoadAccess) {
  return std::make_unique<BulkAppend>(*this, assigned);
}

// The records the header counts as the read begins, each block read under
// the file's read lock, so that no write is half in a record read; the
// lock is let go while the block is decoded and visited, which takes most
// of the time. So writers wait for the read of one block at most, never
// for the whole file, which for a large file held every open window's
// Post back for seconds. Records appended meanwhile are left out; one changed
// meanwhile is read as it was or as it is now, whole.
void XbaseTable::readAll(const RowVisitor& visit) {
  // A file opened read-only is read without locks, as before: its file
  // system may not lock at all.
  const bool lock = file_->writable();
  const auto locked = [&](auto&& read) {
    if (lock) lockFile(*file_, Lock::Read);
    try {
      read();
    } catch (...) {
      if (lock) unlockFile(*file_);
      throw;
    }
    if (lock) unlockFile(*file_);
  };
  qint64 count = 0;
  locked([&] { count = recordCount(); });
  const qint64 length = header_.counts.recordLength;
  const qint64 perBlock = std::max<qint64>(1, kBlockBytes / length);
  QByteArray buffer;
  bool wanted = true;
  for (qint64 first = 1; wanted && first <= count; first += perBlock) {
    const qint64 n = std::min(perBlock, count - first + 1);
    buffer.resize(n * length);
    locked([&] {
      if (file_->readAt(header_.recordOffset(first), buffer.data(), buffer.size()) != buffer.size())
        fail(QStringLiteral("%1 ends in the middle of its records").arg(file_->path()));
    });
    for (qint64 i = 0; wanted && i < n; ++i) {
      const char* record = buffer.constData() + i * length;
      if (record[0] != kDeletedFlag) wanted = visit(codec_->decode(record));
    }
  }
}

}  // namespace dbengine::xbase
