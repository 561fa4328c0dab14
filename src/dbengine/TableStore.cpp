#include "dbengine/TableStore.h"

#include "dbengine/Error.h"

namespace dbengine {

bool FieldFilter::matches(const QVariant& fieldValue) const {
  if (!active()) return true;
  if (fieldValue.isNull()) return false;
  const QString text = fieldValue.toString();
  return prefix ? text.startsWith(value, Qt::CaseSensitive) : text == value;
}

std::unique_ptr<BulkInsert> TableStore::beginBulkInsert(const QBitArray&, LoadAccess) {
  throw EngineError(QStringLiteral("Table '%1': this store cannot load rows in bulk").arg(name()));
}

void TableStore::readAll(const RowVisitor&) {
  throw EngineError(QStringLiteral("Table '%1': this store cannot read all its rows at once").arg(name()));
}

}  // namespace dbengine
