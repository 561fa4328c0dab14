#include "phonebook/Commands.h"

#include "dataset/TTable.h"
#include "phonebook/ContactTable.h"
#include "phonebook/Trim.h"

namespace phonebook {

void AddContact(TTable& table, QString& name, QString& phone) {
  table.Insert();
  table.FieldByName(kNameField).setAsString(Trim(name));
  table.FieldByName(kPhoneField).setAsString(Trim(phone));
  table.Post();
  name = QString();
  phone = QString();
}

void DeleteContact(TTable& table) { table.Delete(); }

void SearchContacts(TTable& table, const QString& search) {
  const QString text = Trim(search);
  if (text.isEmpty()) {
    table.setFiltered(false);
    return;
  }
  table.setFilter(NameFilterExpression(text));
  table.setFiltered(true);
}

QString NameFilterExpression(const QString& value) {
  QString quoted = value;
  quoted.replace(u'\'', QStringLiteral("''"));
  return QStringLiteral("%1 = '%2'").arg(kNameField, quoted);
}

}  // namespace phonebook
