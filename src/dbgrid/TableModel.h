// The data source: a Qt table model over a dataset::Table.
//
// Rows are the table's view (a pending new row included), columns the
// configured GridColumns (every field of the table when none are configured).
// Every signal of the table becomes the model's own (modelReset, rows
// inserted or removed, dataChanged, headerDataChanged for the indicator),
// so any view redraws whoever changed the table. Values shown are those the
// table has read: a row not read yet is drawn blank and read in the
// background (dataset::Table::requestRows), and drawn again when it comes;
// the row count grows as the table's background count comes in. A view of
// ten million rows costs what its visible rows cost, and painting never
// waits for the store.
//
// DataSet, AutoEdit and Columns keep the spelling of the settings a design
// stores; the rest is named in Qt's style.
//
// With AutoEdit on (the default), writing a cell of a browsed row starts
// editing that row first.
#pragma once

#include "dataset/Table.h"
#include "dbgrid/GridColumn.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <optional>

class TableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // headerData(row, Qt::Vertical, IndicatorRole): how the row is marked in
  // an indicator column; Qt::AccessibleTextRole: the mark in words.
  static constexpr int IndicatorRole = Qt::UserRole + 1;
  enum Indicator { NoIndicator, BrowseIndicator, EditIndicator, InsertIndicator };

  explicit TableModel(QObject* parent = nullptr);

  dataset::Table* DataSet() const { return table_; }
  void setDataSet(dataset::Table* table);

  bool AutoEdit() const { return autoEdit_; }

  const GridColumns& Columns() const { return columns_; }
  void setColumns(const GridColumns& columns);
  // The table's field index that `column` shows; -1 when the table lacks
  // that field (the column stays empty) or is closed.
  int fieldIndex(int column) const;

  // Whether a cell of `column` can be written now.
  bool canModify(int column) const;
  // Starts editing the current row when it is browsed and AutoEdit is on;
  // true when the row is now pending. Table errors propagate.
  bool edit();

  // Makes rowCount() exact now, when the table's count was still deferred:
  // counts on the window's thread, for a command that needs the count.
  void settleRowCount();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Writes the text into the field of the current row (the only row that
  // can be pending); a text equal to the field's is no change and is not
  // written. Errors are raised after the current event.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 Q_SIGNALS:
  // The table's current row is now `row` (-1: none).
  void currentRowChanged(qint64 row);
  void stateChanged(dataset::Table::State state);

 private:
  void resetView();
  void resolveFields();
  void setRows(qint64 rows);
  void onRowsInserted(qint64 first, qint64 count);
  void onRowsRemoved(qint64 first, qint64 count);
  void onRowChanged(qint64 row);
  void onRowsRead(qint64 first, qint64 count);
  void onCurrentChanged(qint64 previous, qint64 current);
  void onStateChanged(dataset::Table::State state);
  void updateIndicator(qint64 row);
  // The cell's text: as read so far, or with `now` read at once.
  QString cellText(int row, int column, bool now) const;
  // The table's row that the model's row `row` shows: the same, but while
  // the model tells of rows the table has inserted or removed already
  // (between the begin and the end), when the model still shows the rows
  // as they were; -1 for a row removed.
  int tableRow(int row) const;

  QPointer<dataset::Table> table_;
  bool autoEdit_ = true;
  GridColumns columns_;
  std::vector<int> fieldIndex_;
  int rows_ = 0;
  bool countPending_ = false;
  // The rows being told of: `count` rows inserted at `first`, or removed
  // from there when negative.
  struct Change {
    int first;
    int count;
  };
  std::optional<Change> change_;
};
