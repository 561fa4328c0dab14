// The find of an SQLite table: an FTS5 trigram index beside the table, kept
// current by triggers, or a scan of the table.
//
// The index is two contentless FTS5 tables of the trigram tokenizer with
// detail=none (the rowids that hold each trigram, nothing more: the
// smallest of its forms), one over the names with "ё" made "е" and one over
// the numbers' digits; FTS5 folds letter case itself. Both are keyed by the
// table's rowid. A query asks for the two rarest trigrams of each word (the
// counts of every trigram, taken when the index is made, stand in a table
// of their own), and each rowid found is read from the table and checked,
// so an index that lags behind costs speed at worst, never a wrong row.
//
// The triggers are plain SQL that any program's SQLite runs, so an older
// program writing the table keeps the index current without knowing it. A
// number's digits are taken in SQL with a table of character positions,
// since SQLite has no function to drop characters of a class. Contentless
// FTS5 tables forget a row only when told its indexed values again; the
// delete triggers give them the row's old values, computed as its insert
// computed them.
#include "dbengine/Error.h"
#include "dbengine/FindGrams.h"
#include "dbengine/sql/SqlText.h"
#include "dbengine/sqlite/SqliteTable.h"

#include <sqlite3.h>
#include <QSet>
#include <algorithm>
#include <vector>

namespace dbengine::sqlite {

using sql::quoteIdentifier;

namespace {

// Positions of the characters of a number that the digits trigger reads:
// the characters of a longer number after this many are left out of the
// index (they still count where a row is checked).
constexpr int kPlaces = 1000;
// Trigrams of a word the query asks the index for; the rest are checked
// in the row. Two of the rarest found as few candidates as all of them, in
// a tenth of the time.
constexpr int kNameGrams = 2;
constexpr int kNumberGrams = 3;
constexpr int kGramsOfName = 0;
constexpr int kGramsOfNumber = 1;

// The objects of a table's find index, named after the table.
struct IndexNames {
  explicit IndexNames(const QString& table)
      : names(table + QStringLiteral("__find_name")),
        numbers(table + QStringLiteral("__find_number")),
        grams(table + QStringLiteral("__find_grams")),
        places(table + QStringLiteral("__find_places")),
        onInsert(table + QStringLiteral("__find_insert")),
        onUpdate(table + QStringLiteral("__find_update")),
        onDelete(table + QStringLiteral("__find_delete")) {}

  QStringList tables() const { return {names, numbers, grams, places}; }
  QStringList triggers() const { return {onInsert, onUpdate, onDelete}; }

  QString names, numbers, grams, places, onInsert, onUpdate, onDelete;
};

// The name as the index holds it; FTS5 folds the letter case.
QString indexedNameSql(const QString& value) {
  return QStringLiteral("replace(replace(%1, 'ё', 'е'), 'Ё', 'е')").arg(value);
}

// The number's digits 0-9 in order, NULL when it has none: its characters
// one by one, up to kPlaces of them (length() counts them; a text ends at
// its first NUL for both).
QString indexedDigitsSql(const QString& value, const QString& places) {
  return QStringLiteral(
             "(SELECT group_concat(c, '') FROM (SELECT substr(%1, p, 1) AS c FROM %2 WHERE p <= length(%1) "
             "ORDER BY p) WHERE c GLOB '[0-9]')")
      .arg(value, quoteIdentifier(places));
}

// indexedDigitsSql() in C, for making the index: the same digits.
void digitsFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const unsigned char* text = sqlite3_value_text(argv[0]);
  if (!text) {
    sqlite3_result_null(context);
    return;
  }
  QByteArray digits;
  int characters = 0;
  for (const unsigned char* p = text; *p && characters < kPlaces; ++p) {
    if ((*p & 0xC0) != 0x80) ++characters;  // a continuation byte adds to the character before it
    if (*p >= '0' && *p <= '9') digits += char(*p);
  }
  if (digits.isEmpty())
    sqlite3_result_null(context);
  else
    sqlite3_result_text(context, digits.constData(), int(digits.size()), SQLITE_TRANSIENT);
}

// "abc" as an FTS5 string: every quote doubled.
QString ftsString(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QStringList SqliteTable::findIndexParts(const QStringList& names, const QString& type) {
  Statement listing = connection_.prepare(QStringLiteral("SELECT name FROM sqlite_schema WHERE type = ?1"));
  listing.bindText(1, type);
  QStringList found;
  while (listing.step(QStringLiteral("cannot read the database's schema"))) {
    const QString name = listing.columnText(0).toString();
    if (names.contains(name)) found << name;
  }
  return found;
}

QString SqliteTable::indexedField(const QString& ftsTable) {
  Statement columns = connection_.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(ftsTable)));
  return columns.step(QStringLiteral("cannot read the find index's columns")) ? columns.columnText(1).toString()
                                                                              : QString();
}

FindIndexInfo SqliteTable::findIndex() {
  FindIndexInfo info;
  if (!byRowId_) {
    info.why = QStringLiteral("a table WITHOUT ROWID has no rowid for an index to name its rows by");
    return info;
  }
  const IndexNames names(name_);
  const QStringList tables = findIndexParts(names.tables(), QStringLiteral("table"));
  const QStringList triggers = findIndexParts(names.triggers(), QStringLiteral("trigger"));
  if (tables.isEmpty() && triggers.isEmpty()) {
    info.state = FindIndexInfo::State::None;
    return info;
  }
  if (tables.size() < names.tables().size() || triggers.size() < names.triggers().size()) {
    info.state = FindIndexInfo::State::Damaged;
    info.why = QStringLiteral("parts of the find index are missing; make it again");
    return info;
  }
  info.state = FindIndexInfo::State::Built;
  info.nameField = indexedField(names.names);
  info.numberField = indexedField(names.numbers);
  return info;
}

qint64 SqliteTable::findIndexSize() {
  if (findIndex().state != FindIndexInfo::State::Built) return -1;
  // Every b-tree whose name begins with the table's prefix: the FTS5
  // tables keep theirs in shadow tables named after them.
  const QString prefix = name_ + QStringLiteral("__find_");
  try {
    Statement size = connection_.prepare(
        QStringLiteral("SELECT sum(pgsize) FROM dbstat WHERE aggregate = TRUE AND substr(name, 1, length(?1)) = ?1"));
    size.bindText(1, prefix);
    return size.step(QStringLiteral("cannot measure the find index")) ? size.columnInt(0) : -1;
  } catch (const EngineError&) {
    return -1;  // an SQLite without the dbstat table
  }
}

bool SqliteTable::dropFindIndex() {
  ++writes_;
  WriteTransaction transaction(connection_);
  const bool existed = dropFindIndexParts();
  transaction.commit();
  return existed;
}

// Under a write transaction: drops whatever of the index there is.
bool SqliteTable::dropFindIndexParts() {
  const IndexNames names(name_);
  const QStringList triggers = findIndexParts(names.triggers(), QStringLiteral("trigger"));
  const QStringList tables = findIndexParts(names.tables(), QStringLiteral("table"));
  const QString what = QStringLiteral("cannot remove the find index");
  for (const QString& trigger : triggers)
    connection_.exec(QStringLiteral("DROP TRIGGER %1").arg(quoteIdentifier(trigger)), what);
  for (const QString& table : tables)
    connection_.exec(QStringLiteral("DROP TABLE %1").arg(quoteIdentifier(table)), what);
  return !triggers.isEmpty() || !tables.isEmpty();
}

void SqliteTable::createFindIndex(int nameField, int numberField) {
  if (!byRowId_) connection_.refuse(findIndex().why);
  if (nameField < 0 || nameField >= fields_.size() || numberField < 0 || numberField >= fields_.size() ||
      nameField == numberField)
    connection_.refuse(QStringLiteral("the find index needs two fields of the table, a name and a number"));
  ++writes_;
  const IndexNames names(name_);
  const QString name = quotedFields_[nameField], number = quotedFields_[numberField];
  const QString what = QStringLiteral("cannot make the find index");
  const auto exec = [&](const QString& sql) { connection_.exec(sql, what); };
  if (sqlite3_create_function_v2(connection_.handle(), "dbengine_find_digits", 1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr, digitsFunction,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    connection_.fail(what);

  WriteTransaction transaction(connection_);
  dropFindIndexParts();
  const QString fts = QStringLiteral(
      "CREATE VIRTUAL TABLE %1 USING fts5(%2, tokenize = 'trigram', detail = 'none', content = '', columnsize = 0)");
  exec(fts.arg(quoteIdentifier(names.names), name));
  exec(fts.arg(quoteIdentifier(names.numbers), number));
  exec(QStringLiteral("CREATE TABLE %1 (p INTEGER PRIMARY KEY)").arg(quoteIdentifier(names.places)));
  exec(QStringLiteral("WITH RECURSIVE n(p) AS (SELECT 1 UNION ALL SELECT p + 1 FROM n WHERE p < %2) "
                      "INSERT INTO %1 (p) SELECT p FROM n")
           .arg(quoteIdentifier(names.places))
           .arg(kPlaces));
  exec(QStringLiteral("CREATE TABLE %1 (kind INTEGER NOT NULL, gram TEXT NOT NULL, rows INTEGER NOT NULL, "
                      "PRIMARY KEY (kind, gram)) WITHOUT ROWID")
           .arg(quoteIdentifier(names.grams)));
  exec(QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT %3, %4 FROM %5")
           .arg(quoteIdentifier(names.names), name, rowId_, indexedNameSql(name), quotedName_));
  exec(QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT %3, dbengine_find_digits(%2) FROM %4")
           .arg(quoteIdentifier(names.numbers), number, rowId_, quotedName_));
  // Fewer, larger segments: a query opens one b-tree range per segment.
  exec(QStringLiteral("INSERT INTO %1 (%1) VALUES ('optimize')").arg(quoteIdentifier(names.names)));
  exec(QStringLiteral("INSERT INTO %1 (%1) VALUES ('optimize')").arg(quoteIdentifier(names.numbers)));

  dbengine::TrigramCounts counts[2];
  {
    Statement rows = connection_.prepare(QStringLiteral("SELECT %1, %2 FROM %3").arg(name, number, quotedName_));
    while (rows.step(what)) {
      const QVariant nameValue = rows.columnText(0), numberValue = rows.columnText(1);
      if (!nameValue.isNull()) counts[kGramsOfName].add(foldForFind(nameValue.toString()));
      if (!numberValue.isNull()) counts[kGramsOfNumber].add(digitsOf(numberValue.toString()));
    }
  }
  {
    const QString sql =
        QStringLiteral("INSERT INTO %1 (kind, gram, rows) VALUES (?1, ?2, ?3)").arg(quoteIdentifier(names.grams));
    for (int kind : {kGramsOfName, kGramsOfNumber})
      counts[kind].forEach([&](const QString& gram, qint64 rows) {
        Statement insert = connection_.prepare(sql);
        insert.bindInt(1, kind);
        insert.bindText(2, gram);
        insert.bindInt(3, rows);
        insert.run(what);
      });
  }

  // Triggers: after each write of the table, its rows' entries follow.
  const auto addRow = [&](const QString& row) {
    return QStringLiteral(
               "INSERT INTO %1 (rowid, %2) VALUES (%3.%4, %5); INSERT INTO %6 (rowid, %7) VALUES (%3.%4, %8);")
        .arg(quoteIdentifier(names.names), name, row, rowId_, indexedNameSql(row + QLatin1Char('.') + name),
             quoteIdentifier(names.numbers), number, indexedDigitsSql(row + QLatin1Char('.') + number, names.places));
  };
  const auto forgetRow = [&](const QString& row) {
    return QStringLiteral(
               "INSERT INTO %1 (%1, rowid, %2) VALUES ('delete', %3.%4, %5); "
               "INSERT INTO %6 (%6, rowid, %7) VALUES ('delete', %3.%4, %8);")
        .arg(quoteIdentifier(names.names), name, row, rowId_, indexedNameSql(row + QLatin1Char('.') + name),
             quoteIdentifier(names.numbers), number, indexedDigitsSql(row + QLatin1Char('.') + number, names.places));
  };
  const QString newRow = QStringLiteral("new"), oldRow = QStringLiteral("old");
  exec(QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN %3 END")
           .arg(quoteIdentifier(names.onInsert), quotedName_, addRow(newRow)));
  exec(QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN %3 END")
           .arg(quoteIdentifier(names.onDelete), quotedName_, forgetRow(oldRow)));
  exec(QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2 WHEN old.%3 IS NOT new.%3 OR old.%4 IS NOT new.%4 OR "
                      "old.%5 IS NOT new.%5 BEGIN %6 %7 END")
           .arg(quoteIdentifier(names.onUpdate), quotedName_, rowId_, name, number, forgetRow(oldRow), addRow(newRow)));
  transaction.commit();
}

// The FTS5 query for `text`'s rarest trigrams, `keep` of them, or nothing
// when it has none (shorter than three characters).
QString SqliteTable::rarestGrams(int kind, const QString& text, int keep) {
  const IndexNames names(name_);
  const QString sql =
      QStringLiteral("SELECT rows FROM %1 WHERE kind = ?1 AND gram = ?2").arg(quoteIdentifier(names.grams));
  QStringList chosen;
  for (const QString& gram : dbengine::rarestTrigrams(text, keep, [&](const QString& gram) -> qint64 {
         Statement lookup = connection_.prepare(sql);
         lookup.bindInt(1, kind);
         lookup.bindText(2, gram);
         return lookup.step(QStringLiteral("cannot read the find index")) ? lookup.columnInt(0) : 0;
       }))
    chosen << ftsString(gram);
  return chosen.join(QStringLiteral(" AND "));
}

// Reads the rows of the rowids `match` finds in the FTS5 table `fts`,
// hands on those that pass; false once `take` said stop. `seen` holds the
// rowids handed on already, when a second half of the query follows.
bool SqliteTable::takeCandidates(const QString& fts, const QString& match, const FindQuery& query, const RowTaker& take,
                                 QSet<qint64>* seen) {
  Statement candidates =
      connection_.prepare(QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ?1").arg(quoteIdentifier(fts)));
  candidates.bindText(1, match);
  const QString what = QStringLiteral("cannot read the find index");
  while (candidates.step(what)) {
    const qint64 id = candidates.columnInt(0);
    if (seen && seen->contains(id)) continue;
    std::optional<Row> row = read(id);
    if (!row || !query.matches(row->values)) continue;
    if (seen) seen->insert(id);
    if (!take(std::move(*row))) return false;
  }
  return true;
}

void SqliteTable::find(const FindQuery& query, const RowTaker& take) {
  if (!query.findsNames() && !query.findsNumbers()) return;
  QStringList fieldNames;
  for (const FieldDesc& field : fields_) fieldNames << field.name;
  if (byRowId_ && findIndex().serves(query, fieldNames)) {
    // Every word of three characters or more narrows the candidates; the
    // shorter ones are checked in the row. A query with nothing the index
    // can narrow reads every row, and a scan does that sooner.
    QStringList parts;
    for (const QString& word : query.words) {
      const QString grams = rarestGrams(kGramsOfName, word, kNameGrams);
      if (!grams.isEmpty()) parts << grams;
    }
    const QString nameMatch = query.findsNames() ? parts.join(QStringLiteral(" AND ")) : QString();
    const QString numberMatch =
        query.findsNumbers() ? rarestGrams(kGramsOfNumber, query.digits, kNumberGrams) : QString();
    if ((!query.findsNames() || !nameMatch.isEmpty()) && (!query.findsNumbers() || !numberMatch.isEmpty())) {
      const IndexNames names(name_);
      const bool both = query.findsNames() && query.findsNumbers();
      QSet<qint64> seen;
      if (query.findsNames() && !takeCandidates(names.names, nameMatch, query, take, both ? &seen : nullptr)) return;
      if (query.findsNumbers()) takeCandidates(names.numbers, numberMatch, query, take, both ? &seen : nullptr);
      return;
    }
  }
  findByScan(query, take);
}

// Every row in rowid order, its name and number checked before the rest of
// it is read.
void SqliteTable::findByScan(const FindQuery& query, const RowTaker& take) {
  Statement statement = connection_.prepare(QStringLiteral("SELECT %1 FROM %2").arg(selectList_, quotedName_));
  const int first = int(key_.size());
  const QString what = QStringLiteral("cannot read the rows");
  while (statement.step(what)) {
    const bool found = (query.findsNames() && query.nameMatches(statement.columnText(first + query.nameField))) ||
                       (query.findsNumbers() && query.numberMatches(statement.columnText(first + query.numberField)));
    if (found && !take(currentRow(statement))) return;
  }
}

}  // namespace dbengine::sqlite
