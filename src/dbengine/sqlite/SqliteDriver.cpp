#include "dbengine/sqlite/SqliteDriver.h"

#include "dbengine/Error.h"
#include "dbengine/FileIdentity.h"
#include "dbengine/sql/SqlText.h"
#include "dbengine/sqlite/Connection.h"
#include "dbengine/sqlite/SqliteCards.h"
#include "dbengine/sqlite/SqliteTable.h"

#include <QFileInfo>

namespace dbengine {

namespace {

using sql::quoteIdentifier;
using sql::tableContext;
using sqlite::Connection;

QString databasePath(const Alias& alias) {
  QString path = alias.path(QStringLiteral("path"));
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

  // The database file and the journals SQLite keeps beside it.
  bool holdsFile(const Alias& alias, const QString& file) override {
    const QString path = alias.path(QStringLiteral("path"));
    if (path.isEmpty()) return false;
    for (const QString& name :
         {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), path + QStringLiteral("-journal")})
      if (fileIdentity(name) == file) return true;
    return false;
  }

  // A field of width n is VARCHAR(n), as the driver reads widths back; one
  // without a width is TEXT. BINARY collation lets the index on the search
  // field answer the exact, case-sensitive search.
  bool createTable(const Alias& alias, const QString& table, const TableDescription& description) override {
    const QString path = databasePath(alias);
    const bool newFile = !QFileInfo::exists(path);
    Connection connection(path, Connection::Mode::CreateIfMissing, tableContext(alias, table));
    // WAL lets readers go on while a writer commits; an existing database
    // keeps the journal mode its owner chose.
    if (newFile) connection.exec(QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("cannot set WAL mode"));
    sqlite::WriteTransaction transaction(connection);
    if (tableExists(connection, table)) return false;
    QStringList columns;
    for (const FieldDesc& field : description.fields)
      columns << QStringLiteral("%1 %2 COLLATE BINARY")
                     .arg(quoteIdentifier(field.name),
                          field.width > 0 ? QStringLiteral("VARCHAR(%1)").arg(field.width) : QStringLiteral("TEXT"));
    const QString what = QStringLiteral("cannot create the table");
    connection.exec(
        QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteIdentifier(table), columns.join(QStringLiteral(", "))), what);
    if (!description.searchField.isEmpty())
      connection.exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                          .arg(quoteIdentifier(table + QLatin1Char('_') + description.searchField),
                               quoteIdentifier(table), quoteIdentifier(description.searchField)),
                      what);
    transaction.commit();
    return true;
  }

  bool enableCards(const Alias& alias, const QString& table) override {
    Connection connection(databasePath(alias), Connection::Mode::OpenExisting, tableContext(alias, table));
    return sqlite::enableCards(connection, table);
  }

  bool disableCards(const Alias& alias, const QString& table) override {
    Connection connection(databasePath(alias), Connection::Mode::OpenExisting, tableContext(alias, table));
    return sqlite::disableCards(connection, table);
  }

  qint64 purgeCards(const Alias& alias, const QString& table, int days) override {
    Connection connection(databasePath(alias), Connection::Mode::OpenExisting, tableContext(alias, table));
    return sqlite::purgeCards(connection, table, days);
  }

  // Logins are the server's to check (its password file): the file's own
  // permissions are all the store knows of.
  std::unique_ptr<CardStore> openCards(const Alias& alias, const QString& table, const Login&) override {
    return sqlite::openCards(databasePath(alias), table, tableContext(alias, table));
  }
};

}  // namespace

std::unique_ptr<Driver> makeSqliteDriver() { return std::make_unique<SqliteDriver>(); }

}  // namespace dbengine
