#include "dataset/Table.h"

#include "dataset/DatasetError.h"
#include "dataset/FilterExpression.h"
#include "dataset/StoredRows.h"

#include <QBitArray>
#include <QList>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace dataset {

using dbengine::Direction;
using dbengine::FieldFilter;
using dbengine::Row;
using dbengine::Seek;

namespace {

const QString kEmptyDataset = QStringLiteral("Cannot perform this operation on an empty dataset");
const QString kNotPending = QStringLiteral("Dataset not in edit or insert mode");
const QString kOpen = QStringLiteral("Cannot perform this operation on an open dataset");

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
  // Read by the const getters as they are asked: a cache of the store.
  mutable StoredRows rows;
  std::optional<qint64> announcedCount;  // the count last signalled
  std::optional<Pending> pending;
  qint64 current = -1;
  bool bof = true;
  bool eof = true;
  bool modified = false;

  bool active() const { return state != State::Closed; }
  QString owner() const { return q.objectName(); }
  void requireActive() const;
  void openStore();
  void closeStore();
  FieldFilter resolveFilter(const FilterExpression& expression);
  Field* findField(const QString& name) const;
  Field& fieldByName(const QString& name) const;

  // The view from its first row, under `filter`; nothing changes when the
  // store fails.
  void resetView(const FieldFilter& filter);
  void announceCount();
  qint64 recordCount() const { return active() ? rows.viewCount(*store) : 0; }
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
  void refresh();
};

Table::Table(QObject* parent) : QObject(parent), d_(std::make_unique<Private>(*this)) {}

// Members go in order; a pending row goes with them, never posted.
Table::~Table() = default;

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
  const QList<dbengine::FieldDesc>& descs = store->fields();
  for (int i = 0; i < descs.size(); ++i)
    fields.push_back(std::make_unique<Field>(q, i, descs[i].name, descs[i].width));
  try {
    const FieldFilter initial = filtered ? resolveFilter(filter) : FieldFilter{};
    state = State::Browsing;
    resetView(initial);
  } catch (...) {
    state = State::Closed;
    fields.clear();
    store.reset();
    throw;
  }
  Q_EMIT q.stateChanged(state);
}

void Table::Private::closeStore() {
  pending.reset();
  modified = false;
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
  QList<Row> first = store->fetch(filter, Seek{}, rows.windowRows());
  const bool empty = first.isEmpty();
  rows.reset(filter, std::move(first));
  const qint64 previous = current;
  current = empty ? -1 : 0;
  bof = true;
  eof = empty;
  Q_EMIT q.viewReset();
  announceCount();
  Q_EMIT q.currentChanged(previous, current);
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

qint64 Table::recordCount() const { return d_->recordCount(); }

bool Table::isRecordCountKnown() const { return !Active() || d_->rows.knownCount().has_value(); }

bool Table::isEmpty() const { return d_->current < 0; }

qint64 Table::currentRow() const { return d_->current; }

bool Table::atStart() const { return d_->bof; }

bool Table::atEnd() const { return d_->eof; }

void Table::setWindowRows(int rows) { d_->rows.setWindowRows(rows); }

int Table::windowRows() const { return d_->rows.windowRows(); }

QVariant Table::Private::value(qint64 row, int field) const {
  if (!active() || field < 0 || field >= int(fields.size()) || row < 0) return {};
  if (pending && row == current) return pending->values.value(field);
  const Row* stored = storedRow(rows.storedPosition(row));
  return stored ? stored->values.value(field) : QVariant();
}

QVariant Table::value(qint64 row, int field) { return d_->value(row, field); }

// --- Moving --------------------------------------------------------------------

void Table::first() {
  d_->requireActive();
  d_->completePending();
  d_->goTo(0);
  d_->bof = true;
}

void Table::last() {
  d_->requireActive();
  d_->completePending();
  d_->goTo(d_->rows.count(*d_->store) - 1);
  d_->eof = true;
}

void Table::moveBy(qint64 distance) {
  d_->requireActive();
  d_->moveTo(d_->current + distance);
}

void Table::setCurrentRow(qint64 position) {
  d_->requireActive();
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
    target = rows.count(*store) - 1;
    storedRow(target);
  }
  if (target < 0) bof = eof = true;
  current = target;
  announceCount();
  if (previous != current) Q_EMIT q.currentChanged(previous, current);
}

// --- Editing -------------------------------------------------------------------

void Table::completePending() { d_->completePending(); }

void Table::Private::completePending() {
  if (!pending) return;
  if (modified)
    post();
  else
    cancel();
}

void Table::edit() { d_->edit(); }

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
  d_->completePending();
  d_->beginNew(std::max<qint64>(d_->current, 0));
}

void Table::append() {
  d_->requireActive();
  d_->completePending();
  d_->beginNew(d_->rows.count(*d_->store));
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
  d_->post();
}

void Table::Private::post() {
  if (!pending) fail(owner(), kNotPending);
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

void Table::Delete() { d_->remove(); }

void Table::Private::remove() {
  requireActive();
  if (state == State::Inserting) {
    dropNew();
    return;
  }
  const Row* stored = storedRow(current);
  if (!stored) fail(owner(), kEmptyDataset);
  const Row original = pending ? *pending->original : *stored;
  store->remove(original);
  const bool wasEditing = pending.has_value();
  endPending();
  removeFromView(current, true);
  if (wasEditing) Q_EMIT q.stateChanged(state);
}

bool Table::isModified() const { return d_->modified; }

void Table::refresh() {
  d_->requireActive();
  d_->refresh();
}

void Table::Private::refresh() {
  completePending();
  const qint64 position = current;
  std::optional<dbengine::RowId> id;
  if (const Row* row = storedRow(position)) id = row->id;
  resetView(rows.filter());
  if (position <= 0) return;
  std::optional<qint64> found;
  if (id && storedRow(position)) found = rows.positionOf(*id, position);
  goTo(found.value_or(position));
}

}  // namespace dataset
