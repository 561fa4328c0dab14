// The data grid over a real SQLite contact table, driven by real key and
// mouse events on the offscreen platform.
#include "ContactStore.h"
#include "MessageBoxes.h"
#include "PrivateHome.h"
#include "app/Application.h"
#include "dataset/Table.h"
#include "dbengine/sqlite/Connection.h"
#include "dbgrid/DataGrid.h"
#include "dbgrid/TableModel.h"
#include "eventguard/EventGuard.h"
#include "phonebook/ContactTable.h"

#include <QAbstractItemModelTester>
#include <QBitArray>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <memory>

Q_DECLARE_METATYPE(dataset::Table::State)

namespace {

// Tests rely on the width 136: the drag test expects 136 + 30 = 166, and the tooltip test needs a
// long name that does not fit into it.
const GridColumns kContactColumns = {{QStringLiteral("NAME"), QStringLiteral("ФИО"), 136},
                                     {QStringLiteral("TEL"), QStringLiteral("Телефон"), 160}};

// Tests compare the stored rows with this list to prove that nothing was written, so the order
// here matters as well as the values.
const QList<QStringList> kThree = {{QStringLiteral("Иванов"), QStringLiteral("111")},
                                   {QStringLiteral("Петров"), QStringLiteral("222")},
                                   {QStringLiteral("Сидоров"), QStringLiteral("333")}};

// A window with the grid over Table1 and one more box to take the focus; the
// model runs under Qt's model tester throughout.
struct Grid {
  explicit Grid(const QList<QStringList>& rows = kThree, const QStringList& refused = {},
                const GridColumns& columns = kContactColumns)
      : store(rows, refused) {
    table.setObjectName(QStringLiteral("Table1"));
    phonebook::bindContactTable(table);
    // The store directly, not through DBENGINE_CONFIG.
    table.setStoreOpener(store.opener());
    source.setDataSet(&table);
    grid = new DataGrid(&window);
    grid->setGeometry(0, 0, 401, 225);
    grid->setColumns(columns);
    grid->setDataSource(&source);
    other = new QLineEdit(&window);
    other->setGeometry(0, 240, 100, 21);
    // Opened after the model and the grid are connected, so each test also exercises the way an
    // opening table reaches a view that is already there.
    table.open();
    window.resize(420, 280);
    window.show();
    window.activateWindow();
    // QApplication::focusWidget(), which press() relies on, is set only while a window of the
    // application is active, so the focus is given after this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
  }
  // Detaches the grid while the model, the table and the store are all still alive. After this the
  // members go in reverse order of declaration: the window with its two children, the tester, the
  // model, the table, and last the store with its folder.
  ~Grid() { grid->setDataSource(nullptr); }

  // Keys go where the focus is: the cell editor while it is open.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    QCoreApplication::processEvents();
  }
  void type(const QString& text) {
    typeText(nullptr, text);
    QCoreApplication::processEvents();
  }
  void click(int row, int column) {
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // grid itself. The cell has to be scrolled into view first, or the point falls outside.
    const QRect cell = grid->visualRect(source.index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCoreApplication::processEvents();
  }
  // Reads through the model, so it shows values not yet posted, and an empty string for a row that
  // is still to be read. Use store.rows() to see what is really stored.
  QString cell(int row, int column) const { return source.index(row, column).data().toString(); }
  int rows() const { return source.rowCount(); }
  int currentColumn() const { return grid->currentIndex().column(); }

  // The declaration order is the lifetime order: the store's folder must outlive the table that
  // has its file open, and the model must outlive the window whose grid shows it.
  ContactStore store;
  dataset::Table table;
  TableModel source;
  // Checks every signal of the model against what Qt's views rely on.
  QAbstractItemModelTester tester{&source, QAbstractItemModelTester::FailureReportingMode::QtTest};
  QWidget window;
  DataGrid* grid;
  QLineEdit* other;
};

QStringList names(const QList<QStringList>& rows) {
  QStringList list;
  for (const QStringList& row : rows) list << row.value(0);
  return list;
}

}  // namespace

// QTest::qExec() runs the private slots in the order declared here, except that a slot ending in
// _data only supplies rows to its namesake. Each test builds its own Grid over a fresh folder, so
// stored rows never carry over from one test to the next.
class DataGridTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void showsTheDesignedColumns();
  void aColumnWithoutItsFieldStaysEmpty();
  void withoutColumnsEveryFieldShows();
  void indicatorMarksTheCurrentRowAndState_data();
  void indicatorMarksTheCurrentRowAndState();
  void indicatorIsDrawn();
  void followsTheTableAndTheTableFollowsClicks();
  void theCurrentCellIsHighlightedOnlyWithTheFocus();
  void typingEditsAndEnterWritesTheCellWithoutPosting();
  void movingToAnotherRowPosts();
  void f2OpensTheEditorWithoutStartingAnEdit();
  void aSecondClickOnTheCurrentCellOpensTheEditor();
  void keysTypedRightAfterAClickLandInTheClickedCell();
  void insertBeginsARowAtTheCurrentRow();
  void movingAwayDropsAnUnchangedNewRow();
  void aCellOpenedAndLeftAsItWasChangesNothing_data();
  void aCellOpenedAndLeftAsItWasChangesNothing();
  void downPastTheLastRowAppends();
  void tabMovesBetweenCellsAndNeverLeaves();
  void escapeTakesBackTheCellThenTheRow();
  void escapeAfterEnterDropsTheRowChange();
  void ctrlDeleteAsks_data();
  void ctrlDeleteAsks();
  void ctrlDeleteOnAnEmptyTableDoesNothing();
  void typingIntoAnEmptyGridBeginsARow();
  void leavingDropsAnUnchangedNewRow();
  void leavingWritesThePendingCellWithoutPosting();
  void aRefusedPostIsShownAndTheRowStaysPending();
  void columnWidthsCanBeDragged();
  void aLargeTableShowsAtOnceAndEditsAtTheEnd();
  void theTableReadsAScreenOfRowsAtATime();
  void paintingNeverWaitsForTheStoreAndOnlyWhereTheScrollStopsIsRead();
  void aBackgroundFailureIsShownOnceAtTheNextAction();
  void anotherProgramsChangesLeaveTheTopAndCurrentContacts();
  void aCutOffCellShowsItsWholeTextAsATooltip();
  void theCellEditorIsNamedByItsColumn();
  void shiftF10OpensTheContextMenuAsTheMenuKeyDoes();
};

void DataGridTest::showsTheDesignedColumns() {
  Grid g;
  QCOMPARE(g.source.columnCount(), 2);
  QCOMPARE(g.source.headerData(0, Qt::Horizontal).toString(), QStringLiteral("ФИО"));
  QCOMPARE(g.source.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Телефон"));
  QCOMPARE(g.grid->columnWidth(0), 136);
  QCOMPARE(g.grid->columnWidth(1), 160);
  QCOMPARE(g.rows(), 3);
  QCOMPARE(g.cell(0, 0), QStringLiteral("Иванов"));
  QCOMPARE(g.cell(2, 1), QStringLiteral("333"));
  QVERIFY(g.grid->verticalHeader()->isVisible());
  QVERIFY(g.grid->horizontalHeader()->isVisible());
}

void DataGridTest::aColumnWithoutItsFieldStaysEmpty() {
  Grid g(kThree, {}, {{QStringLiteral("EMAIL"), QStringLiteral("Почта"), 80}, kContactColumns[0]});
  QCOMPARE(g.source.columnCount(), 2);
  QCOMPARE(g.cell(0, 0), QString());
  QCOMPARE(g.cell(0, 1), QStringLiteral("Иванов"));
  QVERIFY(!(g.source.flags(g.source.index(0, 0)) & Qt::ItemIsEditable));
  // The current cell is in column 0, which has no field behind it. The key must neither start an
  // edit nor move the current row.
  g.type(QStringLiteral("x"));
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  QCOMPARE(g.table.currentRow(), 0);
}

void DataGridTest::withoutColumnsEveryFieldShows() {
  // With an empty column list the titles fall back to the field names. The columns then come from
  // the open table, which is why closing it below takes the count from 2 to 0.
  Grid g(kThree, {}, {});
  QCOMPARE(g.source.columnCount(), 2);
  QCOMPARE(g.source.headerData(0, Qt::Horizontal).toString(), QStringLiteral("NAME"));
  QCOMPARE(g.source.headerData(1, Qt::Horizontal).toString(), QStringLiteral("TEL"));
  QCOMPARE(g.cell(1, 1), QStringLiteral("222"));
  g.table.close();
  QCOMPARE(g.source.columnCount(), 0);
  QCOMPARE(g.rows(), 0);
}

void DataGridTest::indicatorMarksTheCurrentRowAndState_data() {
  QTest::addColumn<QString>("action");
  // The row expected to carry the marker; the test requires NoIndicator on all the others. An
  // insert stays at row 0 because the new row takes the place of the current one.
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("indicator");
  QTest::newRow("browse") << "" << 0 << int(TableModel::BrowseIndicator);
  QTest::newRow("edit") << "edit" << 0 << int(TableModel::EditIndicator);
  QTest::newRow("insert") << "insert" << 0 << int(TableModel::InsertIndicator);
  QTest::newRow("moved") << "next" << 1 << int(TableModel::BrowseIndicator);
}

void DataGridTest::indicatorMarksTheCurrentRowAndState() {
  QFETCH(QString, action);
  QFETCH(int, row);
  QFETCH(int, indicator);
  Grid g;
  if (action == "edit") g.type(QStringLiteral("a"));
  if (action == "insert") g.press(Qt::Key_Insert);
  if (action == "next") g.press(Qt::Key_Down);
  for (int r = 0; r < g.rows(); ++r)
    QCOMPARE(g.source.headerData(r, Qt::Vertical, TableModel::IndicatorRole).toInt(),
             r == row ? indicator : int(TableModel::NoIndicator));
}

void DataGridTest::indicatorIsDrawn() {
  Grid g;
  QHeaderView* indicator = g.grid->verticalHeader();
  const QImage image = indicator->grab().toImage();
  // Counts the pixels of one section with a grey value below 100 out of 255. It skips 3 pixels at
  // the top and bottom and 2 at the sides, so that lines along the borders are not taken for the
  // marker.
  auto darkPixels = [&](int section) {
    const int top = indicator->sectionViewportPosition(section);
    int dark = 0;
    for (int y = top + 3; y < top + indicator->sectionSize(section) - 3; ++y)
      for (int x = 2; x < indicator->width() - 2; ++x) dark += qGray(image.pixel(x, y)) < 100;
    return dark;
  };
  // Row 0 is current, so its marker must leave more than a stray pixel or two, while row 1 must
  // have no dark pixel at all.
  QVERIFY(darkPixels(0) > 3);
  QCOMPARE(darkPixels(1), 0);
}

void DataGridTest::followsTheTableAndTheTableFollowsClicks() {
  Grid g;
  g.table.setCurrentRow(2);
  QCOMPARE(g.grid->currentIndex().row(), 2);
  g.click(1, 1);
  QCOMPARE(g.table.currentRow(), 1);
  // From here on the column is 1, and it has to survive both a move made by the table and a click
  // on the indicator. That is why the last check expects the index (2, 1) and not (2, 0).
  QCOMPARE(g.grid->currentIndex(), g.source.index(1, 1));
  g.table.first();
  QCOMPARE(g.grid->currentIndex().row(), 0);
  QHeaderView* indicator = g.grid->verticalHeader();
  QTest::mouseClick(
      indicator->viewport(), Qt::LeftButton, {},
      QPoint(indicator->width() / 2, indicator->sectionViewportPosition(2) + indicator->sectionSize(2) / 2));
  QCOMPARE(g.table.currentRow(), 2);
  QCOMPARE(g.grid->currentIndex(), g.source.index(2, 1));
}

void DataGridTest::theCurrentCellIsHighlightedOnlyWithTheFocus() {
  Grid g;
  QVERIFY(g.grid->selectionModel()->isSelected(g.source.index(0, 0)));
  g.other->setFocus();
  QCoreApplication::processEvents();
  QVERIFY(!g.grid->selectionModel()->hasSelection());
  // Losing the focus clears the selection but not the current index, so the grid still knows its
  // cell when the focus comes back.
  QCOMPARE(g.grid->currentIndex(), g.source.index(0, 0));
  // A move made by the table while the focus is elsewhere must not bring the highlight back. It
  // shows up on the new row, at (1, 0), once the grid has the focus again.
  g.table.setCurrentRow(1);
  QVERIFY(!g.grid->selectionModel()->hasSelection());
  g.grid->setFocus();
  QCoreApplication::processEvents();
  QVERIFY(g.grid->selectionModel()->isSelected(g.source.index(1, 0)));
}

void DataGridTest::typingEditsAndEnterWritesTheCellWithoutPosting() {
  Grid g;
  g.type(QStringLiteral("Орлов"));
  QVERIFY(g.grid->cellEditor());
  // Typing replaces the old text: had it been appended, the editor would hold "ИвановОрлов".
  QCOMPARE(g.grid->cellEditor()->text(), QStringLiteral("Орлов"));
  QCOMPARE(g.table.state(), dataset::Table::State::Editing);
  g.press(Qt::Key_Return);
  QVERIFY(!g.grid->cellEditor());
  // Enter moves the text from the editor into the table's record and stops there. The field
  // already has the new name, while the store, read afresh below, still has the old one.
  QCOMPARE(g.table.FieldByName("name").AsString(), QStringLiteral("Орлов"));
  QCOMPARE(g.table.state(), dataset::Table::State::Editing);
  QCOMPARE(names(g.store.rows()), QStringList({"Иванов", "Петров", "Сидоров"}));
}

void DataGridTest::movingToAnotherRowPosts() {
  Grid g;
  g.type(QStringLiteral("Орлов"));
  // One key does three things here: it writes the open cell, posts the row and moves down. The
  // store is read afresh afterwards to show that the post reached the file.
  g.press(Qt::Key_Down);
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  QCOMPARE(g.table.currentRow(), 1);
  QCOMPARE(names(g.store.rows()), QStringList({"Орлов", "Петров", "Сидоров"}));
  QCOMPARE(g.cell(0, 0), QStringLiteral("Орлов"));
  // A click on another row posts as well.
  g.type(QStringLiteral("Попов"));
  g.click(2, 0);
  QCOMPARE(g.table.currentRow(), 2);
  QCOMPARE(names(g.store.rows()), QStringList({"Орлов", "Попов", "Сидоров"}));
}

void DataGridTest::f2OpensTheEditorWithoutStartingAnEdit() {
  Grid g;
  g.press(Qt::Key_F2);
  QVERIFY(g.grid->cellEditor());
  QCOMPARE(g.grid->cellEditor()->text(), QStringLiteral("Иванов"));
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  // End puts the cursor behind the existing text and drops a selection, so the next letter is
  // appended to the name and does not replace it.
  g.press(Qt::Key_End);
  g.type(QStringLiteral("а"));
  QCOMPARE(g.table.state(), dataset::Table::State::Editing);
  g.press(Qt::Key_Return);
  QCOMPARE(g.table.FieldByName("name").AsString(), QStringLiteral("Ивановa").replace(u'a', u'а'));
}

void DataGridTest::aSecondClickOnTheCurrentCellOpensTheEditor() {
  Grid g;
  // The focus is taken away first, so that the following click is one that merely brings it back.
  // Such a click must not open the editor, even after the wait below.
  g.other->setFocus();
  QCoreApplication::processEvents();
  g.click(0, 0);
  QVERIFY(g.grid->hasFocus());
  QVERIFY(!g.grid->cellEditor());
  // Waiting longer than the double-click time makes the next click a separate single click;
  // without it the two could count as a double click.
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QVERIFY(!g.grid->cellEditor());
  g.click(0, 0);
  // The editor may open only after the double-click time is over, so this has to poll and cannot
  // check at once.
  QTRY_VERIFY(g.grid->cellEditor());
  QCOMPARE(g.grid->cellEditor()->text(), QStringLiteral("Иванов"));
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
}

// A fast typist clicks the current cell and types at once, before the
// double-click time is over: every key goes into that cell, in order, and
// the editor does not open again over them when the time is up. A double
// click opens the editor once.
void DataGridTest::keysTypedRightAfterAClickLandInTheClickedCell() {
  Grid g;
  g.click(0, 1);
  // Ends the double-click time of the first click, so the next one counts as a second single click
  // on the current cell, the kind that opens the editor after a delay.
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  g.click(0, 1);
  g.type(QStringLiteral("8 49"));
  QVERIFY(g.grid->cellEditor());
  QCOMPARE(g.grid->cellEditor()->text(), QStringLiteral("8 49"));
  // Lets the delayed opening from the click come due while the editor already holds "8 49". Were
  // the cell opened anew then, the keys typed next could not extend that text to "8 495 111".
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  g.type(QStringLiteral("5 111"));
  QCOMPARE(g.grid->cellEditor()->text(), QStringLiteral("8 495 111"));
  g.press(Qt::Key_Return);
  QCOMPARE(g.cell(0, 1), QStringLiteral("8 495 111"));

  g.press(Qt::Key_Escape);
  // The first Escape already drops the row change, since Enter has closed the editor. The second
  // finds the table browsing and must leave it so.
  g.press(Qt::Key_Escape);
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  // Through the window, as the window system delivers it: press, release,
  // press, double click, release.
  const QRect cell = g.grid->visualRect(g.source.index(0, 0));
  QTest::mouseDClick(g.window.windowHandle(), Qt::LeftButton, {}, g.grid->viewport()->mapTo(&g.window, cell.center()));
  QTRY_VERIFY(g.grid->cellEditor());
  QLineEdit* opened = g.grid->cellEditor();
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  // The pointers are compared, not only the text: a second opening with a new editor would show
  // the same name and otherwise go unnoticed.
  QCOMPARE(g.grid->cellEditor(), opened);
  QCOMPARE(opened->text(), QStringLiteral("Иванов"));
}

void DataGridTest::insertBeginsARowAtTheCurrentRow() {
  Grid g;
  g.press(Qt::Key_Down);
  g.press(Qt::Key_Insert);
  QCOMPARE(g.table.state(), dataset::Table::State::Inserting);
  QCOMPARE(g.rows(), 4);
  QCOMPARE(g.table.currentRow(), 1);
  QCOMPARE(g.grid->currentIndex().row(), 1);
  // The new row takes index 1 and pushes "Петров" from 1 to 2, so the row above it stays where it
  // was.
  QCOMPARE(g.cell(1, 0), QString());
  QCOMPARE(g.cell(2, 0), QStringLiteral("Петров"));
  g.type(QStringLiteral("Новиков"));
  g.press(Qt::Key_Tab);
  g.type(QStringLiteral("444"));
  // Tab has written the name into the record, and Up writes the open phone cell and then posts the
  // row with both values.
  g.press(Qt::Key_Up);
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  // Checks that the row is stored, not where: the store returns its rows in natural order, which
  // need not match the place where the row was begun in the grid.
  QVERIFY(g.store.rows().contains(QStringList({"Новиков", "444"})));
  QCOMPARE(g.rows(), 4);
}

void DataGridTest::movingAwayDropsAnUnchangedNewRow() {
  Grid g;
  g.press(Qt::Key_Down);
  g.press(Qt::Key_Insert);
  // While the new row exists, "Петров" is at index 2; once that row is dropped, it is back at 1.
  // The check below therefore finds the contact through the current row and compares its name.
  g.press(Qt::Key_Down);
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  QCOMPARE(g.rows(), 3);
  // Down from the new row lands on the row that stood below it.
  QCOMPARE(g.cell(int(g.table.currentRow()), 0), QStringLiteral("Петров"));
  QCOMPARE(g.store.rows().size(), 3);
}

void DataGridTest::aCellOpenedAndLeftAsItWasChangesNothing_data() {
  // True leaves by a click into the other box with the editor still open; false closes the editor
  // with Enter and then moves down. Both ways must notice that the text is the same as before.
  QTest::addColumn<bool>("byFocus");
  QTest::newRow("enter, then down") << false;
  QTest::newRow("the focus leaves") << true;
}

// Opening a cell of a new row and leaving it as it was is no change: the
// new row is still dropped when the user moves on.
void DataGridTest::aCellOpenedAndLeftAsItWasChangesNothing() {
  QFETCH(bool, byFocus);
  Grid g;
  g.press(Qt::Key_Insert);
  g.press(Qt::Key_F2);
  QVERIFY(g.grid->cellEditor());
  if (byFocus) {
    QTest::mouseClick(g.other, Qt::LeftButton);
  } else {
    g.press(Qt::Key_Return);
    g.press(Qt::Key_Down);
  }
  QCoreApplication::processEvents();
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  QCOMPARE(g.rows(), 3);
  QCOMPARE(g.store.rows(), kThree);
}

void DataGridTest::downPastTheLastRowAppends() {
  Grid g;
  g.press(Qt::Key_Down);
  g.press(Qt::Key_Down);
  // Two steps from row 0 reach row 2, the last one, without starting anything. Only the next Down,
  // which has no row to go to, begins row 3.
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  g.press(Qt::Key_Down);
  QCOMPARE(g.table.state(), dataset::Table::State::Inserting);
  QCOMPARE(g.rows(), 4);
  QCOMPARE(g.table.currentRow(), 3);
  // A fresh last row is not followed by another.
  g.press(Qt::Key_Down);
  QCOMPARE(g.rows(), 4);
  g.type(QStringLiteral("Орлов"));
  // With a name typed, Down posts row 3 and begins row 4 at once. The grid then shows 5 rows while
  // the store has 4, because the newest row is not posted.
  g.press(Qt::Key_Down);
  QCOMPARE(g.rows(), 5);
  QCOMPARE(g.table.currentRow(), 4);
  QCOMPARE(g.table.state(), dataset::Table::State::Inserting);
  QCOMPARE(names(g.store.rows()), QStringList({"Иванов", "Петров", "Сидоров", "Орлов"}));
}

void DataGridTest::tabMovesBetweenCellsAndNeverLeaves() {
  Grid g;
  // The row and column are those expected after the key has been handled, starting from (0, 0).
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int row;
    int column;
  };
  // Tab wraps from (0, 1) to (1, 0) and Shift+Tab goes back the same way, but at the first cell it
  // stays put. Tab at the last cell (2, 1) begins row 3. Shift+Tab is sent both as Tab with Shift
  // and as Backtab, because it can arrive in either form.
  const Step steps[] = {
      {Qt::Key_Tab, Qt::NoModifier, 0, 1},    {Qt::Key_Tab, Qt::NoModifier, 1, 0},
      {Qt::Key_Tab, Qt::ShiftModifier, 0, 1}, {Qt::Key_Backtab, Qt::ShiftModifier, 0, 0},
      {Qt::Key_Tab, Qt::ShiftModifier, 0, 0}, {Qt::Key_Down, Qt::NoModifier, 1, 0},
      {Qt::Key_Down, Qt::NoModifier, 2, 0},   {Qt::Key_Tab, Qt::NoModifier, 2, 1},
      {Qt::Key_Tab, Qt::NoModifier, 3, 0},
  };
  for (const Step& step : steps) {
    g.press(step.key, step.modifiers);
    // The focus may sit in the grid itself or in a child such as the cell editor, but Tab must
    // never hand it to the other box in the window.
    QVERIFY(g.grid->hasFocus() || g.grid->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(g.table.currentRow(), step.row);
    QCOMPARE(g.currentColumn(), step.column);
  }
  QCOMPARE(g.table.state(), dataset::Table::State::Inserting);
  // Tab from an open editor writes the cell and goes on.
  g.type(QStringLiteral("Орлов"));
  g.press(Qt::Key_Tab);
  QCOMPARE(g.currentColumn(), 1);
  QCOMPARE(g.table.FieldByName("name").AsString(), QStringLiteral("Орлов"));
  QCOMPARE(g.table.state(), dataset::Table::State::Inserting);
}

void DataGridTest::escapeTakesBackTheCellThenTheRow() {
  Grid g;
  g.press(Qt::Key_Tab);
  g.type(QStringLiteral("999"));
  g.press(Qt::Key_Return);
  // The phone "999" is in the record by now and its editor is closed. The name typed next stays in
  // an open editor, which gives the two Escapes different things to undo.
  g.press(Qt::Key_Left);
  g.type(QStringLiteral("Орлов"));
  // Takes back only the text in the editor: the name shows "Иванов" again, while the phone keeps
  // "999" and the row is still being edited.
  g.press(Qt::Key_Escape);
  QVERIFY(!g.grid->cellEditor());
  QCOMPARE(g.cell(0, 0), QStringLiteral("Иванов"));
  QCOMPARE(g.cell(0, 1), QStringLiteral("999"));
  QCOMPARE(g.table.state(), dataset::Table::State::Editing);
  // With no editor open, Escape cancels the whole row, so the phone returns from "999" to "111".
  g.press(Qt::Key_Escape);
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  QCOMPARE(g.cell(0, 1), QStringLiteral("111"));
  QCOMPARE(g.store.rows(), kThree);
}

void DataGridTest::escapeAfterEnterDropsTheRowChange() {
  Grid g;
  g.press(Qt::Key_Insert);
  g.type(QStringLiteral("Орлов"));
  g.press(Qt::Key_Return);
  // Enter has closed the editor, so a single Escape already acts on the row. As the row was never
  // posted, cancelling removes it from the grid, from 4 rows back to 3.
  g.press(Qt::Key_Escape);
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  QCOMPARE(g.rows(), 3);
  QCOMPARE(g.store.rows(), kThree);
}

void DataGridTest::ctrlDeleteAsks_data() {
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("editorOpen");
  // The names expected in the store afterwards. The test steps down once first, so the row at
  // stake is "Петров".
  QTest::addColumn<QStringList>("left");
  QTest::newRow("ok") << int(QMessageBox::Ok) << false << QStringList({"Иванов", "Сидоров"});
  QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << QStringList({"Иванов", "Петров", "Сидоров"});
  QTest::newRow("ok from the editor") << int(QMessageBox::Ok) << true << QStringList({"Иванов", "Сидоров"});
  QTest::newRow("cancel from the editor")
      << int(QMessageBox::Cancel) << true << QStringList({"Иванов", "Петров", "Сидоров"});
}

void DataGridTest::ctrlDeleteAsks() {
  QFETCH(int, answer);
  QFETCH(bool, editorOpen);
  QFETCH(QStringList, left);
  Grid g;
  g.press(Qt::Key_Down);
  if (editorOpen) g.type(QStringLiteral("x"));
  // Has to be in place before the key is sent, because press() may not return until the box it
  // raises has been answered.
  BoxAnswerer answerer{QMessageBox::StandardButton(answer)};
  g.press(Qt::Key_Delete, Qt::ControlModifier);
  QVERIFY(answerer.box().seen);
  QCOMPARE(answerer.box().title, QStringLiteral("Confirm"));
  QCOMPARE(answerer.box().text, QStringLiteral("Delete record?"));
  QCOMPARE(answerer.box().icon, QMessageBox::Question);
  QCOMPARE(answerer.box().buttons, QMessageBox::Ok | QMessageBox::Cancel);
  QCOMPARE(names(g.store.rows()), left);
  QCOMPARE(g.rows(), int(left.size()));
  // Cancel keeps the row with the text typed into its cell.
  if (editorOpen && answer == QMessageBox::Cancel)
    QCOMPARE(g.table.FieldByName("NAME").AsString(), QStringLiteral("x"));
}

void DataGridTest::ctrlDeleteOnAnEmptyTableDoesNothing() {
  Grid g(QList<QStringList>{});
  BoxAnswerer answerer(QMessageBox::Ok);
  g.press(Qt::Key_Delete, Qt::ControlModifier);
  // Gives a box that comes up late the time to appear, so that its absence below means something.
  QTest::qWait(50);
  QVERIFY(!answerer.box().seen);
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
}

void DataGridTest::typingIntoAnEmptyGridBeginsARow() {
  Grid g(QList<QStringList>{});
  QCOMPARE(g.rows(), 0);
  g.type(QStringLiteral("Орлов"));
  QCOMPARE(g.table.state(), dataset::Table::State::Inserting);
  QCOMPARE(g.rows(), 1);
  g.press(Qt::Key_Down);
  // The phone was never typed. rows() turns each value into a string, and a null and an empty text
  // both come out empty, so this does not tell which of the two is stored.
  QCOMPARE(g.store.rows(), QList<QStringList>({{"Орлов", ""}}));
}

void DataGridTest::leavingDropsAnUnchangedNewRow() {
  Grid g;
  g.press(Qt::Key_Insert);
  QCOMPARE(g.rows(), 4);
  // No editor is open here, so the row is dropped because the grid loses the focus, not because a
  // cell is closed.
  g.other->setFocus();
  QCoreApplication::processEvents();
  QCOMPARE(g.table.state(), dataset::Table::State::Browsing);
  QCOMPARE(g.rows(), 3);
}

void DataGridTest::leavingWritesThePendingCellWithoutPosting() {
  Grid g;
  g.press(Qt::Key_Insert);
  g.type(QStringLiteral("Орлов"));
  QTest::mouseClick(g.other, Qt::LeftButton);
  QCoreApplication::processEvents();
  QVERIFY(g.other->hasFocus());
  QVERIFY(!g.grid->cellEditor());
  // Unlike an untouched new row, one with a typed value survives the loss of focus. The text is in
  // the record and the row is still pending, so the store has only the first three contacts.
  QCOMPARE(g.table.state(), dataset::Table::State::Inserting);
  QCOMPARE(g.table.FieldByName("name").AsString(), QStringLiteral("Орлов"));
  QCOMPARE(g.store.rows(), kThree);
}

void DataGridTest::aRefusedPostIsShownAndTheRowStaysPending() {
  // The refused name becomes part of a CHECK constraint in the table, so it is SQLite itself that
  // rejects the post, and its message is what the box has to show.
  Grid g(kThree, {QStringLiteral("Плохое")});
  g.type(QStringLiteral("Плохое"));
  BoxAnswerer answerer(QMessageBox::Ok);
  g.press(Qt::Key_Down);
  QVERIFY(answerer.box().seen);
  QCOMPARE(answerer.box().icon, QMessageBox::Critical);
  QCOMPARE(answerer.box().title, QStringLiteral("dbgrid_test"));
  QVERIFY2(answerer.box().text.contains(QStringLiteral("CHECK"), Qt::CaseInsensitive), qPrintable(answerer.box().text));
  // A failed post must lose nothing: the table stays in the edit, both table and grid stay on row
  // 0, and the rejected text is still in the cell to be corrected.
  QCOMPARE(g.table.state(), dataset::Table::State::Editing);
  QCOMPARE(g.table.currentRow(), 0);
  QCOMPARE(g.grid->currentIndex().row(), 0);
  QCOMPARE(g.cell(0, 0), QStringLiteral("Плохое"));
  QCOMPARE(g.store.rows(), kThree);
  // The grid goes on working once its window is active again.
  g.window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&g.window));
  QVERIFY(g.grid->hasFocus() || g.grid->isAncestorOf(QApplication::focusWidget()));
  // One Escape drops the refused change. Down then has nothing left to post, so it moves to row 1
  // without another box.
  g.press(Qt::Key_Escape);
  g.press(Qt::Key_Down);
  QCOMPARE(g.table.currentRow(), 1);
}

void DataGridTest::columnWidthsCanBeDragged() {
  Grid g;
  QHeaderView* titles = g.grid->horizontalHeader();
  QCOMPARE(titles->sectionResizeMode(0), QHeaderView::Interactive);
  // The last pixel of the first title, where the header takes a press as the start of a resize.
  // With the column starting at 0 and 136 wide, this is 135.
  const int edge = titles->sectionViewportPosition(0) + titles->sectionSize(0) - 1;
  const int y = titles->height() / 2;
  QTest::mousePress(titles->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
  QTest::mouseMove(titles->viewport(), QPoint(edge + 30, y));
  QTest::mouseRelease(titles->viewport(), Qt::LeftButton, {}, QPoint(edge + 30, y));
  QCOMPARE(g.grid->columnWidth(0), 166);
  // The dragged width must also reach the grid's own column list, not just the header: 136 + 30 =
  // 166.
  QCOMPARE(g.grid->Columns().at(0).Width, 166);
  // A new view of the table keeps the dragged width.
  g.table.setFiltered(false);
  g.table.refresh();
  QCOMPARE(g.grid->columnWidth(0), 166);
}

void DataGridTest::aLargeTableShowsAtOnceAndEditsAtTheEnd() {
  Grid g(QList<QStringList>{});
  g.store.addNumbered(100000);
  // The rows were added behind the open table, which shows them once it is refreshed. The count is
  // polled because it may arrive later.
  g.table.refresh();
  QTRY_COMPARE(g.rows(), 100000);
  // A header that sizes rows by their contents would have to ask for the data of many rows; a
  // fixed height needs none of it.
  QCOMPARE(g.grid->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  // The scroll bar spans every row, so dragging it to the end shows the last.
  QScrollBar* bar = g.grid->verticalScrollBar();
  // The view scrolls by whole rows, so the maximum is the row count less the rows that fit on the
  // screen.
  QVERIFY(bar->maximum() > 99900);
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  const int lastShown = g.grid->rowAt(g.grid->viewport()->height() - 2);
  // rowAt() gives -1 where no row is drawn, so this also proves that the rows reach down to the
  // bottom edge.
  QVERIFY(lastShown >= 99990);
  g.click(lastShown, 0);
  QCOMPARE(g.table.currentRow(), lastShown);
  g.type(QStringLiteral("Орлов"));
  g.press(Qt::Key_Up);
  QCOMPARE(g.cell(lastShown, 0), QStringLiteral("Орлов"));
  // The row number in the grid can index the stored rows because no filter is set yet and both run
  // in natural order. rows() fetches up to 1048576 rows, well above the 100000 here.
  QCOMPARE(g.store.rows().at(lastShown).at(0), QStringLiteral("Орлов"));
  // A search whose count the store has yet to make shows its first rows at
  // once and the whole count right after.
  g.table.setFilter(QStringLiteral("name = 'n05*'"));
  g.table.setFiltered(true);
  QVERIFY(g.rows() >= 1);
  QCOMPARE(g.cell(0, 0), QStringLiteral("n050000"));
  // The pattern matches "n050000" to "n059999", which is 10000 rows.
  QTRY_COMPARE(g.rows(), 10000);
  QCOMPARE(g.table.currentRow(), 0);
}

namespace {

// Another connection that keeps every reader of the store waiting while it
// lives; the store is in rollback-journal mode (in WAL mode readers never
// wait for a writer).
class StoreLock {
 public:
  explicit StoreLock(const ContactStore& store)
      : connection_(store.dir() + QStringLiteral("/phonebook.db"), dbengine::sqlite::Connection::Mode::OpenExisting,
                    QStringLiteral("lock")) {
    // EXCLUSIVE takes the lock right away, not at the first write, so readers are shut out as soon
    // as the constructor returns.
    connection_.exec(QStringLiteral("BEGIN EXCLUSIVE"), QStringLiteral("lock"));
  }
  // Nothing was written, so the rollback serves to release the lock and let waiting reads go on.
  ~StoreLock() { connection_.exec(QStringLiteral("ROLLBACK"), QStringLiteral("unlock")); }

  // Puts the closed store into rollback-journal mode.
  static void useRollbackJournal(const ContactStore& store) {
    dbengine::sqlite::Connection connection(store.dir() + QStringLiteral("/phonebook.db"),
                                            dbengine::sqlite::Connection::Mode::OpenExisting, QStringLiteral("setup"));
    // SQLite can leave WAL mode only while no other connection has the file open, which is why the
    // test closes its table first. The change is kept in the file and so outlives this connection.
    connection.exec(QStringLiteral("PRAGMA journal_mode = DELETE"), QStringLiteral("setup"));
  }

 private:
  dbengine::sqlite::Connection connection_;
};

}  // namespace

// A synchronous read under the lock would wait for it and then fail: a
// cell drawn blank with no error kept shows that painting asked nobody.
void DataGridTest::paintingNeverWaitsForTheStoreAndOnlyWhereTheScrollStopsIsRead() {
  Grid g(QList<QStringList>{});
  g.store.addNumbered(2000);
  g.table.close();
  StoreLock::useRollbackJournal(g.store);
  g.table.open();
  QTRY_COMPARE(g.rows(), 2000);  // counted in the background
  QScrollBar* bar = g.grid->verticalScrollBar();
  bar->setValue(200);
  // Shows that scrolling to a place does bring its rows in while the store is free; otherwise the
  // blank cells below would prove nothing.
  QTRY_COMPARE(g.cell(200, 0), QStringLiteral("n000200"));
  {
    const StoreLock lock(g.store);
    // Each stop is far from the one before and from rows already read, so the cells drawn there
    // cannot come from the cache.
    for (const int top : {500, 1000, 1500}) {
      bar->setValue(top);
      QCoreApplication::processEvents();
      QCOMPARE(g.cell(top, 0), QString());
    }
    // The last paint's request goes out in the next pass of the event loop;
    // sent before the lock ends, it cancels the read still waiting there.
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    QVERIFY(!eventguard::takeEventError());
    QVERIFY(!g.table.hasBackgroundError());
  }
  // The lock is gone with its block, and the rows at the place where the scrolling ended arrive
  // without a further action.
  QTRY_COMPARE(g.cell(1500, 0), QStringLiteral("n001500"));
  QCOMPARE(g.cell(1500, 1), QStringLiteral("tel1500"));
  // The two places passed on the way were drawn too, but their rows were never read: a newer
  // request takes the place of the older one.
  QVERIFY(!g.table.cachedValue(500, 0).has_value());
  QVERIFY(!g.table.cachedValue(1000, 0).has_value());
  // Moving the scroll bar changes what is shown, not which contact is current.
  QCOMPARE(g.table.currentRow(), 0);
}

void DataGridTest::aBackgroundFailureIsShownOnceAtTheNextAction() {
  Grid g(QList<QStringList>{});
  g.store.addNumbered(200);
  // The background opens a store of its own, which is not there now.
  const QString path = g.store.dir() + QStringLiteral("/phonebook.db");
  QVERIFY(QFile::rename(path, path + QStringLiteral(".away")));
  g.table.setFilter(QStringLiteral("name = 'n*'"));
  g.table.setFiltered(true);  // a view whose count is still to come
  QTRY_VERIFY(g.table.hasBackgroundError());
  // The failure is kept in the table until the user does something, so it must not raise a box by
  // itself.
  QVERIFY(!messageBoxShowing());
  // The file is back before the key is pressed: the box then reports the earlier failure, and
  // reading can go on afterwards.
  QVERIFY(QFile::rename(path + QStringLiteral(".away"), path));
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    QTest::keyClick(g.grid, Qt::Key_Down);
    QTRY_VERIFY(answerer.box().seen);
    QVERIFY2(answerer.box().text.contains(QStringLiteral("does not exist")), qPrintable(answerer.box().text));
    QCOMPARE(answerer.box().icon, QMessageBox::Critical);
  }
  // The key that brought up the box is used up by it, so the current row has not moved from 0.
  QCOMPARE(g.table.currentRow(), 0);
  // Reading resumes, and the next key acts without another box.
  BoxAnswerer answerer(QMessageBox::Ok);
  QTest::keyClick(g.grid, Qt::Key_Down);
  QCOMPARE(g.table.currentRow(), 1);
  QTRY_COMPARE(g.rows(), 200);
  QTest::qWait(20);
  QVERIFY(!answerer.box().seen);
}

void DataGridTest::aCutOffCellShowsItsWholeTextAsATooltip() {
  const QString longName = QStringLiteral("Константинопольская Антонина Вячеславовна");
  Grid g({{longName, QStringLiteral("111")}, {QStringLiteral("Ли"), QStringLiteral("222")}});
  const auto tooltipAt = [&](int row, int column) {
    QToolTip::hideText();  // it goes a moment later
    // A tooltip left from the call before would be mistaken for the new one. The text in
    // parentheses equals none of the expected values, so a tooltip that will not go shows up as a
    // plain mismatch.
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); })) return QStringLiteral("(stays)");
    const QPoint at = g.grid->visualRect(g.source.index(row, column)).center();
    // The event carries the point twice, in viewport and in screen coordinates, and is sent
    // directly, so the test need not rest the mouse and wait.
    QHelpEvent help(QEvent::ToolTip, at, g.grid->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(g.grid->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  QCOMPARE(tooltipAt(0, 0), longName);   // cut off at 136 pixels
  QCOMPARE(tooltipAt(1, 0), QString());  // shown whole
  QCOMPARE(tooltipAt(0, 1), QString());
  // Wide enough, the same cell needs none.
  g.grid->horizontalHeader()->resizeSection(0, g.grid->fontMetrics().horizontalAdvance(longName) + 24);
  QCOMPARE(tooltipAt(0, 0), QString());
}

void DataGridTest::theCellEditorIsNamedByItsColumn() {
  Grid g;
  g.click(1, 0);
  g.press(Qt::Key_F2);
  QVERIFY(g.grid->cellEditor());
  QCOMPARE(g.grid->cellEditor()->accessibleName(), QStringLiteral("ФИО"));
  g.press(Qt::Key_Escape);
  // Tab goes from the name to the phone in the same row, so the next editor belongs to another
  // column and must carry that column's title and not the previous one.
  g.press(Qt::Key_Tab);
  g.press(Qt::Key_F2);
  QVERIFY(g.grid->cellEditor());
  QCOMPARE(g.grid->cellEditor()->accessibleName(), QStringLiteral("Телефон"));
}

// Shift+F10 gives the focus widget the context menu event the Menu key
// gives it: the grid's, at its current cell; the cell editor's own.
void DataGridTest::shiftF10OpensTheContextMenuAsTheMenuKeyDoes() {
  Grid g;
  // Records who received a context menu event and why, then swallows it so that no real menu opens
  // and blocks the test. The position is that of the latest event, in the coordinates of the
  // widget that got it.
  struct MenuEvents : QObject {
    QList<QPair<QObject*, QContextMenuEvent::Reason>> seen;
    QPoint at;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::ContextMenu) {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        seen << qMakePair(watched, menu->reason());
        at = menu->pos();
        return true;
      }
      return false;
    }
  } events;
  // The filter object is declared after the grid and so is destroyed first; Qt drops a destroyed
  // filter from the objects it watched.
  g.grid->installEventFilter(&events);
  g.click(1, 1);
  g.press(Qt::Key_F10, Qt::ShiftModifier);
  QCOMPARE(events.seen.size(), 1);
  QCOMPARE(events.seen[0].first, g.grid);
  QCOMPARE(events.seen[0].second, QContextMenuEvent::Keyboard);
  g.press(Qt::Key_F10);  // F10 alone opens nothing
  g.press(Qt::Key_F10, Qt::ControlModifier | Qt::ShiftModifier);
  // Still one event: neither F10 alone nor Ctrl+Shift+F10 may count as the menu shortcut.
  QCOMPARE(events.seen.size(), 1);
  g.press(Qt::Key_F2);
  QLineEdit* editor = g.grid->cellEditor();
  QVERIFY(editor);
  editor->installEventFilter(&events);
  g.press(Qt::Key_F10, Qt::ShiftModifier);
  QCOMPARE(events.seen.size(), 2);
  // With the editor open it has the focus, so the event belongs to it and no longer to the grid.
  QCOMPARE(events.seen[1].first, editor);
  QVERIFY(editor->rect().contains(events.at));
  QCOMPARE(g.cell(1, 1), QStringLiteral("222"));  // the key typed nothing
  QCOMPARE(editor->text(), QStringLiteral("222"));
}

int main(int argc, char* argv[]) {
  // Built before the application and destroyed after it, so it is in force for the application's
  // whole life.
  const PrivateHome home;
  app::Application application(argc, argv);
  DataGridTest test;
  return QTest::qExec(&test, argc, argv);
}

// However tall the grid is, one read of the table fills it and not much more.
void DataGridTest::theTableReadsAScreenOfRowsAtATime() {
  Grid g;
  // Whole rows that fit: the integer division leaves out a row cut off at the bottom.
  auto screenRows = [&] { return g.grid->viewport()->height() / g.grid->verticalHeader()->defaultSectionSize(); };
  const int small = screenRows();
  // In the small grid the table never reads fewer than 8 rows at a time, however few the screen
  // asks for. The taller grid below is compared without this lower limit.
  QCOMPARE(g.table.windowRows(), std::max(8, DataGrid::windowRowsFor(small)));
  g.grid->resize(401, 900);
  QCoreApplication::processEvents();
  // Makes sure the resize really added rows; otherwise the last comparison would repeat the first.
  QVERIFY(screenRows() > small);
  QCOMPARE(g.table.windowRows(), DataGrid::windowRowsFor(screenRows()));
}

// Another program deletes rows above the screen, changes one shown and adds
// some at the end: the grid shows it without a reset, the same contact at
// the top and the same one current.
void DataGridTest::anotherProgramsChangesLeaveTheTopAndCurrentContacts() {
  Grid g(QList<QStringList>{});
  g.store.addNumbered(300);
  g.table.refresh();
  QTRY_COMPARE(g.rows(), 300);
  g.grid->scrollTo(g.source.index(100, 0), QAbstractItemView::PositionAtTop);
  // Row 105 is already on the screen, so making it current must not scroll. The check below
  // confirms that row 100 is still at the top.
  g.table.setCurrentRow(105);
  QCoreApplication::processEvents();
  const int top = g.grid->rowAt(0);
  QCOMPARE(top, 100);
  QTRY_VERIFY(!g.cell(top, 0).isEmpty());  // the rows above the current one come from the background
  const QString topName = g.cell(top, 0);
  const QString currentName = g.cell(105, 0);
  // Set up after the first loading is over, so it counts only resets caused by the other program's
  // changes.
  QSignalSpy resets(&g.source, &QAbstractItemModel::modelReset);
  {
    // A store opened separately stands for the other program. The block closes it before the table
    // is told of the changes.
    const auto other = g.store.opener()(QStringLiteral("dbf"), QStringLiteral("tab1"));
    // Removes the first ten rows, "n000000" to "n000009", so each row after them moves up by 10:
    // the current one from 105 to 95, the top one from 100 to 90.
    for (const dbengine::Row& row : other->fetch({}, {}, 10)) other->remove(row);
    const dbengine::Row shown =
        other->fetch({}, dbengine::Seek{dbengine::Direction::Forward, std::nullopt, 100}, 1).first();
    other->update(shown, {QStringLiteral("changed"), QStringLiteral("1")}, QBitArray(2, true));
  }
  // Numbering starts from 0 again, so these rows bear the names of five that were just deleted,
  // but they are stored as new ones at the end.
  g.store.addNumbered(5);
  g.table.storeChanged();
  QTRY_VERIFY(!g.table.isRefreshing());
  QCoreApplication::processEvents();
  QCOMPARE(resets.count(), 0);
  // 300 rows less 10 deleted plus 5 added.
  QCOMPARE(g.rows(), 295);
  // Rows the re-read did not bring in come from the background.
  QTRY_COMPARE(g.cell(g.grid->rowAt(0), 0), topName);
  QCOMPARE(g.table.currentRow(), 95);
  QCOMPARE(g.grid->currentIndex().row(), 95);
  QTRY_COMPARE(g.cell(95, 0), currentName);
  QTRY_COMPARE(g.cell(100, 0), QStringLiteral("changed"));
}

#include "DataGridTest.moc"
