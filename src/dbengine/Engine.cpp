/*
 * Turns an alias and a table name into a call on the driver the alias names. Operations given an
 * alias name look it up with alias(), pick the driver with driverOf() and hand both on;
 * openCards() starts from an Alias already resolved. The object keeps only the path of the
 * configuration file, so no alias is remembered between calls. An unknown alias or driver ends
 * these operations with an EngineError before any driver is called.
 */
#include "dbengine/Engine.h"

#include "dbengine/AliasFile.h"
#include "dbengine/Driver.h"
#include "dbengine/Error.h"
#include "dbengine/FileIdentity.h"
#include "dbengine/HomeFolder.h"

#include <QDir>
#include <QSet>
#include <QtGlobal>

namespace dbengine {

namespace {

// Throws instead of returning null, so callers may use the result at once. The reference stays
// good because findDriver() hands out instances that live as long as the process.
Driver& driverOf(const Alias& alias) {
  Driver* driver = findDriver(alias.driver);
  if (!driver) throw EngineError(QStringLiteral("%1: unknown driver '%2'").arg(alias.location(), alias.driver));
  return *driver;
}

// Field names are compared ignoring case, as every store matches them.
void checkDescription(const Alias& alias, const QString& table, const TableDescription& description) {
  // Throws each time it is called, so the first fault found is the one reported.
  const auto refuse = [&](const QString& why) {
    throw EngineError(QStringLiteral("Alias '%1', table '%2': %3").arg(alias.name, table, why));
  };
  if (description.fields.isEmpty()) refuse(QStringLiteral("a table needs at least one field"));
  QSet<QString> names;
  for (const FieldDesc& field : description.fields) {
    if (field.name.trimmed().isEmpty()) refuse(QStringLiteral("a field has no name"));
    if (!field.text) refuse(QStringLiteral("field '%1' is not text; only text fields can be created").arg(field.name));
    if (field.width < 0) refuse(QStringLiteral("field '%1' has a negative width").arg(field.name));
    const QString folded = field.name.toLower();
    if (names.contains(folded)) refuse(QStringLiteral("field '%1' is named twice").arg(field.name));
    names.insert(folded);
  }
  // Checked after the loop, once `names` holds every field, so the search field may stand anywhere
  // in the list.
  if (!description.searchField.isEmpty() && !names.contains(description.searchField.toLower()))
    refuse(QStringLiteral("the search field '%1' is not one of the table's fields").arg(description.searchField));
}

}  // namespace

QString Engine::defaultConfigPath() {
  QString named = qEnvironmentVariable("DBENGINE_CONFIG");
  if (!named.isEmpty()) return named;
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME counts as unset, or the file chosen would depend on the current
  // folder. homeFolder() is asked only here, so a process without a home folder still works when
  // either variable gives a path.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = homeFolder() + QStringLiteral("/.config");
  return base + QStringLiteral("/dbengine/aliases.ini");
}

Engine::Engine(QString configPath) : configPath_(std::move(configPath)) {}

QList<Alias> Engine::aliases() const { return readAliasFile(configPath_); }

Alias Engine::alias(const QString& name) const {
  for (const Alias& a : aliases())
    if (a.name.compare(name, Qt::CaseInsensitive) == 0) return a;
  throw EngineError(QStringLiteral("Unknown database alias '%1' (configuration file %2)").arg(name, configPath_));
}

std::unique_ptr<TableStore> Engine::openTable(const QString& aliasName, const QString& table) const {
  const Alias a = alias(aliasName);
  return driverOf(a).openTable(a, table);
}

bool Engine::createTable(const QString& aliasName, const QString& table, const TableDescription& description) const {
  const Alias a = alias(aliasName);
  Driver& driver = driverOf(a);
  // Comes before the driver's own work, so a driver can count on distinct, named text fields and
  // no negative width.
  checkDescription(a, table, description);
  return driver.createTable(a, table, description);
}

std::optional<Alias> Engine::aliasStoringFile(const QString& path) const {
  const QString file = fileIdentity(path);
  // A path that names no existing file belongs to no store, and the configuration is not read for
  // it.
  if (file.isEmpty()) return std::nullopt;
  // An alias with an unknown driver is passed over here, not thrown on as in driverOf(), so one
  // bad section does not stop the search through the others.
  for (const Alias& a : aliases())
    if (Driver* driver = findDriver(a.driver); driver && driver->holdsFile(a, file)) return a;
  return std::nullopt;
}

Driver::WatchSetup Engine::prepareWatching(const QString& aliasName, const QString& table) const {
  const Alias a = alias(aliasName);
  return driverOf(a).prepareWatching(a, table);
}

bool Engine::enableCards(const QString& aliasName, const QString& table) const {
  const Alias a = alias(aliasName);
  return driverOf(a).enableCards(a, table);
}

bool Engine::disableCards(const QString& aliasName, const QString& table) const {
  const Alias a = alias(aliasName);
  return driverOf(a).disableCards(a, table);
}

std::unique_ptr<CardStore> Engine::openCards(const Alias& a, const QString& table, const Login& login) const {
  return driverOf(a).openCards(a, table, login);
}

qint64 Engine::purgeCards(const QString& aliasName, const QString& table, int days) const {
  const Alias a = alias(aliasName);
  return driverOf(a).purgeCards(a, table, days);
}

}  // namespace dbengine
