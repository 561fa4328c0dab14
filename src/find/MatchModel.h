// The matches of a FindSession as a list for a view: one row per match,
// best first, the name and the number as stored. Reset as the matches
// change; a view keeps its current match by matchAt() and rowOf().
//
// Owned by the window's thread, like its session.
#pragma once

#include "find/FindSession.h"

#include <QAbstractTableModel>

namespace find {

class MatchModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit MatchModel(FindSession* session, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The match shown at `row`, or null.
  const Match* matchAt(int row) const;
  // The row showing the match of the row `id`, or -1.
  int rowOf(const dbengine::RowId& id) const;

 private:
  FindSession* session_;
};

}  // namespace find
