// A table of an SQLite database as a TableStore.
//
// Row identity is the rowid and natural order is rowid order. Windows of rows
// are read by keyset (rowid beyond the last row seen) with LIMIT, so reading
// a window near a known row costs the same on any size of table. The name
// filter becomes an exact, binary comparison that an index on the field can
// answer (a prefix becomes a key range).
#pragma once

#include "dbengine/TableStore.h"
#include "dbengine/sqlite/Connection.h"

#include <QStringList>

namespace dbengine::sqlite {

// The width of a column declared CHAR(n), VARCHAR(n), CHARACTER(n) or
// NVARCHAR(n), in any letter case and spacing; 0 for any other declaration.
int declaredWidth(const QString& declaredType);

class SqliteTable final : public TableStore {
 public:
  // Opens `table` of the existing database `path`; `context` names the alias
  // and the table in every error. Throws EngineError when the file or the
  // table is missing.
  SqliteTable(const QString& path, const QString& table, const QString& context);

  QString name() const override { return name_; }
  const QList<FieldDesc>& fields() const override { return fields_; }
  qint64 count(const FieldFilter& filter, const Seek& seek) override;
  QList<Row> fetch(const FieldFilter& filter, const Seek& seek, int limit) override;
  std::optional<Row> read(const RowId& id) override;
  Row insert(const QList<QVariant>& values, const QBitArray& assigned) override;
  Row update(const Row& original, const QList<QVariant>& values, const QBitArray& assigned) override;
  void remove(const Row& original) override;
  std::unique_ptr<BulkInsert> beginBulkInsert(const QBitArray& assigned, LoadAccess access) override;
  void readAll(const RowVisitor& visit) override;

  // SQLite's plan for fetch() with these arguments, one line per step
  // ("SEARCH tab1 USING INDEX tab1_NAME (NAME=?)"): shows whether an index
  // answers a filter.
  QStringList queryPlan(const FieldFilter& filter, const Seek& seek = {});

 private:
  struct Query;

  void loadSchema(const QString& table, const QString& path);
  void chooseRowIdName();
  void findPrefixIndexes();
  enum class ReadKind { Count = 1, Fetch, Plan };
  Statement prepareRead(ReadKind kind, Query& query, const FieldFilter& filter, const Seek& seek);
  QString readSql(ReadKind kind, const Query& query, Direction direction) const;
  void addFilter(Query& query, const FieldFilter& filter) const;
  void addSeek(Query& query, const Seek& seek) const;
  void addUnchanged(Query& query, const Row& original) const;
  Row currentRow(const Statement& statement) const;
  Row storedRow(qint64 id, const QString& what);
  qint64 rowIdOf(const RowId& id) const;
  void checkValues(const QList<QVariant>& values, const QBitArray& assigned) const;
  [[noreturn]] void conflict() const;

  Connection connection_;
  QString name_;
  QString quotedName_;
  QString rowId_;  // the name that reaches the rowid (a column may hide "rowid")
  QList<FieldDesc> fields_;
  QStringList quotedFields_;
  QString selectList_;
  QStringList prefixIndexes_;  // per field: an index that answers a prefix range, quoted; or empty
  bool prefixIndexesKnown_ = false;  // prefixIndexes_ is read at the first prefix search
};

}  // namespace dbengine::sqlite
