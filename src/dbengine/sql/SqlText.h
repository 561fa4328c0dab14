// Text that the SQL drivers build and read alike: identifiers, WHERE
// clauses, the stored text of a value, the context of their messages.
#pragma once

#include "dbengine/Alias.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace dbengine::sql {

// A double-quoted SQL identifier: "a""b" for a"b.
QString quoteIdentifier(const QString& name);

// " WHERE c1 AND c2 ...", or nothing for no conditions.
QString where(const QStringList& conditions);

// "Alias 'dbf', table 'tab1'": begins every message about the table.
QString tableContext(const Alias& alias, const QString& table);

// A text value as the store holds it, in UTF-8.
struct StoredText {
  QString text;
  // The bytes are no valid UTF-8 (a name kept in another code page, a
  // BLOB): `text` shows them with U+FFFD in place of what it cannot read,
  // and writing it back would not give the same bytes.
  bool lossy = false;
};

// The stored text exactly: QString::fromUtf8 would drop a leading byte order
// mark, which is as much part of a name as any other character.
StoredText storedText(QByteArrayView utf8);

}  // namespace dbengine::sql
