// The main window on a real SQLite contact table, on the offscreen
// platform: its design, its buttons driven by real clicks and keys, and
// the application object's handling of the errors they raise.
#include "ContactStore.h"
#include "MessageBoxes.h"
#include "OtherProgramsLock.h"
#include "PrivateHome.h"
#include "Unit1.h"
#include "app/Application.h"
#include "app/SilentAbort.h"
#include "dataset/Table.h"
#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "dbgrid/DataGrid.h"
#include "dbgrid/TableModel.h"
#include "eventguard/EventGuard.h"

#include <QAccessible>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

// The macro specialises a Qt template, so it has to stand at global scope, ahead of the unnamed
// namespace.
Q_DECLARE_METATYPE(dataset::Table::State)

namespace {

// Name and phone, in the order ContactStore::rows() gives them back. Tests that must write nothing
// compare the store with this list, and others rely on its details: 111 belongs to the first row,
// which is the current one at the start.
const QList<QStringList> kTwo = {{QStringLiteral("Иванов Иван"), QStringLiteral("111")},
                                 {QStringLiteral("Петров Пётр"), QStringLiteral("222")}};

// The cast holds because main() builds an app::Application as the one application object; before
// that qApp is null.
app::Application& application() { return *static_cast<app::Application*>(qApp); }

// The main window over a fresh store, shown and active.
struct Window {
  // Fills the store first, then makes the form, which opens its table through the configuration
  // set up in between. QVERIFY returns from the constructor alone: a failure is recorded, but the
  // body of the test goes on.
  explicit Window(const QList<QStringList>& rows = kTwo, const QStringList& refused = {},
                  const QString& phoneConstraint = {})
      : store(rows, refused, phoneConstraint) {
    form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    // Keys need an active window: without one QApplication::focusWidget() is null, and press()
    // would have no widget to send them to.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
  }

  // The extra round of processEvents() delivers what the click left in the event queue, so the
  // checks after it see the window settled.
  void click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // The box is not emptied here. A test that types into the same box twice calls clear() on it
  // first.
  void typeInto(QLineEdit* box, const QString& text) {
    box->setFocus();
    typeText(box, text);
  }
  // The key goes to whichever widget has the focus, so set the focus beforehand. With a cell being
  // edited in the grid, that widget is the cell's editor and not the grid itself.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    QCoreApplication::processEvents();
  }
  // Reads the names from the grid's model, not from the store, so a row still being entered counts
  // too: after a refused Add this gives three names while the store holds two.
  QStringList shownNames() const {
    QStringList names;
    for (int row = 0; row < form->DataSource1->rowCount(); ++row)
      names << form->DataSource1->index(row, 0).data().toString();
    return names;
  }

  // The order of these three members matters. They are built from top to bottom and destroyed from
  // bottom to top, so the form goes first, while the store and the configuration it works on still
  // exist.
  ContactStore store;
  EngineConfiguration config{store.configPath()};  // the window's Table1 opens through the engine
  std::unique_ptr<TForm1> form;
};

QWidget* focused() { return QApplication::focusWidget(); }

// Raises `error` from a button's click, as the window's handlers do.
template <class Error>
SeenBox boxFor(const Error& error) {
  // The throw below copies the error by the static type Error, which is why this is a template:
  // through a common base class the handler would see only the base.
  QPushButton button;
  QObject::connect(&button, &QPushButton::clicked, [&] { eventguard::guardEvent([&] { throw error; }); });
  // Stands ready before the click, because a box may open and wait for its answer while
  // mouseClick() is still running.
  BoxAnswerer answerer(QMessageBox::Ok);
  QTest::mouseClick(&button, Qt::LeftButton);
  // Runs the event loop for a moment, so that a box opened only after the click is noticed as
  // well. Without it, "no box seen" for a silent abort would prove less.
  QTest::qWait(20);
  return answerer.box();
}

}  // namespace

// QTest::qExec() runs the private slots in the order they are declared here. A slot whose name
// ends in _data is not a test of its own: it fills the table of rows for the test named before the
// suffix, which then runs once for each row and reads its columns with QFETCH. Every test builds
// what it needs itself, so none depends on an earlier one.
class TForm1Test : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void startsWithEmptyBoxesAndTheFirstRow();
  void controlsStandWhereDesigned_data();
  void controlsStandWhereDesigned();
  void windowAsDesigned();
  void resizingMovesNothing();
  void tabOrderFollowsTheDesign();
  void ctrlTabLeavesTheGrid_data();
  void ctrlTabLeavesTheGrid();
  void aNewRowLeftByCtrlTabIsDropped();
  void theGridSpeaksToScreenReaders();
  void aWindowNotFittingItsPlaceMovesTheLeast_data();
  void aWindowNotFittingItsPlaceMovesTheLeast();
  void windowStaysOnASmallScreen();
  void inputsAreNamedWithoutBuddies();
  void enterOrEscapeInABoxClicksNothing_data();
  void enterOrEscapeInABoxClicksNothing();
  void addStoresTheTrimmedContact();
  void addPostsAPendingGridEditFirst();
  void aRefusedAddKeepsTheTextsAndTheRow();
  void aRefusedAddStoredThroughTheGridIsNotAddedAgain();
  void aCorrectedAddStoresOnlyTheCorrectedContact();
  void anAddWaitingForAnotherProgramsLockLeavesTheWindowAnswering();
  void deleteRemovesTheCurrentRowWithoutAsking();
  void deleteOnAnEmptyTableShowsTheMessage();
  void anAddRefusedForARemovedFileWorksOnceTheFileIsBack();
  void searchNarrowsAndWidens();
  void closingDropsAPendingEdit();
  void anotherProgramsAddShowsWhenTheWindowIsBack();
  void errorsAreShownWithAFullStopRule_data();
  void errorsAreShownWithAFullStopRule();
  void anUnguardedErrorIsShownToo();
  void aSilentAbortShowsNothing();
  void titleComesFromTheExecutable_data();
  void titleComesFromTheExecutable();
  void applicationErrorTextFollowsItsFormat();
  void aFailingStartShowsTheApplicationError();
  void aMissingConfigurationSaysHowToMakeIt();
};

void TForm1Test::startsWithEmptyBoxesAndTheFirstRow() {
  Window w;
  for (QLineEdit* box : {w.form->Edit1, w.form->Edit2, w.form->Edit3}) QCOMPARE(box->text(), QString());
  QCOMPARE(w.form->Table1->state(), dataset::Table::State::Browsing);
  QCOMPARE(w.form->Table1->currentRow(), 0);
  QCOMPARE(w.form->DBGrid1->currentIndex().row(), 0);
  QCOMPARE(w.shownNames(), QStringList({"Иванов Иван", "Петров Пётр"}));
  QCOMPARE(w.form->Table1->objectName(), QStringLiteral("Table1"));
  QCOMPARE(w.form->DBGrid1->DataSource(), w.form->DataSource1);
  QCOMPARE(w.form->DataSource1->DataSet(), w.form->Table1);
  QVERIFY(w.form->DataSource1->AutoEdit());
  // Having the form as parent also settles ownership: Qt deletes the table and the data source
  // together with the form.
  QCOMPARE(w.form->Table1->parent(), w.form.get());
  QCOMPARE(w.form->DataSource1->parent(), w.form.get());
}

void TForm1Test::controlsStandWhereDesigned_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  // Each rectangle is x, y, width and height within the form. Edit1, for instance, starts 112
  // pixels from the left and 32 from the top and is 121 wide and 21 high.
  QTest::newRow("Edit1") << "Edit1" << QRect(112, 32, 121, 21) << "";
  QTest::newRow("Edit2") << "Edit2" << QRect(112, 80, 121, 21) << "";
  QTest::newRow("Button1") << "Button1" << QRect(160, 120, 75, 25) << "Добавить";
  QTest::newRow("Button2") << "Button2" << QRect(160, 160, 75, 25) << "Удалить";
  QTest::newRow("DBGrid1") << "DBGrid1" << QRect(256, 32, 401, 225) << "";
  QTest::newRow("Edit3") << "Edit3" << QRect(464, 272, 121, 21) << "";
  QTest::newRow("Button3") << "Button3" << QRect(584, 272, 75, 25) << "поиск";
  // Labels take their captions' size; their place is the design's.
  QTest::newRow("Label1") << "Label1" << QRect(56, 32, 0, 0) << "ФИО";
  QTest::newRow("Label2") << "Label2" << QRect(56, 80, 0, 0) << "Телефон";
}

void TForm1Test::controlsStandWhereDesigned() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  Window w;
  // Finds the control by its object name, so the form has to give each control the name used in
  // the table of rows.
  auto* control = w.form->findChild<QWidget*>(name);
  QVERIFY(control);
  QCOMPARE(control->parentWidget(), w.form.get());
  // A label's size depends on the font in use, so it is compared with the label's own size hint;
  // the 0 by 0 in the label rows is never read.
  if (auto* label = qobject_cast<QLabel*>(control)) {
    QCOMPARE(label->pos(), geometry.topLeft());
    QCOMPARE(label->size(), label->sizeHint());
    QCOMPARE(label->text(), text);
    return;
  }
  QCOMPARE(control->geometry(), geometry);
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    QCOMPARE(button->text(), text);
    // In a QDialog, a default or auto-default button is clicked by Enter pressed in a text box.
    // With both properties off, no button here can take Enter that way.
    QVERIFY(!button->autoDefault());
    QVERIFY(!button->isDefault());
  }
  // QLineEdit stops at 32767 characters unless told otherwise, so this holds only if the form
  // raises the limit, to 1073741824 or more.
  if (auto* box = qobject_cast<QLineEdit*>(control)) QVERIFY(box->maxLength() >= 1 << 30);
}

void TForm1Test::windowAsDesigned() {
  Window w;
  QCOMPARE(w.form->windowTitle(), QStringLiteral("ТЕЛЕФОННАЯ КНИЖКА"));
  QCOMPARE(w.form->font().pointSize(), 8);
  // Compares the families the font system really picks, since a requested family may be replaced
  // by whatever is installed.
  QCOMPARE(QFontInfo(w.form->font()).family(), QFontInfo(QFont(QStringLiteral("Sans Serif"))).family());
  QCOMPARE(w.form->DBGrid1->font(), w.form->font());
  QCOMPARE(w.form->DBGrid1->horizontalHeader()->font(), w.form->font());
  // Offscreen windows have no frame, so the outer size is the window's own.
  QCOMPARE(w.form->frameGeometry(), QRect(356, 259, 705, 366));
  QCOMPARE(w.form->DBGrid1->Columns(), GridColumns({{"NAME", "ФИО", 136}, {"TEL", "Телефон", 160}}));
  const QList<QObject*> components = {w.form->Edit1,   w.form->Label1,  w.form->Label2,      w.form->Edit2,
                                      w.form->Button1, w.form->Button2, w.form->DataSource1, w.form->Table1,
                                      w.form->DBGrid1, w.form->Edit3,   w.form->Button3};
  for (QObject* component : components) QVERIFY(component);
}

void TForm1Test::resizingMovesNothing() {
  Window w;
  // Keyed by object name: two direct children sharing a name would share one entry and be compared
  // with the same geometry.
  QMap<QString, QRect> before;
  for (QWidget* child : w.form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    before[child->objectName()] = child->geometry();
  // One size is larger than the designed 705x366 and one smaller, so a layout or an anchor that
  // stretches, shrinks or shifts a control would show in one of the two.
  for (const QSize size : {QSize(1000, 700), QSize(300, 200)}) {
    w.form->resize(size);
    QCoreApplication::processEvents();
    for (QWidget* child : w.form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      QCOMPARE(child->geometry(), before[child->objectName()]);
  }
}

void TForm1Test::tabOrderFollowsTheDesign() {
  Window w;
  TForm1& f = *w.form;
  f.Edit1->setFocus();
  // The chain starts from Edit1 and stops at the grid, because the grid keeps Tab for its own
  // cells. The rest of the order is therefore checked from Edit3 onwards, with the focus put there
  // directly.
  const QList<QWidget*> forward = {f.Edit2, f.Button1, f.Button2, f.DBGrid1};
  for (QWidget* next : forward) {
    w.press(Qt::Key_Tab);
    QCOMPARE(focused(), next);
  }
  // In the grid, Tab goes from cell to cell.
  w.press(Qt::Key_Tab);
  QCOMPARE(focused(), f.DBGrid1);
  QCOMPARE(f.DBGrid1->currentIndex().column(), 1);
  f.Edit3->setFocus();
  w.press(Qt::Key_Tab);
  QCOMPARE(focused(), f.Button3);
  w.press(Qt::Key_Tab);
  QCOMPARE(focused(), f.Edit1);
  f.Edit3->setFocus();
  // Going back from Edit3 reaches the grid, which joins the two halves of the order: the grid
  // stands between Button2 and Edit3.
  w.press(Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(focused(), f.DBGrid1);
  for (QLabel* label : {f.Label1, f.Label2}) QCOMPARE(label->focusPolicy(), Qt::NoFocus);
}

void TForm1Test::ctrlTabLeavesTheGrid_data() {
  QTest::addColumn<bool>("editorOpen");
  QTest::addColumn<bool>("forward");
  QTest::addColumn<QString>("next");
  // The expected widgets are the grid's neighbours in the tab order, Edit3 after it and Button2
  // before it. They must be the same whether or not a cell is being typed in.
  QTest::newRow("Ctrl+Tab") << false << true << "Edit3";
  QTest::newRow("Ctrl+Shift+Tab") << false << false << "Button2";
  QTest::newRow("Ctrl+Tab, typing in a cell") << true << true << "Edit3";
  QTest::newRow("Ctrl+Shift+Tab, typing in a cell") << true << false << "Button2";
}

void TForm1Test::ctrlTabLeavesTheGrid() {
  QFETCH(bool, editorOpen);
  QFETCH(bool, forward);
  QFETCH(QString, next);
  Window w;
  TForm1& f = *w.form;
  f.DBGrid1->setFocus();
  if (editorOpen) {
    typeText(nullptr, QStringLiteral("Сидоров"));
    QVERIFY(f.DBGrid1->cellEditor());
  }
  // Ctrl+Shift+Tab arrives as Backtab on X11 and as Shift+Tab elsewhere.
  for (const Qt::Key key : forward ? QList<Qt::Key>{Qt::Key_Tab} : QList<Qt::Key>{Qt::Key_Backtab, Qt::Key_Tab}) {
    // With an editor open the focus is in a child of the grid and is left there, as moving it
    // would disturb the typing under test. In the backward rows the first key has already taken
    // the focus to Button2, so the grid gets it back before the second key.
    if (focused() != f.DBGrid1 && !f.DBGrid1->isAncestorOf(focused())) f.DBGrid1->setFocus();
    const Qt::KeyboardModifiers modifiers = forward ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier;
    w.press(key, modifiers);
    QCOMPARE(focused(), f.findChild<QWidget*>(next));
  }
  QVERIFY(!f.DBGrid1->cellEditor());
  // The cell's text stays in its row, not yet stored.
  if (editorOpen) {
    QCOMPARE(f.Table1->state(), dataset::Table::State::Editing);
    QCOMPARE(f.Table1->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Сидоров"));
    QCOMPARE(w.store.rows(), kTwo);
  }
}

void TForm1Test::aNewRowLeftByCtrlTabIsDropped() {
  Window w;
  w.form->DBGrid1->setFocus();
  w.press(Qt::Key_Insert);
  QCOMPARE(w.form->Table1->state(), dataset::Table::State::Inserting);
  // Nothing was typed into the new row, so leaving the grid cancels it instead of keeping an empty
  // contact pending. A changed row is treated otherwise: it stays in the editing state when the
  // focus leaves.
  w.press(Qt::Key_Tab, Qt::ControlModifier);
  QCOMPARE(focused(), w.form->Edit3);
  QCOMPARE(w.form->Table1->state(), dataset::Table::State::Browsing);
  QCOMPARE(w.shownNames(), QStringList({"Иванов Иван", "Петров Пётр"}));
}

void TForm1Test::theGridSpeaksToScreenReaders() {
  Window w;
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(w.form->DBGrid1);
  QVERIFY(grid);
  QCOMPARE(grid->role(), QAccessible::Table);
  QCOMPARE(grid->text(QAccessible::Name), QStringLiteral("Контакты"));
  QVERIFY(grid->text(QAccessible::Description).contains(QStringLiteral("Ctrl+Tab")));
  // The title cells and the indicator column's marks, read as a screen
  // reader reads them.
  const auto headers = [grid](QAccessible::Role role) {
    // Walks all the children of the grid's accessible table and keeps the names of those with the
    // wanted role. A header without a mark gives an empty string, so the place of a name in the
    // list tells which row it belongs to.
    QStringList names;
    for (int i = 0; i < grid->childCount(); ++i)
      if (QAccessibleInterface* cell = grid->child(i); cell && cell->role() == role)
        names << cell->text(QAccessible::Name);
    return names;
  };
  QCOMPARE(headers(QAccessible::ColumnHeader), QStringList({"ФИО", "Телефон"}));
  QCOMPARE(headers(QAccessible::RowHeader), QStringList({"текущая строка", ""}));
  QCOMPARE(grid->tableInterface()->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("111"));
  w.form->DBGrid1->setFocus();
  typeText(nullptr, QStringLiteral("Сидоров"));
  QCOMPARE(headers(QAccessible::RowHeader), QStringList({"редактируется", ""}));
  w.press(Qt::Key_Escape);
  w.press(Qt::Key_Escape);
  // Down moves to the second contact, and Insert opens the new row in that place, pushing the
  // contact down. The mark is therefore the second of three.
  w.press(Qt::Key_Down);
  w.press(Qt::Key_Insert);
  QCOMPARE(headers(QAccessible::RowHeader), QStringList({"", "новая строка", ""}));
}

void TForm1Test::aWindowNotFittingItsPlaceMovesTheLeast_data() {
  QTest::addColumn<QRect>("screen");
  QTest::addColumn<QPoint>("place");
  const QPoint designed(356, 259);
  QTest::newRow("fits") << QRect(0, 0, 1920, 1080) << designed;
  // The designed place ends at 356 + 705 = 1061 across and 259 + 366 = 625 down, so a screen of
  // just this size still holds the window unmoved.
  QTest::newRow("fits exactly") << QRect(0, 0, 1061, 625) << designed;
  // 1280x900 at 1.5x scale: 853x600 in the window's pixels.
  QTest::newRow("1280x900 at 1.5x") << QRect(0, 0, 853, 600) << QPoint(148, 234);
  // Each direction is settled by itself: 1000 - 705 = 295 moves the window left, while 259 + 366 =
  // 625 fits into 1080 and leaves the height alone.
  QTest::newRow("too narrow only") << QRect(0, 0, 1000, 1080) << QPoint(295, 259);
  QTest::newRow("too low only") << QRect(0, 0, 1920, 600) << QPoint(356, 234);
  // The available area begins at 300, below the designed 259, so the window moves down to 300; it
  // then ends at 666, within the screen.
  QTest::newRow("a panel at the top") << QRect(0, 300, 1920, 780) << QPoint(356, 300);
  // The right edge of this screen is at 0, so the window's left side goes to 0 - 705 = -705. A
  // negative place is valid and must not be raised to zero.
  QTest::newRow("a screen left of the origin") << QRect(-1280, 0, 1280, 1024) << QPoint(-705, 259);
  // Fitting the far edges would give 640 - 705 = -65 and 300 - 366 = -66. The top left corner of
  // the screen wins, so the title and the first controls stay in view.
  QTest::newRow("smaller than the window") << QRect(0, 0, 640, 300) << QPoint(0, 0);
}

void TForm1Test::aWindowNotFittingItsPlaceMovesTheLeast() {
  QFETCH(QRect, screen);
  QFETCH(QPoint, place);
  // placeOnScreen() works on plain rectangles, which lets these cases run without a screen of each
  // size.
  QCOMPARE(TForm1::placeOnScreen(QRect(QPoint(356, 259), QSize(705, 366)), screen), place);
}

// Run on an 853x600 screen (window_test_small_screen): the window moves
// up and left just enough to be whole on it; its size and controls stay.
void TForm1Test::windowStaysOnASmallScreen() {
  // On a screen of another size the test reports itself as skipped, not failed, so the same
  // program can run on both screens.
  if (QGuiApplication::primaryScreen()->availableGeometry() != QRect(0, 0, 853, 600))
    QSKIP("needs the 853x600 screen of window_test_small_screen");
  Window w;
  QCOMPARE(w.form->frameGeometry(), QRect(148, 234, 705, 366));
  QCOMPARE(w.form->DBGrid1->geometry(), QRect(256, 32, 401, 225));
}

void TForm1Test::inputsAreNamedWithoutBuddies() {
  Window w;
  QCOMPARE(w.form->Edit1->accessibleName(), QStringLiteral("ФИО"));
  QCOMPARE(w.form->Edit2->accessibleName(), QStringLiteral("Телефон"));
  QCOMPARE(w.form->Edit3->accessibleName(), QStringLiteral("поиск"));
  QCOMPARE(w.form->Label1->buddy(), nullptr);
  QCOMPARE(w.form->Label2->buddy(), nullptr);
  // The focus starts in Edit3, away from both labelled boxes, so a label that passed its click on
  // to its box would be caught moving it.
  w.form->Edit3->setFocus();
  QTest::mouseClick(w.form->Label1, Qt::LeftButton);
  QCOMPARE(focused(), w.form->Edit3);
}

void TForm1Test::enterOrEscapeInABoxClicksNothing_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<int>("key");
  for (const char* box : {"Edit1", "Edit2", "Edit3"}) {
    // QTest::newRow() copies the name it is given, so the temporary byte array may go at the end
    // of the statement.
    QTest::newRow(QByteArray(box).append(" Enter").constData()) << box << int(Qt::Key_Return);
    QTest::newRow(QByteArray(box).append(" Escape").constData()) << box << int(Qt::Key_Escape);
  }
}

void TForm1Test::enterOrEscapeInABoxClicksNothing() {
  QFETCH(QString, box);
  QFETCH(int, key);
  Window w;
  int clicks = 0;
  for (QPushButton* button : {w.form->Button1, w.form->Button2, w.form->Button3})
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  // All three boxes are filled so that a button set off by the key could not go unnoticed: Button1
  // would store a contact, Button2 would remove one, and Button3 would narrow the list to a single
  // name.
  w.typeInto(w.form->Edit1, QStringLiteral("Орлов"));
  w.typeInto(w.form->Edit2, QStringLiteral("333"));
  w.typeInto(w.form->Edit3, QStringLiteral("Петров Пётр"));
  w.form->findChild<QLineEdit*>(box)->setFocus();
  w.press(Qt::Key(key));
  QCOMPARE(clicks, 0);
  QCOMPARE(w.store.rows(), kTwo);
  QCOMPARE(w.shownNames().size(), 2);
  QCOMPARE(w.form->Edit1->text(), QStringLiteral("Орлов"));
}

void TForm1Test::addStoresTheTrimmedContact() {
  Window w;
  // Spaces and a tab at the ends are to go, while the two spaces inside the name are to stay: only
  // the ends are trimmed.
  w.typeInto(w.form->Edit1, QStringLiteral("  Орлов  Олег\t"));
  w.typeInto(w.form->Edit2, QStringLiteral(" 8 (495) 123-45-67 "));
  w.click(w.form->Button1);
  QCOMPARE(w.store.rows().last(), QStringList({"Орлов  Олег", "8 (495) 123-45-67"}));
  QCOMPARE(w.form->Edit1->text(), QString());
  QCOMPARE(w.form->Edit2->text(), QString());
  QCOMPARE(w.shownNames().last(), QStringLiteral("Орлов  Олег"));
  QCOMPARE(w.form->Table1->state(), dataset::Table::State::Browsing);
}

void TForm1Test::addPostsAPendingGridEditFirst() {
  Window w;
  w.form->DBGrid1->setFocus();
  // Typing with the focus in the grid starts an edit of the current row, the first one. It is
  // still pending when the click on Button1 comes, and the Add has to store it before it begins a
  // row of its own.
  typeText(nullptr, QStringLiteral("Сидоров"));
  w.typeInto(w.form->Edit1, QStringLiteral("Орлов"));
  w.click(w.form->Button1);
  QCOMPARE(w.store.rows(), QList<QStringList>({{"Сидоров", "111"}, {"Петров Пётр", "222"}, {"Орлов", ""}}));
}

void TForm1Test::aRefusedAddKeepsTheTextsAndTheRow() {
  // The second argument lists names the store refuses to take, which makes the Add fail at the
  // store itself and not in the window.
  Window w(kTwo, {QStringLiteral("Запрещённый")});
  w.typeInto(w.form->Edit1, QStringLiteral("Запрещённый"));
  w.typeInto(w.form->Edit2, QStringLiteral("000"));
  BoxAnswerer answerer(QMessageBox::Ok);
  w.click(w.form->Button1);
  QVERIFY(answerer.box().seen);
  QCOMPARE(answerer.box().icon, QMessageBox::Critical);
  QCOMPARE(answerer.box().title, QStringLiteral("window_test"));
  QCOMPARE(answerer.box().buttons, QMessageBox::Ok);
  QCOMPARE(w.form->Edit1->text(), QStringLiteral("Запрещённый"));
  QCOMPARE(w.form->Edit2->text(), QStringLiteral("000"));
  // The refused row stays open as a third line in the grid, ready to be corrected, and nothing of
  // it has reached the store.
  QCOMPARE(w.form->Table1->state(), dataset::Table::State::Inserting);
  QCOMPARE(w.shownNames().size(), 3);
  QCOMPARE(w.store.rows(), kTwo);
}

void TForm1Test::aRefusedAddStoredThroughTheGridIsNotAddedAgain() {
  // The constraint makes phones unique, so an Add with 111 is refused as long as Иванов Иван holds
  // that number.
  Window w(kTwo, {}, QStringLiteral("UNIQUE"));
  w.typeInto(w.form->Edit1, QStringLiteral("Орлов"));
  w.typeInto(w.form->Edit2, QStringLiteral("111"));
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    w.click(w.form->Button1);
    QVERIFY(answerer.box().seen);
  }
  // The phone is free again; moving on in the grid posts the pending row,
  // which finishes the Add: a second click has nothing left to store.
  w.store.remove(QStringLiteral("Иванов Иван"));
  w.form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
  w.form->DBGrid1->setFocus();
  // Leaving the pending row posts it. The empty boxes checked below show that the window counts
  // this as the end of the Add it had begun.
  QTest::keyClick(w.form->DBGrid1, Qt::Key_Down);
  QCOMPARE(w.form->Table1->state(), dataset::Table::State::Browsing);
  QCOMPARE(w.form->Edit1->text(), QString());
  QCOMPARE(w.form->Edit2->text(), QString());
  QCOMPARE(w.store.rows(), (QList<QStringList>{{"Петров Пётр", "222"}, {"Орлов", "111"}}));
}

// "Добавить" refused, the name corrected in its box, "Добавить" again: the
// corrected contact alone is stored, in the row the first click began.
void TForm1Test::aCorrectedAddStoresOnlyTheCorrectedContact() {
  Window w(kTwo, {QStringLiteral("Запрещённый")});
  w.typeInto(w.form->Edit1, QStringLiteral("Запрещённый"));
  w.typeInto(w.form->Edit2, QStringLiteral("000"));
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    w.click(w.form->Button1);
    QVERIFY(answerer.box().seen);
  }
  // typeInto() does not empty the box, so the refused name is cleared first.
  w.form->Edit1->clear();
  w.typeInto(w.form->Edit1, QStringLiteral("Разрешённый"));
  // This second answerer is here to notice a box that should not come. The short wait after the
  // click gives such a box time to appear.
  BoxAnswerer answerer(QMessageBox::Ok);
  w.click(w.form->Button1);
  QTest::qWait(20);
  QVERIFY(!answerer.box().seen);
  QCOMPARE(w.form->Table1->state(), dataset::Table::State::Browsing);
  QCOMPARE(w.form->Edit1->text(), QString());
  QCOMPARE(w.form->Edit2->text(), QString());
  QCOMPARE(w.store.rows(), kTwo + QList<QStringList>({{"Разрешённый", "000"}}));
  QCOMPARE(w.shownNames(), QStringList({"Иванов Иван", "Петров Пётр", "Разрешённый"}));
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  // The filter is installed on a widget the counter does not own; Qt drops the filter by itself
  // when either of the two is destroyed.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  // Returning false passes every event on, so the widget is still painted as usual while its paint
  // events are counted.
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// "Добавить" while another program holds the store's write lock: the Add
// waits for it under the busy cursor, the window repainting meanwhile, and
// once the lock is let go the contact is stored and the boxes empty as
// after any Add. The other program lets go only after the window has
// answered for a while.
void TForm1Test::anAddWaitingForAnotherProgramsLockLeavesTheWindowAnswering() {
  Window w;
  // The lock is taken on the database behind the alias "dbf", read from the same configuration
  // file the window uses, so both compete for one store.
  testsupport::OtherProgramsLock other(testsupport::sqliteKind(),
                                       dbengine::Engine(w.store.configPath()).alias(QStringLiteral("dbf")));
  QVERIFY2(other.held(), qPrintable(other.failure()));
  w.typeInto(w.form->Edit1, QStringLiteral("Орлов Олег"));
  w.typeInto(w.form->Edit2, QStringLiteral("333"));

  // Thirty ticks of 10 ms keep the lock for about 300 ms.
  constexpr int kTicksHeld = 30;
  // A scrolling view such as the grid paints its cells on the viewport, so paint events are
  // counted there and not on the grid itself.
  const PaintCounter paints(w.form->DBGrid1->viewport());
  int paintsBefore = 0;
  bool clicked = false, busyCursor = false, repainted = false, letGoWhileAdding = false;
  QTimer ticks;
  int tick = 0;
  ticks.setInterval(10);
  // Runs from the event loop while the click below has not yet returned. The first tick takes the
  // readings that need the Add to be waiting, and the last one compares them and frees the lock.
  // If the Add blocked the event loop, the ticks could not come and the lock would not be let go
  // from here.
  connect(&ticks, &QTimer::timeout, [&] {
    if (!clicked) return;
    ++tick;
    if (tick == 1) {
      busyCursor = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
      paintsBefore = paints.count;
      // update() only asks for a repaint. The painting itself comes later from the event loop, so
      // a higher count at the last tick proves that the loop kept running.
      w.form->DBGrid1->viewport()->update();
    }
    if (tick == kTicksHeld) {
      repainted = paints.count > paintsBefore;
      // Read before the lock is let go: the name still in its box shows that the Add has not
      // finished, since a stored contact empties the boxes.
      letGoWhileAdding = w.form->Edit1->text() == QStringLiteral("Орлов Олег");
      other.letGo();
    }
  });
  ticks.start();
  clicked = true;
  w.click(w.form->Button1);
  QVERIFY2(tick >= kTicksHeld, "the window answered nothing while the Add waited");
  QVERIFY(letGoWhileAdding);
  QVERIFY(busyCursor);
  QVERIFY(repainted);
  // The busy cursor must be taken back once the Add is over, or the whole application would keep
  // it.
  QVERIFY(!QGuiApplication::overrideCursor());
  QCOMPARE(w.store.rows(), (QList<QStringList>{kTwo[0], kTwo[1], {"Орлов Олег", "333"}}));
  QCOMPARE(w.form->Edit1->text(), QString());
  QCOMPARE(w.form->Edit2->text(), QString());
  // Tries again for a while, since the grid may show the new row only after further events.
  QTRY_COMPARE(w.shownNames(), (QStringList{"Иванов Иван", "Петров Пётр", "Орлов Олег"}));
}

void TForm1Test::deleteRemovesTheCurrentRowWithoutAsking() {
  Window w;
  // Answers Cancel on purpose: if the window did ask, the box would be seen and the contact would
  // stay, and the checks below would fail on both counts.
  BoxAnswerer answerer(QMessageBox::Cancel);
  w.click(w.form->Button2);
  QTest::qWait(30);
  QVERIFY(!answerer.box().seen);
  QCOMPARE(w.store.rows(), QList<QStringList>({kTwo[1]}));
  QCOMPARE(w.shownNames(), QStringList({"Петров Пётр"}));
}

void TForm1Test::deleteOnAnEmptyTableShowsTheMessage() {
  Window w(QList<QStringList>{});
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    w.click(w.form->Button2);
    QVERIFY(answerer.box().seen);
    QCOMPARE(answerer.box().text, QStringLiteral("Table1: Cannot perform this operation on an empty dataset."));
    QCOMPARE(answerer.box().title, QStringLiteral("window_test"));
    QCOMPARE(answerer.box().icon, QMessageBox::Critical);
  }
  // The window goes on working.
  w.typeInto(w.form->Edit1, QStringLiteral("Орлов"));
  w.click(w.form->Button1);
  QCOMPARE(w.store.rows(), QList<QStringList>({{"Орлов", ""}}));
}

void TForm1Test::searchNarrowsAndWidens() {
  // Three names begin with the same two letters but one of them in lower case. The search for
  // "Ив*" leaves that one out, so it minds the case and takes the star as "anything after".
  Window w({{"Иванов", "1"}, {"Ивашов", "2"}, {"ивлев", "3"}, {"Петров", "4"}});
  w.typeInto(w.form->Edit3, QStringLiteral("Ив*"));
  // Enter in the search box must not search, so all four names are still shown; only the click
  // narrows the list.
  w.press(Qt::Key_Return);
  QCOMPARE(w.shownNames().size(), 4);
  w.click(w.form->Button3);
  QCOMPARE(w.shownNames(), QStringList({"Иванов", "Ивашов"}));
  QCOMPARE(w.form->DBGrid1->currentIndex().row(), 0);
  w.form->Edit3->clear();
  // A search text of blanks alone counts as no search and brings every contact back. The text in
  // the box itself is left as typed.
  w.typeInto(w.form->Edit3, QStringLiteral("   "));
  w.click(w.form->Button3);
  QCOMPARE(w.shownNames().size(), 4);
  QCOMPARE(w.form->Edit3->text(), QStringLiteral("   "));
}

// Another program adds a contact while the user is in another window: back
// in the phone book, the contact is there, and the same one is current.
void TForm1Test::anotherProgramsAddShowsWhenTheWindowIsBack() {
  Window w;
  // Moves to the second contact, because a reread that simply went back to the first row would
  // otherwise look right.
  w.form->Table1->next();
  QWidget elsewhere;
  elsewhere.show();
  // The phone book has to lose its active state first: coming back to it is what makes the window
  // read the table again.
  elsewhere.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
  w.store.add({{"Сидоров", "333"}});
  w.form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
  QTRY_COMPARE(w.shownNames(), QStringList({"Иванов Иван", "Петров Пётр", "Сидоров"}));
  QCOMPARE(w.form->DBGrid1->currentIndex().row(), 1);
  // The field is asked for in lower case here and in capitals elsewhere in these tests; both
  // spellings find it.
  QCOMPARE(w.form->Table1->FieldByName("name").AsString(), QStringLiteral("Петров Пётр"));
}

void TForm1Test::closingDropsAPendingEdit() {
  Window w;
  w.form->DBGrid1->setFocus();
  typeText(nullptr, QStringLiteral("Сидоров"));
  QCOMPARE(w.form->Table1->state(), dataset::Table::State::Editing);
  w.form->close();
  // Destroys the form before the store is read, so a row written at closing or at destruction
  // would be caught.
  w.form.reset();
  QCOMPARE(w.store.rows(), kTwo);
}

void TForm1Test::errorsAreShownWithAFullStopRule_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  // All the rows agree with one comparison of character codes: a full stop is added when the last
  // character comes after the full stop itself in code order, and not otherwise.
  QTest::newRow("letter") << "Key violation"
                          << "Key violation.";
  QTest::newRow("cyrillic") << "Нет связи"
                            << "Нет связи.";
  QTest::newRow("digit") << "Error 42"
                         << "Error 42.";
  QTest::newRow("question mark") << "Why?"
                                 << "Why?.";
  QTest::newRow("colon") << "Field:"
                         << "Field:.";
  QTest::newRow("full stop") << "Done."
                             << "Done.";
  QTest::newRow("exclamation mark") << "Stop!"
                                    << "Stop!";
  QTest::newRow("closing parenthesis") << "Locked (by another user)"
                                       << "Locked (by another user)";
  // A space, like "!", ")" and ",", comes before the full stop in code order, so nothing is added.
  QTest::newRow("space") << "Trailing "
                         << "Trailing ";
  QTest::newRow("comma") << "a,"
                         << "a,";
  // The boundary case: the slash is 0x2F, directly after the full stop's 0x2E, so it is the first
  // character to get one.
  QTest::newRow("slash") << "a/"
                         << "a/.";
}

void TForm1Test::errorsAreShownWithAFullStopRule() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  const SeenBox box = boxFor(dbengine::EngineError(message));
  QVERIFY(box.seen);
  QCOMPARE(box.text, shown);
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QMessageBox::Ok);
  QCOMPARE(box.title, application().title());
}

void TForm1Test::anUnguardedErrorIsShownToo() {
  // An object whose event handler throws straight out, with no guard.
  struct Thrower : QObject {
    bool event(QEvent* event) override {
      // The exception leaves the handler on its way back to the event loop, so the application
      // object has to catch it there and show it as it does a guarded one.
      if (event->type() == QEvent::User) throw std::runtime_error("Out of paper");
      return QObject::event(event);
    }
  } thrower;
  BoxAnswerer answerer(QMessageBox::Ok);
  // Qt takes over the posted event and deletes it after delivery. It is delivered only once the
  // event loop runs, which the retrying check below sees to.
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QTRY_VERIFY(answerer.box().seen);
  QCOMPARE(answerer.box().text, QStringLiteral("Out of paper."));
}

void TForm1Test::aSilentAbortShowsNothing() {
  QVERIFY(!boxFor(app::SilentAbort()).seen);
  QVERIFY(!messageBoxShowing());
}

void TForm1Test::titleComesFromTheExecutable_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  // The title is the file name up to its first dot, which turns phone.book.bin into "phone". The
  // first letter keeps its case and the letters after it come out in lower case: PROJECT1 gives
  // "Project1", while window_test keeps its small first letter.
  QTest::newRow("plain") << "/usr/bin/Project1"
                         << "Project1";
  QTest::newRow("extension") << "C:/apps/PROJECT1.EXE"
                             << "Project1";
  QTest::newRow("two dots") << "/opt/phone.book.bin"
                            << "phone";
  QTest::newRow("lower first") << "/x/window_test"
                               << "window_test";
  QTest::newRow("cyrillic") << "/x/КНИЖКА"
                            << "Книжка";
}

void TForm1Test::titleComesFromTheExecutable() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(app::Application::titleOf(path), title);
}

void TForm1Test::applicationErrorTextFollowsItsFormat() {
  const void* address = reinterpret_cast<const void*>(quintptr(0x4A1B2C));
  // Builds the expected address with two hexadecimal digits for each byte of a pointer, so the
  // test holds for both widths: 00000000004A1B2C with 64 bits and 004A1B2C with 32.
  const QString padded = QStringLiteral("%1").arg(0x4A1B2C, QT_POINTER_SIZE * 2, 16, QLatin1Char('0')).toUpper();
  QCOMPARE(app::Application::applicationErrorText("EngineError", "Project1", address, "No alias"),
           "Exception EngineError in module Project1 at " + padded + ".\r\nNo alias.\r\n");
  // This message already ends in a full stop and gets no second one: the rule for ordinary error
  // boxes applies here too.
  QCOMPARE(app::Application::applicationErrorText("DatabaseError", "Project1", address, "Gone."),
           "Exception DatabaseError in module Project1 at " + padded + ".\r\nGone.\r\n");
}

void TForm1Test::aFailingStartShowsTheApplicationError() {
  ContactStore store;
  const EngineConfiguration engine(store.configPath());
  QFile config(store.configPath());
  QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Replaces the configuration with one that is readable but lacks the alias "dbf", so the failure
  // comes while the form is being made.
  config.write("[other]\ndriver = sqlite\npath = other.db\n");
  config.close();
  // Starts with a pointer that is not null and is never followed, so the check for null below
  // proves that createForm() cleared it.
  TForm1* form = reinterpret_cast<TForm1*>(quintptr(1));
  BoxAnswerer answerer(QMessageBox::Ok);
  const int status = application().execute([&] { application().createForm(form); });
  QCOMPARE(status, 1);
  QCOMPARE(form, nullptr);
  QVERIFY(answerer.box().seen);
  QCOMPARE(answerer.box().title, QStringLiteral("Application Error"));
  QCOMPARE(answerer.box().icon, QMessageBox::Critical);
  const QString text = answerer.box().text;
  QVERIFY2(text.startsWith("Exception EngineError in module window_test at "), qPrintable(text));
  // Checked piece by piece, as the address in the first line differs from run to run.
  QVERIFY2(text.contains(".\r\nUnknown database alias 'dbf'"), qPrintable(text));
  QVERIFY2(text.endsWith(".\r\n"), qPrintable(text));
  // A form whose making failed must be gone altogether, not left behind as a hidden window.
  for (QWidget* widget : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<TForm1*>(widget));
}

void TForm1Test::aMissingConfigurationSaysHowToMakeIt() {
  ContactStore store;
  const EngineConfiguration engine(store.configPath());
  // The setting still names the path while the file is gone, so the message can tell the user
  // which file it looked for.
  QVERIFY(QFile::remove(store.configPath()));
  TForm1* form = nullptr;
  BoxAnswerer answerer(QMessageBox::Ok);
  QCOMPARE(application().execute([&] { application().createForm(form); }), 1);
  QCOMPARE(answerer.box().title, QStringLiteral("Application Error"));
  const QString text = answerer.box().text;
  QVERIFY2(text.startsWith("Exception EngineError in module window_test at "), qPrintable(text));
  QVERIFY2(text.endsWith(".\r\nConfiguration file " + store.configPath() +
                         " does not exist. Run 'dbadmin init-default' to create the default phone book.\r\n"),
           qPrintable(text));
}

// The store's file removed: "Добавить" is refused with the engine's message
// asking for the table to be opened again, the texts kept; the window does
// that by itself once the file is back, and the next click stores the
// contact, once.
void TForm1Test::anAddRefusedForARemovedFileWorksOnceTheFileIsBack() {
  Window w;
  const QString file = w.store.dir() + QStringLiteral("/phonebook.db");
  const QString saved = w.store.dir() + QStringLiteral("/saved.db");
  // Puts a copy aside before the removal; the same contacts come back from it later.
  QVERIFY(QFile::copy(file, saved));
  QVERIFY(QFile::remove(file));
  w.typeInto(w.form->Edit1, QStringLiteral("Орлов Олег"));
  w.typeInto(w.form->Edit2, QStringLiteral("333"));
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    w.click(w.form->Button1);
    QTRY_VERIFY(answerer.box().seen);
    QVERIFY2(answerer.box().text.contains(QStringLiteral("open the table again")), qPrintable(answerer.box().text));
  }
  QCOMPARE(w.form->Edit1->text(), QStringLiteral("Орлов Олег"));
  // SQLite by default creates a missing file when it opens a database, so this checks that the
  // refused Add has not left a new, empty store in place of the old one.
  QVERIFY(!QFile::exists(file));

  QVERIFY(QFile::rename(saved, file));
  // Becoming active again gives the window its chance to open the table anew; the click after it
  // needs the table open.
  w.form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
  w.click(w.form->Button1);
  // The third contact appears exactly once, so the refused first click has left nothing behind
  // that the second would store as well.
  QCOMPARE(w.store.rows(), (QList<QStringList>{{"Иванов Иван", "111"}, {"Петров Пётр", "222"}, {"Орлов Олег", "333"}}));
  QCOMPARE(w.form->Edit1->text(), QString());
  QCOMPARE(w.form->Edit2->text(), QString());
  QTRY_COMPARE(w.shownNames(), (QStringList{"Иванов Иван", "Петров Пётр", "Орлов Олег"}));
}

int main(int argc, char* argv[]) {
  // Built before the application object and destroyed after it, so it is in place for the
  // application's whole life.
  const PrivateHome home;
  app::Application application(argc, argv);
  TForm1Test test;
  // The result is zero when no test has failed. The command line is passed on, so single tests can
  // be chosen by name.
  return QTest::qExec(&test, argc, argv);
}

#include "TForm1Test.moc"
