#include "dataset/Field.h"

#include "dataset/Table.h"

namespace dataset {

namespace {

// The first `width` characters of `text`, counted in code points so that a
// character outside the Basic Multilingual Plane is never split in two.
QString cutToWidth(const QString& text, int width) {
  if (width <= 0 || text.size() <= width) return text;
  qsizetype units = 0;
  for (int points = 0; points < width && units < text.size(); ++points) {
    const bool pair = text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate();
    units += pair ? 2 : 1;
  }
  return text.left(units);
}

}  // namespace

Field::Field(Table& table, int index, QString name, int size)
    : table_(table), index_(index), name_(std::move(name)), size_(size) {}

QString Field::AsString() const {
  const QVariant value = table_.currentValue(index_);
  return value.isNull() ? QString() : value.toString();
}

bool Field::isNull() const { return table_.currentValue(index_).isNull(); }

void Field::setAsString(const QString& text) { table_.setPendingValue(index_, storedText(text)); }

bool Field::holds(const QString& text) const {
  const QVariant value = table_.currentValue(index_);
  return !value.isNull() && value.toString() == storedText(text);
}

// An empty text is stored as an empty text, not as a missing value.
QString Field::storedText(const QString& text) const {
  return text.isNull() ? QStringLiteral("") : cutToWidth(text, size_);
}

}  // namespace dataset
