// The grid's commands on its contacts, which its context menu offers before
// "Импорт…" and "Экспорт…": "Копировать номер" puts the current row's
// number on the clipboard as text (as Ctrl+C does on a number cell);
// "Позвонить" opens the number as a tel: link with the desktop's program
// for calls, offered only where the desktop has one; "Вернуть удалённое",
// also Ctrl+Z anywhere in the window but a text box, brings back the
// contacts deleted in this window, the newest first
// (phonebook::DeletedContacts). Errors go to the application's central
// handler like those of any other event. Lives on the window's thread, as
// long as the grid.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class DataGrid;
class QAction;
namespace dataset {
class Table;
}
namespace phonebook {
class DeletedContacts;
}

class ContactActions : public QObject {
  Q_OBJECT

 public:
  ContactActions(DataGrid* grid, dataset::Table* table, QObject* parent = nullptr);

  // The menu's items, brought up to date for the current row: copying
  // needs a number, calling a number with a digit and a program for calls
  // (without one it is not shown at all), bringing back a contact deleted.
  QList<QAction*> menuActions();

  void copyNumber();
  // Throws when the desktop could not start its program for the call.
  void call();
  // Throws when the store refuses the contact, which stays kept.
  void restoreDeleted();

 private:
  QString currentNumber() const;

  DataGrid* grid_;
  dataset::Table* table_;
  phonebook::DeletedContacts* deleted_;
  QAction* copy_;
  QAction* call_;
  QAction* restore_;
};
