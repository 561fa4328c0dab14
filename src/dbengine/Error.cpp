#include "dbengine/Error.h"

namespace dbengine {

DatabaseError::DatabaseError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

}  // namespace dbengine
