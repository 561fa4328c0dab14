// Our stack: the table component `Table1` and, above it, the grid's data
// source model, driven as the grid drives them (the row count, then the
// cells of the visible screen) and by the phone book's search command.
#include "Screen.h"
#include "Variant.h"

#include "dataset/Table.h"
#include "dbgrid/DataGrid.h"
#include "dbgrid/TableModel.h"
#include "find/FindSession.h"
#include "phonebook/Commands.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

class Ours final : public Variant {
 public:
  explicit Ours(const Target& target) {
    table_.setObjectName(QStringLiteral("Table1"));
    table_.setDatabaseName(target.alias.name);
    table_.setTableName(target.table);
    source_.setDataSet(&table_);
    table_.setWindowRows(DataGrid::windowRowsFor(kScreenRows));
  }

  // The first screen. The model may show fewer rows until its count
  // settles a moment later; the rest of the screen is read as the grid
  // will read it then.
  void open() override {
    table_.open();
    paint(0);
    for (std::int64_t row = source_.rowCount(); row < kScreenRows; ++row)
      for (int field = 0; field < table_.fieldCount(); ++field) sink_ += table_.value(row, field).toString().size();
  }

  void settle() override { count(); }

  // The count as the grid's scroll bar gets it: counted in the background,
  // it reaches the model through the event loop.
  std::int64_t count() override {
    waitFor([&] { return table_.isRecordCountKnown() && source_.rowCount() == table_.recordCountSoFar(); });
    return source_.rowCount();
  }

  // The whole count and the first screen: a store that scans or a server
  // far away sends a search's first rows from the background too.
  std::int64_t search(const QString& text) override {
    phonebook::searchContacts(table_, text);
    const std::int64_t n = count();
    const std::int64_t shown = std::min<std::int64_t>(n, kScreenRows);
    waitFor([&] {
      for (std::int64_t row = 0; row < shown; ++row)
        if (!table_.cachedValue(row, 0)) {
          table_.requestRows(row, shown - 1);
          return false;
        }
      return true;
    });
    paint(0);
    return n;
  }

  std::int64_t moveLast() override {
    table_.last();
    const std::int64_t n = source_.rowCount();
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

  // As the store's watcher tells the table, which re-reads in the
  // background; the grid then paints. Busy: storeChanged() until it
  // returns, and the pass of the event loop that tells the re-read's result
  // and paints.
  std::int64_t refresh() override {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    table_.storeChanged();
    Clock::duration busy = Clock::now() - start;
    while (table_.isRefreshing()) {
      start = Clock::now();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (!table_.isRefreshing()) {
        paint(0);
        busy += Clock::now() - start;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    busy_ = std::chrono::duration<double>(busy).count();
    return source_.rowCount();
  }

  std::optional<double> busySeconds() const override { return busy_; }

  // The find window's session, as the window makes it when it opens.
  void prepareFind() override {
    finder_ = std::make_unique<find::FindSession>(table_.storeOpener(), table_.DatabaseName(), table_.TableName());
    finder_->prepare();
    waitFor([&] { return finder_->isReady(); });
  }

  // What the find window shows of the list: its first screen of rows.
  std::int64_t find(const QString& text) override {
    finder_->setQuery(text);
    waitFor([&] { return finder_->matches().size() >= kScreenRows || !finder_->isSearching(); });
    const QList<find::Match>& matches = finder_->matches();
    for (qsizetype row = 0; row < std::min<qsizetype>(kScreenRows, matches.size()); ++row)
      sink_ += matches[row].name.size() + matches[row].number.size();
    return finder_->isSearching() ? -1 : matches.size();
  }

 private:
  void paint(std::int64_t first) { sink_ += readScreen(source_, int(first)); }

  // Serves the event loop until `done`. A failure in the background is
  // thrown (by the next operation, as the window meets it), and an answer
  // that never comes ends the run; a timer wakes the loop to notice that.
  template <typename Done>
  void waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    QTimer wake;
    wake.start(100);
    while (!done()) {
      if (table_.hasBackgroundError()) table_.first();
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the table's background never answered");
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }

  dataset::Table table_;
  TableModel source_;
  std::unique_ptr<find::FindSession> finder_;
  std::size_t sink_ = 0;
  std::optional<double> busy_;
};

}  // namespace

std::unique_ptr<Variant> makeOurs(const Target& target) { return std::make_unique<Ours>(target); }

}  // namespace bench
