/*
 * Serves the rows of a phonebook table as cards, one card for each distinct trimmed name, or for
 * each phone number where the name is blank. Enabling creates side tables next to the table, fills
 * them from its rows and adds statement triggers that keep them in step with later writes by any
 * client. The store changes the phonebook rows first, lets the triggers adjust the card entries
 * inside the same transaction, and then adds what only a client knows, such as the href and the
 * vCard. Changes are found by transaction id: a sync token is the current epoch plus a server
 * snapshot, and what that snapshot could not see is new.
 */
#include "dbengine/postgres/PostgresCards.h"

#include "dbengine/Error.h"
#include "dbengine/postgres/Connection.h"
#include "dbengine/sql/SqlText.h"

#include <QRegularExpression>

namespace dbengine::postgres {

namespace {

using sql::quoteIdentifier;
using sql::tableContext;

// The SQLSTATE for a missing grant; guarded() turns an error with this state into AccessError.
constexpr const char* kInsufficientPrivilege = "42501";

// The table and the names of what `dav enable` adds beside it.
struct Schema {
  // Kept as text, since it goes back to the server as a parameter of the catalog and privilege
  // queries.
  QString oid;
  QString table;                    // as the catalog spells it
  // In order: the phonebook table, the card entries, the hrefs that ended, the one-row state, the
  // function computing a card's key, and the trigger function.
  QString t, c, g, s, key, change;  // quoted, schema-qualified
  // The last stays empty when the table has no primary key of exactly one column, which
  // enableCards() refuses.
  QString n, p, pk;                 // quoted columns: name, number, primary key
  QString prefix;                   // the triggers' names, unquoted
  // Both widths are in characters; 0 means that the column declares no limit.
  int nameWidth = 0;
  int phoneWidth = 0;
};

// Finds the table through the search path when the alias names no schema, otherwise in the schema
// as spelled and then in its folded form. to_regclass yields NULL for a missing table instead of
// an error, so the refusal below can name the table.
Schema schemaOf(Connection& db, const Alias& alias, const QString& table) {
  const QString schema = alias.value(QStringLiteral("schema"));
  const QString wanted = foldIdentifier(table);
  const Result found =
      schema.isEmpty()
          ? db.read(QStringLiteral("SELECT to_regclass(quote_ident($1))::oid"), {wanted.toUtf8()})
          : db.read(QStringLiteral("SELECT coalesce(to_regclass(quote_ident($1) || '.' || quote_ident($3)), "
                                   "to_regclass(quote_ident($2) || '.' || quote_ident($3)))::oid"),
                    {schema.toUtf8(), foldIdentifier(schema).toUtf8(), wanted.toUtf8()});
  if (found.value(0, 0).isNull()) db.refuse(QStringLiteral("no table %1").arg(wanted));
  Schema s;
  s.oid = found.text(0, 0);
  // The schema is read back from the catalog because the search path may have chosen it. Names
  // built from it are fully qualified and mean the same under any search_path, which the trigger
  // function needs, as it sets a path of its own.
  const Result relation = db.read(
      QStringLiteral("SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                     "WHERE c.oid = $1"),
      {s.oid.toUtf8()});
  const QString space = quoteIdentifier(relation.text(0, 0)) + QLatin1Char('.');
  s.table = relation.text(0, 1);
  s.t = space + quoteIdentifier(s.table);
  // A table "book" gets dav_book_cards, dav_book_gone and so on, so several tables of one schema
  // can be enabled side by side.
  s.prefix = QStringLiteral("dav_%1_").arg(s.table);
  s.c = space + quoteIdentifier(s.prefix + QStringLiteral("cards"));
  s.g = space + quoteIdentifier(s.prefix + QStringLiteral("gone"));
  s.s = space + quoteIdentifier(s.prefix + QStringLiteral("state"));
  s.key = space + quoteIdentifier(s.prefix + QStringLiteral("key"));
  s.change = space + quoteIdentifier(s.prefix + QStringLiteral("change"));
  // The type modifier holds the declared length plus 4: a column declared with 40 characters has
  // 44 here, which gives 40. System columns (attnum below 1) and dropped ones are passed over.
  const Result columns =
      db.read(QStringLiteral("SELECT attname, CASE WHEN atttypid IN (1043, 1042) AND atttypmod > 4 THEN atttypmod - 4 "
                             "ELSE 0 END FROM pg_attribute WHERE attrelid = $1 AND attnum > 0 AND NOT attisdropped"),
              {s.oid.toUtf8()});
  for (int row = 0; row < columns.rows(); ++row) {
    const QString name = columns.text(row, 0);
    // The comparison ignores case but the catalog's spelling is what gets quoted, so a column
    // created as "Name" works as well as name.
    if (name.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) {
      s.n = quoteIdentifier(name);
      s.nameWidth = columns.text(row, 1).toInt();
    } else if (name.compare(QLatin1String("tel"), Qt::CaseInsensitive) == 0) {
      s.p = quoteIdentifier(name);
      s.phoneWidth = columns.text(row, 1).toInt();
    }
  }
  if (s.n.isEmpty() || s.p.isEmpty()) db.refuse(QStringLiteral("table %1 has no fields NAME and TEL").arg(s.table));
  const Result key = db.read(QStringLiteral("SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = "
                                            "i.indrelid AND a.attnum = ANY(i.indkey) WHERE i.indrelid = $1 AND "
                                            "i.indisprimary AND i.indnatts = 1"),
                             {s.oid.toUtf8()});
  if (key.rows() == 1) s.pk = quoteIdentifier(key.text(0, 0));
  return s;
}

// The card entries' table alone decides. Setup and removal each run as one transaction, so the
// other objects come and go with it.
bool enabled(Connection& db, const Schema& s) {
  return db.read(QStringLiteral("SELECT to_regclass($1) IS NOT NULL"), {s.c.toUtf8()}).text(0, 0) == QLatin1String("t");
}

// The characters phonebook::Trim trims, as a literal.
QString blanks() {
  // Builds an escape string from \x01 to \x20, for example \x09 for a tab. Code 0 is left out
  // because PostgreSQL text cannot hold it.
  QString text = QStringLiteral("E'");
  for (int code = 1; code <= 32; ++code) text += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
  return text + QLatin1Char('\'');
}

// True for rows that a lookup by the exact trimmed name would miss: ' Ann' is not equal to 'Ann',
// and NULL is equal to nothing. An empty name is not counted, as a lookup for '' finds it.
QString untrimmedSql(const QString& name) {
  return QStringLiteral("(%1 IS NULL OR %1::text <> btrim(%1::text, %2))").arg(name, blanks());
}

// Returns one script without parameters, so that it can be sent as a single write and take effect
// entirely or not at all. The order matters: the tables and the key function must exist before the
// first fill, and the fill comes before the triggers.
QString setupSql(const Schema& s) {
  const QString b = blanks();
  // The card key of a row as an SQL expression; `row` is the alias with its dot ("o.", "w.") or
  // empty.
  const auto key = [&](const QString& row) {
    return QStringLiteral("%1(%2%3::text, %2%4::text)").arg(s.key, row, s.n, s.p);
  };
  const auto untrimmed = [&](const QString& row) { return untrimmedSql(row + s.n); };
  // A NULL href means that the card goes by its own id: entry 17 is then 'c17.vcf'. The same form
  // must come out of ownCardHref() on the C++ side.
  const QString hrefOf = QStringLiteral("coalesce(href, 'c' || id || '.vcf')");
  const QString policy = QStringLiteral("has_table_privilege(%1::oid, '%2')");
  // The CHECK keeps the state table to a single row. Its random epoch tells one enabling from the
  // next, and `oldest` starts at 0, so that no token is too old until ends are purged. Transaction
  // ids are stored as xid8, which does not wrap around, so they stay comparable for as long as the
  // entries live.
  QString sql = QStringLiteral(
                    "CREATE TABLE %1 (one int PRIMARY KEY CHECK (one = 1), epoch text NOT NULL, oldest xid8 NOT NULL); "
                    "INSERT INTO %1 VALUES (1, substr(md5(random()::text || clock_timestamp()::text), 1, 16), '0'); "
                    "CREATE TABLE %2 (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                    "key text COLLATE \"C\" NOT NULL UNIQUE, rows bigint NOT NULL, untrimmed bigint NOT NULL, "
                    "xid xid8 NOT NULL, href text COLLATE \"C\" UNIQUE, uid text COLLATE \"C\" UNIQUE, "
                    "vcard bytea, written bytea); "
                    "CREATE INDEX ON %2 (xid); "
                    "CREATE TABLE %3 (href text COLLATE \"C\" PRIMARY KEY, xid xid8 NOT NULL, "
                    "at timestamptz NOT NULL DEFAULT now()); "
                    "CREATE INDEX ON %3 (xid); ")
                    .arg(s.s, s.c, s.g);
  // ' Ann ' gives 'Ann'; a blank name with phone '555' gives chr(1) followed by '555'. chr(1) is
  // among the characters trimmed, so no trimmed name can begin with it and the two kinds of key
  // cannot collide. cardKey() has to agree with this function, since rows are matched to entries
  // by comparing the two results.
  sql += QStringLiteral(
             "CREATE FUNCTION %1(n text, t text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $k$ "
             "SELECT CASE WHEN btrim(coalesce(n, ''), %2) = '' THEN chr(1) || btrim(coalesce(t, ''), %2) "
             "ELSE btrim(coalesce(n, ''), %2) END $k$; ")
             .arg(s.key, b);
  // Ordering by the smallest primary key hands out card ids in the order in which each card's
  // first row stands in the table.
  sql += QStringLiteral(
             "INSERT INTO %1 (key, rows, untrimmed, xid) SELECT %2, count(*), count(*) FILTER (WHERE %3), "
             "pg_current_xact_id() FROM %4 GROUP BY 1 ORDER BY min(%5); ")
             .arg(s.c, key(QString()), untrimmed(QString()), s.t, s.pk);
  // Which client cards a rename takes along: those whose rows all go, in
  // this statement, to one new name that no other client card holds.
  const QString moves =
      QStringLiteral(
          "FOR m IN WITH p AS (SELECT %1 ok, %2 nk FROM old_rows o JOIN new_rows w ON o.%3 = w.%3), "
          "q AS (SELECT ok, min(nk) nk, count(DISTINCT nk) targets, count(*) moved FROM p WHERE ok <> nk "
          "GROUP BY ok) "
          "SELECT c.id, q.nk FROM q JOIN %4 c ON c.key = q.ok WHERE q.targets = 1 AND c.vcard IS NOT NULL "
          "AND c.rows = q.moved AND NOT EXISTS (SELECT 1 FROM %4 e WHERE e.key = q.nk AND e.vcard IS NOT NULL) "
          "ORDER BY c.id LOOP "
          "CONTINUE WHEN m.nk = ANY(taken); taken := taken || m.nk; "
          "SELECT id, rows, untrimmed INTO own FROM %4 WHERE key = m.nk; "
          "IF FOUND THEN "
          "INSERT INTO %5 (href, xid) SELECT %6, cur FROM %4 WHERE id = own.id "
          "ON CONFLICT (href) DO UPDATE SET xid = excluded.xid, at = now(); "
          "DELETE FROM %4 WHERE id = own.id; END IF; "
          "UPDATE %4 SET key = m.nk, rows = coalesce(own.rows, 0), untrimmed = coalesce(own.untrimmed, 0), "
          "xid = cur WHERE id = m.id; own := NULL; "
          "END LOOP; ")
          .arg(key(QStringLiteral("o.")), key(QStringLiteral("w.")), s.pk, s.c, s.g, hrefOf);
  // Adds the net change `r` of a key to its entry: 3 rows and a change of -2 leave 1. A net change
  // of 0 still stamps the entry with the current transaction, so that a changed phone number
  // counts as a change of the card. A key without an entry gets one just for a positive change;
  // otherwise there is nothing to subtract from.
  const QString upsert = QStringLiteral(
                             "INSERT INTO %1 AS c (key, rows, untrimmed, xid) SELECT key, r, u, cur FROM d "
                             "WHERE r > 0 OR EXISTS (SELECT 1 FROM %1 e WHERE e.key = d.key) ORDER BY f "
                             "ON CONFLICT (key) DO UPDATE SET rows = c.rows + excluded.rows, "
                             "untrimmed = c.untrimmed + excluded.untrimmed, xid = excluded.xid; ")
                             .arg(s.c);
  // Every new row counts 1 for its key and carries its primary key, by which upsert orders new
  // entries.
  const QString fromNew =
      QStringLiteral("SELECT %1 key, 1 r, %2::int u, %3 f FROM new_rows w")
          .arg(key(QStringLiteral("w.")), untrimmed(QStringLiteral("w.")), QStringLiteral("w.") + s.pk);
  // Every old row counts -1. Its NULL is ignored by min(f), so old rows do not influence the order
  // of new entries.
  const QString fromOld = QStringLiteral("SELECT %1 key, -1 r, -%2::int u, NULL f FROM old_rows o")
                              .arg(key(QStringLiteral("o.")), untrimmed(QStringLiteral("o.")));
  // Sums per key, so an update that renames one row from Ann to Bob yields Ann -1 and Bob +1, and
  // one that changes just the phone yields 0.
  const QString deltas =
      QStringLiteral("WITH d AS (SELECT key, sum(r) r, sum(u) u, min(f) f FROM (%1) x GROUP BY key) ");
  // Renames run before the counting. If both rows of a client's card Ann become Bob in one
  // statement, and no Bob exists, the entry is rekeyed to Bob with 0 rows; the counting then adds
  // 2 to Bob, and Ann's -2 finds no entry and falls away, so id and href survive. Entries left
  // without rows are deleted last and their hrefs recorded as gone. SECURITY DEFINER lets users
  // write to the table without insert rights on the side tables.
  sql += QStringLiteral(
             "CREATE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
             "SET search_path = pg_catalog, pg_temp AS $f$ "
             "DECLARE cur xid8 := pg_current_xact_id(); m record; own record; taken text[] := '{}'; "
             "BEGIN "
             "IF TG_OP = 'TRUNCATE' THEN "
             "INSERT INTO %2 (href, xid) SELECT %3, cur FROM %4 ON CONFLICT (href) DO UPDATE SET xid = excluded.xid, "
             "at = now(); DELETE FROM %4; RETURN NULL; END IF; "
             "IF TG_OP = 'UPDATE' THEN %5 END IF; "
             "IF TG_OP = 'INSERT' THEN %6 "
             "ELSIF TG_OP = 'DELETE' THEN %7 "
             "ELSE %8 END IF; "
             "IF TG_OP <> 'INSERT' THEN "
             "WITH e AS (DELETE FROM %4 WHERE rows <= 0 AND key IN (SELECT %9 FROM old_rows o) RETURNING %3 h) "
             "INSERT INTO %2 (href, xid) SELECT h, cur FROM e ON CONFLICT (href) DO UPDATE SET xid = excluded.xid, "
             "at = now(); END IF; "
             "RETURN NULL; END $f$; ")
             .arg(s.change, s.g, hrefOf, s.c, moves)
             .arg(deltas.arg(fromNew) + upsert, deltas.arg(fromOld) + upsert,
                  deltas.arg(fromNew + QStringLiteral(" UNION ALL ") + fromOld) + upsert, key(QStringLiteral("o.")));
  // The triggers run once after a whole statement, so the function sees all of its rows together,
  // which recognizing a rename depends on.
  const auto trigger = [&](const char* name, const char* event, const char* referencing) {
    return QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 %4 FOR EACH STATEMENT EXECUTE FUNCTION %5(); ")
        .arg(quoteIdentifier(s.prefix + QLatin1String(name)), QLatin1String(event), s.t, QLatin1String(referencing),
             s.change);
  };
  // PostgreSQL allows transition tables just on triggers for a single event, hence one trigger for
  // each event with the tables that event has.
  sql += trigger("insert", "INSERT", "REFERENCING NEW TABLE AS new_rows");
  sql += trigger("update", "UPDATE", "REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows");
  sql += trigger("delete", "DELETE", "REFERENCING OLD TABLE AS old_rows");
  // TRUNCATE offers no transition tables; the function instead records the href of every entry as
  // gone and empties the entries.
  sql += trigger("truncate", "TRUNCATE", "");
  // Row security mirrors the grants on the table itself.
  const QString read = policy.arg(s.oid, QStringLiteral("SELECT"));
  // Either right is enough to update an entry, because storing a card may change existing rows or
  // add new ones.
  const QString write =
      QStringLiteral("(%1 OR %2)")
          .arg(policy.arg(s.oid, QStringLiteral("UPDATE")), policy.arg(s.oid, QStringLiteral("INSERT")));
  // has_table_privilege is asked for the current user. A login without SELECT on the phonebook
  // table therefore finds these tables empty rather than getting an error, which the store's
  // constructor relies on.
  for (const QString& side : {s.c, s.g, s.s})
    sql += QStringLiteral(
               "ALTER TABLE %1 ENABLE ROW LEVEL SECURITY; REVOKE ALL ON %1 FROM PUBLIC; "
               "CREATE POLICY dav_read ON %1 FOR SELECT USING (%2); ")
               .arg(side, read);
  // There is no INSERT grant or policy: new entries come from the trigger function, which runs as
  // the owner. Deleting from the ended hrefs goes with the right to write, since putCard() clears
  // an href it brings back. The key function is opened to everyone because the store calls it
  // under the login's own rights.
  sql += QStringLiteral(
             "CREATE POLICY dav_write ON %1 FOR UPDATE USING (%2); "
             "CREATE POLICY dav_delete ON %1 FOR DELETE USING (%3); "
             "GRANT SELECT, UPDATE, DELETE ON %1 TO PUBLIC; "
             "CREATE POLICY dav_delete ON %4 FOR DELETE USING (%2); GRANT SELECT, DELETE ON %4 TO PUBLIC; "
             "GRANT SELECT ON %5 TO PUBLIC; GRANT EXECUTE ON FUNCTION %6(text, text) TO PUBLIC; ")
             .arg(s.c, write, policy.arg(s.oid, QStringLiteral("DELETE")), s.g, s.s, s.key);
  // Firing a trigger does not check the writer's EXECUTE right, so writes to the table go on
  // working without it.
  sql += QStringLiteral("REVOKE ALL ON FUNCTION %1() FROM PUBLIC;").arg(s.change);
  return sql;
}

// A text[] literal of `items`.
QByteArray textArray(const QList<QByteArray>& items) {
  // Each item is quoted, so that an empty name, a comma or the word NULL stays plain text: the
  // items a"b and an empty one give {"a\"b",""}.
  QByteArray text = "{";
  for (const QByteArray& item : items) {
    // A size above 1 means that an item already follows the opening brace.
    if (text.size() > 1) text += ',';
    text += '"';
    for (const char c : item) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + '}';
}

// Statements inside one transaction, ended with ROLLBACK unless committed;
// none of them is tried again on a new connection.
class Transaction {
 public:
  // BEGIN goes through read(), which may repeat it on a fresh connection. The statements after it
  // must use write(): a repeat there would run in a new session, outside the transaction and
  // without its cursors and locks.
  Transaction(Connection& db, const char* begin) : db_(db) {
    db_.read(QLatin1String(begin));  // a lost connection is made again here, before anything ran
  }
  // Runs on early returns and during exceptions alike, so an error of ROLLBACK itself must not
  // escape. The methods below count on this when they return a refusal without any cleanup.
  ~Transaction() {
    if (!open_) return;
    try {
      db_.write(QStringLiteral("ROLLBACK"));
    } catch (const EngineError&) {
    }
  }
  // The flag falls after COMMIT has succeeded; if it throws, the destructor still sends ROLLBACK.
  void commit() {
    db_.write(QStringLiteral("COMMIT"));
    open_ = false;
  }

 private:
  Connection& db_;
  bool open_ = true;
};

// Works under the login's own grants on one connection. epoch_, existingKey_ and
// existingUntrimmed_ carry values from one step of a call to the next, so calls on one store must
// not overlap, and a visitor must not call back into the store while its transaction is open.
class PostgresCardStore final : public CardStore {
 public:
  PostgresCardStore(const Alias& alias, const QString& table, const Login& login)
      : db_(alias, tableContext(alias, table), login) {
    s_ = schemaOf(db_, alias, table);
    if (!enabled(db_, s_))
      db_.refuse(QStringLiteral("the table is not prepared for serving cards; run 'dbadmin dav enable'"));
    // No row here, rather than an error, is what row security gives a login that may not read the
    // table; a missing grant comes as an error, which guarded() translates.
    const Result state = guarded([&] { return db_.read(QStringLiteral("SELECT epoch FROM %1").arg(s_.s)); });
    if (state.rows() != 1)
      throw AccessError(QStringLiteral("%1: no access to the table").arg(tableContext(alias, table)));
    epoch_ = state.text(0, 0).toLatin1();
    // visitCards() and cardAt() read these columns by position, and refAt() needs the first three
    // in this order. The binary columns travel as hex because results arrive as text.
    cardColumns_ = QStringLiteral("id, href, xid, key, untrimmed, uid, encode(vcard, 'hex'), encode(written, 'hex')");
  }

  bool recordsChanges() const override { return true; }

  CardRights rights() override {
    // Asked from the server at each call, so a grant changed while the store is open shows. The
    // order of the columns is the order of the fields in CardRights.
    const Result r = db_.read(
        QStringLiteral("SELECT has_table_privilege($1::oid, 'SELECT'), has_table_privilege($1::oid, 'INSERT'), "
                       "has_table_privilege($1::oid, 'UPDATE'), has_table_privilege($1::oid, 'DELETE')"),
        {s_.oid.toUtf8()});
    const auto yes = [&](int column) { return r.text(0, column) == QLatin1String("t"); };
    return {yes(0), yes(1), yes(2), yes(3)};
  }
  int nameWidth() const override { return s_.nameWidth; }
  int phoneWidth() const override { return s_.phoneWidth; }

  QByteArray syncToken() override {
    return guarded([&] {
      Transaction read(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      QByteArray token = currentToken();
      read.commit();
      return token;
    });
  }

  // Token and list come from one snapshot: a change committed while the list is read is missing
  // from both, and changesSince() reports it for this token.
  void listCards(const RefVisitor& visit, QByteArray* token) override {
    guarded([&] {
      Transaction read(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      if (token) *token = currentToken();
      // A cursor lives as long as its transaction, so it has to be declared after BEGIN and read
      // before the commit.
      db_.write(
          QStringLiteral("DECLARE dav_list NO SCROLL CURSOR FOR SELECT id, href, xid FROM %1 ORDER BY id").arg(s_.c));
      fetchRefs(visit);
      read.commit();
      return 0;
    });
  }

  // Returns false when the token can no longer be used; nothing has been visited and newToken is
  // untouched then. A visitor that stops early still gives true.
  bool changesSince(const QByteArray& token, const RefVisitor& changed, const HrefVisitor& gone,
                    QByteArray* newToken) override {
    // Text of any other shape is answered with false here, before it reaches the pg_snapshot cast,
    // which raises an error for what it cannot parse.
    static const QRegularExpression snapshotForm(
        QStringLiteral("^[0-9]{1,20}:[0-9]{1,20}:([0-9]{1,20}(,[0-9]{1,20})*)?$"));
    // The epoch is made of hex digits, so the first dash ends it. A dash at position 0 would mean
    // an empty epoch.
    const qsizetype dash = token.indexOf('-');
    if (dash <= 0) return false;
    const QByteArray snapshot = token.mid(dash + 1);
    if (!snapshotForm.match(QString::fromLatin1(snapshot)).hasMatch()) return false;
    return guarded([&] {
      Transaction read(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      // Taken in the snapshot that the queries below read, so the next call continues exactly
      // where this one ends. It also refreshes epoch_ for the comparison that follows.
      const QByteArray now = currentToken();
      if (token.left(dash) != epoch_) return false;
      // A token from the future (a database put back from a backup) or from
      // before the deletions forgotten is no longer good. A token's oldest
      // transaction must come after every forgotten end: the check errs
      // towards "too old" (a client lists the book again) while a
      // transaction older than the newest of them still ran when the token
      // was taken, which with purges of ends days old does not happen.
      const Result valid =
          db_.write(QStringLiteral("SELECT pg_snapshot_xmin($1::pg_snapshot) <= pg_snapshot_xmax($1::pg_snapshot) AND "
                                   "pg_snapshot_xmax($1::pg_snapshot) <= pg_snapshot_xmax(pg_current_snapshot()) AND "
                                   "pg_snapshot_xmin($1::pg_snapshot) >= (SELECT oldest FROM %1)")
                        .arg(s_.s),
                    {snapshot});
      if (valid.text(0, 0) != QLatin1String("t")) return false;
      if (newToken) *newToken = now;
      // For the snapshot 100:105:100,103 this selects 100, 103 and everything from 105 on; 101,
      // 102 and 104 had committed or ended and are passed over. The first condition loses nothing,
      // as ids below xmin are visible in the snapshot, and lets the index on xid narrow the
      // search.
      const QString since = QStringLiteral(
          "xid >= pg_snapshot_xmin($1::pg_snapshot) AND NOT pg_visible_in_snapshot(xid, $1::pg_snapshot)");
      db_.write(QStringLiteral("DECLARE dav_list NO SCROLL CURSOR FOR SELECT id, href, xid FROM %1 WHERE %2 "
                               "ORDER BY xid")
                    .arg(s_.c, since),
                {snapshot});
      // Leaving without a commit rolls back a transaction that has only read.
      if (!fetchRefs(changed)) return true;
      const Result ended = db_.write(QStringLiteral("SELECT href FROM %1 WHERE %2").arg(s_.g, since), {snapshot});
      for (int row = 0; row < ended.rows(); ++row)
        if (!gone(ended.text(row, 0).toUtf8())) break;
      read.commit();
      return true;
    });
  }

  // Cards are visited in whatever order the server returns them, not in the order of `hrefs`, and
  // an href without a card is passed over silently.
  void readCards(const QList<QByteArray>& hrefs, const CardVisitor& visit) override {
    guarded([&] {
      Transaction read(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      // Called for its side effect: it refreshes epoch_, which becomes part of each version handed
      // out below.
      currentToken();
      constexpr qsizetype kBatch = 500;
      for (qsizetype from = 0; from < hrefs.size(); from += kBatch) {
        QList<QByteArray> named, ids;
        for (const QByteArray& href : hrefs.mid(from, kBatch)) {
          // An href of the store's own form is looked up by id, and just among entries whose href
          // is NULL, as such hrefs are not stored.
          if (const std::optional<qint64> id = ownCardId(href))
            ids << QByteArray::number(*id);
          else
            named << href;
        }
        const Result cards =
            db_.write(QStringLiteral(
                          "SELECT %1 FROM %2 WHERE href = ANY($1::text[]) OR (href IS NULL AND id = ANY($2::bigint[]))")
                          .arg(cardColumns_, s_.c),
                      {textArray(named), textArray(ids)});
        if (!visitCards(cards, visit)) break;
      }
      read.commit();
      return 0;
    });
  }

  void readAllCards(const CardVisitor& visit) override {
    guarded([&] {
      Transaction read(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      db_.write(
          QStringLiteral("DECLARE dav_all NO SCROLL CURSOR FOR SELECT %1 FROM %2 ORDER BY id").arg(cardColumns_, s_.c));
      for (;;) {
        // visitCards() runs queries of its own between two fetches; the cursor stays open because
        // they belong to the same transaction.
        const Result cards = db_.write(QStringLiteral("FETCH 1000 FROM dav_all"));
        if (cards.rows() == 0 || !visitCards(cards, visit)) break;
      }
      read.commit();
      return 0;
    });
  }

  // The checks run in a fixed order (condition, reserved href, name, uid) and return before
  // anything is written. Then the phonebook rows change, the triggers bring the entry up to date,
  // and finally the client's data is put on it.
  CardWriteResult putCard(const QByteArray& href, const CardCondition& condition, const CardWrite& card) override {
    return guarded([&]() -> CardWriteResult {
      Transaction write(db_, "BEGIN");
      // Refreshes epoch_, without which an ifMatch version could be compared against the epoch of
      // an earlier enabling.
      currentToken();
      const QString key = cardKey(card.name, card.phones.value(0));
      // Two clients writing cards of one name wait for each other here.
      db_.write(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended($1, $2::oid::bigint))"),
                {key.toUtf8(), s_.oid.toUtf8()});
      // Locks the entry, so that its version cannot change between the check of the condition and
      // the write.
      std::optional<StoredCard> existing = cardAt(href, true);
      if (condition.ifNoneMatch && existing) return {CardWriteResult::Outcome::ConditionFailed, {}, {}};
      if (condition.ifMatch && (!existing || existing->ref.version != *condition.ifMatch))
        return {CardWriteResult::Outcome::ConditionFailed, {}, {}};
      // Names such as c17.vcf belong to cards identified by id; a client may update such a card
      // but not create one under that name, which a later id could claim.
      if (!existing && ownCardId(href)) return {CardWriteResult::Outcome::ReservedHref, {}, {}};
      const Result holder =
          db_.write(QStringLiteral("SELECT id, coalesce(href, 'c' || id || '.vcf') FROM %1 WHERE key = $1").arg(s_.c),
                    {key.toUtf8()});
      // The key is unique among the entries, so another card holding it would make the write fail;
      // its href is returned instead.
      if (holder.rows() == 1 && (!existing || holder.text(0, 0).toLongLong() != existing->ref.id))
        return {CardWriteResult::Outcome::NameTaken, {}, holder.text(0, 1).toUtf8()};
      if (!card.uid.isEmpty()) {
        // For a new card the id -1 excludes nothing, since generated ids start at 1.
        const Result uid = db_.write(
            QStringLiteral("SELECT coalesce(href, 'c' || id || '.vcf') FROM %1 WHERE uid = $1 AND id <> $2").arg(s_.c),
            {card.uid, QByteArray::number(existing ? existing->ref.id : -1)});
        if (uid.rows() > 0) return {CardWriteResult::Outcome::UidTaken, {}, uid.text(0, 0).toUtf8()};
      }
      QList<CardRow> rows;
      if (existing) {
        rows = rowsOf(existingKey_, existingUntrimmed_, true);
        // applyRows() changes rows in separate statements, so the trigger would not see a card of
        // two rows move as a whole. Rekeying the entry with 0 rows first keeps its id and href:
        // renaming Ann to Bob adds 1 to Bob with each row, while the -1 for Ann finds no entry.
        if (key != existingKey_)
          db_.write(QStringLiteral("UPDATE %1 SET key = $1, rows = 0, untrimmed = 0 WHERE id = $2").arg(s_.c),
                    {key.toUtf8(), QByteArray::number(existing->ref.id)});
      }
      applyRows(planCardRows(rows, card));
      // The entry is addressed by key because a new card's id was assigned by the trigger and is
      // not known here. Setting xid also marks the card as changed when the vCard differs but no
      // row did.
      const Result stored = db_.write(
          QStringLiteral("UPDATE %1 SET href = $1, uid = $2, vcard = decode($3, 'hex'), written = decode($4, 'hex'), "
                         "xid = pg_current_xact_id() WHERE key = $5 RETURNING id, href, xid")
              .arg(s_.c),
          {ownCardId(href) ? Param() : Param(href), card.uid.isEmpty() ? Param() : Param(card.uid), card.vcard.toHex(),
           card.written.toHex(), key.toUtf8()});
      // Without an entry the triggers have not recorded the rows; the exception rolls the row
      // changes back as well.
      if (stored.rows() != 1) db_.refuse(QStringLiteral("the card's rows were not recorded; run 'dbadmin dav enable'"));
      // An href in use again must not also be reported as gone by changesSince().
      db_.write(QStringLiteral("DELETE FROM %1 WHERE href = $1").arg(s_.g), {href});
      CardWriteResult result{
          existing ? CardWriteResult::Outcome::Updated : CardWriteResult::Outcome::Created, refAt(stored, 0), {}};
      write.commit();
      return result;
    });
  }

  CardWriteResult deleteCard(const QByteArray& href, const CardCondition& condition) override {
    return guarded([&]() -> CardWriteResult {
      Transaction write(db_, "BEGIN");
      currentToken();
      std::optional<StoredCard> existing = cardAt(href, true);
      // Comes before the NotFound answer, so a conditional delete of a missing card fails its
      // condition.
      if (condition.ifMatch && (!existing || existing->ref.version != *condition.ifMatch))
        return {CardWriteResult::Outcome::ConditionFailed, {}, {}};
      if (!existing) return {CardWriteResult::Outcome::NotFound, {}, {}};
      CardRowPlan plan;
      // The trigger lowers the entry's count with each row deleted and, once it reaches 0, removes
      // the entry and records its href as gone.
      for (const CardRow& row : rowsOf(existingKey_, existingUntrimmed_, true)) plan.deletes.append(row.id);
      applyRows(plan);
      // Finds nothing when the trigger has already removed the entry along with its last row.
      db_.write(QStringLiteral("DELETE FROM %1 WHERE id = $1").arg(s_.c), {QByteArray::number(existing->ref.id)});
      write.commit();
      return {CardWriteResult::Outcome::Deleted, {}, {}};
    });
  }

 private:
  // Runs `work`, telling a refusal by the server's grants from other faults.
  template <typename Work>
  auto guarded(Work&& work) -> decltype(work()) {
    try {
      return work();
    } catch (const AccessError&) {
      throw;
    } catch (const EngineError& e) {
      // A transaction opened by `work` has already ended by now, as its destructor ran while the
      // exception left `work`.
      if (db_.lastState() == kInsufficientPrivilege) throw AccessError(e.message());
      throw;
    }
  }

  // The token of the transaction's snapshot; reads the epoch afresh, as
  // `dav disable` and `enable` make a new one while this store stays open.
  QByteArray currentToken() {
    // As the first query of a REPEATABLE READ transaction this also fixes its snapshot, so the
    // token describes precisely what the later statements see. Under a plain BEGIN it serves to
    // refresh the epoch.
    const Result r = db_.write(QStringLiteral("SELECT epoch, pg_current_snapshot()::text FROM %1").arg(s_.s));
    if (r.rows() != 1) db_.refuse(QStringLiteral("the cards' state is missing; run 'dbadmin dav enable' again"));
    epoch_ = r.text(0, 0).toLatin1();
    return epoch_ + '-' + r.text(0, 1).toLatin1();
  }

  // Transaction 812 gives "812-" and the epoch. epoch_ must be current, or equal cards would get
  // different versions.
  QByteArray version(const QString& xid) const { return xid.toLatin1() + '-' + epoch_; }

  // Expects id, href and xid as the first three columns, as the cursor queries, cardColumns_ and
  // the RETURNING clause of putCard() supply them.
  CardRef refAt(const Result& r, int row) const {
    const qint64 id = r.text(row, 0).toLongLong();
    const QVariant href = r.value(row, 1);
    return {id, href.isNull() ? ownCardHref(id) : href.toString().toUtf8(), version(r.text(row, 2))};
  }

  // Visits what the cursor dav_list gives; false when `visit` stopped.
  bool fetchRefs(const RefVisitor& visit) {
    for (;;) {
      const Result page = db_.write(QStringLiteral("FETCH 5000 FROM dav_list"));
      if (page.rows() == 0) return true;
      for (int row = 0; row < page.rows(); ++row)
        if (!visit(refAt(page, row))) return false;
    }
  }

  // The cards of `cards` (in cardColumns_) with their rows, read in one go.
  bool visitCards(const Result& cards, const CardVisitor& visit) {
    // Entries with untrimmed names need the slower search by computed key; the others are found by
    // exact name. Cards without a name share the name '', so that lookup brings in the rows of
    // other nameless cards too, and grouping by cardKey() below separates them.
    QList<QByteArray> stems, scanned;
    for (int row = 0; row < cards.rows(); ++row) {
      const QString key = cards.text(row, 3);
      if (cards.text(row, 4).toLongLong() > 0)
        scanned << key.toUtf8();
      else
        stems << (key.startsWith(QChar(1)) ? QByteArray("") : key.toUtf8());
    }
    QHash<QString, QList<CardRow>> rows;
    for (const CardRow& row : rowsOfKeys(stems, scanned, false)) rows[cardKey(row.name, row.phone)].append(row);
    for (int row = 0; row < cards.rows(); ++row) {
      StoredCard card;
      card.ref = refAt(cards, row);
      const QString key = cards.text(row, 3);
      card.name = key.startsWith(QChar(1)) ? QString() : key;
      card.uid = cards.value(row, 5).toString().toUtf8();
      card.vcard = QByteArray::fromHex(cards.text(row, 6).toLatin1());
      card.written = QByteArray::fromHex(cards.text(row, 7).toLatin1());
      // An entry whose rows were not found is still visited, with no phones added.
      for (const CardRow& r : rows.value(key)) addCardRow(card, r.phone);
      if (!visit(card)) return false;
    }
    return true;
  }

  // Rows whose name is one of `stems` exactly (the index answers), and rows
  // whose card key is one of `scanned` (a scan), in natural order.
  QList<CardRow> rowsOfKeys(const QList<QByteArray>& stems, const QList<QByteArray>& scanned, bool lock) {
    QList<CardRow> list;
    const QString columns = QStringLiteral("%1::text, %2::text, %3::text").arg(s_.pk, s_.n, s_.p);
    const QString tail = QStringLiteral(" ORDER BY %1%2").arg(s_.pk, lock ? QStringLiteral(" FOR UPDATE") : QString());
    // A NULL name or phone becomes an empty text here, while the primary key stays a QVariant to
    // be sent back through param().
    const auto take = [&](const Result& r) {
      for (int row = 0; row < r.rows(); ++row) list.append({r.value(row, 0), r.text(row, 1), r.text(row, 2)});
    };
    if (!stems.isEmpty())
      take(db_.write(
          QStringLiteral("SELECT %1 FROM %2 WHERE %3 COLLATE \"C\" = ANY($1::text[])%4").arg(columns, s_.t, s_.n, tail),
          {textArray(stems)}));
    if (!scanned.isEmpty())
      take(db_.write(QStringLiteral("SELECT %1 FROM %2 WHERE %3(%4::text, %5::text) = ANY($1::text[])%6")
                         .arg(columns, s_.t, s_.key, s_.n, s_.p, tail),
                     {textArray(scanned)}));
    return list;
  }

  QList<CardRow> rowsOf(const QString& key, bool untrimmed, bool lock) {
    QList<CardRow> rows;
    // A nameless card with no untrimmed rows is looked up by the empty name, not by its key, which
    // begins with chr(1) and is no column's value.
    const QList<QByteArray> one{key.startsWith(QChar(1)) && !untrimmed ? QByteArray("") : key.toUtf8()};
    // The filter matters for nameless cards: looking up '' for the card of phone 555 also returns
    // the row of phone 777.
    for (const CardRow& row : untrimmed ? rowsOfKeys({}, one, lock) : rowsOfKeys(one, {}, lock))
      if (cardKey(row.name, row.phone) == key) rows.append(row);
    return rows;
  }

  // The card at `href`, locked for the write; its key and whether it has
  // untrimmed names go to existingKey_ and existingUntrimmed_.
  std::optional<StoredCard> cardAt(const QByteArray& href, bool lock) {
    const std::optional<qint64> id = ownCardId(href);
    // The href IS NULL condition keeps an href of the store's own form from reaching a card that a
    // client has named otherwise.
    const QString where = id ? QStringLiteral("id = $1 AND href IS NULL") : QStringLiteral("href = $1");
    const Result found =
        db_.write(QStringLiteral("SELECT %1 FROM %2 WHERE %3%4")
                      .arg(cardColumns_, s_.c, where, lock ? QStringLiteral(" FOR UPDATE") : QString()),
                  {id ? QByteArray::number(*id) : href});
    if (found.rows() != 1) return std::nullopt;
    // Set just when a card is found; putCard() and deleteCard() use them after checking that one
    // was.
    existingKey_ = found.text(0, 3);
    existingUntrimmed_ = found.text(0, 4).toLongLong() > 0;
    std::optional<StoredCard> card;
    visitCards(found, [&](const StoredCard& c) {
      card = c;
      return true;
    });
    return card;
  }

  void applyRows(const CardRowPlan& plan) {
    // Each row is a statement of its own, so the triggers fire after every one of them and the
    // card entry changes step by step.
    for (const QVariant& id : plan.deletes)
      db_.write(QStringLiteral("DELETE FROM %1 WHERE %2 = $1").arg(s_.t, s_.pk), {param(id)});
    for (const CardRow& row : plan.updates)
      db_.write(QStringLiteral("UPDATE %1 SET %2 = $1, %3 = $2 WHERE %4 = $3").arg(s_.t, s_.n, s_.p, s_.pk),
                {row.name.toUtf8(), row.phone.toUtf8(), param(row.id)});
    // Columns other than name and phone, the primary key among them, take their defaults.
    for (const CardRow& row : plan.inserts)
      db_.write(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES ($1, $2)").arg(s_.t, s_.n, s_.p),
                {row.name.toUtf8(), row.phone.toUtf8()});
  }

  Connection db_;
  Schema s_;
  QByteArray epoch_;
  QString cardColumns_;
  QString existingKey_;
  bool existingUntrimmed_ = false;
};

}  // namespace

bool enableCards(const Alias& alias, const QString& table) {
  Connection db(alias, tableContext(alias, table));
  const Schema s = schemaOf(db, alias, table);
  if (enabled(db, s)) return false;
  // The setup script needs this column to pair old with new rows in an update and to order the
  // cards.
  if (s.pk.isEmpty())
    db.refuse(QStringLiteral("table %1 has no primary key of one column; its cards cannot be served").arg(s.table));
  db.write(setupSql(s));  // one simple query: one transaction
  return true;
}

// Removes the side tables with the stored vCards, hrefs and epoch; the phonebook rows stay. A
// later enabling draws a new epoch, so tokens from before are refused.
bool disableCards(const Alias& alias, const QString& table) {
  Connection db(alias, tableContext(alias, table));
  const Schema s = schemaOf(db, alias, table);
  if (!enabled(db, s)) return false;
  QString sql;
  for (const char* trigger : {"insert", "update", "delete", "truncate"})
    sql += QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2; ")
               .arg(quoteIdentifier(s.prefix + QLatin1String(trigger)), s.t);
  // The trigger function can be dropped once no trigger uses it, hence after the triggers; the row
  // policies go with their tables.
  sql += QStringLiteral("DROP FUNCTION IF EXISTS %1(); DROP TABLE %2, %3, %4; DROP FUNCTION IF EXISTS %5(text, text);")
             .arg(s.change, s.c, s.g, s.s, s.key);
  db.write(sql);
  return true;
}

// Forgets hrefs that ended at least `days` days ago and returns how many there were.
qint64 purgeCards(const Alias& alias, const QString& table, int days) {
  Connection db(alias, tableContext(alias, table));
  const Schema s = schemaOf(db, alias, table);
  if (!enabled(db, s)) db.refuse(QStringLiteral("the table is not prepared for serving cards"));
  // Tokens must have seen every end forgotten: their oldest transaction
  // comes after the newest of them.
  const QString old = QStringLiteral("at <= now() - make_interval(days => %1)").arg(days);
  // If the ends forgotten carry the transactions 90 and 120, `oldest` becomes 121, and a token
  // whose xmin is 120 or less is refused from then on. With nothing to forget, max() is NULL and
  // `oldest` keeps its value; greatest() keeps it from moving back. Deleting and raising happen in
  // one statement, so no reader sees ends missing under the old limit.
  const Result done = db.write(QStringLiteral("WITH f AS (DELETE FROM %1 WHERE %2 RETURNING xid), "
                                              "m AS (SELECT count(*) n, max(xid::text::bigint) x FROM f) "
                                              "UPDATE %3 SET oldest = greatest(oldest, "
                                              "coalesce((SELECT (x + 1)::text::xid8 FROM m), oldest)) "
                                              "RETURNING (SELECT n FROM m)")
                                   .arg(s.g, old, s.s));
  return done.rows() == 1 ? done.text(0, 0).toLongLong() : 0;
}

std::unique_ptr<CardStore> openCards(const Alias& alias, const QString& table, const Login& login) {
  return std::make_unique<PostgresCardStore>(alias, table, login);
}

}  // namespace dbengine::postgres
