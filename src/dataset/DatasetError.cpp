/*
 * Turns a component's failure into a thrown DatabaseError, without prefix for an empty owner.
 */
#include "dataset/DatasetError.h"

namespace dataset {

void fail(const QString& owner, const QString& message) {
  if (owner.isEmpty()) throw dbengine::DatabaseError(message);
  throw dbengine::DatabaseError(QStringLiteral("%1: %2").arg(owner, message));
}

}  // namespace dataset
