/*
 * Reads a server's connection facts from a file of KEY=VALUE lines and builds disposable databases
 * on that server for tests. Sessions are thin wrappers over one libpq connection each and turn
 * failures into std::runtime_error. A database is created and dropped through short-lived sessions
 * on the postgres database, while its own session stays open in between. A private cluster is
 * driven by an external script that takes a command and the path of the facts file, so setup has
 * to succeed before there is a server to connect to.
 */
#include "PgCluster.h"

#include "dbengine/Driver.h"

#include <libpq-fe.h>
#include <QBitArray>
#include <QFile>
#include <QProcess>
#include <QUuid>
#include <stdexcept>

namespace pgtest {

// Each line is split at its first '=', so a value may contain more of them; "PGPORT=5433" splits
// at index 6. Lines without '=' or starting with it are skipped, and a repeated key keeps its last
// value. Only PGHOST is required: a missing port or user comes back as an empty string.
std::optional<Server> readServerFile(const QString& envFile) {
  QFile file(envFile);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QMap<QString, QString> facts;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype equals = line.indexOf('=');
    if (equals > 0) facts[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
  }
  if (!facts.contains(QStringLiteral("PGHOST"))) return std::nullopt;
  return Server{facts[QStringLiteral("PGHOST")], facts[QStringLiteral("PGPORT")], facts[QStringLiteral("PGUSER")]};
}

std::optional<Server> sharedServer() {
  const QString envFile = qEnvironmentVariable("PHONEBOOK_PG_ENV");
  if (envFile.isEmpty()) return std::nullopt;
  return readServerFile(envFile);
}

Session::Session(const Server& server, const QString& database) {
  // The arrays below hold bare pointers into these byte arrays, so they need names that live until
  // the connect call returns.
  const QByteArray host = server.host.toUtf8(), port = server.port.toUtf8(), user = server.user.toUtf8(),
                   dbname = database.toUtf8();
  const char* keys[] = {"host", "port", "user", "dbname", "client_encoding", nullptr};
  const char* values[] = {host.constData(), port.constData(), user.constData(), dbname.constData(), "UTF8", nullptr};
  // The final 0 keeps libpq from expanding dbname as a connection string. UTF8 as client encoding
  // matches the toUtf8 and fromUtf8 conversions in exec and column.
  conn_ = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish. The connection must
    // be closed here because a throwing constructor never reaches the destructor.
    const std::string why = PQerrorMessage(conn_);
    PQfinish(conn_);
    throw std::runtime_error("cannot connect: " + why);
  }
  // libpq prints notices to stderr by default; this drops them.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

Session::~Session() { PQfinish(conn_); }

namespace {

// Frees the result on every way out, including the throws in exec and column.
struct Cleared {
  PGresult* result;
  ~Cleared() { PQclear(result); }
};

}  // namespace

void Session::exec(const QString& sql) {
  Cleared r{PQexec(conn_, sql.toUtf8().constData())};
  const ExecStatusType status = PQresultStatus(r.result);
  // A null result from PQexec counts as a fatal error in PQresultStatus, so it ends up here too.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error(std::string(PQerrorMessage(conn_)) + " in: " + sql.left(300).toStdString());
}

QStringList Session::column(const QString& sql) {
  Cleared r{PQexec(conn_, sql.toUtf8().constData())};
  // A statement that returns no result set is an error here, though exec accepts it.
  if (PQresultStatus(r.result) != PGRES_TUPLES_OK)
    throw std::runtime_error(std::string(PQerrorMessage(conn_)) + " in: " + sql.left(300).toStdString());
  QStringList out;
  // SQL NULL reads as an empty string, the same as an empty text.
  for (int row = 0; row < PQntuples(r.result); ++row) out << QString::fromUtf8(PQgetvalue(r.result, row, 0));
  return out;
}

QString Session::value(const QString& sql) { return column(sql).value(0); }

// Id128 gives 32 hex digits without braces or hyphens, so "t_" plus them is a 34-character name
// that needs no quoting in SQL.
Database::Database(const Server& server, const QString& options)
    : server_(server), name_(QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128)) {
  Session(server, QStringLiteral("postgres")).exec(QStringLiteral("CREATE DATABASE %1 %2").arg(name_, options));
  session_ = std::make_unique<Session>(server, name_);
}

Database::~Database() {
  // The own session closes first; FORCE then ends connections that others, such as an open store,
  // still have to the database.
  session_.reset();
  try {
    Session(server_, QStringLiteral("postgres")).exec(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name_));
  } catch (const std::exception&) {
    // The cluster goes with the test run anyway.
  }
}

dbengine::Alias Database::alias(const QMap<QString, QString>& extra) const {
  dbengine::Alias alias;
  alias.name = QStringLiteral("dbf");
  alias.driver = QStringLiteral("postgres");
  alias.configFile = QStringLiteral("aliases.ini");
  alias.line = 1;
  alias.keys = {{QStringLiteral("host"), server_.host},
                {QStringLiteral("port"), server_.port},
                {QStringLiteral("user"), server_.user},
                {QStringLiteral("dbname"), name_}};
  for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
    // A null value takes the key out of the alias, while an empty but non-null one is kept as a
    // value.
    if (it.value().isNull())
      alias.keys.remove(it.key());
    else
      alias.keys[it.key()] = it.value();
  }
  return alias;
}

PrivateCluster::PrivateCluster(int maxConnections)
    : envFile_(dir_.filePath(QStringLiteral("cluster.env"))), maxConnections_(maxConnections) {
  // When the script fails or the file names no host, server_ stays empty and started() returns
  // false.
  if (script(QStringLiteral("setup"))) server_ = readServerFile(envFile_);
}

PrivateCluster::~PrivateCluster() {
  if (QFile::exists(envFile_)) script(QStringLiteral("cleanup"));
}

bool PrivateCluster::stop() { return script(QStringLiteral("stop")); }
bool PrivateCluster::start() { return script(QStringLiteral("start")); }

bool PrivateCluster::script(const QString& command) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  // With 0 the script simply inherits the environment and chooses its own limit.
  if (maxConnections_ > 0) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PG_TEST_MAX_CONNECTIONS"), QString::number(maxConnections_));
    process.setProcessEnvironment(environment);
  }
  process.start(QStringLiteral(PHONEBOOK_PG_SCRIPT), {command, envFile_});
  // Waits at most two minutes; a script that cannot be started, times out, crashes or exits
  // non-zero counts as failed.
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void PostgresTest::SetUp() {
  server_ = sharedServer();
  // The skip returns from this function only, leaving db_ null, so a derived SetUp has to check
  // IsSkipped() before using the database.
  if (!server_) GTEST_SKIP() << "no PostgreSQL test cluster (PHONEBOOK_PG_ENV names none)";
  db_ = std::make_unique<Database>(*server_, databaseOptions());
}

std::unique_ptr<dbengine::TableStore> PostgresTest::open(const QString& table, const QMap<QString, QString>& extra) {
  return dbengine::findDriver(QStringLiteral("postgres"))->openTable(db_->alias(extra), table);
}

QList<QStringList> allRows(dbengine::TableStore& store, const dbengine::FieldFilter& filter) {
  QList<QStringList> rows;
  for (const dbengine::Row& row : store.fetch(filter, {}, 1'000'000)) {
    QStringList texts;
    // NULL gets a text of its own so that a comparison can tell it from an empty string.
    for (const QVariant& value : row.values) texts << (value.isNull() ? QStringLiteral("<null>") : value.toString());
    rows << texts;
  }
  return rows;
}

QList<QVariant> values(const QStringList& texts) {
  QList<QVariant> out;
  for (const QString& text : texts) out << QVariant(text);
  return out;
}

QBitArray all(int fields) { return QBitArray(fields, true); }

}  // namespace pgtest
