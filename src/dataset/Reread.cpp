#include "dataset/Reread.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

namespace dataset {

using dbengine::Direction;
using dbengine::FieldFilter;
using dbengine::Row;
using dbengine::Seek;

namespace {

// Rows read beyond the old ones shown, so rows inserted among them do not
// push the last ones out of the read.
constexpr int kRereadSlack = 8;
// Rows either side of its place among which a current row off the rows
// shown is looked for by its values after a renumbering.
constexpr int kLookAround = 16;
// Reads again when the store renumbers its rows while they are read, up to
// this many times.
constexpr int kReadAttempts = 3;

// What the store holds now for a plan: its reads, and nothing else.
struct Found {
  QList<Row> rows;      // the rows after the anchor
  bool end = false;     // they reach the end of the view
  qint64 position = 0;  // the new view row of rows[0]
  qint64 count = 0;     // visible rows now
  bool anchorStays = false;
  bool anchorChanged = false;
  std::optional<qint64> currentPlace;  // found by its id, off the rows read
  bool currentLookedUp = false;
};

bool among(const QList<Row>& rows, const dbengine::RowId& id) {
  return std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.id == id; });
}

Found readFrom(dbengine::TableStore& store, const RereadPlan& plan) {
  Found found;
  const FieldFilter& filter = plan.read.filter;
  found.rows = store.fetch(filter, plan.read.seek, plan.read.limit);
  found.end = found.rows.size() < plan.read.limit;
  auto visibleNow = [&](const dbengine::RowId& id) {
    std::optional<Row> now = store.read(id);
    if (now && !filter.matches(now->values.value(filter.field))) now.reset();
    return now;
  };
  if (plan.anchor) {
    const std::optional<Row> now = visibleNow(plan.anchor->id);
    found.anchorStays = now.has_value();
    found.anchorChanged = now && now->values != plan.anchor->values;
  }
  // The count, and the rows before those read: one count of the view (the
  // store's quickest) and, when the read starts after an anchor and stops
  // short of the end, one count of the side nearer to an end.
  const qint64 read = found.rows.size();
  if (!plan.anchor && found.end) {
    found.count = read;
  } else {
    found.count = store.count(filter);
    if (!plan.anchor) {
      found.position = 0;
    } else if (found.end) {
      found.position = found.count - read;
    } else if (plan.first <= plan.oldCount.value_or(plan.first) / 2) {
      found.position = store.count(filter, Seek{Direction::Backward, found.rows.first().id, 0});
    } else {
      found.position = found.count - read - store.count(filter, Seek{Direction::Forward, found.rows.last().id, 0});
    }
    // Another program's commit between the two counts: the next change
    // notice reads again; meanwhile the view stays within the count.
    found.position = std::clamp<qint64>(found.position, 0, std::max<qint64>(0, found.count - read));
    found.count = std::max(found.count, found.position + read);
  }

  // A current row off what was compared (or past the rows read) is found by its id.
  const qint64 c = plan.place.current;
  const bool inOld = c >= plan.first && c < plan.first + plan.old.size();
  const bool anchorCurrent = plan.anchor && c == plan.first - 1;
  if (plan.currentId && !among(found.rows, *plan.currentId) && !anchorCurrent && (!inOld || !found.end)) {
    found.currentLookedUp = true;
    if (visibleNow(*plan.currentId))
      found.currentPlace = store.count(filter, Seek{Direction::Backward, *plan.currentId, 0});
  }
  return found;
}

// After a renumbering the ids known lead nowhere: the rows are read at the
// old rows' positions, from the first compared on, and a current row off
// them is looked for by its values around its place.
Found readRenumbered(dbengine::TableStore& store, const RereadPlan& plan) {
  Found found;
  const FieldFilter& filter = plan.read.filter;
  const int limit = plan.read.limit;
  found.rows = store.fetch(filter, Seek{Direction::Forward, std::nullopt, plan.first}, limit);
  found.end = found.rows.size() < limit;
  const qint64 read = found.rows.size();
  found.count = plan.first == 0 && found.end ? read : store.count(filter);
  found.position = std::clamp<qint64>(plan.first, 0, std::max<qint64>(0, found.count - read));
  found.count = std::max(found.count, found.position + read);

  const qint64 c = plan.place.current;
  const bool inOld = c >= plan.first && c < plan.first + plan.old.size();
  if (c < 0 || inOld || plan.currentValues.isEmpty()) return found;
  found.currentLookedUp = true;
  const qint64 from = std::max<qint64>(0, c - kLookAround);
  const QList<Row> near = store.fetch(filter, Seek{Direction::Forward, std::nullopt, from}, 2 * kLookAround + 1);
  for (qint64 i = 0; i < near.size(); ++i) {
    if (near[i].values != plan.currentValues) continue;
    const qint64 at = from + i;
    if (!found.currentPlace || std::abs(at - c) < std::abs(*found.currentPlace - c)) found.currentPlace = at;
  }
  return found;
}

Reread compare(const RereadPlan& plan, Found found, bool renumbered) {
  Reread r;
  r.stamp = plan.stamp;
  r.planned = plan.place;
  r.oldCount = plan.oldCount;
  r.first = plan.first;
  r.position = found.position;
  r.count = found.count;
  r.anchorStays = found.anchorStays;
  r.anchorChanged = found.anchorChanged;
  const QList<Row>& old = plan.old;
  const qint64 c = plan.place.current;
  r.renumbered = renumbered;
  r.diff = diffRows(old, found.rows, found.end, c - plan.first, plan.currentId,
                    renumbered ? RowMatch::ByValues : RowMatch::ById);

  // The current row's new place: among the rows read, by its id elsewhere,
  // or the place of the row that took its place.
  std::optional<qint64> place;
  const std::optional<RowDiff::Place>& inRead = r.diff.current;
  if (inRead && !inRead->gone) {
    place = r.position + inRead->index;
  } else if (found.currentLookedUp) {
    place = found.currentPlace;
    r.currentGone = !place;
  } else if (plan.anchor && c == plan.first - 1 && !renumbered) {
    place = found.anchorStays ? r.position - 1 : r.position;
    r.currentGone = !found.anchorStays;
  } else if (inRead) {
    place = r.position + inRead->index;
    r.currentGone = true;
  }
  r.current = std::min(place.value_or(c), r.count - 1);
  if (r.current < 0 && r.count > 0) r.current = 0;

  // A row as it was (values and version) keeps its cached copy; the one
  // just read is freed here, where it was read (freeing it on the window's
  // thread costs more).
  // A renumbered row is the same contact under another id: the new one.
  r.kept.assign(found.rows.size(), -1);
  for (const RowStep& step : r.diff.steps)
    if (step.kind == RowStep::Keep && !step.changed && !renumbered &&
        old[step.oldIndex].version == found.rows[step.newIndex].version)
      r.kept[step.newIndex] = r.first + step.oldIndex;
  r.found.reserve(qint64(std::count(r.kept.begin(), r.kept.end(), -1)));
  for (qint64 i = 0; i < found.rows.size(); ++i)
    if (r.kept[i] < 0) r.found << std::move(found.rows[i]);
  return r;
}

}  // namespace

RereadPlan planReread(const StoredRows& rows, const ViewPlace& place, const ViewStamp& stamp) {
  RereadPlan plan;
  plan.stamp = stamp;
  plan.place = place;
  plan.oldCount = rows.knownCount();
  const qint64 current = place.current;
  const qint64 window = rows.windowRows();
  const qint64 known = plan.oldCount.value_or(std::numeric_limits<qint64>::max());

  // The rows shown: the grid's, with the current row when it is near them;
  // else the rows around the current one.
  qint64 lo = 0;
  qint64 hi = 0;
  if (place.visibleCount > 0) {
    lo = place.visibleFirst;
    hi = place.visibleFirst + place.visibleCount;
    if (current >= lo - window && current < hi + window) {
      lo = std::min(lo, current);
      hi = std::max(hi, current + 1);
    }
  } else {
    lo = std::max<qint64>(0, std::min(current - window / 2, known - window));
    hi = lo + window;
  }
  lo = std::max<qint64>(lo, 0);
  hi = std::min(hi, known);

  // The old rows compared: the run of rows read through the current row (or
  // the first shown row read), the row just above it being the anchor.
  qint64 pivot = -1;
  if (current >= lo && current < hi && rows.find(current)) pivot = current;
  for (qint64 p = lo; pivot < 0 && p < hi; ++p)
    if (rows.find(p)) pivot = p;
  if (pivot >= 0) {
    qint64 from = pivot;
    qint64 to = pivot + 1;
    while (from > 0 && from >= lo && rows.find(from - 1)) --from;
    while (to < hi + kRereadSlack && rows.find(to)) ++to;
    if (from > 0) plan.anchor = *rows.find(from++);
    plan.first = from;
    plan.old.reserve(to - from);
    for (qint64 p = from; p < to; ++p) plan.old << *rows.find(p);
  }
  if (const Row* row = current >= 0 ? rows.find(current) : nullptr) {
    plan.currentId = row->id;
    plan.currentValues = row->values;
  }
  plan.numbering = rows.numbering();
  const int limit = int(std::max<qint64>(plan.old.size() + kRereadSlack, window));
  plan.read = rows.reread(plan.anchor ? std::optional(plan.anchor->id) : std::nullopt, limit);
  return plan;
}

// The store's numbering is taken before the reads and looked at again
// after them: rows renumbered meanwhile are read again. The rows read keep
// the mark taken after them when nothing was renumbered meanwhile, which
// knows what the reads found (a .dbf file's deleted records).
Reread reread(dbengine::TableStore& store, const RereadPlan& plan) {
  for (int attempt = 1;; ++attempt) {
    const QVariant before = store.numbering();
    const bool renumbered = store.renumberedSince(plan.numbering);
    Found found = renumbered ? readRenumbered(store, plan) : readFrom(store, plan);
    const QVariant after = store.numbering();
    const bool meanwhile = store.renumberedSince(before);
    if (attempt < kReadAttempts && meanwhile) continue;
    Reread r = compare(plan, std::move(found), renumbered);
    r.numbering = meanwhile ? before : after;
    return r;
  }
}

}  // namespace dataset
