// The difference between two runs of rows, the rows matched by their ids:
// the old rows a view showed and the rows the store holds there now.
//
// Pure: rows in, steps out, on any thread. The steps go in view order, each
// `count` old rows removed, `count` new rows inserted, or one old row kept
// (its values perhaps changed); a removal or an insert of neighbouring rows
// is one step. A new row matching an old one further on means the old rows
// between are gone; a new row matching none was inserted, unless the old
// rows are used up, where the rows after them begin and the comparison
// stops. Old rows left over are gone only when the new run reaches the end
// of the view; else they may lie further on, and stay out of the steps.
#pragma once

#include "dbengine/TableStore.h"

#include <QList>
#include <optional>
#include <vector>

namespace dataset {

struct RowStep {
  enum Kind { Keep, Remove, Insert } kind;
  qint64 oldIndex;  // old rows before the step
  qint64 newIndex;  // new rows before the step
  qint64 count;
  bool changed;  // Keep: the values differ
};

struct RowDiff {
  // Where the current row stands in the new run.
  struct Place {
    qint64 index;
    // The current row is gone (removed among the old rows compared), and
    // `index` is the new row that took its place.
    bool gone;
  };

  std::vector<RowStep> steps;
  qint64 compared = 0;  // old rows the steps cover, from the first
  qint64 matched = 0;   // new rows the steps cover, from the first
  // The current row's place: found by its id among the new rows, or, when
  // it was among the old rows compared and is gone, the place of the row
  // that took its place; nothing when neither tells.
  std::optional<Place> current;
};

// How an old row and a new one are found to be the same: by their ids; or,
// after the store gave its rows other ids (TableStore::renumberedSince), by
// their values, a kept row then never changed.
enum class RowMatch { ById, ByValues };

// `current` is the current row's index among the old rows (any number, -1
// and beyond the end included) and `currentId` its id, when there is one
// (ignored by values: the current row is the old one at `current`).
// `nowReachesEnd`: no row of the view follows the new run.
RowDiff diffRows(const QList<dbengine::Row>& old, const QList<dbengine::Row>& now, bool nowReachesEnd,
                 qint64 current = -1, const std::optional<dbengine::RowId>& currentId = std::nullopt,
                 RowMatch match = RowMatch::ById);

}  // namespace dataset
