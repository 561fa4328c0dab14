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
#include <memory>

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
  // shows the view from its first row. Closing drops a pending row without
  // posting.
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

  // Rows read from the store at a time: a grid sets the rows it shows (and
  // a row or two more), so that one read fills its screen and no more.
  // Values below a handful are raised to it. Takes effect at the next read.
  void setWindowRows(int rows);
  int windowRows() const;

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
  // Whether the pending row has values set since Edit or Insert.
  bool isModified() const;
  // Re-reads the view from the store, keeping the current row where it can;
  // completes a pending row first. Shows what other programs changed.
  void refresh();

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
