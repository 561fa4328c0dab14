// The row diff on its own: old rows and new rows, matched by id, give the
// steps a re-read tells the views, and the current row's new place.
#include "dataset/RowDiff.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

namespace {

using dataset::RowDiff;
using dataset::RowStep;
using dbengine::Row;

// "a b* c": rows with ids a, b, c; a trailing * gives a row other values
// than the row of the same id without it.
QList<Row> rows(const QString& words) {
  QList<Row> list;
  for (const QString& word : words.split(u' ', Qt::SkipEmptyParts)) {
    QString id = word;
    id.remove(u'*');
    list << Row{QVariant(id), QVariant(), {QVariant(word)}};
  }
  return list;
}

// "K0,0 K*1,1 R2,2x3 I1,4x1": kind (K kept, K* kept with other values,
// R removed, I inserted), old and new index before the step, and the count
// of a removal or an insert.
QString describe(const std::vector<RowStep>& steps) {
  QStringList out;
  for (const RowStep& step : steps) {
    const QString at = QStringLiteral("%1,%2").arg(step.oldIndex).arg(step.newIndex);
    switch (step.kind) {
      case RowStep::Keep:
        out << (step.changed ? QStringLiteral("K*") : QStringLiteral("K")) + at;
        break;
      case RowStep::Remove:
        out << QStringLiteral("R%1x%2").arg(at).arg(step.count);
        break;
      case RowStep::Insert:
        out << QStringLiteral("I%1x%2").arg(at).arg(step.count);
        break;
    }
  }
  return out.join(u' ');
}

TEST(RowDiffTest, OldAndNewRowsGiveTheStepsBetweenThem) {
  struct Case {
    const char* what;
    QString old;
    QString now;
    bool nowReachesEnd;
    QString steps;
    qint64 compared;
    qint64 matched;
  };
  const std::vector<Case> cases = {
      {"nothing changed", "a b c", "a b c", false, "K0,0 K1,1 K2,2", 3, 3},
      {"a row's values changed", "a b c", "a b* c", false, "K0,0 K*1,1 K2,2", 3, 3},
      {"rows removed between two kept", "a b c d", "a d", false, "K0,0 R1,1x2 K3,1", 4, 2},
      {"a row inserted", "a c", "a b c", false, "K0,0 I1,1x1 K1,2", 2, 3},
      {"rows inserted side by side are one step", "a d", "a b c d", false, "K0,0 I1,1x2 K1,3", 2, 4},
      {"a first row inserted", "a b", "x a b", false, "I0,0x1 K0,1 K1,2", 2, 3},
      {"the last rows gone at the end of the view", "a b c", "a", true, "K0,0 R1,1x2", 3, 1},
      {"the last rows not read again may lie further on", "a b c", "a", false, "K0,0", 1, 1},
      {"rows after the old ones are where the view goes on", "a b", "a b x y", false, "K0,0 K1,1", 2, 2},
      {"every old row gone, the view empty", "a b", "", true, "R0,0x2", 2, 0},
      {"no old rows: nothing to compare", "", "x y", false, "", 0, 0},
      {"a row that moved back is gone where it was", "a b c", "c a b", false, "R0,0x2 K2,0", 3, 1},
      {"removed and inserted in one place", "a b c", "a x c", false, "K0,0 I1,1x1 R1,2x1 K2,2", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RowDiff diff = dataset::diffRows(rows(c.old), rows(c.now), c.nowReachesEnd);
    EXPECT_EQ(describe(diff.steps), c.steps);
    EXPECT_EQ(diff.compared, c.compared);
    EXPECT_EQ(diff.matched, c.matched);
  }
}

TEST(RowDiffTest, TheCurrentRowIsFoundByItsIdOrByTheRowThatTookItsPlace) {
  struct Case {
    const char* what;
    QString old;
    QString now;
    bool nowReachesEnd;
    qint64 current;     // among the old rows
    QString currentId;  // empty: none
    QString place;      // "2", "1 gone", or "" for none
  };
  const std::vector<Case> cases = {
      {"kept, rows inserted before it", "a b c", "a x b c", false, 1, "b", "2"},
      {"kept with other values", "a b c", "a b* c", false, 1, "b", "1"},
      {"removed: the row after it takes its place", "a b c d", "a d", false, 1, "b", "1 gone"},
      {"the last row removed at the end", "a b c", "a b", true, 2, "c", "2 gone"},
      {"found among the new rows though not among the old", "a b", "a b x", false, 5, "x", "2"},
      {"past the rows compared and not read: untold", "a b c", "a", false, 2, "c", ""},
      {"no current row", "a b", "a b", false, -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<dbengine::RowId> id;
    if (!c.currentId.isEmpty()) id = QVariant(c.currentId);
    const RowDiff diff = dataset::diffRows(rows(c.old), rows(c.now), c.nowReachesEnd, c.current, id);
    QString place;
    if (diff.current) place = QString::number(diff.current->index) + (diff.current->gone ? " gone" : "");
    EXPECT_EQ(place, c.place);
  }
}

// "a@2 b@3": rows with values a and b under ids 2 and 3, for rows the store
// numbered afresh.
QList<Row> numbered(const QString& words) {
  QList<Row> list;
  for (const QString& word : words.split(u' ', Qt::SkipEmptyParts)) {
    const QStringList parts = word.split(u'@');
    list << Row{QVariant(parts.value(1)), QVariant(), {QVariant(parts.value(0))}};
  }
  return list;
}

// After a renumbering the same ids hold other contacts: rows are the same
// when their values are, and the current row is the old one's contact.
TEST(RowDiffTest, RenumberedRowsAreMatchedByTheirValues) {
  struct Case {
    const char* what;
    QString old;
    QString now;
    bool nowReachesEnd;
    qint64 current;
    QString steps;
    QString place;
  };
  const std::vector<Case> cases = {
      {"packed: every id moved down", "a@3 b@5 c@6", "a@1 b@2 c@3", false, 1, "K0,0 K1,1 K2,2", "1"},
      {"a row gone meanwhile", "a@3 b@5 c@6", "a@1 c@2", false, 2, "K0,0 R1,1x1 K2,1", "1"},
      {"the current row gone", "a@3 b@5 c@6", "a@1 c@2", false, 1, "K0,0 R1,1x1 K2,1", "1 gone"},
      {"an id kept, its contact another", "a@1 b@2", "b@1 x@2", true, 0, "R0,0x1 K1,0", "0 gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QList<Row> old = numbered(c.old);
    const RowDiff diff = dataset::diffRows(old, numbered(c.now), c.nowReachesEnd, c.current, old.value(c.current).id,
                                           dataset::RowMatch::ByValues);
    EXPECT_EQ(describe(diff.steps), c.steps);
    QString place;
    if (diff.current) place = QString::number(diff.current->index) + (diff.current->gone ? " gone" : "");
    EXPECT_EQ(place, c.place);
  }
}

}  // namespace
