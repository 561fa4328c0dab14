#include "dbengine/sqlite/SqliteTable.h"

#include "dbengine/Error.h"
#include "dbengine/FileIdentity.h"
#include "dbengine/sql/PrefixRange.h"
#include "dbengine/sql/SqlText.h"

#include <QFileInfo>
#include <QMap>
#include <algorithm>

namespace dbengine::sqlite {

using sql::quoteIdentifier;

// A statement under construction: its conditions and, in the order of their
// placeholders, the values bound to them. Outside text only ever travels as
// a bound value.
//
// `shape` tells apart every text the conditions can take, so that a cached
// statement can be found without writing its text again: each condition
// adds 16 bits (its template's number and its column's), enough for the
// three conditions a read has.
struct SqliteTable::Query {
  enum Template : quint64 {
    Exact = 1,
    PrefixFrom,
    PrefixBelow,
    Substring,
    After,
    Before,
    Unchanged,
    UnchangedBytes,
    RowIs
  };

  bool withText = true;     // false: bind values only, the text is cached
  QString indexedBy;        // the index the store must use, quoted; empty to leave it to SQLite
  bool notIndexed = false;  // walk the rowids instead (indexedBy is ignored)
  QStringList conditions;
  QList<QVariant> values;  // qint64 binds an integer, double a real, QByteArray a BLOB, anything else text
  quint64 shape = 0;

  static Query of(const QList<QVariant>& values) {
    Query query;
    query.values = values;
    return query;
  }

  // `condition` is a template whose %1 is the quoted `column` (`number`
  // counts columns from 1, the row's key being 0).
  void add(Template kind, int number, const QString& condition, const QString& column, const QList<QVariant>& bound) {
    shape = (shape << 16) | (kind << 12) | quint64(number);
    if (withText) conditions << condition.arg(column);
    values << bound;
  }
  // The FROM clause on `table`, then the WHERE clause.
  QString from(const QString& table) const {
    QString sql = QStringLiteral(" FROM ") + table;
    if (notIndexed)
      sql += QStringLiteral(" NOT INDEXED");
    else if (!indexedBy.isEmpty())
      sql += QStringLiteral(" INDEXED BY ") + indexedBy;
    return sql + where();
  }
  QString where() const { return sql::where(conditions); }
  void bind(Statement& statement, const QList<QVariant>& tail = {}) const {
    int index = 1;
    for (const QList<QVariant>* list : {&values, &tail})
      for (const QVariant& value : *list) {
        if (value.typeId() == QMetaType::LongLong)
          statement.bindInt(index++, value.toLongLong());
        else if (value.typeId() == QMetaType::Double)
          statement.bindDouble(index++, value.toDouble());
        else if (value.typeId() == QMetaType::QByteArray)
          statement.bindBlob(index++, value.toByteArray());
        else
          statement.bindText(index++, value);
      }
  }
};

namespace {

// The largest database file that the connections reading beside a table
// map into memory.
constexpr qint64 kMappedAtMost = 16 * 1024 * 1024;

// The cache key of the one statement that reads a row by its rowid; no
// shape of a filtered read (whose keys have kind bits) comes out as 0.
constexpr quint64 kReadOneRow = 0;

}  // namespace

// A scan by hand: a regular expression match costs a noticeable part of
// opening a table. The grammar: spaces, the type name in any case, spaces,
// "(", spaces, 1 to 9 digits, spaces, ")", spaces.
int declaredWidth(const QString& declaredType) {
  const QStringView text(declaredType);
  qsizetype at = 0;
  const auto skipSpaces = [&] {
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  };
  const auto take = [&](char16_t c) {
    skipSpaces();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  skipSpaces();
  // CHARACTER before CHAR, the one name that begins another.
  const QLatin1StringView names[] = {QLatin1StringView("CHARACTER"), QLatin1StringView("NVARCHAR"),
                                     QLatin1StringView("VARCHAR"), QLatin1StringView("CHAR")};
  const auto name = std::find_if(std::begin(names), std::end(names),
                                 [&](QLatin1StringView n) { return text.mid(at).startsWith(n, Qt::CaseInsensitive); });
  if (name == std::end(names)) return 0;
  at += name->size();
  if (!take(u'(')) return 0;
  skipSpaces();
  const qsizetype digitsFrom = at;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at;
  const qsizetype digits = at - digitsFrom;
  if (digits < 1 || digits > 9 || !take(u')')) return 0;
  skipSpaces();
  return at == text.size() ? text.mid(digitsFrom, digits).toInt() : 0;
}

namespace {

// SQLite's affinity rule: a declaration containing CHAR, CLOB or TEXT holds
// text; one without a type holds whatever it is given.
bool holdsText(const QString& declaredType) {
  const QString upper = declaredType.toUpper();
  return upper.isEmpty() || upper.contains(QLatin1String("CHAR")) || upper.contains(QLatin1String("CLOB")) ||
         upper.contains(QLatin1String("TEXT"));
}

}  // namespace

SqliteTable::SqliteTable(const QString& path, const QString& table, const QString& context, int busyTimeoutMs)
    : connection_(path, Connection::Mode::OpenExisting, context, busyTimeoutMs) {
  loadSchema(table, path);
  // Preparing a read checks that the table has row ids; a WITHOUT ROWID
  // table has none, and its primary key takes their place. The read is the
  // first window's, kept for the first fetch.
  try {
    chooseRowIdName();
    Query query;
    prepareRead(ReadKind::Fetch, query, FieldFilter{}, Seek{}, Path::Index);
  } catch (const EngineError&) {
    if (!withoutRowId()) throw;
    useKey(primaryKey_);
  }
}

// SQLite matches table names ignoring the case of ASCII letters.
QString SqliteTable::identity() {
  const QString file = fileIdentity(connection_.path());
  return file.isEmpty() ? QString() : QStringLiteral("sqlite:%1:%2").arg(file, name_.toLower());
}

// The engine would read its configuration again, and could find another
// file there by now: the reads beside this table must read its file.
//
// Those reads count and scan. A small file is mapped into memory for them:
// its pages are then read without a system call each, which makes a count
// of a small table quicker (docs/benchmarks.md). A larger one is not, so
// that the process does not grow by the pages a count passes over.
TableStore::Reopener SqliteTable::reopener() const {
  return [path = connection_.path(), name = name_, context = connection_.context(),
          busyTimeoutMs = connection_.busyTimeoutMs()]() -> std::unique_ptr<TableStore> {
    auto table = std::make_unique<SqliteTable>(path, name, context, busyTimeoutMs);
    if (QFileInfo(path).size() <= kMappedAtMost)
      table->connection_.exec(QStringLiteral("PRAGMA mmap_size = %1").arg(kMappedAtMost),
                              QStringLiteral("cannot set up the connection"));
    return table;
  };
}

bool SqliteTable::withoutRowId() {
  try {
    Statement list = connection_.prepare(QStringLiteral("SELECT wr FROM pragma_table_list WHERE name = ?1"));
    list.bindText(1, name_);
    return list.step(QStringLiteral("cannot read the table list")) && list.columnInt(0) != 0;
  } catch (const EngineError&) {
    return false;  // an SQLite before 3.37 has no table list; its own message says enough
  }
}

void SqliteTable::loadSchema(const QString& table, const QString& path) {
  const std::optional<QString> name = connection_.tableNamed(table);
  if (!name) connection_.refuse(QStringLiteral("the table does not exist in the database file %1").arg(path));
  name_ = *name;
  quotedName_ = quoteIdentifier(name_);
  // The pragma statement, not the pragma_table_info() function: the function
  // form builds a virtual table first and costs several times more.
  Statement columns = connection_.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(quotedName_));
  QMap<qint64, QString> key;  // the primary key's columns by their place in it
  while (columns.step(QStringLiteral("cannot read the table's columns"))) {
    FieldDesc field;
    field.name = columns.columnText(1).toString();
    const QString type = columns.columnText(2).toString();
    field.width = declaredWidth(type);
    field.text = holdsText(type);
    fields_ << field;
    quotedFields_ << quoteIdentifier(field.name);
    if (const qint64 place = columns.columnInt(5)) key.insert(place, quotedFields_.back());
  }
  primaryKey_ = key.values();
}

// The row's key: the rowid (one name for it), or the primary key's columns.
void SqliteTable::useKey(const QStringList& key) {
  key_ = key;
  byRowId_ = key.size() == 1 && key[0] == rowId_;
  const QString list = key.join(QStringLiteral(", "));
  keyOperand_ = key.size() == 1 ? list : QLatin1Char('(') + list + QLatin1Char(')');
  const QString marks = QStringList(key.size(), QStringLiteral("?")).join(QStringLiteral(", "));
  keyMarks_ = key.size() == 1 ? marks : QLatin1Char('(') + marks + QLatin1Char(')');
  selectList_ = (key + quotedFields_).join(QStringLiteral(", "));
}

// An index serves a prefix range when its first key is the field, in
// BINARY order, over every row (not a partial index).
void SqliteTable::findPrefixIndexes() {
  prefixIndexes_.fill(QString(), fields_.size());
  prefixIndexesKnown_ = true;
  Statement indexes = connection_.prepare(
      QStringLiteral("SELECT il.name, ii.name FROM pragma_index_list(?1) AS il, pragma_index_xinfo(il.name) AS ii "
                     "WHERE il.partial = 0 AND ii.seqno = 0 AND ii.coll = 'BINARY' ORDER BY il.seq"));
  indexes.bindText(1, name_);
  while (indexes.step(QStringLiteral("cannot read the table's indexes"))) {
    const QString column = indexes.columnText(1).toString();
    for (int i = 0; i < fields_.size(); ++i)
      if (prefixIndexes_[i].isEmpty() && fields_[i].name.compare(column, Qt::CaseInsensitive) == 0)
        prefixIndexes_[i] = quoteIdentifier(indexes.columnText(0).toString());
  }
}

void SqliteTable::chooseRowIdName() {
  for (const QString& candidate : {QStringLiteral("rowid"), QStringLiteral("_rowid_"), QStringLiteral("oid")}) {
    const bool hidden = std::any_of(fields_.cbegin(), fields_.cend(), [&](const FieldDesc& f) {
      return f.name.compare(candidate, Qt::CaseInsensitive) == 0;
    });
    if (!hidden) {
      rowId_ = candidate;
      useKey({rowId_});
      return;
    }
  }
  connection_.refuse(QStringLiteral("the table's columns hide its rowid (columns named rowid, _rowid_ and oid)"));
}

void SqliteTable::addFilter(Query& query, const FieldFilter& filter) const {
  if (!filter.active()) return;
  if (filter.field >= fields_.size())
    connection_.refuse(QStringLiteral("the filter names field %1, which the table does not have").arg(filter.field));
  // A column of another affinity keeps numbers, which compare with text by
  // number ('05' = 5) or not at all (5 < ''): compare the text the row is
  // read as. No index on the column answers that.
  const bool text = fields_[filter.field].text;
  const QString column =
      text ? quotedFields_[filter.field] : QStringLiteral("CAST(%1 AS TEXT)").arg(quotedFields_[filter.field]);
  const int number = filter.field + 1;
  if (!filter.prefix) {
    // The first comparison lets an index in the column's own collation find
    // the candidates; the second keeps only exact matches when that
    // collation is looser than BINARY (NOCASE, RTRIM).
    query.add(Query::Exact, number, QStringLiteral("%1 = ? AND %1 = ? COLLATE BINARY"), column,
              {filter.value, filter.value});
    return;
  }
  if (!connection_.utf8()) {
    // BINARY order of UTF-16 text is not code point order, so no key range.
    query.add(Query::Substring, number, QStringLiteral("substr(%1, 1, ?) = ? COLLATE BINARY"), column,
              {qint64(filter.value.toUcs4().size()), filter.value});
    return;
  }
  // Without statistics SQLite may prefer walking the rowids in order and
  // testing each row, which reads the whole table for a rare prefix; the
  // index reads only the rows that match.
  if (text) query.indexedBy = prefixIndexes_.value(filter.field);
  query.add(Query::PrefixFrom, number, QStringLiteral("%1 >= ? COLLATE BINARY"), column, {filter.value});
  if (const std::optional<QString> bound = sql::prefixUpperBound(filter.value))
    query.add(Query::PrefixBelow, number, QStringLiteral("%1 < ? COLLATE BINARY"), column, {*bound});
}

void SqliteTable::addSeek(Query& query, const Seek& seek) const {
  if (!seek.from) return;
  if (seek.direction == Direction::Forward)
    query.add(Query::After, 0, QStringLiteral("%1 > ") + keyMarks_, keyOperand_, keyValues(*seek.from));
  else
    query.add(Query::Before, 0, QStringLiteral("%1 < ") + keyMarks_, keyOperand_, keyValues(*seek.from));
}

// Matches the row only while every field still holds what `original` read.
// The comparison is on the text the row was read as, so a number stored in
// an untyped column compares as it was shown; a field whose stored bytes
// the text cannot give back compares by those bytes.
void SqliteTable::addUnchanged(Query& query, const Row& original) const {
  query.add(Query::RowIs, 0, QStringLiteral("%1 = ") + keyMarks_, keyOperand_, keyValues(original.id));
  const QVariantList stored = original.version.toList();
  for (int i = 0; i < fields_.size(); ++i) {
    const QVariant bytes = stored.value(i);
    if (bytes.isNull())
      query.add(Query::Unchanged, i + 1, QStringLiteral("CAST(%1 AS TEXT) IS ? COLLATE BINARY"), quotedFields_[i],
                {original.values.value(i)});
    else
      query.add(Query::UnchangedBytes, i + 1, QStringLiteral("CAST(%1 AS BLOB) IS ?"), quotedFields_[i], {bytes});
  }
}

// The statement for a read of `kind` under the filter and seek, from the
// cache when one of its shape was prepared before; `query` gets the values.
Statement SqliteTable::prepareRead(ReadKind kind, Query& query, const FieldFilter& filter, const Seek& seek,
                                   Path path) {
  // Reading the index list costs as much as the rest of opening the table,
  // so it waits for the first prefix search.
  if (filter.active() && filter.prefix && !prefixIndexesKnown_) findPrefixIndexes();
  query.withText = false;
  query.notIndexed = path == Path::RowIds;
  addFilter(query, filter);
  addSeek(query, seek);
  const quint64 key = (query.shape << 5) | (query.notIndexed ? 1u << 4 : 0) | (quint64(kind) << 1) |
                      (seek.direction == Direction::Backward ? 1 : 0);
  return connection_.prepare(key, [&] {
    Query text;
    text.notIndexed = query.notIndexed;
    addFilter(text, filter);
    addSeek(text, seek);
    return readSql(kind, text, seek.direction);
  });
}

QString SqliteTable::readSql(ReadKind kind, const Query& query, Direction direction) const {
  if (kind == ReadKind::Count) return QStringLiteral("SELECT count(*)") + query.from(quotedName_);
  if (kind == ReadKind::Marks) return QStringLiteral("SELECT %1%2 ORDER BY %1").arg(rowId_, query.from(quotedName_));
  const QString order = direction == Direction::Forward ? QString() : QStringLiteral(" DESC");
  const QString sql = QStringLiteral("SELECT %1%2 ORDER BY %3 LIMIT ? OFFSET ?")
                          .arg(selectList_, query.from(quotedName_), key_.join(order + QStringLiteral(", ")) + order);
  return kind == ReadKind::Plan ? QStringLiteral("EXPLAIN QUERY PLAN ") + sql : sql;
}

qint64 SqliteTable::count(const FieldFilter& filter, const Seek& seek) {
  Query query;
  Statement statement = prepareRead(ReadKind::Count, query, filter, seek);
  query.bind(statement);
  statement.step(QStringLiteral("cannot count the rows"));
  const qint64 counted = statement.columnInt(0);
  if (!seek.from) rememberCount(filter, counted);
  return counted;
}

// The rowids in natural order, keeping every `every`-th: under a prefix the
// index lists the matching rowids without reading a row, and sorting bare
// rowids costs a fraction of sorting the rows.
ViewMarks SqliteTable::countMarked(const FieldFilter& filter, qint64 every) {
  if (every <= 0) connection_.refuse(QStringLiteral("marks must be at least one row apart"));
  // Rows found by a primary key come in key order: no rowids to mark.
  if (!byRowId_) return ViewMarks{count(filter, Seek{}), every, {}};
  // Taken first: a change committed while the rows are read makes the
  // marks outdated at once, never valid for a table they do not describe.
  const quint64 stamp = changeStamp();
  Query query;
  Statement statement = prepareRead(ReadKind::Marks, query, filter, Seek{});
  query.bind(statement);
  ViewMarks view{0, every, {}};
  while (statement.step(QStringLiteral("cannot count the rows"))) {
    if (view.count % every == 0) view.ids << statement.columnInt(0);
    ++view.count;
  }
  rememberCount(filter, view.count);
  marks_ = Marks{filter, view, stamp};
  return view;
}

namespace {

bool sameFilter(const FieldFilter& a, const FieldFilter& b) {
  if (!a.active() || !b.active()) return a.active() == b.active();
  return a.field == b.field && a.prefix == b.prefix && a.value == b.value;
}

constexpr int kRememberedCounts = 8;
// What reading one match by the index costs, in rows walked.
constexpr double kSortedMatchCost = 16;
// The rowids a window next to a known place walks before it leaves an
// uncounted prefix to the index: a millisecond or two at most, and a
// prefix rarer than that leaves the index fewer than 1 in 250 rows to sort.
constexpr qint64 kNearbyRowIds = 8192;

}  // namespace

std::optional<qint64> SqliteTable::knownCount(const FieldFilter& filter) const {
  for (const Counted& counted : counts_)
    if (sameFilter(counted.filter, filter)) return counted.count;
  return std::nullopt;
}

void SqliteTable::rememberCount(const FieldFilter& filter, qint64 count) {
  counts_.removeIf([&](const Counted& counted) { return sameFilter(counted.filter, filter); });
  if (counts_.size() >= kRememberedCounts) counts_.removeFirst();
  counts_.append({filter, count});
}

// Another connection's commit changes PRAGMA data_version; this table's
// own writes count in writes_.
quint64 SqliteTable::changeStamp() {
  Statement statement = connection_.prepare(QStringLiteral("PRAGMA data_version"));
  statement.step(QStringLiteral("cannot read the database's state"));
  return (quint64(statement.columnInt(0)) << 32) + writes_;
}

const ViewMarks* SqliteTable::validMarks(const FieldFilter& filter) {
  if (!marks_ || !sameFilter(marks_->filter, filter)) return nullptr;
  if (marks_->stamp != changeStamp()) {
    marks_.reset();
    return nullptr;
  }
  return &marks_->view;
}

// Passing `rowsToPass` matching rows, a walk over the rowids reads about
// rows / matches rows for each; the index reads every match of the range,
// looks up its row and sorts them, which costs some tens of times a walked
// row each (docs/benchmarks.md). Without a count of the filter the index is
// the safe guess (it is what a rare prefix wants). Under an exact name the
// index lists the rows in rowid order already, and other filters have no
// index.
SqliteTable::Path SqliteTable::pathFor(const FieldFilter& filter, qint64 rowsToPass) {
  if (!walksRowIds(filter)) return Path::Index;
  const std::optional<qint64> matches = knownCount(filter);
  if (!matches || *matches <= 0) return Path::Index;
  // The largest rowid bounds the row count.
  const std::optional<qint64> rows = knownCount({}) ? knownCount({}) : rowIdBound(true);
  if (!rows) return Path::Index;
  return double(std::max<qint64>(rowsToPass, 1)) * double(*rows) <
                 kSortedMatchCost * double(*matches) * double(*matches)
             ? Path::RowIds
             : Path::Index;
}

// A prefix on a text column of a UTF-8 database, in a table read in rowid
// order: the index answers it as a key range, and a walk over the rowids
// may answer it sooner.
bool SqliteTable::walksRowIds(const FieldFilter& filter) const {
  return byRowId_ && filter.active() && filter.prefix && connection_.utf8() && filter.field < fields_.size() &&
         fields_[filter.field].text;
}

// The largest or the smallest rowid, one step down the tree; nothing when
// the table is empty.
std::optional<qint64> SqliteTable::rowIdBound(bool largest) {
  Statement statement =
      connection_.prepare(QStringLiteral("SELECT %1(%2) FROM %3")
                              .arg(largest ? QStringLiteral("max") : QStringLiteral("min"), rowId_, quotedName_));
  statement.step(QStringLiteral("cannot read the rows"));
  if (statement.columnText(0).isNull()) return std::nullopt;
  return statement.columnInt(0);
}

// A window that starts next to a known place (skip 0) under a prefix not
// counted yet, such as the first screen of a search: when the prefix is
// common its rows lie among the next few thousand rowids, which a walk
// reads in a moment, while the index would sort every match first. Nothing
// when that stretch holds too few of them (a rarer prefix, which the index
// answers well).
std::optional<QList<Row>> SqliteTable::fetchNearby(const FieldFilter& filter, const Seek& seek, int limit) {
  if (seek.skip != 0 || !walksRowIds(filter) || knownCount(filter)) return std::nullopt;
  const bool forward = seek.direction == Direction::Forward;
  const std::optional<qint64> last = rowIdBound(forward);
  if (!last) return QList<Row>{};  // an empty table
  // The stretch lies beyond `edge`, up to and including `far`.
  qint64 edge = 0;
  if (seek.from) {
    edge = rowIdOf(*seek.from);
  } else {
    const std::optional<qint64> first = rowIdBound(!forward);
    if (!first) return QList<Row>{};
    edge = forward ? *first - 1 : *first + 1;
  }
  const qint64 far = forward ? (edge > *last - kNearbyRowIds ? *last : edge + kNearbyRowIds)
                             : (edge < *last + kNearbyRowIds ? *last : edge - kNearbyRowIds);
  Query query;
  query.notIndexed = true;
  addFilter(query, filter);
  query.add(Query::After, 0, forward ? QStringLiteral("%1 > ?") : QStringLiteral("%1 >= ?"), rowId_,
            {forward ? edge : far});
  query.add(Query::Before, 0, forward ? QStringLiteral("%1 <= ?") : QStringLiteral("%1 < ?"), rowId_,
            {forward ? far : edge});
  Statement statement = connection_.prepare(
      QStringLiteral("SELECT %1%2 ORDER BY %3%4 LIMIT ?")
          .arg(selectList_, query.from(quotedName_), rowId_, forward ? QString() : QStringLiteral(" DESC")));
  query.bind(statement, {qint64(limit)});
  QList<Row> rows;
  while (statement.step(QStringLiteral("cannot read the rows"))) rows << currentRow(statement);
  // A full window, or the stretch reached the end of the table.
  if (rows.size() == limit || far == *last) return rows;
  return std::nullopt;
}

// How many rows of the marked view have a rowid up to `rowId`: the marks
// give it to within one stretch between two marks, which is counted.
qint64 SqliteTable::rowsUpTo(const FieldFilter& filter, const ViewMarks& marks, qint64 rowId) {
  const auto after = std::upper_bound(marks.ids.cbegin(), marks.ids.cend(), rowId,
                                      [](qint64 id, const RowId& mark) { return id < mark.toLongLong(); });
  if (after == marks.ids.cbegin()) return 0;  // the first mark is the view's first row
  const qint64 index = (after - marks.ids.cbegin()) - 1;
  const qint64 mark = marks.ids[index].toLongLong();
  if (mark == rowId) return index * marks.every + 1;
  Query query;
  query.notIndexed = pathFor(filter, marks.every) == Path::RowIds;
  addFilter(query, filter);
  query.add(Query::After, 0, QStringLiteral("%1 > ?"), rowId_, {mark});
  query.add(Query::Before, 0, QStringLiteral("%1 <= ?"), rowId_, {rowId});
  Statement statement = connection_.prepare(QStringLiteral("SELECT count(*)") + query.from(quotedName_));
  query.bind(statement);
  statement.step(QStringLiteral("cannot count the rows"));
  return index * marks.every + 1 + statement.columnInt(0);
}

// The seek that reaches the same window from the mark nearest to it, on the
// way of travel; nothing when the window lies outside the view.
std::optional<Seek> SqliteTable::seekFromMark(const FieldFilter& filter, const Seek& seek, const ViewMarks& marks) {
  const bool forward = seek.direction == Direction::Forward;
  // The position of the window's first row.
  qint64 target = 0;
  if (forward)
    target = (seek.from ? rowsUpTo(filter, marks, rowIdOf(*seek.from)) : 0) + seek.skip;
  else
    target = (seek.from ? rowsUpTo(filter, marks, rowIdOf(*seek.from) - 1) : marks.count) - 1 - seek.skip;
  if (target < 0 || target >= marks.count) return std::nullopt;
  const qint64 every = marks.every;
  // "After mark - 1" and "before mark + 1" start at the mark itself.
  if (forward) {
    const qint64 index = target / every;
    return Seek{Direction::Forward, RowId(marks.ids[index].toLongLong() - 1), target - index * every};
  }
  const qint64 index = (target + every - 1) / every;
  if (index >= marks.ids.size()) return Seek{Direction::Backward, std::nullopt, marks.count - 1 - target};
  return Seek{Direction::Backward, RowId(marks.ids[index].toLongLong() + 1), index * every - target};
}

std::optional<SqliteTable::ReadPlan> SqliteTable::planFetch(const FieldFilter& filter, const Seek& seek, int limit) {
  ReadPlan plan{seek, Path::Index};
  if (const ViewMarks* marks = validMarks(filter); marks && seek.skip >= marks->every) {
    const std::optional<Seek> near = seekFromMark(filter, seek, *marks);
    if (!near) return std::nullopt;
    plan.seek = *near;
  }
  plan.path = pathFor(filter, std::max<qint64>(plan.seek.skip, 0) + limit);
  return plan;
}

QList<Row> SqliteTable::fetch(const FieldFilter& filter, const Seek& seek, int limit) {
  QList<Row> rows;
  if (limit <= 0) return rows;
  if (std::optional<QList<Row>> nearby = fetchNearby(filter, seek, limit)) return *nearby;
  const std::optional<ReadPlan> plan = planFetch(filter, seek, limit);
  if (!plan) return rows;
  Query query;
  Statement statement = prepareRead(ReadKind::Fetch, query, filter, plan->seek, plan->path);
  query.bind(statement, {qint64(limit), qint64(std::max<qint64>(plan->seek.skip, 0))});
  rows.reserve(std::min(limit, 1024));
  while (statement.step(QStringLiteral("cannot read the rows"))) rows << currentRow(statement);
  return rows;
}

QStringList SqliteTable::queryPlan(const FieldFilter& filter, const Seek& seek, int limit) {
  const std::optional<ReadPlan> plan = planFetch(filter, seek, limit);
  if (!plan) return {};
  Query query;
  Statement statement = prepareRead(ReadKind::Plan, query, filter, plan->seek, plan->path);
  query.bind(statement, {qint64(limit), qint64(std::max<qint64>(plan->seek.skip, 0))});
  return planSteps(statement);
}

QStringList SqliteTable::markingPlan(const FieldFilter& filter) {
  Query query;
  prepareRead(ReadKind::Marks, query, filter, Seek{});  // reads the indexes a prefix needs
  Query text;
  addFilter(text, filter);
  Statement statement =
      connection_.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + readSql(ReadKind::Marks, text, Direction::Forward));
  text.bind(statement);
  return planSteps(statement);
}

QStringList SqliteTable::planSteps(Statement& statement) {
  QStringList steps;
  while (statement.step(QStringLiteral("cannot explain the query"))) steps << statement.columnText(3).toString();
  return steps;
}

std::optional<Row> SqliteTable::read(const RowId& id) {
  Query query;
  if (byRowId_) {
    bool ok = false;
    query.values << id.toLongLong(&ok);
    if (!ok) return std::nullopt;
  } else {
    query.values = keyValues(id);
  }
  Statement statement = connection_.prepare(kReadOneRow, [&] {
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3 = %4").arg(selectList_, quotedName_, keyOperand_, keyMarks_);
  });
  query.bind(statement);
  if (!statement.step(QStringLiteral("cannot read the row"))) return std::nullopt;
  return currentRow(statement);
}

QVariant SqliteTable::numbering() {
  if (!byRowId_) return {};
  Statement statement = connection_.prepare(QStringLiteral("PRAGMA schema_version"));
  statement.step(QStringLiteral("cannot read the database's state"));
  return statement.columnInt(0);
}

// A field whose bytes are no valid UTF-8 (text kept in another code page, a
// BLOB) reads as text with U+FFFD in their place; its stored bytes go into
// the row's version, which is otherwise null, for the check that the row is
// unchanged.
Row SqliteTable::currentRow(const Statement& statement) const {
  Row row;
  row.id = byRowId_ ? QVariant(statement.columnInt(0)) : keyAt(statement, 0);
  const int first = int(key_.size());
  row.values.reserve(fields_.size());
  QVariantList stored;
  for (int i = 0; i < fields_.size(); ++i) {
    bool lossy = false;
    row.values << statement.columnText(first + i, &lossy);
    if (lossy && connection_.utf8()) {
      stored.resize(fields_.size());
      stored[i] = statement.columnBytes(first + i).toByteArray();
    }
  }
  if (!stored.isEmpty()) row.version = stored;
  return row;
}

// The key of a primary key's columns from `column` on: one value, or a list
// of them for a key of several columns.
RowId SqliteTable::keyAt(const Statement& statement, int column) const {
  if (key_.size() == 1) return statement.columnValue(column);
  QVariantList key;
  for (int i = 0; i < key_.size(); ++i) key << statement.columnValue(column + i);
  return key;
}

QList<QVariant> SqliteTable::keyValues(const RowId& id) const {
  if (byRowId_) return {rowIdOf(id)};
  if (key_.size() == 1) return {id};
  QVariantList values = id.toList();
  if (values.size() != key_.size())
    connection_.refuse(QStringLiteral("'%1' is not a row of this table").arg(id.toString()));
  return values;
}

Row SqliteTable::storedRow(const RowId& id, const QString& what) {
  std::optional<Row> row = read(id);
  if (!row) connection_.refuse(QStringLiteral("%1: the table did not keep the row").arg(what));
  return *row;
}

Row SqliteTable::insert(const QList<QVariant>& values, const QBitArray& assigned) {
  checkValues(values, assigned);
  ++writes_;
  QStringList columns;
  QList<QVariant> bound;
  for (int i = 0; i < fields_.size(); ++i)
    if (assigned.testBit(i)) {
      columns << quotedFields_[i];
      bound << values[i];
    }
  const QString sql = columns.isEmpty()
                          ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quotedName_)
                          : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(quotedName_, columns.join(QStringLiteral(", ")),
                                     QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
  const QString what = QStringLiteral("cannot insert the row");
  WriteTransaction transaction(connection_);
  RowId id;
  if (byRowId_) {
    Statement statement = connection_.prepare(sql);
    Query::of(bound).bind(statement);
    statement.run(what);
    id = connection_.lastInsertRowId();
  } else {
    id = writeReturningKey(sql, bound, what);
  }
  Row row = storedRow(id, what);
  transaction.commit();
  return row;
}

// Runs a write of one row that returns the row's primary key (RETURNING),
// and gives that key; nothing when the write touched no row.
RowId SqliteTable::writeReturningKey(const QString& sql, const QList<QVariant>& bound, const QString& what) {
  Statement statement = connection_.prepare(sql + QStringLiteral(" RETURNING ") + key_.join(QStringLiteral(", ")));
  Query::of(bound).bind(statement);
  if (!statement.step(what)) return {};
  RowId id = keyAt(statement, 0);
  statement.run(what);
  return id;
}

Row SqliteTable::update(const Row& original, const QList<QVariant>& values, const QBitArray& assigned) {
  checkValues(values, assigned);
  ++writes_;
  QStringList assignments;
  QList<QVariant> bound;
  const QVariantList stored = original.version.toList();
  for (int i = 0; i < fields_.size(); ++i) {
    // The text of a field as it was read is no change; for one whose bytes
    // the text does not give back, writing it would be one.
    const bool asRead = !stored.value(i).isNull() && values[i] == original.values.value(i);
    if (assigned.testBit(i) && !asRead) {
      assignments << quotedFields_[i] + QStringLiteral(" = ?");
      bound << values[i];
    }
  }
  Query unchanged;
  addUnchanged(unchanged, original);
  RowId id = original.id;
  const QString what = QStringLiteral("cannot update the row");
  WriteTransaction transaction(connection_);
  if (assignments.isEmpty()) {
    Statement statement = connection_.prepare(QStringLiteral("SELECT 1 FROM %1%2").arg(quotedName_, unchanged.where()));
    unchanged.bind(statement);
    if (!statement.step(what)) conflict();
  } else {
    const QString sql = QStringLiteral("UPDATE %1 SET %2%3")
                            .arg(quotedName_, assignments.join(QStringLiteral(", ")), unchanged.where());
    if (byRowId_) {
      Statement statement = connection_.prepare(sql);
      Query::of(bound).bind(statement, unchanged.values);
      statement.run(what);
      if (connection_.changes() == 0) conflict();
    } else {
      // An edit of the primary key moves the row to its new key.
      id = writeReturningKey(sql, bound + unchanged.values, what);
      if (id.isNull()) conflict();
    }
  }
  Row row = storedRow(id, what);
  transaction.commit();
  return row;
}

void SqliteTable::remove(const Row& original) {
  ++writes_;
  Query unchanged;
  addUnchanged(unchanged, original);
  WriteTransaction transaction(connection_);
  {
    Statement statement = connection_.prepare(QStringLiteral("DELETE FROM %1%2").arg(quotedName_, unchanged.where()));
    unchanged.bind(statement);
    statement.run(QStringLiteral("cannot delete the row"));
  }
  if (connection_.changes() == 0) conflict();
  transaction.commit();
}

qint64 SqliteTable::rowIdOf(const RowId& id) const {
  bool ok = false;
  const qint64 rowId = id.toLongLong(&ok);
  if (!ok) connection_.refuse(QStringLiteral("'%1' is not a row of this table").arg(id.toString()));
  return rowId;
}

void SqliteTable::checkValues(const QList<QVariant>& values, const QBitArray& assigned) const {
  if (values.size() != fields_.size() || assigned.size() != fields_.size())
    connection_.refuse(
        QStringLiteral("a row of %1 values was given for %2 fields").arg(values.size()).arg(fields_.size()));
}

void SqliteTable::conflict() const { connection_.conflict(); }

}  // namespace dbengine::sqlite
