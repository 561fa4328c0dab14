#include "dbengine/postgres/PostgresTable.h"

#include "dbengine/Error.h"
#include "dbengine/sql/PrefixRange.h"
#include "dbengine/sql/SqlText.h"

#include <QHash>

namespace dbengine::postgres {

using sql::quoteIdentifier;

namespace {

constexpr int kTextOid = 25;
constexpr int kBpcharOid = 1042;
constexpr int kVarcharOid = 1043;
constexpr const char* kCollationC = "950";
constexpr const char* kCollationPosix = "951";
constexpr int kVarlenaHeader = 4;  // atttypmod of char(n) and varchar(n) is n + 4

}  // namespace

struct PostgresTable::Query {
  QStringList conditions;
  QList<Param> params;

  // The placeholder of a new parameter.
  QString next(Param value) {
    params.append(std::move(value));
    return QStringLiteral("$%1").arg(params.size());
  }
  QString where() const { return sql::where(conditions); }
};

PostgresTable::PostgresTable(Connector connect, const QString& schema, const QString& table)
    : connect_(std::move(connect)), connection_(connect_()) {
  const QString oid = resolve(schema, table);
  oid_ = oid;
  const QString hidden = loadKey(oid);
  loadFields(oid, hidden);
  loadIndexes(oid);
  // A ctid names a place in the table's file, which a VACUUM FULL or a
  // CLUSTER writes afresh, keeping each row's xmin: a row of a table
  // without a key is known by its place in one file of the table.
  versionColumn_ =
      keyless_ ? QStringLiteral("xmin::text || ':' || pg_relation_filenode(tableoid)::text") : QStringLiteral("xmin");
  QStringList select{versionColumn_};
  select << key_;
  // A char(n) value reads without the spaces that pad it, as the server's
  // own comparisons and casts to text take it.
  for (const Column& column : columns_)
    select << (column.padded ? column.quoted + QStringLiteral("::text") : column.quoted);
  selectList_ = select.join(QStringLiteral(", "));
}

PostgresTable::PostgresTable(std::unique_ptr<Connection> connection, const PostgresTable& like)
    : connect_(like.connect_),
      connection_(std::move(connection)),
      name_(like.name_),
      quotedName_(like.quotedName_),
      selectList_(like.selectList_),
      versionColumn_(like.versionColumn_),
      fields_(like.fields_),
      columns_(like.columns_),
      key_(like.key_),
      keyless_(like.keyless_),
      withChildren_(like.withChildren_),
      oid_(like.oid_) {}

// The server as it tells itself apart, however its host was named (its
// start, to the microsecond), the database and the table by their oids.
QString PostgresTable::identity() {
  const Result server =
      connection_->read(QStringLiteral("SELECT pg_postmaster_start_time()::text, d.oid FROM pg_database d "
                                       "WHERE d.datname = current_database()"));
  return QStringLiteral("postgres:%1:%2:%3").arg(server.text(0, 0), server.text(0, 1), oid_);
}

// A fresh backend answers its first catalog queries slowly, the five that
// resolve the table more slowly than connecting (docs/benchmarks.md): the
// other connection takes what this one learnt instead.
TableStore::Reopener PostgresTable::reopener() const {
  const std::shared_ptr<const PostgresTable> facts(new PostgresTable(nullptr, *this));
  return [facts]() -> std::unique_ptr<TableStore> {
    return std::unique_ptr<PostgresTable>(new PostgresTable(facts->connect_(), *facts));
  };
}

// Returns the table's oid. The schema is the one named exactly as written,
// or else the one its name means unquoted (folded to lower case).
QString PostgresTable::resolve(const QString& schema, const QString& table) {
  Connection& db = *connection_;
  const QString wanted = foldIdentifier(table);
  const Result found =
      schema.isEmpty()
          ? db.read(QStringLiteral("SELECT to_regclass(quote_ident($1))::oid, current_setting('search_path')"),
                    {wanted.toUtf8()})
          : db.read(QStringLiteral("SELECT coalesce(to_regclass(quote_ident($1) || '.' || quote_ident($3)), "
                                   "to_regclass(quote_ident($2) || '.' || quote_ident($3)))::oid, NULL"),
                    {schema.toUtf8(), foldIdentifier(schema).toUtf8(), wanted.toUtf8()});
  if (found.value(0, 0).isNull())
    db.refuse(schema.isEmpty() ? QStringLiteral("no table %1 on the search path (%2)").arg(wanted, found.text(0, 1))
                               : QStringLiteral("no table %1 in schema %2").arg(wanted, schema));
  QString oid = found.text(0, 0);
  const Result relation =
      db.read(QStringLiteral("SELECT c.relkind, n.nspname, c.relname, c.relhassubclass FROM pg_class c "
                             "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = $1"),
              {oid.toUtf8()});
  if (relation.rows() != 1) db.refuse(QStringLiteral("the table %1 vanished while it was opened").arg(wanted));
  const QString kind = relation.text(0, 0);
  if (kind != QLatin1String("r") && kind != QLatin1String("p"))
    db.refuse(QStringLiteral("%1 is not a table").arg(wanted));
  withChildren_ = kind == QLatin1String("p") || relation.text(0, 3) == QLatin1String("t");
  name_ = relation.text(0, 2);
  quotedName_ = quoteIdentifier(relation.text(0, 1)) + QLatin1Char('.') + quoteIdentifier(name_);
  return oid;
}

void PostgresTable::loadFields(const QString& oid, const QString& hidden) {
  // Nondeterministic collations came with version 12.
  const QString deterministic = connection_->serverVersion() >= 120000
                                    ? QStringLiteral("coalesce(co.collisdeterministic, true)")
                                    : QStringLiteral("true");
  const Result result = connection_->read(
      QStringLiteral("SELECT a.attname, a.atttypid, a.atttypmod, t.typcategory, a.attcollation, %1 "
                     "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
                     "LEFT JOIN pg_collation co ON co.oid = a.attcollation "
                     "WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum")
          .arg(deterministic),
      {oid.toUtf8()});
  for (int row = 0; row < result.rows(); ++row) {
    if (result.text(row, 0) == hidden) continue;
    const int type = result.text(row, 1).toInt();
    const int typmod = result.text(row, 2).toInt();
    const bool sized = (type == kVarcharOid || type == kBpcharOid) && typmod >= kVarlenaHeader;
    FieldDesc field;
    field.name = result.text(row, 0);
    field.width = sized ? typmod - kVarlenaHeader : 0;
    field.text = result.text(row, 3) == QLatin1String("S");
    fields_.append(field);
    Column column;
    column.quoted = quoteIdentifier(field.name);
    column.plainText = type == kTextOid || type == kVarcharOid || type == kBpcharOid;
    column.padded = type == kBpcharOid;
    column.collation = result.text(row, 4);
    column.deterministic = result.text(row, 5) == QLatin1String("t");
    columns_.append(column);
  }
}

// A key that is one column the server numbers by itself (an identity
// GENERATED ALWAYS) is the row's number, as a rowid is, and no field: no
// client can write it. Returns its name, or an empty string.
QString PostgresTable::loadKey(const QString& oid) {
  const QString identity =
      connection_->serverVersion() >= 100000 ? QStringLiteral("a.attidentity") : QStringLiteral("''");
  const Result result =
      connection_->read(QStringLiteral("SELECT a.attname, %1 FROM pg_index i "
                                       "CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
                                       "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
                                       "WHERE i.indrelid = $1 AND i.indisprimary ORDER BY k.ord")
                            .arg(identity),
                        {oid.toUtf8()});
  for (int row = 0; row < result.rows(); ++row) key_ << quoteIdentifier(result.text(row, 0));
  if (key_.isEmpty()) {
    if (withChildren_) key_ << QStringLiteral("tableoid");
    key_ << QStringLiteral("ctid");
  }
  keyless_ = result.rows() == 0;
  const bool rowNumber = result.rows() == 1 && result.text(0, 1) == QLatin1String("a");
  return rowNumber ? result.text(0, 0) : QString();
}

// An exact search is byte equality in every deterministic collation, so it
// is written in the column's own collation when an index in that collation
// can answer it, and in C when only a C index can. A prefix search is
// always a LIKE in C, which an index in C or one with a pattern operator
// class answers.
void PostgresTable::loadIndexes(const QString& oid) {
  const Result result = connection_->read(
      QStringLiteral("SELECT a.attname, i.indcollation[0] FROM pg_index i "
                     "JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_am am ON am.oid = ic.relam "
                     "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] "
                     "WHERE i.indrelid = $1 AND am.amname = 'btree' AND i.indpred IS NULL AND i.indisvalid"),
      {oid.toUtf8()});
  QHash<QString, bool> sameCollation, inC;
  for (int field = 0; field < fields_.size(); ++field)
    for (int row = 0; row < result.rows(); ++row) {
      if (result.text(row, 0) != fields_[field].name) continue;
      const QString collation = result.text(row, 1);
      if (collation == columns_[field].collation) sameCollation[fields_[field].name] = true;
      if (collation == QLatin1String(kCollationC) || collation == QLatin1String(kCollationPosix))
        inC[fields_[field].name] = true;
    }
  for (int field = 0; field < fields_.size(); ++field) {
    Column& column = columns_[field];
    const QString& name = fields_[field].name;
    column.exactInC = column.plainText && (!column.deterministic || (!sameCollation.value(name) && inC.value(name)));
    column.prefixRange = column.plainText && inC.value(name) && connection_->utf8Database();
  }
}

void PostgresTable::addFilter(Query& query, const FieldFilter& filter) const {
  if (!filter.active()) return;
  if (filter.field >= columns_.size()) connection_->refuse(QStringLiteral("no field number %1").arg(filter.field));
  // A text the column cannot hold cannot be in it either.
  if (!storable(filter.value)) {
    query.conditions << QStringLiteral("FALSE");
    return;
  }
  const Column& column = columns_[filter.field];
  // A char(n) value reads without its padding, but the server compares it
  // padded: a search text that ends in a space is compared with the text
  // as it reads (no index answers that).
  const bool asRead = !column.plainText || (column.padded && filter.value.endsWith(QLatin1Char(' ')));
  const QString operand = asRead ? column.quoted + QStringLiteral("::text") : column.quoted;
  if (filter.prefix) {
    // In UTF-8, C's byte order is code point order, so the texts beginning
    // with the prefix are a key range, which an index in C answers without
    // testing every match as a LIKE does. An index with a pattern operator
    // class answers only the LIKE.
    const std::optional<QString> bound =
        column.prefixRange && !asRead ? sql::prefixUpperBound(filter.value) : std::nullopt;
    if (bound) {
      query.conditions << QStringLiteral("%1 COLLATE \"C\" >= %2 AND %1 COLLATE \"C\" < %3")
                              .arg(operand, query.next(filter.value.toUtf8()), query.next(bound->toUtf8()));
      return;
    }
    query.conditions
        << QStringLiteral("%1 COLLATE \"C\" LIKE %2").arg(operand, query.next(prefixPattern(filter.value).toUtf8()));
  } else {
    const QString collate = column.exactInC ? QStringLiteral(" COLLATE \"C\"") : QString();
    query.conditions << QStringLiteral("%1%2 = %3").arg(operand, collate, query.next(filter.value.toUtf8()));
  }
}

namespace {

// The key's values of a row id: a list for a key of several fields.
QStringList keyValues(const RowId& id, int keyFields) {
  return keyFields > 1 ? id.toStringList() : QStringList{id.toString()};
}

}  // namespace

void PostgresTable::addSeek(Query& query, const Seek& seek) const {
  if (!seek.from) return;
  const QString op = seek.direction == Direction::Forward ? QStringLiteral(">") : QStringLiteral("<");
  const QStringList values = keyValues(*seek.from, int(key_.size()));
  QStringList placeholders;
  for (int i = 0; i < key_.size(); ++i) placeholders << query.next(values.value(i).toUtf8()) + keyCast(i);
  query.conditions << QStringLiteral("(%1) %2 (%3)")
                          .arg(key_.join(QStringLiteral(", ")), op, placeholders.join(QStringLiteral(", ")));
}

void PostgresTable::addRow(Query& query, const RowId& id) const {
  const QStringList values = keyValues(id, int(key_.size()));
  for (int i = 0; i < key_.size(); ++i)
    query.conditions << QStringLiteral("%1 = %2%3").arg(key_[i], query.next(values.value(i).toUtf8()), keyCast(i));
}

// A ctid or tableoid parameter needs its type named; a key's is taken from
// its column.
QString PostgresTable::keyCast(int keyField) const {
  if (!keyless_) return QString();
  return key_[keyField] == QLatin1String("tableoid") ? QStringLiteral("::oid") : QStringLiteral("::tid");
}

void PostgresTable::addVersion(Query& query, const Row& original) const {
  if (keyless_)
    query.conditions << QStringLiteral("%1 = %2").arg(versionColumn_, query.next(param(original.version)));
  else
    query.conditions << QStringLiteral("xmin = %1::xid").arg(query.next(param(original.version)));
}

// The files of the table and of its partitions or children, by the table's
// name: a table rebuilt under it has other ones too.
QVariant PostgresTable::numbering() {
  if (!keyless_) return {};
  const Result result = connection_->read(
      QStringLiteral(
          "WITH RECURSIVE tree(oid) AS (SELECT to_regclass($1)::oid UNION "
          "SELECT i.inhrelid FROM pg_inherits i JOIN tree t ON i.inhparent = t.oid) "
          "SELECT coalesce(string_agg(t.oid::text || ':' || coalesce(pg_relation_filenode(t.oid)::text, ''), "
          "',' ORDER BY t.oid), '') FROM tree t"),
      {quotedName_.toUtf8()});
  return result.text(0, 0);
}

bool PostgresTable::renumberedSince(const QVariant& then) { return !then.isNull() && numbering() != then; }

QString PostgresTable::orderBy(Direction direction) const {
  const QString suffix = direction == Direction::Forward ? QString() : QStringLiteral(" DESC");
  QStringList terms;
  for (const QString& column : key_) terms << column + suffix;
  return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

Row PostgresTable::rowAt(const Result& result, int row) const {
  const int first = 1 + int(key_.size());
  Row out;
  out.version = result.value(row, 0);
  if (key_.size() == 1) {
    out.id = result.value(row, 1);
  } else {
    QStringList key;
    for (int i = 0; i < key_.size(); ++i) key << result.text(row, 1 + i);
    out.id = key;
  }
  out.values.reserve(fields_.size());
  for (int field = 0; field < fields_.size(); ++field) out.values.append(result.value(row, first + field));
  return out;
}

qint64 PostgresTable::count(const FieldFilter& filter, const Seek& seek) {
  Query query;
  addFilter(query, filter);
  addSeek(query, seek);
  const Result result =
      connection_->read(QStringLiteral("SELECT count(*) FROM %1%2").arg(quotedName_, query.where()), query.params);
  return result.text(0, 0).toLongLong();
}

QList<Row> PostgresTable::fetch(const FieldFilter& filter, const Seek& seek, int limit) {
  if (limit <= 0) return {};
  Query query;
  addFilter(query, filter);
  addSeek(query, seek);
  // One arg() call: a later one would also replace a %n inside a name.
  const Result result = connection_->read(QStringLiteral("SELECT %1 FROM %2%3%4 LIMIT %5 OFFSET %6")
                                              .arg(selectList_, quotedName_, query.where(), orderBy(seek.direction),
                                                   QString::number(limit), QString::number(qMax<qint64>(seek.skip, 0))),
                                          query.params);
  QList<Row> rows;
  rows.reserve(result.rows());
  for (int row = 0; row < result.rows(); ++row) rows.append(rowAt(result, row));
  return rows;
}

std::optional<Row> PostgresTable::read(const RowId& id) {
  Query query;
  addRow(query, id);
  const Result result = connection_->read(
      QStringLiteral("SELECT %1 FROM %2%3").arg(selectList_, quotedName_, query.where()), query.params);
  if (result.rows() == 0) return std::nullopt;
  return rowAt(result, 0);
}

void PostgresTable::checkStorable(const QList<QVariant>& values, const QBitArray& assigned) const {
  for (int field = 0; field < fields_.size() && field < values.size() && field < assigned.size(); ++field)
    if (assigned.testBit(field) && !values[field].isNull() && !storable(values[field].toString()))
      connection_->refuse(QStringLiteral("the text of field %1 holds a character that PostgreSQL cannot store "
                                         "(U+0000 or an unpaired surrogate)")
                              .arg(fields_[field].name));
}

Row PostgresTable::insert(const QList<QVariant>& values, const QBitArray& assigned) {
  checkStorable(values, assigned);
  QStringList columns, placeholders;
  Query query;
  for (int field = 0; field < fields_.size() && field < assigned.size(); ++field) {
    if (!assigned.testBit(field)) continue;
    columns << columns_[field].quoted;
    placeholders << query.next(param(values.value(field)));
  }
  const QString sql = columns.isEmpty()
                          ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(quotedName_, selectList_)
                          : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                                .arg(quotedName_, columns.join(QStringLiteral(", ")),
                                     placeholders.join(QStringLiteral(", ")), selectList_);
  const Result result = connection_->write(sql, query.params);
  // A trigger may drop the row without an error.
  if (result.rows() == 0)
    connection_->refuse(QStringLiteral("the server stored no row (a trigger of the table dropped it)"));
  return rowAt(result, 0);
}

// Whether the field's new value is its text as read, with U+FFFD where the
// stored bytes were no UTF-8 (text in a SQL_ASCII database): writing it
// would replace those bytes, so it is no change. Where the stored text holds
// U+FFFD itself, writing the same text back changes nothing either.
bool PostgresTable::lostInReading(const Row& original, const QList<QVariant>& values, int field) {
  const QVariant value = values.value(field);
  return !value.isNull() && value.toString().contains(QChar::ReplacementCharacter) &&
         value == original.values.value(field);
}

Row PostgresTable::update(const Row& original, const QList<QVariant>& values, const QBitArray& assigned) {
  checkStorable(values, assigned);
  Query query;
  QStringList settings;
  for (int field = 0; field < fields_.size() && field < assigned.size(); ++field)
    if (assigned.testBit(field) && !lostInReading(original, values, field))
      settings << QStringLiteral("%1 = %2").arg(columns_[field].quoted, query.next(param(values.value(field))));
  if (settings.isEmpty()) {
    const std::optional<Row> now = read(original.id);
    if (!now || now->version != original.version) refuseStale();
    return *now;
  }
  addRow(query, original.id);
  addVersion(query, original);
  const Result result =
      connection_->write(QStringLiteral("UPDATE %1 SET %2%3 RETURNING %4")
                             .arg(quotedName_, settings.join(QStringLiteral(", ")), query.where(), selectList_),
                         query.params);
  if (result.rows() == 0) refuseStale();
  return rowAt(result, 0);
}

void PostgresTable::remove(const Row& original) {
  Query query;
  addRow(query, original.id);
  addVersion(query, original);
  const Result result =
      connection_->write(QStringLiteral("DELETE FROM %1%2").arg(quotedName_, query.where()), query.params);
  if (result.affected() == 0) refuseStale();
}

// A write that found no row of the version it read.
void PostgresTable::refuseStale() const { connection_->conflict(); }

}  // namespace dbengine::postgres
