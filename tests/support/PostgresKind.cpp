// The "postgres" store kind: a database of its own on the test cluster that
// the ctest fixture postgres_cluster starts. Its tests are skipped when no
// cluster is there (PHONEBOOK_PG_ENV names no file of connection facts).
#include "StoreKinds.h"

#include <libpq-fe.h>
#include <QFile>
#include <QMap>
#include <QUuid>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// Reads KEY=value lines, cutting at the first equals sign: "A=b=c" gives A the value "b=c". Lines
// without a key are passed over. An unset variable or a file that cannot be opened gives an empty
// map, which prepare() takes as having no cluster.
QMap<QString, QString> clusterFacts() {
  QMap<QString, QString> facts;
  QFile file(qEnvironmentVariable("PHONEBOOK_PG_ENV"));
  if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) return facts;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype equals = line.indexOf('=');
    if (equals > 0) facts[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
  }
  return facts;
}

// Names as PostgreSQL reads them unquoted, the way the driver looks them up.
QString quoted(const QString& name) {
  QString inner = name;
  // Only A to Z are folded, so NAME becomes "name" and other letters keep their case. The quotes
  // then let reserved words and odd characters through as names.
  for (QChar& c : inner)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + ('a' - 'A'));
  inner.replace(u'"', QStringLiteral("\"\""));
  return u'"' + inner + u'"';
}

// One libpq connection, closed with the object; a copy would close it twice, so copying is
// deleted. Failed connections and statements become std::runtime_error with the server's message.
class Session {
 public:
  Session(const QString& host, const QString& port, const QString& user, const QString& database) {
    // These arrays own the bytes that texts points into, so they must outlive the connect call.
    const QByteArray values[] = {host.toUtf8(), port.toUtf8(), user.toUtf8(), database.toUtf8()};
    // Keys and texts run in parallel and both end in a null pointer, which is how libpq finds
    // their end. The client encoding is set to UTF8 because exec() sends and reads UTF-8.
    const char* keys[] = {"host", "port", "user", "dbname", "client_encoding", nullptr};
    const char* texts[] = {
        values[0].constData(), values[1].constData(), values[2].constData(), values[3].constData(), "UTF8", nullptr};
    conn_ = PQconnectdbParams(keys, texts, 0);
    if (PQstatus(conn_) != CONNECTION_OK) fail("cannot connect");
    // Replaces libpq's default of printing notices to the error output.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
  }
  explicit Session(const dbengine::Alias& alias)
      : Session(alias.value("host"), alias.value("port"), alias.value("user"), alias.value("dbname")) {}
  ~Session() { PQfinish(conn_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one statement and returns the first column of its rows as text, or an empty list for a
  // command that gives none. Parameters go as text, and the server works out their types.
  QStringList exec(const QString& sql, const QStringList& params = {}) {
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
    for (const QString& p : params) texts.push_back(p.toUtf8());
    for (const QByteArray& t : texts) values.push_back(t.constData());
    PGresult* result =
        PQexecParams(conn_, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    QStringList column;
    if (status == PGRES_TUPLES_OK)
      for (int row = 0; row < PQntuples(result); ++row) column << QString::fromUtf8(PQgetvalue(result, row, 0));
    // The result is freed before fail() can throw, since nothing else would free it; the error
    // message comes from the connection, not from the result.
    PQclear(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) fail(sql.left(200).toStdString());
    return column;
  }

 private:
  [[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + PQerrorMessage(conn_)); }
  PGconn* conn_ = nullptr;
};

QString prepare(const QString&, QString& skip) {
  const QMap<QString, QString> facts = clusterFacts();
  if (!facts.contains("PGHOST")) {
    skip = QStringLiteral("no PostgreSQL test cluster (PHONEBOOK_PG_ENV names none)");
    return {};
  }
  // The cluster is thrown away after the run, its databases with it.
  const QString database = QStringLiteral("s_") + QUuid::createUuid().toString(QUuid::Id128);
  // A new database can only be made from a connection to an existing one, here "postgres", and
  // outside a transaction. The name is "s_" and 32 hex digits, so it needs no quoting.
  Session(facts["PGHOST"], facts["PGPORT"], facts["PGUSER"], "postgres").exec("CREATE DATABASE " + database);
  return QStringLiteral("host = %1\nport = %2\nuser = %3\ndbname = %4\n")
      .arg(facts["PGHOST"], facts["PGPORT"], facts["PGUSER"], database);
}

void createTable(const dbengine::Alias& alias, const QString& table, const QList<Column>& columns, QString&) {
  QStringList definitions{"id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY"};
  for (const Column& column : columns) {
    // A column NAME of width 30 with the constraint NOT NULL becomes "name" varchar(30) NOT NULL;
    // width 0 gives text.
    QString definition = quoted(column.name) + (column.width > 0 ? QStringLiteral(" varchar(%1)").arg(column.width)
                                                                 : QStringLiteral(" text"));
    if (!column.constraint.isEmpty()) definition += u' ' + column.constraint;
    definitions << definition;
  }
  Session(alias).exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(table), definitions.join(", ")));
}

void fill(const dbengine::Alias& alias, const QString& table, const QList<QStringList>& rows) {
  Session session(alias);
  // The columns a client writes: all but the identity key.
  QStringList columns;
  // System columns have numbers below 1, and dropped ones stay in the catalog, so both are
  // filtered out. An 'a' marks GENERATED ALWAYS, which refuses a value from the client.
  // quote_ident makes the names fit to paste into the INSERT.
  for (const QString& name : session.exec("SELECT quote_ident(attname) FROM pg_attribute "
                                          "WHERE attrelid = to_regclass($1) AND attnum > 0 AND NOT attisdropped "
                                          "AND attidentity <> 'a' ORDER BY attnum",
                                          {quoted(table)}))
    columns << name;
  QStringList marks;
  for (int i = 1; i <= columns.size(); ++i) marks << QStringLiteral("$%1").arg(i);
  const QString insert =
      QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoted(table), columns.join(", "), marks.join(", "));
  // One transaction spares a commit for each row. If an insert throws, the session closes without
  // COMMIT and the server drops the rows already sent.
  session.exec("BEGIN");
  for (const QStringList& row : rows) {
    QStringList values;
    // A row shorter than the table is filled up with empty texts, not NULLs; texts beyond the last
    // column are ignored.
    for (int i = 0; i < columns.size(); ++i) values << row.value(i);
    session.exec(insert, values);
  }
  session.exec("COMMIT");
}

}  // namespace

StoreKind postgresKind() {
  return {QStringLiteral("postgres"), QStringLiteral("postgres"), prepare, createTable, fill};
}

}  // namespace testsupport
