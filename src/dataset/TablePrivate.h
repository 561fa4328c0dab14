// The table's private side: what a dataset::Table holds and does, in the
// manner of Qt's private headers. Only Table.cpp includes it.
#pragma once

#include "dataset/BackgroundReads.h"
#include "dataset/Field.h"
#include "dataset/FilterExpression.h"
#include "dataset/PendingRow.h"
#include "dataset/ReadPolicy.h"
#include "dataset/Reread.h"
#include "dataset/StoredRows.h"
#include "dataset/Table.h"
#include "dataset/ThreadedStore.h"
#include "dataset/ViewStamp.h"
#include "dbengine/TableStore.h"

#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace dbengine {
class ChangeWatcher;
}

namespace dataset {

// The state machine: the binding, the state, the pending row, the current
// row and the filter. It reaches the store's rows through `rows`, has what
// nobody waits for read by `background`, and tells the views through q's
// signals: Table.cpp is the only file that signals.
//
// Threads: the window's thread only (the table's own), like everything it
// holds; the background's workers never reach it.
class Table::Private final : public BackgroundReads::Listener {
 public:
  explicit Private(Table& table) : q(table) {}

  Table& q;
  QString databaseName;
  QString tableName;
  StoreOpener opener = engineOpener();
  QString filterText;
  FilterExpression filter;  // Filter, compiled
  bool filtered = false;
  State state = State::Closed;
  std::vector<std::unique_ptr<Field>> fields;
  // Used on a thread of its own, the window answering meanwhile.
  std::unique_ptr<ThreadedStore> store;
  // Tells storeChanged() of other programs' writes while the table is open.
  QPointer<dbengine::ChangeWatcher> watcher;
  // Read by the const getters as they are asked: a cache of the store.
  mutable StoredRows rows;
  std::optional<qint64> announcedCount;  // the count last signalled
  // The row being edited or inserted. While inserting, it stands in the view
  // at the current position and the stored rows from there move down one.
  std::optional<PendingRow> pending;
  quint64 pendingSerial = 0;  // the pending row's (see Table::pendingSerial())
  quint64 rowsBegun = 0;
  qint64 current = -1;
  bool bof = true;
  bool eof = true;
  // The view's first rows are still looked for in the background (a store
  // that scans to filter, or a server's round trip away): current is 0
  // until they come or the view is found empty, and whatever acts on the
  // view settles it first.
  bool firstRowsUnknown = false;
  // Store writes made through this table: a background read planned before
  // one may hold a row as it was.
  quint64 writes = 0;
  std::chrono::microseconds foreground = ReadPolicy::kForegroundTime;  // see setForegroundTime()
  // Reads for the views off this thread; made at the first request after
  // opening, dropped at closing.
  std::unique_ptr<BackgroundReads> background;
  // The store changed while a row was pending: re-read once it is not.
  bool stale = false;
  // A change notice came while the store was busy (storeBusy()): it is
  // taken once the call is over.
  bool changeDeferred = false;
  // A write failed: the next operation, or the store's next notice, first
  // looks whether the store's file moved away, and opens the table at its
  // place again when it can (reopenMoved).
  bool writeFailed = false;
  bool rereadQueued = false;
  // The rows a grid shows (count 0: not told).
  qint64 visibleFirst = 0;
  int visibleCount = 0;
  // While a re-read tells the views row by row: view rows from `from` on
  // stand `by` rows further in the re-read view; the rows before are the
  // old ones not yet told (see tellReread()).
  struct Remap {
    qint64 from;
    qint64 by;
  };
  std::optional<Remap> remap;

  bool active() const { return state != State::Closed; }
  // A call of the store's is under way, the window's thread answering
  // meanwhile (ThreadedStore): what runs from the event loop then leaves
  // the view as that call's operation has it, and does its part later.
  bool storeBusy() const override { return store && store->inCall(); }
  // Runs `later` once the store is not busy, from the event loop.
  void whenNotBusy(std::function<void()> later);
  QString owner() const { return q.objectName(); }
  void requireActive() const;
  ReadPolicy policy() const { return ReadPolicy(*store); }
  ViewPlace place() const { return {current, visibleFirst, visibleCount}; }

  // What every operation the user starts does first, in this order: fail
  // on a closed table (`active`), throw the background failure kept for
  // it, read the first rows when the background has not told them yet
  // (`settle`), complete a pending row (`complete`).
  struct Opening {
    bool active = true;
    bool settle = true;
    bool complete = true;
  };
  void begin(Opening opening);

  void openStore();
  void watchStore();
  // Whether the store's file moved away, and the table was opened at its
  // place anew or cannot be yet.
  enum class Moved { No, Reopened, NotYet };
  Moved reopenMoved();
  void closeStore();
  dbengine::FieldFilter resolveFilter(const FilterExpression& expression);
  Field* findField(const QString& name) const;
  Field& fieldByName(const QString& name) const;

  // The view from its first row, under `filter`; nothing changes when the
  // store fails.
  void resetView(const dbengine::FieldFilter& filter);
  void resetViewUnread(const dbengine::FieldFilter& filter);
  // Reads the first row now when the background has not told yet.
  void settleFirstRows();
  // Ends firstRowsUnknown once what was read or counted tells.
  void noteFirstRows();
  void announceCount();
  qint64 recordCount() const {
    if (!active()) return 0;
    awaitBackgroundCount();
    return rows.viewCount(*store) - (remap ? remap->by : 0);
  }
  // The stored rows in the view, counted now when not known.
  qint64 storedCount() const {
    awaitBackgroundCount();
    return rows.count(*store);
  }
  // A count of this view under way in the background is waited for rather
  // than made again here: it has a head start.
  void awaitBackgroundCount() const {
    if (background) background->awaitCount();
  }
  const dbengine::Row* storedRow(qint64 position) const { return store ? rows.row(*store, position) : nullptr; }
  QVariant value(qint64 row, int field) const;
  qint64 viewRowOf(qint64 stored) const { return state == State::Inserting && stored >= current ? stored + 1 : stored; }

  void completePending();
  void moveTo(qint64 target);
  void goTo(qint64 target);
  void edit();
  void beginNew(qint64 position);
  void post();
  void postNew();
  // The stored new row moves from where it was begun to its place.
  void placeNew(const dbengine::Row& row);
  // The same, when its place cannot be found now.
  void placeLater(const dbengine::Row& row);
  void postEdit();
  void cancel();
  void dropNew();
  void endPending();
  void removeFromView(qint64 position, bool stored);
  void remove();
  void restore(const dbengine::Row& removed);

  // The re-read of what is shown after the store changed (see Reread.h).
  void reread();
  // False, with nothing told, when the rows it keeps are gone from the cache.
  bool tellReread(Reread r);
  void queueReread();
  // The same re-read for a change notice: planned here, read on the
  // counter's store, told when it comes back (see rereadArrived()).
  void storeChanged();

  // Reading in the background.
  BackgroundReads& startBackground();
  void stopBackground() { background.reset(); }
  // At opening: the background's connections open beside the window's.
  void connectCounter();
  void connectReader();
  // Around the table's own writes.
  void pauseBackground() {
    if (background) background->pause();
  }
  void resumeBackground() {
    if (background) background->resume();
  }
  void dropBackgroundRequests() {
    if (background) background->dropRequests();
  }
  void raiseBackgroundError();

  // --- BackgroundReads::Listener ------------------------------------------------
  ViewStamp stamp() const override { return {rows.generation(), writes}; }
  std::optional<qint64> pendingRow() const override { return pending ? std::optional(current) : std::nullopt; }
  qint64 viewRowCount() const override { return recordCount(); }
  std::chrono::microseconds foregroundTime() const override { return foreground; }
  void rowsTaken(const StoredRows::Read& read, qint64 count) override;
  void countKnown() override;
  void rereadArrived(Reread reread, bool again) override;
  void rereadFailed(bool again) override;
  void rereadDue() override { queueReread(); }
};

}  // namespace dataset
