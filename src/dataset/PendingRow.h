// The row a table edits or inserts, not written yet: its values, which of
// them were set (written by the store; the others keep what is stored, or
// take the store's defaults in a new row), the stored row it began from
// while editing, and whether anything was set since it began.
//
// Owned by the table's state machine, on the window's thread; it knows
// nothing of the view or the store.
#pragma once

#include "dbengine/TableStore.h"

#include <QBitArray>
#include <QList>
#include <QVariant>
#include <optional>

namespace dataset {

class PendingRow {
 public:
  // Editing `stored`: its values, none set yet.
  static PendingRow editing(const dbengine::Row& stored, int fieldCount);
  // A new row: every value missing, none set.
  static PendingRow inserting(int fieldCount);

  // A new row, not stored yet; else an edit of a stored row.
  bool isNew() const { return !original_; }
  // The stored row as read when editing began; only while editing.
  const dbengine::Row& original() const { return *original_; }

  const QList<QVariant>& values() const { return values_; }
  const QBitArray& assigned() const { return assigned_; }
  QVariant value(int field) const { return values_.value(field); }
  // Sets field `field`, marks it assigned and the row modified.
  void setValue(int field, const QVariant& value);
  // Whether a value was set since the row began.
  bool isModified() const { return modified_; }

 private:
  PendingRow(QList<QVariant> values, int fieldCount, std::optional<dbengine::Row> original);

  QList<QVariant> values_;
  QBitArray assigned_;
  std::optional<dbengine::Row> original_;
  bool modified_ = false;
};

}  // namespace dataset
