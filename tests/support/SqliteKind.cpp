// The "sqlite" store kind: a database file in the test's folder.
#include "StoreKinds.h"

#include <sqlite3.h>
#include <QStringList>
#include <stdexcept>

namespace testsupport {

namespace {

// Inner quotes are doubled, so a"b becomes "a""b". The case of the name is kept.
QString quoted(const QString& identifier) {
  QString inner = identifier;
  inner.replace(u'"', QStringLiteral("\"\""));
  return u'"' + inner + u'"';
}

// One SQLite connection, closed with the object and therefore not copyable. Its methods throw
// std::runtime_error on failure.
class Database {
 public:
  explicit Database(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error("cannot open " + path.toStdString());
    // A statement that meets another connection's lock retries for up to 10 seconds before it
    // fails as busy.
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const QString& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
      // SQLite allocated the message, so it is copied and then freed before the throw.
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error(message + " in: " + sql.left(200).toStdString());
    }
  }

  // Inserts all rows with one prepared statement in one transaction. The INSERT names no columns,
  // so `columns` must be the table's full column count, which fill() gets from columnCount().
  // Short rows are filled up with empty texts.
  void insertAll(const QString& table, int columns, const QList<QStringList>& rows) {
    QStringList marks;
    for (int i = 1; i <= columns; ++i) marks << QStringLiteral("?%1").arg(i);
    const QByteArray sql = QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(quoted(table), marks.join(u',')).toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    exec(QStringLiteral("BEGIN"));
    for (const QStringList& row : rows) {
      for (int i = 0; i < columns; ++i) {
        const QByteArray text = row.value(i).toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy; `text` is gone before the statement is
        // stepped.
        sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
      }
      if (sqlite3_step(statement) != SQLITE_DONE) {
        // sqlite3_close() refuses a connection that still has a statement, so this one is
        // finalized before the throw. Closing then rolls back the open transaction, and no row of
        // the batch stays.
        sqlite3_finalize(statement);
        throw std::runtime_error(sqlite3_errmsg(db_));
      }
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    exec(QStringLiteral("COMMIT"));
  }

  int columnCount(const QString& table) {
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(quoted(table)).toUtf8();
    // The column count is known once the query is prepared, so it is never stepped and no row is
    // read.
    if (sqlite3_prepare_v2(db_, sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    const int columns = sqlite3_column_count(statement);
    sqlite3_finalize(statement);
    return columns;
  }

 private:
  sqlite3* db_ = nullptr;
};

QString prepare(const QString& dir, QString&) {
  // The file itself is made by the engine when it creates the first table.
  Q_UNUSED(dir);
  return QStringLiteral("path = store.db\n");
}

void createTable(const dbengine::Alias& alias, const QString& table, const QList<Column>& columns, QString&) {
  QStringList definitions;
  for (const Column& column : columns) {
    // NAME with width 30 becomes "NAME" VARCHAR(30). SQLite accepts the width but does not enforce
    // it; only a CHECK constraint would.
    QString definition = quoted(column.name) + (column.width > 0 ? QStringLiteral(" VARCHAR(%1)").arg(column.width)
                                                                 : QStringLiteral(" TEXT"));
    if (!column.constraint.isEmpty()) definition += u' ' + column.constraint;
    definitions << definition;
  }
  Database(alias.path(QStringLiteral("path")))
      .exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(table), definitions.join(QStringLiteral(", "))));
}

void fill(const dbengine::Alias& alias, const QString& table, const QList<QStringList>& rows) {
  Database database(alias.path(QStringLiteral("path")));
  database.insertAll(table, database.columnCount(table), rows);
}

}  // namespace

StoreKind sqliteKind() { return {QStringLiteral("sqlite"), QStringLiteral("sqlite"), prepare, createTable, fill}; }

}  // namespace testsupport
