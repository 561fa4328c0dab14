// A copy of a table's view kept only from the table's signals, as a grid's
// model keeps one. It checks every signal as it comes: each position must be
// valid for recordCount() at that moment.
#pragma once

#include "dataset/Table.h"

#include <gtest/gtest.h>
#include <QStringList>

// Follows the table's signals like a model does and checks each one.
class ViewMirror {
 public:
  explicit ViewMirror(dataset::Table& table) : table_(table) {
    QObject::connect(&table, &dataset::Table::viewReset, [this] { names_ = read(0, table_.recordCount()); });
    QObject::connect(&table, &dataset::Table::rowsInserted, [this](qint64 first, qint64 count) {
      EXPECT_GE(first, 0);
      EXPECT_LE(first, names_.size());
      const QStringList added = read(first, count);
      for (qint64 i = 0; i < count; ++i) names_.insert(first + i, added[i]);
      EXPECT_EQ(names_.size(), table_.recordCount()) << "rowsInserted(" << first << ")";
    });
    QObject::connect(&table, &dataset::Table::rowsRemoved, [this](qint64 first, qint64 count) {
      EXPECT_GE(first, 0);
      EXPECT_LE(first + count, names_.size());
      names_.remove(first, count);
      EXPECT_EQ(names_.size(), table_.recordCount()) << "rowsRemoved(" << first << ")";
    });
    QObject::connect(&table, &dataset::Table::rowChanged, [this](qint64 row) {
      ASSERT_GE(row, 0);
      ASSERT_LT(row, names_.size());
      names_[row] = read(row, 1).first();
    });
    QObject::connect(&table, &dataset::Table::currentChanged, [this](qint64, qint64 current) {
      EXPECT_EQ(current, table_.currentRow());
      EXPECT_LT(current, table_.recordCount());
      EXPECT_EQ(current < 0, table_.recordCount() == 0);
    });
    QObject::connect(&table, &dataset::Table::recordCountChanged,
                     [this](qint64 count) { EXPECT_EQ(count, table_.recordCount()); });
  }

  const QStringList& names() const { return names_; }

 private:
  QStringList read(qint64 first, qint64 count) {
    QStringList names;
    for (qint64 row = first; row < first + count; ++row) names << table_.value(row, 0).toString();
    return names;
  }

  dataset::Table& table_;
  QStringList names_;
};
