#include "phonebook/Commands.h"

#include "dataset/Table.h"
#include "phonebook/ContactTable.h"
#include "phonebook/Trim.h"

namespace phonebook {

void addContact(dataset::Table& table, QString& name, QString& phone) {
  table.Insert();
  table.FieldByName(kNameField).setAsString(Trim(name));
  table.FieldByName(kPhoneField).setAsString(Trim(phone));
  table.Post();
  name = QString();
  phone = QString();
}

void deleteContact(dataset::Table& table) { table.Delete(); }

void searchContacts(dataset::Table& table, const QString& search) {
  const QString text = Trim(search);
  if (text.isEmpty()) {
    table.setFiltered(false);
    return;
  }
  table.setFilter(nameFilterExpression(text));
  table.setFiltered(true);
}

QString nameFilterExpression(const QString& value) {
  QString quoted = value;
  quoted.replace(u'\'', QStringLiteral("''"));
  return QStringLiteral("%1 = '%2'").arg(kNameField, quoted);
}

}  // namespace phonebook
