// What the columns of a CSV file give: a header row in Russian or English
// ("ФИО", "Телефон", and the columns of Gmail, Google Contacts, Outlook and
// Thunderbird exports) names the columns of the name and of the numbers;
// without one the first column is the name and the second the number.
#pragma once

#include "exchange/Contact.h"

#include <QList>
#include <QStringList>
#include <optional>

namespace exchange {

class CsvColumns {
 public:
  // A file without a header: name, number.
  CsvColumns();

  // The columns a header row names, or nothing when `cells` names none
  // (it is then no header but the first contact).
  static std::optional<CsvColumns> fromHeader(const QStringList& cells);

  // The contact of one record: a quoted cell gives its text as it stands,
  // an unquoted one trimmed, as are the parts of a name put together.
  Card cardOf(const QStringList& cells, const QList<bool>& quoted, qint64 line) const;

 private:
  // Where a name may come from: one column, or the parts of a name put
  // together (family, given, additional names). The first that gives a
  // text is the name.
  QList<QList<int>> nameSources_;
  struct PhoneColumn {
    int column = 0;
    bool split = false;  // Google's " ::: " between several numbers of one kind
  };
  QList<PhoneColumn> phones_;
};

}  // namespace exchange
