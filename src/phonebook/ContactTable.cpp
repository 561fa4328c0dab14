/*
 * Points a table object at the stored contacts and describes the layout they are created with.
 */
#include "phonebook/ContactTable.h"

#include "dataset/Table.h"

namespace phonebook {

void bindContactTable(dataset::Table& table) {
  table.setDatabaseName(kContactAlias);
  table.setTableName(kContactTable);
  // Switching filtering off leaves the expression in place, so it is emptied separately.
  table.setFilter(QString());
  table.setFiltered(false);
}

dbengine::TableDescription contactTableDescription() {
  return {{{QStringLiteral("NAME"), 100, true}, {QStringLiteral("TEL"), 40, true}}, QStringLiteral("NAME")};
}

}  // namespace phonebook
