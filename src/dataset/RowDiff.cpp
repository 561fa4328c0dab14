/*
 * Turns two runs of rows into ordered Keep, Insert and Remove steps in one forward walk. Each new
 * row is sought only among old rows not yet passed, so a row that moved up costs the removal of
 * those it jumped over. The current row's new place is then read from the new rows or the steps.
 */
#include "dataset/RowDiff.h"

namespace dataset {

using dbengine::Row;

namespace {

// Appends a step, joining it to the last one when both remove (or insert)
// rows that follow each other.
void add(std::vector<RowStep>& steps, RowStep::Kind kind, qint64 oldIndex, qint64 newIndex, qint64 count,
         bool changed = false) {
  // Keep steps stay single, since each carries its own changed flag.
  if (!steps.empty() && kind != RowStep::Keep && steps.back().kind == kind) {
    RowStep& last = steps.back();
    const bool follows = kind == RowStep::Remove ? last.oldIndex + last.count == oldIndex && last.newIndex == newIndex
                                                 : last.newIndex + last.count == newIndex && last.oldIndex == oldIndex;
    if (follows) {
      last.count += count;
      return;
    }
  }
  steps.push_back({kind, oldIndex, newIndex, count, changed});
}

}  // namespace

RowDiff diffRows(const QList<Row>& old, const QList<Row>& now, bool nowReachesEnd, qint64 current,
                 const std::optional<dbengine::RowId>& currentId, RowMatch match) {
  const bool byId = match == RowMatch::ById;
  const auto same = [byId](const Row& a, const Row& b) { return byId ? a.id == b.id : a.values == b.values; };
  RowDiff diff;
  qint64 i = 0;
  qint64 j = 0;
  while (i < now.size()) {
    qint64 k = j;
    while (k < old.size() && !same(old[k], now[i])) ++k;
    if (k == old.size()) {
      // With the old rows used up, the remaining new rows get no step; matched tells where they
      // start.
      if (j == old.size()) break;
      add(diff.steps, RowStep::Insert, j, i, 1);
      ++i;
      continue;
    }
    // Old A B C against new A X C: X is inserted before B, then finding C removes B.
    if (k > j) add(diff.steps, RowStep::Remove, j, i, k - j);
    add(diff.steps, RowStep::Keep, k, i, 1, old[k].values != now[i].values);
    j = k + 1;
    ++i;
  }
  // In a read that stopped short, unmatched old rows may still follow, so they stay uncompared.
  if (nowReachesEnd && j < old.size()) {
    add(diff.steps, RowStep::Remove, j, i, old.size() - j);
    j = old.size();
  }
  diff.compared = j;
  diff.matched = i;

  if (currentId && byId)
    for (qint64 x = 0; x < now.size() && !diff.current; ++x)
      if (now[x].id == *currentId) diff.current = RowDiff::Place{x, false};
  if (!byId)
    for (const RowStep& step : diff.steps)
      if (step.kind == RowStep::Keep && step.oldIndex == current) diff.current = RowDiff::Place{step.newIndex, false};
  // A removed current row yields to the new row after it; this index may equal now.size().
  if (!diff.current && current >= 0 && current < diff.compared)
    for (const RowStep& step : diff.steps)
      if (step.kind == RowStep::Remove && current >= step.oldIndex && current < step.oldIndex + step.count)
        diff.current = RowDiff::Place{step.newIndex, true};
  return diff;
}

}  // namespace dataset
