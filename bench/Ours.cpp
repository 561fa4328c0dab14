// Our stack: the table component `Table1` and, above it, the grid's data
// source model, driven as the grid drives them: the row count, then the
// cells of the visible screen.
#include "Variant.h"

#include "dataset/TTable.h"

#ifdef PHONEBOOK_BENCH_HAS_DBGRID
#include "Screen.h"
#include "dbgrid/TDataSource.h"
#endif

#include <QCoreApplication>
#include <QEventLoop>

namespace bench {

namespace {

class Ours final : public Variant {
 public:
  explicit Ours(const Target& target) {
    table_.setObjectName(QStringLiteral("Table1"));
    table_.setDatabaseName(target.alias.name);
    table_.setTableName(target.table);
#ifdef PHONEBOOK_BENCH_HAS_DBGRID
    source_.setDataSet(&table_);
#endif
  }

  // The first screen: the model may show fewer rows until its count
  // settles a moment later; those rows are read as the grid will read them.
  void open() override {
    table_.Open();
    paint(0);
    for (std::int64_t row = rows(); row < kScreenRows; ++row)
      for (int field = 0; field < table_.FieldCount(); ++field) sink_ += table_.Value(row, field).toString().size();
  }

  void settle() override { count(); }

  // The count as the grid's scroll bar gets it: the model settles a deferred
  // count from the event loop.
  std::int64_t count() override {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
#ifndef PHONEBOOK_BENCH_HAS_DBGRID
    table_.RecordCount();
#endif
    return rows();
  }

  std::int64_t search(const QString& text) override {
    table_.setFilter(QStringLiteral("name = '%1'").arg(QString(text).replace(QLatin1Char('\''), QStringLiteral("''"))));
    table_.setFiltered(true);
    const std::int64_t n = count();
    paint(0);
    return n;
  }

  std::int64_t moveLast() override {
    table_.Last();
    const std::int64_t n = rows();
    paint(n - kScreenRows);
    return n;
  }

  void add(const QString& name, const QString& phone) override {
    table_.Insert();
    table_.FieldByName(QStringLiteral("name")).setAsString(name);
    table_.FieldByName(QStringLiteral("tel")).setAsString(phone);
    table_.Post();
    paint(0);
  }

  void deleteCurrent() override {
    table_.Delete();
    paint(0);
  }

 private:
  std::int64_t rows() {
#ifdef PHONEBOOK_BENCH_HAS_DBGRID
    return source_.rowCount();
#else
    return table_.RecordCountKnown() ? table_.RecordCount() : 0;
#endif
  }

  void paint(std::int64_t first) {
#ifdef PHONEBOOK_BENCH_HAS_DBGRID
    sink_ += readScreen(source_, int(first));
#else
    const std::int64_t rows = table_.RecordCountKnown() ? table_.RecordCount() : first + kScreenRows;
    first = std::max<std::int64_t>(0, std::min(first, rows - kScreenRows));
    for (std::int64_t row = first; row < std::min(rows, first + kScreenRows); ++row)
      for (int field = 0; field < table_.FieldCount(); ++field) sink_ += table_.Value(row, field).toString().size();
#endif
  }

  TTable table_;
#ifdef PHONEBOOK_BENCH_HAS_DBGRID
  TDataSource source_;
#endif
  std::size_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Variant> makeOurs(const Target& target) { return std::make_unique<Ours>(target); }

}  // namespace bench
