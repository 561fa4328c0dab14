// Qt's stock answer: a QSqlTableModel on the same table and filter, driven
// as a QTableView drives it. The view fetches more rows whenever the user
// scrolls past the last fetched one, so reaching the end (or knowing the
// count, on a driver that cannot report a query's size) means fetching until
// canFetchMore() is false.
#include "Screen.h"
#include "Variant.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QUuid>
#include <optional>
#include <stdexcept>

namespace bench {

namespace {

[[noreturn]] void fail(const QString& what, const QSqlError& error) {
  throw std::runtime_error((what + QStringLiteral(": ") + error.text()).toStdString());
}

class StockModel final : public Variant {
 public:
  StockModel(QString driver, const Target& target, std::function<void(QSqlDatabase&)> configure,
             QStringList pragmas)
      : connection_(QUuid::createUuid().toString()), driver_(std::move(driver)), table_(target.table),
        configure_(std::move(configure)), pragmas_(std::move(pragmas)) {}

  ~StockModel() override {
    model_.reset();
    {
      QSqlDatabase db = QSqlDatabase::database(connection_, false);
      db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
  }

  void open() override {
    QSqlDatabase db = QSqlDatabase::addDatabase(driver_, connection_);
    configure_(db);
    if (!db.open()) fail(QStringLiteral("open"), db.lastError());
    for (const QString& pragma : pragmas_) {
      QSqlQuery query(db);
      if (!query.exec(pragma)) fail(pragma, query.lastError());
    }
    model_.emplace(nullptr, db);
    model_->setEditStrategy(QSqlTableModel::OnManualSubmit);
    model_->setTable(table_);
    select();
  }

  std::int64_t count() override {
    fetchAll();
    return model_->rowCount();
  }

  std::int64_t search(const QString& text) override {
    const NameCondition condition = parseSearch(text);
    QString where = QStringLiteral("NAME = %1").arg(literal(condition.value));
    if (condition.prefix)
      where = QStringLiteral("NAME >= %1 AND NAME < %2").arg(literal(condition.value), literal(condition.upperBound()));
    model_->setFilter(where);
    select();
    fetchAll();
    sink_ += readScreen(*model_, 0);
    return model_->rowCount();
  }

  std::int64_t moveLast() override {
    fetchAll();
    sink_ += readScreen(*model_, model_->rowCount() - 1);
    return model_->rowCount();
  }

  void add(const QString& name, const QString& phone) override {
    QSqlRecord record = model_->record();
    record.setValue(QStringLiteral("NAME"), name);
    record.setValue(QStringLiteral("TEL"), phone);
    if (!model_->insertRecord(-1, record)) fail(QStringLiteral("insertRecord"), model_->lastError());
    submit();
  }

  void deleteCurrent() override {
    if (!model_->removeRow(0)) fail(QStringLiteral("removeRow"), model_->lastError());
    submit();
  }

 private:
  QString literal(const QString& value) const {
    QSqlField field(QStringLiteral("NAME"), QMetaType(QMetaType::QString));
    field.setValue(value);
    return model_->database().driver()->formatValue(field);
  }

  void select() {
    if (!model_->select()) fail(QStringLiteral("select"), model_->lastError());
    sink_ += readScreen(*model_, 0);
  }

  void submit() {
    if (!model_->submitAll()) fail(QStringLiteral("submitAll"), model_->lastError());
    sink_ += readScreen(*model_, 0);
  }

  void fetchAll() {
    while (model_->canFetchMore()) model_->fetchMore();
  }

  QString connection_;
  QString driver_;
  QString table_;
  std::function<void(QSqlDatabase&)> configure_;
  QStringList pragmas_;
  std::optional<QSqlTableModel> model_;
  std::size_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Variant> makeStockSqlite(const Target& target) {
  const QString path = target.alias.path(QStringLiteral("path"));
  return std::make_unique<StockModel>(
      QStringLiteral("QSQLITE"), target,
      [path](QSqlDatabase& db) {
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
      },
      QStringList{QStringLiteral("PRAGMA synchronous=FULL")});
}

}  // namespace bench
