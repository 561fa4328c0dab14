// The SQLite driver's change watcher: the connection's data version, read
// each interval and whenever the database file or its write-ahead log
// changes on this machine. Reading it touches only the lock and the log's
// shared index (or the file's first page in rollback mode), no table.
//
// The store's own connection is read, so its own writes never count: the
// data version moves only for other connections' commits. The checks must
// then run where the store's calls run (CheckingWatcher::setCheckRunner),
// never beside one.
#pragma once

#include "dbengine/ChangeWatcher.h"

namespace dbengine::sqlite {

class Connection;

class SqliteWatcher final : public CheckingWatcher {
  Q_OBJECT

 public:
  // `connection` must outlive the watcher and every check it started (the
  // store's Watchers destroy the watcher first; a runner runs the checks
  // before what comes after them, the store's end included).
  explicit SqliteWatcher(Connection& connection);
};

}  // namespace dbengine::sqlite
