// Contacts in and out of the main window's grid: a context menu (right
// click or the Menu key) with "Импорт…" and "Экспорт…", which ask for a
// file with the platform's file dialogs (opened in the user's home folder,
// then in the folder last chosen while the window is open; never in the
// process's working folder), and a .vcf or .csv file dropped
// onto the grid, which is imported. Long work shows a progress dialog that
// can be cancelled; a cancelled import stores nothing. Errors go to the
// application's central handler like those of any other event.
//
// It only watches the grid's events (an event filter), so the grid and the
// window's design stay as they are.
#pragma once

#include <QObject>
#include <QString>

class DataGrid;
class QMenu;
namespace dataset {
class Table;
}

class ContactFiles : public QObject {
  Q_OBJECT

 public:
  // Works on the table the grid shows, `table`: its alias and table name,
  // reached through its store opener on a connection of its own. The grid
  // outlives it.
  ContactFiles(DataGrid* grid, dataset::Table* table, QObject* parent = nullptr);

  // Imports the file (its format from its name) into the table as one
  // load, then shows the new rows. Throws on failure, storing nothing.
  void importFile(const QString& path);
  // Writes every row of the table into the file (a vCard for .vcf, else CSV).
  void exportFile(const QString& path);
  // The same after asking for the file; nothing when the user declines.
  void chooseAndImport();
  void chooseAndExport();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showMenu(const QPoint& globalPos);
  // Where the next file dialog opens.
  QString startFolder() const;

  DataGrid* grid_;
  dataset::Table* table_;
  QString lastFolder_;  // the folder of the file last chosen, empty before
};
