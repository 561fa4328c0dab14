#include "dataset/Table.h"

#include "dataset/DatasetError.h"
#include "dataset/FilterExpression.h"
#include "dataset/StoreWorker.h"
#include "dataset/StoredRows.h"
#include "dbengine/ChangeWatcher.h"

#include <QBitArray>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace dataset {

using dbengine::Direction;
using dbengine::FieldFilter;
using dbengine::PassSoFar;
using dbengine::Row;
using dbengine::Seek;

namespace {

const QString kEmptyDataset = QStringLiteral("Cannot perform this operation on an empty dataset");
const QString kNotPending = QStringLiteral("Dataset not in edit or insert mode");
const QString kOpen = QStringLiteral("Cannot perform this operation on an open dataset");

// How long the window's thread may read a view at once unless told
// (Table::setForegroundTime): a .dbf file of 10,000 records is counted in
// 0.15 to 0.3 ms here, and searched in 0.3 to 0.5 ms.
constexpr std::chrono::microseconds kForegroundTime{1000};

}  // namespace

// The state machine: the binding, the state, the pending row, the current
// row and the filter. It reaches the store's rows through `rows` and tells
// the views through q's signals.
class Table::Private {
 public:
  explicit Private(Table& table) : q(table) {}

  // The row being edited or inserted. While inserting, it stands in the view
  // at the current position and the stored rows from there move down one.
  struct Pending {
    QList<QVariant> values;
    QBitArray assigned;
    std::optional<dbengine::Row> original;  // the stored row, while editing
  };

  Table& q;
  QString databaseName;
  QString tableName;
  StoreOpener opener = engineOpener();
  QString filterText;
  FilterExpression filter;  // Filter, compiled
  bool filtered = false;
  State state = State::Closed;
  std::vector<std::unique_ptr<Field>> fields;
  std::unique_ptr<dbengine::TableStore> store;
  // Tells storeChanged() of other programs' writes while the table is open.
  QPointer<dbengine::ChangeWatcher> watcher;
  // Read by the const getters as they are asked: a cache of the store.
  mutable StoredRows rows;
  std::optional<qint64> announcedCount;  // the count last signalled
  std::optional<Pending> pending;
  qint64 current = -1;
  bool bof = true;
  bool eof = true;
  // The view's first rows are still looked for in the background (a store
  // that scans to filter, or a server's round trip away): current is 0
  // until they come or the view is found empty, and whatever acts on the
  // view settles it first.
  bool firstRowsUnknown = false;
  bool modified = false;
  // Store writes made through this table: a background read planned before
  // one may hold a row as it was.
  quint64 writes = 0;
  std::chrono::microseconds foregroundTime = kForegroundTime;  // see setForegroundTime()
  struct Background;
  // Reads for the views off this thread; made at the first request.
  std::unique_ptr<Background> background;
  // The store changed while a row was pending: re-read once it is not.
  bool stale = false;
  bool rereadQueued = false;
  // The rows a grid shows (count 0: not told).
  qint64 visibleFirst = 0;
  int visibleCount = 0;
  // While a re-read tells the views row by row: view rows from `from` on
  // stand `by` rows further in the re-read view; the rows before are the
  // old ones not yet told (see reread()).
  struct Remap {
    qint64 from;
    qint64 by;
  };
  std::optional<Remap> remap;

  bool active() const { return state != State::Closed; }
  QString owner() const { return q.objectName(); }
  void requireActive() const;
  void openStore();
  void watchStore();
  void closeStore();
  FieldFilter resolveFilter(const FilterExpression& expression);
  Field* findField(const QString& name) const;
  Field& fieldByName(const QString& name) const;

  // The view from its first row, under `filter`; nothing changes when the
  // store fails.
  void resetView(const FieldFilter& filter);
  void resetViewUnread(const FieldFilter& filter);
  // Reads the first row now when the background has not told yet.
  void settleFirstRows();
  // Ends firstRowsUnknown once what was read or counted tells.
  void noteFirstRows();
  void announceCount();
  qint64 recordCount() const {
    if (!active()) return 0;
    awaitBackgroundCount();
    return rows.viewCount(*store) - (remap ? remap->by : 0);
  }
  // The stored rows in the view, counted now when not known.
  qint64 storedCount() const {
    awaitBackgroundCount();
    return rows.count(*store);
  }
  // A count of this view under way in the background is waited for rather
  // than made again here: it has a head start.
  void awaitBackgroundCount() const;
  const Row* storedRow(qint64 position) const { return store ? rows.row(*store, position) : nullptr; }
  QVariant value(qint64 row, int field) const;

  void completePending();
  void moveTo(qint64 target);
  void goTo(qint64 target);
  void edit();
  void beginNew(qint64 position);
  void post();
  void postNew();
  // The stored new row moves from where it was begun to its place.
  void placeNew(const Row& row);
  // The same, when its place cannot be found now.
  void placeLater(const Row& row);
  void postEdit();
  void cancel();
  void dropNew();
  void endPending();
  void removeFromView(qint64 position, bool stored);
  void remove();

  // The re-read of what is shown after the store changed (see reread()).
  struct RereadPlan;
  struct RereadFound;
  struct Reread;
  void reread();
  RereadPlan planReread() const;
  static RereadFound readRereadFrom(dbengine::TableStore& store, const RereadPlan& plan);
  static Reread compare(const RereadPlan& plan, RereadFound found);
  // False, with nothing told, when the rows it keeps are gone from the cache.
  bool tellReread(Reread r);
  void queueReread();
  void storeChanged();
  // The same re-read for a change notice: planned here, read on the
  // counter's store, told when it comes back (see rereadArrived()).
  void sendReread();
  void rereadArrived(quint64 serial, quint64 writesThen, Reread reread);
  void rereadFailed(quint64 serial);
  // Forgets the re-read under way: what is read now covers it.
  void dropReread();

  // Reading in the background.
  Background& startBackground();
  // At opening: the background's connections open beside the window's.
  void connectCounter();
  void connectReader();
  void stopBackground();
  // Cancels what is being read for the views (kept wanted, asked again by
  // resumeBackground): a write must not wait for a reader.
  void pauseBackground();
  void resumeBackground();
  // Forgets every request: the view they were for is gone.
  void dropBackgroundRequests();
  void raiseBackgroundError();
  // Keeps the failure of a request sent in `epoch` (see Background::epoch).
  void keepBackgroundError(std::exception_ptr error, quint64 epoch);
  void queueRowRequest();
  void sendRowRequest();
  // Sends the view's count to the background; an unfiltered view is first
  // counted here for up to `atOnce` where the store can
  // (TableStore::countWithin, foregroundTime).
  void sendCountRequest(std::chrono::microseconds atOnce = {});
  void settleCount(qint64 counted);
  bool countWaitsForFirstRows() const;
  // Whether the view is filtered by a store that scans for it.
  bool scansToFilter() const {
    return rows.filter().active() && store->filteredRead() == dbengine::TableStore::FilteredRead::Scan;
  }
  void rowsArrived(const StoredRows::Read& read, quint64 writesThen, QList<Row> read_rows);
  static std::pair<StoredRows::Read, QList<Row>> readInParts(
      dbengine::TableStore& store, const StoredRows::Read& read, qint64 readSoFar,
      const std::function<void(const StoredRows::Read&, QList<Row>)>& handOver);
  // A part of a read that goes on after it (see readInParts()).
  void partArrived(const StoredRows::Read& part, quint64 writesThen, QList<Row> found);
  void takeRows(const StoredRows::Read& read, quint64 writesThen, QList<Row> found);
  std::optional<StoredRows::Read> readForAMoment(const StoredRows::Read& read, quint64 writesThen);
  void countArrived(quint64 generation, quint64 writesThen, qint64 counted);
  void sendMarkedCount();
  qint64 viewRowOf(qint64 stored) const;
};

// The background's workers and what they are asked. Members go in reverse:
// the workers are joined before the receiver drops what they queued.
//
// The counter counts a view beside the reads, for the scroll bar. Where the
// store takes marks and the view is large, the reader then counts it once
// more with marks (every kMarkEvery-th row id): its store then starts a
// jump into the view from the nearest mark (see TableStore::countMarked),
// which only the store that counted can do; rows asked for meanwhile wait
// for that count. The marked count starts when the plain one is in, not
// beside it: two scans of one file at once slowed the plain count by half.
//
// The counter's rows lane re-reads what is shown after a change notice: the
// counts of a re-read are what takes its time.
struct Table::Private::Background {
  enum Lane { CountLane, RowsLane, RereadLane = RowsLane };
  static constexpr qint64 kMarkEvery = 1024;

  explicit Background(const StoreWorker::Opener& open) : counter(open, &receiver), reader(open, &receiver) {}

  // The counter's latest plain count, left here on its thread too, for
  // awaitBackgroundCount(); outlives the workers.
  struct Counted {
    quint64 generation;
    quint64 writes;
    qint64 count;
  };
  struct CountedSlot {
    std::mutex mutex;
    std::optional<Counted> value;
  } counted;
  QObject receiver;
  StoreWorker counter;
  StoreWorker reader;

  // View rows a view asked for, merged until the request is sent.
  std::optional<std::pair<qint64, qint64>> wanted;
  bool requestQueued = false;
  std::optional<StoredRows::Read> reading;  // the read sent and not back yet
  bool countWanted = false;
  bool countQueued = false;
  std::optional<quint64> counting;  // the generation of the count sent and not back yet
  std::exception_ptr error;         // kept for the next operation
  // Counts the failures thrown: the requests sent before one was thrown
  // fail for the same cause, which the user has been told.
  quint64 epoch = 0;
  // The change notice's re-read sent and not back (its serial), and
  // whether another notice came meanwhile.
  std::optional<quint64> rereading;
  quint64 rereadSerial = 0;
  bool rereadAgain = false;
};

Table::Table(QObject* parent) : QObject(parent), d_(std::make_unique<Private>(*this)) {}

// The background readers stop first; a pending row goes with the members,
// never posted.
Table::~Table() { d_->stopBackground(); }

// --- Binding -------------------------------------------------------------------

QString Table::DatabaseName() const { return d_->databaseName; }

void Table::setDatabaseName(const QString& alias) {
  if (Active()) fail(d_->owner(), kOpen);
  d_->databaseName = alias;
}

QString Table::TableName() const { return d_->tableName; }

void Table::setTableName(const QString& table) {
  if (Active()) fail(d_->owner(), kOpen);
  d_->tableName = table;
}

const StoreOpener& Table::storeOpener() const { return d_->opener; }

void Table::setStoreOpener(StoreOpener opener) {
  if (Active()) fail(d_->owner(), kOpen);
  d_->opener = opener ? std::move(opener) : engineOpener();
}

bool Table::Active() const { return d_->active(); }

void Table::setActive(bool active) {
  if (active == Active()) return;
  if (active)
    d_->openStore();
  else
    d_->closeStore();
}

Table::State Table::state() const { return d_->state; }

bool Table::isPending() const { return d_->pending.has_value(); }

void Table::Private::requireActive() const {
  if (!active()) fail(owner(), QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void Table::Private::openStore() {
  // The engine (the default opener) reads its configuration now, so an edit
  // of it counts at the next open.
  store = opener(databaseName, tableName);
  connectCounter();
  const QList<dbengine::FieldDesc>& descs = store->fields();
  for (int i = 0; i < descs.size(); ++i) fields.push_back(std::make_unique<Field>(q, i, descs[i].name, descs[i].width));
  // The watcher takes the store's state before the first rows are read: a
  // change committed after that read is then told like any other, never
  // taken for the state the rows were read in.
  watchStore();
  try {
    const FieldFilter initial = filtered ? resolveFilter(filter) : FieldFilter{};
    state = State::Browsing;
    resetView(initial);
  } catch (...) {
    state = State::Closed;
    fields.clear();
    stopBackground();
    store.reset();  // and the watcher with it
    throw;
  }
  connectReader();
  Q_EMIT q.stateChanged(state);
}

// A store that cannot be watched still serves: the window then shows other
// programs' changes when it is activated again or searched.
void Table::Private::watchStore() {
  try {
    watcher = store->watchChanges(&q);
  } catch (const std::exception&) {
    watcher = nullptr;
  }
  if (watcher) QObject::connect(watcher, &dbengine::ChangeWatcher::changed, &q, &Table::storeChanged);
}

void Table::Private::closeStore() {
  stopBackground();
  delete watcher.data();  // before the store it reads through
  pending.reset();
  modified = false;
  stale = false;
  firstRowsUnknown = false;
  rows.clear();
  announcedCount.reset();
  fields.clear();
  store.reset();
  const qint64 previous = current;
  current = -1;
  bof = eof = true;
  state = State::Closed;
  Q_EMIT q.viewReset();
  if (previous != current) Q_EMIT q.currentChanged(previous, current);
  Q_EMIT q.stateChanged(state);
}

FieldFilter Table::Private::resolveFilter(const FilterExpression& expression) {
  if (expression.empty()) return {};
  return toFieldFilter(expression, fieldByName(expression.field).index());
}

// --- Filtering -------------------------------------------------------------

QString Table::Filter() const { return d_->filterText; }

void Table::setFilter(const QString& expression) {
  if (Active()) completePending();
  if (expression != d_->filterText) {
    const FilterExpression compiled = compileFilter(expression, d_->owner());
    if (Active()) {
      // An unknown field fails now, not later when filtering is switched on.
      const FieldFilter filter = d_->resolveFilter(compiled);
      if (d_->filtered) d_->resetView(filter);
    }
    d_->filterText = expression;
    d_->filter = compiled;
    return;
  }
  if (Active() && d_->filtered) first();
}

bool Table::Filtered() const { return d_->filtered; }

void Table::setFiltered(bool filtered) {
  if (!Active()) {
    d_->filtered = filtered;
    return;
  }
  completePending();
  if (filtered == d_->filtered) {
    // The same list asked for again is read again: what others changed
    // shows. One whose first rows are being read now is read already.
    if (d_->firstRowsUnknown) return;
    d_->reread();
    first();
    return;
  }
  d_->resetView(filtered ? d_->resolveFilter(d_->filter) : FieldFilter{});
  d_->filtered = filtered;
}

// --- Fields ------------------------------------------------------------------

int Table::fieldCount() const { return int(d_->fields.size()); }

Field& Table::field(int index) { return *d_->fields.at(index); }

Field* Table::Private::findField(const QString& name) const {
  for (const auto& field : fields)
    if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0) return field.get();
  return nullptr;
}

Field& Table::Private::fieldByName(const QString& name) const {
  if (Field* field = findField(name)) return *field;
  fail(owner(), QStringLiteral("Field '%1' not found").arg(name));
}

Field* Table::findField(const QString& name) { return d_->findField(name); }

Field& Table::FieldByName(const QString& name) { return d_->fieldByName(name); }

QVariant Table::currentValue(int field) {
  d_->settleFirstRows();
  if (d_->current < 0) return {};
  return d_->value(d_->current, field);
}

void Table::setPendingValue(int field, const QVariant& value) {
  if (!d_->pending) fail(d_->owner(), kNotPending);
  d_->pending->values[field] = value;
  d_->pending->assigned.setBit(field);
  d_->modified = true;
  Q_EMIT rowChanged(d_->current);
}

// --- The view ------------------------------------------------------------------

void Table::Private::resetView(const FieldFilter& filter) {
  if (filter.active() && store->filteredRead() != dbengine::TableStore::FilteredRead::Index) {
    resetViewUnread(filter);
    return;
  }
  QList<Row> first = store->fetch(filter, Seek{}, rows.windowRows());
  const bool empty = first.isEmpty();
  rows.reset(filter, std::move(first));
  dropBackgroundRequests();
  firstRowsUnknown = false;
  announcedCount.reset();  // a new view: its count is told even when it is the old one's
  const qint64 previous = current;
  current = empty ? -1 : 0;
  bof = true;
  eof = empty;
  Q_EMIT q.viewReset();
  announceCount();
  Q_EMIT q.currentChanged(previous, current);
}

// A scan may pass over the whole table before it finds a row, and a server
// far away takes its round trip: the first rows are read in the background
// and shown as they come.
void Table::Private::resetViewUnread(const FieldFilter& filter) {
  rows.reset(filter);
  dropBackgroundRequests();
  announcedCount.reset();
  const qint64 previous = current;
  current = 0;
  bof = true;
  eof = false;
  firstRowsUnknown = true;
  Q_EMIT q.viewReset();
  Q_EMIT q.currentChanged(previous, current);
  q.requestRows(0, rows.windowRows() - 1);
}

void Table::Private::settleFirstRows() {
  if (!firstRowsUnknown || !active()) return;
  if (!rows.find(0) && storedRow(0)) Q_EMIT q.rowsRead(0, rows.readEnd());
  noteFirstRows();
}

void Table::Private::noteFirstRows() {
  if (!firstRowsUnknown) return;
  const std::optional<qint64> count = rows.knownCount();
  if (current != 0 || rows.find(0) || (count && *count > 0)) {
    firstRowsUnknown = false;
  } else if (count) {
    firstRowsUnknown = false;
    current = -1;
    bof = eof = true;
    announceCount();
    Q_EMIT q.currentChanged(0, -1);
  }
}

// Signals the count when it is known and differs from the one last signalled.
// Getters never signal (a view asking for the count learns it anyway), so
// this runs at the end of the operations only.
void Table::Private::announceCount() {
  if (!active() || !rows.knownCount()) return;
  const qint64 count = recordCount();
  if (announcedCount == count) return;
  announcedCount = count;
  Q_EMIT q.recordCountChanged(count);
}

qint64 Table::recordCount() const {
  d_->settleFirstRows();
  return d_->recordCount();
}

bool Table::isRecordCountKnown() const { return !Active() || d_->rows.knownCount().has_value(); }

bool Table::isEmpty() const {
  d_->settleFirstRows();
  return d_->current < 0;
}

qint64 Table::currentRow() const { return d_->current; }

bool Table::atStart() const {
  d_->settleFirstRows();
  return d_->bof;
}

bool Table::atEnd() const {
  d_->settleFirstRows();
  return d_->eof;
}

void Table::setWindowRows(int rows) { d_->rows.setWindowRows(rows); }

void Table::setForegroundTime(std::chrono::microseconds time) {
  d_->foregroundTime = std::max(time, std::chrono::microseconds::zero());
}

std::chrono::microseconds Table::foregroundTime() const { return d_->foregroundTime; }

int Table::windowRows() const { return d_->rows.windowRows(); }

QVariant Table::Private::value(qint64 row, int field) const {
  if (!active() || field < 0 || field >= int(fields.size()) || row < 0) return {};
  if (pending && row == current) return pending->values.value(field);
  if (remap) {
    if (row < remap->from) return {};  // an old row about to be told: no view reads it
    row += remap->by;
  }
  const Row* stored = storedRow(rows.storedPosition(row));
  return stored ? stored->values.value(field) : QVariant();
}

QVariant Table::value(qint64 row, int field) { return d_->value(row, field); }

// --- Moving --------------------------------------------------------------------

void Table::first() {
  d_->requireActive();
  d_->raiseBackgroundError();
  d_->settleFirstRows();
  d_->completePending();
  d_->goTo(0);
  d_->bof = true;
}

void Table::last() {
  d_->requireActive();
  d_->raiseBackgroundError();
  d_->settleFirstRows();
  d_->completePending();
  d_->goTo(d_->storedCount() - 1);
  d_->eof = true;
}

void Table::moveBy(qint64 distance) {
  d_->requireActive();
  d_->raiseBackgroundError();
  d_->settleFirstRows();
  d_->moveTo(d_->current + distance);
}

void Table::setCurrentRow(qint64 position) {
  d_->requireActive();
  d_->raiseBackgroundError();
  d_->settleFirstRows();
  d_->moveTo(position);
}

// Moves to the view row `target` as the caller sees the view now. Completing
// a pending row may move rows (a posted new row goes to its place in natural
// order), so the target is followed by its identity.
void Table::Private::moveTo(qint64 target) {
  if (!pending) {
    goTo(target);
    return;
  }
  if (target == current) {
    completePending();
    return;
  }
  const qint64 stored = rows.storedPosition(target);
  std::optional<dbengine::RowId> id;
  if (const Row* row = storedRow(stored)) id = row->id;
  completePending();
  std::optional<qint64> found;
  if (id) found = rows.positionOf(*id, stored);
  goTo(found.value_or(stored));
}

// Moves to the stored row at `target`, clamped to the view; browsing only.
void Table::Private::goTo(qint64 target) {
  const qint64 previous = current;
  bof = target < 0;
  eof = false;
  if (target < 0) target = 0;
  if (!storedRow(target)) {
    eof = true;
    target = storedCount() - 1;
    storedRow(target);
  }
  if (target < 0) bof = eof = true;
  current = target;
  announceCount();
  if (previous != current) Q_EMIT q.currentChanged(previous, current);
}

// --- Editing -------------------------------------------------------------------

void Table::completePending() {
  d_->raiseBackgroundError();
  d_->completePending();
}

void Table::Private::completePending() {
  if (!pending) return;
  if (modified)
    post();
  else
    cancel();
}

void Table::edit() {
  d_->raiseBackgroundError();
  d_->settleFirstRows();
  d_->edit();
}

void Table::Private::edit() {
  requireActive();
  if (pending) return;
  const Row* row = storedRow(current);
  if (!row) fail(owner(), kEmptyDataset);
  const int count = int(fields.size());
  Pending begun{row->values, QBitArray(count), *row};
  begun.values.resize(count);
  pending = std::move(begun);
  modified = false;
  state = State::Editing;
  Q_EMIT q.stateChanged(state);
}

void Table::Insert() {
  d_->requireActive();
  d_->raiseBackgroundError();
  d_->settleFirstRows();
  d_->completePending();
  d_->beginNew(std::max<qint64>(d_->current, 0));
}

void Table::append() {
  d_->requireActive();
  d_->raiseBackgroundError();
  d_->settleFirstRows();
  d_->completePending();
  d_->beginNew(d_->storedCount());
}

void Table::Private::beginNew(qint64 position) {
  const qint64 previous = current;
  const int count = int(fields.size());
  pending = Pending{QList<QVariant>(count), QBitArray(count), std::nullopt};
  modified = false;
  state = State::Inserting;
  current = position;
  rows.setNewRow(position);
  bof = eof = false;
  Q_EMIT q.rowsInserted(position, 1);
  announceCount();
  Q_EMIT q.currentChanged(previous, current);
  Q_EMIT q.stateChanged(state);
}

void Table::Post() {
  d_->requireActive();
  d_->raiseBackgroundError();
  d_->post();
}

void Table::Private::post() {
  if (!pending) fail(owner(), kNotPending);
  ++writes;
  pauseBackground();
  const auto resume = qScopeGuard([this] { resumeBackground(); });
  if (state == State::Inserting)
    postNew();
  else
    postEdit();
}

// The stored row leaves the place where it was begun for its place in
// natural order. That place is found by counting the visible rows after it,
// which is cheap because new rows go last; the view is not read again.
void Table::Private::postNew() {
  const Row row = store->insert(pending->values, pending->assigned);
  // The row is stored: the post has succeeded, whatever follows. When the
  // store fails while the row's place is found, the row must not stay
  // pending (a second post would store it twice): the view is read afresh
  // at its next use instead, which reports the store's failure then.
  try {
    placeNew(row);
  } catch (...) {
    placeLater(row);
  }
}

void Table::Private::placeNew(const Row& row) {
  const FieldFilter& filter = rows.filter();
  const bool visible = filter.matches(row.values.value(filter.field));
  qint64 total = -1;  // visible stored rows, the new one included
  qint64 position = -1;
  if (visible) {
    const std::optional<qint64> known = rows.knownCount();
    total = known ? *known + 1 : store->count(filter);
    position = total - 1 - store->count(filter, Seek{Direction::Forward, row.id, 0});
  }
  const qint64 begunAt = current;
  endPending();
  if (visible && position == begunAt) {
    rows.insertAt(position, row);
    rows.setCount(total);
    Q_EMIT q.rowChanged(position);
  } else {
    // The store holds the new row already. Between the two signals the view
    // lacks it, so the stored rows take it now, hidden, and reads step over
    // its place: a view that reads rows from its handlers sees the store's
    // rows as they stand, never the new row twice.
    if (visible) {
      rows.insertAt(position, row);
      rows.setCount(total);
      rows.setHiddenRow(position);
      current = std::min(begunAt, total - 2);
    } else {
      current = rows.clamp(*store, begunAt);
    }
    Q_EMIT q.rowsRemoved(begunAt, 1);
    if (visible) {
      rows.setHiddenRow(std::nullopt);
      current = position;
      Q_EMIT q.rowsInserted(position, 1);
    }
  }
  announceCount();
  Q_EMIT q.currentChanged(begunAt, current);
  Q_EMIT q.newRowStored(row.values);
  Q_EMIT q.stateChanged(state);
}

void Table::Private::placeLater(const Row& row) {
  const qint64 begunAt = current;
  endPending();
  rows.setHiddenRow(std::nullopt);
  rows.forget();
  rows.forgetCount();
  announcedCount.reset();
  Q_EMIT q.viewReset();
  Q_EMIT q.currentChanged(begunAt, current);
  Q_EMIT q.newRowStored(row.values);
  Q_EMIT q.stateChanged(state);
}

// An edit keeps the row's place in natural order; a row that no longer
// passes the filter leaves the view.
void Table::Private::postEdit() {
  const Row row = store->update(*pending->original, pending->values, pending->assigned);
  const FieldFilter& filter = rows.filter();
  const bool visible = filter.matches(row.values.value(filter.field));
  const qint64 position = current;
  endPending();
  if (visible) {
    rows.replaceAt(position, row);
    Q_EMIT q.rowChanged(position);
  } else {
    removeFromView(position, true);
  }
  Q_EMIT q.stateChanged(state);
}

void Table::cancel() {
  d_->requireActive();
  d_->raiseBackgroundError();
  d_->cancel();
}

void Table::Private::cancel() {
  if (!pending) return;
  if (state == State::Inserting) {
    dropNew();
    return;
  }
  const bool changed = modified;
  endPending();
  if (changed) Q_EMIT q.rowChanged(current);
  Q_EMIT q.stateChanged(state);
}

void Table::Private::dropNew() {
  endPending();
  removeFromView(current, false);
  Q_EMIT q.stateChanged(state);
}

void Table::Private::endPending() {
  pending.reset();
  modified = false;
  state = State::Browsing;
  rows.setNewRow(std::nullopt);
  if (stale) queueReread();
}

// The row at `position` leaves the view (a stored row: also the stored rows
// and their count); the current row becomes the one that took its place, or
// the new last.
void Table::Private::removeFromView(qint64 position, bool stored) {
  if (stored) rows.removeAt(position);
  current = rows.clamp(*store, position);
  Q_EMIT q.rowsRemoved(position, 1);
  announceCount();
  Q_EMIT q.currentChanged(position, current);
}

void Table::Delete() {
  d_->raiseBackgroundError();
  d_->settleFirstRows();
  d_->remove();
}

void Table::Private::remove() {
  requireActive();
  if (state == State::Inserting) {
    dropNew();
    return;
  }
  const Row* stored = storedRow(current);
  if (!stored) fail(owner(), kEmptyDataset);
  const Row original = pending ? *pending->original : *stored;
  ++writes;
  pauseBackground();
  const auto resume = qScopeGuard([this] { resumeBackground(); });
  store->remove(original);
  const bool wasEditing = pending.has_value();
  endPending();
  removeFromView(current, true);
  if (wasEditing) Q_EMIT q.stateChanged(state);
}

bool Table::isModified() const { return d_->modified; }

void Table::refresh() {
  d_->requireActive();
  d_->raiseBackgroundError();
  d_->settleFirstRows();
  d_->completePending();
  d_->reread();
}

void Table::setVisibleRows(qint64 first, int count) {
  d_->visibleFirst = std::max<qint64>(first, 0);
  d_->visibleCount = std::max(count, 0);
}

void Table::storeChanged() { d_->storeChanged(); }

// The re-read runs in the background, one at a time: a notice that comes
// while one is under way sends the next when it is back.
void Table::Private::storeChanged() {
  if (!active()) return;
  if (pending) {
    stale = true;
    return;
  }
  stale = false;
  Background& b = startBackground();
  if (b.rereading) {
    b.rereadAgain = true;
    return;
  }
  sendReread();
}

// After the row that was pending, once the operation that ended it has told
// the views everything.
void Table::Private::queueReread() {
  if (rereadQueued) return;
  rereadQueued = true;
  QMetaObject::invokeMethod(
      &q,
      [this] {
        rereadQueued = false;
        storeChanged();
      },
      Qt::QueuedConnection);
}

// --- Re-reading what is shown ------------------------------------------------
//
// Other programs may have added, deleted or changed any row, so positions may
// have moved. The rows shown are read again after the row just above them
// (the anchor, known by its id), the view is counted, and so are the rows
// on the shorter side of what was read, to place it: no row is read that is
// not shown, and the counts are the only reads that grow with the table. The old rows and the new are
// matched by id; the views are told only the difference: each row changed,
// removed or inserted among those shown, and the rows that came or went
// before and after them in one insert or removal each. Only the rows just
// read are kept: the others are read again, at their new places, when asked.
//
// The views are told from the last row up, so that at every signal the rows
// from the one signalled on are the new ones, each `remap->by` rows further
// on in the new view, and the rows before it the old ones: a view reading
// the rows signalled reads them as they are now, and every position it is
// given is valid for recordCount() at that moment.

namespace {

// Rows read beyond the old ones shown, so rows inserted among them do not
// push the last ones out of the read.
constexpr int kRereadSlack = 8;

}  // namespace

// What a re-read reads, planned from the rows read before (on the window's
// thread): the old rows compared, the row just above them (the anchor) and
// the read of the rows after it. Nothing in it refers to the table, so its
// store reads (readRereadFrom) can run on another connection of the store.
struct Table::Private::RereadPlan {
  StoredRows::Read read;
  std::optional<Row> anchor;
  QList<Row> old;  // the old rows compared, from view row `first`
  qint64 first = 0;
  std::optional<qint64> oldCount;  // visible rows before, when the views know it
  qint64 current = -1;
  std::optional<dbengine::RowId> currentId;
  qint64 visibleFirst = 0;  // the rows a grid showed (see setVisibleRows())
  int visibleCount = 0;
};

// What the store holds now for a plan: its reads, and nothing else.
struct Table::Private::RereadFound {
  QList<Row> rows;      // the rows after the anchor
  bool end = false;     // they reach the end of the view
  qint64 position = 0;  // the new view row of rows[0]
  qint64 count = 0;     // visible rows now
  bool anchorStays = false;
  bool anchorChanged = false;
  std::optional<qint64> currentPlace;  // found by its id, off the rows read
  bool currentLookedUp = false;
};

struct Table::Private::Reread {
  // One step from the old rows to the new, in view order: `count` old rows
  // removed, `count` new rows inserted, or one old row kept (its values
  // perhaps changed). oldIndex and newIndex count the old and new rows
  // before the step.
  struct Step {
    enum Kind { Keep, Remove, Insert } kind;
    qint64 oldIndex;
    qint64 newIndex;
    qint64 count;
    bool changed;
  };

  void add(Step::Kind kind, qint64 oldIndex, qint64 newIndex, qint64 count, bool changed = false) {
    if (!steps.empty() && kind != Step::Keep && steps.back().kind == kind) {
      Step& last = steps.back();
      const bool follows = kind == Step::Remove ? last.oldIndex + last.count == oldIndex && last.newIndex == newIndex
                                                : last.newIndex + last.count == newIndex && last.oldIndex == oldIndex;
      if (follows) {
        last.count += count;
        return;
      }
    }
    steps.push_back({kind, oldIndex, newIndex, count, changed});
  }

  quint64 generation = 0;  // of the rows the plan was made from
  std::optional<qint64> oldCount;
  qint64 plannedCurrent = -1;  // the plan's current and shown rows
  qint64 plannedVisibleFirst = 0;
  int plannedVisibleCount = 0;
  qint64 first = 0;     // view row of the first old row compared
  qint64 compared = 0;  // old rows the comparison covered
  // The rows after the anchor as stored now: per row, the cached position
  // of the same row, or -1 for the next of `found`.
  std::vector<qint64> kept;
  QList<Row> found;
  qint64 position = 0;  // the new view row of the first row found
  qint64 matched = 0;   // rows found that the comparison covered
  qint64 count = 0;     // visible rows now
  std::vector<Step> steps;
  bool anchorStays = false;    // the row just above the rows found stays
  bool anchorChanged = false;  // the anchor stays, with other values
  qint64 current = -1;         // the current row's new place
  bool currentGone = false;    // the row that took its place is current
};

void Table::Private::reread() {
  stale = false;
  const RereadPlan plan = planReread();
  // The store's reads, before anything changes: a failing store leaves all as it was.
  RereadFound found = readRereadFrom(*store, plan);
  dropReread();
  if (!tellReread(compare(plan, std::move(found)))) queueReread();
}

void Table::Private::sendReread() {
  Background& b = *background;
  const quint64 serial = ++b.rereadSerial;
  b.rereading = serial;
  b.rereadAgain = false;
  const quint64 writesThen = writes;
  // The comparison runs there too: the window's thread only tells it.
  b.counter.post(
      Background::RereadLane,
      [this, plan = planReread(), serial, writesThen](dbengine::TableStore& store) -> std::function<void()> {
        Reread reread = compare(plan, readRereadFrom(store, plan));
        return [this, serial, writesThen, reread = std::move(reread)]() mutable {
          rereadArrived(serial, writesThen, std::move(reread));
        };
      },
      [this, serial](std::exception_ptr) { rereadFailed(serial); }, false);
}

// Told only when nothing moved since the plan: no write of ours, no pending
// row, the same view, current row, rows shown and count. Else it is planned
// again.
void Table::Private::rereadArrived(quint64 serial, quint64 writesThen, Reread reread) {
  Background& b = *background;
  if (b.rereading != serial) return;
  b.rereading.reset();
  bool again = std::exchange(b.rereadAgain, false);
  if (!active()) return;
  if (pending || writesThen != writes || reread.generation != rows.generation() || reread.plannedCurrent != current ||
      reread.plannedVisibleFirst != visibleFirst || reread.plannedVisibleCount != visibleCount ||
      reread.oldCount != rows.knownCount()) {
    storeChanged();
    return;
  }
  try {
    if (!tellReread(std::move(reread))) again = true;
  } catch (const std::exception&) {
    stale = true;  // a view's handler failed: the next change reads again
  }
  if (again) storeChanged();
}

// The store fails: nothing shows it now; the next operation meets the fault
// and reports it, and the next change tries again.
void Table::Private::rereadFailed(quint64 serial) {
  Background& b = *background;
  if (b.rereading != serial) return;
  b.rereading.reset();
  stale = true;
  if (std::exchange(b.rereadAgain, false)) storeChanged();
}

void Table::Private::dropReread() {
  if (!background) return;
  background->rereading.reset();
  background->rereadAgain = false;
}

Table::Private::RereadPlan Table::Private::planReread() const {
  RereadPlan plan;
  plan.oldCount = rows.knownCount();
  plan.current = current;
  plan.visibleFirst = visibleFirst;
  plan.visibleCount = visibleCount;
  const qint64 window = rows.windowRows();
  const qint64 known = plan.oldCount.value_or(std::numeric_limits<qint64>::max());

  // The rows shown: the grid's, with the current row when it is near them;
  // else the rows around the current one.
  qint64 lo = 0;
  qint64 hi = 0;
  if (visibleCount > 0) {
    lo = visibleFirst;
    hi = visibleFirst + visibleCount;
    if (current >= lo - window && current < hi + window) {
      lo = std::min(lo, current);
      hi = std::max(hi, current + 1);
    }
  } else {
    lo = std::max<qint64>(0, std::min(current - window / 2, known - window));
    hi = lo + window;
  }
  lo = std::max<qint64>(lo, 0);
  hi = std::min(hi, known);

  // The old rows compared: the run of rows read through the current row (or
  // the first shown row read), the row just above it being the anchor.
  qint64 pivot = -1;
  if (current >= lo && current < hi && rows.find(current)) pivot = current;
  for (qint64 p = lo; pivot < 0 && p < hi; ++p)
    if (rows.find(p)) pivot = p;
  if (pivot >= 0) {
    qint64 from = pivot;
    qint64 to = pivot + 1;
    while (from > 0 && from >= lo && rows.find(from - 1)) --from;
    while (to < hi + kRereadSlack && rows.find(to)) ++to;
    if (from > 0) plan.anchor = *rows.find(from++);
    plan.first = from;
    plan.old.reserve(to - from);
    for (qint64 p = from; p < to; ++p) plan.old << *rows.find(p);
  }
  if (const Row* row = current >= 0 ? rows.find(current) : nullptr) plan.currentId = row->id;
  const int limit = int(std::max<qint64>(plan.old.size() + kRereadSlack, window));
  plan.read = rows.reread(plan.anchor ? std::optional(plan.anchor->id) : std::nullopt, limit);
  return plan;
}

namespace {

bool among(const QList<Row>& rows, const dbengine::RowId& id) {
  return std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.id == id; });
}

}  // namespace

Table::Private::RereadFound Table::Private::readRereadFrom(dbengine::TableStore& store, const RereadPlan& plan) {
  RereadFound found;
  const FieldFilter& filter = plan.read.filter;
  found.rows = store.fetch(filter, plan.read.seek, plan.read.limit);
  found.end = found.rows.size() < plan.read.limit;
  auto visibleNow = [&](const dbengine::RowId& id) {
    std::optional<Row> now = store.read(id);
    if (now && !filter.matches(now->values.value(filter.field))) now.reset();
    return now;
  };
  if (plan.anchor) {
    const std::optional<Row> now = visibleNow(plan.anchor->id);
    found.anchorStays = now.has_value();
    found.anchorChanged = now && now->values != plan.anchor->values;
  }
  // The count, and the rows before those read: one count of the view (the
  // store's quickest) and, when the read starts after an anchor and stops
  // short of the end, one count of the side nearer to an end.
  const qint64 read = found.rows.size();
  if (!plan.anchor && found.end) {
    found.count = read;
  } else {
    found.count = store.count(filter);
    if (!plan.anchor) {
      found.position = 0;
    } else if (found.end) {
      found.position = found.count - read;
    } else if (plan.first <= plan.oldCount.value_or(plan.first) / 2) {
      found.position = store.count(filter, Seek{Direction::Backward, found.rows.first().id, 0});
    } else {
      found.position = found.count - read - store.count(filter, Seek{Direction::Forward, found.rows.last().id, 0});
    }
    // Another program's commit between the two counts: the next change
    // notice reads again; meanwhile the view stays within the count.
    found.position = std::clamp<qint64>(found.position, 0, std::max<qint64>(0, found.count - read));
    found.count = std::max(found.count, found.position + read);
  }

  // A current row off what was compared (or past the rows read) is found by its id.
  const qint64 c = plan.current;
  const bool inOld = c >= plan.first && c < plan.first + plan.old.size();
  const bool anchorCurrent = plan.anchor && c == plan.first - 1;
  if (plan.currentId && !among(found.rows, *plan.currentId) && !anchorCurrent && (!inOld || !found.end)) {
    found.currentLookedUp = true;
    if (visibleNow(*plan.currentId))
      found.currentPlace = store.count(filter, Seek{Direction::Backward, *plan.currentId, 0});
  }
  return found;
}

Table::Private::Reread Table::Private::compare(const RereadPlan& plan, RereadFound found) {
  Reread r;
  r.generation = plan.read.generation;
  r.oldCount = plan.oldCount;
  r.plannedCurrent = plan.current;
  r.plannedVisibleFirst = plan.visibleFirst;
  r.plannedVisibleCount = plan.visibleCount;
  r.first = plan.first;
  r.position = found.position;
  r.count = found.count;
  r.anchorStays = found.anchorStays;
  r.anchorChanged = found.anchorChanged;
  const QList<Row>& old = plan.old;

  // Old and new in view order: a new row matching an old one further on
  // means the old ones between are gone; one matching none was inserted,
  // unless the old rows are used up, where the rows after them begin.
  qint64 i = 0;
  qint64 j = 0;
  using Step = Reread::Step;
  while (i < found.rows.size()) {
    qint64 k = j;
    while (k < old.size() && old[k].id != found.rows[i].id) ++k;
    if (k == old.size()) {
      if (j == old.size()) break;
      r.add(Step::Insert, j, i, 1);
      ++i;
      continue;
    }
    if (k > j) r.add(Step::Remove, j, i, k - j);
    r.add(Step::Keep, k, i, 1, old[k].values != found.rows[i].values);
    j = k + 1;
    ++i;
  }
  if (found.end && j < old.size()) {
    r.add(Step::Remove, j, i, old.size() - j);
    j = old.size();
  }
  r.compared = j;
  r.matched = i;

  // The current row's new place: among the rows read, by its id elsewhere,
  // or the place of the row that took its place.
  const qint64 c = plan.current;
  std::optional<qint64> place;
  if (plan.currentId)
    for (qint64 x = 0; x < found.rows.size() && !place; ++x)
      if (found.rows[x].id == *plan.currentId) place = r.position + x;
  if (place) {
  } else if (found.currentLookedUp) {
    place = found.currentPlace;
    r.currentGone = !place;
  } else if (plan.anchor && c == plan.first - 1) {
    place = found.anchorStays ? r.position - 1 : r.position;
    r.currentGone = !found.anchorStays;
  } else if (c >= r.first && c < r.first + r.compared) {
    for (const Step& step : r.steps)
      if (step.kind == Step::Remove && c - r.first >= step.oldIndex && c - r.first < step.oldIndex + step.count)
        place = r.position + step.newIndex;
    r.currentGone = true;
  }
  r.current = std::min(place.value_or(c), r.count - 1);
  if (r.current < 0 && r.count > 0) r.current = 0;

  // A row as it was (values and version) keeps its cached copy; the one
  // just read is freed here, where it was read (freeing it on the window's
  // thread costs more).
  r.kept.assign(found.rows.size(), -1);
  for (const Step& step : r.steps)
    if (step.kind == Step::Keep && !step.changed && old[step.oldIndex].version == found.rows[step.newIndex].version)
      r.kept[step.newIndex] = r.first + step.oldIndex;
  r.found.reserve(qint64(std::count(r.kept.begin(), r.kept.end(), -1)));
  for (qint64 i = 0; i < found.rows.size(); ++i)
    if (r.kept[i] < 0) r.found << std::move(found.rows[i]);
  return r;
}

bool Table::Private::tellReread(Reread r) {
  // A view's handler that throws leaves the view as it now is.
  struct EndRemap {
    std::optional<Remap>& remap;
    ~EndRemap() { remap.reset(); }
  } endRemap{remap};
  // The table's own writes since the plan moved the rows it was made from:
  // a later change of the store reads again.
  if (r.generation != rows.generation()) return true;
  const qint64 previous = current;
  const qint64 s = r.first;
  // The views knew no count: they learn it at the end, as after any reset.
  const qint64 oldCount = r.oldCount.value_or(r.count - r.position - r.matched + s + r.compared);
  if (!rows.refreshed(r.position, std::move(r.found), r.kept, r.count)) return false;
  // View rows from `from` on are told: they stand `by` rows further on now.
  auto told = [&](qint64 from, qint64 by) {
    remap = Remap{from, by};
    const qint64 count = r.count - by;
    qint64 row = previous < from ? previous : r.current - by;
    row = std::min(row, count - 1);
    current = row < 0 && count > 0 ? 0 : row;
  };

  // The rows after those compared came or went at the end.
  const qint64 afterOld = oldCount - s - r.compared;
  const qint64 afterNew = r.count - r.position - r.matched;
  told(s + r.compared, r.position + r.matched - s - r.compared);
  if (afterNew > afterOld)
    Q_EMIT q.rowsInserted(s + r.compared + afterOld, afterNew - afterOld);
  else if (afterNew < afterOld)
    Q_EMIT q.rowsRemoved(s + r.compared + afterNew, afterOld - afterNew);

  using Step = Reread::Step;
  for (auto step = r.steps.rbegin(); step != r.steps.rend(); ++step) {
    const qint64 row = s + step->oldIndex;
    told(row, r.position + step->newIndex - row);
    if (step->kind == Step::Remove)
      Q_EMIT q.rowsRemoved(row, step->count);
    else if (step->kind == Step::Insert)
      Q_EMIT q.rowsInserted(row, step->count);
    else if (step->changed)
      Q_EMIT q.rowChanged(row);
  }

  // The rows before those compared came or went just above them, and above
  // the anchor when it stays: a view keeps the row it shows there.
  remap.reset();
  current = r.current;
  const qint64 above = r.anchorStays ? 1 : 0;
  if (r.position > s)
    Q_EMIT q.rowsInserted(s - above, r.position - s);
  else if (r.position < s)
    Q_EMIT q.rowsRemoved(r.position - above, s - r.position);
  if (r.anchorChanged) Q_EMIT q.rowChanged(r.position - 1);

  if (current < 0) {
    bof = eof = true;
  } else {
    bof = bof && current == 0;
    eof = eof && current == r.count - 1;
  }
  announceCount();
  if (previous != current || r.currentGone) Q_EMIT q.currentChanged(previous, current);
  noteFirstRows();
  return true;
}
}  // namespace dataset

// --- Reading in the background ---------------------------------------------------

namespace dataset {

std::optional<QVariant> Table::cachedValue(qint64 row, int field) const {
  const Private& d = *d_;
  if (!d.active() || field < 0 || field >= int(d.fields.size()) || row < 0) return QVariant();
  if (d.pending && row == d.current) return d.pending->values.value(field);
  if (d.remap) {
    if (row < d.remap->from) return QVariant();  // an old row about to be told
    row += d.remap->by;
  }
  const qint64 position = d.rows.storedPosition(row);
  if (const Row* stored = d.rows.find(position)) return stored->values.value(field);
  const std::optional<qint64> count = d.rows.knownCount();
  if (count && position >= *count) return QVariant();
  return std::nullopt;
}

void Table::requestRows(qint64 first, qint64 last) {
  if (!Active() || last < first) return;
  Private::Background& background = d_->startBackground();
  if (background.requestQueued && background.wanted)
    background.wanted = std::pair(std::min(first, background.wanted->first), std::max(last, background.wanted->second));
  else
    background.wanted = std::pair(first, last);
  d_->queueRowRequest();
}

// Sent from the event loop: the view asking is being shown, and starting the
// background's threads, or counting for a moment here, can wait until it is.
void Table::requestRecordCount() {
  if (!Active() || d_->rows.knownCount()) return;
  Private::Background& background = d_->startBackground();
  background.countWanted = true;
  if (std::exchange(background.countQueued, true)) return;
  QMetaObject::invokeMethod(
      &background.receiver,
      [d = d_.get()] {
        d->background->countQueued = false;
        d->sendCountRequest(d->foregroundTime);
      },
      Qt::QueuedConnection);
}

qint64 Table::recordCountSoFar() const {
  const Private& d = *d_;
  if (!d.active()) return 0;
  if (d.rows.knownCount()) return d.recordCount();
  const qint64 read = d.rows.readEnd() + (d.state == State::Inserting ? 1 : 0);
  return std::max(read, d.current + 1);
}

bool Table::hasBackgroundError() const { return d_->background && d_->background->error; }

bool Table::isRefreshing() const {
  const Private::Background* b = d_->background.get();
  return d_->rereadQueued || (b && (b->rereading || b->rereadAgain));
}

Table::Private::Background& Table::Private::startBackground() {
  if (!background) {
    // Another connection to the same store, made on the worker's thread,
    // where connecting may take its time: the store's own shortcut, else
    // the opener.
    StoreWorker::Opener open = store->reopener();
    if (!open) open = [opener = opener, alias = databaseName, table = tableName] { return opener(alias, table); };
    background = std::make_unique<Background>(open);
  }
  return *background;
}

namespace {

// Has a new connection's server look the table up once, which its first
// query on the table would otherwise wait for: on a fresh backend that
// look-up took longer than counting 10,000 rows.
std::function<void()> lookUpTable(dbengine::TableStore& store) {
  store.fetch(FieldFilter{}, Seek{}, 1);
  return {};
}

}  // namespace

// A server's counter connects while the window's own connection starts
// watching and reads the first rows, so that the count the grid asks for
// next starts at once instead of after a connection's round trips. A file's counter opens at the first
// count: opening an SQLite file beside the window's first reads slowed them
// by a third, the threads waiting on each other in SQLite's locks. A
// failure here is met again, and told, at the first count.
void Table::Private::connectCounter() {
  if (store->filteredRead() != dbengine::TableStore::FilteredRead::RoundTrip) return;
  startBackground().counter.postIfIdle(Background::CountLane, lookUpTable);
}

// Where a search's first rows come from the background, the reader connects
// once the first rows are in: those rows would otherwise wait for the
// connection and the look-up. From the event loop, after the window's first
// paint. Opening fails again, and says so, at the first read.
void Table::Private::connectReader() {
  if (rows.knownCount() || store->filteredRead() == dbengine::TableStore::FilteredRead::Index) return;
  QMetaObject::invokeMethod(
      &startBackground().receiver, [this] { background->reader.postIfIdle(Background::RowsLane, lookUpTable); },
      Qt::QueuedConnection);
}

void Table::Private::stopBackground() { background.reset(); }

void Table::Private::pauseBackground() {
  if (!background) return;
  background->reader.cancel();
  background->counter.cancel();
  background->reading.reset();
  background->counting.reset();
  // A re-read cancelled is sent again on resuming.
  if (background->rereading) {
    background->rereading.reset();
    background->rereadAgain = true;
  }
}

void Table::Private::resumeBackground() {
  if (!background || !active()) return;
  if (background->rereadAgain && !background->rereading) {
    background->rereadAgain = false;
    queueReread();
  }
  if (background->wanted) queueRowRequest();
  sendCountRequest();
  // A write outdates the store's marks; a view whose count is known
  // already has them taken again, for the jumps to come.
  sendMarkedCount();
}

// Marks serve jumps into a view of many windows; a small one does without.
void Table::Private::sendMarkedCount() {
  if (!background || !active()) return;  // a view told of the count closed the table
  Background& b = *background;
  const std::optional<qint64> count = rows.knownCount();
  if (!store->takesMarks() || !count || *count <= 4 * Background::kMarkEvery || b.error) return;
  b.reader.post(
      Background::CountLane,
      [filter = rows.filter()](dbengine::TableStore& store) -> std::function<void()> {
        store.countMarked(filter, Background::kMarkEvery);
        return {};
      },
      [](std::exception_ptr) {}, true);  // costs speed at worst; the reads report their own failures
}

void Table::Private::dropBackgroundRequests() {
  if (!background) return;
  pauseBackground();
  background->wanted.reset();
  background->countWanted = false;
  dropReread();
}

void Table::Private::raiseBackgroundError() {
  if (!background || !background->error) return;
  const std::exception_ptr error = std::exchange(background->error, nullptr);
  ++background->epoch;
  resumeBackground();
  std::rethrow_exception(error);
}

void Table::Private::keepBackgroundError(std::exception_ptr error, quint64 epoch) {
  if (!background || epoch != background->epoch) return;
  background->reading.reset();
  background->counting.reset();
  if (!background->error) background->error = std::move(error);
}

void Table::Private::awaitBackgroundCount() const {
  if (rows.knownCount() || !background || background->counting != rows.generation()) return;
  Background& b = *background;
  b.counter.waitIdle(Background::CountLane);
  const std::lock_guard lock(b.counted.mutex);
  if (b.counted.value && b.counted.value->generation == rows.generation() && b.counted.value->writes == writes)
    rows.setCount(b.counted.value->count);
}

// Requests of one pass of the event loop (a grid painting its rows, cell by
// cell) go as one.
void Table::Private::queueRowRequest() {
  if (background->requestQueued) return;
  background->requestQueued = true;
  QMetaObject::invokeMethod(
      &background->receiver, [this] { sendRowRequest(); }, Qt::QueuedConnection);
}

qint64 Table::Private::viewRowOf(qint64 stored) const {
  return state == State::Inserting && stored >= current ? stored + 1 : stored;
}

namespace {

// Whether `read` brings in every stored position of `first`..`last`.
bool covers(const StoredRows::Read& read, qint64 first, qint64 last) {
  if (read.seek.direction == Direction::Forward) return read.position <= first && last < read.position + read.limit;
  return read.position >= last && first > read.position - read.limit;
}

}  // namespace

void Table::Private::sendRowRequest() {
  Background& b = *background;
  b.requestQueued = false;
  if (!active() || b.error || !b.wanted) return;
  // The stored positions of the wanted rows not read yet.
  qint64 end = b.wanted->second + 1;
  if (rows.knownCount()) end = std::min(end, recordCount());
  std::optional<qint64> from, to;
  for (qint64 row = std::max<qint64>(b.wanted->first, 0); row < end; ++row) {
    if (pending && row == current) continue;
    const qint64 position = rows.storedPosition(row);
    if (rows.find(position)) continue;
    if (!from) from = position;
    to = position;
  }
  if (!from) {
    b.wanted.reset();
    return;
  }
  if (b.reading && b.reading->generation == rows.generation() && covers(*b.reading, *from, *to)) return;
  std::optional<StoredRows::Read> read = rows.needed(*from);
  if (read && !covers(*read, *from, *to)) {
    const std::optional<StoredRows::Read> fromEnd = rows.needed(*to);
    if (fromEnd && covers(*fromEnd, *from, *to)) read = fromEnd;
  }
  if (!read) return;
  // The read under way that starts there brings the first of these rows;
  // the rest are asked for when it is back. Sent again, it would start over.
  if (b.reading && b.reading->generation == rows.generation() && b.reading->position == read->position &&
      b.reading->seek.direction == read->seek.direction)
    return;
  const quint64 writesThen = writes;
  const bool inParts = read->seek.direction == Direction::Forward && read->position < rows.windowRows() &&
                       rows.filter().active() && store->filteredRead() == dbengine::TableStore::FilteredRead::Scan;
  if (inParts && read->seek.skip == 0 && foregroundTime.count() > 0) {
    read = readForAMoment(*read, writesThen);
    if (!read) return;
  }
  b.reading = read;
  const qint64 readSoFar = rows.readEnd();
  b.reader.post(
      Background::RowsLane,
      [this, read = *read, writesThen, inParts, readSoFar,
       worker = &b.reader](dbengine::TableStore& store) -> std::function<void()> {
        const auto handOver = [&](const StoredRows::Read& part, QList<Row> found) {
          worker->deliver([this, part, writesThen, found = std::move(found)]() mutable {
            partArrived(part, writesThen, std::move(found));
          });
        };
        std::pair<StoredRows::Read, QList<Row>> last =
            inParts ? readInParts(store, read, readSoFar, handOver)
                    : std::pair(read, store.fetch(read.filter, read.seek, read.limit));
        return [this, last = std::move(last), writesThen]() mutable {
          rowsArrived(last.first, writesThen, std::move(last.second));
        };
      },
      [this, epoch = b.epoch](std::exception_ptr error) { keepBackgroundError(error, epoch); }, true);
}

// The first rows of a view that a scan filters are read on this thread for
// a moment first (foregroundTime): a small file is read whole in less time
// than handing the read to the reader and its rows back would take. Returns
// what is left for the reader, with the rows found so far taken.
std::optional<StoredRows::Read> Table::Private::readForAMoment(const StoredRows::Read& read, quint64 writesThen) {
  QList<Row> found;
  dbengine::PassSoFar pass;
  try {
    pass = store->visitRowsWithin(
        read.filter, read.seek,
        [&](Row row) {
          found.append(std::move(row));
          return found.size() < read.limit;
        },
        foregroundTime);
  } catch (...) {
    keepBackgroundError(std::current_exception(), background->epoch);
    return std::nullopt;
  }
  if (pass.whole) {
    rowsArrived(read, writesThen, std::move(found));
    return std::nullopt;
  }
  StoredRows::Read rest = read;
  rest.position += found.size();
  rest.limit -= int(found.size());
  rest.seek = Seek{Direction::Forward, pass.resumeFrom, 0};
  if (!found.isEmpty()) {
    StoredRows::Read part = read;
    part.limit = int(found.size());
    takeRows(part, writesThen, std::move(found));
  }
  return rest;
}

// A scan shows its first rows as it finds them. One pass over the table
// hands them over in parts, each as long as what is read so far, and goes
// on without waiting for the window's thread: a part that waited for the
// next request, or a fetch per part, would start the scan again, a block at
// a time. Returns the last part and its rows.
std::pair<StoredRows::Read, QList<Row>> Table::Private::readInParts(
    dbengine::TableStore& store, const StoredRows::Read& read, qint64 readSoFar,
    const std::function<void(const StoredRows::Read&, QList<Row>)>& handOver) {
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
    handOver(part, std::exchange(found, {}));
    part = next;
    sizePart();
    return true;
  });
  return {part, std::move(found)};
}

void Table::Private::rowsArrived(const StoredRows::Read& read, quint64 writesThen, QList<Row> found) {
  Background& b = *background;
  b.reading.reset();
  if (!active()) return;
  takeRows(read, writesThen, std::move(found));
  // What is still missing of the rows wanted, if anything.
  if (b.wanted) queueRowRequest();
  if (b.countWanted) sendCountRequest();  // one may have waited for these rows
}

// The read under way now goes on after these rows: a request for them, or
// for the rows after them, waits for it.
void Table::Private::partArrived(const StoredRows::Read& part, quint64 writesThen, QList<Row> found) {
  Background& b = *background;
  if (!active()) return;
  if (b.reading && b.reading->generation == part.generation && b.reading->position == part.position &&
      !found.isEmpty()) {
    b.reading->position += found.size();
    b.reading->limit -= int(found.size());
    b.reading->seek = Seek{Direction::Forward, found.back().id, 0};
  }
  takeRows(part, writesThen, std::move(found));
}

void Table::Private::takeRows(const StoredRows::Read& read, quint64 writesThen, QList<Row> found) {
  Background& b = *background;
  if (read.generation == rows.generation() && writesThen == writes) {
    const qint64 n = found.size();
    const bool countKnown = rows.knownCount().has_value();
    rows.apply(read, std::move(found));
    noteFirstRows();  // an empty view first
    if (n > 0) {
      const bool forward = read.seek.direction == Direction::Forward;
      const qint64 first = viewRowOf(forward ? read.position : read.position - n + 1);
      const qint64 last = viewRowOf(forward ? read.position + n - 1 : read.position);
      Q_EMIT q.rowsRead(first, last - first + 1);
    }
    // A short read tells a small view's count. The counts under way are
    // left to end (cheap for a small view) and ignored: cancelling one would
    // also drop a re-read on the counter, and a server's cancel may land in
    // the next query.
    if (!countKnown && rows.knownCount()) {
      b.counting.reset();
      announceCount();
    }
  }
}

// A store that scans to filter passes over the same records for a view's
// first rows and for its count. An exact name is mostly rare: the read of
// the first rows then passes over the whole table, and a count beside it
// would pass over it again and slow it down (at 100,000 .dbf records the
// search took 3.6-4.1 ms that way, 2.8-3.4 ms without). So the count of an
// exact search waits while the first window of rows is being read, and
// then counts only the rows after those read; a read that reached the end
// has told the count already. A prefix mostly finds its first window soon,
// and its count goes beside the read, which leaves it early.
bool Table::Private::countWaitsForFirstRows() const {
  const Background& b = *background;
  if (!scansToFilter() || rows.filter().prefix) return false;
  if (rows.readEnd() >= rows.windowRows()) return false;
  return b.requestQueued || (b.reading && b.reading->generation == rows.generation());
}

void Table::Private::sendCountRequest(std::chrono::microseconds atOnce) {
  Background& b = *background;
  if (!active() || b.error || !b.countWanted || rows.knownCount()) return;
  if (b.counting == rows.generation() || countWaitsForFirstRows()) return;
  // What is counted already; the background counts the rest. A filtered
  // view's rows up to the last one read are known. An unfiltered view is
  // counted here first, for a moment; not a filtered one, whose first rows
  // are being read beside it.
  PassSoFar part;
  if (scansToFilter()) {
    if (const std::optional<RowCache::Entry> last = rows.lastRead()) part = {last->position + 1, false, last->row->id};
  } else if (atOnce.count() > 0 && !rows.filter().active()) {
    try {
      part = store->countWithin(FieldFilter{}, Seek{}, atOnce);
    } catch (...) {
      keepBackgroundError(std::current_exception(), b.epoch);
      return;
    }
    if (part.whole) {
      settleCount(part.rows);
      // The counter opens after all, for the counts to come (a search's).
      b.counter.postIfIdle(Background::CountLane, lookUpTable);
      return;
    }
  }
  b.counting = rows.generation();
  const quint64 generation = rows.generation();
  const quint64 writesThen = writes;
  const auto count = [this, filter = rows.filter(), generation, writesThen, part = std::move(part),
                      slot = &b.counted](dbengine::TableStore& store) -> std::function<void()> {
    const qint64 counted = part.rows + store.count(filter, Seek{Direction::Forward, part.resumeFrom, 0});
    {
      const std::lock_guard lock(slot->mutex);
      slot->value = Background::Counted{generation, writesThen, counted};
    }
    return [this, generation, writesThen, counted] { countArrived(generation, writesThen, counted); };
  };
  const auto failed = [this, epoch = b.epoch](std::exception_ptr error) { keepBackgroundError(error, epoch); };
  b.counter.post(Background::CountLane, count, failed, true);
}

void Table::Private::countArrived(quint64 generation, quint64 writesThen, qint64 counted) {
  Background& b = *background;
  // A count for an older view: the one for this view is on its way.
  if (b.counting != generation) return;
  b.counting.reset();
  if (!active() || rows.knownCount()) return;
  if (generation != rows.generation() || writesThen != writes) {
    sendCountRequest();  // the rows moved meanwhile: count them again
    return;
  }
  settleCount(counted);
}

void Table::Private::settleCount(qint64 counted) {
  Background& b = *background;
  rows.setCount(counted);
  b.countWanted = false;
  noteFirstRows();
  announceCount();
  sendMarkedCount();
}

}  // namespace dataset
