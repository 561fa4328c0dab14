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
#pragma once

#include "dbengine/Alias.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace dbengine::postgres {

// A statement parameter in text form; nothing is SQL NULL.
using Param = std::optional<QByteArray>;

// The text of `value` as a parameter; a null QVariant is NULL.
Param param(const QVariant& value);

// The result of a statement that succeeded.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&&) = delete;
  ~Result();

  int rows() const;
  // The value as text; a null QVariant for NULL.
  QVariant value(int row, int column) const;
  QString text(int row, int column) const { return value(row, column).toString(); }
  // Rows the statement changed (INSERT, UPDATE, DELETE).
  qint64 affected() const;

 private:
  PGresult* result_;
};

class Connection {
 public:
  // Connects; throws EngineError with libpq's text when the server cannot be
  // reached or refuses the login. `context` begins every message.
  Connection(const Alias& alias, QString context);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const QString& context() const { return context_; }
  int serverVersion() const;

  // Runs a statement that changes nothing; retried once over a fresh
  // connection when the old one turns out to be lost.
  Result read(const QString& sql, const QList<Param>& params = {});
  // Runs a statement that changes the store, exactly once. Statements
  // without parameters may be several, which then form one transaction.
  Result write(const QString& sql, const QList<Param>& params = {});

  // The live libpq connection (re-established first when it was lost), for
  // the driver's own protocol work beyond single statements (COPY).
  PGconn* handle() {
    ensureConnected();
    return conn_;
  }

  // The SQLSTATE of the last failed statement ("42P07"), empty if none.
  const QByteArray& lastState() const { return lastState_; }

  // Throws EngineError: context, then `why`.
  [[noreturn]] void refuse(const QString& why) const;

 private:
  enum class Outcome { Done, Failed, Lost };
  struct Attempt {
    Outcome outcome;
    PGresult* result;
    QString error;
  };

  bool stillConnected();
  void ensureConnected();
  Attempt run(const QByteArray& sql, const QList<Param>& params);
  QString connectionError() const;

  PGconn* conn_ = nullptr;
  QString context_;
  QByteArray lastState_;
};

// `name` as a quoted SQL identifier.
QString quoteIdentifier(const QString& name);
// `name` as PostgreSQL reads it unquoted: ASCII letters in lower case.
QString foldIdentifier(const QString& name);
// A LIKE pattern matching the texts that begin with `prefix`, every
// character of it taken literally.
QString prefixPattern(const QString& prefix);
// Whether PostgreSQL text can hold `text`: valid UTF-16 and no U+0000.
bool storable(const QString& text);

}  // namespace dbengine::postgres
