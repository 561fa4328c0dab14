// How a table reads a store of each kind: pure decisions, from what the
// store says of itself (TableStore::filteredRead, takesMarks) and where the
// view's reads stand, made on the window's thread.
//
// Where a store scans to filter (a .dbf file), a small file is read whole
// in less time than a hand-over to a background thread and back takes, so
// the window's thread reads for a moment first (foregroundTime) and leaves
// the rest to the background; a server's round trip, or an index, is never
// waited for here. A store that takes marks has them taken once a view is
// counted, for the jumps to come.
#pragma once

#include "dataset/StoredRows.h"
#include "dbengine/TableStore.h"

#include <chrono>
#include <optional>

namespace dataset {

class ReadPolicy {
 public:
  // How long the window's thread may read a view at once unless told
  // (Table::setForegroundTime): long enough for a small file's count or
  // search, short enough that a large one costs only the moment.
  static constexpr std::chrono::microseconds kForegroundTime{1000};
  // Every how many rows a marked count marks one (TableStore::countMarked).
  static constexpr qint64 kMarkEvery = 1024;
  // How long a server's connection of the background's stays open with
  // nothing to read: over a burst of scrolling, not over an idle window.
  static constexpr std::chrono::milliseconds kIdleConnection{1000};

  explicit ReadPolicy(const dbengine::TableStore& store);

  // Whether a view under `filter` is filtered by a store that scans for it.
  bool scansToFilter(const dbengine::FieldFilter& filter) const;
  // Whether the first rows of a view under `filter` are read in the
  // background (a scan may pass over the whole table before it finds a row,
  // a server is a round trip away) rather than at once.
  bool readsFirstRowsInBackground(const dbengine::FieldFilter& filter) const;
  // Whether the counter connects as the table opens: a server's, so that the
  // grid's first count starts at once. A file's opens at the first count:
  // opening it beside the window's first reads slows them.
  bool connectsCounterAtOpen() const;
  // Whether the reader connects once the first rows are in: where the first
  // rows of a search come from the background, and nothing is read yet. A
  // server's connection is not made for reads that may never come (the
  // rows of an unfiltered view are in already): it would count against the
  // connections the server takes.
  bool connectsReaderAtOpen(bool countKnown, bool filtered) const;
  // Whether the background's connections close when idle (kIdleConnection):
  // a server's, each of which counts against the connections the server
  // takes; a file's stays open.
  bool closesIdleConnections() const;

  // Whether `read` (one of a view's first windows, forward, under a filter
  // the store scans for) is read in one pass handed over in parts.
  bool readsInParts(const StoredRows::Read& read, int windowRows) const;
  // Whether a read in parts is first read here for `foreground`.
  bool readsHereFirst(const StoredRows::Read& read, int windowRows, std::chrono::microseconds foreground) const;
  // Whether the count of a view is first counted here for `atOnce`: an
  // unfiltered one (a filtered view's first rows are being read beside it).
  bool countsHereFirst(const dbengine::FieldFilter& filter, std::chrono::microseconds atOnce) const;
  // Whether the count of a view under `filter` waits for its first rows,
  // read up to `readEnd` of `windowRows`, while `firstRowsUnderWay`.
  bool countWaitsForFirstRows(const dbengine::FieldFilter& filter, qint64 readEnd, int windowRows,
                              bool firstRowsUnderWay) const;
  // Whether a view of `count` rows has marks taken.
  bool takesMarks(std::optional<qint64> count) const;

 private:
  dbengine::TableStore::FilteredRead filteredRead_;
  bool takesMarks_;
};

}  // namespace dataset
