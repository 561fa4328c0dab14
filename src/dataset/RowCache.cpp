#include "dataset/RowCache.h"

#include <algorithm>
#include <cstdlib>

namespace dataset {

// Rows are mostly looked up one after another (a screen painted, a run of
// rows planned), so the row found last and its neighbours are tried first.
const dbengine::Row* RowCache::find(qint64 position) const {
  if (finger_ != rows_.end()) {
    if (finger_->first == position) return &finger_->second;
    const auto next = std::next(finger_);
    if (next != rows_.end() && next->first == position) {
      finger_ = next;
      return &next->second;
    }
    if (finger_ != rows_.begin()) {
      const auto previous = std::prev(finger_);
      if (previous->first == position) {
        finger_ = previous;
        return &previous->second;
      }
    }
  }
  const auto it = rows_.find(position);
  if (it == rows_.end()) return nullptr;
  finger_ = it;
  return &it->second;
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

// Rows read on another thread are freed slowly here, so a row that is the
// same as before stays in its node, which at most changes its key.
bool RowCache::refill(qint64 position, QList<dbengine::Row> rows, const std::vector<qint64>& kept) {
  std::vector<std::pair<qint64, qint64>> moves;  // (cached position, new position)
  moves.reserve(kept.size());
  bool inPlace = true;
  for (qint64 i = 0; i < qint64(kept.size()); ++i) {
    if (kept[i] < 0) continue;
    moves.emplace_back(kept[i], position + i);
    inPlace = inPlace && kept[i] == position + i;
  }
  std::sort(moves.begin(), moves.end());
  if (!moves.empty()) {
    auto it = rows_.lower_bound(moves.front().first);
    for (const auto& [from, to] : moves) {
      while (it != rows_.end() && it->first < from) ++it;
      if (it == rows_.end() || it->first != from) return false;
    }
  }
  finger_ = rows_.end();
  std::vector<decltype(rows_)::node_type> moved;
  auto move = moves.begin();
  // Every row cached kept where it is: nothing to erase or move.
  const bool untouched = inPlace && moves.size() == rows_.size();
  for (auto it = untouched ? rows_.end() : rows_.begin(); it != rows_.end();) {
    while (move != moves.end() && move->first < it->first) ++move;
    if (move == moves.end() || move->first != it->first) {
      it = rows_.erase(it);
    } else if (move->second == it->first) {
      ++it;
    } else {
      auto node = rows_.extract(it++);
      node.key() = move->second;
      moved.push_back(std::move(node));
    }
  }
  for (auto& node : moved) rows_.insert(std::move(node));
  qint64 next = 0;
  for (qint64 i = 0; i < qint64(kept.size()) && next < rows.size(); ++i)
    if (kept[i] < 0) rows_.insert_or_assign(position + i, std::move(rows[next++]));
  return true;
}

void RowCache::insertAt(qint64 position, dbengine::Row row) {
  shift(position, +1);
  put(position, std::move(row));
}

void RowCache::removeAt(qint64 position) {
  finger_ = rows_.end();
  rows_.erase(position);
  shift(position + 1, -1);
}

void RowCache::shift(qint64 from, qint64 by) {
  finger_ = rows_.end();
  std::map<qint64, dbengine::Row> moved;
  for (auto it = rows_.lower_bound(from); it != rows_.end();) {
    moved.emplace(it->first + by, std::move(it->second));
    it = rows_.erase(it);
  }
  rows_.merge(moved);
}

void RowCache::trim(qint64 center, qint64 keep) {
  if (size() <= 2 * keep) return;
  finger_ = rows_.end();
  rows_.erase(rows_.begin(), rows_.lower_bound(center - keep));
  rows_.erase(rows_.upper_bound(center + keep), rows_.end());
}

}  // namespace dataset
