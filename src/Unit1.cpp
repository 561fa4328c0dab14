#include "Unit1.h"

#include "ContactFiles.h"
#include "FindWindow.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "dbgrid/BusyCursor.h"
#include "dbgrid/DataGrid.h"
#include "dbgrid/TableModel.h"
#include "eventguard/EventGuard.h"
#include "phonebook/Commands.h"
#include "phonebook/ContactTable.h"
#include "phonebook/Trim.h"
#include "ui_Unit1.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

TForm1* Form1 = nullptr;

namespace {

// The window's place and outer size, frame included.
constexpr QPoint kDesignedPlace(356, 259);
constexpr QSize kDesignedSize(705, 366);

}  // namespace

QPoint TForm1::placeOnScreen(const QRect& window, const QRect& available) {
  if (available.isEmpty()) return window.topLeft();
  // Too wide or too tall, the window keeps its top-left corner on screen,
  // where its title bar and first controls are.
  const int x = std::max(available.left(), std::min(window.left(), available.right() + 1 - window.width()));
  const int y = std::max(available.top(), std::min(window.top(), available.bottom() + 1 - window.height()));
  return {x, y};
}

// The designed place, kept on the screen the window opens on: the one
// holding that place, else the primary one.
QPoint TForm1::placeFitted() {
  QScreen* screen = QGuiApplication::screenAt(kDesignedPlace);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return placeOnScreen(QRect(kDesignedPlace, kDesignedSize), screen ? screen->availableGeometry() : QRect());
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  Edit1 = ui_->Edit1;
  Label1 = ui_->Label1;
  Label2 = ui_->Label2;
  Edit2 = ui_->Edit2;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  DataSource1 = new TableModel(this);
  DataSource1->setObjectName(QStringLiteral("DataSource1"));
  Table1 = new dataset::Table(this);
  Table1->setObjectName(QStringLiteral("Table1"));
  DBGrid1 = ui_->DBGrid1;
  Edit3 = ui_->Edit3;
  Button3 = ui_->Button3;

  // A label is as large as its caption in the window's font.
  Label1->resize(Label1->sizeHint());
  Label2->resize(Label2->sizeHint());

  // The labels only name their boxes (no buddy: a label click focuses
  // nothing), so screen readers get the names here.
  Edit1->setAccessibleName(Label1->text());
  Edit2->setAccessibleName(Label2->text());
  Edit3->setAccessibleName(Button3->text());
  DBGrid1->setAccessibleName(QStringLiteral("Контакты"));
  DBGrid1->setAccessibleDescription(
      QStringLiteral("ФИО и телефоны. Tab и Shift+Tab переходят по ячейкам, "
                     "Ctrl+Tab и Ctrl+Shift+Tab выводят из таблицы."));

  phonebook::bindContactTable(*Table1);
  DataSource1->setDataSet(Table1);
  DBGrid1->setDataSource(DataSource1);
  // The grid's context menu and file drops: contacts in and out.
  auto* files = new ContactFiles(DBGrid1, Table1, this);
  // The find window: Ctrl+F, F3 and Shift+F3 here, "Найти…" in that menu.
  files->addMenuAction((new FindWindow(this, Table1, Edit3))->openAction());

  // A command may wait for the store (a search for its first row): the
  // cursor says so.
  connect(Button1, &QPushButton::clicked, this, [this] {
    const BusyCursor busy;
    eventguard::guardEvent([this] { Button1Click(Button1); });
  });
  connect(Button2, &QPushButton::clicked, this, [this] {
    const BusyCursor busy;
    eventguard::guardEvent([this] { Button2Click(Button2); });
  });
  connect(Button3, &QPushButton::clicked, this, [this] {
    const BusyCursor busy;
    eventguard::guardEvent([this] { Button3Click(Button3); });
  });

  connect(Table1, &dataset::Table::newRowStored, this, &TForm1::newRowStored);

  move(placeFitted());
  Table1->open();
  FormCreate(this);
}

TForm1::~TForm1() {
  // The grid lets go of the table before the table goes.
  DBGrid1->setDataSource(nullptr);
  DataSource1->setDataSet(nullptr);
}

void TForm1::FormCreate(QObject* /*sender*/) {
  Edit1->setText(QString());
  Edit2->setText(QString());
  Edit3->setText(QString());
}

void TForm1::Button1Click(QObject* /*sender*/) {
  QString name = Edit1->text();
  QString phone = Edit2->text();
  addUnfinished_ = true;
  phonebook::addContact(*Table1, name, phone, &unfinishedAdd_);
  addUnfinished_ = false;
  Edit1->setText(name);
  Edit2->setText(phone);
}

// The row an unfinished Add left pending may be stored another way (the
// grid posts it when the user moves on): that finishes the Add, so the
// boxes empty as the Add would have emptied them, and a second click does
// not store the contact again.
void TForm1::newRowStored(const QList<QVariant>& values) {
  if (!addUnfinished_) return;
  addUnfinished_ = false;
  const auto holds = [&](const QString& fieldName, const QLineEdit* box) {
    const dataset::Field& field = Table1->FieldByName(fieldName);
    return values.value(field.index()).toString() == field.storedText(phonebook::Trim(box->text()));
  };
  if (!holds(phonebook::kNameField, Edit1) || !holds(phonebook::kPhoneField, Edit2)) return;
  Edit1->setText(QString());
  Edit2->setText(QString());
}

void TForm1::Button2Click(QObject* /*sender*/) { phonebook::deleteContact(*Table1); }

void TForm1::Button3Click(QObject* /*sender*/) { phonebook::searchContacts(*Table1, Edit3->text()); }

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Some window systems know the frame only a moment after showing.
  QTimer::singleShot(0, this, &TForm1::placeAsDesigned);
}

// Coming back to the window, the user sees what others changed meanwhile,
// at once: the table re-reads the rows shown (a no-op when nothing changed).
void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && Table1) Table1->storeChanged();
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  placeAsDesigned();
}

// The design gives the outer size: once the window system has drawn a
// frame around the window, the client area shrinks by it, one time. The
// window stands at its designed place when it fits there on its screen,
// else as near to it as keeps the whole window on that screen.
void TForm1::placeAsDesigned() {
  const QSize frame = frameGeometry().size() - size();
  if (placed_ || !isVisible() || (frame.width() <= 0 && frame.height() <= 0)) return;
  placed_ = true;
  resize(kDesignedSize - frame);
  move(placeFitted());
}
