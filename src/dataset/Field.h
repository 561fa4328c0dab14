// A field of a dataset::Table: reads and writes the current row's value.
#pragma once

#include <QString>
#include <QVariant>

namespace dataset {

class Table;

class Field {
 public:
  Field(Table& table, int index, QString name, int size);

  const QString& FieldName() const { return name_; }
  int index() const { return index_; }
  // Characters a text field holds; 0 when unlimited.
  int size() const { return size_; }

  // The current row's value as text (the pending value while the row is
  // edited or inserted); empty when there is no current row or it is null.
  QString AsString() const;
  bool isNull() const;

  // Stores `text` into the pending row, cut to size() characters without a
  // message. Fails with "<table>: Dataset not in edit or insert mode" while
  // browsing.
  void setAsString(const QString& text);
  // The value setAsString(text) stores: `text` cut to size() characters.
  QString storedText(const QString& text) const;
  // Whether the current value is what setAsString(text) would store.
  bool holds(const QString& text) const;

 private:
  Table& table_;
  int index_;
  QString name_;
  int size_;
};

}  // namespace dataset
