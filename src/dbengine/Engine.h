// The database engine: resolves aliases from its own configuration file and
// opens their tables through the drivers.
//
// The configuration file is the engine's, not any program's: the file named
// by DBENGINE_CONFIG when that is set, else
// $XDG_CONFIG_HOME/dbengine/aliases.ini (~/.config when XDG_CONFIG_HOME is
// unset). It is INI text, one section per alias:
//
//   [dbf]
//   driver = sqlite
//   path = phonebook.db
//
// The file is read afresh by every call, so an edit takes effect at the
// next open.
#pragma once

#include "dbengine/Alias.h"
#include "dbengine/Driver.h"
#include "dbengine/TableStore.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace dbengine {

class Engine {
 public:
  // The configuration file this process uses, by the rule above. Throws
  // EngineError when the rule needs a home folder and there is none
  // (homeFolder()).
  static QString defaultConfigPath();

  explicit Engine(QString configPath = defaultConfigPath());

  const QString& configPath() const { return configPath_; }

  // Every alias of the file, in file order. Throws EngineError when the file
  // is missing, unreadable or malformed (naming the file and the line).
  QList<Alias> aliases() const;

  // The alias `name` (matched ignoring case); throws EngineError when the
  // file has none of that name.
  Alias alias(const QString& name) const;

  // Opens `table` of the alias; throws EngineError for an unknown alias, an
  // unknown driver, an unreachable store or a missing table.
  std::unique_ptr<TableStore> openTable(const QString& aliasName, const QString& table) const;

  // Creates `table` in the alias's store as `description` says; false,
  // touching nothing, when it exists. Throws EngineError for a description
  // without fields, with a field without a name, a repeated name, a field
  // that is not text or a search field that is none of its fields.
  bool createTable(const QString& aliasName, const QString& table, const TableDescription& description) const;

  // The alias whose store the existing file `path` is part of (its database
  // file, a journal of it, a table file), or nothing: an export or a backup
  // refuses to write over such a file.
  std::optional<Alias> aliasStoringFile(const QString& path) const;

  // Makes the store notify the watchers of an existing table by itself,
  // where its driver can (Driver::prepareWatching).
  Driver::WatchSetup prepareWatching(const QString& aliasName, const QString& table) const;

  // Driver::enableCards, disableCards and openCards for the alias.
  bool enableCards(const QString& aliasName, const QString& table) const;
  bool disableCards(const QString& aliasName, const QString& table) const;
  std::unique_ptr<CardStore> openCards(const Alias& alias, const QString& table, const Login& login) const;
  qint64 purgeCards(const QString& aliasName, const QString& table, int days) const;

 private:
  QString configPath_;
};

}  // namespace dbengine
