/*
 * Reads and checks a contact store without the program's engine, choosing the way by the alias's
 * driver. SQLite files go through the SQLite library, .dbf files through a byte-level header check
 * and a Python reader, and PostgreSQL through libpq. Every reader returns rows as lists of texts
 * in stored order, so a caller can compare them directly with the program's own. A reading that
 * breaks off throws and returns no partial rows, while a damaged store is described in the
 * returned text.
 */
#include "StoreChecks.h"

#include "ChildProcess.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <stdexcept>
#include <vector>

namespace faults {

namespace {

const QString kTable = QStringLiteral("tab1");

// --- SQLite ------------------------------------------------------------------

class SqliteReader {
 public:
  // Opened read-only, so a missing file is an error here and is not created by the check itself.
  explicit SqliteReader(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path.toStdString() + ": " + sqlite3_errmsg(db_));
    // A lock held by another connection is waited for, up to 10 s, before a query fails as busy.
    sqlite3_busy_timeout(db_, 10000);
  }
  ~SqliteReader() { sqlite3_close(db_); }
  // A copy would close the same handle a second time.
  SqliteReader(const SqliteReader&) = delete;
  SqliteReader& operator=(const SqliteReader&) = delete;

  QList<QStringList> query(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    QList<QStringList> rows;
    int rc;
    // Any result but a row ends the loop, an error included, so rc is kept and tested below. The
    // statement is finalized before that test, which releases it on both paths.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      QStringList row;
      // The byte length is passed along so that a text with a NUL inside is read whole and not cut
      // at it.
      for (int i = 0; i < sqlite3_column_count(statement); ++i)
        row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                                 sqlite3_column_bytes(statement, i));
      rows << row;
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

QString sqliteProblem(const dbengine::Alias& alias) {
  const QList<QStringList> result = SqliteReader(alias.path(QStringLiteral("path"))).query("PRAGMA integrity_check");
  // A sound database answers with the single row "ok"; otherwise the rows describe the problems
  // and are joined into one text.
  if (result.size() == 1 && result[0] == QStringList{"ok"}) return {};
  QStringList lines;
  for (const QStringList& row : result) lines << row.join(u' ');
  return QStringLiteral("integrity_check: ") + lines.join(QStringLiteral("; "));
}

// --- .dbf --------------------------------------------------------------------

QString dbfPath(const dbengine::Alias& alias) {
  return QDir(alias.path(QStringLiteral("path"))).filePath(kTable + QStringLiteral(".dbf"));
}

QString dbfProblem(const dbengine::Alias& alias) {
  QFile file(dbfPath(alias));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read ") + file.fileName();
  const QByteArray bytes = file.readAll();
  // 32 fixed bytes and at least the one-byte descriptor terminator.
  if (bytes.size() < 33) return QStringLiteral("the file is shorter than a header");
  const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
  // The header's numbers are little-endian. They are widened to signed 64 bits so that the size
  // sum below cannot wrap and a file that is too short gives a negative tail.
  const qint64 count = qFromLittleEndian<quint32>(raw + 4);
  const qint64 headerLength = qFromLittleEndian<quint16>(raw + 8);
  const qint64 recordLength = qFromLittleEndian<quint16>(raw + 10);
  qint64 fieldBytes = 1;  // the deletion flag
  qint64 at = 32;
  for (; at + 32 <= headerLength && raw[at] != 0x0D; at += 32) fieldBytes += raw[at + 16];
  if (at >= headerLength || raw[at] != 0x0D) return QStringLiteral("no descriptor terminator inside the header");
  // Fields of 30 and 20 characters make 1 + 30 + 20 = 51 bytes, which the header must give as its
  // record length.
  if (fieldBytes != recordLength)
    return QStringLiteral("record length %1, fields %2").arg(recordLength).arg(fieldBytes);
  // With a 97-byte header and 3 records of 51 bytes, the counted part ends at 250. A file of 249
  // bytes has lost counted data and fails; 250 to 302 bytes pass, which leaves room for one
  // uncounted record and one byte more, such as the format's end-of-file mark.
  const qint64 tail = bytes.size() - (headerLength + count * recordLength);
  if (tail < 0 || tail > recordLength + 1)
    return QStringLiteral("%1 records of %2 bytes after a %3-byte header, but the file has %4 bytes")
        .arg(count)
        .arg(recordLength)
        .arg(headerLength)
        .arg(bytes.size());
  return {};
}

// The script prints one row per line with tabs between the values. Its exit status is checked
// after the output is read, so rows from a run that failed midway are not returned.
QList<QStringList> dbfRows(const dbengine::Alias& alias) {
  const QString codepage = alias.value(QStringLiteral("codepage"));
  ChildProcess reader(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(FAULTS_READ_DBF), dbfPath(alias), codepage.isEmpty() ? "cp1251" : codepage});
  reader.closeInput();
  QList<QStringList> rows;
  for (const QString& line : reader.readToEnd(30000)) rows << line.split(u'\t');
  if (reader.wait() != 0) throw std::runtime_error("python3-dbf could not read " + dbfPath(alias).toStdString());
  return rows;
}

// --- PostgreSQL ----------------------------------------------------------------

// A libpq session with the alias's keys, which are libpq's connection keywords.
class PostgresSession {
 public:
  explicit PostgresSession(const dbengine::Alias& alias) {
    QList<QByteArray> keyBytes, valueBytes;
    for (auto it = alias.keys.cbegin(); it != alias.keys.cend(); ++it) {
      keyBytes << it.key().toUtf8();
      valueBytes << it.value().toUtf8();
    }
    // query() decodes the values as UTF-8, so the server is asked to send them that way.
    keyBytes << "client_encoding";
    valueBytes << "UTF8";
    // libpq takes two parallel arrays, each ended by a null pointer. They only point into keyBytes
    // and valueBytes, which therefore must be complete before this loop and outlive the connect
    // call.
    std::vector<const char*> keys, texts;
    for (qsizetype i = 0; i < keyBytes.size(); ++i) {
      keys.push_back(keyBytes[i].constData());
      texts.push_back(valueBytes[i].constData());
    }
    keys.push_back(nullptr);
    texts.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), texts.data(), 0);
    if (PQstatus(conn_) != CONNECTION_OK) fail();
  }
  ~PostgresSession() { PQfinish(conn_); }
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  QList<QStringList> query(const char* sql) {
    PGresult* result = PQexec(conn_, sql);
    // The result is freed before fail() throws; the message comes from the connection, so it is
    // still there. A statement that returns no rows, such as an UPDATE, also counts as a failure
    // here.
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      PQclear(result);
      fail();
    }
    QList<QStringList> rows;
    for (int row = 0; row < PQntuples(result); ++row) {
      QStringList values;
      // An SQL NULL comes out as an empty text, the same as an empty value.
      for (int column = 0; column < PQnfields(result); ++column)
        values << QString::fromUtf8(PQgetvalue(result, row, column));
      rows << values;
    }
    PQclear(result);
    return rows;
  }

 private:
  [[noreturn]] void fail() { throw std::runtime_error(std::string("libpq: ") + PQerrorMessage(conn_)); }
  PGconn* conn_ = nullptr;
};

}  // namespace

QString storeFile(const dbengine::Alias& alias) {
  if (alias.driver == QLatin1String("sqlite")) return alias.path(QStringLiteral("path"));
  if (alias.driver == QLatin1String("xbase")) return dbfPath(alias);
  return {};
}

// File stores return at once, as their clients do the writing themselves. For a server, any other
// session on the database holds this up, so the caller's own tables and clients must be closed
// first.
void settle(const dbengine::Alias& alias) {
  if (alias.driver != QLatin1String("postgres")) return;
  PostgresSession session(alias);
  // 1000 tries with 10 ms between them make the 10 s of the message, the time of the queries not
  // counted.
  for (int tries = 0; tries < 1000; ++tries) {
    const QList<QStringList> others = session.query(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
    if (others.value(0).value(0) == QLatin1String("0")) return;
    sleepMs(10);
  }
  throw std::runtime_error("the server still serves another session of the database after 10 s");
}

// An empty text for any other driver means that nothing was checked, not that the store was found
// sound.
QString integrityProblem(const dbengine::Alias& alias) {
  if (alias.driver == QLatin1String("sqlite")) return sqliteProblem(alias);
  if (alias.driver == QLatin1String("xbase")) return dbfProblem(alias);
  return {};
}

// The order of rowid or id makes the lists comparable position by position; the .dbf rows keep the
// order in which the script prints them.
QList<QStringList> independentRows(const dbengine::Alias& alias) {
  if (alias.driver == QLatin1String("sqlite"))
    return SqliteReader(alias.path(QStringLiteral("path"))).query("SELECT NAME, TEL FROM tab1 ORDER BY rowid");
  if (alias.driver == QLatin1String("xbase")) return dbfRows(alias);
  if (alias.driver == QLatin1String("postgres"))
    return PostgresSession(alias).query("SELECT name, tel FROM tab1 ORDER BY id");
  throw std::runtime_error("no independent reader for driver " + alias.driver.toStdString());
}

}  // namespace faults
