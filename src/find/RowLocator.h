// Makes a row the find found the current row of the phone book's table, as
// a user's step does, without the window waiting for the store.
//
// A search in force that hides the row is cleared first (filtering off, as
// an empty search does). The row's place in the view is counted on a
// connection of the locator's own (the rows before it in natural order),
// the table reads that place in the background, and the table moves there
// once it holds it; the row is then checked by its values, so a table that
// changed meanwhile never ends on another contact: the place is counted
// again once, and else located(false) says the row is gone.
//
// Owned by the window's thread; its worker's thread only counts.
#pragma once

#include "dataset/StoreWorker.h"
#include "find/Match.h"

#include <QObject>
#include <QPointer>
#include <optional>

namespace dataset {
class Table;
}

namespace find {

class RowLocator : public QObject {
  Q_OBJECT

 public:
  // Moves in `table`, which must outlive it; its alias and table name are
  // set already, and the locator's connection opens them.
  explicit RowLocator(dataset::Table* table, QObject* parent = nullptr);
  ~RowLocator() override;

  // Starts moving to `match`, in place of a move not finished yet.
  // Completes a pending row first, as any move does (its failure throws
  // here, and nothing moves).
  void locate(const Match& match);
  // Whether a move is under way.
  bool isLocating() const { return target_.has_value(); }

 Q_SIGNALS:
  // The table's search was switched off to show the row.
  void searchCleared();
  // The move ended: on the row (true), or the row is no longer there.
  void located(bool found);

 private:
  void count(int attempt);
  void counted(quint64 serial, std::optional<qint64> position);
  void rowsRead();
  bool moveThere();
  void finish(bool found);
  int fieldIndex(const QString& name) const;

  dataset::Table* table_;
  std::optional<Match> target_;
  std::optional<qint64> position_;  // counted, waiting for the table to read it
  int attempt_ = 0;
  quint64 serial_ = 0;
  dataset::StoreWorker worker_;  // last: joined before the rest goes
};

}  // namespace find
