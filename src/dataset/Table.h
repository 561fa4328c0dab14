// The table component: one table of a database alias, seen as a list of
// visible rows (the filter applied) with a current row and at most one
// pending row.
//
// States: closed, browsing, editing the current row, inserting
// a new row. The view is the visible rows in the store's natural order; while
// inserting, the pending new row stands in the view at the position where it
// was begun. Rows are read from the store in windows as they are needed, so
// opening, searching and moving to the first or last row cost the same on a
// table of a thousand rows or a million.
//
// Every change of the view, of the current row, of the state or of a pending
// value is signalled (see the signals below); views listen, the callers of
// the operations never refresh anything themselves.
//
// The names of the operations and settings the window's design stores and
// its commands call keep the design's spelling: Insert, Post, Delete,
// FieldByName, Filter, Filtered, Active, DatabaseName, TableName (and the
// field's FieldName and AsString). Everything else is named in Qt's style.
//
// Failures are thrown, never caught: dbengine::DatabaseError for the table's
// own checks, with the message prefixed by the component's name
// ("Table1: Field 'x' not found"), and dbengine::EngineError with the store's
// own text for everything the engine refuses.
//
// The table is the state machine and the signal source. What the store
// holds at each view row (the windows read, the count, the shifts when a
// row comes or goes) is kept by a StoredRows behind it, and the store is
// opened through a StoreOpener (the engine by default).
#pragma once

#include "dataset/Field.h"
#include "dataset/StoreOpener.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <chrono>
#include <memory>
#include <optional>

namespace dataset {

class Table : public QObject {
  Q_OBJECT

 public:
  enum class State { Closed, Browsing, Editing, Inserting };
  Q_ENUM(State)

  explicit Table(QObject* parent = nullptr);
  // Closes the table; a pending row is dropped, not posted.
  ~Table() override;

  // --- Binding (set while closed) -----------------------------------------
  // The name that prefixes the table's own messages is objectName().
  QString DatabaseName() const;
  void setDatabaseName(const QString& alias);
  QString TableName() const;
  void setTableName(const QString& table);
  // Opens the store at each open: the engine by default (an empty opener
  // sets it back). Another connection to the same store opens through it.
  const StoreOpener& storeOpener() const;
  void setStoreOpener(StoreOpener opener);

  bool Active() const;
  // Opening opens DatabaseName's TableName through the store opener and
  // shows the view from its first row, and has the store watch its table:
  // other programs' writes then reach storeChanged() from the event loop.
  // Closing drops a pending row without posting.
  void setActive(bool active);
  void open() { setActive(true); }
  void close() { setActive(false); }

  State state() const;
  // Whether a row is pending: editing or inserting.
  bool isPending() const;

  // --- Filtering ----------------------------------------------------------
  // Filter is an expression of the form  name = 'literal'  (a field name,
  // "=", a string literal in which '' stands for one quote). With no filter
  // options set, comparison respects letter case, and a literal of two or
  // more characters ending in '*' is a prefix test; a lone '*' is not.
  QString Filter() const;
  // Completes a pending row first; compiles the expression when it differs
  // from the current one (a malformed one throws and leaves the old filter in
  // force); while Filtered, takes effect at once and moves to the first row.
  void setFilter(const QString& expression);
  bool Filtered() const;
  // Completes a pending row first; switches the filter on or off; in every
  // case moves to the first visible row, even when the value is unchanged.
  void setFiltered(bool filtered);

  // --- Fields -------------------------------------------------------------
  int fieldCount() const;
  Field& field(int index);
  // Lookup ignores letter case; an unknown name throws
  // "<table>: Field '<name>' not found".
  Field& FieldByName(const QString& name);
  Field* findField(const QString& name);

  // --- The view and the current row ---------------------------------------
  // Rows in the view, a pending new row included. The first call after a
  // change of the filter may ask the store to count.
  qint64 recordCount() const;
  // Whether recordCount() would answer without asking the store.
  bool isRecordCountKnown() const;
  bool isEmpty() const;
  // The current row's position in the view, from 0; -1 when the view is empty.
  qint64 currentRow() const;
  bool atStart() const;
  bool atEnd() const;

  // Moving completes a pending row first (posted when modified, dropped when
  // not), like every operation that leaves the current row. The target is
  // the row the caller sees at that position before the pending row is
  // completed, even when completing it moves rows.
  void first();
  void last();
  void next() { moveBy(1); }
  void moveBy(qint64 distance);
  void setCurrentRow(qint64 position);

  // The value of field `field` in the view's row `row`, without moving the
  // current row (the pending values for the pending row). Reads the store
  // in windows around `row` when that row is not yet in memory.
  QVariant value(qint64 row, int field);

  // --- Reading in the background -------------------------------------------
  // What a view shows and nobody waits for is read off this thread: on a
  // store of its own (opened through the store opener at the first
  // request), the newest request cancelling older ones, the answer arriving
  // through the event loop as rowsRead() or recordCountChanged(). These
  // never read the store here. The operations above still read at once
  // whatever they need, so commands see the view as it is.
  //
  // A background read that fails is kept, and background reading rests: the
  // next operation the user starts (moving, Insert, append, edit, Post,
  // cancel, completePending, Delete, setFilter, setFiltered, refresh)
  // throws it before doing anything, once; reading then resumes.

  // What value() gives when it needs no read of the store; nothing while
  // the row is not read yet.
  std::optional<QVariant> cachedValue(qint64 row, int field) const;
  // Reads the view rows `first`..`last` not read yet, in the background;
  // rowsRead() tells when rows are in. Requests made before control returns
  // to the event loop are served as one, in place of any earlier one.
  void requestRows(qint64 first, qint64 last);
  // Counts the view in the background when its count is not known yet.
  void requestRecordCount();
  // Rows the view is known to hold without asking the store: recordCount()
  // when known, else the rows read so far (the current one at least).
  qint64 recordCountSoFar() const;
  // Whether a background read failed and its error waits for the next
  // operation.
  bool hasBackgroundError() const;
  // Whether the re-read after a change of the store (storeChanged()) is
  // under way in the background, its result not told yet.
  bool isRefreshing() const;

  // Rows read from the store at a time: a grid sets the rows it shows (and
  // a row or two more), so that one read fills its screen and no more.
  // Values below a handful are raised to it. Takes effect at the next read.
  void setWindowRows(int rows);
  int windowRows() const;

  // How long the calling (window's) thread may read a view for at once
  // before it leaves the rest to the background, where the store scans for
  // it: the count of a view just shown, and the first rows of a search. A
  // small file is read whole in that time, sooner than a hand-over to the
  // background and back would take, and a large one costs only the moment.
  // One millisecond unless set; zero leaves it all to the background.
  void setForegroundTime(std::chrono::microseconds time);
  std::chrono::microseconds foregroundTime() const;

  // --- Editing ------------------------------------------------------------
  // Starts editing the current row; fails on an empty view.
  void edit();
  // Completes a pending row, then begins an empty new row at the current
  // position (at 0 in an empty view) and enters Inserting.
  void Insert();
  // As Insert, but the new row stands after the last row.
  void append();
  // Writes the pending row and returns to browsing. When the store refuses,
  // the error propagates and the row stays pending with its values. A new
  // row moves to its place in natural order (the end, for most stores) and
  // stays current; a row that no longer passes the filter leaves the view
  // and the row that took its place becomes current.
  void Post();
  // Drops the pending row's changes (a new row disappears) and browses.
  void cancel();
  // Completes the pending row, if any: posts it when modified, drops it
  // (cancel) when not. What every operation that leaves the row does first.
  void completePending();
  // While inserting, drops the new row and deletes nothing stored. Otherwise
  // fails with "<table>: Cannot perform this operation on an empty dataset"
  // on an empty view, else deletes the current row (pending changes go with
  // it) and browses.
  void Delete();
  // Brings back a row this table deleted, `row` as rowDeleted() told it,
  // through the store's restore (TableStore::restore: a .dbf record is
  // recalled in its place, other stores store the row anew). Completes a
  // pending row first; the view then shows the row, current where it
  // passes the filter. Throws only when the store refused the row, which
  // then is not stored; a failure to read the view after it waits for the
  // next re-read.
  void restore(const dbengine::Row& row);
  // Whether the pending row has values set since Edit or Insert.
  bool isModified() const;
  // Tells one pending row from another: each row begun (edit, Insert,
  // append) takes a number of its own, never given again by this table;
  // 0 while nothing is pending.
  quint64 pendingSerial() const;
  // Completes a pending row, then shows what other programs changed, as
  // storeChanged() does.
  void refresh();

  // The view rows a grid shows now (`count` from `first`), so that a
  // re-read after a change elsewhere reads those. Without it, the rows
  // around the current one count as shown.
  void setVisibleRows(qint64 first, int count);

 public Q_SLOTS:
  // The store changed under the table (another program or connection
  // wrote): re-reads the rows shown and the count, never the whole table,
  // and tells the views only what differs, row by row (no viewReset). The
  // same row stays current while it exists and passes the filter; when it
  // is gone, the row that took its place does. While a row is pending the
  // re-read waits, and runs once the row is posted or cancelled; nothing
  // pending is ever posted, cancelled or lost by it. A store that fails
  // meanwhile changes nothing: the re-read waits for the next change, and
  // the next operation meets the fault and reports it. The re-read runs on
  // a connection of the background's and is told when it comes back, if
  // the view, the current row, the rows shown and the count are still those
  // it was planned from and nothing is pending; else it is planned again.
  void storeChanged();

 Q_SIGNALS:
  // The whole view changed (open, close, filter, refresh): start again.
  void viewReset();
  // `count` rows now stand at `first`.. in the view; later rows moved down.
  void rowsInserted(qint64 first, qint64 count);
  // The rows at `first`.. left the view; later rows moved up.
  void rowsRemoved(qint64 first, qint64 count);
  // The values shown for view row `row` changed.
  void rowChanged(qint64 row);
  // The current row moved.
  void currentChanged(qint64 previous, qint64 current);
  void stateChanged(State state);
  // A new row was written to the store, holding `values` (one per field);
  // signalled before the state returns to browsing.
  void newRowStored(const QList<QVariant>& values);
  // Delete removed `row` from the store (as it was stored, without the
  // changes pending on it); signalled last, the view showing it gone.
  // Another program's deletes are not told here.
  void rowDeleted(const dbengine::Row& row);
  // View rows `first`..`first + count - 1` were read in the background.
  void rowsRead(qint64 first, qint64 count);
  // recordCount() became known or changed. Signalled by the operations;
  // the getters (recordCount, value, isEmpty) never signal, so a view may
  // call them from its own handlers.
  void recordCountChanged(qint64 count);

 private:
  friend class Field;
  class Private;

  QVariant currentValue(int field);
  void setPendingValue(int field, const QVariant& value);

  std::unique_ptr<Private> d_;
};

}  // namespace dataset
