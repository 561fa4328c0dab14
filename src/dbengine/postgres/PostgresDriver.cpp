#include "dbengine/postgres/PostgresDriver.h"

#include "dbengine/Error.h"
#include "dbengine/postgres/Connection.h"
#include "dbengine/postgres/PostgresTable.h"

namespace dbengine {

namespace {

using postgres::Connection;
using postgres::foldIdentifier;
using postgres::quoteIdentifier;

constexpr const char* kDuplicateTable = "42P07";

QString tableContext(const Alias& alias, const QString& table) {
  return QStringLiteral("Alias '%1', table '%2'").arg(alias.name, table);
}

QString schemaOf(const Alias& alias) { return alias.value(QStringLiteral("schema")); }

class PostgresDriver final : public Driver {
 public:
  QString name() const override { return QStringLiteral("postgres"); }

  std::unique_ptr<TableStore> openTable(const Alias& alias, const QString& table) override {
    auto connection = std::make_unique<Connection>(alias, tableContext(alias, table));
    return std::make_unique<postgres::PostgresTable>(std::move(connection), schemaOf(alias), table);
  }

  // An identity key gives every client's new row its own number without a
  // lock. A field of width n is varchar(n), one without a width text. The
  // index on the search field in the C collation answers exact and prefix
  // searches in byte order, whatever the database's collation.
  bool createTable(const Alias& alias, const QString& table, const TableDescription& description) override {
    Connection connection(alias, tableContext(alias, table));
    const QString schema = schemaOf(alias);
    const QString name = quoteIdentifier(foldIdentifier(table));
    const QString qualified = schema.isEmpty() ? name : quoteIdentifier(foldIdentifier(schema)) + QLatin1Char('.') + name;
    const postgres::Result existing =
        connection.read(QStringLiteral("SELECT to_regclass($1) IS NOT NULL"), {qualified.toUtf8()});
    if (existing.text(0, 0) == QLatin1String("t")) return false;
    QString statements = QStringLiteral("CREATE TABLE %1 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY").arg(qualified);
    for (const FieldDesc& field : description.fields)
      statements += QStringLiteral(", %1 %2").arg(quoteIdentifier(foldIdentifier(field.name)),
                                                 field.width > 0 ? QStringLiteral("varchar(%1)").arg(field.width)
                                                                 : QStringLiteral("text"));
    statements += QStringLiteral(");");
    if (!description.searchField.isEmpty())
      statements += QStringLiteral(" CREATE INDEX ON %1 (%2 COLLATE \"C\")")
                        .arg(qualified, quoteIdentifier(foldIdentifier(description.searchField)));
    // All statements in one simple query: one transaction.
    try {
      connection.write(statements);
    } catch (const EngineError&) {
      if (connection.lastState() == kDuplicateTable) return false;  // created by another client just now
      throw;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Driver> makePostgresDriver() { return std::make_unique<PostgresDriver>(); }

}  // namespace dbengine
