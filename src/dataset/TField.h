// A field of a TTable: reads and writes the current row's value.
#pragma once

#include <QString>
#include <QVariant>

class TTable;

class TField {
 public:
  TField(TTable& table, int index, QString name, int size);

  const QString& FieldName() const { return name_; }
  int Index() const { return index_; }
  // Characters a text field holds; 0 when unlimited.
  int Size() const { return size_; }

  // The current row's value as text (the pending value while the row is
  // edited or inserted); empty when there is no current row or it is null.
  QString AsString() const;
  bool IsNull() const;

  // Stores `text` into the pending row, cut to Size() characters without a
  // message. Fails with "<table>: Dataset not in edit or insert mode" while
  // browsing.
  void setAsString(const QString& text);

 private:
  TTable& table_;
  int index_;
  QString name_;
  int size_;
};
