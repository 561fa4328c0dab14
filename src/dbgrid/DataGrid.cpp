#include "dbgrid/DataGrid.h"

#include "dataset/Table.h"
#include "dbgrid/BusyCursor.h"
#include "dbgrid/TableModel.h"
#include "eventguard/EventGuard.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

namespace {

// The indicator column: marks the current row by the table's state.
class RowIndicatorHeader : public QHeaderView {
 public:
  explicit RowIndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int section) const override {
    QHeaderView::paintSection(painter, rect, section);
    // A header has no model to ask until its view has been given one.
    if (!model()) return;
    const int kind = model()->headerData(section, Qt::Vertical, TableModel::IndicatorRole).toInt();
    if (kind == TableModel::NoIndicator) return;
    painter->save();
    // The style may leave the painter clipped to the section's empty label.
    painter->setClipRect(rect);
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::ButtonText);
    painter->setPen(QPen(ink, 1));
    const QPointF c = QRectF(rect).center();
    // The marks reach at most 3 pixels sideways and 4.5 up or down from the centre, so they fit
    // the 12-pixel column that the DataGrid constructor sets.
    if (kind == TableModel::BrowseIndicator) {
      QPainterPath arrow;
      arrow.moveTo(c.x() - 2, c.y() - 4);
      arrow.lineTo(c.x() + 2.5, c.y());
      arrow.lineTo(c.x() - 2, c.y() + 4);
      arrow.closeSubpath();
      painter->fillPath(arrow, ink);
    } else if (kind == TableModel::EditIndicator) {
      painter->drawLine(QPointF(c.x(), c.y() - 4), QPointF(c.x(), c.y() + 4));
      painter->drawLine(QPointF(c.x() - 2, c.y() - 4.5), QPointF(c.x() + 2, c.y() - 4.5));
      painter->drawLine(QPointF(c.x() - 2, c.y() + 4.5), QPointF(c.x() + 2, c.y() + 4.5));
    } else {
      // Three crossing strokes make the asterisk. Kinds other than none, browse and edit end here.
      painter->drawLine(QPointF(c.x(), c.y() - 3.5), QPointF(c.x(), c.y() + 3.5));
      painter->drawLine(QPointF(c.x() - 3, c.y() - 2), QPointF(c.x() + 3, c.y() + 2));
      painter->drawLine(QPointF(c.x() - 3, c.y() + 2), QPointF(c.x() + 3, c.y() - 2));
    }
    painter->restore();
  }
};

// Ctrl+Tab (forward) and Ctrl+Shift+Tab (back) leave the grid; 0 for
// every other key.
int leavingDirection(const QKeyEvent* event) {
  // The keypad flag says only where a key sits, so it is masked out before the test. Shift+Tab
  // normally arrives as Key_Backtab, but Key_Tab with Shift is taken as backward too. With Alt or
  // Meta held the key is not the grid's.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (!(modifiers & Qt::ControlModifier) || (modifiers & (Qt::AltModifier | Qt::MetaModifier))) return 0;
  if (event->key() == Qt::Key_Backtab) return -1;
  if (event->key() == Qt::Key_Tab) return modifiers & Qt::ShiftModifier ? -1 : 1;
  return 0;
}

bool isPrintable(const QKeyEvent* event) {
  // Only the first character counts: arrow keys carry no text, and Enter or Escape carry a control
  // character, so none of them passes as typing.
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace

// The cell editor: a line edit limited to the field's width. Escape,
// Ctrl+Delete, Ctrl+Tab and Ctrl+Shift+Tab go to the grid even while the
// editor has the focus.
class CellEditorDelegate : public QStyledItemDelegate {
 public:
  explicit CellEditorDelegate(DataGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // A screen reader names the box by its column, as the title row does.
    editor->setAccessibleName(index.model()->headerData(index.column(), Qt::Horizontal).toString());
    TableModel* source = grid_->DataSource();
    const int field = source ? source->fieldIndex(index.column()) : -1;
    if (field >= 0 && source->DataSet()->field(field).size() > 0)
      editor->setMaxLength(source->DataSet()->field(field).size());
    return editor;
  }

  // A cell whose text is cut off shows the whole text as its tooltip; one
  // that shows it whole needs none.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() != QEvent::ToolTip || !index.isValid())
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QStyle* style = view->style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view);
    // The style's own margin inside the text's rectangle, as it draws it.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = textRect.width() - 2 * margin;
    if (cell.text.isEmpty() || cell.fontMetrics.horizontalAdvance(cell.text) <= room) {
      QToolTip::hideText();
      return true;
    }
    QToolTip::showText(event->globalPos(), cell.text, view->viewport(), option.rect);
    return true;
  }

  // Fills the editor once, when it opens: later changes of the row (the
  // row starting to edit) must not overwrite what the user is typing.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* line = static_cast<QLineEdit*>(editor);
    // editorOpened() sets editor_ at the first fill, so a second call for the same editor ends
    // here.
    if (grid_->editor_ == line) return;
    line->setText(index.data(Qt::EditRole).toString());
    // The text is read back from the editor because setText() cuts it at the maximum length. With
    // a limit of 5, "abcdefg" becomes "abcde"; if the longer text were kept, escape() would see a
    // change nobody made.
    grid_->editorOpened(line, line->text());
  }

 protected:
  // These keys are taken before the base class sees them, since it would close the editor on
  // Escape by itself, and the line edit would use Ctrl+Delete to erase text. Returning true ends
  // the key here. A plain Tab goes on to the base class, which commits the text and comes back
  // through DataGrid::closeEditor() with a next or previous hint.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape) {
        grid_->act([this] { grid_->escape(); });
        return true;
      }
      if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
        grid_->act([this] { grid_->confirmDelete(); });
        return true;
      }
      if (const int direction = leavingDirection(key)) {
        grid_->act([this, direction] { grid_->leave(direction > 0); });
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  DataGrid* grid_;
};

DataGrid::DataGrid(QWidget* parent) : QTableView(parent) {
  setVerticalHeader(new RowIndicatorHeader(this));
  setItemDelegate(new CellEditorDelegate(this));
  setSelectionMode(SingleSelection);
  setSelectionBehavior(SelectItems);
  setEditTriggers(AnyKeyPressed | EditKeyPressed | SelectedClicked | DoubleClicked);
  setTabKeyNavigation(true);
  setAutoScroll(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);

  QHeaderView* titles = horizontalHeader();
  titles->setSectionsClickable(false);
  titles->setHighlightSections(false);
  titles->setStretchLastSection(false);
  titles->setSectionResizeMode(QHeaderView::Interactive);
  titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(titles, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    if (!applyingWidths_ && column >= 0 && column < columns_.size()) columns_[column].Width = width;
  });

  // A click in the indicator column moves to that row.
  QHeaderView* indicator = verticalHeader();
  indicator->setSectionsClickable(true);
  indicator->setHighlightSections(false);
  connect(indicator, &QHeaderView::sectionPressed, this, [this](int row) { act([this, row] { moveToRow(row); }); });
  indicator->setSectionResizeMode(QHeaderView::Fixed);
  indicator->setFixedWidth(12);
  updateRowHeight();

  editAfterClick_ = new QTimer(this);
  editAfterClick_->setSingleShot(true);
  connect(editAfterClick_, &QTimer::timeout, this, &DataGrid::openClickedCell);

  connect(qApp, &QApplication::focusChanged, this, &DataGrid::focusMoved);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DataGrid::tellVisibleRows);
}

// QObject would cut this connection only in its own destructor, after the grid's members are gone.
// A focus change while the child widgets are destroyed must not reach focusMoved() by then.
DataGrid::~DataGrid() { disconnect(qApp, nullptr, this, nullptr); }

// --- Columns and data source ------------------------------------------------

void DataGrid::setDataSource(TableModel* source) {
  if (dataSource_ == source) return;
  if (dataSource_) disconnect(dataSource_, nullptr, this, nullptr);
  dataSource_ = source;
  setModel(source);
  // columns_ is kept when the source is taken away, and is handed to the next one by
  // pushColumns().
  if (!source) return;
  // This runs before the handlers below are connected, so a reset it causes does not reach them;
  // the three calls at the end of the method settle the grid instead.
  pushColumns();
  // Connected after the view's own handlers, so the grid settles last.
  connect(source, &QAbstractItemModel::modelReset, this, [this] {
    sizeTableWindow();
    // Sections that a reset adds start at the header's default width, so the stored widths are
    // applied again.
    applyColumnWidths();
    followTable();
    tellVisibleRows();
  });
  // These four connections work in pairs: keepTopRow() notes the top row while the old numbering
  // still holds, and rowsCameOrWent() uses it once the rows are renumbered.
  connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, &DataGrid::keepTopRow);
  connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &DataGrid::keepTopRow);
  connect(source, &QAbstractItemModel::rowsInserted, this, &DataGrid::rowsCameOrWent);
  connect(source, &QAbstractItemModel::rowsRemoved, this, &DataGrid::rowsCameOrWent);
  connect(source, &TableModel::currentRowChanged, this, &DataGrid::followTable);
  sizeTableWindow();
  applyColumnWidths();
  followTable();
}

void DataGrid::setColumns(const GridColumns& columns) {
  columns_ = columns;
  pushColumns();
}

void DataGrid::pushColumns() {
  if (dataSource_) dataSource_->setColumns(columns_);
  applyColumnWidths();
}

void DataGrid::applyColumnWidths() {
  // While the flag is set, the sectionResized handler does not write into columns_, which this
  // loop is reading.
  applyingWidths_ = true;
  for (int i = 0; i < columns_.size() && i < horizontalHeader()->count(); ++i)
    horizontalHeader()->resizeSection(i, columns_[i].Width);
  applyingWidths_ = false;
}

QStringList DataGrid::columnFields() const {
  QStringList list;
  for (const GridColumn& c : columns_) list << c.FieldName;
  return list;
}

QStringList DataGrid::columnTitles() const {
  QStringList list;
  for (const GridColumn& c : columns_) list << c.Title;
  return list;
}

QStringList DataGrid::columnWidths() const {
  QStringList list;
  for (const GridColumn& c : columns_) list << QString::number(c.Width);
  return list;
}

// The three list setters can be called in any order: each grows the columns to the longer of the
// two lengths and fills in only its own part. Starting from no columns, three titles make three
// columns of width 64 without a field; two field names set afterwards fill the first two and leave
// the third as it was. A shorter list never removes columns.
void DataGrid::setColumnFields(const QStringList& fields) {
  GridColumns columns = columns_;
  columns.resize(std::max(columns.size(), fields.size()));
  for (int i = 0; i < fields.size(); ++i) columns[i].FieldName = fields[i];
  setColumns(columns);
}

void DataGrid::setColumnTitles(const QStringList& titles) {
  GridColumns columns = columns_;
  columns.resize(std::max(columns.size(), titles.size()));
  for (int i = 0; i < titles.size(); ++i) columns[i].Title = titles[i];
  setColumns(columns);
}

void DataGrid::setColumnWidths(const QStringList& widths) {
  GridColumns columns = columns_;
  columns.resize(std::max(columns.size(), widths.size()));
  // A text that is not a number gives width 0, not the default of 64.
  for (int i = 0; i < widths.size(); ++i) columns[i].Width = widths[i].toInt();
  setColumns(columns);
}

// A row is the font's height plus 4 pixels, so a font 15 pixels high gives rows of 19. The minimum
// is lowered so that the style's own cannot hold rows taller than that. A new height changes how
// many rows fit, hence the new window size.
void DataGrid::updateRowHeight() {
  const int height = fontMetrics().height() + 4;
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(height);
  sizeTableWindow();
}

void DataGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  sizeTableWindow();
  tellVisibleRows();
}

// The table re-reads these when its store changes under it.
void DataGrid::tellVisibleRows() {
  dataset::Table* t = table();
  if (!t || !model()) return;
  const int first = rowAt(0);
  // No row at the top edge means that there are no rows to show, and the table is told so.
  if (first < 0) {
    t->setVisibleRows(0, 0);
    return;
  }
  // A row cut off by the lower edge counts as visible. When the rows end above that edge, rowAt()
  // gives -1 and the last row is taken. With row 10 at the top and row 29 at the bottom the table
  // hears of 20 rows from 10 on.
  int last = rowAt(viewport()->height() - 1);
  if (last < 0) last = model()->rowCount() - 1;
  t->setVisibleRows(first, last - first + 1);
}

// Rows that come or go above the top row (another program's, shown by a
// re-read) leave the same contact at the top: the rows the user looks at
// stay where they are.
void DataGrid::keepTopRow() {
  // A top row already noted is kept, so of several announcements in a row the first decides.
  if (!topRow_.isValid() && model()) topRow_ = model()->index(rowAt(0), 0);
}

void DataGrid::rowsCameOrWent() {
  // The member is cleared before the scroll, so that the next change notes a fresh top row. If the
  // top row itself was removed, the index is invalid and the view is not scrolled here.
  const QPersistentModelIndex top = topRow_;
  topRow_ = QPersistentModelIndex();
  if (top.isValid() && top.row() != rowAt(0)) scrollTo(top, PositionAtTop);
  followTable();
  tellVisibleRows();
}

// One read of the table fills the screen: fewer rows than a screen would
// take two reads, many more cost conversions no one sees.
void DataGrid::sizeTableWindow() {
  if (dataset::Table* t = table()) {
    // The lower bound of 1 keeps the division valid. A viewport 400 pixels high with rows of 19
    // holds 21 whole rows, and windowRowsFor() makes that 23.
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    t->setWindowRows(windowRowsFor(viewport()->height() / rowHeight));
  }
}

void DataGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) updateRowHeight();
}

// --- Following the table ----------------------------------------------------

dataset::Table* DataGrid::table() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

bool DataGrid::tableOpen() const { return table() && table()->Active(); }

// -1 stands for no current row, and a closed or absent table gives it too; the callers rely on
// that instead of testing the table again.
qint64 DataGrid::currentRow() const { return tableOpen() ? table()->currentRow() : -1; }

void DataGrid::followTable() {
  if (!model() || !selectionModel()) return;
  const qint64 row = currentRow();
  const int columns = model()->columnCount();
  // The columns may have become fewer since the last call. Without columns the result is 0, never
  // -1.
  column_ = std::clamp(column_, 0, std::max(columns - 1, 0));
  if (row >= 0 && row < model()->rowCount() && columns > 0) {
    // The current cell is highlighted only while the grid has the focus.
    const QModelIndex index = model()->index(int(row), column_);
    const auto highlight = hasFocus() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Clear;
    // The selection model's current index shifts along with inserted and removed rows, so a row
    // that was only renumbered does not count as moved. Scrolling depends on this: a change of
    // focus or state must not pull the view back to the current row after the user has scrolled
    // away. The selection is also set when only the focus changed, because the highlight has to
    // appear or vanish on the same cell.
    const bool moved = index != currentIndex();
    if (moved || selectionModel()->isSelected(index) != hasFocus()) selectionModel()->setCurrentIndex(index, highlight);
    if (moved) scrollTo(index);
  } else if (currentIndex().isValid()) {
    // The table is closed or has no row the model knows, so the view must not keep an old current
    // cell.
    selectionModel()->setCurrentIndex({}, QItemSelectionModel::Clear);
  }
}

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  editAfterClick_->stop();
  if (quietMoves_ > 0) {
    // The grid, not the view's own following of the rows, chooses the
    // column, and the view's table tells screen readers nothing meanwhile.
    QAbstractItemView::currentChanged(current, previous);  // NOLINT(bugprone-parent-virtual-call): as said
    return;
  }
  QTableView::currentChanged(current, previous);
  toldCurrent_ = true;
  if (current.isValid()) column_ = current.column();
}

// An action may wait for the store (the count before the last row, a row
// not read yet that becomes current): the cursor says so while it runs.
template <class Action>
void DataGrid::act(Action&& action) {
  const BusyCursor busy;
  eventguard::guardEvent(std::forward<Action>(action));
  // This runs after a failed action too, so the grid shows the row the table is really on and not
  // the one asked for.
  followTable();
}

// --- Moving -----------------------------------------------------------------

void DataGrid::moveToRow(qint64 row) {
  // The text belongs to the row being left, so it is written before the current row changes.
  commitEditor();
  // Asking for the row that is already current returns here, before completePending(), so it does
  // not post the row's changes.
  if (!tableOpen() || row < 0 || row == currentRow() || row >= model()->rowCount()) return;
  // Completing the pending row may drop it or move it, renumbering the
  // rows after it; the persistent index keeps track of the row asked for.
  const QPersistentModelIndex target = model()->index(int(row), 0);
  table()->completePending();
  // If an unchanged new row 3 is dropped on the way to row 5, the target is now row 4. If the
  // target itself has gone, the table stays where completing the row left it. An error thrown by
  // completePending() ends the action before this line.
  if (target.isValid() && target.row() != currentRow()) table()->setCurrentRow(target.row());
}

void DataGrid::moveBy(qint64 rows) {
  if (!tableOpen()) return;
  // Only a move past the rows known so far needs the count.
  if (currentRow() + rows >= model()->rowCount()) dataSource_->settleRowCount();
  const qint64 count = model()->rowCount();
  if (count == 0) return;
  // From row 95 of 100, a page of 20 rows asks for 115 and lands on 99, the last row. Had settling
  // found 500 rows, it would land on 115.
  moveToRow(std::clamp<qint64>(currentRow() + rows, 0, count - 1));
}

void DataGrid::moveToColumn(int column) {
  commitEditor();
  // Only the number is set; followTable(), called by act() afterwards, moves the cell. Left in the
  // first column and Right in the last therefore stay put, and a grid without columns gives 0.
  column_ = std::clamp(column, 0, std::max(lastColumn(), 0));
}

void DataGrid::appendRow() {
  commitEditor();
  if (!tableOpen()) return;
  dataSource_->settleRowCount();
  dataset::Table* t = table();
  const bool onFreshLastRow =
      t->state() == dataset::Table::State::Inserting && !t->isModified() && t->currentRow() == model()->rowCount() - 1;
  if (!onFreshLastRow) t->append();
}

void DataGrid::tab(bool forward) {
  commitEditor();
  if (!tableOpen() || columns_.isEmpty()) return;
  if (currentRow() >= model()->rowCount() - 1) dataSource_->settleRowCount();
  const qint64 rows = model()->rowCount();
  if (forward) {
    if (rows > 0 && column_ < lastColumn()) {
      moveToColumn(column_ + 1);
    } else if (currentRow() >= rows - 1) {
      landOnRow(0, [this] { appendRow(); });
    } else {
      landOnRow(0, [this] { moveToRow(currentRow() + 1); });
    }
  } else if (column_ > 0) {
    moveToColumn(column_ - 1);
  } else if (currentRow() > 0) {
    landOnRow(lastColumn(), [this] { moveToRow(currentRow() - 1); });
  }
}

// The cells the current cell passes on its way (a new row dropped takes it
// up a row in the old column) are not told to screen readers: only the
// one it lands on is, once. Should the move fail, the column is the old one.
void DataGrid::landOnRow(int column, const std::function<void()>& move) {
  const int was = column_;
  const QModelIndex before = currentIndex();
  ++quietMoves_;
  try {
    move();
  } catch (...) {
    --quietMoves_;
    column_ = was;
    throw;
  }
  --quietMoves_;
  column_ = column;
  toldCurrent_ = false;
  followTable();
  if (!toldCurrent_ && currentIndex().isValid() && currentIndex() != before) tellCurrent();
}

void DataGrid::tellCurrent() {
  if (!QAccessible::isActive()) return;
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(this);
  QAccessibleTableInterface* cells = grid ? grid->tableInterface() : nullptr;
  QAccessibleInterface* cell = cells ? cells->cellAt(currentIndex().row(), currentIndex().column()) : nullptr;
  if (!cell) return;
  QAccessibleEvent event(this, QAccessible::Focus);
  event.setChild(grid->indexOfChild(cell));
  QAccessible::updateAccessibility(&event);
}

int DataGrid::pageRows() const {
  // A page is one row less than the whole rows on screen, so one row stays in sight as a guide: 21
  // whole rows give a page of 20. A very low grid still moves by 1.
  return std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()) - 1);
}

// --- Editing ----------------------------------------------------------------

void DataGrid::insertRow() {
  commitEditor();
  if (tableOpen()) table()->Insert();
}

void DataGrid::confirmDelete() {
  if (!tableOpen() || table()->isEmpty()) return;
  // The cell's text goes into the row first, so that Cancel keeps it.
  commitEditor();
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  // The designed box, English all through: its buttons too, not as Qt's
  // translation names them.
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
  box.setDefaultButton(QMessageBox::Ok);
  // The table may show another program's changes while the box is open:
  // only the row asked about is deleted, and none when it is gone already.
  const QPersistentModelIndex asked = model()->index(int(currentRow()), 0);
  int answer = QMessageBox::Cancel;
  {
    const NormalCursor asking;
    answer = box.exec();
  }
  if (answer == QMessageBox::Ok && asked.isValid() && asked.row() == currentRow()) table()->Delete();
}

void DataGrid::escape() {
  if (QLineEdit* editor = cellEditor()) {
    // The comparison has to come before dropEditor(), which gives the editor up. An editor whose
    // text equals the original has nothing to take back, so the same Escape goes on to cancel the
    // pending row.
    const bool changed = editor->text() != editorOriginal_;
    dropEditor();
    if (changed) return;
  }
  if (!tableOpen()) return;
  if (table()->isPending()) table()->cancel();
}

bool DataGrid::openEditor() {
  const QModelIndex index = currentIndex();
  return index.isValid() && QTableView::edit(index, EditKeyPressed, nullptr);
}

void DataGrid::commitEditor() {
  // The text goes through the delegate into the model's setData(). With no editor open both lines
  // do nothing of note, so callers need not check first.
  if (QLineEdit* editor = cellEditor()) commitData(editor);
  dropEditor();
}

void DataGrid::dropEditor() {
  // Calling the base class directly passes by this class's closeEditor(), so closing the editor
  // here can never start a tab() to another cell.
  if (QLineEdit* editor = cellEditor()) QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  editor_ = nullptr;
}

void DataGrid::editorOpened(QLineEdit* editor, const QString& original) {
  editor_ = editor;
  editorOriginal_ = original;
  // textEdited comes from the user's input and not from setText(), so an editor that is merely
  // opened leaves the row unedited.
  connect(editor, &QLineEdit::textEdited, this, &DataGrid::editorTextEdited);
}

// The first change in the cell starts editing the row; a row that cannot be
// edited takes the editor back.
void DataGrid::editorTextEdited() {
  bool editing = false;
  // An error on the way leaves editing false, so the editor closes just as it does when the row
  // refuses the edit.
  eventguard::guardEvent([&] { editing = dataSource_ && dataSource_->edit(); });
  if (!editing) dropEditor();
}

// A closed editor is hidden at once but deleted later, and the QPointer turns null only at the
// deletion; a hidden editor therefore counts as closed.
QLineEdit* DataGrid::cellEditor() const { return editor_ && !editor_->isHidden() ? editor_.data() : nullptr; }

// A click on the current cell opens its editor once the double-click time
// has passed, so that a double click opens it only once. The view's own
// wait for that time refuses every key typed meanwhile, and the editor then
// opens on the old text with the later keys: the grid waits itself instead,
// and the first key typed opens the editor at once, taking the key.
bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (!index.isValid() || index.row() != currentRow()) return false;
  if (trigger == SelectedClicked) {
    if (cellEditor() || !(editTriggers() & SelectedClicked)) return false;
    clickedCell_ = index;
    editAfterClick_->start(QApplication::doubleClickInterval());
    return true;
  }
  editAfterClick_->stop();
  return QTableView::edit(index, trigger, event);
}

void DataGrid::openClickedCell() {
  if (clickedCell_.isValid() && clickedCell_ == currentIndex() && !cellEditor())
    QTableView::edit(clickedCell_, AllEditTriggers, nullptr);
  clickedCell_ = QPersistentModelIndex();
}

void DataGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // The base class always gets NoHint, or it would move to the next cell on its own and past the
  // table. tab() makes that move instead, and can complete or append rows.
  QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  // Forgetting the editor before tab() runs keeps commitEditor() from committing one that is
  // already closing.
  if (editor == editor_) editor_ = nullptr;
  if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem) {
    const bool forward = hint == QAbstractItemDelegate::EditNextItem;
    act([this, forward] { tab(forward); });
  }
}

void DataGrid::focusMoved(QWidget* from, QWidget* to) {
  // The highlight depends on hasFocus(), so it is renewed whenever the grid itself gains or loses
  // the focus.
  if (from == this || to == this) followTable();
  // Focus that goes to another window, such as the question box of confirmDelete(), or to no
  // widget at all, is not leaving the grid.
  if (!from || !to || to->window() != window()) return;
  // The cell editor is a descendant of the grid, so moves between the two stay inside.
  const bool wasInside = from == this || isAncestorOf(from);
  const bool isInside = to == this || isAncestorOf(to);
  if (!wasInside || isInside || !tableOpen()) return;
  act([this] {
    dataset::Table* t = table();
    // A new row with changes stays pending; only an untouched one is dropped.
    if (t->state() == dataset::Table::State::Inserting && !t->isModified()) t->cancel();
  });
}

void DataGrid::leave(bool forward) {
  commitEditor();
  if (QApplication::focusWidget() != this) setFocus(Qt::OtherFocusReason);
  // The window's own focus chain, not the grid's cell to cell tabbing.
  QWidget::focusNextPrevChild(forward);  // NOLINT(bugprone-parent-virtual-call): on purpose, as said
}

// --- Keyboard and mouse -----------------------------------------------------

bool DataGrid::focusNextPrevChild(bool next) {
  act([this, next] { tab(next); });
  // Returning true tells Qt that the Tab was used, so the focus stays in the grid.
  return true;
}

void DataGrid::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const bool ctrl = modifiers & Qt::ControlModifier;
  if (const int direction = leavingDirection(event)) return act([this, direction] { leave(direction > 0); });
  switch (event->key()) {
    case Qt::Key_Up:
      return act([this] { moveBy(-1); });
    case Qt::Key_Down:
      return act([this] {
        if (currentRow() >= model()->rowCount() - 1) dataSource_->settleRowCount();
        if (currentRow() >= model()->rowCount() - 1)
          appendRow();
        else
          moveBy(1);
      });
    case Qt::Key_PageUp:
      return act([this] { moveBy(-pageRows()); });
    case Qt::Key_PageDown:
      return act([this] { moveBy(pageRows()); });
    case Qt::Key_Home:
      return act([this, ctrl] { ctrl ? moveToRow(0) : moveToColumn(0); });
    case Qt::Key_End:
      return act([this, ctrl] {
        if (!ctrl) return moveToColumn(lastColumn());
        dataSource_->settleRowCount();
        moveToRow(model()->rowCount() - 1);
      });
    case Qt::Key_Left:
      return act([this] { moveToColumn(column_ - 1); });
    case Qt::Key_Right:
      return act([this] { moveToColumn(column_ + 1); });
    case Qt::Key_Tab:
      return act([this] { tab(true); });
    case Qt::Key_Backtab:
      return act([this] { tab(false); });
    case Qt::Key_Escape:
      return act([this] { escape(); });
    case Qt::Key_Insert:
      if (modifiers == Qt::NoModifier) return act([this] { insertRow(); });
      break;
    case Qt::Key_Delete:
      if (ctrl) return act([this] { confirmDelete(); });
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!cellEditor()) openEditor();
      return;
    default:
      break;
  }
  // Typing into an empty grid begins its first row.
  if (isPrintable(event) && !(modifiers & (Qt::ControlModifier | Qt::AltModifier)) && tableOpen() &&
      model()->rowCount() == 0)
    act([this] { appendRow(); });
  QTableView::keyPressEvent(event);
}

void DataGrid::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && tableOpen() && index.row() != currentRow()) {
    const QPersistentModelIndex target = index;
    act([this, row = index.row()] { moveToRow(row); });
    // The move may have failed, or renumbered the rows. The clicked column is taken only when the
    // clicked row did become current.
    if (target.isValid() && target.row() == currentRow()) {
      column_ = index.column();
      followTable();
    }
    // The base class does not see a click that changes rows, so such a click never opens an
    // editor.
    return;
  }
  // The click that brings the focus selects the cell; only a second click
  // on it opens the editor.
  if (focusedByMouse_) selectionModel()->clearSelection();
  focusedByMouse_ = false;
  QTableView::mousePressEvent(event);
}

void DataGrid::focusInEvent(QFocusEvent* event) {
  // Qt moves the focus before it delivers the press that caused it, so the flag is ready when
  // mousePressEvent() reads it and clears it.
  focusedByMouse_ = event->reason() == Qt::MouseFocusReason;
  QTableView::focusInEvent(event);
}

void DataGrid::mouseMoveEvent(QMouseEvent* event) {
  // Dragging over the cells selects nothing: the current row is the table's.
  if (event->buttons() == Qt::NoButton) QTableView::mouseMoveEvent(event);
}
