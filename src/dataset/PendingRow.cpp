/*
 * Starts an edited or inserted row with one value and one assigned bit per field, both indexed by
 * field number.
 */
#include "dataset/PendingRow.h"

#include <utility>

namespace dataset {

PendingRow::PendingRow(QList<QVariant> values, int fieldCount, std::optional<dbengine::Row> original)
    : values_(std::move(values)), assigned_(fieldCount), original_(std::move(original)) {
  // Two stored values with fieldCount 3 gain an invalid third, so setValue(2) has a slot.
  values_.resize(fieldCount);
}

PendingRow PendingRow::editing(const dbengine::Row& stored, int fieldCount) {
  return PendingRow(stored.values, fieldCount, stored);
}

PendingRow PendingRow::inserting(int fieldCount) { return PendingRow(QList<QVariant>(fieldCount), fieldCount, {}); }

// `field` must be within 0..fieldCount-1; setting an equal value still marks it assigned.
void PendingRow::setValue(int field, const QVariant& value) {
  values_[field] = value;
  assigned_.setBit(field);
  modified_ = true;
}

}  // namespace dataset
