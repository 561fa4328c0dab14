/*
 * Three actions are created once and live as long as this object; menuActions() hands out the same
 * ones each time, after setting their enabled state from the table's current row. Copying and
 * calling read that row again through currentNumber() when triggered, while restoring is left to
 * DeletedContacts, whose changed signal updates its action between menus.
 */
#include "ContactActions.h"

#include "app/UrlHandlers.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "dbgrid/BusyCursor.h"
#include "dbgrid/DataGrid.h"
#include "dbgrid/TableModel.h"
#include "eventguard/EventGuard.h"
#include "phonebook/ContactTable.h"
#include "phonebook/DeletedContacts.h"
#include "phonebook/PhoneLink.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <stdexcept>

ContactActions::ContactActions(DataGrid* grid, dataset::Table* table, QObject* parent)
    : QObject(parent),
      grid_(grid),
      table_(table),
      deleted_(new phonebook::DeletedContacts(*table, this)),
      copy_(new QAction(QStringLiteral("Копировать номер"), this)),
      call_(new QAction(QStringLiteral("Позвонить"), this)),
      restore_(new QAction(QStringLiteral("Вернуть удалённое"), this)) {
  connect(copy_, &QAction::triggered, this, [this] { eventguard::guardEvent([this] { copyNumber(); }); });
  // call() can throw, and Qt does not support exceptions leaving a slot, so the guard sits inside
  // the lambda.
  connect(call_, &QAction::triggered, this, [this] { eventguard::guardEvent([this] { call(); }); });
  // Ctrl+Z in the whole window: a text box (a cell's editor too) takes it
  // first for its own text.
  restore_->setShortcut(QKeySequence::Undo);
  restore_->setShortcutContext(Qt::WindowShortcut);
  restore_->setEnabled(false);
  // A shortcut works only while its action is on a widget. window() is resolved here, so the grid
  // must already be in its final window.
  grid_->window()->addAction(restore_);
  connect(restore_, &QAction::triggered, this, [this] {
    const BusyCursor busy;
    eventguard::guardEvent([this] { restoreDeleted(); });
  });
  // A disabled action ignores its shortcut, so Ctrl+Z cannot wait for the next menu to enable it.
  connect(deleted_, &phonebook::DeletedContacts::changed, this, [this] { restore_->setEnabled(!deleted_->isEmpty()); });
}

// Empty when the table is closed, has no rows or lacks the phone field; callers take that as no
// number.
QString ContactActions::currentNumber() const {
  if (!table_->Active() || table_->isEmpty()) return {};
  const dataset::Field* phone = table_->findField(phonebook::kPhoneField);
  return phone ? phone->AsString() : QString();
}

QList<QAction*> ContactActions::menuActions() {
  const QString number = currentNumber();
  copy_->setEnabled(!number.isEmpty());
  QList<QAction*> actions{copy_};
  if (app::hasUrlHandler(QStringLiteral("tel"))) {
    call_->setEnabled(phonebook::telLink(number).isValid());
    actions << call_;
  }
  restore_->setEnabled(!deleted_->isEmpty());
  return actions << restore_;
}

void ContactActions::restoreDeleted() { deleted_->restoreLast(); }

void ContactActions::copyNumber() {
  const QString number = currentNumber();
  // Without a number the clipboard keeps what it had.
  if (!number.isEmpty()) QGuiApplication::clipboard()->setText(number);
}

void ContactActions::call() {
  const QString number = currentNumber();
  const QUrl link = phonebook::telLink(number);
  // An unusable number ends quietly; only a failed launch throws.
  if (!link.isValid()) return;
  if (!QDesktopServices::openUrl(link))
    throw std::runtime_error(QStringLiteral("Не удалось позвонить по номеру %1: программа для звонков не запустилась")
                                 .arg(number)
                                 .toStdString());
}
