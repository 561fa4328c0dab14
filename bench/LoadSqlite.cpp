/*
 * Fills an existing SQLite table inside one transaction. Db wraps the connection and turns SQLite
 * errors into exceptions. loadSqlite saves the table's index definitions, drops the indexes,
 * inserts the generated rows through one prepared statement, then runs the saved definitions
 * before it commits.
 */
#include "Contacts.h"
#include "Load.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

struct Db {
  explicit Db(const std::string& path) {
    // Without the CREATE flag a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail("open");
  }
  ~Db() { sqlite3_close(db); }
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("sqlite " + what + ": " + sqlite3_errmsg(db));
  }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }
  // The names and CREATE INDEX statements of `table`'s own indexes, as the
  // engine wrote them.
  std::vector<std::pair<std::string, std::string>> indexes(const std::string& table) {
    sqlite3_stmt* stmt = nullptr;
    // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have a null sql and cannot be
    // dropped, so they are left out.
    if (sqlite3_prepare_v2(db,
                           "SELECT name, sql FROM sqlite_master"
                           " WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL",
                           -1, &stmt, nullptr) != SQLITE_OK)
      fail("prepare");
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<std::string, std::string>> found;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      found.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    return found;
  }
  sqlite3* db = nullptr;
};

}  // namespace

void loadSqlite(const Target& target, std::int64_t rows, std::uint64_t seed, int times) {
  Db db(target.alias.path(QStringLiteral("path")).toStdString());
  const std::string table = target.table.toStdString();
  const std::string quoted = "\"" + table + "\"";
  // Building the indexes once after the rows is far faster than keeping
  // them up to date row by row; the engine's own definitions are restored.
  const auto indexes = db.indexes(table);
  // Nothing waits for the disk during the load; the setting lasts for this connection only.
  db.exec("PRAGMA synchronous=OFF");
  // A negative size is in KiB: 262144 KiB is 256 MiB.
  db.exec("PRAGMA cache_size=-262144");
  db.exec("BEGIN");
  for (const auto& index : indexes) db.exec("DROP INDEX \"" + index.first + "\"");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db.db, ("INSERT INTO " + quoted + " (NAME, TEL) VALUES (?1, ?2)").c_str(), -1, &insert,
                         nullptr) != SQLITE_OK)
    db.fail("prepare insert");
  for (int copy = 0; copy < times; ++copy) {
    // Starting again from the same seed makes each copy repeat the same rows.
    ContactGenerator generator(seed, rows);
    for (std::int64_t i = 0; i < rows; ++i) {
      const Contact c = generator.next();
      // SQLITE_STATIC makes no copy, so `c` must outlive the step below; the next pass binds new
      // values before stepping again.
      sqlite3_bind_text(insert, 1, c.name.constData(), int(c.name.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, c.phone.constData(), int(c.phone.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) db.fail("insert");
      // A statement must be reset before it can be bound again.
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  for (const auto& index : indexes) db.exec(index.second);
  db.exec("COMMIT");
}

}  // namespace bench
