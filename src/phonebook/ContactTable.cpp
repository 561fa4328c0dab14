#include "phonebook/ContactTable.h"

#include "dataset/TTable.h"

namespace phonebook {

void bindContactTable(TTable& table) {
  table.setDatabaseName(kContactAlias);
  table.setTableName(kContactTable);
  table.setFilter(QString());
  table.setFiltered(false);
}

}  // namespace phonebook
