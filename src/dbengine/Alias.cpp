/*
 * Resolves path keys of an alias against its configuration file's folder and words the place of
 * definition for error messages.
 */
#include "dbengine/Alias.h"

#include <QDir>
#include <QFileInfo>

namespace dbengine {

QString Alias::path(const QString& key) const {
  QString raw = value(key);
  if (raw.isEmpty()) return raw;
  // An absolute value is only cleaned, never joined to that folder.
  if (QDir::isAbsolutePath(raw)) return QDir::cleanPath(raw);
  return QDir::cleanPath(QFileInfo(configFile).absoluteDir().filePath(raw));
}

QString Alias::definedAt() const { return QStringLiteral("%1, line %2").arg(configFile, QString::number(line)); }

QString Alias::location() const { return QStringLiteral("Alias '%1' (%2)").arg(name, definedAt()); }

}  // namespace dbengine
