#include "dbengine/sqlite/Backup.h"

#include "dbengine/Error.h"
#include "dbengine/sqlite/Connection.h"

#include <sqlite3.h>
#include <QFile>
#include <QFileInfo>

namespace dbengine::sqlite {

namespace {

// Pages per step: small enough that the progress hears of each step soon
// (a stop, an interrupt), large enough to cost few calls.
constexpr int kPagesPerStep = 1024;

struct Handle {
  sqlite3* db = nullptr;
  // A failed open can still leave a handle to close; closing null does nothing.
  ~Handle() { sqlite3_close(db); }
};

// A copy that its progress stopped.
struct Stopped {};

void removeTarget(Handle& to, const QString& target) {
  sqlite3_close(to.db);
  to.db = nullptr;
  QFile::remove(target);
  QFile::remove(target + QStringLiteral("-journal"));
  QFile::remove(target + QStringLiteral("-wal"));
  QFile::remove(target + QStringLiteral("-shm"));
}

[[noreturn]] void fail(const QString& what, sqlite3* db) {
  throw EngineError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
}

}  // namespace

bool backupDatabase(const QString& source, const QString& target, const std::function<bool(int, int)>& progress) {
  if (!QFileInfo::exists(source)) throw EngineError(QStringLiteral("The database file %1 does not exist").arg(source));
  if (QFileInfo::exists(target))
    throw EngineError(QStringLiteral("The backup file %1 exists already; give a new file").arg(target));
  Handle from, to;
  if (sqlite3_open_v2(QFile::encodeName(source).constData(), &from.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    fail(QStringLiteral("Cannot open the database file %1").arg(source), from.db);
  sqlite3_busy_timeout(from.db, kBusyTimeoutMs);
  // The read transaction that every step copies from: without it each step
  // takes one of its own, and a write between two steps starts the copy
  // over (under a write every 50 ms it never ended).
  if (sqlite3_exec(from.db, "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(QStringLiteral("Cannot read the database file %1").arg(source), from.db);
  if (sqlite3_open_v2(QFile::encodeName(target).constData(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK)
    fail(QStringLiteral("Cannot create the backup file %1").arg(target), to.db);
  bool done = false;
  try {
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!backup) fail(QStringLiteral("Cannot begin the backup into %1").arg(target), to.db);
    int rc = SQLITE_OK;
    bool stopped = false;
    do {
      rc = sqlite3_backup_step(backup, kPagesPerStep);
      stopped = progress && !progress(sqlite3_backup_remaining(backup), sqlite3_backup_pagecount(backup));
      if (!stopped && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)) sqlite3_sleep(20);
    } while (!stopped && (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED));
    sqlite3_backup_finish(backup);
    if (stopped && rc != SQLITE_DONE) throw Stopped();
    if (rc != SQLITE_DONE) fail(QStringLiteral("Cannot back up %1 into %2").arg(source, target), to.db);
    // The copy is a plain database file of its own, durable on return.
    if (sqlite3_exec(to.db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
      fail(QStringLiteral("Cannot finish the backup file %1").arg(target), to.db);
    done = true;
  } catch (const Stopped&) {
    removeTarget(to, target);
    return false;
  } catch (...) {
    removeTarget(to, target);
    throw;
  }
  (void)done;
  return true;
}

}  // namespace dbengine::sqlite
