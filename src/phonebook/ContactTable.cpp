#include "phonebook/ContactTable.h"

#include "dataset/Table.h"

namespace phonebook {

void bindContactTable(dataset::Table& table) {
  table.setDatabaseName(kContactAlias);
  table.setTableName(kContactTable);
  table.setFilter(QString());
  table.setFiltered(false);
}

}  // namespace phonebook
