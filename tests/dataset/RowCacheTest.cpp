// The row cache on its own: refilling after a re-read keeps the rows that
// stayed (the same objects, at their new positions), and lookups stay right
// after every kind of change.
#include "dataset/RowCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using dataset::RowCache;
using dbengine::Row;

// The name is both the row's id and its only value, so a test can recognise a found row by its id
// alone.
Row row(const QString& name) { return Row{QVariant(name), QVariant(), {QVariant(name)}}; }

// A position with no cached row reads as "-", which lets one string list show both the rows and
// the gaps between them.
QString nameAt(const RowCache& cache, qint64 position) {
  const Row* found = cache.find(position);
  return found ? found->id.toString() : QStringLiteral("-");
}

QStringList names(const RowCache& cache, qint64 from, qint64 to) {
  QStringList out;
  for (qint64 p = from; p < to; ++p) out << nameAt(cache, p);
  return out;
}

// Starting from 1, the names a, b, c land at positions 1, 2, 3 and position 0 stays a gap.
RowCache cacheOf(const QStringList& rows, qint64 from = 0) {
  RowCache cache;
  for (qint64 i = 0; i < rows.size(); ++i) cache.put(from + i, row(rows[i]));
  return cache;
}

TEST(RowCacheTest, RefillKeepsTheRowsThatStayAndTakesTheNewOnes) {
  struct Case {
    const char* what;
    qint64 position;
    // One entry for each refilled position: the position its row had before, or -1 to take the
    // next row of `fresh`. With position 1, kept {-1, 1, 2} and fresh {"n"}, position 1 gets n, 2
    // gets the old row 1 (a) and 3 the old row 2 (b).
    std::vector<qint64> kept;
    QStringList fresh;
    QStringList expected;  // positions 0..5
  };
  const std::vector<Case> cases = {
      {"all in place, one more at the end", 1, {1, 2, 3}, {"n"}, {"-", "a", "b", "c", "-", "-"}},
      {"moved down by one under a new row", 1, {-1, 1, 2}, {"n"}, {"-", "n", "a", "b", "-", "-"}},
      {"moved up after a removal", 0, {2, 3}, {}, {"b", "c", "-", "-", "-", "-"}},
      {"a changed row in the middle", 1, {1, -1, 3}, {"B"}, {"-", "a", "B", "c", "-", "-"}},
      {"nothing kept", 2, {-1, -1}, {"x", "y"}, {"-", "-", "x", "y", "-", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RowCache cache = cacheOf({"a", "b", "c"}, 1);
    std::vector<const Row*> before;
    for (qint64 p = 1; p <= 3; ++p) before.push_back(cache.find(p));
    QList<Row> fresh;
    for (const QString& name : c.fresh) fresh << row(name);
    ASSERT_TRUE(cache.refill(c.position, fresh, c.kept));
    EXPECT_EQ(names(cache, 0, 6), c.expected);
    // A refill replaces the whole content: a row that `kept` does not name is gone, as a is when
    // kept is {2, 3}.
    EXPECT_EQ(cache.size(), qint64(c.kept.size()));
    for (qint64 i = 0; i < qint64(c.kept.size()); ++i) {
      if (c.kept[i] < 0) continue;
      // Comparing addresses shows that the kept row is the same object and not an equal copy. The
      // rows began at position 1, so old position k is at before[k - 1].
      EXPECT_EQ(cache.find(c.position + i), before[std::size_t(c.kept[i] - 1)]) << i;
    }
  }
}

TEST(RowCacheTest, RefillNamingARowNoLongerCachedChangesNothing) {
  RowCache cache = cacheOf({"a", "b", "c"});
  cache.removeAt(1);
  // After the removal c sits at 1 and nothing at 2, so the entry 2 names no row. The refill must
  // refuse before it touches anything, although entry 0 is valid.
  EXPECT_FALSE(cache.refill(0, {row("n")}, {0, 2, -1}));
  EXPECT_EQ(names(cache, 0, 3), QStringList({"a", "c", "-"}));
}

// Lookups go through the row found last; each change that moves or drops
// rows must leave them finding what is there now.
TEST(RowCacheTest, LookupsFollowEveryChange) {
  RowCache cache = cacheOf({"a", "b", "c", "d"});
  // Looking up c first makes it the row found last, so the removal below drops the very row that
  // lookups start from.
  EXPECT_EQ(nameAt(cache, 2), "c");
  cache.removeAt(2);
  EXPECT_EQ(names(cache, 0, 4), QStringList({"a", "b", "d", "-"}));
  // Now b is the row found last, and the insertion at its position pushes it from 1 to 2.
  EXPECT_EQ(nameAt(cache, 1), "b");
  cache.insertAt(1, row("n"));
  EXPECT_EQ(names(cache, 0, 5), QStringList({"a", "n", "b", "d", "-"}));
  EXPECT_EQ(nameAt(cache, 3), "d");
  // The copy is taken right after a lookup and must find its own rows once the original has been
  // cleared.
  RowCache copy = cache;
  cache.clear();
  EXPECT_EQ(nameAt(cache, 3), "-");
  EXPECT_EQ(names(copy, 2, 4), QStringList({"b", "d"}));
  RowCache moved = std::move(copy);
  EXPECT_EQ(nameAt(moved, 0), "a");
  EXPECT_EQ(nameAt(moved, 1), "n");
}

}  // namespace
