// What a visible grid asks of a model: the row count, then the display text
// of every cell of one screen of rows.
#pragma once

#include "Variant.h"

#include <QAbstractItemModel>

namespace bench {

// Reads the cells of the screen that starts at `first` (clamped to the
// rows there are) and returns a value derived from them, so that no read
// can be optimised away.
inline std::size_t readScreen(QAbstractItemModel& model, int first) {
  const int rows = model.rowCount();
  const int columns = model.columnCount();
  first = std::max(0, std::min(first, rows - kScreenRows));
  std::size_t sink = 0;
  for (int column = 0; column < columns; ++column) sink += model.headerData(column, Qt::Horizontal).toString().size();
  for (int row = first; row < std::min(rows, first + kScreenRows); ++row)
    for (int column = 0; column < columns; ++column)
      sink += model.data(model.index(row, column), Qt::DisplayRole).toString().size();
  return sink;
}

}  // namespace bench
