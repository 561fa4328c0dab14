// A table of an SQLite database as a TableStore.
//
// Row identity is the rowid and natural order is rowid order; a WITHOUT
// ROWID table has its primary key in their place (one value, or a list of
// values for a key of several columns). Windows of rows
// are read by keyset (rowid beyond the last row seen) with LIMIT, so reading
// a window near a known row costs the same on any size of table. The name
// filter becomes an exact, binary comparison that an index on the field can
// answer (a prefix becomes a key range).
//
// Under a prefix that many rows pass, an index range lists the rows by name,
// so reading them in rowid order means sorting every one of them; walking
// the rowids and testing each row finds the next ones sooner. Reads choose
// between the two by the filter's count, once it is known. The marks of
// countMarked() turn a read that passes over many rows into a step from the
// nearest mark, while PRAGMA data_version and the table's own writes show
// the table unchanged.
#pragma once

#include "dbengine/ChangeWatcher.h"
#include "dbengine/TableStore.h"
#include "dbengine/sqlite/Connection.h"

#include <QSet>
#include <QStringList>

namespace dbengine::sqlite {

// The width of a column declared CHAR(n), VARCHAR(n), CHARACTER(n) or
// NVARCHAR(n), in any letter case and spacing; 0 for any other declaration.
int declaredWidth(const QString& declaredType);

class SqliteTable final : public TableStore {
 public:
  // Opens `table` of the existing database `path`; `context` names the alias
  // and the table in every error. Throws EngineError when the file or the
  // table is missing. A statement waits up to `busyTimeoutMs` for another
  // program's lock.
  SqliteTable(const QString& path, const QString& table, const QString& context, int busyTimeoutMs = kBusyTimeoutMs);

  QString name() const override { return name_; }
  QString identity() override;
  const QList<FieldDesc>& fields() const override { return fields_; }
  ChangeWatcher* watchChanges(QObject* parent) override;
  qint64 count(const FieldFilter& filter, const Seek& seek) override;
  ViewMarks countMarked(const FieldFilter& filter, qint64 every) override;
  bool takesMarks() const override { return byRowId_; }
  QList<Row> fetch(const FieldFilter& filter, const Seek& seek, int limit) override;
  std::optional<Row> read(const RowId& id) override;
  // The schema's version: a rebuild (and VACUUM, which may renumber rowids
  // too) changes it; a table whose ids are its primary key keeps them.
  QVariant numbering() override;
  bool renumberedSince(const QVariant& then) override { return !then.isNull() && numbering() != then; }
  Row insert(const QList<QVariant>& values, const QBitArray& assigned) override;
  Row update(const Row& original, const QList<QVariant>& values, const QBitArray& assigned) override;
  void remove(const Row& original) override;
  // Opens the table again in the file this one opened, without the engine.
  Reopener reopener() const override;
  void interrupt() override { connection_.interrupt(); }
  // SQLite's own check of the file it opened (SQLITE_FCNTL_HAS_MOVED).
  bool movedAway() override { return connection_.fileMoved(); }
  std::unique_ptr<BulkInsert> beginBulkInsert(const QBitArray& assigned, LoadAccess access) override;
  void readAll(const RowVisitor& visit) override;
  // An FTS5 trigram index beside the table, kept by triggers (SqliteFind.cpp).
  void find(const FindQuery& query, const RowTaker& take) override;
  FindIndexInfo findIndex() override;
  qint64 findIndexSize() override;
  void createFindIndex(int nameField, int numberField) override;
  bool dropFindIndex() override;

  // SQLite's plan for fetch() with these arguments, one line per step
  // ("SEARCH tab1 USING INDEX tab1_NAME (NAME=?)"): shows whether an index
  // answers a filter.
  QStringList queryPlan(const FieldFilter& filter, const Seek& seek = {}, int limit = 32);
  // SQLite's plan for the read of countMarked().
  QStringList markingPlan(const FieldFilter& filter);

 private:
  struct Query;

  void loadSchema(const QString& table, const QString& path);
  void chooseRowIdName();
  bool withoutRowId();
  void useKey(const QStringList& key);
  void findPrefixIndexes();
  enum class ReadKind { Count = 1, Fetch, Plan, Marks };
  // How a read finds its rows: by the filter's index (or SQLite's choice),
  // or by walking the rowids in order and testing each row.
  enum class Path { Index, RowIds };
  Statement prepareRead(ReadKind kind, Query& query, const FieldFilter& filter, const Seek& seek,
                        Path path = Path::Index);
  QString readSql(ReadKind kind, const Query& query, Direction direction) const;
  Path pathFor(const FieldFilter& filter, qint64 rowsToPass);
  bool walksRowIds(const FieldFilter& filter) const;
  std::optional<qint64> rowIdBound(bool largest);
  std::optional<QList<Row>> fetchNearby(const FieldFilter& filter, const Seek& seek, int limit);
  std::optional<qint64> knownCount(const FieldFilter& filter) const;
  void rememberCount(const FieldFilter& filter, qint64 count);
  quint64 changeStamp();
  const ViewMarks* validMarks(const FieldFilter& filter);
  qint64 rowsUpTo(const FieldFilter& filter, const ViewMarks& marks, qint64 rowId);
  std::optional<Seek> seekFromMark(const FieldFilter& filter, const Seek& seek, const ViewMarks& marks);
  struct ReadPlan {
    Seek seek;
    Path path;
  };
  std::optional<ReadPlan> planFetch(const FieldFilter& filter, const Seek& seek, int limit);
  void addFilter(Query& query, const FieldFilter& filter) const;
  void addSeek(Query& query, const Seek& seek) const;
  void addUnchanged(Query& query, const Row& original) const;
  static QStringList planSteps(Statement& statement);
  Row currentRow(const Statement& statement) const;
  RowId keyAt(const Statement& statement, int column) const;
  QList<QVariant> keyValues(const RowId& id) const;
  RowId writeReturningKey(const QString& sql, const QList<QVariant>& bound, const QString& what);
  Row storedRow(const RowId& id, const QString& what);
  qint64 rowIdOf(const RowId& id) const;
  void checkValues(const QList<QVariant>& values, const QBitArray& assigned) const;
  [[noreturn]] void conflict() const;
  QStringList findIndexParts(const QStringList& names, const QString& type);
  QString indexedField(const QString& ftsTable);
  bool dropFindIndexParts();
  QString rarestGrams(int kind, const QString& text, int keep);
  bool takeCandidates(const QString& fts, const QString& match, const FindQuery& query, const RowTaker& take,
                      QSet<qint64>* seen);
  void findByScan(const FindQuery& query, const RowTaker& take);

  Connection connection_;
  QString name_;
  QString quotedName_;
  QString rowId_;           // the name that reaches the rowid (a column may hide "rowid")
  QStringList primaryKey_;  // its columns in key order, quoted
  // The row's key: the rowid, or for a WITHOUT ROWID table the primary key.
  QStringList key_;
  bool byRowId_ = true;
  QString keyOperand_;  // the key in a comparison: "rowid", or "(a, b)"
  QString keyMarks_;    // its placeholders: "?", or "(?, ?)"
  QList<FieldDesc> fields_;
  QStringList quotedFields_;
  QString selectList_;
  QStringList prefixIndexes_;        // per field: an index that answers a prefix range, quoted; or empty
  bool prefixIndexesKnown_ = false;  // prefixIndexes_ is read at the first prefix search

  // The latest counts, per filter: they choose a read's path, so an old one
  // costs speed at worst, never a wrong row.
  struct Counted {
    FieldFilter filter;
    qint64 count;
  };
  QList<Counted> counts_;
  // The latest marks, and the state of the table they were taken in.
  struct Marks {
    FieldFilter filter;
    ViewMarks view;
    quint64 stamp = 0;
  };
  std::optional<Marks> marks_;
  quint64 writes_ = 0;  // this table's own committed writes
  Watchers watchers_;   // last: they read through connection_
};

}  // namespace dbengine::sqlite
