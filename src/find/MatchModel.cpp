/*
 * Shows a session's matches to a Qt view without holding a copy: rows, cells and lookups read
 * session_->matches() at the time of the call, and a change of the list resets the model.
 */
#include "find/MatchModel.h"

namespace find {

MatchModel::MatchModel(FindSession* session, QObject* parent) : QAbstractTableModel(parent), session_(session) {
  connect(session_, &FindSession::matchesChanged, this, [this] {
    // The list has already changed when the signal comes, so nothing stands between the two calls.
    beginResetModel();
    endResetModel();
  });
}

int MatchModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a table have no children.
  return parent.isValid() ? 0 : int(session_->matches().size());
}

int MatchModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant MatchModel::data(const QModelIndex& index, int role) const {
  const Match* match = matchAt(index.row());
  if (!match || (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)) return {};
  return index.column() == 0 ? match->name : match->number;
}

QVariant MatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? QStringLiteral("ФИО") : QStringLiteral("Телефон");
}

// The pointer leads into the session's own list and holds only until that list changes.
const Match* MatchModel::matchAt(int row) const {
  const QList<Match>& matches = session_->matches();
  return row >= 0 && row < matches.size() ? &matches[row] : nullptr;
}

int MatchModel::rowOf(const dbengine::RowId& id) const {
  const QList<Match>& matches = session_->matches();
  for (int i = 0; i < matches.size(); ++i)
    if (matches[i].id == id) return i;
  return -1;
}

}  // namespace find
