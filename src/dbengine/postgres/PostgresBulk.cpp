// The PostgreSQL table's bulk load (COPY FROM STDIN inside a transaction,
// into an empty table with its plain indexes built after the rows when the
// load may keep readers waiting) and its whole-table read (COPY TO STDOUT:
// one statement, one snapshot).
#include "dbengine/Error.h"
#include "dbengine/postgres/PostgresTable.h"
#include "dbengine/sql/SqlText.h"

#include <libpq-fe.h>
#include <QScopeGuard>

#include <poll.h>
#include <cctype>
#include <cerrno>
#include <vector>

namespace dbengine::postgres {

namespace {

// Data is handed to libpq in pieces of about this size: well below what
// the socket buffers, so that the server always has rows to work on while
// the next piece is made (with pieces of a megabyte it waited for each).
constexpr qsizetype kCopyChunk = 32 * 1024;

QString libpqError(PGconn* conn) { return QString::fromUtf8(PQerrorMessage(conn)).trimmed(); }

// A value in COPY's text format: backslash, tab and line breaks escaped.
void appendCopyText(QByteArray& out, const QByteArray& utf8) {
  for (const char c : utf8) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

// One field of a COPY text line back to its value: \N is NULL.
QVariant copyValue(const char* begin, const char* end) {
  if (end - begin == 2 && begin[0] == '\\' && begin[1] == 'N') return QVariant();
  QByteArray bytes;
  bytes.reserve(end - begin);
  for (const char* p = begin; p < end; ++p) {
    if (*p != '\\' || p + 1 == end) {
      bytes += *p;
      continue;
    }
    const char c = *++p;
    switch (c) {
      case 'b':
        bytes += '\b';
        break;
      case 'f':
        bytes += '\f';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 't':
        bytes += '\t';
        break;
      case 'v':
        bytes += '\v';
        break;
      case 'x': {
        int value = 0, digits = 0;
        while (digits < 2 && p + 1 < end && std::isxdigit(static_cast<unsigned char>(p[1]))) {
          value = value * 16 + QByteArray(1, *++p).toInt(nullptr, 16);
          ++digits;
        }
        bytes += char(value);
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          int value = c - '0', digits = 1;
          while (digits < 3 && p + 1 < end && p[1] >= '0' && p[1] <= '7') {
            value = value * 8 + (*++p - '0');
            ++digits;
          }
          bytes += char(value);
        } else {
          bytes += c;
        }
    }
  }
  return sql::storedText(bytes).text;  // a leading U+FEFF is the value's own
}

// How often a commit asks whether to go on while the server works.
constexpr int kMsBetweenLooks = 50;

class PostgresBulkInsert final : public BulkInsert {
 public:
  PostgresBulkInsert(Connection& connection, const QString& table, bool setAside, const QString& copySql,
                     QList<int> fields, QStringList names)
      : connection_(connection), conn_(connection.handle()), fields_(std::move(fields)), names_(std::move(names)) {
    command(QByteArrayLiteral("BEGIN"), PGRES_COMMAND_OK, QStringLiteral("cannot begin the load"));
    inTransaction_ = true;
    connection_.liftOwnStatementTimeout();
    if (setAside) setAsideIndexes(table);
    command(copySql.toUtf8(), PGRES_COPY_IN, QStringLiteral("cannot begin the load"));
    copying_ = true;
  }

  ~PostgresBulkInsert() override {
    try {
      rollback();
    } catch (const EngineError&) {
      // A lost connection has rolled back by itself.
    }
  }

  void append(const QList<QVariant>& values) override {
    if (!copying_) connection_.refuse(QStringLiteral("the load has already ended"));
    for (int i = 0; i < fields_.size(); ++i) {
      const QVariant& value = values.value(fields_[i]);
      if (!value.isNull() && !storable(value.toString()))
        connection_.refuse(QStringLiteral("the text of field %1 holds a character that PostgreSQL cannot store "
                                          "(U+0000 or an unpaired surrogate)")
                               .arg(names_[i]));
    }
    for (int i = 0; i < fields_.size(); ++i) {
      if (i > 0) buffer_ += '\t';
      const QVariant& value = values.value(fields_[i]);
      if (value.isNull())
        buffer_ += "\\N";
      else
        appendCopyText(buffer_, value.toString().toUtf8());
    }
    buffer_ += '\n';
    if (buffer_.size() >= kCopyChunk) flush();
  }

  // The server may still be taking the last rows in, and builds an index
  // set aside again (seconds at a million rows): both are waited for while
  // asking keepGoing, and a stop cancels them on the server.
  bool commit(const KeepGoing& keepGoing) override {
    if (!copying_) connection_.refuse(QStringLiteral("the load has already ended"));
    flush();
    copying_ = false;
    if (PQputCopyEnd(conn_, nullptr) != 1) fail(QStringLiteral("cannot end the load"));
    if (!awaitResult(keepGoing)) return stopped();
    finishCopy(QStringLiteral("the server refused the rows, none was stored"));
    for (const QByteArray& definition : std::as_const(indexes_)) {
      if (PQsendQuery(conn_, definition.constData()) != 1) fail(QStringLiteral("cannot build the table's index again"));
      if (!awaitResult(keepGoing)) return stopped();
      finishCommand(PGRES_COMMAND_OK,
                    QStringLiteral("cannot build the table's index again, none of the rows was stored"));
    }
    if (keepGoing && !keepGoing()) return stopped();
    command(QByteArrayLiteral("COMMIT"), PGRES_COMMAND_OK, QStringLiteral("cannot commit the load"));
    inTransaction_ = false;
    return true;
  }

  void rollback() override {
    buffer_.resize(0);  // keeps its room for the next block
    if (copying_) {
      copying_ = false;
      PQputCopyEnd(conn_, "the load was cancelled");
      while (PGresult* result = PQgetResult(conn_)) PQclear(result);
    }
    if (inTransaction_) {
      inTransaction_ = false;
      command(QByteArrayLiteral("ROLLBACK"), PGRES_COMMAND_OK, QStringLiteral("cannot roll back the load"));
    }
  }

 private:
  // Into an empty table, a plain index (not unique, backing no constraint)
  // built once after the rows costs a fraction of keeping it up to date
  // row by row. Dropping it locks the table until the load ends, readers
  // too, and a rollback brings it back.
  void setAsideIndexes(const QString& table) {
    {
      const Rows empty = rows(QStringLiteral("SELECT NOT EXISTS (SELECT 1 FROM %1)").arg(table).toUtf8(), {});
      if (empty.value(0).value(0) != "t") return;
    }
    const Rows found =
        rows(QByteArrayLiteral("SELECT i.indexrelid::regclass::text, pg_get_indexdef(i.indexrelid) FROM pg_index i "
                               "WHERE i.indrelid = $1::regclass AND NOT i.indisunique AND NOT i.indisprimary "
                               "AND NOT EXISTS (SELECT 1 FROM pg_constraint c WHERE c.conindid = i.indexrelid)"),
             {table.toUtf8()});
    for (const QList<QByteArray>& index : found) {
      // regclass::text is the index's name quoted as SQL needs it.
      command("DROP INDEX " + index.value(0), PGRES_COMMAND_OK, QStringLiteral("cannot prepare the load"));
      indexes_ << index.value(1);
    }
  }

  using Rows = QList<QList<QByteArray>>;
  Rows rows(const QByteArray& sql, const QList<QByteArray>& params) {
    std::vector<const char*> values;
    for (const QByteArray& p : params) values.push_back(p.constData());
    PGresult* result =
        PQexecParams(conn_, sql.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      const QString error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
      PQclear(result);
      connection_.refuse(QStringLiteral("cannot prepare the load: %1").arg(error));
    }
    Rows out;
    for (int r = 0; r < PQntuples(result); ++r) {
      QList<QByteArray> row;
      for (int c = 0; c < PQnfields(result); ++c) row << QByteArray(PQgetvalue(result, r, c));
      out << row;
    }
    PQclear(result);
    return out;
  }

  // Waits until the result of what was sent is in, asking `keepGoing`
  // every 50 ms; false, the statement cancelled and its results passed
  // over, when it says stop. Without keepGoing, PQgetResult waits.
  bool awaitResult(const KeepGoing& keepGoing) {
    if (!keepGoing) return true;
    while (PQisBusy(conn_)) {
      pollfd socket{PQsocket(conn_), POLLIN, 0};
      if (::poll(&socket, 1, kMsBetweenLooks) < 0 && errno != EINTR) return true;  // PQgetResult says why
      if (!PQconsumeInput(conn_)) return true;
      if (PQisBusy(conn_) && !keepGoing()) {
        if (PGcancel* cancel = PQgetCancel(conn_)) {
          char error[256];
          PQcancel(cancel, error, int(sizeof error));
          PQfreeCancel(cancel);
        }
        while (PGresult* result = PQgetResult(conn_)) PQclear(result);
        return false;
      }
    }
    return true;
  }
  bool stopped() {
    rollback();
    return false;
  }
  void finishCommand(ExecStatusType expected, const QString& what) {
    QString error;
    bool ok = false;
    while (PGresult* result = PQgetResult(conn_)) {
      ok = PQresultStatus(result) == expected;
      if (!ok && error.isEmpty()) error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
      PQclear(result);
    }
    if (!ok) connection_.refuse(QStringLiteral("%1: %2").arg(what, error.isEmpty() ? libpqError(conn_) : error));
  }

  void flush() {
    if (buffer_.isEmpty()) return;
    if (PQputCopyData(conn_, buffer_.constData(), int(buffer_.size())) != 1)
      fail(QStringLiteral("cannot send the rows"));
    buffer_.resize(0);  // keeps its room for the next block
  }
  void finishCopy(const QString& what) {
    QString error;
    while (PGresult* result = PQgetResult(conn_)) {
      if (PQresultStatus(result) != PGRES_COMMAND_OK && error.isEmpty())
        error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
      PQclear(result);
    }
    if (!error.isEmpty()) {
      rollback();
      connection_.refuse(QStringLiteral("%1: %2").arg(what, error));
    }
  }
  void command(const QByteArray& sql, ExecStatusType expected, const QString& what) {
    PGresult* result = PQexec(conn_, sql.constData());
    const bool ok = PQresultStatus(result) == expected;
    const QString error = ok ? QString() : QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    PQclear(result);
    if (!ok) connection_.refuse(QStringLiteral("%1: %2").arg(what, error.isEmpty() ? libpqError(conn_) : error));
  }
  [[noreturn]] void fail(const QString& what) {
    const QString error = libpqError(conn_);
    copying_ = false;
    inTransaction_ = false;
    connection_.refuse(QStringLiteral("%1: %2").arg(what, error));
  }

  Connection& connection_;
  PGconn* conn_;
  QList<int> fields_;
  QStringList names_;
  QByteArray buffer_;
  QList<QByteArray> indexes_;  // the definitions of the indexes set aside, built again by commit()
  bool inTransaction_ = false;
  bool copying_ = false;
};

}  // namespace

std::unique_ptr<BulkInsert> PostgresTable::beginBulkInsert(const QBitArray& assigned, LoadAccess access) {
  QStringList columns, names;
  QList<int> fields;
  for (int i = 0; i < fields_.size() && i < assigned.size(); ++i)
    if (assigned.testBit(i)) {
      columns << columns_[i].quoted;
      names << fields_[i].name;
      fields << i;
    }
  const QString sql = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(quotedName_, columns.join(QStringLiteral(", ")));
  // Rows of a table with children may go to them; its own indexes are left alone.
  const bool setAside = access == LoadAccess::Exclusive && !withChildren_;
  return std::make_unique<PostgresBulkInsert>(*connection_, quotedName_, setAside, sql, fields, names);
}

void PostgresTable::readAll(const RowVisitor& visit) {
  QStringList columns;
  for (const Column& column : columns_) columns << column.quoted;
  const QString sql = QStringLiteral("COPY (SELECT %1 FROM %2%3) TO STDOUT")
                          .arg(columns.join(QStringLiteral(", ")), quotedName_, orderBy(Direction::Forward));
  PGconn* conn = connection_->handle();
  // A transaction of the read's own, unless one is under way, so that the
  // session's statement timeout is lifted for this read alone; it ends
  // however the read does.
  const bool ownTransaction = PQtransactionStatus(conn) == PQTRANS_IDLE;
  if (ownTransaction) {
    PGresult* begun = PQexec(conn, "BEGIN READ ONLY");
    const bool ok = PQresultStatus(begun) == PGRES_COMMAND_OK;
    const QString error = ok ? QString() : QString::fromUtf8(PQresultErrorMessage(begun)).trimmed();
    PQclear(begun);
    if (!ok) connection_->refuse(QStringLiteral("cannot read the rows: %1").arg(error));
  }
  const auto endTransaction = qScopeGuard([&] {
    if (ownTransaction) PQclear(PQexec(conn, "COMMIT"));  // a ROLLBACK after a failure
  });
  connection_->liftOwnStatementTimeout();
  PGresult* start = PQexec(conn, sql.toUtf8().constData());
  const bool started = PQresultStatus(start) == PGRES_COPY_OUT;
  const QString startError = started ? QString() : QString::fromUtf8(PQresultErrorMessage(start)).trimmed();
  PQclear(start);
  if (!started) connection_->refuse(QStringLiteral("cannot read the rows: %1").arg(startError));

  bool wanted = true;
  QList<QVariant> values(fields_.size());
  const auto drain = [&] {
    char* line = nullptr;
    while (PQgetCopyData(conn, &line, 0) > 0) PQfreemem(line);
    while (PGresult* result = PQgetResult(conn)) PQclear(result);
  };
  for (;;) {
    char* line = nullptr;
    const int length = PQgetCopyData(conn, &line, 0);
    if (length <= 0) break;
    const char* end = line + length - (length > 0 && line[length - 1] == '\n' ? 1 : 0);
    const char* field = line;
    for (int i = 0; i < values.size(); ++i) {
      const char* stop = field;
      while (stop < end && *stop != '\t') ++stop;
      values[i] = copyValue(field, stop);
      field = stop < end ? stop + 1 : end;
    }
    PQfreemem(line);
    try {
      wanted = visit(values);
    } catch (...) {
      drain();
      throw;
    }
    if (!wanted) break;
  }
  QString error;
  if (!wanted) drain();
  while (PGresult* result = PQgetResult(conn)) {
    if (PQresultStatus(result) != PGRES_COMMAND_OK && error.isEmpty())
      error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    PQclear(result);
  }
  if (!error.isEmpty() && wanted) connection_->refuse(QStringLiteral("cannot read the rows: %1").arg(error));
}

}  // namespace dbengine::postgres
