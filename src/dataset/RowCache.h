// The rows of a table's view held in memory, by their position in the view.
//
// A view of a million rows is never read whole: the table reads windows of
// rows around the positions it is asked for and keeps them here. Positions
// are those of stored rows in the view (a pending new row is not counted);
// an insert or a removal renumbers the rows after it, so cached rows keep
// matching the store without being read again. The cache holds a bounded
// number of rows and forgets those far from where the table works.
#pragma once

#include "dbengine/TableStore.h"

#include <map>
#include <optional>
#include <vector>

namespace dataset {

class RowCache {
 public:
  // A cached row and its position.
  struct Entry {
    qint64 position;
    const dbengine::Row* row;
  };

  RowCache() = default;
  RowCache(const RowCache& other) : rows_(other.rows_) {}
  RowCache(RowCache&& other) noexcept : rows_(std::move(other.rows_)) { other.finger_ = other.rows_.end(); }
  RowCache& operator=(const RowCache& other) {
    rows_ = other.rows_;
    finger_ = rows_.end();
    return *this;
  }
  RowCache& operator=(RowCache&& other) noexcept {
    rows_ = std::move(other.rows_);
    finger_ = rows_.end();
    other.finger_ = other.rows_.end();
    return *this;
  }

  const dbengine::Row* find(qint64 position) const;
  // The cached row nearest before / after `position` (not at it).
  std::optional<Entry> nearestBefore(qint64 position) const;
  std::optional<Entry> nearestAfter(qint64 position) const;
  // The position of the cached row with `id`, searched outward from `near`.
  std::optional<qint64> positionOf(const dbengine::RowId& id, qint64 near) const;

  void put(qint64 position, dbengine::Row row);
  // A new row now stands at `position`; the rows from there move down one.
  void insertAt(qint64 position, dbengine::Row row);
  // The row at `position` left the view; the rows after it move up one.
  void removeAt(qint64 position);
  void clear() {
    finger_ = rows_.end();
    rows_.clear();
  }
  // Holds kept.size() rows at positions `position`.. and nothing else: where
  // kept[i] names a cached position, the row cached there (moved to
  // position + i, not copied or freed), else the next of `rows`. False, with
  // nothing changed, when a position kept names no cached row.
  bool refill(qint64 position, QList<dbengine::Row> rows, const std::vector<qint64>& kept);
  qint64 size() const { return qint64(rows_.size()); }

  // Forgets rows farther than `keep` positions from `center` once more than
  // 2 * keep rows are held.
  void trim(qint64 center, qint64 keep);

 private:
  void shift(qint64 from, qint64 by);

  std::map<qint64, dbengine::Row> rows_;
  // The row found last, or rows_.end(); reset by every erase.
  mutable std::map<qint64, dbengine::Row>::const_iterator finger_ = rows_.end();
};

}  // namespace dataset
