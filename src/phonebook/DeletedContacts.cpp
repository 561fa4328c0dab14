/*
 * Gathers each row the table reports deleted and gives the last back through the table, announcing
 * both changes so that a listener can check isEmpty() again.
 */
#include "phonebook/DeletedContacts.h"

#include "dataset/Table.h"

namespace phonebook {

DeletedContacts::DeletedContacts(dataset::Table& table, QObject* parent) : QObject(parent), table_(table) {
  connect(&table, &dataset::Table::rowDeleted, this, [this](const dbengine::Row& row) {
    rows_.append(row);
    Q_EMIT changed();
  });
}

void DeletedContacts::restoreLast() {
  if (rows_.isEmpty()) return;
  table_.restore(rows_.last());
  rows_.removeLast();
  Q_EMIT changed();
}

}  // namespace phonebook
