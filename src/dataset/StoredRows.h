// The stored rows of a table's view: which rows the store holds at each view
// position, as far as they have been read, and how many there are.
//
// A view is the store's rows that pass the view's filter, in natural order,
// plus at most one new row that is not stored yet. This class keeps the part
// that comes from the store: the rows read so far (by their position among
// the visible stored rows, in a bounded RowCache), the number of visible
// stored rows once it is known, and the mapping from view rows to those
// positions (the new row standing in the view moves the stored rows after it
// down one; a stored row the view does not show yet moves them up one). It
// knows nothing of the table's states, pending values or signals.
//
// It never calls the store on its own. needed() names the read that brings a
// position in (the store's filter, where to seek from, how many rows) and
// apply() takes the rows that read returned; row() and count() do both at
// once on a store the caller hands in. So a read can be planned on the
// window's thread, sent through another connection of the same store (see
// StoreOpener), and applied when it comes back:
//   - a Read carries the generation it was planned in; apply() drops a read
//     planned before the last reset(), insertAt() or removeAt(), whose
//     positions no longer hold. A count counted elsewhere is checked against
//     generation() by the caller in the same way before setCount().
//   - apply() replaces the rows at the positions it fills, so re-reading the
//     rows on screen (a Read from needed() after forget(), or any Read of
//     those positions) refreshes them; comparing ids and values before and
//     after tells which view rows changed, and a changed count which rows
//     came or went. When other programs changed the store, positions move
//     too: reread() plans the read of the rows after a row known by its id,
//     and refreshed() starts again from what it found. Nothing here
//     signals: the caller tells the views.
#pragma once

#include "dataset/RowCache.h"
#include "dbengine/TableStore.h"

#include <limits>
#include <optional>

namespace dataset {

class StoredRows {
 public:
  // A read of the store: up to `limit` rows under `filter` from `seek`, the
  // first landing at stored position `position` (the next ones after it
  // when reading forward, before it when reading backward).
  struct Read {
    dbengine::FieldFilter filter;
    dbengine::Seek seek;
    int limit = 0;
    qint64 position = 0;
    quint64 generation = 0;
  };

  StoredRows();

  // Rows read at a time (raised to a handful); takes effect at the next read.
  void setWindowRows(int rows);
  int windowRows() const { return windowRows_; }

  // Starts again under `filter` with the rows read from the first one
  // (`firstRows`, at most windowRows() of them); a short read is the whole
  // view. clear() forgets everything, the filter included.
  void reset(dbengine::FieldFilter filter, QList<dbengine::Row> firstRows);
  // The same with nothing read yet: the count is unknown.
  void reset(dbengine::FieldFilter filter);
  void clear();
  const dbengine::FieldFilter& filter() const { return filter_; }
  // The store's numbering (TableStore::numbering) as the rows were read;
  // set after reset() and by refreshed().
  void setNumbering(QVariant numbering) { numbering_ = std::move(numbering); }
  const QVariant& numbering() const { return numbering_; }
  quint64 generation() const { return generation_; }

  // --- View rows and stored positions ---------------------------------------
  // A new row stands in the view at `viewRow` (not stored; the stored rows
  // from there show one row further down), or no longer.
  void setNewRow(std::optional<qint64> viewRow) { newRow_ = viewRow; }
  // The stored row at `position` is not in the view yet (the stored rows
  // after it show one row further up), or is again.
  void setHiddenRow(std::optional<qint64> position) { hiddenRow_ = position; }
  // The stored position shown at view row `viewRow`. At the new row's own
  // row this is the stored row the new row stands before.
  qint64 storedPosition(qint64 viewRow) const;
  // Rows in the view: the visible stored rows, the new row, less a hidden row.
  qint64 viewCount(dbengine::TableStore& store);

  // --- Stored rows -----------------------------------------------------------
  // The row at stored `position` when read; null when not (yet) read.
  const dbengine::Row* find(qint64 position) const { return cache_.find(position); }
  // The stored position after the last row read; 0 when none is.
  qint64 readEnd() const {
    const std::optional<RowCache::Entry> last = lastRead();
    return last ? last->position + 1 : 0;
  }
  // The row read at the greatest position, and that position.
  std::optional<RowCache::Entry> lastRead() const { return cache_.nearestBefore(std::numeric_limits<qint64>::max()); }
  // The cheapest read that brings in `position`: from the first row, the
  // last, or the nearest row read before or after it, whichever leaves the
  // store the fewest rows to pass over. Nothing when `position` is read
  // already, negative, or past the known end.
  std::optional<Read> needed(qint64 position) const;
  // Takes the rows `read` returned (in its order of travel) unless the rows
  // moved since it was planned; a short forward read tells the count.
  void apply(const Read& read, QList<dbengine::Row> rows);
  // Forgets the rows read, keeping the count, so the next reads re-read them.
  void forget() { cache_.clear(); }
  // The read that brings the rows after the stored row `after` (from the
  // first row without it) again, up to `limit` of them, as the store holds
  // them now: a re-read of what is shown. Its rows go to refreshed(), not
  // apply(): positions may have moved since they were read.
  Read reread(const std::optional<dbengine::RowId>& after, int limit) const {
    return Read{filter_, dbengine::Seek{dbengine::Direction::Forward, after, 0}, limit, 0, generation_};
  }
  // Starts again from a re-read under the same filter: kept.size() rows
  // stand at stored positions `position`.., `count` rows in all; kept[i] >= 0
  // names the cached position of the same row, else it is the next of
  // `rows` (RowCache::refill()); the store numbered them as `numbering`.
  // The other rows read before are forgotten and reads planned before them
  // are dropped. False, with nothing changed, when a row kept is no longer
  // cached.
  bool refreshed(qint64 position, QList<dbengine::Row> rows, const std::vector<qint64>& kept, qint64 count,
                 QVariant numbering);

  // needed() and apply() on `store`, now: the row at `position`, or null
  // when there is none.
  const dbengine::Row* row(dbengine::TableStore& store, qint64 position);
  // Visible stored rows: counted by `store` once, then kept up to date.
  std::optional<qint64> knownCount() const { return count_; }
  qint64 count(dbengine::TableStore& store);
  void setCount(qint64 count) { count_ = count; }
  // Forgets the count too, so the next count() asks the store.
  void forgetCount() { count_.reset(); }
  // `position` when a stored row stands there, else the last (-1: none).
  qint64 clamp(dbengine::TableStore& store, qint64 position);
  // The position of the row read with `id`, searched outward from `near`.
  std::optional<qint64> positionOf(const dbengine::RowId& id, qint64 near) const { return cache_.positionOf(id, near); }

  // --- The table's own writes --------------------------------------------------
  // `row` now stands at `position`; the rows from there move down one and a
  // known count grows by one.
  void insertAt(qint64 position, dbengine::Row row);
  // The row at `position` left; the rows after it move up one and a known
  // count shrinks by one.
  void removeAt(qint64 position);
  // The row at `position` is now `row` (an edit keeps its place).
  void replaceAt(qint64 position, dbengine::Row row) { cache_.put(position, std::move(row)); }

 private:
  dbengine::FieldFilter filter_;
  RowCache cache_;
  std::optional<qint64> count_;  // visible stored rows, once known
  std::optional<qint64> newRow_;
  std::optional<qint64> hiddenRow_;
  QVariant numbering_;
  quint64 generation_ = 0;
  int windowRows_;
};

}  // namespace dataset
