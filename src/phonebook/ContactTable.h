// The contact table: table "tab1" of the database alias "dbf", fields NAME
// (full name) and TEL (phone), read and written as text.
#pragma once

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

}  // namespace phonebook
