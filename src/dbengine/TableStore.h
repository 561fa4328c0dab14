// An open table of a store: the one interface every driver implements.
//
// The table component above reads rows only in windows, by seeking from the
// first row, the last row or a known row, so that no operation needs every
// row or every row id of a large table. Each driver hands the name filter
// down to its store, where an index can answer it.
#pragma once

#include "dbengine/Find.h"

#include <QBitArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace dbengine {

class ChangeWatcher;

// One field (column) of a table.
struct FieldDesc {
  QString name;      // as the store spells it
  int width = 0;     // characters a text field holds; 0 when unlimited
  bool text = true;  // a text field; other fields are read and written as text
};

// A table for Engine::createTable to make: its fields, in order, and the
// field that searches compare, which a store that keeps indexes indexes for
// exact and prefix searches (empty: none). Every field is text.
struct TableDescription {
  QList<FieldDesc> fields;
  QString searchField;
};

// A row's identity in its store: opaque to callers, compared only for
// equality, and stable while the row lives (an edit does not change it).
using RowId = QVariant;

// One stored row as read from the store.
struct Row {
  RowId id;
  QVariant version;        // what the driver needs to tell a later change; may be null
  QList<QVariant> values;  // one per field; a null QVariant is a missing (NULL) value
};

// Rows whose field `field` equals `value`, or begins with it when `prefix`.
// Comparison is exact: letter case and every character count. A filter with
// field -1 lets every row through.
struct FieldFilter {
  int field = -1;
  QString value;
  bool prefix = false;

  bool active() const { return field >= 0; }
  // The same test as the store's, for a value already in memory.
  bool matches(const QVariant& fieldValue) const;
};

enum class Direction { Forward, Backward };

// Asked now and then during a step that may last (an index built again):
// false to stop it.
using KeepGoing = std::function<bool()>;

// Many new rows written as one: every row appended is stored by commit(), or
// none is. Made by TableStore::beginBulkInsert(); while it lives it may hold
// the store's write lock (a .dbf file) or a transaction open.
class BulkInsert {
 public:
  // Rolls back whatever commit() did not store.
  virtual ~BulkInsert() = default;

  // Adds a row: `values` has one entry per field, and the fields the load
  // was begun with are taken from it. Throws EngineError when the store
  // refuses this row (a character it cannot hold, a constraint): the row is
  // left out and the load goes on with the next.
  virtual void append(const QList<QVariant>& values) = 0;
  // Stores every appended row durably, in one transaction. The work before
  // the store's own commit (an index built again, the last rows on their
  // way to the server, the file synced) asks `keepGoing` every 50 ms or so;
  // when it says stop, the load rolls back and commit() returns false, none
  // stored. Once the store's commit has begun it is not asked again: the
  // rows are stored, and commit() returns true. Throws EngineError when the
  // store refuses them: then none is stored.
  virtual bool commit(const KeepGoing& keepGoing = {}) = 0;
  // Drops every appended row; the table is as it was before the load.
  virtual void rollback() = 0;
};

// What a load may ask of the table's other users while it runs.
enum class LoadAccess {
  Shared,     // they read the table as it was, unhindered
  Exclusive,  // into an empty table, their reads may wait until the load ends, so that it goes faster
};

// Called with each row's values (one per field); returns false to stop.
using RowVisitor = std::function<bool(const QList<QVariant>& values)>;

// Where a window of rows begins, in natural order under a filter.
struct Seek {
  Direction direction = Direction::Forward;
  // Start strictly after (Forward) or before (Backward) this row; without
  // it, at the first (Forward) or the last (Backward) row.
  std::optional<RowId> from;
  // Rows passed over before the window starts (the store's OFFSET).
  qint64 skip = 0;
};

// Row ids at regular positions of a view, taken while counting it: ids[i]
// is the row at position i * every in natural order (ids holds
// ceil(count / every) of them, or none where the driver takes no marks).
struct ViewMarks {
  qint64 count = 0;
  qint64 every = 0;
  QList<RowId> ids;
};

// How far a pass over the rows got in the time it was given (countWithin,
// visitRowsWithin): the rows it counted or visited, and whether it is
// whole; when not, the rest lies after (Forward) or before (Backward)
// `resumeFrom`, or from the start in the direction of travel when it is
// empty.
struct PassSoFar {
  qint64 rows = 0;
  bool whole = false;
  std::optional<RowId> resumeFrom;
};

class TableStore {
 public:
  virtual ~TableStore() = default;

  // The table's name as the store knows it.
  virtual QString name() const = 0;
  // Which table of which store this is, whatever alias named it: two open
  // tables with the same identity are one table (the same file by device
  // and inode, the same table of one database on one server). Empty where
  // the driver cannot tell.
  virtual QString identity() { return {}; }
  virtual const QList<FieldDesc>& fields() const = 0;

  // Starts watching the table: the watcher emits changed() when someone else
  // commits a change to it (ChangeWatcher.h). `parent` owns it and may
  // destroy it; the store destroys it at the latest when it goes.
  virtual ChangeWatcher* watchChanges(QObject* parent = nullptr) = 0;

  // How many rows pass `filter` from `seek` on in its direction (skip is
  // ignored). count(filter) counts every visible row.
  virtual qint64 count(const FieldFilter& filter, const Seek& seek = {}) = 0;

  // Counts as count(filter, seek) does, for about `budget` at most: a store
  // that counts by reading every row stops before a read once the time is
  // up, having made at least its first. By default nothing is counted here,
  // and the caller counts it all with count().
  virtual PassSoFar countWithin(const FieldFilter& filter, const Seek& seek, std::chrono::microseconds budget);

  // Counts the rows that pass `filter`, as count(filter) does, and marks
  // every `every`-th of them on the way. A driver that takes marks keeps
  // the latest ones: while the table stays unchanged, a fetch under the same
  // filter that passes over many rows starts at the mark nearest to where
  // it lands, so that a jump into the middle of a large view costs what a
  // step from a nearby row costs. Marking may cost a few times a count.
  virtual ViewMarks countMarked(const FieldFilter& filter, qint64 every) { return {count(filter), every, {}}; }
  // Whether countMarked() takes marks; where it does not, it only counts.
  virtual bool takesMarks() const { return false; }

  // What a fetch under an active filter may keep its caller waiting for:
  // next to nothing (an index serves it), a server's round trip, or a scan
  // over much of the table before it finds its rows. A caller that must not
  // wait reads in the background unless it is Index.
  enum class FilteredRead { Index, RoundTrip, Scan };
  virtual FilteredRead filteredRead() const { return FilteredRead::Index; }

  // Up to `limit` rows that pass `filter`, from `seek`, in the order of
  // travel: natural order Forward, reverse natural order Backward.
  virtual QList<Row> fetch(const FieldFilter& filter, const Seek& seek, int limit) = 0;

  // Calls `take` with each row fetch(filter, seek, ...) returns, in turn,
  // until it returns false or the rows end. A store that scans passes over
  // the table once for them all; by default they come from fetch(), a
  // window at a time.
  using RowTaker = std::function<bool(Row row)>;
  virtual void visitRows(const FieldFilter& filter, const Seek& seek, const RowTaker& take);
  // Visits as visitRows() does, for about `budget` at most, as countWithin()
  // counts; whole when the rows ended or `take` said stop. Where the pass
  // stops early, the rows after `resumeFrom` come with seek.skip 0, so a
  // caller that skips rows (seek.skip) must not expect to resume. By
  // default nothing is visited here.
  virtual PassSoFar visitRowsWithin(const FieldFilter& filter, const Seek& seek, const RowTaker& take,
                                    std::chrono::microseconds budget);

  // The row as stored now, or nothing when it no longer exists.
  virtual std::optional<Row> read(const RowId& id) = 0;

  // Row ids are stable while a row lives, but another program may give
  // every row another id at once: a table rebuilt under its name (SQLite's
  // new table, copy, drop, rename), a file packed (xBase), a table without
  // a key rewritten (PostgreSQL's VACUUM FULL, CLUSTER). numbering() is a
  // mark of how the store numbers its rows now, taken before a read;
  // renumberedSince(then) tells whether rows read after the mark `then` was
  // taken may hold other ids now, so that a caller knows its ids mean
  // nothing any more and reads the rows afresh. A mark is a value of its
  // own: it may be taken on one connection of the store and asked about on
  // another. Both may read the store. Where ids never change the mark is
  // null and renumberedSince() false.
  virtual QVariant numbering() { return {}; }
  virtual bool renumberedSince(const QVariant& then) {
    Q_UNUSED(then);
    return false;
  }

  // A function that opens another connection to this same table, callable
  // on any thread, for reads beside this one: the server or the file and the
  // table as this store resolved them, never what the configuration names by
  // the time it is called; a server's with what it learnt of the table's
  // columns, keys and indexes, so that the other connection asks the server
  // nothing before its first read. Empty where a driver has no such shortcut
  // (the caller then opens the table as this store was opened).
  using Reopener = std::function<std::unique_ptr<TableStore>()>;
  virtual Reopener reopener() const { return {}; }

  // Whether the file this store opened is no longer the one at its place:
  // removed, or replaced by another (a backup restored over it) since the
  // open. Its writes then fail, and reads see the file as it was opened; a
  // caller that opens the table again gets the file there now. False for a
  // store without files of its own. Costs a look at the file's status.
  virtual bool movedAway() { return false; }

  // Makes a count() or fetch() running now on another thread end soon by
  // throwing EngineError; no effect on a call that starts later (a store may
  // let one already on its way through). The only member that may be called
  // from another thread while the store is in use.
  virtual void interrupt() {}

  // Each write is durable when it returns and is one transaction; a refused
  // write changes nothing and throws EngineError with the store's own text.
  // `values` has one entry per field; `assigned` marks the entries set by
  // the caller. A new row leaves the other fields to the store's defaults;
  // an update keeps them as stored. Both return the row as now stored.
  virtual Row insert(const QList<QVariant>& values, const QBitArray& assigned) = 0;
  // Fails, changing nothing, when the row was changed or deleted by someone
  // else since `original` was read.
  virtual Row update(const Row& original, const QList<QVariant>& values, const QBitArray& assigned) = 0;
  // Fails, changing nothing, under the same condition as update.
  virtual void remove(const Row& original) = 0;
  // Brings back a row that remove() deleted, from `removed` as it was read
  // before (its id, version and values): a store that keeps a deleted row
  // where it was (a .dbf file marks its record) unmarks that very row when
  // it still holds what it held then, so that it comes back in its place;
  // otherwise (the file packed or the record written since), and on every
  // other store, the values are stored as a new row. A row another program
  // has brought back already is left as it is. Returns the row as now
  // stored; a refused write changes nothing and throws EngineError.
  virtual Row restore(const Row& removed);

  // Begins a load of new rows that set the fields marked in `assigned`
  // (the others take the store's defaults). Other writers of the table may
  // wait until the load ends; so may readers, with LoadAccess::Exclusive.
  // Every driver has one; a store that has none throws EngineError.
  virtual std::unique_ptr<BulkInsert> beginBulkInsert(const QBitArray& assigned, LoadAccess access);

  // --- Finding (Find.h) ---------------------------------------------------
  // Calls `take` with each row that passes `query`, in no particular order,
  // until it returns false or the rows end: from the store's find index
  // where findIndex() serves the query, else from a scan of the table, each
  // row as it is found. Interrupted as fetch() is. Every row passes
  // query.matches(). By default the rows come from visitRows().
  virtual void find(const FindQuery& query, const RowTaker& take);
  // The find index of this table, as the store holds it now; by default
  // the store can hold none.
  virtual FindIndexInfo findIndex();
  // The index's size on disk in bytes, which may cost a read of all of it;
  // -1 when there is none or the store cannot tell.
  virtual qint64 findIndexSize() { return -1; }
  // Makes the find index of the fields `nameField` and `numberField`, in
  // place of one there was, and has the store keep it current as anyone
  // writes the table; the table's own columns stay as they are. Throws
  // EngineError where the store cannot hold one or cannot be written.
  virtual void createFindIndex(int nameField, int numberField);
  // Removes the find index and what keeps it current; false, touching
  // nothing, when there was none. Throws EngineError as createFindIndex().
  virtual bool dropFindIndex();

  // Visits every row in natural order, all read from one consistent state
  // of the table (one read transaction or snapshot), so that a copy made
  // while others write is a copy of one moment; a store without snapshots
  // reads the rows that were there as it began, each whole, without
  // holding writers out for the whole read. As above, a store without it
  // throws EngineError.
  virtual void readAll(const RowVisitor& visit);
};

}  // namespace dbengine
