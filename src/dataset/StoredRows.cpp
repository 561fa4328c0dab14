#include "dataset/StoredRows.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace dataset {

using dbengine::Direction;
using dbengine::Row;
using dbengine::Seek;

namespace {

// Rows read from the store at a time until a grid says how many it shows,
// and the fewest worth a query. Rows kept in memory either side of the
// latest read: some windows' worth, never fewer than a few hundred, so a
// small window scrolls back without reading again.
constexpr int kDefaultWindow = 50;
constexpr int kMinWindow = 8;
constexpr qint64 kKeptWindows = 10;
constexpr qint64 kKeep = 500;

}  // namespace

StoredRows::StoredRows() : windowRows_(kDefaultWindow) {}

void StoredRows::setWindowRows(int rows) { windowRows_ = std::max(kMinWindow, rows); }

void StoredRows::reset(dbengine::FieldFilter filter, QList<Row> firstRows) {
  clear();
  filter_ = std::move(filter);
  const qint64 read = firstRows.size();
  for (qint64 i = 0; i < read; ++i) cache_.put(i, std::move(firstRows[i]));
  if (read < windowRows_) count_ = read;
}

void StoredRows::reset(dbengine::FieldFilter filter) {
  clear();
  filter_ = std::move(filter);
}

void StoredRows::clear() {
  ++generation_;
  filter_ = {};
  cache_.clear();
  count_.reset();
  newRow_.reset();
  hiddenRow_.reset();
  numbering_ = QVariant();
}

qint64 StoredRows::storedPosition(qint64 viewRow) const {
  if (hiddenRow_ && viewRow >= *hiddenRow_) return viewRow + 1;
  return newRow_ && viewRow > *newRow_ ? viewRow - 1 : viewRow;
}

qint64 StoredRows::viewCount(dbengine::TableStore& store) {
  return count(store) + (newRow_ ? 1 : 0) - (hiddenRow_ ? 1 : 0);
}

// The distance is what the store has to pass over, so scrolling costs a
// keyset step and only a jump into the middle of an unread stretch pays for
// skipping rows.
std::optional<StoredRows::Read> StoredRows::needed(qint64 position) const {
  if (position < 0 || cache_.find(position) || (count_ && position >= *count_)) return std::nullopt;
  struct Plan {
    qint64 distance;
    Seek seek;
  };
  std::vector<Plan> plans;
  plans.push_back({position, Seek{Direction::Forward, std::nullopt, position}});
  if (const auto before = cache_.nearestBefore(position)) {
    const qint64 gap = position - before->position - 1;
    plans.push_back({gap, Seek{Direction::Forward, before->row->id, gap}});
  }
  if (const auto after = cache_.nearestAfter(position)) {
    const qint64 gap = after->position - position - 1;
    plans.push_back({gap, Seek{Direction::Backward, after->row->id, gap}});
  }
  if (count_) {
    const qint64 gap = *count_ - 1 - position;
    plans.push_back({gap, Seek{Direction::Backward, std::nullopt, gap}});
  }
  const Plan& plan = *std::min_element(plans.begin(), plans.end(),
                                       [](const Plan& a, const Plan& b) { return a.distance < b.distance; });
  return Read{filter_, plan.seek, windowRows_, position, generation_};
}

void StoredRows::apply(const Read& read, QList<Row> rows) {
  if (read.generation != generation_) return;
  const bool forward = read.seek.direction == Direction::Forward;
  for (qint64 i = 0; i < rows.size(); ++i) {
    const qint64 at = forward ? read.position + i : read.position - i;
    if (at >= 0) cache_.put(at, std::move(rows[i]));
  }
  // A short forward read ends at the last row.
  if (forward && !count_ && rows.size() < read.limit && (!rows.isEmpty() || read.seek.skip == 0))
    count_ = read.position + rows.size();
  cache_.trim(read.position, std::max(kKeep, kKeptWindows * windowRows_));
}

const Row* StoredRows::row(dbengine::TableStore& store, qint64 position) {
  if (const std::optional<Read> read = needed(position))
    apply(*read, store.fetch(read->filter, read->seek, read->limit));
  return position < 0 ? nullptr : cache_.find(position);
}

qint64 StoredRows::count(dbengine::TableStore& store) {
  if (!count_) count_ = store.count(filter_);
  return *count_;
}

qint64 StoredRows::clamp(dbengine::TableStore& store, qint64 position) {
  if (position < 0) position = 0;
  if (row(store, position)) return position;
  return count(store) - 1;
}

bool StoredRows::refreshed(qint64 position, QList<Row> rows, const std::vector<qint64>& kept, qint64 count,
                           QVariant numbering) {
  if (!cache_.refill(position, std::move(rows), kept)) return false;
  ++generation_;
  count_ = count;
  numbering_ = std::move(numbering);
  return true;
}

void StoredRows::insertAt(qint64 position, Row row) {
  ++generation_;
  cache_.insertAt(position, std::move(row));
  if (count_) ++*count_;
}

void StoredRows::removeAt(qint64 position) {
  ++generation_;
  cache_.removeAt(position);
  if (count_) --*count_;
}

}  // namespace dataset
