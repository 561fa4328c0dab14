/*
 * Moves the table to a found row in steps that return to the event loop in between: locate() sets
 * the target, count() has the worker count its place, counted() asks the table to read that place,
 * and moveThere() checks the values. target_ is set while a move is under way, position_ only
 * while a counted place waits for the table. serial_ rises with each locate() and count(), so late
 * answers and timers of an older one do nothing.
 */
#include "find/RowLocator.h"

#include "dataset/Field.h"
#include "dataset/FilterExpression.h"
#include "dataset/Table.h"
#include "eventguard/EventGuard.h"
#include "phonebook/Commands.h"
#include "phonebook/ContactTable.h"

#include <QTimer>

namespace find {

namespace {

constexpr int kLane = 0;
// Rows either side of the counted place that may hold the row instead: a
// row another program added or deleted before it meanwhile.
constexpr int kNearby = 3;
// How long the table may take to read the place before the move reads it
// itself (the busy cursor shows meanwhile).
constexpr int kReadAtMostMs = 3000;

}  // namespace

RowLocator::RowLocator(dataset::Table* table, QObject* parent)
    : QObject(parent),
      table_(table),
      worker_([opener = table->storeOpener(), alias = table->DatabaseName(),
               name = table->TableName()] { return opener(alias, name); },
              this) {
  connect(table_, &dataset::Table::rowsRead, this, [this] { eventguard::guardEvent([this] { rowsRead(); }); });
  // The view started again (a search, a refresh): the place counted before
  // may no longer hold.
  connect(table_, &dataset::Table::viewReset, this, [this] {
    // The same attempt goes in again, so a reset of the view does not use up the one recount.
    if (position_) eventguard::guardEvent([this] { count(attempt_); });
  });
}

RowLocator::~RowLocator() = default;

int RowLocator::fieldIndex(const QString& name) const {
  const dataset::Field* field = table_->findField(name);
  return field ? field->index() : -1;
}

void RowLocator::locate(const Match& match) {
  // The old move is dropped before completePending(): if that throws, no target is left, and
  // signals sent meanwhile cannot resume the old move.
  target_.reset();
  position_.reset();
  ++serial_;
  table_->completePending();
  target_ = match;
  attempt_ = 0;
  if (table_->Filtered()) {
    const dataset::FilterExpression filter = dataset::compileFilter(table_->Filter(), table_->objectName());
    const int field = filter.empty() ? -1 : fieldIndex(filter.field);
    QVariant value;
    if (field >= 0 && field == fieldIndex(phonebook::kNameField)) value = match.name;
    if (field >= 0 && field == fieldIndex(phonebook::kPhoneField)) value = match.number;
    // The filter is tried on the match's own values, without asking the store; a filter on a field
    // other than name or number is tried on a null value.
    if (!filter.empty() && !dataset::toFieldFilter(filter, field).matches(value)) {
      // Has to come before count(0), which takes its filter from the table as it then stands.
      phonebook::searchContacts(*table_, QString());
      Q_EMIT searchCleared();
    }
  }
  count(0);
}

void RowLocator::count(int attempt) {
  if (!target_) return;
  attempt_ = attempt;
  position_.reset();
  const quint64 serial = ++serial_;
  dbengine::FieldFilter filter;
  if (table_->Filtered()) {
    const dataset::FilterExpression expression = dataset::compileFilter(table_->Filter(), table_->objectName());
    if (!expression.empty()) filter = dataset::toFieldFilter(expression, fieldIndex(expression.field));
  }
  worker_.post(
      kLane,
      [filter, id = target_->id](dbengine::TableStore& store) {
        std::optional<qint64> position;
        // Rows are numbered from 0, so the count of rows before the target is its place: 41 before
        // it make it row 41. The row is read first because a deleted one has no place, and the
        // empty result ends the move as not found.
        if (store.read(id)) position = store.count(filter, dbengine::Seek{dbengine::Direction::Backward, id, 0});
        return position;
      },
      [this, serial](std::optional<qint64> position) { eventguard::guardEvent([&] { counted(serial, position); }); },
      [this, serial](std::exception_ptr error) {
        // The failure of an outdated count must not end the newer move.
        if (serial != serial_) return;
        finish(false);
        eventguard::keepEventError(error);
      },
      true);
}

void RowLocator::counted(quint64 serial, std::optional<qint64> position) {
  if (serial != serial_ || !target_) return;
  if (!position) {
    finish(false);
    return;
  }
  position_ = position;
  if (table_->cachedValue(*position_, 0)) {
    moveThere();
    return;
  }
  table_->requestRows(*position_, *position_);
  // Whichever comes first, the rows or the timer, makes the move; it clears position_, so the
  // other finds nothing to do.
  QTimer::singleShot(kReadAtMostMs, this, [this, serial] {
    if (serial == serial_ && position_) eventguard::guardEvent([this] { moveThere(); });
  });
}

void RowLocator::rowsRead() {
  if (position_ && table_->cachedValue(*position_, 0)) moveThere();
}

bool RowLocator::moveThere() {
  const qint64 at = *position_;
  // Cleared before setCurrentRow(), so that a rowsRead or viewReset sent from inside it does not
  // start a second move or count.
  position_.reset();
  const int name = fieldIndex(phonebook::kNameField), number = fieldIndex(phonebook::kPhoneField);
  const auto holdsTarget = [&](qint64 row) {
    return row >= 0 && table_->cachedValue(row, name).value_or(QVariant()).toString() == target_->name &&
           table_->cachedValue(row, number).value_or(QVariant()).toString() == target_->number;
  };
  table_->setCurrentRow(at);
  // Nearest first: for place 41 it looks at 41, then 40 and 42, and so on out to 38 and 44.
  for (int distance = 0; distance <= kNearby; ++distance)
    for (const qint64 row : {at - distance, at + distance})
      if (holdsTarget(row)) {
        if (row != table_->currentRow()) table_->setCurrentRow(row);
        finish(true);
        return true;
      }
  // Only the first attempt counts again; a second miss ends the move, so a table that keeps
  // changing cannot hold it in a loop.
  if (attempt_ == 0) {
    count(1);
    return false;
  }
  finish(false);
  return false;
}

void RowLocator::finish(bool found) {
  // Cleared before the signal, so that a slot sees isLocating() false and may call locate() at
  // once.
  target_.reset();
  position_.reset();
  Q_EMIT located(found);
}

}  // namespace find
