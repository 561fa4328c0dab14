// The hand-written PostgreSQL program: libpq calls only, one statement per
// answer, each write its own transaction as the server commits it
// (synchronous_commit as the server has it, the same for every client).
#include "PgConnect.h"
#include "Variant.h"

#include <QRegularExpression>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

class RawPostgres final : public Variant {
 public:
  // The quotes make the server take the name exactly as written, so it is lower-cased here to
  // match the table loadPostgres fills.
  explicit RawPostgres(const Target& target)
      : alias_(target.alias), table_("\"" + target.table.toLower().toStdString() + "\"") {}

  // PQfinish accepts null, so a variant that was never opened is fine.
  ~RawPostgres() override { PQfinish(conn_); }

  void open() override {
    conn_ = connectAlias(alias_);
    if (PQstatus(conn_) != CONNECTION_OK) fail("connect");
    readScreen("SELECT id, name, tel FROM " + table_ + " ORDER BY id LIMIT 30", {}, &firstId_);
  }

  void settle() override { count_ = count(); }

  std::int64_t count() override { return countWhere("", {}); }

  std::int64_t search(const QString& text) override {
    const NameCondition condition = parseSearch(text);
    std::vector<std::string> params{condition.value.toStdString()};
    // The name index is in the C collation: byte order, exact comparison.
    std::string where = " WHERE name COLLATE \"C\" = $1";
    // "Ив*" becomes name >= "Ив" and name < "Иг". UTF-8 byte order follows code point order, so
    // the range holds the names starting with the prefix.
    if (condition.prefix) {
      where = " WHERE name COLLATE \"C\" >= $1 AND name COLLATE \"C\" < $2";
      params.push_back(condition.upperBound().toStdString());
    }
    // The same condition and parameters serve both statements, so the count and the rows shown
    // agree.
    const std::int64_t n = countWhere(where, params);
    readScreen("SELECT id, name, tel FROM " + table_ + where + " ORDER BY id LIMIT 30", params);
    return n;
  }

  std::int64_t moveLast() override {
    // Descending order lets the LIMIT take the end of the table; the rows arrive last one first.
    readScreen("SELECT id, name, tel FROM " + table_ + " ORDER BY id DESC LIMIT 30", {});
    // The count from settle(); it is not adjusted by add() or deleteCurrent().
    return count_;
  }

  void add(const QString& name, const QString& phone) override {
    run("INSERT INTO " + table_ + " (name, tel) VALUES ($1, $2)", {name.toStdString(), phone.toStdString()},
        PGRES_COMMAND_OK);
  }

  // The same screen again: what a hand-written program re-reads.
  std::int64_t refresh() override {
    // No firstId is passed, so the row to delete stays the one open() saw.
    readScreen("SELECT id, name, tel FROM " + table_ + " ORDER BY id LIMIT 30", {});
    // Refresh does no counting, so there is no row count to give.
    return -1;
  }

  void deleteCurrent() override { run("DELETE FROM " + table_ + " WHERE id = $1", {firstId_}, PGRES_COMMAND_OK); }

  // By hand: an ILIKE '%word%' for each word (in the database's locale;
  // a pg_trgm index on name answers it where one was made), or the number's
  // digits by regexp_replace, for a screen of rows.
  std::int64_t find(const QString& text) override {
    std::string where;
    std::vector<std::string> params;
    if (text.contains(QRegularExpression(QStringLiteral("\\p{L}")))) {
      for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        params.push_back("%" + word.toStdString() + "%");
        where += std::string(where.empty() ? " WHERE " : " AND ") + "name ILIKE $" + std::to_string(params.size());
      }
    } else {
      where = " WHERE regexp_replace(tel, '[^0-9]+', '', 'g') LIKE $1";
      params.push_back("%" + text.toStdString() + "%");
    }
    readScreen("SELECT id, name, tel FROM " + table_ + where + " LIMIT 30", params);
    return -1;
  }

 private:
  // Frees the result on every way out, including when std::stoll throws.
  struct Result {
    ~Result() { PQclear(result); }
    PGresult* result;
  };

  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("postgres ") + what + ": " + PQerrorMessage(conn_));
  }

  // Returns a result the caller must clear, or null for a plain command, whose result is cleared
  // here. Any status but `expected` throws.
  PGresult* run(const std::string& sql, const std::vector<std::string>& params, ExecStatusType expected) {
    std::vector<const char*> values;
    // The pointers borrow from `params`, which outlives the call.
    for (const std::string& p : params) values.push_back(p.c_str());
    PGresult* result =
        PQexecParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    if (PQresultStatus(result) != expected) {
      // The message belongs to the connection, so fail() can still read it after the result is
      // cleared.
      PQclear(result);
      fail(sql.c_str());
    }
    if (expected == PGRES_COMMAND_OK) {
      PQclear(result);
      return nullptr;
    }
    return result;
  }

  std::int64_t countWhere(const std::string& where, const std::vector<std::string>& params) {
    Result r{run("SELECT count(*) FROM " + table_ + where, params, PGRES_TUPLES_OK)};
    // count(*) without GROUP BY gives exactly one row, even for an empty table.
    return std::stoll(PQgetvalue(r.result, 0, 0));
  }

  void readScreen(const std::string& sql, const std::vector<std::string>& params, std::string* firstId = nullptr) {
    Result r{run(sql, params, PGRES_TUPLES_OK)};
    if (firstId && PQntuples(r.result) > 0) *firstId = PQgetvalue(r.result, 0, 0);
    // Column 0 is the id and is skipped. A null or empty value reads as "", so taking its first
    // byte is valid.
    for (int row = 0; row < PQntuples(r.result); ++row)
      for (int column = 1; column <= 2; ++column)
        sink_ += std::size_t(PQgetlength(r.result, row, column)) + std::size_t(PQgetvalue(r.result, row, column)[0]);
  }

  dbengine::Alias alias_;
  std::string table_;
  PGconn* conn_ = nullptr;
  // Kept as text, the form in which it goes back as a parameter.
  std::string firstId_;
  std::int64_t count_ = 0;
  std::size_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Variant> makeRawPostgres(const Target& target) { return std::make_unique<RawPostgres>(target); }

}  // namespace bench
