/*
 * Builds the texts of the errors: given the context "Alias 'dbf'", a ConflictError reads "Alias
 * 'dbf': The row was changed...", and without a context the sentence stands alone.
 */
#include "dbengine/Error.h"

namespace dbengine {

DatabaseError::DatabaseError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

namespace {

QString inContext(const QString& context, const QString& message) {
  return context.isEmpty() ? message : context + QStringLiteral(": ") + message;
}

}  // namespace

ConflictError::ConflictError(const QString& context) : EngineError(inContext(context, text())) {}

BusyError::BusyError(const QString& what)
    : EngineError(what + QStringLiteral(" stays locked by another program; try again later")) {}

}  // namespace dbengine
