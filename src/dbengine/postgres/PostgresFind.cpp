// The find of a PostgreSQL table: two GIN indexes of pg_trgm on
// expressions of the table's columns, or a scan on the server.
//
// The name's index is on a folded form of the name, made by one
// translate() over a fixed list of characters (a function of the driver's,
// inlined by the planner): letter case and "ё" as the find folds them, and
// Russian letters written as ASCII letters and digits. pg_trgm takes only
// letters and digits of the database's locale into its trigrams, and in the
// C locale those are ASCII alone; as ASCII, a Cyrillic name is indexed in
// every locale. The number's index is on its digits (regexp_replace). The
// server keeps both current as anyone writes the table, and no column of
// the table changes.
//
// A query is a LIKE '%...%' on the same expressions, which the planner
// answers from the index, or for a pattern that most rows hold, by a scan
// that stops early; its rows are fetched through a cursor, a screen first. Without the index the server scans: a name
// word by an ILIKE in an ICU collation where there is one ("е" and "ё" as "_"), else in the database's own, the rows
// found checked here. Either way the rows come as the server finds them.
#include "dbengine/Error.h"
#include "dbengine/FindGrams.h"
#include "dbengine/postgres/PostgresTable.h"
#include "dbengine/sql/SqlText.h"

#include <libpq-fe.h>
#include <QHash>
#include <QSet>
#include <limits>

namespace dbengine::postgres {

using sql::quoteIdentifier;

namespace {

// The version in the function's name: a list that changes makes another
// function, never a different answer from the same one.
const QString kFoldFunction = QStringLiteral("dbengine_find_fold_1");
const QString kDigitsSql = QStringLiteral("regexp_replace(%1::text, '[^0-9]+', '', 'g')");
// How long a find may trust what it learnt of the index (another program
// may make or drop it meanwhile); a query that fails on a dropped one
// learns it again at once.
constexpr auto kSetupFor = std::chrono::seconds(30);
constexpr const char* kUndefinedFunction = "42883";
constexpr const char* kUndefinedObject = "42704";

// Russian letters as ASCII letters and digits, one each.
constexpr char16_t kRussian[] = u"абвгдежзийклмнопрстуфхцчшщъыьэюя";
constexpr char kAscii[] = "abvgdejziyklmnoprstufhcqwx012345";
// The order the list starts in: space and the most frequent letters of
// names first, since translate() looks each character up from the start.
constexpr char16_t kFirst[] = u" оеаинтсрвлкмдпуяыьгзбчйхжшюцщэфъabcdefghijklmnopqrstuvwxyz";

// The character as the name's index holds it.
char16_t indexedChar(char16_t c) {
  const char16_t folded = foldForFind(c);
  for (int i = 0; i < 32; ++i)
    if (kRussian[i] == folded) return char16_t(kAscii[i]);
  return folded;
}

// translate()'s two lists: every character the index holds otherwise than
// as it is, plus the frequent ones that stay, to be found soon.
struct TranslateLists {
  QString from;
  QString to;
};
const TranslateLists& translateLists() {
  static const TranslateLists lists = [] {
    TranslateLists l;
    const auto add = [&](char16_t c) {
      if (l.from.contains(QChar(c))) return;
      l.from += QChar(c);
      l.to += QChar(indexedChar(c));
    };
    for (const char16_t* c = kFirst; *c; ++c) add(*c);
    for (const FoldedChar& folded : foldedChars()) add(folded.from);
    return l;
  }();
  return lists;
}

// A text as the name's index holds it.
QString indexedText(const QString& text) {
  QString out(text.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) out[i] = QChar(indexedChar(text[i].unicode()));
  return out;
}

// Whether pg_trgm takes `text` whole into a word: ASCII letters and digits.
bool indexWord(const QString& text) {
  for (const QChar c : text)
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) return false;
  return true;
}

QString sqlLiteral(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A LIKE pattern of texts holding `text`, every character literal; with
// `anyE`, "е" and "ё" (and their capitals) match any one character, for an
// ILIKE that folds case but knows nothing of "ё".
QString containsPattern(const QString& text, bool anyE) {
  QString pattern = QStringLiteral("%");
  for (const QChar c : text) {
    if (anyE && (c == u'е' || c == u'ё' || c == u'Е' || c == u'Ё')) {
      pattern += QLatin1Char('_');
      continue;
    }
    if (c == u'\\' || c == u'%' || c == u'_') pattern += QLatin1Char('\\');
    pattern += c;
  }
  return pattern + QLatin1Char('%');
}

// Conditions and the parameters they bind, in order.
struct Conditions {
  QStringList conditions;
  QList<Param> params;

  QString next(Param value) {
    params.append(std::move(value));
    return QStringLiteral("$%1").arg(params.size());
  }
};

// Trigrams of a word the index is asked for: the two rarest that pg_trgm
// takes whole, by `counts`; none when there are no counts.
constexpr int kTrigramsAsked = 2;
// A word whose rarest trigram one row in this many holds, or more, is
// common: a scan meets a screen of its rows within the first few thousand.
// (Several words are never taken for common: together they may be rare.)
constexpr qint64 kCommonOneIn = 200;
std::vector<QString> wordTrigrams(const QString& text, const QHash<QString, qint64>& counts) {
  if (counts.isEmpty()) return {};
  return rarestTrigrams(text, kTrigramsAsked, [&](const QString& gram) -> qint64 {
    // Trigrams pg_trgm splits count as the commonest, never asked for.
    return indexWord(gram) ? counts.value(gram, 0) : std::numeric_limits<qint64>::max();
  });
}

}  // namespace

// What the server offers a find: the index and its function, and how a
// scan folds case. Asked again after kSetupFor, or when a find failed.
const PostgresTable::FindSetup& PostgresTable::findSetup(bool fresh) {
  const auto now = std::chrono::steady_clock::now();
  if (findSetup_ && !fresh && now - findSetup_->learnt < kSetupFor) return *findSetup_;
  FindSetup setup;
  setup.learnt = now;
  // The finds that follow read long at times; readied now, with the rest.
  connection_->prepareForLongReads();
  // The indexes by name, valid or not, with the column each depends on and
  // the function of this driver's the name's index is on; and how a scan
  // can fold case. One round trip.
  const Result found = connection_->read(
      QStringLiteral("SELECT x.relname, x.valid, x.field, x.fold, s.icu, s.folds, s.grams FROM (SELECT EXISTS ("
                     "SELECT 1 FROM pg_collation WHERE collname = 'und-x-icu') AS icu, 'ЖÀ' ILIKE 'жà' AS folds, "
                     "(SELECT quote_ident(n.nspname) || '.' || quote_ident(g.relname) FROM pg_class g JOIN "
                     "pg_namespace n ON n.oid = g.relnamespace WHERE g.relname = $2 || '__find_grams' AND "
                     "g.relnamespace = (SELECT relnamespace FROM pg_class WHERE oid = $1)) AS grams) s LEFT JOIN ("
                     "SELECT c.relname, i.indisvalid AS valid, "
                     "(SELECT a.attname FROM pg_depend d JOIN pg_attribute a ON a.attrelid = d.refobjid "
                     "AND a.attnum = d.refobjsubid WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid "
                     "AND d.refclassid = 'pg_class'::regclass AND d.refobjsubid > 0 LIMIT 1) AS field, "
                     "(SELECT quote_ident(n.nspname) || '.' || quote_ident(p.proname) FROM pg_depend d "
                     "JOIN pg_proc p ON p.oid = d.refobjid JOIN pg_namespace n ON n.oid = p.pronamespace "
                     "WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid "
                     "AND d.refclassid = 'pg_proc'::regclass AND p.proname = $3 LIMIT 1) AS fold "
                     "FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                     "WHERE i.indrelid = $1 AND c.relname IN ($2 || '__find_name', $2 || '__find_number')) x ON true"),
      {oid_.toUtf8(), name_.toUtf8(), kFoldFunction.toUtf8()});
  bool nameIndex = false, numberIndex = false, invalid = false, any = false;
  for (int row = 0; row < found.rows(); ++row) {
    setup.icu = found.text(row, 4) == QLatin1String("t");
    setup.ilikeFolds = found.text(row, 5) == QLatin1String("t");
    setup.grams = found.text(row, 6);
    if (found.value(row, 0).isNull()) continue;
    any = true;
    const bool valid = found.text(row, 1) == QLatin1String("t");
    const bool isName = found.text(row, 0).endsWith(QLatin1String("__find_name"));
    if (!valid || (isName && found.value(row, 3).isNull())) {
      invalid = true;
      continue;
    }
    if (isName) {
      nameIndex = true;
      setup.info.nameField = found.text(row, 2);
      setup.fold = found.text(row, 3);
    } else {
      numberIndex = true;
      setup.info.numberField = found.text(row, 2);
    }
  }
  if (!any) {
    setup.info.state = FindIndexInfo::State::None;
  } else if (nameIndex && numberIndex && !invalid) {
    setup.info.state = FindIndexInfo::State::Built;
  } else {
    setup.info.state = FindIndexInfo::State::Damaged;
    setup.info.why = QStringLiteral("an index of the find is missing or was left unfinished; make it again");
  }
  findSetup_ = setup;
  return *findSetup_;
}

FindIndexInfo PostgresTable::findIndex() {
  FindIndexInfo info = findSetup(false).info;
  if (info.state == FindIndexInfo::State::None && !connection_->utf8Database()) {
    info.state = FindIndexInfo::State::Unusable;
    info.why = QStringLiteral("the find index needs a database in UTF-8");
  }
  return info;
}

qint64 PostgresTable::findIndexSize() {
  const Result size = connection_->read(
      QStringLiteral("SELECT sum(pg_relation_size(i.indexrelid)) FROM pg_index i JOIN pg_class c "
                     "ON c.oid = i.indexrelid WHERE i.indrelid = $1 AND c.relname IN ($2 || '__find_name', "
                     "$2 || '__find_number')"),
      {oid_.toUtf8(), name_.toUtf8()});
  return size.value(0, 0).isNull() ? -1 : size.text(0, 0).toLongLong();
}

// Each index is made CONCURRENTLY, so that other programs go on writing
// the table meanwhile, which takes minutes on a large one; the session's
// time limit on a statement is lifted for it. An index left unfinished by
// a failure stays invalid, and findIndex() calls it damaged.
void PostgresTable::createFindIndex(int nameField, int numberField) {
  if (nameField < 0 || nameField >= fields_.size() || numberField < 0 || numberField >= fields_.size() ||
      nameField == numberField)
    connection_->refuse(QStringLiteral("the find index needs two fields of the table, a name and a number"));
  if (!connection_->utf8Database()) connection_->refuse(QStringLiteral("the find index needs a database in UTF-8"));
  Connection& db = *connection_;
  const Result where =
      db.read(QStringLiteral("SELECT quote_ident(n.nspname), (SELECT quote_ident(e.nspname) FROM pg_extension x "
                             "JOIN pg_namespace e ON e.oid = x.extnamespace WHERE x.extname = 'pg_trgm') "
                             "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = $1"),
              {oid_.toUtf8()});
  const QString schema = where.text(0, 0);
  QString trgm = where.text(0, 1);
  if (trgm.isEmpty()) {
    try {
      db.write(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"));
    } catch (const EngineError& e) {
      db.refuse(QStringLiteral("the find index needs the extension pg_trgm, which this login may not add "
                               "(ask the server's administrator for CREATE EXTENSION pg_trgm in this database; "
                               "Debian has it in the package postgresql-contrib): %1")
                    .arg(e.message()));
    }
    trgm = db.read(QStringLiteral("SELECT quote_ident(e.nspname) FROM pg_extension x JOIN pg_namespace e "
                                  "ON e.oid = x.extnamespace WHERE x.extname = 'pg_trgm'"))
               .text(0, 0);
  }
  const TranslateLists& lists = translateLists();
  const QString fold = schema + QLatin1Char('.') + quoteIdentifier(kFoldFunction);
  db.write(QStringLiteral("CREATE OR REPLACE FUNCTION %1(text) RETURNS text LANGUAGE sql IMMUTABLE STRICT "
                          "PARALLEL SAFE AS $fold$ SELECT pg_catalog.translate($1, %2, %3) $fold$")
               .arg(fold, sqlLiteral(lists.from), sqlLiteral(lists.to)));
  const QString timeout = db.read(QStringLiteral("SELECT current_setting('statement_timeout')")).text(0, 0);
  db.write(QStringLiteral("SET statement_timeout = 0; SET maintenance_work_mem = '256MB'"));
  try {
    dropFindIndexes(true);
    db.write(QStringLiteral("CREATE INDEX CONCURRENTLY %1 ON %2 USING gin (%3(%4::text) %5.gin_trgm_ops)")
                 .arg(quoteIdentifier(name_ + QStringLiteral("__find_name")), quotedName_, fold,
                      columns_[nameField].quoted, trgm));
    db.write(QStringLiteral("CREATE INDEX CONCURRENTLY %1 ON %2 USING gin ((%3) %4.gin_trgm_ops)")
                 .arg(quoteIdentifier(name_ + QStringLiteral("__find_number")), quotedName_,
                      kDigitsSql.arg(columns_[numberField].quoted), trgm));
    // The planner's statistics of the new expressions: without them it
    // guesses how many rows a pattern finds, and scans where it should not.
    db.write(QStringLiteral("ANALYZE %1").arg(quotedName_));
    countTrigrams(schema, nameField);
  } catch (...) {
    db.write(QStringLiteral("SET statement_timeout = %1; RESET maintenance_work_mem").arg(sqlLiteral(timeout)));
    throw;
  }
  db.write(QStringLiteral("SET statement_timeout = %1; RESET maintenance_work_mem").arg(sqlLiteral(timeout)));
  findSetup_.reset();
}

// How many rows hold each trigram of the names as the index holds them, in
// a table beside the index: a query asks the index for the rarest of each
// word's. Only trigrams of ASCII letters and digits are counted, the only
// ones a query asks for (pg_trgm splits words at any other character).
void PostgresTable::countTrigrams(const QString& schema, int nameField) {
  TrigramCounts counts;
  qint64 total = 0;
  readAll([&](const QList<QVariant>& values) {
    ++total;
    const QVariant name = values.value(nameField);
    if (!name.isNull()) counts.add(indexedText(name.toString()));
    return true;
  });
  // The empty trigram counts every row.
  QStringList grams{QString()}, rows{QString::number(total)};
  counts.forEach([&](const QString& gram, qint64 holding) {
    if (!indexWord(gram)) return;
    grams << gram;
    rows << QString::number(holding);
  });
  const QString table = schema + QLatin1Char('.') + quoteIdentifier(name_ + QStringLiteral("__find_grams"));
  connection_->write(
      QStringLiteral("DROP TABLE IF EXISTS %1; CREATE TABLE %1 (gram text PRIMARY KEY, rows bigint NOT NULL)")
          .arg(table));
  // One statement, the counts as two arrays: letters and digits only (and
  // the empty one, quoted), no other element needs quoting.
  grams[0] = QStringLiteral("\"\"");
  connection_->write(
      QStringLiteral("INSERT INTO %1 (gram, rows) SELECT * FROM unnest($1::text[], $2::bigint[])").arg(table),
      {(QLatin1Char('{') + grams.join(u',') + QLatin1Char('}')).toUtf8(),
       (QLatin1Char('{') + rows.join(u',') + QLatin1Char('}')).toUtf8()});
  findSetup_.reset();
}

// Runs `sql` through a cursor, handing each row to `take` until it says
// stop or the rows end; returns the rows read. A cursor's first fetch is
// small, so that the first screen of rows leaves the server as soon as it
// is found (the server sends a statement's rows in blocks of several
// kilobytes, and a scan may take long to fill one), and its plan is one
// that gives its first rows soon.
qint64 PostgresTable::fetchThrough(const QString& sql, const QList<Param>& params, const RowTaker& take) {
  constexpr int kFirstFetch = 32;
  constexpr int kLaterFetch = 1000;
  Connection& db = *connection_;
  db.write(QStringLiteral("BEGIN READ ONLY"));
  qint64 read = 0;
  try {
    db.read(QStringLiteral("DECLARE dbengine_find NO SCROLL CURSOR FOR ") + sql, params);
    for (int batch = kFirstFetch;; batch = kLaterFetch) {
      const Result rows = db.read(QStringLiteral("FETCH %1 FROM dbengine_find").arg(batch));
      read += rows.rows();
      for (int row = 0; row < rows.rows(); ++row)
        if (!take(rowAt(rows, row))) {
          db.write(QStringLiteral("COMMIT"));
          return read;
        }
      if (rows.rows() < batch) break;
    }
    db.write(QStringLiteral("COMMIT"));
  } catch (...) {
    try {
      db.write(QStringLiteral("ROLLBACK"));
    } catch (const EngineError&) {
      // The connection is gone with its transaction.
    }
    throw;
  }
  return read;
}

// How many rows hold each trigram of `words` (as the index holds them), as
// counted when the index was made; nothing without the counts.
QHash<QString, qint64> PostgresTable::trigramCounts(const FindSetup& setup, const QStringList& words) {
  QHash<QString, qint64> counts;
  if (setup.grams.isEmpty()) return counts;
  QStringList grams;
  for (const QString& word : words)
    for (const QString& gram : trigramsOf(indexedText(word)))
      if (indexWord(gram) && !grams.contains(gram)) grams << gram;
  if (grams.isEmpty()) return counts;
  // With the empty trigram's: the rows there were.
  const Result found = connection_->read(
      QStringLiteral("SELECT gram, rows FROM %1 WHERE gram = ANY($1::text[]) OR gram = ''").arg(setup.grams),
      {(QLatin1Char('{') + grams.join(u',') + QLatin1Char('}')).toUtf8()});
  for (int row = 0; row < found.rows(); ++row) counts.insert(found.text(row, 0), found.text(row, 1).toLongLong());
  for (const QString& gram : grams) counts.insert(gram, counts.value(gram, 0));  // a later one: rare
  return counts;
}

bool PostgresTable::dropFindIndex() {
  const bool existed = dropFindIndexes(false);
  findSetup_.reset();
  return existed;
}

// Drops the two indexes, when there; the function stays while an index
// of another table may use it.
bool PostgresTable::dropFindIndexes(bool concurrently) {
  const Result found = connection_->read(
      QStringLiteral("SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname) FROM pg_index i "
                     "JOIN pg_class c ON c.oid = i.indexrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
                     "WHERE i.indrelid = $1 AND c.relname IN ($2 || '__find_name', $2 || '__find_number')"),
      {oid_.toUtf8(), name_.toUtf8()});
  for (int row = 0; row < found.rows(); ++row)
    connection_->write(QStringLiteral("DROP INDEX %1%2")
                           .arg(concurrently ? QStringLiteral("CONCURRENTLY ") : QString(), found.text(row, 0)));
  const Result grams = connection_->read(
      QStringLiteral("SELECT quote_ident(n.nspname) || '.' || quote_ident(g.relname) FROM pg_class g JOIN "
                     "pg_namespace n ON n.oid = g.relnamespace WHERE g.relname = $2 || '__find_grams' AND "
                     "g.relnamespace = (SELECT relnamespace FROM pg_class WHERE oid = $1)"),
      {oid_.toUtf8(), name_.toUtf8()});
  if (grams.rows() > 0) connection_->write(QStringLiteral("DROP TABLE %1").arg(grams.text(0, 0)));
  return found.rows() > 0 || grams.rows() > 0;
}

void PostgresTable::find(const FindQuery& query, const RowTaker& take) {
  if (!query.findsNames() && !query.findsNumbers()) return;
  for (const QString& word : query.words)
    if (!storable(word)) return;  // a text no column can hold is in none
  QStringList fieldNames;
  for (const FieldDesc& field : fields_) fieldNames << field.name;
  QSet<QString> taken;  // ids handed on, when a pass is read again without its limit
  bool limited = query.atMost > 0;
  for (int attempt = 0;; ++attempt) {
    const FindSetup& setup = findSetup(attempt > 0 && !limited);
    const bool indexed = setup.info.serves(query, fieldNames) && !setup.fold.isEmpty();
    Conditions where;
    QStringList halves;
    bool narrowedByIndex = false;
    bool common = false;
    QHash<QString, qint64> counts;
    if (query.findsNames()) {
      const QString name = columns_[query.nameField].quoted + QStringLiteral("::text");
      const QString folded = setup.fold + QLatin1Char('(') + name + QLatin1Char(')');
      if (indexed) counts = trigramCounts(setup, query.words);
      QStringList words;
      for (const QString& word : query.words) {
        // A word of fewer than three characters has no trigram: the index
        // cannot narrow by it, and the ILIKE tests it sooner.
        if (!indexed || word.size() < 3) {
          words << QStringLiteral("(%1%2) ILIKE %3")
                       .arg(name, setup.icu ? QStringLiteral(" COLLATE \"und-x-icu\"") : QString(),
                            where.next(containsPattern(word, true).toUtf8()));
          continue;
        }
        narrowedByIndex = true;
        const QString text = indexedText(word);
        const std::vector<QString> rarest = wordTrigrams(text, counts);
        // One word that many rows hold: a scan meets a screen of its rows
        // within the first few hundred, long before the index has listed
        // them all (which the planner may well choose): it is written so
        // that only a scan answers it.
        const qint64 rows = counts.value(QString(), 0);
        common = query.words.size() == 1 && !rarest.empty() && rows > 0 &&
                 counts.value(rarest.front()) * kCommonOneIn >= rows;
        if (common) {
          // An ILIKE where the server folds case costs a fraction of the fold.
          if (setup.icu || setup.ilikeFolds)
            words << QStringLiteral("(%1%2) ILIKE %3")
                         .arg(name, setup.icu ? QStringLiteral(" COLLATE \"und-x-icu\"") : QString(),
                              where.next(containsPattern(word, true).toUtf8()));
          else
            words
                << QStringLiteral("(%1 || '') LIKE %2").arg(folded, where.next(containsPattern(text, false).toUtf8()));
          continue;
        }
        if (rarest.empty()) {
          words << QStringLiteral("%1 LIKE %2").arg(folded, where.next(containsPattern(text, false).toUtf8()));
          continue;
        }
        // The index is asked for the word's rarest trigrams alone (for all
        // of them, it reads the long lists of the common ones too), and the
        // whole word is tested in the rows it names: written so that the
        // planner does not take it to the index.
        for (const QString& gram : rarest)
          words << QStringLiteral("%1 LIKE %2").arg(folded, where.next(containsPattern(gram, false).toUtf8()));
        words << QStringLiteral("(%1 || '') LIKE %2").arg(folded, where.next(containsPattern(text, false).toUtf8()));
      }
      halves << QLatin1Char('(') + words.join(QStringLiteral(" AND ")) + QLatin1Char(')');
    }
    if (query.findsNumbers()) {
      halves << QStringLiteral("%1 LIKE %2")
                    .arg(kDigitsSql.arg(columns_[query.numberField].quoted),
                         where.next(containsPattern(query.digits, false).toUtf8()));
      narrowedByIndex = narrowedByIndex || indexed;
    }
    // Without a case-folding ILIKE the server can only narrow a name by
    // what it holds as typed: every row comes here to be checked.
    const bool serverNarrows = indexed || setup.icu || setup.ilikeFolds || !query.findsNames();
    if (serverNarrows) where.conditions << halves.join(QStringLiteral(" OR "));
    // A limit lets the planner read a pattern most rows hold by a scan that
    // stops early; rows the check here drops may leave it short, and then
    // the rest is read without it.
    QString sql = QStringLiteral("SELECT %1 FROM %2%3").arg(selectList_, quotedName_, sql::where(where.conditions));
    if (limited) sql += QStringLiteral(" LIMIT %1").arg(query.atMost);
    qint64 read = 0;
    bool wanted = true;
    try {
      // A scan of a large table, or a listing of many rows, may take longer
      // than a statement is otherwise given.
      connection_->prepareForLongReads();
      // The planner guesses how many rows a pattern finds from a sample,
      // and where it guesses too many it scans the table, computing the
      // fold of every name: minutes on a large table for a word that a
      // thousand rows hold. The index it is given answers within
      // milliseconds even for the commonest words.
      connection_->preferIndexes(narrowedByIndex && !common);
      read = fetchThrough(sql, serverNarrows ? where.params : QList<Param>{}, [&](Row row) {
        if (!query.matches(row.values)) return true;
        const QString id = row.id.toStringList().join(QChar(0));
        if (attempt > 0 && taken.contains(id)) return true;
        if (limited) taken.insert(id);
        wanted = take(std::move(row));
        return wanted;
      });
      if (!limited || !wanted || read < query.atMost) return;
      limited = false;
    } catch (const EngineError&) {
      // An index (and its function) another program dropped meanwhile:
      // learn so, and scan.
      const QByteArray state = connection_->lastState();
      const bool gone = state == kUndefinedFunction || state == kUndefinedObject;
      if (attempt > 0 || !indexed || !wanted || !gone || read > 0) throw;
    }
  }
}

}  // namespace dbengine::postgres
