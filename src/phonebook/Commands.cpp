#include "phonebook/Commands.h"

#include "dataset/Field.h"
#include "dataset/Table.h"
#include "phonebook/ContactTable.h"
#include "phonebook/Trim.h"

namespace phonebook {

namespace {

// Whether the table's pending new row holds exactly this contact: the row
// an Add that could not post left behind, which a second Add posts again
// instead of storing the contact twice.
bool holdsPendingContact(const dataset::Table& table, const dataset::Field& nameField, const dataset::Field& phoneField,
                         const QString& name, const QString& phone) {
  return table.state() == dataset::Table::State::Inserting && nameField.holds(name) && phoneField.holds(phone);
}

// Whether the pending row is the new row the unfinished Add began, as that
// Add left it: nobody has stored or changed it since.
bool isUnfinishedRow(const dataset::Table& table, const dataset::Field& nameField, const dataset::Field& phoneField,
                     const UnfinishedAdd& unfinished) {
  return unfinished.row != 0 && table.state() == dataset::Table::State::Inserting &&
         table.pendingSerial() == unfinished.row && nameField.holds(unfinished.name) &&
         phoneField.holds(unfinished.phone);
}

}  // namespace

void addContact(dataset::Table& table, QString& name, QString& phone, UnfinishedAdd* unfinished) {
  // Both fields are looked up before anything changes, so that a table that
  // lacks one is left as it was instead of with half a contact pending.
  dataset::Field& nameField = table.FieldByName(kNameField);
  dataset::Field& phoneField = table.FieldByName(kPhoneField);
  const QString trimmedName = Trim(name);
  const QString trimmedPhone = Trim(phone);
  const bool ours = unfinished && isUnfinishedRow(table, nameField, phoneField, *unfinished);
  if (unfinished) *unfinished = {};
  if (ours || !holdsPendingContact(table, nameField, phoneField, trimmedName, trimmedPhone)) {
    if (!ours) table.Insert();
    if (unfinished) *unfinished = {table.pendingSerial(), trimmedName, trimmedPhone};
    nameField.setAsString(trimmedName);
    phoneField.setAsString(trimmedPhone);
  }
  table.Post();
  if (unfinished) *unfinished = {};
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
