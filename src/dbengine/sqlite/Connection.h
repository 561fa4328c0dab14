// One connection to an SQLite database file, with its prepared statements.
//
// The connection never opens the file exclusively and waits (busy timeout)
// while another connection or process holds the lock it needs, so that two
// programs can share one phone book. Every failure throws EngineError whose
// message starts with the caller's context and ends with SQLite's own text;
// a lock still held by another program when the wait ends throws BusyError.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace dbengine::sqlite {

// How long a statement waits for another connection's lock before it fails.
inline constexpr int kBusyTimeoutMs = 10000;

class Statement;

class Connection {
 public:
  enum class Mode { OpenExisting, CreateIfMissing };

  // `context` prefixes every error message ("Alias 'dbf', table 'tab1'").
  // A database in WAL mode whose folder this process cannot write opens for
  // reading only (see readOnly()).
  Connection(const QString& path, Mode mode, QString context, int busyTimeoutMs = kBusyTimeoutMs);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const QString& path() const { return path_; }
  const QString& context() const { return context_; }
  int busyTimeoutMs() const { return busyTimeoutMs_; }
  // Whether the database keeps its text in UTF-8 (else in UTF-16).
  bool utf8() const { return utf8_; }
  // Whether the connection only reads: a database in WAL mode in a folder
  // where its -wal and -shm files cannot be made. Then it reads the file as
  // it stands, without the locks that need those files.
  bool readOnly() const { return readOnly_; }
  // The name of the table or view called `name` in any letter case, or
  // nothing when the database has none.
  std::optional<QString> tableNamed(const QString& name);
  // Whether the file at the path opened is no longer this connection's file
  // (removed, or replaced by another).
  bool fileMoved() const;
  // The database file's full path.
  QString fileName() const;
  // PRAGMA data_version: it moves when another connection commits, never
  // for this connection's own writes. Nothing when the file cannot be read
  // now (locked by a writer, gone); never waits for a lock, never throws.
  std::optional<qint64> dataVersion() noexcept;

  // The statement for `sql`, prepared on first use and kept for reuse.
  // The returned statement is reset and unbound when its Statement ends.
  Statement prepare(const QString& sql);
  // The same for a statement of a known shape: `key` names the shape, and
  // `buildSql` (called only the first time) writes its text. Saves building
  // the text of a frequent statement on every use.
  template <typename BuildSql>
  Statement prepare(quint64 key, BuildSql&& buildSql);
  // Runs SQL without parameters or results (pragmas, BEGIN, DDL).
  void exec(const QString& sql, const QString& what);
  // Runs several statements in turn (a schema's DDL), none kept prepared.
  void execScript(const QString& sql, const QString& what);
  qint64 lastInsertRowId() const;
  int changes() const;
  // Ends the statement running now on another thread (SQLite's interrupt),
  // a wait for a lock included; no effect on the statements that follow.
  void interrupt();
  // The SQLite handle, for work of the driver's own that goes past the
  // cached statements (a bulk load, an online backup).
  sqlite3* handle() const { return db_; }

  // Throws EngineError: "<context>: <what>: <SQLite's message>"; BusyError
  // when SQLite gave up waiting for another program's lock.
  [[noreturn]] void fail(const QString& what) const;
  // Throws EngineError: "<context>: <why>", for what the driver refuses itself.
  [[noreturn]] void refuse(const QString& why) const;
  // Throws ConflictError, with the context.
  [[noreturn]] void conflict() const;

 private:
  friend class Statement;
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const;
  };

  void open(const QString& path, int flags, bool uri);
  // A statement is about to run: an earlier interrupt() no longer counts.
  void beginStatement();
  static int busyWait(void* connection, int calls);
  bool openReadOnlyIfWal(const QString& path);
  sqlite3_stmt* prepared(const QString& sql);
  qint64 logSize() const;  // of the -wal file; -1 when there is none
  void checkStillReadable() const;
  void close();

  sqlite3* db_ = nullptr;
  QString path_;
  QString context_;
  int busyTimeoutMs_;
  std::atomic<bool> interrupted_ = false;
  bool utf8_ = true;
  bool readOnly_ = false;
  qint64 logAtOpen_ = -1;      // the -wal file's size when a read-only connection opened
  mutable int lastError_ = 0;  // SQLite's extended code of the last failure
  std::unordered_map<QString, std::unique_ptr<sqlite3_stmt, Finalize>> statements_;
  QHash<quint64, sqlite3_stmt*> shapes_;  // the same statements by shape, owned by statements_
};

// A cached prepared statement in use: bind, step, read columns. Leaving
// scope resets it, so no statement holds a read transaction open.
class Statement {
 public:
  Statement(Connection& connection, sqlite3_stmt* stmt);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1. A null QVariant binds NULL; anything else binds
  // its text, byte-exact (embedded NUL characters included).
  void bindText(int index, const QVariant& value);
  void bindUtf8(int index, const QByteArray& utf8);
  void bindInt(int index, qint64 value);
  void bindDouble(int index, double value);
  void bindBlob(int index, const QByteArray& bytes);

  // Advances to the next result row; false when done. `what` names the
  // operation in an error.
  bool step(const QString& what);
  // Runs a statement that returns no rows.
  void run(const QString& what) {
    while (step(what)) {
    }
  }

  qint64 columnInt(int index) const;
  // The column as the value it holds: an integer, a real, a text or a BLOB
  // (QByteArray); NULL as a null QVariant.
  QVariant columnValue(int index) const;
  // The column as text; NULL as a null QVariant. `lossy`, when given, tells
  // whether the stored bytes are no valid UTF-8, so that the text does not
  // give them back (see columnBytes()).
  QVariant columnText(int index, bool* lossy = nullptr) const;
  // The column's text form exactly as stored, byte for byte, valid until
  // the next step.
  QByteArrayView columnBytes(int index) const;

 private:
  Connection& connection_;
  sqlite3_stmt* stmt_;
};

template <typename BuildSql>
Statement Connection::prepare(quint64 key, BuildSql&& buildSql) {
  sqlite3_stmt* stmt = shapes_.value(key);
  if (!stmt) {
    stmt = prepared(buildSql());
    shapes_.insert(key, stmt);
  }
  return Statement(*this, stmt);
}

// BEGIN IMMEDIATE on construction, ROLLBACK unless commit() ran.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& connection);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace dbengine::sqlite
