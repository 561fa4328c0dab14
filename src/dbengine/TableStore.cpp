#include "dbengine/TableStore.h"

namespace dbengine {

bool FieldFilter::matches(const QVariant& fieldValue) const {
  if (!active()) return true;
  if (fieldValue.isNull()) return false;
  const QString text = fieldValue.toString();
  return prefix ? text.startsWith(value, Qt::CaseSensitive) : text == value;
}

}  // namespace dbengine
