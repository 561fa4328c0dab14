// Whether an answer read elsewhere still belongs to the view it was asked
// for.
//
// A read planned on the window's thread and made on another connection
// comes back later, when the view may have moved on: its rows renumbered by
// a reset, a row of the table's own inserted or removed (StoredRows'
// generation), or a row written through this table that the answer may
// hold as it was before (the table's count of writes). A request carries
// the stamp of the view it was planned from; its answer is taken only while
// the view's stamp is still the same.
#pragma once

#include <QtGlobal>

namespace dataset {

struct ViewStamp {
  quint64 generation = 0;  // StoredRows::generation()
  quint64 writes = 0;      // store writes made through the table

  friend bool operator==(const ViewStamp&, const ViewStamp&) = default;
};

}  // namespace dataset
