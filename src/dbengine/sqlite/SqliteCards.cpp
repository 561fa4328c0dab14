/*
 * Serves a table's rows as address cards, one card for all rows with the same key, which is the
 * trimmed name or, for a row without one, its phone. Triggers on the table keep a cards table, a
 * table of ended cards and a one-row state in step with each row inserted, updated or deleted,
 * also by other programs. The state's counter and random epoch make up the sync tokens and the
 * card versions. The store reads inside one read transaction per call. To write, it changes the
 * table's own rows, lets the triggers count them into cards, and then adds the client's href, UID
 * and card text to the card.
 */
#include "dbengine/sqlite/SqliteCards.h"

#include "dbengine/Error.h"
#include "dbengine/sql/SqlText.h"
#include "dbengine/sqlite/Connection.h"
#include "dbengine/sqlite/SqliteTable.h"

#include <QFileInfo>

namespace dbengine::sqlite {

namespace {

using sql::quoteIdentifier;

// The names of what `dav enable` adds to a table, and its fields.
struct Schema {
  QString table;             // as the database spells it
  QString t, c, g, s, n, p;  // quoted: table, cards, gone, state, name field, number field
  QString prefix;            // of the triggers' names, unquoted
  int nameWidth = 0;
  int phoneWidth = 0;
  // False for a WITHOUT ROWID table, whose rows cannot be addressed by rowid; enableCards()
  // refuses such a table.
  bool rowIds = true;
};

// The text of `e` trimmed as phonebook::Trim trims, and a row's card key.
// The characters go into the literal as they are: SQL takes any there but
// NUL and the quote, and the set is not built again for every row.
QString trimmedSql(const QString& e) {
  // Both texts go in by a single arg() call, so a percent sign in a field's name is not taken for
  // the next placeholder.
  QString blanks;
  for (int code = 1; code <= 32; ++code) blanks += QChar(code);
  return QStringLiteral("trim(CAST(coalesce(%1, '') AS TEXT), '%2')").arg(e, blanks);
}

// A row named ' Ann ' has the key 'Ann'; one with no name and the phone 123 has char(1) followed
// by 123. As trimming takes code 1 off a name, no name can yield the key of a nameless row.
// rowsOfKey() compares these keys with what cardKey() returns, so the two have to agree.
QString keySql(const QString& row, const Schema& s) {
  const QString name = trimmedSql(row + s.n);
  return QStringLiteral("(CASE WHEN %1 = '' THEN char(1) || %2 ELSE %1 END)").arg(name, trimmedSql(row + s.p));
}

// 1 when the row's name is not stored trimmed: its card's rows are then
// found by a scan, not by the index on the name.
QString untrimmedSql(const QString& row, const Schema& s) {
  // Yields 0 or 1, which the triggers sum per card. A NULL name counts as 1, since a search for an
  // equal name never finds NULL.
  return QStringLiteral("(%1 IS NULL OR CAST(%1 AS TEXT) <> %2)").arg(row + s.n, trimmedSql(row + s.n));
}

Schema schemaOf(Connection& connection, const QString& table) {
  // The table is looked up first and every other name is built from the spelling found, so a
  // different spelling in the call leads to the same card tables.
  const std::optional<QString> found = connection.tableNamed(table);
  if (!found) connection.refuse(QStringLiteral("no table '%1'").arg(table));
  Schema s;
  s.table = *found;
  s.t = quoteIdentifier(s.table);
  s.c = quoteIdentifier(QStringLiteral("dav_%1_cards").arg(s.table));
  s.g = quoteIdentifier(QStringLiteral("dav_%1_gone").arg(s.table));
  s.s = quoteIdentifier(QStringLiteral("dav_%1_state").arg(s.table));
  s.prefix = QStringLiteral("dav_%1_").arg(s.table);
  Statement columns = connection.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(s.t));
  while (columns.step(QStringLiteral("cannot read the table's columns"))) {
    const QString name = columns.columnText(1).toString();
    const int width = declaredWidth(columns.columnText(2).toString());
    if (name.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) {
      s.n = quoteIdentifier(name);
      s.nameWidth = width;
    } else if (name.compare(QLatin1String("tel"), Qt::CaseInsensitive) == 0) {
      s.p = quoteIdentifier(name);
      s.phoneWidth = width;
    }
  }
  if (s.n.isEmpty() || s.p.isEmpty())
    connection.refuse(QStringLiteral("table '%1' has no fields NAME and TEL").arg(s.table));
  Statement listing = connection.prepare(QStringLiteral("PRAGMA main.table_list(%1)").arg(s.t));
  if (listing.step(QStringLiteral("cannot read the database's schema"))) s.rowIds = listing.columnInt(4) == 0;
  return s;
}

// The cards table alone stands for the whole set, since the set is created in one transaction and
// dropped in one.
bool enabled(Connection& connection, const Schema& s) {
  return connection.tableNamed(QStringLiteral("dav_%1_cards").arg(s.table)).has_value();
}

// Seconds since 1970. strftime returns text, so the cast makes it a number; purgeCards() subtracts
// days from it in seconds.
constexpr const char* kNow = "CAST(strftime('%s', 'now') AS INTEGER)";

// The statements of `dav enable`, with {T}, {C}, ... in place of the names.
QString setupSql(const Schema& s) {
  // The keys and flags of the row before and after a change, as SQL. They use only SQLite's
  // built-in functions, so the triggers also work when another program writes the table.
  const QString ko = keySql(QStringLiteral("old."), s);
  const QString kn = keySql(QStringLiteral("new."), s);
  const QString uo = untrimmedSql(QStringLiteral("old."), s);
  const QString un = untrimmedSql(QStringLiteral("new."), s);
  const QString seq = QStringLiteral("(SELECT seq FROM %1)").arg(s.s);
  const QString moving = QStringLiteral("(SELECT moving FROM %1)").arg(s.s);
  const QString hrefOf = QStringLiteral("coalesce(href, 'c' || id || '.vcf')");
  // A card left without rows is gone.
  const auto dropEmpty = [&](const QString& key) {
    // The ended card is recorded before it is deleted, as its href is read from its row. REPLACE
    // serves an href that ended before. For a card that still has rows, neither statement does
    // anything.
    return QStringLiteral(
               "INSERT OR REPLACE INTO %1 (href, seq, at) SELECT %2, %3, %4 FROM %5 WHERE key = %6 AND rows <= 0; "
               "DELETE FROM %5 WHERE key = %6 AND rows <= 0; ")
        .arg(s.g, hrefOf, seq, QLatin1String(kNow), s.c, key);
  };
  // A row joins the card of its key, which it makes when there is none.
  const auto join = [&](const QString& key, const QString& untrimmed, const QString& when) {
    // The WHERE is needed even where the condition is just 1: without it SQLite's parser takes the
    // ON after a SELECT for a join's. On a conflict, `rows` is the stored count and `excluded` the
    // row that was to be inserted.
    return QStringLiteral(
               "INSERT INTO %1 (key, rows, untrimmed, seq) SELECT %2, 1, %3, %4 WHERE %5 "
               "ON CONFLICT (key) DO UPDATE SET rows = rows + 1, untrimmed = untrimmed + excluded.untrimmed, "
               "seq = excluded.seq; ")
        .arg(s.c, key, untrimmed, seq, when);
  };
  // The counter rises first, so the later statements of the same trigger stamp their cards with
  // the new number. Triggers run per row: a statement that deletes three rows raises it by three.
  const QString t = QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 BEGIN UPDATE %4 SET seq = seq + 1; ");
  // The CHECK holds the state to one row, which lets the subselects on it go without a WHERE.
  // AUTOINCREMENT never gives an id twice, so the href built from an ended card's id cannot come
  // to mean another card. The columns moving, mrows and muntrimmed are scratch space for the
  // update trigger.
  QString sql = QStringLiteral(
                    "CREATE TABLE %1 (one INTEGER PRIMARY KEY CHECK (one = 1), seq INTEGER NOT NULL, "
                    "epoch TEXT NOT NULL, oldest INTEGER NOT NULL, moving INTEGER, mrows INTEGER, muntrimmed INTEGER); "
                    "INSERT INTO %1 (one, seq, epoch, oldest) VALUES (1, 1, lower(hex(randomblob(8))), 0); "
                    "CREATE TABLE %2 (id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL UNIQUE, "
                    "rows INTEGER NOT NULL, untrimmed INTEGER NOT NULL, seq INTEGER NOT NULL, "
                    "href TEXT, uid TEXT, vcard BLOB, written BLOB); "
                    "CREATE INDEX %3 ON %2 (seq); "
                    // Only clients' cards have an href and a UID of their own:
                    // the cards of the table's own add nothing to these indexes.
                    "CREATE UNIQUE INDEX %6 ON %2 (href) WHERE href IS NOT NULL; "
                    "CREATE UNIQUE INDEX %7 ON %2 (uid) WHERE uid IS NOT NULL; "
                    "CREATE TABLE %4 (href TEXT PRIMARY KEY, seq INTEGER NOT NULL, at INTEGER NOT NULL); "
                    "CREATE INDEX %5 ON %4 (seq); ")
                    .arg(s.s, s.c, quoteIdentifier(s.prefix + QStringLiteral("cards_seq")), s.g,
                         quoteIdentifier(s.prefix + QStringLiteral("gone_seq")),
                         quoteIdentifier(s.prefix + QStringLiteral("cards_href")),
                         quoteIdentifier(s.prefix + QStringLiteral("cards_uid")));
  // The rows there are, in cards numbered in the order of their first rows.
  sql += QStringLiteral(
             "INSERT INTO %1 (key, rows, untrimmed, seq) SELECT %2, count(*), sum(%3), 1 FROM %4 GROUP BY 1 "
             "ORDER BY min(%5); ")
             .arg(s.c, keySql(QString(), s), untrimmedSql(QString(), s), s.t,
                  s.rowIds ? QStringLiteral("rowid") : QStringLiteral("1"));
  // A new row only has to join its card, so the condition is 1.
  sql += t.arg(quoteIdentifier(s.prefix + QStringLiteral("insert")), QStringLiteral("INSERT"), s.t, s.s) +
         join(kn, un, QStringLiteral("1")) + QStringLiteral("END; ");
  // Of a card with two rows, the first delete leaves rows at 1 and stamps the card as changed; the
  // second brings it to 0, and dropEmpty then moves it to the ended cards.
  sql += t.arg(quoteIdentifier(s.prefix + QStringLiteral("delete")), QStringLiteral("DELETE"), s.t, s.s) +
         QStringLiteral("UPDATE %1 SET rows = rows - 1, untrimmed = untrimmed - %2, seq = %3 WHERE key = %4; ")
             .arg(s.c, uo, seq, ko) +
         dropEmpty(ko) + QStringLiteral("END; ");
  // An update: whether it takes a client's card along to a new name is
  // decided first and kept in the state row, since each later step changes
  // what the test would read.
  sql += QStringLiteral(
             "CREATE TRIGGER %1 AFTER UPDATE ON %2 BEGIN "
             "UPDATE %3 SET seq = seq + 1, "
             "moving = (%4 <> %5 AND coalesce((SELECT rows = 1 AND vcard IS NOT NULL FROM %6 WHERE key = %4), 0) "
             "AND coalesce((SELECT vcard IS NULL FROM %6 WHERE key = %5), 1)), "
             "mrows = coalesce((SELECT rows FROM %6 WHERE key = %5), 0), "
             "muntrimmed = coalesce((SELECT untrimmed FROM %6 WHERE key = %5), 0); ")
             .arg(quoteIdentifier(s.prefix + QStringLiteral("update")), s.t, s.s, ko, kn, s.c);
  // The key stays the same, as when only the phone of a named row changes or ' Ann' becomes 'Ann'.
  // The card keeps its rows, and the untrimmed count goes down by the old flag and up by the new
  // one: here from 1 to 0.
  sql += QStringLiteral("UPDATE %1 SET seq = %2, untrimmed = untrimmed - %3 + %4 WHERE key = %5 AND %5 = %6; ")
             .arg(s.c, seq, uo, un, kn, ko);
  // The client's card moves to the new key and absorbs the card there, which has no client text.
  // That card must go first, because keys are unique. Say Ann's client card has one row, Bob's
  // card has two, and Ann's row is renamed Bob: mrows is 2, Bob's old card is recorded as ended,
  // and the moved card has 1 + 2 = 3 rows.
  sql += QStringLiteral(
             "INSERT OR REPLACE INTO %1 (href, seq, at) SELECT %2, %3, %4 FROM %5 WHERE key = %6 AND %7; "
             "DELETE FROM %5 WHERE key = %6 AND %7; "
             "UPDATE %5 SET key = %6, rows = 1 + (SELECT mrows FROM %8), "
             "untrimmed = %9 + (SELECT muntrimmed FROM %8), seq = %3 WHERE key = %10 AND %7; ")
             .arg(s.g, hrefOf, seq, QLatin1String(kNow), s.c, kn, moving, s.s, un, ko);
  // The key changes but the card stays behind: it loses this row, and the join below counts the
  // row into the card of the new key.
  sql += QStringLiteral(
             "UPDATE %1 SET rows = rows - 1, untrimmed = untrimmed - %2, seq = %3 "
             "WHERE key = %4 AND %4 <> %5 AND NOT %6; ")
             .arg(s.c, uo, seq, ko, kn, moving);
  // After a move no card has the old key any more, so this finds nothing; otherwise it ends a card
  // that lost its last row.
  sql += dropEmpty(ko);
  sql += join(kn, un, QStringLiteral("%1 <> %2 AND NOT %3").arg(ko, kn, moving)) + QStringLiteral("END; ");
  return sql;
}

// BEGIN, and COMMIT when the read is done: every statement in between reads
// the same state of the file.
class ReadTransaction {
 public:
  // A plain BEGIN takes no lock yet; the state is fixed by the first statement that reads. SQLite
  // does not nest transactions, so a visitor called during a read must not call a method of the
  // same store that begins another.
  explicit ReadTransaction(Connection& connection) : connection_(connection) {
    connection_.exec(QStringLiteral("BEGIN"), QStringLiteral("cannot begin a read"));
  }
  // Runs on early returns and when a visitor throws as well. Statements declared after this object
  // are destroyed before it, and thus before the COMMIT. An error is dropped because a destructor
  // must not throw.
  ~ReadTransaction() {
    try {
      connection_.exec(QStringLiteral("COMMIT"), QStringLiteral("cannot end a read"));
    } catch (const EngineError&) {
    }
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Connection& connection_;
};

class SqliteCardStore final : public CardStore {
 public:
  SqliteCardStore(const QString& path, const QString& table, const QString& context)
      : connection_(path, Connection::Mode::OpenExisting, context) {
    // Names and widths are read once, when the store opens; the epoch is read again by each call
    // that needs it.
    s_ = schemaOf(connection_, table);
    if (!enabled(connection_, s_))
      connection_.refuse(QStringLiteral("the table is not prepared for serving cards; run 'dbadmin dav enable'"));
    readEpoch();
    // refAt() and cardFrom() read these columns by position, so their order here must match the
    // numbers there.
    cardColumns_ = QStringLiteral("id, href, seq, key, untrimmed, uid, vcard, written");
  }

  bool recordsChanges() const override { return true; }
  CardRights rights() override {
    // Worked out at each call, so a change of the file's permissions shows. Both the connection
    // and the file have to allow writing.
    const bool write = !connection_.readOnly() && QFileInfo(connection_.fileName()).isWritable();
    return {true, write, write, write};
  }
  int nameWidth() const override { return s_.nameWidth; }
  int phoneWidth() const override { return s_.phoneWidth; }

  QByteArray syncToken() override {
    ReadTransaction read(connection_);
    readEpoch();
    return token();
  }

  void listCards(const RefVisitor& visit, QByteArray* token) override {
    ReadTransaction read(connection_);
    readEpoch();
    // Taken in the same read as the list, so no change can fall between the two: what is not in
    // the list is reported by changesSince() for this token.
    if (token) *token = this->token();
    Statement cards = connection_.prepare(QStringLiteral("SELECT id, href, seq FROM %1 ORDER BY id").arg(s_.c));
    while (cards.step(QStringLiteral("cannot list the cards")))
      if (!visit(refAt(cards))) break;
  }

  // Returns false for a token it cannot answer from: one that is malformed, of another epoch,
  // ahead of the counter, or older than the oldest deletions still known.
  bool changesSince(const QByteArray& token, const RefVisitor& changed, const HrefVisitor& gone,
                    QByteArray* newToken) override {
    ReadTransaction read(connection_);
    readEpoch();
    // A token is the epoch, a dash and the counter: 'ab12-7' splits at index 4 into the epoch
    // 'ab12' and the number 7.
    const qsizetype dash = token.lastIndexOf('-');
    if (dash <= 0 || token.left(dash) != epoch_) return false;
    bool ok = false;
    const qint64 since = token.mid(dash + 1).toLongLong(&ok);
    if (!ok || since < 0) return false;
    Statement state = connection_.prepare(QStringLiteral("SELECT seq, oldest FROM %1").arg(s_.s));
    state.step(QStringLiteral("cannot read the cards' state"));
    // A token equal to `oldest` still works, because the deletions forgotten have numbers up to
    // `oldest` and only later ones are needed. With the counter at 10 and `oldest` at 5, the
    // numbers 5 to 10 are accepted.
    if (since > state.columnInt(0) || since < state.columnInt(1)) return false;
    if (newToken) *newToken = epoch_ + '-' + QByteArray::number(state.columnInt(0));
    Statement cards =
        connection_.prepare(QStringLiteral("SELECT id, href, seq FROM %1 WHERE seq > ?1 ORDER BY seq").arg(s_.c));
    cards.bindInt(1, since);
    while (cards.step(QStringLiteral("cannot list the changed cards")))
      if (!changed(refAt(cards))) return true;
    Statement ended = connection_.prepare(QStringLiteral("SELECT href FROM %1 WHERE seq > ?1").arg(s_.g));
    ended.bindInt(1, since);
    while (ended.step(QStringLiteral("cannot list the deleted cards")))
      if (!gone(ended.columnBytes(0).toByteArray())) break;
    return true;
  }

  void readCards(const QList<QByteArray>& hrefs, const CardVisitor& visit) override {
    ReadTransaction read(connection_);
    readEpoch();
    for (const QByteArray& href : hrefs) {
      std::optional<StoredCard> card = cardAt(href);
      // An href without a card is passed over without a word to the visitor; the others come in
      // the order asked for.
      if (card && !visit(*card)) break;
    }
  }

  void readAllCards(const CardVisitor& visit) override {
    ReadTransaction read(connection_);
    readEpoch();
    // This statement stays open while cardFrom() runs another query per card for its rows; the
    // shared read transaction keeps the two consistent.
    Statement cards = connection_.prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(cardColumns_, s_.c));
    while (cards.step(QStringLiteral("cannot read the cards")))
      if (!visit(cardFrom(cards))) break;
  }

  CardWriteResult putCard(const QByteArray& href, const CardCondition& condition, const CardWrite& card) override {
    // The tests below and the writes share one transaction, so no other writer can change the card
    // between them. Each return before commit() leaves the transaction to roll back.
    WriteTransaction write(connection_);
    readEpoch();
    std::optional<StoredCard> existing = cardAt(href);
    CardWriteResult result;
    if (!conditionHolds(existing, condition, result)) return result;
    // An href of the table's own form belongs to the card with that id. A client that could create
    // one might take the href of a card the triggers add later.
    if (!existing && ownCardId(href)) return {CardWriteResult::Outcome::ReservedHref, {}, {}};
    const QString key = cardKey(card.name, card.phones.value(0));
    // Another card already has this key. It is not merged; its href goes back to the caller. The
    // card being replaced may of course keep its own key.
    if (const std::optional<std::pair<qint64, QByteArray>> holder = cardOfKey(key);
        holder && (!existing || holder->first != existing->ref.id))
      return {CardWriteResult::Outcome::NameTaken, {}, holder->second};
    if (!card.uid.isEmpty()) {
      Statement uid = connection_.prepare(
          QStringLiteral("SELECT coalesce(href, 'c' || id || '.vcf') FROM %1 WHERE uid = ?1 AND id <> ?2").arg(s_.c));
      uid.bindUtf8(1, card.uid);
      // Ids start at 1, so -1 leaves no card out when the card is new.
      uid.bindInt(2, existing ? existing->ref.id : -1);
      if (uid.step(QStringLiteral("cannot look up the UID")))
        return {CardWriteResult::Outcome::UidTaken, {}, uid.columnBytes(0).toByteArray()};
    }
    QList<CardRow> rows;
    if (existing) {
      // The old key and the rows have to be read before the card is renamed, since the rename
      // overwrites the key and sets to 0 the untrimmed count by which rowsOf() chooses its query.
      const QString oldKey = keyOf(existing->ref.id);
      rows = rowsOf(oldKey, existing->ref.id);
      if (key != oldKey) {
        // The card takes its new name before its rows do, so that the rows'
        // triggers count them into it (from none) rather than into a new card.
        Statement rekey = connection_.prepare(
            QStringLiteral("UPDATE %1 SET key = ?1, rows = 0, untrimmed = 0 WHERE id = ?2").arg(s_.c));
        // When two rows are then updated from Ann to Bob, their trigger finds no card Ann, so
        // nothing moves, and each row joins Bob: rows goes from 0 to 1 to 2.
        rekey.bindText(1, key);
        rekey.bindInt(2, existing->ref.id);
        rekey.run(QStringLiteral("cannot rename the card"));
      }
    }
    applyRows(planCardRows(rows, card));
    // Looked up by key because the triggers make the card of a new key, and its id is not known
    // here before.
    const std::optional<std::pair<qint64, QByteArray>> stored = cardOfKey(key);
    if (!stored) connection_.refuse(QStringLiteral("the card's rows were not recorded; run 'dbadmin dav enable'"));
    // A client may change only its card's text and leave the rows as they are, in which case no
    // trigger has counted anything. Without this the card would keep its old version.
    bump();
    Statement keep = connection_.prepare(QStringLiteral("UPDATE %1 SET href = ?1, uid = ?2, vcard = ?3, written = ?4, "
                                                        "seq = (SELECT seq FROM %2) WHERE id = ?5")
                                             .arg(s_.c, s_.s));
    // The card's own href is stored as NULL, the form in which cardAt() looks for it. An href that
    // is not of that form gives an empty optional, which equals no id.
    if (ownCardId(href) == stored->first)
      keep.bindText(1, QVariant());
    else
      keep.bindUtf8(1, href);
    // The unique index on uid leaves out NULLs only; two cards with an empty text as UID would
    // collide.
    if (card.uid.isEmpty())
      keep.bindText(2, QVariant());
    else
      keep.bindUtf8(2, card.uid);
    keep.bindBlob(3, card.vcard);
    keep.bindBlob(4, card.written);
    keep.bindInt(5, stored->first);
    keep.run(QStringLiteral("cannot store the card"));
    // The href may be that of a card that ended earlier, or that the triggers ended just now. Left
    // there, changesSince() would report it both as changed and as gone.
    Statement back = connection_.prepare(QStringLiteral("DELETE FROM %1 WHERE href = ?1").arg(s_.g));
    back.bindUtf8(1, href);
    back.run(QStringLiteral("cannot store the card"));
    result.outcome = existing ? CardWriteResult::Outcome::Updated : CardWriteResult::Outcome::Created;
    // Read after the update above, so that the caller gets the new version.
    result.ref = refOf(stored->first);
    write.commit();
    return result;
  }

  CardWriteResult deleteCard(const QByteArray& href, const CardCondition& condition) override {
    WriteTransaction write(connection_);
    readEpoch();
    std::optional<StoredCard> existing = cardAt(href);
    CardWriteResult result;
    // Tested before existence: a delete with ifMatch on a missing card ends as ConditionFailed,
    // one without conditions as NotFound.
    if (!conditionHolds(existing, condition, result)) return result;
    if (!existing) return {CardWriteResult::Outcome::NotFound, {}, {}};
    CardRowPlan plan;
    // Only the table's rows are deleted here; with the last of them the delete trigger records the
    // card as ended and removes it.
    for (const CardRow& row : rowsOf(keyOf(existing->ref.id), existing->ref.id)) plan.deletes.append(row.id);
    applyRows(plan);
    // A card whose rows vanished meanwhile in a way the triggers missed
    // (none such is known) would stay: it goes here all the same.
    Statement rest = connection_.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?1").arg(s_.c));
    rest.bindInt(1, existing->ref.id);
    rest.run(QStringLiteral("cannot delete the card"));
    write.commit();
    return {CardWriteResult::Outcome::Deleted, {}, {}};
  }

 private:
  // The epoch as the table has it now: `dav disable` and `enable` make a
  // new one while this store stays open.
  void readEpoch() {
    Statement state = connection_.prepare(QStringLiteral("SELECT epoch FROM %1").arg(s_.s));
    if (!state.step(QStringLiteral("cannot read the cards' state")))
      connection_.refuse(QStringLiteral("the cards' state is missing; run 'dbadmin dav disable' and 'enable' again"));
    epoch_ = state.columnText(0).toString().toLatin1();
  }

  QByteArray token() {
    Statement state = connection_.prepare(QStringLiteral("SELECT seq FROM %1").arg(s_.s));
    state.step(QStringLiteral("cannot read the cards' state"));
    return epoch_ + '-' + QByteArray::number(state.columnInt(0));
  }

  // The counter starts at 1 again when the cards are enabled anew, so the epoch is part of the
  // version: otherwise an old version could match a different state of a card.
  QByteArray version(qint64 seq) const { return QByteArray::number(seq) + '-' + epoch_; }

  // Expects id, href and seq as the first three columns. An empty href means that the card goes by
  // the one made from its id.
  CardRef refAt(const Statement& row) const {
    const qint64 id = row.columnInt(0);
    const QByteArrayView href = row.columnBytes(1);
    return {id, href.isEmpty() ? ownCardHref(id) : href.toByteArray(), version(row.columnInt(2))};
  }

  CardRef refOf(qint64 id) {
    Statement card = connection_.prepare(QStringLiteral("SELECT id, href, seq FROM %1 WHERE id = ?1").arg(s_.c));
    card.bindInt(1, id);
    card.step(QStringLiteral("cannot read the card"));
    return refAt(card);
  }

  QString keyOf(qint64 id) {
    Statement card = connection_.prepare(QStringLiteral("SELECT key FROM %1 WHERE id = ?1").arg(s_.c));
    card.bindInt(1, id);
    card.step(QStringLiteral("cannot read the card"));
    return card.columnText(0).toString();
  }

  std::optional<std::pair<qint64, QByteArray>> cardOfKey(const QString& key) {
    Statement card = connection_.prepare(
        QStringLiteral("SELECT id, coalesce(href, 'c' || id || '.vcf') FROM %1 WHERE key = ?1").arg(s_.c));
    card.bindText(1, key);
    if (!card.step(QStringLiteral("cannot look up the card"))) return std::nullopt;
    return std::pair{card.columnInt(0), card.columnBytes(1).toByteArray()};
  }

  // A card's rows in natural order: by the index on the name, unless some
  // of them hold an untrimmed name or none.
  QList<CardRow> rowsOf(const QString& key, qint64 id) {
    Statement untrimmed = connection_.prepare(QStringLiteral("SELECT untrimmed FROM %1 WHERE id = ?1").arg(s_.c));
    untrimmed.bindInt(1, id);
    // A single untrimmed name is enough to scan for the whole card, since the index would find its
    // other rows but not that one.
    const bool scan = untrimmed.step(QStringLiteral("cannot read the card")) && untrimmed.columnInt(0) > 0;
    return rowsOfKey(key, scan);
  }

  QList<CardRow> rowsOfKey(const QString& key, bool scan) {
    const QString rowId = s_.rowIds ? QStringLiteral("rowid") : QStringLiteral("NULL");
    const QString order = s_.rowIds ? QStringLiteral(" ORDER BY rowid") : QString();
    Statement rows =
        scan ? connection_.prepare(QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %5 = ?1%6")
                                       .arg(rowId, s_.n, s_.p, s_.t, keySql(QString(), s_), order))
             : connection_.prepare(
                   QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %2 = ?1%5").arg(rowId, s_.n, s_.p, s_.t, order));
    // The scan compares whole keys. The index query compares names, and a nameless card's key is
    // no name, so it asks for rows with an empty name, whatever their phone.
    rows.bindText(1, scan || !key.startsWith(QChar(1)) ? key : QString(QLatin1String("")));
    QList<CardRow> list;
    while (rows.step(QStringLiteral("cannot read the card's rows"))) {
      CardRow row{rows.columnValue(0), rows.columnText(1).toString(), rows.columnText(2).toString()};
      // Narrows what the query found: of the nameless rows only those with this card's phone stay.
      // It also drops names that are equal only under the column's collation, such as 'ann' for
      // 'Ann' with NOCASE.
      if (cardKey(row.name, row.phone) == key) list.append(row);
    }
    return list;
  }

  StoredCard cardFrom(const Statement& row) {
    StoredCard card;
    card.ref = refAt(row);
    const QString key = row.columnText(3).toString();
    // The name comes from the key and so is trimmed, however the rows spell it. The phones are
    // read from the rows as they are now, while vcard and written are as last stored by putCard().
    card.name = key.startsWith(QChar(1)) ? QString() : key;
    card.uid = row.columnBytes(5).toByteArray();
    card.vcard = row.columnBytes(6).toByteArray();
    card.written = row.columnBytes(7).toByteArray();
    for (const CardRow& r : rowsOfKey(key, row.columnInt(4) > 0)) addCardRow(card, r.phone);
    return card;
  }

  std::optional<StoredCard> cardAt(const QByteArray& href) {
    const std::optional<qint64> id = ownCardId(href);
    Statement card = connection_.prepare(
        id ? QStringLiteral("SELECT %1 FROM %2 WHERE id = ?1 AND href IS NULL").arg(cardColumns_, s_.c)
           : QStringLiteral("SELECT %1 FROM %2 WHERE href = ?1").arg(cardColumns_, s_.c));
    if (id)
      card.bindInt(1, *id);
    else
      card.bindUtf8(1, href);
    if (!card.step(QStringLiteral("cannot read the card"))) return std::nullopt;
    return cardFrom(card);
  }

  bool conditionHolds(const std::optional<StoredCard>& existing, const CardCondition& condition,
                      CardWriteResult& result) const {
    // Set in advance for both failures. When this returns true the outcome still says
    // ConditionFailed, so the caller must set its own.
    result.outcome = CardWriteResult::Outcome::ConditionFailed;
    if (condition.ifNoneMatch && existing) return false;
    if (condition.ifMatch && (!existing || existing->ref.version != *condition.ifMatch)) return false;
    return true;
  }

  void bump() {
    connection_.prepare(QStringLiteral("UPDATE %1 SET seq = seq + 1").arg(s_.s))
        .run(QStringLiteral("cannot count the change"));
  }

  // Writes to the user's table alone; each statement fires the triggers, which bring the cards up
  // to date. Rows are addressed by rowid, which enableCards() made sure the table has.
  void applyRows(const CardRowPlan& plan) {
    const QString what = QStringLiteral("cannot write the card's rows");
    for (const QVariant& id : plan.deletes) {
      Statement del = connection_.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?1").arg(s_.t));
      del.bindInt(1, id.toLongLong());
      del.run(what);
    }
    for (const CardRow& row : plan.updates) {
      Statement update =
          connection_.prepare(QStringLiteral("UPDATE %1 SET %2 = ?1, %3 = ?2 WHERE rowid = ?3").arg(s_.t, s_.n, s_.p));
      update.bindText(1, row.name);
      update.bindText(2, row.phone);
      update.bindInt(3, row.id.toLongLong());
      update.run(what);
    }
    for (const CardRow& row : plan.inserts) {
      Statement insert =
          connection_.prepare(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?1, ?2)").arg(s_.t, s_.n, s_.p));
      insert.bindText(1, row.name);
      insert.bindText(2, row.phone);
      insert.run(what);
    }
  }

  Connection connection_;
  Schema s_;
  // version() and token() build on this, so each public method that returns a reference or a token
  // calls readEpoch() first, inside its transaction.
  QByteArray epoch_;
  QString cardColumns_;
};

}  // namespace

bool enableCards(Connection& connection, const QString& table) {
  WriteTransaction write(connection);
  const Schema s = schemaOf(connection, table);
  // Already enabled is no error: false tells the caller that nothing was changed.
  if (enabled(connection, s)) return false;
  if (!s.rowIds)
    connection.refuse(
        QStringLiteral("table '%1' has no row ids (WITHOUT ROWID); its cards cannot be served").arg(s.table));
  // SQLite's schema changes are part of the transaction, so if one statement fails, none of the
  // tables or triggers remain.
  connection.execScript(setupSql(s), QStringLiteral("cannot add the card tables"));
  write.commit();
  return true;
}

bool disableCards(Connection& connection, const QString& table) {
  WriteTransaction write(connection);
  const Schema s = schemaOf(connection, table);
  if (!enabled(connection, s)) return false;
  QString sql;
  // The triggers belong to the user's table and would outlive the card tables. Each later write to
  // the table would then fail on the missing state table.
  for (const char* trigger : {"insert", "update", "delete"})
    sql += QStringLiteral("DROP TRIGGER IF EXISTS %1; ").arg(quoteIdentifier(s.prefix + QLatin1String(trigger)));
  // The indexes go with their tables. The user's rows stay, but the clients' card texts, hrefs and
  // UIDs are lost.
  sql += QStringLiteral("DROP TABLE %1; DROP TABLE %2; DROP TABLE %3;").arg(s.c, s.g, s.s);
  connection.execScript(sql, QStringLiteral("cannot remove the card tables"));
  write.commit();
  return true;
}

qint64 purgeCards(Connection& connection, const QString& table, int days) {
  WriteTransaction write(connection);
  const Schema s = schemaOf(connection, table);
  if (!enabled(connection, s)) connection.refuse(QStringLiteral("the table is not prepared for serving cards"));
  const QString old = QStringLiteral("at <= %1 - ?1").arg(QLatin1String(kNow));
  // Tokens must be newer than every change forgotten.
  Statement oldest = connection.prepare(
      QStringLiteral("UPDATE %1 SET oldest = max(oldest, coalesce((SELECT max(seq) FROM %2 WHERE %3), 0))")
          .arg(s.s, s.g, old));
  oldest.bindInt(1, qint64(days) * 86400);
  oldest.run(QStringLiteral("cannot forget deleted cards"));
  Statement forget = connection.prepare(QStringLiteral("DELETE FROM %1 WHERE %2").arg(s.g, old));
  forget.bindInt(1, qint64(days) * 86400);
  forget.run(QStringLiteral("cannot forget deleted cards"));
  // Read before the commit, while the DELETE is still the last statement that changed rows.
  const qint64 forgotten = connection.changes();
  write.commit();
  return forgotten;
}

std::unique_ptr<CardStore> openCards(const QString& path, const QString& table, const QString& context) {
  return std::make_unique<SqliteCardStore>(path, table, context);
}

}  // namespace dbengine::sqlite
