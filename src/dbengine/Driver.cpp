/*
 * Default bodies of the card operations: a driver that does not override one refuses it with an
 * EngineError naming the alias, the table and the driver.
 */
#include "dbengine/Driver.h"

#include "dbengine/Error.h"

namespace dbengine {

namespace {

// Being [[noreturn]], it lets the callers that promise a value end without a return statement.
[[noreturn]] void noCards(const Alias& alias, const QString& table) {
  throw EngineError(
      QStringLiteral("Alias '%1', table '%2': the %3 driver cannot serve cards").arg(alias.name, table, alias.driver));
}

}  // namespace

bool Driver::enableCards(const Alias& alias, const QString& table) { noCards(alias, table); }

bool Driver::disableCards(const Alias& alias, const QString& table) { noCards(alias, table); }

std::unique_ptr<CardStore> Driver::openCards(const Alias& alias, const QString& table, const Login&) {
  noCards(alias, table);
}

qint64 Driver::purgeCards(const Alias& alias, const QString& table, int) { noCards(alias, table); }

}  // namespace dbengine
