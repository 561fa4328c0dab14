/*
 * Presents a table's rows and fields to Qt views and passes typed text back to the table's current
 * row. The table's signals drive it: resets, row changes and reads become the matching model
 * signals, while rows_ holds how many rows the views have been told of, which can lag behind the
 * table until a background count arrives. Column numbers go through fieldIndex_ and, while rows
 * come or go, row numbers go through tableRow(). Painting reads cached values and asks for missing
 * rows; editing reads at once.
 */
#include "dbgrid/TableModel.h"

#include "eventguard/EventGuard.h"

#include <algorithm>

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TableModel::setDataSet(dataset::Table* table) {
  if (table_ == table) return;
  if (table_) disconnect(table_, nullptr, this, nullptr);
  table_ = table;
  if (table_) {
    connect(table_, &dataset::Table::viewReset, this, &TableModel::resetView);
    connect(table_, &dataset::Table::rowsInserted, this, &TableModel::onRowsInserted);
    connect(table_, &dataset::Table::rowsRemoved, this, &TableModel::onRowsRemoved);
    connect(table_, &dataset::Table::rowChanged, this, &TableModel::onRowChanged);
    connect(table_, &dataset::Table::currentChanged, this, &TableModel::onCurrentChanged);
    connect(table_, &dataset::Table::stateChanged, this, &TableModel::onStateChanged);
    connect(table_, &dataset::Table::rowsRead, this, &TableModel::onRowsRead);
    // The flag drops first because this count is final; setRows then grows or trims the shown rows
    // to it.
    connect(table_, &dataset::Table::recordCountChanged, this, [this](qint64 count) {
      countPending_ = false;
      setRows(count);
    });
    connect(table_, &QObject::destroyed, this, &TableModel::resetView);
  }
  resetView();
}

void TableModel::setColumns(const GridColumns& columns) {
  beginResetModel();
  columns_ = columns;
  resolveFields();
  endResetModel();
}

// Leaves one entry per shown column, with -1 for a field the table lacks. With a closed table,
// configured columns keep their place and titles but have no field; without configured columns, an
// open table shows its fields in their own order.
void TableModel::resolveFields() {
  fieldIndex_.clear();
  if (!table_ || !table_->Active()) {
    fieldIndex_.assign(columns_.size(), -1);
    return;
  }
  if (columns_.isEmpty()) {
    for (int i = 0; i < table_->fieldCount(); ++i) fieldIndex_.push_back(i);
    return;
  }
  for (const GridColumn& column : columns_) {
    dataset::Field* field = table_->findField(column.FieldName);
    fieldIndex_.push_back(field ? field->index() : -1);
  }
}

int TableModel::fieldIndex(int column) const {
  return column >= 0 && column < int(fieldIndex_.size()) ? fieldIndex_[column] : -1;
}

void TableModel::resetView() {
  // Both the column map and the row count may change here, so both are replaced between begin and
  // end.
  beginResetModel();
  resolveFields();
  rows_ = 0;
  countPending_ = false;
  if (table_ && table_->Active()) {
    // Counting a large view takes the store a moment: show the rows read
    // now, and the rest as the count comes in from the background.
    rows_ = int(table_->recordCountSoFar());
    countPending_ = !table_->isRecordCountKnown();
    if (countPending_) table_->requestRecordCount();
  }
  endResetModel();
}

// Gets the full count now instead of waiting for the background one, for callers that need the
// true last row.
void TableModel::settleRowCount() {
  if (!countPending_) return;
  countPending_ = false;
  if (table_ && table_->Active()) setRows(table_->recordCount());
}

// Adjusts the count at the end of the list, so views keep their state for the rows that stay:
// going from 100 to 250 inserts rows 100 to 249, going to 40 removes 40 to 99. An equal count
// signals nothing.
void TableModel::setRows(qint64 rows) {
  const int target = int(rows);
  if (target > rows_) {
    beginInsertRows({}, rows_, target - 1);
    rows_ = target;
    endInsertRows();
  } else if (target < rows_) {
    beginRemoveRows({}, target, rows_ - 1);
    rows_ = target;
    endRemoveRows();
  }
}

// The table signals once it has changed; a view or proxy that reads the
// model as the rows are about to come or go reads them as they were.
void TableModel::onRowsInserted(qint64 first, qint64 count) {
  if (count <= 0 || first > rows_) return;  // beyond a deferred count: SettleRowCount shows them
  change_ = Change{int(first), int(count)};
  beginInsertRows({}, int(first), int(first + count - 1));
  // From here on the model's row numbers match the table's again, so the mapping must be gone
  // before the end call makes views read the new rows.
  change_.reset();
  rows_ += int(count);
  endInsertRows();
}

void TableModel::onRowsRemoved(qint64 first, qint64 count) {
  // Clips to the rows views know of: with 10 shown, removing 5 from row 8 takes away just rows 8
  // and 9.
  const qint64 last = std::min<qint64>(first + count, rows_) - 1;
  if (count <= 0 || first >= rows_ || last < first) return;
  change_ = Change{int(first), -int(last - first + 1)};
  beginRemoveRows({}, int(first), int(last));
  change_.reset();
  rows_ -= int(last - first + 1);
  endRemoveRows();
}

// Maps a row as views still number it to its place in the already changed table. After 3 rows are
// inserted at 2, old row 2 is found at 5; after rows 2 to 4 are removed, old row 5 is found at 2
// and old rows 2 to 4 give -1.
int TableModel::tableRow(int row) const {
  if (!change_ || row < change_->first) return row;
  if (change_->count > 0) return row + change_->count;
  const int removed = -change_->count;
  return row < change_->first + removed ? -1 : row - removed;
}

void TableModel::onRowsRead(qint64 first, qint64 count) {
  // Rows found before the count is in (a scan's first ones) show at once.
  if (countPending_ && table_) setRows(std::max<qint64>(rows_, table_->recordCountSoFar()));
  const qint64 last = std::min<qint64>(first + count, rows_) - 1;
  if (first < 0 || last < first || columnCount() == 0) return;
  Q_EMIT dataChanged(index(int(first), 0), index(int(last), columnCount() - 1));
}

void TableModel::onRowChanged(qint64 row) {
  if (row < 0 || row >= rows_ || columnCount() == 0) return;
  Q_EMIT dataChanged(index(int(row), 0), index(int(row), columnCount() - 1));
  updateIndicator(row);
}

void TableModel::onCurrentChanged(qint64 previous, qint64 current) {
  // The old row must lose its mark and the new one gain it; updateIndicator skips a row outside
  // the shown range, such as -1.
  updateIndicator(previous);
  updateIndicator(current);
  Q_EMIT currentRowChanged(current);
}

void TableModel::onStateChanged(dataset::Table::State state) {
  if (table_) updateIndicator(table_->currentRow());
  Q_EMIT stateChanged(state);
}

void TableModel::updateIndicator(qint64 row) {
  if (row >= 0 && row < rows_) Q_EMIT headerDataChanged(Qt::Vertical, int(row), int(row));
}

int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(fieldIndex_.size()); }

// A row not read yet is drawn blank and asked for in the background; the
// text to edit is the user's next step, so that one is read at once.
QString TableModel::cellText(int row, int column, bool now) const {
  const int field = fieldIndex(column);
  if (field < 0 || !table_ || !table_->Active()) return {};
  if (now) {
    QString text;
    eventguard::guardEvent([&] { text = table_->value(row, field).toString(); });
    return text;
  }
  const std::optional<QVariant> value = table_->cachedValue(row, field);
  if (!value) {
    // The blank is temporary: when the table signals rowsRead, onRowsRead emits dataChanged and
    // the view asks for this cell again.
    table_->requestRows(row, row);
    return {};
  }
  return value->toString();
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return {};
  const int row = tableRow(index.row());
  // A row already removed from the table has no text left to give.
  if (row < 0) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) return cellText(row, index.column(), role == Qt::EditRole);
  return {};
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    if (role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    if (!columns_.isEmpty()) return columns_.at(section).Title;
    // Without configured columns the names come from the table's fields.
    return table_ ? table_->field(fieldIndex(section)).FieldName() : QString();
  }
  if (role == IndicatorRole || role == Qt::AccessibleTextRole) {
    Indicator kind = BrowseIndicator;
    // The table's state belongs to its current row, so other rows get no mark whatever the state.
    if (!table_ || !table_->Active() || section != table_->currentRow())
      kind = NoIndicator;
    else if (table_->state() == dataset::Table::State::Editing)
      kind = EditIndicator;
    else if (table_->state() == dataset::Table::State::Inserting)
      kind = InsertIndicator;
    if (role == IndicatorRole) return int(kind);
    // What a screen reader says for the mark.
    switch (kind) {
      case BrowseIndicator:
        return QStringLiteral("текущая строка");
      case EditIndicator:
        return QStringLiteral("редактируется");
      case InsertIndicator:
        return QStringLiteral("новая строка");
      case NoIndicator:
        return QString();
    }
  }
  if (role == Qt::DisplayRole) return QString();
  return {};
}

// A row already being edited or inserted accepts changes even with autoEdit_ off; a browsed one
// needs it on.
bool TableModel::canModify(int column) const {
  if (fieldIndex(column) < 0) return false;
  return table_->isPending() || (table_->state() == dataset::Table::State::Browsing && autoEdit_);
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // This depends on the column and the table's state, not on the row; setData is what refuses rows
  // other than the current one.
  if (canModify(index.column())) flags |= Qt::ItemIsEditable;
  return flags;
}

// Makes the current row ready to take a change, starting an edit if it is browsed. A row already
// pending is left as it is and gives true.
bool TableModel::edit() {
  if (!table_ || !table_->Active()) return false;
  if (table_->state() == dataset::Table::State::Browsing) {
    if (!autoEdit_ || table_->currentRow() < 0) return false;
    table_->edit();
  }
  return table_->isPending();
}

// Writes into the pending row without posting it. No dataChanged is emitted here; that comes from
// onRowChanged when the table signals the change.
bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !canModify(index.column())) return false;
  if (index.row() != table_->currentRow()) return false;
  return eventguard::guardEvent([&] {
    dataset::Field& field = table_->field(fieldIndex(index.column()));
    const QString text = value.toString();
    // A text as it was is no change: a new row left so is still dropped.
    if (text == field.AsString()) return;
    // Editing starts just before the first real change, so opening and closing a cell editor with
    // the same text leaves a browsed row browsed.
    if (edit()) field.setAsString(text);
  });
}
