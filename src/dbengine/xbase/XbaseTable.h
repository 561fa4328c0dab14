// An open .dbf table: the TableStore of the xbase driver.
//
// Rows are the records in file order; a row's id is its record number
// (1-based) and its version the record's bytes as read, so that an update
// or delete can tell whether someone else wrote the record meanwhile.
// Nothing is cached between calls but the structure: each call re-reads the
// record count, so rows other programs append show up at the next fetch.
//
// Writes take the file's advisory write lock, re-read the header under it,
// and are on disk when they return. An append writes the record and the
// end-of-file marker first and the header's count only after them, so that
// a crash in between leaves a file whose earlier records are all intact.
#pragma once

#include "dbengine/ChangeWatcher.h"
#include "dbengine/TableStore.h"
#include "dbengine/xbase/DbfFile.h"
#include "dbengine/xbase/DbfHeader.h"
#include "dbengine/xbase/RecordCodec.h"
#include "dbengine/xbase/XbaseWatcher.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace dbengine::xbase {

class XbaseTable final : public TableStore {
 public:
  // Opens the table in `file`; throws EngineError for a file that is not a
  // .dbf table or is damaged. `fallback` is the code page of a file whose
  // header names none; `context` prefixes the errors of a reopen
  // ("Alias 'dbf': table 'tab1' (/data/tab1.dbf)").
  XbaseTable(QString name, std::unique_ptr<DbfFile> file, const CodePage& fallback, QString context = {});

  QString name() const override { return name_; }
  QString identity() override;
  const QList<FieldDesc>& fields() const override { return codec_->fields(); }
  ChangeWatcher* watchChanges(QObject* parent) override;

  qint64 count(const FieldFilter& filter, const Seek& seek = {}) override;
  // countWithin() and visitRowsWithin() check the time before each block
  // of records they read after the first.
  PassSoFar countWithin(const FieldFilter& filter, const Seek& seek, std::chrono::microseconds budget) override;
  FilteredRead filteredRead() const override { return FilteredRead::Scan; }
  QList<Row> fetch(const FieldFilter& filter, const Seek& seek, int limit) override;
  void visitRows(const FieldFilter& filter, const Seek& seek, const RowTaker& take) override;
  PassSoFar visitRowsWithin(const FieldFilter& filter, const Seek& seek, const RowTaker& take,
                            std::chrono::microseconds budget) override;
  std::optional<Row> read(const RowId& id) override;
  // Records are only ever appended, and a deleted one keeps its place, its
  // number and its bytes; a pack (or a zap) alone moves records to other
  // numbers, and it takes every deleted record away. The mark is the record
  // count with a few deleted records this table passed over, as they are
  // now: a pack shows in a count that fell or in one of them holding
  // something else, even when records appended since brought the count
  // back. A deleted record brought back also reads as a renumbering, which
  // costs the caller a fresh read and nothing else.
  QVariant numbering() override;
  bool renumberedSince(const QVariant& then) override;
  Row insert(const QList<QVariant>& values, const QBitArray& assigned) override;
  Row update(const Row& original, const QList<QVariant>& values, const QBitArray& assigned) override;
  void remove(const Row& original) override;
  // Recalls the record: clears its deletion flag when it holds what it held
  // when deleted; appends the values when the file was packed or the record
  // written since.
  Row restore(const Row& removed) override;
  // Opens the same file again, by the path this table found it at.
  Reopener reopener() const override;
  bool movedAway() override;
  // Ends a scan at its next block of records.
  void interrupt() override { interrupted_ = true; }
  std::unique_ptr<BulkInsert> beginBulkInsert(const QBitArray& assigned, LoadAccess access) override;
  void readAll(const RowVisitor& visit) override;
  // A scan of the records' bytes (XbaseFind.cpp); a .dbf file keeps no index.
  void find(const FindQuery& query, const RowTaker& take) override;
  FindIndexInfo findIndex() override;

 private:
  class WriteLock;
  class BulkAppend;
  friend class BulkAppend;

  // The record count now, from the header on disk.
  qint64 recordCount();
  // The count in `fixed`, the header's first bytes, checked against the
  // structure this table read at its open and against `fileSize`.
  qint64 checkedCount(const QByteArray& fixed, qint64 fileSize) const;
  // Under the write lock: cuts the file back to its `count` records and
  // the end marker; true when there was more.
  bool cutPastRecords(qint64 count, qint64 fileSize);
  // Goes on with every block of a scan.
  struct EveryBlock {
    bool operator()(qint64) const { return true; }
  };
  // Calls visit(recno, record) for the records of [first, last] in the
  // direction of travel until it returns false; before reading each block,
  // whose first record is `next`, stops unless goOn(next).
  template <typename Visit, typename GoOn = EveryBlock>
  void scan(qint64 first, qint64 last, Direction direction, Visit&& visit, GoOn goOn = {});
  // Calls visit(recno, record) for the live records that pass `filter`,
  // from `seek` on in its direction, until it returns false; goOn as scan's.
  template <typename Visit, typename GoOn = EveryBlock>
  void scanVisible(const FieldFilter& filter, const Seek& seek, Visit&& visit, GoOn goOn = {});
  template <typename GoOn>
  void visitRowsUntil(const FieldFilter& filter, const Seek& seek, const RowTaker& take, GoOn goOn);

  Row makeRow(qint64 recno, const char* record) const;
  qint64 recnoOf(const RowId& id) const;
  QByteArray readRecord(qint64 recno);
  // Under the write lock: the record as `original` saw it, or the error.
  void checkUnchanged(const WriteLock& lock, const Row& original, qint64 recno);
  // The header's record count and date of last update (today).
  void writeHeader(quint32 recordCount);
  // The date of last update alone.
  void writeDate(WriteLock& lock);
  void checkWritable() const;
  bool isWatched() const;
  // Tells the watchers that a write of this store's begins or has ended,
  // and the file's change stamp then.
  void ownWrite(bool begins, const std::optional<QByteArray>& stamp) const;
  [[noreturn]] void fail(const QString& message) const;
  void sawDeleted(qint64 recno);

  QString name_;
  const CodePage* fallback_;
  QString context_;
  std::unique_ptr<DbfFile> file_;
  DbfHeader header_;
  std::unique_ptr<RecordCodec> codec_;
  std::atomic<bool> interrupted_ = false;  // set by interrupt(), cleared as a scan begins
  // What the watchers compare, told of the store's own writes; the checks
  // and the writes may run on other threads than the watchers.
  mutable std::mutex watchedMutex_;
  std::vector<std::weak_ptr<XbaseWatcher::FileState>> watched_;
  // The numbers of the last few deleted records the scans passed over, for
  // numbering(); any may be live again or gone by now.
  static constexpr int kDeletedSeen = 4;
  std::array<qint64, kDeletedSeen> deletedSeen_{};
  int nextDeletedSeen_ = 0;
  Watchers watchers_;
};

}  // namespace dbengine::xbase
