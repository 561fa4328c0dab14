#include "dbengine/sqlite/SqliteWatcher.h"

#include "dbengine/Error.h"
#include "dbengine/sqlite/Connection.h"
#include "dbengine/sqlite/SqliteTable.h"

#include <sqlite3.h>
#include <memory>
#include <optional>

namespace dbengine::sqlite {

// Two members of Connection that serve the watcher alone.

QString Connection::fileName() const { return QString::fromUtf8(sqlite3_db_filename(db_, "main")); }

std::optional<qint64> Connection::dataVersion() noexcept {
  // A writer in rollback-journal mode locks readers out while it commits:
  // the check gives up at once instead of holding up the event loop, and
  // the next one looks again.
  sqlite3_busy_handler(db_, nullptr, nullptr);
  std::optional<qint64> version;
  try {
    Statement statement = prepare(QStringLiteral("PRAGMA data_version"));
    if (statement.step(QStringLiteral("cannot read the data version"))) version = statement.columnInt(0);
  } catch (const EngineError&) {
    version.reset();
  }
  sqlite3_busy_handler(db_, &Connection::busyWait, this);
  return version;
}

namespace {

class DataVersion final : public CheckingWatcher::Probe {
 public:
  explicit DataVersion(Connection& connection) : connection_(connection) {}

  bool changed() override {
    const std::optional<qint64> now = connection_.dataVersion();
    if (!now) return false;
    const bool moved = version_ && *now != *version_;
    version_ = now;
    return moved;
  }

 private:
  Connection& connection_;
  std::optional<qint64> version_;
};

}  // namespace

SqliteWatcher::SqliteWatcher(Connection& connection) {
  const QString file = connection.fileName();
  start(std::make_shared<DataVersion>(connection), {file, file + QStringLiteral("-wal")});
}

}  // namespace dbengine::sqlite

namespace dbengine::sqlite {

ChangeWatcher* SqliteTable::watchChanges(QObject* parent) {
  return watchers_.adopt(std::make_unique<SqliteWatcher>(connection_), parent);
}

}  // namespace dbengine::sqlite
