// A test fixture with a fresh contact store of each kind.
//
// Every test gets its own folder with an engine configuration whose alias
// "dbf" points to an empty store of the kind under test, holding the contact
// table "tab1" (NAME and TEL) made by the engine. DBENGINE_CONFIG names that
// configuration for the test's duration, so a dataset::Table bound to "dbf" opens it.
//
//   class TableTest : public testsupport::StoreTest {};
//   TEST_P(TableTest, Opens) { ... }
//   STORE_TEST_SUITE(TableTest);
#pragma once

#include "StoreKinds.h"
#include "dbengine/Engine.h"

#include <gtest/gtest.h>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>

namespace dataset {
class Table;
}

namespace testsupport {

class StoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override;
  void TearDown() override;

  const StoreKind& kind() const { return GetParam(); }
  QString dir() const { return dir_.path(); }
  QString configPath() const;
  dbengine::Engine engine() const { return dbengine::Engine(configPath()); }
  dbengine::Alias alias() const { return engine().alias(QStringLiteral("dbf")); }

  // Creates another table of the store. When the kind cannot make it, marks
  // the test skipped and returns false: the caller returns.
  [[nodiscard]] bool createTable(const QString& table, const QList<Column>& columns);
  // Stores rows (one text per field, in field order) in `table`.
  void addRows(const QList<QStringList>& rows, const QString& table = QStringLiteral("tab1"));
  // Stores `count` rows "<prefix>00000".. with phones "tel<i>".
  void addNumberedRows(int count, const QString& prefix = QStringLiteral("n"),
                       const QString& table = QStringLiteral("tab1"));
  // The contact table's rows as stored, name and phone each, in natural order.
  QList<QStringList> storedRows(const QString& table = QStringLiteral("tab1"));

  // Runs `write`, which posts `table`'s pending row, and tells whether the
  // row was stored. A kind that cannot hold every character may refuse it:
  // the row must then still be pending, and it is dropped.
  bool storedOrRefused(dataset::Table& table, const std::function<void()>& write);

  // A table component named Table1 bound to "dbf"/"tab1" (or `table`),
  // closed or open.
  std::unique_ptr<dataset::Table> boundTable(const QString& table = QStringLiteral("tab1"));
  std::unique_ptr<dataset::Table> openTable(const QString& table = QStringLiteral("tab1"));

 private:
  QTemporaryDir dir_;
};

// The field `field` of every row of the table's view, in view order.
QStringList column(dataset::Table& table, const QString& field = QStringLiteral("NAME"));

// The test name suffix for a kind: "Stores/TableTest.Opens/sqlite".
std::string kindName(const ::testing::TestParamInfo<StoreKind>& info);
inline void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name.toStdString(); }

}  // namespace testsupport

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#define STORE_TEST_SUITE(Suite) \
  INSTANTIATE_TEST_SUITE_P(Stores, Suite, ::testing::ValuesIn(::testsupport::storeKinds()), ::testsupport::kindName)
