// Contacts in and out of the main window's grid: a context menu (right
// click, the Menu key or Shift+F10) with the commands on the current
// contact (ContactActions.h), then "Импорт…" and "Экспорт…", which ask for a
// file with the platform's file dialogs (opened in the user's home folder,
// then in the folder last chosen while the window is open; never in the
// process's working folder), and a .vcf or .csv file dropped
// onto the grid, which is imported. Long work shows a progress dialog that
// can be cancelled; a cancelled import stores nothing. An import leaves out
// the rows already in the table; when it ends, the first new row is the
// current one and a box says what came in; an export's box says what went
// out and where. Errors go to the application's central handler like those
// of any other event.
//
// It only watches the grid's events (an event filter), so the grid and the
// window's design stay as they are.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class ContactActions;
class DataGrid;
class QAction;
class QMenu;
namespace dataset {
class Table;
}
namespace exchange {
struct ImportSummary;
}

class ContactFiles : public QObject {
  Q_OBJECT

 public:
  // Works on the table the grid shows, `table`: its alias and table name,
  // reached through its store opener on a connection of its own. The grid
  // outlives it.
  ContactFiles(DataGrid* grid, dataset::Table* table, QObject* parent = nullptr);

  // Imports the files (each's format from its name) into the table, each
  // as one load, then shows the new rows and a box saying how many
  // contacts and rows came in, how many were already there and how many
  // had no number. A file that fails throws, storing nothing of it; the
  // files before it stay imported (and the box says so first). A cancel
  // stops at that file.
  void importFiles(const QStringList& paths);
  void importFile(const QString& path) { importFiles({path}); }
  // Writes every row of the table into the file (a vCard for .vcf, else
  // CSV with `delimiter`), then says so in a box.
  void exportFile(const QString& path, char delimiter = ',');
  // Shows `action` at the end of the context menu, after the file
  // commands (the find's "Найти…"); the caller keeps it.
  void addMenuAction(QAction* action);
  // The same after asking for the file; nothing when the user declines.
  void chooseAndImport();
  void chooseAndExport();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Totals {
    QStringList files;
    qint64 contacts = 0, rows = 0, alreadyThere = 0, withoutNumber = 0;
    bool cancelTooLate = false;  // "Отмена" came once the store's commit had begun
  };
  void showMenu(const QPoint& globalPos);
  // Where the next file dialog opens.
  QString startFolder() const;
  exchange::ImportSummary importOne(const QString& path);
  void showImported(const Totals& totals, std::optional<qint64> firstNew);
  static QString regionOf(const QString& alias);

  DataGrid* grid_;
  dataset::Table* table_;
  ContactActions* actions_;
  QString lastFolder_;           // the folder of the file last chosen, empty before
  QList<QAction*> menuActions_;  // shown after the file commands
};
