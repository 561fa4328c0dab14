// The find window with the real main window on the offscreen platform:
// opened by Ctrl+F and by the grid's menu, matches listed as the user
// types, Enter and a double click making the contact the grid's current
// row (a search that hides it cleared), F3 and Shift+F3 from the main
// window, Esc closing; bad input giving a line of hint and never a box;
// the main window usable and its design as it was all the while.
#include "ContactStore.h"
#include "FindWindow.h"
#include "MessageBoxes.h"
#include "Unit1.h"
#include "app/Application.h"
#include "dataset/Table.h"
#include "dbgrid/DataGrid.h"
#include "dbgrid/TableModel.h"
#include "find/FindSession.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// Builds 200 rows, "Контакт 000" to "Контакт 199", all with the number "1", then replaces rows 20,
// 120 and 180. The tests rely on these positions and on no filler name or number matching a search
// they type.
QList<QStringList> contacts() {
  QList<QStringList> rows;
  for (int i = 0; i < 200; ++i) rows << QStringList{QStringLiteral("Контакт %1").arg(i, 3, 10, QChar(u'0')), "1"};
  // The number is stored with a plus, spaces, brackets and hyphens, while a test types only its
  // last ten digits, 9167008090, so a match has to look past the punctuation.
  rows[20] = {"Иванов Сергей Петрович", "+7 (916) 700-80-90"};
  rows[120] = {"Сергеева Ольга", "8 916 111-22-33"};
  rows[180] = {"Петров Иван", "555-12-34"};
  return rows;
}

// Each test makes one of these for itself, so rows, search and current row start afresh. The find
// window is looked up among the form's children, so the form owns it and `find` is valid only as
// long as `form` is.
struct Window {
  Window() : store(contacts()) {
    form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    find = form->findChild<FindWindow*>();
    QVERIFY(find);
  }
  // Types as a user does, into the find box, and waits for the list.
  void type(const QString& text) {
    // The old query goes first, so that a second call in the same test replaces the text instead
    // of adding to it.
    find->queryBox()->clear();
    typeText(find->queryBox(), text);
    // The search ends after the typing does, so the list is read only once the session is idle;
    // the pass of the event loop that follows delivers what is still queued.
    QVERIFY(QTest::qWaitFor([&] { return !find->session()->isSearching(); }, 10000));
    QCoreApplication::processEvents();
  }
  // Reads the first column in the order of the list's own model, so comparisons with it check the
  // ranking of the matches as well as their names.
  QStringList listed() const {
    QStringList names;
    const auto* model = find->matchList()->model();
    for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
    return names;
  }
  // Gives an empty string when the table has no current row, which no contact's name equals.
  QString current() const {
    const qint64 row = form->Table1->currentRow();
    return row < 0 ? QString() : form->Table1->value(row, 0).toString();
  }
  // Polls for up to ten seconds, as the grid may move some time after the key or click; false on a
  // timeout, which fails the caller's own QVERIFY.
  bool at(const QString& name) const {
    return QTest::qWaitFor([&] { return current() == name; }, 10000);
  }

  // Members are destroyed in reverse order, so the form goes while the store and the engine
  // configuration it works through still exist. Keep `form` declared after both.
  ContactStore store;
  EngineConfiguration config{store.configPath()};
  std::unique_ptr<TForm1> form;
  FindWindow* find = nullptr;
};

}  // namespace

class FindWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ctrlFOpensItBesideAnUsableMainWindow();
  void theGridsMenuOpensIt();
  void enterAndDoubleClickMoveTheGrid();
  void aSearchThatHidesTheContactIsCleared();
  void f3AndShiftF3StepFromTheMainWindow();
  void badInputGivesAHintAndNoBox();
  void escClosesIt();
};

void FindWindowTest::ctrlFOpensItBesideAnUsableMainWindow() {
  Window w;
  QVERIFY(!w.find->isVisible());
  QTest::keyClick(w.form.get(), Qt::Key_F, Qt::ControlModifier);
  QVERIFY(QTest::qWaitFor([&] { return w.find->isVisible(); }));
  QCOMPARE(w.find->windowTitle(), QStringLiteral("Найти"));
  QVERIFY(QApplication::activeModalWidget() == nullptr);
  // Opening must leave the whole main window uncovered, its frame included.
  QVERIFY(!w.find->geometry().intersects(w.form->frameGeometry()));
  w.type("серг");
  // Row 120 comes before row 20 here: the name that begins with the typed letters is listed ahead
  // of the one that has them in its second word.
  QCOMPARE(w.listed(), (QStringList{"Сергеева Ольга", "Иванов Сергей Петрович"}));
  QCOMPARE(w.find->statusLine()->text(), QStringLiteral("Найдено: 2"));
  QVERIFY(w.find->readingLine()->isVisible());
  QVERIFY(w.find->readingLine()->text().contains("dbadmin index dbf"));
  // The main window goes on working while the find window is open.
  w.form->Edit1->setText("Новый Контакт");
  w.form->Edit2->setText("100");
  // Adds the contact typed into the two boxes: 200 rows become 201.
  QTest::mouseClick(w.form->Button1, Qt::LeftButton);
  QCOMPARE(w.store.rows().size(), 201);
  QCOMPARE(w.form->DBGrid1->geometry(), QRect(256, 32, 401, 225));
  QCOMPARE(w.form->Button3->text(), QStringLiteral("поиск"));
}

void FindWindowTest::theGridsMenuOpensIt() {
  Window w;
  // Set before the event is sent, because the menu runs its own event loop and the timer has to
  // fire inside it. If the item isn't there the menu is closed, so the test goes on and fails at
  // the visibility check instead of hanging.
  QTimer::singleShot(100, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* action : menu->actions())
      if (action->text() == QStringLiteral("Найти…")) {
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        return;
      }
    menu->close();
  });
  QWidget* viewport = w.form->DBGrid1->viewport();
  QContextMenuEvent click(QContextMenuEvent::Mouse, viewport->rect().center(),
                          viewport->mapToGlobal(viewport->rect().center()));
  QCoreApplication::sendEvent(viewport, &click);
  QVERIFY(QTest::qWaitFor([&] { return w.find->isVisible(); }));
  QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.find->queryBox(); }));
}

void FindWindowTest::enterAndDoubleClickMoveTheGrid() {
  Window w;
  w.find->openFind();
  w.type("9167008090");
  QCOMPARE(w.listed(), QStringList{"Иванов Сергей Петрович"});
  QTest::keyClick(w.find->queryBox(), Qt::Key_Return);
  QVERIFY(w.at("Иванов Сергей Петрович"));
  QCOMPARE(w.form->Table1->currentRow(), 20);

  w.type("иван");
  QCOMPARE(w.listed(), (QStringList{"Иванов Сергей Петрович", "Петров Иван"}));
  // The keys go to the find box, not to the list: Down there moves the choice from the first match
  // to the second, and Return takes the chosen one.
  QTest::keyClick(w.find->queryBox(), Qt::Key_Down);
  QTest::keyClick(w.find->queryBox(), Qt::Key_Return);
  QVERIFY(w.at("Петров Иван"));
  QTableView* list = w.find->matchList();
  const QRect first = list->visualRect(list->model()->index(0, 0));
  // An item view takes a double click as one only on the index that was pressed before it, so a
  // single click comes first. Both go to the viewport, whose coordinates visualRect() uses.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
  QVERIFY(w.at("Иванов Сергей Петрович"));
  // The grid shows the current row.
  QVERIFY(
      w.form->DBGrid1->visualRect(w.form->DataSource1->index(20, 0)).intersects(w.form->DBGrid1->viewport()->rect()));
}

void FindWindowTest::aSearchThatHidesTheContactIsCleared() {
  Window w;
  // This search leaves only row 180 in the grid, so the contact found next, row 120, can't become
  // current until the search is gone, both the filter and the text in its box.
  w.form->Edit3->setText("Петров Иван");
  QTest::mouseClick(w.form->Button3, Qt::LeftButton);
  QVERIFY(w.form->Table1->Filtered());
  w.find->openFind();
  w.type("ольга");
  QTest::keyClick(w.find->queryBox(), Qt::Key_Return);
  QVERIFY(w.at("Сергеева Ольга"));
  QVERIFY(!w.form->Table1->Filtered());
  QCOMPARE(w.form->Edit3->text(), QString());
  // One the search shows keeps the search.
  w.form->Edit3->setText("Сергеева*");
  QTest::mouseClick(w.form->Button3, Qt::LeftButton);
  // The find box still holds "ольга", so Return goes to the same contact again, now under a search
  // that shows it.
  QTest::keyClick(w.find->queryBox(), Qt::Key_Return);
  QVERIFY(w.at("Сергеева Ольга"));
  QVERIFY(w.form->Table1->Filtered());
  QCOMPARE(w.form->Edit3->text(), QStringLiteral("Сергеева*"));
}

void FindWindowTest::f3AndShiftF3StepFromTheMainWindow() {
  Window w;
  w.find->openFind();
  w.type("ов");
  QCOMPARE(w.listed(), (QStringList{"Иванов Сергей Петрович", "Петров Иван"}));
  // The matches outlive the closing: F3 steps through them from the grid, and the find window
  // stays hidden.
  w.find->close();
  w.form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
  w.form->DBGrid1->setFocus();
  QTest::keyClick(w.form->DBGrid1, Qt::Key_F3);
  QVERIFY(w.at("Иванов Сергей Петрович"));
  QTest::keyClick(w.form->DBGrid1, Qt::Key_F3);
  QVERIFY(w.at("Петров Иван"));
  QTest::keyClick(w.form->DBGrid1, Qt::Key_F3);
  QVERIFY(w.at("Иванов Сергей Петрович"));  // round again
  // Stepping back from the first match goes round to the last, as stepping forward from the last
  // went to the first.
  QTest::keyClick(w.form->DBGrid1, Qt::Key_F3, Qt::ShiftModifier);
  QVERIFY(w.at("Петров Иван"));
  QVERIFY(!w.find->isVisible());
}

void FindWindowTest::badInputGivesAHintAndNoBox() {
  Window w;
  w.find->openFind();
  w.form->DBGrid1->setFocus();
  const QString before = w.current();
  // Neither byte is valid in UTF-8, so fromUtf8() puts replacement characters between "Ива" and
  // "нов".
  QApplication::clipboard()->setText(QString::fromUtf8("Ива\xff\xfeнов"));
  // Spaces alone have a hint of their own; one letter or bare punctuation gets the one about
  // length. "OR" is long enough to be searched for. "иван" by itself matches two contacts, so
  // "%иван%" finding none shows that the percent sign is no wildcard.
  const std::pair<QString, QString> cases[] = {
      {"и", "Введите хотя бы две буквы имени или три цифры номера"},
      {"     ", "Введите часть имени или номера"},
      {"!?.,;", "Введите хотя бы две буквы имени или три цифры номера"},
      {"%_\\", "Введите хотя бы две буквы имени или три цифры номера"},
      {"' OR 1=1 --", "Ничего не найдено"},
      {"%иван%", "Ничего не найдено"},
  };
  for (const auto& [typed, status] : cases) {
    w.type(typed);
    QCOMPARE(w.find->statusLine()->text(), status);
    // Return with no match to go to must leave the current row alone; the events are run first so
    // that a box, if one were coming, would be up by the check.
    QTest::keyClick(w.find->queryBox(), Qt::Key_Return);
    QCoreApplication::processEvents();
    QVERIFY(!messageBoxShowing());
    QCOMPARE(w.current(), before);
  }
  // Set in one go and checked without waiting: the limit of 200 is applied as the text changes,
  // before any search.
  w.find->queryBox()->setText(QString(10000, u'я'));
  QCOMPARE(w.find->statusLine()->text(), QStringLiteral("Запрос длиннее 200 знаков: сократите его"));
  w.find->queryBox()->clear();
  w.find->queryBox()->paste();  // the bytes no UTF-8 could read split the word in two
  QVERIFY(QTest::qWaitFor([&] { return !w.find->session()->isSearching(); }, 10000));
  QCOMPARE(w.find->statusLine()->text(), QStringLiteral("Найдено: 1"));
  // Both halves have to match: "Иванов" holds "ива" and "нов", while "Петров Иван" holds only
  // "ива".
  QCOMPARE(w.listed(), QStringList{"Иванов Сергей Петрович"});
  QVERIFY(!messageBoxShowing());
}

void FindWindowTest::escClosesIt() {
  Window w;
  w.find->openFind();
  // The key is sent only once the window is really on screen, so the check that follows sees it
  // close and not one that had yet to open.
  QVERIFY(QTest::qWaitForWindowExposed(w.find));
  QTest::keyClick(w.find->queryBox(), Qt::Key_Escape);
  QVERIFY(QTest::qWaitFor([&] { return !w.find->isVisible(); }));
  QVERIFY(w.form->isVisible());
}

int main(int argc, char* argv[]) {
  app::Application application(argc, argv);
  FindWindowTest test;
  // qExec() returns the number of failed tests, so the process exits with zero only when all
  // passed.
  return QTest::qExec(&test, argc, argv);
}

#include "FindWindowTest.moc"
