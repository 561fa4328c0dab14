#include "Contacts.h"
#include "Load.h"
#include "PgConnect.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

struct Pg {
  explicit Pg(const dbengine::Alias& alias) : conn(connectAlias(alias)) {
    if (PQstatus(conn) != CONNECTION_OK) fail("connect");
  }
  ~Pg() { PQfinish(conn); }
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("postgres " + what + ": " + PQerrorMessage(conn));
  }
  // Runs `sql`; returns the rows' first two columns.
  std::vector<std::pair<std::string, std::string>> exec(const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN) {
      PQclear(result);
      fail(sql);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    if (status == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(result); ++i)
        rows.emplace_back(PQgetvalue(result, i, 0), PQnfields(result) > 1 ? PQgetvalue(result, i, 1) : "");
    PQclear(result);
    return rows;
  }
  PGconn* conn = nullptr;
};

// COPY's text format: a backslash, tab or line break inside a value is escaped.
void appendCopyText(std::string& out, const QByteArray& value) {
  for (const char c : value) {
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') out += '\\';
    out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c;
  }
}

}  // namespace

void loadPostgres(const Target& target, std::int64_t rows, std::uint64_t seed, int times) {
  Pg pg(target.alias);
  const std::string table = target.table.toLower().toStdString();
  const std::string quoted = "\"" + table + "\"";
  // Building the name index once after the rows is far faster than row by
  // row; the engine's own definition is restored.
  const auto indexes = pg.exec("SELECT indexname, indexdef FROM pg_indexes WHERE tablename = '" + table +
                               "' AND indexname NOT IN (SELECT conname FROM pg_constraint)");
  pg.exec("BEGIN");
  for (const auto& index : indexes) pg.exec("DROP INDEX \"" + index.first + "\"");
  pg.exec("COPY " + quoted + " (name, tel) FROM STDIN");
  std::string buffer;
  for (int copy = 0; copy < times; ++copy) {
    ContactGenerator generator(seed, rows);
    for (std::int64_t i = 0; i < rows; ++i) {
      const Contact c = generator.next();
      appendCopyText(buffer, c.name);
      buffer += '\t';
      appendCopyText(buffer, c.phone);
      buffer += '\n';
      if (buffer.size() > (1 << 20) || (copy + 1 == times && i + 1 == rows)) {
        if (PQputCopyData(pg.conn, buffer.data(), int(buffer.size())) != 1) pg.fail("COPY");
        buffer.clear();
      }
    }
  }
  if (PQputCopyEnd(pg.conn, nullptr) != 1) pg.fail("COPY end");
  bool copied = true;
  while (PGresult* result = PQgetResult(pg.conn)) {
    copied = copied && PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
  }
  if (!copied) pg.fail("COPY");
  for (const auto& index : indexes) pg.exec(index.second);
  pg.exec("COMMIT");
  // As autovacuum leaves a table that has been in use for a while.
  pg.exec("VACUUM ANALYZE " + quoted);
}

}  // namespace bench
