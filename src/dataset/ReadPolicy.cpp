#include "dataset/ReadPolicy.h"

namespace dataset {

using FilteredRead = dbengine::TableStore::FilteredRead;

ReadPolicy::ReadPolicy(const dbengine::TableStore& store)
    : filteredRead_(store.filteredRead()), takesMarks_(store.takesMarks()) {}

bool ReadPolicy::scansToFilter(const dbengine::FieldFilter& filter) const {
  return filter.active() && filteredRead_ == FilteredRead::Scan;
}

bool ReadPolicy::readsFirstRowsInBackground(const dbengine::FieldFilter& filter) const {
  return filter.active() && filteredRead_ != FilteredRead::Index;
}

bool ReadPolicy::connectsCounterAtOpen() const { return filteredRead_ == FilteredRead::RoundTrip; }

bool ReadPolicy::closesIdleConnections() const { return filteredRead_ == FilteredRead::RoundTrip; }

bool ReadPolicy::connectsReaderAtOpen(bool countKnown, bool filtered) const {
  return !countKnown && (filteredRead_ == FilteredRead::Scan || (filteredRead_ == FilteredRead::RoundTrip && filtered));
}

// A scan shows its first rows as it finds them. One pass over the table
// hands them over in parts and goes on without waiting for the window's
// thread: a part that waited for the next request, or a fetch per part,
// would start the scan again, a block at a time.
bool ReadPolicy::readsInParts(const StoredRows::Read& read, int windowRows) const {
  return read.seek.direction == dbengine::Direction::Forward && read.position < windowRows &&
         scansToFilter(read.filter);
}

// A pass that skips rows cannot resume where a timed pass stopped.
bool ReadPolicy::readsHereFirst(const StoredRows::Read& read, int windowRows,
                                std::chrono::microseconds foreground) const {
  return readsInParts(read, windowRows) && read.seek.skip == 0 && foreground.count() > 0;
}

bool ReadPolicy::countsHereFirst(const dbengine::FieldFilter& filter, std::chrono::microseconds atOnce) const {
  return atOnce.count() > 0 && !filter.active();
}

// A store that scans to filter passes over the same records for a view's
// first rows and for its count. An exact name is mostly rare: the read of
// the first rows then passes over the whole table, and a count beside it
// would pass over it again and slow both down. So the count of an exact
// search waits while the first window of rows is being read, and then
// counts only the rows after those read; a read that reached the end has
// told the count already. A prefix mostly finds its first window soon, and
// its count goes beside the read, which leaves it early.
bool ReadPolicy::countWaitsForFirstRows(const dbengine::FieldFilter& filter, qint64 readEnd, int windowRows,
                                        bool firstRowsUnderWay) const {
  if (!scansToFilter(filter) || filter.prefix) return false;
  if (readEnd >= windowRows) return false;
  return firstRowsUnderWay;
}

// Marks serve jumps into a view of many windows; a small one does without.
bool ReadPolicy::takesMarks(std::optional<qint64> count) const {
  return takesMarks_ && count && *count > 4 * kMarkEvery;
}

}  // namespace dataset
