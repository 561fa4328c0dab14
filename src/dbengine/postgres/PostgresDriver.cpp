#include "dbengine/postgres/PostgresDriver.h"

#include "dbengine/Error.h"
#include "dbengine/postgres/Connection.h"
#include "dbengine/postgres/PostgresCards.h"
#include "dbengine/postgres/PostgresTable.h"
#include "dbengine/postgres/PostgresWatcher.h"
#include "dbengine/sql/SqlText.h"

namespace dbengine {

namespace {

using postgres::Connection;
using postgres::foldIdentifier;
using sql::quoteIdentifier;
using sql::tableContext;

constexpr const char* kDuplicateTable = "42P07";
constexpr const char* kDuplicateObject = "42710";

QString schemaOf(const Alias& alias) { return alias.value(QStringLiteral("schema")); }

// The schema as the tables are opened in it: the one named exactly as
// written, or else the one its name means unquoted (folded to lower case);
// as written when there is neither, for the server to refuse by that name.
QString existingSchema(Connection& connection, const QString& schema) {
  if (schema.isEmpty()) return schema;
  const postgres::Result found = connection.read(
      QStringLiteral("SELECT nspname FROM pg_namespace WHERE nspname IN ($1, $2) ORDER BY nspname = $1 DESC LIMIT 1"),
      {schema.toUtf8(), foldIdentifier(schema).toUtf8()});
  return found.rows() == 1 ? found.text(0, 0) : schema;
}

// The same, quoted and with its dot; empty for the search path's.
QString schemaPrefix(Connection& connection, const Alias& alias) {
  const QString schema = existingSchema(connection, schemaOf(alias));
  return schema.isEmpty() ? QString() : quoteIdentifier(schema) + QLatin1Char('.');
}

class PostgresDriver final : public Driver {
 public:
  QString name() const override { return QStringLiteral("postgres"); }

  std::unique_ptr<TableStore> openTable(const Alias& alias, const QString& table) override {
    const auto connect = [alias, context = tableContext(alias, table)] {
      return std::make_unique<Connection>(alias, context);
    };
    return std::make_unique<postgres::PostgresTable>(connect, schemaOf(alias), table);
  }

  // An identity key gives every client's new row its own number without a
  // lock. A field of width n is varchar(n), one without a width text. The
  // index on the search field in the C collation answers exact and prefix
  // searches in byte order, whatever the database's collation.
  bool createTable(const Alias& alias, const QString& table, const TableDescription& description) override {
    Connection connection(alias, tableContext(alias, table));
    const QString schema = schemaPrefix(connection, alias);
    const QString qualified = schema + quoteIdentifier(foldIdentifier(table));
    const postgres::Result existing =
        connection.read(QStringLiteral("SELECT to_regclass($1) IS NOT NULL"), {qualified.toUtf8()});
    if (existing.text(0, 0) == QLatin1String("t")) return false;
    QString statements =
        QStringLiteral("CREATE TABLE %1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY").arg(qualified);
    for (const FieldDesc& field : description.fields)
      statements += QStringLiteral(", %1 %2").arg(
          quoteIdentifier(foldIdentifier(field.name)),
          field.width > 0 ? QStringLiteral("varchar(%1)").arg(field.width) : QStringLiteral("text"));
    statements += QStringLiteral(");");
    if (!description.searchField.isEmpty())
      statements += QStringLiteral(" CREATE INDEX ON %1 (%2 COLLATE \"C\");")
                        .arg(qualified, quoteIdentifier(foldIdentifier(description.searchField)));
    // The trigger tells the table's watchers of each change (PostgresWatcher.h).
    statements += QLatin1Char(' ') + postgres::notifySetupSql(connection, schema, qualified);
    // All statements in one simple query: one transaction.
    try {
      connection.write(statements);
    } catch (const EngineError&) {
      if (connection.lastState() == kDuplicateTable) return false;  // created by another client just now
      throw;
    }
    return true;
  }

  // On the table as the driver opens it: in the alias's schema, else along
  // the search path. Needs the right to make triggers on it (its owner).
  WatchSetup prepareWatching(const Alias& alias, const QString& table) override {
    Connection connection(alias, tableContext(alias, table));
    const QString qualified = schemaPrefix(connection, alias) + quoteIdentifier(foldIdentifier(table));
    const postgres::Result found =
        connection.read(QStringLiteral("SELECT n.nspname, c.relname, EXISTS (SELECT 1 FROM pg_trigger t "
                                       "WHERE t.tgrelid = c.oid AND t.tgname = $2) FROM pg_class c "
                                       "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = to_regclass($1)"),
                        {qualified.toUtf8(), QByteArray(postgres::kNotifyTrigger)});
    if (found.rows() != 1) connection.refuse(QStringLiteral("no table %1").arg(foldIdentifier(table)));
    if (found.text(0, 2) == QLatin1String("t")) return WatchSetup::AlreadyInstalled;
    const QString schema = quoteIdentifier(found.text(0, 0)) + QLatin1Char('.');
    try {
      connection.write(postgres::notifySetupSql(connection, schema, schema + quoteIdentifier(found.text(0, 1))));
    } catch (const EngineError&) {
      if (connection.lastState() == kDuplicateObject) return WatchSetup::AlreadyInstalled;  // another client just now
      throw;
    }
    return WatchSetup::Installed;
  }

  bool enableCards(const Alias& alias, const QString& table) override { return postgres::enableCards(alias, table); }
  bool disableCards(const Alias& alias, const QString& table) override { return postgres::disableCards(alias, table); }
  std::unique_ptr<CardStore> openCards(const Alias& alias, const QString& table, const Login& login) override {
    return postgres::openCards(alias, table, login);
  }
  qint64 purgeCards(const Alias& alias, const QString& table, int days) override {
    return postgres::purgeCards(alias, table, days);
  }
};

}  // namespace

std::unique_ptr<Driver> makePostgresDriver() { return std::make_unique<PostgresDriver>(); }

}  // namespace dbengine
