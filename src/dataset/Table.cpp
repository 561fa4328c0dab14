#include "dataset/Table.h"

#include "dataset/DatasetError.h"
#include "dataset/TablePrivate.h"
#include "dbengine/ChangeWatcher.h"

#include <QList>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace dataset {

using dbengine::Direction;
using dbengine::FieldFilter;
using dbengine::Row;
using dbengine::Seek;

namespace {

const QString kEmptyDataset = QStringLiteral("Cannot perform this operation on an empty dataset");
const QString kNotPending = QStringLiteral("Dataset not in edit or insert mode");
const QString kOpen = QStringLiteral("Cannot perform this operation on an open dataset");
// How long what waits for a busy store waits before it looks again.
constexpr std::chrono::milliseconds kBusyPause{10};

}  // namespace

Table::Table(QObject* parent) : QObject(parent), d_(std::make_unique<Private>(*this)) {}

// The background readers stop first; a pending row goes with the members,
// never posted.
Table::~Table() { d_->stopBackground(); }

void Table::Private::requireActive() const {
  if (!active()) fail(owner(), QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void Table::Private::begin(Opening opening) {
  if (opening.active) requireActive();
  // Something the event loop runs while an operation waits for the store
  // (a timer's, a window system's event) starts no other.
  if (storeBusy()) fail(owner(), QStringLiteral("The table is still busy with the last operation"));
  if (writeFailed) writeFailed = reopenMoved() == Moved::NotYet;
  raiseBackgroundError();
  if (opening.settle) settleFirstRows();
  if (opening.complete) completePending();
}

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

void Table::Private::openStore() {
  // The engine (the default opener) reads its configuration now, so an edit
  // of it counts at the next open.
  store = std::make_unique<ThreadedStore>(
      [opener = opener, alias = databaseName, table = tableName] { return openWaitingForRoom(opener, alias, table); });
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

// The store's file was removed or replaced under the table (a backup
// restored over it, a share mounted again), and a write said so, asking
// for the table to be opened again: once it opens at its place with the
// same fields, the table goes on with that one, as if the user had closed
// and opened it, and what its views show is read again. A row pending
// stays pending, for its next post to store it there. Never before a
// write was refused: the user is told first, and nothing is written into
// a file put in place of the one read without a word.
Table::Private::Moved Table::Private::reopenMoved() {
  if (!active() || !store->movedAway()) return Moved::No;
  std::unique_ptr<ThreadedStore> fresh;
  try {
    fresh = std::make_unique<ThreadedStore>(
        [opener = opener, alias = databaseName, table = tableName] { return opener(alias, table); });
  } catch (const std::exception&) {
    return Moved::NotYet;  // not back: the next notice or operation tries again
  }
  const QList<dbengine::FieldDesc>& now = fresh->fields();
  const QList<dbengine::FieldDesc>& was = store->fields();
  const bool sameFields = std::equal(now.begin(), now.end(), was.begin(), was.end(),
                                     [](const dbengine::FieldDesc& a, const dbengine::FieldDesc& b) {
                                       return a.name.compare(b.name, Qt::CaseInsensitive) == 0;
                                     });
  if (!sameFields) return Moved::NotYet;
  stopBackground();
  delete watcher.data();  // before the store it reads through
  store = std::move(fresh);
  connectCounter();
  watchStore();
  connectReader();
  if (pending) {
    // Shown once the row is posted or dropped, by the re-read that then
    // tells the views what the file put back holds.
    stale = true;
  } else {
    try {
      reread();
    } catch (...) {
      queueReread();
    }
  }
  return Moved::Reopened;
}

void Table::Private::closeStore() {
  stopBackground();
  delete watcher.data();  // before the store it reads through
  pending.reset();
  pendingSerial = 0;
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
  d_->pending->setValue(field, value);
  Q_EMIT rowChanged(d_->current);
}

// --- The view ------------------------------------------------------------------

void Table::Private::resetView(const FieldFilter& filter) {
  if (policy().readsFirstRowsInBackground(filter)) {
    resetViewUnread(filter);
    return;
  }
  // Taken before the rows are read: a renumbering after it shows at the
  // next re-read.
  QVariant numbering = store->numbering();
  QList<Row> first = store->fetch(filter, Seek{}, rows.windowRows());
  const bool empty = first.isEmpty();
  rows.reset(filter, std::move(first));
  rows.setNumbering(std::move(numbering));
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
  QVariant numbering = store->numbering();
  rows.reset(filter);
  rows.setNumbering(std::move(numbering));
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
  d_->foreground = std::max(time, std::chrono::microseconds::zero());
}

std::chrono::microseconds Table::foregroundTime() const { return d_->foreground; }

int Table::windowRows() const { return d_->rows.windowRows(); }

QVariant Table::Private::value(qint64 row, int field) const {
  if (!active() || field < 0 || field >= int(fields.size()) || row < 0) return {};
  if (pending && row == current) return pending->value(field);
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
  d_->begin({});
  d_->goTo(0);
  d_->bof = true;
}

void Table::last() {
  d_->begin({});
  d_->goTo(d_->storedCount() - 1);
  d_->eof = true;
}

// Moving completes the pending row itself (see moveTo()).
void Table::moveBy(qint64 distance) {
  d_->begin({.complete = false});
  d_->moveTo(d_->current + distance);
}

void Table::setCurrentRow(qint64 position) {
  d_->begin({.complete = false});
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

// Closed or open: a closed table has nothing pending.
void Table::completePending() { d_->begin({.active = false, .settle = false}); }

void Table::Private::completePending() {
  if (!pending) return;
  if (pending->isModified())
    post();
  else
    cancel();
}

void Table::edit() {
  d_->begin({.complete = false});
  d_->edit();
}

void Table::Private::edit() {
  if (pending) return;
  const Row* row = storedRow(current);
  if (!row) fail(owner(), kEmptyDataset);
  pending = PendingRow::editing(*row, int(fields.size()));
  pendingSerial = ++rowsBegun;
  state = State::Editing;
  Q_EMIT q.stateChanged(state);
}

void Table::Insert() {
  d_->begin({});
  d_->beginNew(std::max<qint64>(d_->current, 0));
}

void Table::append() {
  d_->begin({});
  d_->beginNew(d_->storedCount());
}

void Table::Private::beginNew(qint64 position) {
  const qint64 previous = current;
  pending = PendingRow::inserting(int(fields.size()));
  pendingSerial = ++rowsBegun;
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
  d_->begin({.settle = false, .complete = false});
  d_->post();
}

void Table::Private::post() {
  if (!pending) fail(owner(), kNotPending);
  ++writes;
  pauseBackground();
  const auto resume = qScopeGuard([this] { resumeBackground(); });
  try {
    if (state == State::Inserting)
      postNew();
    else
      postEdit();
  } catch (const dbengine::EngineError&) {
    writeFailed = true;  // the file may have gone: the next operation looks
    throw;
  }
}

// The stored row leaves the place where it was begun for its place in
// natural order. That place is found by counting the visible rows after it,
// which is cheap because new rows go last; the view is not read again.
void Table::Private::postNew() {
  const Row row = store->insert(pending->values(), pending->assigned());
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
  const Row row = store->update(pending->original(), pending->values(), pending->assigned());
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
  d_->begin({.settle = false, .complete = false});
  d_->cancel();
}

void Table::Private::cancel() {
  if (!pending) return;
  if (state == State::Inserting) {
    dropNew();
    return;
  }
  const bool changed = pending->isModified();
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
  pendingSerial = 0;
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
  d_->begin({.complete = false});
  d_->remove();
}

void Table::Private::remove() {
  if (state == State::Inserting) {
    dropNew();
    return;
  }
  const Row* stored = storedRow(current);
  if (!stored) fail(owner(), kEmptyDataset);
  const Row original = pending ? pending->original() : *stored;
  ++writes;
  pauseBackground();
  const auto resume = qScopeGuard([this] { resumeBackground(); });
  try {
    store->remove(original);
  } catch (const dbengine::EngineError&) {
    writeFailed = true;
    throw;
  }
  const bool wasEditing = pending.has_value();
  endPending();
  removeFromView(current, true);
  if (wasEditing) Q_EMIT q.stateChanged(state);
  Q_EMIT q.rowDeleted(original);
}

void Table::restore(const dbengine::Row& row) {
  d_->begin({});
  d_->restore(row);
}

// The store holds the row again, maybe in its old place: the rows shown are
// read again as after any change, and the row becomes current, found by
// counting the visible rows after it.
void Table::Private::restore(const Row& removed) {
  ++writes;
  pauseBackground();
  const auto resume = qScopeGuard([this] { resumeBackground(); });
  Row row;
  try {
    row = store->restore(removed);
  } catch (const dbengine::EngineError&) {
    writeFailed = true;
    throw;
  }
  // The row is stored again, whatever follows: a store that fails while it
  // is shown leaves the view as it was, and the re-read tries again later
  // (a caller must not restore it twice).
  try {
    reread();
    const FieldFilter& filter = rows.filter();
    if (!filter.matches(row.values.value(filter.field))) return;
    const qint64 total = store->count(filter);
    goTo(total - 1 - store->count(filter, Seek{Direction::Forward, row.id, 0}));
  } catch (...) {
    queueReread();
  }
}

bool Table::isModified() const { return d_->pending && d_->pending->isModified(); }

quint64 Table::pendingSerial() const { return d_->pendingSerial; }

void Table::refresh() {
  d_->begin({});
  d_->reread();
}

void Table::setVisibleRows(qint64 first, int count) {
  d_->visibleFirst = std::max<qint64>(first, 0);
  d_->visibleCount = std::max(count, 0);
}

// --- Re-reading what is shown ------------------------------------------------
//
// The views are told from the last row up, so that at every signal the rows
// from the one signalled on are the new ones, each `remap->by` rows further
// on in the new view, and the rows before it the old ones: a view reading
// the rows signalled reads them as they are now, and every position it is
// given is valid for recordCount() at that moment.

void Table::storeChanged() { d_->storeChanged(); }

// The re-read runs in the background, one at a time: a notice that comes
// while one is under way sends the next when it is back.
void Table::Private::storeChanged() {
  if (!active()) return;
  // A notice while an operation waits for the store is taken once it is
  // done, from the view that operation leaves.
  if (storeBusy()) {
    if (!std::exchange(changeDeferred, true))
      whenNotBusy([this] {
        changeDeferred = false;
        storeChanged();
      });
    return;
  }
  // A write refused because the file moved away asks for the table to be
  // opened again: the file may be back now.
  if (writeFailed) {
    const Moved moved = reopenMoved();
    writeFailed = moved == Moved::NotYet;
    if (moved == Moved::Reopened) return;
  }
  if (pending) {
    stale = true;
    return;
  }
  stale = false;
  BackgroundReads& b = startBackground();
  if (b.deferReread()) return;
  b.sendReread(planReread(rows, place(), stamp()));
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

// The same on this thread, at once (refresh, a search asked for again).
void Table::Private::reread() {
  stale = false;
  const RereadPlan plan = planReread(rows, place(), stamp());
  // The store's reads, before anything changes: a failing store leaves all as it was.
  Reread found = dataset::reread(*store, plan);
  if (background) background->dropReread();
  if (!tellReread(std::move(found))) queueReread();
}

void Table::Private::whenNotBusy(std::function<void()> later) {
  if (!storeBusy()) {
    later();
    return;
  }
  QTimer::singleShot(kBusyPause, &q, [this, later = std::move(later)]() mutable { whenNotBusy(std::move(later)); });
}

// Told only when nothing moved since the plan: no write of ours, no pending
// row, the same view, current row, rows shown and count. Else it is planned
// again. While an operation waits for the store, the views learn of it after.
void Table::Private::rereadArrived(Reread reread, bool again) {
  if (storeBusy()) {
    auto r = std::make_shared<Reread>(std::move(reread));
    whenNotBusy([this, r, again] { rereadArrived(std::move(*r), again); });
    return;
  }
  if (pending || reread.stamp != stamp() || reread.planned != place() || reread.oldCount != rows.knownCount()) {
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
void Table::Private::rereadFailed(bool again) {
  stale = true;
  if (again) storeChanged();
}

bool Table::Private::tellReread(Reread r) {
  // A view's handler that throws leaves the view as it now is.
  struct EndRemap {
    std::optional<Remap>& remap;
    ~EndRemap() { remap.reset(); }
  } endRemap{remap};
  // The table's own writes since the plan moved the rows it was made from:
  // a later change of the store reads again.
  if (r.stamp.generation != rows.generation()) return true;
  const qint64 previous = current;
  const qint64 s = r.first;
  const RowDiff& diff = r.diff;
  // The views knew no count: they learn it at the end, as after any reset.
  const qint64 oldCount = r.oldCount.value_or(r.count - r.position - diff.matched + s + diff.compared);
  if (!rows.refreshed(r.position, std::move(r.found), r.kept, r.count, std::move(r.numbering))) return false;
  // View rows from `from` on are told: they stand `by` rows further on now.
  auto told = [&](qint64 from, qint64 by) {
    remap = Remap{from, by};
    const qint64 count = r.count - by;
    qint64 row = previous < from ? previous : r.current - by;
    row = std::min(row, count - 1);
    current = row < 0 && count > 0 ? 0 : row;
  };

  // The rows after those compared came or went at the end.
  const qint64 afterOld = oldCount - s - diff.compared;
  const qint64 afterNew = r.count - r.position - diff.matched;
  told(s + diff.compared, r.position + diff.matched - s - diff.compared);
  if (afterNew > afterOld)
    Q_EMIT q.rowsInserted(s + diff.compared + afterOld, afterNew - afterOld);
  else if (afterNew < afterOld)
    Q_EMIT q.rowsRemoved(s + diff.compared + afterNew, afterOld - afterNew);

  for (auto step = diff.steps.rbegin(); step != diff.steps.rend(); ++step) {
    const qint64 row = s + step->oldIndex;
    told(row, r.position + step->newIndex - row);
    if (step->kind == RowStep::Remove)
      Q_EMIT q.rowsRemoved(row, step->count);
    else if (step->kind == RowStep::Insert)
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

// --- Reading in the background ---------------------------------------------------

std::optional<QVariant> Table::cachedValue(qint64 row, int field) const {
  const Private& d = *d_;
  if (!d.active() || field < 0 || field >= int(d.fields.size()) || row < 0) return QVariant();
  if (d.pending && row == d.current) return d.pending->value(field);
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
  d_->startBackground().requestRows(first, last);
}

void Table::requestRecordCount() {
  if (!Active() || d_->rows.knownCount()) return;
  d_->startBackground().requestCount();
}

qint64 Table::recordCountSoFar() const {
  const Private& d = *d_;
  if (!d.active()) return 0;
  if (d.rows.knownCount()) return d.recordCount();
  const qint64 read = d.rows.readEnd() + (d.state == State::Inserting ? 1 : 0);
  return std::max(read, d.current + 1);
}

bool Table::hasBackgroundError() const { return d_->background && d_->background->hasError(); }

bool Table::isRefreshing() const { return d_->rereadQueued || (d_->background && d_->background->rereadUnderWay()); }

BackgroundReads& Table::Private::startBackground() {
  if (!background) {
    // Another connection to the same store, made on the worker's thread,
    // where connecting may take its time: the store's own shortcut, else
    // the opener.
    StoreWorker::Opener open = store->reopener();
    if (!open) open = [opener = opener, alias = databaseName, table = tableName] { return opener(alias, table); };
    background = std::make_unique<BackgroundReads>(open, *store, rows, *this);
  }
  return *background;
}

void Table::Private::connectCounter() {
  if (policy().connectsCounterAtOpen()) startBackground().connectCounter();
}

void Table::Private::connectReader() {
  if (policy().connectsReaderAtOpen(rows.knownCount().has_value(), rows.filter().active()))
    startBackground().connectReader();
}

void Table::Private::raiseBackgroundError() {
  if (!background) return;
  if (const std::exception_ptr error = background->takeError()) std::rethrow_exception(error);
}

void Table::Private::rowsTaken(const StoredRows::Read& read, qint64 n) {
  noteFirstRows();  // an empty view first
  if (n == 0) return;
  const bool forward = read.seek.direction == Direction::Forward;
  const qint64 first = viewRowOf(forward ? read.position : read.position - n + 1);
  const qint64 last = viewRowOf(forward ? read.position + n - 1 : read.position);
  Q_EMIT q.rowsRead(first, last - first + 1);
}

void Table::Private::countKnown() {
  noteFirstRows();
  announceCount();
}

}  // namespace dataset
