#include "exchange/ExistingRows.h"

#include "phonebook/Trim.h"

#include <QRandomGenerator>

namespace exchange {

namespace {

// Bytes of a file per row, at the least, as an estimate of its rows: a
// vCard of one number takes about 90, a CSV record 30 to 60.
constexpr qint64 kBytesPerRow = 32;
// A lookup costs about as much as reading this many rows in one pass (a
// server's round trip against a row of a bulk read); lookups are made only
// while the file's rows are fewer than the table's by this much.
constexpr qint64 kRowsPerLookup = 32;
// Looked-up names kept at most; past this the oldest answers go.
constexpr qsizetype kMaxLookedUp = 4096;

}  // namespace

ExistingRows::ExistingRows(dbengine::TableStore& table, const ContactFields& fields, qint64 fileBytes)
    : fields_(fields) {
  const qint64 stored = rowsBefore_ = table.count(dbengine::FieldFilter{});
  if (stored == 0) return;
  const bool indexed = table.filteredRead() != dbengine::TableStore::FilteredRead::Scan;
  if (indexed && fileBytes >= 0 && fileBytes / kBytesPerRow * kRowsPerLookup < stored) {
    if (const dbengine::TableStore::Reopener reopen = table.reopener()) {
      lookups_ = reopen();
      way_ = Way::Lookups;
      return;
    }
  }
  way_ = Way::HashSet;
  QRandomGenerator* random = QRandomGenerator::system();
  for (quint64& seed : seeds_) seed = random->generate64();
  rows_.reserve(stored);
  table.readAll([&](const QList<QVariant>& values) {
    rows_.insert(keyOf(phonebook::Trim(values.value(fields.name).toString()),
                       phonebook::Trim(values.value(fields.phone).toString())));
    return true;
  });
}

ExistingRows::~ExistingRows() = default;

ExistingRows::Key ExistingRows::keyOf(const QString& name, const QString& phone) const {
  // Two independent 64-bit hashes of the name and of the number in each
  // word: rows differing in either differ in both words but by chance.
  const quint64 n1 = qHash(QStringView(name), size_t(seeds_[0])), p1 = qHash(QStringView(phone), size_t(seeds_[1]));
  const quint64 n2 = qHash(QStringView(name), size_t(seeds_[2])), p2 = qHash(QStringView(phone), size_t(seeds_[3]));
  return Key{n1 ^ (p1 * 0x9E3779B97F4A7C15ull), n2 ^ ((p2 << 29) | (p2 >> 35))};
}

bool ExistingRows::contains(const QString& name, const QString& phone) {
  switch (way_) {
    case Way::Empty:
      return false;
    case Way::HashSet:
      return rows_.contains(keyOf(name, phone));
    case Way::Lookups:
      break;
  }
  auto found = looked_.constFind(name);
  if (found == looked_.constEnd()) {
    if (looked_.size() >= kMaxLookedUp) looked_.clear();
    QSet<QString> phones;
    lookups_->visitRows(dbengine::FieldFilter{fields_.name, name, false}, dbengine::Seek{},
                        [&](const dbengine::Row& row) {
                          phones.insert(phonebook::Trim(row.values.value(fields_.phone).toString()));
                          return true;
                        });
    found = looked_.insert(name, phones);
  }
  return found->contains(phone);
}

}  // namespace exchange
