// A table of a PostgreSQL database.
//
// The natural order is the primary key's order and a row's id is its key
// value: a string, or a string list for a key of several columns. A key the
// server numbers by itself (an identity GENERATED ALWAYS) is no field, like
// a rowid. A table without a primary key is read in physical order and its
// rows are found by their ctid, which an update moves: the row that update()
// returns carries the new one. Each partition or child table of a table
// counts its ctids afresh, so there the row's own table (tableoid) comes
// first.
//
// Every write is one statement in a transaction of its own. An update or a
// delete names the row version it read (xmin), so a row that another client
// changed or deleted since is left alone and the write is refused. Without
// a key the version names the table's file too: a VACUUM FULL or a CLUSTER
// writes the rows to other places of a new file, keeping their xmin (which
// all rows of one load share), so that a ctid read before names another
// row or none.
#pragma once

#include "dbengine/ChangeWatcher.h"
#include "dbengine/TableStore.h"
#include "dbengine/postgres/Connection.h"

#include <QHash>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dbengine::postgres {

class PostgresTable final : public TableStore {
 public:
  // Opens a connection to the table's server; called again for each other
  // connection of reopener().
  using Connector = std::function<std::unique_ptr<Connection>()>;

  // Resolves `table` as the server resolves an unquoted name: in `schema`
  // when that is given, else along the search path. Throws EngineError when
  // there is no such table.
  PostgresTable(Connector connect, const QString& schema, const QString& table);

  QString name() const override { return name_; }
  QString identity() override;
  const QList<FieldDesc>& fields() const override { return fields_; }
  ChangeWatcher* watchChanges(QObject* parent) override;

  qint64 count(const FieldFilter& filter, const Seek& seek) override;
  FilteredRead filteredRead() const override { return FilteredRead::RoundTrip; }
  QList<Row> fetch(const FieldFilter& filter, const Seek& seek, int limit) override;
  std::optional<Row> read(const RowId& id) override;
  // The table's files, for a table without a key (its rows' ids are their
  // places in them); a round trip. A table with a key keeps its ids.
  QVariant numbering() override;
  bool renumberedSince(const QVariant& then) override;
  Row insert(const QList<QVariant>& values, const QBitArray& assigned) override;
  Row update(const Row& original, const QList<QVariant>& values, const QBitArray& assigned) override;
  void remove(const Row& original) override;
  void interrupt() override { connection_->interrupt(); }
  std::unique_ptr<BulkInsert> beginBulkInsert(const QBitArray& assigned, LoadAccess access) override;
  void readAll(const RowVisitor& visit) override;
  Reopener reopener() const override;
  // Two pg_trgm indexes on expressions of the columns (PostgresFind.cpp).
  void find(const FindQuery& query, const RowTaker& take) override;
  FindIndexInfo findIndex() override;
  qint64 findIndexSize() override;
  void createFindIndex(int nameField, int numberField) override;
  bool dropFindIndex() override;

 private:
  // What `like` learnt of the table, on `connection` (null: only the facts,
  // kept for reopener()).
  PostgresTable(std::unique_ptr<Connection> connection, const PostgresTable& like);

  // A WHERE clause under construction with its parameters.
  struct Query;

  QString resolve(const QString& schema, const QString& table);
  QString loadKey(const QString& oid);
  void loadFields(const QString& oid, const QString& hidden);
  void loadIndexes(const QString& oid);

  void addFilter(Query& query, const FieldFilter& filter) const;
  void addSeek(Query& query, const Seek& seek) const;
  void addRow(Query& query, const RowId& id) const;
  QString keyCast(int keyField) const;
  void addVersion(Query& query, const Row& original) const;
  void checkStorable(const QList<QVariant>& values, const QBitArray& assigned) const;
  QString orderBy(Direction direction) const;
  Row rowAt(const Result& result, int row) const;
  static bool lostInReading(const Row& original, const QList<QVariant>& values, int field);
  [[noreturn]] void refuseStale() const;
  // What the server offers a find, learnt at the first and again now and then.
  struct FindSetup {
    FindIndexInfo info;
    QString fold;             // the name index's function, schema-qualified
    bool icu = false;         // an ICU collation folds case for a scan
    bool ilikeFolds = false;  // the database's own ILIKE folds Cyrillic and accented Latin
    QString grams;            // the table of trigram counts, schema-qualified; empty: none
    std::chrono::steady_clock::time_point learnt;
  };
  const FindSetup& findSetup(bool fresh);
  bool dropFindIndexes(bool concurrently);
  void countTrigrams(const QString& schema, int nameField);
  QHash<QString, qint64> trigramCounts(const FindSetup& setup, const QStringList& words);
  qint64 fetchThrough(const QString& sql, const QList<Param>& params, const RowTaker& take);

  Connector connect_;
  std::unique_ptr<Connection> connection_;
  QString name_;
  QString quotedName_;     // schema-qualified, ready for SQL
  QString selectList_;     // version, the key's columns, then every field
  QString versionColumn_;  // the expression of a row's version
  QList<FieldDesc> fields_;
  // What the catalog says of each field beyond its descriptor.
  struct Column {
    QString quoted;          // the name, ready for SQL
    bool plainText = false;  // text, varchar or char: compared as it is, not cast to text
    bool padded = false;     // char(n): stored padded with spaces, read without them
    QString collation;       // the collation's oid
    bool deterministic = true;
    bool exactInC = false;     // the exact search is written in the C collation
    bool prefixRange = false;  // the prefix search is a key range in C (else a LIKE)
  };
  QList<Column> columns_;
  QStringList key_;            // the primary key's columns in key order, quoted; or [tableoid,] ctid
  bool keyless_ = false;       // no primary key: rows are found by ctid
  bool withChildren_ = false;  // partitions or inheriting tables hold some of its rows
  QString oid_;
  std::optional<FindSetup> findSetup_;
  Watchers watchers_;  // last: they ask connection_ for its server process
};

}  // namespace dbengine::postgres
