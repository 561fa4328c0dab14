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

// Add: begins a new row, sets "name" and "tel" to the trimmed texts, posts
// it, then empties both texts. When a step fails the texts keep what the
// user typed and a begun row stays pending with the fields set so far; the
// next Add of the same texts posts that row again rather than a second one.
// A table without either field fails before anything changes.
void addContact(dataset::Table& table, QString& name, QString& phone);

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
