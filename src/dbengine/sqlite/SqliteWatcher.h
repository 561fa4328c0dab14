// The SQLite driver's change watcher: the connection's data version, read
// each interval and whenever the database file or its write-ahead log
// changes on this machine. Reading it touches only the lock and the log's
// shared index (or the file's first page in rollback mode), no table.
//
// The store's own connection is read, so its own writes never count: the
// data version moves only for other connections' commits.
#pragma once

#include "dbengine/ChangeWatcher.h"

#include <optional>

namespace dbengine::sqlite {

class Connection;

class SqliteWatcher final : public CheckingWatcher {
  Q_OBJECT

 public:
  // `connection` must outlive the watcher (the store's Watchers see to it).
  explicit SqliteWatcher(Connection& connection);

 protected:
  bool check() override;

 private:
  Connection& connection_;
  std::optional<qint64> version_;
};

}  // namespace dbengine::sqlite
