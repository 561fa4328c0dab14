// The hand-written SQLite program: sqlite3 calls only, one statement per
// answer, the same durability as the engine (synchronous=FULL, the file's
// own journal mode).
#include "Variant.h"

#include <sqlite3.h>
#include <QRegularExpression>
#include <QStringList>

#include <stdexcept>
#include <string>

namespace bench {

namespace {

class RawSqlite final : public Variant {
 public:
  // The name index is what a hand-written program knows of its own schema:
  // it is looked up here, on a connection of its own, so that the lookup
  // warms nothing the measured steps use.
  explicit RawSqlite(const Target& target)
      : path_(target.alias.path(QStringLiteral("path")).toStdString()),
        table_("\"" + target.table.toStdString() + "\"") {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("open");
    nameIndex_ = nameIndex();
    sqlite3_close(db_);
    // The destructor closes db_ too, so it must not keep the closed handle.
    db_ = nullptr;
  }

  ~RawSqlite() override { sqlite3_close(db_); }

  void open() override {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail("open");
    // Waits up to ten seconds for another connection's lock before a step fails as busy.
    sqlite3_busy_timeout(db_, 10000);
    // This is a per-connection setting, so it has to be made on this connection.
    exec("PRAGMA synchronous=FULL");
    readScreen("SELECT rowid, NAME, TEL FROM " + table_ + " ORDER BY rowid LIMIT 30", {}, &firstRowId_);
  }

  // The scroll bar's range.
  void settle() override { count_ = count(); }

  std::int64_t count() override { return countWhere("", {}); }

  std::int64_t search(const QString& text) override {
    const NameCondition condition = parseSearch(text);
    std::vector<std::string> params{condition.value.toStdString()};
    // ?1 is the text itself for an exact search and the lower bound for a prefix search, so it is
    // bound in both cases.
    std::string where = " WHERE NAME = ?1";
    if (condition.prefix) {
      // Without statistics SQLite may walk the whole table in rowid order
      // instead of the name index's range.
      where = " INDEXED BY \"" + nameIndex_ + "\" WHERE NAME >= ?1 AND NAME < ?2";
      params.push_back(condition.upperBound().toStdString());
    }
    // INDEXED BY makes the prepare fail if the named index cannot be used, rather than falling
    // back to another plan.
    const std::int64_t n = countWhere(where, params);
    readScreen("SELECT rowid, NAME, TEL FROM " + table_ + where + " ORDER BY rowid LIMIT 30", params);
    return n;
  }

  std::int64_t moveLast() override {
    // The count taken by settle(), so the time of a full count does not fall into this step.
    const std::int64_t n = count_;
    readScreen("SELECT rowid, NAME, TEL FROM " + table_ + " ORDER BY rowid DESC LIMIT 30", {});
    return n;
  }

  void add(const QString& name, const QString& phone) override {
    Stmt s(*this, "INSERT INTO " + table_ + " (NAME, TEL) VALUES (?1, ?2)");
    s.bind(1, name.toStdString());
    s.bind(2, phone.toStdString());
    // No transaction is open, so the insert commits by itself as the statement finishes.
    s.done();
  }

  // The same screen again: what a hand-written program re-reads.
  std::int64_t refresh() override {
    // Without a firstId argument firstRowId_ keeps the value from open().
    readScreen("SELECT rowid, NAME, TEL FROM " + table_ + " ORDER BY rowid LIMIT 30", {});
    return -1;
  }

  void deleteCurrent() override {
    Stmt s(*this, "DELETE FROM " + table_ + " WHERE rowid = ?1");
    sqlite3_bind_int64(s.stmt, 1, firstRowId_);
    s.done();
  }

  // By hand: a LIKE '%word%' for each word (SQLite folds ASCII letters
  // only), or the digits of the number with the usual separators replaced
  // away, scanned in rowid order for a screen of rows.
  std::int64_t find(const QString& text) override {
    std::string where;
    std::vector<std::string> params;
    if (text.contains(QRegularExpression(QStringLiteral("\\p{L}")))) {
      for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        where += std::string(where.empty() ? " WHERE " : " AND ") + "NAME LIKE ?" + std::to_string(params.size() + 1);
        params.push_back("%" + word.toStdString() + "%");
      }
    } else {
      where =
          " WHERE replace(replace(replace(replace(replace(TEL, ' ', ''), '-', ''), '(', ''), ')', ''), '+', '')"
          " LIKE ?1";
      params.push_back("%" + text.toStdString() + "%");
    }
    readScreen("SELECT rowid, NAME, TEL FROM " + table_ + where + " LIMIT 30", params);
    return -1;
  }

 private:
  // A prepared statement that lives as long as its scope. Finalizing it ends its read or write and
  // frees any column text it returned, so values must be copied out before then.
  struct Stmt {
    Stmt(RawSqlite& raw, const std::string& sql) : raw(raw) {
      if (sqlite3_prepare_v2(raw.db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) raw.fail("prepare");
    }
    ~Stmt() { sqlite3_finalize(stmt); }
    void bind(int index, const std::string& text) {
      // SQLITE_TRANSIENT makes SQLite copy the text: add() passes temporaries that are gone by the
      // time the statement runs.
      sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    // True while there is a row to read, false at the end; any other code, such as busy, throws.
    bool row() {
      const int rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) raw.fail("step");
      return rc == SQLITE_ROW;
    }
    void done() {
      while (row()) {
      }
    }
    RawSqlite& raw;
    sqlite3_stmt* stmt = nullptr;
  };

  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
  }

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }

  std::int64_t countWhere(const std::string& where, const std::vector<std::string>& params) {
    Stmt s(*this, "SELECT count(*) FROM " + table_ + where);
    // SQLite numbers parameters from 1, so params[0] goes to ?1.
    for (std::size_t i = 0; i < params.size(); ++i) s.bind(int(i + 1), params[i]);
    // The result of row() can be ignored, because count(*) gives one row and a failure throws.
    s.row();
    return sqlite3_column_int64(s.stmt, 0);
  }

  // Finds an index whose first column (seqno 0) is NAME, in any letter case. A NAME further along
  // in an index would not serve a range search.
  std::string nameIndex() {
    Stmt s(*this,
           "SELECT il.name FROM pragma_index_list(?1) AS il, pragma_index_info(il.name) AS ii"
           " WHERE ii.seqno = 0 AND ii.name = 'NAME' COLLATE NOCASE LIMIT 1");
    // Here the table name is a bound value, not part of the SQL, so the quotes around it are taken
    // off: "\"contacts\"" becomes "contacts".
    s.bind(1, table_.substr(1, table_.size() - 2));
    if (!s.row()) throw std::runtime_error("no index on NAME");
    // The returned std::string is built before `s` is finalized, while the column text is still
    // valid.
    return reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0));
  }

  void readScreen(const std::string& sql, const std::vector<std::string>& params, std::int64_t* firstId = nullptr) {
    Stmt s(*this, sql);
    for (std::size_t i = 0; i < params.size(); ++i) s.bind(int(i + 1), params[i]);
    for (bool first = true; s.row(); first = false) {
      if (first && firstId) *firstId = sqlite3_column_int64(s.stmt, 0);
      for (int column = 1; column <= 2; ++column) {
        sink_ += std::size_t(sqlite3_column_bytes(s.stmt, column));
        if (const unsigned char* text = sqlite3_column_text(s.stmt, column)) sink_ += text[0];
      }
    }
  }

  std::string path_;
  std::string table_;
  sqlite3* db_ = nullptr;
  std::string nameIndex_;
  std::int64_t firstRowId_ = 0;
  std::int64_t count_ = 0;
  // Adding up what was read means the values are really fetched and used.
  std::size_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Variant> makeRawSqlite(const Target& target) { return std::make_unique<RawSqlite>(target); }

}  // namespace bench
