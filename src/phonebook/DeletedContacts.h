// The contacts deleted through a table while it lives, newest last, so that
// the window can bring them back ("Вернуть удалённое", Ctrl+Z), one at a
// time, the newest first. Only the table's own deletes are kept (Delete,
// Ctrl+Delete in the grid): another program's are not this one's to undo,
// and a new row dropped before it was stored is nothing to bring back.
// Lives on the table's thread, no longer than the table.
#pragma once

#include "dbengine/TableStore.h"

#include <QList>
#include <QObject>

namespace dataset {
class Table;
}

namespace phonebook {

class DeletedContacts : public QObject {
  Q_OBJECT

 public:
  explicit DeletedContacts(dataset::Table& table, QObject* parent = nullptr);

  bool isEmpty() const { return rows_.isEmpty(); }
  qsizetype count() const { return rows_.size(); }

  // Brings back the newest (dataset::Table::restore), which becomes the
  // current row where the view shows it. It is forgotten once the store
  // holds it again, and kept when the store refuses it (the error
  // propagates). Nothing when none is kept.
  void restoreLast();

 Q_SIGNALS:
  // A contact was kept or brought back.
  void changed();

 private:
  dataset::Table& table_;
  QList<dbengine::Row> rows_;
};

}  // namespace phonebook
