// Filter expressions of the table component.
//
// The one form understood is an equality test of a field against a string
// literal:
//
//   name = 'Иванов'        name = 'O''Brien'        NAME = 'Ив*'
//
// a field name, "=", and a literal between single quotes in which two quotes
// in a row stand for one. Whitespace may surround each part. An empty or
// blank expression lets every row through.
//
// With no filter options set, the comparison respects letter case, and a
// literal of two or more characters whose last character is '*' is a prefix
// test on the characters before it; a lone '*' is compared as it stands.
// The literal only ever becomes the compared value: nothing in it is read as
// a pattern by the store.
#pragma once

#include "dbengine/TableStore.h"

#include <QString>

namespace dataset {

struct FilterExpression {
  QString field;  // empty: every row passes
  QString value;  // the text compared with the field, without a prefix '*'
  bool prefix = false;

  bool empty() const { return field.isEmpty(); }
};

// Parses `text`; throws dbengine::DatabaseError naming what is wrong and
// where for anything but the form above. `owner` prefixes the message.
FilterExpression compileFilter(const QString& text, const QString& owner);

// The store's filter for `expression` on field number `fieldIndex`.
dbengine::FieldFilter toFieldFilter(const FilterExpression& expression, int fieldIndex);

}  // namespace dataset
