/*
 * Judges an output path by a fixed order of tests: '-', then absence, then membership of a store,
 * then kind, then leave to replace. The first that applies decides.
 */
#include "ExportTarget.h"

#include "dbengine/Error.h"

#include <QFileInfo>

namespace admin {

void refuseStoreFile(const dbengine::Engine& engine, const QString& path) {
  if (const std::optional<dbengine::Alias> alias = engine.aliasStoringFile(path))
    throw dbengine::DatabaseError(
        QStringLiteral("%1 is part of the store of alias '%2' (%3); an export or a backup never writes over a store")
            .arg(path, alias->name, alias->definedAt()));
}

ExportTarget exportTarget(const dbengine::Engine& engine, const QString& path, bool replace) {
  if (path == QLatin1String("-")) return ExportTarget::Stream;
  const QFileInfo info(path);
  if (!info.exists()) return ExportTarget::NewFile;
  // Comes before `replace` is looked at, so --force cannot get an export past it.
  refuseStoreFile(engine, path);
  if (!info.isFile()) return ExportTarget::Stream;
  if (!replace)
    throw dbengine::DatabaseError(QStringLiteral("The file %1 exists already; give --force to replace it").arg(path));
  return ExportTarget::ReplaceFile;
}

}  // namespace admin
