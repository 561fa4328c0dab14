// The re-read of what a view shows after the store changed under it.
//
// Other programs may have added, deleted or changed any row, so positions
// may have moved. The rows shown are read again after the row just above
// them (the anchor, known by its id), the view is counted, and so are the
// rows on the shorter side of what was read, to place it: no row is read
// that is not shown, and the counts are the only reads that grow with the
// table. The old rows and the new are matched by id (RowDiff), so that the
// views can be told only the difference: each row changed, removed or
// inserted among those shown, and the rows that came or went before and
// after them in one insert or removal each. Only the rows just read are
// kept: the others are read again, at their new places, when asked.
//
// Where the store has given its rows other ids since the view's rows were
// read (TableStore::renumberedSince: a table rebuilt, a file packed, a
// table without a key rewritten), the ids known mean nothing: the rows
// shown are read again at their positions and matched by their values, the
// current row stays the same contact, found by its values, and none of the
// rows read before is kept.
//
// planReread() runs where the view's rows are (the window's thread); the
// plan refers to nothing of the table, so reread() can run on any thread,
// on any connection of the same store, touching nothing but that store.
// Telling the views is the table's.
#pragma once

#include "dataset/RowDiff.h"
#include "dataset/StoredRows.h"
#include "dataset/ViewStamp.h"
#include "dbengine/TableStore.h"

#include <QList>
#include <optional>
#include <vector>

namespace dataset {

// Where a view stands: its current row and the rows a grid shows (count 0:
// not told; the rows around the current one count as shown).
struct ViewPlace {
  qint64 current = -1;
  qint64 visibleFirst = 0;
  int visibleCount = 0;

  friend bool operator==(const ViewPlace&, const ViewPlace&) = default;
};

// What a re-read reads, planned from the rows read before: the old rows
// compared, the row just above them (the anchor) and the read of the rows
// after it.
struct RereadPlan {
  ViewStamp stamp;  // of the view planned from
  ViewPlace place;
  StoredRows::Read read;
  std::optional<dbengine::Row> anchor;
  QList<dbengine::Row> old;  // the old rows compared, from view row `first`
  qint64 first = 0;
  std::optional<qint64> oldCount;  // visible rows before, when the views know it
  std::optional<dbengine::RowId> currentId;
  QList<QVariant> currentValues;  // of the current row, when read
  QVariant numbering;             // the store's, as the view's rows were read
};

// What changed, for the table to tell the views.
struct Reread {
  ViewStamp stamp;  // the plan's
  ViewPlace planned;
  std::optional<qint64> oldCount;
  qint64 first = 0;  // view row of the first old row compared
  RowDiff diff;      // from the old rows compared to the rows found
  // The rows after the anchor as stored now: per row, the cached position
  // of the same row, or -1 for the next of `found`.
  std::vector<qint64> kept;
  QList<dbengine::Row> found;
  qint64 position = 0;         // the new view row of the first row found
  qint64 count = 0;            // visible rows now
  bool anchorStays = false;    // the row just above the rows found stays
  bool anchorChanged = false;  // the anchor stays, with other values
  qint64 current = -1;         // the current row's new place
  bool currentGone = false;    // the row that took its place is current
  QVariant numbering;          // the store's, as the rows were read
  bool renumbered = false;     // the rows were matched by their values
};

RereadPlan planReread(const StoredRows& rows, const ViewPlace& place, const ViewStamp& stamp);
// The plan's reads on `store`, compared with the old rows. Throws what the
// store throws.
Reread reread(dbengine::TableStore& store, const RereadPlan& plan);

}  // namespace dataset
