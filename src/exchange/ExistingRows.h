// The rows a contact table held before an import, so that the import can
// leave out those already there: a row is there when a stored row has the
// same name and number, both trimmed and compared exactly (letter case
// counts). Only what the table held before counts: rows that repeat inside
// the file are stored as often as they repeat.
//
// How it looks depends on the table and the file. A table with an index on
// the name, much larger than the file, is asked once per name of the file,
// through a connection of its own (which sees the table as it was before the
// load, whatever the load has added meanwhile), by the name as stored: a
// row another program stored with spaces around its name is not found that
// way. Otherwise, and for a .dbf
// file, which has no index, the table is read once, before the load, into a
// hash set of its rows' 128-bit keys (16 bytes a row; two different rows
// share one with a chance of about 2^-128 a pair).
//
// Used on the thread that runs the import.
#pragma once

#include "dbengine/TableStore.h"
#include "exchange/Exchange.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <memory>

namespace exchange {

class ExistingRows {
 public:
  // Looks at `table` before its load begins. `fileBytes` is the size of the
  // file to import, or -1 when not known (a pipe). Throws
  // dbengine::DatabaseError when the table cannot be read.
  ExistingRows(dbengine::TableStore& table, const ContactFields& fields, qint64 fileBytes);
  ~ExistingRows();

  // Whether a row of the trimmed `name` and `phone` was there.
  bool contains(const QString& name, const QString& phone);

  // The rows the table held.
  qint64 rowsBefore() const { return rowsBefore_; }

  // Which way it looks (for tests and figures).
  enum class Way { Empty, Lookups, HashSet };
  Way way() const { return way_; }

 private:
  struct Key {
    quint64 a = 0, b = 0;
    bool operator==(const Key&) const = default;
  };
  friend size_t qHash(const Key& key, size_t seed) { return size_t(key.a) ^ seed; }
  Key keyOf(const QString& name, const QString& phone) const;

  Way way_ = Way::Empty;
  qint64 rowsBefore_ = 0;
  ContactFields fields_;
  quint64 seeds_[4] = {};
  QSet<Key> rows_;
  std::unique_ptr<dbengine::TableStore> lookups_;
  // The numbers of the names looked up so far, trimmed.
  QHash<QString, QSet<QString>> looked_;
};

}  // namespace exchange
