// Realistic contacts for the benchmarks: Russian full names ("Фамилия Имя
// Отчество") and phone numbers, reproducible from a seed.
//
// Surnames and given names are drawn with a strong skew towards the common
// ones, so many names share long prefixes, and a few percent of the rows
// repeat an earlier name exactly (with another phone), as real phone books
// do. kExactName is planted at fixed positions so that the exact search finds
// it at every table size.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace bench {

// The name the exact search looks for, and the prefix the prefix search uses
// (as the user types it, with the trailing asterisk).
inline const QString kExactName = QStringLiteral("Иванов Иван Иванович");
inline const QString kPrefixSearch = QStringLiteral("Ив*");
// What the find cases look for, as the user types it into the find window:
// part of a surname and of a given name (common words: the first screen
// comes from the first rows), part of a number, and a whole full name
// whose words are each common and together rare (the whole table is read
// for its few rows, or the index narrows it at once).
inline const QString kFindName = QStringLiteral("серг петр");
inline const QString kFindNumber = QStringLiteral("9167");
inline const QString kFindRare = QStringLiteral("щербакова надежда кирилловна");
// What the Add case stores.
inline const QString kAddedName = QStringLiteral("Добавленный Контакт Тестович");
inline const QString kAddedPhone = QStringLiteral("+7 900 000-00-00");

struct Contact {
  QByteArray name;  // UTF-8
  QByteArray phone;
};

class ContactGenerator {
 public:
  ContactGenerator(std::uint64_t seed, std::int64_t rows);

  // The next contact; call it `rows` times.
  Contact next();

 private:
  std::uint64_t random();
  // An index below `n`, skewed towards 0 by `power` (1 = uniform).
  std::size_t skewed(std::size_t n, double power);
  QByteArray freshName();
  QByteArray phone();

  std::uint64_t state_;
  std::int64_t rows_;
  std::int64_t produced_ = 0;
  std::vector<QByteArray> recent_;  // earlier names, for the duplicates
};

}  // namespace bench
