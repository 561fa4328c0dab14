// The contact table: table "tab1" of the database alias "dbf", fields NAME
// (full name) and TEL (phone), read and written as text.
#pragma once

#include "dbengine/TableStore.h"

#include <QString>

namespace dataset {
class Table;
}

namespace phonebook {

inline const QString kContactAlias = QStringLiteral("dbf");
inline const QString kContactTable = QStringLiteral("tab1");
inline const QString kNameField = QStringLiteral("name");
inline const QString kPhoneField = QStringLiteral("tel");

// Gives `table` the contact table's settings: alias "dbf", table "tab1", no
// filter, filtering off. It does not open the table.
void bindContactTable(dataset::Table& table);

// The contact table as `dbadmin create` makes it: text fields NAME, wide
// enough for a full name (surname, given name, patronymic), and TEL, for a
// number with its country code and extension; searches compare NAME.
dbengine::TableDescription contactTableDescription();

}  // namespace phonebook
