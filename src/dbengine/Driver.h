// A driver of the database engine: opens the tables of the aliases that name
// it. The engine picks the driver by the alias's `driver` key.
#pragma once

#include "dbengine/Alias.h"
#include "dbengine/CardStore.h"
#include "dbengine/TableStore.h"

#include <QString>
#include <memory>

namespace dbengine {

class Driver {
 public:
  virtual ~Driver() = default;

  // The value of `driver` that selects it: "sqlite", "postgres", "xbase".
  virtual QString name() const = 0;

  // Opens `table` in the alias's store, shared with other programs (never
  // exclusively). Throws EngineError when the store or the table cannot be
  // reached; the message names the alias and the table.
  virtual std::unique_ptr<TableStore> openTable(const Alias& alias, const QString& table) = 0;

  // Creates `table` as `description` says (a description that
  // Engine::createTable checked: text fields with distinct names, a search
  // field among them or none). Returns false, touching nothing, when the
  // table already exists; throws EngineError when the store cannot hold
  // such a table or cannot be written.
  virtual bool createTable(const Alias& alias, const QString& table, const TableDescription& description) = 0;

  // Whether the existing file whose fileIdentity() is `file` is one of the
  // files the alias's store keeps its tables in, which an export or a backup
  // must never write over.
  virtual bool holdsFile(const Alias& alias, const QString& file) {
    Q_UNUSED(alias);
    Q_UNUSED(file);
    return false;
  }

  // What prepareWatching() did.
  enum class WatchSetup { Installed, AlreadyInstalled, NotNeeded };
  // Makes the store itself tell the watchers of an existing `table` of each
  // change (the postgres driver's notify trigger). Drivers whose watchers
  // need nothing of the store answer NotNeeded.
  virtual WatchSetup prepareWatching(const Alias& alias, const QString& table) {
    Q_UNUSED(alias);
    Q_UNUSED(table);
    return WatchSetup::NotNeeded;
  }

  // Gives `table` what serving it as cards needs (CardStore.h): the side
  // tables, filled from the rows there are, and the triggers that record
  // each change. False, touching nothing, when that was done before.
  // Throws EngineError where the store cannot record changes.
  virtual bool enableCards(const Alias& alias, const QString& table);
  // Removes them again; false when there were none.
  virtual bool disableCards(const Alias& alias, const QString& table);
  // Opens the table's cards for `login`. Throws EngineError when the table
  // was not prepared with enableCards() (where the store records changes),
  // and LoginError when the store refuses the login.
  virtual std::unique_ptr<CardStore> openCards(const Alias& alias, const QString& table, const Login& login);
  // Forgets the deleted cards that ended more than `days` days ago; sync
  // tokens from before the newest of them are no longer good (their
  // clients list the book afresh). Returns how many it forgot.
  virtual qint64 purgeCards(const Alias& alias, const QString& table, int days);
};

// The driver registered under `name`, or nullptr.
Driver* findDriver(const QString& name);

}  // namespace dbengine
