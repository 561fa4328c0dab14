#include "dbengine/sqlite/Connection.h"

#include "dbengine/Error.h"
#include "dbengine/sql/SqlText.h"

#include <sqlite3.h>
#include <QFileInfo>
#include <algorithm>
#include <iterator>

namespace dbengine::sqlite {

namespace {

QString errorText(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// A URI for `path` that SQLite reads as that file and nothing else: every
// byte but the unreserved ones and '/' is percent-encoded.
QByteArray fileUri(const QString& path, const char* query) {
  return "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath()).toPercentEncoding("/") + '?' + query;
}

}  // namespace

// SQLite's own schedule of waits for a lock (that of sqlite3_busy_timeout),
// given up early once the connection is interrupted.
int Connection::busyWait(void* connection, int calls) {
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
  constexpr int kSteps = int(std::size(kDelays));
  const Connection& self = *static_cast<Connection*>(connection);
  if (self.interrupted_) return 0;
  int delay = kDelays[std::min(calls, kSteps - 1)];
  const int prior = calls < kSteps ? kTotals[calls] : kTotals[kSteps - 1] + delay * (calls - (kSteps - 1));
  if (prior + delay > self.busyTimeoutMs_) delay = self.busyTimeoutMs_ - prior;
  if (delay <= 0) return 0;
  sqlite3_sleep(delay);
  return 1;
}

void Connection::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Connection::Connection(const QString& path, Mode mode, QString context, int busyTimeoutMs)
    : path_(path), context_(std::move(context)), busyTimeoutMs_(busyTimeoutMs) {
  // Never SQLITE_OPEN_URI here: the path is a file name, whatever it looks like.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
  // Without the create flag SQLite opens only a file that exists; a look
  // for it tells why an open failed, and costs nothing when it works.
  try {
    open(path, flags, false);
  } catch (const EngineError&) {
    if (mode == Mode::OpenExisting && !QFileInfo::exists(path))
      throw EngineError(QStringLiteral("%1: the database file %2 does not exist").arg(context_, path));
    throw;
  }
  const auto setUp = [this] {
    // A write is durable once it returns, in rollback-journal and WAL mode alike.
    exec(QStringLiteral("PRAGMA synchronous = FULL"), QStringLiteral("cannot set up the connection"));
    Statement encoding = prepare(QStringLiteral("PRAGMA encoding"));
    if (encoding.step(QStringLiteral("cannot read the database's text encoding")))
      utf8_ = encoding.columnText(0).toString() == QLatin1String("UTF-8");
  };
  try {
    try {
      setUp();
    } catch (const EngineError&) {
      if (!openReadOnlyIfWal(path)) throw;
      setUp();
    }
  } catch (...) {
    close();
    throw;
  }
}

void Connection::open(const QString& path, int flags, bool uri) {
  const QByteArray name = uri ? fileUri(path, "immutable=1") : QFile::encodeName(path);
  const int rc = sqlite3_open_v2(name.constData(), &db_, flags | (uri ? SQLITE_OPEN_URI : 0), nullptr);
  if (rc != SQLITE_OK) {
    const QString why = db_ ? errorText(db_) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close(db_);
    db_ = nullptr;
    throw EngineError(QStringLiteral("%1: cannot open the database file %2: %3").arg(context_, path, why));
  }
  sqlite3_busy_handler(db_, &Connection::busyWait, this);
}

// A database in WAL mode is read through its -shm file, which SQLite makes
// beside the database when the first connection opens it. In a folder this
// process cannot write, with no other program using the database (no
// -shm), that fails. The file is then all there is: with no write-ahead
// log, or an empty one, every committed row is in it and it can be read as
// an immutable file, without locks. Any other failure stays a failure, and
// so does one of a database in rollback-journal mode, whose journal beside
// it may hold a transaction to roll back.
bool Connection::openReadOnlyIfWal(const QString& path) {
  if (lastError_ != SQLITE_READONLY_DIRECTORY) return false;
  QFile file(path);
  // Bytes 18 and 19 of the header, the file format's write and read
  // versions, are 2 in WAL mode.
  const QByteArray header = file.open(QIODevice::ReadOnly) ? file.read(20) : QByteArray();
  if (header.size() < 20 || header[18] != 2 || header[19] != 2) return false;
  const qint64 log = logSize();
  if (log > 0) return false;
  close();
  open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, true);
  readOnly_ = true;
  logAtOpen_ = log;
  return true;
}

qint64 Connection::logSize() const {
  const QFileInfo log(path_ + QStringLiteral("-wal"));
  return log.exists() ? log.size() : -1;
}

// An immutable connection reads the file without locks, which is safe only
// while no other program writes it: one that does writes the write-ahead log
// beside it first.
void Connection::checkStillReadable() const {
  if (readOnly_ && logSize() != logAtOpen_)
    refuse(QStringLiteral("another program has begun to write the database file %1; open the table again").arg(path_));
}

std::optional<QString> Connection::tableNamed(const QString& name) {
  // The pragma looks the name up where the schema keeps it; the query
  // reads every entry of the schema, which is slower.
  constexpr int kTableListSince = 3037000;
  if (sqlite3_libversion_number() >= kTableListSince) {
    Statement listing = prepare(QStringLiteral("PRAGMA main.table_list(%1)").arg(sql::quoteIdentifier(name)));
    if (!listing.step(QStringLiteral("cannot read the database's schema"))) return std::nullopt;
    return listing.columnText(1).toString();
  }
  Statement lookup = prepare(
      QStringLiteral("SELECT name FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE"));
  lookup.bindText(1, name);
  if (!lookup.step(QStringLiteral("cannot read the database's schema"))) return std::nullopt;
  return lookup.columnText(0).toString();
}

Connection::~Connection() { close(); }

void Connection::close() {
  statements_.clear();
  shapes_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

Statement Connection::prepare(const QString& sql) { return Statement(*this, prepared(sql)); }

void Connection::beginStatement() { interrupted_ = false; }

void Connection::interrupt() {
  interrupted_ = true;
  sqlite3_interrupt(db_);
}

sqlite3_stmt* Connection::prepared(const QString& sql) {
  auto& cached = statements_[sql];
  if (!cached) {
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
      statements_.erase(sql);
      fail(QStringLiteral("cannot prepare a statement"));
    }
    cached.reset(stmt);
  }
  return cached.get();
}

void Connection::exec(const QString& sql, const QString& what) { prepare(sql).run(what); }

void Connection::execScript(const QString& sql, const QString& what) {
  beginStatement();
  if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(what);
}

qint64 Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

void Connection::fail(const QString& what) const {
  lastError_ = sqlite3_extended_errcode(db_);
  if ((lastError_ & 0xFF) == SQLITE_BUSY)
    throw BusyError(QStringLiteral("%1: the database file %2").arg(context_, path_));
  throw EngineError(QStringLiteral("%1: %2: %3").arg(context_, what, errorText(db_)));
}

void Connection::refuse(const QString& why) const { throw EngineError(QStringLiteral("%1: %2").arg(context_, why)); }

void Connection::conflict() const { throw ConflictError(context_); }

Statement::Statement(Connection& connection, sqlite3_stmt* stmt) : connection_(connection), stmt_(stmt) {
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
  if (sqlite3_bind_text64(stmt_, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    connection_.fail(QStringLiteral("cannot bind a value"));
}

void Statement::bindInt(int index, qint64 value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) connection_.fail(QStringLiteral("cannot bind a value"));
}

void Statement::bindBlob(int index, const QByteArray& bytes) {
  if (sqlite3_bind_blob64(stmt_, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    connection_.fail(QStringLiteral("cannot bind a value"));
}

void Statement::bindDouble(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) connection_.fail(QStringLiteral("cannot bind a value"));
}

bool Statement::step(const QString& what) {
  if (!sqlite3_stmt_busy(stmt_)) connection_.checkStillReadable();
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      connection_.fail(what);
  }
}

qint64 Statement::columnInt(int index) const { return sqlite3_column_int64(stmt_, index); }

QVariant Statement::columnValue(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return columnInt(index);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    case SQLITE_BLOB:
      return columnBytes(index).toByteArray();
    default:
      return columnText(index);
  }
}

QVariant Statement::columnText(int index, bool* lossy) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return QVariant();
  const sql::StoredText stored = sql::storedText(columnBytes(index));
  if (lossy) *lossy = stored.lossy;
  return stored.text;
}

QByteArrayView Statement::columnBytes(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return QByteArrayView(text, sqlite3_column_bytes(stmt_, index));
}

bool Connection::fileMoved() const {
  int moved = 0;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

WriteTransaction::WriteTransaction(Connection& connection) : connection_(connection) {
  if (connection_.readOnly()) {
    open_ = false;
    connection_.refuse(QStringLiteral("cannot write: the database file %1 can only be read here, since its folder "
                                      "is read-only and a database in WAL mode needs to make files beside it to "
                                      "write; nothing was saved")
                           .arg(connection_.path()));
  }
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

}  // namespace dbengine::sqlite
