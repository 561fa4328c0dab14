// A copy of a table's view kept only from the table's signals, as a grid's
// model keeps one. It checks every signal as it comes: each position must be
// valid for RecordCount() at that moment.
#pragma once

#include "dataset/TTable.h"

#include <QStringList>
#include <gtest/gtest.h>

// Follows the table's signals like a model does and checks each one.
class ViewMirror {
 public:
  explicit ViewMirror(TTable& table) : table_(table) {
    QObject::connect(&table, &TTable::viewReset, [this] { names_ = read(0, table_.RecordCount()); });
    QObject::connect(&table, &TTable::rowsInserted, [this](qint64 first, qint64 count) {
      EXPECT_GE(first, 0);
      EXPECT_LE(first, names_.size());
      const QStringList added = read(first, count);
      for (qint64 i = 0; i < count; ++i) names_.insert(first + i, added[i]);
      EXPECT_EQ(names_.size(), table_.RecordCount()) << "rowsInserted(" << first << ")";
    });
    QObject::connect(&table, &TTable::rowsRemoved, [this](qint64 first, qint64 count) {
      EXPECT_GE(first, 0);
      EXPECT_LE(first + count, names_.size());
      names_.remove(first, count);
      EXPECT_EQ(names_.size(), table_.RecordCount()) << "rowsRemoved(" << first << ")";
    });
    QObject::connect(&table, &TTable::rowChanged, [this](qint64 row) {
      ASSERT_GE(row, 0);
      ASSERT_LT(row, names_.size());
      names_[row] = read(row, 1).first();
    });
    QObject::connect(&table, &TTable::currentChanged, [this](qint64, qint64 current) {
      EXPECT_EQ(current, table_.RecNo());
      EXPECT_LT(current, table_.RecordCount());
      EXPECT_EQ(current < 0, table_.RecordCount() == 0);
    });
    QObject::connect(&table, &TTable::recordCountChanged,
                     [this](qint64 count) { EXPECT_EQ(count, table_.RecordCount()); });
  }

  const QStringList& names() const { return names_; }

 private:
  QStringList read(qint64 first, qint64 count) {
    QStringList names;
    for (qint64 row = first; row < first + count; ++row) names << table_.Value(row, 0).toString();
    return names;
  }

  TTable& table_;
  QStringList names_;
};
