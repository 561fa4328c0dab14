// A store fixture whose tables are opened as the contact table is bound.
#pragma once

#include "StoreTest.h"
#include "dataset/Table.h"
#include "phonebook/ContactTable.h"

class ContactsTest : public testsupport::StoreTest {
 protected:
  // Table1 with the contact table's binding, open on `table`.
  std::unique_ptr<dataset::Table> contacts(const QString& table = QStringLiteral("tab1")) {
    auto result = std::make_unique<dataset::Table>();
    result->setObjectName("Table1");
    phonebook::bindContactTable(*result);
    result->setTableName(table);
    result->open();
    return result;
  }
};
