#include "dataset/BackgroundReads.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>

namespace dataset {

using dbengine::Direction;
using dbengine::FieldFilter;
using dbengine::PassSoFar;
using dbengine::Row;
using dbengine::Seek;

namespace {

using Part = std::pair<StoredRows::Read, QList<Row>>;

// How long a request made while an operation waits for the store waits
// before it looks again.
constexpr std::chrono::milliseconds kBusyPause{10};
// How long closing waits for the readers to end.
constexpr std::chrono::milliseconds kStopWait{1000};

// Has a new connection's server look the table up once, which its first
// query on the table would otherwise wait for: on a fresh backend that
// look-up takes longer than counting a small table.
void lookUpTable(dbengine::TableStore& store) { store.fetch(FieldFilter{}, Seek{}, 1); }

// Whether `read` brings in every stored position of `first`..`last`.
bool covers(const StoredRows::Read& read, qint64 first, qint64 last) {
  if (read.seek.direction == Direction::Forward) return read.position <= first && last < read.position + read.limit;
  return read.position >= last && first > read.position - read.limit;
}

// On the reader's thread: one pass over the table hands the rows of `read`
// over in parts as it finds them, each as long as what is read so far, and
// goes on without waiting for the window's thread. Returns the last part.
Part readInParts(dbengine::TableStore& store, const StoredRows::Read& read, qint64 readSoFar,
                 const std::function<void(Part)>& handOver) {
  StoredRows::Read part = read;
  qint64 taken = 0;
  const auto sizePart = [&] { part.limit = int(std::clamp<qint64>(readSoFar + taken, 1, read.limit - taken)); };
  sizePart();
  QList<Row> found;
  store.visitRows(read.filter, read.seek, [&](Row row) {
    found.append(std::move(row));
    ++taken;
    if (found.size() < part.limit) return true;
    if (taken >= read.limit) return false;
    StoredRows::Read next = part;
    next.position += found.size();
    next.seek = Seek{Direction::Forward, found.back().id, 0};
    handOver({part, std::exchange(found, {})});
    part = next;
    sizePart();
    return true;
  });
  return {part, std::move(found)};
}

}  // namespace

BackgroundReads::BackgroundReads(const StoreWorker::Opener& open, dbengine::TableStore& store, StoredRows& rows,
                                 Listener& view)
    : store_(store),
      rows_(rows),
      view_(view),
      policy_(store),
      counter_(std::make_unique<StoreWorker>(open, &receiver_)),
      reader_(std::make_unique<StoreWorker>(open, &receiver_)) {
  if (policy_.closesIdleConnections()) {
    counter_->closeStoreWhenIdle(ReadPolicy::kIdleConnection);
    reader_->closeStoreWhenIdle(ReadPolicy::kIdleConnection);
  }
}

// A worker whose store does not answer within kStopWait (its file system
// hangs) is left to its threads, for the process's life: the window closes
// all the same.
BackgroundReads::~BackgroundReads() {
  owner_.check("BackgroundReads::~BackgroundReads");
  *alive_ = false;
  for (std::unique_ptr<StoreWorker>* worker : {&counter_, &reader_})
    if (!(*worker)->stop(kStopWait)) worker->release();  // NOLINT(bugprone-unused-return-value): left running
}

// A server's counter connects while the window's own connection starts
// watching and reads the first rows, so that the count the grid asks for
// next starts at once instead of after a connection's round trips. A
// failure here is met again, and told, at the first count.
void BackgroundReads::connectCounter() {
  owner_.check("BackgroundReads::connectCounter");
  counter_->postIfIdle(CountLane, lookUpTable);
}

// Where a search's first rows come from the background, the reader connects
// once they are in: those rows would otherwise wait for the connection and
// the look-up. Opening fails again, and says so, at the first read.
void BackgroundReads::connectReader() {
  owner_.check("BackgroundReads::connectReader");
  QMetaObject::invokeMethod(
      &receiver_, [this] { reader_->postIfIdle(RowsLane, lookUpTable); }, Qt::QueuedConnection);
}

// An answer changes the rows the table holds: while an operation of the
// table waits for its store, it is taken after that operation, so that its
// effects keep their order; answers keep theirs.
void BackgroundReads::takeWhenFree(std::function<void()> take) {
  if (deferred_.empty() && !view_.storeBusy()) {
    take();
    return;
  }
  deferred_.push_back(std::move(take));
  if (deferred_.size() == 1) QTimer::singleShot(kBusyPause, &receiver_, [this] { takeDeferred(); });
}

void BackgroundReads::takeDeferred() {
  owner_.check("BackgroundReads::takeDeferred");
  if (view_.storeBusy()) {
    QTimer::singleShot(kBusyPause, &receiver_, [this] { takeDeferred(); });
    return;
  }
  const std::shared_ptr<bool> alive = alive_;
  std::vector<std::function<void()>> waiting = std::exchange(deferred_, {});
  for (std::function<void()>& take : waiting) {
    take();
    if (!*alive) return;
  }
}

// --- Rows ----------------------------------------------------------------------

void BackgroundReads::requestRows(qint64 first, qint64 last) {
  owner_.check("BackgroundReads::requestRows");
  if (requestQueued_ && wanted_)
    wanted_ = std::pair(std::min(first, wanted_->first), std::max(last, wanted_->second));
  else
    wanted_ = std::pair(first, last);
  queueRowRequest();
}

// Requests of one pass of the event loop (a grid painting its rows, cell by
// cell) go as one.
void BackgroundReads::queueRowRequest() {
  if (requestQueued_) return;
  requestQueued_ = true;
  QMetaObject::invokeMethod(
      &receiver_, [this] { sendRowRequest(); }, Qt::QueuedConnection);
}

void BackgroundReads::sendRowRequest() {
  owner_.check("BackgroundReads::sendRowRequest");
  requestQueued_ = false;
  if (error_ || !wanted_) return;
  if (view_.storeBusy()) {
    requestQueued_ = true;
    QTimer::singleShot(kBusyPause, &receiver_, [this] { sendRowRequest(); });
    return;
  }
  // The stored positions of the wanted rows not read yet.
  qint64 end = wanted_->second + 1;
  if (rows_.knownCount()) end = std::min(end, view_.viewRowCount());
  const std::optional<qint64> pendingRow = view_.pendingRow();
  std::optional<qint64> from, to;
  for (qint64 row = std::max<qint64>(wanted_->first, 0); row < end; ++row) {
    if (pendingRow == row) continue;
    const qint64 position = rows_.storedPosition(row);
    if (rows_.find(position)) continue;
    if (!from) from = position;
    to = position;
  }
  if (!from) {
    wanted_.reset();
    return;
  }
  if (reading_ && reading_->generation == rows_.generation() && covers(*reading_, *from, *to)) return;
  std::optional<StoredRows::Read> read = rows_.needed(*from);
  if (read && !covers(*read, *from, *to)) {
    const std::optional<StoredRows::Read> fromEnd = rows_.needed(*to);
    if (fromEnd && covers(*fromEnd, *from, *to)) read = fromEnd;
  }
  if (!read) return;
  // The read under way that starts there brings the first of these rows;
  // the rest are asked for when it is back. Sent again, it would start over.
  if (reading_ && reading_->generation == rows_.generation() && reading_->position == read->position &&
      reading_->seek.direction == read->seek.direction)
    return;
  const ViewStamp stamp = view_.stamp();
  const int window = rows_.windowRows();
  const bool inParts = policy_.readsInParts(*read, window);
  if (policy_.readsHereFirst(*read, window, view_.foregroundTime())) {
    const std::shared_ptr<bool> alive = alive_;
    read = readForAMoment(*read, stamp);
    if (!*alive || !read) return;
  }
  reading_ = read;
  const auto failed = [this, epoch = epoch_](std::exception_ptr error) { keepError(error, epoch); };
  if (inParts) {
    reader_->postInParts(
        RowsLane,
        [read = *read, readSoFar = rows_.readEnd()](dbengine::TableStore& store, const auto& handOver) {
          return readInParts(store, read, readSoFar, handOver);
        },
        [this, stamp](Part part) {
          takeWhenFree([this, stamp, part = std::move(part)] { partArrived(part.first, stamp, part.second); });
        },
        [this, stamp](Part last) {
          takeWhenFree([this, stamp, last = std::move(last)] { rowsArrived(last.first, stamp, last.second); });
        },
        failed, true);
  } else {
    reader_->post(
        RowsLane,
        [read = *read](dbengine::TableStore& store) { return store.fetch(read.filter, read.seek, read.limit); },
        [this, read = *read, stamp](QList<Row> found) {
          takeWhenFree([this, read, stamp, found = std::move(found)] { rowsArrived(read, stamp, found); });
        },
        failed, true);
  }
}

// The first rows of a view that a scan filters are read on this thread for
// a moment first: a small file is read whole in less time than handing the
// read to the reader and its rows back would take. Returns what is left for
// the reader, with the rows found so far taken; nothing when all is done.
std::optional<StoredRows::Read> BackgroundReads::readForAMoment(const StoredRows::Read& read, const ViewStamp& stamp) {
  QList<Row> found;
  PassSoFar pass;
  try {
    pass = store_.visitRowsWithin(
        read.filter, read.seek,
        [&](Row row) {
          found.append(std::move(row));
          return found.size() < read.limit;
        },
        view_.foregroundTime());
  } catch (...) {
    keepError(std::current_exception(), epoch_);
    return std::nullopt;
  }
  if (pass.whole) {
    rowsArrived(read, stamp, std::move(found));
    return std::nullopt;
  }
  StoredRows::Read rest = read;
  rest.position += found.size();
  rest.limit -= int(found.size());
  rest.seek = Seek{Direction::Forward, pass.resumeFrom, 0};
  if (!found.isEmpty()) {
    StoredRows::Read part = read;
    part.limit = int(found.size());
    if (!takeRows(part, stamp, std::move(found))) return std::nullopt;
  }
  return rest;
}

void BackgroundReads::rowsArrived(const StoredRows::Read& read, const ViewStamp& stamp, QList<Row> found) {
  owner_.check("BackgroundReads::rowsArrived");
  reading_.reset();
  if (!takeRows(read, stamp, std::move(found))) return;
  // What is still missing of the rows wanted, if anything.
  if (wanted_) queueRowRequest();
  if (countWanted_) sendCountRequest();  // one may have waited for these rows
}

// The read under way now goes on after these rows: a request for them, or
// for the rows after them, waits for it.
void BackgroundReads::partArrived(const StoredRows::Read& part, const ViewStamp& stamp, QList<Row> found) {
  owner_.check("BackgroundReads::partArrived");
  if (reading_ && reading_->generation == part.generation && reading_->position == part.position && !found.isEmpty()) {
    reading_->position += found.size();
    reading_->limit -= int(found.size());
    reading_->seek = Seek{Direction::Forward, found.back().id, 0};
  }
  takeRows(part, stamp, std::move(found));
}

bool BackgroundReads::takeRows(const StoredRows::Read& read, const ViewStamp& stamp, QList<Row> found) {
  if (stamp != view_.stamp()) return true;
  const qint64 n = found.size();
  const bool countKnown = rows_.knownCount().has_value();
  rows_.apply(read, std::move(found));
  const std::shared_ptr<bool> alive = alive_;
  view_.rowsTaken(read, n);
  if (!*alive) return false;
  // A short read tells a small view's count. The counts under way are left
  // to end (cheap for a small view) and ignored: cancelling one would also
  // drop a re-read on the counter, and a server's cancel may land in the
  // next query.
  if (!countKnown && rows_.knownCount()) {
    counting_.reset();
    view_.countKnown();
  }
  return *alive;
}

// --- The count -------------------------------------------------------------------

void BackgroundReads::requestCount() {
  owner_.check("BackgroundReads::requestCount");
  countWanted_ = true;
  if (std::exchange(countQueued_, true)) return;
  QMetaObject::invokeMethod(
      &receiver_,
      [this] {
        countQueued_ = false;
        sendCountRequest(view_.foregroundTime());
      },
      Qt::QueuedConnection);
}

void BackgroundReads::sendCountRequest(std::chrono::microseconds atOnce) {
  owner_.check("BackgroundReads::sendCountRequest");
  if (error_ || !countWanted_ || rows_.knownCount()) return;
  if (view_.storeBusy()) {
    QTimer::singleShot(kBusyPause, &receiver_, [this, atOnce] { sendCountRequest(atOnce); });
    return;
  }
  const FieldFilter& filter = rows_.filter();
  const bool firstRowsUnderWay = requestQueued_ || (reading_ && reading_->generation == rows_.generation());
  if (counting_ == rows_.generation() ||
      policy_.countWaitsForFirstRows(filter, rows_.readEnd(), rows_.windowRows(), firstRowsUnderWay))
    return;
  // What is counted already; the background counts the rest. A filtered
  // view's rows up to the last one read are known. An unfiltered view is
  // counted here first, for a moment; not a filtered one, whose first rows
  // are being read beside it.
  PassSoFar part;
  if (policy_.scansToFilter(filter)) {
    if (const std::optional<RowCache::Entry> last = rows_.lastRead()) part = {last->position + 1, false, last->row->id};
  } else if (policy_.countsHereFirst(filter, atOnce)) {
    try {
      part = store_.countWithin(FieldFilter{}, Seek{}, atOnce);
    } catch (...) {
      keepError(std::current_exception(), epoch_);
      return;
    }
    if (part.whole) {
      if (!settleCount(part.rows)) return;
      // The counter opens after all, for the counts to come (a search's).
      counter_->postIfIdle(CountLane, lookUpTable);
      return;
    }
  }
  counting_ = rows_.generation();
  const ViewStamp stamp = view_.stamp();
  counter_->post(
      CountLane,
      [filter, stamp, part = std::move(part), slot = counted_](dbengine::TableStore& store) {
        const qint64 counted = part.rows + store.count(filter, Seek{Direction::Forward, part.resumeFrom, 0});
        const std::lock_guard lock(slot->mutex);
        slot->value = std::pair(stamp, counted);
        return counted;
      },
      [this, stamp](qint64 counted) { takeWhenFree([this, stamp, counted] { countArrived(stamp, counted); }); },
      [this, epoch = epoch_](std::exception_ptr error) { keepError(error, epoch); }, true);
}

void BackgroundReads::countArrived(const ViewStamp& stamp, qint64 counted) {
  owner_.check("BackgroundReads::countArrived");
  // A count for an older view: the one for this view is on its way.
  if (counting_ != stamp.generation) return;
  counting_.reset();
  if (rows_.knownCount()) return;
  if (stamp != view_.stamp()) {
    sendCountRequest();  // the rows moved meanwhile: count them again
    return;
  }
  settleCount(counted);
}

bool BackgroundReads::settleCount(qint64 counted) {
  rows_.setCount(counted);
  countWanted_ = false;
  const std::shared_ptr<bool> alive = alive_;
  view_.countKnown();
  if (!*alive) return false;
  sendMarkedCount();
  return true;
}

void BackgroundReads::awaitCount() {
  owner_.check("BackgroundReads::awaitCount");
  if (rows_.knownCount() || counting_ != rows_.generation()) return;
  counter_->waitIdle(CountLane);
  const std::lock_guard lock(counted_->mutex);
  if (counted_->value && counted_->value->first == view_.stamp()) rows_.setCount(counted_->value->second);
}

// A write outdates the store's marks; a view whose count is known already
// has them taken again, for the jumps to come.
void BackgroundReads::sendMarkedCount() {
  if (error_ || !policy_.takesMarks(rows_.knownCount())) return;
  // Costs speed at worst; the reads report their own failures.
  reader_->post(
      CountLane,
      [filter = rows_.filter()](dbengine::TableStore& store) { store.countMarked(filter, ReadPolicy::kMarkEvery); },
      true);
}

// --- Writes and failures --------------------------------------------------------

void BackgroundReads::pause() {
  owner_.check("BackgroundReads::pause");
  reader_->cancel();
  counter_->cancel();
  reading_.reset();
  counting_.reset();
  // A re-read cancelled is sent again on resuming.
  if (rereading_) {
    rereading_.reset();
    rereadAgain_ = true;
  }
}

void BackgroundReads::resume() {
  owner_.check("BackgroundReads::resume");
  if (rereadAgain_ && !rereading_) {
    rereadAgain_ = false;
    view_.rereadDue();
  }
  if (wanted_) queueRowRequest();
  sendCountRequest();
  sendMarkedCount();
}

void BackgroundReads::dropRequests() {
  owner_.check("BackgroundReads::dropRequests");
  pause();
  wanted_.reset();
  countWanted_ = false;
  dropReread();
}

std::exception_ptr BackgroundReads::takeError() {
  owner_.check("BackgroundReads::takeError");
  if (!error_) return nullptr;
  std::exception_ptr error = std::exchange(error_, nullptr);
  ++epoch_;
  resume();
  return error;
}

void BackgroundReads::keepError(std::exception_ptr error, quint64 epoch) {
  owner_.check("BackgroundReads::keepError");
  if (epoch != epoch_) return;
  reading_.reset();
  counting_.reset();
  if (!error_) error_ = std::move(error);
}

// --- The re-read -------------------------------------------------------------------

bool BackgroundReads::deferReread() {
  owner_.check("BackgroundReads::deferReread");
  if (!rereading_) return false;
  rereadAgain_ = true;
  return true;
}

// The comparison runs there too: the window's thread only tells it.
void BackgroundReads::sendReread(RereadPlan plan) {
  owner_.check("BackgroundReads::sendReread");
  const quint64 serial = ++rereadSerial_;
  rereading_ = serial;
  rereadAgain_ = false;
  counter_->post(
      RereadLane, [plan = std::move(plan)](dbengine::TableStore& store) { return reread(store, plan); },
      [this, serial](Reread found) { rereadArrived(serial, std::move(found)); },
      [this, serial](std::exception_ptr) { rereadFailed(serial); }, false);
}

void BackgroundReads::rereadArrived(quint64 serial, Reread reread) {
  owner_.check("BackgroundReads::rereadArrived");
  if (rereading_ != serial) return;
  rereading_.reset();
  view_.rereadArrived(std::move(reread), std::exchange(rereadAgain_, false));
}

void BackgroundReads::rereadFailed(quint64 serial) {
  owner_.check("BackgroundReads::rereadFailed");
  if (rereading_ != serial) return;
  rereading_.reset();
  view_.rereadFailed(std::exchange(rereadAgain_, false));
}

void BackgroundReads::dropReread() {
  owner_.check("BackgroundReads::dropReread");
  rereading_.reset();
  rereadAgain_ = false;
}

}  // namespace dataset
