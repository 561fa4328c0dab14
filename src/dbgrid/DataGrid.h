// The data grid: shows a TableModel's table in a QTableView and edits it
// in place, with the keyboard and mouse behaviour of a data-aware grid.
//
// - Title row with the columns' captions; an indicator column at the left
//   marks the current row: an arrow while browsed, a text cursor while
//   edited, an asterisk while inserted.
// - The grid's current row is the table's current row, both ways: moving in
//   the grid moves the table (completing a pending row: posted when
//   changed, dropped when it is a new row without changes), and the grid
//   follows every move of the table.
// - Typing edits the current cell (the row starts editing at the first
//   change), F2 or Enter open the cell editor, Enter writes the cell into
//   the row without posting it.
// - Insert begins a new row at the current row; Down on the last row and
//   Tab from the last cell append one; Tab and Shift+Tab go from cell to
//   cell and never leave the grid; Ctrl+Tab and Ctrl+Shift+Tab move the
//   focus on to the window's next or previous control.
// - Ctrl+Delete asks "Delete record?" and deletes the current row on OK.
// - Rows that another program's changes bring or take above the top row
//   leave the same contact at the top; the table learns which rows the grid
//   shows, so that it re-reads those when its store changes.
// - Escape takes back the cell being edited; the next Escape drops the
//   row's pending change.
// - For screen readers the indicator column's marks read "текущая строка",
//   "редактируется" and "новая строка".
// - When the focus leaves the grid, a cell's pending text is written into
//   its row (not posted) and a new row without changes is dropped.
//
// DataSource and Columns keep the spelling of the settings a design stores.
//
// Table errors inside these actions are raised after the current event and
// reach the application's central handler.
#pragma once

#include "dbgrid/GridColumn.h"

#include <QPointer>
#include <QStringList>
#include <QTableView>
#include <functional>

class QLineEdit;
class QTimer;
class TableModel;
namespace dataset {
class Table;
}

class DataGrid : public QTableView {
  Q_OBJECT
  // The columns as a design stores them, one entry per column.
  Q_PROPERTY(QStringList columnFields READ columnFields WRITE setColumnFields)
  Q_PROPERTY(QStringList columnTitles READ columnTitles WRITE setColumnTitles)
  Q_PROPERTY(QStringList columnWidths READ columnWidths WRITE setColumnWidths)

 public:
  explicit DataGrid(QWidget* parent = nullptr);
  ~DataGrid() override;

  TableModel* DataSource() const { return dataSource_; }
  void setDataSource(TableModel* source);

  // The columns shown; a column whose field the table lacks stays empty.
  // Widths follow the user's dragging.
  const GridColumns& Columns() const { return columns_; }
  void setColumns(const GridColumns& columns);

  QStringList columnFields() const;
  void setColumnFields(const QStringList& fields);
  QStringList columnTitles() const;
  void setColumnTitles(const QStringList& titles);
  QStringList columnWidths() const;
  void setColumnWidths(const QStringList& widths);

  // The editor of the current cell while it is open, else nullptr.
  QLineEdit* cellEditor() const;

  // The rows the grid has its table read at a time when it shows
  // `visibleRows` whole rows: those, a part-shown one and one to spare.
  static int windowRowsFor(int visibleRows) { return visibleRows + 2; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  // Typing never jumps to a matching row: it edits the current cell.
  void keyboardSearch(const QString&) override {}

 private:
  friend class CellEditorDelegate;

  dataset::Table* table() const;
  bool tableOpen() const;
  qint64 currentRow() const;
  void sizeTableWindow();
  int lastColumn() const { return int(columns_.size()) - 1; }

  // Runs a user action on the table: errors go to the application after
  // the event, and the grid shows the table's current row afterwards.
  template <class Action>
  void act(Action&& action);

  void moveToRow(qint64 row);
  void moveBy(qint64 rows);
  void moveToColumn(int column);
  void appendRow();
  void tab(bool forward);
  // Runs `move`, which moves to another row, then makes `column` the
  // current column, telling screen readers of the cell landed on, once.
  void landOnRow(int column, const std::function<void()>& move);
  // Tells screen readers that the current cell has the focus.
  void tellCurrent();
  // Moves the focus out of the grid, to the window's next or previous
  // control, the open editor's text written into the row first.
  void leave(bool forward);
  void insertRow();
  void confirmDelete();
  void escape();
  bool openEditor();
  // Writes the open editor's text into the row, then closes the editor.
  void commitEditor();
  // Closes the open editor without writing its text.
  void dropEditor();
  void editorTextEdited();
  void focusMoved(QWidget* from, QWidget* to);
  int pageRows() const;

  void pushColumns();
  void applyColumnWidths();
  void updateRowHeight();
  void followTable();
  void tellVisibleRows();
  void keepTopRow();
  void rowsCameOrWent();
  void editorOpened(QLineEdit* editor, const QString& original);
  void openClickedCell();

  QPointer<TableModel> dataSource_;
  GridColumns columns_;
  int column_ = 0;
  bool applyingWidths_ = false;
  bool focusedByMouse_ = false;
  QPointer<QLineEdit> editor_;
  QPersistentModelIndex topRow_;  // the top row while rows come or go
  QString editorOriginal_;
  int quietMoves_ = 0;        // inside landOnRow's move: the view's moves go untold
  bool toldCurrent_ = false;  // the view told screen readers of a current cell
  // A click on the current cell opens its editor when this times out,
  // unless a key or a double click opened it first (see edit()).
  QTimer* editAfterClick_ = nullptr;
  QPersistentModelIndex clickedCell_;
};
