#include "dataset/ThreadedStore.h"

#include "dataset/AnsweringWait.h"
#include "dataset/PooledThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace dataset {

using dbengine::FieldFilter;
using dbengine::Row;
using dbengine::Seek;
using dbengine::TableStore;

namespace {

// How long closing waits for the store to close on its thread; a store that
// takes longer (its file system hangs) is left to close there, or never.
constexpr auto kClosingWait = std::chrono::seconds(1);
// A table's operation calls its store a few times in a row, each call a
// matter of microseconds: handing a call over and its answer back through
// the system's wake-ups took longer than the calls (an open took twice as
// long). So each side looks for the other's hand-over this long before it
// sleeps.
constexpr auto kLookFor = std::chrono::microseconds(200);

// Until `ready()` holds or kLookFor has passed; whether it holds.
template <class Ready>
bool lookFor(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kLookFor;
  while (!ready())
    if (std::chrono::steady_clock::now() >= until) return false;
  return true;
}

}  // namespace

// What the window's thread and the store's share, under `mutex`.
class ThreadedStore::Thread {
 public:
  std::mutex mutex;
  std::condition_variable work;  // the store's thread: a job, or the end
  std::condition_variable done;  // the window's thread: a job ended, or the thread
  std::deque<std::function<void()>> jobs;
  std::atomic<int> queued = 0;  // jobs.size(), for a look without the lock
  bool sleeping = false;        // the store's thread waits on `work`
  bool ending = false;
  bool ended = false;
  // The store's thread's alone, from the open job on.
  std::unique_ptr<TableStore> store;

  // Runs the jobs, then closes the store.
  static void serve(const std::shared_ptr<Thread>& self) {
    Thread& t = *self;
    for (;;) {
      lookFor([&] { return t.queued.load(std::memory_order_acquire) > 0; });
      std::unique_lock lock(t.mutex);
      t.sleeping = true;
      t.work.wait(lock, [&] { return t.ending || !t.jobs.empty(); });
      t.sleeping = false;
      if (t.jobs.empty()) break;
      std::function<void()> job = std::move(t.jobs.front());
      t.jobs.pop_front();
      t.queued.fetch_sub(1, std::memory_order_relaxed);
      lock.unlock();
      job();
    }
    t.store.reset();
    const std::lock_guard lock(t.mutex);
    t.ended = true;
    t.done.notify_all();
  }

  // Under `mutex`: queues `job`; whether the thread sleeps and must be woken.
  bool queueLocked(std::function<void()> job) {
    jobs.push_back(std::move(job));
    queued.fetch_add(1, std::memory_order_release);
    return sleeping;
  }

  void post(std::function<void()> job) {
    bool wake = false;
    {
      const std::lock_guard lock(mutex);
      if (ending) return;
      wake = queueLocked(std::move(job));
    }
    if (wake) work.notify_one();
  }
};

ThreadedStore::ThreadedStore(Open open) : thread_(std::make_shared<Thread>()) {
  PooledThread::startDetached([thread = thread_] { Thread::serve(thread); });
  try {
    run([&] { thread_->store = open(); });
  } catch (...) {
    // No destructor ends the thread of a store that did not open.
    end();
    throw;
  }
  store_ = thread_->store.get();
  name_ = store_->name();
  fields_ = store_->fields();
  takesMarks_ = store_->takesMarks();
  filteredRead_ = store_->filteredRead();
  reopener_ = store_->reopener();
}

ThreadedStore::~ThreadedStore() {
  for (const QPointer<dbengine::ChangeWatcher>& watcher : std::as_const(watchers_)) delete watcher.data();
  end();
}

void ThreadedStore::end() {
  std::unique_lock lock(thread_->mutex);
  thread_->ending = true;
  thread_->work.notify_one();
  thread_->done.wait_for(lock, kClosingWait, [&] { return thread_->ended; });
}

void ThreadedStore::run(const std::function<void()>& job) {
  Thread& t = *thread_;
  std::atomic<bool> finished = false;
  std::exception_ptr error;
  bool wake = false;
  {
    const std::lock_guard lock(t.mutex);
    wake = t.queueLocked([&] {
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard ended(t.mutex);
      finished.store(true, std::memory_order_release);
      t.done.notify_all();
    });
  }
  if (wake) t.work.notify_one();
  ++calls_;
  if (!lookFor([&] { return finished.load(std::memory_order_acquire); })) {
    std::unique_lock lock(t.mutex);
    waitAnswering(lock, t.done, [&] { return finished.load(std::memory_order_acquire); });
  }
  --calls_;
  // The job's last act, notifying under the mutex, is over once the mutex
  // is free: only then may its frame go.
  { const std::lock_guard ended(t.mutex); }
  if (error) std::rethrow_exception(error);
}

QString ThreadedStore::identity() {
  return call([](TableStore& store) { return store.identity(); });
}

dbengine::ChangeWatcher* ThreadedStore::watchChanges(QObject* parent) {
  dbengine::ChangeWatcher* watcher = store_->watchChanges(parent);
  watchers_.removeAll(nullptr);
  watchers_.append(watcher);
  if (auto* checking = qobject_cast<dbengine::CheckingWatcher*>(watcher))
    checking->setCheckRunner([thread = thread_](std::function<void()> work) { thread->post(std::move(work)); });
  return watcher;
}

qint64 ThreadedStore::count(const FieldFilter& filter, const Seek& seek) {
  return call([&](TableStore& store) { return store.count(filter, seek); });
}

dbengine::PassSoFar ThreadedStore::countWithin(const FieldFilter& filter, const Seek& seek,
                                               std::chrono::microseconds budget) {
  return call([&](TableStore& store) { return store.countWithin(filter, seek, budget); });
}

dbengine::ViewMarks ThreadedStore::countMarked(const FieldFilter& filter, qint64 every) {
  return call([&](TableStore& store) { return store.countMarked(filter, every); });
}

QList<Row> ThreadedStore::fetch(const FieldFilter& filter, const Seek& seek, int limit) {
  return call([&](TableStore& store) { return store.fetch(filter, seek, limit); });
}

void ThreadedStore::visitRows(const FieldFilter& filter, const Seek& seek, const RowTaker& take) {
  call([&](TableStore& store) { store.visitRows(filter, seek, take); });
}

dbengine::PassSoFar ThreadedStore::visitRowsWithin(const FieldFilter& filter, const Seek& seek, const RowTaker& take,
                                                   std::chrono::microseconds budget) {
  return call([&](TableStore& store) { return store.visitRowsWithin(filter, seek, take, budget); });
}

std::optional<Row> ThreadedStore::read(const dbengine::RowId& id) {
  return call([&](TableStore& store) { return store.read(id); });
}

QVariant ThreadedStore::numbering() {
  return call([](TableStore& store) { return store.numbering(); });
}

bool ThreadedStore::renumberedSince(const QVariant& then) {
  return call([&](TableStore& store) { return store.renumberedSince(then); });
}

bool ThreadedStore::movedAway() {
  return call([](TableStore& store) { return store.movedAway(); });
}

void ThreadedStore::interrupt() { store_->interrupt(); }

Row ThreadedStore::insert(const QList<QVariant>& values, const QBitArray& assigned) {
  return call([&](TableStore& store) { return store.insert(values, assigned); });
}

Row ThreadedStore::update(const Row& original, const QList<QVariant>& values, const QBitArray& assigned) {
  return call([&](TableStore& store) { return store.update(original, values, assigned); });
}

void ThreadedStore::remove(const Row& original) {
  call([&](TableStore& store) { store.remove(original); });
}

Row ThreadedStore::restore(const Row& removed) {
  return call([&](TableStore& store) { return store.restore(removed); });
}

void ThreadedStore::readAll(const dbengine::RowVisitor& visit) {
  call([&](TableStore& store) { store.readAll(visit); });
}

}  // namespace dataset
