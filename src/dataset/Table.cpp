#include "dataset/Table.h"

#include "dataset/DatasetError.h"
#include "dbengine/Engine.h"

#include <algorithm>
#include <array>
#include <utility>

namespace dataset {

using dbengine::Direction;
using dbengine::FieldFilter;
using dbengine::Row;
using dbengine::Seek;

namespace {

// Rows read from the store at a time until a grid says how many it shows,
// and the fewest worth a query. Rows kept in memory either side of the
// latest read: some windows' worth, never fewer than a few hundred, so a
// small window scrolls back without reading again.
constexpr int kDefaultWindow = 50;
constexpr int kMinWindow = 8;
constexpr qint64 kKeptWindows = 10;
constexpr qint64 kKeep = 500;

const QString kEmptyDataset = QStringLiteral("Cannot perform this operation on an empty dataset");

}  // namespace

Table::Table(QObject* parent) : QObject(parent), windowRows_(kDefaultWindow) {}

// Members go in order; a pending row goes with them, never posted.
Table::~Table() = default;

void Table::setWindowRows(int rows) { windowRows_ = std::max(kMinWindow, rows); }

void Table::setDatabaseName(const QString& alias) {
  if (Active()) fail(owner(), QStringLiteral("Cannot perform this operation on an open dataset"));
  databaseName_ = alias;
}

void Table::setTableName(const QString& table) {
  if (Active()) fail(owner(), QStringLiteral("Cannot perform this operation on an open dataset"));
  tableName_ = table;
}

void Table::setActive(bool active) {
  if (active == Active()) return;
  if (active)
    openStore();
  else
    closeStore();
}

void Table::requireActive() const {
  if (!Active()) fail(owner(), QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void Table::openStore() {
  // The engine reads its configuration now, so an edit of it counts at the
  // next open.
  store_ = dbengine::Engine().openTable(databaseName_, tableName_);
  const QList<dbengine::FieldDesc>& descs = store_->fields();
  for (int i = 0; i < descs.size(); ++i)
    fields_.push_back(std::make_unique<Field>(*this, i, descs[i].name, descs[i].width));
  try {
    const FieldFilter filter = filtered_ ? resolveFilter(filter_) : FieldFilter{};
    state_ = Table::State::Browsing;
    resetView(filter);
  } catch (...) {
    state_ = Table::State::Closed;
    fields_.clear();
    store_.reset();
    throw;
  }
  Q_EMIT stateChanged(state_);
}

void Table::closeStore() {
  pending_.reset();
  modified_ = false;
  cache_.clear();
  storedCount_.reset();
  announcedCount_.reset();
  fields_.clear();
  store_.reset();
  storeFilter_ = {};
  const qint64 previous = current_;
  current_ = -1;
  bof_ = eof_ = true;
  state_ = Table::State::Closed;
  Q_EMIT viewReset();
  if (previous != current_) Q_EMIT currentChanged(previous, current_);
  Q_EMIT stateChanged(state_);
}

FieldFilter Table::resolveFilter(const FilterExpression& expression) {
  if (expression.empty()) return {};
  return toFieldFilter(expression, FieldByName(expression.field).index());
}

// --- Filtering -------------------------------------------------------------

void Table::setFilter(const QString& expression) {
  if (Active()) completePending();
  if (expression != filterText_) {
    const FilterExpression compiled = compileFilter(expression, owner());
    if (Active()) {
      // An unknown field fails now, not later when filtering is switched on.
      const FieldFilter filter = resolveFilter(compiled);
      if (filtered_) resetView(filter);
    }
    filterText_ = expression;
    filter_ = compiled;
    return;
  }
  if (Active() && filtered_) first();
}

void Table::setFiltered(bool filtered) {
  if (!Active()) {
    filtered_ = filtered;
    return;
  }
  completePending();
  if (filtered == filtered_) {
    first();
    return;
  }
  resetView(filtered ? resolveFilter(filter_) : FieldFilter{});
  filtered_ = filtered;
}

// --- Fields ------------------------------------------------------------------

Field* Table::findField(const QString& name) {
  for (const auto& field : fields_)
    if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0) return field.get();
  return nullptr;
}

Field& Table::FieldByName(const QString& name) {
  if (Field* field = findField(name)) return *field;
  fail(owner(), QStringLiteral("Field '%1' not found").arg(name));
}

QVariant Table::currentValue(int field) {
  if (current_ < 0) return {};
  return value(current_, field);
}

void Table::setPendingValue(int field, const QVariant& value) {
  if (!pending_) fail(owner(), QStringLiteral("Dataset not in edit or insert mode"));
  pending_->values[field] = value;
  pending_->assigned.setBit(field);
  modified_ = true;
  Q_EMIT rowChanged(current_);
}

// --- The view ------------------------------------------------------------------

void Table::resetView(const FieldFilter& filter) {
  QList<Row> rows = store_->fetch(filter, Seek{}, windowRows_);
  storeFilter_ = filter;
  cache_.clear();
  for (qint64 i = 0; i < rows.size(); ++i) cache_.put(i, std::move(rows[i]));
  storedCount_.reset();
  if (rows.size() < windowRows_) storedCount_ = rows.size();
  const qint64 previous = current_;
  current_ = rows.isEmpty() ? -1 : 0;
  bof_ = true;
  eof_ = rows.isEmpty();
  Q_EMIT viewReset();
  announceCount();
  Q_EMIT currentChanged(previous, current_);
}

// Signals the count when it is known and differs from the one last signalled.
// Getters never signal (a view asking for the count learns it anyway), so
// this runs at the end of the operations only.
void Table::announceCount() {
  if (!Active() || !storedCount_) return;
  const qint64 count = recordCount();
  if (announcedCount_ == count) return;
  announcedCount_ = count;
  Q_EMIT recordCountChanged(count);
}

qint64 Table::recordCount() {
  if (!Active()) return 0;
  return storedCount() + (state_ == Table::State::Inserting ? 1 : 0) - (unseenRow_ ? 1 : 0);
}

bool Table::isRecordCountKnown() const { return !Active() || storedCount_.has_value(); }

bool Table::isEmpty() { return current_ < 0; }

qint64 Table::storedPosition(qint64 viewRow) const {
  if (unseenRow_ && viewRow >= *unseenRow_) return viewRow + 1;
  return state_ == Table::State::Inserting && viewRow > current_ ? viewRow - 1 : viewRow;
}

qint64 Table::storedCount() {
  if (!storedCount_) storedCount_ = store_->count(storeFilter_);
  return *storedCount_;
}

const Row* Table::storedRow(qint64 position) {
  if (position < 0 || !store_) return nullptr;
  if (const Row* row = cache_.find(position)) return row;
  if (storedCount_ && position >= *storedCount_) return nullptr;
  readWindowAround(position);
  return cache_.find(position);
}

// Reads a window that begins at `position`, starting from whichever known
// place is nearest: a cached row before or after it, the first row, or the
// last row. The distance is what the store has to pass over, so scrolling
// costs a keyset step and only a jump into the middle of an unread stretch
// pays for skipping rows.
void Table::readWindowAround(qint64 position) {
  struct Plan {
    qint64 distance;
    Seek seek;
  };
  std::vector<Plan> plans;
  plans.push_back({position, Seek{Direction::Forward, std::nullopt, position}});
  if (const auto before = cache_.nearestBefore(position)) {
    const qint64 gap = position - before->position - 1;
    plans.push_back({gap, Seek{Direction::Forward, before->row->id, gap}});
  }
  if (const auto after = cache_.nearestAfter(position)) {
    const qint64 gap = after->position - position - 1;
    plans.push_back({gap, Seek{Direction::Backward, after->row->id, gap}});
  }
  if (storedCount_) {
    const qint64 gap = *storedCount_ - 1 - position;
    plans.push_back({gap, Seek{Direction::Backward, std::nullopt, gap}});
  }
  const Plan& plan = *std::min_element(plans.begin(), plans.end(),
                                       [](const Plan& a, const Plan& b) { return a.distance < b.distance; });

  QList<Row> rows = store_->fetch(storeFilter_, plan.seek, windowRows_);
  const bool forward = plan.seek.direction == Direction::Forward;
  for (qint64 i = 0; i < rows.size(); ++i) {
    const qint64 at = forward ? position + i : position - i;
    if (at >= 0) cache_.put(at, std::move(rows[i]));
  }
  // A short forward read ends at the last row.
  if (forward && !storedCount_ && rows.size() < windowRows_ && (!rows.isEmpty() || plan.seek.skip == 0))
    storedCount_ = position + rows.size();
  cache_.trim(position, std::max(kKeep, kKeptWindows * windowRows_));
}

// `position` when a stored row stands there, else the last row (-1 when the
// view is empty).
qint64 Table::clampToView(qint64 position) {
  if (position < 0) position = 0;
  if (storedRow(position)) return position;
  return storedCount() - 1;
}

QVariant Table::value(qint64 row, int field) {
  if (!Active() || field < 0 || field >= fieldCount() || row < 0) return {};
  if (pending_ && row == current_) return pending_->values.value(field);
  const Row* stored = storedRow(storedPosition(row));
  return stored ? stored->values.value(field) : QVariant();
}

// --- Moving --------------------------------------------------------------------

void Table::first() {
  requireActive();
  completePending();
  goTo(0);
  bof_ = true;
}

void Table::last() {
  requireActive();
  completePending();
  goTo(storedCount() - 1);
  eof_ = true;
}

void Table::moveBy(qint64 distance) {
  requireActive();
  moveTo(current_ + distance);
}

void Table::setCurrentRow(qint64 position) {
  requireActive();
  moveTo(position);
}

// Moves to the view row `target` as the caller sees the view now. Completing
// a pending row may move rows (a posted new row goes to its place in natural
// order), so the target is followed by its identity.
void Table::moveTo(qint64 target) {
  if (!pending_) {
    goTo(target);
    return;
  }
  if (target == current_) {
    completePending();
    return;
  }
  const qint64 stored = storedPosition(target);
  std::optional<dbengine::RowId> id;
  if (const Row* row = storedRow(stored)) id = row->id;
  completePending();
  std::optional<qint64> found;
  if (id) found = cache_.positionOf(*id, stored);
  goTo(found.value_or(stored));
}

// Moves to the stored row at `target`, clamped to the view; browsing only.
void Table::goTo(qint64 target) {
  const qint64 previous = current_;
  bof_ = target < 0;
  eof_ = false;
  if (target < 0) target = 0;
  if (!storedRow(target)) {
    eof_ = true;
    target = storedCount() - 1;
    storedRow(target);
  }
  if (target < 0) bof_ = eof_ = true;
  current_ = target;
  announceCount();
  if (previous != current_) Q_EMIT currentChanged(previous, current_);
}

// --- Editing -------------------------------------------------------------------

void Table::completePending() {
  if (!pending_) return;
  if (modified_)
    Post();
  else
    cancel();
}

void Table::edit() {
  requireActive();
  if (pending_) return;
  const Row* row = storedRow(current_);
  if (!row) fail(owner(), kEmptyDataset);
  Pending pending{row->values, QBitArray(fieldCount()), *row};
  pending.values.resize(fieldCount());
  pending_ = std::move(pending);
  modified_ = false;
  state_ = Table::State::Editing;
  Q_EMIT stateChanged(state_);
}

void Table::Insert() {
  requireActive();
  completePending();
  beginNew(std::max<qint64>(current_, 0));
}

void Table::append() {
  requireActive();
  completePending();
  beginNew(storedCount());
}

void Table::beginNew(qint64 position) {
  const qint64 previous = current_;
  pending_ = Pending{QList<QVariant>(fieldCount()), QBitArray(fieldCount()), std::nullopt};
  modified_ = false;
  state_ = Table::State::Inserting;
  current_ = position;
  bof_ = eof_ = false;
  Q_EMIT rowsInserted(position, 1);
  announceCount();
  Q_EMIT currentChanged(previous, current_);
  Q_EMIT stateChanged(state_);
}

void Table::Post() {
  requireActive();
  if (!pending_) fail(owner(), QStringLiteral("Dataset not in edit or insert mode"));
  if (state_ == Table::State::Inserting)
    postNew();
  else
    postEdit();
}

// The stored row leaves the place where it was begun for its place in
// natural order. That place is found by counting the visible rows after it,
// which is cheap because new rows go last; the view is not read again.
void Table::postNew() {
  const Row row = store_->insert(pending_->values, pending_->assigned);
  const bool visible = storeFilter_.matches(row.values.value(storeFilter_.field));
  qint64 total = -1;  // visible stored rows, the new one included
  qint64 position = -1;
  if (visible) {
    total = storedCount_ ? *storedCount_ + 1 : store_->count(storeFilter_);
    position = total - 1 - store_->count(storeFilter_, Seek{Direction::Forward, row.id, 0});
  }
  const qint64 begunAt = current_;
  endPending();
  if (visible && position == begunAt) {
    cache_.insertAt(position, row);
    storedCount_ = total;
    Q_EMIT rowChanged(position);
  } else {
    // The store holds the new row already. Between the two signals the view
    // lacks it, so the cache takes it now and reads step over its place: a
    // view that reads rows from its handlers sees the store's rows as they
    // stand, never the new row twice.
    if (visible) {
      cache_.insertAt(position, row);
      storedCount_ = total;
      unseenRow_ = position;
      current_ = std::min(begunAt, total - 2);
    } else {
      current_ = clampToView(begunAt);
    }
    Q_EMIT rowsRemoved(begunAt, 1);
    if (visible) {
      unseenRow_.reset();
      current_ = position;
      Q_EMIT rowsInserted(position, 1);
    }
  }
  announceCount();
  Q_EMIT currentChanged(begunAt, current_);
  Q_EMIT stateChanged(state_);
}

// An edit keeps the row's place in natural order; a row that no longer
// passes the filter leaves the view.
void Table::postEdit() {
  const Row row = store_->update(*pending_->original, pending_->values, pending_->assigned);
  const bool visible = storeFilter_.matches(row.values.value(storeFilter_.field));
  const qint64 position = current_;
  endPending();
  if (visible) {
    cache_.put(position, row);
    Q_EMIT rowChanged(position);
  } else {
    removeFromView(position, true);
  }
  Q_EMIT stateChanged(state_);
}

void Table::cancel() {
  requireActive();
  if (!pending_) return;
  if (state_ == Table::State::Inserting) {
    dropNew();
    return;
  }
  const bool changed = modified_;
  endPending();
  if (changed) Q_EMIT rowChanged(current_);
  Q_EMIT stateChanged(state_);
}

void Table::dropNew() {
  endPending();
  removeFromView(current_, false);
  Q_EMIT stateChanged(state_);
}

void Table::endPending() {
  pending_.reset();
  modified_ = false;
  state_ = Table::State::Browsing;
}

// The row at `position` leaves the view (a stored row: also the cache and
// the count); the current row becomes the one that took its place, or the
// new last.
void Table::removeFromView(qint64 position, bool stored) {
  if (stored) {
    cache_.removeAt(position);
    if (storedCount_) --*storedCount_;
  }
  current_ = clampToView(position);
  Q_EMIT rowsRemoved(position, 1);
  announceCount();
  Q_EMIT currentChanged(position, current_);
}

void Table::Delete() {
  requireActive();
  if (state_ == Table::State::Inserting) {
    dropNew();
    return;
  }
  const Row* stored = storedRow(current_);
  if (!stored) fail(owner(), kEmptyDataset);
  const Row original = pending_ ? *pending_->original : *stored;
  store_->remove(original);
  const bool wasEditing = pending_.has_value();
  endPending();
  removeFromView(current_, true);
  if (wasEditing) Q_EMIT stateChanged(state_);
}

void Table::refresh() {
  requireActive();
  completePending();
  const qint64 position = current_;
  std::optional<dbengine::RowId> id;
  if (const Row* row = storedRow(position)) id = row->id;
  resetView(storeFilter_);
  if (position <= 0) return;
  std::optional<qint64> found;
  if (id && storedRow(position)) found = cache_.positionOf(*id, position);
  goTo(found.value_or(position));
}

}  // namespace dataset
