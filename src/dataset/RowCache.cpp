#include "dataset/RowCache.h"

#include <cstdlib>

namespace dataset {

const dbengine::Row* RowCache::find(qint64 position) const {
  const auto it = rows_.find(position);
  return it == rows_.end() ? nullptr : &it->second;
}

std::optional<RowCache::Entry> RowCache::nearestBefore(qint64 position) const {
  auto it = rows_.lower_bound(position);
  if (it == rows_.begin()) return std::nullopt;
  --it;
  return Entry{it->first, &it->second};
}

std::optional<RowCache::Entry> RowCache::nearestAfter(qint64 position) const {
  const auto it = rows_.upper_bound(position);
  if (it == rows_.end()) return std::nullopt;
  return Entry{it->first, &it->second};
}

std::optional<qint64> RowCache::positionOf(const dbengine::RowId& id, qint64 near) const {
  // Rows rarely move far, so look around `near` before the rest.
  auto up = rows_.lower_bound(near);
  auto down = std::make_reverse_iterator(up);
  while (up != rows_.end() || down != rows_.rend()) {
    if (up != rows_.end()) {
      if (up->second.id == id) return up->first;
      ++up;
    }
    if (down != rows_.rend()) {
      if (down->second.id == id) return down->first;
      ++down;
    }
  }
  return std::nullopt;
}

void RowCache::put(qint64 position, dbengine::Row row) { rows_.insert_or_assign(position, std::move(row)); }

void RowCache::insertAt(qint64 position, dbengine::Row row) {
  shift(position, +1);
  put(position, std::move(row));
}

void RowCache::removeAt(qint64 position) {
  rows_.erase(position);
  shift(position + 1, -1);
}

void RowCache::shift(qint64 from, qint64 by) {
  std::map<qint64, dbengine::Row> moved;
  for (auto it = rows_.lower_bound(from); it != rows_.end();) {
    moved.emplace(it->first + by, std::move(it->second));
    it = rows_.erase(it);
  }
  rows_.merge(moved);
}

void RowCache::trim(qint64 center, qint64 keep) {
  if (size() <= 2 * keep) return;
  rows_.erase(rows_.begin(), rows_.lower_bound(center - keep));
  rows_.erase(rows_.upper_bound(center + keep), rows_.end());
}

}  // namespace dataset
