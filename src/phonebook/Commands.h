// The three commands of the phone book, written against the contact table
// and the texts of the window's input boxes, so they run without a window.
//
// None catches an error: a failure leaves the command at that step and
// propagates to the caller, with the texts as they were.
#pragma once

#include <QString>

namespace dataset {
class Table;
}

namespace phonebook {

// What an Add that did not store its contact leaves for the next Add: the
// new row it began (Table::pendingSerial) and the texts it set there.
struct UnfinishedAdd {
  quint64 row = 0;
  QString name;
  QString phone;
};

// Add: begins a new row, sets "name" and "tel" to the trimmed texts, posts
// it, then empties both texts. When a step fails the texts keep what the
// user typed and a begun row stays pending with the fields set so far; the
// next Add of the same texts posts that row again rather than a second one.
// A table without either field fails before anything changes.
//
// With `unfinished` (the window's, kept from one Add to the next), an Add
// that finds pending the row an earlier Add began, never stored and still
// holding the texts that Add set (the store refused them), sets the boxes'
// texts there and posts it, rather than posting the refused texts first
// and storing a second contact; any other pending row is completed first as
// before.
void addContact(dataset::Table& table, QString& name, QString& phone, UnfinishedAdd* unfinished = nullptr);

// Delete: deletes the current row, or drops a pending new row; asks nothing.
void deleteContact(dataset::Table& table);

// Search: an empty trimmed text switches filtering off (the expression stays
// as it was); any other text filters the rows to those whose name equals it,
// or begins with it when it ends in '*'. The text itself is never changed.
void searchContacts(dataset::Table& table, const QString& search);

// The filter expression that compares the name field with `value`: the value
// as a quoted literal, every quote in it doubled.
QString nameFilterExpression(const QString& value);

}  // namespace phonebook
