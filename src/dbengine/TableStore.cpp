/*
 * Fallbacks for drivers that do not override them. find() filters what visitRows() delivers, and
 * visitRows() pages through the driver's own fetch(). The timed passes report no progress, while
 * bulk loads, whole-table reads and index creation throw EngineError.
 */
#include "dbengine/TableStore.h"

#include "dbengine/Error.h"

namespace dbengine {

// A missing value passes only an inactive filter, so even an empty prefix leaves NULLs out.
bool FieldFilter::matches(const QVariant& fieldValue) const {
  if (!active()) return true;
  if (fieldValue.isNull()) return false;
  const QString text = fieldValue.toString();
  return prefix ? text.startsWith(value, Qt::CaseSensitive) : text == value;
}

PassSoFar TableStore::countWithin(const FieldFilter&, const Seek& seek, std::chrono::microseconds) {
  return PassSoFar{0, false, seek.from};
}

PassSoFar TableStore::visitRowsWithin(const FieldFilter&, const Seek& seek, const RowTaker&,
                                      std::chrono::microseconds) {
  return PassSoFar{0, false, seek.from};
}

void TableStore::visitRows(const FieldFilter& filter, const Seek& seek, const RowTaker& take) {
  constexpr int kWindow = 256;
  Seek next = seek;
  for (;;) {
    QList<Row> rows = fetch(filter, next, kWindow);
    const qsizetype n = rows.size();
    if (n == 0) return;
    // Taken before the loop moves the rows out; skip is 0 because the first fetch has already
    // applied it.
    next = Seek{seek.direction, rows.back().id, 0};
    for (Row& row : rows)
      if (!take(std::move(row))) return;
    // A short window is the last: 600 rows come as 256, 256 and 88, with no fourth fetch.
    if (n < kWindow) return;
  }
}

void TableStore::find(const FindQuery& query, const RowTaker& take) {
  // A row that fails the query yields true, which keeps the visit going.
  visitRows(FieldFilter{}, Seek{}, [&](Row row) { return !query.matches(row.values) || take(std::move(row)); });
}

FindIndexInfo TableStore::findIndex() {
  FindIndexInfo info;
  info.why = QStringLiteral("this store keeps no find index");
  return info;
}

void TableStore::createFindIndex(int, int) {
  throw EngineError(QStringLiteral("Table '%1': %2").arg(name(), findIndex().why));
}

bool TableStore::dropFindIndex() { return false; }

// Every field is marked assigned, so a NULL is stored as NULL and not left to the column's
// default.
Row TableStore::restore(const Row& removed) { return insert(removed.values, QBitArray(removed.values.size(), true)); }

std::unique_ptr<BulkInsert> TableStore::beginBulkInsert(const QBitArray&, LoadAccess) {
  throw EngineError(QStringLiteral("Table '%1': this store cannot load rows in bulk").arg(name()));
}

void TableStore::readAll(const RowVisitor&) {
  throw EngineError(QStringLiteral("Table '%1': this store cannot read all its rows at once").arg(name()));
}

}  // namespace dbengine
