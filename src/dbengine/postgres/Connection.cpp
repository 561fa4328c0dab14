#include "dbengine/postgres/Connection.h"

#include "dbengine/Error.h"
#include "dbengine/sql/SqlText.h"

#include <libpq-fe.h>
#include <QCoreApplication>
#include <vector>

namespace dbengine::postgres {

namespace {

constexpr const char* kLockNotAvailable = "55P03";
constexpr const char* kQueryCanceled = "57014";

// Keys of the alias that are the driver's own, or the engine's (region, for
// the programs that tell phone numbers apart), and never reach libpq.
bool driverKey(const QString& key) { return key == QLatin1String("schema") || key == QLatin1String("region"); }

// Defaults for keys the alias leaves out. Without them a connection to an
// unreachable host, or a statement whose server vanished from the network,
// waits as long as TCP does, many minutes, with the window frozen. The
// keepalive probes are answered by a live server's system even while a long
// statement runs; a dead one is given up after about a minute. A key given
// to libpq outweighs its environment variable and the service file, so a
// default stands back where either may speak.
struct Default {
  const char* key;
  const char* value;
  const char* variable;  // the key's environment variable, if it has one
};
const Default kDefaults[] = {
    {"connect_timeout", "10", "PGCONNECT_TIMEOUT"},
    {"keepalives_idle", "30", nullptr},
    {"keepalives_interval", "10", nullptr},
    {"keepalives_count", "3", nullptr},
};

bool defaultApplies(const Default& d, const Alias& alias) {
  if (alias.keys.contains(QLatin1String(d.key))) return false;
  if (d.variable && qEnvironmentVariableIsSet(d.variable)) return false;
  return !alias.keys.contains(QStringLiteral("service")) && !qEnvironmentVariableIsSet("PGSERVICE");
}

void ignoreNotice(void*, const char*) {}

QString errorText(const PGresult* result, PGconn* conn) {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (!primary) return QString::fromUtf8(PQerrorMessage(conn)).simplified();
  QString text = QString::fromUtf8(primary).simplified();
  for (const int field : {int{PG_DIAG_MESSAGE_DETAIL}, int{PG_DIAG_MESSAGE_HINT}})
    if (const char* more = PQresultErrorField(result, field))
      text += QLatin1Char(' ') + QString::fromUtf8(more).simplified();
  return text;
}

// The keywords and values for PQconnectdbParams, kept alive with it.
struct ConnectParams {
  std::vector<QByteArray> storage;
  std::vector<const char*> keywords;
  std::vector<const char*> values;

  void add(const QString& key, const QString& value) {
    storage.push_back(key.toUtf8());
    keywords.push_back(storage.back().constData());
    storage.push_back(value.toUtf8());
    values.push_back(storage.back().constData());
  }
  void finish() {
    // The pointers taken so far are stable: storage is reserved up front.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
  }
};

ConnectParams connectParams(const Alias& alias, const QString& context, const Login* login = nullptr) {
  ConnectParams params;
  params.storage.reserve(2 * (alias.keys.size() + std::size(kDefaults) + 5));
  if (login) {
    // The login's own password and nothing else: never one from the
    // server's password file, which would let any password in.
    params.add(QStringLiteral("user"), login->user);
    params.add(QStringLiteral("password"), login->password);
    params.add(QStringLiteral("passfile"), QStringLiteral("/dev/null"));
  }
  for (auto it = alias.keys.cbegin(); it != alias.keys.cend(); ++it) {
    if (login && (it.key() == QLatin1String("user") || it.key() == QLatin1String("passfile"))) continue;
    if (it.key() == QLatin1String("password"))
      throw EngineError(QStringLiteral("%1: a password may not stand in the configuration file (%2); "
                                       "keep it in the password file instead: ~/.pgpass, or the file named by "
                                       "PGPASSFILE or the passfile key, readable by its owner only")
                            .arg(context, alias.definedAt()));
    if (driverKey(it.key()) || it.key() == QLatin1String("client_encoding")) continue;
    params.add(it.key(), it.value());
  }
  for (const Default& d : kDefaults)
    if (defaultApplies(d, alias)) params.add(QLatin1String(d.key), QLatin1String(d.value));
  // Names the program in the server's list of sessions.
  const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
  params.add(QStringLiteral("fallback_application_name"), program.isEmpty() ? QStringLiteral("dbengine") : program);
  // Every text crosses the wire as UTF-8, whatever the database's encoding.
  params.add(QStringLiteral("client_encoding"), QStringLiteral("UTF8"));
  params.finish();
  return params;
}

}  // namespace

Param param(const QVariant& value) {
  if (value.isNull()) return std::nullopt;
  return value.toString().toUtf8();
}

void ClearResult::operator()(PGresult* result) const { PQclear(result); }

int Result::rows() const { return PQntuples(result_.get()); }

QVariant Result::value(int row, int column, bool* lossy) const {
  if (PQgetisnull(result_.get(), row, column)) return {};
  const sql::StoredText stored =
      sql::storedText(QByteArrayView(PQgetvalue(result_.get(), row, column), PQgetlength(result_.get(), row, column)));
  if (lossy) *lossy = stored.lossy;
  return stored.text;
}

qint64 Result::affected() const { return QByteArray(PQcmdTuples(result_.get())).toLongLong(); }

Connection::Connection(const Alias& alias, QString context) : Connection(alias, std::move(context), nullptr) {}

Connection::Connection(const Alias& alias, QString context, const Login& login)
    : Connection(alias, std::move(context), &login) {}

Connection::Connection(const Alias& alias, QString context, const Login* login) : context_(std::move(context)) {
  const ConnectParams params = connectParams(alias, context_, login);
  // expand_dbname 0: a dbname is a database's name, never a connection string.
  conn_ = PQconnectdbParams(params.keywords.data(), params.values.data(), 0);
  if (!conn_) refuse(QStringLiteral("out of memory while connecting to the PostgreSQL server"));
  if (PQstatus(conn_) != CONNECTION_OK) {
    const QString why = connectionError();
    PQfinish(conn_);
    conn_ = nullptr;
    // libpq gives no code for a refused login; its messages name it so.
    if (login && (why.contains(QLatin1String("password")) || why.contains(QLatin1String("authentication")) ||
                  why.contains(QLatin1String("does not exist")) || why.contains(QLatin1String("pg_hba.conf"))))
      throw LoginError(QStringLiteral("%1: %2").arg(context_, why));
    // SQLSTATE 53300, which libpq does not give for a connection: its
    // texts, "sorry, too many clients already" and "remaining connection
    // slots are reserved for ...".
    if (why.contains(QLatin1String("too many clients")) || why.contains(QLatin1String("connection slots are reserved")))
      throw ServerFullError(QStringLiteral("%1: %2").arg(context_, why));
    refuse(why);
  }
  if (login && !PQconnectionUsedPassword(conn_)) {
    // A server that lets the login in without its password would let any
    // password in: such a login is no proof of who asks.
    PQfinish(conn_);
    conn_ = nullptr;
    throw LoginError(QStringLiteral("%1: the PostgreSQL server let user '%2' in without asking for the password; "
                                    "its pg_hba.conf must ask for one (scram-sha-256) for these connections")
                         .arg(context_, login->user));
  }
  PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
  try {
    setUpSession();
  } catch (const EngineError&) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw;
  }
  renewCancel();
}

Connection::~Connection() {
  {
    const std::lock_guard lock(cancelMutex_);
    PQfreeCancel(cancel_);
    cancel_ = nullptr;
  }
  PQfinish(conn_);
}

void Connection::renewCancel() {
  PGcancel* fresh = PQstatus(conn_) == CONNECTION_OK ? PQgetCancel(conn_) : nullptr;
  const std::lock_guard lock(cancelMutex_);
  PQfreeCancel(cancel_);
  cancel_ = fresh;
}

void Connection::interrupt() {
  const std::lock_guard lock(cancelMutex_);
  char error[256];
  if (cancel_) PQcancel(cancel_, error, int(sizeof error));
}

int Connection::serverVersion() const { return PQserverVersion(conn_); }

QString Connection::connectionError() const {
  return QStringLiteral("cannot connect to the PostgreSQL server: %1").arg(errorText(nullptr, conn_));
}

void Connection::refuse(const QString& why) const { throw EngineError(QStringLiteral("%1: %2").arg(context_, why)); }

void Connection::conflict() const { throw ConflictError(context_); }

// A server that shut down or restarted, or ended this session, has said so
// on the socket: a last message, then the end of the stream. Reading what is
// waiting finds that out without a round trip, before a write is sent down a
// dead connection. The first read may take only the message, the second
// meets the end.
bool Connection::stillConnected() {
  for (int read = 0; read < 2; ++read)
    if (PQstatus(conn_) != CONNECTION_OK || !PQconsumeInput(conn_)) return false;
  return PQstatus(conn_) == CONNECTION_OK;
}

void Connection::ensureConnected() {
  if (stillConnected()) return;
  PQreset(conn_);
  renewCancel();
  if (PQstatus(conn_) != CONNECTION_OK) refuse(connectionError());
  setUpSession();
}

// Sets the session's lock_timeout where nothing else set one, and its
// statement_timeout a second longer, so that a statement waiting for a lock
// is told so by the lock timeout. A value the server, the database, the
// login or the alias's libpq options (options = -c lock_timeout=...) gave
// stays.
//
// A SQL_ASCII database keeps the bytes every client sent, and the server
// refuses to pass any that are no UTF-8 to a UTF-8 client, which would leave
// the whole table unreadable for one such name. Such text comes unconverted
// instead, as the database keeps it (UTF-8 goes in unconverted either way),
// and reads with U+FFFD where it is no UTF-8.
bool Connection::utf8Database() const {
  return conn_ && qstrcmp(PQparameterStatus(conn_, "server_encoding"), "UTF8") == 0;
}

void Connection::setUpSession() {
  if (qstrcmp(PQparameterStatus(conn_, "server_encoding"), "SQL_ASCII") == 0 &&
      PQsetClientEncoding(conn_, "SQL_ASCII") != 0)
    refuse(QStringLiteral("cannot set up the session: %1").arg(errorText(nullptr, conn_)));
  // One round trip; pg_settings would cost more than the rest of it.
  const Attempt done = run(QStringLiteral("SELECT set_config('lock_timeout', '%1', false) "
                                          "WHERE current_setting('lock_timeout') = '0'; "
                                          "SELECT set_config('statement_timeout', (extract(epoch FROM "
                                          "current_setting('lock_timeout')::interval) * 1000 + 1000)::bigint::text, "
                                          "false) WHERE current_setting('statement_timeout') = '0'")
                               .arg(kLockTimeoutMs)
                               .toUtf8(),
                           {});
  if (done.outcome != Outcome::Done) refuse(QStringLiteral("cannot set up the session: %1").arg(done.error));
  // The result is the last statement's: a row when it set the timeout.
  ownStatementTimeout_ = PQntuples(done.result.get()) == 1;
  ++sessions_;
  if (listenChannel_.isEmpty()) return;
  const Attempt listening = run("LISTEN " + sql::quoteIdentifier(QString::fromUtf8(listenChannel_)).toUtf8(), {});
  if (listening.outcome != Outcome::Done) refuse(QStringLiteral("cannot set up the session: %1").arg(listening.error));
  if (renewed_) renewed_();
}

void Connection::prepareForLongReads() {
  const std::lock_guard use(useMutex_);
  ensureConnected();
  if (preparedIn_ == sessions_) return;
  write(ownStatementTimeout_ ? QStringLiteral("SET statement_timeout = 0; SET work_mem = '64MB'")
                             : QStringLiteral("SET work_mem = '64MB'"));
  preparedIn_ = sessions_;
}

void Connection::preferIndexes(bool prefer) {
  const std::lock_guard use(useMutex_);
  ensureConnected();
  if ((indexesPreferredIn_ == sessions_) == prefer) return;
  write(prefer ? QStringLiteral("SET enable_seqscan = off") : QStringLiteral("RESET enable_seqscan"));
  indexesPreferredIn_ = prefer ? sessions_ : -1;
}

void Connection::liftOwnStatementTimeout() {
  const std::lock_guard use(useMutex_);
  if (!ownStatementTimeout_) return;
  ResultHandle result(PQexec(conn_, "SET LOCAL statement_timeout = 0"));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    refuse(QStringLiteral("cannot prepare the statement: %1").arg(errorText(result.get(), conn_)));
}

Connection::Attempt Connection::run(const QByteArray& sql, const QList<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->constData() : nullptr);
  ResultHandle result(params.isEmpty() ? PQexec(conn_, sql.constData())
                                       : PQexecParams(conn_, sql.constData(), int(values.size()), nullptr,
                                                      values.data(), nullptr, nullptr, 0));
  deliverNotifications();
  const ExecStatusType status = PQresultStatus(result.get());
  if (result && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
    lastState_.clear();
    return {Outcome::Done, std::move(result), {}};
  }
  const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
  lastState_ = state ? QByteArray(state) : QByteArray();
  return {PQstatus(conn_) == CONNECTION_BAD ? Outcome::Lost : Outcome::Failed, nullptr, errorText(result.get(), conn_)};
}

// A statement the server refused. One that gave up waiting for a lock says
// so in the words every store uses; one that ran out of time says what to do.
void Connection::refuseFailed(const QString& error) const {
  if (lastState_ == kLockNotAvailable) throw BusyError(QStringLiteral("%1: the table or the row").arg(context_));
  if (lastState_ == kQueryCanceled)
    refuse(QStringLiteral("the server did not finish the statement in time (%1); try again later").arg(error));
  refuse(error);
}

Result Connection::read(const QString& sql, const QList<Param>& params) {
  const std::lock_guard use(useMutex_);
  const QByteArray text = sql.toUtf8();
  ensureConnected();
  Attempt attempt = run(text, params);
  if (attempt.outcome == Outcome::Lost) {
    ensureConnected();
    attempt = run(text, params);
  }
  if (attempt.outcome == Outcome::Lost)
    refuse(QStringLiteral("lost the connection to the PostgreSQL server: %1").arg(attempt.error));
  if (attempt.outcome == Outcome::Failed) refuseFailed(attempt.error);
  return Result(std::move(attempt.result));
}

Result Connection::write(const QString& sql, const QList<Param>& params) {
  const std::lock_guard use(useMutex_);
  ensureConnected();
  Attempt attempt = run(sql.toUtf8(), params);
  if (attempt.outcome == Outcome::Lost)
    refuse(QStringLiteral("lost the connection to the PostgreSQL server, the change may not have been saved: %1")
               .arg(attempt.error));
  if (attempt.outcome == Outcome::Failed) refuseFailed(attempt.error);
  return Result(std::move(attempt.result));
}

QString foldIdentifier(const QString& name) {
  QString folded = name;
  for (QChar& c : folded)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  return folded;
}

QString prefixPattern(const QString& prefix) {
  QString pattern;
  pattern.reserve(prefix.size() + 8);
  for (QChar c : prefix) {
    // Backslash is LIKE's default escape character.
    if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) pattern += QLatin1Char('\\');
    pattern += c;
  }
  return pattern + QLatin1Char('%');
}

bool storable(const QString& text) { return !text.contains(QChar(0)) && QStringView(text).isValidUtf16(); }

}  // namespace dbengine::postgres
