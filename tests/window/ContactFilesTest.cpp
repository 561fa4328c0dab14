// Contacts in and out of the main window through real widgets on the
// offscreen platform: the grid's context menu by mouse and by the Menu
// key, the file dialogs, a file dropped onto the grid, and an error of an
// import shown by the central handler.
#include "ContactActions.h"
#include "ContactFiles.h"
#include "ContactStore.h"
#include "MessageBoxes.h"
#include "PrivateHome.h"
#include "Unit1.h"
#include "app/Application.h"
#include "dbgrid/DataGrid.h"
#include "dbgrid/TableModel.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

namespace {

const QList<QStringList> kOne = {{QStringLiteral("Иванов Иван"), QStringLiteral("111")}};

struct Window {
  Window() : store(kOne) {
    form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
  }
  QStringList shownNames() const {
    QStringList names;
    for (int row = 0; row < form->DataSource1->rowCount(); ++row)
      names << form->DataSource1->index(row, 0).data().toString();
    return names;
  }
  QString file(const QString& name) const { return store.dir() + u'/' + name; }
  void write(const QString& name, const QByteArray& bytes) const {
    QFile f(file(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  ContactStore store;
  EngineConfiguration config{store.configPath()};  // the window's Table1 opens through the engine
  std::unique_ptr<TForm1> form;
};

// Runs `step` on the menu or dialog that the next action opens, from the
// event loop that it runs; gives up after five seconds.
void whenShown(std::function<bool()> step) {
  auto timer = new QTimer;
  timer->setInterval(10);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step, tries] {
    if (step() || ++*tries > 500) timer->deleteLater();
  });
  timer->start();
}

// Picks `text` in the popup menu when it shows; tells what the menu held.
std::shared_ptr<QStringList> pickInMenu(const QString& text) {
  auto seen = std::make_shared<QStringList>();
  whenShown([seen, text] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return false;
    for (QAction* action : menu->actions()) *seen << action->text();
    for (QAction* action : menu->actions())
      if (!action->isSeparator() && action->text() == text) {
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        return true;
      }
    menu->close();
    return true;
  });
  return seen;
}

// What a file dialog showed as it opened.
struct DialogSeen {
  QString title;
  QString folder;
  QStringList texts;  // its labels' and buttons' texts
};

// Chooses `path` in the file dialog when it shows (cancels it when `path`
// is empty); tells what it showed first in `seen`.
void chooseInDialog(const QString& path, std::shared_ptr<DialogSeen> seen = nullptr) {
  whenShown([path, seen] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return false;
    if (seen) {
      seen->title = dialog->windowTitle();
      seen->folder = dialog->directory().absolutePath();
      for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (!label->text().isEmpty()) seen->texts << label->text();
      for (const QAbstractButton* button : dialog->findChildren<QPushButton*>())
        if (button->isVisible()) seen->texts << button->text();
    }
    if (path.isEmpty()) {
      dialog->reject();
      return true;
    }
    // As a user does: the folder, then the name typed into the dialog's own
    // box (selectFile() alone leaves a save dialog's box empty when the
    // dialog's model still holds the folder as an earlier dialog saw it).
    dialog->setDirectory(QFileInfo(path).absolutePath());
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return false;
    name->setText(QFileInfo(path).fileName());
    static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
    return true;
  });
}

// Answers the message boxes that show, one after another, with `answers`
// in turn; tells what each said.
std::shared_ptr<QStringList> answerBoxes(QList<QMessageBox::StandardButton> answers) {
  auto texts = std::make_shared<QStringList>();
  auto left = std::make_shared<QList<QMessageBox::StandardButton>>(std::move(answers));
  whenShown([texts, left] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible() || left->isEmpty()) continue;
      *texts << box->text();
      box->button(left->takeFirst())->click();
      break;
    }
    return left->isEmpty();
  });
  return texts;
}

// Closes the file dialog once `ready` says so.
void closeDialogWhen(std::function<bool()> ready) {
  whenShown([ready] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !ready()) return false;
    dialog->reject();
    return true;
  });
}

void openMenu(Window& w) {
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                          w.form->DBGrid1->viewport()->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(w.form->DBGrid1->viewport(), &click);
}

const QByteArray kTwoCards = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Петров Пётр\r\nTEL:222\r\nTEL:333\r\nEND:VCARD\r\n";

void dropOnGrid(Window& w, const QStringList& paths, bool* accepted = nullptr) {
  QWidget* viewport = w.form->DBGrid1->viewport();
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  const QPoint at = viewport->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  if (accepted) *accepted = enter.isAccepted();
  if (!enter.isAccepted()) return;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &drop);
  QCoreApplication::processEvents();
}

void dropOnGrid(Window& w, const QString& path, bool* accepted = nullptr) {
  dropOnGrid(w, QStringList{path}, accepted);
}

}  // namespace

class ContactFilesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theMenuKeyOpensImportAndExport();
  void importThroughTheMenuShowsTheNewRows();
  void exportThroughTheMenuWritesEveryRow();
  void exportAsksAboutTheFileItWrites();
  void exportNeverWritesOverTheStore();
  void aDroppedFileIsImported();
  void exportOffersTheSpreadsheetForm();
  void aBadFileIsShownAndChangesNothing();
  void theDesignStaysAsItWas();
  void qtsOwnTextsAreRussianAndTheDesignedBoxesStayAsDesigned();
  void theProgressDialogIsTitledByTheRuleAndCountsTheRussianWay();
  void fileDialogsOpenAtHomeThenWhereTheLastFileWasChosen();
  void theNumberIsCopiedAsText();
  void ctrlZAndTheMenuBringBackWhatWasDeleted();
};

void ContactFilesTest::theMenuKeyOpensImportAndExport() {
  Window w;
  w.form->DBGrid1->setFocus();
  const auto seen = pickInMenu(QString());
  // The window system turns the Menu key into a context menu event for the
  // focused widget (the offscreen platform has no keyboard of its own).
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
  QCoreApplication::sendEvent(QApplication::focusWidget(), &key);
  // The commands on the contacts first ("Позвонить" only where the desktop
  // has a program for calls; this home has none), then the files, then the
  // find.
  QTRY_COMPARE(
      *seen, (QStringList{QStringLiteral("Копировать номер"), QStringLiteral("Вернуть удалённое"), QString(),
                          QStringLiteral("Импорт…"), QStringLiteral("Экспорт…"), QString(), QStringLiteral("Найти…")}));
}

void ContactFilesTest::importThroughTheMenuShowsTheNewRows() {
  Window w;
  w.write("phone.vcf", kTwoCards);
  BoxAnswerer answerer;
  pickInMenu(QStringLiteral("Импорт…"));
  chooseInDialog(w.file("phone.vcf"));
  QWidget* viewport = w.form->DBGrid1->viewport();
  QContextMenuEvent click(QContextMenuEvent::Mouse, viewport->rect().center(),
                          viewport->mapToGlobal(viewport->rect().center()));
  QCoreApplication::sendEvent(viewport, &click);
  QTRY_COMPARE(w.shownNames(), (QStringList{"Иванов Иван", "Петров Пётр", "Петров Пётр"}));
  QCOMPARE(w.store.rows(),
           (QList<QStringList>{{"Иванов Иван", "111"}, {"Петров Пётр", "222"}, {"Петров Пётр", "333"}}));
  // The box says what came in; the first new row is the current one.
  QTRY_VERIFY(answerer.box().seen);
  QCOMPARE(answerer.box().icon, QMessageBox::Information);
  QCOMPARE(answerer.box().text, QStringLiteral("Импорт из phone.vcf завершён.\n\nКонтактов: 1\nСтрок: 2\n"
                                               "Уже были в таблице: 0\nБез номера: 0"));
  QCOMPARE(w.form->Table1->currentRow(), 1);
}

void ContactFilesTest::exportThroughTheMenuWritesEveryRow() {
  Window w;
  BoxAnswerer answerer;
  pickInMenu(QStringLiteral("Экспорт…"));
  chooseInDialog(w.file("out.csv"));
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                          w.form->DBGrid1->viewport()->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(w.form->DBGrid1->viewport(), &click);
  QFile out(w.file("out.csv"));
  QTRY_VERIFY(out.exists());
  QVERIFY(out.open(QIODevice::ReadOnly));
  QCOMPARE(out.readAll(), QByteArray("\xEF\xBB\xBF\xD0\xA4\xD0\x98\xD0\x9E,Телефон\r\nИванов Иван,111\r\n"));
  QTRY_VERIFY(answerer.box().seen);
  QCOMPARE(answerer.box().text,
           QStringLiteral("Экспорт в %1 завершён.\n\nСтрок: 1").arg(QDir::toNativeSeparators(w.file("out.csv"))));
}

// The export's dialog offers the spreadsheet form of CSV, with ';'; a vCard
// export's box counts contacts and rows.
void ContactFilesTest::exportOffersTheSpreadsheetForm() {
  Window w;
  w.store.add({{QStringLiteral("Иванов Иван"), QStringLiteral("222")}});
  QStringList filters;
  {
    BoxAnswerer answerer;
    whenShown([&filters, path = w.file("table.csv")] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return false;
      filters = dialog->nameFilters();
      dialog->selectNameFilter(filters.value(2));
      dialog->setDirectory(QFileInfo(path).absolutePath());
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name) return false;
      name->setText(QFileInfo(path).fileName());
      static_cast<QDialog*>(dialog)->accept();
      return true;
    });
    w.form->findChild<ContactFiles*>()->chooseAndExport();
    QTRY_VERIFY(answerer.box().seen);
  }
  QCOMPARE(filters, (QStringList{"vCard (*.vcf)", "CSV (*.csv)", "CSV для таблиц, через «;» (*.csv)"}));
  QFile out(w.file("table.csv"));
  QVERIFY(out.open(QIODevice::ReadOnly));
  QCOMPARE(out.readAll(), QStringLiteral("\uFEFFФИО;Телефон\r\nИванов Иван;111\r\nИванов Иван;222\r\n").toUtf8());

  BoxAnswerer answerer;
  w.form->findChild<ContactFiles*>()->exportFile(w.file("all.vcf"));
  QTRY_VERIFY(answerer.box().seen);
  QCOMPARE(answerer.box().text, QStringLiteral("Экспорт в %1 завершён.\n\nКонтактов: 1\nСтрок: 2")
                                    .arg(QDir::toNativeSeparators(w.file("all.vcf"))));
}

// A name typed without an extension gets the chosen kind's before the
// dialog looks for an existing file: the question is about the file that
// is written.
void ContactFilesTest::exportAsksAboutTheFileItWrites() {
  Window w;
  w.write("contacts.vcf", "mine");
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    const auto texts = answerBoxes({answer});
    pickInMenu(QStringLiteral("Экспорт…"));
    chooseInDialog(w.file("contacts"));
    if (answer == QMessageBox::No) closeDialogWhen([texts] { return !texts->isEmpty(); });
    openMenu(w);
    QTRY_COMPARE(texts->size(), 1);
    QVERIFY2(texts->first().contains(QStringLiteral("contacts.vcf")), qPrintable(texts->first()));
    QFile file(w.file("contacts.vcf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    if (answer == QMessageBox::No)
      QCOMPARE(file.readAll(), QByteArray("mine"));
    else
      QVERIFY(file.readAll().contains("FN:Иванов Иван"));
    QVERIFY(!QFileInfo::exists(w.file("contacts")));
  }
}

// Whatever the dialog was told, the phone book's own store is not written.
void ContactFilesTest::exportNeverWritesOverTheStore() {
  Window w;
  QVERIFY(QFile::link(w.file("phonebook.db"), w.file("store.csv")));
  const auto texts = answerBoxes({QMessageBox::Yes, QMessageBox::Ok});
  pickInMenu(QStringLiteral("Экспорт…"));
  chooseInDialog(w.file("store.csv"));
  openMenu(w);
  QTRY_COMPARE(texts->size(), 2);
  QVERIFY2(texts->at(1).contains(QStringLiteral("is part of the store of alias 'dbf'")), qPrintable(texts->at(1)));
  QCOMPARE(w.store.rows(), kOne);
}

void ContactFilesTest::aDroppedFileIsImported() {
  Window w;
  w.write("phone.vcf", kTwoCards);
  w.write("notes.txt", "hello");
  bool accepted = true;
  dropOnGrid(w, w.file("notes.txt"), &accepted);
  QVERIFY(!accepted);
  {
    BoxAnswerer answerer;
    dropOnGrid(w, w.file("phone.vcf"), &accepted);
    QVERIFY(accepted);
    QTRY_VERIFY(answerer.box().seen);
  }
  QCOMPARE(w.shownNames(), (QStringList{"Иванов Иван", "Петров Пётр", "Петров Пётр"}));

  // Dropped again with another file: nothing doubles, the box says so.
  w.write("more.csv", "ФИО,Телефон\r\nПетров Пётр,222\r\nСидоров,\r\n");
  {
    BoxAnswerer answerer;
    dropOnGrid(w, w.file("phone.vcf"));
    QTRY_VERIFY(answerer.box().seen);
    QCOMPARE(answerer.box().text, QStringLiteral("Импорт из phone.vcf завершён.\n\nКонтактов: 0\nСтрок: 0\n"
                                                 "Уже были в таблице: 2\nБез номера: 0"));
  }
  BoxAnswerer second;
  dropOnGrid(w, {w.file("phone.vcf"), w.file("more.csv")});
  QTRY_VERIFY(second.box().seen);
  QCOMPARE(second.box().text, QStringLiteral("Импорт из phone.vcf, more.csv завершён.\n\nКонтактов: 1\nСтрок: 1\n"
                                             "Уже были в таблице: 3\nБез номера: 1"));
  QCOMPARE(w.shownNames(), (QStringList{"Иванов Иван", "Петров Пётр", "Петров Пётр", "Сидоров"}));
  QCOMPARE(w.form->Table1->currentRow(), 3);
}

void ContactFilesTest::aBadFileIsShownAndChangesNothing() {
  Window w;
  w.write("bad.vcf", kTwoCards + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Оборванный\r\n");
  BoxAnswerer answerer(QMessageBox::Ok);
  dropOnGrid(w, w.file("bad.vcf"));
  QTRY_VERIFY(answerer.box().seen);
  QVERIFY2(answerer.box().text.startsWith(QStringLiteral("bad.vcf, line 7: the card has no END:VCARD")),
           qPrintable(answerer.box().text));
  QCOMPARE(w.store.rows(), kOne);
  QCOMPARE(w.shownNames(), QStringList{"Иванов Иван"});
}

void ContactFilesTest::theDesignStaysAsItWas() {
  Window w;
  QCOMPARE(w.form->DBGrid1->geometry(), QRect(256, 32, 401, 225));
  QCOMPARE(w.form->DBGrid1->contextMenuPolicy(), Qt::DefaultContextMenu);
  QVERIFY(w.form->DBGrid1->viewport()->acceptDrops());
}

// The program's title, which Project1 has as its own ("contact_files_test" here).
QString program() { return static_cast<app::Application*>(qApp)->title(); }

// Whether `text` holds a Cyrillic letter (a text that Qt's Russian
// translation gave).
bool isRussian(const QString& text) {
  static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
  return text.contains(cyrillic);
}

void ContactFilesTest::qtsOwnTextsAreRussianAndTheDesignedBoxesStayAsDesigned() {
  Window w;
  // A text box's own context menu.
  const std::unique_ptr<QMenu> menu(w.form->Edit1->createStandardContextMenu());
  QStringList english;
  for (const QAction* action : menu->actions())
    if (!action->isSeparator() && !isRussian(action->text())) english << action->text();
  QVERIFY2(english.isEmpty(), qPrintable(english.join(u'|')));
  // The file dialog: its title by the rule, its labels and buttons Qt's, in Russian.
  const auto seen = std::make_shared<DialogSeen>();
  chooseInDialog(QString(), seen);
  w.form->findChild<ContactFiles*>()->chooseAndImport();
  QCOMPARE(seen->title, QStringLiteral("Импорт — ") + program());
  QVERIFY(seen->texts.size() >= 4);
  for (const QString& text : seen->texts) QVERIFY2(isRussian(text), qPrintable(seen->texts.join(u'|')));
  // The boxes the design gives stay English, their buttons too.
  {
    BoxAnswerer answerer(QMessageBox::Cancel);
    w.form->DBGrid1->setFocus();
    QTest::keyClick(w.form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    QTRY_VERIFY(answerer.box().seen);
    QCOMPARE(answerer.box().title, QStringLiteral("Confirm"));
    QCOMPARE(answerer.box().text, QStringLiteral("Delete record?"));
    QCOMPARE(answerer.box().buttonTexts, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
  }
  QTest::mouseClick(w.form->Button2, Qt::LeftButton);  // deletes the one row
  QCOMPARE(w.store.rows(), QList<QStringList>());
  BoxAnswerer answerer(QMessageBox::Ok);
  QTest::mouseClick(w.form->Button2, Qt::LeftButton);  // nothing to delete
  QTRY_VERIFY(answerer.box().seen);
  QCOMPARE(answerer.box().title, program());
  QCOMPARE(answerer.box().text, QStringLiteral("Table1: Cannot perform this operation on an empty dataset."));
  QCOMPARE(answerer.box().buttonTexts, QStringList{QStringLiteral("OK")});
}

void ContactFilesTest::theProgressDialogIsTitledByTheRuleAndCountsTheRussianWay() {
  Window w;
  QByteArray csv = "name,phone\r\n";
  for (int i = 0; i < 1234; ++i) csv += "Контакт " + QByteArray::number(i) + "," + QByteArray::number(i) + "\r\n";
  w.write("big.csv", csv);
  // The dialog as the import's progress left it at each pass of the loop.
  QStringList titles, labels;
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* dialog = w.form->findChild<QProgressDialog*>()) {
      titles << dialog->windowTitle();
      labels << dialog->labelText();
    }
  });
  watch.start();
  w.form->findChild<ContactFiles*>()->importFile(w.file("big.csv"));
  watch.stop();
  QCOMPARE(w.store.rows().size(), 1235);
  QVERIFY(!titles.isEmpty());
  titles.removeDuplicates();
  QCOMPARE(titles, QStringList{QStringLiteral("Импорт — ") + program()});
  QVERIFY2(labels.contains(QStringLiteral("Импорт big.csv: 1\u00A0234")), qPrintable(labels.join(u'|')));
}

void ContactFilesTest::fileDialogsOpenAtHomeThenWhereTheLastFileWasChosen() {
  Window w;
  QDir(w.store.dir()).mkpath(QStringLiteral("cards"));
  QDir(w.store.dir()).mkpath(QStringLiteral("exports"));
  QDir(w.store.dir()).mkpath(QStringLiteral("working"));
  // The process's working folder is never where a dialog opens.
  const QString working = QDir::currentPath();
  QVERIFY(QDir::setCurrent(w.file("working")));
  w.write("cards/phone.vcf", kTwoCards);
  auto* files = w.form->findChild<ContactFiles*>();
  const auto first = std::make_shared<DialogSeen>(), second = std::make_shared<DialogSeen>(),
             third = std::make_shared<DialogSeen>();
  chooseInDialog(w.file("cards/phone.vcf"), first);
  files->chooseAndImport();
  chooseInDialog(w.file("exports/out.vcf"), second);
  files->chooseAndExport();
  chooseInDialog(QString(), third);
  files->chooseAndImport();
  QVERIFY(QDir::setCurrent(working));
  QCOMPARE(first->folder, QDir::homePath());
  QVERIFY(QDir::homePath() != w.file("working"));
  QCOMPARE(second->folder, w.file("cards"));
  QCOMPARE(second->title, QStringLiteral("Экспорт — ") + program());
  QCOMPARE(third->folder, w.file("exports"));
  QVERIFY(QFile::exists(w.file("exports/out.vcf")));
}

void ContactFilesTest::theNumberIsCopiedAsText() {
  Window w;
  QGuiApplication::clipboard()->clear();
  w.form->DBGrid1->setFocus();
  pickInMenu(QStringLiteral("Копировать номер"));
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
  QCoreApplication::sendEvent(w.form->DBGrid1, &key);
  QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("111"));
  // Ctrl+C copies the current cell, the number's or the name's.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(w.form->DBGrid1, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Иванов Иван"));
  QTest::keyClick(w.form->DBGrid1, Qt::Key_Tab);
  QTest::keyClick(w.form->DBGrid1, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("111"));
  // Nothing to copy on an empty list: the item is there, greyed.
  QTest::mouseClick(w.form->Button2, Qt::LeftButton);
  QCOMPARE(w.store.rows(), QList<QStringList>());
  const QList<QAction*> actions = w.form->findChild<ContactActions*>()->menuActions();
  QCOMPARE(actions.first()->text(), QStringLiteral("Копировать номер"));
  QVERIFY(!actions.first()->isEnabled());
}

// The menu's "Вернуть удалённое" and Ctrl+Z (on the grid, on a button)
// bring back the contacts deleted here, the newest first, current again; in
// a text box Ctrl+Z is the box's own.
void ContactFilesTest::ctrlZAndTheMenuBringBackWhatWasDeleted() {
  Window w;
  w.store.add({{QStringLiteral("Петров Пётр"), QStringLiteral("222")}});
  w.form->Table1->refresh();
  auto* actions = w.form->findChild<ContactActions*>();
  const auto restoreItem = [&] {
    for (QAction* action : actions->menuActions())
      if (action->text() == QStringLiteral("Вернуть удалённое")) return action;
    return static_cast<QAction*>(nullptr);
  };
  QVERIFY(restoreItem());
  QVERIFY(!restoreItem()->isEnabled());  // nothing deleted yet
  QCOMPARE(restoreItem()->shortcut(), QKeySequence(QKeySequence::Undo));

  QTest::mouseClick(w.form->Button2, Qt::LeftButton);  // Иванов Иван
  w.form->DBGrid1->setFocus();
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    QTest::keyClick(w.form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);  // Петров Пётр, asked
    QTRY_VERIFY(answerer.box().seen);
  }
  QCOMPARE(w.store.rows(), QList<QStringList>());
  QVERIFY(restoreItem()->isEnabled());
  // The offscreen platform gives the window back no activation of its own
  // once the box is gone, as a window system does.
  w.form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.form.get()));

  // In a text box, Ctrl+Z takes back what was typed there.
  w.form->Edit1->setFocus();
  typeText(w.form->Edit1, QStringLiteral("Сидоров"));
  QTest::keyClick(w.form->Edit1, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(w.form->Edit1->text(), QString());
  QCOMPARE(w.store.rows(), QList<QStringList>());

  w.form->DBGrid1->setFocus();
  QTest::keyClick(w.form->DBGrid1, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(w.store.rows(), (QList<QStringList>{{"Петров Пётр", "222"}}));
  QCOMPARE(w.shownNames(), QStringList{"Петров Пётр"});
  QCOMPARE(w.form->Table1->FieldByName("name").AsString(), QStringLiteral("Петров Пётр"));

  w.form->Button2->setFocus();
  pickInMenu(QStringLiteral("Вернуть удалённое"));
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
  QCoreApplication::sendEvent(w.form->DBGrid1, &key);
  QTRY_COMPARE(w.store.rows().size(), 2);
  QCOMPARE(w.form->Table1->FieldByName("name").AsString(), QStringLiteral("Иванов Иван"));
  QVERIFY(!restoreItem()->isEnabled());
  QTest::keyClick(w.form->Button2, Qt::Key_Z, Qt::ControlModifier);  // nothing more to bring back
  QCOMPARE(w.store.rows().size(), 2);
}

int main(int argc, char* argv[]) {
  const PrivateHome home;
  app::Application application(argc, argv);
  ContactFilesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ContactFilesTest.moc"
