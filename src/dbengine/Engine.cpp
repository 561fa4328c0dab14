#include "dbengine/Engine.h"

#include "dbengine/AliasFile.h"
#include "dbengine/Driver.h"
#include "dbengine/Error.h"

#include <QDir>
#include <QtGlobal>

namespace dbengine {

namespace {

Driver& driverOf(const Alias& alias) {
  Driver* driver = findDriver(alias.driver);
  if (!driver)
    throw EngineError(QStringLiteral("%1: unknown driver '%2'").arg(alias.location(), alias.driver));
  return *driver;
}

}  // namespace

QString Engine::defaultConfigPath() {
  const QString named = qEnvironmentVariable("DBENGINE_CONFIG");
  if (!named.isEmpty()) return named;
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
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

bool Engine::createContactTable(const QString& aliasName, const QString& table) const {
  const Alias a = alias(aliasName);
  return driverOf(a).createContactTable(a, table);
}

}  // namespace dbengine
