// The window's own store, used on a thread of its own.
//
// Every call the table makes of its store runs on the store's thread while
// the window's thread waits, answering (waitAnswering): a file system that
// is slow or hangs, or a lock another program holds, leaves the window
// repainting and answering the window manager under the busy cursor, never
// frozen; what the user asked for is done once the store answers, and its
// effects follow in their designed order. The store's change checks run
// there too, between the calls, so that the window's thread never waits
// for one (CheckingWatcher::setCheckRunner).
//
// Threads: made, called and destroyed on the window's thread. The store is
// opened, used and closed on the store's thread; the two share only the
// jobs and the store's thread keeps nothing of the window's, so that a
// store that never answers again (a share gone for good) holds up neither
// the window nor its closing: that thread is left to end with the process.
#pragma once

#include "dbengine/ChangeWatcher.h"
#include "dbengine/TableStore.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace dataset {

class ThreadedStore final : public dbengine::TableStore {
 public:
  using Open = std::function<std::unique_ptr<dbengine::TableStore>()>;
  // What the table does not use (the find, bulk loads) stays the default's.

  // Opens the store through `open`, on its thread, the window answering
  // meanwhile; throws what `open` throws.
  explicit ThreadedStore(Open open);
  // Closes the store on its thread, waiting a moment at most for it.
  ~ThreadedStore() override;
  ThreadedStore(const ThreadedStore&) = delete;
  ThreadedStore& operator=(const ThreadedStore&) = delete;

  // Whether a call is under way, the window's thread answering meanwhile.
  bool inCall() const { return calls_ > 0; }

  QString name() const override { return name_; }
  QString identity() override;
  const QList<dbengine::FieldDesc>& fields() const override { return fields_; }
  // The watcher is made here, while no call runs; its checks run on the
  // store's thread. It goes, here, before the store closes there.
  dbengine::ChangeWatcher* watchChanges(QObject* parent) override;
  qint64 count(const dbengine::FieldFilter& filter, const dbengine::Seek& seek = {}) override;
  dbengine::PassSoFar countWithin(const dbengine::FieldFilter& filter, const dbengine::Seek& seek,
                                  std::chrono::microseconds budget) override;
  dbengine::ViewMarks countMarked(const dbengine::FieldFilter& filter, qint64 every) override;
  bool takesMarks() const override { return takesMarks_; }
  FilteredRead filteredRead() const override { return filteredRead_; }
  QList<dbengine::Row> fetch(const dbengine::FieldFilter& filter, const dbengine::Seek& seek, int limit) override;
  void visitRows(const dbengine::FieldFilter& filter, const dbengine::Seek& seek, const RowTaker& take) override;
  dbengine::PassSoFar visitRowsWithin(const dbengine::FieldFilter& filter, const dbengine::Seek& seek,
                                      const RowTaker& take, std::chrono::microseconds budget) override;
  std::optional<dbengine::Row> read(const dbengine::RowId& id) override;
  QVariant numbering() override;
  bool renumberedSince(const QVariant& then) override;
  Reopener reopener() const override { return reopener_; }
  bool movedAway() override;
  void interrupt() override;
  dbengine::Row insert(const QList<QVariant>& values, const QBitArray& assigned) override;
  dbengine::Row update(const dbengine::Row& original, const QList<QVariant>& values,
                       const QBitArray& assigned) override;
  void remove(const dbengine::Row& original) override;
  dbengine::Row restore(const dbengine::Row& removed) override;
  void readAll(const dbengine::RowVisitor& visit) override;

 private:
  class Thread;

  // Runs `work(store)` on the store's thread and returns what it returns,
  // or throws what it throws, the window answering meanwhile. The job
  // reaches into this frame, which outlives it: the wait ends with it.
  template <class Work>
  auto call(Work work) -> std::invoke_result_t<Work, dbengine::TableStore&>;
  // Runs `job` on the store's thread, waiting answering; throws what it throws.
  void run(const std::function<void()>& job);
  // Has the store's thread close the store and end once the jobs queued
  // are done, waiting a moment at most for it.
  void end();

  std::shared_ptr<Thread> thread_;
  int calls_ = 0;
  QList<QPointer<dbengine::ChangeWatcher>> watchers_;
  // What the store tells of itself once and for all, kept here.
  QString name_;
  QList<dbengine::FieldDesc> fields_;
  bool takesMarks_ = false;
  FilteredRead filteredRead_ = FilteredRead::Index;
  Reopener reopener_;
  // The store's thread's store: the jobs use it there, the window's thread
  // only for what is thread-safe (interrupt).
  dbengine::TableStore* store_ = nullptr;
};

template <class Work>
auto ThreadedStore::call(Work work) -> std::invoke_result_t<Work, dbengine::TableStore&> {
  using Result = std::invoke_result_t<Work, dbengine::TableStore&>;
  if constexpr (std::is_void_v<Result>) {
    run([&] { work(*store_); });
  } else {
    std::optional<Result> result;
    run([&] { result.emplace(work(*store_)); });
    return std::move(*result);
  }
}

}  // namespace dataset
