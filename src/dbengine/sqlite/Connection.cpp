#include "dbengine/sqlite/Connection.h"

#include "dbengine/Error.h"

#include <QFileInfo>
#include <algorithm>
#include <iterator>
#include <QStringDecoder>
#include <cstring>
#include <sqlite3.h>

namespace dbengine::sqlite {

namespace {

QString errorText(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// The stored text exactly: QString::fromUtf8 would drop a leading byte order
// mark, which is as much part of a name as any other character.
QString storedText(const char* utf8, qsizetype size) {
  if (size >= 3 && std::memcmp(utf8, "\xEF\xBB\xBF", 3) == 0)
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom)(
        QByteArrayView(utf8, size));
  return QString::fromUtf8(utf8, size);
}

}  // namespace

// SQLite's own schedule of waits for a lock (that of sqlite3_busy_timeout),
// given up early once the connection is interrupted.
int Connection::busyWait(void* connection, int calls) {
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
  constexpr int kSteps = int(std::size(kDelays));
  if (static_cast<Connection*>(connection)->interrupted_) return 0;
  int delay = kDelays[std::min(calls, kSteps - 1)];
  const int prior = calls < kSteps ? kTotals[calls] : kTotals[kSteps - 1] + delay * (calls - (kSteps - 1));
  if (prior + delay > kBusyTimeoutMs) delay = kBusyTimeoutMs - prior;
  if (delay <= 0) return 0;
  sqlite3_sleep(delay);
  return 1;
}

Connection::Connection(const QString& path, Mode mode, QString context) : context_(std::move(context)) {
  if (mode == Mode::OpenExisting && !QFileInfo::exists(path))
    throw EngineError(QStringLiteral("%1: the database file %2 does not exist").arg(context_, path));
  // Never SQLITE_OPEN_URI: the path is a file name, whatever it looks like.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const QString why = db_ ? errorText(db_) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close(db_);
    db_ = nullptr;
    throw EngineError(QStringLiteral("%1: cannot open the database file %2: %3").arg(context_, path, why));
  }
  sqlite3_busy_handler(db_, &Connection::busyWait, this);
  try {
    // A write is durable once it returns, in rollback-journal and WAL mode alike.
    exec(QStringLiteral("PRAGMA synchronous = FULL"), QStringLiteral("cannot set up the connection"));
    Statement encoding = prepare(QStringLiteral("PRAGMA encoding"));
    if (encoding.step(QStringLiteral("cannot read the database's text encoding")))
      utf8_ = encoding.columnText(0).toString() == QLatin1String("UTF-8");
  } catch (...) {
    close();
    throw;
  }
}

Connection::~Connection() { close(); }

void Connection::close() {
  for (sqlite3_stmt* stmt : std::as_const(statements_)) sqlite3_finalize(stmt);
  statements_.clear();
  shapes_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

Statement Connection::prepare(const QString& sql) { return Statement(*this, prepared(sql)); }

void Connection::beginStatement() { interrupted_ = false; }

sqlite3_stmt* Connection::prepared(const QString& sql) {
  sqlite3_stmt*& stmt = statements_[sql];
  if (!stmt) {
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
      statements_.remove(sql);
      fail(QStringLiteral("cannot prepare a statement"));
    }
  }
  return stmt;
}

void Connection::exec(const QString& sql, const QString& what) { prepare(sql).run(what); }

void Connection::interrupt() {
  interrupted_ = true;
  sqlite3_interrupt(db_);
}

qint64 Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

void Connection::fail(const QString& what) const {
  throw EngineError(QStringLiteral("%1: %2: %3").arg(context_, what, errorText(db_)));
}

void Connection::refuse(const QString& why) const {
  throw EngineError(QStringLiteral("%1: %2").arg(context_, why));
}

Statement::Statement(Connection& connection, sqlite3_stmt* stmt)
    : connection_(connection), stmt_(stmt) {
  connection_.beginStatement();
}

Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::bindText(int index, const QVariant& value) {
  if (value.isNull()) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) connection_.fail(QStringLiteral("cannot bind a value"));
    return;
  }
  const QString text = value.toString();
  // A lone surrogate has no UTF-8 form; storing a replacement would not be
  // the text the user gave.
  if (!QStringView(text).isValidUtf16())
    connection_.refuse(QStringLiteral("the text \"%1\" is not valid Unicode").arg(text.left(40)));
  // SQLite turns these two noncharacters into U+FFFD on the way to UTF-16.
  if (!connection_.utf8() && (text.contains(QChar(0xFFFE)) || text.contains(QChar(0xFFFF))))
    connection_.refuse(QStringLiteral("the text \"%1\" holds U+FFFE or U+FFFF, which this UTF-16 database cannot store")
                           .arg(text.left(40)));
  bindUtf8(index, text.toUtf8());
}

void Statement::bindUtf8(int index, const QByteArray& utf8) {
  if (sqlite3_bind_text64(stmt_, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    connection_.fail(QStringLiteral("cannot bind a value"));
}

void Statement::bindInt(int index, qint64 value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) connection_.fail(QStringLiteral("cannot bind a value"));
}

bool Statement::step(const QString& what) {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: connection_.fail(what);
  }
}

qint64 Statement::columnInt(int index) const { return sqlite3_column_int64(stmt_, index); }

QVariant Statement::columnText(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return QVariant();
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return storedText(text, sqlite3_column_bytes(stmt_, index));
}

bool Connection::fileMoved() const {
  int moved = 0;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

WriteTransaction::WriteTransaction(Connection& connection) : connection_(connection) {
  connection_.exec(QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("cannot begin a write"));
  // In WAL mode SQLite would go on writing the file it opened even after it
  // was removed or replaced, and report success for rows no one can read.
  if (connection_.fileMoved()) {
    connection_.exec(QStringLiteral("ROLLBACK"), QStringLiteral("cannot roll back"));
    open_ = false;
    connection_.refuse(
        QStringLiteral("the database file was removed or replaced since the table was opened; open the table again"));
  }
}

WriteTransaction::~WriteTransaction() {
  if (!open_) return;
  try {
    connection_.exec(QStringLiteral("ROLLBACK"), QStringLiteral("cannot roll back"));
  } catch (const EngineError&) {
    // SQLite has already rolled back after errors that end a transaction.
  }
}

void WriteTransaction::commit() {
  connection_.exec(QStringLiteral("COMMIT"), QStringLiteral("cannot commit the write"));
  open_ = false;
}

QString quoteIdentifier(const QString& name) {
  QString quoted = name;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace dbengine::sqlite
