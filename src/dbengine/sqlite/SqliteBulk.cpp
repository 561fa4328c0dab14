// The SQLite table's bulk load and its whole-table read.
//
// A load is one write transaction of one prepared INSERT run per row; SQLite
// keeps the rows in its page cache until COMMIT, which a larger cache for
// the load's duration lets it write in one sweep. A load into an empty
// table builds its indexes after the rows. A row that the store
// refuses fails its own INSERT only (SQLite aborts the statement, not the
// transaction), unless the error ended the whole transaction (a full disk,
// an I/O error): then the load is broken and nothing can be stored.
#include "dbengine/Error.h"
#include "dbengine/sql/SqlText.h"
#include "dbengine/sqlite/SqliteTable.h"

#include <sqlite3.h>
#include <QElapsedTimer>

namespace dbengine::sqlite {

namespace {

// The page cache a load may use, in KiB (SQLite's negative cache_size).
constexpr int kLoadCacheKiB = 16 * 1024;
// How often commit() asks whether to go on: SQLite calls the handler every
// so many of its virtual machine's steps, which then looks at the clock.
constexpr int kStepsBetweenLooks = 10000;
constexpr qint64 kMsBetweenLooks = 50;

class SqliteBulkInsert final : public BulkInsert {
 public:
  SqliteBulkInsert(Connection& connection, const QString& table, const QString& quotedTable, const QString& sql,
                   QList<int> columns)
      : connection_(connection), columns_(std::move(columns)) {
    readCacheSize();
    transaction_ = std::make_unique<WriteTransaction>(connection_);
    setCacheSize(-kLoadCacheKiB);
    setAsideIndexes(table, quotedTable);
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(connection_.handle(), text.constData(), int(text.size()), &insert_, nullptr) != SQLITE_OK)
      connection_.fail(QStringLiteral("cannot prepare the load"));
  }

  ~SqliteBulkInsert() override {
    sqlite3_finalize(insert_);
    transaction_.reset();  // rolls back unless committed
    try {
      setCacheSize(cacheSize_);
    } catch (const EngineError&) {
      // The cache size is only a tuning; the connection works either way.
    }
  }

  void append(const QList<QVariant>& values) override {
    requireOpen();
    Statement statement(connection_, insert_);
    for (int i = 0; i < columns_.size(); ++i) statement.bindText(i + 1, values.value(columns_[i]));
    try {
      statement.run(QStringLiteral("cannot insert the row"));
    } catch (const EngineError&) {
      if (sqlite3_get_autocommit(connection_.handle())) broken_ = true;
      throw;
    }
  }

  bool commit(const KeepGoing& keepGoing) override {
    requireOpen();
    // Building an index again over a million rows takes seconds: SQLite asks
    // the handler between its steps, and a stop ends the statement.
    keepGoing_ = &keepGoing;
    stopped_ = false;
    if (keepGoing) {
      sinceAsked_.start();
      sqlite3_progress_handler(connection_.handle(), kStepsBetweenLooks, &SqliteBulkInsert::look, this);
    }
    try {
      for (const QString& definition : std::as_const(indexes_))
        connection_.exec(definition, QStringLiteral("cannot build the table's index again"));
    } catch (const EngineError&) {
      sqlite3_progress_handler(connection_.handle(), 0, nullptr, nullptr);
      if (!stopped_) throw;
      transaction_.reset();
      return false;
    }
    sqlite3_progress_handler(connection_.handle(), 0, nullptr, nullptr);
    // The last moment a stop rolls back; from COMMIT on, the rows are stored.
    if (keepGoing && !keepGoing()) {
      transaction_.reset();
      return false;
    }
    transaction_->commit();
    transaction_.reset();
    return true;
  }

  void rollback() override { transaction_.reset(); }

 private:
  void requireOpen() const {
    if (broken_)
      connection_.refuse(QStringLiteral("the load was ended by an error of the store; nothing of it was stored"));
    if (!transaction_) connection_.refuse(QStringLiteral("the load has already ended"));
  }
  // Into an empty table, building each plain index once after the rows
  // is several times faster than keeping it up to date row by row; inside
  // the transaction no reader ever sees the table without them. A unique
  // index stays, so that it refuses a repeated row by itself.
  void setAsideIndexes(const QString& table, const QString& quotedTable) {
    {
      Statement any = connection_.prepare(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(quotedTable));
      if (any.step(QStringLiteral("cannot read the table"))) return;
    }
    QStringList names;
    {
      Statement list = connection_.prepare(QStringLiteral(
          "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL"));
      list.bindText(1, table);
      while (list.step(QStringLiteral("cannot read the table's indexes"))) {
        const QString definition = list.columnText(1).toString();
        if (definition.simplified().startsWith(QLatin1String("CREATE UNIQUE"), Qt::CaseInsensitive)) continue;
        names << list.columnText(0).toString();
        indexes_ << definition;
      }
    }
    for (const QString& name : std::as_const(names))
      connection_.exec(QStringLiteral("DROP INDEX %1").arg(sql::quoteIdentifier(name)),
                       QStringLiteral("cannot prepare the load"));
  }

  // SQLite's progress handler: non-zero ends the statement running.
  static int look(void* self) {
    auto* load = static_cast<SqliteBulkInsert*>(self);
    if (load->sinceAsked_.elapsed() < kMsBetweenLooks) return 0;
    load->sinceAsked_.start();
    load->stopped_ = !(*load->keepGoing_)();
    return load->stopped_ ? 1 : 0;
  }

  void readCacheSize() {
    Statement pragma = connection_.prepare(QStringLiteral("PRAGMA cache_size"));
    if (pragma.step(QStringLiteral("cannot read the cache size"))) cacheSize_ = int(pragma.columnInt(0));
  }
  void setCacheSize(int size) {
    connection_.exec(QStringLiteral("PRAGMA cache_size = %1").arg(size), QStringLiteral("cannot set the cache size"));
  }

  Connection& connection_;
  QList<int> columns_;   // the field of each placeholder
  QStringList indexes_;  // the definitions of the indexes set aside, built again by commit()
  std::unique_ptr<WriteTransaction> transaction_;
  sqlite3_stmt* insert_ = nullptr;
  int cacheSize_ = -2000;
  bool broken_ = false;
  const KeepGoing* keepGoing_ = nullptr;  // during commit()
  QElapsedTimer sinceAsked_;
  bool stopped_ = false;
};

}  // namespace

// Either access: readers never wait for a load (they see the table as it
// was), so the index is set aside in both.
std::unique_ptr<BulkInsert> SqliteTable::beginBulkInsert(const QBitArray& assigned, LoadAccess) {
  QStringList columns;
  QList<int> fields;
  for (int i = 0; i < fields_.size(); ++i)
    if (assigned.testBit(i)) {
      columns << quotedFields_[i];
      fields << i;
    }
  const QString sql = columns.isEmpty()
                          ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quotedName_)
                          : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(quotedName_, columns.join(QStringLiteral(", ")),
                                     QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
  return std::make_unique<SqliteBulkInsert>(connection_, name_, quotedName_, sql, fields);
}

// One SELECT stepped to its end is one read transaction: in WAL mode the
// rows are those of the moment it began while writers go on.
void SqliteTable::readAll(const RowVisitor& visit) {
  Statement statement =
      connection_.prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(selectList_, quotedName_, rowId_));
  const QString what = QStringLiteral("cannot read the rows");
  QList<QVariant> values(fields_.size());
  while (statement.step(what)) {
    for (int i = 0; i < fields_.size(); ++i) values[i] = statement.columnText(i + 1);
    if (!visit(values)) return;
  }
}

}  // namespace dbengine::sqlite
