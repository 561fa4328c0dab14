// The grid's commands on its current contact, which its context menu offers
// before "Импорт…" and "Экспорт…": "Копировать номер" puts the current
// row's number on the clipboard as text (as Ctrl+C does on a number cell),
// and "Позвонить" opens the number as a tel: link with the desktop's program
// for calls, offered only where the desktop has one. Errors go to the
// application's central handler like those of any other event. Lives on
// the window's thread, as long as the grid.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class DataGrid;
class QAction;
namespace dataset {
class Table;
}

class ContactActions : public QObject {
  Q_OBJECT

 public:
  ContactActions(DataGrid* grid, dataset::Table* table, QObject* parent = nullptr);

  // The menu's items, brought up to date for the current row: copying
  // needs a number, calling a number with a digit and a program for calls
  // (without one it is not shown at all).
  QList<QAction*> menuActions();

  void copyNumber();
  // Throws when the desktop could not start its program for the call.
  void call();

 private:
  QString currentNumber() const;

  DataGrid* grid_;
  dataset::Table* table_;
  QAction* copy_;
  QAction* call_;
};
