#include "dbengine/sqlite/SqliteDriver.h"

#include "dbengine/Error.h"
#include "dbengine/sql/SqlText.h"
#include "dbengine/sqlite/Connection.h"
#include "dbengine/sqlite/SqliteTable.h"

#include <QFileInfo>

namespace dbengine {

namespace {

using sql::quoteIdentifier;
using sql::tableContext;
using sqlite::Connection;

QString databasePath(const Alias& alias) {
  const QString path = alias.path(QStringLiteral("path"));
  if (path.isEmpty())
    throw EngineError(
        QStringLiteral("%1: the sqlite driver needs a 'path' key naming the database file").arg(alias.location()));
  return path;
}

bool tableExists(Connection& connection, const QString& name) { return connection.tableNamed(name).has_value(); }

class SqliteDriver final : public Driver {
 public:
  QString name() const override { return QStringLiteral("sqlite"); }

  std::unique_ptr<TableStore> openTable(const Alias& alias, const QString& table) override {
    return std::make_unique<sqlite::SqliteTable>(databasePath(alias), table, tableContext(alias, table));
  }

  // NAME is wide enough for a full name (surname, given name, patronymic),
  // TEL for a number with its country code and extension. BINARY collation
  // lets the index on NAME answer the exact, case-sensitive search.
  bool createContactTable(const Alias& alias, const QString& table) override {
    const QString path = databasePath(alias);
    const bool newFile = !QFileInfo::exists(path);
    Connection connection(path, Connection::Mode::CreateIfMissing, tableContext(alias, table));
    // WAL lets readers go on while a writer commits; an existing database
    // keeps the journal mode its owner chose.
    if (newFile) connection.exec(QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("cannot set WAL mode"));
    sqlite::WriteTransaction transaction(connection);
    if (tableExists(connection, table)) return false;
    const QString what = QStringLiteral("cannot create the table");
    connection.exec(QStringLiteral("CREATE TABLE %1 (NAME VARCHAR(100) COLLATE BINARY, TEL VARCHAR(40) COLLATE BINARY)")
                        .arg(quoteIdentifier(table)),
                    what);
    connection.exec(QStringLiteral("CREATE INDEX %1 ON %2 (NAME)")
                        .arg(quoteIdentifier(table + QStringLiteral("_NAME")), quoteIdentifier(table)),
                    what);
    transaction.commit();
    return true;
  }
};

}  // namespace

std::unique_ptr<Driver> makeSqliteDriver() { return std::make_unique<SqliteDriver>(); }

}  // namespace dbengine
