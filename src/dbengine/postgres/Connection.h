// One libpq connection to the server of a postgres alias.
//
// The alias's keys are libpq connection keywords and go to the library as
// they are, so that PG* environment variables, the connection service file
// and the password file work as libpq defines them. Only `schema` is ours
// and stays out. A `password` key is refused: a password belongs in the
// password file, never in the engine's configuration.
//
// A connection that the server dropped is re-established by the next
// statement; a statement that only reads is run once more on the fresh
// connection, one that writes never is, since it may have committed.
//
// No statement waits long for another session's lock: the session's
// lock_timeout is ten seconds unless the server, the login or the alias's
// libpq options set one, and its statement_timeout a second longer. A
// statement that gives up on a lock throws BusyError. A statement that moves
// a whole table (a load, a read of every row) lasts as long as the table is
// large, and lifts that statement timeout for its transaction
// (liftOwnStatementTimeout()).
#pragma once

#include "dbengine/Alias.h"
#include "dbengine/CardStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
typedef struct pg_cancel PGcancel;

namespace dbengine::postgres {

// A statement parameter in text form; nothing is SQL NULL.
using Param = std::optional<QByteArray>;

// The text of `value` as a parameter; a null QVariant is NULL.
Param param(const QVariant& value);

// How long a statement waits for another session's lock, unless the
// server or the login says otherwise.
inline constexpr int kLockTimeoutMs = 10000;

struct ClearResult {
  void operator()(PGresult* result) const;
};
using ResultHandle = std::unique_ptr<PGresult, ClearResult>;

// The result of a statement that succeeded.
class Result {
 public:
  explicit Result(ResultHandle result) : result_(std::move(result)) {}

  int rows() const;
  // The value as text; a null QVariant for NULL. `lossy`, when given, tells
  // whether the bytes are no valid UTF-8 (text in a SQL_ASCII database), so
  // that the text does not give them back.
  QVariant value(int row, int column, bool* lossy = nullptr) const;
  QString text(int row, int column) const { return value(row, column).toString(); }
  // Rows the statement changed (INSERT, UPDATE, DELETE).
  qint64 affected() const;

 private:
  ResultHandle result_;
};

class Connection {
 public:
  // Connects; throws EngineError with libpq's text when the server cannot be
  // reached or refuses the login. `context` begins every message.
  Connection(const Alias& alias, QString context);
  // Connects as `login` with its password (never one from a password
  // file); throws LoginError when the server refuses it, or lets it in
  // without asking for the password.
  Connection(const Alias& alias, QString context, const Login& login);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int serverVersion() const;
  // For the change watcher alone, which listens on this connection or makes
  // one of its own to the same server and ignores what this one writes: the
  // libpq connection (never for statements) and its server process now.
  PGconn* native() const { return conn_; }
  int backendPid() const;

  // --- Listening, for the change watcher (PostgresWatcher.cpp) -------------
  // LISTENs on `channel` now and in every session set up later (after the
  // server dropped the connection). A notification on it from another
  // server process, read by any statement or by poll(), calls `heard`; a
  // session set up afresh calls `renewed` (notifications may have been lost
  // in between). Both run on the thread of the statement, under the
  // connection's lock: they only queue work for the watcher's thread.
  void listen(const QByteArray& channel, std::function<void()> heard, std::function<void()> renewed);
  // Forgets the channel and the calls; the session stays listening.
  void stopListening();
  enum class Poll { Read, Busy, Lost };
  // Reads what the server sent while no statement runs, and hands on the
  // notifications; Busy, reading nothing, while a statement or a
  // transaction is under way (it reads them itself), Lost when the
  // connection is gone.
  Poll poll();

  // Runs a statement that changes nothing; retried once over a fresh
  // connection when the old one turns out to be lost.
  Result read(const QString& sql, const QList<Param>& params = {});
  // Readies the session for reads that may rightly run long (a scan, a
  // listing of many rows): without the time limit on a statement that the
  // session gave itself (one the user set stays; lock_timeout still ends
  // any wait for a lock), and with memory enough that a bitmap of many rows
  // stays exact. Holds until the connection is made again.
  void prepareForLongReads();
  // Whether the planner is to take an index it is given even where it
  // guesses a scan cheaper (enable_seqscan), for the statements that follow
  // in this session; sent only when it changes.
  void preferIndexes(bool prefer);
  // Runs a statement that changes the store, exactly once. Statements
  // without parameters may be several, which then form one transaction.
  Result write(const QString& sql, const QList<Param>& params = {});

  // Asks the server to cancel the statement running now on another thread;
  // no effect when none runs. Safe to call from any thread.
  void interrupt();
  // The live libpq connection (re-established first when it was lost), for
  // the driver's own protocol work beyond single statements (COPY).
  PGconn* handle() {
    ensureConnected();
    return conn_;
  }

  // For a transaction under way whose statements move a whole table (COPY
  // into or out of it, an index built again): lifts the statement timeout
  // this session gave itself, for the rest of the transaction (SET LOCAL),
  // so that only a lock wait (lock_timeout) or a cancel ends them early. A
  // statement timeout the server, the database, the login or the alias set
  // is the user's, and stays.
  void liftOwnStatementTimeout();

  // Whether the database keeps its text in UTF-8: there, the C collation's
  // byte order is code point order.
  bool utf8Database() const;

  // The SQLSTATE of the last failed statement ("42P07"), empty if none.
  const QByteArray& lastState() const { return lastState_; }

  // Throws EngineError: context, then `why`.
  [[noreturn]] void refuse(const QString& why) const;
  // Throws ConflictError, with the context.
  [[noreturn]] void conflict() const;

 private:
  Connection(const Alias& alias, QString context, const Login* login);

  enum class Outcome { Done, Failed, Lost };
  struct Attempt {
    Outcome outcome;
    ResultHandle result;
    QString error;
  };

  bool stillConnected();
  void ensureConnected();
  void setUpSession();
  Attempt run(const QByteArray& sql, const QList<Param>& params);
  [[noreturn]] void refuseFailed(const QString& error) const;
  QString connectionError() const;
  // Renews the handle interrupt() uses, for the session now connected.
  void renewCancel();
  // Hands on the notifications read (see listen()).
  void deliverNotifications();

  // Held by each statement and by poll(): the watcher polls from the
  // thread that owns the connection while a statement may run elsewhere.
  std::recursive_mutex useMutex_;
  PGconn* conn_ = nullptr;
  std::mutex cancelMutex_;
  PGcancel* cancel_ = nullptr;  // the session's cancel handle, under cancelMutex_
  QString context_;
  QByteArray lastState_;
  bool ownStatementTimeout_ = false;  // setUpSession() set statement_timeout
  int sessions_ = 0;                  // sessions set up so far
  int preparedIn_ = -1;               // the session prepareForLongReads() readied
  QByteArray listenChannel_;
  std::function<void()> heard_;
  std::function<void()> renewed_;
  int indexesPreferredIn_ = -1;  // the session preferIndexes(true) was last sent in
};

// `name` as PostgreSQL reads it unquoted: ASCII letters in lower case.
QString foldIdentifier(const QString& name);
// A LIKE pattern matching the texts that begin with `prefix`, every
// character of it taken literally.
QString prefixPattern(const QString& prefix);
// Whether PostgreSQL text can hold `text`: valid UTF-16 and no U+0000.
bool storable(const QString& text);

}  // namespace dbengine::postgres
