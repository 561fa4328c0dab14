/*
 * Presents a TTable as a Qt table model in which row n is the table's row n and each column leads
 * through fieldIndex_ to a field, or to -1 where there is none. The table's signals adjust rows_
 * and are passed on as model signals. After a reset rows_ may cover only the rows up to the
 * current one, until SettleRowCount() brings in the exact count. Edits go the other way, through
 * setData() and Edit(), and reach only the table's current row.
 */
#include "dbgrid/TDataSource.h"

#include "app/EventErrors.h"

#include <QMetaObject>

TDataSource::TDataSource(QObject* parent) : QAbstractTableModel(parent) {}

void TDataSource::setDataSet(TTable* table) {
  if (table_ == table) return;
  if (table_) disconnect(table_, nullptr, this, nullptr);
  table_ = table;
  if (table_) {
    connect(table_, &TTable::viewReset, this, &TDataSource::resetView);
    connect(table_, &TTable::rowsInserted, this, &TDataSource::onRowsInserted);
    connect(table_, &TTable::rowsRemoved, this, &TDataSource::onRowsRemoved);
    connect(table_, &TTable::rowChanged, this, &TDataSource::onRowChanged);
    connect(table_, &TTable::currentChanged, this, &TDataSource::onCurrentChanged);
    connect(table_, &TTable::stateChanged, this, &TDataSource::onStateChanged);
    connect(table_, &TTable::recordCountChanged, this, [this](qint64 count) { setRows(count); });
    connect(table_, &QObject::destroyed, this, &TDataSource::resetView);
  }
  resetView();
}

void TDataSource::setColumns(const TColumns& columns) {
  beginResetModel();
  columns_ = columns;
  // The fields are resolved inside the reset, so no view sees new columns with old field numbers.
  resolveFields();
  endResetModel();
}

void TDataSource::resolveFields() {
  fieldIndex_.clear();
  if (!table_ || !table_->Active()) {
    // A closed table still gets one entry per column, so the titles stay while the cells are
    // empty.
    fieldIndex_.assign(columns_.size(), -1);
    return;
  }
  // Without chosen columns the model shows every field in the table's order.
  if (columns_.isEmpty()) {
    for (int i = 0; i < table_->FieldCount(); ++i) fieldIndex_.push_back(i);
    return;
  }
  for (const TColumn& column : columns_) {
    TField* field = table_->FindField(column.FieldName);
    fieldIndex_.push_back(field ? field->Index() : -1);
  }
}

int TDataSource::FieldIndex(int column) const {
  // A column out of range gives the same -1 as a missing field, so callers have one case to test.
  return column >= 0 && column < int(fieldIndex_.size()) ? fieldIndex_[column] : -1;
}

void TDataSource::resetView() {
  beginResetModel();
  readFailed_ = false;
  resolveFields();
  rows_ = 0;
  countPending_ = false;
  if (table_ && table_->Active()) {
    if (table_->RecordCountKnown()) {
      rows_ = int(table_->RecordCount());
    } else {
      // Counting a large filtered view takes the store a moment: show the
      // rows around the current one now and the exact count right after.
      rows_ = int(table_->RecNo() + 1);
      // With the current row at 41 the view starts with 42 rows, 0 to 41; with no current row, at
      // -1, it starts with none.
      countPending_ = true;
      // The queued call runs from the event loop, after endResetModel(), and is dropped if the
      // model is destroyed first. It has its own guard because no caller is left to catch an
      // error.
      QMetaObject::invokeMethod(
          this, [this] { app::GuardEvent([this] { SettleRowCount(); }); }, Qt::QueuedConnection);
    }
  }
  endResetModel();
}

void TDataSource::SettleRowCount() {
  if (!countPending_) return;
  // The flag is cleared before counting, so a nested call, or a second one queued by another
  // reset, finds nothing to do.
  countPending_ = false;
  if (table_ && table_->Active()) setRows(table_->RecordCount());
}

void TDataSource::setRows(qint64 rows) {
  // The difference is put at the end: going from 42 rows to 500 inserts 42 to 499, and from 500 to
  // 480 removes 480 to 499.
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

void TDataSource::onRowsInserted(qint64 first, qint64 count) {
  readFailed_ = false;
  if (count <= 0 || first > rows_) return;  // beyond a deferred count: SettleRowCount shows them
  // Qt wants the last row included: 3 rows from 5 on are 5 to 7.
  beginInsertRows({}, int(first), int(first + count - 1));
  rows_ += int(count);
  endInsertRows();
}

void TDataSource::onRowsRemoved(qint64 first, qint64 count) {
  readFailed_ = false;
  // The range is cut to the rows shown. With 42 rows known, removing 5 from row 40 on takes away
  // only 40 and 41.
  const qint64 last = std::min<qint64>(first + count, rows_) - 1;
  if (count <= 0 || first >= rows_ || last < first) return;
  beginRemoveRows({}, int(first), int(last));
  rows_ -= int(last - first + 1);
  endRemoveRows();
}

void TDataSource::onRowChanged(qint64 row) {
  readFailed_ = false;
  // The row may lie beyond a count not settled yet, and without columns there is no last cell to
  // name.
  if (row < 0 || row >= rows_ || columnCount() == 0) return;
  Q_EMIT dataChanged(index(int(row), 0), index(int(row), columnCount() - 1));
  updateIndicator(row);
}

void TDataSource::onCurrentChanged(qint64 previous, qint64 current) {
  // Both rows are redrawn, as one loses the mark and the other gains it. Either may be -1, which
  // updateIndicator() ignores.
  updateIndicator(previous);
  updateIndicator(current);
  Q_EMIT currentRowChanged(current);
}

void TDataSource::onStateChanged(TDataSetState state) {
  if (table_) updateIndicator(table_->RecNo());
  Q_EMIT stateChanged(state);
}

void TDataSource::updateIndicator(qint64 row) {
  if (row >= 0 && row < rows_) Q_EMIT headerDataChanged(Qt::Vertical, int(row), int(row));
}

int TDataSource::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDataSource::columnCount(const QModelIndex& parent) const {
  // Cells have no children, so a valid parent has neither rows nor columns.
  return parent.isValid() ? 0 : int(fieldIndex_.size());
}

QString TDataSource::cellText(int row, int column) const {
  const int field = FieldIndex(column);
  if (field < 0 || readFailed_ || !table_ || !table_->Active()) return {};
  QString text;
  // After one failed read the cells stay empty and the table is not asked again, or each cell
  // drawn could raise the same error. A reset or a change of rows clears the flag and allows a new
  // try.
  if (!app::GuardEvent([&] { text = table_->Value(row, field).toString(); })) readFailed_ = true;
  return text;
}

QVariant TDataSource::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) return cellText(index.row(), index.column());
  return {};
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    if (role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    if (!columns_.isEmpty()) return columns_.at(section).Title;
    // Without chosen columns each section stands for a field, whose name serves as the title.
    return table_ ? table_->Fields(FieldIndex(section)).FieldName() : QString();
  }
  if (role == IndicatorRole) {
    if (!table_ || !table_->Active() || section != table_->RecNo()) return int(NoIndicator);
    switch (table_->State()) {
      case TDataSetState::dsEdit: return int(EditIndicator);
      case TDataSetState::dsInsert: return int(InsertIndicator);
      default: return int(BrowseIndicator);
    }
  }
  if (role == Qt::DisplayRole) return QString();
  return {};
}

bool TDataSource::CanModify(int column) const {
  if (FieldIndex(column) < 0) return false;
  const TDataSetState state = table_->State();
  // While browsing, a cell counts as editable only if autoEdit_ lets Edit() start the row by
  // itself.
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
         (state == TDataSetState::dsBrowse && autoEdit_);
}

Qt::ItemFlags TDataSource::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (CanModify(index.column())) flags |= Qt::ItemIsEditable;
  return flags;
}

bool TDataSource::Edit() {
  if (!table_ || !table_->Active()) return false;
  if (table_->State() == TDataSetState::dsBrowse) {
    if (!autoEdit_ || table_->RecNo() < 0) return false;
    table_->Edit();
  }
  // The state is read again after the table's Edit(), so the answer is what the table did, not
  // what was asked.
  return table_->State() == TDataSetState::dsEdit || table_->State() == TDataSetState::dsInsert;
}

bool TDataSource::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !CanModify(index.column())) return false;
  // The field written below belongs to the current record, so a value for another row is refused.
  if (index.row() != table_->RecNo()) return false;
  // The result says only that no error was raised: an unchanged text gives true as well.
  return app::GuardEvent([&] {
    TField& field = table_->Fields(FieldIndex(index.column()));
    const QString text = value.toString();
    // A text as it was is no change: a new row left so is still dropped.
    if (text == field.AsString()) return;
    if (Edit()) field.setAsString(text);
  });
}
